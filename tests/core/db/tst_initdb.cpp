// --init-db on both engines: an empty database gets a schema that passes the structure
// check, the rows the start-up needs and ADMIN; a second run changes nothing; a dropped
// required column is completed; without an ADMIN password an empty database is left
// untouched; the demo restaurant is complete, stable and prints readable text.
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/startup/initdb.h"
#include "core/db/querycache.h"
#include "core/db/schema/structurecheck.h"
#include "core/db/statements.h"
#include "core/printing/textprinter.h"
#include "core/security/passwords.h"
#include "core/util/caches.h"
#include "testdb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QtTest>

namespace {

// Every run() uses this password unless another is passed. The tests check that ADMIN stores a
// hash that verifies against it, never the text itself.
const QString kAdminPassword = QStringLiteral("primeira-senha-9");

// Each test gets its own database: a SQLite file inside a temporary directory, or a newly created
// PostgreSQL database named by pgName. Both are reached through one connection named "cnDefault".
class InitDb {
public:
    InitDb(const QString &engine, const QString &pgName) : m_engine(engine), m_conn(QStringLiteral("cnDefault"))
    {
        // The connection string is set in the body because it needs m_dir, which is complete only
        // once all members are constructed.
        m_conn.setConnectionString(engine == QLatin1String(TestDb::kSqlite) ? TestDb::sqliteConnectionString(m_dir)
                                                                          : TestDb::freshPostgresDatabase(pgName));
        m_conn.open();
    }
    // The caches are released and the default connection cleared here, so no shared state still
    // points at m_conn after this object and its connection go away.
    ~InitDb()
    {
        ReleaseRecursiveCache();
        ReleaseAllCaches();
        SetDefaultConnection(nullptr);
    }
    // The prints folder is placed inside the temporary directory. demoPassword is empty unless a
    // demo test passes one for the second user.
    TInitDbReport run(bool demo = false, const QString &admin = kAdminPassword, const QString &demoPassword = QString())
    {
        TInitDbOptions o;
        o.adminPassword = admin;
        o.demo = demo;
        o.printsFolder = m_dir.filePath(QStringLiteral("impressões"));
        o.demoUserPassword = demoPassword;
        return InitDatabase(&m_conn, o);
    }
    // Parameters are bound by position for "?" placeholders. A failed query or an empty result
    // returns an invalid QVariant, which reads as 0 or as an empty string, so the comparison that
    // follows fails instead of crashing.
    QVariant value(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(m_conn.database());
        q.prepare(sql);
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec() || !q.next())
            return QVariant();
        return q.value(0);
    }
    int count(const QString &table) { return value(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }
    // A failed statement prints its database error, so a failing QVERIFY around exec shows the
    // reason.
    bool exec(const QString &sql)
    {
        QSqlQuery q(m_conn.database());
        const bool ok = q.exec(sql);
        if (!ok)
            qWarning() << q.lastError().text();
        return ok;
    }
    QSqlDatabase db() { return m_conn.database(); }
    TConnection *conn() { return &m_conn; }
    // This repeats the path given in run(), so the demo test can find the file the printer writes.
    QString printsFolder() const { return m_dir.filePath(QStringLiteral("impressões")); }

private:
    QString m_engine;
    // m_dir is declared before m_conn, so the connection is destroyed first and the directory
    // holding the SQLite file outlives it.
    QTemporaryDir m_dir;
    TConnection m_conn;
};

// These are the tables whose row counts must stay the same when the demo is run a second time.
const QStringList kDemoTables{
    QStringLiteral("Unidades"),     QStringLiteral("Unidades_Ambientes"), QStringLiteral("Setores"),
    QStringLiteral("Impressoras"),  QStringLiteral("Atendimentos"),       QStringLiteral("Computadores_Configs"),
    QStringLiteral("Históricos"),   QStringLiteral("Categorias"),         QStringLiteral("Produtos"),
    QStringLiteral("Produtos_Composições"), QStringLiteral("Fornecedores"), QStringLiteral("Regras"),
    QStringLiteral("Fornecedores_Regras"), QStringLiteral("Computadores"), QStringLiteral("Parâmetros")};

} // namespace

