// The data module's start-up and tidy-up on SQLite and PostgreSQL: System.ini read
// without regard to case, the messages of bad configurations, the structure check,
// computer and connection registration with liveness, the login step, the tidy-up of
// dead connections and old sequence reservations.
#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/registration.h"
#include "core/db/statements.h"
#include "core/db/systemini.h"
#include "core/records/config.h"
#include "core/security/passwords.h"
#include "core/startup/datamodule.h"
#include "core/startup/initdb.h"
#include "testdb.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"

#include <QProcess>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Passed to InitDatabase as the administrator's password and used as the default login password by
// options(). The "unknown user" refusal also uses it, so that only the user name is wrong in that
// case.
const QString kAdminPassword = QStringLiteral("segredo-inicial-1");

// Keeps what the start-up shows instead of logging it.
class Recorder : public Interaction {
public:
    // Holds every text given to message(), in order. saw() searches it, and loginRefusals joins it
    // into its failure text and checks that no entry contains the password typed.
    QStringList messages;
    // The icon is ignored; only the text is kept.
    void message(const QString &text, Icon) override { messages << text; }
    // Each question is answered with the default its caller offers, so a start-up that asks
    // something goes on the way the caller proposes, with no one to answer.
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
    // Matches a substring, so a test can check a message whose tail varies. For example, "Perdão,
    // a pasta de trabalho" matches whatever folder path follows it.
    bool saw(const QString &part) const
    {
        for (const QString &m : messages)
            if (m.contains(part))
                return true;
        // Also false when nothing was recorded.
        return false;
    }
};

// Gives the first column of the first row. A failed statement and an empty result both give an
// invalid QVariant, which reads as null, as 0 through toInt and as empty through toString.
QVariant scalar(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    // Values bind positionally, in order, to the "?" placeholders of the statement.
    for (const QVariant &p : params)
        q.addBindValue(p);
    if (!q.exec() || !q.next())
        return QVariant();
    return q.value(0);
}

// Reports whether the statement ran. On failure it logs the driver's error with the SQL, so a
// failing QVERIFY(exec(...)) shows why it failed.
bool exec(const QSqlDatabase &db, const QString &sql, const QVariantList &params = {})
{
    QSqlQuery q(db);
    bool ok;
    // Statements without values, such as the DROP VIEW and ALTER TABLE of the synchronisation
    // test, take the unprepared path.
    if (params.isEmpty()) {
        ok = q.exec(sql);   // statements of structure cannot be prepared on PostgreSQL
    } else {
        q.prepare(sql);
        for (const QVariant &p : params)
            q.addBindValue(p);
        ok = q.exec();
    }
    if (!ok)
        qWarning() << q.lastError().text() << sql;
    return ok;
}

// Empties the caches while the default connection is still set, then clears the default
// connection. It runs after initialisation, in the destructor, in cleanup and at the end of tests
// that install their own default connection, so the next step starts with neither.
void releaseDefault()
{
    ReleaseRecursiveCache();
    ReleaseAllCaches();
    SetDefaultConnection(nullptr);
}

// A database made by --init-db, a System.ini naming it, and a connection of the test's
// own to look at it.
class StartDb {
public:
    // With initialise false the database is left as it is: for SQLite no file exists yet, and for
    // PostgreSQL the fresh database has no structure. System.ini is written naming m_cs in either
    // case.
    StartDb(const QString &engine, const QString &pgName, bool initialise = true) : m_engine(engine)
    {
        // Any engine other than the SQLite one is treated as PostgreSQL, with a fresh database
        // under the name given.
        m_cs = engine == QLatin1String(TestDb::kSqlite) ? TestDb::sqliteConnectionString(m_dir, QStringLiteral("brenvo.db"))
                                                        : TestDb::freshPostgresDatabase(pgName);
        // A connection separate from the "cnDefault" one that the start-up and the tests install
        // as default, so the test can look at rows without going through the code under test. It
        // is opened here only when initialising; otherwise db() opens it on first use.
        m_look = std::make_unique<TConnection>(QStringLiteral("cnLook"));
        m_look->setConnectionString(m_cs);
        if (initialise) {
            m_look->open();
            TInitDbOptions o;
            o.adminPassword = kAdminPassword;
            InitDatabase(m_look.get(), o);
            // InitDatabase ran on the look connection; the start-up under test therefore begins
            // with no default connection and no caches left from initialisation.
            releaseDefault();
        }
        writeIni(m_cs);
    }
    // Members are destroyed in reverse order of declaration, so m_look is closed before m_dir
    // removes the folder holding System.ini and the SQLite file.
    ~StartDb() { releaseDefault(); }

