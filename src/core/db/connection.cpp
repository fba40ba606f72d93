/*
 * Wraps a Qt SQL connection for SQLite or PostgreSQL: the connection string picks the dialect,
 * open() registers a Qt connection under a name unique to each TConnection and applies session
 * settings, and the class tracks transaction state, a savepoint guard and the SQLite schema
 * version. Two process-wide pointers sit beside it, the default connection and the scratch SQLite
 * connection; a TConnection's destructor clears either when it points at that connection.
 * OpenConnection and CloseConnection count users in Tag, so nested callers share one open
 * connection and only the last close shuts it.
 */
#include "core/db/connection.h"
#include "core/db/searchtext.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/util/connstr.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariant>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Atomic because connections are also made on worker threads; each TConnection gets a distinct
// serial for its Qt name.
std::atomic<quint64> g_nextSerial{1};
TConnection *g_default = nullptr;

// dir and owned are set only for a scratch connection made in this file; current may instead be
// one given through SetScratchConnection, which is not owned.
struct Scratch {
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TConnection> owned;
    TConnection *current = nullptr;
};
Scratch &scratch()
{
    static Scratch s;
    return s;
}
// The connection is destroyed before the folder, so the database file is closed before its folder
// goes; current is cleared only when it is the owned connection.
void releaseScratch()
{
    Scratch &s = scratch();
    if (s.current == s.owned.get())
        s.current = nullptr;
    s.owned.reset();
    s.dir.reset();
}

} // namespace

// Prefers the server's own message, then Qt's combined text, then the driver text; the result can
// still be empty.
QString SqlErrorText(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    return t;
}

TConnection::TConnection(const QString &name, QObject *parent)
    : QObject(parent), m_serial(g_nextSerial.fetch_add(1))
{
    setObjectName(name);
    // Name plus serial keeps Qt connection names unique: "cnTemporario" with serial 7 gives
    // "brenvo-cnTemporario-7"; an empty name uses "cn".
    m_qtName = QStringLiteral("brenvo-%1-%2").arg(name.isEmpty() ? QStringLiteral("cn") : name).arg(m_serial);
}

TConnection::~TConnection()
{
    releaseStatements();
    if (g_default == this)
        g_default = nullptr;
    if (scratch().current == this)
        scratch().current = nullptr;
    // The handle is dropped before removeDatabase, since Qt expects no QSqlDatabase object to
    // still use a connection being removed.
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
    }
}

void TConnection::setConnectionString(const QString &cs)
{
    if (isOpen())
        throw EBrenvo(QStringLiteral("A conexão \"%1\" está aberta: feche-a antes de mudar a chave de conexão.").arg(name()));
    // Only possible while closed; the dialect is derived from the new string each time.
    m_connectionString = cs;
    m_dialect = ProviderDialect(cs);
}

QString TConnection::value(const QString &key) const { return ConnectionStringValue(m_connectionString, key); }

void TConnection::setCommandTimeout(int seconds)
{
    m_commandTimeout = seconds;
    // Only an open PostgreSQL connection takes the value at once, in milliseconds with negatives
    // as 0: 30 gives "SET statement_timeout = 30000". Otherwise it is kept for open(), which
    // applies it on PostgreSQL.
    if (isOpen() && dialect() == dbPostgreSQL)
        execOrThrow(QStringLiteral("SET statement_timeout = %1").arg(qint64(qMax(0, seconds)) * 1000));
}

bool TConnection::isOpen() const { return m_db.isValid() && m_db.isOpen(); }

void TConnection::execOrThrow(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        throw EBrenvo(SqlErrorText(q.lastError()));
}

