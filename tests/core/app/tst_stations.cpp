// Several stations on one PostgreSQL database, as a restaurant runs them: three brenvod
// processes take the orders a writer keys into the inbox while one of them is killed
// (SIGKILL) and restarted, or while the database server restarts. Afterwards every row of
// a known product is exactly one item of an order on the bill of its service, no row is
// lost or doubled, no service has two open bills, and every order's tickets reached the
// printer files exactly once.
//
// Each inbox row carries a tag of its own in Observacoes; the intake copies the note to
// its item, which is how a row is followed to its item, order, bill and ticket.
#include "testdb.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

const QString kAdminPassword = QStringLiteral("senha-das-estacoes-3");
constexpr int kUnknownProduct = 999;

// A connection of the test's own, opened again after the server went away.
class Db {
public:
    explicit Db(const QString &dbName) : m_name(QStringLiteral("tststations-") + QUuid::createUuid().toString(QUuid::Id128))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(TestDb::pgHost());
        db.setPort(TestDb::pgPort());
        db.setUserName(TestDb::pgUser());
        db.setDatabaseName(dbName);
    }
    ~Db()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db()
    {
        QSqlDatabase d = QSqlDatabase::database(m_name, false);
        if (!d.isOpen())
            d.open();
        return d;
    }
    void reset() { QSqlDatabase::database(m_name, false).close(); }

    // Runs a statement with bound values; false (and the error in *error) on failure.
    bool exec(QSqlQuery &q, const QString &sql, const QVariantList &params = {}, QString *error = nullptr)
    {
        q = QSqlQuery(db());
        bool ok = q.prepare(sql);
        if (ok) {
            for (const QVariant &v : params)
                q.addBindValue(v);
            ok = q.exec();
        }
        if (!ok && error)
            *error = q.lastError().text();
        return ok;
    }
    // One value, retried across a lost connection for up to `retryMs`.
    QVariant value(const QString &sql, const QVariantList &params = {}, int retryMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            QSqlQuery q;
            if (exec(q, sql, params) && q.next())
                return q.value(0);
            if (t.elapsed() > retryMs)
                return QVariant();
            reset();
            QThread::msleep(200);
        }
    }

private:
    QString m_name;
};

// One brenvod process; its output goes to files so that a long run never blocks on a pipe.
class Station {
public:
    Station(const QString &ini, const QString &logBase) : m_ini(ini), m_log(logBase) {}
    ~Station()
    {
        if (m_p && m_p->state() != QProcess::NotRunning) {
            m_p->kill();
            m_p->waitForFinished(5000);
        }
    }
    void start()
    {
        m_p = std::make_unique<QProcess>();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        if (m_pauseAfterPrintMs > 0)
            e.insert(QStringLiteral("BRENVO_TEST_PAUSE_AFTER_PRINT_MS"), QString::number(m_pauseAfterPrintMs));
        m_p->setProcessEnvironment(e);
        m_p->setStandardOutputFile(m_log + QStringLiteral(".out"), QIODevice::Append);
        m_p->setStandardErrorFile(m_log + QStringLiteral(".err"), QIODevice::Append);
        m_p->start(qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"),
                   {QStringLiteral("--config"), m_ini});
        m_p->waitForStarted();
        ++m_starts;
    }
    bool running() const { return m_p && m_p->state() == QProcess::Running; }
    // Holds each printed ticket this long before its row says so, so that a kill lands
    // between the printer and the record.
    void setPauseAfterPrint(int ms) { m_pauseAfterPrintMs = ms; }
    // Waits until every start so far has reported that the service runs.
    bool waitStarted(int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (errors().count(QStringLiteral("serviço iniciado")) >= m_starts)
                return true;
            if (!running())
                return false;
            QThread::msleep(100);
        }
        return false;
    }
    void kill()
    {
        m_p->kill();
        m_p->waitForFinished(10000);
    }
    // SIGTERM; true when the process ended by itself with status 0.
    bool stop()
    {
        if (!running())
            return false;
        m_p->terminate();
        if (!m_p->waitForFinished(30000))
            return false;
        return m_p->exitStatus() == QProcess::NormalExit && m_p->exitCode() == 0;
    }
    QString errors() const { return readFile(m_log + QStringLiteral(".err")); }
    QString tail() const { return errors().right(3000); }
    static QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QString m_ini, m_log;
    std::unique_ptr<QProcess> m_p;
    int m_starts = 0;
    int m_pauseAfterPrintMs = 0;
};

struct KeyedRow {
    int service = 0;
    int product = 0;
    double qde = 0;
    int waiter = 0;
};

