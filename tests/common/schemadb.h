#pragma once
// A fresh database on one engine, created from the program's schema definition and
// opened as the default connection for the duration of a test function. Tests of the
// records, start-up, security and printing layers build on it.
#include "testdb.h"

#include "db/appstate.h"
#include "db/connection.h"
#include "db/querycache.h"
#include "db/statements.h"
#include "db/dialect.h"
#include "db/schema/schemasync.h"

#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

class SchemaDb {
public:
    // pgName: the PostgreSQL database to create afresh (lower-case ASCII, unique per test
    // program so that programs can run in parallel).
    SchemaDb(const QString &engine, const QString &pgName) : m_engine(engine)
    {
        m_cs = engine == QLatin1String(TestDb::kSqlite) ? TestDb::sqliteConnectionString(m_dir)
                                                        : TestDb::freshPostgresDatabase(pgName);
        m_conn = std::make_unique<TConnection>(QStringLiteral("cnDefault"));
        m_conn->setConnectionString(m_cs);
        m_conn->open();
        const Schema::SyncReport report = Schema::SynchronizeSchema(m_conn->database());
        if (!report.ok())
            throw std::runtime_error(report.text().toStdString());
        SetDefaultConnection(m_conn.get());
        ResetServerClockCheck();
    }
    ~SchemaDb()
    {
        ReleaseRecursiveCache();
        ReleaseSharedStatements();
        if (DefaultConnection() == m_conn.get())
            SetDefaultConnection(nullptr);
        while (NestedTransDepth() > 0)
            RollbackNestedTrans();
        m_conn.reset();
    }
    TConnection *conn() const { return m_conn.get(); }
    const QString &connectionString() const { return m_cs; }
    bool sqlite() const { return m_engine == QLatin1String(TestDb::kSqlite); }
    const QTemporaryDir &dir() const { return m_dir; }

private:
    QString m_engine;
    QString m_cs;
    QTemporaryDir m_dir;
    std::unique_ptr<TConnection> m_conn;
};
