#include "core/printing/ticketqueue.h"
#include "core/printing/routing.h"
#include "core/printing/spool.h"
#include "core/printing/textprinter.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/registration.h"
#include "core/db/statements.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <atomic>
#include <functional>

namespace {

constexpr int kIdlePollMs = 15000;          // looks for tickets queued by other processes
constexpr int kHousekeepingMs = 60000;      // stale claims and old rows
constexpr int kErrorLength = 250;

QMutex g_settingsLock;
TRetryDelays g_delays;
int g_staleSeconds = 120;

QDateTime Now() { return QDateTime::currentDateTime(); }

// A printer as the queue knows it: where its documents go.
struct Destination {
    TSpoolTarget target;
    bool physical = false;
};

} // namespace

namespace TicketQueueDetail {

// What the queue's thread and the sender thread share.
struct Shared {
    QMutex lock;
    QHash<QString, Destination> destinations;   // by parameter string
    // This queue's claim mark. A queue of a registered run marks its claims with a
    // negative number that carries its connection (ClaimToken), so that a later run of
    // the station can tell a claim of a dead process from one of a live one.
    qint64 token = 0;
    std::atomic_int computer{0};
    std::atomic_bool stopping{false};

    bool destination(const QString &params, Destination &out)
    {
        QMutexLocker g(&lock);
        const auto it = destinations.constFind(params);
        if (it == destinations.constEnd())
            return false;
        out = *it;
        return true;
    }
    void record(const QString &params, const TSpoolTarget &target)
    {
        QMutexLocker g(&lock);
        destinations.insert(params, Destination{target, target.isPhysical()});
    }

    // Printer strings this thread could not open, and when it last tried (queue's thread).
    QHash<QString, qint64> unresolvedAt;

    // Tickets whose bytes reached the printer but whose row could not be updated (the
    // database went away in between): ticket -> copies still to print (0: all printed).
    // They are written back first thing once the database answers again, and their
    // claims are never handed out meanwhile, so a lost update never prints a ticket twice.
    QHash<qint64, int> unmarked;
    void setUnmarked(qint64 codigo, int copies)
    {
        QMutexLocker g(&lock);
        unmarked.insert(codigo, copies);
    }
    QHash<qint64, int> unmarkedNow()
    {
        QMutexLocker g(&lock);
        return unmarked;
    }
    void marked(qint64 codigo)
    {
        QMutexLocker g(&lock);
        unmarked.remove(codigo);
    }
    bool isUnmarked(qint64 codigo)
    {
        QMutexLocker g(&lock);
        return unmarked.contains(codigo);
    }
};

// Writes back what was printed while the database was away (see Shared::unmarked).
void WriteBackUnmarked(TConnection *conn, Shared *shared)
{
    const QHash<qint64, int> pending = shared->unmarkedNow();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (it.value() <= 0)
            ExecSQL(conn,
                    QStringLiteral("UPDATE FilaDeImpressão SET Status = 2, Cópias = 0, Erro = NULL, DataDaImpressão = :p1,\n"
                                   "  DataDeEdição = :p1\n"
                                   "WHERE (Código = :p2) AND (Status = 1) AND (Envio = :p3)"),
                    {Now(), it.key(), shared->token}, 0, false);
        else
            ExecSQL(conn,
                    QStringLiteral("UPDATE FilaDeImpressão SET Status = 0, Envio = NULL, Cópias = :p1, PróximaTentativa = NULL,\n"
                                   "  DataDeEdição = :p2\n"
                                   "WHERE (Código = :p3) AND (Status = 1) AND (Envio = :p4)"),
                    {it.value(), Now(), it.key(), shared->token}, 0, false);
        shared->marked(it.key());
    }
}

// One pass over the waiting tickets of this station, on one connection and thread.
struct Pass {
    TConnection *conn = nullptr;
    Shared *shared = nullptr;
    bool physical = true;       // may send to printers (socket, CUPS, device)
    bool local = true;          // may serve "MEM:" and the desktop's file devices
    QString onlyPrinter;        // when set, only this printer's tickets
    // When set, the printers' tickets are handed to their own senders (by parameter
    // string) instead of being sent by this pass.
    std::function<void(const QString &params)> dispatch;
    // Where a printer string goes; false when this thread cannot tell.
    std::function<bool(const QString &params, Destination &out)> destinationOf;
    std::function<void(qint64, qint32, const QString &)> printed;
    std::function<void(qint64, qint32, const QString &, const QString &, int)> failed;
    std::function<void(const QString &)> needPrinter;

    int printedCount = 0;
    qint64 nextDueMs = -1;      // the earliest retry this pass scheduled, from now

