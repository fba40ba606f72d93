// brenvo, the desktop program, as a process: "--help" and "--version" where there is no
// display, and SIGTERM or SIGINT, which end it as "Sair" does: its connection row gets its
// exit time and the other stations hear that it left. The program runs on the offscreen
// platform, logged in by its switches, with its messenger on the loopback.
#include "core/db/connection.h"
#include "core/db/querycache.h"
#include "core/messaging/messenger.h"
#include "core/util/caches.h"
#include "testdb.h"
#include "testsupport.h"

#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-8");

// BRENVO_BIN_DIR is the folder of the built programs; initTestCase skips everything when it is
// unset.
QString Bin(const char *program) { return qEnvironmentVariable("BRENVO_BIN_DIR") + QLatin1Char('/') + QLatin1String(program); }

// Binding to port 0 lets the system pick a free UDP port; the socket closes on return, and 0 means
// the bind failed.
quint16 FreePort()
{
    QUdpSocket s;
    return s.bind(QHostAddress::LocalHost, 0) ? s.localPort() : 0;
}

// A station's folder: System.ini, the database and the messenger's ports.
class Station {
public:
    Station(const QString &engine, quint16 port, quint16 listener)
    {
        // m_dir is declared before m_cs, so the folder exists here; every PostgreSQL row
        // re-creates the same database, tst_brenvo_desktop.
        m_cs = engine == QLatin1String(TestDb::kSqlite)
                   ? QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("brenvo.db"))
                   : TestDb::freshPostgresDatabase(QStringLiteral("tst_brenvo_desktop"));
        // QSettings writes the file at the latest when s is destroyed at the end of the
        // constructor.
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
        s.setValue(QStringLiteral("AppInfo/TempDir"), m_dir.filePath(QStringLiteral("tmp")));
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
        s.setValue(QStringLiteral("Messenger/Port"), port);
        s.setValue(QStringLiteral("Messenger/Address"), QStringLiteral("127.0.0.1"));
        // CAIXATESTE is the name the other station must see appear and then vanish.
        s.setValue(QStringLiteral("Messenger/Computer"), QStringLiteral("CAIXATESTE"));
        s.setValue(QStringLiteral("Messenger/Broadcast"), QStringLiteral("127.0.0.1:%1").arg(listener));
        QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // The same password is given to brenvod --init-db through this variable and to the desktop
        // program through /K:.
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program's own preferences and runtime files stay in the station's folder.
        e.insert(QStringLiteral("HOME"), m_dir.path());
        // HOME and the XDG folders point into the temporary folder, so nothing lands in the real
        // user's files.
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        return e;
    }

    bool initDb()
    {
        QProcess p;
        p.setProcessEnvironment(env());
        // Two minutes for --init-db; on failure its standard error goes to the test log.
        p.start(Bin("brenvod"), {QStringLiteral("--config"), ini(), QStringLiteral("--init-db")});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            qWarning().noquote() << p.readAllStandardError();
            return false;
        }
        return true;
    }

    // The desktop program, once it says that it runs; its log so far in *log.
    std::unique_ptr<QProcess> startDesktop(QString *log)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env());
        // The switches log in on a named profile: this computer's, as its registration
        // names it.
        p->start(Bin("brenvo"), {QStringLiteral("--config"), ini(), QStringLiteral("/U:ADMIN"),
                                 QStringLiteral("/K:") + kAdminPassword,
                                 QStringLiteral("/C:") + QSysInfo::machineHostName()});
        // The log is read for up to the default 60 s; without the start message the process is
        // killed and nullptr returned.
        if (!p->waitForStarted())
            return nullptr;
        if (!WaitForLogText(*p, QStringLiteral("serviço iniciado"), log)) {
            qWarning().noquote() << *log;
            p->kill();
            p->waitForFinished();
            return nullptr;
        }
        return p;
    }

    QVariant value(const QString &sql, const QVariantList &params = {}) { return m_look.value(sql, params); }

private:
    QTemporaryDir m_dir;
    QString m_cs;
    // Declared after m_cs and bound to it by reference, so the look connection opens on the string
    // the constructor filled in.
    TLookConnection m_look{m_cs};
};

} // namespace

