/*
 * T_R_ is the base of the band reports. It is a hidden window that holds the SQL, its parameters
 * and connection, a TBandReport and a QPrinter. Prepare runs the query once to find failures and
 * emptiness, and the report later pulls fresh rows through rowSource. Preview, Print, SaveAsPdf
 * and the export paths set m_preview or m_print. On the first close, Audit_Report uses these to
 * record an audit entry and write a read-only PDF copy under the network folder. TReportDocument
 * lets the preview window count, draw and re-lay out pages by rendering with the printer's
 * resolution.
 */
#include "gui/reports/r_.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/records/config.h"
#include "core/security/audit.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "gui/forms/excelexport.h"
#include "gui/forms/fmpreview.h"
#include "gui/forms/listsource.h"
#include "gui/shell/errorhandler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPrintDialog>
#include <QTemporaryFile>

namespace {

// -1 means not read yet; otherwise 0 or 1, read once from the configuration.
int g_auditar = -1;
// Clearing this cache resets the value to -1, so the next ConfigRelatoriosAuditar reads the
// setting again.
const bool g_auditarRegistered = RegisterCache("Relatórios\\Auditar", [] { g_auditar = -1; });

// The preview window's view of a report: pages are laid out on demand, one at a time.
class TReportDocument : public TPreviewDocument {
public:
    explicit TReportDocument(T_R_ *form) : m_form(form) {}
    int pageCount() override
    {
        // The page count comes from rendering the whole report onto a canvas that draws nothing.
        TNullCanvas none;
        return renderAsPrinted(none, 0);
    }
    // The whole sheet, margins included, as the printer will print it.
    QSizeF pagePoints() const override { return m_form->qrRelatorio().pageLayout.fullRect(QPageLayout::Point).size(); }
    void drawPage(int n, QPainter &painter) override
    {
        // Pages are drawn on the full sheet, so the canvas is offset by the printable area's
        // top-left corner.
        const QPointF margin = m_form->qrRelatorio().pageLayout.paintRect(QPageLayout::Point).topLeft();
        TPainterCanvas canvas(&painter, nullptr, margin);
        renderAsPrinted(canvas, n);
    }
    void setPageLayout(const QPageLayout &layout) override
    {
        // Both are set so that a print started from the preview uses the layout chosen there.
        m_form->qrRelatorio().pageLayout = layout;
        m_form->printer().setPageLayout(layout);
    }
    void print(QWidget *parent) override { m_form->Print(parent); }
    void saveAsPdf(const QString &path) override { m_form->SaveAsPdf(path); }
    bool canExport() const override { return true; }
    void exportDialog(QWidget *parent) override { m_form->exportDialog(parent); }

private:
    // The colour rule follows the report's printer, not the screen.
    int renderAsPrinted(TReportCanvas &canvas, int page)
    {
        TBandReport &r = m_form->qrRelatorio();
        // The printer's resolution is set only for this render and put back to 0 on the normal
        // path and on an exception.
        r.printerDpi = m_form->printer().resolution();
        try {
            const int pages = r.render(canvas, page);
            r.printerDpi = 0;
            return pages;
        } catch (...) {
            r.printerDpi = 0;
            throw;
        }
    }
    T_R_ *m_form;
};

// Hides the wait window whatever happens.
struct TWaitScope {
    // The destructor hides the wait window on every exit, including early returns and exceptions.
    TWaitScope() { BeginWait(); }
    ~TWaitScope() { HideWait(); }
};

} // namespace

bool ConfigRelatoriosAuditar()
{
    // Referencing the registration keeps its initializer, and therefore the cache hook, from being
    // treated as unused.
    Q_UNUSED(g_auditarRegistered);
    if (g_auditar < 0)
        g_auditar = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("Relatórios\\Auditar"), false) ? 1 : 0;
    return g_auditar == 1;
}

// Keeps letters, digits and spaces after RemoveAccents, then collapses spaces. "Produtos / Setor"
// becomes "Produtos  Setor", then "Produtos Setor". A name left empty becomes "Outros".
QString ReportFolderName(const QString &text)
{
    QString out;
    for (const QChar c : RemoveAccents(text))
        if (c.isLetterOrNumber() || c == QLatin1Char(' '))
            out += c;
    out = out.simplified();
    return out.isEmpty() ? QStringLiteral("Outros") : out;
}