// A restaurant on a fresh database: the demo (--init-db --demo) with tables up to 49, the
// counter 100, the intake every second, and the printers' files in the site's folder.
class Site {
public:
    explicit Site(const QString &dbName) : m_dbName(dbName)
    {
        m_cs = TestDb::freshPostgresDatabase(dbName);
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
        s.setValue(QStringLiteral("AppInfo/TempDir"), m_dir.path());   // diagnostic dumps stay in the site
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
        s.sync();
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Returns an empty text on success, else what went wrong.
    QString prepare()
    {
        QString out;
        if (run({QStringLiteral("--init-db"), QStringLiteral("--demo")}, &out) != 0)
            return QStringLiteral("--init-db --demo: ") + out;
        db = std::make_unique<Db>(m_dbName);
        QSqlQuery q;
        QString error;
        for (int n = 21; n <= 49; ++n)
            if (!db->exec(q, QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Descrição, Tipo, Ambiente, Status)"
                                            " VALUES (1, ?, ?, 1, 1, 0)"),
                          {n, QStringLiteral("MESA %1").arg(n)}, &error))
                return error;
        for (int n = 1; n <= 49; ++n)
            services << qMakePair(n, 1);
        services << qMakePair(100, 0);
        waiters << 0 << db->value(QStringLiteral("SELECT Código FROM Fornecedores WHERE Nome = 'CARLOS'")).toString().toInt();
        // One run registers this computer; its intake interval becomes one second.
        if (run({QStringLiteral("--cycles"), QStringLiteral("1")}, &out) != 0)
            return QStringLiteral("--cycles 1: ") + out;
        const int computer = db->value(QStringLiteral("SELECT MAX(ComputadorID) FROM vwComputadores")).toInt();
        if (!db->exec(q, QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorReal) VALUES (?, ?, 0, 1)"),
                      {computer, QStringLiteral("\\TERMINAL\\Timer")}, &error))
            return error;
        return QString();
    }

    int run(const QStringList &args, QString *output)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_PRINTS_DIR"), path(QStringLiteral("prints")));
        p.setProcessEnvironment(e);
        p.start(qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"), QStringList{QStringLiteral("--config"), ini()} + args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        *output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Keys one order of 1 to 6 rows for a random service and waiter in one transaction;
    // about one row in 40 names a product that does not exist. A lost connection is
    // opened again and the order keyed again unless its first row made it.
    void keyOrder()
    {
        QRandomGenerator *r = QRandomGenerator::global();
        const auto [service, tipo] = services.at(int(r->bounded(qsizetype(services.size()))));
        const int waiter = waiters.at(int(r->bounded(qsizetype(waiters.size()))));
        static const int products[] = {101, 102, 103, 201, 202, 203, 301, 302};
        const int n = 1 + int(r->bounded(6));
        QList<std::pair<QString, KeyedRow>> order;
        for (int i = 0; i < n; ++i) {
            KeyedRow k;
            k.service = service;
            k.waiter = waiter;
            k.product = r->bounded(40) == 0 ? kUnknownProduct : products[r->bounded(8)];
            k.qde = (k.product == 301 || k.product == 302) && r->bounded(2) ? 0.5 : double(1 + r->bounded(3));
            order.push_back({QStringLiteral("R%1").arg(++m_tag), k});
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            QSqlDatabase d = db->db();
            QString error;
            bool ok = d.isOpen() && d.transaction();
            for (qsizetype i = 0; ok && i < order.size(); ++i) {
                QSqlQuery q;
                const KeyedRow &k = order.at(i).second;
                ok = db->exec(q,
                              QStringLiteral("INSERT INTO Remoto_Pedidos (Status, Atendimento, Localização, Tipo, Produto, Qde,"
                                             " Vendedor, Cliente, Observacoes) VALUES (0, ?, 0, ?, ?, ?, ?, ?, ?)"),
                              {k.service, tipo, k.product, k.qde, k.waiter, QString(), order.at(i).first}, &error);
            }
            ok = ok && d.commit();
            if (ok)
                break;
            d.rollback();
            db->reset();
            ++reconnects;
            QThread::msleep(200);
            // The commit may have reached the server before the connection broke.
            if (db->value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos WHERE Observacoes = ?"), {order.first().first})
                    .toInt() > 0
                || db->value(QStringLiteral("SELECT COUNT(*) FROM Pedidos_Produtos WHERE Observações = ?"), {order.first().first})
                           .toInt() > 0)
                break;
        }
        for (const auto &[tag, k] : order)
            keyed.insert(tag, k);
    }

    // Waits until `sql` gives 0; returns the last value.
    int waitForZero(const QString &sql, int ms)
    {
        QElapsedTimer t;
        t.start();
        int v = -1;
        while (t.elapsed() < ms) {
            v = db->value(sql).toInt();
            if (v == 0)
                break;
            QThread::msleep(250);
        }
        return v;
    }

    // Everything the run must have left behind; an empty list when all is well.
    // `mayRepeat`: a station killed between handing a ticket to the printer and writing
    // down that it printed leaves a claim that is given back and sent again (a repeat is
    // preferred to a lost ticket); up to that many tickets may be found once more.
    QStringList verify(int mayRepeat = 0)
    {
        int repeated = 0;
        QStringList faults;
        auto fault = [&](const QString &f) {
            if (faults.size() < 20)
                faults << f;
        };
        QSqlQuery q;
        const int inbox = db->value(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos")).toInt();
        if (inbox != 0)
            fault(QStringLiteral("%1 row(s) left in the inbox").arg(inbox));

        // Every item of a keyed row: on an order of the row's waiter, on the bill of the
        // row's service.
        QHash<QString, int> seen;
        QSet<qint64> ordersWithItems;
        db->exec(q, QStringLiteral("SELECT I.Observações, I.Produto, I.QDE, P.Vendedor, L.Atendimento, I.Pedido"
                                   " FROM Pedidos_Produtos I JOIN Pedidos P ON P.Código = I.Pedido"
                                   " JOIN Lançamentos L ON L.Código = P.Lançamento WHERE I.SubItem = 0"));
        while (q.next()) {
            const QString tag = q.value(0).toString();
            ordersWithItems.insert(q.value(5).toLongLong());
            const auto it = keyed.constFind(tag);
            if (it == keyed.constEnd()) {
                fault(QStringLiteral("item with unknown tag \"%1\"").arg(tag));
                continue;
            }
            if (++seen[tag] == 2)
                fault(QStringLiteral("row %1 became more than one item").arg(tag));
            if (q.value(1).toInt() != it->product || q.value(2).toDouble() != it->qde || q.value(3).toInt() != it->waiter
                || q.value(4).toInt() != it->service)
                fault(QStringLiteral("row %1 (service %2, product %3, waiter %4) became an item of product %5 for waiter %6 "
                                     "on a bill of service %7")
                          .arg(tag)
                          .arg(it->service)
                          .arg(it->product)
                          .arg(it->waiter)
                          .arg(q.value(1).toInt())
                          .arg(q.value(3).toInt())
                          .arg(q.value(4).toInt()));
        }
        int known = 0;
        for (auto it = keyed.cbegin(); it != keyed.cend(); ++it) {
            if (it->product == kUnknownProduct) {
                if (seen.contains(it.key()))
                    fault(QStringLiteral("row %1 of an unknown product became an item").arg(it.key()));
                continue;
            }
            ++known;
            if (!seen.contains(it.key()))
                fault(QStringLiteral("row %1 was lost").arg(it.key()));
        }
        if (seen.size() != known)
            fault(QStringLiteral("%1 items for %2 rows of known products").arg(seen.size()).arg(known));

        // Bills: one per service that got orders, none issued, so at most one open.
        db->exec(q, QStringLiteral("SELECT Atendimento, COUNT(*) FROM Lançamentos WHERE DataDeEmissão IS NULL"
                                   " GROUP BY Atendimento HAVING COUNT(*) > 1"));
        while (q.next())
            fault(QStringLiteral("service %1 has %2 open bills").arg(q.value(0).toInt()).arg(q.value(1).toInt()));

        // Tickets: one row per order and sector, all printed, each document in its
        // printer's file exactly as many times as its copies, and nothing else there.
        QHash<QString, QByteArray> files;
        QHash<QString, qint64> expectedBytes;
        QSet<qint64> ordersWithTickets;
        QSet<QPair<qint64, int>> orderSectors;
        db->exec(q, QStringLiteral("SELECT Código, Status, Pedido, Setor, Impressora, Documento, Cópias, Reimpressão"
                                   " FROM FilaDeImpressão ORDER BY Código"));
        int tickets = 0;
        while (q.next()) {
            ++tickets;
            const qint64 code = q.value(0).toLongLong();
            const qint64 order = q.value(2).toLongLong();
            ordersWithTickets.insert(order);
            if (q.value(1).toInt() != 2)
                fault(QStringLiteral("ticket %1 of order %2 has status %3").arg(code).arg(order).arg(q.value(1).toInt()));
            if (q.value(7).toInt() != 0)
                fault(QStringLiteral("ticket %1 is a reprint").arg(code));
            const QPair<qint64, int> key{order, q.value(3).toInt()};
            if (orderSectors.contains(key))
                fault(QStringLiteral("order %1 has two tickets for sector %2").arg(order).arg(key.second));
            orderSectors.insert(key);
            QString file = q.value(4).toString().section(QLatin1Char(';'), 0, 0);
            if (!file.startsWith(QStringLiteral("DEV:"))) {
                fault(QStringLiteral("ticket %1 went to \"%2\"").arg(code).arg(file));
                continue;
            }
            file = file.mid(4);
            if (!files.contains(file))
                files.insert(file, QFile::exists(file) ? [&] {
                    QFile f(file);
                    f.open(QIODevice::ReadOnly);
                    return f.readAll();
                }() : QByteArray());
            const QByteArray doc = q.value(5).toByteArray();
            const int copies = std::max(1, q.value(6).toInt());
            expectedBytes[file] += doc.size() * copies;
            const qsizetype found = files.value(file).count(doc);
            if (!doc.isEmpty() && found == copies + 1 && repeated < mayRepeat) {
                ++repeated;
                expectedBytes[file] += doc.size();
                qInfo().noquote() << QStringLiteral("ticket %1 of order %2 was sent again after its station was killed")
                                         .arg(code)
                                         .arg(order);
                continue;
            }
            if (doc.isEmpty() || found != copies)
                fault(QStringLiteral("ticket %1 of order %2 is %3 time(s) in %4 (expected %5)")
                          .arg(code)
                          .arg(order)
                          .arg(found)
                          .arg(file)
                          .arg(copies));
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.value().size() != expectedBytes.value(it.key()))
                fault(QStringLiteral("%1 holds %2 bytes, the printed tickets %3")
                          .arg(it.key())
                          .arg(it.value().size())
                          .arg(expectedBytes.value(it.key())));
        for (qint64 order : std::as_const(ordersWithItems))
            if (!ordersWithTickets.contains(order))
                fault(QStringLiteral("order %1 has items but no ticket").arg(order));
        if (tickets == 0)
            fault(QStringLiteral("no ticket at all"));
        qInfo().noquote() << QStringLiteral("%1 rows keyed (%2 of known products), %3 orders with items, %4 tickets, "
                                            "%5 reconnections of the writer")
                                 .arg(keyed.size())
                                 .arg(known)
                                 .arg(ordersWithItems.size())
                                 .arg(tickets)
                                 .arg(reconnects);
        return faults;
    }

    std::unique_ptr<Db> db;
    QList<QPair<int, int>> services;   // number, kind code
    QList<int> waiters;
    QHash<QString, KeyedRow> keyed;
    int reconnects = 0;

private:
    QTemporaryDir m_dir;
    QString m_dbName;
    QString m_cs;
    int m_tag = 0;
};

QString pgCtl()
{
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    return versions.isEmpty() ? QString() : lib.filePath(versions.last() + QStringLiteral("/bin/pg_ctl"));
}

// Restarts the test cluster (fast shutdown: sessions are cut), as its owner.
QString restartServer()
{
    const QString data = qEnvironmentVariable("BRENVO_TEST_PGDIR") + QStringLiteral("/data");
    QStringList args{QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                     QStringLiteral("restart"), QStringLiteral("-m"), QStringLiteral("fast")};
    QProcess p;
    if (::geteuid() == 0)
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), pgCtl()} + args);
    else
        p.start(pgCtl(), args);
    if (!p.waitForFinished(90000) || p.exitCode() != 0)
        return QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    return QString();
}

