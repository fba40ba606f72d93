/*
 * Makes copies of the PostgreSQL or SQLite database and decides when the scheduled copy is due.
 * RunBackup creates a hidden, owner-only partial file in the target folder and fills it with
 * pg_dump or SQLite's VACUUM INTO. It then gives the file a timestamped zbv_ name by hard link,
 * taking the next sequence number rather than replacing any file. The schedule and each folder's
 * last backup day live in global rows of Computadores_Configs, which BackupSchedule reads to
 * decide whether to start a ThBackup. Each ThBackup copies the default connection string when
 * constructed, works on connections of its own, records the start day only after a successful
 * copy, reports failures on the main thread, sits in a locked QPointer list that WaitForBackups
 * waits on, and deletes itself when finished.
 */
#include "core/db/backup.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/ui/interaction.h"
#include "core/util/connstr.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QVersionNumber>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefix of both configuration keys: the schedule key and the per-folder last-date keys.
const QString kSection = QStringLiteral("\\BACKUPS\\");
// LastBackupKey cuts its result to this many characters, the width of the key column.
constexpr int kKeyLength = 120;      // Computadores_Configs.Chave
// ParseBackupSchedule cuts Pasta to this many characters.
constexpr int kFolderLength = 260;
const QString kWaitText = QStringLiteral("Criando uma cópia de segurança (Backup)...");

// Lets every reader and writer below take nullptr to mean the default connection.
TConnection *orDefault(TConnection *c) { return c ? c : DefaultConnection(); }

// The global row of a configuration key: [ValorString, ValorMemo, ValorReal]; empty when
// there is none. Read straight from the table with bound values.
QVariantList globalConfigRow(TConnection *c, const QString &key)
{
    // The message names the key, so a lookup made before connecting can be traced to its caller.
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Aplicativo não conectado.\r\n\r\nChave requerida \"") + key + QStringLiteral("\"."));
    TDataSet ds(c);
    ds.setSQL(QStringLiteral("SELECT ValorString, ValorMemo, ValorReal FROM Computadores_Configs "
                             "WHERE (Computador = 0) AND (Chave = :p1)"));
    // The key is bound as :p1, so its text is never spliced into the SQL.
    ds.setParamValues({key});
    ds.open();
    QVariantList row;
    // Only the first row is taken; Computador 0 selects the global row rather than one station's
    // row.
    if (!ds.isEmpty()) {
        ds.first();
        row = ds.rowValues();
    }
    ds.close();
    return row;
}

// Text value: ValorString, else ValorMemo, else ValorReal written as text.
QString globalConfigText(TConnection *c, const QString &key)
{
    const QVariantList row = globalConfigRow(c, key);
    // With no row the result is empty text, which ParseBackupSchedule turns into its defaults.
    if (row.size() < 3)
        return QString();
    QString text = DbToText(row.at(0));
    if (text.isEmpty())
        text = DbToText(row.at(1));
    if (text.isEmpty() && !DbIsNull(row.at(2)))
        text = QString::number(DbToDouble(row.at(2)), 'g', 15);
    return text;
}

// A value of a libpq connection string, in single quotes.
QString conninfoValue(const QString &v)
{
    // Backslashes are escaped first, because escaping them after the quotes would double the
    // backslash added before each quote. Example: O'Brien becomes 'O\'Brien'.
    QString out = v;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString pgDumpProgram()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (!onPath.isEmpty())
        return onPath;
    // The server packages keep their programs per version.
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    // Sorted by descending version number, so "16" comes before "9.6"; plain text order would put
    // "9.6" first.
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString &v : versions) {
        const QString p = root.filePath(v + QStringLiteral("/bin/pg_dump"));
        if (QFileInfo(p).isExecutable())
            return p;
    }
    return QString();
}

QString failureText(const QString &database, const QString &target, const QString &detail)
{
    return QStringLiteral("Desculpe, não foi possível criar a cópia de segurança (backup) do banco de dados \"%1\" em \"%2\".")
               .arg(database, target)
           + (detail.trimmed().isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + detail.trimmed());
}

