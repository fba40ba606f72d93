#pragma once
// The order-intake cycle: every few seconds the rows that the handhelds wrote into
// Remoto_Pedidos become orders (Pedidos) with their items (Pedidos_Produtos) on the open
// bill (Lançamentos) of their service, a new bill when none is open; the consumed rows are
// deleted in the same transaction, the order is listed and its production tickets are
// printed after the commit.
//
// Rows are grouped by Tipo, Atendimento, Localização, Vendedor and Cliente (integers
// compared as numbers, Cliente as text); each group is one order, moved in one
// transaction whose three row-count checks (rows deleted = rows consumed; exactly one
// open bill updated, or exactly one open bill counted after creating one) detect another
// station acting on the same rows or bill: the group is then rolled back with the write
// conflict "Lançamento modificado por outra conexão" and taken again by a later cycle.
// A group whose lookup or write fails is reported (log line and groupFailed) and its rows
// stay in the inbox; the cycle goes on with the next group. A failed ticket print never
// undoes the order. Rows above type 9 are never touched.
//
// Rows of type 9 are bill-print requests, served after the order groups of the same
// cycle (so the bill shows them): the open bill of the row's service is printed
// (ImprimeConta) and the row deleted; a request whose service has no open bill (its bill
// was issued or closed) is deleted without a print. A request whose print fails (or that
// finds no cash-register printer in this process) stays in the inbox until it prints or
// a user drops it (dropBillRequest): it is tried again after a delay that doubles from
// billRetryDelays().firstMs up to maxMs, the outage is reported once when it begins and
// logged when it ends, and waitingBillRequests() lists what waits. A failing request
// never holds back an order group.
//
// A lost database connection (server restarted, session ended) is noticed when a
// statement fails and a probe of the connection fails too: the cycle reports the loss
// once (log line and groupFailed) and ends, leaving the rows in the inbox; the next
// cycle reopens the connection and registers it again (a new Conexões row, this
// process's old one closed, the cash session attached again), then takes the orders.
// While the server stays away every cycle tries again quietly.
//
// States (LastUpdate): -1 no cycle may start (creating, closing, a cycle running), 0 not
// started, otherwise the start of the last cycle. tick() is the one-second timer: the
// first tick starts the service, later ticks run a cycle once the interval has elapsed,
// unless the service is stopped or a cycle is running. Tray images are reported through
// iconIndexChanged: 0 creating, 1 stopped, 2 running and idle, 3 reading, 4 rows found.
// List lines (orderListed): the header line ("code time [waiter]") then one line per
// item (sub-items are not listed): caption, price, quantity, unit, total, separated by a
// tab.
//
// Main thread, default connection.
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

struct TInfoPedido_Produto;
struct TInfoProduto;

// The list lines of one written order (orderListed): the header "code time [waiter]"
// (the order's code in codeFormat, the time as DataRelativa gives it for now, the
// waiter's name when there is one), then one line per item that is not a part of a
// composition: "NNN description (note)", price, quantity (three decimals for KG, LT and
// ML, else up to two), unit and total, separated by a tab. products gives each item's
// product (description and unit); a product missing there lists blank.
QStringList OrderListLines(const QString &codeFormat, qint64 order, const QDateTime &now, const QString &waiter,
                           const QList<TInfoPedido_Produto> &items, const QHash<qint32, TInfoProduto> &products);

class TIntakeCycle : public QObject {
    Q_OBJECT
public:
    enum Icon { IconCreating = 0, IconStopped = 1, IconRunning = 2, IconReading = 3, IconRowsFound = 4 };
    // Images of the list lines.
    static constexpr int kHeaderImage = 8;
    static constexpr int kItemImage = 9;
    static constexpr qint64 kBlocked = -1;     // LastUpdate: no cycle may start
    static constexpr qint64 kNotStarted = 0;   // LastUpdate: service not yet started
    struct TRetryDelays {
        int firstMs = 2000;
        int maxMs = 60000;
    };
    static TRetryDelays billRetryDelays();
    static void setBillRetryDelays(const TRetryDelays &delays);

    // A bill-print request whose print failed and that waits for its next attempt.
    struct TWaitingBillRequest {
        qint64 codigo = 0;       // the inbox row
        qint32 atendimento = 0;
        int attempts = 0;        // failed prints so far
        QString reason;          // of the last failure
        qint64 dueInMs = 0;      // until the next attempt
    };

