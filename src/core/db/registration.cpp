/*
 * Registers the running station in Computadores and this run in Conexões on the default
 * connection, then judges which registered connections are still alive and closes the rows that
 * dead ones left open. On PostgreSQL a connection is alive while its session holds an advisory
 * lock keyed by its ConexaoID, read back from pg_locks through pgLiveJoin. On SQLite it is alive
 * while the stored process id and start time still match a process in /proc, checked by rowAlive
 * through ProcessStartTime. RegisterComputer and RegisterConnection each do their lookups and
 * inserts inside RunInTransaction. CloseOwnConnection undoes what RegisterConnection made: it
 * closes the row and releases the lock.
 */
#include "core/db/registration.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/ui/interaction.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <cstdlib>
#include <unistd.h>

namespace {

// The registration lock of PostgreSQL: a transaction-level advisory lock in the
// two-key space (which never meets the one-key locks on connection ids).
constexpr int kRegistrationLockClass = 0x42560001;

// Two readings of a process's start time differ by the rounding of the boot time.
constexpr qint64 kStartTimeToleranceMs = 3000;

// A null connection counts as not PostgreSQL, so every caller takes its SQLite branch for it.
bool isPostgres(TConnection *c) { return c && c->dialect() == dbPostgreSQL; }

// Builds the text of an IN list, e.g. {3, 7} gives "3, 7"; an empty list gives an empty string,
// which ConexoesVivas never inlines.
QString commaList(const QList<qint64> &ids)
{
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

// One Conexões row as read by sqliteConnectionRows; the fields follow the column order of that
// SELECT.
struct ConnRow {
    qint64 id = 0;
    qint64 spid = 0;
    // Invalid when Início is NULL; rowAlive then judges the row by its process id alone.
    QDateTime inicio;
    QString host;
    bool open = false;   // DataDaSaída IS NULL
};

// SQLite: a registered process of this computer is alive while a process with its id
// and start time exists; another computer's row cannot be judged and counts as alive.
bool rowAlive(const ConnRow &r)
{
    // A row whose SPID was cleared to 0 (see CloseDeadConnections and RegisterConnection) is dead.
    if (r.spid <= 0)
        return false;
    if (r.host.compare(ThisHostName(), Qt::CaseInsensitive) != 0)
        return true;
    // No readable /proc entry, or a zombie, gives an invalid time and so a dead row.
    const QDateTime start = ProcessStartTime(r.spid);
    if (!start.isValid())
        return false;
    // A row written without a start time is judged only by whether its process id exists.
    if (!r.inicio.isValid())
        return true;
    // Example: process started 10:00:00.000, row says 10:00:02.500, the gap is 2500 ms and the row
    // is alive; an id reused by a process started a minute later differs by 60000 ms and the row
    // is dead.
    return std::llabs(start.msecsTo(r.inicio)) <= kStartTimeToleranceMs;
}

// `where` is appended as raw SQL text; the callers pass fixed conditions or a formatted number.
// Columns 0–4 fill the ConnRow fields in order.
QList<ConnRow> sqliteConnectionRows(const QString &where)
{
    QList<ConnRow> rows;
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT Código, SPID, Início, S_Computador, DataDaSaída FROM Conexões WHERE ") + where);
    ds.open();
    for (ds.first(); !ds.eof(); ds.next()) {
        ConnRow r;
        r.id = ds.field(0).asLargeInt();
        r.spid = ds.field(1).asLargeInt();
        r.inicio = ds.field(2).isNull() ? QDateTime() : ds.field(2).asDateTime();
        r.host = ds.field(3).asString();
        r.open = ds.field(4).isNull();
        rows << r;
    }
    return rows;
}

// Pairs each registered connection with a granted advisory lock of the current database. A one-key
// lock taken with a bigint appears in pg_locks with its high 32 bits in classid, its low 32 bits
// in objid and objsubid 1, so rebuilding the key and comparing it with ConexaoID finds the lock
// RegisterConnection took; e.g. id 5 shows as classid 0, objid 5. The two-key registration lock
// has objsubid 2 and never matches.
QString pgLiveJoin()
{
    return QStringLiteral(
        "  vwConexoes X JOIN\n"
        "  pg_locks P ON\n"
        "    (P.locktype = 'advisory') AND\n"
        "    (P.granted) AND\n"
        "    (P.objsubid = 1) AND\n"
        "    (P.database = (SELECT D.oid FROM pg_database D WHERE D.datname = current_database())) AND\n"
        "    (((P.classid::bigint << 32) | P.objid::bigint) = X.ConexaoID)\n");
}

// Insert into a base table with an identity key and return the new key.
qint64 insertReturningKey(TConnection *c, const QString &insertSql, const QString &keyColumn, const QVariantList &params)
{
    // On PostgreSQL the key comes back from the INSERT itself through RETURNING; otherwise
    // LastIdentity is read right after ExecSQL, with no statement in between.
    if (isPostgres(c))
        return DbToInt64(QueryValues(c, insertSql + QStringLiteral(" RETURNING ") + keyColumn, params));
    ExecSQL(c, insertSql, params);
    return LastIdentity();
}

} // namespace

// ---- processes -----------------------------------------------------------------------

QDateTime ProcessStartTime(qint64 pid)
{
    // Non-positive ids never name a process.
    if (pid <= 0)
        return QDateTime();
    // A file that cannot be opened means no such process and gives an invalid time.
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return QDateTime();
    const QByteArray stat = statFile.readAll();
    // The command name stands in parentheses and may hold blanks or parentheses itself.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return QDateTime();
    // Skipping ") " leaves the state as fields[0]; e.g. for "123 (a b) S 1 ..." the list begins
    // "S", "1", so line field 3 is index 0 and field 22 is index 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 22 of the line (the start time in clock ticks after boot) is the 20th after
    // the name. A process that ended but was not yet reaped (state Z or X) is no longer
    // running.
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return QDateTime();
    bool ok = false;
    const qint64 ticks = fields.at(19).toLongLong(&ok);
    if (!ok)
        return QDateTime();
    // The boot time in seconds since the epoch (the btime line of /proc/stat), read once per
    // process; 0 when unreadable, and then every call returns an invalid time.
    static qint64 bootSeconds = [] {
        QFile f(QStringLiteral("/proc/stat"));
        if (!f.open(QIODevice::ReadOnly))
            return qint64(0);
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toLongLong();
        return qint64(0);
    }();
    // Clock ticks per second, used to turn the start ticks into milliseconds.
    const long hz = sysconf(_SC_CLK_TCK);
    if (bootSeconds <= 0 || hz <= 0)
        return QDateTime();
    // Example: btime 1000000 s, 250 ticks at 100 Hz gives 1000000000 + 2500 ms; btime is whole
    // seconds, hence kStartTimeToleranceMs.
    return QDateTime::fromMSecsSinceEpoch(bootSeconds * 1000 + ticks * 1000 / hz);
}

// An empty host name becomes "..", and longer names are cut to 128 characters, the width
// RegisterConnection writes into S_Computador.
QString ThisHostName()
{
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? QStringLiteral("..") : h.left(128);
}

// ---- computer registration -----------------------------------------------------------

QString UniqueComputerName(const QString &base, const std::function<bool(const QString &)> &exists,
                           const std::function<quint16()> &next, int tries)
{
    // The default draw takes the first two bytes of a fresh UUID as a number from 0 to 65535.
    auto draw = next ? next : [] {
        const QByteArray b = QUuid::createUuid().toRfc4122();
        return quint16((quint8(b.at(0)) << 8) | quint8(b.at(1)));
    };
    QString candidate = base;
    // Checks `base`, then up to `tries` drawn names; e.g. tries 2 checks base, base.x and base.y.
    // A drawn number may repeat one already taken. When every checked name is taken the result is
    // empty.
    for (int i = 0; i <= tries; ++i) {
        if (!exists(candidate))
            return candidate;
        candidate = base + QLatin1Char('.') + QString::number(draw());
    }
    return QString();
}

int RegisterComputer(const QString &osComputerName)
{
    TConnection *c = DefaultConnection();
    const QString failure = QStringLiteral("Desculpe, é impossível criar um registro de computador.");
    const TUnidade_Replicacao rep = ReplicationInfo();

    // Returns the lowest ComputadorID with this operating-system name, restricted to this
    // replication unit when byUnit is set; callers treat a value ≤ 0 as no row.
    auto findId = [&](bool byUnit) -> int {
        QString sql = QStringLiteral("SELECT ComputadorID FROM vwComputadores WHERE (ComputadorNomeSO = :p1) AND (ComputadorID > 0)");
        QVariantList params{osComputerName};
        if (byUnit) {
            sql += QStringLiteral(" AND (UnidadeID = :p2)");
            params << int(rep.Unidade);
        }
        return DbToInt(QueryValues(c, sql + QStringLiteral(" ORDER BY ComputadorID"), params));
    };

    // Lookup and insert share one transaction, so the registration lock below is held until commit
    // or rollback.
    return RunInTransaction(c, [&] {
        // Two processes of one station starting together must not both create its row.
        if (isPostgres(c))
            QueryValues(c, QStringLiteral("SELECT pg_advisory_xact_lock(:p1, 1)"), {kRegistrationLockClass});
        // A replicated database first looks within its own unit, then falls back to a row of any
        // unit.
        int id = rep.Replicada ? findId(true) : 0;
        if (id <= 0)
            id = findId(false);
        // A station registered while names were cut to 16 characters keeps its row (and
        // its per-station settings): the first of its names to start takes it back under
        // the whole name; another station that shared the cut name gets a row of its own.
        if (id <= 0 && osComputerName.size() > 16) {
            const int old = DbToInt(QueryValues(c,
                                                QStringLiteral("SELECT ComputadorID FROM vwComputadores"
                                                               " WHERE (ComputadorNomeSO = :p1) AND (ComputadorID > 0)"
                                                               " ORDER BY ComputadorID"),
                                                {osComputerName.left(16)}));
            if (old > 0) {
                ExecSQL(c, QStringLiteral("UPDATE Computadores SET Computador = :p1 WHERE Código = :p2"),
                        {osComputerName, old}, 1);
                id = old;
            }
        }
        if (id <= 0) {
            QString base = osComputerName;
            // Replicated names get a prefix: the unit as two digits, the last digit of the
            // publication, then "_"; e.g. unit 3, publication 12 and "PC" give "032_PC".
            if (rep.Replicada)
                base = QStringLiteral("%1%2_").arg(int(rep.Unidade), 2, 10, QLatin1Char('0')).arg(int(rep.Publicacao) % 10)
                       + base;
            // A name is taken when any vwComputadores row already shows it as ComputadorNome.
            const QString name = UniqueComputerName(base, [&](const QString &candidate) {
                return DbToInt64(QueryValues(c, QStringLiteral("SELECT COUNT(*) FROM vwComputadores WHERE ComputadorNome = :p1"),
                                             {candidate}))
                       > 0;
            });
            // Every checked name was taken.
            if (name.isEmpty())
                throw EStartupFatal(failure, false);
            // cols, vals and params stay index-aligned; vals holds placeholders, literal flags and
            // SrvNow() text.
            QStringList cols{QStringLiteral("Descrição"), QStringLiteral("DataDaInclusão"), QStringLiteral("DataDeEdição"),
                             QStringLiteral("Ativo"), QStringLiteral("Status"), QStringLiteral("Computador")};
            QStringList vals{QStringLiteral(":p1"), SrvNow(), SrvNow(), QStringLiteral("1"), QStringLiteral("0"),
                             QStringLiteral(":p2")};
            QVariantList params{name, osComputerName};
            if (rep.Replicada) {
                cols << QStringLiteral("Unidade");
                vals << QStringLiteral(":p3");
                params << int(rep.Unidade);
            }
            // Without identity numbering the key comes from NextSequence within the current
            // numbering range, after RequireNotReplicated. The key goes first in all three lists,
            // as :p0.
            const bool identity = IsIdentityTable(QStringLiteral("vwComputadores"));
            if (!identity) {
                RequireNotReplicated(QStringLiteral("auto numeração"));
                const TNumberingRange range = CurrentNumberingRange();
                const qint64 key = NextSequence(QStringLiteral("Computadores"), QStringLiteral("Código"), range.Low, range.High);
                cols.prepend(QStringLiteral("Código"));
                vals.prepend(QStringLiteral(":p0"));
                params.prepend(key);
            }
            const QString sql = QStringLiteral("INSERT INTO Computadores (") + cols.join(QStringLiteral(", "))
                                + QStringLiteral(") VALUES (") + vals.join(QStringLiteral(", ")) + QStringLiteral(")");
            if (identity) {
                id = int(insertReturningKey(c, sql, QStringLiteral("Código"), params));
            } else {
                ExecSQL(c, sql, params);
                // The key inserted is the one prepended to params.
                id = params.first().toInt();
            }
            if (id <= 0)
                throw EStartupFatal(failure, false);
            LogLine(LogLevel::Info, QStringLiteral("Computador \"%1\" registrado como \"%2\" (%3).")
                                                .arg(osComputerName, name).arg(id));
        }
        return id;
    });
}

// ---- connection registration and liveness --------------------------------------------

qint64 RegisterConnection(const QString &userId, int computerId, const TConnectionInfo &info)
{
    TConnection *c = DefaultConnection();
    // The insert relies on insertReturningKey, which needs the table to number its own rows.
    if (!IsIdentityTable(QStringLiteral("vwConexoes")))
        throw EStartupFatal(QStringLiteral("Desculpe, a tabela de \"Conexões\" não é auto-incrementada."), false);
    const QString failure = QStringLiteral("Desculpe, é impossível criar um registro de conexão.");
    const QString cols = QStringLiteral("INSERT INTO Conexões (DataDaInclusão, DataDeEdição, Status, Aplicativo, Usuário, Computador, "
                                        "Início, S_Computador, S_Programa, S_Usuário, SPID, DBID)\nVALUES (");
    // The row and, on PostgreSQL, its liveness mark in one transaction.
    return RunInTransaction(c, [&] {
        qint64 id = 0;
        if (isPostgres(c)) {
            // On PostgreSQL the server fills the session fields itself: Início from this backend's
            // start time, S_Usuário with current_user, SPID with the backend pid, and DBID with
            // the database oid when it fits a signed 32-bit value, else NULL.
            const QString sql = cols + SrvNow() + QStringLiteral(", ") + SrvNow()
                                + QStringLiteral(", 0, :p1, :p2, :p3, "
                                                 "(SELECT A.backend_start::timestamp(3) FROM pg_stat_activity A WHERE A.pid = pg_backend_pid()), "
                                                 ":p4, :p5, current_user, pg_backend_pid(), "
                                                 "(SELECT CASE WHEN D.oid::bigint <= 2147483647 THEN D.oid::bigint END "
                                                 "FROM pg_database D WHERE D.datname = current_database()))");
            id = insertReturningKey(c, sql, QStringLiteral("Código"),
                                    {ApplicationCode, userId, computerId, info.hostName.left(128), info.programName.left(128)});
            // The liveness mark: held by this session until it ends; taken before the
            // row becomes visible to anybody else.
            if (id > 0 && !DbToBool(QueryValues(c, QStringLiteral("SELECT pg_try_advisory_lock(:p1)"), {id})))
                LogLine(LogLevel::Warning,
                        QStringLiteral("A marca de conexão ativa %1 já está em uso por outra sessão.").arg(id));
        } else {
            // On SQLite, Início holds this process's start time from /proc, the same clock
            // rowAlive compares; when it cannot be read Início is NULL. DBID is 0.
            const QDateTime started = ProcessStartTime(QCoreApplication::applicationPid());
            const QString sql = cols + SrvNow() + QStringLiteral(", ") + SrvNow()
                                + QStringLiteral(", 0, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, 0)");
            id = insertReturningKey(c, sql, QStringLiteral("Código"),
                                    {ApplicationCode, userId, computerId,
                                     started.isValid() ? DbBindValue(started, c->dialect()) : QVariant(),
                                     info.hostName.left(128), info.programName.left(128), info.osUser.left(128),
                                     qint64(QCoreApplication::applicationPid())});
        }
        // A non-positive key means no row was made; throwing inside the transaction leaves nothing
        // committed.
        if (id <= 0)
            throw EStartupFatal(failure, false);
        // Stale rows that still carry this process id.
        if (isPostgres(c))
            ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  SPID = 0\nWHERE\n  (SPID = pg_backend_pid()) AND\n  (Código <> :p1)"),
                    QVariantList{id});
        else
            ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  SPID = 0\nWHERE\n  (SPID = :p1) AND\n  (S_Computador = :p2) AND\n"
                                      "  (Código <> :p3)"),
                    {qint64(QCoreApplication::applicationPid()), info.hostName.left(128), id});
        return id;
    });
}