QString stationTails(const std::vector<std::unique_ptr<Station>> &stations)
{
    QString out;
    for (size_t i = 0; i < stations.size(); ++i)
        out += QStringLiteral("\n--- station %1 ---\n").arg(i) + stations[i]->tail();
    return out;
}

} // namespace

class TstStations : public QObject {
    Q_OBJECT

    // Waits for the inbox and the ticket queue to drain, then stops every station.
    void drainAndStop(Site &site, std::vector<std::unique_ptr<Station>> &stations, int inboxMs)
    {
        const int left = site.waitForZero(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos"), inboxMs);
        QVERIFY2(left == 0, qPrintable(QStringLiteral("%1 row(s) still in the inbox").arg(left) + stationTails(stations)));
        // Tickets waiting, or claimed by a sender: a claim of a killed station is given
        // back only after the queue's stale-claim time.
        int pending = site.waitForZero(QStringLiteral("SELECT COUNT(*) FROM FilaDeImpressão WHERE Status = 0"), 30000);
        QVERIFY2(pending == 0, qPrintable(QStringLiteral("%1 ticket(s) still waiting").arg(pending) + stationTails(stations)));
        pending = site.waitForZero(QStringLiteral("SELECT COUNT(*) FROM FilaDeImpressão WHERE Status IN (0, 1)"), 140000);
        QVERIFY2(pending == 0, qPrintable(QStringLiteral("%1 ticket(s) still claimed").arg(pending) + stationTails(stations)));
        for (size_t i = 0; i < stations.size(); ++i)
            QVERIFY2(stations[i]->stop(), qPrintable(QStringLiteral("station %1 did not stop cleanly").arg(i) + stationTails(stations)));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("BRENVO_BIN_DIR").isEmpty())
            QSKIP("BRENVO_BIN_DIR not set (run through ctest)");
    }

