// Reserved sequence numbers, the numbering range and the replication information, on a
// synchronised database of each engine. Started with "--seqworker" the program is one of
// the two processes of the concurrency test instead (see runWorker).
#include "schemadb.h"
#include "testsupport.h"

#include "core/db/sequences.h"

#include <QProcess>
#include <QSet>
#include <iostream>

namespace {

const QString kWorkerSwitch = QStringLiteral("--seqworker");

qint64 count(const QString &sql, const QVariantList &params = {}) { return DbToInt64(QueryValues(sql, params)); }

QList<qint64> reservations(const QString &table)
{
    QList<qint64> out;
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT ID FROM Seqüências WHERE Tabela = :t ORDER BY ID"));
    ds.setParamValues({table});
    ds.open();
    for (ds.first(); !ds.eof(); ds.next())
        out << ds.field(0).asLargeInt();
    return out;
}

void reserveRows(const QString &table, const QList<qint64> &ids)
{
    for (qint64 id : ids)
        ExecSQL(DefaultConnection(), QStringLiteral("INSERT INTO Seqüências (Tabela, Tipo, ID) VALUES (:t, 'S', :n)"),
                QVariantList{table, id}, 1);
}

void productRows(const QList<qint64> &codes)
{
    for (qint64 c : codes)
        ExecSQL(DefaultConnection(), QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (:c, 'P')"),
                QVariantList{c}, 1);
}

void makeReplicated(const QString &parameters, const QString &guid = QStringLiteral("{5a8c1f3e-0b7d-4c2a-9e61-3f0d2b7c4a19}"))
{
    ExecSQL(DefaultConnection(),
            QStringLiteral("INSERT INTO Replicações (ReplicaçãoID, Unidade, Publicação, Parâmetros) VALUES (:g, 2, 7, :p)"),
            QVariantList{guid, parameters}, 1);
    ExecSQL(DefaultConnection(), QStringLiteral("INSERT INTO Publicações (PublicaçãoID, ReplicaçãoID) VALUES (1, :g)"),
            QVariantList{guid}, 1);
    ReplicationInfo(true);
}

// One of the two processes: draws numbers for Produtos and inserts the rows, half of
// them inside a write transaction (as the record writers do), half outside (as a data
// form does), and prints every number it got.
int runWorker()
{
    const QString cs = qEnvironmentVariable("BRENVO_SEQ_CS");
    const int n = qEnvironmentVariableIntValue("BRENVO_SEQ_COUNT");
    try {
        TConnection conn(QStringLiteral("cnDefault"));
        conn.setConnectionString(cs);
        conn.open();
        SetDefaultConnection(&conn);
        for (int i = 0; i < n; ++i) {
            const bool inTransaction = i % 2 == 0;
            if (inTransaction)
                conn.beginTrans();
            const qint64 code = NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0);
            ExecSQL(&conn, QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (:c, 'W')"), QVariantList{code}, 1);
            if (inTransaction)
                conn.commitTrans();
            std::cout << code << std::endl;
        }
        SetDefaultConnection(nullptr);
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}

} // namespace

class TstSequences : public QObject {
    Q_OBJECT
private slots:
    void numberingRange_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        QTest::addColumn<qint64>("writerLow");
        QTest::newRow("unit 0") << 0 << qint64(1) << qint64(9999999) << qint64(10001);
        QTest::newRow("unit 1") << 1 << qint64(1) << qint64(19999999) << qint64(10001);
        QTest::newRow("unit 2") << 2 << qint64(20000001) << qint64(29999999) << qint64(20000001);
        QTest::newRow("unit 300 beyond 32 bits") << 300 << qint64(3000000001) << qint64(3009999999) << qint64(3000000001);
        QTest::newRow("negative unit numbers as 0") << -3 << qint64(1) << qint64(9999999) << qint64(10001);
    }
    void numberingRange()
    {
        QFETCH(int, unit);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        QFETCH(qint64, writerLow);
        const TNumberingRange r = NumberingRange(unit);
        QCOMPARE(r.Low, low);
        QCOMPARE(r.High, high);
        QCOMPARE(WriterLowBound(r.Low), writerLow);
        SetCurrentNumberingRange(r);
        QCOMPARE(CurrentNumberingRange().High, high);
        SetCurrentNumberingRange(NumberingRange(0));
    }

