#pragma once
// The production ticket queue: a production ticket is never lost, never printed twice by
// a retry and never glued to another document.
//
// Every ticket document is written whole to the table FilaDeImpressão, with its printer's
// parameter string, order, bill and copies, BEFORE anything is sent (enqueue). Sending
// claims the row with a guarded UPDATE (Status 0 -> 1 and this sender's token; a row count
// other than 1 means another sender or station has it, and it is left alone), sends each
// copy as one job of its own, counts the copy down after the printer took all its bytes,
// and marks the row printed (Status 2) at the end. A failed send puts the row back to
// waiting with the error, the attempt count and the time of the next attempt, which
// grows from retryDelays().firstMs, doubling, up to maxMs. Tickets of one printer go out
// in the order they were queued: while the oldest waiting ticket of a printer is not due,
// the later ones wait behind it. Every failure is written to the log and announced by
// ticketFailed until the ticket prints or a user drops it (drop).
//
// Each station sends its own tickets (Computador = AppState.ComputerID): the printers are
// the ones its own process reached when the ticket was made. A claim left behind by a
// sender that died in the middle of a send is given back when the station starts again
// (the claim names its run, whose connection is then dead: releaseDeadClaims), and any
// claim held longer than staleClaimSeconds (a hung sender) is given back too, so the
// ticket prints again rather than never. A process killed after the printer took the
// bytes and before the row said so has the ticket printed twice: raw and device printers
// confirm nothing that could tell the two cases apart, and a repeat beats a loss.
//
// Background sending (start): worker threads, each with its own database connection (a
// copy of the default connection's string) and a timer, send the physical printers'
// tickets (CUPS queues, socket://, DEV:), so the thread that takes the orders never waits
// for a printer: enqueue is one INSERT. Each printer has a sender of its own, so a slow or
// hung printer holds up only its own tickets; a dispatcher finds waiting tickets (of an
// earlier run, another process of the station, a retry that fell due) and wakes their
// printer's sender. A document has a total time (TRawPrintTimeouts::DocumentMs) after
// which it goes back to the queue, and stop() abandons a send in progress within a
// fraction of a second, the ticket staying queued. Devices that are not printers ("MEM:" keeps nothing;
// "FILE:", "TEXT:", "RICHTEXT:" hand a file to the desktop) are served on the queue's own
// thread, as is turning a parameter string into a printer (the printer cache belongs to
// that thread). Without start() the queue sends inline: enqueue tries once at once on the
// calling thread (bounded by the spool's connect and write times) and sendPending() tries
// the waiting tickets again; that is the mode of one-shot tools (brenvod --reprint).
//
// Printed and dropped rows are kept purgeDays days (what was printed, and when), then
// deleted by the sender.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "core/util/errors.h"

class QThread;
class TConnection;
class TTextPrinter;
struct TSpoolTarget;

namespace TicketQueueDetail {
class Sender;
struct Shared;
}

// A ticket that could not be written to the queue inside its order's transaction: the
// order must not be committed without it.
class ETicketNotQueued : public EBrenvo {
public:
    using EBrenvo::EBrenvo;
};

enum TTicketStatus {
    tsAguardando = 0,   // waiting to be sent
    tsEnviando = 1,     // claimed by a sender
    tsImpresso = 2,     // the printer took every copy
    tsDescartado = 3,   // dropped by a user
};

// A ticket to queue.
struct TTicketDocument {
    qint32 Pedido = 0;
    qint32 Lancamento = 0;
    int Setor = 0;
    bool Reimpressao = false;
    QByteArray Documento;   // the whole document, as the printer engine ended it
    int Copias = 1;         // 1..10
};

// A row of the queue as the window lists it.
struct TTicketRow {
    qint64 Codigo = 0;
    int Status = tsAguardando;
    int Computador = 0;
    qint32 Pedido = 0;
    qint32 Lancamento = 0;
    int Setor = 0;
    QString Impressora;     // parameter string
    int Copias = 0;
    bool Reimpressao = false;
    int Tentativas = 0;
    QDateTime Inclusao;
    QDateTime ProximaTentativa;
    QString Erro;
    QDateTime Impressao;
};

struct TRetryDelays {
    int firstMs = 2000;
    int maxMs = 60000;
};

class TTicketQueue : public QObject {
    Q_OBJECT
public:
    // The queue works on `connection` (the default connection when null), which must stay
    // open while the queue lives.
    explicit TTicketQueue(TConnection *connection = nullptr, QObject *parent = nullptr);
    ~TTicketQueue() override;

    // The queue production printing uses: the one installed, else a process-wide inline
    // queue on the default connection, created on first use.
    static TTicketQueue *current();
    // Installs `queue` for the process (not owned); nullptr goes back to the default.
    static void install(TTicketQueue *queue);
    // Frees the process-wide inline queue (tests, shutdown).
    static void releaseDefault();

