// brenvod as systemd runs it, on real processes: log lines with their journal priority
// when stderr is the journal's stream (and the documented format otherwise), the
// notifications READY=1, WATCHDOG=1 and STOPPING=1, and --status with its exit codes for
// a running service, a ticket left waiting, a killed process and a service that ended.
#include "core/db/connection.h"
#include "testdb.h"
#include "testsupport.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSocketNotifier>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-9");

QString bin(const QString &name) { return qEnvironmentVariable("BRENVO_BIN_DIR") + QLatin1Char('/') + name; }

struct Run {
    int code = -1;
    QString out, err;
};

// A configuration with its own work folder and database.
class Site {
public:
    explicit Site(const QString &engine, const QString &pgName = QString())
    {
        m_cs = engine == QLatin1String(TestDb::kSqlite)
                   ? QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("brenvo.db"))
                   : TestDb::freshPostgresDatabase(pgName);
        writeIni(m_dir.path());
    }
    void writeIni(const QString &netFileDir)
    {
        QFile::remove(ini());
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), netFileDir);
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"JOURNAL_STREAM", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            e.remove(QString::fromLatin1(v));
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_DEMO_PASSWORD"), QStringLiteral("senha-do-operador"));
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        return e;
    }
    // Runs brenvod (stderr to `errFile` when given) and waits for it.
    Run run(const QStringList &args, const QProcessEnvironment &e, const QString &errFile = QString())
    {
        QProcess p;
        p.setProcessEnvironment(e);
        if (!errFile.isEmpty())
            p.setStandardErrorFile(errFile);
        p.start(bin(QStringLiteral("brenvod")), QStringList{QStringLiteral("--config"), ini()} + args);
        Run r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            r.err = QStringLiteral("timeout");
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = errFile.isEmpty() ? QString::fromUtf8(p.readAllStandardError()) : readFile(errFile);
        return r;
    }
    Run run(const QStringList &args) { return run(args, env()); }
    Run status() { return run({QStringLiteral("--status")}); }

    // The service in the background, once it says it runs.
    std::unique_ptr<QProcess> start(const QProcessEnvironment &e)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(e);
        p->start(bin(QStringLiteral("brenvod")), {QStringLiteral("--config"), ini()});
        QString err;
        if (!WaitForLogText(*p, QStringLiteral("serviço iniciado"), &err)) {
            qWarning().noquote() << err;
            return nullptr;
        }
        return p;
    }

    void exec(const QString &sql, const QVariantList &params = {}) { QVERIFY2(m_look.exec(sql, params), qPrintable(sql)); }

    static QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
    QString m_cs;
    TLookConnection m_look{m_cs};
};

// "device:inode" of a file, as systemd puts it into JOURNAL_STREAM.
QString streamId(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
}

// A datagram socket standing in for the service manager's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        qstrncpy(addr.sun_path, p.constData(), sizeof addr.sun_path);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        QFile::remove(m_path);
    }
    bool bound() const { return m_bound; }
    // Waits until a datagram containing `state` arrived (keeps what came before).
    bool waitFor(const QByteArray &state, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!m_received.contains(state) && t.elapsed() < ms) {
            char buf[512];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                m_received << QByteArray(buf, int(n));
            else
                QThread::msleep(50);
        }
        return m_received.contains(state);
    }
    const QByteArrayList &received() const { return m_received; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_bound = false;
    QByteArrayList m_received;
};

} // namespace

