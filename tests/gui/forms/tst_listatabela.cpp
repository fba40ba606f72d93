// The table listing: fitting of texts by characters and alignment, bands, records per page,
// the page count, page contents (headings, column titles, data lines, rules, footer),
// drawing pages in order without walking the rows again, printing to a PDF with the progress
// window (and its cancel), on a record set over SQLite and PostgreSQL and on a query.
#include "dbfixture.h"

#include "core/db/recordset.h"
#include "core/util/errors.h"
#include "gui/forms/fmpreview.h"
#include "gui/forms/listatabela.h"
#include "gui/shell/fmaguarde.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

void Exec(EngineDb &db, const QString &sql, const QVariantList &values = {})
{
    TCommand c(db.conn());
    c.setSQL(sql);
    c.setParamValues(values);
    c.execute();
}

// Itens (Código, Nome, Preço) with `count` rows: Código 1..count, Nome "Item n".
void CreateItems(EngineDb &db, int count)
{
    Exec(db, QStringLiteral("CREATE TABLE Itens (Código INTEGER NOT NULL PRIMARY KEY, Nome VARCHAR(20), Preço NUMERIC(10,2))"));
    for (int start = 1; start <= count; start += 50) {
        QStringList rows;
        QVariantList values;
        for (int i = start; i <= qMin(count, start + 49); ++i) {
            rows << QStringLiteral("(?, ?, ?)");
            values << i << QStringLiteral("Item %1").arg(i) << i + 0.5;
        }
        Exec(db, QStringLiteral("INSERT INTO Itens (Código, Nome, Preço) VALUES ") + rows.join(QLatin1Char(',')), values);
    }
}

// A PDF printer whose page holds exactly `lines` lines of the listing font (no margins).
std::unique_ptr<QPrinter> PrinterOfLines(const QString &file, int lines, double widthMm = 210)
{
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(file);
    const QFontMetrics fm(ListingFont(), p.get());
    const double heightMm = (lines + 0.5) * fm.height() * 25.4 / p->resolution();
    p->setPageLayout(QPageLayout(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter), QPageLayout::Portrait,
                                 QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    return p;
}

// What a listing wrote, page by page (a page ends with its "Página x de y").
struct Recorder {
    QList<QList<TListagemTrace>> pages = QList<QList<TListagemTrace>>(1);
    void attach(TListTabela &t)
    {
        t.Listagem().onTrace = [this](const TListagemTrace &tr) {
            pages.last().append(tr);
            if (tr.kind == TListagemTrace::Text && tr.text.startsWith(QStringLiteral("Página ")))
                pages.append(QList<TListagemTrace>());
        };
    }
    int pageCount() const { return int(pages.size()) - 1; }
    QList<TListagemTrace> texts(int page) const
    {
        QList<TListagemTrace> out;
        for (const TListagemTrace &t : pages.at(page))
            if (t.kind == TListagemTrace::Text)
                out << t;
        return out;
    }
    // The lines at column 1 below the page's heading and above the footer rule.
    QList<TListagemTrace> body(int page, int numLin) const
    {
        QList<TListagemTrace> out;
        const int first = page == 0 ? 5 : 2;
        for (const TListagemTrace &t : texts(page))
            if (t.col == 1 && t.lin >= first && t.lin < numLin - 3)
                out << t;
        return out;
    }
    QList<TListagemTrace> dataLines(int page, int numLin) const
    {
        QList<TListagemTrace> out;
        for (const TListagemTrace &t : body(page, numLin))
            if (!t.bold)
                out << t;
        return out;
    }
};

int PdfPages(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(QString::fromLatin1(f.readAll()).count(QRegularExpression(QStringLiteral(R"(/Type\s*/Page[^s])"))));
}

std::unique_ptr<TRecordSet> OpenItems(EngineDb &db)
{
    auto rs = std::make_unique<TRecordSet>(db.conn());
    rs->setTable(QStringLiteral("Itens"));
    rs->open();
    return rs;
}

} // namespace

