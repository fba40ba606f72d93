/*
 * Wakes the order intake when the inbox may have new rows, using PostgreSQL notifications where
 * the driver supports them and otherwise polling a change counter. Both paths end in wake(), which
 * merges any number of wake-ups into one queued rowsMayHaveArrived. start() always calls stop()
 * first, so at most one timer and one subscription exist, and m_dataVersion -1 means no baseline
 * has been read yet.
 */
#include "core/intake/inboxwatch.h"

#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/ui/interaction.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QTimer>

TInboxWatcher::TInboxWatcher(TConnection *connection, QObject *parent) : QObject(parent), m_connection(connection) {}

TInboxWatcher::~TInboxWatcher() { stop(); }

TConnection *TInboxWatcher::connection() const { return m_connection ? m_connection : DefaultConnection(); }

bool TInboxWatcher::start()
{
    stop();
    TConnection *c = connection();
    if (!c || !c->isOpen())
        return false;
    // Every dialect other than PostgreSQL takes the polling path below.
    if (c->dialect() == dbPostgreSQL) {
        QSqlDriver *driver = c->database().driver();
        if (!driver || !driver->hasFeature(QSqlDriver::EventNotifications)) {
            LogLine(LogLevel::Warning, QStringLiteral("Entrada de pedidos: este banco de dados não avisa de pedidos novos; "
                                                      "eles são lidos a cada ciclo."));
            return false;
        }
        m_mode = QStringLiteral("notificação");
        // The first subscription happens at once; the timer only re-checks it every checkListenMs.
        checkListening();
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &TInboxWatcher::checkListening);
        m_timer->start(checkListenMs);
        return true;
    }
    m_mode = QStringLiteral("data_version");
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &TInboxWatcher::poll);
    m_timer->start(pollMs);
    return true;
}

void TInboxWatcher::stop()
{
    // Deleting the timer also drops its timeout connection.
    delete m_timer;
    m_timer = nullptr;
    TConnection *c = connection();
    // Only notification mode holds a subscription to undo.
    if (c && c->isOpen() && m_mode == QLatin1String("notificação")) {
        if (QSqlDriver *driver = c->database().driver()) {
            disconnect(driver, nullptr, this, nullptr);
            driver->unsubscribeFromNotification(QLatin1String(kChannel));
        }
    }
    m_mode.clear();
    m_dataVersion = -1;
}

void TInboxWatcher::checkListening()
{
    // Also after a reconnect: a reopened connection forgot its subscriptions, and its
    // driver object may be another one.
    TConnection *c = connection();
    if (!c || !c->isOpen())
        return;
    QSqlDriver *driver = c->database().driver();
    if (driver->subscribedToNotifications().contains(QLatin1String(kChannel)))
        return;
    // Disconnecting first keeps a second handler from being attached to the same driver.
    disconnect(driver, nullptr, this, nullptr);
    connect(driver, &QSqlDriver::notification, this, [this](const QString &name) {
        if (name == QLatin1String(kChannel))
            wake();
    });
    // Whatever was written while nobody listened is read now.
    if (driver->subscribeToNotification(QLatin1String(kChannel)))
        wake();
}

void TInboxWatcher::poll()
{
    TConnection *c = connection();
    // Skipped while the connection has a transaction open.
    if (!c || !c->isOpen() || c->inTransaction())
        return;
    QSqlQuery q(c->database());
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return;
    const qint64 v = q.value(0).toLongLong();
    // The first reading only sets the baseline, so starting the watcher never wakes by itself.
    if (m_dataVersion >= 0 && v != m_dataVersion)
        wake();
    m_dataVersion = v;
}

void TInboxWatcher::wake()
{
    if (m_wakePending)
        return;
    // The flag is cleared only inside the queued call, so repeated wake-ups before the event loop
    // turns produce a single signal.
    m_wakePending = true;
    QTimer::singleShot(0, this, [this] {
        m_wakePending = false;
        emit rowsMayHaveArrived();
    });
}