class TstBrenvodService : public QObject {
    Q_OBJECT
private slots:
    // ERROR, WARNING and INFO lines of real runs: "<3>", "<4>", "<6>" in front of every line
    // (continuation lines and Qt's own warnings included) when stderr is the stream
    // JOURNAL_STREAM names; the time-stamped format when it names another stream or is
    // absent.
    void journalPriorities_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::newRow("journal") << QStringLiteral("stderr");
        QTest::newRow("another stream") << QStringLiteral("other");
        QTest::newRow("terminal format") << QString();
    }
    void journalPriorities()
    {
        QFETCH(QString, stream);
        Site s(QString::fromLatin1(TestDb::kSqlite));
        const QString errFile = s.path(QStringLiteral("stderr.log"));
        QFile(errFile).open(QIODevice::WriteOnly);
        QFile(s.path(QStringLiteral("other.log"))).open(QIODevice::WriteOnly);
        QProcessEnvironment e = s.env();
        if (!stream.isEmpty())
            e.insert(QStringLiteral("JOURNAL_STREAM"), streamId(s.path(stream + QStringLiteral(".log"))));
        // A demo user without a password: a warning; ADMIN created: information.
        e.remove(QStringLiteral("BRENVO_DEMO_PASSWORD"));
        const Run init = s.run({QStringLiteral("--init-db"), QStringLiteral("--demo")}, e, errFile);
        QVERIFY2(init.code == 0, qPrintable(init.err));
        // A work folder that does not exist: an error (whose text has several lines).
        s.writeIni(s.path(QStringLiteral("sumiu")));
        const Run svc = s.run({QStringLiteral("--cycles"), QStringLiteral("1")}, e, errFile);
        QVERIFY2(svc.code == 0, qPrintable(svc.err));
        const QString log = init.err + svc.err;

        const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (stream == QLatin1String("stderr")) {
            QVERIFY2(log.contains(QStringLiteral("<6>INFO Usuário ADMIN criado")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("<4>WARNING O usuário OPERADOR foi criado sem senha")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("<3>ERROR Perdão, a pasta de trabalho")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("<6>INFO serviço iniciado")), qPrintable(log));
            static const QRegularExpression prefixed(QStringLiteral("^<[3-6]>(INFO|WARNING|ERROR|QUESTION|WAIT| {4})"));
            int continuation = 0;
            for (const QString &line : lines) {
                QVERIFY2(prefixed.match(line).hasMatch(), qPrintable(line));
                continuation += line.startsWith(QLatin1String("<3>    ")) ? 1 : 0;
            }
            QVERIFY2(continuation > 0, qPrintable(log));   // the error's later lines keep its priority
        } else {
            QVERIFY(!log.contains(QStringLiteral("<6>")) && !log.contains(QStringLiteral("<3>")));
            static const QRegularExpression stamped(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (INFO|WARNING|ERROR|QUESTION|WAIT) "));
            QVERIFY2(log.contains(QRegularExpression(QStringLiteral("\\d{3} WARNING O usuário OPERADOR"))), qPrintable(log));
            QVERIFY2(log.contains(QRegularExpression(QStringLiteral("\\d{3} ERROR Perdão, a pasta de trabalho"))), qPrintable(log));
            for (const QString &line : lines)
                if (!line.startsWith(QLatin1String("    ")))
                    QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
        }
    }

    // --init-db counts its steps on one line of a terminal ("[n/total] text" rewritten
    // after a carriage return, ending with total/total), and writes none of it into a
    // pipe (the journal's stream is a socket, no terminal either).
    void initDbProgress_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("terminal") << QStringLiteral("terminal");
        QTest::newRow("pipe") << QStringLiteral("pipe");
    }
    void initDbProgress()
    {
        QFETCH(QString, output);
        Site s(QString::fromLatin1(TestDb::kSqlite));
        const QProcessEnvironment e = s.env();
        const QString command = QStringLiteral("'%1' --config '%2' --init-db").arg(bin(QStringLiteral("brenvod")), s.ini());
        QProcess p;
        p.setProcessEnvironment(e);
        if (output == QLatin1String("terminal")) {
            // script(1) gives the program a pseudo-terminal.
            p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
        } else {
            p.start(bin(QStringLiteral("brenvod")), {QStringLiteral("--config"), s.ini(), QStringLiteral("--init-db")});
        }
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(all.contains(QStringLiteral("criada ou completada")), qPrintable(all));
        static const QRegularExpression step(QStringLiteral("\\r\\[ *(\\d+)/(\\d+)\\] "));
        if (output == QLatin1String("terminal")) {
            QRegularExpressionMatchIterator it = step.globalMatch(all);
            int steps = 0, last = 0, total = 0;
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                last = m.captured(1).toInt();
                total = m.captured(2).toInt();
                ++steps;
            }
            QVERIFY2(steps > 50, qPrintable(all.left(400)));
            QCOMPARE(last, total);
            QVERIFY(all.contains(QStringLiteral("Estrutura verificada")));
        } else {
            QVERIFY2(!all.contains(QLatin1Char('\r')) && !all.contains(QStringLiteral("Estrutura verificada")), qPrintable(all));
        }
    }

    // READY=1 once the service runs, WATCHDOG=1 after its cycles, STOPPING=1 on SIGTERM;
    // nothing of it disturbs a run without NOTIFY_SOCKET (every other test).
    void notifiesTheServiceManager()
    {
        Site s(QString::fromLatin1(TestDb::kSqlite));
        QCOMPARE(s.run({QStringLiteral("--init-db")}).code, 0);
        NotifySocket sock(s.path(QStringLiteral("notify.sock")));
        QVERIFY(sock.bound());
        QProcessEnvironment e = s.env();
        e.insert(QStringLiteral("NOTIFY_SOCKET"), s.path(QStringLiteral("notify.sock")));
        e.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("60000000"));
        auto p = s.start(e);
        QVERIFY(p);
        QVERIFY(sock.waitFor("READY=1\nSTATUS=Recebendo pedidos", 10000));
        QVERIFY2(sock.waitFor("WATCHDOG=1", 20000), qPrintable(sock.received().join('|')));
        p->terminate();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(sock.waitFor("STOPPING=1", 2000));
        // READY comes before any watchdog ping.
        QCOMPARE(sock.received().first(), QByteArray("READY=1\nSTATUS=Recebendo pedidos"));
    }

    // --status: 2 before the service ever ran; 0 while it runs with nothing waiting (its
    // orders of today counted); 1 with a ticket waiting for minutes; 2 once the process
    // was killed; 2 after a run that ended ("encerrado").
    void status_data() { AddEngines(); }
    void status()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site s(engine, QStringLiteral("svc_status"));
        QCOMPARE(s.run({QStringLiteral("--init-db"), QStringLiteral("--demo")}).code, 0);

        Run r = s.status();
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("parado (sem arquivo de estado em")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("pedidos hoje:        0")));

        auto p = s.start(s.env());
        QVERIFY(p);
        QProcess handheld;
        handheld.start(bin(QStringLiteral("brenvo-handheld")),
                       {QStringLiteral("--config"), s.ini(), QStringLiteral("--orders"), QStringLiteral("1"),
                        QStringLiteral("--every"), QStringLiteral("0.1")});
        QVERIFY(handheld.waitForFinished(30000));
        QCOMPARE(handheld.exitCode(), 0);
        QElapsedTimer t;
        t.start();
        do {
            QTest::qWait(300);
            r = s.status();
        } while (!r.out.contains(QStringLiteral("1 pedido(s) desde o início")) && t.elapsed() < 30000);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(QStringLiteral("rodando (processo %1").arg(p->processId())));
        QVERIFY(r.out.contains(QStringLiteral("pedidos hoje:        1 (1 por esta estação)")));
        QVERIFY(r.out.contains(QStringLiteral("fila de impressão:   vazia")));
        QVERIFY(r.out.contains(QStringLiteral("Tudo em ordem.")));
        QVERIFY(QRegularExpression(QStringLiteral("último ciclo: +\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\(há ")).match(r.out).hasMatch());
        // The service's file, readable by its owner only.
        const QString file = s.path(QStringLiteral("brenvod-%1.status").arg(QSysInfo::machineHostName().left(64)));
        struct stat st = {};
        QVERIFY2(::stat(QFile::encodeName(file).constData(), &st) == 0, qPrintable(file));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        // A ticket of another station, waiting for ten minutes.
        s.exec(QStringLiteral("INSERT INTO FilaDeImpressão (DataDaInclusão, Status, Computador, Pedido, Impressora, Documento) "
                              "VALUES (?, 0, 999, 1, 'DEV:/nao/existe', ?)"),
               {QDateTime::currentDateTime().addSecs(-600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), QByteArray("x")});
        r = s.status();
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(QStringLiteral("1 tíquete(s) aguardando (0 desta estação), o mais antigo há 10 min")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("Atenção: há tíquetes de produção aguardando impressão há 10 min")));

        p->kill();
        QVERIFY(p->waitForFinished());
        r = s.status();
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("terminou sem encerrar")), qPrintable(r.out));

        QCOMPARE(s.run({QStringLiteral("--cycles"), QStringLiteral("1")}).code, 0);
        r = s.status();
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("parado (encerrado em")), qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("Atenção: o serviço não está rodando.")));
    }

    // A configuration without a database: the fatal stop every command gives (exit 1).
    void statusWithoutConnectionString()
    {
        QTemporaryDir dir;
        QProcess p;
        p.start(bin(QStringLiteral("brenvod")), {QStringLiteral("--config"), dir.filePath(QStringLiteral("System.ini")),
                                                  QStringLiteral("--status")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("não é possível encontrar a chave de conexão")));
    }
};

QTEST_GUILESS_MAIN(TstBrenvodService)
#include "tst_brenvod_service.moc"
