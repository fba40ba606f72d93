#pragma once
// Database connections.
//
//   TConnection         one connection, opened from an ADO-style connection string:
//                         "Provider=SQLite;Data Source=PATH"  (WAL journal, foreign keys
//                           on, busy timeout)
//                         "Provider=PostgreSQL;Data Source=HOST[:PORT];Initial Catalog=DB;
//                           User ID=U[;Password=P]"  (HOST may be a socket folder; without
//                           a password libpq reads the usual password file; the command
//                           timeout becomes statement_timeout; the session time zone is
//                           this computer's, so that LOCALTIMESTAMP and bound date-times
//                           mean local wall-clock time as stored in timestamp(3) columns)
//                       Transactions (beginTrans/commitTrans/rollbackTrans; SQLite
//                       write transactions begin IMMEDIATE), the counted open users
//                       (Tag), the "executing" state that WaitForConnection watches,
//                       the willExecute hook (SQL log), runGuarded (a probe inside a
//                       PostgreSQL transaction that may fail without aborting it).
//   DefaultConnection() / SetDefaultConnection()   the default connection of the
//                       process; every statement function uses it unless given another.
//   ScratchConnection() the scratch SQLite database, created on first use in a
//                       per-process folder inside ProgramTempDir() (AppState.TempFileMDB).
//   RemoveStaleScratchFolders(parent)  removes the scratch folders ("brenvo-PID-XXXXXX")
//                       of this user's processes that no longer run (a killed process
//                       leaves its folder); run before a new scratch folder is made.
//   OpenConnection / CloseConnection   counted open and close.
//   TConnection::openCopy()  a QSqlDatabase belongs to the thread that opened it: a worker
//                       thread (backup, print sender) opens its own copy with the same
//                       string and uses it with TDataSet / TCommand / ExecSQL(conn, ...).
//                       The row-count register and the shared statement objects are per
//                       thread; the recursive-query cache and the nested transactions
//                       belong to the main thread.
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/db/dialect_codes.h"

class TStatement;

class TConnection : public QObject {
    Q_OBJECT
public:
    explicit TConnection(const QString &name = QString(), QObject *parent = nullptr);
    ~TConnection() override;

    // The component name used in messages ("cnDefault").
    QString name() const { return objectName(); }

    const QString &connectionString() const { return m_connectionString; }
    // Changes the string; only while closed (the dialect cache does not follow a change
    // of the same object, see ServerDialect).
    void setConnectionString(const QString &cs);
    // ProviderDialect of the connection string.
    TDialect dialect() const { return m_dialect; }
    // A value of the connection string ("Data Source", "Initial Catalog" ...).
    QString value(const QString &key) const;

    int commandTimeout() const { return m_commandTimeout; }
    void setCommandTimeout(int seconds);   // 420 s by default
    bool readUncommitted() const { return m_readUncommitted; }
    void setReadUncommitted(bool on) { m_readUncommitted = on; }

    // Opens the connection; throws EBrenvo with the driver's message on failure.
    void open();
    void close();
    bool isOpen() const;
    QSqlDatabase database() const { return m_db; }

    // Distinct for every TConnection of the process (never reused).
    quint64 serial() const { return m_serial; }
    // Incremented by every open and by every change of the schema made through this
    // connection; prepared statements of an older generation are prepared again.
    quint64 generation() const { return m_generation; }
    void noteSchemaChange() { ++m_generation; }
    // SQLite's schema counter (PRAGMA schema_version), which also moves when another
    // process changes the schema; -1 elsewhere or on failure.
    int schemaVersion();
    // Makes SQLite read a schema that another process changed (a statement prepared
    // before that would still be compiled against the old one).
    void refreshSchema();
    // schemaVersion(), after refreshing the schema when it moved since the last call.
    // Qt's SQLite driver crashes on a result that gains columns while it runs (SQLite
    // compiles the statement again by itself after another connection added a column):
    // statements whose result follows a table ("*") are prepared only after this.
    int freshSchemaVersion();

    bool inTransaction() const { return m_inTransaction; }
    void beginTrans();
    void commitTrans();
    void rollbackTrans();

    // Runs fn; on PostgreSQL inside a transaction a failure inside fn is confined to a
    // savepoint so that the transaction stays usable. The failure is re-thrown.
    void runGuarded(const std::function<void()> &fn);

    // Counted users (OpenConnection / CloseConnection).
    int Tag = 0;

    // Called with the text of every statement before it runs through this connection
    // (the SQL log of the administrator hangs here). Never given the bound values.
    std::function<void(const QString &sql)> willExecute;

    bool executing() const { return m_executing.load() > 0; }
    // Marks the connection as executing while alive.
    class Busy {
    public:
        explicit Busy(const TConnection *c) : m_c(c) { ++m_c->m_executing; }
        ~Busy() { --m_c->m_executing; }
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;
    private:
        const TConnection *m_c;
    };

    // A new connection with the same string and settings, opened in the calling thread.
    std::unique_ptr<TConnection> openCopy(const QString &name = QString()) const;

    // Prepared statements register here so that closing the connection releases them.
    void attach(TStatement *s) { m_statements.insert(s); }
    void detach(TStatement *s) { m_statements.remove(s); }

private:
    void execOrThrow(const QString &sql);
    void releaseStatements();

    QString m_connectionString;
    TDialect m_dialect = dbUnknown;
    QString m_qtName;
    QSqlDatabase m_db;
    quint64 m_serial;
    quint64 m_generation = 0;
    int m_commandTimeout = 420;
    bool m_readUncommitted = false;
    bool m_inTransaction = false;
    mutable std::atomic_int m_executing{0};
    QSet<TStatement *> m_statements;
    std::unique_ptr<QSqlQuery> m_schemaQuery;
    int m_knownSchemaVersion = -1;
};

TConnection *DefaultConnection();
void SetDefaultConnection(TConnection *c);

int RemoveStaleScratchFolders(const QString &parent);
// The scratch connection; created (not opened) on first use unless one was set.
TConnection *ScratchConnection();
void SetScratchConnection(TConnection *c);

// Counted open: opens only when Tag is 0, then increments Tag. Counted close: decrements
// and closes when Tag was 1. Failures carry the connection's name + ":" + LF first.
void OpenConnection(TConnection *c);
void CloseConnection(TConnection *c);

// The text of a driver error: the database's message when there is one.
class QSqlError;
QString SqlErrorText(const QSqlError &e);