class TstInitDb : public QObject {
    Q_OBJECT
private slots:
    void createsOnceAndThenChangesNothing_data() { AddEngines(); }
    // The first run on an empty database must execute structure statements, leave no structure
    // gaps and add exactly the four start-up rows, in the order listed.
    void createsOnceAndThenChangesNothing()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        InitDb d(engine, QStringLiteral("h9id_create"));
        const TInitDbReport first = d.run();
        QVERIFY(!first.sync.executed.isEmpty());
        // An empty backup path means no copy was taken.
        QCOMPARE(first.backup, QString());   // nothing to copy in a new database
        QCOMPARE(Schema::StructureGaps(d.db()), QStringList());
        QCOMPARE(first.added, (QStringList{QStringLiteral("computador 0"), QStringLiteral("fornecedor (GERAL)"),
                                           QStringLiteral("parâmetros"), QStringLiteral("usuário ADMIN (código 1)")}));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM vwComputadores WHERE ComputadorID = 0")).toInt(), 1);
        QCOMPARE(d.value(QStringLiteral("SELECT Nome FROM Fornecedores WHERE Código = '0'")).toString(), QStringLiteral("(GERAL)"));
        // ADMIN: an administrator whose password is stored as a hash of the one given.
        const QString stored = d.value(QStringLiteral("SELECT Senha FROM vwUsuarios WHERE UsuarioNome = 'ADMIN'")).toString();
        QVERIFY(IsPasswordHash(stored));
        QVERIFY(!stored.contains(kAdminPassword));
        QVERIFY(VerifyPassword(stored, kAdminPassword));
        // The user '1' must hold rule 1.
        QCOMPARE(d.value(QStringLiteral("SELECT RegraID FROM vwUsuariosRegras WHERE UsuarioID = '1'")).toInt(), 1);

