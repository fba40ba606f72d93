// Two running brenvod stations on one database and a third station (this test) on
// loopback: a product price changed and announced as changed reference data reaches
// both services' caches, and each one's next order uses the new price. A change that is
// not announced is not seen (the price is cached), so the test stands on the
// announcement alone.
//
// Which station takes an order is decided by holding the other one stopped (SIGSTOP)
// while the inbox row is waiting.
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/records/lookups.h"
#include "testdb.h"
#include "core/util/caches.h"
#include "core/util/mymessage.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-12");
constexpr int kProduto = 201;   // REFRIGERANTE LATA of the demo restaurant, 6.00

quint16 FreePort()
{
    QUdpSocket s;
    if (!s.bind(QHostAddress::LocalHost, 0))
        return 0;
    return s.localPort();
}

QString Bin() { return qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"); }

// One running brenvod with its own System.ini (same database), station name, port and
// runtime folder (so that only the network carries notices between the stations).
struct Station {
    QString name;
    QString ini;
    QString runtime;
    std::unique_ptr<QProcess> process;
    QString err, out;
    qint64 connection = 0;
    bool stopped = false;

    ~Station()
    {
        if (!process)
            return;
        resume();
        process->terminate();
        if (!process->waitForFinished(15000)) {
            process->kill();
            process->waitForFinished();
        }
    }
    void pump()
    {
        if (!process)
            return;
        err += QString::fromUtf8(process->readAllStandardError());
        out += QString::fromUtf8(process->readAllStandardOutput());
    }
    bool waitFor(const QString &text, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text) && t.elapsed() < ms && process->state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process->waitForReadyRead(50);
            pump();
        }
        pump();
        return err.contains(text);
    }
    void pause()
    {
        if (!stopped && process && ::kill(pid_t(process->processId()), SIGSTOP) == 0)
            stopped = true;
    }
    void resume()
    {
        if (stopped && process)
            ::kill(pid_t(process->processId()), SIGCONT);
        stopped = false;
    }
};

} // namespace

