// Throughput and scaling of the order intake, on SQLite and, when BRENVO_TEST_PGHOST
// names the test cluster, on PostgreSQL, each in one run:
//
//   (a) orders per second taken by TIntakeCycle::runCycle for 2,000 waiting groups of 5
//       items, against a minimal loop running the bare SQL of the same transactions in a
//       separate client process, as another station would
//       (read the inbox; per group: read the service's open bill, then in one transaction
//       delete the rows, touch the bill or insert it and count the service's open bills,
//       insert the order and its 5 items, commit). The bare rows carry the values the
//       cycle stores. Three alternating rounds (BRENVO_BENCH_ROUNDS); ratio = cycle rate /
//       bare rate of the median rounds (target >= 0.7).
//       The products have no production printer here, so no ticket is made: both sides
//       do the same writes. The cycle's rate with the demo's tickets (queued and sent to
//       files inline) is printed beside it for information.
//   (b) time per group of one cycle for 100, 1,000 and 10,000 waiting groups, with the
//       same mix (every service gets five groups: one opens its bill, four touch it);
//       max / min must stay within 1.5.
//   (c) peak resident memory (VmHWM) of a brenvod process taking 2,000 groups with its
//       tickets (build/bin/brenvod, or BRENVO_BIN_DIR).
//
//   (d) latency: a brenvod process serves the inbox with its default interval (3 s);
//       this process keys 40 one-item orders at random moments, as a terminal would, for
//       a product printed on a raw TCP printer that this process runs, and measures from
//       the commit of each row to the first bytes of its ticket at the printer: p50, p99
//       and max, woken by the database (push) and by the timer alone (BRENVO_INTAKE_PUSH=0)
//       side by side.
//
//   build/bench/intake
//     BRENVO_BENCH_ENGINE=sqlite|postgres   one engine only
//     BRENVO_BENCH_ONLY=latency             only (d)
//     BRENVO_BENCH_ONLY=cold                only (e): 2,000 orders waiting on a new database,
//                                           the first cycle against the first bare run
//     BRENVO_BENCH_ONLY=a                   only (a); =ratio: only its ratio, without the tickets pass
//     BRENVO_BENCH_PROFILE=1                (a) also prints where the cycle's time goes
#include "core/db/dataset.h"
#include "core/db/connection.h"
#include "core/startup/initdb.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/intake/intake.h"
#include "core/db/appstate.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ctime>
#include <vector>

namespace {

const QString kAdminPassword = QStringLiteral("bench-intake-admin");
constexpr int kWaiters = 5;
constexpr int kFirstWaiter = 9001;
const int kProducts[5] = {101, 102, 201, 202, 203};   // neither composite nor fractional

void check(bool ok, const QSqlQuery &q, const char *what)
{
    if (!ok)
        throw EBrenvo(QString::fromLatin1(what) + QStringLiteral(": ") + q.lastError().text());
}

QString postgresDatabase(const QString &name)
{
    const QString host = qEnvironmentVariable("BRENVO_TEST_PGHOST");
    const int port = qEnvironmentVariableIntValue("BRENVO_TEST_PGPORT") ?: 5432;
    QString user = qEnvironmentVariable("BRENVO_TEST_PGUSER");
    if (user.isEmpty())
        user = QStringLiteral("postgres");
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        admin.setHostName(host);
        admin.setPort(port);
        admin.setUserName(user);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open())
            throw EBrenvo(admin.lastError().text());
        QSqlQuery q(admin);
        // The name is a constant of this program; identifiers cannot be bound.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        if (!q.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name)))
            throw EBrenvo(q.lastError().text());
        admin.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3;User ID=%4").arg(host).arg(port).arg(name, user);
}

// Peak VmHWM (kB) of a process, polled until it ends.
struct ProcessPeak {
    qint64 kb = 0;
    int exitCode = -1;
    double seconds = 0;
    QByteArray out, err;
};