void dumpPostgres(const QString &cs, const QString &file, const QString &database)
{
    const QString program = pgDumpProgram();
    if (program.isEmpty())
        throw EBrenvo(failureText(database, file, QStringLiteral("O programa \"pg_dump\" não foi encontrado neste computador.")));
    // Data Source holds the host and port together; SplitHostPort separates them.
    const THostPort server = SplitHostPort(ConnectionStringValue(cs, QStringLiteral("Data Source")));
    const QString &host = server.host;
    const QString port = QString::number(server.port);
    const QString user = ConnectionStringValue(cs, QStringLiteral("User ID"));
    const QString password = ConnectionStringValue(cs, QStringLiteral("Password"));
    // Every value is one argument in the "--option=value" form, so that none of them can
    // be taken for another option; the database name goes inside a quoted connection
    // string value, so that it cannot carry connection parameters of its own.
    QStringList args{QStringLiteral("--format=custom"), QStringLiteral("--no-password"),
                     QStringLiteral("--file=") + file};
    // The port is passed only together with a host; without a host, pg_dump uses its own default
    // server.
    if (!host.isEmpty())
        args << QStringLiteral("--host=") + host << QStringLiteral("--port=") + port;
    if (!user.isEmpty())
        args << QStringLiteral("--username=") + user;
    // Example: the catalog loja gives the argument --dbname=dbname='loja'.
    args << QStringLiteral("--dbname=dbname=") + conninfoValue(ConnectionStringValue(cs, QStringLiteral("Initial Catalog")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password travels in the environment, not in the argument list. Because of --no-password,
    // pg_dump fails instead of prompting when the password is missing or wrong.
    if (!password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), password);
    // pg_dump waits at most 60 seconds to connect.
    env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("60"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard input is the null device, so pg_dump cannot block waiting for input.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(30000))
        throw EBrenvo(failureText(database, file, p.errorString()));
    // There is no timeout: a long dump is awaited to its end, and the calling thread is blocked
    // meanwhile.
    p.waitForFinished(-1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    // A crash or any non-zero exit code is a failure. Only the last 2000 characters of stderr go
    // into the message.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw EBrenvo(failureText(database, file,
                                  err.isEmpty() ? QStringLiteral("pg_dump terminou com o código %1.").arg(p.exitCode())
                                                : err.right(2000)));
}

void copySqlite(const QString &cs, const QString &file, const QString &database)
{
    // A connection of its own: VACUUM cannot run inside a transaction, and a Qt
    // connection belongs to the thread that opened it.
    TConnection c(QStringLiteral("cnBackup"));
    c.setConnectionString(cs);
    try {
        c.open();
        // VACUUM INTO writes into the partial file, which createPartial has already created empty.
        ExecSQL(&c, QStringLiteral("VACUUM INTO :p1"), QVariantList{file}, 0, false);
    } catch (const EBrenvo &e) {
        throw EBrenvo(failureText(database, file, e.message()));
    }
}

// Holds the threads started by ThBackup::Create. A QPointer turns null once its thread has deleted
// itself, so null entries are finished threads.
struct Running {
    QMutex lock;
    QList<QPointer<ThBackup>> threads;
};
Running &running()
{
    // A function-local static, built on first use with thread-safe initialisation.
    static Running r;
    return r;
}

// Shows a message through the Interaction of the main thread.
void reportOnMainThread(const QString &text)
{
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, or when already on the main thread, the message is shown at
    // once.
    if (!app || QThread::currentThread() == app->thread()) {
        Interaction::current().message(text, Interaction::Icon::Warning);
        return;
    }
    // Queued on the application object, so the lambda runs in the main thread's event loop. The
    // text is captured by value because the worker thread may have ended by then.
    QMetaObject::invokeMethod(app, [text] { Interaction::current().message(text, Interaction::Icon::Warning); },
                              Qt::QueuedConnection);
}

// Shows the wait text while a synchronous backup runs and hides it on every exit, including an
// exception thrown by RunBackup.
class WaitGuard {
public:
    WaitGuard()
    {
        BeginWait();
        ShowWait(QString(), QStringLiteral("Backup"), kWaitText);
    }
    ~WaitGuard() { HideWait(); }
    WaitGuard(const WaitGuard &) = delete;
    WaitGuard &operator=(const WaitGuard &) = delete;
};

} // namespace

// ---- schedule -------------------------------------------------------------------------------

QString BackupScheduleKey() { return kSection + QStringLiteral("Agendamento"); }

// Example: the folder /srv/bak gives "\BACKUPS\Último/srv/bak", cut at 120 characters. Two long
// folder paths that share their first characters therefore share one stored date.
QString LastBackupKey(const QString &folder) { return (kSection + QStringLiteral("Último") + folder).left(kKeyLength); }