T_R_::T_R_(QWidget *parent)
    : QWidget(parent, Qt::Window), m_report(std::make_unique<TBandReport>()), m_printer(QPrinter::HighResolution)
{
    setObjectName(QStringLiteral("R_"));
    // A window that is never shown on screen; it exists to hold the report and its children.
    setAttribute(Qt::WA_DontShowOnScreen);
    m_report->pageLayout = m_printer.pageLayout();
    // The lambda captures this, so each render gets a new row source built from the current SQL.
    m_report->rowSource = [this] { return makeRows(); };
}

// Nothing here can fail: the audit ran when the form closed.
T_R_::~T_R_() = default;

void T_R_::setTitle(const QString &title)
{
    m_report->title = title;
    setWindowTitle(title);
}

void T_R_::setSQL(const QString &sql, const QVariantList &params, TConnection *connection)
{
    m_sql = sql;
    m_params = params;
    m_connection = connection;
}

std::unique_ptr<TReportRows> T_R_::makeRows() const
{
    // After a failed Prepare, or with no SQL, the report gets an empty set of rows instead of
    // running the query again.
    if (m_queryFailed || m_sql.isEmpty())
        return std::make_unique<TMemoryRows>(QStringList(), QList<QVariantList>());
    return std::make_unique<TQueryRows>(m_connection ? m_connection : DefaultConnection(), m_sql, m_params);
}

void T_R_::showErrorText(const QString &text)
{
    // A new file in the program's temporary folder, created exclusively and readable by
    // its owner only; the desktop program opens it with its associated program.
    if (WriteDiagnosticFile(text, true).isEmpty()) {
        const QString message = QStringLiteral("Desculpe, não é possível criar um arquivo temporário em \"%1\".")
                                    .arg(QDir::toNativeSeparators(ProgramTempDir()));
        LogLine(LogLevel::Error, message);
        Interaction::current().message(message + QStringLiteral("\r\n\r\n") + text, Interaction::Icon::Error);
    }
}

bool T_R_::Prepare()
{
    // Cleared first, so a failure from an earlier Prepare does not block a retry.
    m_queryFailed = false;
    // The report takes the printer's paper unless it has a size of its own.
    if (m_report->pageLayout.pageSize().id() != QPageSize::Custom
        && m_report->pageLayout.pageSize() != m_printer.pageLayout().pageSize())
        m_report->pageLayout.setPageSize(m_printer.pageLayout().pageSize());
    // shiftHeld, when set, replaces the real keyboard check.
    const bool shift = shiftHeld ? shiftHeld() : QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    // Only the user ADMIN, holding Shift, gets the SQL text written out.
    if (shift && AppState.User.Name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0)
        showErrorText(m_sql);
    bool empty = true;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        std::unique_ptr<TReportRows> rows = makeRows();
        rows->open();
        // empty is true when the query has no first row. It stays true on failure, which is what
        // afterPrepare then receives.
        empty = !rows->next();
        QGuiApplication::restoreOverrideCursor();
    } catch (const EBrenvo &e) {
        QGuiApplication::restoreOverrideCursor();
        m_queryFailed = true;
        LogLine(LogLevel::Error, QStringLiteral("relatório %1: %2").arg(title(), e.message()));
        showErrorText(QStringLiteral("Desculpe, foi verificado um erro ao retornar os dados do relatório ") + title()
                      + QStringLiteral("\nMensagem:\n") + e.message() + QStringLiteral("\nInstrução SQL:\n") + m_sql);
    }
    afterPrepare(empty);
    return !m_queryFailed;
}

void T_R_::Preview(QWidget *owner)
{
    // Prepare's result is not checked: a failed query previews as an empty report. m_preview is
    // set before exec, so a print started from the preview skips Prepare.
    Prepare();
    auto doc = std::make_shared<TReportDocument>(this);
    T_fmPreviewDB form(doc, title(), m_report->pageLayout, owner ? owner : QApplication::activeWindow());
    m_preview = true;
    form.exec();
}

