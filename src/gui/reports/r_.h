#pragma once
// The base forms of the printed reports.
//
// T_R_ carries a band report (qrRelatorio) and the query that feeds it:
//   - before a preview or a print the query is opened; when it cannot be, nothing is
//     raised: a new temporary text file (created exclusively, owner-only) with the error
//     and the SQL is opened, and the report shows no rows;
//   - the administrator (ADMIN) holding Shift gets the query's SQL the same way before it
//     runs;
//   - Exportar copies the query to a spreadsheet, exportTo writes CSV, text or HTML;
//   - when the configuration "Relatórios\Auditar" is on, closing the form (never its
//     destructor) writes the audit row of a previewed ("Visualização") or printed
//     ("Impressão") report and keeps a PDF copy in the work folder's
//     REPORTS/<user>/<title>/ (folders named with letters, digits and blanks only,
//     "Outros" when nothing is left; the copy owner-readable only). A failure there is
//     shown and logged.
// T_RL (rl.h) is the list report on top of it.
#include "gui/reports/reportengine.h"

#include <QPrinter>
#include <QWidget>
#include <functional>
#include <memory>

class TConnection;

// "Relatórios\Auditar" of CONFIGURAÇÕES (global, default off), read once per process.
bool ConfigRelatoriosAuditar();
// A folder name of the report copies: accents removed, only letters, digits and blanks
// kept, "Outros" when nothing is left.
QString ReportFolderName(const QString &text);

class T_R_ : public QWidget {
    Q_OBJECT
public:
    explicit T_R_(QWidget *parent = nullptr);
    ~T_R_() override;

    TBandReport &qrRelatorio() { return *m_report; }
    const TBandReport &qrRelatorio() const { return *m_report; }
    QPrinter &printer() { return m_printer; }

    QString title() const { return m_report->title; }
    void setTitle(const QString &title);
    // The report query, run on `connection` (nullptr: the default connection) with bound values.
    void setSQL(const QString &sql, const QVariantList &params = {}, TConnection *connection = nullptr);
    QString sql() const { return m_sql; }

    // Opens the query before a preview or print (see above). False when it failed (the
    // report then shows no rows). Descendants add their checks in afterPrepare.
    bool Prepare();
    // The preview window, modal; the report counts as previewed.
    void Preview(QWidget *owner = nullptr);
    // The print dialog, then the printer; false when it was cancelled.
    bool Print(QWidget *parent = nullptr);
    // Prints on `printer` without a dialog; the report counts as printed.
    void printTo(QPrinter &printer);
    // The whole report into a PDF file; the report counts as printed.
    void SaveAsPdf(const QString &path);
    // The query into a spreadsheet named after the title (when it has fields); returns the file.
    QString Exportar();
    void exportTo(TExportFormat format, const QString &path);
    // Asks for the file and its kind (spreadsheet, CSV, text, HTML) and writes it.
    void exportDialog(QWidget *parent);

    bool previewed() const { return m_preview; }
    bool printed() const { return m_print; }
    bool queryFailed() const { return m_queryFailed; }
    // The report's audit (see above); closing the form runs it once.
    void Audit_Report();
    // The PDF copy of the last audit (empty when none was written).
    QString auditCopy() const { return m_auditCopy; }

    // Tests: whether Shift is held (nullptr: the keyboard's state).
    std::function<bool()> shiftHeld;

protected:
    // After the query was opened: `empty` when it has no row.
    virtual void afterPrepare(bool empty) { Q_UNUSED(empty); }
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<TReportRows> makeRows() const;
    void showErrorText(const QString &text);

    std::unique_ptr<TBandReport> m_report;
    QPrinter m_printer;
    QString m_sql;
    QVariantList m_params;
    TConnection *m_connection = nullptr;
    int m_inAuditMode = 0;
    bool m_preview = false;
    bool m_print = false;
    bool m_queryFailed = false;
    bool m_audited = false;
    QString m_auditCopy;
};
