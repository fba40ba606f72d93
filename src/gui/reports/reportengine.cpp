/*
 * Lays out and renders band reports and writes their exports. Rows come from a TReportRows source
 * that the report creates anew for each render or export; TQueryRows runs a prepared, forward-only
 * SQL query. render walks the rows once and emits title, column header, group header, detail,
 * group footer, summary and page footer bands. Each band is filled by fillBand, handed to the
 * beforeBand hook, and laid out in points with text measured at 1200 dpi. A band that does not fit
 * above the footer is split or moved to a new page. writePdf renders onto a QPdfWriter, and
 * ExportReport writes CSV, tab-separated text or HTML from the same columns.
 */
#include "gui/reports/reportengine.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/util/errors.h"
#include "gui/shell/fmaguarde.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextStream>
#include <fcntl.h>
#include <unistd.h>

// ---- rows ------------------------------------------------------------------------

int TReportRows::indexOf(const QString &name) const
{
    // Names match case-insensitively and the first match wins. A missing name gives -1, which
    // value() turns into a null.
    const QStringList cols = columns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TQueryRows::TQueryRows(TConnection *connection, const QString &sql, const QVariantList &params)
    : m_connection(connection), m_sql(sql), m_params(params)
{
}

TQueryRows::~TQueryRows() = default;

void TQueryRows::open()
{
    // open throws instead of returning false, so render and ExportReport stop before any page or
    // file is begun.
    if (!m_connection || !m_connection->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    m_query = std::make_unique<QSqlQuery>(m_connection->database());
    // Forward only: the driver does not keep the rows already read.
    m_query->setForwardOnly(true);
    if (!m_query->prepare(m_sql))
        throw EBrenvo(m_query->lastError().text());
    // Values are bound by position in list order, each converted for the connection's SQL dialect.
    for (int i = 0; i < m_params.size(); ++i)
        m_query->bindValue(i, DbBindValue(m_params.at(i), m_connection->dialect()));
    if (!m_query->exec())
        throw EBrenvo(m_query->lastError().text());
    // Column names come from the executed query's record, so indexOf finds nothing before open.
    m_columns.clear();
    const QSqlRecord rec = m_query->record();
    for (int i = 0; i < rec.count(); ++i)
        m_columns.append(rec.fieldName(i));
}

bool TQueryRows::next()
{
    // Before open there is no query, so there are no rows.
    return m_query && m_query->next();
}

QVariant TQueryRows::value(int column) const
{
    if (!m_query || column < 0)
        return QVariant();
    const QVariant v = m_query->value(column);
    // A database NULL comes back as an invalid QVariant, which ReportValueText shows as empty and
    // NumericValue refuses.
    return v.isNull() ? QVariant() : v;
}

// ---- values ----------------------------------------------------------------------

namespace {

const QLocale &ReportLocale()
{
    // Numbers and page counts use Brazilian Portuguese formatting.
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

bool NumericValue(const QVariant &value, double *out)
{
    if (!value.isValid() || value.isNull())
        return false;
    // Booleans are excluded here, so a flag column is never summed or formatted as a number.
    if (DbIsNumericType(value.metaType()) && value.typeId() != QMetaType::Bool) {
        *out = DbToDouble(value);
        return true;
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        // A string counts only when its whole trimmed text parses as a C-locale double: " 12.5 "
        // gives 12.5, while "12,5" fails and is skipped.
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok)
            *out = d;
        return ok;
    }
    return false;
}

} // namespace

QString ReportValueText(const QVariant &value, int decimals)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("Sim") : QStringLiteral("Não");
    default:
        break;
    }
    if (value.typeId() == QMetaType::QString) {
        static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$)"));
        const QString s = value.toString();
        // A text of the form yyyy-MM-dd (10 characters) is shown as dd/MM/yyyy. A longer one with
        // a time becomes dd/MM/yyyy hh:mm, so seconds and fractions are dropped.
        if (stamp.match(s).hasMatch()) {
            const QDateTime dt = DbToDateTime(s);
            if (dt.isValid())
                return s.size() == 10 ? dt.date().toString(QStringLiteral("dd/MM/yyyy"))
                                      : dt.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
        }
        // Any other text is shown as it is when no decimals were asked for. With decimals >= 0, a
        // numeric string falls through and is formatted as a number.
        if (decimals < 0)
            return s;
    }
    double d = 0;
    if (NumericValue(value, &d)) {
        // With fixed decimals the locale formats the value: 1234.5 with 2 decimals gives 1.234,50.
        if (decimals >= 0)
            return ReportLocale().toString(d, 'f', decimals);
        // Without decimals, integers and other non-floating numeric types keep their own text.
        if (DbIsNumericType(value.metaType()) && value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
            return value.toString();
        // Floating values get up to 15 significant digits, no grouping, and a comma for the point:
        // 0.1 prints 0,1.
        QString s = QString::number(d, 'g', 15);
        s.replace(QLatin1Char('.'), QLatin1Char(','));
        return s;
    }
    return value.toString();
}