bool T_R_::Print(QWidget *parent)
{
    if (!m_preview)
        Prepare();
    QPrintDialog dialog(&m_printer, parent ? parent : QApplication::activeWindow());
    dialog.setWindowTitle(QStringLiteral("Imprimir ") + title());
    // A cancelled dialog returns false and leaves m_print unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    printTo(m_printer);
    return true;
}

void T_R_::printTo(QPrinter &printer)
{
    printer.setDocName(title());
    TBandReport &r = *m_report;
    // While printing, the report takes the layout chosen in the print dialog. Restore puts back
    // the layout, resolution and progress flag when it leaves scope, including when render throws.
    const QPageLayout keep = r.pageLayout;
    r.pageLayout = printer.pageLayout();
    QPainter painter;
    if (!painter.begin(&printer))
        RaiseUserError(QStringLiteral("não foi possível iniciar a impressão do relatório \"%1\".").arg(title()));
    TPainterCanvas canvas(&painter, &printer);
    r.printerDpi = printer.resolution();
    r.showProgress = true;
    struct Restore {
        TBandReport &r;
        QPageLayout layout;
        ~Restore()
        {
            r.showProgress = false;
            r.printerDpi = 0;
            r.pageLayout = layout;
        }
    } restore{r, keep};
    r.render(canvas);
    painter.end();
    // m_print is set only after the whole render has finished.
    m_print = true;
}

void T_R_::SaveAsPdf(const QString &path)
{
    // The query is checked only if the report has not yet been previewed or printed.
    if (!m_preview && !m_print)
        Prepare();
    m_report->showProgress = true;
    // showProgress is cleared on both the normal and the exception path.
    try {
        m_report->saveAsPdf(path);
    } catch (...) {
        m_report->showProgress = false;
        throw;
    }
    m_report->showProgress = false;
    m_print = true;
}

QString T_R_::Exportar()
{
    // Runs the query again on its own dataset; a result with no fields gives an empty string and
    // no export.
    TDataSet ds(m_connection ? m_connection : DefaultConnection());
    ds.setSQL(m_sql);
    ds.setParamValues(m_params);
    ds.open();
    if (ds.fieldCount() == 0)
        return QString();
    return ExportarParaExcel(&ds, title());
}

void T_R_::exportTo(TExportFormat format, const QString &path)
{
    ExportReport(*m_report, format, path);
}

