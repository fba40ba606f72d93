// Statement building and execution: the SELECT/UPDATE/INSERT layouts, bound values, the
// row-count register, write conflicts, nested transactions, the write check, the wait for
// a busy connection, counted datasets, diagnostic dumps and the connections themselves.
#include "dbfixture.h"
#include "testsupport.h"

#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent>
#include <QtTest>
#include <functional>
#include <thread>

namespace {

// The value holds a single quote, a semicolon, a comment marker, double quotes and non-ASCII
// letters. It is used both as stored data and as a bound number through its length.
const QString kNasty = QStringLiteral("O'Brien; -- \"x\" ção");

// The key is composite (Código, Unidade). All three rows have Unidade 1, and only Código 3 has
// Status 1, so Status = 0 matches Códigos 1 and 2.
void createPessoas(const EngineDb &db)
{
    ExecSQL(db.pick("CREATE TABLE Pessoas (Código INTEGER NOT NULL, Unidade INTEGER NOT NULL DEFAULT 1, Nome VARCHAR(60),"
                    " Status INTEGER NOT NULL DEFAULT 0, Preço NUMERIC(19,4), PRIMARY KEY (Código, Unidade))",
                    "CREATE TABLE Pessoas (Código INTEGER NOT NULL, Unidade INTEGER NOT NULL DEFAULT 1, Nome VARCHAR(60),"
                    " Status INTEGER NOT NULL DEFAULT 0, Preço NUMERIC(19,4), PRIMARY KEY (Código, Unidade))"));
    for (int i = 1; i <= 3; ++i)
        InsertRecord("Pessoas", "Código;Unidade;Nome;Status", {i, 1, QString("P%1").arg(i), i == 3 ? 1 : 0});
}

// Records the wait window's calls in order and still passes each call to the base behaviour.
class RecordingInteraction : public HeadlessInteraction {
public:
    QStringList *log;
    explicit RecordingInteraction(QStringList *l) : log(l) {}
    void beginWait() override { log->append("begin"); Interaction::beginWait(); }
    void showWait(const QString &a, const QString &t, const QString &m) override
    {
        // A show is logged only when the previous entry is not a show. Repeated refreshes during
        // one wait then collapse into a single log line.
        if (log->isEmpty() || !log->last().startsWith("show"))
            log->append("show " + a + "|" + t + "|" + m);
        Interaction::showWait(a, t, m);
    }
    void hideWait() override { log->append("hide"); Interaction::hideWait(); }
    // This override does nothing, so displayWait calls leave no trace in the log.
    void displayWait(const QString &, const QString &, const QString &) override {}
};

} // namespace

class TstDbStatements : public QObject {
    Q_OBJECT
private slots:
    // Resets the user, debug mode and dump handler after each test, because the dump tests depend
    // on all three.
    void cleanup()
    {
        AppState.User = TUser();
        AppState.Debug = false;
        SetDiagnosticDumpHandler(nullptr);
    }

