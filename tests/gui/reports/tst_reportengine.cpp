// The band engine, checked through the painter calls it records (positions of text, not
// pixels) and through the text of the PDF it writes: word-wrapped memos that grow their
// band and go on over the next page, group header and footer on a change of value, red
// negatives and the alternating row colour only above 150 dpi, page footers inside their
// place, the exports' content.
#include "gui/reports/reportengine.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A report over rows in memory, on a small page so that a few rows fill it.
struct Fixture {
    TBandReport report;
    Fixture(QStringList columns, QList<QVariantList> rows, double pageHeightMm = 120)
    {
        report.title = QStringLiteral("Mensagens");
        report.pageLayout = QPageLayout(QPageSize(QSizeF(100, pageHeightMm), QPageSize::Millimeter), QPageLayout::Portrait,
                                        QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter);
        report.rowSource = [columns, rows] { return std::make_unique<TMemoryRows>(columns, rows); };
    }
    TReportColumn &column(const QString &field, double width = 1)
    {
        TReportColumn c;
        c.field = field;
        c.label = field;
        c.width = width;
        report.columns << c;
        return report.columns.last();
    }
};

QString Words(int n, int seed)
{
    // n characters of distinct words, so that each one can be found again in order.
    QString s;
    for (int i = 0; s.size() < n; ++i)
        s += QStringLiteral("p%1w%2 ").arg(seed).arg(i);
    return s.left(n).trimmed();
}

} // namespace

