/*
 * Writes and reads the per-computer status file of the running service and builds the --status
 * report from it. WriteServiceStatus serializes a TServiceStatus into a temporary file and renames
 * it over the old one, and parse reads the same key=value lines back. ServiceStatusMain first
 * switches to the work folder's owner through BecomeOwnerOf, because the file is owner-only. It
 * then combines the parsed file, a liveness check of the recorded pid and database figures from
 * readDatabase into printed rows, "Atenção" lines and an exit status.
 */
#include "servicestatus.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/systemini.h"
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A waiting ticket older than this needs a look (a ticket normally prints in seconds).
constexpr qint64 kTicketAttentionSecs = 60;
// A running service whose last cycle is older than this many intervals (and at least
// kLateCycleMinSecs) is stuck in a cycle.
constexpr int kLateCycleIntervals = 3;
constexpr qint64 kLateCycleMinSecs = 30;

// An invalid time is written as an empty value, which parse turns back into an invalid QDateTime.
QString isoText(const QDateTime &t) { return t.isValid() ? t.toString(Qt::ISODateWithMs) : QString(); }
QString shownTime(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// "12 s", "5 min", "3 h 20 min", "2 dias".
QString ageText(qint64 secs)
{
    // A negative age, such as a timestamp later than now, is shown as "0 s". Examples: 119 gives
    // "119 s"; 7500 gives "2 h 5 min"; 200000 gives "2 dias".
    secs = std::max<qint64>(0, secs);
    if (secs < 120)
        return QStringLiteral("%1 s").arg(secs);
    if (secs < 3600)
        return QStringLiteral("%1 min").arg(secs / 60);
    if (secs < 2 * 86400)
        return QStringLiteral("%1 h %2 min").arg(secs / 3600).arg(secs % 3600 / 60);
    return QStringLiteral("%1 dias").arg(secs / 86400);
}

// The process `pid` exists and is a brenvod.
bool serviceProcessAlive(qint64 pid)
{
    // The range check comes before the narrowing cast to pid_t, so a huge value from the file
    // cannot wrap into another pid.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only probes for the process. EPERM means the process exists but belongs to another
    // user, so it still counts as alive.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // The command name guards against a pid that was reused by an unrelated program after the
    // service ended.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return true;   // no /proc: the process exists, take it as ours
    return comm.readAll().trimmed() == "brenvod";
}

} // namespace