    // Fields split on semicolons and are rejoined with commas. Each key becomes (Key = :Name),
    // where the placeholder name loses its accent, so Código becomes :Codigo. A condition ending
    // in AND goes before the key clause as written. Any other condition follows the keys after a
    // line holding only AND. With no keys, the key line is left empty.
    void selectLayout_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("orderBy");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("text");
        QTest::newRow("fields only") << "" << "" << "" << "" << "GETDATE()" << "SELECT GETDATE()";
        QTest::newRow("condition ending in AND") << "Pessoas" << "Código" << "" << "Status = 1 AND" << "Nome"
                                                 << "SELECT Nome\nFROM Pessoas\nWHERE\nStatus = 1 AND\n(Código = :Codigo)";
        QTest::newRow("key and condition") << "Pessoas" << "Código" << "Nome;Código" << "Status = 0" << "Nome;Preço"
                                           << "SELECT Nome,Preço\nFROM Pessoas\nWHERE\n(Código = :Codigo)\n AND \n(Status = 0)\nORDER BY Nome,Código";
        QTest::newRow("two keys") << "Pessoas" << "Código;Unidade" << "" << "" << "Nome"
                                  << "SELECT Nome\nFROM Pessoas\nWHERE\n(Código = :Codigo) AND (Unidade = :Unidade)";
        QTest::newRow("condition only") << "Pessoas" << "" << "" << "Status = 0" << "1"
                                        << "SELECT 1\nFROM Pessoas\nWHERE\n\n(Status = 0)";
    }
    void selectLayout()
    {
        QFETCH(QString, table);
        QFETCH(QString, keys);
        QFETCH(QString, orderBy);
        QFETCH(QString, where);
        QFETCH(QString, fields);
        QFETCH(QString, text);
        QCOMPARE(BuildSelectValueText(table, keys, orderBy, where, fields), text);
    }

    // A field that contains = is an assignment written out in full and gets no placeholder. Values
    // are matched to fields by position, so the value in a computed field's position is dropped.
    // Key placeholders in update get a K prefix, so a key that is also a field binds twice:
    // :Codigo gets 8 and :KCodigo gets 7. Parameters list field values first, then key values.
    void writerLayout_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QVariantList>("keyValues");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("params");
        QTest::newRow("update one key") << "update" << "Código" << QVariantList{7} << "" << "Nome;Status = Status | 1"
                                        << QVariantList{"X"} << "UPDATE T SET Nome = :Nome, Status = Status | 1 WHERE Código = :KCodigo"
                                        << QVariantList{"X", 7};
        QTest::newRow("update values by position") << "update" << "Código" << QVariantList{7} << "" << "Status = 2;Nome"
                                                   << QVariantList{"ignored", "X"}
                                                   << "UPDATE T SET Status = 2, Nome = :Nome WHERE Código = :KCodigo"
                                                   << QVariantList{"X", 7};
        QTest::newRow("update two keys and condition") << "update" << "Código;Unidade" << QVariantList{7, 1} << "Status = 0"
                                                       << "Nome" << QVariantList{"X"}
                                                       << "UPDATE T SET Nome = :Nome WHERE (Código = :KCodigo)  AND (Unidade = :KUnidade)  AND (Status = 0)"
                                                       << QVariantList{"X", 7, 1};
        QTest::newRow("update key and field alike") << "update" << "Código" << QVariantList{7} << "" << "Código"
                                                     << QVariantList{8} << "UPDATE T SET Código = :Codigo WHERE Código = :KCodigo"
                                                     << QVariantList{8, 7};
        QTest::newRow("insert") << "insert" << "" << QVariantList{} << "" << "Código;Nome" << QVariantList{1, "A"}
                                << "INSERT INTO T (Código,Nome) VALUES (:Codigo, :Nome)" << QVariantList{1, "A"};
        // Mode 1 builds an insert with the keys placed ahead of the fields. Mode 2 builds an
        // update whose key placeholders carry no K prefix.
        QTest::newRow("save insert") << "save1" << "Código" << QVariantList{1} << "" << "Nome;Preço" << QVariantList{"A", 2}
                                     << "INSERT INTO T\n(\nCódigo,Nome,Preço\n)\nVALUES\n(\n:Codigo,:Nome,:Preco\n)"
                                     << QVariantList{1, "A", 2};
        QTest::newRow("save update") << "save2" << "Código;Unidade" << QVariantList{1, 2} << "" << "Nome" << QVariantList{"A"}
                                     << "UPDATE T SET\nNome = :Nome\nWHERE\n(Código = :Codigo) AND (Unidade = :Unidade)"
                                     << QVariantList{"A", 1, 2};
    }
    void writerLayout()
    {
        QFETCH(QString, kind);
        QFETCH(QString, keys);
        QFETCH(QVariantList, keyValues);
        QFETCH(QString, where);
        QFETCH(QString, fields);
        QFETCH(QVariantList, values);
        QFETCH(QString, text);
        QFETCH(QVariantList, params);
        // The kind column chooses the builder. save1 and save2 map to SaveRecord modes 1 and 2.
        TSqlStatement st;
        if (kind == "update")
            st = BuildUpdateRecord("T", keys, keyValues, where, fields, values);
        else if (kind == "insert")
            st = BuildInsertRecord("T", fields, values);
        else
            st = BuildSaveRecord(kind == "save1" ? 1 : 2, "T", keys, keyValues, fields, values);
        QCOMPARE(st.sql, text);
        QCOMPARE(st.params, params);
    }

    void writeConflictText()
    {
        // The reason is put on its own line after an asterisk, between fixed lines of text above
        // and below.
        QCOMPARE(WriteConflictText("Lançamento modificado por outra conexão"),
                 QString("Desculpe, no momento é impossível gravar:\r\n\r\n*Lançamento modificado por outra conexão\r\n\r\n"
                         "Isso ocorre quando os dados de referência são modificados por outra instância do sistema.\r\n"
                         "Por favor, cancele a presente inclusão/edição e tente de novo."));
        // With no argument, WriteConflict uses a fixed reason in the same frame. The next check
        // shows that the error's type is EWriteConflict.
        QVERIFY(ErrorOf([] { WriteConflict(); }).contains("*O servidor de banco de dados não informou o sucesso da operação requisitada.\r\n"));
        QVERIFY_THROWS_EXCEPTION(EWriteConflict, WriteConflict("x"));
    }

    void placeholderNames()
    {
        // Names come back once each, in order of first use. ':c' inside quotes and the x::int cast
        // are not taken as placeholders.
        QCOMPARE(ScanPlaceholders("SELECT :a, :b, :a, ':c', x::int FROM t WHERE y = :p_1").names,
                 QStringList({"a", "b", "p_1"}));
        // The quoted '?' is not counted, which leaves 2 positional marks.
        QCOMPARE(ScanPlaceholders("SELECT ? , '?' , ?").positional, 2);
        // A placeholder name with an accented letter is rejected, and the message quotes it. Named
        // and positional marks in the same text are rejected as well.
        QVERIFY(ErrorOf([] { ScanPlaceholders("SELECT 1 FROM t WHERE Código = :Código"); }).contains(":Código"));
        QVERIFY(!ErrorOf([] { ScanPlaceholders("SELECT :a, ?"); }).isEmpty());
    }

    void batchSplitting()
    {
        // Semicolons inside quotes and inside a comment do not split. The comment stays at the
        // front of the statement that follows it, and the empty statement from ;; is dropped.
        QCOMPARE(SplitSqlBatch("CREATE TABLE a (x TEXT DEFAULT ';'); -- fim; \nINSERT INTO a VALUES ('a;b');;"),
                 QStringList({"CREATE TABLE a (x TEXT DEFAULT ';')", "-- fim; \nINSERT INTO a VALUES ('a;b')"}));
        // The semicolons inside the trigger's BEGIN…END stay within one statement, and the
        // CASE…END inside does not close the body early.
        const QString trigger = "CREATE TRIGGER tr AFTER INSERT ON a BEGIN UPDATE a SET x = CASE WHEN 1 THEN 'y' END; "
                                "DELETE FROM b; END";
        QCOMPARE(SplitSqlBatch(trigger + ";\nSELECT 1"), QStringList({trigger, "SELECT 1"}));
        // The dollar-quoted body stays whole, leaving two statements.
        QCOMPARE(SplitSqlBatch("DO $$BEGIN PERFORM 1; END$$; SELECT 2").size(), 2);
    }

    void scalarQueries_data() { AddEngines(); }
    void scalarQueries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_scalar");
        createPessoas(db);

        // With the condition Status = 0 AND and the key Código = 2, the result is P2 and one row.
        // Código 3 has Status 1, so that lookup returns null and 0 rows.
        QCOMPARE(DbToText(SelectValue(db.conn(), "Pessoas", "Código", "", "Status = 0 AND", "Nome", {2})), QString("P2"));
        QCOMPARE(RowsAffected(), 1);
        QVERIFY(DbIsNull(SelectValue(db.conn(), "Pessoas", "Código", "", "Status = 0 AND", "Nome", {3})));
        QCOMPARE(RowsAffected(), 0);
        // Several fields come back as a list. With Código DESC, the first of Códigos 2 and 1 is 2,
        // and the register holds the 2 rows that matched.
        const QVariantList row = SelectValue("Pessoas", "Código;Nome", "Status = 0", "Código DESC").toList();
        QCOMPARE(row.size(), 2);
        QCOMPARE(DbToInt(row.at(0)), 2);
        QCOMPARE(RowsAffected(), 2);
        // When no row matches, the list still has one null for each requested field.
        const QVariantList none = SelectValue("Pessoas", "Código;Nome", "Status = 9").toList();
        QCOMPARE(none.size(), 2);
        QVERIFY(DbIsNull(none.at(0)) && DbIsNull(none.at(1)));
        // A table argument without keys and fields is a finished text.
        QCOMPARE(DbToInt(SelectValue(db.conn(), "SELECT MAX(Código) FROM Pessoas", "", "", "", "", {})), 3);
        // SelectExpression evaluates a bare expression, and QueryValues binds its list in order.
        // RecordExistsByKey checks the keys, plus the condition when one is given.
        QCOMPARE(DbToInt(SelectExpression("1 + 1")), 2);
        QCOMPARE(DbToInt(QueryValues("SELECT COUNT(*) FROM Pessoas WHERE Status = :s", {0})), 2);
        QVERIFY(RecordExists("Pessoas", "Status = 1"));
        QVERIFY(!RecordExists("Pessoas", "Status = :s", {5}));
        QVERIFY(RecordExistsByKey("Pessoas", "Código;Unidade", {3, 1}));
        QVERIFY(!RecordExistsByKey("Pessoas", "Código;Unidade", {3, 2}));
        QVERIFY(RecordExistsByKey("Pessoas", "Código", {1}, "Status = 0"));
        // BuildSelect adds WHERE and ORDER BY only when those arguments are not empty.
        QCOMPARE(BuildSelect("a, b", "T", "x = 1", "a"), QString("SELECT a, b FROM T WHERE x = 1 ORDER BY a"));
        QCOMPARE(BuildSelect("a", "T"), QString("SELECT a FROM T"));
    }

    void writers_data() { AddEngines(); }
    void writers()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_writers");
        createPessoas(db);

        // A computed assignment takes no value; one key is bare.
        QCOMPARE(UpdateRecord("Pessoas", "Código", {2}, "", "Nome;Status = Status + 4", {"Dois"}), 1);
        QCOMPARE(RowsAffected(), 1);
        QCOMPARE(SelectValue("Pessoas", "Nome;Status", "Código = 2").toList(), (QVariantList{"Dois", 4}));
        // Two keys, and a condition that excludes the row: nothing changes.
        QCOMPARE(UpdateRecord("Pessoas", "Código;Unidade", {1, 1}, "Status = 1", "Nome", {"Um"}), 0);
        QCOMPARE(UpdateRecord("Pessoas", "Código;Unidade", {1, 1}, "Status = 0", "Nome", {"Um"}), 1);
        QCOMPARE(DbToText(SelectValue("Pessoas", "Nome", "Código = 1")), QString("Um"));
        // SaveRecord chooses update for an existing key and insert otherwise.
        QCOMPARE(SaveRecord(0, "Pessoas", "Código;Unidade", {1, 1}, "Nome", {"Um!"}), 2);
        // The currency value is stored in the NUMERIC(19,4) column and read back unchanged.
        QCOMPARE(SaveRecord(0, "Pessoas", "Código;Unidade", {9, 1}, "Nome;Preço", {"Nove", QVariant::fromValue(Currency::fromRaw(123456))}), 1);
        QCOMPARE(DbToCurrency(SelectValue("Pessoas", "Preço", "Código = 9")), Currency::fromRaw(123456));
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Pessoas")), 4);
        // A guarded update that touched no row: the write conflict.
        const QString conflict = ErrorOf([&] {
            // The last argument is the row count the update must reach. Código 42 does not exist,
            // so 0 rows raise the write-conflict text with the not-found reason, and the register
            // keeps 0.
            ExecSQL(db.conn(), "UPDATE Pessoas SET Status = 5 WHERE Código = :c", QVariantList{42}, 1);
        });
        QCOMPARE(conflict, WriteConflictText("Registro não encontrado."));
        QCOMPARE(RowsAffected(), 0);
        QCOMPARE(ExecSQL(db.conn(), "UPDATE Pessoas SET Status = 5 WHERE Código = :c", QVariantList{3}, 1), 1);
        // The shared command keeps its prepared text when the statement repeats.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ExecCommand("UPDATE Pessoas SET Status = :s WHERE Código = :c", {i, 1}), 1);
        QCOMPARE(DbToInt(SelectValue("Pessoas", "Status", "Código = 1")), 2);
        // A statement that affects no rows, such as this CREATE TABLE, returns -1.
        QCOMPARE(ExecSQL("CREATE TABLE Vazia (a INTEGER)"), -1);
        // A batch runs statement by statement (SQLite runs one per call).
        ExecSQL("INSERT INTO Vazia VALUES (1); INSERT INTO Vazia VALUES (2);");
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Vazia")), 2);
        // Two fields with only one value is an error.
        QVERIFY(!ErrorOf([] { InsertRecord("Vazia", "a;b", {1}); }).isEmpty());
    }

    // A quote, a semicolon and a comment marker reach the table unchanged through every
    // writer: no value is pasted into the text.
    void hostileValueRoundTrip_data() { AddEngines(); }
    // Mode 1 inserts, mode 2 updates and mode 0 inserts for the new key 12. Códigos 10 to 14 add
    // five rows to the three from setup, and rows 1 to 3 change in place, for 8 rows in all. Each
    // name is then found three ways: by key, by name used as key, and by name bound in a query.
    void hostileValueRoundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_hostile");
        createPessoas(db);
        const QString v = kNasty;
        InsertRecord("Pessoas", "Código;Nome", {10, v});
        UpdateRecord("Pessoas", "Código", {1}, "", "Nome", {v + "1"});
        SaveRecord(1, "Pessoas", "Código;Unidade", {11, 1}, "Nome", {v + "2"});
        SaveRecord(2, "Pessoas", "Código;Unidade", {2, 1}, "Nome", {v + "3"});
        SaveRecord(0, "Pessoas", "Código;Unidade", {12, 1}, "Nome", {v + "4"});
        ExecCommand("UPDATE Pessoas SET Nome = :n WHERE Código = :c", {v + "5", 3});
        ExecSQL(db.conn(), "INSERT INTO Pessoas (Código, Nome) VALUES (:c, :n)", {13, v + "6"});
        int h = -1;
        OpenRecursive(h, {14, v + "7"}, "INSERT INTO Pessoas (Código, Nome) VALUES (:c, :n)");
        CloseRecursive(h);
        const QList<QPair<int, QString>> expected = {{10, v}, {1, v + "1"}, {11, v + "2"}, {2, v + "3"}, {12, v + "4"},
                                                     {3, v + "5"}, {13, v + "6"}, {14, v + "7"}};
        for (const auto &[code, name] : expected) {
            QCOMPARE(DbToText(SelectValue(db.conn(), "Pessoas", "Código", "", "", "Nome", {code})), name);
            QVERIFY(RecordExistsByKey("Pessoas", "Nome", {name}));
            QCOMPARE(DbToInt(QueryValues("SELECT Código FROM Pessoas WHERE Nome = :n", {name})), code);
        }
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Pessoas")), 8);
    }

    void nestedTransactions_data() { AddEngines(); }
    void nestedTransactions()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_trans");
        createPessoas(db);
        // A second connection sees only committed rows, so counting through it shows when a commit
        // really happens.
        auto other = db.conn()->openCopy("cnOther");
        auto seen = [&] { return DbToInt(QueryValues(other.get(), "SELECT COUNT(*) FROM Pessoas", {})); };

        // Once a nested transaction is pending, a new write check is refused.
        BeginWriteCheck();
        BeginNestedTrans();
        BeginNestedTrans();
        QCOMPARE(ErrorOf([] { BeginWriteCheck(); }), QString("Desculpe, há uma gravação de dados pendente."));
        InsertRecord("Pessoas", "Código;Nome", {20, "x"});
        // Only the outermost nested commit commits, so the other connection still counts 3 until
        // the second commit makes it 4.
        CommitNestedTrans();
        QVERIFY(db.conn()->inTransaction());      // the inner commit does nothing
        QCOMPARE(seen(), 3);
        CommitNestedTrans();
        QVERIFY(!db.conn()->inTransaction());
        QCOMPARE(seen(), 4);
        QCOMPARE(NestedTransDepth(), 0);

        // Inside a transaction opened before, neither level commits.
        db.conn()->beginTrans();
        BeginNestedTrans();
        InsertRecord("Pessoas", "Código;Nome", {21, "y"});
        CommitNestedTrans();
        QVERIFY(db.conn()->inTransaction());
        db.conn()->rollbackTrans();
        QCOMPARE(seen(), 4);

        // A rollback at the outer level undoes the inner work.
        BeginNestedTrans();
        InsertRecord("Pessoas", "Código;Nome", {22, "z"});
        // A rollback at the outermost level removes row 22.
        RollbackNestedTrans();
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Pessoas")), 4);
    }

    void waitForConnection()
    {
        // Uses an SQLite dialect for the default connection, so this test needs no engine data
        // rows.
        DialectScope scope("SQLite");
        QStringList log;
        Interaction::install(std::make_unique<RecordingInteraction>(&log));
        // An idle connection returns at once and never touches the interaction.
        WaitForConnection();
        QVERIFY(log.isEmpty());                    // idle: no wait window
        std::atomic_bool started{false};
        // The worker marks the default connection busy for 80 ms. The main thread spins on
        // started, so WaitForConnection runs while the connection is still busy.
        std::thread worker([&] {
            TConnection::Busy busy(DefaultConnection());
            started = true;
            QThread::msleep(80);
        });
        while (!started)
            QThread::msleep(1);
        WaitForConnection();
        worker.join();
        // The interaction is removed before the checks. A failing QCOMPARE returns early, and the
        // recording object must not outlive log.
        Interaction::install(nullptr);
        QCOMPARE(log.value(0), QString("begin"));
        // Any repeated show calls were merged into this single entry, and hide is the last one
        // logged.
        QCOMPARE(log.value(1), QString("show conexão.avi|Aguardando o banco de dados|Por favor, aguarde a conclusão das requisições..."));
        QCOMPARE(log.last(), QString("hide"));
    }

    void countedDataSets_data() { AddEngines(); }
    // OpenDataSet and CloseDataSet keep a count. Two opens need two closes, and the lookup dataset
    // opens and closes along with its owner.
    void countedDataSets()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_counted");
        createPessoas(db);
        TDataSet lookup, ds;
        lookup.setObjectName("qeUnidades");
        lookup.setSQL("SELECT 1 AS Unidade");
        ds.setObjectName("qePessoas");
        ds.ownerName = "fmPessoas";
        ds.connectionName = "Segurança";
        ds.setSQL("SELECT * FROM Pessoas");
        ds.lookupDataSets = {&lookup};
        OpenDataSet(&ds);
        OpenDataSet(&ds);
        QVERIFY(lookup.active());
        QCOMPARE(ds.recordCount(), 3);
        CloseDataSet(&ds);
        QVERIFY(ds.active());
        CloseDataSet(&ds);
        QVERIFY(!ds.active());
        QVERIFY(!lookup.active());

        TDataSet bad;
        bad.setObjectName("qeRuim");
        bad.ownerName = "fmX";
        bad.setSQL("SELECT * FROM Nenhuma");
        // A failed open raises a message prefixed with owner name, dataset name and a newline, and
        // leaves OpenCount at 0.
        const QString e = ErrorOf([&] { OpenDataSet(&bad); });
        QVERIFY2(e.startsWith("fmX.qeRuim:\n"), qPrintable(e));
        QCOMPARE(bad.OpenCount, 0);
        TDataSet other;
        other.setObjectName("qeOutra");
        other.connectionName = "Virtual";
        // With no ownerName, the prefix is only the dataset name. An unknown connection name is
        // refused before any SQL runs.
        QCOMPARE(ErrorOf([&] { OpenDataSet(&other); }), QString("qeOutra:\nA conexão \"Virtual\" não é reconhecida pelo sistema."));
    }

    void diagnosticDump_data() { AddEngines(); }
    void diagnosticDump()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_dump");
        QTemporaryDir temp;
        AppState.TempDir = temp.path();
        QStringList dumps;
        SetDiagnosticDumpHandler([&](const QString &path, bool open) {
            dumps << path;
            // Every dump in this test asks for the file to be opened.
            QVERIFY(open);
        });
        const QString bad = "SELECT Nada FROM Nenhuma";
        // A user outside the administrators' group gets no dump from any query path, and the temp
        // directory stays empty.
        AppState.User = TUser{QStringLiteral("5"), "MARIA", "", "", 0, false};
        QVERIFY(!ErrorOf([&] { QueryValue(bad); }).isEmpty());
        QVERIFY(!ErrorOf([&] { ExecCommand("DELETE FROM Nenhuma", {}); }).isEmpty());
        QVERIFY(!ErrorOf([&] { OpenQuery(bad); }).isEmpty());
        QVERIFY(dumps.isEmpty());
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files).size(), 0);

        AppState.User.SA = true;   // the administrators' group is not enough
        QVERIFY(!ErrorOf([&] { QueryValue(bad); }).isEmpty());
        QVERIFY(dumps.isEmpty());
        // Only the name ADMIN produces the dump, whose content is the error message, two CRLFs and
        // the SQL text.
        AppState.User.Name = "ADMIN";
        const QString message = ErrorOf([&] { QueryValue(bad); });
        QCOMPARE(dumps.size(), 1);
        QFile f(dumps.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), message + "\r\n\r\n" + bad);
        // The group and other read and write bits must all be clear.
        QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(QFileInfo(f).fileName().startsWith("~bv_"));
        // ExecSQL dumps only when asked to.
        QVERIFY(!ErrorOf([&] { ExecSQL(db.conn(), bad, 0, false); }).isEmpty());
        QCOMPARE(dumps.size(), 1);
        // The same failure again writes no second file (a service retries every cycle).
        QVERIFY(!ErrorOf([&] { QueryValue(bad); }).isEmpty());
        QCOMPARE(dumps.size(), 1);
        AppState.User = TUser{QStringLiteral("5"), "MARIA", "", "", 0, false};
        // In debug mode an ordinary user gets a dump too, but only through an ExecSQL call that
        // asks for one.
        AppState.Debug = true;
        QVERIFY(!ErrorOf([&] { ExecSQL(db.conn(), "DELETE FROM Nenhuma", 0, true); }).isEmpty());
        QCOMPARE(dumps.size(), 2);
        AppState.TempDir.clear();
    }

    void engineSettings_data() { AddEngines(); }
    void engineSettings()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_settings");
        if (db.sqlite()) {
            QCOMPARE(DbToText(QueryValue("PRAGMA journal_mode")), QString("wal"));
            QCOMPARE(DbToInt(QueryValue("PRAGMA foreign_keys")), 1);
        } else {
            // The default timeout is 7 minutes. At 1 second, pg_sleep(2) times out, and 420
            // seconds puts the 7 minutes back.
            QCOMPARE(DbToText(QueryValue("SHOW statement_timeout")), QString("7min"));
            db.conn()->setCommandTimeout(1);
            QVERIFY(ErrorOf([] { QueryValue("SELECT pg_sleep(2)"); }).contains("statement timeout"));
            db.conn()->setCommandTimeout(420);
        }
        QCOMPARE(ServerDialect(), db.sqlite() ? dbSQLite : dbPostgreSQL);
        QStringList logged;
        // The hook sees each statement's text with its placeholders still in place, never with
        // values pasted in, and sees a batch one statement at a time.
        db.conn()->willExecute = [&logged](const QString &sql) { logged << sql; };
        QueryValues("SELECT :a + 1", {kNasty.size()});
        ExecSQL("CREATE TABLE Log (a INTEGER); INSERT INTO Log VALUES (1)");
        db.conn()->willExecute = nullptr;
        QCOMPARE(logged, QStringList({"SELECT :a + 1", "CREATE TABLE Log (a INTEGER)", "INSERT INTO Log VALUES (1)"}));
        // A placeholder with an accented name is refused on execution too.
        QVERIFY(!ErrorOf([] { QueryValue("SELECT 1 WHERE 1 = :Código"); }).isEmpty());
    }

    void workerThreadConnection_data() { AddEngines(); }
    void workerThreadConnection()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_stmt_thread");
        createPessoas(db);
        TConnection *main = db.conn();
        // The worker thread opens its own copy of the connection. The required count of 1 row
        // makes a missed update raise inside the thread, and the main connection then sees Status
        // 7, which shows the change was committed.
        QFuture<int> f = QtConcurrent::run([main] {
            auto own = main->openCopy("cnBackup");
            ExecSQL(own.get(), "UPDATE Pessoas SET Status = 7 WHERE Código = :c", QVariantList{1}, 1);
            return DbToInt(QueryValues(own.get(), "SELECT COUNT(*) FROM Pessoas WHERE Status = 7", {}));
        });
        QCOMPARE(f.result(), 1);
        QCOMPARE(DbToInt(SelectValue("Pessoas", "Status", "Código = 1")), 7);
    }

    void badConnections()
    {
        TConnection c("cnX");
        c.setConnectionString("Provider=SQLOLEDB.1;Data Source=srv");
        // A provider not in the supported list is refused with its name quoted.
        QCOMPARE(ErrorOf([&] { c.open(); }), QString("O provedor de banco de dados \"SQLOLEDB.1\" não é suportado por este programa."));
        c.setConnectionString("Provider=SQLite");
        // SQLite with no file path fails to open. OpenConnection prefixes its error with the
        // connection name and leaves Tag at 0.
        QVERIFY(!ErrorOf([&] { OpenConnection(&c); }).isEmpty());
        QVERIFY(ErrorOf([&] { OpenConnection(&c); }).startsWith("cnX:\n"));
        QCOMPARE(c.Tag, 0);
        QTemporaryDir dir;
        c.setConnectionString(TestDb::sqliteConnectionString(dir));
        // OpenConnection counts opens like OpenDataSet does, so the first close leaves the
        // connection open and the second one closes it.
        OpenConnection(&c);
        OpenConnection(&c);
        CloseConnection(&c);
        QVERIFY(c.isOpen());
        CloseConnection(&c);
        QVERIFY(!c.isOpen());
    }
};

QTEST_GUILESS_MAIN(TstDbStatements)
#include "tst_dbstatements.moc"
