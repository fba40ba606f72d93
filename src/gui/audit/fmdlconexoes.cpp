/*
 * Builds the connections dialog and its report. The dialog puts a period, user and computer combos
 * and a grouping choice on pnCampos. Carregar sets defaults, fills the lists and restores saved
 * choices; filter reads the controls into a TConnectionsFilter; buOKClick saves the choices,
 * builds the query with BuildConnectionsQuery and passes it to previewer or to T_fmDLConexoes_RL.
 * The report lists one row per connection and groups on the query's Grupo field when a grouping is
 * chosen. Its band hook writes a text for a missing logout and turns group footers and the summary
 * into one bold count line.
 */
#include "gui/audit/fmdlconexoes.h"

#include "core/db/connection.h"
#include "core/util/plural.h"
#include "gui/audit/auditcontrols.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QTimeEdit>

namespace {

// filter casts the chosen index straight to TConnectionsGroup, so these four entries must stay in
// the enum's order.
const QStringList kGroups{QStringLiteral("(Não agrupar)"), QStringLiteral("Data da entrada"), QStringLiteral("Usuário"),
                          QStringLiteral("Computador")};

} // namespace

T_fmDLConexoes::T_fmDLConexoes(QWidget *parent) : T_fmDL(parent)
{
    setObjectName(QStringLiteral("T_fmDLConexoes"));
    setWindowTitle(QStringLiteral("Conexões"));
    // The dialog stays open after OK, so several reports can be run one after another.
    CloseAfterOK = false;

    auto *grid = new QGridLayout(pnCampos);
    m_period = TPeriodEditors::build(pnCampos, grid, QStringLiteral("&Entre:"), QStringLiteral("ckEntre"), QStringLiteral("e:"));
    ckEntre = m_period.check;
    dtDe = m_period.dtDe;
    tmDe = m_period.tmDe;
    dtAte = m_period.dtAte;
    tmAte = m_period.tmAte;
    auto addCombo = [&](const char *name, const QString &caption, int row) {
        auto *combo = new QComboBox(pnCampos);
        combo->setObjectName(QString::fromLatin1(name));
        auto *label = new QLabel(caption, pnCampos);
        label->setBuddy(combo);
        grid->addWidget(label, row, 0);
        grid->addWidget(combo, row, 1, 1, 2);
        return combo;
    };
    cbUsuario = addCombo("cbUsuario", QStringLiteral("U&suário:"), 2);
    cbComputador = addCombo("cbComputador", QStringLiteral("&Computador:"), 3);
    cbAgrupar = addCombo("cbAgrupar", QStringLiteral("&Agrupar por:"), 4);
    cbAgrupar->addItems(kGroups);
    grid->setColumnStretch(1, 1);
    // Row 5 takes the spare height, which keeps the controls at the top.
    grid->setRowStretch(5, 1);
    connect(ckEntre, &QCheckBox::toggled, this, [this] { syncPickers(); });
    Carregar();
    resize(420, 240);
}

QSettings *T_fmDLConexoes::prefs() const { return behaviour()->preferences(); }

void T_fmDLConexoes::Carregar()
{
    m_period.setDefaults();   // the audit viewer's
    // The defaults are period on and no grouping; the saved values read below replace them.
    ckEntre->setChecked(true);
    cbAgrupar->setCurrentIndex(0);
    FillList(cbUsuario, QStringLiteral("(Todos)"), AuditUsers());
    FillList(cbComputador, QStringLiteral("(Todos)"), AuditComputers());
    if (QSettings *s = prefs()) {
        const QString section = behaviour()->section();
        ReadControls(s, section, {ckEntre, dtDe, tmDe, dtAte, tmAte, cbAgrupar});
        // The lists are read back by their texts: their entries change with the data.
        for (QComboBox *c : {cbUsuario, cbComputador}) {
            const int at = c->findText(ReadConfigText(s, section, c->objectName()));
            // A missing or unknown saved text gives -1, and the first entry gives 0; both land on
            // the first entry.
            c->setCurrentIndex(at > 0 ? at : 0);
        }
    }
    syncPickers();
}

void T_fmDLConexoes::syncPickers()
{
    m_period.sync();
}

TConnectionsFilter T_fmDLConexoes::filter() const
{
    TConnectionsFilter f;
    f.period = ckEntre->isChecked();
    f.from = QDateTime(dtDe->date(), tmDe->time());
    f.to = QDateTime(dtAte->date(), tmAte->time());
    f.user = ChosenText(cbUsuario);
    f.computer = ChosenText(cbComputador);
    // qBound keeps the cast within the four groups, and the -1 of an empty combo becomes 0.
    f.group = static_cast<TConnectionsGroup>(qBound(0, cbAgrupar->currentIndex(), 3));
    return f;
}

