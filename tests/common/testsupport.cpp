/*
 * Shared test helpers. ErrorOf turns a thrown EBrenvo into its message, and WaitForLogText polls a
 * child process's standard error for a text. TLookConnection creates its TConnection only on the
 * first value or exec call and releases the process's caches before destroying it.
 */
#include "testsupport.h"

#include "core/db/connection.h"
#include "core/db/querycache.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>

QString ErrorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const EBrenvo &e) {
        return e.message();
    }
    return QString();
}

bool WaitForLogText(QProcess &p, const QString &text, QString *log, int ms)
{
    QElapsedTimer t;
    t.start();
    // Waits in steps of up to 200 ms and stops early once the process is not running; text already
    // in *log counts at once.
    while (!log->contains(text) && t.elapsed() < ms && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(200);
        *log += QString::fromUtf8(p.readAllStandardError());
    }
    return log->contains(text);
}

TLookConnection::~TLookConnection()
{
    if (!m_conn)
        return;
    // Both caches are released while the connection still exists, before reset destroys it.
    ReleaseRecursiveCache();
    ReleaseAllCaches();
    m_conn.reset();
}

TConnection *TLookConnection::open()
{
    if (!m_conn) {
        m_conn = std::make_unique<TConnection>(QStringLiteral("cnLook"));
        // m_cs is a reference, so the string is read here, at first use, not at construction.
        m_conn->setConnectionString(m_cs);
        m_conn->open();
    }
    return m_conn.get();
}

namespace {
bool Run(QSqlQuery &q, const QString &sql, const QVariantList &params)
{
    q.prepare(sql);
    // Values bind positionally, in list order, to the ? placeholders.
    for (const QVariant &v : params)
        q.addBindValue(v);
    return q.exec();
}
} // namespace

QVariant TLookConnection::value(const QString &sql, const QVariantList &params)
{
    QSqlQuery q(open()->database());
    if (!Run(q, sql, params) || !q.next())
        return QVariant();
    return q.value(0);
}

bool TLookConnection::exec(const QString &sql, const QVariantList &params)
{
    QSqlQuery q(open()->database());
    return Run(q, sql, params);
}