bool CanColor(double dpi)
{
    // Only devices above 150 dpi get the alternating grey. A 96 dpi screen or a 150 dpi printer
    // gets plain white rows.
    return dpi > 150;
}

QColor AlternateGray(double dpi)
{
    // 15263976 is 0xE8E8E8 read as BGR: the same grey either way.
    return CanColor(dpi) ? QColor(0xE8, 0xE8, 0xE8) : QColor(Qt::white);
}

// ---- layout ----------------------------------------------------------------------

namespace {

constexpr double kPad = 1.5;        // points above and below a band's content
constexpr double kColumnGap = 4;    // points between columns

// Text is measured once at a fine resolution and given in points, so that a page breaks
// at the same row on the screen, on paper and in a PDF.
class TMeasure {
public:
    // The 1×1 monochrome image serves only as a paint device carrying the measuring resolution.
    TMeasure() : m_device(1, 1, QImage::Format_Mono)
    {
        m_device.setDotsPerMeterX(qRound(kDpi / 0.0254));
        m_device.setDotsPerMeterY(qRound(kDpi / 0.0254));
    }
    const QFontMetricsF &metrics(const QFont &font)
    {
        // Metrics are cached by the font's key, so each distinct font is measured once per render
        // run.
        const QString key = font.key();
        auto it = m_cache.find(key);
        if (it == m_cache.end()) {
            QFont f(font);
            // Pixel size = points × 1200/72, so a 9 pt font becomes 150 px. Widths and heights are
            // divided back by 1200/72 to give points.
            f.setPixelSize(qMax(1, qRound(font.pointSizeF() * kDpi / 72)));
            it = m_cache.insert(key, std::make_shared<QFontMetricsF>(f, &m_device));
        }
        return *it.value();
    }
    double width(const QFont &font, const QString &text) { return metrics(font).horizontalAdvance(text) * 72 / kDpi; }
    double lineHeight(const QFont &font) { return metrics(font).height() * 72 / kDpi; }

    // Greedy word wrap within `width` points; explicit line breaks are kept and a word
    // wider than the line is cut by characters.
    QStringList wrap(const QFont &font, const QString &text, double width)
    {
        QStringList lines;
        const QStringList paragraphs = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
        for (const QString &para : paragraphs) {
            QString line;
            // Runs of blanks collapse because empty parts are skipped.
            const QStringList words = para.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (QString word : words) {
                const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (this->width(font, candidate) <= width) {
                    line = candidate;
                    continue;
                }
                if (!line.isEmpty())
                    lines.append(line);
                line.clear();
                // A word wider than the line is cut at the longest prefix that fits, at least one
                // character per piece. This repeats until the rest fits or is a single character,
                // and the rest then starts the next line.
                while (this->width(font, word) > width && word.size() > 1) {
                    int n = word.size() - 1;
                    while (n > 1 && this->width(font, word.left(n)) > width)
                        --n;
                    lines.append(word.left(n));
                    word = word.mid(n);
                }
                line = word;
            }
            // The last line of each paragraph is appended even when empty, so an explicit empty
            // line stays a blank line.
            lines.append(line);
        }
        return lines;
    }

private:
    static constexpr double kDpi = 1200;
    QImage m_device;
    QHash<QString, std::shared_ptr<QFontMetricsF>> m_cache;
};

struct TLaidItem {
    QString text;
    QRectF rect;             // in band coordinates
    Qt::Alignment alignment;
    QFont font;
    QColor color;
};

// Thrown by endPage once the single requested page is finished, to end render early. render
// catches it.
struct TStopRender {};

} // namespace

