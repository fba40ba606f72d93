// brenvod as scripts run it, on SQLite and PostgreSQL: --init-db [--demo] once and
// again, the refusal to start on an incomplete database, the start-up with its computer
// and connection rows, a process killed with SIGKILL whose row the next start closes,
// SIGTERM that closes the process's own row, and the messages of bad configurations.
#include "core/db/connection.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/util/caches.h"
#include "testdb.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-7");

// code stays -1 on timeout or an abnormal exit.
struct Run {
    int code = -1;
    QString out, err;
};

class Site {
public:
    // On SQLite pgName is not used, so badSystemIni can pass an empty one.
    Site(const QString &engine, const QString &pgName) : m_engine(engine)
    {
        m_cs = engine == QLatin1String(TestDb::kSqlite)
                   ? QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("brenvo.db"))
                   : TestDb::freshPostgresDatabase(pgName);
        writeIni(m_cs);
    }
    // The old file is removed first, so no key from an earlier call survives; an empty netFileDir
    // means the site's folder.
    void writeIni(const QString &cs, const QString &netFileDir = QString())
    {
        QFile::remove(ini());
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), netFileDir.isEmpty() ? m_dir.path() : netFileDir);
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), cs);
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }
    const QString &cs() const { return m_cs; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Only BRENVO_PASSWORD varies; BRENVO_ADMIN_PASSWORD stays kAdminPassword, so a wrong login
    // password can be tried on a database made with the right one.
    QProcessEnvironment env(const QString &password = kAdminPassword) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), password);
        return e;
    }
    Run run(const QStringList &args, const QProcessEnvironment &e)
    {
        QProcess p;
        p.setProcessEnvironment(e);
        // Every run starts with --config and the site's System.ini, followed by args.
        p.start(bin(), QStringList{QStringLiteral("--config"), ini()} + args);
        Run r;
        // Two minutes, then the process is killed and err says "timeout".
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("timeout");
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    Run run(const QStringList &args) { return run(args, env()); }

    // A service started in the background, once it reports that it runs.
    std::unique_ptr<QProcess> start()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env());
        p->start(bin(), {QStringLiteral("--config"), ini()});
        if (!p->waitForStarted())
            return nullptr;
        QString err;
        // Up to the default 60 s for the start message; on failure the log goes to the test
        // output.
        if (!WaitForLogText(*p, QStringLiteral("serviço iniciado"), &err)) {
            qWarning().noquote() << err;
            return nullptr;
        }
        return p;
    }

    QVariant value(const QString &sql, const QVariantList &params = {}) { return m_look.value(sql, params); }

    static QString bin() { return qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"); }

private:
    QString m_engine;
    QTemporaryDir m_dir;
    QString m_cs;
    // Declared after m_cs and bound to it by reference; it opens on first value().
    TLookConnection m_look{m_cs};
};

} // namespace