    void run();

private:
    enum Outcome { Sent, Failed, NotClaimed };
    struct Waiting {
        qint64 codigo;
        QString impressora;
        qint32 pedido;
        bool due;
        QDateTime next;
    };
    Outcome send(const Waiting &w, const Destination &d);
    void noteRetry(qint64 delayMs) { nextDueMs = nextDueMs < 0 ? delayMs : std::min(nextDueMs, delayMs); }
};

void Pass::run()
{
    WriteBackUnmarked(conn, shared);
    TDataSet ds(conn);
    ds.setSQL(QStringLiteral("SELECT Código, Impressora, Pedido,\n"
                             "  CASE WHEN (PróximaTentativa IS NULL) OR (PróximaTentativa <= :p1) THEN 1 ELSE 0 END Devido,\n"
                             "  PróximaTentativa\n"
                             "FROM FilaDeImpressão\n"
                             "WHERE (Computador = :p2) AND (Status = 0)\n"
                             "ORDER BY Código"));
    ds.setParamValues({Now(), shared->computer.load()});
    ds.open();

    // Tickets by printer, each printer's in queue order.
    QList<QString> order;
    QHash<QString, QList<Waiting>> byPrinter;
    for (ds.first(); !ds.eof(); ds.next()) {
        Waiting w{DbToInt64(ds.value(0)), DbToText(ds.value(1)), DbToInt(ds.value(2)), DbToInt(ds.value(3)) == 1,
                  DbToDateTime(ds.value(4))};
        if (!onlyPrinter.isNull() && w.impressora != onlyPrinter)
            continue;
        if (!byPrinter.contains(w.impressora))
            order << w.impressora;
        byPrinter[w.impressora] << w;
    }
    ds.close();

    for (const QString &params : std::as_const(order)) {
        if (shared->stopping.load())
            return;
        const QList<Waiting> &list = byPrinter[params];
        // The oldest ticket of a printer goes first; while it waits for its next attempt
        // the later ones wait behind it.
        if (!list.first().due) {
            // Only to set the timer: the due flag itself is decided by the database.
            const QDateTime next = list.first().next;
            noteRetry(next.isValid() ? std::clamp<qint64>(QDateTime::currentDateTime().msecsTo(next), 100, kIdlePollMs)
                                     : kIdlePollMs);
            continue;
        }
        Destination d;
        if (!destinationOf(params, d) || (d.physical && !physical) || (!d.physical && !local)) {
            needPrinter(params);
            continue;
        }
        if (d.physical && dispatch) {
            dispatch(params);
            continue;
        }
        for (const Waiting &w : list) {
            if (shared->stopping.load())
                return;
            const Outcome o = send(w, d);
            if (o == Sent)
                ++printedCount;
            else if (o == Failed)
                break;
        }
    }
}

