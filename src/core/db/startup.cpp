/*
 * Starts and stops the program's database side. It reads System.ini, following a "FILE NAME="
 * data-link file when one is given, then opens the default connection, checks or synchronises the
 * schema, registers this computer, runs the login and registers a connection row. On shutdown it
 * closes its own row and any left by dead processes, and purges old sequence reservations. A
 * PostgreSQL connection row counts as alive while some session holds a one-key advisory lock equal
 * to its id. A SQLite row counts as alive while a process on this host has its SPID and start
 * time. TDataModule::create does all of this once; destroy undoes it once per create; the typing
 * flags and login step live in file-scope globals.
 */
#include "core/db/startup.h"
#include "core/security/login.h"

#include "core/db/appstate.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/initdb.h"
#include "core/db/querycache.h"
#include "core/db/schema/schemasync.h"
#include "core/db/schema/structurecheck.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/records/config.h"
#include "core/security/passwords.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/connstr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUuid>

#include <cmath>
#include <optional>
#include <unistd.h>

namespace {

// Set by SetLoginStep. afterConnect uses it only when the start options give no login of their
// own, and falls back to DefaultLoginStep when it is empty too.
std::function<bool()> g_loginStep;
// The typing flags stay true until afterConnect reads the Configurações values after connecting.
bool g_caixaAlta = true;
bool g_semAcentuacao = true;
bool g_enter = true;

// The registration lock of PostgreSQL: a transaction-level advisory lock in the
// two-key space (which never meets the one-key locks on connection ids).
constexpr int kRegistrationLockClass = 0x42560001;

// Two readings of a process's start time differ by the rounding of the boot time.
constexpr qint64 kStartTimeToleranceMs = 3000;

// A null connection counts as not PostgreSQL, so callers need no separate null check.
bool isPostgres(TConnection *c) { return c && c->dialect() == dbPostgreSQL; }

// Builds the text of an IN list, e.g. {4, 9} gives "4, 9". An empty list gives an empty string, so
// ConexoesVivas writes "(0 = 1)" itself rather than an empty IN ().
QString commaList(const QList<qint64> &ids)
{
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

// Sections and keys of an INI file by their lower-case names.
QString iniValue(QSettings &s, const QString &section, const QString &key)
{
    // Keys are compared in lower case, so "appinfo/netfiledir" matches a file that writes
    // [AppInfo] NetFileDir. The first match in allKeys order wins.
    const QString wanted = (section + QLatin1Char('/') + key).toLower();
    const QStringList keys = s.allKeys();
    for (const QString &k : keys) {
        if (k.toLower() != wanted)
            continue;
        // A connection string holds ';' and '=': QSettings reads an unquoted value with
        // commas as a list, so join it back.
        const QVariant v = s.value(k);
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
    }
    // An absent key yields an empty string, which the callers treat as "not set".
    return QString();
}

// One Conexões row as read for the SQLite liveness check. The field order matches the SELECT in
// sqliteConnectionRows.
struct ConnRow {
    qint64 id = 0;
    qint64 spid = 0;
    QDateTime inicio;
    QString host;
    bool open = false;   // DataDaSaída IS NULL
};

// SQLite: a registered process of this computer is alive while a process with its id
// and start time exists; another computer's row cannot be judged and counts as alive.
bool rowAlive(const ConnRow &r)
{
    // SPID 0 is the mark written for a closed or cleared row, so such a row is never alive.
    if (r.spid <= 0)
        return false;
    // Only processes of this host can be inspected through /proc.
    if (r.host.compare(ThisHostName(), Qt::CaseInsensitive) != 0)
        return true;
    // No readable /proc entry, or a zombie, means the registered process has ended.
    const QDateTime start = ProcessStartTime(r.spid);
    if (!start.isValid())
        return false;
    // Without a recorded start time, a reused process id cannot be told apart, so the row is kept
    // as alive.
    if (!r.inicio.isValid())
        return true;
    // Worked example: recorded 10:00:00.000 and now read as 10:00:02.500 gives 2500 ms, which is
    // alive. A reused id whose process started minutes later is outside 3000 ms and counts as
    // dead.
    return std::llabs(start.msecsTo(r.inicio)) <= kStartTimeToleranceMs;
}

// The where text is pasted into the SQL unbound; the callers here pass fixed text or a formatted
// number only. Field indices 0..4 follow the column list.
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

// One-key advisory locks show in pg_locks with objsubid 1, the high 32 bits in classid and the low
// 32 bits in objid. Rebuilding the bigint, e.g. classid 0 and objid 5 gives 5, lets it match
// ConexaoID. The registration lock uses two keys and so never matches here.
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
    // PostgreSQL returns the key from the same statement. The other branch reads LastIdentity()
    // straight after ExecSQL, so nothing may insert on the connection in between.
    if (isPostgres(c))
        return DbToInt64(QueryValues(c, insertSql + QStringLiteral(" RETURNING ") + keyColumn, params));
    ExecSQL(c, insertSql, params);
    return LastIdentity();
}

} // namespace