class TstBrenvodInitDb : public QObject {
    Q_OBJECT
private slots:
    // One row per engine: "sqlite" and "postgres".
    void initDbTwice_data() { AddEngines(); }
    void initDbTwice()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site s(engine, QStringLiteral("h9e2e_init"));
        // Before --init-db the service refuses to start and says what is missing.
        if (engine == QLatin1String(TestDb::kSqlite)) {
            const Run none = s.run({QStringLiteral("--cycles"), QStringLiteral("1")});
            QCOMPARE(none.code, 1);
            QVERIFY2(none.err.contains(QStringLiteral("não existe")), qPrintable(none.err));
            QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("brenvo.db"))));
        } else {
            const Run empty = s.run({QStringLiteral("--cycles"), QStringLiteral("1")});
            QCOMPARE(empty.code, 1);
            QVERIFY2(empty.err.contains(QStringLiteral("Desculpe, a estrutura do banco de dados é incompatível.")), qPrintable(empty.err));
            // The refusal is the only thing said: no tidy-up of tables that do not exist.
            QVERIFY2(!empty.err.contains(QStringLiteral("Registro de conexão não encerrado")), qPrintable(empty.err));
            QVERIFY(empty.err.contains(QStringLiteral("--init-db")));
        }
        // No user and no ADMIN password: refused, nothing made.
        QProcessEnvironment noPassword = s.env();
        // Without BRENVO_ADMIN_PASSWORD, --init-db must refuse and name the missing variable.
        noPassword.remove(QStringLiteral("BRENVO_ADMIN_PASSWORD"));
        const Run refused = s.run({QStringLiteral("--init-db")}, noPassword);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("BRENVO_ADMIN_PASSWORD")), qPrintable(refused.err));
        if (engine == QLatin1String(TestDb::kSqlite))   // not even an empty file, which would then read as a foreign structure
            QVERIFY(!QFileInfo::exists(s.path(QStringLiteral("brenvo.db"))));

        // The first run builds the structure and the demo rows, mentions the ADMIN user without
        // printing its password, and makes the prints folder.
        const Run first = s.run({QStringLiteral("--init-db"), QStringLiteral("--demo")});
        QVERIFY2(first.code == 0, qPrintable(first.err));
        QVERIFY2(first.out.contains(QStringLiteral("criada ou completada")), qPrintable(first.out));
        QVERIFY(first.out.contains(QStringLiteral("usuário ADMIN")));
        QVERIFY(!first.out.contains(kAdminPassword) && !first.err.contains(kAdminPassword));
        QVERIFY(QFileInfo(s.path(QStringLiteral("prints"))).isDir());

        // A second run must find everything complete and add nothing; 24 Atendimentos shows that
        // the demo rows were not added twice.
        const Run second = s.run({QStringLiteral("--init-db"), QStringLiteral("--demo")});
        QVERIFY2(second.code == 0, qPrintable(second.err));
        QVERIFY2(second.out.contains(QStringLiteral("já está completa")), qPrintable(second.out));
        QVERIFY(second.out.contains(QStringLiteral("nenhuma linha adicionada")));
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM Atendimentos")).toInt(), 24);
    }

    void startRegistersAndReuses_data() { AddEngines(); }
    void startRegistersAndReuses()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site s(engine, QStringLiteral("h9e2e_start"));
        QCOMPARE(s.run({QStringLiteral("--init-db")}).code, 0);
        // Two runs of two cycles each, so two connection rows are expected below.
        for (int i = 0; i < 2; ++i) {
            const Run r = s.run({QStringLiteral("--cycles"), QStringLiteral("2")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(r.err.contains(QStringLiteral("serviço iniciado")));
            QVERIFY(r.err.contains(QStringLiteral("serviço encerrado após 2 ciclo(s)")));
        }
        // One station row for this host, two connection rows, both closed.
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM vwComputadores WHERE ComputadorID > 0")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(DISTINCT ComputadorID) FROM vwConexoes")).toInt(), 1);
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM vwConexoes")).toInt(), 2);
        // Each row must be closed: Conclusao set and SPID back to 0.
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM vwConexoes WHERE (Conclusao IS NULL) OR (SPID <> 0)")).toInt(), 0);
        // value() reads the first row only; both rows were written by brenvod.
        QCOMPARE(s.value(QStringLiteral("SELECT SOPrograma FROM vwConexoes")).toString(), QStringLiteral("brenvod"));
    }

    void killedProcessIsClosedByTheNextStart_data() { AddEngines(); }
    void killedProcessIsClosedByTheNextStart()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site s(engine, QStringLiteral("h9e2e_kill"));
        QCOMPARE(s.run({QStringLiteral("--init-db")}).code, 0);
        auto p = s.start();
        QVERIFY(p);
        const qint64 killed = s.value(QStringLiteral("SELECT MAX(ConexaoID) FROM vwConexoes")).toLongLong();
        QVERIFY(s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {killed}).isNull());
        // SIGKILL gives no chance to tidy up, so the row must still be open right after.
        p->kill();   // SIGKILL: no tidy-up at all
        QVERIFY(p->waitForFinished());
        QVERIFY(s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {killed}).isNull());

        // PostgreSQL ends the killed client's session (and its mark) by itself, shortly.
        QElapsedTimer t;
        t.start();
        Run r;
        // Starts with one cycle are repeated, each of which must succeed, until the killed row is
        // closed or 20 s pass.
        do {
            r = s.run({QStringLiteral("--cycles"), QStringLiteral("1")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
        } while (s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {killed}).isNull()
                 && t.elapsed() < 20000);
        // The last run's standard error explains a failure.
        QVERIFY2(!s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {killed}).isNull(), qPrintable(r.err));
        QCOMPARE(s.value(QStringLiteral("SELECT SPID FROM vwConexoes WHERE ConexaoID = ?"), {killed}).toInt(), 0);
    }

    void sigtermClosesItsOwnRow_data() { AddEngines(); }
    void sigtermClosesItsOwnRow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site s(engine, QStringLiteral("h9e2e_term"));
        QCOMPARE(s.run({QStringLiteral("--init-db")}).code, 0);
        auto p = s.start();
        QVERIFY(p);
        const qint64 id = s.value(QStringLiteral("SELECT MAX(ConexaoID) FROM vwConexoes")).toLongLong();
        // terminate() sends SIGTERM, which the service must handle by closing its own row and
        // exiting with code 0.
        p->terminate();   // SIGTERM
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(!s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {id}).isNull());
        QCOMPARE(s.value(QStringLiteral("SELECT SPID FROM vwConexoes WHERE ConexaoID = ?"), {id}).toInt(), 0);
    }

    void badSystemIni_data()
    {
        // case_ selects what to break, and message is the text expected on standard error.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        const QString failed = QStringLiteral("Desculpe, a conexão com o banco de dados falhou devido ao seguinte erro: ");
        QTest::newRow("unknown provider") << QStringLiteral("provider") << failed;
        QTest::newRow("unreachable server") << QStringLiteral("server") << failed;
        QTest::newRow("sqlite folder missing") << QStringLiteral("folder") << failed;
        QTest::newRow("wrong password") << QStringLiteral("password") << QStringLiteral("Desculpe, senha inválida.");
        QTest::newRow("work folder missing") << QStringLiteral("netfiledir") << QStringLiteral("Perdão, a pasta de trabalho");
    }
    void badSystemIni()
    {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        // SQLite only; the database is complete after --init-db, so each failure below comes from
        // the changed setting alone.
        Site s(QString::fromLatin1(TestDb::kSqlite), QString());
        QCOMPARE(s.run({QStringLiteral("--init-db")}).code, 0);
        QProcessEnvironment e = s.env();
        // Each case but "password" rewrites System.ini; "password" keeps the file and changes the
        // login password, and the last case keeps the connection string but names a work folder
        // "sumiu" that is never made.
        if (case_ == QLatin1String("provider"))
            s.writeIni(QStringLiteral("Provider=Jet;Data Source=x.mdb"));
        else if (case_ == QLatin1String("server"))
            s.writeIni(QStringLiteral("Provider=PostgreSQL;Data Source=/nao/existe:5432;Initial Catalog=x;User ID=u"));
        else if (case_ == QLatin1String("folder"))
            s.writeIni(QStringLiteral("Provider=SQLite;Data Source=/nao/existe/brenvo.db"));
        else if (case_ == QLatin1String("password"))
            e = s.env(QStringLiteral("nao-e-esta"));
        else
            s.writeIni(s.cs(), s.path(QStringLiteral("sumiu")));
        const Run r = s.run({QStringLiteral("--cycles"), QStringLiteral("1")}, e);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The wrong password must never be echoed in the output.
        QVERIFY(!r.err.contains(QStringLiteral("nao-e-esta")));
        if (case_ == QLatin1String("netfiledir")) {
            // A missing work folder is only reported; the service still starts and ends with code
            // 0.
            QCOMPARE(r.code, 0);   // reported, and the service runs
            QVERIFY(r.err.contains(QStringLiteral("serviço iniciado")));
        } else {
            QCOMPARE(r.code, 1);
            // A wrong password ends with code 1, and this test does not look for the closing
            // notice in that case.
            if (case_ != QLatin1String("password"))
                QVERIFY(r.err.contains(QStringLiteral("O aplicativo será finalizado.")));
        }
    }
};

QTEST_GUILESS_MAIN(TstBrenvodInitDb)
#include "tst_brenvod_initdb.moc"
