// The recursive-query cache: slot kinds, persistent and one-shot handles, the limit of
// 255 slots, stale handles and failures.
#include "dbfixture.h"
#include "testsupport.h"

#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <functional>

namespace {

// Rows 1, 3 and 5 get Tipo 1 and rows 2 and 4 get Tipo 0, so filtering on Tipo = 1 gives 3 rows
// and on Tipo = 0 gives 2. The tests below rely on these counts. The db argument is unused because
// both statements go through the overloads that take no connection.
void createItens(const EngineDb &db)
{
    Q_UNUSED(db);
    ExecSQL("CREATE TABLE Itens (Código INTEGER PRIMARY KEY, Tipo INTEGER, Nome VARCHAR(20))");
    for (int i = 1; i <= 5; ++i)
        InsertRecord("Itens", "Código;Tipo;Nome", {i, i % 2, QString("I%1").arg(i)});
}

} // namespace

class TstDbQueryCache : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this after every test function and every data row. It frees all cache slots and
    // resets the user, the temp directory and the dump handler, so slot counts and dump counts
    // start clean in the next row.
    void cleanup()
    {
        ReleaseRecursiveCache();
        AppState.User = TUser();
        AppState.TempDir.clear();
        SetDiagnosticDumpHandler(nullptr);
    }

    // The rows fix three kinds. Kind 1 needs text that opens with select, in any case, at offset
    // 0, and also contains an upper-case SELECT. Kind 2 covers text that contains an upper-case
    // SELECT but opens with something else, including a single leading blank. Kind 3 covers any
    // text with no upper-case SELECT at all, which is why lower-case or mixed-case queries count
    // as commands.
    void kinds_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("kind");
        QTest::newRow("select") << "SELECT 1" << 1;
        QTest::newRow("select any case first word") << "Select a FROM (SELECT 1 AS a) x" << 1;
        QTest::newRow("mixed case only") << "Select Nome FROM Itens" << 3;
        QTest::newRow("lower case") << "select 1" << 3;
        QTest::newRow("declare then select") << "DECLARE @x INT; SELECT @x" << 2;
        QTest::newRow("leading blank") << " SELECT 1" << 2;
        QTest::newRow("cte") << "WITH c AS (SELECT 1 AS x) SELECT x FROM c" << 2;
        QTest::newRow("update") << "UPDATE Itens SET Tipo = 1" << 3;
    }
    void kinds()
    {
        QFETCH(QString, sql);
        QFETCH(int, kind);
        QCOMPARE(RecursiveKindOf(sql), kind);
    }

    void running_data() { AddEngines(); }
    // Kind 1 re-runs its slot with new values, kind 2 re-runs the whole batch, and kind 3 returns
    // no dataset. One-shot queries are opened and closed while a kind 1 result is being walked, to
    // show the slots do not disturb each other.
    void running()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_cache_run");
        createItens(db);

        // Kind 1, persistent: the slot is kept and re-run with new values.
        int h = -1;
        // When called with text and h below 1, OpenRecursive takes a free slot and writes its
        // number into h. Tipo = 1 matches Códigos 1, 3 and 5, hence 3 rows.
        TDataSet *ds = OpenRecursive(h, {1}, "SELECT Código, Nome FROM Itens WHERE Tipo = :t ORDER BY Código");
        QVERIFY(h >= 1);
        QCOMPARE(RecursiveSlotKind(h), 1);
        // The dataset's Tag carries the slot handle. That is how the loop below closes a one-shot
        // query knowing only its dataset.
        QCOMPARE(ds->Tag, h);
        QCOMPARE(RowsAffected(), 3);
        const int slot = h;
        // Called with no text, the call reuses the stored statement in slot h and binds 0, so the
        // same handle comes back and the result is Códigos 2 and 4.
        ds = OpenRecursive(h, {0});
        QCOMPARE(h, slot);
        QCOMPARE(RowsAffected(), 2);
        // This is the first row of the re-run result in Código order: 2 and I2. It is not the
        // bound value 0.
        QCOMPARE(RecursiveValues(h).toList(), (QVariantList{2, "I2"}));
        ds = OpenRecursive(h, {});                 // no values: the previous ones stay
        QCOMPARE(ds->recordCount(), 2);
        QCOMPARE(RecursiveQuery(h), ds);

        // Iterating one result while other queries run inside the loop.
        int total = 0;
        // The outer result holds Códigos 2 and 4. The inner counts for Código <= 2 and Código <= 4
        // are 2 and 4, so the total is 6. Closing each inner query by its Tag stops the loop from
        // holding one slot per row.
        for (ds->first(); !ds->eof(); ds->next()) {
            TDataSet *inner = OpenQuery("SELECT COUNT(*) FROM Itens WHERE Código <= :c", {ds->value(0)});
            total += inner->fieldByName(inner->fieldNames().first()).asInteger();
            CloseRecursive(inner->Tag);
        }
        QCOMPARE(total, 2 + 4);

        // Kind 2: a batch re-run from its start each time.
        ExecSQL("CREATE TABLE K2 (v INTEGER)");
        int h2 = -1;
        // Each run deletes everything and inserts the one new value before selecting it. The
        // second run therefore reads 8, affects 1 row, and leaves exactly one row behind.
        const QString batch = "DELETE FROM K2; INSERT INTO K2 VALUES (:v); SELECT v FROM K2";
        QCOMPARE(RecursiveKindOf(batch), 2);
        QCOMPARE(DbToInt(OpenRecursive(h2, {7}, batch)->value(0)), 7);
        QCOMPARE(DbToInt(OpenRecursive(h2, {8})->value(0)), 8);
        QCOMPARE(RowsAffected(), 1);
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM K2")), 1);

        // Kind 3: a command; no dataset, the affected rows in the register.
        int h3 = -1;
        // No row has Tipo 9, so 0 rows are affected. Re-running the same slot with Tipo 1 updates
        // Códigos 1, 3 and 5.
        QCOMPARE(OpenRecursive(h3, {9}, "UPDATE Itens SET Nome = 'x' WHERE Tipo = :t"), nullptr);
        QCOMPARE(RowsAffected(), 0);
        QCOMPARE(OpenRecursive(h3, {1}), nullptr);
        QCOMPARE(RowsAffected(), 3);
        int h4 = -1;
        // Because select 1 is lower case it is classed as a command. The slot is kept with kind 3,
        // but asking it for a dataset raises the not-found error.
        QCOMPARE(OpenRecursive(h4, {}, "select 1"), nullptr);
        QCOMPARE(RecursiveSlotKind(h4), 3);
        QCOMPARE(ErrorOf([&] { RecursiveQuery(h4); }), QString("Índice de consulta de recursiva não encontrado."));
        // A one-shot command releases its slot at once.
        const int used = RecursiveSlotsInUse();
        QCOMPARE(OpenQuery("UPDATE Itens SET Tipo = Tipo"), nullptr);
        QCOMPARE(RecursiveSlotsInUse(), used);
    }

    void handles_data() { AddEngines(); }
    // Closed, stale, zero, negative and out-of-range handles each get their own check. A
    // persistent query then keeps one slot while the default connection is switched away and back.
    void handles()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_cache_handles");
        createItens(db);
        int h = -1;
        OpenRecursive(h, {}, "SELECT Nome FROM Itens");
        CloseRecursive(h);
        // Closing sets the slot's kind to 0. Re-opening the stale handle without text has no
        // statement to run, so it returns null instead of raising.
        QCOMPARE(RecursiveSlotKind(h), 0);
        QCOMPARE(OpenRecursive(h, {}), nullptr);   // stale handle: no dataset
        QCOMPARE(ErrorOf([&] { RecursiveQuery(h); }), QString("Índice de consulta de recursiva não encontrado."));
        // Closing a slot that is already free, handle 0 or any negative handle does nothing.
        // RecursiveQuery(-1) returns null. Handle 300 is past the 255 slots, so every entry point
        // raises the not-found error, each with its own exact text pinned here.
        CloseRecursive(h);                          // already free: nothing happens
        CloseRecursive(0);
        CloseRecursive(-1);
        QCOMPARE(RecursiveQuery(-1), nullptr);
        QCOMPARE(ErrorOf([] { CloseRecursive(300); }), QString("Índice de consulta recursiva não encontrado."));
        QCOMPARE(ErrorOf([] { RecursiveQuery(300); }), QString("Índice de consulta de recursiva não encontrado."));
        int big = 300;
        QCOMPARE(ErrorOf([&] { OpenRecursive(big, {}); }), QString("Índice de consulta recursiva não encontrado."));

        // A persistent handle follows the default connection.
        TPersistentQuery pq;
        // The second call with the same text keeps pq.handle, so no new slot is taken for a
        // repeat.
        QCOMPARE(DbToInt(OpenPersistent(pq, "SELECT COUNT(*) FROM Itens")->value(0)), 5);
        const int first = pq.handle;
        QCOMPARE(DbToInt(OpenPersistent(pq, "SELECT COUNT(*) FROM Itens")->value(0)), 5);
        QCOMPARE(pq.handle, first);
        QTemporaryDir dir;
        TConnection other("cnOutra");
        other.setConnectionString(TestDb::sqliteConnectionString(dir, "outra.db"));
        other.open();
        ExecSQL(&other, "CREATE TABLE Itens (Código INTEGER)");
        // The other database has an empty Itens table. A count of 0 through the same pq proves the
        // slot re-ran on the current default connection.
        SetDefaultConnection(&other);
        QCOMPARE(DbToInt(OpenPersistent(pq, "SELECT COUNT(*) FROM Itens")->value(0)), 0);
        SetDefaultConnection(db.conn());
        QCOMPARE(DbToInt(OpenPersistent(pq, "SELECT COUNT(*) FROM Itens")->value(0)), 5);
        // Only pq's slot is still in use, since h was closed above. Switching connections did not
        // use up extra slots.
        QCOMPARE(RecursiveSlotsInUse(), 1);
    }

    void limit_data() { AddEngines(); }
    void limit()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_cache_limit");
        QTemporaryDir temp;
        // The dump goes to a file under AppState.TempDir. The handler records the path in place of
        // opening it, so the file can be read below.
        AppState.TempDir = temp.path();
        QStringList files;
        SetDiagnosticDumpHandler([&](const QString &p, bool) { files << p; });
        QList<int> open;
        // Each one-shot select stays in its slot until CloseRecursive is called, so this loop
        // fills all 255 slots.
        for (int i = 0; i < RecursiveSlots; ++i)
            open << OpenQuery(QString("SELECT %1 AS n").arg(i))->Tag;
        QCOMPARE(RecursiveSlotsInUse(), 255);
        // With no slot free, the 256th open raises the limit message and produces exactly one
        // dump.
        QCOMPARE(ErrorOf([] { OpenQuery("SELECT 999"); }), QString("Desculpe, o limite de consultas recursivas foi alcançado."));
        QCOMPARE(files.size(), 1);
        QFile f(files.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The dump has one CONSULTA: entry per occupied slot, in slot order, so the text starts
        // with the first query opened.
        QCOMPARE(text.count("CONSULTA:"), 255);
        QVERIFY(text.startsWith(" \r\nCONSULTA:\r\nSELECT 0 AS n"));
        // The failed open did not take a slot.
        QCOMPARE(RecursiveSlotsInUse(), 255);
        CloseRecursive(open.at(100));
        QVERIFY(OpenQuery("SELECT 999") != nullptr);   // the freed slot serves again
        // The slot at index 100 is already free here, so closing it again is a no-op. The SELECT
        // 999 dataset is left to cleanup.
        for (int h : open)
            CloseRecursive(h);
    }

    void failures_data() { AddEngines(); }
    void failures()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_cache_fail");
        QTemporaryDir temp;
        AppState.TempDir = temp.path();
        int dumps = 0;
        SetDiagnosticDumpHandler([&](const QString &, bool) { ++dumps; });
        // This user is in the administrators' group but is not named admin, so the failure below
        // must not write a dump.
        AppState.User = TUser{QStringLiteral("5"), "MARIA", "", "", 0, true};   // in the administrators' group, not ADMIN
        QVERIFY(!ErrorOf([] { OpenQuery("SELECT * FROM Nenhuma"); }).isEmpty());
        // A one-shot query that fails gives its slot back before the error leaves the call.
        QCOMPARE(RecursiveSlotsInUse(), 0);      // a failed one-shot releases its slot
        QCOMPARE(dumps, 0);                      // no dump for a user who is not the administrator
        AppState.User.Name = "admin";
        int h = -1;
        // Renamed admin, the same kind of failure now writes one dump.
        QVERIFY(!ErrorOf([&] { OpenRecursive(h, {}, "SELECT * FROM Nenhuma"); }).isEmpty());
        QCOMPARE(dumps, 1);
        // A persistent query that fails still keeps its slot and its text. Once the table exists,
        // re-running by handle alone succeeds and returns the empty table.
        QVERIFY(h >= 1);                         // a persistent handle keeps its slot
        ExecSQL("CREATE TABLE Nenhuma (a INTEGER)");
        QCOMPARE(OpenRecursive(h, {})->recordCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TstDbQueryCache)
#include "tst_dbquerycache.moc"