    explicit TIntakeCycle(QObject *parent = nullptr);
    ~TIntakeCycle() override;   // releases the cached inbox statement

    // The intake interval in seconds (TERMINAL\Timer of this computer, 1 to 12, else 3),
    // read once per process.
    static int interval();

    // Ends creation: the service is "not started" and the first tick starts it.
    void created();
    // "Iniciar" / "Parar". A cycle that is running when stopped finishes.
    void start();
    void stop();
    bool stopped() const { return m_stopped; }
    // The closing window: no cycle starts any more.
    void closing();

    // The timer tick. Returns true when it ran a cycle. The interval is measured from the
    // tick that started the last cycle to `now`, with kIntervalToleranceMs to spare: a
    // timer that fires a little early does not push the cycle to the next tick.
    bool tick(const QDateTime &now = QDateTime::currentDateTime());
    static constexpr qint64 kIntervalToleranceMs = 200;
    // A wake-up from the inbox (TInboxWatcher): a cycle now when the service runs (not
    // before its first tick, when stopped or closing, nor inside a cycle). Returns true
    // when it ran one.
    bool wake();
    // One intake cycle now (re-entry refused). Returns the number of orders written.
    // `start` is the moment the cycle counts as started (the tick's time); invalid: now.
    int runCycle(const QDateTime &start = QDateTime());

    qint64 lastUpdate() const { return m_lastUpdate; }   // msecs since the epoch, or -1 / 0
    bool inTimer() const { return m_inTimer; }
    int iconIndex() const { return m_iconIndex; }
    // The connection was found lost and is reopened by the next cycle.
    bool reconnectPending() const { return m_reconnect; }

    QList<TWaitingBillRequest> waitingBillRequests() const;
    // A person gave up on a waiting bill request: its row leaves the inbox. False with
    // the reason in Portuguese when it is not waiting (any more).
    bool dropBillRequest(qint64 codigo, QString *reason = nullptr);

signals:
    void iconIndexChanged(int index);
    void orderListed(const QStringList &lines);
    // A group left in the inbox, a ticket print that failed after the commit, a bill-print
    // request that failed or was given up, or the loss of the database connection.
    void groupFailed(const QString &message);
    // Something the cashier should know that does not stop the intake (the cash
    // register's delivery-date warning), said once while it holds.
    void notice(const QString &text);
    // An order group left in the inbox, emitted just before its groupFailed(message):
    // the service number, the inbox rows of the group and the reason.
    void groupNotTaken(qint32 atendimento, int rows, const QString &reason, const QString &message);

private:
    QString m_deliveryWarning;   // the last delivery-date warning reported
    struct Row;
    struct Group;
    void changeIconIndex(int index);
    int cycleBody();
    bool takeGroup(const QList<Row> &rows);
    // The steps of takeGroup, in their order.
    static void readItems(const QList<Row> &rows, Group &group);
    static void prepareBill(const Row &key, Group &group);
    static void prepareOrder(const Row &key, Group &group);
    static void writeGroup(const Row &key, Group &group);
    static void queueTickets(const Row &key, Group &group);
    void printTickets(const Row &key, const Group &group);
    void serveBillRequest(const Row &row);
    void billRequestFailed(const Row &row, const QString &reason);
    void report(const QString &text);
    // After a failure: true when the connection no longer works (reported once).
    bool connectionLost(const QString &reason);
    // Reopens and registers the connection again; false while the server is away.
    bool reopenConnection();

    int m_handle = -1;               // cached Remoto_Pedidos statement
    qint64 m_lastUpdate = kBlocked;
    bool m_inTimer = false;
    bool m_stopped = false;
    int m_iconIndex = IconCreating;
    struct BillWait {
        qint32 atendimento = 0;
        int attempts = 0;
        qint64 dueMs = 0;     // m_clock when the next attempt is due
        QString reason;
    };
    QHash<qint64, BillWait> m_billWaits;      // request row -> its failed prints
    QElapsedTimer m_clock;
    QSet<qint64> m_refusedRows;               // inbox rows out of their columns' range, reported
    bool m_reconnect = false;                 // reopen the connection on the next cycle
    bool m_lossReported = false;              // the current loss was already reported
    QString m_reconnectError;                 // last reason a reopening failed (logged once)
};