// State of one render. y is the current vertical position on the page in points, and bottomLimit
// is the top of the space reserved for the footer. It also holds the page and row counters and the
// number of details started on the current page, which drives the alternating colour.
struct TRenderRun {
    TRenderRun(TBandReport &r, TReportCanvas &c, int only) : report(r), canvas(c), onlyPage(only) {}
    TBandReport &report;
    TReportCanvas &canvas;
    int onlyPage;
    TMeasure measure;
    QSizeF page;
    double y = 0;
    double bottomLimit = 0;
    double footerHeight = 0;
    int pageNo = 0;
    int rowNo = 0;
    int detailOnPage = 0;

    // With onlyPage set, every page up to it is still laid out so breaks stay the same, but only
    // that page reaches the canvas.
    bool drawing() const { return onlyPage == 0 || pageNo == onlyPage; }
    // The printer's dpi, when set, decides colour instead of the canvas's. writePdf sets it to the
    // PDF resolution for its render.
    double colorDpi() const { return report.printerDpi > 0 ? report.printerDpi : canvas.dpi(); }

    QFont cellFont(const TBandCell &c) const
    {
        QFont f(report.font);
        // A cell size of 0 or less means the report's base size.
        f.setPointSizeF(c.pointSize > 0 ? c.pointSize : report.font.pointSizeF());
        f.setBold(c.bold);
        f.setItalic(c.italic);
        return f;
    }

    void prepare(TBand &band)
    {
        band.page = pageNo;
        // The page number is set first so that the footer text can use it. fillBand builds the
        // default cells before the hook runs, so beforeBand can change them, recolour the band or
        // skip it.
        report.fillBand(band);
        if (report.beforeBand)
            report.beforeBand(band);
    }

    QList<TLaidItem> layOut(const TBand &band, double *height)
    {
        QList<TLaidItem> items;
        double bottom = 0;
        for (const TBandCell &c : band.cells) {
            const QFont f = cellFont(c);
            const double lh = measure.lineHeight(f);
            // Only memo cells wrap. Any other cell stays one line even when wider than its column.
            const QStringList lines = c.wrap ? measure.wrap(f, c.text, c.width) : QStringList{c.text};
            for (int i = 0; i < lines.size(); ++i) {
                TLaidItem it;
                it.text = lines.at(i);
                // Each line's top is kPad + cell y + line index × line height. With a 12 pt line,
                // the third line of a cell at y 0 starts at 1.5 + 24 = 25.5.
                it.rect = QRectF(c.x, kPad + c.y + i * lh, c.width, lh);
                it.alignment = c.alignment;
                it.font = f;
                it.color = c.color;
                items.append(it);
                bottom = qMax(bottom, it.rect.bottom());
            }
            if (lines.isEmpty())
                bottom = qMax(bottom, kPad + c.y + lh);
        }
        *height = bottom + kPad;
        return items;
    }

    void drawPart(const TBand &band, const QList<TLaidItem> &items, double from, double to, bool first, bool last)
    {
        if (!drawing())
            return;
        // top maps band coordinates to the page, so the item at band offset `from` lands at the
        // current y.
        const double top = y - from;
        // White backgrounds are not filled, so a white row adds no drawing call.
        if (band.background.isValid() && band.background != QColor(Qt::white))
            canvas.fillRect(QRectF(0, y, page.width(), to - from), band.background);
        if (first && band.ruleAbove)
            canvas.drawLine(QPointF(0, y), QPointF(page.width(), y), 0.5, Qt::black);
        for (const TLaidItem &it : items)
            if (it.rect.top() >= from && it.rect.bottom() <= to + 0.001 && !it.text.isEmpty())
                canvas.drawText(it.rect.translated(0, top), it.alignment, it.text, it.font, it.color);
        if (last && band.ruleBelow)
            canvas.drawLine(QPointF(0, y + to - from), QPointF(page.width(), y + to - from), 0.5, Qt::black);
    }

    bool alternate = false;
    QColor gray;
    // The alternating colour of the next detail: white first on each page.
    QColor detailColor() const { return detailOnPage % 2 ? gray : QColor(Qt::white); }

