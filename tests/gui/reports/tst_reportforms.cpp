// The report base forms on SQLite and PostgreSQL: the list report's title band, page
// labels ("." on the last page, ">" on the others) and its warning for an empty result
// under criteria; a query that cannot be opened becomes a text file (owner-only) with the
// error and the SQL instead of an exception; the administrator holding Shift gets the SQL;
// closing a previewed or printed report writes its audit row and keeps a PDF copy in
// REPORTS/<user>/<title>/ of the work folder (cleaned names, owner-readable only) when
// "Relatórios\Auditar" is on, nothing when it is off, and a failure there is shown and
// logged, never raised; the spreadsheet export opens as one.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/db/diagdump.h"
#include "core/records/config.h"
#include "core/util/caches.h"
#include "gui/forms/excelexport.h"
#include "gui/forms/fmpreview.h"
#include "gui/reports/demoreports.h"
#include "gui/reports/rl.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QtTest>

namespace {

// Each slot builds a fresh schema for its engine through SchemaDb and installs a
// RecordingInteraction, so message boxes land in its messages list instead of showing. It then
// seeds rows with AddProducts and drives a T_RL form through Prepare, render, Preview, printTo,
// close or Exportar. init resets the shared AppState (user, computer, connection id, work folder)
// and releases every cache, so settings and names from one row never reach the next. Diagnostic
// dumps are caught by a DumpCapture whose handler lives only for the slot's scope. Modal windows
// are closed by zero-delay timers queued before the blocking call that opens them. kPg names the
// PostgreSQL database that every SchemaDb here uses.
const QString kPg = QStringLiteral("brenvo_tst_reportforms");

// The raw pointer is taken before the move because the unique_ptr is empty afterwards; callers
// read the recorder's messages through it while it stays installed.
RecordingInteraction *InstallRecorder()
{
    auto r = std::make_unique<RecordingInteraction>();
    RecordingInteraction *p = r.get();
    Interaction::install(std::move(r));
    return p;
}

// Runs one statement on the default connection with values as its parameter list, which feeds the
// :p placeholders used by AddProducts.
void Exec(const QString &sql, const QVariantList &values = {})
{
    TCommand c(DefaultConnection());
    c.setSQL(sql);
    c.setParamValues(values);
    c.execute();
}

// Sectors and n products with a 200-character note each.
void AddProducts(int n)
{
    // The computer row and both sectors are inserted even when n is 0, so the empty-report row
    // still has a COZINHA sector to put in its criteria.
    Exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
    Exec(QStringLiteral("INSERT INTO Setores (Código, Descrição, Status) VALUES (1, 'BAR', 0)"));
    Exec(QStringLiteral("INSERT INTO Setores (Código, Descrição, Status) VALUES (2, 'COZINHA', 0)"));
    // Product i goes to sector i % 2 + 1, so even codes land in 1 (BAR) and odd ones in 2
    // (COZINHA); with n = 40 each gets 20, the "Subtotal: 20 registros" pageLabels expects.
    // Product 3 is the only negative price (-4.5) and product 2 costs 2.5. Names pad to three
    // digits, as in PRODUTO 007, and each note repeats "observação i " twenty times, cut to 200
    // characters.
    for (int i = 1; i <= n; ++i)
        Exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNA, Setor, PreçoDeVenda, Observações, Status) "
                            "VALUES (:p1, :p2, 'UN', :p3, :p4, :p5, 0)"),
             {i, QStringLiteral("PRODUTO %1").arg(i, 3, 10, QLatin1Char('0')), i % 2 + 1, i == 3 ? -4.5 : i * 1.25,
              QStringLiteral("observação %1 ").arg(i).repeated(20).left(200)});
}

// Writes the flag with first argument 0, then releases all caches so a form closed later reads the
// new value rather than one cached before.
void SetAuditar(bool on)
{
    WriteConfigBoolean(0, kSecConfiguracoes, QStringLiteral("Relatórios\\Auditar"), on);
    ReleaseAllCaches();
}

// The files of a folder tree.
QStringList FilesUnder(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    // Sorted so the list does not depend on iteration order; audit checks there is exactly one
    // file before using files.first().
    out.sort();
    return out;
}

