#pragma once
// Start-up and tidy-up of the data module (T_dm, T_dmVendas and T_dmDefault without
// their windows): everything that brings the process from "System.ini" to a usable,
// registered database connection, and back.
//
//   TDataModule::create()   in this order:
//     disk-space warning; splash "Iniciando o sistema..."; System.ini read without
//     regard to case (ReadSystemIniAnyCase); the work folder must exist (message, goes
//     on); the connection string is required (fatal); a "FILE NAME=" value names a
//     data-link file; Isolation "ru"/"readuncommitted" reads uncommitted; the main
//     connection opens (any failure: the connection-failure message), and then:
//       structure check (Schema::StructureGaps): a gap runs the synchronisation only
//         when the options' confirmSync step agrees (the desktop's dialog); otherwise the
//         start refuses with "Desculpe, a estrutura do banco de dados é incompatível."
//         and the list of what is missing (brenvod: run --init-db);
//       the replication reseed; the typing flags (CaixaAlta, SemAcentuacao, Enter);
//       this computer's registration (RegisterComputer); the login step (a refusal ends
//         the start silently: EAbortSilently); AppState.Connected; this connection's
//         registration (RegisterConnection) and the tidy-up of dead connections;
//     the begin-write check; the backup schedule step; the Parâmetros dataset; the
//     scratch database; the start-up configuration loader; the "(GERAL)" supplier; the
//     begin-write check again; the rights catalogue step.
//     Fatal errors are thrown as EStartupFatal (main() shows them with FatalStop).
//   TDataModule::destroy()   this connection's row closed, rows of dead connections
//     closed, process ids of dead rows cleared, sequence reservations older than a day
//     purged (except each table's highest), Parâmetros and the connection closed, the
//     after-disconnect command started. Also run by the destructor.
//
// Liveness of a registered connection (ConnectionAlive, ConexoesVivas):
//   PostgreSQL: the process holds, on its main connection's session, the advisory lock
//     whose key is its ConexaoID (taken in the same transaction that inserts the row, so
//     that no other station ever sees the row without the lock); a row is alive while
//     pg_locks shows that lock granted in this database.
//   SQLite (one machine): the row carries the process id (SPID) and the process start
//     time (Inicio, from /proc); a row of this computer is alive while a process with
//     that id and that start time exists. A row of another computer cannot be judged
//     and counts as alive.
#include "core/db/systemini.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TConnection;
class TDataSet;

// A fatal start-up error: the message is shown with FatalStop (halt = end at once).
class EStartupFatal : public EBrenvo {
public:
    explicit EStartupFatal(const QString &message, bool halt = true) : EBrenvo(message), m_halt(halt) {}
    bool halt() const { return m_halt; }

private:
    bool m_halt;
};

// ---- messages --------------------------------------------------------------------
QString WorkFolderMissingMessage(const QString &folder);
QString ConnectionFailedMessage(const QString &error);
QString IncompatibleStructureMessage();   // "Desculpe, a estrutura do banco de dados é incompatível."
QString DiskSpaceWarningMessage(const QString &drive);

// ---- System.ini ------------------------------------------------------------------
// Reads System.ini with sections and keys compared without regard to case
// ("[appinfo] netfiledir" is [AppInfo] NetFileDir). A missing file gives exists = false.
SystemIni ReadSystemIniAnyCase(const QString &path);
// "readuncommitted" or "ru", in any case, after trimming.
bool IsolationIsReadUncommitted(const QString &isolation);
// NetFileDir as a full path with a trailing "/"; a relative or empty value is taken
// from the folder of the System.ini.
QString ExpandWorkFolder(const QString &netFileDir, const QString &iniPath);
// The connection string the file names: [ADOConnection] ConnectionString, or, when that
// begins with "FILE NAME=" (any case), the string of that data-link file (a relative name
// is taken from the folder of the System.ini).
QString EffectiveConnectionString(const SystemIni &ini);
// The connection string a data-link file holds (the first line that is neither empty,
// a comment ";" nor a section "["; UTF-16 with its byte-order mark or UTF-8). Throws
// EBrenvo when the file cannot be read or holds none.
QString LoadDataLinkFile(const QString &path);

// ---- disk space ------------------------------------------------------------------
// True when free / total is below 0.16.
bool DiskSpaceLow(qint64 freeBytes, qint64 totalBytes);
// Shows the warning through Interaction when the file system of `path` is low on
// space; errors are ignored.
void CheckDiskSpace(const QString &path);

// ---- registration ----------------------------------------------------------------
// The application code written into Conexões.Aplicativo (this program: 1).
inline constexpr int ApplicationCode = 1;