// ---- messages ------------------------------------------------------------------------

QString WorkFolderMissingMessage(const QString &folder)
{
    // Lines are separated by CRLF in every message of this section.
    return QStringLiteral("Perdão, a pasta de trabalho\r\n\"%1\"\r\nnão pode ser encontrada.\r\n\r\n"
                          "Verifique seu acesso ou existência desta pasta e tente de novo.")
        .arg(folder);
}

QString ConnectionFailedMessage(const QString &error)
{
    return QStringLiteral("Desculpe, a conexão com o banco de dados falhou devido ao seguinte erro: \r\n\r\n%1\r\n\r\n"
                          "Por favor, verifique as propriedades de conexão e se o computador está em rede.")
        .arg(error);
}

QString IncompatibleStructureMessage() { return QStringLiteral("Desculpe, a estrutura do banco de dados é incompatível."); }

QString DiskSpaceWarningMessage(const QString &drive)
{
    return QStringLiteral("O espaço livre no disco '%1' está perigosamente baixo.\r\n"
                          "Isto pode causar problemas de lentidão no sistema.\r\n\r\n"
                          "Por favor, libere mais espaço em disco.")
        .arg(drive);
}

// ---- System.ini ----------------------------------------------------------------------

SystemIni ReadSystemIniAnyCase(const QString &path)
{
    // The path is made absolute even when the file is missing. A missing file returns with every
    // value empty and exists false.
    SystemIni ini;
    ini.path = QFileInfo(path).absoluteFilePath();
    ini.exists = QFileInfo(path).isFile();
    if (!ini.exists)
        return ini;
    QSettings s(path, QSettings::IniFormat);
    ini.netFileDir = iniValue(s, QStringLiteral("AppInfo"), QStringLiteral("NetFileDir"));
    ini.tempDir = iniValue(s, QStringLiteral("AppInfo"), QStringLiteral("TempDir"));
    ini.connectionString = iniValue(s, QStringLiteral("ADOConnection"), QStringLiteral("ConnectionString"));
    ini.isolation = iniValue(s, QStringLiteral("ADOConnection"), QStringLiteral("Isolation"));
    return ini;
}

bool IsolationIsReadUncommitted(const QString &isolation)
{
    // Blanks and case are ignored: " ReadUncommitted " and "RU" are true; any other value,
    // including empty, is false.
    const QString v = isolation.trimmed().toLower();
    return v == QLatin1String("readuncommitted") || v == QLatin1String("ru");
}