TBackupSchedule ParseBackupSchedule(const QString &text)
{
    TBackupSchedule s;
    // Only an explicit "0" turns the schedule off; a missing Ativo value leaves it active.
    s.Ativo = ConnectionStringValue(text, QStringLiteral("Ativo")) != QLatin1String("0");
    QString days = ConnectionStringValue(text, QStringLiteral("Remover")).trimmed();
    // Example: "Remover=30D" gives 30, while a missing or non-numeric value gives 12.
    if (days.endsWith(QLatin1Char('D'), Qt::CaseInsensitive))
        days.chop(1);
    bool ok = false;
    const int n = days.toInt(&ok);
    s.Remover = ok ? n : 12;
    QString folder = ConnectionStringValue(text, QStringLiteral("Pastas"));
    folder.remove(QLatin1Char('"'));
    // "(Default)" in any letter case, like an empty value, means the default folder that RunBackup
    // chooses.
    if (folder.compare(QLatin1String("(Default)"), Qt::CaseInsensitive) == 0)
        folder.clear();
    s.Pasta = folder.left(kFolderLength);
    return s;
}

// Builds the text that ParseBackupSchedule reads back. Quotes and semicolons are removed from the
// folder so it cannot close the quoted value or start another pair. Example: (true, "30",
// "/srv/bak") gives Ativo=1;Periodo=1D;Remover=30D;Pastas="/srv/bak".
QString BackupScheduleText(bool ativo, const QString &days, const QString &folder)
{
    bool ok = false;
    const int n = days.trimmed().toInt(&ok);
    QString f = folder;
    f.remove(QLatin1Char('"'));
    f.remove(QLatin1Char(';'));
    if (f.compare(QLatin1String("(Default)"), Qt::CaseInsensitive) == 0)
        f.clear();
    return QStringLiteral("Ativo=%1;Periodo=1D;Remover=%2D;Pastas=\"%3\"").arg(ativo ? 1 : 0).arg(ok ? n : 12).arg(f);
}

TBackupSchedule ReadBackupSchedule(TConnection *c)
{
    return ParseBackupSchedule(globalConfigText(orDefault(c), BackupScheduleKey()));
}

// Counts the days from ZeroDate() to date; StoreLastBackupDate writes this count and BackupDue
// compares it.
qint64 DateSerial(const QDate &date) { return ZeroDate().daysTo(date); }

qint64 LastBackupDay(TConnection *c, const QString &folder)
{
    const QVariantList row = globalConfigRow(orDefault(c), LastBackupKey(folder));
    // With no row the result is day 0, which BackupDue treats as long past, so the first backup is
    // due at once.
    if (row.size() < 3)
        return 0;
    // ValorReal is preferred; the text column is read as a number only when ValorReal is null.
    if (!DbIsNull(row.at(2)))
        return qint64(DbToDouble(row.at(2)));
    return qint64(DbToText(row.at(0)).toDouble());
}

// An upsert on (Computador, Chave), so each folder key keeps a single row and a new date replaces
// the old one.
void StoreLastBackupDate(TConnection *c, const QString &folder, const QDate &date)
{
    c = orDefault(c);
    // A number is stored with an empty text, as the configuration store writes numbers.
    ExecSQL(c,
            QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, DataDeEdição, Status, ValorString, ValorReal) "
                           "VALUES (0, :k, :d, 0, '', :v) "
                           "ON CONFLICT (Computador, Chave) DO UPDATE SET DataDeEdição = excluded.DataDeEdição, "
                           "ValorString = excluded.ValorString, ValorReal = excluded.ValorReal"),
            QVariantList{LastBackupKey(folder), QDateTime::currentDateTime(), double(DateSerial(date))});
}

bool BackupDue(qint64 lastDay, const QDateTime &now)
{
    const qint64 dayMs = 24LL * 60 * 60 * 1000;
    // Whole days since lastDay, plus the time already passed today. Example for a backup on day D:
    // at 23:00 of D the elapsed time is 23 h, so it is not due. At exactly midnight of D+1 it is
    // one day, still not due. One millisecond later it is due.
    const qint64 elapsed = (DateSerial(now.date()) - lastDay) * dayMs + now.time().msecsSinceStartOfDay();
    return elapsed > dayMs;
}

// ---- the backup itself ----------------------------------------------------------------------

QString BackupDatabaseName(const QString &connectionString)
{
    QString name = ConnectionStringValue(connectionString, QStringLiteral("Initial Catalog"));
    // For SQLite without a catalog, the file's base name is used: /data/loja.db gives loja.
    if (name.isEmpty() && ProviderDialect(connectionString) == dbSQLite)
        name = QFileInfo(ConnectionStringValue(connectionString, QStringLiteral("Data Source"))).completeBaseName();
    // The name becomes part of a file name: nothing in it may lead out of the folder.
    for (QChar &ch : name)
        if (!(ch.isLetterOrNumber() || ch == QLatin1Char('_') || ch == QLatin1Char('-') || ch == QLatin1Char('.')))
            ch = QLatin1Char('_');
    // Replacing characters never shortens the name, so it is empty only when both the catalog and
    // the file name were empty.
    if (name.isEmpty())
        name = QStringLiteral("brenvo");
    return name;
}