    void emitBand(TBand &band)
    {
        // Only detail bands alternate. Their colour is set before the hook, so beforeBand sees it
        // and may replace it.
        const bool alternating = alternate && band.kind == TBandKind::Detail;
        if (alternating)
            band.background = detailColor();
        const QColor engineColor = band.background;
        prepare(band);
        // The colour stays the engine's unless the hook chose another one.
        const bool engineOwnsColor = alternating && band.background == engineColor;
        if (band.skip)
            return;
        // A forced break is skipped while only the title and header are on the page, which avoids
        // an empty page.
        if (band.pageBreakBefore && y > pageTop + 0.001)
            breakPage();
        double height = 0;
        const QList<TLaidItem> items = layOut(band, &height);
        // Only a band with a wrapping cell can be split across pages. Any other band moves whole
        // to the next page.
        const bool splittable = std::any_of(band.cells.cbegin(), band.cells.cend(), [](const TBandCell &c) { return c.wrap; });
        double pos = 0;
        bool first = true;
        for (;;) {
            const double avail = bottomLimit - y;
            const double rest = height - pos;
            const bool freshPage = y <= pageTop + 0.001;
            if (first && engineOwnsColor)
                band.background = detailColor();   // a new page before any of it was drawn: white first
            // The rest is drawn here when it fits. A band that cannot be split is also drawn here
            // when the page is fresh, even if it runs past the footer limit.
            if (rest <= avail + 0.001 || (freshPage && !splittable)) {
                drawPart(band, items, pos, height, first, true);
                if (first && alternating)
                    ++detailOnPage;
                y += rest;
                return;
            }
            if (splittable) {
                // The lines that fit stay on this page; the band goes on at the first
                // line that did not.
                const double cut = pos + avail;
                double next = height;
                bool any = false;
                for (const TLaidItem &it : items) {
                    if (it.rect.top() < pos)
                        continue;
                    if (it.rect.bottom() <= cut + 0.001)
                        any = true;
                    else
                        next = qMin(next, it.rect.top());
                }
                if (any || freshPage) {
                    if (!any)   // a line taller than a page: drawn where it starts
                        next = qMin(height, pos + qMax(avail, 1.0));
                    drawPart(band, items, pos, next, first, false);
                    if (first && alternating)
                        ++detailOnPage;
                    first = false;
                    pos = next;
                }
            }
            // If nothing fit on a page that already held bands, the whole band moves to the next
            // page. Otherwise its rest continues there.
            breakPage();
        }
    }

    double pageTop = 0;

    void startPage()
    {
        ++pageNo;
        detailOnPage = 0;
        if (drawing())
            canvas.beginPage(onlyPage ? 1 : pageNo);
        y = 0;
        pageTop = 0;
        // The title band appears only on the first page, above its column header.
        if (pageNo == 1) {
            TBand title;
            title.kind = TBandKind::Title;
            emitBand(title);
        }
        TBand header;
        header.kind = TBandKind::ColumnHeader;
        header.row = rowNo;
        emitBand(header);
        // pageTop marks where the details start, so a page holding only the title and header still
        // counts as fresh for the break checks.
        pageTop = y;
    }

    void endPage(bool last)
    {
        TBand footer;
        footer.kind = TBandKind::PageFooter;
        footer.row = rowNo;
        footer.lastPage = last;
        const double keep = bottomLimit;
        bottomLimit = 1e9;   // the footer always fits in its reserved place
        // The footer is placed at the page height minus the footer height measured once in render.
        y = page.height() - footerHeight;
        emitBand(footer);
        bottomLimit = keep;
        // Render stops after the requested page's footer, so later pages are never laid out.
        if (onlyPage && pageNo == onlyPage)
            throw TStopRender();
    }

    void breakPage()
    {
        endPage(false);
        startPage();
    }
};

TBandReport::TBandReport()
{
    font = QFont(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    pageLayout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                             QPageLayout::Millimeter);
}

TBandReport::~TBandReport() = default;

QSizeF TBandReport::pageSize() const
{
    // The printable area in points (page minus margins) is the engine's whole coordinate space.
    return pageLayout.paintRect(QPageLayout::Point).size();
}