// On PostgreSQL the id must appear among ConexoesVivas; on SQLite its row is read and judged by
// rowAlive, and a missing row counts as dead.
bool ConnectionAlive(qint64 connectionId)
{
    TConnection *c = DefaultConnection();
    if (isPostgres(c))
        return DbToInt64(QueryValues(c, QStringLiteral("SELECT COUNT(*) FROM (") + ConexoesVivas()
                                            + QStringLiteral(") X WHERE X.ConexaoID = :p1"),
                                     {connectionId}))
               > 0;
    const QList<ConnRow> rows = sqliteConnectionRows(QStringLiteral("Código = ") + QString::number(connectionId));
    return !rows.isEmpty() && rowAlive(rows.first());
}

// On PostgreSQL the text is evaluated wherever it is used. On SQLite the live ids are gathered now
// and written into the text, so it reflects the moment of the call. An empty set becomes (0 = 1),
// which matches no row.
QString ConexoesVivas()
{
    const QString head = QStringLiteral("SELECT X.ConexaoID, X.ComputadorID, X.SessaoID, X.SPID, X.SOPrograma\nFROM\n");
    if (isPostgres(DefaultConnection()))
        return head + pgLiveJoin() + QStringLiteral("WHERE X.SPID > 0");
    QList<qint64> alive;
    for (const ConnRow &r : sqliteConnectionRows(QStringLiteral("SPID > 0")))
        if (rowAlive(r))
            alive << r.id;
    return head + QStringLiteral("  vwConexoes X\nWHERE\n  (X.SPID > 0) AND\n  ")
           + (alive.isEmpty() ? QStringLiteral("(0 = 1)") : QStringLiteral("(X.ConexaoID IN (") + commaList(alive) + QStringLiteral("))"));
}