    // Background sending; stop() abandons a send in progress (its ticket stays queued,
    // due at once) and returns within about a second. Both belong to the queue's thread.
    void start();
    void stop();
    // At exit: gives the sender up to `maxMs` to print what is waiting, stops it, and says
    // how many tickets stay queued for the next start.
    void drainAndStop(int maxMs);
    bool running() const;

    static TRetryDelays retryDelays();
    static void setRetryDelays(const TRetryDelays &delays);
    // Retry delay after `attempts` failed attempts (1 = the first failure).
    static int retryDelayMs(int attempts);
    static int staleClaimSeconds();
    static void setStaleClaimSeconds(int seconds);
    inline static constexpr int purgeDays = 7;

    // Writes the ticket for `printer` (the text printer it was rendered on; its parameter
    // string and destination are kept) and has it sent: woken in the background, or tried
    // once now in inline mode. Returns the row's code. Raises EBrenvo when the row cannot
    // be written (the document is then not queued; the caller decides).
    // While the queue's connection is inside a transaction (the order's own), the row is
    // only written: it is announced and sent once transactionEnded(true) says the
    // transaction committed, and forgotten on transactionEnded(false). So an order on its
    // bill always has its tickets queued, and a ticket is never sent for an order that
    // was rolled back.
    qint64 enqueue(const TTicketDocument &ticket, TTextPrinter &printer);
    void transactionEnded(bool committed);
    // The connection the queue writes through (the default one unless given another).
    TConnection *queueConnection() const { return connection(); }

    // Inline mode (and whenever a caller wants it): one pass over this station's waiting
    // tickets whose printers are known to this process, on the calling thread. Returns the
    // tickets printed by the pass.
    int sendPending();

    // Makes a waiting ticket due now (a person at the counter who switched the printer on
    // does not wait for its next attempt), together with the tickets queued before it for
    // the same printer (they still go first), and runs a sending pass (sendPending).
    // False with the reason in Portuguese, as drop, when the ticket is not waiting.
    bool retryNow(qint64 codigo, QString *reason = nullptr);

    // Drops a waiting ticket (Status 0 -> 3). False with the reason in Portuguese when the
    // ticket is being sent, already printed or dropped, or does not exist.
    bool drop(qint64 codigo, QString *reason = nullptr);

    // Gives back, at once, the claims of this station left by a run that has ended (its
    // registered connection is no longer alive): the printer may or may not have taken
    // the ticket, which is sent again rather than lost. start() does it. Returns the
    // tickets given back.
    int releaseDeadClaims();
    // The claim mark of a queue of the registered run `connectionId` (0: unregistered),
    // and the run a mark names (0 when it names none).
    static qint64 ClaimToken(qint64 connectionId);
    static qint64 ClaimConnection(qint64 token);

    // Waiting and claimed tickets, oldest first: this station's, or every station's.
    QList<TTicketRow> pending(bool allStations = false) const;
    // One row (Codigo 0 when it does not exist).
    TTicketRow row(qint64 codigo) const;

signals:
    void ticketQueued(qint64 codigo, qint32 pedido, const QString &impressora);
    void ticketPrinted(qint64 codigo, qint32 pedido, const QString &impressora);
    // A send failed; the ticket waits for its next attempt.
    void ticketFailed(qint64 codigo, qint32 pedido, const QString &impressora, const QString &erro, int tentativas);
    void ticketDropped(qint64 codigo);

private slots:
    void onPrinted(qint64 codigo, qint32 pedido, const QString &impressora);
    void onFailed(qint64 codigo, qint32 pedido, const QString &impressora, const QString &erro, int tentativas);
    void onLogLine(int level, const QString &text);
    // The sender met tickets of a printer this process has not opened yet, or of a device
    // that is served on this thread.
    void onNeedPrinter(const QString &params);
    void runPassHere(const QString &params, bool physicalToo);
    // Wakes the sender of a physical printer, starting it on first use.
    void wakePrinter(const QString &params);

private:
    TConnection *connection() const;
    // Opens `params` through the printer cache and records its destination; null when
    // the printer cannot be opened now.
    TTextPrinter *resolve(const QString &params);
    void wakeSender();
    // Announces a queued ticket and has it sent (woken in the background, or now inline).
    void announce(qint64 codigo, qint32 pedido, const QString &params, bool physical);

    struct Deferred {
        qint64 codigo;
        qint32 pedido;
        QString params;
        bool physical;
    };
    QList<Deferred> m_deferred;   // written inside a transaction that has not ended yet

    TicketQueueDetail::Sender *newSender(QThread *&thread, const QString &printer);

    TConnection *m_connection;
    std::shared_ptr<TicketQueueDetail::Shared> m_shared;
    QThread *m_thread = nullptr;                     // the dispatcher's
    TicketQueueDetail::Sender *m_sender = nullptr;   // the dispatcher
    struct PrinterSender {
        QThread *thread = nullptr;
        TicketQueueDetail::Sender *sender = nullptr;
    };
    QHash<QString, PrinterSender> m_printerSenders;   // by parameter string
};