// Closes the modal window that opens next (the preview) once it shows.
void CloseNextModal()
{
    // Re-queues itself until a modal widget is active. It must be called before the blocking
    // Preview, because the timer only fires once that call's own event loop runs. If no modal
    // window ever appears it keeps re-queuing.
    QTimer::singleShot(0, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
        else
            CloseNextModal();
    });
}

// Collects the path of each diagnostic dump while the object lives; the destructor clears the
// handler so a later slot cannot append to a destroyed list. The handler's bool argument is
// ignored.
struct DumpCapture {
    QStringList paths;
    DumpCapture()
    {
        SetDiagnosticDumpHandler([this](const QString &path, bool) { paths << path; });
    }
    ~DumpCapture() { SetDiagnosticDumpHandler(nullptr); }
};

QString ReadAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    // The open result is not checked; a file that cannot be opened reads as an empty string.
    return QString::fromUtf8(f.readAll());
}

// Every group and other permission bit. Masking a file's permissions with it and comparing with an
// empty set asserts that only the owner has any access.
constexpr auto kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                         | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

class TstReportForms : public QObject {
    Q_OBJECT
private slots:
    // Runs before every row: user MARIA on computer CAIXA1 with connection id 77, which audit
    // later expects in the Conexão column; no work folder; empty caches.
    void init()
    {
        AppState.User = TUser();
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ComputerName = QStringLiteral("CAIXA1");
        AppState.ConnectionID = 77;
        AppState.NetFileDir.clear();
        ReleaseAllCaches();
    }

