// The production ticket queue against raw TCP printers of this test: a printer that is
// down when the order is taken gets its tickets, each exactly once, whole, alone and in
// order, when it comes back; the intake is not held up by a printer that does not answer;
// claims keep two senders apart and a dead sender's claim is given back; copies, drops,
// a retry asked for by a user, and tickets left by an earlier run.
#include "schemadb.h"

#include "core/printing/production.h"
#include "core/printing/routing.h"
#include "core/printing/spool.h"
#include "core/printing/textprinter.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kPg = QStringLiteral("tst_ticketqueue");

class QuietInteraction : public Interaction {
public:
    void message(const QString &, Icon) override {}
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// A raw printer on a TCP port, in its own thread: it reads each connection to its end and
// keeps the bytes as one job.
class ListenerWorker : public QObject {
    Q_OBJECT
public:
    QMutex lock;
    QList<QByteArray> jobs;

public slots:
    bool listen(quint16 port)
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &ListenerWorker::accept);
        return m_server->listen(QHostAddress::LocalHost, port);
    }
    void stop()
    {
        delete m_server;
        m_server = nullptr;
    }

private slots:
    void accept()
    {
        while (QTcpSocket *s = m_server->nextPendingConnection()) {
            auto *buffer = new QByteArray;
            connect(s, &QTcpSocket::readyRead, s, [s, buffer] { buffer->append(s->readAll()); });
            connect(s, &QTcpSocket::readChannelFinished, s, [s] { s->disconnectFromHost(); });
            connect(s, &QTcpSocket::disconnected, this, [this, s, buffer] {
                buffer->append(s->readAll());
                {
                    QMutexLocker g(&lock);
                    jobs << *buffer;
                }
                delete buffer;
                s->deleteLater();
            });
        }
    }

private:
    QTcpServer *m_server = nullptr;
};

class Listener {
public:
    explicit Listener(quint16 port)
    {
        m_worker.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(&m_worker, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, m_ok),
                                  Q_ARG(quint16, port));
    }
    ~Listener()
    {
        QMetaObject::invokeMethod(&m_worker, "stop", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    QList<QByteArray> jobs()
    {
        QMutexLocker g(&m_worker.lock);
        return m_worker.jobs;
    }

private:
    QThread m_thread;
    ListenerWorker m_worker;
    bool m_ok = false;
};

// A printer that never answers: a listening socket whose accept queue is full, so that
// new connections are neither accepted nor refused.
class StalledPrinter {
public:
    StalledPrinter()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_listen, 0) != 0)
            return;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
            m_fill << c;
        }
        QThread::msleep(100);
    }
    ~StalledPrinter()
    {
        for (int fd : std::as_const(m_fill))
            ::close(fd);
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    // True when a connection really hangs (the kernel drops the handshake).
    bool stalls() const
    {
        TSpoolTarget t;
        t.kind = TSpoolTarget::Socket;
        t.name = QStringLiteral("127.0.0.1");
        t.port = m_port;
        t.display = QStringLiteral("probe");
        const TRawPrintTimeouts saved = RawPrintTimeouts();
        SetRawPrintTimeouts({300, 300});
        QElapsedTimer timer;
        timer.start();
        try {
            SendRawDocument(t, QByteArray("x"), QStringLiteral("probe"));
        } catch (const ERAWPrintError &) {
        }
        SetRawPrintTimeouts(saved);
        return timer.elapsed() >= 250;
    }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    QList<int> m_fill;
};

// A printer that takes a trickle: it accepts, then reads 512 bytes every 100 ms (about
// 5 KB/s) from a small receive buffer, until the sender closes or the test ends.
class SlowPrinter {
public:
    SlowPrinter()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_listen, 4) != 0)
            return;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                pollfd p{m_listen, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const int c = ::accept(m_listen, nullptr, nullptr);
                if (c < 0)
                    continue;
                ++m_connections;
                char buf[512];
                while (!m_stop.load()) {
                    pollfd q{c, POLLIN, 0};
                    if (::poll(&q, 1, 100) <= 0)
                        continue;
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    m_received += n;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                ::close(c);
            }
        });
    }
    ~SlowPrinter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    qint64 received() const { return m_received.load(); }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_int m_connections{0};
    std::atomic<qint64> m_received{0};
};