void TBandReport::fillBand(TBand &band)
{
    const double w = pageSize().width();
    double total = 0;
    // Column widths are relative weights, each at least 0.01. Weights 1 and 3 on 500 pt give 125
    // and 375 pt, each cell then narrowed by the 4 pt gap.
    for (const TReportColumn &c : columns)
        total += qMax(0.01, c.width);
    auto columnCell = [&](int i, const QString &text) {
        double x = 0;
        for (int k = 0; k < i; ++k)
            x += w * qMax(0.01, columns.at(k).width) / total;
        TBandCell cell;
        cell.x = x;
        cell.width = w * qMax(0.01, columns.at(i).width) / total - kColumnGap;
        cell.text = text;
        cell.alignment = columns.at(i).alignment;
        return cell;
    };
    auto sumCells = [&](const QString &caption) {
        TBandCell lead;
        lead.width = w;
        lead.text = caption;
        lead.bold = true;
        band.cells.append(lead);
        for (int i = 0; i < columns.size(); ++i)
            if (columns.at(i).sum && i < band.sums.size()) {
                TBandCell c = columnCell(i, ReportValueText(band.sums.at(i), columns.at(i).decimals < 0 ? 2 : columns.at(i).decimals));
                c.bold = true;
                if (columns.at(i).negativeInRed && band.sums.at(i) < 0)
                    c.color = Qt::red;
                band.cells.append(c);
            }
    };
    const auto plural = [](int n) {
        // 1 gives "1 registro", and 1500 gives "1.500 registros" through the locale.
        return n == 1 ? QStringLiteral("1 registro") : QStringLiteral("%1 registros").arg(ReportLocale().toString(n));
    };
    switch (band.kind) {
    case TBandKind::Title: {
        TBandCell t;
        t.width = w;
        t.text = title;
        t.alignment = Qt::AlignHCenter;
        t.bold = true;
        t.pointSize = font.pointSizeF() * 1.6;
        band.cells.append(t);
        break;
    }
    case TBandKind::ColumnHeader:
        for (int i = 0; i < columns.size(); ++i) {
            // A header shows the field name when the column has no label.
            TBandCell c = columnCell(i, columns.at(i).label.isEmpty() ? columns.at(i).field : columns.at(i).label);
            c.bold = true;
            band.cells.append(c);
        }
        band.ruleBelow = true;
        break;
    case TBandKind::GroupHeader: {
        TBandCell c;
        c.width = w;
        const QString value = ReportValueText(band.groupValue);
        c.text = groupLabel.isEmpty() ? value : groupLabel + QStringLiteral(": ") + value;
        c.bold = true;
        band.cells.append(c);
        break;
    }
    case TBandKind::Detail:
        for (int i = 0; i < columns.size(); ++i) {
            const TReportColumn &col = columns.at(i);
            // A detail reads its values from the current row of the live source. A band without
            // rows shows empty cells.
            const QVariant v = band.rows ? band.rows->value(band.rows->indexOf(col.field)) : QVariant();
            TBandCell c = columnCell(i, ReportValueText(v, col.decimals));
            c.wrap = col.memo;
            double d = 0;
            if (col.negativeInRed && NumericValue(v, &d) && d < 0)
                c.color = Qt::red;
            band.cells.append(c);
        }
        break;
    case TBandKind::GroupFooter:
        sumCells(QStringLiteral("Subtotal: ") + plural(band.groupRows));
        band.ruleAbove = true;
        break;
    case TBandKind::Summary:
        sumCells(QStringLiteral("Total: ") + plural(band.row));
        band.ruleAbove = true;
        break;
    case TBandKind::PageFooter: {
        TBandCell c;
        c.x = w / 2;
        c.width = w / 2;
        c.alignment = Qt::AlignRight;
        // The number comes from the band's page set by prepare, so the footer probe in render
        // shows page 1.
        c.text = QStringLiteral("Página %1").arg(ReportLocale().toString(band.page));
        band.cells.append(c);
        band.ruleAbove = true;
        break;
    }
    }
}

