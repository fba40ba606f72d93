// A fiscal station as the demo sets it up, run as the real programs: brenvod --init-db
// --demo with BRENVO_DEMO_ECF makes this computer a fiscal cash register on the device
// simulator; the service then prints a bill on request on the device as a managerial
// report, never as a fiscal coupon; with the device off line it keeps taking orders,
// reports the fiscal printer unavailable and keeps the bill request for later.
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "testdb.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs brenvod and the brenvo-ecf-sim device simulator as child processes, each pointed at one
// Site's temporary folder and System.ini. Site owns the simulator process and remembers the
// address it announced. Every brenvod run receives that address through BRENVO_DEMO_ECF, so
// startSim must come before the first run. Site also reads back the simulator's paper roll and the
// service's status file, and it queries the database directly to insert inbox rows and count what
// the service left behind.
QString Bin(const char *program) { return qEnvironmentVariable("BRENVO_BIN_DIR") + QLatin1Char('/') + QLatin1String(program); }

// code stays -1 when the process timed out or did not exit normally; err then holds "timeout" or
// the process's stderr.
struct Run {
    int code = -1;
    QString out, err;
};

class Site {
public:
    Site(const QString &engine)
    {
        // SQLite lives in the temporary folder; any other engine gets a fresh database named
        // tst_fiscal_station from TestDb.
        m_cs = engine == QLatin1String(TestDb::kSqlite)
                   ? QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("brenvo.db"))
                   : TestDb::freshPostgresDatabase(QStringLiteral("tst_fiscal_station"));
        // The settings object writes the ini file at the latest when it goes out of scope at the
        // end of the constructor, so the file exists before any run.
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
    }
    // Kills the simulator so that it does not outlive the folder it writes into.
    ~Site() { stopSim(); }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }

    bool startSim()
    {
        // The first start passes "0"; a restart passes back the address announced by the first
        // start, so the device returns at the place the station was set up with.
        m_sim.start(Bin("brenvo-ecf-sim"), {QStringLiteral("--listen"), m_simAddress.isEmpty() ? QStringLiteral("0") : m_simAddress,
                                            QStringLiteral("--state"), m_dir.filePath(QStringLiteral("ecf.json")),
                                            QStringLiteral("--out"), m_dir.filePath(QStringLiteral("ecf"))});
        QString out;
        // Reads until the first full line or until 10 s pass without output.
        while (!out.contains(QLatin1Char('\n')) && m_sim.waitForReadyRead(10000))
            out += QString::fromUtf8(m_sim.readAllStandardOutput());
        const qsizetype at = out.indexOf(QLatin1String("tcp:"));
        if (at < 0)
            return false;
        m_simAddress = out.mid(at).trimmed();
        return true;
    }
    void stopSim()
    {
        // The state check makes a second stop, such as the one in the destructor, do nothing; kill
        // drops the device abruptly.
        if (m_sim.state() != QProcess::NotRunning) {
            m_sim.kill();
            m_sim.waitForFinished(5000);
        }
    }
    const QString &simAddress() const { return m_simAddress; }
    QString roll() const
    {
        // bobina.txt sits under the ecf folder passed to the simulator as --out; an empty string
        // means nothing was printed yet.
        QFile f(QDir(m_dir.filePath(QStringLiteral("ecf"))).filePath(QStringLiteral("bobina.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The status file the service rewrites after every cycle.
    QString statusFile() const
    {
        // Takes the first matching file; gives an empty string while the service has not written
        // one.
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("brenvod-*.status")}, QDir::Files);
        if (files.isEmpty())
            return QString();
        QFile f(m_dir.filePath(files.first()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    Run run(const QStringList &args)
    {
        // BRENVO_DEMO_ECF is empty until startSim has succeeded once.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), QStringLiteral("senha-do-admin-7"));
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), QStringLiteral("senha-do-admin-7"));
        e.insert(QStringLiteral("BRENVO_DEMO_ECF"), m_simAddress);
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(Bin("brenvod"), QStringList{QStringLiteral("--config"), ini()} + args);
        Run r;
        // After 120 s the process is killed, and the result keeps code -1 with err set to
        // "timeout".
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
    QVariant value(const QString &sql, const QVariantList &params = {}) { return m_look.value(sql, params); }
    bool exec(const QString &sql, const QVariantList &params = {}) { return m_look.exec(sql, params); }

private:
    QTemporaryDir m_dir;
    QString m_cs;
    QProcess m_sim;
    QString m_simAddress;
    TLookConnection m_look{m_cs};
};

} // namespace

class TstFiscalStation : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function; without the binaries' folder, none of the programs can be
    // found.
    void init()
    {
        if (qEnvironmentVariable("BRENVO_BIN_DIR").isEmpty())
            QSKIP("BRENVO_BIN_DIR not set (run through ctest)");
    }

    void demoStationPrintsBillsOnTheDevice_data() { AddEngines(); }
    void demoStationPrintsBillsOnTheDevice()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Site site(engine);
        // The simulator must already listen when --init-db --demo runs, because its address is
        // what makes this computer the fiscal station.
        QVERIFY(site.startSim());

        const Run init = site.run({QStringLiteral("--init-db"), QStringLiteral("--demo")});
        QVERIFY2(init.code == 0, qPrintable(init.err));
        QVERIFY2(init.out.contains(QStringLiteral("estação fiscal")), qPrintable(init.out));
        // A second run changes nothing.
        const Run again = site.run({QStringLiteral("--init-db"), QStringLiteral("--demo")});
        QVERIFY2(again.out.contains(QStringLiteral("nenhuma linha adicionada")), qPrintable(again.out));

        // An order of table 5 and the request of its bill.
        QVERIFY(site.exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                                         "VALUES (5, 0, 1, 201, 2, 0)")));
        // Tipo 9 with product and quantity 0 is the bill request for the same table.
        QVERIFY(site.exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                                         "VALUES (5, 0, 9, 0, 0, 0)")));
        // Two cycles, after which both inbox rows must be consumed.
        const Run service = site.run({QStringLiteral("--cycles"), QStringLiteral("2")});
        QVERIFY2(service.code == 0, qPrintable(service.err));
        QVERIFY2(!service.err.contains(QStringLiteral("não foi possível criar a impressora do caixa")), qPrintable(service.err));
        QCOMPARE(DbToInt64(site.value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos"))), 0);
        // A single fiscal printer row after two --init-db runs shows the demo setup did not
        // duplicate it.
        QCOMPARE(DbToInt64(site.value(QStringLiteral("SELECT COUNT(*) FROM ImpressorasFiscais"))), 1);
        const QString roll = site.roll();
        QVERIFY2(roll.contains(QStringLiteral("RELATORIO GERENCIAL")) && roll.contains(QStringLiteral("REFRIGERANTE LATA")), qPrintable(roll));
        // The bill must go out as a managerial report, with no fiscal coupon on the roll.
        QVERIFY2(!roll.contains(QStringLiteral("CUPOM FISCAL")), qPrintable(roll));

        // The device goes away: orders still go in, the bill request waits for it.
        site.stopSim();
        QVERIFY(site.exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                                         "VALUES (6, 0, 1, 202, 1, 0)")));
        QVERIFY(site.exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                                         "VALUES (6, 0, 9, 0, 0, 0)")));
        const Run lost = site.run({QStringLiteral("--cycles"), QStringLiteral("1")});
        QVERIFY2(lost.code == 0, qPrintable(lost.err));
        // The service still exits 0 with the device gone and only reports the fiscal printer as
        // not responding.
        QVERIFY2(lost.err.contains(QStringLiteral("A impressora fiscal não responde")), qPrintable(lost.err));
        // The order of table 6 is still taken; its product shows in the service's output.
        QVERIFY2(lost.out.contains(QStringLiteral("CERVEJA LONG NECK")), qPrintable(lost.out));
        // Only the bill request stays in the inbox, waiting for the device.
        QCOMPARE(DbToInt64(site.value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos WHERE Tipo = 9"))), 1);
        QVERIFY2(site.statusFile().contains(QStringLiteral("\nfiscal=unavailable\n")), qPrintable(site.statusFile()));

        // Back: the waiting bill is printed.
        QVERIFY(site.startSim());
        // After the simulator restarts, one cycle prints the waiting bill and empties the inbox.
        const Run back = site.run({QStringLiteral("--cycles"), QStringLiteral("1")});
        QVERIFY2(back.code == 0, qPrintable(back.err));
        QCOMPARE(DbToInt64(site.value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos"))), 0);
        QVERIFY2(site.roll().contains(QStringLiteral("CERVEJA LONG NECK")), qPrintable(site.roll()));
        QVERIFY2(site.statusFile().contains(QStringLiteral("\nfiscal=available\n")), qPrintable(site.statusFile()));
    }
};

QTEST_GUILESS_MAIN(TstFiscalStation)
#include "tst_fiscal_station.moc"