QString T_fmDLConexoes::descricao() const
{
    const TConnectionsFilter f = filter();
    QStringList parts;
    if (f.period)
        parts << QStringLiteral("Entre %1 e %2").arg(f.from.toString(QStringLiteral("dd/MM/yyyy HH:mm")),
                                                    f.to.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    if (!f.user.isEmpty())
        parts << QStringLiteral("Usuário: ") + f.user;
    if (!f.computer.isEmpty())
        parts << QStringLiteral("Computador: ") + f.computer;
    // The part uses the combo's text, so it reads exactly like the chosen entry.
    if (f.group != TConnectionsGroup::None)
        parts << QStringLiteral("Agrupado por ") + cbAgrupar->currentText();
    return parts.join(QStringLiteral("; "));
}

void T_fmDLConexoes::buOKClick()
{
    okLogic();
    if (QSettings *s = prefs()) {
        const QString section = behaviour()->section();
        WriteControls(s, section, {ckEntre, dtDe, tmDe, dtAte, tmAte, cbAgrupar});
        for (QComboBox *c : {cbUsuario, cbComputador})
            WriteConfig(s, section, c->objectName(), ChosenText(c), true);
        GravarPreferencias(s);
    }
    const TConnectionsFilter f = filter();
    const TBoundQuery q = BuildConnectionsQuery(DefaultConnection()->dialect(), f);
    if (previewer) {
        previewer(q, descricao(), f.group);
        return;
    }
    T_fmDLConexoes_RL report(q, descricao(), f.group, this);
    report.Preview(this);
    report.close();   // writes the report's audit row when reports are audited
}

// ---- the report -------------------------------------------------------------------------------

QString T_fmDLConexoes_RL::CountText(qint64 count)
{
    // Gives the count together with the noun in singular or plural form, as PluralTemplate chooses
    // it from the count.
    return PluralTemplate(QStringLiteral("%c conex+ão*ões"), QLatin1Char(';'), count);
}

T_fmDLConexoes_RL::T_fmDLConexoes_RL(const TBoundQuery &query, const QString &criteria, TConnectionsGroup group,
                                     QWidget *parent)
    : T_RL(parent), m_group(group)
{
    setObjectName(QStringLiteral("T_fmDLConexoes_RL"));
    setTitle(QStringLiteral("Conexões"));
    setCriteria(criteria);
    setSQL(query.sql, query.params);
    TBandReport &r = qrRelatorio();
    const struct {
        const char *field;
        const char *label;
        double width;
        Qt::Alignment alignment;
    } columns[] = {{"DataDaSaída", "Saída (logout)", 1.3, Qt::AlignLeft},
                   {"Usuário", "Usuário", 1.4, Qt::AlignLeft},
                   {"Computador", "Computador", 1.4, Qt::AlignLeft},
                   {"DataDaInclusão", "Entrada (login)", 1.3, Qt::AlignLeft},
                   {"Código", "Conexão", 0.8, Qt::AlignRight}};
    for (const auto &c : columns) {
        TReportColumn col;
        col.field = QString::fromUtf8(c.field);
        col.label = QString::fromUtf8(c.label);
        col.width = c.width;
        col.alignment = c.alignment;
        r.columns << col;
    }
    // The Grupo field is set only when a grouping was chosen.
    if (group != TConnectionsGroup::None)
        r.groupField = QStringLiteral("Grupo");
    SetAlternateColor(true);
    onBand = [this](TBand &b) { band(b); };
}

void T_fmDLConexoes_RL::band(TBand &b)
{
    switch (b.kind) {
    case TBandKind::Detail:
        // A run whose end was not recorded (still running, or it stopped without saying).
        if (b.rows && !b.cells.isEmpty() && DbIsNull(b.rows->value(b.rows->indexOf(QStringLiteral("DataDaSaída")))))
            b.cells[0].text = QStringLiteral("<não registrada>");
        break;
    case TBandKind::GroupFooter:
    case TBandKind::Summary: {
        // A group footer counts its group's rows, and the summary takes b.row as the grand total.
        const qint64 n = b.kind == TBandKind::GroupFooter ? b.groupRows : b.row;
        const QString head = b.kind == TBandKind::GroupFooter
                                 ? QStringLiteral("Total de ") + ReportValueText(b.groupValue) + QLatin1Char(':')
                                 : QStringLiteral("Total Geral:");
        // All cells are replaced by one bold cell as wide as the page. Example: a group "ANA" with
        // 3 rows prints "Total de ANA: " followed by CountText(3).
        b.cells.clear();
        TBandCell c;
        c.width = qrRelatorio().pageSize().width();
        c.text = head + QLatin1Char(' ') + CountText(n);
        c.bold = true;
        b.cells << c;
        break;
    }
    default:
        break;
    }
}