int TBandReport::render(TReportCanvas &canvas, int onlyPage)
{
    if (!rowSource)
        throw EBrenvo(QStringLiteral("O relatório \"%1\" não tem consulta.").arg(title));
    // A new row source per call, so each preview, print or single-page render runs the query
    // again.
    std::unique_ptr<TReportRows> rows = rowSource();
    rows->open();

    TRenderRun run(*this, canvas, onlyPage);
    run.page = pageSize();
    {
        // The footer is laid out once before any page to reserve its height. If the hook skips the
        // probe, no room is reserved.
        TBand probe;
        probe.kind = TBandKind::PageFooter;
        probe.page = 1;
        run.prepare(probe);
        run.layOut(probe, &run.footerHeight);
        if (probe.skip)
            run.footerHeight = 0;
    }
    run.bottomLimit = run.page.height() - run.footerHeight;

    // A group field missing from the query (-1) turns grouping off.
    const int groupColumn = groupField.isEmpty() ? -1 : rows->indexOf(groupField);
    QList<double> groupSums(columns.size(), 0.0), totalSums(columns.size(), 0.0);
    QList<int> sumColumns;
    for (const TReportColumn &c : columns)
        sumColumns.append(c.sum ? rows->indexOf(c.field) : -1);
    QVariant groupValue;
    int groupRows = 0;
    bool inGroup = false;
    // Alternation needs both the report's option and a device above 150 dpi.
    run.alternate = alternateColor && CanColor(run.colorDpi());
    run.gray = AlternateGray(run.colorDpi());
    bool progressShown = false;

    auto groupFooter = [&] {
        TBand f;
        f.kind = TBandKind::GroupFooter;
        f.row = run.rowNo;
        f.groupValue = groupValue;
        f.groupRows = groupRows;
        f.sums = groupSums;
        run.emitBand(f);
    };

    int pages = 0;
    try {
        run.startPage();
        while (rows->next()) {
            ++run.rowNo;
            if (groupColumn >= 0) {
                const QVariant v = rows->value(groupColumn);
                // A group starts whenever the value differs from the previous row's, so one header
                // per value needs rows sorted by the group field. The previous group's footer is
                // emitted first.
                if (!inGroup || v != groupValue) {
                    if (inGroup)
                        groupFooter();
                    inGroup = true;
                    groupValue = v;
                    groupRows = 0;
                    groupSums.fill(0.0);
                    TBand h;
                    h.kind = TBandKind::GroupHeader;
                    // The header's row is the count of rows before this one.
                    h.row = run.rowNo - 1;
                    h.groupValue = v;
                    run.emitBand(h);
                }
            }
            ++groupRows;
            for (int i = 0; i < columns.size(); ++i) {
                double d = 0;
                // Null and non-numeric values add nothing to the sums.
                if (sumColumns.at(i) >= 0 && NumericValue(rows->value(sumColumns.at(i)), &d)) {
                    groupSums[i] += d;
                    totalSums[i] += d;
                }
            }
            TBand d;
            d.kind = TBandKind::Detail;
            d.row = run.rowNo;
            d.rows = rows.get();
            run.emitBand(d);
            // Progress shows every 500 rows of a full render. Cancelling throws EAbortSilently,
            // which the catch below passes on after closing the progress.
            if (onlyPage == 0 && showProgress && run.rowNo % 500 == 0) {
                progressShown = true;
                if (!MostraProgresso(run.rowNo, 0, QStringLiteral("Gerando a página %1").arg(run.pageNo)))
                    throw EAbortSilently();
            }
        }
        // After the last row come the last group's footer, the summary, and the final page footer
        // marked lastPage.
        if (inGroup)
            groupFooter();
        TBand s;
        s.kind = TBandKind::Summary;
        s.row = run.rowNo;
        s.sums = totalSums;
        run.emitBand(s);
        run.endPage(true);
        pages = run.pageNo;
    } catch (const TStopRender &) {
        pages = run.pageNo;
    } catch (...) {
        if (progressShown)
            FechaProgresso();
        throw;
    }
    if (progressShown)
        FechaProgresso();
    // After a stopped run the row count holds only the rows read up to the requested page.
    m_rowCount = run.rowNo;
    return pages;
}

namespace {

// A new file for the report's output, readable and writable by its owner only. An
// existing file of that name is replaced (it was chosen in a save dialog).
void CreateOwnerOnly(const QString &path)
{
    // Removing the old file first lets O_EXCL create a new file with mode 0600 instead of keeping
    // an old file's permissions. O_NOFOLLOW makes open fail on a symbolic link as the last path
    // component.
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The descriptor only creates the file; callers open it again by path.
    if (fd < 0)
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\": %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    ::close(fd);
}

} // namespace

int TBandReport::saveAsPdf(const QString &path)
{
    // Only saveAsPdf creates the owner-only file first; writePdf writes wherever QPdfWriter opens
    // the path.
    CreateOwnerOnly(path);
    return writePdf(path);
}