    // Three stations, 3,000 rows for 50 services; one station killed twice and restarted.
    // That station holds each printed ticket a moment before writing it down, so the
    // kills land between the printer and the record: its next start gives the claim back
    // at once, and the ticket is found printed (once more at most per printer and kill).
    void threeStationsOneKilledTwice()
    {
        BRENVO_REQUIRE_ENGINE(QString::fromLatin1(TestDb::kPostgres));
        Site site(QStringLiteral("tst_stations_kill"));
        const QString prepared = site.prepare();
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

        std::vector<std::unique_ptr<Station>> stations;
        for (int i = 0; i < 3; ++i) {
            stations.push_back(std::make_unique<Station>(site.ini(), site.path(QStringLiteral("station%1").arg(i))));
            if (i == 0)
                stations.back()->setPauseAfterPrint(60);
            stations.back()->start();
        }
        for (auto &s : stations)
            QVERIFY2(s->waitStarted(), qPrintable(stationTails(stations)));

        // The writer keys for about 20 seconds; station 0 goes down at 700 and 1,700
        // rows and comes back 250 rows later.
        int kills = 0;
        while (site.keyed.size() < 3000) {
            site.keyOrder();
            const qsizetype n = site.keyed.size();
            if (stations[0]->running() && kills < 2 && n >= 700 + kills * 1000) {
                stations[0]->kill();
                ++kills;
            } else if (!stations[0]->running() && n >= kills * 1000 - 50) {
                stations[0]->start();
            }
            QThread::msleep(20);
        }
        QCOMPARE(kills, 2);
        for (auto &s : stations)
            QVERIFY2(s->waitStarted(), qPrintable(stationTails(stations)));

        drainAndStop(site, stations, 60000);
        if (QTest::currentTestFailed())
            return;
        // Each printer has its own sender, so one kill may catch both printers' senders
        // (kitchen and bar) in their window: at most one repeat per printer and kill.
        const QStringList faults = site.verify(kills * 2);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // The database server restarts in the middle of a run: the stations carry on and
    // nothing is lost.
    void serverRestartMidRun()
    {
        BRENVO_REQUIRE_ENGINE(QString::fromLatin1(TestDb::kPostgres));
        if (qEnvironmentVariable("BRENVO_TEST_PGDIR").isEmpty() || !QFile::exists(pgCtl()))
            QSKIP("the test cluster's folder (BRENVO_TEST_PGDIR) or pg_ctl is missing");
        Site site(QStringLiteral("tst_stations_restart"));
        const QString prepared = site.prepare();
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));

        std::vector<std::unique_ptr<Station>> stations;
        for (int i = 0; i < 3; ++i) {
            stations.push_back(std::make_unique<Station>(site.ini(), site.path(QStringLiteral("station%1").arg(i))));
            stations.back()->start();
        }
        for (auto &s : stations)
            QVERIFY2(s->waitStarted(), qPrintable(stationTails(stations)));

        bool restarted = false;
        while (site.keyed.size() < 1200) {
            site.keyOrder();
            if (!restarted && site.keyed.size() >= 500) {
                const QString error = restartServer();
                QVERIFY2(error.isEmpty(), qPrintable(error));
                restarted = true;
            }
            QThread::msleep(20);
        }
        for (size_t i = 0; i < stations.size(); ++i)
            QVERIFY2(stations[i]->running(), qPrintable(QStringLiteral("station %1 ended after the restart").arg(i) + stationTails(stations)));

        drainAndStop(site, stations, 45000);
        if (QTest::currentTestFailed())
            return;
        // The restart cuts every station's session at once; no station ends, so a ticket
        // that reached its printer is written down once the server is back, and none is
        // printed twice.
        const QStringList faults = site.verify(0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TstStations)
#include "tst_stations.moc"