// Only root switches users. A folder that cannot be stat'ed, or that root owns, leaves the process
// as it is and returns true.
bool BecomeOwnerOf(const QString &folder, QString *error)
{
    if (::geteuid() != 0)
        return true;
    struct stat st = {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid == 0)
        return true;
    const passwd *pw = ::getpwuid(st.st_uid);
    const gid_t gid = pw ? pw->pw_gid : st.st_gid;
    // Groups and the gid are set before setuid, because after setuid to a non-root user those
    // calls would no longer be permitted. A uid with no passwd entry gets its supplementary groups
    // cleared and keeps the folder's gid.
    const bool groups = pw ? ::initgroups(pw->pw_name, gid) == 0 : ::setgroups(0, nullptr) == 0;
    if (!groups || ::setgid(gid) != 0 || ::setuid(st.st_uid) != 0) {
        *error = QStringLiteral("não foi possível assumir o usuário dono de \"%1\" (%2).")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (pw) {
        // The environment is updated only when the passwd entry is known; otherwise HOME and USER
        // stay root's.
        qputenv("HOME", pw->pw_dir);   // ~/.pgpass of the service's user
        qputenv("USER", pw->pw_name);
        qputenv("LOGNAME", pw->pw_name);
    }
    return true;
}

// Reads the ini file only to find the work folder, then applies BecomeOwnerOf to it.
bool BecomeWorkFolderOwner(const QString &iniPath, QString *error)
{
    const SystemIni ini = ReadSystemIniAnyCase(iniPath);
    return BecomeOwnerOf(ExpandWorkFolder(ini.netFileDir, ini.path), error);
}

namespace {

// read stays false until every query has succeeded; the per-station counts stay -1 when no station
// number was given.
struct DbFigures {
    bool read = false;
    QString error;
    qint64 ordersToday = 0;
    qint64 ordersTodayHere = -1;    // -1: station unknown
    qint64 ticketsWaiting = 0;
    qint64 ticketsWaitingHere = -1;
    QDateTime oldestTicket;
};

// Any EBrenvo thrown by the connection or the queries ends up in f.error, with read still false.
// conn.close runs after the try in both outcomes.
DbFigures readDatabase(const SystemIni &ini, int computer)
{
    DbFigures f;
    TConnection conn(QStringLiteral("cnStatus"));
    try {
        conn.setConnectionString(EffectiveConnectionString(ini));
        const QString source = conn.value(QStringLiteral("Data Source"));
        // An absent SQLite file is reported as an error before open is attempted.
        if (conn.dialect() == dbSQLite && !QFileInfo::exists(source))
            throw EBrenvo(QStringLiteral("o arquivo do banco de dados \"%1\" não existe.").arg(source));
        conn.open();
        // "Today" starts at local midnight, so orders are counted from 00:00 of the current date.
        const QDateTime today(QDate::currentDate(), QTime(0, 0));

        TDataSet orders(&conn);
        orders.setSQL(QStringLiteral("SELECT COUNT(*) FROM Pedidos WHERE DataDaInclusão >= :p1"));
        orders.setParamValues({today});
        orders.open();
        f.ordersToday = DbToInt64(orders.value(0));
        if (computer > 0) {
            TDataSet here(&conn);
            here.setSQL(QStringLiteral("SELECT COUNT(*) FROM Pedidos P INNER JOIN Conexões C ON C.Código = P.Conexão\n"
                                       "WHERE (P.DataDaInclusão >= :p1) AND (C.Computador = :p2)"));
            here.setParamValues({today, computer});
            here.open();
            f.ordersTodayHere = DbToInt64(here.value(0));
        }

        // Waiting (0) and being sent (1), every station's.
        TDataSet tickets(&conn);
        // The query returns three values in one pass: the total, the oldest inclusion time (MIN)
        // and this station's share (SUM). The station's share is only read when computer > 0.
        tickets.setSQL(QStringLiteral("SELECT COUNT(*), MIN(DataDaInclusão), SUM(CASE WHEN Computador = :p1 THEN 1 ELSE 0 END)\n"
                                      "FROM FilaDeImpressão WHERE Status IN (0, 1)"));
        tickets.setParamValues({computer});
        tickets.open();
        f.ticketsWaiting = DbToInt64(tickets.value(0));
        f.oldestTicket = DbToDateTime(tickets.value(1));
        if (computer > 0)
            f.ticketsWaitingHere = DbToInt64(tickets.value(2));
        f.read = true;
    } catch (const EBrenvo &e) {
        f.error = e.message();
    }
    conn.close();
    return f;
}

} // namespace

// Every scalar key is written on each call, and fiscal only when it is set. parse reads these
// lines back, so any key renamed here must also be renamed there.
QByteArray TServiceStatus::serialize() const
{
    QString out = QStringLiteral("# brenvod: estado do serviço, reescrito a cada ciclo (brenvod --status)\n");
    auto line = [&](const char *key, const QString &value) { out += QLatin1String(key) + QLatin1Char('=') + value + QLatin1Char('\n'); };
    line("pid", QString::number(pid));
    line("state", running ? QStringLiteral("running") : QStringLiteral("stopped"));
    line("started", isoText(started));
    line("updated", isoText(updated));
    line("lastCycle", isoText(lastCycle));
    line("cycles", QString::number(cycles));
    line("orders", QString::number(orders));
    line("interval", QString::number(interval));
    line("computer", QString::number(computer));
    line("connection", QString::number(connection));
    if (!fiscal.isEmpty())
        line("fiscal", fiscal);
    for (const auto &b : billRequests) {
        QString reason = b.reason;
        // Line breaks in the reason become spaces, because parse splits the text at '\n' and a
        // newline would cut the entry in two.
        reason.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // reason comes last so that it may contain ';'. parse rejoins everything after the third
        // field, so "5;12;3;sem papel; tampa" yields the reason "sem papel; tampa".
        line("billRequest", QStringLiteral("%1;%2;%3;%4").arg(b.codigo).arg(b.atendimento).arg(b.attempts).arg(reason));
    }
    return out.toUtf8();
}

// Comment lines, lines without '=' and lines that start with '=' are skipped. Unknown keys are
// ignored, missing keys keep their defaults, and a repeated scalar key keeps its last value.
TServiceStatus TServiceStatus::parse(const QByteArray &text)
{
    TServiceStatus s;
    for (const QString &raw : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (raw.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = raw.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = raw.left(eq);
        // The value is everything after the first '=', so values may themselves contain '='.
        const QString value = raw.mid(eq + 1);
        if (key == QLatin1String("pid"))
            s.pid = value.toLongLong();
        else if (key == QLatin1String("state"))
            s.running = value == QLatin1String("running");
        else if (key == QLatin1String("started"))
            s.started = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == QLatin1String("updated"))
            s.updated = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == QLatin1String("lastCycle"))
            s.lastCycle = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (key == QLatin1String("cycles"))
            s.cycles = value.toLongLong();
        else if (key == QLatin1String("orders"))
            s.orders = value.toLongLong();
        else if (key == QLatin1String("interval"))
            s.interval = value.toInt();
        else if (key == QLatin1String("computer"))
            s.computer = value.toInt();
        else if (key == QLatin1String("connection"))
            s.connection = value.toLongLong();
        else if (key == QLatin1String("fiscal"))
            s.fiscal = value;
        else if (key == QLatin1String("billRequest")) {
            // A billRequest with fewer than four fields is dropped rather than filled with
            // defaults.
            const QStringList parts = value.split(QLatin1Char(';'));
            if (parts.size() < 4)
                continue;
            TIntakeCycle::TWaitingBillRequest b;
            b.codigo = parts[0].toLongLong();
            b.atendimento = parts[1].toInt();
            b.attempts = parts[2].toInt();
            b.reason = parts.mid(3).join(QLatin1Char(';'));
            s.billRequests << b;
        }
    }
    return s;
}