    // Two rows per engine: 40 products for a multi-page report with groups, and 0 products for the
    // empty-result warning.
    void pageLabels_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("products");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::newRow(qPrintable(QString::fromLatin1(e) + " 40 rows")) << QString::fromLatin1(e) << 40;
            QTest::newRow(qPrintable(QString::fromLatin1(e) + " empty")) << QString::fromLatin1(e) << 0;
        }
    }
    // The title band (company, date, title, criteria), the groups, red negatives and the
    // footer's page label on every page; an empty result under criteria is said once.
    void pageLabels()
    {
        QFETCH(QString, engine);
        QFETCH(int, products);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kPg);
        RecordingInteraction *ui = InstallRecorder();
        AddProducts(products);
        // The empty row builds the form with argument 2 and sets criteria, so Prepare's warning
        // quotes the criteria text after a blank line, as in the compared message.
        std::unique_ptr<T_RL> form = RelatorioDeProdutos(products ? 0 : 2);
        if (products == 0)
            form->setCriteria(QStringLiteral("Setor: COZINHA"));
        QVERIFY(form->Prepare());
        QVERIFY(form->Prepared());
        if (products == 0)
            QCOMPARE(ui->messages, QStringList{QStringLiteral("Perdão, os critérios do relatório Produtos por setor resultaram em uma "
                                                              "consulta vazia.\r\n\r\nCritérios:\r\nSetor: COZINHA")});
        else
            QVERIFY(ui->messages.isEmpty());

        TRecordingCanvas canvas(600);
        const int pages = form->qrRelatorio().render(canvas);
        QCOMPARE(canvas.pages(), pages);
        // For each page p, the label built with the true last-page flag must sit right-aligned on
        // page p. The label with the opposite flag must not be found anywhere; here findText's
        // page of 0 is read as no match.
        for (int p = 1; p <= pages; ++p) {
            const TCanvasCall label = canvas.findText(T_RL::PageLabel(p, p == pages));
            QCOMPARE(label.page, p);
            QVERIFY(label.alignment & Qt::AlignRight);
            QVERIFY(canvas.findText(T_RL::PageLabel(p, p != pages)).page == 0);
        }
        // The title is on page 1, the date/time label is drawn above it, and the system label ends
        // with the user name set in init.
        const TCanvasCall title = canvas.findText(QStringLiteral("Produtos por setor"));
        QCOMPARE(title.page, 1);
        QVERIFY(canvas.findText(form->qrlbDataHora->text()).rect.top() < title.rect.top());
        QVERIFY(form->qrlbSistema->text().endsWith(QStringLiteral(" - MARIA")));
        QCOMPARE(canvas.findText(form->qrlbSistema->text()).page, 1);
        // With no rows the report still prints one page, with the criteria below the title and a
        // zero total.
        if (products == 0) {
            QCOMPARE(pages, 1);
            QVERIFY(canvas.findText(QStringLiteral("Setor: COZINHA")).rect.top() > title.rect.top());
            QCOMPARE(canvas.findText(QStringLiteral("Total: 0 registros")).page, 1);
            return;
        }
        // With 40 rows: a 20-row subtotal in bold, product 3's -4,50 in red and product 2's 2,50
        // in black, written with a decimal comma, and the grand total on the last page.
        QVERIFY(pages >= 2);
        QCOMPARE(form->qrRelatorio().rowCount(), products);
        QCOMPARE(canvas.findText(QStringLiteral("Setor: BAR")).page, 1);
        QVERIFY(canvas.findText(QStringLiteral("Setor: COZINHA")).page > 0);
        QCOMPARE(canvas.findText(QStringLiteral("Subtotal: 20 registros")).bold, true);
        QCOMPARE(canvas.findText(QStringLiteral("-4,50")).color, QColor(Qt::red));
        QCOMPARE(canvas.findText(QStringLiteral("2,50")).color, QColor(Qt::black));
        QCOMPARE(canvas.findText(QStringLiteral("Total: 40 registros")).page, pages);
    }

    void queryError_data() { AddEngines(); }
    // A query that cannot be opened: no exception, a text file with the error and the SQL
    // (owner-only), and a report without rows.
    void queryError()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kPg);
        InstallRecorder();
        DumpCapture dumps;
        T_RL form;
        form.setTitle(QStringLiteral("Vendas"));
        // The table exists in neither schema, so Prepare fails; the dump shows the SQL as given,
        // :p1 left in place.
        form.setSQL(QStringLiteral("SELECT Nada FROM TabelaQueNaoExiste WHERE X = :p1"), {1});
        QVERIFY(!form.Prepare());
        QVERIFY(form.queryFailed());
        QCOMPARE(dumps.paths.size(), 1);
        const QString text = ReadAll(dumps.paths.first());
        QVERIFY2(text.startsWith(QStringLiteral("Desculpe, foi verificado um erro ao retornar os dados do relatório Vendas\nMensagem:\n")),
                 qPrintable(text));
        // Compared in lower case because the engines may report the table name in different case;
        // PostgreSQL folds unquoted identifiers to lower case.
        QVERIFY(text.toLower().contains(QStringLiteral("tabelaquenaoexiste")));
        QVERIFY(text.endsWith(QStringLiteral("\nInstrução SQL:\nSELECT Nada FROM TabelaQueNaoExiste WHERE X = :p1")));
        QCOMPARE(QFile::permissions(dumps.paths.first()) & kOthers, QFileDevice::Permissions());
        TRecordingCanvas canvas;
        // Even after the failure the report renders one page with no rows.
        QCOMPARE(form.qrRelatorio().render(canvas), 1);
        QCOMPARE(form.qrRelatorio().rowCount(), 0);
        QFile::remove(dumps.paths.first());
    }

    void adminShift_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("dumped");
        // Only ADMIN with Shift held yields a dump; Shift for another user, or ADMIN without
        // Shift, yields none.
        QTest::newRow("ADMIN with Shift") << "ADMIN" << true << true;
        QTest::newRow("ADMIN without Shift") << "ADMIN" << false << false;
        QTest::newRow("another user with Shift") << "MARIA" << true << false;
    }
    // The administrator holding Shift gets the SQL in a text file before the query runs.
    void adminShift()
    {
        QFETCH(QString, user);
        QFETCH(bool, shift);
        QFETCH(bool, dumped);
        SchemaDb db(QString::fromLatin1(TestDb::kSqlite), kPg);
        InstallRecorder();
        DumpCapture dumps;
        AppState.User.Name = user;
        T_RL form;
        form.setTitle(QStringLiteral("Setores"));
        form.setSQL(QStringLiteral("SELECT Código, Descrição FROM Setores"));
        // The test decides the Shift state instead of the keyboard.
        form.shiftHeld = [shift] { return shift; };
        QVERIFY(form.Prepare());
        QCOMPARE(dumps.paths.size(), dumped ? 1 : 0);
        if (dumped) {
            // Unlike queryError's dump, this file holds the SQL alone, with no error header.
            QCOMPARE(ReadAll(dumps.paths.first()), QStringLiteral("SELECT Código, Descrição FROM Setores"));
            QFile::remove(dumps.paths.first());
        }
    }

    void audit_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("auditar");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("userFolder");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            // The user names exercise folder cleaning. "José da Silva" loses its accent, and
            // "!!/..", which has no usable characters, falls back to "Outros". The off row expects
            // no folder at all.
            QTest::newRow(qPrintable(en + " previewed")) << en << true << true << "José da Silva" << "Jose da Silva";
            QTest::newRow(qPrintable(en + " printed, punctuation user")) << en << true << false << "!!/.." << "Outros";
            QTest::newRow(qPrintable(en + " off")) << en << false << true << "MARIA" << "";
        }
    }
    // Closing the form writes the audit row and the PDF copy once, with "Visualização" for
    // a preview and "Impressão" for a print; nothing when the setting is off.
    void audit()
    {
        QFETCH(QString, engine);
        QFETCH(bool, auditar);
        QFETCH(bool, preview);
        QFETCH(QString, user);
        QFETCH(QString, userFolder);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kPg);
        RecordingInteraction *ui = InstallRecorder();
        AddProducts(5);
        SetAuditar(auditar);
        QTemporaryDir work;
        // The copy must land in a temporary folder that FilesUnder can walk and that is deleted
        // with the QTemporaryDir.
        AppState.NetFileDir = work.path();
        AppState.User.Name = user;

        std::unique_ptr<T_RL> form = RelatorioDeProdutos(1);
        // The ':' and '/' are dropped and the accents folded, so the copy's folder becomes
        // "Produtos setoracao".
        form->setTitle(QStringLiteral("Produtos: setor/ação"));
        if (preview) {
            CloseNextModal();
            form->Preview();
            QVERIFY(form->previewed());
        } else {
            // The print path prepares first, prints to a PDF in the work folder and deletes it at
            // once, so the audit copy stays the only file for the single-file check.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(work.filePath(QStringLiteral("impresso.pdf")));
            QVERIFY(form->Prepare());
            form->printTo(printer);
            QVERIFY(form->printed());
            QFile::remove(printer.outputFileName());
        }
        // The second close must not write a second audit row or copy; the counts of one below
        // check that.
        QVERIFY(form->close());
        form->close();   // once only
        QVERIFY2(ui->messages.isEmpty(), qPrintable(ui->messages.join(QLatin1Char('\n'))));

        TDataSet rows(DefaultConnection());
        rows.setSQL(QStringLiteral("SELECT Local2, Procedimento2, Mensagem, Conexão FROM Auditoria"));
        rows.open();
        const QStringList files = FilesUnder(work.path());
        if (!auditar) {
            QCOMPARE(rows.recordCount(), 0);
            QVERIFY(files.isEmpty());
            return;
        }
        QCOMPARE(rows.recordCount(), 1);
        QCOMPARE(rows.fieldByName(QStringLiteral("Local2")).asString(), QStringLiteral("Relatórios"));
        QCOMPARE(rows.fieldByName(QStringLiteral("Procedimento2")).asString(),
                 preview ? QStringLiteral("Visualização") : QStringLiteral("Impressão"));
        QCOMPARE(rows.fieldByName(QStringLiteral("Mensagem")).asString(), QStringLiteral("Produtos: setor/ação;Setor: 1"));
        QCOMPARE(rows.fieldByName(QStringLiteral("Conexão")).asInteger(), 77);

        QCOMPARE(files.size(), 1);
        const QFileInfo copy(files.first());
        // The copy sits in REPORTS/<cleaned user>/<cleaned title> under the work folder.
        QCOMPARE(copy.absolutePath(), QDir(work.path()).filePath(QStringLiteral("REPORTS/") + userFolder + QStringLiteral("/Produtos setoracao")));
        QCOMPARE(copy.suffix(), QStringLiteral("pdf"));
        QCOMPARE(form->auditCopy(), copy.filePath());
        // The copy is readable by its owner only, not writable or executable, and its folder
        // grants nothing to group or others.
        QCOMPARE(copy.permissions() & (QFileDevice::WriteOwner | QFileDevice::ExeOwner | kOthers), QFileDevice::Permissions());
        QVERIFY(copy.permissions() & QFileDevice::ReadOwner);
        QCOMPARE(QFile::permissions(copy.absolutePath()) & kOthers, QFileDevice::Permissions());
        // "%PDF" is the signature every PDF file starts with.
        QVERIFY(ReadAll(copy.filePath()).startsWith(QStringLiteral("%PDF")));
    }

    void auditFailure_data() { AddEngines(); }
    // A copy that cannot be written is shown and logged when the form closes; the form
    // still closes and nothing escapes.
    void auditFailure()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kPg);
        RecordingInteraction *ui = InstallRecorder();
        AddProducts(2);
        SetAuditar(true);
        QTemporaryDir work;
        // With REPORTS taken by a plain file, the copy's folder cannot be created and the audit
        // write fails at close.
        QFile blocker(work.filePath(QStringLiteral("REPORTS")));   // a file where the folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppState.NetFileDir = work.path();
        std::unique_ptr<T_RL> form = RelatorioDeProdutos();
        CloseNextModal();
        form->Preview();
        QVERIFY(form->close());
        // Exactly one message: it names the default title "Produtos por setor" and contains the
        // REPORTS path.
        QCOMPARE(ui->messages.size(), 1);
        QVERIFY2(ui->messages.first().startsWith(QStringLiteral("Não foi possível gravar a auditoria do relatório \"Produtos por setor\"")),
                 qPrintable(ui->messages.first()));
        QVERIFY(ui->messages.first().contains(QStringLiteral("REPORTS")));
    }

    // The spreadsheet of the report's query opens as a workbook.
    void exportar()
    {
        SchemaDb db(QString::fromLatin1(TestDb::kSqlite), kPg);
        InstallRecorder();
        AddProducts(3);
        QString opened;
        // Records the path instead of launching an application; the opener is reset right after so
        // later slots get the default.
        SetSpreadsheetOpener([&](const QString &path) { opened = path; });
        std::unique_ptr<T_RL> form = RelatorioDeProdutos();
        const QString path = form->Exportar();
        SetSpreadsheetOpener(nullptr);
        QCOMPARE(opened, path);
        QVERIFY(path.endsWith(QStringLiteral(".xlsx")));
        QProcess p;
        // An .xlsx is a zip archive, so Python's zipfile reads the first worksheet and counts its
        // "<row" tags. Three products give 4 rows. The check needs python3 at /usr/bin.
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                "print(z.read('xl/worksheets/sheet1.xml').decode().count('<row'))"),
                 path});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("4"));
        QFile::remove(path);
    }

    // The preview window shows the report's pages through the one preview of the program.
    void previewWindow()
    {
        SchemaDb db(QString::fromLatin1(TestDb::kSqlite), kPg);
        InstallRecorder();
        // 60 products so the preview has several pages to move through.
        AddProducts(60);
        std::unique_ptr<T_RL> form = RelatorioDeProdutos();
        form->Prepare();
        TRecordingCanvas all;
        // The pages are first rendered onto a recording canvas to learn the count the preview
        // should show.
        const int pages = form->qrRelatorio().render(all);
        // Queued before Preview, which blocks in the modal window; the lambda runs inside that
        // window's event loop.
        QTimer::singleShot(0, [pages] {
            auto *w = qobject_cast<T_fmPreviewDB *>(QApplication::activeModalWidget());
            QVERIFY(w);
            QCOMPARE(w->pageText(), QStringLiteral("Página 1 de %1").arg(pages));
            // Jumping to the last page makes the label read "Página N de N".
            w->SetPageNumber(pages);
            QCOMPARE(w->pageText(), QStringLiteral("Página %1 de %1").arg(pages));
            QVERIFY(w->findChild<QAction *>(QStringLiteral("buExportar")));
            // Some text was painted on the page's bitmap.
            const QImage page = w->Bitmap();
            // Every second pixel in both directions is sampled and those with gray below 128 are
            // counted; more than 50 such samples means text was painted.
            int dark = 0;
            for (int y = 0; y < page.height(); y += 2)
                for (int x = 0; x < page.width(); x += 2)
                    dark += qGray(page.pixel(x, y)) < 128;
            QVERIFY(dark > 50);
            // Closing the window returns control to the blocked Preview call.
            w->close();
        });
        form->Preview();
        QVERIFY(form->previewed());
    }
};

QTEST_MAIN(TstReportForms)
#include "tst_reportforms.moc"
