#pragma once
// Backups of the connected database: the daily one at program start, in a worker thread,
// and the synchronous one before a structure synchronisation.
//
//   Schedule: the global configuration value "\BACKUPS\Agendamento", key-value text
//     "Ativo=1;Periodo=1D;Remover=12D;Pastas="folder"". Every Ativo other than "0"
//     (missing included) means enabled; Remover is read (12 when not a number) but no
//     old file is deleted; Pastas is the folder, "(Default)" or empty meaning the
//     default folder (below). The last backup date of a folder is the global value
//     "\BACKUPS\Último" + the folder text (a date serial: days since 30/12/1899),
//     stored only after a backup of that folder succeeded.
//   BackupSchedule()   during start-up: clock check, schedule, and a ThBackup when the
//     last backup of the folder is more than one day old. Returns the started thread
//     (nullptr when none).
//   ThBackup          a thread with its own connection (a Qt connection belongs to the
//     thread that opened it); runs at the lowest priority and deletes itself when
//     finished. A failure is logged and shown through Interaction (on the main thread)
//     and leaves the last backup date unchanged.
//   BackupNow(folder)  synchronous; raises EBrenvo with a Portuguese message on failure.
//     Returns the file written.
//   WaitForBackups()   waits for running backup threads (shutdown).
//
// How a backup is made: SQLite: "VACUUM INTO" (an online, consistent copy) from a
// connection of its own; PostgreSQL: pg_dump in its custom format (-Fc), started with an
// argument list (never a shell), the password in PGPASSWORD, never on the command line.
// The file is written under a temporary name and renamed when complete, so a failed
// backup leaves no partial file behind. Its name is "zbv_" + yyyyMMddhhmmss + "." +
// database + ".bak" inside the folder (database: Initial Catalog, or the SQLite file's
// name; characters that could leave the folder are replaced). The default folder is the
// database file's folder on SQLite; on PostgreSQL, where the file is written on this
// computer, the shared work folder (NetFileDir), else the program's temporary folder.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QThread>

class TConnection;

struct TBackupSchedule {
    bool Ativo = true;
    int Remover = 12;   // days
    QString Pasta;      // as configured; empty = the default folder
};

QString BackupScheduleKey();                  // "\BACKUPS\Agendamento"
QString LastBackupKey(const QString &folder); // "\BACKUPS\Último" + folder (at most 120 characters)
TBackupSchedule ParseBackupSchedule(const QString &text);
// The text the settings form writes: "Ativo=1;Periodo=1D;Remover=<days>D;Pastas="<folder>""
// (double quotes and ";" removed from the folder; days that are not a number become 12).
QString BackupScheduleText(bool ativo, const QString &days, const QString &folder);

// The schedule and the last backup date on a connection (the default one when null).
TBackupSchedule ReadBackupSchedule(TConnection *c = nullptr);
qint64 LastBackupDay(TConnection *c, const QString &folder);   // 0 when missing
void StoreLastBackupDate(TConnection *c, const QString &folder, const QDate &date);
// True when now is more than one day after the start of day `lastDay` (days since
// 30/12/1899).
bool BackupDue(qint64 lastDay, const QDateTime &now);
qint64 DateSerial(const QDate &date);

QString BackupDatabaseName(const QString &connectionString);
QString DefaultBackupFolder(const QString &connectionString);
// The file path for a backup made at `stamp`; the second and later backup of the same
// second and database get "-2", "-3" ... after the time stamp.
QString BackupFileName(const QString &folder, const QString &database, const QDateTime &stamp, int sequence = 1);

// Makes a backup of the database of the connection string into the folder (empty: the
// default folder) and returns the file written, readable by its owner only. Backups
// started together (several stations, the same second) each get a file of their own;
// none replaces or removes another's. Usable from any thread: it opens its
// own connection when it needs one. Raises EBrenvo on failure.
QString RunBackup(const QString &connectionString, const QString &folder);

QString BackupNow(const QString &folder);

class ThBackup : public QThread {
    Q_OBJECT
public:
    // Captures the default connection's string; nothing runs when it is not open.
    explicit ThBackup(const QString &path);
    const QString FPath;

    // Valid once the thread has finished.
    bool succeeded() const { return m_ok; }
    const QString &fileName() const { return m_file; }
    const QString &errorText() const { return m_error; }

    // Creates and starts one (lowest priority); it deletes itself when finished.
    static ThBackup *Create(const QString &path);

protected:
    void run() override;

private:
    QString m_connectionString;
    bool m_ok = false;
    QString m_file;
    QString m_error;
};

ThBackup *BackupSchedule();
// Waits for every running backup thread; false when one is still running after msecs.
bool WaitForBackups(int msecs = -1);
