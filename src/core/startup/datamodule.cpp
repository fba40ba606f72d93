/*
 * Brings the process from the configuration file to an open, checked and registered database
 * connection, and takes it down again. create() runs readSystemIni, openConnection and
 * afterConnect in that order. It then opens the Parâmetros dataset, prepares the scratch database
 * and runs the configuration and rights steps. destroy() undoes this and is also called by the
 * destructor; the m_created and m_destroyed flags make a repeated call return early. Much of the
 * state goes to the global AppState (database location, computer and connection ids, Connected),
 * which destroy() resets.
 */
#include "core/startup/datamodule.h"
#include "core/printing/spool.h"

#include "core/db/appstate.h"
#include "core/db/backup.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/registration.h"
#include "core/db/schema/schemasync.h"
#include "core/db/schema/structurecheck.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/records/config.h"
#include "core/records/typingflags.h"
#include "core/security/login.h"
#include "core/security/passwords.h"
#include "core/security/rights.h"
#include "core/startup/initdb.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>

namespace {

// Process-wide login step, empty until SetLoginStep is called; when it and the options' login are
// both empty, afterConnect falls back to DefaultLoginStep.
std::function<bool()> g_loginStep;

} // namespace

// ---- messages ------------------------------------------------------------------------

QString WorkFolderMissingMessage(const QString &folder)
{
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

// ---- disk space ----------------------------------------------------------------------

bool DiskSpaceLow(qint64 freeBytes, qint64 totalBytes)
{
    // A zero or negative total returns false, so an unknown size gives no warning and no division
    // by zero. Example: 15 GB free of 100 GB is 0.15, which is low; 16 GB free of 100 GB is not.
    return totalBytes > 0 && double(freeBytes) / double(totalBytes) < 0.16;
}

void CheckDiskSpace(const QString &path)
{
    try {
        // Storage that is invalid or not ready is skipped without a warning, rather than judged on
        // meaningless sizes.
        QStorageInfo st(path);
        if (!st.isValid() || !st.isReady())
            return;
        if (DiskSpaceLow(st.bytesAvailable(), st.bytesTotal()))
            Interaction::current().message(DiskSpaceWarningMessage(st.rootPath()), Interaction::Icon::Warning);
    } catch (...) {
        // The warning is a courtesy; nothing here may stop the start.
    }
}

// ---- the login step ------------------------------------------------------------------

void SetLoginStep(std::function<bool()> step) { g_loginStep = std::move(step); }
// Returns a copy of the stored function, which may be empty.
std::function<bool()> LoginStep() { return g_loginStep; }

bool DefaultLoginStep(const CommandLine &cl)
{
    // The service's login: the switches or BRENVO_USER / BRENVO_PASSWORD, always checked
    // against the stored password.
    LoginOptions options;
    // Lets the environment variables supply the user and password when the switches are absent.
    options.useEnvironment = true;
    return EfetuarLogin(cl, options);
}

// ---- the data module -----------------------------------------------------------------

TDataModule::TDataModule(TStartupOptions options) : m_opt(std::move(options)) {}

TDataModule::~TDataModule()
{
    try {
        // destroy() can throw, and an exception must not leave a destructor, so every exception is
        // swallowed here.
        destroy();
    } catch (...) {
    }
}

bool TDataModule::keepsZero(const QString &parametrosField) const
{
    // The lookup is lower-cased, so "DiasParaDesconto" matches the lower-case entry that create()
    // inserts.
    return m_keepZero.contains(parametrosField.toLower());
}

void TDataModule::setAfterDisconnectCommand(const QString &program, const QStringList &arguments)
{
    // Only stored here; destroy() starts the command after closing the connection. create() clears
    // m_afterProgram, so a command set before create() is discarded.
    m_afterProgram = program;
    m_afterArguments = arguments;
}

void TDataModule::readSystemIni()
{
    // An empty configPath falls back to the default location of the ini file.
    const QString path = m_opt.configPath.isEmpty() ? SystemIni::defaultPath() : m_opt.configPath;
    m_ini = ReadSystemIniAnyCase(path);
    AppState.ConfigFileName = m_ini.path;
    // The scramble key comes from the ini path that was actually read, before any password is
    // checked in afterConnect.
    LoadPasswordScrambleKey(m_ini.path);

    // The work folder is resolved relative to the ini file. A missing folder only shows an error
    // message, and the start goes on.
    AppState.NetFileDir = ExpandWorkFolder(m_ini.netFileDir, m_ini.path);
    if (!QFileInfo(AppState.NetFileDir).isDir())
        Interaction::current().message(WorkFolderMissingMessage(AppState.NetFileDir), Interaction::Icon::Error);

    // Where "DEV:" printers may write files.
    SetDeviceFilesFolder(PrintsFolder(m_ini));

    // Temporary files: the configured folder, else the system's (ProgramTempDir).
    AppState.TempDir = m_ini.tempDir.trimmed().isEmpty()
                           ? QString()
                           : QDir::cleanPath(QFileInfo(m_ini.path).absoluteDir().absoluteFilePath(m_ini.tempDir.trimmed()));

    // Thrown after the AppState fields above have been filled; this is the only fatal check in
    // this method.
    if (m_ini.connectionString.trimmed().isEmpty())
        throw EStartupFatal(MissingConnectionStringMessage(m_ini.path), true);
}

void TDataModule::openConnection()
{
    // The connection uses the string returned by EffectiveConnectionString rather than the raw ini
    // value.
    m_cn->setConnectionString(EffectiveConnectionString(m_ini));
    m_cn->setReadUncommitted(IsolationIsReadUncommitted(m_ini.isolation));

    // Before connecting.
    const QString source = m_cn->value(QStringLiteral("Data Source"));
    const QString catalog = m_cn->value(QStringLiteral("Initial Catalog"));
    // Example: Data Source "srv01" with Initial Catalog "vendas" gives "srv01\vendas". A file
    // database with no catalog gives just the path. The result is cut to 260 characters.
    AppState.DatabaseLocation = (catalog.isEmpty() ? source : source + QLatin1Char('\\') + catalog).left(260);
    SetSplashMessage(QStringLiteral("Conectando-se a '%1'...").arg(AppState.DatabaseLocation));

    // A missing SQLite file is refused unless createDatabase is set. The EBrenvo thrown here is
    // turned into the connection-failure message by create().
    if (m_cn->dialect() == dbSQLite && !m_opt.createDatabase && !source.isEmpty() && !QFileInfo::exists(source))
        throw EBrenvo(QStringLiteral("O arquivo do banco de dados \"%1\" não existe (crie-o com brenvod --init-db).").arg(source));
    m_cn->open();
    ResetServerClockCheck();
}

void TDataModule::afterConnect()
{
    // Structure check.
    m_gaps = Schema::StructureGaps(m_cn->database());
    // When gaps exist and no confirmSync step is set, or the step declines, the start fails,
    // naming the gaps.
    if (!m_gaps.isEmpty()) {
        if (!m_opt.confirmSync || !m_opt.confirmSync(m_gaps))
            throw EStartupFatal(IncompatibleStructureMessage() + QStringLiteral("\r\n\r\nFaltam: ") + m_gaps.join(QStringLiteral(", "))
                                    + QStringLiteral(".\r\n\r\nAtualize o banco de dados com \"brenvod --init-db\"."),
                                true);
        // The backup is taken before synchronising, so a failed synchronisation still leaves a
        // copy.
        BackupBeforeSynchronizing(m_cn.get(), m_gaps);
        const Schema::SyncReport report = Schema::SynchronizeSchema(m_cn->database());
        // The schema change is noted and the schema refreshed so that the re-check below sees the
        // new objects.
        m_cn->noteSchemaChange();
        m_cn->refreshSchema();
        const QStringList still = Schema::StructureGaps(m_cn->database());
        // Gaps that remain are fatal. A report that is not ok but leaves no gaps only produces a
        // warning.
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

    LoadTypingFlags();

    // ComputerID is needed by the login step and by RegisterConnection below, so it is registered
    // first.
    AppState.ComputerID = RegisterComputer(AppState.ComputerName);

    // Precedence: the options' login, then the process-wide LoginStep, then DefaultLoginStep with
    // this module's command line.
    const std::function<bool()> login = m_opt.login ? m_opt.login : LoginStep();
    const bool loggedIn = login ? login() : DefaultLoginStep(m_opt.commandLine);
    // A refusal throws EAbortSilently, which create() rethrows unchanged. No connection row is
    // registered, so AppState.ConnectionID stays 0 and destroy() skips the registration tidy-up.
    if (!loggedIn)
        throw EAbortSilently();
    AppState.Connected = true;
    SetSplashMessage(QStringLiteral("Iniciando o ambiente de trabalho..."));

    TConnectionInfo info;
    info.programName = m_opt.programName.isEmpty() ? QCoreApplication::applicationName() : m_opt.programName;
    info.osUser = AppState.UserName;
    info.hostName = ThisHostName();
    // Uses AppState.User.ID, filled by the login step; that is why registration follows the login.
    AppState.ConnectionID = RegisterConnection(AppState.User.ID, AppState.ComputerID, info);
    // Rows left open by processes that died.
    const int closed = CloseDeadConnections();
    // The count is used only for this log line.
    if (closed > 0)
        LogLine(LogLevel::Info, QStringLiteral("%1 registro(s) de conexões encerradas sem saída fechado(s).").arg(closed));
}

void TDataModule::prepareScratch()
{
    // The scratch path is taken from the scratch connection only when AppState.TempFileMDB is
    // still empty.
    TConnection *scratch = ScratchConnection();   // a per-process folder, AppState.TempFileMDB
    if (AppState.TempFileMDB.isEmpty())
        AppState.TempFileMDB = scratch->value(QStringLiteral("Data Source"));
    // destroy() never resets m_tempPrepared, so the template is copied at most once per
    // TDataModule, even across repeated create/destroy cycles.
    if (m_tempPrepared)
        return;
    // A template "TempDB.db" in the work folder is the scratch database's starting point.
    const QString model = QDir(AppState.NetFileDir).filePath(QStringLiteral("TempDB.db"));
    // The template is copied only while the scratch connection is closed. The old file is removed
    // first because QFile::copy does not overwrite an existing file. A failed copy is only logged.
    if (!scratch->isOpen() && QFileInfo(model).isFile()) {
        QFile::remove(AppState.TempFileMDB);
        if (!QFile::copy(model, AppState.TempFileMDB))
            LogLine(LogLevel::Warning, QStringLiteral("O modelo \"%1\" não pôde ser copiado.").arg(model));
    }
    m_tempPrepared = true;
}

void TDataModule::create()
{
    // m_created is set before any step that can throw, so after a failed start destroy() still
    // closes whatever was opened.
    if (m_created)
        return;
    m_created = true;
    m_destroyed = false;
    m_afterProgram.clear();
    InitAppStateFromSystem();
    m_cn = std::make_unique<TConnection>(QStringLiteral("cnDefault"));
    // The new connection becomes the default before any step that queries the database.
    SetDefaultConnection(m_cn.get());
    m_cn->setCommandTimeout(420);

    if (m_opt.checkDiskSpace)
        CheckDiskSpace(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath());
    SetSplashMessage(QStringLiteral("Iniciando o sistema..."));
    readSystemIni();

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

    // A backupCheck in the options replaces BackupSchedule entirely.
    if (m_opt.backupCheck)
        m_opt.backupCheck();
    else
        BackupSchedule();

    m_parametros = std::make_unique<TDataSet>(m_cn.get());
    m_parametros->ownerName = QStringLiteral("dmDefault");
    m_parametros->setObjectName(QStringLiteral("tbParametros"));
    m_parametros->setSQL(QStringLiteral("SELECT * FROM Parâmetros"));
    OpenDataSet(m_parametros.get());

    prepareScratch();

    // T_dmVendas.
    LoadStartupConfiguration();
    // Inserts supplier "0" with server-side timestamps from SrvNow when it is missing; this runs
    // at every start, not only after a synchronisation.
    if (!RecordExists(QStringLiteral("Fornecedores"), QStringLiteral("Código = :p1"), {QStringLiteral("0")}))
        ExecSQL(m_cn.get(),
                QStringLiteral("INSERT INTO Fornecedores (Código, Nome, DataDaInclusão, DataDeEdição, Ativo, Status) VALUES (:p1, :p2, ")
                    + SrvNow() + QStringLiteral(", ") + SrvNow() + QStringLiteral(", 1, 0)"),
                {QStringLiteral("0"), QStringLiteral("(GERAL)")});
    // Runs the write check a second time, after the writes above.
    BeginWriteCheck();
    if (m_opt.rightsCatalog)
        m_opt.rightsCatalog();
    else
        RegistrarOpcoesDeDireito();
    // The discount days keep an entered 0.
    m_keepZero.insert(QStringLiteral("diasparadesconto"));
}

void TDataModule::destroy()
{
    // Returns when there was no create() or the tidy-up already ran. m_destroyed is set before
    // anything can throw, so a failure midway does not run the tidy-up twice.
    if (!m_created || m_destroyed)
        return;
    m_destroyed = true;
    // An open transaction is rolled back before any other write; a failed rollback is ignored.
    if (m_cn && m_cn->isOpen() && m_cn->inTransaction()) {
        try {
            m_cn->rollbackTrans();
        } catch (const EBrenvo &) {
        }
    }
    // The tidy-up of the registration tables only after this run registered itself: a
    // start refused earlier (an incompatible structure) may not even have those tables.
    if (m_cn && m_cn->isOpen() && AppState.ConnectionID > 0) {
        try {
            // This run's own row is closed first, then rows of dead processes. A failure is
            // logged, and PurgeOldSequences still runs after the catch.
            CloseOwnConnection(AppState.ConnectionID);
            CloseDeadConnections();
        } catch (const EBrenvo &e) {
            LogLine(LogLevel::Warning, QStringLiteral("Registro de conexão não encerrado: ") + e.message());
        }
        PurgeOldSequences();
    }
    // The dataset is closed before the connection it reads from; a close error is ignored and the
    // dataset is released anyway.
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
    // The after-disconnect command is started detached, only after everything is closed; if it
    // cannot start, a warning is logged.
    if (!m_afterProgram.isEmpty() && !QProcess::startDetached(m_afterProgram, m_afterArguments))
        LogLine(LogLevel::Warning, QStringLiteral("O comando \"%1\" não pôde ser iniciado.").arg(m_afterProgram));
}