class TstReportEngine : public QObject {
    Q_OBJECT
private slots:
    // Three 200-character messages in a narrow column: each wraps over several lines, the
    // bands break across pages, and every word comes out once, in order, above the page
    // footer's rule and under the column header.
    void memoOverThreeBands()
    {
        QList<QVariantList> rows;
        QStringList messages;
        for (int i = 0; i < 3; ++i) {
            messages << Words(200, i);
            rows << QVariantList{i + 1, messages.last()};
        }
        Fixture f({QStringLiteral("N"), QStringLiteral("Mensagem")}, rows, 70);
        f.column(QStringLiteral("N"), 0.3);
        f.column(QStringLiteral("Mensagem"), 2).memo = true;
        TRecordingCanvas canvas;
        const int pages = f.report.render(canvas);
        QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
        QCOMPARE(canvas.pages(), pages);

        const double pageHeight = f.report.pageSize().height();
        // The footer's rule is the lowest line on every page: nothing written below it but the footer.
        QHash<int, double> footerTop;
        for (const TCanvasCall &c : canvas.calls())
            if (c.kind == TCanvasCall::Line)
                footerTop[c.page] = qMax(footerTop.value(c.page), c.rect.top());
        QString joined[3];
        int linesOf[3] = {0, 0, 0};
        QSet<int> pagesOfSecond;
        for (const TCanvasCall &t : canvas.texts()) {
            QVERIFY(t.rect.bottom() <= pageHeight + 0.01);
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^p(\\d)w")).match(t.text);
            if (!m.hasMatch())
                continue;
            const int i = m.captured(1).toInt();
            QVERIFY2(t.rect.bottom() <= footerTop.value(t.page) + 0.01, qPrintable(t.text));
            QVERIFY(t.rect.width() < f.report.pageSize().width() * 0.9);
            joined[i] += (joined[i].isEmpty() ? QString() : QStringLiteral(" ")) + t.text;
            ++linesOf[i];
            if (i == 1)
                pagesOfSecond << t.page;
        }
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(joined[i], messages.at(i));
            QVERIFY2(linesOf[i] >= 3, qPrintable(QString::number(linesOf[i])));
        }
        // The band of the second message starts on one page and goes on over the next.
        QCOMPARE(pagesOfSecond.size(), 2);
        // Lines of one band never overlap.
        QList<TCanvasCall> second;
        for (const TCanvasCall &t : canvas.texts())
            if (t.text.startsWith(QLatin1String("p1w")))
                second << t;
        for (int k = 1; k < second.size(); ++k)
            if (second.at(k).page == second.at(k - 1).page)
                QVERIFY(second.at(k).rect.top() >= second.at(k - 1).rect.bottom() - 0.01);
        // The continued band starts under the column header of its new page.
        const TCanvasCall header = [&] {
            for (const TCanvasCall &t : canvas.texts(second.last().page))
                if (t.text == QLatin1String("Mensagem") && t.bold)
                    return t;
            return TCanvasCall();
        }();
        QVERIFY(header.page > 0);
        for (const TCanvasCall &t : second)
            if (t.page == header.page)
                QVERIFY(t.rect.top() >= header.rect.bottom());
    }

    // A group header before the first row of each value, a footer with the count and sums
    // after its last row, and the summary at the end; the hook can change and skip bands.
    void groupsOnValueChange()
    {
        Fixture f({QStringLiteral("Setor"), QStringLiteral("Produto"), QStringLiteral("Valor")},
                  {{QStringLiteral("BAR"), QStringLiteral("Suco"), 5.5},
                   {QStringLiteral("BAR"), QStringLiteral("Água"), 3.0},
                   {QStringLiteral("COZINHA"), QStringLiteral("Arroz"), -2.25},
                   {QStringLiteral("BAR"), QStringLiteral("Café"), 4.0}},
                  200);
        f.report.groupField = QStringLiteral("Setor");
        f.report.groupLabel = QStringLiteral("Setor");
        f.column(QStringLiteral("Produto"), 2);
        TReportColumn &v = f.column(QStringLiteral("Valor"));
        v.sum = true;
        v.decimals = 2;
        v.alignment = Qt::AlignRight;
        QStringList kinds;
        f.report.beforeBand = [&](TBand &band) {
            static const char *names[] = {"T", "C", "GH", "D", "GF", "PF", "S"};
            kinds << QLatin1String(names[int(band.kind)]);
            if (band.kind == TBandKind::Detail && band.rows->value(1).toString() == QStringLiteral("Água"))
                band.cells[0].text = QStringLiteral("Água mineral");
        };
        TRecordingCanvas canvas;
        QCOMPARE(f.report.render(canvas), 1);
        // (the page footer is measured once before the first page)
        QCOMPARE(kinds.join(QLatin1Char(' ')),
                 QStringLiteral("PF T C GH D D GF GH D GF GH D GF S PF"));
        QStringList texts;
        for (const TCanvasCall &t : canvas.texts())
            texts << t.text;
        const QString all = texts.join(QLatin1Char('|'));
        QVERIFY2(all.contains(QStringLiteral("Setor: BAR|Suco|5,50|Água mineral|3,00|Subtotal: 2 registros|8,50|Setor: COZINHA|Arroz|-2,25|"
                                             "Subtotal: 1 registro|-2,25|Setor: BAR|Café|4,00|Subtotal: 1 registro|4,00|"
                                             "Total: 4 registros|10,25")),
                 qPrintable(all));
        // Top to bottom in that order.
        for (int k = 1; k < canvas.texts().size(); ++k)
            QVERIFY(canvas.texts().at(k).rect.top() >= canvas.texts().at(k - 1).rect.top() - 0.01);

        // A skipped band leaves no text and no room.
        f.report.beforeBand = [](TBand &band) { band.skip = band.kind == TBandKind::GroupFooter; };
        TRecordingCanvas skipped;
        f.report.render(skipped);
        QVERIFY(skipped.findText(QStringLiteral("Subtotal: 2 registros")).page == 0);
        QVERIFY(skipped.findText(QStringLiteral("Setor: COZINHA")).rect.top() < canvas.findText(QStringLiteral("Setor: COZINHA")).rect.top());
    }

    void colours_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<bool>("alternate");
        QTest::newRow("printer 300 dpi") << 300.0 << true;
        QTest::newRow("printer 150 dpi") << 150.0 << false;
        QTest::newRow("screen 96 dpi") << 96.0 << false;
    }
    // Negative values of a marked column in red, others black; rows alternate white and
    // grey (white first on each page) only when the printer resolves more than 150 dpi.
    void colours()
    {
        QFETCH(double, dpi);
        QFETCH(bool, alternate);
        QList<QVariantList> rows;
        for (int i = 0; i < 40; ++i)
            rows << QVariantList{QStringLiteral("item %1").arg(i), i % 3 == 0 ? -i - 1.5 : i + 0.5, -1};
        Fixture f({QStringLiteral("Nome"), QStringLiteral("Saldo"), QStringLiteral("Outro")}, rows, 90);
        f.column(QStringLiteral("Nome"), 2);
        TReportColumn &saldo = f.column(QStringLiteral("Saldo"));
        saldo.negativeInRed = true;
        saldo.decimals = 2;
        f.column(QStringLiteral("Outro"));
        f.report.alternateColor = true;
        f.report.printerDpi = dpi;
        TRecordingCanvas canvas(600);
        const int pages = f.report.render(canvas);
        QVERIFY(pages >= 2);

        for (const TCanvasCall &t : canvas.texts()) {
            if (t.text.startsWith(QLatin1String("-")) && t.text.contains(QLatin1Char(',')))
                QCOMPARE(t.color, QColor(Qt::red));
            else
                QCOMPARE(t.color, QColor(Qt::black));
        }
        QVERIFY(canvas.findText(QStringLiteral("-1,50")).color == QColor(Qt::red));
        QVERIFY(canvas.findText(QStringLiteral("1,50")).color == QColor(Qt::black));

        // Each detail's fill (or none): the grey ones are the 2nd, 4th ... of their page.
        QList<TCanvasCall> fills;
        for (const TCanvasCall &c : canvas.calls())
            if (c.kind == TCanvasCall::Rect)
                fills << c;
        if (!alternate) {
            QVERIFY(fills.isEmpty());
            return;
        }
        QVERIFY(!fills.isEmpty());
        for (const TCanvasCall &c : fills)
            QCOMPARE(c.color, QColor(0xE8, 0xE8, 0xE8));
        for (int page = 1; page <= pages; ++page) {
            QList<TCanvasCall> names;
            for (const TCanvasCall &t : canvas.texts(page))
                if (t.text.startsWith(QLatin1String("item ")))
                    names << t;
            for (int k = 0; k < names.size(); ++k) {
                const bool grey = std::any_of(fills.cbegin(), fills.cend(), [&](const TCanvasCall &r) {
                    return r.page == page && r.rect.top() <= names.at(k).rect.top() && r.rect.bottom() >= names.at(k).rect.bottom();
                });
                QCOMPARE(grey, k % 2 == 1);
            }
        }
    }

    // One page of a preview: the same calls as that page of a whole render, and nothing
    // of the other pages.
    void onePageAlone()
    {
        QList<QVariantList> rows;
        for (int i = 0; i < 60; ++i)
            rows << QVariantList{i, Words(60, i % 10)};
        Fixture f({QStringLiteral("N"), QStringLiteral("Texto")}, rows, 80);
        f.column(QStringLiteral("N"), 0.3);
        f.column(QStringLiteral("Texto"), 2).memo = true;
        TRecordingCanvas whole;
        const int pages = f.report.render(whole);
        QVERIFY(pages >= 3);
        TRecordingCanvas one;
        QCOMPARE(f.report.render(one, 2), 2);
        QCOMPARE(one.pages(), 1);
        const QList<TCanvasCall> expected = whole.texts(2);
        const QList<TCanvasCall> got = one.texts();
        QCOMPARE(got.size(), expected.size());
        for (int k = 0; k < got.size(); ++k) {
            QCOMPARE(got.at(k).text, expected.at(k).text);
            QCOMPARE(got.at(k).rect, expected.at(k).rect);
        }
    }

    // The PDF holds the text laid out (pdftotext of poppler-utils reads it back).
    void pdfText()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
        if (tool.isEmpty())
            QSKIP("pdftotext (poppler-utils) not installed");
        QList<QVariantList> rows;
        for (int i = 0; i < 30; ++i)
            rows << QVariantList{QStringLiteral("Linha %1").arg(i + 1), i - 5};
        Fixture f({QStringLiteral("Nome"), QStringLiteral("Valor")}, rows, 100);
        f.column(QStringLiteral("Nome"), 2);
        f.column(QStringLiteral("Valor")).alignment = Qt::AlignRight;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pdf"));
        const int pages = f.report.saveAsPdf(path);
        QVERIFY(pages >= 2);
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QProcess p;
        p.start(tool, {QStringLiteral("-layout"), path, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(text.count(QLatin1Char('\f')), pages);
        QVERIFY2(text.contains(QStringLiteral("Mensagens")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Linha 30")));
        QVERIFY(text.contains(QStringLiteral("Página %1").arg(pages)));
        QVERIFY(text.contains(QStringLiteral("Total: 30 registros")));
        // Line order inside the page: "Linha 1" before "Linha 2".
        QVERIFY(text.indexOf(QStringLiteral("Linha 1 ")) < text.indexOf(QStringLiteral("Linha 2 ")));
    }

    // The exports: the columns' labels, then the printed texts of each row.
    void exports()
    {
        Fixture f({QStringLiteral("Nome"), QStringLiteral("Valor")},
                  {{QStringLiteral("Café, \"forte\""), 1234.5}, {QStringLiteral("<Chá>"), -2}});
        f.column(QStringLiteral("Nome")).label = QStringLiteral("Produto");
        f.column(QStringLiteral("Valor")).decimals = 2;
        QTemporaryDir dir;
        const auto read = [&](TExportFormat format, const QString &name) {
            const QString path = dir.filePath(name);
            ExportReport(f.report, format, path);
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            [&] { QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions()); }();
            return QString::fromUtf8(file.readAll());
        };
        QCOMPARE(read(TExportFormat::Csv, QStringLiteral("a.csv")),
                 QStringLiteral("Produto,Valor\r\n\"Café, \"\"forte\"\"\",\"1.234,50\"\r\n<Chá>,\"-2,00\"\r\n"));
        QCOMPARE(read(TExportFormat::Text, QStringLiteral("a.txt")),
                 QStringLiteral("Mensagens\n\nProduto\tValor\nCafé, \"forte\"\t1.234,50\n<Chá>\t-2,00\n"));
        const QString html = read(TExportFormat::Html, QStringLiteral("a.html"));
        QVERIFY(html.contains(QStringLiteral("<tr><th>Produto</th><th>Valor</th></tr>")));
        QVERIFY(html.contains(QStringLiteral("<tr><td>&lt;Chá&gt;</td><td>-2,00</td></tr>")));
        QVERIFY(html.contains(QStringLiteral("<td>Café, &quot;forte&quot;</td>")));
    }
};

QTEST_MAIN(TstReportEngine)
#include "tst_reportengine.moc"