QString DefaultBackupFolder(const QString &connectionString)
{
    // For SQLite, the backup goes beside the database file.
    if (ProviderDialect(connectionString) == dbSQLite) {
        const QString path = ConnectionStringValue(connectionString, QStringLiteral("Data Source"));
        return QFileInfo(path).absolutePath();
    }
    // Otherwise the shared work folder is used when it exists, and failing that the program's
    // temporary folder.
    if (!AppState.NetFileDir.isEmpty() && QFileInfo(AppState.NetFileDir).isDir())
        return AppState.NetFileDir;
    return ProgramTempDir();
}

// Example: sequence 1 gives zbv_<yyyyMMddhhmmss>.loja.bak and sequence 2 gives
// zbv_<yyyyMMddhhmmss>-2.loja.bak. The leading timestamp makes the names sort by time.
QString BackupFileName(const QString &folder, const QString &database, const QDateTime &stamp, int sequence)
{
    QString name = QStringLiteral("zbv_") + stamp.toString(QStringLiteral("yyyyMMddhhmmss"));
    if (sequence > 1)
        name += QLatin1Char('-') + QString::number(sequence);
    name += QLatin1Char('.') + database + QStringLiteral(".bak");
    return QDir(folder).filePath(name);
}

namespace {

// An empty file of this process only, readable by its owner only whatever the umask,
// that the copy is written into (the engines write into an existing empty file and keep
// its mode). Hidden, so that a listing of the backups never shows a copy in progress.
QString createPartial(const QString &folder, const QString &database)
{
    // The name holds the process id and 64 random bits. If it clashes with an existing file, a new
    // name is tried, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QDir(folder).filePath(
            QStringLiteral(".zbv_%1_%2.%3.tmp")
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                .arg(database));
        // O_EXCL creates only a new file and O_NOFOLLOW refuses a symbolic link at the path, so
        // the copy never goes into an existing file or through a link.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
            return path;
        }
        // Any error other than a name clash, such as a missing permission, fails at once.
        if (errno != EEXIST)
            throw EBrenvo(failureText(database, folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    throw EBrenvo(failureText(database, folder, QStringLiteral("O arquivo não pôde ser gravado.")));
}

// Gives the complete copy its backup name without ever replacing a file: a backup made
// in the same second by another station or thread keeps its file, and this one takes
// the next free name. Returns the name taken.
QString publishBackup(const QString &partial, const QString &folder, const QString &database, const QDateTime &stamp)
{
    const QByteArray from = QFile::encodeName(partial);
    for (int sequence = 1; sequence <= 99; ++sequence) {
        const QString target = BackupFileName(folder, database, stamp, sequence);
        const QByteArray to = QFile::encodeName(target);
        // link fails with EEXIST when the name is taken, so no existing backup is replaced. On
        // success the partial name is removed and only the backup name remains.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return target;
        }
        if (errno == EEXIST)
            continue;
        // A file system without hard links: the name is taken only when free.
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // rename replaces an existing target, so a name already present is skipped before
            // renaming.
            if (QFileInfo::exists(target))
                continue;
            if (::rename(from.constData(), to.constData()) == 0)
                return target;
        }
        // Any other error stops the search for a free name.
        break;
    }
    // The partial file is removed so no hidden copy stays in the folder. The message names the
    // sequence-1 file.
    QFile::remove(partial);
    throw EBrenvo(failureText(database, BackupFileName(folder, database, stamp), QStringLiteral("O arquivo não pôde ser gravado.")));
}

} // namespace