Pass::Outcome Pass::send(const Waiting &w, const Destination &d)
{
    const qint64 token = shared->token;
    // The claim: exactly one sender turns a waiting ticket into one being sent.
    // Test hook: widens the moment between the printer taking a ticket and the row
    // saying so, for the tests that kill a station there.
    static const int pauseAfterPrintMs = qEnvironmentVariableIntValue("BRENVO_TEST_PAUSE_AFTER_PRINT_MS");
    const int claimed = ExecSQL(conn,
                                QStringLiteral("UPDATE FilaDeImpressão SET Status = 1, Envio = :p1, "
                                               "Tentativas = Tentativas + 1, DataDeEdição = :p2\n"
                                               "WHERE (Código = :p3) AND (Status = 0)"),
                                {token, Now(), w.codigo}, 0, false);
    if (claimed != 1)
        return NotClaimed;

    TDataSet ds(conn);
    ds.setSQL(QStringLiteral("SELECT Documento, Cópias, Tentativas FROM FilaDeImpressão WHERE Código = :p1"));
    ds.setParamValues({w.codigo});
    ds.open();
    ds.first();
    const QByteArray document = ds.value(0).toByteArray();
    int copies = std::clamp(DbToInt(ds.value(1)), 0, 10);
    const int attempts = DbToInt(ds.value(2));
    ds.close();

    const QString docName = PrintDocumentName();
    while (copies > 0) {
        try {
            switch (d.target.kind) {
            case TSpoolTarget::None:
                break;
            case TSpoolTarget::ShellOpen:
            case TSpoolTarget::ShellPrint:
                SendShellDocument(d.target, document, docName);
                break;
            default:
                SendRawDocument(d.target, document, docName, &shared->stopping);
                break;
            }
        } catch (const ERAWPrintErrorCancelled &e) {
            // The program is stopping: the ticket goes back to the queue as it was, due
            // at once at the next start, and this attempt does not count.
            ExecSQL(conn,
                    QStringLiteral("UPDATE FilaDeImpressão SET Status = 0, Envio = NULL, Cópias = :p1, Erro = :p2,\n"
                                   "  PróximaTentativa = NULL, Tentativas = Tentativas - 1, DataDeEdição = :p3\n"
                                   "WHERE (Código = :p4) AND (Status = 1) AND (Envio = :p5)"),
                    {copies, e.Detail().left(kErrorLength), Now(), w.codigo, token}, 0, false);
            return Failed;
        } catch (const ERAWPrintError &e) {
            const int delay = TTicketQueue::retryDelayMs(attempts);
            const QString error = e.message().simplified().left(kErrorLength);
            ExecSQL(conn,
                    QStringLiteral("UPDATE FilaDeImpressão SET Status = 0, Envio = NULL, Cópias = :p1, Erro = :p2,\n"
                                   "  PróximaTentativa = :p3, DataDeEdição = :p4\n"
                                   "WHERE (Código = :p5) AND (Status = 1) AND (Envio = :p6)"),
                    {copies, error, Now().addMSecs(delay), Now(), w.codigo, token}, 0, false);
            noteRetry(delay);
            failed(w.codigo, w.pedido, w.impressora, error, attempts);
            return Failed;
        }
        --copies;
        if (pauseAfterPrintMs > 0)
            QThread::msleep(std::min(pauseAfterPrintMs, 5000));
        // Each copy the printer took is counted at once: a retry prints only the rest.
        if (copies > 0) {
            try {
                ExecSQL(conn,
                        QStringLiteral("UPDATE FilaDeImpressão SET Cópias = :p1, DataDeEdição = :p2\n"
                                       "WHERE (Código = :p3) AND (Envio = :p4)"),
                        {copies, Now(), w.codigo, token}, 0, false);
            } catch (...) {
                shared->setUnmarked(w.codigo, copies);
                throw;
            }
        }
    }
    try {
        ExecSQL(conn,
                QStringLiteral("UPDATE FilaDeImpressão SET Status = 2, Cópias = 0, Erro = NULL, DataDaImpressão = :p1,\n"
                               "  DataDeEdição = :p1\n"
                               "WHERE (Código = :p2) AND (Status = 1) AND (Envio = :p3)"),
                {Now(), w.codigo, token}, 0, false);
    } catch (...) {
        // Printed, but not written down: the row keeps its claim until it is.
        shared->setUnmarked(w.codigo, 0);
        throw;
    }
    printed(w.codigo, w.pedido, w.impressora);
    return Sent;
}

// Gives back the claims of senders that stopped in the middle of a send, and deletes the
// printed and dropped rows of this station older than purgeDays.
void Housekeeping(TConnection *conn, Shared *shared, const std::function<void(LogLevel, const QString &)> &log)
{
    const QDateTime limit = Now().addSecs(-TTicketQueue::staleClaimSeconds());
    const int computer = shared->computer.load();
    TDataSet ds(conn);
    // Claims of this queue too: one whose claim went through while its answer was lost
    // never reached the printer (what did reach it is kept in `unmarked`).
    ds.setSQL(QStringLiteral("SELECT Código, Pedido, Impressora FROM FilaDeImpressão\n"
                             "WHERE (Computador = :p1) AND (Status = 1) AND (DataDeEdição < :p2)"));
    ds.setParamValues({computer, limit});
    ds.open();
    for (ds.first(); !ds.eof(); ds.next()) {
        const qint64 codigo = DbToInt64(ds.value(0));
        if (shared->isUnmarked(codigo))
            continue;
        const int n = ExecSQL(conn,
                              QStringLiteral("UPDATE FilaDeImpressão SET Status = 0, Envio = NULL, Erro = :p1, "
                                             "PróximaTentativa = NULL, DataDeEdição = :p2\n"
                                             "WHERE (Código = :p3) AND (Status = 1) AND (DataDeEdição < :p4)"),
                              {QStringLiteral("Envio interrompido; o cupom será enviado novamente."), Now(), codigo,
                               limit},
                              0, false);
        if (n == 1)
            log(LogLevel::Warning,
                QStringLiteral("Cupom %1 do pedido %2 para \"%3\": envio interrompido, o cupom volta para a fila.")
                    .arg(codigo)
                    .arg(DbToInt(ds.value(1)))
                    .arg(PrinterParamsDevice(DbToText(ds.value(2)))));
    }
    ds.close();
    ExecSQL(conn,
            QStringLiteral("DELETE FROM FilaDeImpressão WHERE (Computador = :p1) AND (Status IN (2, 3)) AND (DataDeEdição < :p2)"),
            {computer, Now().addDays(-TTicketQueue::purgeDays)}, 0, false);
}

