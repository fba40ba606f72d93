/*
 * Builds the list report's heading and footer texts once, when the report is created, and hooks
 * the engine's band callback so that every band passes through listBand and then through onBand.
 * Four child labels hold the company, the date and time, the criteria and the program line, and
 * listBand copies their text into cells of the title band and the page footer band. Any beforeBand
 * set on qrRelatorio before this constructor runs is replaced. After preparing, an empty result
 * under criteria is reported to the user, and Prepared() turns true either way.
 */
#include "gui/reports/rl.h"

#include "core/db/appstate.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>

namespace {

// Built on first use and then shared; the month names in the date and the thousands grouping of
// page numbers come from it.
const QLocale &Brazil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

// The company on the title band: the current unit's legal name, else its name.
QString CompanyName()
{
    // A failed read is only logged, and so is a unit that InfoUnidade does not find: both give an
    // empty company name instead of stopping the report's construction.
    try {
        TInfoUnidade unit;
        if (InfoUnidade(UnidadeAtual(), unit))
            return unit.RazaoSocial.trimmed().isEmpty() ? unit.UnidadeNome : unit.RazaoSocial;
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Warning, QStringLiteral("relatório: empresa não lida: ") + e.message());
    }
    return QString();
}

// The parent is the report widget, so it owns the label; the object name lets the label be found
// by name.
QLabel *Label(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

T_RL::T_RL(QWidget *parent) : T_R_(parent)
{
    setObjectName(QStringLiteral("RL"));
    qrlbDataHora = Label(this, "qrlbDataHora");
    qrlbDescricao = Label(this, "qrlbDescricao");
    qrlbEmpresa = Label(this, "qrlbEmpresa");
    qrlbSistema = Label(this, "qrlbSistema");
    // Read once here: a report kept open does not pick up a later change of unit.
    qrlbEmpresa->setText(CompanyName());
    // "14/dez/2026 12:10": the month's short name without the locale's abbreviation dot.
    const QDateTime now = QDateTime::currentDateTime();
    // The date and time are taken when the report is built, not when it is printed.
    qrlbDataHora->setText(now.toString(QStringLiteral("dd/")) + Brazil().monthName(now.date().month(), QLocale::ShortFormat).remove(QLatin1Char('.'))
                          + now.toString(QStringLiteral("/yyyy hh:mm")));
    // The program file's last modification time serves as the build stamp, printed as
    // yyyyMMddhhmm.
    const QDateTime built = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    qrlbSistema->setText(built.toString(QStringLiteral("yyyyMMddhhmm ")) + QLatin1Char(' ') + QCoreApplication::applicationName()
                         + QStringLiteral(" - ") + AppState.User.Name);
    // listBand runs first, so onBand already sees the added cells and can change or remove them.
    qrRelatorio().beforeBand = [this](TBand &band) {
        listBand(band);
        if (onBand)
            onBand(band);
    };
}

void T_RL::setCriteria(const QString &criteria) { qrlbDescricao->setText(criteria); }

QString T_RL::criteria() const { return qrlbDescricao->text(); }

QString T_RL::PageLabel(int page, bool last)
{
    // For example, page 1234 of more gives "Página 1.234>", because the Brazilian locale groups
    // thousands with ".".
    return QStringLiteral("Página %1").arg(Brazil().toString(page)) + (last ? QStringLiteral(".") : QStringLiteral(">"));
}

void T_RL::listBand(TBand &band)
{
    // Widths are shares of the printable width in points; vertical offsets are multiples of the
    // base font size.
    const double w = qrRelatorio().pageSize().width();
    const double base = qrRelatorio().font.pointSizeF();
    switch (band.kind) {
    case TBandKind::Title: {
        // Company on the left, date and time on the right, the title under them, then
        // the criteria.
        TBandCell &title = band.cells.first();
        // Leaves one line free above the title for the company and the date; with a base size of
        // 10 the title sits at 18 points.
        title.y = base * 1.8;
        TBandCell company;
        // A 70/30 split of the page: with w = 550 the company takes 0 to 385 and the date takes
        // 385 to 550.
        company.width = w * 0.7;
        company.text = qrlbEmpresa->text();
        company.bold = true;
        TBandCell date;
        date.x = w * 0.7;
        date.width = w * 0.3;
        date.text = qrlbDataHora->text();
        date.alignment = Qt::AlignRight;
        band.cells << company << date;
        if (!criteria().isEmpty()) {
            TBandCell c;
            // With a base size of 10 the criteria start at 18 + 24 = 42 points, and they wrap over
            // the full width.
            c.y = title.y + base * 2.4;
            c.width = w;
            c.text = criteria();
            c.wrap = true;
            c.italic = true;
            band.cells << c;
        }
        break;
    }
    case TBandKind::PageFooter: {
        // The engine's first footer cell gets the page label, with lastPage choosing "." or ">".
        band.cells.first().text = PageLabel(band.page, band.lastPage);
        TBandCell sistema;
        sistema.width = w / 2;
        sistema.text = qrlbSistema->text();
        // The program line goes on the left half at 85% of the base size.
        sistema.pointSize = base * 0.85;
        band.cells << sistema;
        break;
    }
    default:
        break;
    }
}

void T_RL::afterPrepare(bool empty)
{
    // A failed query, or a report without criteria, shows no message; m_prepared is set in every
    // case.
    if (empty && !queryFailed() && !criteria().isEmpty())
        Interaction::current().message(QStringLiteral("Perdão, os critérios do relatório ") + title()
                                           + QStringLiteral(" resultaram em uma consulta vazia.\r\n\r\nCritérios:\r\n") + criteria(),
                                       Interaction::Icon::Warning);
    m_prepared = true;
}