QString ExpandWorkFolder(const QString &netFileDir, const QString &iniPath)
{
    // A relative folder is resolved against the ini file's folder. Example: ini
    // /opt/app/System.ini with "../dados" gives /opt/dados/; an empty value gives /opt/app/. The
    // result always ends in "/".
    const QDir base = QFileInfo(iniPath).absoluteDir();
    QString dir = netFileDir.trimmed();
    dir = dir.isEmpty() ? base.absolutePath() : QDir::cleanPath(base.absoluteFilePath(dir));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString EffectiveConnectionString(const SystemIni &ini)
{
    const QString cs = ini.connectionString.trimmed();
    // Only a case-insensitive "FILE NAME=" prefix redirects to a data-link file; any other text is
    // the connection string itself.
    if (!cs.startsWith(QLatin1String("FILE NAME="), Qt::CaseInsensitive))
        return cs;
    // 10 is the length of "FILE NAME=". Surrounding double quotes are stripped, and a relative
    // file name is taken from the ini file's folder.
    QString file = cs.mid(10).trimmed();
    if (file.size() >= 2 && file.startsWith(QLatin1Char('"')) && file.endsWith(QLatin1Char('"')))
        file = file.mid(1, file.size() - 2);
    return LoadDataLinkFile(QFileInfo(ini.path).absoluteDir().absoluteFilePath(file));
}

QString LoadDataLinkFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EBrenvo(QStringLiteral("Desculpe, não é possível ler o arquivo de conexão \"%1\".").arg(path));
    const QByteArray raw = f.readAll();
    QString text;
    // A byte-order mark picks UTF-16 LE or BE and is dropped. A UTF-8 mark is dropped too, and
    // text without a mark is read as UTF-8.
    if (raw.startsWith("\xff\xfe") || raw.startsWith("\xfe\xff")) {
        auto dec = QStringDecoder(raw.startsWith("\xff\xfe") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = dec(raw.mid(2));
    } else {
        text = QString::fromUtf8(raw.startsWith("\xef\xbb\xbf") ? raw.mid(3) : raw);
    }
    // The first line that is not blank, not a ";" comment and not a "[section]" header is the
    // result. Example: "[oledb]", "; note", "Provider=X" yields "Provider=X". A file with no such
    // line raises the error below.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")));
    for (const QString &l : lines) {
        const QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
            continue;
        return t;
    }
    throw EBrenvo(QStringLiteral("Desculpe, o arquivo de conexão \"%1\" não contém uma chave de conexão.").arg(path));
}

// ---- disk space ----------------------------------------------------------------------

bool DiskSpaceLow(qint64 freeBytes, qint64 totalBytes)
{
    // The limit is 16% free: 15 GB free of 100 GB is low, 16 GB is not. A zero or unknown total
    // never counts as low.
    return totalBytes > 0 && double(freeBytes) / double(totalBytes) < 0.16;
}

void CheckDiskSpace(const QString &path)
{
    try {
        // A path whose volume is invalid or not ready is skipped without a warning.
        QStorageInfo st(path);
        if (!st.isValid() || !st.isReady())
            return;
        if (DiskSpaceLow(st.bytesAvailable(), st.bytesTotal()))
            Interaction::current().message(DiskSpaceWarningMessage(st.rootPath()), Interaction::Icon::Warning);
    } catch (...) {
        // The warning is a courtesy; nothing here may stop the start.
    }
}

// ---- processes -----------------------------------------------------------------------

QDateTime ProcessStartTime(qint64 pid)
{
    // The start time comes from /proc/<pid>/stat plus the boot time in /proc/stat. An invalid
    // QDateTime means the process is absent, ended, or unreadable.
    if (pid <= 0)
        return QDateTime();
    QFile statFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!statFile.open(QIODevice::ReadOnly))
        return QDateTime();
    const QByteArray stat = statFile.readAll();
    // The command name stands in parentheses and may hold blanks or parentheses itself.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return QDateTime();
    // close + 2 skips ") ", so field 0 is the process state, the third field of the line.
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
    // The boot time is read once per process and cached in a static. If it cannot be read it stays
    // 0, and every later call returns invalid.
    static qint64 bootSeconds = [] {
        QFile f(QStringLiteral("/proc/stat"));
        if (!f.open(QIODevice::ReadOnly))
            return qint64(0);
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toLongLong();
        return qint64(0);
    }();
    const long hz = sysconf(_SC_CLK_TCK);
    if (bootSeconds <= 0 || hz <= 0)
        return QDateTime();
    // Worked example: btime 1000 s, 250 ticks, hz 100 gives 1000000 + 2500 = 1002500 ms since the
    // epoch.
    return QDateTime::fromMSecsSinceEpoch(bootSeconds * 1000 + ticks * 1000 / hz);
}

QString ThisHostName()
{
    // ".." stands in for an empty host name. The 128-character cap matches the .left(128) applied
    // to the values stored in Conexões.
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? QStringLiteral("..") : h.left(128);
}

// ---- computer registration -----------------------------------------------------------

QString UniqueComputerName(const QString &base, const std::function<bool(const QString &)> &exists,
                           const std::function<quint16()> &next, int tries)
{
    // Without a caller-supplied source, the suffix is the first two bytes of a random UUID,
    // 0..65535.
    auto draw = next ? next : [] {
        const QByteArray b = QUuid::createUuid().toRfc4122();
        return quint16((quint8(b.at(0)) << 8) | quint8(b.at(1)));
    };
    // Up to tries + 1 names are checked: the base first, then base plus "." and a random number,
    // e.g. "PDV01.40213". When every name is taken the result is an empty string, which the caller
    // treats as failure.
    QString candidate = base;
    for (int i = 0; i <= tries; ++i) {
        if (!exists(candidate))
            return candidate;
        candidate = base + QLatin1Char('.') + QString::number(draw());
    }
    return QString();
}

