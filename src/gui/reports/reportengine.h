#pragma once
// The band engine of the printed reports: rows read one by one from a query (or any
// TReportRows) are laid out in bands on pages of points, drawn on a TReportCanvas:
//
//   title          once, at the top of the first page
//   column header  at the top of every page (the columns' labels)
//   group header   before the first row of each value of the group field
//   detail         one per row; a word-wrapped (memo) column grows its band, and a band
//                  taller than what is left of the page goes on over the next page
//   group footer   after the last row of a group value (its row count and sums)
//   page footer    at the bottom of every page
//   summary        after the last row (the row count and sums of the whole report)
//
// Before each band `beforeBand` sees it with its cells filled in: it may change a
// cell's text, colour or font, add cells, change the background, or skip the band.
// Negative values of a column marked negativeInRed show in red; with alternateColor on,
// detail bands switch between white and a light grey (white first on each page), but only
// when the report's printer resolves more than 150 dots per inch (CanColor).
//
// Nothing but the current page is kept: a row is read, laid out, drawn and forgotten, so
// the memory of a render does not grow with the number of rows. Drawing one page of a
// preview lays out the pages before it without drawing them and stops after it.
#include "gui/reports/reportcanvas.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

class TConnection;
class QSqlQuery;

// ---- rows ------------------------------------------------------------------------
class TReportRows {
public:
    virtual ~TReportRows() = default;
    // Runs the query again from before its first row. Raises EBrenvo with the database's
    // message when it cannot.
    virtual void open() = 0;
    virtual bool next() = 0;
    virtual QStringList columns() const = 0;
    virtual QVariant value(int column) const = 0;
    // The column's index by name, without regard to case (-1: none).
    int indexOf(const QString &name) const;
};

// A query read forward only: the driver hands over one row at a time. Values are bound.
class TQueryRows : public TReportRows {
public:
    TQueryRows(TConnection *connection, const QString &sql, const QVariantList &params = {});
    ~TQueryRows() override;
    void open() override;
    bool next() override;
    QStringList columns() const override { return m_columns; }
    QVariant value(int column) const override;

private:
    TConnection *m_connection;
    QString m_sql;
    QVariantList m_params;
    std::unique_ptr<QSqlQuery> m_query;
    QStringList m_columns;
};

// Rows held in memory (fixed lists, tests).
class TMemoryRows : public TReportRows {
public:
    TMemoryRows(QStringList columns, QList<QVariantList> rows) : m_columns(std::move(columns)), m_rows(std::move(rows)) {}
    void open() override { m_row = -1; }
    bool next() override { return ++m_row < m_rows.size(); }
    QStringList columns() const override { return m_columns; }
    QVariant value(int column) const override { return m_rows.value(m_row).value(column); }

private:
    QStringList m_columns;
    QList<QVariantList> m_rows;
    int m_row = -1;
};

// ---- bands -----------------------------------------------------------------------
enum class TBandKind { Title, ColumnHeader, GroupHeader, Detail, GroupFooter, PageFooter, Summary };

struct TBandCell {
    double x = 0;            // points from the band's left edge
    double y = 0;            // points from the band's top
    double width = 0;
    QString text;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool wrap = false;       // word-wrapped over as many lines as it takes
    QColor color = Qt::black;
    double pointSize = 0;    // 0: the report's font size
    bool bold = false;
    bool italic = false;
};

struct TBand {
    TBandKind kind = TBandKind::Detail;
    int page = 0;            // the page it is laid out on
    int row = 0;             // details: the row's number (1 for the first); others: rows so far
    bool lastPage = false;   // page footer: nothing follows this page
    QVariant groupValue;     // group bands: the group's value
    int groupRows = 0;       // group footer: the rows of the group
    QList<double> sums;      // group footer and summary: a sum per column (0 for unsummed ones)
    const class TReportRows *rows = nullptr;  // details: the current row
    QList<TBandCell> cells;
    QColor background;       // invalid: none
    bool ruleAbove = false;  // a thin line over the band
    bool ruleBelow = false;
    bool skip = false;
    bool pageBreakBefore = false;  // starts a new page unless nothing was laid out on this one yet
};

struct TReportColumn {
    QString field;           // the rows' column (by name, without regard to case)
    QString label;
    double width = 1;        // relative: the columns share the page's width in proportion
    Qt::Alignment alignment = Qt::AlignLeft;
    bool memo = false;       // word-wrapped: grows the detail band
    bool negativeInRed = false;
    bool sum = false;        // summed in the group footers and the summary
    int decimals = -1;       // numbers: fixed decimals with thousands separators (-1: as read)
};

// The text of a value as reports show it: numbers by `decimals` (grouped, "," decimal),
// dates "dd/MM/yyyy", date-times "dd/MM/yyyy hh:mm", NULL empty.
QString ReportValueText(const QVariant &value, int decimals = -1);
// The colour rule: alternating detail colours need a printer above 150 dots per inch.
bool CanColor(double dpi);
// 15263976 (a light grey, 0xE8E8E8) when CanColor, white otherwise.
QColor AlternateGray(double dpi);

class TBandReport {
public:
    TBandReport();
    virtual ~TBandReport();

    QString title;
    QList<TReportColumn> columns;
    QString groupField;       // empty: no groups
    QString groupLabel;       // the group header's text before the value
    QFont font;               // its point size is the base size
    bool alternateColor = false;
    // The resolution the colour rule looks at (the report's printer); 0: the canvas's.
    double printerDpi = 0;
    // The progress window while a whole report renders (printing, PDF); its "Cancelar"
    // stops the render.
    bool showProgress = false;
    QPageLayout pageLayout;   // A4 portrait, 10 mm margins by default
    // Makes the rows (each render opens them again).
    std::function<std::unique_ptr<TReportRows>()> rowSource;
    std::function<void(TBand &)> beforeBand;

    // Lays the report out and draws it. onlyPage > 0 draws that page alone (the pages
    // before it are laid out, not drawn) and stops after it. Returns the pages laid out;
    // the rows of the last render are in rowCount(). Raises when the rows cannot be opened.
    int render(TReportCanvas &canvas, int onlyPage = 0);
    int rowCount() const { return m_rowCount; }
    // The printable area in points.
    QSizeF pageSize() const;

    // Outputs. The whole report into a PDF file (owner-only); raises when it cannot be
    // written. Returns the pages.
    int saveAsPdf(const QString &path);
    // The same into a file the caller created (kept as it was created, its permissions too).
    int writePdf(const QString &path);

protected:
    // The default bands (descendants extend them through beforeBand).
    virtual void fillBand(TBand &band);

private:
    friend struct TRenderRun;
    int m_rowCount = 0;
};

// ---- exports ---------------------------------------------------------------------
// The rows of the report as files: a header line of the columns' labels and one line
// per row with the texts the report prints. Read row by row, written as they come. (The
// spreadsheet goes through the forms' export, see T_R_::Exportar.)
enum class TExportFormat { Csv, Text, Html };
// Writes the export into `path` (a new file, owner-only); raises a user error when the
// file cannot be written.
void ExportReport(TBandReport &report, TExportFormat format, const QString &path);