// Registers this computer (by its operating-system name) in vwComputadores, reusing
// its row; a new row gets a unique display name (the name, or the name + "." + a
// number). Returns the ComputadorID; raises EStartupFatal "Desculpe, é impossível criar
// um registro de computador." when no row can be made.
int RegisterComputer(const QString &osComputerName);
// Picks the display name of a new station: `base` while no row uses it, else base + "."
// + a number from 0 to 65535 drawn from `next` (a fresh GUID's first two bytes by
// default), at most `tries` times. `exists` tells whether a name is taken.
QString UniqueComputerName(const QString &base, const std::function<bool(const QString &)> &exists,
                           const std::function<quint16()> &next = {}, int tries = 1000);

struct TConnectionInfo {
    QString programName;   // SOPrograma
    QString osUser;        // SOUsuario (SQLite; PostgreSQL writes the database user)
    QString hostName;      // SOComputador
};
// Registers this run in Conexões and takes its liveness mark; returns the ConexaoID.
// Raises EStartupFatal for a table without identity numbering or when no row is made.
qint64 RegisterConnection(const QString &userId, int computerId, const TConnectionInfo &info);

bool ConnectionAlive(qint64 connectionId);
// The live connections as an SQL text (ConexaoID, ComputadorID, SessaoID, SPID,
// SOPrograma) that can stand in a FROM clause as "(" + text + ") X". On SQLite it is
// evaluated now (the liveness of processes is not visible to SQL).
QString ConexoesVivas();
// Closes the rows of dead connections (Conclusao and Edicao set, SPID 0) and clears the
// process id of dead rows already closed. Returns the rows closed.
int CloseDeadConnections();
// Closes this process's own row.
void CloseOwnConnection(qint64 connectionId);
// Deletes the reservations older than one day except the highest of each table; errors
// are ignored. Returns the rows deleted (-1 on error).
int PurgeOldSequences();

// The start time of a process of this computer (from /proc), or an invalid date-time
// when there is no such process.
QDateTime ProcessStartTime(qint64 pid);
// The machine name written into SOComputador.
QString ThisHostName();

// ---- the login step --------------------------------------------------------------
// The step the data module runs after registering the computer; true when a user is
// logged in (AppState.User filled). The default one (DefaultLoginStep with the switches
// of the process) is replaced by the program's real login.
void SetLoginStep(std::function<bool()> step);
std::function<bool()> LoginStep();
// Logs in the user named by "/U:" (else BRENVO_USER) with the password of "/K:" (else
// BRENVO_PASSWORD, else "/P:" unscrambled), checked against the user's stored Senha.
// Never without a password check. Reports the reason of a refusal through Interaction
// (never the password) and returns false.
bool DefaultLoginStep(const CommandLine &cl);

// ---- typing flags ----------------------------------------------------------------
// Read at start-up from CONFIGURAÇÕES (default 1 each).
bool EntradaEmCaixaAlta();
bool EntradaSemAcentuacao();
bool EntradaComEnter();

// ---- the data module -------------------------------------------------------------
struct TStartupOptions {
    QString configPath;               // System.ini; empty = beside the executable
    CommandLine commandLine;          // the login switches
    QString programName;              // SOPrograma; empty = the application's name
    // A SQLite file that does not exist yet is created (brenvod --init-db, the desktop's
    // first run); otherwise a missing file is a connection failure.
    bool createDatabase = false;
    // Asked when the structure check finds gaps (the desktop's synchronisation dialog);
    // true runs the synchronisation. Empty: the start refuses and names the gaps.
    std::function<bool(const QStringList &gaps)> confirmSync;
    std::function<bool()> login;          // empty: LoginStep()
    std::function<void()> backupCheck;    // empty: the backup schedule (BackupSchedule)
    std::function<void()> rightsCatalog;  // empty: nothing
    bool checkDiskSpace = true;
};

class TDataModule {
public:
    explicit TDataModule(TStartupOptions options);
    ~TDataModule();
    TDataModule(const TDataModule &) = delete;
    TDataModule &operator=(const TDataModule &) = delete;

    // Runs the start-up. Throws EStartupFatal, EAbortSilently (login refused) or EBrenvo.
    void create();
    // The tidy-up at exit; safe to call more than once.
    void destroy();

    TConnection *connection() const { return m_cn.get(); }
    TDataSet *parametros() const { return m_parametros.get(); }
    const SystemIni &ini() const { return m_ini; }
    // The gaps the structure check found (empty when it passed at once).
    const QStringList &structureGaps() const { return m_gaps; }
    // Fields of Parâmetros that keep an entered 0.
    bool keepsZero(const QString &parametrosField) const;

    // A command line started (without a shell) after the connection was closed.
    void setAfterDisconnectCommand(const QString &program, const QStringList &arguments);

private:
    void readSystemIni();
    void openConnection();
    void afterConnect();
    void prepareScratch();

    TStartupOptions m_opt;
    SystemIni m_ini;
    std::unique_ptr<TConnection> m_cn;
    std::unique_ptr<TDataSet> m_parametros;
    QStringList m_gaps;
    QSet<QString> m_keepZero;
    QString m_afterProgram;
    QStringList m_afterArguments;
    bool m_created = false;
    bool m_destroyed = false;
    bool m_tempPrepared = false;
};
