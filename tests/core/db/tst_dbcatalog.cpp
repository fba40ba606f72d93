// Catalogue utilities: fields, keys, references, unique values, text dumps of a result,
// clause extraction and the scratch tables.
#include "dbfixture.h"
#include "testsupport.h"

#include "core/db/catalog.h"
#include "core/db/dataset.h"
#include "core/db/sqltext.h"
#include "core/util/errors.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <functional>

namespace {

// Mesas has a single key. Pedidos has a two-column key and a Mesa column that references Mesas.
// The statements run on the default connection; db is unused.
void createTables(const EngineDb &db)
{
    Q_UNUSED(db);
    ExecSQL("CREATE TABLE Mesas (Código INTEGER PRIMARY KEY, Descrição VARCHAR(30), Obs VARCHAR(30))");
    ExecSQL("CREATE TABLE Pedidos (Lançamento INTEGER NOT NULL, Número INTEGER NOT NULL,"
            " Mesa INTEGER REFERENCES Mesas (Código), PRIMARY KEY (Lançamento, Número))");
}

} // namespace

class TstDbCatalog : public QObject {
    Q_OBJECT
private slots:
    void clauses_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("clause");
        QTest::addColumn<QString>("result");
        // With CRLF line breaks, each clause runs from its keyword to the next keyword. FROM stops
        // before INNER JOIN, giving "(Pedidos P", while the join keeps its closing parenthesis. An
        // absent clause yields empty text and an unknown keyword throws.
        const QString sql = "SELECT P.Código, M.Descrição\r\nFROM (Pedidos P INNER JOIN Mesas M ON P.Mesa = M.Código)\r\n"
                            "WHERE P.Número > 1\r\nORDER BY P.Código";
        QTest::newRow("select") << sql << "SELECT" << "P.Código, M.Descrição";
        QTest::newRow("from") << sql << "FROM" << "(Pedidos P";
        QTest::newRow("join") << sql << "INNER JOIN" << "Mesas M ON P.Mesa = M.Código)";
        QTest::newRow("where") << sql << "WHERE" << "P.Número > 1";
        QTest::newRow("order") << sql << "ORDER BY" << "P.Código";
        QTest::newRow("absent") << sql << "GROUP BY" << "";
        QTest::newRow("line feeds") << "SELECT a\nFROM T\nWHERE b = 1" << "FROM" << "T";
        QTest::newRow("unknown clause") << "SELECT a FROM T HAVING x" << "HAVING" << "!Cláusula 'HAVING' desconhecida.";
    }
    void clauses()
    {
        QFETCH(QString, sql);
        QFETCH(QString, clause);
        QFETCH(QString, result);
        QString got;
        const QString e = ErrorOf([&] { got = SqlClause(sql, clause); });
        // A leading '!' marks a row whose expected text is the thrown error, compared without the
        // mark.
        if (result.startsWith('!'))
            QCOMPARE(e, result.mid(1));
        else
            QCOMPARE(got, result);
        // SqlFromTable drops the opening parentheses and stops at the join, keeping the first
        // table with its alias.
        QCOMPARE(SqlFromTable("SELECT * FROM ((Pedidos P INNER JOIN X ON 1 = 1) WHERE 1 = 1"), QString("Pedidos P"));
    }

    void catalogue_data() { AddEngines(); }
    void catalogue()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_catalog");
        createTables(db);

        // Field names match regardless of case, and every listed field must exist. A missing
        // table, or a table name carrying a statement, yields false instead of an error.
        QVERIFY(FieldsExist("Mesas", "Código;descrição;OBS"));
        QVERIFY(!FieldsExist("Mesas", "Código;Cor"));
        QVERIFY(!FieldsExist("Nenhuma", "Código"));
        QVERIFY(!FieldsExist("Mesas; DROP TABLE Mesas", "Código"));
        // A probe inside a transaction leaves it usable.
        BeginNestedTrans();
        QVERIFY(!FieldsExist("Nenhuma", "a"));
        InsertRecord("Mesas", "Código;Descrição", {1, "MESA"});
        CommitNestedTrans();
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Mesas")), 1);

        QStringList refs;
        // Each entry is "schema.table;column" for a column that references the table. The schema
        // and letter case differ by engine, hence the folded comparison.
        ReferencingColumns("Mesas", refs);
        QCOMPARE(refs.size(), 1);
        QCOMPARE(refs.first().toCaseFolded(), db.pick("main.Pedidos;Mesa", "public.pedidos;mesa").toCaseFolded());
        QStringList none;
        ReferencingColumns("Pedidos", none);
        QVERIFY(none.isEmpty());

        const TPrimaryKey pk = PrimaryKeyOf("Pedidos");
        QCOMPARE(pk.table, QString("Pedidos"));
        QCOMPARE(pk.fields.toCaseFolded(), QString("lançamento;número"));
        QCOMPARE(PrimaryKeyOf("Mesas").fields.toCaseFolded(), QString("código"));

        // With MESA taken, the next free value is MESA.B. The loop then takes MESA.B through
        // MESA.W ('A'+1 to 'A'+22), and the result becomes MESA.24. A value not present returns
        // unchanged, quote and semicolon included.
        QCOMPARE(UniqueFieldValue("Mesas", "Descrição", "MESA"), QString("MESA.B"));
        for (int i = 2; i <= 23; ++i)
            InsertRecord("Mesas", "Código;Descrição", {i, QString("MESA.") + QChar('A' + i - 1)});
        QCOMPARE(UniqueFieldValue("Mesas", "Descrição", "MESA"), QString("MESA.24"));
        QCOMPARE(UniqueFieldValue("Mesas", "Descrição", "O'Brien; --"), QString("O'Brien; --"));

        ExecSQL(db.conn(), "UPDATE Mesas SET Obs = :o WHERE Código = 1", QVariantList{"a\tb\nc"});
        // Rows are separated by "|" and fields by ";", with a header row. A tab or newline inside
        // a value becomes "~", and a null becomes <NULL>.
        const QString text = QueryToText("SELECT Código, Obs FROM Mesas WHERE Código <= :c ORDER BY Código", {2}, "|", ";", true);
        QCOMPARE(text.section('|', 0, 0).toCaseFolded(), QString("código;obs"));
        QCOMPARE(text.section('|', 1), QString("1;a~b~c|2;<NULL>"));
        QCOMPARE(RecursiveSlotsInUse(), 0);

        // On SQLite the check is simply false; on PostgreSQL a real function is created and found
        // by name.
        if (db.sqlite()) {
            QVERIFY(!ProcedureExists("qualquer"));
        } else {
            ExecSQL("CREATE FUNCTION SomaUm(x INTEGER) RETURNS INTEGER AS $$ SELECT x + 1 $$ LANGUAGE SQL");
            QVERIFY(ProcedureExists("SomaUm"));
            QVERIFY(!ProcedureExists("SomaDois"));
        }
    }

    // A killed process leaves its scratch folder: the next start removes the folders of
    // processes that are gone, never one of a live process or a folder of another kind.
    void staleScratchFolders()
    {
        // The pid of a process that has already finished stands for a process killed earlier.
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"));
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QTemporaryDir parent;
        QDir d(parent.path());
        const QString dead = QStringLiteral("brenvo-%1-Ab12Cd").arg(deadPid);
        const QString live = QStringLiteral("brenvo-%1-Xy34Zw").arg(QCoreApplication::applicationPid());
        const QString init = QStringLiteral("brenvo-1-Qq11Qq");        // a process that runs
        const QString other = QStringLiteral("brenvo-notes");            // not a scratch folder
        for (const QString &f : {dead, live, init, other}) {
            QVERIFY(d.mkpath(f));
            QFile file(d.filePath(f + QStringLiteral("/TempDB.db")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Only the folder of the dead pid counts as stale. Live pids and names outside the
        // brenvo-<pid>-<suffix> form are kept.
        QCOMPARE(RemoveStaleScratchFolders(parent.path()), 1);
        QVERIFY(!d.exists(dead));
        QVERIFY(d.exists(live) && d.exists(init) && d.exists(other));
    }

    void scratchTables()
    {
        TConnection *scratch = ScratchConnection();
        QVERIFY(QFileInfo(AppState.TempFileMDB).absolutePath().startsWith(QFileInfo(ProgramTempDir()).absoluteFilePath()));
        TDataSet ds;
        ds.fieldDefs = {{"Código", ftInteger, 0, false}, {"Nome", ftString, 400, false}, {"Valor", ftCurrency, 0, false},
                        {"Quando", ftDateTime, 0, false}, {"Ativo", ftBoolean, 0, false}};
        ds.indexFieldNames = "Código";
        OpenTempDataSet(&ds);
        // Tag is 1 while the temporary data set is open. It returns to 0 on close, when the
        // scratch connection is closed too.
        QCOMPARE(scratch->Tag, 1);
        // The table name is temp_ followed by nine characters from a fixed set.
        QVERIFY(QRegularExpression("^temp_[abe1cid2ofu4gah5eji6kol7uma8nep9iqo0rus1ate2viw3oxu4yaz5]{9}$").match(ds.sql()).hasMatch());
        QCOMPARE(DataSetTable(&ds), ds.sql());
        QCOMPARE(ds.recordCount(), 0);
        QCOMPARE(ds.fieldNames(), QStringList({"Código", "Nome", "Valor", "Quando", "Ativo"}));
        InsertRecord(scratch, ds.sql(), "Código;Nome;Valor", {1, "O'Brien", QVariant::fromValue(Currency::fromRaw(5))});
        // A second row with Código 1 is refused, because the index field became the table's
        // primary key.
        QVERIFY(!ErrorOf([&] { InsertRecord(scratch, ds.sql(), "Código;Nome", {1, "dup"}); }).isEmpty());  // the key
        const QString ddl = DbToText(QueryValues(scratch, "SELECT sql FROM sqlite_master WHERE name = :n", {ds.sql()}));
        // The 400-long text field is created as VARCHAR(250).
        QVERIFY2(ddl.contains("VARCHAR(250)") && ddl.contains("PRIMARY KEY"), qPrintable(ddl));
        ds.requery();
        QCOMPARE(ds.recordCount(), 1);
        QCOMPARE(ds.fieldByName("Valor").asCurrency(), Currency::fromRaw(5));
        CloseTempDataSet(&ds);
        QCOMPARE(scratch->Tag, 0);
        QVERIFY(!scratch->isOpen());

        // Opening it again empties the existing table.
        const QString name = ds.sql();
        // Reopening keeps the table name and empties the rows left from before.
        OpenTempDataSet(&ds);
        QCOMPARE(ds.sql(), name);
        QCOMPARE(ds.recordCount(), 0);
        CloseTempDataSet(&ds);

        TDataSet noFields;
        // A data set without field definitions is refused, and Tag stays at 0.
        QVERIFY(ErrorOf([&] { OpenTempDataSet(&noFields); }).contains("sem campos"));
        QCOMPARE(scratch->Tag, 0);
        // ScratchColumnType maps BCD to NUMERIC, or to DOUBLE when the second argument is true,
        // and keeps a string's declared length.
        QCOMPARE(ScratchColumnType({"x", ftBCD, 0, true}, false), QString("NUMERIC"));
        QCOMPARE(ScratchColumnType({"x", ftBCD, 0, true}, true), QString("DOUBLE"));
        QCOMPARE(ScratchColumnType({"x", ftString, 400, false}, false), QString("VARCHAR(400)"));
    }
};

QTEST_GUILESS_MAIN(TstDbCatalog)
#include "tst_dbcatalog.moc"