    void intervals_data()
    {
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        QTest::newRow("both") << "SmallInt=1001..2000;Int=1000001..2000000" << true << qint64(1000001) << qint64(2000000);
        QTest::newRow("missing Int") << "SmallInt=1001..2000" << false << qint64(0) << qint64(0);
        QTest::newRow("bound below 1") << "Int=0..2000" << false << qint64(0) << qint64(0);
        QTest::newRow("not a pair") << "Int=1000001" << false << qint64(0) << qint64(0);
        QTest::newRow("reversed") << "Int=2000..1000" << false << qint64(0) << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0) << qint64(0);
    }
    void intervals()
    {
        QFETCH(QString, parameters);
        QFETCH(bool, ok);
        TNumberingInterval i;
        QCOMPARE(ParseNumberingInterval(parameters, QStringLiteral("Int"), i), ok);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        if (ok) {
            QCOMPARE(i.Low, low);
            QCOMPARE(i.High, high);
        }
    }

    // The search starts above the highest reservation and the highest key in the range;
    // other ranges do not move it; names are written with the schema's spelling.
    void highWaterMark_data() { AddEngines(); }
    void highWaterMark()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        // Empty: the first number is the low bound.
        QCOMPARE(NextSequence(QStringLiteral("Lançamentos"), QString(), 10001, 0), qint64(10001));
        for (int i = 2; i <= 5; ++i)
            QCOMPARE(NextSequence(QStringLiteral("Lançamentos"), QString(), 10001, 0), qint64(10000 + i));
        QCOMPARE(NextSequence(QStringLiteral("Lançamentos"), QString(), 10001, 0), qint64(10006));
        QCOMPARE(reservations(QStringLiteral("Lançamentos")).size(), 6);

        // Another unit's reservation and a key used far beyond the range do not count.
        reserveRows(QStringLiteral("Produtos"), {20000005});
        productRows({10020, 30000001});
        QCOMPARE(NextSequence(QStringLiteral("PRODUTOS"), QStringLiteral("código"), 10001, 9999999), qint64(10021));
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 9999999), qint64(10022));
        QCOMPARE(reservations(QStringLiteral("Produtos")), (QList<qint64>{10021, 10022, 20000005}));
        // Low below 1 counts as 1, high below 1 as the largest integer.
        QCOMPARE(NextSequence(QStringLiteral("Observações"), QString(), -5, -1), qint64(1));
        QCOMPARE(NextSequence(QStringLiteral("Observações"), QString(), 0, 0), qint64(2));
    }

    // Numbers already used in the key column are skipped; a number taken by another
    // station is never handed out twice.
    void keyCollisions_data() { AddEngines(); }
    void keyCollisions()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        QVERIFY(TryReserveSequence(QStringLiteral("Produtos"), 10009));
        QVERIFY(!TryReserveSequence(QStringLiteral("Produtos"), 10009));
        // Up to 10010 (never handed out): 10001..10003 and 10005 are used by rows written
        // without a reservation; the only reservation sits at the top.
        productRows({10001, 10002, 10003, 10005});
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 10010), qint64(10004));
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 10010), qint64(10006));
        // A row appears above the reservations: the next number goes past it.
        productRows({10007});
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 10010), qint64(10008));

        // Room below the highest key but above the reservations is used before anything
        // is cleared: the reservations stay.
        reserveRows(QStringLiteral("Apelido"), {101, 102});
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Apelido (Código, Descrição) VALUES (109, 'A')"), QVariantList(), 1);
        QCOMPARE(NextSequence(QStringLiteral("Apelido"), QStringLiteral("Código"), 101, 110), qint64(103));
        QCOMPARE(reservations(QStringLiteral("Apelido")), (QList<qint64>{101, 102, 103}));
    }

    // The end of the range: the range's reservations are cleared once and the search
    // starts again at low; a second exhaustion fails with the message.
    void wrap_data() { AddEngines(); }
    void wrap()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        reserveRows(QStringLiteral("Produtos"), {10001, 10002, 50000});
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QString(), 10001, 10003), qint64(10001));
        // Cleared in this range only: the mark of the other range stays.
        QCOMPARE(reservations(QStringLiteral("Produtos")), (QList<qint64>{10001, 50000}));

        reserveRows(QStringLiteral("Produtos"), {10002});
        productRows({10001, 10002});
        const QString msg = ErrorOf([] { NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 10003); });
        QCOMPARE(msg, QStringLiteral("Desculpe, a seqüência máxima para a tabela \"Produtos foi alcançada, não é possível continuar."));
        QCOMPARE(SequenceExhaustedText(QStringLiteral("Produtos")), msg);
        // Inside a write transaction the failure leaves it usable for the rollback.
        db.conn()->beginTrans();
        QVERIFY(!ErrorOf([] { NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 10003); }).isEmpty());
        db.conn()->rollbackTrans();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(ID) FROM Seqüências WHERE Tabela = 'Produtos' AND ID = 50000")), qint64(1));
    }

    void release_data() { AddEngines(); }
    void release()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        const qint64 a = NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0);
        ReleaseSequence(QStringLiteral("Produtos"), a);   // the only one: it stays
        QCOMPARE(reservations(QStringLiteral("Produtos")), QList<qint64>{a});
        const qint64 b = NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0);
        QCOMPARE(b, a + 1);
        ReleaseSequence(QStringLiteral("produtos"), b);   // one of two: it goes
        QCOMPARE(reservations(QStringLiteral("Produtos")), QList<qint64>{a});
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0), b);
        // The reservation made inside a rolled-back write goes with it.
        db.conn()->beginTrans();
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0), b + 1);
        db.conn()->rollbackTrans();
        QCOMPARE(NextSequence(QStringLiteral("Produtos"), QStringLiteral("Código"), 10001, 0), b + 1);
    }

    // Names that reach SQL text are those of the schema (or of the catalogue); anything
    // else is refused before a statement runs.
    void names_data()
    {
        TestDb::addEngineColumn();
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        const QList<QStringList> cases{
            {"unknown table", "Nada", "", "Desculpe, a tabela \"Nada\" não existe no banco de dados."},
            {"injected table", "Produtos WHERE 1=1; DROP TABLE Produtos", "",
             "Desculpe, a tabela \"Produtos WHERE 1=1; DROP TABLE Produtos\" não existe no banco de dados."},
            {"unknown field", "Produtos", "Codigo", "Desculpe, o campo \"Codigo\" não existe na tabela \"Produtos\"."},
            {"injected field", "Produtos", "Código) OR (1=1", "Desculpe, o campo \"Código) OR (1=1\" não existe na tabela \"Produtos\"."},
            {"text key", "Clientes", "Código", "Desculpe, o campo \"Código\" da tabela \"Clientes\" não é numérico."},
            {"accent of another case", "LANÇAMENTOS", "", "Desculpe, a tabela \"LANÇAMENTOS\" não existe no banco de dados."},
            {"empty", "", "", "Desculpe, a tabela da seqüência não foi informada."},
        };
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const QStringList &c : cases)
                QTest::newRow(qPrintable(QString::fromLatin1(engine) + QLatin1Char(' ') + c.at(0)))
                    << QString::fromLatin1(engine) << c.at(1) << c.at(2) << c.at(3);
    }
    void names()
    {
        QFETCH(QString, engine);
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        QCOMPARE(ErrorOf([&] { NextSequence(table, field, 1, 0); }), message);
        if (field.isEmpty())
            QCOMPARE(ErrorOf([&] { ReleaseSequence(table, 1); }), message);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(ID) FROM Seqüências")), qint64(0));
        QVERIFY(ObjectExists(QStringLiteral("Produtos")));
    }

    // A view of the schema and a table only the database knows are accepted too.
    void viewsAndCatalogue_data() { AddEngines(); }
    void viewsAndCatalogue()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Conexões (Aplicativo) VALUES (1)"), QVariantList(), 1);
        const qint64 used = count(QStringLiteral("SELECT MAX(Código) FROM Conexões"));
        QCOMPARE(NextSequence(QStringLiteral("vwConexoes"), QStringLiteral("conexaoid"), 1, 0), used + 1);
        QCOMPARE(reservations(QStringLiteral("vwConexoes")), QList<qint64>{used + 1});

        ExecSQL(db.conn(), QStringLiteral("CREATE TABLE OutroPrograma (Numero INTEGER PRIMARY KEY, Nome VARCHAR(10))"));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO OutroPrograma (Numero, Nome) VALUES (7, 'x')"), QVariantList(), 1);
        QCOMPARE(NextSequence(QStringLiteral("OutroPrograma"), QStringLiteral("Numero"), 1, 100), qint64(8));
        QCOMPARE(ErrorOf([] { NextSequence(QStringLiteral("OutroPrograma"), QStringLiteral("Outro"), 1, 100); }),
                 QStringLiteral("Desculpe, o campo \"Outro\" não existe na tabela \"OutroPrograma\"."));
    }

    // Two processes draw 100 numbers each for one table at the same time.
    void twoProcesses_data() { AddEngines(); }
    void twoProcesses()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRENVO_SEQ_CS"), db.connectionString());
        env.insert(QStringLiteral("BRENVO_SEQ_COUNT"), QStringLiteral("100"));
        QProcess workers[2];
        for (QProcess &p : workers) {
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationFilePath(), {kWorkerSwitch});
        }
        QSet<qint64> numbers;
        for (QProcess &p : workers) {
            QVERIFY(p.waitForFinished(300000));
            const QString err = QString::fromLocal8Bit(p.readAllStandardError());
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(err));
            const QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 100);
            for (const QString &l : lines)
                numbers.insert(l.trimmed().toLongLong());
        }
        QCOMPARE(numbers.size(), 200);
        for (qint64 n : std::as_const(numbers))
            QVERIFY(n >= 10001 && n < 10001 + 400);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(DISTINCT Código) FROM Produtos")), qint64(200));
    }

    // Not replicated while the replication views are empty; the first row decides.
    void replication_data() { AddEngines(); }
    void replication()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        TUnidade_Replicacao info = ReplicationInfo(false);
        QVERIFY(!info.Replicada);
        QCOMPARE(info.Unidade, qint16(0));
        QVERIFY(info.ReplicacaoGUID.isEmpty());
        RequireNotReplicated(QStringLiteral("auto numeração"));
        ReseedReplicatedTables();   // nothing to do

        makeReplicated(QStringLiteral("SmallInt=1001..2000;Int=1000001..2000000"),
                       QStringLiteral("5a8c1f3e-0b7d-4c2a-9e61-3f0d2b7c4a19"));
        info = ReplicationInfo(false);
        QVERIFY(info.Replicada);
        QCOMPARE(info.Unidade, qint16(2));
        QCOMPARE(info.Publicacao, qint16(7));
        QCOMPARE(info.ReplicacaoGUID, QStringLiteral("{5A8C1F3E-0B7D-4C2A-9E61-3F0D2B7C4A19}"));
        QCOMPARE(ErrorOf([] { RequireNotReplicated(QStringLiteral("auto numeração")); }),
                 QStringLiteral("Desculpe, a operação \"auto numeração\" é requerida em um banco de dados replicado."));

        // Read once: a change is seen only on request.
        ExecSQL(db.conn(), QStringLiteral("DELETE FROM Publicações"));
        QVERIFY(ReplicationInfo(false).Replicada);
        QVERIFY(!ReplicationInfo(true).Replicada);

        // A key that is not a GUID leaves the text empty.
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Publicações (PublicaçãoID, ReplicaçãoID) VALUES (2, 'XYZ')"));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Replicações (ReplicaçãoID, Unidade, Publicação) VALUES ('XYZ', 3, 1)"));
        info = ReplicationInfo(true);
        QVERIFY(info.Replicada);
        QCOMPARE(info.Unidade, qint16(3));
        QVERIFY(info.ReplicacaoGUID.isEmpty());
    }

    // Identity sequences of a replicated PostgreSQL database move into the unit's
    // interval; SQLite has nothing to move.
    void reseed_data() { AddEngines(); }
    void reseed()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_sequences"));
        if (db.sqlite()) {
            makeReplicated(QString());
            ReseedReplicatedTables();   // no error even without intervals: nothing to do
            return;
        }
        // A key already used inside the interval, and the interval line of a trigger.
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (1000050, 'A')"), QVariantList(), 1);
        ExecSQL(db.conn(), QStringLiteral("CREATE FUNCTION tr_r_mensagens_fn() RETURNS trigger LANGUAGE plpgsql AS $$\n"
                                          "BEGIN\n  -- Intervalo: 1500000..2000000\n  RETURN NEW;\nEND\n$$"));
        ExecSQL(db.conn(), QStringLiteral("CREATE TRIGGER TR_R_Mensagens_Intervalo BEFORE INSERT ON Mensagens "
                                          "FOR EACH ROW EXECUTE FUNCTION tr_r_mensagens_fn()"));
        ExecSQL(db.conn(), QStringLiteral("ALTER TABLE Mensagens DISABLE TRIGGER TR_R_Mensagens_Intervalo"));

        makeReplicated(QStringLiteral("SmallInt=1001..2000"));
        QCOMPARE(ErrorOf([] { ReseedReplicatedTables(); }),
                 QStringLiteral("Desculpe, dados de intervalo de numeração não encontrados."));
        ExecSQL(db.conn(), QStringLiteral("UPDATE Replicações SET Parâmetros = 'SmallInt=1001..2000;Int=1000001..2000000'"));
        ReseedReplicatedTables();
        ReseedReplicatedTables();   // a second run changes nothing

        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Edições (Tabela) VALUES ('x')"), QVariantList(), 1);
        QCOMPARE(count(QStringLiteral("SELECT MAX(Código) FROM Edições")), qint64(1000001));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Computadores (Descrição) VALUES ('B')"), QVariantList(), 1);
        QCOMPARE(count(QStringLiteral("SELECT MAX(Código) FROM Computadores")), qint64(1000051));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Lançamentos (Status) VALUES (0)"), QVariantList(), 1);
        QCOMPARE(count(QStringLiteral("SELECT MAX(Código) FROM Lançamentos")), qint64(1000001));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(tgname) FROM pg_trigger WHERE tgname = 'tr_r_mensagens_intervalo' "
                                      "AND tgenabled = 'O'")),
                 qint64(1));
        QCOMPARE(IdentCurrent(QStringLiteral("Mensagens")), qint64(0));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Mensagens (Status) VALUES (0)"), QVariantList(), 1);
        QCOMPARE(count(QStringLiteral("SELECT MAX(Código) FROM Mensagens")), qint64(1500000));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == kWorkerSwitch)
        return runWorker();
    TstSequences tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_sequences.moc"