// Any character other than a letter, a digit, '-' or '.' becomes '_'. For example, "caixa 1/A"
// gives "brenvod-caixa_1_A.status", so the name cannot leave the work folder.
QString ServiceStatusPath(const QString &workFolder, const QString &computerName)
{
    QString host;
    for (const QChar c : computerName)
        host += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') ? c : QLatin1Char('_');
    return QDir(workFolder).filePath(QStringLiteral("brenvod-%1.status").arg(host));
}

// The data goes to "<path>.new" and is then renamed over path, so a reader sees either the old
// file or the new one in full.
bool WriteServiceStatus(const QString &path, const TServiceStatus &status, QString *error)
{
    const QByteArray data = status.serialize();
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::fchmod(fd, 0600);
    qsizetype done = 0;
    // The loop handles partial writes and retries on EINTR. It stops on a zero-byte write or an
    // error, which leaves done short and makes written false.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == data.size();
    // errno is saved before close, which could overwrite the write error that gets reported.
    const int savedErrno = errno;
    ::close(fd);
    // When the data was written, errno now comes from rename; otherwise the saved write error is
    // used. The temporary file is removed on either failure.
    if (!written || ::rename(temp.constData(), target.constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(written ? errno : savedErrno));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// Returns 2 when the service is known to be stopped. It returns 1 when something needs attention,
// when the state cannot be read or on a configuration or user-switch failure, and 0 otherwise.
int ServiceStatusMain(const CommandLine &cl)
{
    const QString iniPath = cl.configPath.isEmpty() ? SystemIni::defaultPath() : cl.configPath;
    const SystemIni ini = ReadSystemIniAnyCase(iniPath);
    if (ini.connectionString.trimmed().isEmpty()) {
        Interaction::current().fatalError(FatalStopText(MissingConnectionStringMessage(ini.path)));
        return 1;
    }
    InitAppStateFromSystem();
    const QString workFolder = ExpandWorkFolder(ini.netFileDir, ini.path);
    QString error;
    // The user switch happens before the status file is opened, because the file is readable only
    // by the service's user.
    if (!BecomeOwnerOf(workFolder, &error)) {
        LogLine(LogLevel::Error, error);
        return 1;
    }
    const QString path = ServiceStatusPath(workFolder, AppState.ComputerName);
    const QDateTime now = QDateTime::currentDateTime();

    QStringList attention;
    QStringList out;
    out << QStringLiteral("Serviço brenvod de %1 (computador %2)").arg(ini.path, AppState.ComputerName);

    // A work folder (or file) this user may not read says nothing about the process.
    const bool folderDenied = ::access(QFile::encodeName(workFolder).constData(), R_OK | X_OK) != 0 && errno == EACCES;
    QFile file(path);
    const bool hasFile = !folderDenied && file.open(QIODevice::ReadOnly);
    // unknown means the state cannot be judged: either the folder is denied, or the file exists
    // but could not be opened.
    const bool unknown = folderDenied || (!hasFile && file.exists());
    const TServiceStatus st = hasFile ? TServiceStatus::parse(file.readAll()) : TServiceStatus();
    // The service counts as running only when the file says so and the recorded pid is a live
    // brenvod.
    const bool running = hasFile && st.running && serviceProcessAlive(st.pid);
    auto row = [&](const QString &label, const QString &value) {
        // A negative field width left-justifies the label, so values line up at column 20.
        out << QStringLiteral("  %1 %2").arg(label + QLatin1Char(':'), -20).arg(value);
    };

    // The order matters: a live process wins; then an unreadable folder or file; then a missing
    // file; then a file that says running with a dead process (a crash); then a clean stop.
    if (running)
        row(QStringLiteral("estado"), QStringLiteral("rodando (processo %1, desde %2)").arg(st.pid).arg(shownTime(st.started)));
    else if (folderDenied)
        row(QStringLiteral("estado"), QStringLiteral("desconhecido (sem acesso à pasta de trabalho %1)").arg(workFolder));
    else if (unknown)
        row(QStringLiteral("estado"), QStringLiteral("desconhecido (o arquivo \"%1\" não pode ser lido: %2)").arg(path, file.errorString()));
    else if (!hasFile)
        row(QStringLiteral("estado"), QStringLiteral("parado (sem arquivo de estado em %1)").arg(workFolder));
    else if (st.running)
        row(QStringLiteral("estado"), QStringLiteral("parado (o processo %1 terminou sem encerrar; último sinal %2)")
                                           .arg(st.pid).arg(shownTime(st.updated)));
    else
        row(QStringLiteral("estado"), QStringLiteral("parado (encerrado em %1)").arg(shownTime(st.updated)));

    if (hasFile) {
        if (st.lastCycle.isValid()) {
            const qint64 age = st.lastCycle.secsTo(now);
            row(QStringLiteral("último ciclo"), QStringLiteral("%1 (há %2; intervalo %3 s; %4 ciclo(s), %5 pedido(s) desde o início)")
                                                    .arg(shownTime(st.lastCycle), ageText(age))
                                                    .arg(st.interval)
                                                    .arg(st.cycles)
                                                    .arg(st.orders));
            // The threshold is the larger of 30 s and three intervals. With interval 5 it is 30 s;
            // with interval 20 it is 60 s, so an age of 61 s is flagged. A stopped service is
            // never flagged.
            if (running && age > std::max<qint64>(kLateCycleMinSecs, qint64(kLateCycleIntervals) * st.interval))
                attention << QStringLiteral("o último ciclo terminou há %1: o serviço pode estar preso num ciclo.").arg(ageText(age));
        } else {
            row(QStringLiteral("último ciclo"), QStringLiteral("nenhum ainda"));
        }
    }

    // The station number comes from the status file, so without a file only the totals are read. A
    // denied folder skips the database entirely.
    const DbFigures db = folderDenied ? DbFigures() : readDatabase(ini, hasFile ? st.computer : 0);
    if (folderDenied) {
        // Nothing to read there either.
    } else if (db.read) {
        row(QStringLiteral("pedidos hoje"), db.ordersTodayHere >= 0
                                                ? QStringLiteral("%1 (%2 por esta estação)").arg(db.ordersToday).arg(db.ordersTodayHere)
                                                : QString::number(db.ordersToday));
        if (db.ticketsWaiting == 0) {
            row(QStringLiteral("fila de impressão"), QStringLiteral("vazia"));
        } else {
            // An oldest time that does not convert to a valid date-time counts as age 0, which
            // never reaches the attention limit.
            const qint64 age = db.oldestTicket.isValid() ? db.oldestTicket.secsTo(now) : 0;
            QString text = QStringLiteral("%1 tíquete(s) aguardando").arg(db.ticketsWaiting);
            if (db.ticketsWaitingHere >= 0)
                text += QStringLiteral(" (%1 desta estação)").arg(db.ticketsWaitingHere);
            text += QStringLiteral(", o mais antigo há %1").arg(ageText(age));
            row(QStringLiteral("fila de impressão"), text);
            // A ticket that has waited 60 s or more adds an attention line, which makes the exit
            // status 1.
            if (age >= kTicketAttentionSecs)
                attention << QStringLiteral("há tíquetes de produção aguardando impressão há %1 (veja a impressora).").arg(ageText(age));
        }
    } else {
        // A database that cannot be read always needs attention, even when the service itself is
        // running.
        row(QStringLiteral("banco de dados"), QStringLiteral("não foi possível ler: ") + LogText(db.error));
        attention << QStringLiteral("o banco de dados não pôde ser lido.");
    }

    // Bill requests and the fiscal printer are reported only for a live process.
    if (running) {
        if (st.billRequests.isEmpty()) {
            row(QStringLiteral("contas aguardando"), QStringLiteral("nenhuma"));
        } else {
            row(QStringLiteral("contas aguardando"), QString::number(st.billRequests.size()));
            for (const auto &b : st.billRequests)
                out << QStringLiteral("    atendimento %1: %2 tentativa(s); %3").arg(b.atendimento).arg(b.attempts).arg(b.reason);
            attention << QStringLiteral("%1 pedido(s) de impressão de conta aguardando a impressora.").arg(st.billRequests.size());
        }
    }

    if (running && !st.fiscal.isEmpty()) {
        const bool available = st.fiscal == QLatin1String("available");
        row(QStringLiteral("impressora fiscal"), available ? QStringLiteral("respondendo") : QStringLiteral("não responde"));
        if (!available)
            attention << QStringLiteral("a impressora fiscal não responde; os documentos fiscais estão sendo recusados.");
    }

    if (unknown)
        attention << QStringLiteral("o estado do serviço não pôde ser lido (rode como root ou como o usuário do serviço).");
    for (const QString &a : std::as_const(attention))
        out << QStringLiteral("Atenção: ") + a;
    // "Tudo em ordem" is printed only for a running service, since an unknown state always adds an
    // attention line.
    if (!running && !unknown)
        out << QStringLiteral("Atenção: o serviço não está rodando.");
    else if (attention.isEmpty())
        out << QStringLiteral("Tudo em ordem.");
    std::fputs((out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // A stopped service returns 2, even when attention lines were printed as well.
    if (!running && !unknown)
        return 2;
    return attention.isEmpty() ? 0 : 1;
}