    // The old file is removed first so that no key of an earlier call survives into the new one.
    // An empty netFileDir means the temporary folder itself. An empty cs writes the key with an
    // empty value, which is the "no connection string" case.
    void writeIni(const QString &cs, const QString &netFileDir = QString())
    {
        QFile::remove(ini());
        QSettings s(ini(), QSettings::IniFormat);
        // The temporary folder exists, so only a test that passes another folder, as
        // startsRegistersAndCloses does with "nao-existe", gets the missing-folder message.
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), netFileDir.isEmpty() ? m_dir.path() : netFileDir);
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), cs);
        // Flushed to disk before the data module reads the file.
        s.sync();
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }
    // Reopens the look connection when needed, so callers can use it even in the uninitialised
    // case. For SQLite, opening it in the "structure" case is what leaves an empty file behind.
    QSqlDatabase db()
    {
        if (!m_look->isOpen())
            m_look->open();
        return m_look->database();
    }
    bool sqlite() const { return m_engine == QLatin1String(TestDb::kSqlite); }
    const QString &cs() const { return m_cs; }
    const QTemporaryDir &dir() const { return m_dir; }

    // Defaults to logging in as ADMIN with the password given at initialisation. The backup check
    // does nothing and the disk-space check is off, so neither takes part in these tests.
    TStartupOptions options(const QString &user = QStringLiteral("ADMIN"), const QString &password = kAdminPassword) const
    {
        TStartupOptions o;
        o.configPath = ini();
        o.programName = QStringLiteral("tst_startup");
        o.commandLine.user = user;
        o.commandLine.clearPassword = password;
        o.backupCheck = [] {};
        o.checkDiskSpace = false;
        return o;
    }

private:
    QString m_engine;
    // Constructed before the constructor body, which builds the SQLite path from it.
    QTemporaryDir m_dir;
    QString m_cs;
    // Declared last, so it is destroyed first.
    std::unique_ptr<TConnection> m_look;
};

} // namespace

// The tests share process-wide state: AppState, the installed Interaction, the default connection
// and the caches. init and cleanup reset these around each test function.
class TstStartup : public QObject {
    Q_OBJECT
    Recorder *m_recorder = nullptr;

private slots:
    // Runs once before every test of the class.
    void initTestCase()
    {
        SetConfigStopHaltsForTest(false);
        SetLoginStep({});
    }
    // Interaction takes ownership of each new Recorder, and m_recorder keeps only a plain pointer
    // to read the messages. AppState goes back to its default values so that no user, computer or
    // connection id carries over from the last test.
    void init()
    {
        auto r = std::make_unique<Recorder>();
        m_recorder = r.get();
        Interaction::install(std::move(r));
        AppState = TAppState();
        ReleaseAllCaches();
    }
    // The recorder is uninstalled before the pointer is cleared, so no test sees a pointer to a
    // recorder that is no longer installed.
    void cleanup()
    {
        Interaction::install(nullptr);
        m_recorder = nullptr;
        releaseDefault();
    }

    // ---- System.ini and messages ------------------------------------------------

    void systemIniIgnoresCase()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("System.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sections and keys in upper, lower and mixed case. The quoted connection string must come
        // back without its quotes.
        f.write("[APPINFO]\nnetfiledir=/srv/brenvo\nTEMPDIR=tmp\n\n[adoconnection]\n"
                "CONNECTIONSTRING=\"Provider=SQLite;Data Source=/srv/brenvo/b.db\"\nisolation=RU\n");
        f.close();
        const SystemIni ini = ReadSystemIniAnyCase(path);
        QVERIFY(ini.exists);
        QCOMPARE(ini.netFileDir, QStringLiteral("/srv/brenvo"));
        QCOMPARE(ini.tempDir, QStringLiteral("tmp"));
        QCOMPARE(ini.connectionString, QStringLiteral("Provider=SQLite;Data Source=/srv/brenvo/b.db"));
        QVERIFY(IsolationIsReadUncommitted(ini.isolation));
        // A missing file reports exists as false rather than throwing.
        QVERIFY(!ReadSystemIniAnyCase(dir.filePath(QStringLiteral("none.ini"))).exists);
    }