void TConnection::open()
{
    if (isOpen())
        return;
    const TDialect d = dialect();
    // A previous registration under the same Qt name is dropped before a new one is added.
    if (m_db.isValid()) {
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
    }
    if (d == dbSQLite) {
        const QString path = value(QStringLiteral("Data Source"));
        if (path.isEmpty())
            throw EBrenvo(QStringLiteral("A chave de conexão não informa o arquivo do banco de dados (Data Source)."));
        // A new database file is made here, readable by its owner only whatever the
        // umask (it holds the users' password hashes); SQLite gives its WAL and shared
        // memory files the mode of the database file.
        if (path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:"))) {
            // O_EXCL creates the file only when it does not exist, so an existing database keeps
            // its mode; fchmod sets 0600 exactly, since the mode given to open is reduced by the
            // umask. In-memory and "file:" URI names are left to SQLite.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::fchmod(fd, 0600);
                ::close(fd);
            }
        }
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_qtName);
        m_db.setDatabaseName(path);
        // Waits up to 30 seconds for another station's lock before a statement fails as busy.
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else if (d == dbPostgreSQL) {
        const THostPort server = SplitHostPort(value(QStringLiteral("Data Source")));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_qtName);
        m_db.setHostName(server.host);
        m_db.setPort(server.port);
        m_db.setDatabaseName(value(QStringLiteral("Initial Catalog")));
        m_db.setUserName(value(QStringLiteral("User ID")));
        const QString password = value(QStringLiteral("Password"));
        if (!password.isEmpty())
            m_db.setPassword(password);
        // connect_timeout is in seconds.
        m_db.setConnectOptions(QStringLiteral("connect_timeout=60"));
    } else {
        const QString provider = value(QStringLiteral("Provider"));
        throw EBrenvo(QStringLiteral("O provedor de banco de dados \"%1\" não é suportado por este programa.")
                          .arg(provider.isEmpty() ? m_connectionString.left(40) : provider));
    }
    if (!m_db.open()) {
        const QString msg = SqlErrorText(m_db.lastError());
        m_db.close();
        throw EBrenvo(msg.isEmpty() ? QStringLiteral("Não foi possível abrir o banco de dados.") : msg);
    }
    // After a successful open the generation moves on, no transaction is open, and the known
    // schema version is reset to -1 so that the next freshSchemaVersion refreshes.
    ++m_generation;
    m_inTransaction = false;
    m_knownSchemaVersion = -1;
    try {
        if (d == dbSQLite) {
            // SQLite enforces foreign keys only on connections that turn them on; WAL lets readers
            // go on while one station writes.
            execOrThrow(QStringLiteral("PRAGMA foreign_keys = ON"));
            execOrThrow(QStringLiteral("PRAGMA journal_mode = WAL"));
            if (!RegisterSearchFunctions(m_db))
                qWarning("SQLite: the search function brenvo_fold could not be registered");
        } else {
            execOrThrow(QStringLiteral("SET statement_timeout = %1").arg(qint64(qMax(0, m_commandTimeout)) * 1000));
            // Local wall-clock time for LOCALTIMESTAMP and for date-times given as text.
            const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
            if (!zone.isEmpty()) {
                QSqlQuery q(m_db);
                // The zone id is bound as a parameter; a zone the server does not know is only
                // logged, and the session keeps the server's zone.
                q.prepare(QStringLiteral("SELECT set_config('TimeZone', :p1, false)"));
                q.bindValue(QStringLiteral(":p1"), zone);
                if (!q.exec())
                    LogLine(LogLevel::Warning,
                            QStringLiteral("Fuso horário \"%1\" não reconhecido pelo servidor.").arg(zone));
            }
            if (m_readUncommitted)
                execOrThrow(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"));
        }
    } catch (...) {
        // A failing setting closes the connection again before rethrowing, so isOpen() is false
        // after a failed open.
        m_db.close();
        throw;
    }
}

int TConnection::schemaVersion()
{
    if (!isOpen() || m_dialect != dbSQLite)
        return -1;
    if (!m_schemaQuery) {
        m_schemaQuery = std::make_unique<QSqlQuery>(m_db);
        m_schemaQuery->setForwardOnly(true);
        if (!m_schemaQuery->prepare(QStringLiteral("PRAGMA schema_version"))) {
            m_schemaQuery.reset();
            return -1;
        }
    }
    int v = -1;
    if (m_schemaQuery->exec() && m_schemaQuery->next())
        v = m_schemaQuery->value(0).toInt();
    // finish() leaves the statement inactive between calls, so it does not hold a read open on the
    // database.
    m_schemaQuery->finish();
    return v;
}

void TConnection::refreshSchema()
{
    if (!isOpen() || m_dialect != dbSQLite)
        return;
    QSqlQuery q(m_db);
    // The result is discarded; the read is made only for its effect of having SQLite load the
    // current schema on this connection.
    q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
}

int TConnection::freshSchemaVersion()
{
    const int v = schemaVersion();
    // The -1 set by open() makes the first call on a SQLite connection refresh; on other dialects
    // both values are -1 and nothing is refreshed.
    if (v != m_knownSchemaVersion) {
        refreshSchema();
        m_knownSchemaVersion = v;
    }
    return v;
}

void TConnection::releaseStatements()
{
    m_schemaQuery.reset();
    // The loop runs over a copy, so it is unaffected should the list change during
    // releasePrepared.
    const auto statements = m_statements;
    for (TStatement *s : statements)
        s->releasePrepared();
    m_statements.clear();
}

void TConnection::close()
{
    // Statements are released before the database closes; the Qt registration stays until the next
    // open() or the destructor.
    releaseStatements();
    if (m_db.isValid())
        m_db.close();
    m_inTransaction = false;
}