class TstPriceStations : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_cs;
    std::unique_ptr<TConnection> m_db;

    QProcessEnvironment env(const QString &runtime) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        if (!runtime.isEmpty())
            e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return e;
    }
    void writeIni(const QString &path, const QString &computer, quint16 port, const QString &broadcast)
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
        if (port) {
            s.setValue(QStringLiteral("Messenger/Port"), port);
            s.setValue(QStringLiteral("Messenger/Address"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("Messenger/Broadcast"), broadcast);
            s.setValue(QStringLiteral("Messenger/Computer"), computer);
        }
    }
    bool runOnce(const QStringList &args, QString *err)
    {
        QProcess p;
        p.setProcessEnvironment(env(QString()));
        p.start(Bin(), QStringList{QStringLiteral("--config"), m_dir.filePath(QStringLiteral("System.ini"))} + args);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        *err = QString::fromUtf8(p.readAllStandardError());
        return ok;
    }
    bool start(Station &s)
    {
        s.process = std::make_unique<QProcess>();
        s.process->setProcessEnvironment(env(s.runtime));
        s.process->start(Bin(), {QStringLiteral("--config"), s.ini});
        if (!s.process->waitForStarted() || !s.waitFor(QStringLiteral("serviço iniciado"), 60000))
            return false;
        static const QRegularExpression conexao(QStringLiteral("conexão (\\d+)\\)"));
        const QRegularExpressionMatch m = conexao.match(s.err);
        s.connection = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        return s.connection > 0 && s.err.contains(QStringLiteral("Mensageiro ativo como \"%1\"").arg(s.name));
    }
    QVariant value(const QString &sql, const QVariantList &params = {})
    {
        return QueryValues(m_db.get(), sql, params);
    }
    void exec(const QString &sql, const QVariantList &params = {}) { ExecSQL(m_db.get(), sql, params, 0); }

    // True when nobody holds the database's write lock (a station stopped inside a write
    // would hold it until it runs again).
    bool writeLockFree()
    {
        bool free = false;
        {
            QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            probe.setDatabaseName(m_dir.filePath(QStringLiteral("brenvo.db")));
            probe.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1500"));
            if (probe.open()) {
                QSqlQuery q(probe);
                free = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                if (free)
                    q.exec(QStringLiteral("ROLLBACK"));
            }
            probe.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        return free;
    }
    // Stops the station at a moment it holds no write.
    bool pauseIdle(Station &s)
    {
        for (int i = 0; i < 20; ++i) {
            s.pause();
            if (writeLockFree())
                return true;
            s.resume();
            QTest::qWait(300);
        }
        return false;
    }

    // One order of one product, taken by `target` while `other` is held stopped. Returns
    // the item's price (raw ten-thousandths), or -1 when the target did not take it.
    qint64 orderAt(Station &target, Station &other, int mesa)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!pauseIdle(other))
                continue;
            const qint64 before = DbToInt64(value(QStringLiteral("SELECT COALESCE(MAX(Código), 0) FROM Pedidos")));
            exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                                "VALUES (:p1, 0, 1, :p2, 1, 0)"),
                 {mesa, kProduto});
            QElapsedTimer t;
            t.start();
            while (DbToInt64(value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos"))) > 0 && t.elapsed() < 20000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                QTest::qWait(100);
                target.pump();
            }
            other.resume();
            // Stopped inside its own cycle, the other station may have held the database:
            // it takes the row once it runs again, and the order is asked for once more.
            QElapsedTimer u;
            u.start();
            while (DbToInt64(value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos"))) > 0 && u.elapsed() < 20000)
                QTest::qWait(100);
            const QVariantList order = value(QStringLiteral("SELECT Código, Conexão FROM Pedidos WHERE Código > :p1 ORDER BY Código"),
                                             {before})
                                           .toList();
            if (order.size() < 2 || DbToInt64(order.at(1)) != target.connection)
                continue;
            return DbToCurrency(value(QStringLiteral("SELECT Preço FROM Pedidos_Produtos WHERE (Pedido = :p1) AND (SubItem = 0)"),
                                      {order.at(0)}))
                .raw();
        }
        return -1;
    }

private slots:
    void priceChangeReachesRunningStations()
    {
        QVERIFY(m_dir.isValid());
        m_cs = QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("brenvo.db"));
        writeIni(m_dir.filePath(QStringLiteral("System.ini")), QString(), 0, QString());
        QString err;
        QVERIFY2(runOnce({QStringLiteral("--init-db"), QStringLiteral("--demo")}, &err), qPrintable(err));
        // A first run registers this computer; its intake then runs every second.
        QVERIFY2(runOnce({QStringLiteral("--cycles"), QStringLiteral("1")}, &err), qPrintable(err));
        m_db = std::make_unique<TConnection>(QStringLiteral("cnTeste"));
        m_db->setConnectionString(m_cs);
        m_db->open();
        SetDefaultConnection(m_db.get());
        const int computer = DbToInt(value(QStringLiteral("SELECT MAX(ComputadorID) FROM vwComputadores")));
        QVERIFY(computer > 0);
        exec(QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorReal) VALUES (:p1, :p2, 0, 1)"),
             {computer, QStringLiteral("\\TERMINAL\\Timer")});

        const quint16 pa = FreePort(), pb = FreePort(), pt = FreePort();
        QVERIFY(pa && pb && pt && pa != pb && pb != pt && pa != pt);
        const QString broadcast = QStringLiteral("127.0.0.1:%1,127.0.0.1:%2,127.0.0.1:%3").arg(pa).arg(pb).arg(pt);
        Station a, b;
        a.name = QStringLiteral("ESTACAO_A");
        b.name = QStringLiteral("ESTACAO_B");
        int n = 0;
        for (Station *s : {&a, &b}) {
            s->ini = m_dir.filePath(QStringLiteral("System_%1.ini").arg(s->name));
            s->runtime = m_dir.filePath(QStringLiteral("run_%1").arg(s->name));
            QVERIFY(QDir().mkpath(s->runtime));
            QFile::setPermissions(s->runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            writeIni(s->ini, s->name, n++ == 0 ? pa : pb, broadcast);
            QVERIFY2(start(*s), qPrintable(s->err));
        }

        // This test is the third station: it announces itself and waits for both.
        TSystemMessageHub hub;
        TMessenger messenger(QStringLiteral("ESTACAO_TESTE"));
        TMessengerNetwork net;
        net.bindAddress = QHostAddress::LocalHost;
        net.port = pt;
        net.broadcastTargets = {{QHostAddress::LocalHost, pa}, {QHostAddress::LocalHost, pb}, {QHostAddress::LocalHost, pt}};
        messenger.setNetwork(net);
        messenger.Activate();
        QVERIFY(messenger.isActive());
        hub.setMessenger(&messenger);
        QTRY_VERIFY_WITH_TIMEOUT(messenger.userList().contains(a.name) && messenger.userList().contains(b.name), 15000);

        // Both stations take an order at the old price and keep it in their caches.
        QCOMPARE(orderAt(a, b, 1), qint64(60000));
        QCOMPARE(orderAt(b, a, 2), qint64(60000));

        // Changed without a word: the cached price stays in use.
        exec(QStringLiteral("UPDATE Produtos SET PreçoDeVenda = :p1 WHERE Código = :p2"), {QStringLiteral("7.25"), kProduto});
        QCOMPARE(orderAt(a, b, 3), qint64(60000));

        // Announced: both stations drop their product cache ...
        hub.AvisaEstacoes(nullptr, kMsgCacheInvalida, quint32(tiProdutos));
        const QString notice = QStringLiteral("Dados de referência alterados (tabela %1)").arg(tiProdutos);
        QVERIFY2(a.waitFor(notice, 15000), qPrintable(a.err));
        QVERIFY2(b.waitFor(notice, 15000), qPrintable(b.err));
        // ... and the next order of each uses the new price.
        QCOMPARE(orderAt(a, b, 4), qint64(72500));
        QCOMPARE(orderAt(b, a, 5), qint64(72500));

        hub.setMessenger(nullptr);
        for (Station *s : {&a, &b}) {
            s->resume();
            s->process->terminate();
            QVERIFY(s->process->waitForFinished(30000));
            s->pump();
            QCOMPARE(s->process->exitCode(), 0);
        }
        SetDefaultConnection(nullptr);
        ReleaseRecursiveCache();
        ReleaseAllCaches();
        m_db.reset();
    }

    // A port another program holds: the service says so and runs without the messenger.
    void busyPortIsAWarning()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        const QString ini = m_dir.filePath(QStringLiteral("System_ocupada.ini"));
        writeIni(ini, QStringLiteral("ESTACAO_C"), holder.localPort(), QStringLiteral("127.0.0.1:%1").arg(holder.localPort()));
        QProcess p;
        p.setProcessEnvironment(env(QString()));
        p.start(Bin(), {QStringLiteral("--config"), ini, QStringLiteral("--cycles"), QStringLiteral("1")});
        QVERIFY(p.waitForFinished(120000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Mensageiro: a porta UDP %1 não pôde ser aberta").arg(holder.localPort())), qPrintable(err));
        QVERIFY(err.contains(QStringLiteral("serviço encerrado após 1 ciclo(s)")));
    }
};

QTEST_GUILESS_MAIN(TstPriceStations)
#include "tst_price_stations.moc"