QString RunBackup(const QString &connectionString, const QString &folderIn)
{
    const TDialect dialect = ProviderDialect(connectionString);
    const QString database = BackupDatabaseName(connectionString);
    // An empty or blank folder argument selects the default folder.
    const QString folder = folderIn.trimmed().isEmpty() ? DefaultBackupFolder(connectionString) : folderIn.trimmed();
    if (!QFileInfo(folder).isDir())
        throw EBrenvo(failureText(database, folder, QStringLiteral("A pasta \"%1\" não existe.").arg(folder)));
    // Both checks come before the partial file is created, so a refused backup leaves nothing in
    // the folder.
    if (dialect != dbSQLite && dialect != dbPostgreSQL)
        throw EBrenvo(failureText(database, folder, QStringLiteral("Este banco de dados não permite cópias de segurança pelo programa.")));

    // Taken before the copy starts, so the file name records when the backup began, not when it
    // ended.
    const QDateTime stamp = QDateTime::currentDateTime();
    const QString partial = createPartial(folder, database);
    try {
        if (dialect == dbSQLite)
            copySqlite(connectionString, partial, database);
        else
            dumpPostgres(connectionString, partial, database);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    return publishBackup(partial, folder, database, stamp);
}

// Runs a synchronous backup of the default connection's database and returns the path written.
// Unlike ThBackup, it stores no last-backup date, so it does not move the schedule.
QString BackupNow(const QString &folder)
{
    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Desculpe, o aplicativo não está conectado ao banco de dados."));
    WaitGuard wait;
    const QString file = RunBackup(c->connectionString(), folder);
    LogLine(LogLevel::Info, QStringLiteral("Cópia de segurança criada: ") + file);
    return file;
}

// ---- the backup thread --------------------------------------------------------------------------

ThBackup::ThBackup(const QString &path) : FPath(path)
{
    // Read on the constructing thread, so run never touches the default connection, which belongs
    // to that thread.
    TConnection *c = DefaultConnection();
    if (c && c->isOpen())
        m_connectionString = c->connectionString();
    // The object deletes itself after finishing; keep it only through a QPointer, as running()
    // does.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ThBackup *ThBackup::Create(const QString &path)
{
    auto *t = new ThBackup(path);
    {
        Running &r = running();
        // Registered under the lock before start, so WaitForBackups sees the thread even before it
        // begins running.
        QMutexLocker lock(&r.lock);
        r.threads.removeAll(nullptr);
        r.threads.append(t);
    }
    t->start(QThread::LowestPriority);
    return t;
}

void ThBackup::run()
{
    // With no open default connection at construction there is nothing to copy. The error is
    // logged and reported below, since m_ok stays false.
    if (m_connectionString.isEmpty()) {
        m_error = QStringLiteral("Desculpe, o aplicativo não está conectado ao banco de dados.");
        return;
    }
    // The date is taken when the backup starts, so a backup begun before midnight counts for that
    // day.
    const QDate started = QDate::currentDate();
    try {
        m_file = RunBackup(m_connectionString, FPath);
        // The date of a folder is stored only once its backup exists.
        TConnection c(QStringLiteral("cnBackupConfig"));
        c.setConnectionString(m_connectionString);
        c.open();
        StoreLastBackupDate(&c, FPath, started);
        m_ok = true;
        LogLine(LogLevel::Info, QStringLiteral("Cópia de segurança criada: ") + m_file);
    } catch (const EBrenvo &e) {
        m_error = e.message();
    } catch (const std::exception &e) {
        m_error = failureText(BackupDatabaseName(m_connectionString), FPath, QString::fromUtf8(e.what()));
    }
    // Every failure path, including an unknown std::exception, is logged and shown through the
    // main thread.
    if (!m_ok) {
        LogLine(LogLevel::Error, m_error);
        reportOnMainThread(m_error);
    }
}

// Returns the started thread, or nullptr when the schedule is inactive or the last backup is not
// yet due.
ThBackup *BackupSchedule()
{
    ServerClockCheck();
    const TBackupSchedule schedule = ReadBackupSchedule();
    if (!schedule.Ativo)
        return nullptr;
    SetSplashMessage(kWaitText);
    // The same folder text is used here and by the thread's StoreLastBackupDate, so the key read
    // is the key later written.
    const qint64 last = LastBackupDay(DefaultConnection(), schedule.Pasta);
    if (!BackupDue(last, QDateTime::currentDateTime()))
        return nullptr;
    return ThBackup::Create(schedule.Pasta);
}

// Waits for every registered backup thread; a negative msecs waits forever. The timeout applies to
// each thread in turn, so the total wait can exceed msecs.
bool WaitForBackups(int msecs)
{
    // The list is copied under the lock and waited on outside it, so Create is not blocked during
    // the wait.
    QList<QPointer<ThBackup>> threads;
    {
        Running &r = running();
        QMutexLocker lock(&r.lock);
        r.threads.removeAll(nullptr);
        threads = r.threads;
    }
    bool all = true;
    // A thread that deleted itself meanwhile is a null QPointer and is skipped without making the
    // result false.
    for (const QPointer<ThBackup> &t : std::as_const(threads))
        if (t && !t->wait(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs)))
            all = false;
    return all;
}