void TConnection::beginTrans()
{
    if (!isOpen())
        throw EBrenvo(QStringLiteral("A conexão \"%1\" não está aberta.").arg(name()));
    // A SQLite write transaction takes the write lock at once, so that two stations
    // never both read and then fail to upgrade.
    execOrThrow(dialect() == dbSQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    m_inTransaction = true;
}

void TConnection::commitTrans()
{
    // A failed COMMIT leaves the transaction open on SQLite; the caller's rollback ends it.
    execOrThrow(QStringLiteral("COMMIT"));
    // The flag is cleared only after COMMIT succeeded.
    m_inTransaction = false;
}

void TConnection::rollbackTrans()
{
    // Cleared before ROLLBACK, so the flag is false even when ROLLBACK itself throws.
    m_inTransaction = false;
    execOrThrow(QStringLiteral("ROLLBACK"));
}

void TConnection::runGuarded(const std::function<void()> &fn)
{
    // PostgreSQL aborts a whole transaction after any failed statement, so only there, inside a
    // transaction, is fn wrapped in a savepoint; elsewhere it runs as is.
    const bool guard = m_inTransaction && dialect() == dbPostgreSQL && isOpen();
    if (!guard) {
        fn();
        return;
    }
    execOrThrow(QStringLiteral("SAVEPOINT brenvo_guard"));
    try {
        fn();
    } catch (...) {
        // Errors of these two statements are ignored, so the original exception reaches the
        // caller.
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT brenvo_guard"));
        q.exec(QStringLiteral("RELEASE SAVEPOINT brenvo_guard"));
        throw;
    }
    execOrThrow(QStringLiteral("RELEASE SAVEPOINT brenvo_guard"));
}

std::unique_ptr<TConnection> TConnection::openCopy(const QString &name) const
{
    // The settings are copied directly and the copy opened; the caller owns it. Without a name it
    // takes this one's, and its own serial still gives it a separate Qt connection.
    auto c = std::make_unique<TConnection>(name.isEmpty() ? this->name() : name);
    c->m_connectionString = m_connectionString;
    c->m_dialect = m_dialect;
    c->m_commandTimeout = m_commandTimeout;
    c->m_readUncommitted = m_readUncommitted;
    c->open();
    return c;
}

TConnection *DefaultConnection() { return g_default; }
void SetDefaultConnection(TConnection *c) { g_default = c; }

int RemoveStaleScratchFolders(const QString &parent)
{
    // Matches the folders ScratchConnection creates: the process id, then the six characters
    // QTemporaryDir puts for XXXXXX.
    static const QRegularExpression re(QStringLiteral("^brenvo-(\\d{1,10})-[A-Za-z0-9]{6}$"));
    int removed = 0;
    const QFileInfoList entries = QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &fi : entries) {
        const QRegularExpressionMatch m = re.match(fi.fileName());
        // Only real folders owned by this user are candidates; symbolic links are skipped.
        if (!m.hasMatch() || fi.isSymLink() || fi.ownerId() != ::geteuid())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == QCoreApplication::applicationPid())
            continue;
        // Alive (or not ours to judge): left alone.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        // Reached only when signal 0 reported ESRCH, no process with that id; the count returned
        // is of folders removed.
        if (QDir(fi.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

TConnection *ScratchConnection()
{
    Scratch &s = scratch();
    // Once set, the same connection is returned; it is not opened here, OpenConnection opens it on
    // first use.
    if (s.current)
        return s.current;
    // The folder's name carries the process id, so that the folders a killed process
    // left behind are recognised and removed by the next start.
    RemoveStaleScratchFolders(ProgramTempDir());
    s.dir = std::make_unique<QTemporaryDir>(QDir(ProgramTempDir()).filePath(
        QStringLiteral("brenvo-%1-XXXXXX").arg(QCoreApplication::applicationPid())));
    if (!s.dir->isValid())
        throw EBrenvo(QStringLiteral("Desculpe, não é possível criar a pasta '%1'.").arg(ProgramTempDir()));
    const QString path = s.dir->filePath(QStringLiteral("TempDB.db"));
    s.owned = std::make_unique<TConnection>(QStringLiteral("cnTemporario"));
    s.owned->setConnectionString(QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(path));
    s.current = s.owned.get();
    AppState.TempFileMDB = path;
    // The shutdown release is registered only when an application object exists.
    if (QCoreApplication::instance())
        qAddPostRoutine(releaseScratch);
    return s.current;
}

// The caller keeps ownership; the connection's destructor clears this pointer again.
void SetScratchConnection(TConnection *c) { scratch().current = c; }

// Tag counts users: the connection opens only for the first, and the count rises only after open
// succeeded, so a failed open leaves it unchanged. Null is ignored; errors gain the connection
// name as prefix.
void OpenConnection(TConnection *c)
{
    if (!c)
        return;
    try {
        if (c->Tag == 0)
            c->open();
        ++c->Tag;
    } catch (const EBrenvo &e) {
        throw EBrenvo(c->name() + QStringLiteral(":\n") + e.message());
    }
}

// The connection closes when the count drops to zero; an extra close cannot leave it negative: Tag
// 0 becomes -1, no close happens, and it is reset to 0.
void CloseConnection(TConnection *c)
{
    if (!c)
        return;
    try {
        --c->Tag;
        if (c->Tag == 0)
            c->close();
        if (c->Tag < 0)
            c->Tag = 0;
    } catch (const EBrenvo &e) {
        throw EBrenvo(c->name() + QStringLiteral(":\n") + e.message());
    }
}