// On PostgreSQL the first UPDATE closes open rows outside the live set and gives the count
// returned. The second then clears SPID on rows that were already closed but still carry a process
// id; the rows just closed already have SPID 0.
int CloseDeadConnections()
{
    TConnection *c = DefaultConnection();
    if (isPostgres(c)) {
        const QString notLive = QStringLiteral("(Código NOT IN (SELECT ConexaoID FROM (") + ConexoesVivas() + QStringLiteral(") X))");
        const int closed = ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow()
                                          + QStringLiteral(",\n  DataDaSaída = ") + SrvNow()
                                          + QStringLiteral(",\n  SPID = 0\nWHERE\n  (DataDaSaída IS NULL) AND\n  ") + notLive);
        ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow()
                       + QStringLiteral(",\n  SPID = 0\nWHERE\n  (SPID > 0) AND\n  ") + notLive);
        return closed;
    }
    int closed = 0;
    // On SQLite each dead row is updated on its own. Each WHERE repeats its condition, so a row
    // changed since it was read is left alone.
    for (const ConnRow &r : sqliteConnectionRows(QStringLiteral("(DataDaSaída IS NULL) OR (SPID > 0)"))) {
        if (rowAlive(r))
            continue;
        // Only closing an open row adds to the returned count; clearing SPID on a closed row does
        // not.
        if (r.open) {
            closed += ExecSQL(c, QStringLiteral("UPDATE Conexões SET DataDeEdição = ") + SrvNow() + QStringLiteral(", DataDaSaída = ")
                                     + SrvNow() + QStringLiteral(", SPID = 0 WHERE (Código = :p1) AND (DataDaSaída IS NULL)"),
                              QVariantList{r.id});
        } else {
            ExecSQL(c, QStringLiteral("UPDATE Conexões SET DataDeEdição = ") + SrvNow()
                           + QStringLiteral(", SPID = 0 WHERE (Código = :p1) AND (SPID > 0)"),
                    QVariantList{r.id});
        }
    }
    return closed;
}