int TBandReport::writePdf(const QString &path)
{
    QPdfWriter pdf(path);
    // At 600 dpi the canvas scale is 600/72, and as printerDpi this resolution enables the
    // alternating grey.
    pdf.setResolution(600);
    pdf.setPageLayout(pageLayout);
    pdf.setCreator(QCoreApplication::applicationName());
    pdf.setTitle(title);
    QPainter painter;
    if (!painter.begin(&pdf))
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\".").arg(path));
    TPainterCanvas canvas(&painter, &pdf);
    const double keep = printerDpi;
    // printerDpi is borrowed for this render and restored on every exit, including exceptions.
    if (printerDpi <= 0)
        printerDpi = pdf.resolution();
    int pages = 0;
    try {
        pages = render(canvas);
    } catch (...) {
        printerDpi = keep;
        painter.end();
        throw;
    }
    printerDpi = keep;
    // Ending the painter finishes the PDF, so a failure there is reported as a write error.
    if (!painter.end())
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\".").arg(path));
    return pages;
}

// ---- exports ---------------------------------------------------------------------

namespace {

QString CsvField(const QString &s)
{
    // A field is quoted only when it holds a comma, a quote or a line break. Inner quotes are
    // doubled: a"b becomes "a""b".
    if (!s.contains(QLatin1Char(',')) && !s.contains(QLatin1Char('"')) && !s.contains(QLatin1Char('\n'))
        && !s.contains(QLatin1Char('\r')))
        return s;
    return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

void ExportReport(TBandReport &report, TExportFormat format, const QString &path)
{
    if (!report.rowSource)
        throw EBrenvo(QStringLiteral("O relatório \"%1\" não tem consulta.").arg(report.title));
    std::unique_ptr<TReportRows> rows = report.rowSource();
    rows->open();
    // The query is opened before the file is created, so a failing query leaves any existing file
    // untouched.
    CreateOwnerOnly(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\": %2").arg(path, file.errorString()));
    QTextStream out(&file);
    // All three formats are written in UTF-8.
    out.setEncoding(QStringConverter::Utf8);
    QList<int> index;
    QStringList labels;
    for (const TReportColumn &c : report.columns) {
        // A column missing from the query (index -1) exports as empty values.
        index.append(rows->indexOf(c.field));
        labels.append(c.label.isEmpty() ? c.field : c.label);
    }
    auto rowTexts = [&] {
        QStringList texts;
        for (int i = 0; i < report.columns.size(); ++i)
            texts.append(ReportValueText(rows->value(index.at(i)), report.columns.at(i).decimals));
        return texts;
    };
    switch (format) {
    case TExportFormat::Csv: {
        auto line = [&](const QStringList &fields) {
            QStringList q;
            for (const QString &f : fields)
                q.append(CsvField(f));
            // Lines end in CRLF. Values keep the report's formatting (comma decimals, dd/MM/yyyy),
            // so a decimal number is quoted.
            out << q.join(QLatin1Char(',')) << "\r\n";
        };
        line(labels);
        while (rows->next())
            line(rowTexts());
        break;
    }
    case TExportFormat::Text: {
        // Columns separated by a tab; a line break inside a value becomes a blank.
        auto line = [&](QStringList fields) {
            for (QString &f : fields)
                f.replace(QRegularExpression(QStringLiteral("[\t\r\n]+")), QStringLiteral(" "));
            out << fields.join(QLatin1Char('\t')) << '\n';
        };
        // The text export starts with the title and a blank line.
        out << report.title << "\n\n";
        line(labels);
        while (rows->next())
            line(rowTexts());
        break;
    }
    case TExportFormat::Html: {
        out << "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" << report.title.toHtmlEscaped()
            << "</title>\n</head>\n<body>\n<h1>" << report.title.toHtmlEscaped() << "</h1>\n<table border=\"1\">\n<tr>";
        for (const QString &l : labels)
            out << "<th>" << l.toHtmlEscaped() << "</th>";
        out << "</tr>\n";
        while (rows->next()) {
            out << "<tr>";
            const QStringList texts = rowTexts();
            for (int i = 0; i < texts.size(); ++i) {
                // Only right alignment is carried into the HTML cells.
                const bool right = report.columns.at(i).alignment & Qt::AlignRight;
                out << (right ? "<td align=\"right\">" : "<td>") << texts.at(i).toHtmlEscaped() << "</td>";
            }
            out << "</tr>\n";
        }
        out << "</table>\n</body>\n</html>\n";
        break;
    }
    }
    out.flush();
    // Write errors are checked once, after the final flush.
    if (file.error() != QFileDevice::NoError)
        RaiseUserError(QStringLiteral("não foi possível gravar o arquivo \"%1\": %2").arg(path, file.errorString()));
}