// A background sender: lives in its own thread with its own connection. The queue keeps
// one per printer (`printer` is its parameter string), which sends that printer's tickets
// and nothing else, so a slow or hung printer delays only its own tickets; and one
// without a printer, which looks for waiting tickets, hands each printer's to its sender
// and does the housekeeping.
class Sender : public QObject {
    Q_OBJECT
public:
    Sender(std::shared_ptr<Shared> shared, TConnection *source, const QString &printer = QString())
        : m_shared(std::move(shared)), m_source(source), m_printer(printer)
    {
    }

public slots:
    void init()
    {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &Sender::pass);
        try {
            m_conn = m_source->openCopy(QStringLiteral("cnFilaDeImpressao"));
        } catch (const EBrenvo &e) {
            emit logLine(int(LogLevel::Error),
                         QStringLiteral("Fila de impressão: não foi possível conectar ao banco de dados: ") + e.message());
        }
        m_timer->start(0);
    }
    void wake()
    {
        if (m_timer)
            m_timer->start(0);
    }
    void shutdown()
    {
        if (m_timer)
            m_timer->stop();
        m_conn.reset();
    }

signals:
    void printed(qint64 codigo, qint32 pedido, const QString &impressora);
    void failed(qint64 codigo, qint32 pedido, const QString &impressora, const QString &erro, int tentativas);
    void needPrinter(const QString &params);
    void dispatch(const QString &params);            // a printer whose tickets are due
    void logLine(int level, const QString &text);   // a LogLevel, across threads

private slots:
    void pass()
    {
        if (m_shared->stopping.load())
            return;
        int next = kIdlePollMs;
        try {
            if (!m_conn)
                m_conn = m_source->openCopy(QStringLiteral("cnFilaDeImpressao"));
            auto log = [this](LogLevel level, const QString &text) { emit logLine(int(level), text); };
            if (m_printer.isNull() && (!m_housekeeping.isValid() || m_housekeeping.elapsed() >= kHousekeepingMs)) {
                Housekeeping(m_conn.get(), m_shared.get(), log);
                m_housekeeping.start();
            }
            Pass p;
            p.conn = m_conn.get();
            p.shared = m_shared.get();
            p.physical = true;
            p.local = false;
            p.onlyPrinter = m_printer;
            if (m_printer.isNull())
                p.dispatch = [this](const QString &params) { emit dispatch(params); };
            p.destinationOf = [this](const QString &params, Destination &d) { return m_shared->destination(params, d); };
            p.printed = [this](qint64 c, qint32 o, const QString &i) { emit printed(c, o, i); };
            p.failed = [this](qint64 c, qint32 o, const QString &i, const QString &e, int t) { emit failed(c, o, i, e, t); };
            p.needPrinter = [this](const QString &params) { emit needPrinter(params); };
            p.run();
            if (p.nextDueMs >= 0)
                next = int(std::min<qint64>(next, p.nextDueMs));
            m_lastError.clear();
        } catch (const std::exception &e) {
            // The database is out of reach: try again later on a new connection, and say
            // it once.
            m_conn.reset();
            const QString text = QString::fromUtf8(e.what());
            if (text != m_lastError)
                emit logLine(int(LogLevel::Error), QStringLiteral("Fila de impressão: ") + text);
            m_lastError = text;
            // Printed tickets not yet written down: try again soon, before the stale-claim
            // time lets another station take them back.
            if (!m_shared->unmarkedNow().isEmpty())
                next = 1000;
        }
        if (!m_shared->stopping.load())
            m_timer->start(std::max(next, 10));
    }

private:
    std::shared_ptr<Shared> m_shared;
    TConnection *m_source;
    QString m_printer;   // null: the dispatcher
    std::unique_ptr<TConnection> m_conn;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_housekeeping;
    QString m_lastError;
};

} // namespace TicketQueueDetail

using namespace TicketQueueDetail;

// ---------------------------------------------------------------------------------------
// Settings

TRetryDelays TTicketQueue::retryDelays()
{
    QMutexLocker g(&g_settingsLock);
    return g_delays;
}

void TTicketQueue::setRetryDelays(const TRetryDelays &delays)
{
    QMutexLocker g(&g_settingsLock);
    g_delays.firstMs = std::max(1, delays.firstMs);
    g_delays.maxMs = std::max(g_delays.firstMs, delays.maxMs);
}

int TTicketQueue::retryDelayMs(int attempts)
{
    const TRetryDelays d = retryDelays();
    qint64 delay = d.firstMs;
    for (int i = 1; i < attempts && delay < d.maxMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, d.maxMs));
}

int TTicketQueue::staleClaimSeconds()
{
    QMutexLocker g(&g_settingsLock);
    return g_staleSeconds;
}