int RegisterComputer(const QString &osComputerName)
{
    // All of the lookup and creation runs in one transaction on the default connection.
    TConnection *c = DefaultConnection();
    const QString failure = QStringLiteral("Desculpe, é impossível criar um registro de computador.");
    const TUnidade_Replicacao rep = ReplicationInfo();

    // Returns the lowest positive ComputadorID with this OS name, optionally restricted to this
    // replication unit. A result of 0 or less means none was found.
    auto findId = [&](bool byUnit) -> int {
        QString sql = QStringLiteral("SELECT ComputadorID FROM vwComputadores WHERE (ComputadorNomeSO = :p1) AND (ComputadorID > 0)");
        QVariantList params{osComputerName};
        if (byUnit) {
            sql += QStringLiteral(" AND (UnidadeID = :p2)");
            params << int(rep.Unidade);
        }
        return DbToInt(QueryValues(c, sql + QStringLiteral(" ORDER BY ComputadorID"), params));
    };

    c->beginTrans();
    try {
        // Two processes of one station starting together must not both create its row.
        if (isPostgres(c))
            QueryValues(c, QStringLiteral("SELECT pg_advisory_xact_lock(:p1, 1)"), {kRegistrationLockClass});
        // A replicated database prefers this unit's row and falls back to a row of any unit.
        int id = rep.Replicada ? findId(true) : 0;
        if (id <= 0)
            id = findId(false);
        if (id <= 0) {
            QString base = osComputerName;
            // Example: unit 3, publication 12 and name PDV01 give "03" + "2" + "_" = "032_PDV01".
            // Only the last digit of the publication is used.
            if (rep.Replicada)
                base = QStringLiteral("%1%2_").arg(int(rep.Unidade), 2, 10, QLatin1Char('0')).arg(int(rep.Publicacao) % 10)
                       + base;
            const QString name = UniqueComputerName(base, [&](const QString &candidate) {
                return DbToInt64(QueryValues(c, QStringLiteral("SELECT COUNT(*) FROM vwComputadores WHERE ComputadorNome = :p1"),
                                             {candidate}))
                       > 0;
            });
            if (name.isEmpty())
                throw EStartupFatal(failure, false);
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
            // A table without identity gets its Código from NextSequence within the current
            // numbering range. RequireNotReplicated guards that path.
            const bool identity = IsIdentityTable(QStringLiteral("vwComputadores"));
            if (!identity) {
                RequireNotReplicated(QStringLiteral("auto numeração"));
                const TNumberingRange range = CurrentNumberingRange();
                const qint64 key = NextSequence(QStringLiteral("Computadores"), QStringLiteral("Código"), range.Low, range.High);
                // The key goes first as :p0 in the column, value and parameter lists alike, so
                // they stay aligned.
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
                // The key was prepended, so the first parameter is the new id.
                id = params.first().toInt();
            }
            if (id <= 0)
                throw EStartupFatal(failure, false);
            LogLine(QStringLiteral("INFO"), QStringLiteral("Computador \"%1\" registrado como \"%2\" (%3).")
                                                .arg(osComputerName, name).arg(id));
        }
        c->commitTrans();
        return id;
    } catch (...) {
        // A failing rollback is swallowed so the original exception is what propagates.
        if (c->inTransaction()) {
            try {
                c->rollbackTrans();
            } catch (const EBrenvo &) {
            }
        }
        throw;
    }
}

// ---- connection registration and liveness --------------------------------------------