    // A value is read whole, quoted or not: an unquoted connection string keeps every ";"
    // (it used to be cut at the first one and connect to a default server); a comment is
    // a line that starts with ";".
    void systemIniValuesWhole_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("netFileDir");
        // The unquoted value keeps its ";" and everything after it.
        QTest::newRow("unquoted sqlite") << QByteArray("[ADOConnection]\nConnectionString=Provider=SQLite;Data Source=/srv/brenvo/brenvo.db\n")
                                         << "Provider=SQLite;Data Source=/srv/brenvo/brenvo.db" << "";
        // CRLF line ends and blanks around "=" are accepted, and the blank before the line end is
        // trimmed, so "User ID=u " reads as "User ID=u".
        QTest::newRow("unquoted postgres")
            << QByteArray("[ADOConnection]\r\nConnectionString = Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=brenvo;User ID=u \r\n")
            << "Provider=PostgreSQL;Data Source=db:5432;Initial Catalog=brenvo;User ID=u" << "";
        QTest::newRow("quoted") << QByteArray("[ADOConnection]\nConnectionString=\"Provider=SQLite;Data Source=/a b/c.db\"\n")
                                << "Provider=SQLite;Data Source=/a b/c.db" << "";
        // Lines starting with ";" or "#" are skipped, so ";NetFileDir=/old" sets nothing, and a
        // comma inside a value is kept.
        QTest::newRow("comment lines") << QByteArray("; the shared folder\n[AppInfo]\n;NetFileDir=/old\nNetFileDir=/srv/x,y\n"
                                                    "# another comment\n[ADOConnection]\nConnectionString=Provider=SQLite;Data Source=/d.db\n")
                                       << "Provider=SQLite;Data Source=/d.db" << "/srv/x,y";
        // Backslash-escaped quotes inside a quoted value come out as plain quotes, and the ";"
        // between them stays.
        QTest::newRow("escaped quotes inside quotes")
            << QByteArray("[ADOConnection]\nConnectionString=\"Provider=SQLite;Data Source=\\\"/a;b/c.db\\\"\"\n")
            << "Provider=SQLite;Data Source=\"/a;b/c.db\"" << "";
        // The same key twice, in different case: the first one wins.
        QTest::newRow("first occurrence") << QByteArray("[ADOConnection]\nConnectionString=A=1;B=2\nconnectionstring=C=3\n")
                                          << "A=1;B=2" << "";
        // The UTF-8 byte-order mark is skipped, so "[AppInfo]" is still found and "pão" is read as
        // UTF-8. With no ADOConnection section the connection string is empty.
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[AppInfo]\nNetFileDir=/srv/pão\n") << "" << "/srv/pão";
    }
    // The bytes are written raw, so the reader under test sees exactly the text of each row.
    void systemIniValuesWhole()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("System.ini"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        const SystemIni ini = ReadSystemIniAnyCase(path);
        QTEST(ini.connectionString, "connectionString");
        QTEST(ini.netFileDir, "netFileDir");
    }

    void isolation_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("readUncommitted");
        QTest::newRow("RU") << QStringLiteral("RU") << true;
        QTest::newRow("ru") << QStringLiteral("ru") << true;
        // Blanks around the value are trimmed and case is ignored.
        QTest::newRow("ReadUncommitted") << QStringLiteral(" ReadUncommitted ") << true;
        // A blank inside the word is not accepted.
        QTest::newRow("with a blank") << QStringLiteral("read uncommitted") << false;
        QTest::newRow("other") << QStringLiteral("serializable") << false;
        // A null string is not read-uncommitted.
        QTest::newRow("empty") << QString() << false;
    }
    void isolation()
    {
        QFETCH(QString, value);
        QFETCH(bool, readUncommitted);
        QCOMPARE(IsolationIsReadUncommitted(value), readUncommitted);
    }

    void workFolderAndDataLink()
    {
        // An absolute folder is kept and gets a trailing slash; a relative one resolves against
        // the folder of System.ini; an empty one gives that folder itself.
        QCOMPARE(ExpandWorkFolder(QStringLiteral("/srv/x"), QStringLiteral("/etc/brenvo/System.ini")), QStringLiteral("/srv/x/"));
        QCOMPARE(ExpandWorkFolder(QStringLiteral("dados"), QStringLiteral("/etc/brenvo/System.ini")),
                 QStringLiteral("/etc/brenvo/dados/"));
        QCOMPARE(ExpandWorkFolder(QString(), QStringLiteral("/etc/brenvo/System.ini")), QStringLiteral("/etc/brenvo/"));

        QTemporaryDir dir;
        const QString udl = dir.filePath(QStringLiteral("x.udl"));
        QFile f(udl);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QString content = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                               "Provider=SQLite;Data Source=/srv/ç.db\r\n");
        // UTF-16 little-endian byte-order mark, followed by the string's UTF-16 units as they lie
        // in memory.
        f.write("\xff\xfe");
        f.write(reinterpret_cast<const char *>(content.utf16()), content.size() * 2);
        f.close();
        // The header line and the comment line are dropped and the CRLF is stripped, so only the
        // line after the comment comes back.
        QCOMPARE(LoadDataLinkFile(udl), QStringLiteral("Provider=SQLite;Data Source=/srv/ç.db"));
        SystemIni ini;
        ini.path = dir.filePath(QStringLiteral("System.ini"));
        // A "file name=" connection string names a data link file, resolved against the folder of
        // System.ini.
        ini.connectionString = QStringLiteral("file name=x.udl");
        QCOMPARE(EffectiveConnectionString(ini), QStringLiteral("Provider=SQLite;Data Source=/srv/ç.db"));
        // The key matches in any case; a missing file throws EBrenvo instead of giving an empty
        // string.
        ini.connectionString = QStringLiteral("FILE NAME=missing.udl");
        QVERIFY_THROWS_EXCEPTION(EBrenvo, EffectiveConnectionString(ini));
    }

    void diskSpace()
    {
        // 15 free out of 100 counts as low and 16 does not.
        QVERIFY(DiskSpaceLow(15, 100));
        QVERIFY(!DiskSpaceLow(16, 100));
        // A total of zero does not count as low.
        QVERIFY(!DiskSpaceLow(0, 0));
        // The message breaks lines with CRLF.
        QCOMPARE(DiskSpaceWarningMessage(QStringLiteral("/srv")),
                 QStringLiteral("O espaço livre no disco '/srv' está perigosamente baixo.\r\nIsto pode causar problemas de "
                                "lentidão no sistema.\r\n\r\nPor favor, libere mais espaço em disco."));
    }

    void uniqueComputerName()
    {
        const QSet<QString> taken{QStringLiteral("caixa"), QStringLiteral("caixa.7")};
        auto exists = [&](const QString &n) { return taken.contains(n); };
        // A name no one uses comes back unchanged.
        QCOMPARE(UniqueComputerName(QStringLiteral("bar"), exists), QStringLiteral("bar"));
        QList<quint16> draws{7, 9};
        auto next = [&] { return draws.takeFirst(); };
        // The first draw, 7, gives "caixa.7", which is taken, so 9 is drawn and "caixa.9" is free.
        QCOMPARE(UniqueComputerName(QStringLiteral("caixa"), exists, next), QStringLiteral("caixa.9"));
        // When every candidate is taken, the call returns an empty string instead of a name.
        QCOMPARE(UniqueComputerName(QStringLiteral("caixa"), [](const QString &) { return true; }, [] { return quint16(1); }, 5),
                 QString());
    }

    void badConfigurations_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        // Each message is compared with startsWith, so this shared prefix is enough for every
        // connection failure, whatever error text the driver adds.
        const QString failed = QStringLiteral("Desculpe, a conexão com o banco de dados falhou devido ao seguinte erro: ");
        // The expected text stops at the opening quote, so whatever name follows it is not
        // checked.
        QTest::newRow("no connection string") << QStringLiteral("sqlite") << QStringLiteral("empty")
                                              << QStringLiteral("Perdão, não é possível encontrar a chave de conexão \"");
        QTest::newRow("unknown provider") << QStringLiteral("sqlite") << QStringLiteral("provider") << failed;
        QTest::newRow("missing sqlite file") << QStringLiteral("sqlite") << QStringLiteral("nofile") << failed;
        QTest::newRow("unreachable server") << QStringLiteral("postgres") << QStringLiteral("server") << failed;
        QTest::newRow("empty sqlite database") << QStringLiteral("sqlite") << QStringLiteral("structure")
                                               << QStringLiteral("Desculpe, a estrutura do banco de dados é incompatível.");
        QTest::newRow("empty postgres database") << QStringLiteral("postgres") << QStringLiteral("structure")
                                                 << QStringLiteral("Desculpe, a estrutura do banco de dados é incompatível.");
    }
    void badConfigurations()
    {
        QFETCH(QString, engine);
        QFETCH(QString, case_);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        // The database is left uncreated. Each case below rewrites System.ini except "structure",
        // which keeps m_cs pointing at an empty database.
        StartDb d(engine, QStringLiteral("h9st_bad"), false);
        if (case_ == QLatin1String("empty"))
            d.writeIni(QString());
        else if (case_ == QLatin1String("provider"))
            d.writeIni(QStringLiteral("Provider=Oracle;Data Source=x"));
        else if (case_ == QLatin1String("nofile"))
            d.writeIni(QStringLiteral("Provider=SQLite;Data Source=") + d.dir().filePath(QStringLiteral("none.db")));
        else if (case_ == QLatin1String("server"))
            d.writeIni(QStringLiteral("Provider=PostgreSQL;Data Source=/nonexistent-socket-dir:5432;Initial Catalog=x;User ID=u"));
        else if (d.sqlite())
            QVERIFY(d.db().isOpen());   // an empty file
        // create must throw EStartupFatal; if it returns, the test fails. Any other exception is
        // not caught here and fails the test too.
        TDataModule dm(d.options());
        try {
            dm.create();
            QFAIL("started");
        } catch (const EStartupFatal &e) {
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            // The unknown provider is named in the message.
            if (case_ == QLatin1String("provider"))
                QVERIFY2(e.message().contains(QStringLiteral("Oracle")), qPrintable(e.message()));
            if (case_ == QLatin1String("structure")) {
                // It says what is missing and what to do.
                QVERIFY2(e.message().contains(QStringLiteral("Auditoria")), qPrintable(e.message()));
                QVERIFY(e.message().contains(QStringLiteral("--init-db")));
                QVERIFY(e.halt());
            }
        }
        // A failed attempt to connect must not create the SQLite file.
        if (case_ == QLatin1String("nofile"))
            QVERIFY(!QFileInfo::exists(d.dir().filePath(QStringLiteral("none.db"))));
    }

    // ---- start-up and registration -------------------------------------------------

    void startsRegistersAndCloses_data() { AddEngines(); }
    void startsRegistersAndCloses()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_start"));
        // The work folder named does not exist.
        d.writeIni(d.cs(), d.dir().filePath(QStringLiteral("nao-existe")));
        // Kept past the first module's scope, for the checks after it closes and for the second
        // start.
        int computer = 0;
        qint64 first = 0;
        {
            TDataModule dm(d.options());
            dm.create();
            // A missing work folder is reported and the start goes on.
            QVERIFY(m_recorder->saw(QStringLiteral("Perdão, a pasta de trabalho")));
            QVERIFY(AppState.Connected);
            QCOMPARE(AppState.User.Name, QStringLiteral("ADMIN"));
            QVERIFY(AppState.User.SA);
            computer = AppState.ComputerID;
            first = AppState.ConnectionID;
            QVERIFY(computer > 0);
            QVERIFY(first > 0);
            // The computer name in the view matches the one the start-up recorded.
            QCOMPARE(scalar(d.db(), QStringLiteral("SELECT ComputadorNome FROM vwComputadores WHERE ComputadorID = ?"), {computer})
                         .toString(),
                     AppState.ComputerName);
            // While the module is up, the connection row has no end and carries a process id above
            // 0, application 1, and the program name from options().
            QVERIFY(scalar(d.db(), QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {first}).isNull());
            QVERIFY(scalar(d.db(), QStringLiteral("SELECT SPID FROM vwConexoes WHERE ConexaoID = ?"), {first}).toLongLong() > 0);
            QCOMPARE(scalar(d.db(), QStringLiteral("SELECT Aplicativo FROM vwConexoes WHERE ConexaoID = ?"), {first}).toInt(), 1);
            QCOMPARE(scalar(d.db(), QStringLiteral("SELECT SOPrograma FROM vwConexoes WHERE ConexaoID = ?"), {first}).toString(),
                     QStringLiteral("tst_startup"));
            QVERIFY(ConnectionAlive(first));
            QVERIFY(ConexoesVivas().contains(QStringLiteral("ConexaoID")));
            // The parameters record is open once create returns.
            QVERIFY(dm.parametros() && dm.parametros()->active());
            QVERIFY(dm.keepsZero(QStringLiteral("DiasParaDesconto")));
            QVERIFY(!AppState.TempFileMDB.isEmpty());
            QCOMPARE(scalar(d.db(), QStringLiteral("SELECT Nome FROM Fornecedores WHERE Código = '0'")).toString(),
                     QStringLiteral("(GERAL)"));
            // destroy closes the connection row: the checks after the scope expect Conclusao
            // filled and SPID back to 0.
            dm.destroy();
        }
        QVERIFY(!scalar(d.db(), QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {first}).isNull());
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT SPID FROM vwConexoes WHERE ConexaoID = ?"), {first}).toInt(), 0);

        // The same host again: its computer is reused, a new connection row is made.
        TDataModule again(d.options());
        again.create();
        QCOMPARE(AppState.ComputerID, computer);
        QVERIFY(AppState.ConnectionID > first);
        // One computer row per host name, however many starts it has had.
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT COUNT(*) FROM vwComputadores WHERE ComputadorNomeSO = ?"),
                        {AppState.ComputerName})
                     .toInt(),
                 1);
        const qint64 second = AppState.ConnectionID;
        again.destroy();
        QVERIFY(!scalar(d.db(), QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {second}).isNull());
    }

    void loginRefusals_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // Every refusal is run on both engines.
        for (const char *e : {"sqlite", "postgres"}) {
            const QString engine = QString::fromLatin1(e);
            QTest::newRow(qPrintable(engine + QStringLiteral(" wrong password")))
                << engine << QStringLiteral("ADMIN") << QStringLiteral("errada") << QStringLiteral("Desculpe, senha inválida.");
            QTest::newRow(qPrintable(engine + QStringLiteral(" no password")))
                << engine << QStringLiteral("ADMIN") << QString() << QStringLiteral("Desculpe, senha inválida.");
            QTest::newRow(qPrintable(engine + QStringLiteral(" unknown user")))
                << engine << QStringLiteral("NINGUEM") << kAdminPassword
                << QStringLiteral("Desculpe, \"NINGUEM\" não é um usuário do sistema.");
            // A marker, replaced in the test by the value stored in ADMIN's password column, so
            // that the stored form typed as a password must be refused.
            QTest::newRow(qPrintable(engine + QStringLiteral(" stored value as password")))
                << engine << QStringLiteral("ADMIN") << QStringLiteral("*stored*") << QStringLiteral("Desculpe, senha inválida.");
        }
    }
    void loginRefusals()
    {
        QFETCH(QString, engine);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        // A fresh database for each row, so the count of connections below starts at zero.
        StartDb d(engine, QStringLiteral("h9st_login"));
        if (password == QLatin1String("*stored*"))
            password = scalar(d.db(), QStringLiteral("SELECT Senha FROM vwUsuarios WHERE UsuarioNome = 'ADMIN'")).toString();
        TDataModule dm(d.options(user, password));
        // A refusal throws EAbortSilently after showing its message through Interaction.
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, dm.create());
        QVERIFY2(m_recorder->saw(message), qPrintable(m_recorder->messages.join(QLatin1Char('|'))));
        // No recorded message may contain the password typed. An empty password is skipped, since
        // every string contains the empty string.
        for (const QString &m : std::as_const(m_recorder->messages))
            QVERIFY(password.isEmpty() || !m.contains(password));
        // destroy is called on a module whose create failed.
        dm.destroy();
        // A refused login registers no connection.
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT COUNT(*) FROM vwConexoes")).toInt(), 0);
    }

    void loginTakesCaseAndLegacyPasswords_data() { AddEngines(); }
    void loginTakesCaseAndLegacyPasswords()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_legacy"));
        // A user whose password is still the suite's scrambled form, with a rule.
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Ativo, Status, Usuário, Senha) VALUES "
                                            "('20', 'Maria', 1, 0, 1, ?)"),
                     {CifrarSenha(QStringLiteral("velha123"))}));
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Regras (Código, Descrição, Status) VALUES (5, 'CAIXAS', 0)")));
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Fornecedores_Regras (Fornecedor, Regra, Status) VALUES ('20', 5, 0)")));
        // An inactive user whose password is already hashed, so that only the inactive flag can
        // refuse the login.
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Ativo, Status, Usuário, Senha) VALUES "
                                            "('21', 'INATIVO', 0, 0, 1, ?)"),
                     {HashPassword(QStringLiteral("x1234567"))}));
        {
            // "MARIA" finds the row stored as "Maria"; AppState takes the name as stored.
            TDataModule dm(d.options(QStringLiteral("MARIA"), QStringLiteral("velha123")));
            dm.create();
            QCOMPARE(AppState.User.Name, QStringLiteral("Maria"));
            QCOMPARE(AppState.User.ID, QStringLiteral("20"));
            // Rule code 5 sets bit 5; bit 0 is set as well.
            QCOMPARE(AppState.User.Regras2, qint64(1) | (qint64(1) << 5));
            QVERIFY(!AppState.User.SA);
            dm.destroy();
        }
        // The scrambled value was replaced by a hash at once.
        const QString stored = scalar(d.db(), QStringLiteral("SELECT Senha FROM Fornecedores WHERE Código = '20'")).toString();
        QVERIFY2(IsPasswordHash(stored), qPrintable(stored));
        QVERIFY(VerifyPassword(stored, QStringLiteral("velha123")));

        // The message quotes the name as it was typed, "inativo".
        TDataModule inactive(d.options(QStringLiteral("inativo"), QStringLiteral("x1234567")));
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, inactive.create());
        QVERIFY(m_recorder->saw(QStringLiteral("Desculpe, o usuário \"inativo\" está inativo.")));
    }

    void computerNamesStayUnique_data() { AddEngines(); }
    void computerNamesStayUnique()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_names"));
        // Another station already shows the name "caixa".
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Computadores (Descrição, Ativo, Status, Computador) VALUES "
                                            "('caixa', 1, 0, 'outro-host')")));
        // A default connection of the test's own, registered under the same name the start-up
        // uses. releaseDefault clears it at the end, before cn goes out of scope.
        TConnection cn(QStringLiteral("cnDefault"));
        cn.setConnectionString(d.cs());
        cn.open();
        SetDefaultConnection(&cn);
        ResetServerClockCheck();
        // The host already has a row, so that row's displayed name "caixa" is kept.
        const int other = RegisterComputer(QStringLiteral("outro-host"));
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT ComputadorNome FROM vwComputadores WHERE ComputadorID = ?"), {other}).toString(),
                 QStringLiteral("caixa"));
        // The host "caixa" finds its name shown by another station, so it gets "caixa." followed
        // by one to five digits.
        const int mine = RegisterComputer(QStringLiteral("caixa"));
        QVERIFY(mine != other && mine > 0);
        const QString name = scalar(d.db(), QStringLiteral("SELECT ComputadorNome FROM vwComputadores WHERE ComputadorID = ?"),
                                    {mine})
                                 .toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^caixa\\.\\d{1,5}$")).match(name).hasMatch(), qPrintable(name));
        // Registering again returns the same row rather than drawing a new name.
        QCOMPARE(RegisterComputer(QStringLiteral("caixa")), mine);

        // Long host names are whole: two stations sharing their first 16 characters are two
        // stations. A row registered under the cut name goes on to the first of them.
        QVERIFY(exec(d.db(), QStringLiteral("INSERT INTO Computadores (Descrição, Ativo, Status, Computador) VALUES "
                                            "('estacao-cozinha-', 1, 0, 'estacao-cozinha-')")));
        // The row just inserted under the 16-character name.
        const int old = scalar(d.db(), QStringLiteral("SELECT MAX(Código) FROM Computadores")).toInt();
        // The first long name takes over the row registered under the cut name; the second gets a
        // row of its own with its full name.
        const int one = RegisterComputer(QStringLiteral("estacao-cozinha-01"));
        const int two = RegisterComputer(QStringLiteral("estacao-cozinha-02"));
        QCOMPARE(one, old);
        QVERIFY(two > 0 && two != one);
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT ComputadorNomeSO FROM vwComputadores WHERE ComputadorID = ?"), {two}).toString(),
                 QStringLiteral("estacao-cozinha-02"));
        QCOMPARE(RegisterComputer(QStringLiteral("estacao-cozinha-01")), one);
        QCOMPARE(RegisterComputer(QStringLiteral("estacao-cozinha-02")), two);
        releaseDefault();
    }

    // ---- liveness and tidy-up -----------------------------------------------------

    void deadConnectionsAreClosed_data() { AddEngines(); }
    void deadConnectionsAreClosed()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_dead"));
        TConnection cn(QStringLiteral("cnDefault"));
        cn.setConnectionString(d.cs());
        cn.open();
        SetDefaultConnection(&cn);
        ResetServerClockCheck();
        const QString host = ThisHostName();
        // Every row is opened without DataDaSaída, from this host unless stated otherwise, with
        // the value of SPID given in each case.
        const QString insert = QStringLiteral("INSERT INTO Conexões (Status, Aplicativo, Usuário, Computador, Início, "
                                              "S_Computador, S_Programa, SPID) VALUES (0, 1, '1', 1, ?, ?, 'x', ?)");
        auto lastId = [&] { return scalar(d.db(), QStringLiteral("SELECT MAX(Código) FROM Conexões")).toLongLong(); };
        // A row counts as open while DataDaSaída is null.
        auto isOpen = [&](qint64 id) {
            return scalar(d.db(), QStringLiteral("SELECT DataDaSaída FROM Conexões WHERE Código = ?"), {id}).isNull();
        };
        const QString now = DbDateTimeText(QDateTime::currentDateTime());

        qint64 dead = 0, alive = 0, reused = 0, elsewhere = 0;
        std::unique_ptr<QSqlDatabase> holder;
        // On SQLite, liveness is judged on this host from the process id together with the process
        // start time recorded in Início.
        if (d.sqlite()) {
            // A process that has ended.
            QProcess p;
            // A short process whose id, once it has ended, has no start time.
            p.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
            QVERIFY(p.waitForStarted());
            const qint64 pid = p.processId();
            QVERIFY(p.waitForFinished());
            QVERIFY(!ProcessStartTime(pid).isValid());
            QVERIFY(exec(d.db(), insert, {now, host, pid}));
            dead = lastId();
            // This very process, with its start time.
            const qint64 me = QCoreApplication::applicationPid();
            QVERIFY(exec(d.db(), insert, {DbDateTimeText(ProcessStartTime(me)), host, me}));
            alive = lastId();
            // This process id, but the start time of an earlier process that had it.
            QVERIFY(exec(d.db(), insert, {DbDateTimeText(ProcessStartTime(me).addSecs(-3600)), host, me}));
            reused = lastId();
            // Another computer: nothing here can tell, so it stays.
            QVERIFY(exec(d.db(), insert, {now, QStringLiteral("outro-host"), 1}));
            elsewhere = lastId();
        } else {
            // The SPID values on PostgreSQL are arbitrary. Here liveness comes from an advisory
            // lock keyed by the connection id, which the holder session takes for alive.
            QVERIFY(exec(d.db(), insert, {now, host, 999}));
            dead = lastId();
            QVERIFY(exec(d.db(), insert, {now, host, 998}));
            alive = lastId();
            // Another session holds the mark of `alive`.
            holder = std::make_unique<QSqlDatabase>(QSqlDatabase::cloneDatabase(d.db(), QStringLiteral("holder")));
            QVERIFY(holder->open());
            QVERIFY(scalar(*holder, QStringLiteral("SELECT pg_try_advisory_lock(?)"), {alive}).toBool());
        }
        QVERIFY(!ConnectionAlive(dead));
        QVERIFY(ConnectionAlive(alive));
        // SQLite closes the dead and reused rows, so 2; PostgreSQL closes only the dead row, so 1.
        QCOMPARE(CloseDeadConnections(), d.sqlite() ? 2 : 1);
        QVERIFY(!isOpen(dead));
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT SPID FROM Conexões WHERE Código = ?"), {dead}).toInt(), 0);
        QVERIFY(isOpen(alive));
        if (d.sqlite()) {
            QVERIFY(!isOpen(reused));
            QVERIFY(isOpen(elsewhere));
        }
        // A closed row that still carries a process id loses it.
        QVERIFY(exec(d.db(), QStringLiteral("UPDATE Conexões SET DataDaSaída = ?, SPID = 4242 WHERE Código = ?"), {now, dead}));
        // Its count is not checked here, since this run only clears the stale SPID of a row that
        // is already closed.
        CloseDeadConnections();
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT SPID FROM Conexões WHERE Código = ?"), {dead}).toInt(), 0);
        QVERIFY(isOpen(alive));
        // Once the holder is gone, the row is dead too.
        if (holder) {
            // Closing the session releases its lock. QTRY_VERIFY retries because the lock may not
            // be seen as free at once.
            holder->close();
            holder.reset();
            // Removed after the holder is reset, so no handle to that connection is left.
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
            QTRY_VERIFY(!ConnectionAlive(alive));
            QCOMPARE(CloseDeadConnections(), 1);
            QVERIFY(!isOpen(alive));
        }
        releaseDefault();
    }

    void oldReservationsArePurged_data() { AddEngines(); }
    void oldReservationsArePurged()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_purge"));
        TConnection cn(QStringLiteral("cnDefault"));
        cn.setConnectionString(d.cs());
        cn.open();
        SetDefaultConnection(&cn);
        // Three days old and one minute old.
        const QString old = DbDateTimeText(QDateTime::currentDateTime().addDays(-3));
        const QString recent = DbDateTimeText(QDateTime::currentDateTime().addSecs(-60));
        const QString insert = QStringLiteral("INSERT INTO Seqüências (Tabela, Tipo, ID, DataDeEdição) VALUES (?, 'S', ?, ?)");
        for (int id : {1, 2, 3})
            QVERIFY(exec(d.db(), insert, {QStringLiteral("Pedidos"), id, old}));
        QVERIFY(exec(d.db(), insert, {QStringLiteral("Pedidos"), 4, recent}));
        // The only (and so the highest) reservation of a table stays however old it is.
        QVERIFY(exec(d.db(), insert, {QStringLiteral("Contas"), 7, old}));
        // Pedidos 1, 2 and 3 are old and below Pedidos' highest reservation, 4, so these three go.
        // 4 is recent. Contas 7 is old but the highest of its table, so it stays.
        QCOMPARE(PurgeOldSequences(), 3);
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT COUNT(*) FROM Seqüências WHERE Tabela = 'Pedidos'")).toInt(), 1);
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT ID FROM Seqüências WHERE Tabela = 'Pedidos'")).toInt(), 4);
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT ID FROM Seqüências WHERE Tabela = 'Contas'")).toInt(), 7);
        releaseDefault();
    }

    void allowedSynchronisationCompletesTheDatabase_data() { AddEngines(); }
    void allowedSynchronisationCompletesTheDatabase()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StartDb d(engine, QStringLiteral("h9st_sync"));
        // The view and the column behind SOPrograma are removed, leaving a gap for the
        // synchronisation to find.
        QVERIFY(exec(d.db(), QStringLiteral("DROP VIEW vwConexoes")));
        QVERIFY(exec(d.db(), QStringLiteral("ALTER TABLE Conexões DROP COLUMN S_Programa")));
        QStringList asked;
        TStartupOptions o = d.options();
        // Records the gaps offered and agrees to synchronise. A gap is named as view and column,
        // as in "vwConexoes.SOPrograma".
        o.confirmSync = [&](const QStringList &gaps) {
            asked = gaps;
            return true;
        };
        TDataModule dm(o);
        dm.create();
        QVERIFY2(asked.contains(QStringLiteral("vwConexoes.SOPrograma")), qPrintable(asked.join(QLatin1Char(','))));
        // After the start the view exists again and shows the program name given in options().
        QCOMPARE(scalar(d.db(), QStringLiteral("SELECT SOPrograma FROM vwConexoes WHERE ConexaoID = ?"), {AppState.ConnectionID})
                     .toString(),
                 QStringLiteral("tst_startup"));
        dm.destroy();
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
