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
//       the replication reseed; the typing flags (LoadTypingFlags);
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
// System.ini is read by core/db/systemini.h, the registrations and the liveness of
// connections live in core/db/registration.h, the typing flags in
// core/records/typingflags.h.
#include "core/db/systemini.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"   // EStartupFatal

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TConnection;
class TDataSet;

// ---- messages --------------------------------------------------------------------
QString WorkFolderMissingMessage(const QString &folder);
QString ConnectionFailedMessage(const QString &error);
QString IncompatibleStructureMessage();   // "Desculpe, a estrutura do banco de dados é incompatível."
QString DiskSpaceWarningMessage(const QString &drive);

// ---- disk space ------------------------------------------------------------------
// True when free / total is below 0.16.
bool DiskSpaceLow(qint64 freeBytes, qint64 totalBytes);
// Shows the warning through Interaction when the file system of `path` is low on
// space; errors are ignored.
void CheckDiskSpace(const QString &path);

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