void TTicketQueue::setStaleClaimSeconds(int seconds)
{
    QMutexLocker g(&g_settingsLock);
    g_staleSeconds = std::max(1, seconds);
}

// ---------------------------------------------------------------------------------------
// The queue

qint64 TTicketQueue::ClaimToken(qint64 connectionId)
{
    const quint64 random = QRandomGenerator::global()->generate64();
    if (connectionId > 0 && connectionId < (qint64(1) << 40))
        return -((connectionId << 20) | qint64(random & 0xFFFFF));
    return qint64(random & 0x3FFFFFFFFFFFFFFFULL) + 1;
}

qint64 TTicketQueue::ClaimConnection(qint64 token) { return token < 0 ? (-token) >> 20 : 0; }

int TTicketQueue::releaseDeadClaims()
{
    TConnection *conn = connection();
    TDataSet ds(conn);
    ds.setSQL(QStringLiteral("SELECT Código, Pedido, Impressora, Envio FROM FilaDeImpressão\n"
                             "WHERE (Computador = :p1) AND (Status = 1)"));
    ds.setParamValues({AppState.ComputerID});
    ds.open();
    struct Claim {
        qint64 codigo;
        qint32 pedido;
        QString impressora;
        qint64 envio;
    };
    QList<Claim> claims;
    for (ds.first(); !ds.eof(); ds.next())
        claims.append({DbToInt64(ds.value(0)), DbToInt(ds.value(1)), DbToText(ds.value(2)), DbToInt64(ds.value(3))});
    ds.close();
    int released = 0;
    QHash<qint64, bool> alive;
    for (const Claim &c : std::as_const(claims)) {
        const qint64 owner = ClaimConnection(c.envio);
        if (owner <= 0 || c.envio == m_shared->token || m_shared->isUnmarked(c.codigo))
            continue;
        if (!alive.contains(owner))
            alive.insert(owner, owner == AppState.ConnectionID || ConnectionAlive(owner));
        if (alive.value(owner))
            continue;
        const int n = ExecSQL(conn,
                              QStringLiteral("UPDATE FilaDeImpressão SET Status = 0, Envio = NULL, Erro = :p1, "
                                             "PróximaTentativa = NULL, DataDeEdição = :p2\n"
                                             "WHERE (Código = :p3) AND (Status = 1) AND (Envio = :p4)"),
                              {QStringLiteral("Envio interrompido pelo fim do programa; o cupom será enviado novamente."),
                               Now(), c.codigo, c.envio},
                              0, false);
        if (n != 1)
            continue;
        ++released;
        LogLine(LogLevel::Warning,
                QStringLiteral("Cupom %1 do pedido %2 para \"%3\": o envio anterior foi interrompido pelo fim do "
                               "programa; o cupom volta para a fila e pode sair repetido.")
                    .arg(c.codigo)
                    .arg(c.pedido)
                    .arg(PrinterParamsDevice(c.impressora)));
    }
    return released;
}

namespace {
QPointer<TTicketQueue> g_installed;
TTicketQueue *g_default = nullptr;
} // namespace

TTicketQueue::TTicketQueue(TConnection *connection, QObject *parent)
    : QObject(parent), m_connection(connection), m_shared(std::make_shared<Shared>())
{
    // A random mark per queue: a claim of this queue is never taken for another's.
    m_shared->token = ClaimToken(AppState.ConnectionID);
    m_shared->computer = AppState.ComputerID;
}

TTicketQueue::~TTicketQueue()
{
    stop();
    if (g_default == this)
        g_default = nullptr;
}

TTicketQueue *TTicketQueue::current()
{
    if (g_installed)
        return g_installed.data();
    if (!g_default)
        g_default = new TTicketQueue(nullptr);
    return g_default;
}

void TTicketQueue::install(TTicketQueue *queue) { g_installed = queue; }

void TTicketQueue::releaseDefault()
{
    delete g_default;
    g_default = nullptr;
}

TConnection *TTicketQueue::connection() const
{
    TConnection *c = m_connection ? m_connection : DefaultConnection();
    if (!c)
        throw EBrenvo(QStringLiteral("Aplicativo não conectado."));
    return c;
}

Sender *TTicketQueue::newSender(QThread *&thread, const QString &printer)
{
    thread = new QThread;
    thread->setObjectName(printer.isNull() ? QStringLiteral("FilaDeImpressao")
                                           : QStringLiteral("Impressora:") + PrinterParamsDevice(printer).left(40));
    auto *sender = new Sender(m_shared, connection(), printer);
    sender->moveToThread(thread);
    connect(sender, &Sender::printed, this, &TTicketQueue::onPrinted);
    connect(sender, &Sender::failed, this, &TTicketQueue::onFailed);
    connect(sender, &Sender::needPrinter, this, &TTicketQueue::onNeedPrinter);
    connect(sender, &Sender::dispatch, this, &TTicketQueue::wakePrinter);
    connect(sender, &Sender::logLine, this, &TTicketQueue::onLogLine);
    thread->start();
    QMetaObject::invokeMethod(sender, "init", Qt::QueuedConnection);
    return sender;
}

