#pragma once
// Shared by the database-layer tests: a fresh database on one engine opened as the
// default connection for the duration of a test function.
#include "testdb.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/util/caches.h"

#include <QTemporaryDir>
#include <memory>

class EngineDb {
public:
    // Opens a new database (a SQLite file in a temporary folder, or the PostgreSQL
    // database pgName created afresh) and makes it the default connection.
    EngineDb(const QString &engine, const QString &pgName) : m_engine(engine)
    {
        m_cs = engine == QLatin1String(TestDb::kSqlite) ? TestDb::sqliteConnectionString(m_dir)
                                                        : TestDb::freshPostgresDatabase(pgName);
        m_conn = std::make_unique<TConnection>(QStringLiteral("cnDefault"));
        m_conn->setConnectionString(m_cs);
        m_conn->open();
        SetDefaultConnection(m_conn.get());
        ResetServerClockCheck();
    }
    ~EngineDb()
    {
        ReleaseRecursiveCache();
        ReleaseAllCaches();
        if (DefaultConnection() == m_conn.get())
            SetDefaultConnection(nullptr);
        while (NestedTransDepth() > 0)
            RollbackNestedTrans();
        m_conn.reset();
    }
    TConnection *conn() const { return m_conn.get(); }
    bool sqlite() const { return m_engine == QLatin1String(TestDb::kSqlite); }
    // The text for this engine.
    QString pick(const QString &sqliteText, const QString &pgText) const { return sqlite() ? sqliteText : pgText; }
    const QTemporaryDir &dir() const { return m_dir; }
    const QString &connectionString() const { return m_cs; }

private:
    QString m_engine;
    QString m_cs;
    QTemporaryDir m_dir;
    std::unique_ptr<TConnection> m_conn;
};

// A connection that is never opened: its provider decides the dialect of the text forms.
class DialectScope {
public:
    explicit DialectScope(const QString &provider) : m_conn(QStringLiteral("cnText"))
    {
        m_conn.setConnectionString(QStringLiteral("Provider=") + provider + QStringLiteral(";Data Source=srv01"));
        SetDefaultConnection(&m_conn);
        ResetServerClockCheck();
    }
    ~DialectScope()
    {
        if (DefaultConnection() == &m_conn)
            SetDefaultConnection(nullptr);
    }

private:
    TConnection m_conn;
};