qint64 RegisterConnection(const QString &userId, int computerId, const TConnectionInfo &info)
{
    TConnection *c = DefaultConnection();
    // The new row's id comes from the identity insert, so a table without identity cannot be
    // registered.
    if (!IsIdentityTable(QStringLiteral("vwConexoes")))
        throw EStartupFatal(QStringLiteral("Desculpe, a tabela de \"Conexões\" não é auto-incrementada."), false);
    const QString failure = QStringLiteral("Desculpe, é impossível criar um registro de conexão.");
    const QString cols = QStringLiteral("INSERT INTO Conexões (DataDaInclusão, DataDeEdição, Status, Aplicativo, Usuário, Computador, "
                                        "Início, S_Computador, S_Programa, S_Usuário, SPID, DBID)\nVALUES (");
    qint64 id = 0;
    c->beginTrans();
    try {
        // PostgreSQL: the server fills in the session start time, the user, the backend pid and
        // the database oid. The oid becomes NULL when it exceeds 2147483647.
        if (isPostgres(c)) {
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
                LogLine(QStringLiteral("WARNING"),
                        QStringLiteral("A marca de conexão ativa %1 já está em uso por outra sessão.").arg(id));
        } else {
            // SQLite records this process's pid and /proc start time, which rowAlive later
            // compares. DBID is 0.
            const QDateTime started = ProcessStartTime(QCoreApplication::applicationPid());
            const QString sql = cols + SrvNow() + QStringLiteral(", ") + SrvNow()
                                + QStringLiteral(", 0, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, 0)");
            id = insertReturningKey(c, sql, QStringLiteral("Código"),
                                    {ApplicationCode, userId, computerId,
                                     started.isValid() ? DbBindValue(started, c->dialect()) : QVariant(),
                                     info.hostName.left(128), info.programName.left(128), info.osUser.left(128),
                                     qint64(QCoreApplication::applicationPid())});
        }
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
        c->commitTrans();
    } catch (...) {
        if (c->inTransaction()) {
            try {
                c->rollbackTrans();
            } catch (const EBrenvo &) {
            }
        }
        throw;
    }
    // Any failure before the commit rolls back and rethrows, so a returned id always refers to a
    // committed row.
    return id;
}

// PostgreSQL checks whether the id is in the live set of ConexoesVivas. SQLite reads the single
// row and tests its process. An unknown id is not alive.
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

// Returns SQL text, not rows. On PostgreSQL liveness is judged when the text runs; on SQLite it is
// judged now and the live ids are embedded, so the text is a snapshot.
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