        // Again, even with another password: no statement of structure, no row, and the
        // password stays.
        const TInitDbReport second = d.run(false, QStringLiteral("outra-senha"));
        QVERIFY2(second.sync.executed.isEmpty(), qPrintable(second.sync.executed.join(QLatin1Char('\n'))));
        QCOMPARE(second.backup, QString());  // nothing to change, nothing copied
        QCOMPARE(second.rowsAdded, 0);
        QVERIFY(second.added.isEmpty());
        QCOMPARE(d.value(QStringLiteral("SELECT Senha FROM vwUsuarios WHERE UsuarioNome = 'ADMIN'")).toString(), stored);
        QCOMPARE(d.count(QStringLiteral("vwUsuarios")), 1);
    }

    void refusesAnEmptyDatabaseWithoutAdminPassword_data() { AddEngines(); }
    // On an empty database with no ADMIN password, the run must throw a message naming
    // BRENVO_ADMIN_PASSWORD before creating anything. The Auditoria table is still reported as a
    // gap and Fornecedores does not exist.
    void refusesAnEmptyDatabaseWithoutAdminPassword()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        InitDb d(engine, QStringLiteral("h9id_nopass"));
        try {
            d.run(false, QString());
            QFAIL("created");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().contains(QStringLiteral("BRENVO_ADMIN_PASSWORD")), qPrintable(e.message()));
        }
        // Nothing was made.
        QVERIFY(Schema::StructureGaps(d.db()).contains(QStringLiteral("Auditoria")));
        QVERIFY(!ObjectExists(QStringLiteral("Fornecedores")));
        // With users present, no password is needed.
        d.run();
        QVERIFY(d.run(false, QString()).sync.executed.isEmpty());
    }

    void completesADroppedRequiredColumn_data() { AddEngines(); }
    // A row is inserted first so that the database holds data. The dependent views and the index
    // go before the columns, so the column drops go through on both engines.
    void completesADroppedRequiredColumn()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        InitDb d(engine, QStringLiteral("h9id_dropped"));
        d.run();
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Conexões (Status, Aplicativo, Usuário, Computador, S_Computador, SPID) "
                                      "VALUES (0, 1, '1', 0, 'h', 0)")));
        QVERIFY(d.exec(QStringLiteral("DROP VIEW vwComputadores")));
        QVERIFY(d.exec(QStringLiteral("DROP VIEW vwConexoes")));
        QVERIFY(d.exec(QStringLiteral("ALTER TABLE Conexões DROP COLUMN S_Computador")));
        QVERIFY(d.exec(QStringLiteral("DROP INDEX IF EXISTS IX_Computadores_Computador")));
        QVERIFY(d.exec(QStringLiteral("ALTER TABLE Computadores DROP COLUMN Computador")));
        const QStringList gaps = Schema::StructureGaps(d.db());
        QVERIFY(gaps.contains(QStringLiteral("Conexões.S_Computador")));
        QVERIFY(gaps.contains(QStringLiteral("Computadores.Computador")));

        // The repair run must execute statements, take a non-empty backup file whose name starts
        // with "zbv_", and add no rows, since the required rows already exist.
        const TInitDbReport r = d.run();
        QVERIFY(!r.sync.executed.isEmpty());
        // A database holding data is copied before its structure changes.
        QVERIFY2(!r.backup.isEmpty() && QFileInfo(r.backup).size() > 0, qPrintable(r.backup));
        QVERIFY(QFileInfo(r.backup).fileName().startsWith(QStringLiteral("zbv_")));
        // The backup is removed once its name and size have been checked.
        QFile::remove(r.backup);
        QCOMPARE(r.rowsAdded, 0);
        QCOMPARE(Schema::StructureGaps(d.db()), QStringList());
        // The rows already there survived.
        QCOMPARE(d.count(QStringLiteral("vwConexoes")), 1);
        QCOMPARE(d.count(QStringLiteral("vwComputadores")), 1);
        QVERIFY(d.run().sync.executed.isEmpty());
    }

    // A table dropped while its view stays (SQLite allows it; PostgreSQL drops the view
    // with it or refuses): the structure is still read, and --init-db makes the table
    // and the view again.
    void repairsATableUnderItsView_data() { AddEngines(); }
    // SQLite drops the table and keeps the view, while PostgreSQL needs CASCADE and drops the view
    // too. Either way, the next run must rebuild both.
    void repairsATableUnderItsView()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        InitDb d(engine, QStringLiteral("h9id_underview"));
        d.run();
        QVERIFY(d.exec(engine == QLatin1String(TestDb::kSqlite) ? QStringLiteral("DROP TABLE Conexões")
                                                                : QStringLiteral("DROP TABLE Conexões CASCADE")));
        QVERIFY(Schema::StructureGaps(d.db()).contains(QStringLiteral("Conexões")));
        const TInitDbReport r = d.run();
        QVERIFY(!r.sync.executed.isEmpty());
        QFile::remove(r.backup);
        QCOMPARE(Schema::StructureGaps(d.db()), QStringList());
        // Inserting into the table and counting through vwConexoes shows that the table and the
        // view work together again.
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Conexões (Status, Aplicativo, Usuário, Computador, S_Computador, SPID) "
                                      "VALUES (0, 1, '1', 0, 'h', 0)")));
        QCOMPARE(d.count(QStringLiteral("vwConexoes")), 1);
    }

    void demoRestaurant_data() { AddEngines(); }
    void demoRestaurant()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        InitDb d(engine, QStringLiteral("h9id_demo"));
        // The third argument is the password of the second demo user, OPERADOR.
        d.run(true, kAdminPassword, QStringLiteral("senha-do-operador"));
        // Tables 1 to 20 and a counter; delivery is a configured kind.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Atendimentos WHERE (Unidade = 1) AND (Tipo = 1)")).toInt(), 20);
        QCOMPARE(d.value(QStringLiteral("SELECT MAX(Atendimento) FROM Atendimentos WHERE Tipo = 1")).toInt(), 20);
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Atendimentos WHERE Tipo = 0")).toInt(), 1);
        QVERIFY(d.value(QStringLiteral("SELECT ValorString FROM vwComputadoresConfigs WHERE (ComputadorID = 0) AND (Chave = ?)"),
                        {QStringLiteral("\\ATENDIMENTOS_01\\6")})
                    .toString()
                    .contains(QStringLiteral("ATIVO=1")));
        // Two sectors with a printer each; products of both; a composite and fractions.
        QCOMPARE(d.count(QStringLiteral("Setores")), 2);
        // Two sectors each have at least one product with a sale price. Product 103 is of type 'C'
        // with three components, and two products have bit 32768 of Status set.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(DISTINCT Setor) FROM Produtos WHERE PreçoDeVenda > 0")).toInt(), 2);
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Produtos_Composições WHERE Produto = 103")).toInt(), 3);
        QCOMPARE(d.value(QStringLiteral("SELECT Tipo FROM Produtos WHERE Código = 103")).toString(), QStringLiteral("C"));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Produtos WHERE (Status & 32768) <> 0")).toInt(), 2);
        // Three rooms of the active kind Apartamentos (code 2), and a daily and an hourly
        // stay product that the stay charges pick up.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Atendimentos WHERE (Unidade = 1) AND (Tipo = 2)")).toInt(), 3);
        QVERIFY(d.value(QStringLiteral("SELECT ValorString FROM vwComputadoresConfigs WHERE (ComputadorID = 0) AND (Chave = ?)"),
                        {QStringLiteral("\\ATENDIMENTOS_01\\2")})
                    .toString()
                    .contains(QStringLiteral("ATIVO=1")));
        // This is a shared FROM/WHERE tail for stay products; the "?" selects Permanência_Tipo.
        // Type 7 must have interval 1 and reference time 12:00, and type 3 interval 1 and
        // tolerance 0:15.
        const QString stay = QStringLiteral(" FROM Produtos WHERE (Tipo = 'S') AND (Permanência = 1) AND (Permanência_Tipo = ?)");
        QCOMPARE(d.value(QStringLiteral("SELECT Permanência_Intervalo") + stay, {7}).toInt(), 1);
        // DbToDateTime converts the stored value so only its time part is compared.
        QCOMPARE(DbToDateTime(d.value(QStringLiteral("SELECT Permanência_Referência") + stay, {7})).time(), QTime(12, 0));
        QCOMPARE(d.value(QStringLiteral("SELECT Permanência_Intervalo") + stay, {3}).toInt(), 1);
        QCOMPARE(DbToDateTime(d.value(QStringLiteral("SELECT Permanência_Tolerância") + stay, {3})).time(), QTime(0, 15));
        QCOMPARE(d.value(QStringLiteral("SELECT Código FROM Históricos WHERE (Tipo = 16) AND (Analítico = 1)")).toString(),
                 QStringLiteral("1.01.01"));
        // A waiter, and a second user who can log in with the password given.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE Garçon = 1")).toInt(), 1);
        // Two users are expected: ADMIN and OPERADOR. OPERADOR's hash must verify against the demo
        // password given to run().
        QCOMPARE(d.count(QStringLiteral("vwUsuarios")), 2);
        QVERIFY(VerifyPassword(d.value(QStringLiteral("SELECT Senha FROM vwUsuarios WHERE UsuarioNome = 'OPERADOR'")).toString(),
                               QStringLiteral("senha-do-operador")));

        // Row counts are taken before a second demo run. That run uses the default ADMIN password
        // and no demo password, and must leave every count and the structure unchanged.
        QMap<QString, int> counts;
        for (const QString &t : kDemoTables)
            counts[t] = d.count(t);
        const TInitDbReport again = d.run(true);
        QVERIFY(again.sync.executed.isEmpty());
        QCOMPARE(again.rowsAdded, 0);
        for (const QString &t : kDemoTables)
            QCOMPARE(d.count(t), counts[t]);

        // The kitchen printer writes readable text into its file.
        const QString config = d.value(QStringLiteral("SELECT Configuração FROM Impressoras WHERE Código = 1")).toString();
        QCOMPARE(config, DemoPrinterConfiguration(d.printsFolder(), QStringLiteral("cozinha.txt")));
        {
            // The printer lives in its own block, so it is destroyed before the file is opened for
            // reading.
            TTextPrinter p(config);
            p.NewLine(QStringLiteral("MESA 05  FILÉ COM FRITAS"));
            p.Eject2();
        }
        QFile out(QDir(d.printsFolder()).filePath(QStringLiteral("cozinha.txt")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray printed = out.readAll();
        // Only "MESA 05  FIL" is checked, stopping before the accented letter, so the check does
        // not depend on how that letter is written to the file.
        QVERIFY2(printed.contains("MESA 05  FIL"), printed.constData());
    }

    void demoPrinterFolders()
    {
        QVERIFY(DemoPrinterConfiguration(QStringLiteral("/var/brenvo/prints"), QStringLiteral("bar.txt"))
                == QStringLiteral("DEV:/var/brenvo/prints/bar.txt;DRIVER=TEXT;COLUNAS=40"));
        for (const QString &bad : {QStringLiteral("prints"), QStringLiteral("/tmp/a;DRIVER=EPSON"), QStringLiteral("/tmp/a=b"),
                                   QStringLiteral("/") + QString(300, u'x'), QString()})
            QVERIFY_THROWS_EXCEPTION(EBrenvo, DemoPrinterConfiguration(bad, QStringLiteral("bar.txt")));
    }
};

QTEST_GUILESS_MAIN(TstInitDb)
#include "tst_initdb.moc"