class TstBrenvoDesktop : public QObject {
    Q_OBJECT
    struct Run {
        // Stays -1 when the program times out or does not exit normally.
        int code = -1;
        QString out, err;
    };
    // The program without any display to open.
    Run runWithoutDisplay(const QStringList &args)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // With no display variables and no platform forced, --help and --version must still print
        // and exit 0.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(Bin("brenvo"), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("BRENVO_BIN_DIR").isEmpty())
            QSKIP("BRENVO_BIN_DIR not set (run through ctest)");
    }

    void helpAndVersionWithoutDisplay()
    {
        const Run help = runWithoutDisplay({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        for (const char *opt : {"--config", "/U:", "/K:", "/D"})
            QVERIFY2(help.out.contains(QLatin1String(opt)), opt);
        const Run version = runWithoutDisplay({QStringLiteral("--version")});
        QCOMPARE(version.code, 0);
        // BRENVO_VERSION comes from the build, so the line must match exactly, newline included.
        QCOMPARE(version.out, QStringLiteral("brenvo " BRENVO_VERSION "\n"));
    }

    void stopSignalEndsAsSair_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("signal");
        // Four rows: sqlite SIGTERM, sqlite SIGINT, postgres SIGTERM, postgres SIGINT.
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::newRow(QByteArray(engine) + " SIGTERM") << QString::fromLatin1(engine) << int(SIGTERM);
            QTest::newRow(QByteArray(engine) + " SIGINT") << QString::fromLatin1(engine) << int(SIGINT);
        }
    }
    void stopSignalEndsAsSair()
    {
        QFETCH(QString, engine);
        QFETCH(int, signal);
        BRENVO_REQUIRE_ENGINE(engine);
        const quint16 port = FreePort(), listenerPort = FreePort();
        // Both ports must be found and differ, since the two messengers cannot share one.
        QVERIFY(port && listenerPort && port != listenerPort);
        Station s(engine, port, listenerPort);
        QVERIFY(s.initDb());

        // Another station, listening on the loopback.
        TMessenger other(QStringLiteral("ESCUTA"));
        // The listener binds listenerPort and broadcasts to the program's port, so each side hears
        // the other on the loopback.
        TMessengerNetwork net;
        net.bindAddress = QHostAddress::LocalHost;
        net.port = listenerPort;
        net.broadcastTargets = {{QHostAddress::LocalHost, port}};
        other.setNetwork(net);
        other.Activate();
        QVERIFY(other.isActive());

        QString log;
        std::unique_ptr<QProcess> p = s.startDesktop(&log);
        QVERIFY(p);
        // QTRY_ runs the event loop, which lets the messenger receive while the test waits up to
        // 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(other.userList().contains(QStringLiteral("CAIXATESTE")), 10000);
        // The newest connection row is taken as the program's own; it must still be open, with no
        // Conclusao.
        const qint64 id = s.value(QStringLiteral("SELECT MAX(ConexaoID) FROM vwConexoes")).toLongLong();
        QVERIFY(id > 0);
        QVERIFY(s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {id}).isNull());

        // POSIX kill sends the chosen signal; a normal exit with code 0 afterwards shows that the
        // signal was handled rather than fatal.
        QVERIFY(::kill(pid_t(p->processId()), signal) == 0);
        QVERIFY(p->waitForFinished(30000));
        log += QString::fromUtf8(p->readAllStandardError());
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY2(log.contains(signal == SIGTERM ? QStringLiteral("SIGTERM recebido") : QStringLiteral("SIGINT recebido")),
                 qPrintable(log));
        QVERIFY(!s.value(QStringLiteral("SELECT Conclusao FROM vwConexoes WHERE ConexaoID = ?"), {id}).isNull());
        // A closed row also has its SPID reset to 0.
        QCOMPARE(s.value(QStringLiteral("SELECT SPID FROM vwConexoes WHERE ConexaoID = ?"), {id}).toInt(), 0);
        // The offline notice reached the other station.
        QTRY_VERIFY_WITH_TIMEOUT(!other.userList().contains(QStringLiteral("CAIXATESTE")), 5000);
    }
};

// No QApplication is built; the messenger needs only the core event loop that QTRY_ spins.
QTEST_GUILESS_MAIN(TstBrenvoDesktop)
#include "tst_brenvo_desktop.moc"