// Returns how many open rows were given a DataDaSaída. Closed rows that still carry an SPID only
// have it cleared, and are not counted.
int CloseDeadConnections()
{
    TConnection *c = DefaultConnection();
    if (isPostgres(c)) {
        // Rows whose lock no longer appears in pg_locks are not live, which covers sessions that
        // ended without CloseOwnConnection.
        const QString notLive = QStringLiteral("(Código NOT IN (SELECT ConexaoID FROM (") + ConexoesVivas() + QStringLiteral(") X))");
        const int closed = ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow()
                                          + QStringLiteral(",\n  DataDaSaída = ") + SrvNow()
                                          + QStringLiteral(",\n  SPID = 0\nWHERE\n  (DataDaSaída IS NULL) AND\n  ") + notLive);
        ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow()
                       + QStringLiteral(",\n  SPID = 0\nWHERE\n  (SPID > 0) AND\n  ") + notLive);
        return closed;
    }
    int closed = 0;
    // Each UPDATE repeats its condition on the row, so a row closed meanwhile by another process
    // is not closed twice or counted twice.
    for (const ConnRow &r : sqliteConnectionRows(QStringLiteral("(DataDaSaída IS NULL) OR (SPID > 0)"))) {
        if (rowAlive(r))
            continue;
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

// An id of 0 or less means no row was registered, so there is nothing to close.
void CloseOwnConnection(qint64 connectionId)
{
    if (connectionId <= 0)
        return;
    TConnection *c = DefaultConnection();
    ExecSQL(c, QStringLiteral("UPDATE Conexões SET\n  DataDeEdição = ") + SrvNow() + QStringLiteral(",\n  DataDaSaída = ") + SrvNow()
                   + QStringLiteral(",\n  SPID = 0\nWHERE Código = :p1"),
            QVariantList{connectionId});
    // Releases the session lock taken in RegisterConnection; the result of the unlock is ignored.
    if (isPostgres(c))
        QueryValues(c, QStringLiteral("SELECT pg_advisory_unlock(:p1)"), {connectionId});
}

// Deletes sequence reservations last edited over a day ago, keeping per Tabela every row at or
// above the highest 'S' row's ID. A failure is logged and yields -1 instead of throwing.
int PurgeOldSequences()
{
    TConnection *c = DefaultConnection();
    const QString dayAgo = isPostgres(c) ? QStringLiteral("(LOCALTIMESTAMP(3) - INTERVAL '1 day')")
                                         : QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-1 day')");
    try {
        return ExecSQL(c,
                       QStringLiteral("DELETE\nFROM Seqüências\nWHERE (DataDeEdição < ") + dayAgo
                           + QStringLiteral(") AND (ID < (SELECT MAX(S.ID) FROM Seqüências S WHERE (S.Tabela = Seqüências.Tabela) "
                                            "AND (S.Tipo = 'S')))"),
                       QVariantList(), 0, false);
    } catch (const EBrenvo &e) {
        LogLine(QStringLiteral("WARNING"), QStringLiteral("Reservas de seqüência antigas não removidas: ") + e.message());
        return -1;
    }
}

// ---- the login step ------------------------------------------------------------------

void SetLoginStep(std::function<bool()> step) { g_loginStep = std::move(step); }
// Returns a copy, so a later SetLoginStep does not change a step already fetched.
std::function<bool()> LoginStep() { return g_loginStep; }

bool DefaultLoginStep(const CommandLine &cl)
{
    // The service's login: the switches or BRENVO_USER / BRENVO_PASSWORD, always checked
    // against the stored password.
    LoginOptions options;
    // Environment variables are allowed as a source of credentials for this default step.
    options.useEnvironment = true;
    return EfetuarLogin(cl, options);
}

// ---- typing flags --------------------------------------------------------------------

bool EntradaEmCaixaAlta() { return g_caixaAlta; }
bool EntradaSemAcentuacao() { return g_semAcentuacao; }
bool EntradaComEnter() { return g_enter; }

// ---- the data module -----------------------------------------------------------------

TDataModule::TDataModule(TStartupOptions options) : m_opt(std::move(options)) {}

// destroy can throw from its database steps; nothing may escape a destructor, so everything is
// swallowed.
TDataModule::~TDataModule()
{
    try {
        destroy();
    } catch (...) {
    }
}

// Field names are compared in lower case; create adds only "diasparadesconto".
bool TDataModule::keepsZero(const QString &parametrosField) const
{
    return m_keepZero.contains(parametrosField.toLower());
}

// The program is started detached at the end of destroy, after the connection is closed.
void TDataModule::setAfterDisconnectCommand(const QString &program, const QStringList &arguments)
{
    m_afterProgram = program;
    m_afterArguments = arguments;
}

// The ini path is stored before LoadPasswordScrambleKey reads from it. A missing work folder only
// shows an error message, but a missing connection string stops the start.
void TDataModule::readSystemIni()
{
    const QString path = m_opt.configPath.isEmpty() ? SystemIni::defaultPath() : m_opt.configPath;
    m_ini = ReadSystemIniAnyCase(path);
    AppState.ConfigFileName = m_ini.path;
    LoadPasswordScrambleKey(m_ini.path);

    AppState.NetFileDir = ExpandWorkFolder(m_ini.netFileDir, m_ini.path);
    if (!QFileInfo(AppState.NetFileDir).isDir())
        Interaction::current().message(WorkFolderMissingMessage(AppState.NetFileDir), Interaction::Icon::Error);

    // Temporary files: the configured folder, else the system's (ProgramTempDir).
    AppState.TempDir = m_ini.tempDir.trimmed().isEmpty()
                           ? QString()
                           : QDir::cleanPath(QFileInfo(m_ini.path).absoluteDir().absoluteFilePath(m_ini.tempDir.trimmed()));

    if (m_ini.connectionString.trimmed().isEmpty())
        throw EStartupFatal(MissingConnectionStringMessage(m_ini.path), true);
}

void TDataModule::openConnection()
{
    // The connection string and isolation are set before open, and the location below is read from
    // them before connecting.
    m_cn->setConnectionString(EffectiveConnectionString(m_ini));
    m_cn->setReadUncommitted(IsolationIsReadUncommitted(m_ini.isolation));

    // Before connecting.
    const QString source = m_cn->value(QStringLiteral("Data Source"));
    const QString catalog = m_cn->value(QStringLiteral("Initial Catalog"));
    // The location is "source\catalog" for a server, or the file alone for SQLite, cut to 260
    // characters.
    AppState.DatabaseLocation = (catalog.isEmpty() ? source : source + QLatin1Char('\\') + catalog).left(260);
    SetSplashMessage(QStringLiteral("Conectando-se a '%1'...").arg(AppState.DatabaseLocation));

    // Without createDatabase, a missing SQLite file is reported with the --init-db hint rather
    // than opened.
    if (m_cn->dialect() == dbSQLite && !m_opt.createDatabase && !source.isEmpty() && !QFileInfo::exists(source))
        throw EBrenvo(QStringLiteral("O arquivo do banco de dados \"%1\" não existe (crie-o com brenvod --init-db).").arg(source));
    m_cn->open();
    ResetServerClockCheck();
}

// Runs in this order: schema check and sync, reseeding, typing flags, computer registration,
// login, connection registration, dead-row cleanup. The connection row needs AppState.User.ID, so
// it follows the login.
void TDataModule::afterConnect()
{
    // Structure check.
    m_gaps = Schema::StructureGaps(m_cn->database());
    if (!m_gaps.isEmpty()) {
        // Without a confirmSync callback, or when the callback refuses, gaps in the structure are
        // fatal.
        if (!m_opt.confirmSync || !m_opt.confirmSync(m_gaps))
            throw EStartupFatal(IncompatibleStructureMessage() + QStringLiteral("\r\n\r\nFaltam: ") + m_gaps.join(QStringLiteral(", "))
                                    + QStringLiteral(".\r\n\r\nAtualize o banco de dados com \"brenvod --init-db\"."),
                                true);
        const Schema::SyncReport report = Schema::SynchronizeSchema(m_cn->database());
        m_cn->noteSchemaChange();
        m_cn->refreshSchema();
        // The gaps are checked again after synchronising. Any left are fatal; a report that is not
        // ok but leaves no gaps is only a warning.
        const QStringList still = Schema::StructureGaps(m_cn->database());
        if (!still.isEmpty())
            throw EStartupFatal(IncompatibleStructureMessage() + QStringLiteral("\r\n\r\n") + report.text(), true);
        if (!report.ok())
            Interaction::current().message(report.text(), Interaction::Icon::Warning);
        // A database made here also needs the rows every start relies on.
        EnsureBaseRows(m_cn.get());
    }
    // Triggers are always enabled on these engines; a replicated database moves its
    // identity numbering into this unit's interval.
    ReseedReplicatedTables();

    g_caixaAlta = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("CaixaAlta"), true);
    g_semAcentuacao = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("SemAcentuacao"), true);
    g_enter = ReadConfigBoolean(0, kSecConfiguracoes, QStringLiteral("Enter"), true);

    // The computer row exists before the login, so the login step can rely on AppState.ComputerID.
    AppState.ComputerID = RegisterComputer(AppState.ComputerName);

    const std::function<bool()> login = m_opt.login ? m_opt.login : LoginStep();
    const bool loggedIn = login ? login() : DefaultLoginStep(m_opt.commandLine);
    // A refused login ends the start without a message; create rethrows EAbortSilently unchanged.
    if (!loggedIn)
        throw EAbortSilently();
    AppState.Connected = true;
    SetSplashMessage(QStringLiteral("Iniciando o ambiente de trabalho..."));

    TConnectionInfo info;
    info.programName = m_opt.programName.isEmpty() ? QCoreApplication::applicationName() : m_opt.programName;
    info.osUser = AppState.UserName;
    info.hostName = ThisHostName();
    AppState.ConnectionID = RegisterConnection(QString::number(AppState.User.ID), AppState.ComputerID, info);
    // Rows left open by processes that died.
    const int closed = CloseDeadConnections();
    if (closed > 0)
        LogLine(QStringLiteral("INFO"), QStringLiteral("%1 registro(s) de conexões encerradas sem saída fechado(s).").arg(closed));
}