void TTicketQueue::start()
{
    if (m_thread)
        return;
    m_shared->stopping = false;
    m_shared->computer = AppState.ComputerID;
    if (m_shared->unmarkedNow().isEmpty())
        m_shared->token = ClaimToken(AppState.ConnectionID);
    // Claims that an earlier run of this station left when it ended in the middle of a
    // send are given back now rather than after the stale-claim time.
    try {
        releaseDeadClaims();
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Error, QStringLiteral("Fila de impressão: ") + e.message());
    }
    m_sender = newSender(m_thread, QString());
}

void TTicketQueue::wakePrinter(const QString &params)
{
    if (!m_sender || m_shared->stopping.load())
        return;
    auto it = m_printerSenders.find(params);
    if (it == m_printerSenders.end()) {
        PrinterSender ps;
        ps.sender = newSender(ps.thread, params);
        it = m_printerSenders.insert(params, ps);
        return;   // a new sender makes its first pass at once
    }
    QMetaObject::invokeMethod(it->sender, "wake", Qt::QueuedConnection);
}

void TTicketQueue::stop()
{
    if (!m_thread)
        return;
    // Every sender sees the stop at once: a send in progress is abandoned within a
    // fraction of a second and its ticket stays queued.
    m_shared->stopping = true;
    auto finish = [](Sender *sender, QThread *thread) {
        QMetaObject::invokeMethod(sender, "shutdown", Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete sender;
        delete thread;
    };
    for (const PrinterSender &ps : std::as_const(m_printerSenders))
        finish(ps.sender, ps.thread);
    m_printerSenders.clear();
    finish(m_sender, m_thread);
    m_sender = nullptr;
    m_thread = nullptr;
}

bool TTicketQueue::running() const { return m_thread != nullptr; }

void TTicketQueue::drainAndStop(int maxMs)
{
    QElapsedTimer drain;
    drain.start();
    while (!pending().isEmpty() && drain.elapsed() < maxMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    stop();
    if (const qsizetype left = pending().size())
        LogLine(LogLevel::Warning, QStringLiteral("%1 tíquete(s) de produção aguardam impressão na fila.").arg(left));
}

void TTicketQueue::wakeSender()
{
    if (m_sender)
        QMetaObject::invokeMethod(m_sender, "wake", Qt::QueuedConnection);
}

TTextPrinter *TTicketQueue::resolve(const QString &params)
{
    TTextPrinter *printer = TextPrinterByParams(params, nullptr);
    if (printer)
        m_shared->record(params, printer->Target());
    return printer;
}

namespace {
// The string the queue keeps for a printer: the one it was asked for (a redirected
// printer is cached under the string that named the missing device).
QString KeyOf(const TTextPrinter &printer)
{
    return printer.OriginalPrinter().isEmpty() ? printer.PrinterParams() : printer.OriginalPrinter();
}
} // namespace

qint64 TTicketQueue::enqueue(const TTicketDocument &ticket, TTextPrinter &printer)
{
    if (ticket.Documento.isEmpty())
        return 0;
    const QString params = KeyOf(printer);
    m_shared->record(params, printer.Target());
    m_shared->computer = AppState.ComputerID;

    TDataSet ds(connection());
    ds.setSQL(QStringLiteral(
        "INSERT INTO FilaDeImpressão (DataDaInclusão, DataDeEdição, Status, Computador, Pedido, Lançamento, Setor,\n"
        "  Impressora, Documento, Cópias, Reimpressão, Tentativas)\n"
        "VALUES (:p1, :p1, 0, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, 0)\n"
        "RETURNING Código"));
    ds.setParamValues({Now(), AppState.ComputerID, ticket.Pedido, ticket.Lancamento, ticket.Setor, params,
                       ticket.Documento, std::clamp(ticket.Copias, 1, 10), ticket.Reimpressao ? 1 : 0});
    try {
        ds.open();
    } catch (const EBrenvo &e) {
        throw EBrenvo(QStringLiteral("Desculpe, o cupom do pedido %1 não pôde ser guardado na fila de impressão.\n%2")
                          .arg(ticket.Pedido)
                          .arg(e.message()));
    }
    ds.first();
    const qint64 codigo = DbToInt64(ds.value(0));
    ds.close();
    const bool physical = printer.Target().isPhysical();
    if (connection()->inTransaction()) {
        m_deferred.append({codigo, ticket.Pedido, params, physical});
        return codigo;
    }
    announce(codigo, ticket.Pedido, params, physical);
    return codigo;
}

void TTicketQueue::transactionEnded(bool committed)
{
    const QList<Deferred> deferred = std::exchange(m_deferred, {});
    if (!committed)
        return;
    for (const Deferred &d : deferred)
        announce(d.codigo, d.pedido, d.params, d.physical);
}

void TTicketQueue::announce(qint64 codigo, qint32 pedido, const QString &params, bool physical)
{
    emit ticketQueued(codigo, pedido, params);
    if (m_sender) {
        if (physical)
            wakePrinter(params);
        else
            onNeedPrinter(params);
    } else {
        runPassHere(params, true);
    }
}

int TTicketQueue::sendPending()
{
    TConnection *conn = connection();
    m_shared->computer = AppState.ComputerID;
    auto log = [](LogLevel l, const QString &t) { LogLine(l, t); };
    if (!m_sender)
        Housekeeping(conn, m_shared.get(), log);
    Pass p;
    p.conn = conn;
    p.shared = m_shared.get();
    // With a sender running, the printers are its; this thread serves the other devices.
    p.physical = !m_sender;
    p.local = true;
    p.destinationOf = [this](const QString &s, Destination &d) {
        if (m_shared->destination(s, d))
            return true;
        if (!resolve(s))
            return false;
        return m_shared->destination(s, d);
    };
    p.printed = [this](qint64 c, qint32 o, const QString &i) { onPrinted(c, o, i); };
    p.failed = [this](qint64 c, qint32 o, const QString &i, const QString &e, int t) { onFailed(c, o, i, e, t); };
    p.needPrinter = [this](const QString &params) {
        Destination d;
        if (m_shared->destination(params, d) && d.physical)
            wakePrinter(params);
        else
            wakeSender();
    };
    p.run();
    return p.printedCount;
}

void TTicketQueue::onNeedPrinter(const QString &params)
{
    Destination d;
    if (!m_shared->destination(params, d)) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto tried = m_shared->unresolvedAt.constFind(params);
        if (tried != m_shared->unresolvedAt.constEnd() && now - *tried < kIdlePollMs * 4)
            return;
        m_shared->unresolvedAt.insert(params, now);
        if (!resolve(params)) {
            LogLine(LogLevel::Warning,
                      QStringLiteral("Fila de impressão: a impressora \"%1\" não pôde ser aberta; seus cupons aguardam.")
                          .arg(PrinterParamsDevice(params)));
            return;
        }
        m_shared->unresolvedAt.remove(params);
        m_shared->destination(params, d);
    }
    if (d.physical) {
        wakePrinter(params);
        return;
    }
    // Devices that are not printers are served on this thread.
    runPassHere(params, false);
}

void TTicketQueue::onPrinted(qint64 codigo, qint32 pedido, const QString &impressora)
{
    emit ticketPrinted(codigo, pedido, impressora);
}

void TTicketQueue::onFailed(qint64 codigo, qint32 pedido, const QString &impressora, const QString &erro, int tentativas)
{
    LogLine(LogLevel::Warning,
            QStringLiteral("Cupom %1 do pedido %2 não impresso em \"%3\" (tentativa %4); aguarda na fila: %5")
                .arg(codigo)
                .arg(pedido)
                .arg(PrinterParamsDevice(impressora))
                .arg(tentativas)
                .arg(erro));
    emit ticketFailed(codigo, pedido, impressora, erro, tentativas);
}

void TTicketQueue::onLogLine(int level, const QString &text) { LogLine(LogLevel(level), text); }

namespace {
// Why a ticket that a user asked for is not waiting any more.
QString NotWaitingReason(const TTicketRow &r, qint64 codigo)
{
    if (r.Codigo == 0)
        return QStringLiteral("Desculpe, cupom %1 não encontrado na fila de impressão.").arg(codigo);
    if (r.Status == tsEnviando)
        return QStringLiteral("Desculpe, o cupom %1 está sendo enviado à impressora neste momento.").arg(codigo);
    if (r.Status == tsImpresso)
        return QStringLiteral("Desculpe, o cupom %1 já foi impresso.").arg(codigo);
    return QStringLiteral("Desculpe, o cupom %1 já foi descartado.").arg(codigo);
}
} // namespace

bool TTicketQueue::retryNow(qint64 codigo, QString *reason)
{
    const TTicketRow r = row(codigo);
    if (r.Codigo == 0 || r.Status != tsAguardando) {
        if (reason)
            *reason = NotWaitingReason(r, codigo);
        return false;
    }
    // The ticket is due now, and so are the ones queued before it for the same printer,
    // which it would otherwise still wait behind.
    ExecSQL(connection(),
            QStringLiteral("UPDATE FilaDeImpressão SET PróximaTentativa = NULL, DataDeEdição = :p1\n"
                           "WHERE (Computador = :p2) AND (Impressora = :p3) AND (Código <= :p4) AND (Status = 0)"),
            {Now(), r.Computador, r.Impressora, codigo}, 0, true);
    // The send stays the queue's: the printers' tickets go to the sender's thread, the
    // other devices are served here.
    sendPending();
    return true;
}

bool TTicketQueue::drop(qint64 codigo, QString *reason)
{
    const QString who = AppState.User.Name.isEmpty() ? AppState.UserName : AppState.User.Name;
    const int n = ExecSQL(connection(),
                          QStringLiteral("UPDATE FilaDeImpressão SET Status = 3, Erro = :p1, DataDeEdição = :p2\n"
                                         "WHERE (Código = :p3) AND (Status = 0)"),
                          {QStringLiteral("Descartado por %1.").arg(who).left(kErrorLength), Now(), codigo}, 0, true);
    if (n == 1) {
        const TTicketRow r = row(codigo);
        LogLine(LogLevel::Warning, QStringLiteral("Cupom %1 do pedido %2 para \"%3\" descartado por %4.")
                                            .arg(codigo)
                                            .arg(r.Pedido)
                                            .arg(PrinterParamsDevice(r.Impressora), who));
        emit ticketDropped(codigo);
        return true;
    }
    if (reason)
        *reason = NotWaitingReason(row(codigo), codigo);
    return false;
}

namespace {
const QString kRowColumns = QStringLiteral(
    "SELECT Código, Status, Computador, Pedido, Lançamento, Setor, Impressora, Cópias, Reimpressão, Tentativas,\n"
    "  DataDaInclusão, PróximaTentativa, Erro, DataDaImpressão\n"
    "FROM FilaDeImpressão\n");

TTicketRow ReadRow(const TDataSet &ds)
{
    TTicketRow r;
    r.Codigo = DbToInt64(ds.value(0));
    r.Status = DbToInt(ds.value(1));
    r.Computador = DbToInt(ds.value(2));
    r.Pedido = DbToInt(ds.value(3));
    r.Lancamento = DbToInt(ds.value(4));
    r.Setor = DbToInt(ds.value(5));
    r.Impressora = DbToText(ds.value(6));
    r.Copias = DbToInt(ds.value(7));
    r.Reimpressao = DbToBool(ds.value(8));
    r.Tentativas = DbToInt(ds.value(9));
    r.Inclusao = DbToDateTime(ds.value(10));
    r.ProximaTentativa = DbToDateTime(ds.value(11));
    r.Erro = DbToText(ds.value(12));
    r.Impressao = DbToDateTime(ds.value(13));
    return r;
}
} // namespace

QList<TTicketRow> TTicketQueue::pending(bool allStations) const
{
    TDataSet ds(connection());
    if (allStations) {
        ds.setSQL(kRowColumns + QStringLiteral("WHERE Status IN (0, 1)\nORDER BY Código"));
    } else {
        ds.setSQL(kRowColumns + QStringLiteral("WHERE (Computador = :p1) AND (Status IN (0, 1))\nORDER BY Código"));
        ds.setParamValues({AppState.ComputerID});
    }
    ds.open();
    QList<TTicketRow> rows;
    for (ds.first(); !ds.eof(); ds.next())
        rows << ReadRow(ds);
    return rows;
}

TTicketRow TTicketQueue::row(qint64 codigo) const
{
    TDataSet ds(connection());
    ds.setSQL(kRowColumns + QStringLiteral("WHERE Código = :p1"));
    ds.setParamValues({codigo});
    ds.open();
    if (ds.isEmpty())
        return {};
    ds.first();
    return ReadRow(ds);
}

#include "ticketqueue.moc"

// One sending pass on this thread for one printer's tickets. A failure leaves the tickets
// queued: the next pass sends them.
void TTicketQueue::runPassHere(const QString &params, bool physicalToo)
{
    Pass p;
    p.conn = connection();
    p.shared = m_shared.get();
    p.physical = physicalToo;
    p.local = true;
    p.onlyPrinter = params;
    p.destinationOf = [this](const QString &s, Destination &out) { return m_shared->destination(s, out); };
    p.printed = [this](qint64 c, qint32 o, const QString &i) { onPrinted(c, o, i); };
    p.failed = [this](qint64 c, qint32 o, const QString &i, const QString &e, int t) { onFailed(c, o, i, e, t); };
    p.needPrinter = [](const QString &) {};
    try {
        p.run();
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Error, QStringLiteral("Fila de impressão: ") + e.message());
    }
}