class TstListaTabela : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Brenvo")); }

    // Texts are fitted by characters (an accented letter is one), by alignment.
    void fitText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QString>("expected");
        const int l = Qt::AlignLeft, r = Qt::AlignRight, c = Qt::AlignHCenter;
        QTest::newRow("left short ends at the right") << "Ação" << 6 << l << "  Ação";
        QTest::newRow("left long keeps the end") << "Cafeteria" << 4 << l << "eria";
        QTest::newRow("right short starts at the left") << "12" << 5 << r << "12   ";
        QTest::newRow("right long keeps the start") << "123456" << 4 << r << "1234";
        QTest::newRow("centre: smaller half on the left") << "ab" << 5 << c << " ab  ";
        QTest::newRow("centre long keeps the start") << "Pão de queijo" << 3 << c << "Pão";
        QTest::newRow("exact width unchanged") << "Café" << 4 << l << "Café";
        QTest::newRow("empty text") << "" << 3 << r << "   ";
        QTest::newRow("no width") << "abc" << 0 << l << "";
    }
    void fitText()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, alignment);
        QFETCH(QString, expected);
        QCOMPARE(FitText(text, width, Qt::Alignment(alignment)), expected);
    }

    // Field views: the label padded or cut to the width, a lookup field's width and text.
    void listField()
    {
        TRecordSet rs;
        TFieldInfo nome;
        nome.name = QStringLiteral("Nome");
        nome.displayLabel = QStringLiteral("Descrição do produto");
        nome.displayWidth = 8;
        TFieldInfo valor;
        valor.name = QStringLiteral("Valor");
        valor.type = ftCurrency;
        valor.displayWidth = 9;
        valor.alignment = Qt::AlignRight;
        rs.setMemoryFields({nome, valor});
        rs.open();
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("Pão"));
        rs.setValue(QStringLiteral("Valor"), 12.5);
        rs.post();
        TListSource src(&rs);
        const TListField fNome(&src, 0), fValor(&src, 1);
        QCOMPARE(fNome.DisplayLabel(), QStringLiteral("Descriçã"));
        QCOMPARE(fValor.DisplayLabel(), QStringLiteral("Valor    "));
        QCOMPARE(fNome.DisplayText(0), QStringLiteral("     Pão"));
        QCOMPARE(fValor.DisplayText(0), QStringLiteral("12,50    "));
    }

    // The Part's page arithmetic: R1 = 50 and R = 53 (a page of 59 lines, one band) and
    // 104 records make 3 pages of 50, 53 and 1 records, printed into a PDF of 3 pages.
    void pagesOf104Records_data() { AddEngines(); }
    void pagesOf104Records()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_lst_pages"));
        CreateItems(db, 104);
        auto rs = OpenItems(db);
        rs->locate(QStringLiteral("Código"), {7});
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("itens.pdf"));
        auto printer = PrinterOfLines(pdf, 59);
        TListTabela t(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), nullptr, printer.get());
        QCOMPARE(t.Listagem().NumLin(), 59);
        QCOMPARE(t.bands().size(), 1);
        QCOMPARE(t.recordsFirstPage(), 50);
        QCOMPARE(t.recordsPerPage(), 53);
        QCOMPARE(t.NumeroDePaginas(), 3);

        Recorder rec;
        rec.attach(t);
        QCOMPARE(t.ImprimeTabela(1, 99), 3);
        QVERIFY(!ProgressShowing());
        QCOMPARE(rec.pageCount(), 3);
        QCOMPARE(rec.dataLines(0, 59).size(), 50);
        QCOMPARE(rec.dataLines(1, 59).size(), 53);
        QCOMPARE(rec.dataLines(2, 59).size(), 1);
        // The column titles only before the first record of each page (one band).
        QCOMPARE(rec.body(0, 59).size(), 51);
        QVERIFY(rec.body(0, 59).first().bold);
        QVERIFY(rec.dataLines(2, 59).first().text.contains(QLatin1String("Item 104")));
        QCOMPARE(rec.texts(2).last().text, QStringLiteral("Página 3 de 3"));
        QCOMPARE(PdfPages(pdf), 3);
        // The record set's own position never moved.
        QCOMPARE(rs->value(QStringLiteral("Código")).toInt(), 7);
    }

    // Page 1: the program's name (bold, twice the size) at line 1, the title at line 3,
    // a rule through line 4, the column titles and the records, the footer rule through
    // NumLin - 3, the date in italics and "Página 1 de N" ending two columns before the
    // last one. An empty data set gives that page with one empty data line.
    void pageContents_data()
    {
        QTest::addColumn<int>("records");
        QTest::newRow("empty data set") << 0;
        QTest::newRow("three records") << 3;
    }
    void pageContents()
    {
        QFETCH(int, records);
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateItems(db, records);
        auto rs = std::make_unique<TRecordSet>(db.conn());
        rs->setTable(QStringLiteral("Itens"));
        rs->setOrder(QStringLiteral("Nome DESC"));
        rs->open();
        rs->fieldByName(QStringLiteral("Nome")).displayLabel = QStringLiteral("Descrição");
        QTemporaryDir dir;
        auto printer = PrinterOfLines(dir.filePath(QStringLiteral("p.pdf")), 40);
        QImage image(800, 800, QImage::Format_RGB32);
        QPainter painter(&image);
        TListTabela t(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), &painter, printer.get());
        const int numLin = t.Listagem().NumLin(), numCol = t.Listagem().NumCol();
        QCOMPARE(numLin, 40);
        QCOMPARE(t.Titulo(), QStringLiteral("Itens por Descrição"));
        QCOMPARE(t.NumeroDePaginas(), 1);
        Recorder rec;
        rec.attach(t);
        t.DesenheUmaPagina(1);
        const QList<TListagemTrace> texts = rec.texts(0);
        QCOMPARE(texts[0].text, QStringLiteral("Brenvo"));
        QCOMPARE(texts[0].lin, 1);
        QVERIFY(texts[0].bold);
        QCOMPARE(texts[0].pointSize, 2 * kListingFontSize);
        QCOMPARE(texts[1].text, QStringLiteral("Itens por Descrição"));
        QCOMPARE(texts[1].lin, 3);
        QVERIFY(!texts[1].bold);
        QCOMPARE(texts[1].pointSize, kListingFontSize * 3 / 2);
        const TListagemTrace rule = rec.pages[0][2];
        QCOMPARE(rule.kind, TListagemTrace::Rule);
        QCOMPARE(rule.lin, 4);
        QCOMPARE(rule.toCol, numCol - 2);

        const QList<TListagemTrace> body = rec.body(0, numLin);
        QCOMPARE(body.size(), 1 + qMax(1, records));
        QVERIFY(body[0].bold);
        QVERIFY2(body[0].text.startsWith(QStringLiteral("Código")), qPrintable(body[0].text));
        QVERIFY(body[0].text.contains(QStringLiteral("Descrição")));
        if (records == 0) {
            QCOMPARE(body[1].lin, 6);
            QVERIFY(body[1].text.trimmed().isEmpty());
        } else {
            // Ordered by the name, descending: "Item 3" first; numbers start at the left
            // of their column, texts end at its right.
            QVERIFY2(body[1].text.startsWith(QLatin1String("3         ")), qPrintable(body[1].text));
            QVERIFY2(body[1].text.contains(QLatin1String("              Item 3 ")), qPrintable(body[1].text));
            QVERIFY(body[3].text.contains(QLatin1String("Item 1")));
        }

        const TListagemTrace date = texts[texts.size() - 2];
        QCOMPARE(date.lin, numLin - 2);
        QVERIFY(date.italic);
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^\w{3}, \d\d/\w{3}/\d{4} \d\d:\d\d$)")).match(date.text).hasMatch(),
                 qPrintable(date.text));
        const TListagemTrace pageNo = texts.last();
        QCOMPARE(pageNo.text, QStringLiteral("Página 1 de 1"));
        QCOMPARE(pageNo.lin, numLin - 2);
        QCOMPARE(pageNo.col + int(pageNo.text.size()), numCol - 2);
        bool footerRule = false;
        for (const TListagemTrace &r : rec.pages[0])
            footerRule |= r.kind == TListagemTrace::Rule && r.lin == numLin - 3 && r.toCol == numCol - 2;
        QVERIFY(footerRule);
    }

    // Fields wider than one line: every record gets a title line and a data line per band
    // and a thin line under it; pages hold half the records. A first field wider than the
    // page leaves the first band empty.
    void bands_data()
    {
        QTest::addColumn<int>("nomeWidth");
        QTest::addColumn<int>("bandCount");
        QTest::addColumn<int>("firstBandSize");
        QTest::newRow("the name starts a second band") << -20 << 2 << 2;
        QTest::newRow("a first field wider than the page") << 0 << 3 << 0;
    }
    void bands()
    {
        QFETCH(int, nomeWidth);
        QFETCH(int, bandCount);
        QFETCH(int, firstBandSize);
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateItems(db, 30);
        auto rs = OpenItems(db);
        QTemporaryDir dir;
        auto printer = PrinterOfLines(dir.filePath(QStringLiteral("b.pdf")), 50);
        const int numCol = TListagem(nullptr, printer.get()).NumCol();
        if (nomeWidth == 0)   // Código wider than the page, then Nome and Preço
            rs->fieldByName(QStringLiteral("Código")).displayWidth = numCol;
        else
            rs->fieldByName(QStringLiteral("Nome")).displayWidth = numCol + nomeWidth;
        TListTabela t(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), nullptr, printer.get());
        QCOMPARE(t.bands().size(), bandCount);
        QCOMPARE(t.bands().first().size(), firstBandSize);
        QCOMPARE(t.recordsFirstPage(), (50 - 9) / (2 * bandCount));
        QCOMPARE(t.recordsPerPage(), (50 - 6) / (2 * bandCount));

        Recorder rec;
        rec.attach(t);
        t.DesenheUmaPagina(1);
        const QList<TListagemTrace> body = rec.body(0, 50);
        QCOMPARE(body.size(), 2 * bandCount * t.recordsFirstPage());
        for (int i = 0; i < body.size(); ++i)
            QCOMPARE(body[i].bold, i % 2 == 0);   // title, data, title, data ...
        int separators = 0;
        for (const TListagemTrace &s : rec.pages[0])
            if (s.kind == TListagemTrace::Separator) {
                ++separators;
                QCOMPARE(s.toCol, t.Listagem().NumCol() - 1);
            }
        QCOMPARE(separators, t.recordsFirstPage());
        // Lines never run past NumCol - 2 characters.
        for (const TListagemTrace &b : body)
            QVERIFY(b.text.size() <= t.Listagem().NumCol() - 2);
    }

    // Pages drawn in order continue where the last one stopped; a jump walks from the
    // first row (R1 + R records forward for page 3).
    void pagesInOrderDoNotWalk()
    {
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateItems(db, 104);
        auto rs = OpenItems(db);
        QTemporaryDir dir;
        auto printer = PrinterOfLines(dir.filePath(QStringLiteral("o.pdf")), 59);
        QImage image(10, 10, QImage::Format_RGB32);
        QPainter painter(&image);
        TListTabela t(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), &painter, printer.get());
        Recorder rec;
        rec.attach(t);
        for (int page = 1; page <= 3; ++page)
            t.DesenheUmaPagina(page);
        QCOMPARE(t.walks(), 0);
        QVERIFY(rec.dataLines(1, 59).first().text.startsWith(QLatin1String("51 ")));
        t.DesenheUmaPagina(1);
        t.DesenheUmaPagina(3);
        QCOMPARE(t.walks(), 1);
        QCOMPARE(rec.pageCount(), 5);
        QVERIFY(rec.dataLines(4, 59).first().text.startsWith(QLatin1String("104 ")));
        // Drawing the same page again walks too.
        t.DesenheUmaPagina(3);
        QCOMPARE(t.walks(), 2);
    }

    // Cancelling the progress window stops after the page being printed; the pages drawn
    // are in the PDF.
    void cancelStopsAfterThePage()
    {
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateItems(db, 104);
        auto rs = OpenItems(db);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("c.pdf"));
        auto printer = PrinterOfLines(pdf, 59);
        TListTabela t(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), nullptr, printer.get());
        Recorder rec;
        rec.attach(t);
        QString progressText;
        QTimer::singleShot(0, [&] {
            QVERIFY(ProgressWindow());
            progressText = ProgressWindow()->lbProgresso->text();
            ProgressWindow()->buCancelar->click();
        });
        QCOMPARE(t.ImprimeTabela(1, 3), 1);
        QCOMPARE(progressText, QStringLiteral("Imprimindo a página 1 de 3"));
        QCOMPARE(rec.pageCount(), 1);
        QVERIFY(!ProgressShowing());
        QCOMPARE(PdfPages(pdf), 1);
    }

    // A query prints as well: columns by name, numbers recognised from their values.
    void queryAndPdf_data() { AddEngines(); }
    void queryAndPdf()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_lst_query"));
        CreateItems(db, 60);
        TDataSet ds(db.conn());
        ds.setSQL(QStringLiteral("SELECT Código, Nome, Preço FROM Itens WHERE Código > :p1 ORDER BY Código"));
        ds.setParamValues({10});
        ds.open();
        TDataSetReport report(&ds, QStringLiteral("Itens acima de 10"));
        report.printer().setPageLayout(PrinterOfLines(QString(), 59)->pageLayout());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("q.pdf"));
        report.SaveAsPdf(pdf);
        QCOMPARE(PdfPages(pdf), 1);
        QCOMPARE(QFile::permissions(pdf) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        const TListSource &src = *report.source();
        QCOMPARE(src.fields().size(), 3);
        QVERIFY(src.fields()[0].isNumeric());
        QVERIFY(src.fields()[2].isNumeric());
        QCOMPARE(src.displayText(0, 2), QStringLiteral("11,5"));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, report.SaveAsPdf(dir.filePath(QStringLiteral("no/such/folder/x.pdf"))));
    }

    // The preview window: pages through its commands, shows "Página %d de %d", zooms, and
    // saves the listing as PDF.
    void preview()
    {
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateItems(db, 104);
        auto rs = OpenItems(db);
        auto layout = PrinterOfLines(QString(), 59)->pageLayout();
        T_fmPreviewDB w(std::make_shared<TListSource>(rs.get()), QStringLiteral("Itens"), layout);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        TListTabela *t = w.ListTabela();
        // One page at 100% on the screen: the grid of the printer's page in cells of the
        // listing font measured on the bitmap.
        const QFontMetrics fm(ListingFont(), &w.Bitmap());
        QCOMPARE(w.Bitmap().width(), t->Listagem().NumCol() * fm.horizontalAdvance(QLatin1Char('X')));
        QCOMPARE(w.Bitmap().height(), t->Listagem().NumLin() * fm.height());
        QCOMPARE(w.pageText(), QStringLiteral("Página 1 de 3"));
        auto trigger = [&](const char *name) {
            QAction *a = w.findChild<QAction *>(QLatin1String(name));
            QVERIFY2(a, name);
            a->trigger();
        };
        trigger("buAvancar");
        QCOMPARE(w.PageNumber(), 2);
        trigger("buFim");
        QCOMPARE(w.pageText(), QStringLiteral("Página 3 de 3"));
        trigger("buAvancar");
        QCOMPARE(w.PageNumber(), 3);
        trigger("buVoltar");
        trigger("buInicio");
        QCOMPARE(w.PageNumber(), 1);
        QCOMPARE(t->walks(), 1);   // only the second page after the third

        QCOMPARE(w.findChild<QAction *>(QStringLiteral("buAvancar"))->shortcut(), QKeySequence(Qt::Key_PageDown));
        QCOMPARE(w.findChild<QAction *>(QStringLiteral("buInicio"))->statusTip(), QStringLiteral("Vai para a primeira página."));

        trigger("buPaginaInteira");
        QVERIFY(w.Escala() < 1);
        QVERIFY(w.findChild<QAction *>(QStringLiteral("buPaginaInteira"))->isChecked());
        QVERIFY(!w.findChild<QAction *>(QStringLiteral("bu100"))->isChecked());
        trigger("bu100");
        QCOMPARE(w.Escala(), 1.0);

        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("preview"));
        w.askPdfPath = [&] { return pdf; };
        trigger("buSalvarPdf");
        QCOMPARE(PdfPages(pdf + QStringLiteral(".pdf")), 3);
        QVERIFY(w.hintText().contains(QLatin1String("preview.pdf")));
    }
};

QTEST_MAIN(TstListaTabela)
#include "tst_listatabela.moc"
