#pragma once
// Wakes the order intake as soon as a terminal writes into the inbox, so that an order
// reaches the kitchen in a fraction of a second instead of at the next tick. The tick
// stays: it is the upper bound and what runs when no wake-up comes.
//
//   PostgreSQL: a trigger on Remoto_Pedidos notifies the channel "brenvo_remoto_pedidos"
//     (created by the structure synchronisation); the watcher listens on the intake's
//     own connection, and listens again when that connection was reopened.
//   SQLite: the database's change counter as another connection sees it
//     (PRAGMA data_version), read every pollMs; it changes only when another connection
//     (a terminal, another process) committed, and reading it costs microseconds.
//
// A burst of wake-ups becomes one signal per turn of the event loop (rowsMayHaveArrived);
// the receiver runs its cycle, which refuses to re-enter.
#include <QObject>
#include <QString>

class QTimer;
class TConnection;

class TInboxWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kChannel = "brenvo_remoto_pedidos";
    static constexpr int pollMs = 40;           // SQLite's change counter
    static constexpr int checkListenMs = 5000;  // PostgreSQL: still listening?

    // Watches `connection` (the default one when null), which must outlive the watcher.
    explicit TInboxWatcher(TConnection *connection = nullptr, QObject *parent = nullptr);
    ~TInboxWatcher() override;

    // Starts watching. False (and a log line) when this connection offers no way, in which
    // case only the tick takes the orders.
    bool start();
    void stop();
    // "notificação", "data_version" or empty (not watching).
    QString mode() const { return m_mode; }

signals:
    void rowsMayHaveArrived();

private:
    void poll();
    // PostgreSQL: listens on the channel unless it already does.
    void checkListening();
    void wake();
    TConnection *connection() const;

    TConnection *m_connection;
    QTimer *m_timer = nullptr;
    QString m_mode;
    qint64 m_dataVersion = -1;
    bool m_wakePending = false;
};