qint64 vmHwm(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// CPU time this process used so far (user and system), in seconds.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The bare SQL of the same transactions, from a minimal loop over `db`; seconds from the
// inbox read to the last commit.
double BareLoop(QSqlDatabase db, int groups, qint64 conexao)
{
    QSqlQuery read(db), open(db), del(db), touch(db), bill(db), count(db), order(db), item(db);
    // The open bill of the service, read from the database for every group as the cycle
    // must (another station may have opened or issued it).
    check(open.prepare(QStringLiteral("SELECT Código, Tipo FROM Lançamentos WHERE (DataDeEmissão IS NULL)"
                                      " AND (Atendimento = ?) AND (Unidade = 1) ORDER BY Código")),
          open, "prepare");
    check(del.prepare(QStringLiteral("DELETE FROM Remoto_Pedidos WHERE Código IN (?, ?, ?, ?, ?)")), del, "prepare");
    check(touch.prepare(QStringLiteral("UPDATE Lançamentos SET DataDeEdição = ? WHERE (Código = ?) AND (DataDeEmissão IS NULL)"
                                       " AND (ConexãoDaEmissão IS NULL)")),
          touch, "prepare");
    check(bill.prepare(QStringLiteral("INSERT INTO Lançamentos (Status, Tipo, Atendimento, Unidade, Histórico, Cliente,"
                                      " Conexão) VALUES (64, 17, ?, 1, '1.01.01', '0', ?) RETURNING Código")),
          bill, "prepare");
    check(count.prepare(QStringLiteral("SELECT COUNT(*) FROM Lançamentos WHERE (DataDeEmissão IS NULL) AND (Unidade = 1)"
                                       " AND (Atendimento = ?)")),
          count, "prepare");
    check(order.prepare(QStringLiteral("INSERT INTO Pedidos (Lançamento, Atendimento, Natureza, Status, Unidade, Ambiente,"
                                       " DataDaRequisição, DataDaEntrega, Vendedor, Comissão, Conexão)"
                                       " VALUES (?, 0, -1, 0, 1, 1, ?, ?, ?, 10, ?) RETURNING Código")),
          order, "prepare");
    check(item.prepare(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Status, Produto, QDE, Fator, Setor,"
                                      " Preço, PreçoTotal, CFOP, CSTA, CSTB, Observações)"
                                      " VALUES (?, ?, 0, 0, ?, ?, 1, ?, ?, ?, '0', 0, 0, ?)")),
          item, "prepare");

    QElapsedTimer t;
    t.start();
    struct Row {
        qint64 code;
        int service, waiter, product;
        double qde;
        QString obs;
    };
    std::vector<Row> rows;
    check(read.exec(QStringLiteral("SELECT Código, Atendimento, Vendedor, Produto, Qde, Observacoes FROM Remoto_Pedidos"
                                   " ORDER BY Tipo, Atendimento, Localização, Vendedor, Cliente, Código")),
          read, "read");
    while (read.next())
        rows.push_back({read.value(0).toLongLong(), read.value(1).toInt(), read.value(2).toInt(), read.value(3).toInt(),
                        read.value(4).toDouble(), read.value(5).toString()});
    int done = 0;
    for (size_t i = 0; i + 5 <= rows.size(); i += 5) {
        const Row &k = rows[i];
        const QDateTime now = QDateTime::currentDateTime();
        open.addBindValue(k.service);
        check(open.exec(), open, "open bill");
        qint64 code = open.next() ? open.value(0).toLongLong() : 0;
        open.finish();
        if (!db.transaction())
            throw EBrenvo(db.lastError().text());
        for (int j = 0; j < 5; ++j)
            del.addBindValue(rows[i + j].code);
        check(del.exec(), del, "delete");
        if (del.numRowsAffected() != 5)
            throw EBrenvo(QStringLiteral("conflict"));
        if (code) {
            touch.addBindValue(now);
            touch.addBindValue(code);
            check(touch.exec(), touch, "touch");
            if (touch.numRowsAffected() != 1)
                throw EBrenvo(QStringLiteral("conflict"));
        } else {
            bill.addBindValue(k.service);
            bill.addBindValue(conexao);
            check(bill.exec() && bill.next(), bill, "bill");
            code = bill.value(0).toLongLong();
            bill.finish();
            count.addBindValue(k.service);
            check(count.exec() && count.next(), count, "count");
            if (count.value(0).toInt() != 1)
                throw EBrenvo(QStringLiteral("conflict"));
            count.finish();
        }
        order.addBindValue(code);
        order.addBindValue(now);
        order.addBindValue(now);
        order.addBindValue(k.waiter);
        order.addBindValue(conexao);
        check(order.exec() && order.next(), order, "order");
        const qint64 pedido = order.value(0).toLongLong();
        order.finish();
        for (int j = 0; j < 5; ++j) {
            const Row &r = rows[i + j];
            item.addBindValue(pedido);
            item.addBindValue(j + 1);
            item.addBindValue(r.product);
            item.addBindValue(r.qde);
            item.addBindValue(r.product >= 200 ? 2 : 1);
            item.addBindValue(10.0);
            item.addBindValue(10.0 * r.qde);
            item.addBindValue(r.obs);
            check(item.exec(), item, "item");
        }
        if (!db.commit())
            throw EBrenvo(db.lastError().text());
        ++done;
    }
    const double s = t.nsecsElapsed() / 1e9;
    if (done != groups)
        throw EBrenvo(QStringLiteral("the bare loop took %1 of %2 groups").arg(done).arg(groups));
    return s;
}