namespace {

// Unit 1, this station (computer 5), sector 3 COZINHA and 7 BAR, printer 20 on a raw TCP
// port (40 columns, plain text), products 101 (sector 3) and 102 (sector 7) both printed
// on printer 20, table 12 with bill 10001.
class Fixture {
public:
    Fixture(const QString &engine, quint16 port) : db(engine, kPg), port(port)
    {
        Interaction::install(std::make_unique<QuietInteraction>());
        ReleaseAllCaches();
        TTicketQueue::releaseDefault();
        TTicketQueue::setRetryDelays({50, 300});
        TTicketQueue::setStaleClaimSeconds(120);
        SetRawPrintTimeouts({1000, 2000});
        AppState.ComputerID = 5;
        AppState.ComputerName = QStringLiteral("CAIXA01");
        AppState.User.Name = QStringLiteral("MARIA");
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (7, 'BAR')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (20, 'COZINHA', ?)"),
             {printerParams()});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE, Impressora, Setor) VALUES (101, 'PICANHA', 'KG', 20, 3)"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE, Impressora, Setor) VALUES (102, 'CHOPP', 'UN', 20, 7)"));
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo) VALUES (1, 12, 1)"));
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente) VALUES (10001, 17, 12, 1, '0')"));
    }
    ~Fixture()
    {
        TTicketQueue::install(nullptr);
        TTicketQueue::releaseDefault();
        ReleaseAllCaches();
        SetRawPrintTimeouts({});
        TTicketQueue::setRetryDelays({});
        TTicketQueue::setStaleClaimSeconds(120);
        ReleaseAllCaches();
        Interaction::install(nullptr);
    }
    QString printerParams(const QString &keys = QStringLiteral(";COLUNAS=40")) const
    {
        return QStringLiteral("socket://127.0.0.1:%1").arg(port) + keys;
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    // An order of two items in two sectors, both on printer 20: two tickets.
    void order(qint32 code)
    {
        exec(QStringLiteral("INSERT INTO Pedidos (Código, Lançamento, Natureza, Unidade) VALUES (?, 10001, -1, 1)"), {code});
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Setor) VALUES (?, 1, 0, 101, 1, 3)"),
             {code});
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Setor) VALUES (?, 2, 0, 102, 1, 7)"),
             {code});
    }
    TProducaoResult print(qint32 code) { return ImprimeProducao(1, 10001, 17, nullptr, nullptr, 0, 0, code, 0, 12); }
    // The documents of an order, in queue order.
    QList<QByteArray> documents(qint32 order)
    {
        TDataSet ds(db.conn());
        ds.setSQL(QStringLiteral("SELECT Documento FROM FilaDeImpressão WHERE Pedido = :p1 ORDER BY Código"));
        ds.setParamValues({order});
        ds.open();
        QList<QByteArray> list;
        for (ds.first(); !ds.eof(); ds.next())
            list << ds.value(0).toByteArray();
        return list;
    }
    // A ticket queued directly for `params`.
    qint64 enqueue(TTicketQueue &q, const QString &params, const QByteArray &text, qint32 order = 7)
    {
        TTextPrinter *p = TextPrinterByParams(params);
        if (!p)
            return 0;
        TTicketDocument d;
        d.Pedido = order;
        d.Documento = text;
        d.Copias = p->Copias();
        return q.enqueue(d, *p);
    }

    SchemaDb db;
    quint16 port;
};

} // namespace

class TstTicketQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<qint64>("qint64"); }

    void printerDownThenBack_data() { AddEngines(); }
    void printerDownThenBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        TTicketQueue q;
        TTicketQueue::install(&q);
        QSignalSpy failed(&q, &TTicketQueue::ticketFailed);
        QSignalSpy printed(&q, &TTicketQueue::ticketPrinted);
        q.start();

        // The printer is down when the order is taken: both tickets wait, the first one is
        // tried again and again, the second waits behind it.
        f.order(100);
        const TProducaoResult r = f.print(100);
        QCOMPARE(r.Cupons.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 3, 10000);
        QCOMPARE(printed.count(), 0);
        const qint64 first = r.Cupons.at(0).Fila, second = r.Cupons.at(1).Fila;
        for (const QList<QVariant> &signal : std::as_const(failed))
            QCOMPARE(signal.at(0).toLongLong(), first);
        const TTicketRow waiting = q.row(first);
        QCOMPARE(waiting.Status, int(tsAguardando));
        QVERIFY(waiting.Tentativas >= 3);
        QVERIFY(!waiting.Erro.isEmpty());
        QCOMPARE(q.row(second).Tentativas, 0);
        QCOMPARE(q.pending().size(), 2);

        // A ticket for a device that is not a printer is served on this thread meanwhile.
        const qint64 mem = f.enqueue(q, QStringLiteral("MEM:"), "memo\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(q.row(mem).Status, int(tsImpresso), 5000);

        // The printer comes back: each ticket prints exactly once, whole, alone, in order.
        Listener printer(f.port);
        QVERIFY(printer.ok());
        QTRY_COMPARE_WITH_TIMEOUT(q.row(second).Status, int(tsImpresso), 10000);
        QCOMPARE(q.row(first).Status, int(tsImpresso));
        QTRY_COMPARE_WITH_TIMEOUT(printer.jobs().size(), 2, 5000);
        QTest::qWait(600);   // longer than the longest retry delay
        QCOMPARE(printer.jobs(), f.documents(100));
        QVERIFY(q.pending().isEmpty());
        q.stop();
    }

    void intakeNotHeldByDeadPrinter_data() { AddEngines(); }
    void intakeNotHeldByDeadPrinter()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        StalledPrinter stalled;
        if (!stalled.stalls())
            QSKIP("this system refuses connections to a full accept queue instead of ignoring them");
        Fixture f(engine, stalled.port());
        const int connectMs = 8000;
        SetRawPrintTimeouts({connectMs, connectMs});
        TTicketQueue q;
        TTicketQueue::install(&q);
        QSignalSpy failed(&q, &TTicketQueue::ticketFailed);
        q.start();
        f.order(200);
        f.print(200);
        QTest::qWait(200);   // the sender is now waiting for the printer to answer
        // Further orders are queued while the sender still waits: held by the dead
        // printer, three orders would take at least the connect time each.
        QElapsedTimer timer;
        timer.start();
        for (qint32 order = 201; order <= 203; ++order) {
            f.order(order);
            QCOMPARE(f.print(order).Cupons.size(), 2);
        }
        QVERIFY2(timer.elapsed() < connectMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(failed.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 3 * connectMs);
        QCOMPARE(q.pending().size(), 8);
        q.stop();
    }

    // The printer took the ticket but the database went away before the row said so:
    // the print is written down when the database answers again, and neither a later
    // pass nor the stale-claim hand-back sends it a second time.
    void printedWhileDatabaseAway_data() { AddEngines(); }
    void printedWhileDatabaseAway()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        Listener printer(f.port);
        QVERIFY(printer.ok());
        if (f.db.sqlite()) {
            f.exec(QStringLiteral("CREATE TRIGGER tr_fora_do_ar BEFORE UPDATE ON FilaDeImpressão WHEN NEW.Status = 2\n"
                                  "BEGIN SELECT RAISE(ABORT, 'fora do ar'); END"));
        } else {
            f.exec(QStringLiteral("CREATE FUNCTION fn_fora_do_ar() RETURNS trigger LANGUAGE plpgsql AS $$\n"
                                  "BEGIN\n  IF NEW.Status = 2 THEN RAISE EXCEPTION 'fora do ar'; END IF;\n  RETURN NEW;\nEND\n$$"));
            f.exec(QStringLiteral("CREATE TRIGGER tr_fora_do_ar BEFORE UPDATE ON FilaDeImpressão FOR EACH ROW "
                                  "EXECUTE FUNCTION fn_fora_do_ar()"));
        }
        TTicketQueue q;
        const qint64 id = f.enqueue(q, f.printerParams(), "once\r\n");
        QVERIFY(id > 0);
        QTRY_COMPARE(printer.jobs().size(), 1);
        QCOMPARE(q.row(id).Status, int(tsEnviando));

        TTicketQueue::setStaleClaimSeconds(0);
        QTest::qWait(20);
        try {
            q.sendPending();   // still cannot write: nothing is sent again
        } catch (const EBrenvo &) {
        }
        f.exec(f.db.sqlite() ? QStringLiteral("DROP TRIGGER tr_fora_do_ar")
                             : QStringLiteral("DROP TRIGGER tr_fora_do_ar ON FilaDeImpressão"));
        q.sendPending();
        q.sendPending();
        TTicketQueue::setStaleClaimSeconds(120);
        QCOMPARE(q.row(id).Status, int(tsImpresso));
        QTest::qWait(200);
        QCOMPARE(printer.jobs(), QList<QByteArray>{QByteArray("once\r\n")});
    }

    void claimsAndStaleClaims_data() { AddEngines(); }
    void claimsAndStaleClaims()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        // Two inline queues: this process's and another sender on its own connection.
        std::unique_ptr<TConnection> other = f.db.conn()->openCopy(QStringLiteral("cnOutro"));
        TTicketQueue a;
        TTicketQueue b(other.get());
        const qint64 id = f.enqueue(a, f.printerParams(), "ticket\r\n");
        QVERIFY(id > 0);
        QCOMPARE(a.row(id).Status, int(tsAguardando));
        QCOMPARE(a.row(id).Tentativas, 1);

        // Another sender holds the ticket: nobody else sends it.
        f.exec(QStringLiteral("UPDATE FilaDeImpressão SET Status = 1, Envio = 424242, DataDeEdição = ? WHERE Código = ?"),
               {QDateTime::currentDateTime(), id});
        Listener printer(f.port);
        QVERIFY(printer.ok());
        QTest::qWait(100);
        QCOMPARE(a.sendPending(), 0);
        QCOMPARE(b.sendPending(), 0);
        QString reason;
        QVERIFY(!a.drop(id, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, o cupom %1 está sendo enviado à impressora neste momento.").arg(id));
        QVERIFY(printer.jobs().isEmpty());

        // That sender died: after the stale time its claim is given back and the ticket
        // prints once, by one sender only.
        TTicketQueue::setStaleClaimSeconds(1);
        QTest::qWait(1200);
        QCOMPARE(b.sendPending() + a.sendPending(), 1);
        QCOMPARE(a.row(id).Status, int(tsImpresso));
        QCOMPARE(printer.jobs(), QList<QByteArray>{QByteArray("ticket\r\n")});
    }

    void copiesAndDrops_data() { AddEngines(); }
    void copiesAndDrops()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        TTicketQueue q;
        QSignalSpy dropped(&q, &TTicketQueue::ticketDropped);
        // A waiting ticket dropped by a user never prints.
        const qint64 gone = f.enqueue(q, f.printerParams(QStringLiteral(";COLUNAS=40;CÓPIAS=2")), "gone\r\n");
        QCOMPARE(q.row(gone).Status, int(tsAguardando));
        QVERIFY(q.drop(gone));
        QCOMPARE(dropped.count(), 1);
        QCOMPARE(q.row(gone).Status, int(tsDescartado));
        QString reason;
        QVERIFY(!q.drop(gone, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, o cupom %1 já foi descartado.").arg(gone));
        QVERIFY(!q.drop(987654, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, cupom 987654 não encontrado na fila de impressão."));

        // Each copy is a job of its own.
        Listener printer(f.port);
        QVERIFY(printer.ok());
        const qint64 two = f.enqueue(q, f.printerParams(QStringLiteral(";COLUNAS=40;CÓPIAS=2")), "twice\r\n");
        QCOMPARE(q.row(two).Status, int(tsImpresso));
        QCOMPARE(q.row(two).Copias, 0);
        QTRY_COMPARE_WITH_TIMEOUT(printer.jobs().size(), 2, 5000);
        QCOMPARE(printer.jobs(), (QList<QByteArray>{"twice\r\n", "twice\r\n"}));
        QCOMPARE(q.sendPending(), 0);
        QVERIFY(!q.drop(two, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, o cupom %1 já foi impresso.").arg(two));
    }

    // "Tentar agora" on a ticket waiting behind an earlier one of the same printer: both
    // are due at once and print in their order; a ticket that is not waiting says why.
    void retryNow_data() { AddEngines(); }
    void retryNow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        TTicketQueue::setRetryDelays({600000, 600000});
        TTicketQueue q;
        const qint64 first = f.enqueue(q, f.printerParams(), "first\r\n");
        const qint64 second = f.enqueue(q, f.printerParams(), "second\r\n");
        QCOMPARE(q.row(first).Tentativas, 1);
        QCOMPARE(q.row(second).Tentativas, 0);
        Listener printer(f.port);
        QVERIFY(printer.ok());
        QCOMPARE(q.sendPending(), 0);   // the first is not due for ten minutes
        QVERIFY(printer.jobs().isEmpty());

        QSignalSpy printed(&q, &TTicketQueue::ticketPrinted);
        QVERIFY(q.retryNow(second));
        QCOMPARE(printed.count(), 2);
        QCOMPARE(q.row(first).Status, int(tsImpresso));
        QCOMPARE(q.row(second).Status, int(tsImpresso));
        QTRY_COMPARE_WITH_TIMEOUT(printer.jobs().size(), 2, 5000);
        QCOMPARE(printer.jobs(), (QList<QByteArray>{"first\r\n", "second\r\n"}));

        QString reason;
        QVERIFY(!q.retryNow(first, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, o cupom %1 já foi impresso.").arg(first));
        QVERIFY(!q.retryNow(987654, &reason));
        QCOMPARE(reason, QStringLiteral("Desculpe, cupom 987654 não encontrado na fila de impressão."));
    }

    void ticketsOfAnEarlierRun_data() { AddEngines(); }
    void ticketsOfAnEarlierRun()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        qint64 id = 0;
        {
            TTicketQueue earlier;
            id = f.enqueue(earlier, f.printerParams(), "left over\r\n");
            QCOMPARE(earlier.row(id).Status, int(tsAguardando));
        }
        // A new run: the printer objects are gone; the sender opens the printer again from
        // the string kept with the ticket.
        ReleaseAllCaches();
        Listener printer(f.port);
        QVERIFY(printer.ok());
        TTicketQueue q;
        QSignalSpy printed(&q, &TTicketQueue::ticketPrinted);
        q.start();
        QTRY_COMPARE_WITH_TIMEOUT(printed.count(), 1, 10000);
        QCOMPARE(printed.first().at(0).toLongLong(), id);
        QCOMPARE(printer.jobs(), QList<QByteArray>{QByteArray("left over\r\n")});
        q.stop();
    }

    // A printer that takes a trickle of bytes holds up only its own tickets: the other
    // printer's tickets print meanwhile. A stop abandons the slow send at once and the
    // ticket stays queued, due at the next start; a document that outlasts its total time
    // goes back to the queue as a failure.
    void slowPrinterHoldsOnlyItself_data() { AddEngines(); }
    void slowPrinterHoldsOnlyItself()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SlowPrinter slow;
        QVERIFY(slow.port() != 0);
        Fixture f(engine, FreePort());
        Listener fast(f.port);
        QVERIFY(fast.ok());
        const QString slowParams = QStringLiteral("socket://127.0.0.1:%1;COLUNAS=40").arg(slow.port());
        const QByteArray big(400 * 1024, 'x');   // more than a minute at the slow printer's pace

        TTicketQueue q;
        TTicketQueue::install(&q);
        q.start();
        const qint64 held = f.enqueue(q, slowParams, big, 1);
        QTRY_VERIFY_WITH_TIMEOUT(slow.received() > 0, 5000);
        QList<qint64> quick;
        for (int i = 0; i < 5; ++i)
            quick << f.enqueue(q, f.printerParams(), QByteArray("fast ") + QByteArray::number(i) + "\r\n", 10 + i);
        QTRY_COMPARE_WITH_TIMEOUT(fast.jobs().size(), 5, 5000);
        for (qint64 id : std::as_const(quick))
            QTRY_COMPARE_WITH_TIMEOUT(q.row(id).Status, int(tsImpresso), 2000);
        QCOMPARE(q.row(held).Status, int(tsEnviando));

        QElapsedTimer stopping;
        stopping.start();
        q.stop();
        QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));
        TTicketRow r = q.row(held);
        QCOMPARE(r.Status, int(tsAguardando));
        QCOMPARE(r.Tentativas, 0);
        QVERIFY(!r.ProximaTentativa.isValid());
        QVERIFY2(r.Erro.contains(QStringLiteral("interrompido")), qPrintable(r.Erro));

        // The total time of one document: the send is given up and retried later.
        SetRawPrintTimeouts({1000, 2000, 1500});
        QSignalSpy failed(&q, &TTicketQueue::ticketFailed);
        q.start();
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 8000);
        QCOMPARE(failed.first().at(0).toLongLong(), held);
        QVERIFY2(failed.first().at(3).toString().contains(QStringLiteral("documento inteiro em 1.5 s")),
                 qPrintable(failed.first().at(3).toString()));
        q.stop();
        r = q.row(held);
        QCOMPARE(r.Status, int(tsAguardando));
        QVERIFY(r.Tentativas >= 1);
        QCOMPARE(fast.jobs().size(), 5);
    }

    // A run that ended in the middle of a send left its claim: the station's next start
    // gives it back at once and it prints. A claim of a live run, or one that names no
    // run, waits for the stale-claim time.
    void claimsOfAnEndedRun_data() { AddEngines(); }
    void claimsOfAnEndedRun()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture f(engine, FreePort());
        const qint64 savedConnection = AppState.ConnectionID;
        AppState.ConnectionID = 77;
        QList<qint64> ids;
        {
            TTicketQueue earlier;
            for (const char *text : {"dead\r\n", "alive\r\n", "unknown\r\n"})
                ids << f.enqueue(earlier, f.printerParams(), text);
        }
        QCOMPARE(TTicketQueue::ClaimConnection(TTicketQueue::ClaimToken(999)), qint64(999));
        QCOMPARE(TTicketQueue::ClaimConnection(TTicketQueue::ClaimToken(0)), qint64(0));
        const QList<qint64> tokens{TTicketQueue::ClaimToken(999), TTicketQueue::ClaimToken(77), 12345};
        for (int i = 0; i < 3; ++i)
            f.exec(QStringLiteral("UPDATE FilaDeImpressão SET Status = 1, Envio = ?, PróximaTentativa = NULL, "
                                  "DataDeEdição = ? WHERE Código = ?"),
                   {tokens.at(i), QDateTime::currentDateTime(), ids.at(i)});

        Listener printer(f.port);
        QVERIFY(printer.ok());
        TTicketQueue q;
        q.start();
        QTRY_COMPARE_WITH_TIMEOUT(q.row(ids.at(0)).Status, int(tsImpresso), 5000);
        QTest::qWait(300);
        QCOMPARE(q.row(ids.at(1)).Status, int(tsEnviando));
        QCOMPARE(q.row(ids.at(2)).Status, int(tsEnviando));
        QCOMPARE(printer.jobs(), QList<QByteArray>{QByteArray("dead\r\n")});
        q.stop();
        AppState.ConnectionID = savedConnection;
    }

    void retryDelaysGrow()
    {
        TTicketQueue::setRetryDelays({100, 1000});
        QCOMPARE(TTicketQueue::retryDelayMs(1), 100);
        QCOMPARE(TTicketQueue::retryDelayMs(2), 200);
        QCOMPARE(TTicketQueue::retryDelayMs(4), 800);
        QCOMPARE(TTicketQueue::retryDelayMs(5), 1000);
        QCOMPARE(TTicketQueue::retryDelayMs(500), 1000);
        TTicketQueue::setRetryDelays({});
    }
};

QTEST_GUILESS_MAIN(TstTicketQueue)
#include "tst_ticketqueue.moc"