void CloseOwnConnection(qint64 connectionId)
{
    // An id ≤ 0 means no row was registered, so there is nothing to close.
    if (connectionId <= 0)
        return;
    TConnection *c = DefaultConnection();
    ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow() + QStringLiteral(",\n  DataDaSaída = ") + SrvNow()
                   + QStringLiteral(",\n  SPID = 0\nWHERE Código = :p1"),
            QVariantList{connectionId});
    // Releases the session lock RegisterConnection took, so the row also leaves pg_locks at once.
    if (isPostgres(c))
        QueryValues(c, QStringLiteral("SELECT pg_advisory_unlock(:p1)"), {connectionId});
}

// Deletes reservations edited more than a day ago whose ID is below the highest ID of a Tipo 'S'
// row of the same Tabela. A table with no such row gives a NULL MAX, and none of its rows are
// deleted.
int PurgeOldSequences()
{
    TConnection *c = DefaultConnection();
    // The SQLite form writes local time as 'YYYY-MM-DD HH:MM:SS.SSS' text, so the comparison with
    // DataDeEdição is between texts of that layout.
    const QString dayAgo = isPostgres(c) ? QStringLiteral("(LOCALTIMESTAMP(3) - INTERVAL '1 day')")
                                         : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-1 day')");
    try {
        return ExecSQL(c,
                       QStringLiteral("DELETE\nFROM Seqüências\nWHERE (DataDeEdição < ") + dayAgo
                           + QStringLiteral(") AND (ID < (SELECT MAX(S.ID) FROM Seqüências S WHERE (S.Tabela = Seqüências.Tabela) "
                                            "AND (S.Tipo = 'S')))"),
                       QVariantList(), 0, false);
    } catch (const EBrenvo &e) {
        // A failure is logged and reported as -1 instead of propagating.
        LogLine(LogLevel::Warning, QStringLiteral("Reservas de seqüência antigas não removidas: ") + e.message());
        return -1;
    }
}