void T_R_::exportDialog(QWidget *parent)
{
    const QString xlsx = QStringLiteral("Planilha (*.xlsx)");
    const QString csv = QStringLiteral("Valores separados por vírgula (*.csv)");
    const QString txt = QStringLiteral("Texto (*.txt)");
    const QString html = QStringLiteral("Página HTML (*.html)");
    QString chosen;
    // The suggested file name is the cleaned title in the home folder. The filter chosen decides
    // the format, and its extension is added when missing.
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Exportar"), QDir::home().filePath(ReportFolderName(title())),
                                                QStringList{xlsx, csv, txt, html}.join(QStringLiteral(";;")), &chosen);
    if (path.isEmpty())
        return;
    if (chosen == xlsx) {
        if (!path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
            path += QStringLiteral(".xlsx");
        // Spreadsheets are written straight from a new dataset over the same query, not from the
        // rendered report.
        TDataSet ds(m_connection ? m_connection : DefaultConnection());
        ds.setSQL(m_sql);
        ds.setParamValues(m_params);
        ds.open();
        WriteXlsx(TListSource(&ds), path, title());
        // The spreadsheet is left readable and writable by its owner only.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    // Any filter other than the CSV and text ones, HTML included, gives Html.
    const TExportFormat format = chosen == csv ? TExportFormat::Csv : chosen == txt ? TExportFormat::Text : TExportFormat::Html;
    const QString ext = format == TExportFormat::Csv ? QStringLiteral(".csv") : format == TExportFormat::Text ? QStringLiteral(".txt") : QStringLiteral(".html");
    if (!path.endsWith(ext, Qt::CaseInsensitive))
        path += ext;
    exportTo(format, path);
}

void T_R_::Audit_Report()
{
    // m_inAuditMode stops a nested call. The Leave guard below decrements it on every exit,
    // including exceptions.
    if (m_inAuditMode > 0 || !ConfigRelatoriosAuditar())
        return;
    // A report neither shown nor printed has nothing to audit.
    if (!m_preview && !m_print)
        return;
    ++m_inAuditMode;
    struct Leave {
        int &mode;
        ~Leave() { --mode; }
    } leave{m_inAuditMode};

    QString message = title();
    if (const auto *label = findChild<QLabel *>(QStringLiteral("qrlbDescricao")); label && !label->text().isEmpty())
        message += QLatin1Char(';') + label->text();
    // The action is "Visualização" whenever a preview happened, even if the report was also
    // printed.
    RegistrarAuditoria(QStringLiteral("Relatórios"), m_preview ? QStringLiteral("Visualização") : QStringLiteral("Impressão"),
                       message);

    TWaitScope wait;
    QStringList lines{QStringLiteral("Relatório: ") + title()};
    if (!message.isEmpty())
        lines << QStringLiteral("Filtro: ") + message;
    lines << QStringLiteral(" ") << QStringLiteral("Computador: ") + AppState.ComputerName
          << QStringLiteral("Usuário: ") + AppState.User.Name
          << QStringLiteral("Data e hora: ") + QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    ShowWait(QString(), QStringLiteral("Gravando auditoria"), lines.join(QLatin1Char('\n')));

    // Without a work folder the audit entry stays recorded, but no PDF copy is written.
    if (AppState.NetFileDir.isEmpty()) {
        LogLine(LogLevel::Warning, QStringLiteral("relatório %1: sem pasta de trabalho, a cópia em PDF não foi gravada.").arg(title()));
        return;
    }
    // The copy goes to <NetFileDir>/REPORTS/<user>/<title>/yyyyMMdd-hhmmss-XXXXXX.pdf, with each
    // part cleaned by ReportFolderName.
    const QDir reports(QDir(AppState.NetFileDir).filePath(QStringLiteral("REPORTS")));
    const QString userDir = reports.filePath(ReportFolderName(AppState.User.Name));
    const QString folder = QDir(userDir).filePath(ReportFolderName(title()));
    if (!QDir().mkpath(folder))
        RaiseUserError(QStringLiteral("não foi possível criar a pasta \"%1\".").arg(QDir::toNativeSeparators(folder)));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    QFile::setPermissions(userDir, ownerOnly);
    QFile::setPermissions(folder, ownerOnly);
    // A new, exclusively created file (QTemporaryFile: O_EXCL, owner-only) named by the moment.
    QTemporaryFile file(QDir(folder).filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-"))
                                              + QStringLiteral("XXXXXX.pdf")));
    // The file is kept after the QTemporaryFile is destroyed, and it is closed before writePdf so
    // that writePdf can open it by path.
    file.setAutoRemove(false);
    if (!file.open())
        RaiseUserError(QStringLiteral("não é possível criar um arquivo temporário em \"%1\".").arg(QDir::toNativeSeparators(folder)));
    const QString path = file.fileName();
    file.close();
    try {
        m_report->writePdf(path);
    } catch (...) {
        // A failed write removes the partial file before the error goes on.
        QFile::remove(path);
        throw;
    }
    // After writing, only the owner may read the copy.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    m_auditCopy = path;
}

void T_R_::closeEvent(QCloseEvent *event)
{
    // m_audited limits the audit to the first close. Errors are logged and shown, but the close
    // still goes ahead.
    if (!m_audited) {
        m_audited = true;
        try {
            Audit_Report();
        } catch (const EBrenvo &e) {
            LogLine(LogLevel::Error, QStringLiteral("auditoria do relatório %1: %2").arg(title(), e.message()));
            TratarExcecao(QStringLiteral("Não foi possível gravar a auditoria do relatório \"%1\":\r\n\r\n%2").arg(title(), e.message()));
        } catch (const std::exception &e) {
            LogLine(LogLevel::Error, QStringLiteral("auditoria do relatório %1: %2").arg(title(), QString::fromLocal8Bit(e.what())));
            TratarExcecao(QStringLiteral("Não foi possível gravar a auditoria do relatório \"%1\".").arg(title()));
        }
    }
    QWidget::closeEvent(event);
}