void TDataModule::prepareScratch()
{
    // The scratch path is filled once. m_tempPrepared keeps the template copy to a single attempt
    // per module.
    TConnection *scratch = ScratchConnection();   // a per-process folder, AppState.TempFileMDB
    if (AppState.TempFileMDB.isEmpty())
        AppState.TempFileMDB = scratch->value(QStringLiteral("Data Source"));
    if (m_tempPrepared)
        return;
    // A template "TempDB.db" in the work folder is the scratch database's starting point.
    const QString model = QDir(AppState.NetFileDir).filePath(QStringLiteral("TempDB.db"));
    if (!scratch->isOpen() && QFileInfo(model).isFile()) {
        // The old file is removed first because QFile::copy does not overwrite an existing file.
        // The copy happens only while the scratch connection is closed.
        QFile::remove(AppState.TempFileMDB);
        if (!QFile::copy(model, AppState.TempFileMDB))
            LogLine(QStringLiteral("WARNING"), QStringLiteral("O modelo \"%1\" não pôde ser copiado.").arg(model));
    }
    m_tempPrepared = true;
}

// m_created is set before any work, so a create that throws still lets destroy clean up what was
// built. A second create before destroy does nothing.
void TDataModule::create()
{
    if (m_created)
        return;
    m_created = true;
    m_destroyed = false;
    m_afterProgram.clear();
    InitAppStateFromSystem();
    m_cn = std::make_unique<TConnection>(QStringLiteral("cnDefault"));
    SetDefaultConnection(m_cn.get());
    m_cn->setCommandTimeout(420);

    // The disk check runs before the ini file is read and never stops the start.
    if (m_opt.checkDiskSpace)
        CheckDiskSpace(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath());
    SetSplashMessage(QStringLiteral("Iniciando o sistema..."));
    readSystemIni();

    // Errors from connecting come out as EStartupFatal with the connection-failed message, except
    // the two kinds that already carry their own meaning.
    try {
        openConnection();
        afterConnect();
        BeginWriteCheck();
    } catch (const EStartupFatal &) {
        throw;
    } catch (const EAbortSilently &) {
        throw;
    } catch (const EBrenvo &e) {
        throw EStartupFatal(ConnectionFailedMessage(e.message()), false);
    }

    if (m_opt.backupCheck)
        m_opt.backupCheck();
    else
        BackupSchedule();

    // The Parâmetros dataset stays open for the module's life and is closed in destroy.
    m_parametros = std::make_unique<TDataSet>(m_cn.get());
    m_parametros->ownerName = QStringLiteral("dmDefault");
    m_parametros->setObjectName(QStringLiteral("tbParametros"));
    m_parametros->setSQL(QStringLiteral("SELECT * FROM Parâmetros"));
    OpenDataSet(m_parametros.get());

    prepareScratch();

    // T_dmVendas.
    LoadStartupConfiguration();
    // Makes sure supplier "0", "(GERAL)", exists.
    if (!RecordExists(QStringLiteral("Fornecedores"), QStringLiteral("Código = :p1"), {QStringLiteral("0")}))
        ExecSQL(m_cn.get(),
                QStringLiteral("INSERT INTO Fornecedores (Código, Nome, DataDaInclusão, DataDeEdição, Ativo, Status) VALUES (:p1, :p2, ")
                    + SrvNow() + QStringLiteral(", ") + SrvNow() + QStringLiteral(", 1, 0)"),
                {QStringLiteral("0"), QStringLiteral("(GERAL)")});
    BeginWriteCheck();
    if (m_opt.rightsCatalog)
        m_opt.rightsCatalog();
    else
        RegistrarOpcoesDeDireito();
    // The discount days keep an entered 0.
    m_keepZero.insert(QStringLiteral("diasparadesconto"));
}