class Bench {
public:
    explicit Bench(const QString &engine) : m_engine(engine), m_conn(QStringLiteral("cnDefault"))
    {
        m_cs = engine == QLatin1String("sqlite")
                   ? QStringLiteral("Provider=SQLite;Data Source=") + m_dir.filePath(QStringLiteral("bench.db"))
                   : postgresDatabase(QStringLiteral("brenvo_bench_intake"));
        m_conn.setConnectionString(m_cs);
        m_conn.open();
        TInitDbOptions opt;
        opt.adminPassword = kAdminPassword;
        opt.demo = true;
        opt.printsFolder = m_dir.filePath(QStringLiteral("prints"));
        InitDatabase(&m_conn, opt);
        SetDefaultConnection(&m_conn);

        // This station (unit 1), the waiters and services up to 2,000.
        // A code far from the identity's first values, which brenvod's registration takes.
        AppState.ComputerID = 900;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade, Ativo, Status) VALUES (900, 'BENCH', 1, 1, 0)"));
        for (int w = 0; w < kWaiters; ++w)
            exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Apelido, Ativo, Status, Unidade, Garçon, Vendedor, Comissão)"
                                " VALUES (?, ?, ?, 1, 0, 1, 1, 1, 10)"),
                 {QString::number(kFirstWaiter + w), QStringLiteral("GARÇOM %1").arg(w), QStringLiteral("G%1").arg(w)});
        // The demo already holds some services (table 100, the rooms 201 to 203).
        QSet<int> existing;
        {
            auto rows = OpenRows(QStringLiteral("SELECT Atendimento FROM Atendimentos WHERE Unidade = 1"));
            for (rows->first(); !rows->eof(); rows->next())
                existing.insert(DbToInt(rows->value(0)));
        }
        m_conn.beginTrans();
        for (int n = 21; n <= 2000; ++n)
            if (!existing.contains(n))
                exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Descrição, Tipo, Ambiente, Status)"
                                    " VALUES (1, ?, ?, 1, 1, 0)"),
                     {n, QStringLiteral("MESA %1").arg(n)});
        m_conn.commitTrans();
        m_printers = QueryValues(QStringLiteral("SELECT COUNT(*) FROM Impressoras"), {}).toInt();
    }
    ~Bench()
    {
        ReleaseRecursiveCache();
        ReleaseAllCaches();
        TTicketQueue::releaseDefault();
        SetDefaultConnection(nullptr);
        m_conn.close();
    }

    void exec(const QString &sql, const QVariantList &params = {}) { ExecSQL(&m_conn, sql, params, 0); }

    // The products print to production (the demo's printers) or not at all.
    void printers(bool on)
    {
        if (on)
            exec(QStringLiteral("UPDATE Produtos SET Impressora = Setor WHERE Código IN (101, 102, 201, 202, 203)"));
        else
            exec(QStringLiteral("UPDATE Produtos SET Impressora = NULL"));
        ReleaseAllCaches();
    }

    // Empties the inbox and what the intake wrote, then keys `groups` groups of 5 rows:
    // services 1 .. groups / 5 (skipping 100's neighbours is not needed: 100 exists),
    // one group per service and waiter.
    void fill(int groups)
    {
        for (const char *t : {"Remoto_Pedidos", "FilaDeImpressão", "Pedidos_Produtos", "Pedidos", "Lançamentos"})
            exec(QStringLiteral("DELETE FROM ") + QString::fromUtf8(t));
        ReleaseAllCaches();
        QSqlQuery q(m_conn.database());
        check(q.prepare(QStringLiteral("INSERT INTO Remoto_Pedidos (Status, Atendimento, Localização, Tipo, Produto, Qde, Vendedor,"
                                       " Cliente, Observacoes) VALUES (0, ?, 0, 1, ?, ?, ?, ?, ?)")),
              q, "prepare fill");
        m_conn.beginTrans();
        const int services = std::max(1, groups / kWaiters);
        int row = 0;
        for (int g = 0; g < groups; ++g) {
            const int service = 1 + g % services;
            const int waiter = kFirstWaiter + (g / services) % kWaiters;
            for (int i = 0; i < 5; ++i) {
                q.addBindValue(service == 100 ? 2001 : service);
                q.addBindValue(kProducts[i]);
                q.addBindValue(double(1 + (row % 3)));
                q.addBindValue(waiter);
                q.addBindValue(QString());
                q.addBindValue(QStringLiteral("OBS %1").arg(row++));
                check(q.exec(), q, "fill");
            }
        }
        m_conn.commitTrans();
    }
    void ensureService2001()
    {
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Descrição, Tipo, Ambiente, Status) VALUES (1, 2001, 'MESA 2001', 1, 1, 0)"));
    }

    qint64 count(const QString &table)
    {
        return QueryValues(QStringLiteral("SELECT COUNT(*) FROM ") + table, {}).toLongLong();
    }

    // One intake cycle over what waits; seconds. With `profile`, the time from each
    // statement to the next one is summed by statement text and the largest are printed.
    double cycle(int groups, bool profile = false)
    {
        QHash<QString, std::pair<double, int>> spent;
        QString last;
        QElapsedTimer since;
        if (profile) {
            m_conn.willExecute = [&](const QString &sql) {
                if (!last.isEmpty()) {
                    auto &e = spent[last];
                    e.first += since.nsecsElapsed() / 1e6;
                    ++e.second;
                }
                last = sql.simplified().left(110);
                since.start();
            };
        }
        TIntakeCycle c;
        c.created();
        c.start();
        QElapsedTimer t;
        t.start();
        const int orders = c.runCycle();
        const double s = t.nsecsElapsed() / 1e9;
        if (profile) {
            m_conn.willExecute = nullptr;
            QList<std::pair<double, QString>> top;
            for (auto it = spent.cbegin(); it != spent.cend(); ++it)
                top.append({it->first, QStringLiteral("%1 x %2").arg(it->second, 6).arg(it.key())});
            std::sort(top.begin(), top.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            for (qsizetype i = 0; i < std::min<qsizetype>(12, top.size()); ++i)
                std::printf("      %8.1f ms %s\n", top[i].first, qPrintable(top[i].second));
        }
        if (orders != groups || count(QStringLiteral("Remoto_Pedidos")) != 0)
            throw EBrenvo(QStringLiteral("the cycle took %1 of %2 groups").arg(orders).arg(groups));
        return s;
    }

    // The bare SQL of the same transactions, run by a separate client process (this
    // program started with --bare) as another station would; seconds.
    double bare(int groups)
    {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--bare"), m_cs, QString::number(groups), QString::number(AppState.ConnectionID)});
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw EBrenvo(QStringLiteral("the bare client failed: ") + QString::fromUtf8(p.readAllStandardError()));
        bool ok = false;
        const double s = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok)
            throw EBrenvo(QStringLiteral("the bare client printed no time"));
        return s;
    }

    // brenvod --cycles 1 over what waits, with its peak memory.
    ProcessPeak brenvod()
    {
        const QString ini = writeIni();
        const QString bin = binDir();
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        p.setProcessEnvironment(e);
        p.setStandardOutputFile(m_dir.filePath(QStringLiteral("brenvod.out")));
        p.setStandardErrorFile(m_dir.filePath(QStringLiteral("brenvod.err")));
        ProcessPeak peak;
        QElapsedTimer t;
        t.start();
        p.start(bin + QStringLiteral("/brenvod"), {QStringLiteral("--config"), ini, QStringLiteral("--cycles"), QStringLiteral("1")});
        if (!p.waitForStarted())
            throw EBrenvo(QStringLiteral("brenvod não iniciou: ") + bin);
        const qint64 pid = p.processId();
        while (!p.waitForFinished(10))
            peak.kb = std::max(peak.kb, vmHwm(pid));
        peak.seconds = t.nsecsElapsed() / 1e9;
        peak.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QFile err(m_dir.filePath(QStringLiteral("brenvod.err")));
        if (err.open(QIODevice::ReadOnly))
            peak.err = err.readAll();
        return peak;
    }

    // (d): see the head of this file. Milliseconds from each commit to its ticket's bytes.
    std::vector<double> latency(bool push, int orders)
    {
        RawPrinter printer;
        exec(QStringLiteral("DELETE FROM Impressoras WHERE Código = 90"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (90, 'LATENCIA', ?)"),
             {QStringLiteral("socket://127.0.0.1:%1;COLUNAS=40").arg(printer.port())});
        printers(false);
        exec(QStringLiteral("UPDATE Produtos SET Impressora = 90 WHERE Código = 101"));
        for (const char *t : {"Remoto_Pedidos", "FilaDeImpressão"})
            exec(QStringLiteral("DELETE FROM ") + QString::fromUtf8(t));

        const QString ini = writeIni();
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_INTAKE_PUSH"), push ? QStringLiteral("1") : QStringLiteral("0"));
        p.setProcessEnvironment(e);
        const QString errFile = m_dir.filePath(QStringLiteral("latency.err"));
        QFile::remove(errFile);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(errFile);
        p.start(binDir() + QStringLiteral("/brenvod"), {QStringLiteral("--config"), ini});
        if (!p.waitForStarted())
            throw EBrenvo(QStringLiteral("brenvod não iniciou"));
        QElapsedTimer wait;
        wait.start();
        auto log = [&errFile] {
            QFile f(errFile);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        while (!log().contains(QStringLiteral("serviço iniciado")) && wait.elapsed() < 60000)
            QThread::msleep(50);
        QThread::msleep(500);

        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pause(150, 900);
        std::vector<double> ms;
        QSqlQuery q(m_conn.database());
        check(q.prepare(QStringLiteral("INSERT INTO Remoto_Pedidos (Status, Atendimento, Localização, Tipo, Produto, Qde, "
                                       "Vendedor, Cliente) VALUES (0, ?, 0, 1, 101, 1, ?, '')")),
              q, "prepare latency");
        for (int i = 0; i < orders; ++i) {
            QThread::msleep(pause(random));
            q.addBindValue(21 + i % 50);
            q.addBindValue(kFirstWaiter);
            check(q.exec(), q, "latency row");
            const auto committed = std::chrono::steady_clock::now();
            const auto limit = committed + std::chrono::seconds(15);
            while (printer.jobs() <= i && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (printer.jobs() <= i)
                throw EBrenvo(QStringLiteral("o tíquete do pedido %1 não chegou à impressora:\n%2").arg(i).arg(log().right(2000)));
            ms.push_back(std::chrono::duration<double, std::milli>(printer.arrival(i) - committed).count());
        }
        p.terminate();
        p.waitForFinished(20000);
        exec(QStringLiteral("UPDATE Produtos SET Impressora = NULL WHERE Código = 101"));
        return ms;
    }

    QString m_engine;

private:
    // A raw TCP printer that notes when the first bytes of each job arrive.
    class RawPrinter {
    public:
        RawPrinter()
        {
            m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len);
            ::listen(m_listen, 16);
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
            m_port = ntohs(a.sin_port);
            m_thread = std::thread([this] {
                while (!m_stop) {
                    pollfd p{m_listen, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0)
                        continue;
                    const int c = ::accept(m_listen, nullptr, nullptr);
                    if (c < 0)
                        continue;
                    char buf[4096];
                    bool first = true;
                    for (;;) {
                        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                        if (n <= 0)
                            break;
                        if (first) {
                            std::lock_guard<std::mutex> g(m_lock);
                            m_arrivals.push_back(std::chrono::steady_clock::now());
                            first = false;
                        }
                    }
                    ::close(c);
                }
            });
        }
        ~RawPrinter()
        {
            m_stop = true;
            m_thread.join();
            ::close(m_listen);
        }
        quint16 port() const { return m_port; }
        int jobs()
        {
            std::lock_guard<std::mutex> g(m_lock);
            return int(m_arrivals.size());
        }
        std::chrono::steady_clock::time_point arrival(int i)
        {
            std::lock_guard<std::mutex> g(m_lock);
            return m_arrivals.at(size_t(i));
        }

    private:
        int m_listen = -1;
        quint16 m_port = 0;
        std::thread m_thread;
        std::atomic_bool m_stop{false};
        std::mutex m_lock;
        std::vector<std::chrono::steady_clock::time_point> m_arrivals;
    };

    QString writeIni()
    {
        const QString ini = m_dir.filePath(QStringLiteral("System.ini"));
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
        s.setValue(QStringLiteral("AppInfo/TempDir"), m_dir.path());
        s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
        return ini;
    }
    static QString binDir()
    {
        QString bin = qEnvironmentVariable("BRENVO_BIN_DIR");
        if (bin.isEmpty())
            bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
        return bin;
    }

    QTemporaryDir m_dir;
    QString m_cs;
    TConnection m_conn;
    int m_printers = 0;
};

void runEngine(const QString &engine)
{
    const bool profile = qEnvironmentVariableIntValue("BRENVO_BENCH_PROFILE") != 0;
    std::printf("\n== %s\n", qPrintable(engine));
    Bench b(engine);
    b.ensureService2001();
    b.printers(false);

    if (qEnvironmentVariable("BRENVO_BENCH_ONLY") == QLatin1String("cold")) {
        // A backlog met right after --init-db: 2,000 waiting orders on a new database,
        // the cycle's first run against the bare SQL's first run on another new one.
        b.fill(2000);
        const double tc = b.cycle(2000);
        Bench fresh(engine);
        fresh.ensureService2001();
        fresh.printers(false);
        fresh.fill(2000);
        const double tb = fresh.bare(2000);
        std::printf("(e) cold backlog of 2000 orders on a new database: cycle %.2f s (%.0f orders/s), bare SQL %.2f s"
                    " (%.0f orders/s), ratio %.2f\n",
                    tc, 2000 / tc, tb, 2000 / tb, tb / tc);
        return;
    }
    if (qEnvironmentVariable("BRENVO_BENCH_ONLY") == QLatin1String("latency")) {
        for (bool push : {true, false}) {
            std::vector<double> ms = b.latency(push, 40);
            std::sort(ms.begin(), ms.end());
            auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1) + 0.5))]; };
            std::printf("(d) %-22s 40 orders, commit to ticket bytes: p50 %.0f ms, p99 %.0f ms, max %.0f ms%s\n",
                        push ? "woken by the database:" : "timer only (3 s):", at(0.5), at(0.99), ms.back(),
                        push ? (at(0.99) <= 150 ? " (target p99 <= 150 ms) ok" : " (target p99 <= 150 ms) MISSED") : "");
        }
        return;
    }

    // Warm-up of both paths (statements prepared, caches filled once).
    b.fill(100);
    b.cycle(100);
    b.fill(100);
    b.bare(100);

    // (a) the cycle against the bare SQL, 2,000 groups of 5 items.
    const int groups = 2000;
    // Rounds of cycle then bare SQL, alternating, so that a burst of load from elsewhere on
    // the machine hits one round of both rather than one side only; the ratio is taken
    // from the median round of each side.
    const int rounds = std::max(1, qEnvironmentVariableIntValue("BRENVO_BENCH_ROUNDS") ?: 3);
    std::vector<double> tcs, tbs, cpuCycle;
    for (int r = 0; r < rounds; ++r) {
        b.fill(groups);
        double cpu = processCpuSeconds();
        tcs.push_back(b.cycle(groups, profile && r == 0));
        cpuCycle.push_back(processCpuSeconds() - cpu);
        b.fill(groups);
        tbs.push_back(b.bare(groups));
        std::printf("    round %d: cycle %.2f ms/order (CPU %.2f), bare SQL client %.2f ms/order\n", r + 1,
                    tcs.back() * 1000 / groups, cpuCycle.back() * 1000 / groups, tbs.back() * 1000 / groups);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double tc = median(tcs), tb = median(tbs);
    const double ratio = tb / tc;
    std::printf("(a) %d groups of 5 items, median of %d rounds: cycle %.0f orders/s (%.2f ms/order), bare SQL %.0f orders/s"
                " (%.2f ms/order)\n"
                "    ratio cycle/bare = %.2f (target >= 0.70) %s\n"
                "    the cycle's CPU per order: %.2f ms (the rest is waiting for the database)\n",
                groups, rounds, groups / tc, tc * 1000 / groups, groups / tb, tb * 1000 / groups, ratio,
                ratio >= 0.7 ? "ok" : "MISSED", median(cpuCycle) * 1000 / groups);
    if (qEnvironmentVariable("BRENVO_BENCH_ONLY") == QLatin1String("ratio"))
        return;
    b.printers(true);
    b.fill(groups);
    const double tt = b.cycle(groups);
    std::printf("    with production tickets (queued and printed to files inline): %.0f orders/s (%.2f ms/order), %lld tickets\n",
                groups / tt, tt * 1000 / groups, b.count(QStringLiteral("FilaDeImpressão")));
    b.printers(false);
    if (qEnvironmentVariable("BRENVO_BENCH_ONLY") == QLatin1String("a"))
        return;

    // (b) time per group against the number of waiting groups.
    std::vector<double> per;
    for (int n : {100, 1000, 10000}) {
        b.fill(n);
        const double s = b.cycle(n);
        per.push_back(s * 1e6 / n);
        std::printf("(b) %5d groups: %.2f s, %.0f us/group\n", n, s, per.back());
    }
    const double spread = *std::max_element(per.begin(), per.end()) / *std::min_element(per.begin(), per.end());
    std::printf("    max/min = %.2f (target <= 1.50) %s\n", spread, spread <= 1.5 ? "ok" : "MISSED");

    // (c) a brenvod process taking 2,000 groups with their tickets.
    b.printers(true);
    b.fill(groups);
    const ProcessPeak p = b.brenvod();
    std::printf("(c) brenvod --cycles 1 over %d groups: exit %d, %.1f s, peak memory (VmHWM) %lld kB = %.1f MB, %lld rows left\n",
                groups, p.exitCode, p.seconds, p.kb, p.kb / 1024.0, b.count(QStringLiteral("Remoto_Pedidos")));
    if (p.exitCode != 0)
        std::printf("%s\n", p.err.right(2000).constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brenvo"));
    // The bare client: --bare CONNECTION-STRING GROUPS CONNECTION-ID prints its seconds.
    if (argc == 5 && qstrcmp(argv[1], "--bare") == 0) {
        try {
            TConnection c(QStringLiteral("bare"));
            c.setConnectionString(QString::fromUtf8(argv[2]));
            c.open();
            std::printf("%.6f\n", BareLoop(c.database(), QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toLongLong()));
            c.close();
            return 0;
        } catch (const EBrenvo &e) {
            std::fprintf(stderr, "bare: %s\n", e.what());
            return 1;
        }
    }
    try {
        const QString only = qEnvironmentVariable("BRENVO_BENCH_ENGINE");
        if (only.isEmpty() || only == QLatin1String("sqlite"))
            runEngine(QStringLiteral("sqlite"));
        if (only == QLatin1String("sqlite"))
            ;
        else if (!qEnvironmentVariable("BRENVO_TEST_PGHOST").isEmpty())
            runEngine(QStringLiteral("postgres"));
        else
            std::printf("\n(PostgreSQL skipped: BRENVO_TEST_PGHOST not set)\n");
    } catch (const EBrenvo &e) {
        std::fprintf(stderr, "intake: %s\n", e.what());
        return 1;
    }
    return 0;
}