// Runs once per create. Database cleanup happens only while the connection is open, and its errors
// are logged rather than thrown.
void TDataModule::destroy()
{
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;
    if (m_cn && m_cn->isOpen()) {
        try {
            if (m_cn->inTransaction())
                m_cn->rollbackTrans();
            CloseOwnConnection(AppState.ConnectionID);
            CloseDeadConnections();
        } catch (const EBrenvo &e) {
            LogLine(QStringLiteral("WARNING"), QStringLiteral("Registro de conexão não encerrado: ") + e.message());
        }
        // Outside the try because PurgeOldSequences catches and logs its own errors.
        PurgeOldSequences();
    }
    if (m_parametros) {
        try {
            CloseDataSet(m_parametros.get());
        } catch (const EBrenvo &) {
        }
        m_parametros.reset();
    }
    ReleaseRecursiveCache();
    ReleaseAllCaches();
    // A backup started at start-up works on a connection of its own; it ends first.
    WaitForBackups();
    if (m_cn) {
        // The default is cleared only if it still points at this module's connection.
        if (DefaultConnection() == m_cn.get())
            SetDefaultConnection(nullptr);
        m_cn->close();
        m_cn.reset();
    }
    AppState.Connected = false;
    AppState.ConnectionID = 0;
    m_created = false;
    // The after-disconnect program starts only when one is set; a failed start is logged.
    if (!m_afterProgram.isEmpty() && !QProcess::startDetached(m_afterProgram, m_afterArguments))
        LogLine(QStringLiteral("WARNING"), QStringLiteral("O comando \"%1\" não pôde ser iniciado.").arg(m_afterProgram));
}
