/*
 * Logs users in against the vwUsuarios view and the fingerprint tables, and keeps the process-wide
 * login state: the count of consecutive failures with its growing wait, the last failure text, the
 * profile indicated by "/C:" and the sound player. EfetuarLogin gathers a user name, a clear
 * password and a profile from the switches and the environment, and resolves the profile through
 * ProfileFromSwitch. It then calls ValidarUsuario, which looks the name up with FindUsersByName,
 * passes the rows through CheckedUser, verifies the password and fills AppState.User through
 * FillUser. Every refusal goes through Refuse, so it is logged and counted before the user error
 * is raised; a success sets the count back to zero.
 */
#include "core/security/login.h"

#include "core/db/appstate.h"
#include "core/db/catalog.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/security/passwords.h"
#include "core/security/userrecords.h"
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"

#include <QMutex>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// 0 means no profile was indicated; EfetuarLogin only resolves "/C:" while it is still 0.
int g_computadorIndicado = 0;
// Consecutive refusals in this process; RegistrarFalhaDeLogin raises it and
// RegistrarSucessoDeLogin sets it back to 0.
int g_failures = 0;
// Base of the wait after a refusal; 0 switches the wait off, and SetLoginFailureDelayUnit clamps
// negative values to 0.
int g_delayUnitMs = 1000;
QString g_lastFailure;
std::function<void(const QString &)> g_soundHandler;

// Shared head of the user queries; callers append their own WHERE or ORDER BY, which is why the
// text ends in a line break.
QString UserColumns()
{
    return QStringLiteral("SELECT UsuarioID, UsuarioNome, UsuarioApelido, Ativo, Senha, Status\n"
                          "FROM vwUsuarios\n");
}

// Copies the current row's fields only; the Status column is judged separately by Removed, and
// callers skip removed rows before calling this.
UserRow ReadUser(const TDataSet &ds)
{
    UserRow r;
    r.id = ds.fieldByName(QStringLiteral("UsuarioID")).asString();
    r.name = ds.fieldByName(QStringLiteral("UsuarioNome")).asString();
    r.cognomen = ds.fieldByName(QStringLiteral("UsuarioApelido")).asString();
    r.senha = ds.fieldByName(QStringLiteral("Senha")).asString();
    r.active = ds.fieldByName(QStringLiteral("Ativo")).asBoolean();
    return r;
}

// Bit 0 of Status marks a removed row; e.g. Status 3 is removed, Status 2 is not.
bool Removed(const TDataSet &ds) { return (ds.fieldByName(QStringLiteral("Status")).asLargeInt() & 1) != 0; }

} // namespace

// Reads every user and compares the name case-insensitively here rather than in SQL, skipping
// removed rows. Several rows can match, and CheckedUser refuses that case; matches stay in
// UsuarioID order.
QList<UserRow> FindUsersByName(const QString &name)
{
    QList<UserRow> rows;
    auto ds = OpenRows(UserColumns() + QStringLiteral("ORDER BY UsuarioID"));
    for (ds->first(); !ds->eof(); ds->next()) {
        if (Removed(*ds))
            continue;
        const QString stored = ds->fieldByName(QStringLiteral("UsuarioNome")).asString();
        if (QString::compare(stored, name, Qt::CaseInsensitive) == 0)
            rows << ReadUser(*ds);
    }
    return rows;
}

namespace {

// Builds the SQL test for a row that is not removed; a NULL status counts as 0 and passes, giving
// "((" + the SrvIsNull text + " & 1) = 0)".
QString ActiveStatus(const QString &column)
{
    return QStringLiteral("((") + SrvIsNull(column, QStringLiteral("0")) + QStringLiteral(" & 1) = 0)");
}

// Fills AppState.User from the row: rules mask and administrator flag from the
// user's active memberships.
void FillUser(const UserRow &r)
{
    TUser u;
    u.ID = r.id;
    u.Name = r.name;
    u.Password = r.senha;
    u.Cognomen = r.cognomen;
    // Bit 0 is always set, and each active rule n from 1 to 62 adds bit n, so rules 1 and 3 give
    // 1|2|8 = 11; numbers outside 1..62 are skipped, which keeps the shift inside 64 bits.
    u.Regras2 = 1;
    // A user named ADMIN, in any case, is an administrator even without a membership in rule 1.
    u.SA = r.name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0;

    auto ds = OpenRows(QStringLiteral("SELECT RegraID\n"
                                      "FROM vwUsuariosRegras\n"
                                      "WHERE\n"
                                      "  (UsuarioID = :p1) AND\n"
                                      "  ")
                           + ActiveStatus(QStringLiteral("Status")),
                       {r.id});
    for (ds->first(); !ds->eof(); ds->next()) {
        const qint64 n = ds->fieldByName(QStringLiteral("RegraID")).asLargeInt();
        if (n == 1)
            u.SA = true;
        if (n >= 1 && n <= 62)
            u.Regras2 |= qint64(1) << n;
    }
    // AppState.User is replaced only after all rules are read, so a failing query leaves the
    // previous user in place.
    AppState.User = u;
}

} // namespace

// Replaces a stored password with a fresh hash of the typed one and returns what is stored
// afterwards. The UPDATE only touches the row while Senha still holds the value just checked, so a
// change made meanwhile is kept. Any count other than one affected row, or a database error
// (logged as a warning), keeps the old value, and the login goes on.
QString RehashStoredPassword(const UserRow &r, const QString &clear)
{
    const QString hash = HashPassword(clear);
    try {
        ExecSQL(DefaultConnection(),
                QStringLiteral("UPDATE Fornecedores SET Senha = :p1 WHERE (Código = :p2) AND (Senha = :p3)"),
                QVariantList{hash, r.id, r.senha}, 0, false);
        if (RowsAffected() == 1)
            return hash;
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Warning,
                QStringLiteral("A senha do usuário \"%1\" não pôde ser atualizada: %2").arg(r.name, e.message()));
    }
    return r.senha;
}

namespace {

// Counts and logs the refusal, including its wait, before raising; control never returns to the
// caller.
[[noreturn]] void Refuse(const QString &userName, const QString &text)
{
    RegistrarFalhaDeLogin(userName, UserErrorText(text));
    RaiseUserError(text);
}

// Checks common to both ways in: one user of that name, active.
UserRow CheckedUser(const QList<UserRow> &rows, const QString &shownName)
{
    // The checks run in order: unknown name, then a duplicated one, then an inactive one; the
    // first that applies is the reason logged.
    if (rows.isEmpty())
        Refuse(shownName, QStringLiteral("\"%1\" não é um usuário do sistema.").arg(shownName));
    if (rows.size() > 1)
        Refuse(shownName, QStringLiteral("vários usuários com esse nome."));
    if (!rows.first().active)
        Refuse(shownName, QStringLiteral("o usuário \"%1\" está inativo.").arg(shownName));
    return rows.first();
}

// Resolves a "/C:" name to a profile id of this computer, where "." stands for the profile
// registered under this computer's OS name. Credentials are dropped unless exactly one profile
// matches both the name and this computer with an id above 0; e.g. a name that belongs only to
// another computer gives id 0 and drops them.
int ProfileFromSwitch(const QString &profileName, bool *dropCredentials)
{
    QString name = profileName;
    if (name == QLatin1String(".")) {
        auto ds = OpenRows(QStringLiteral("SELECT ComputadorNome\nFROM vwComputadores\nWHERE ComputadorNomeSO = :p1"),
                           {AppState.ComputerName});
        // When no profile exists for this computer, the name becomes empty for the lookup below.
        name = ds->isEmpty() ? QString() : ds->fieldByName(QStringLiteral("ComputadorNome")).asString();
    }
    auto ds = OpenRows(QStringLiteral("SELECT ComputadorID\nFROM vwComputadores\nWHERE\n"
                                      "(ComputadorNome = :p1) AND (ComputadorNomeSO = :p2)"),
                       {name, AppState.ComputerName});
    const int id = ds->isEmpty() ? 0 : ds->fieldByName(QStringLiteral("ComputadorID")).asInteger();
    *dropCredentials = !(ds->recordCount() == 1 && id > 0);
    return id;
}

} // namespace

// ---- failures ---------------------------------------------------------------------

void RegistrarFalhaDeLogin(const QString &userName, const QString &reason)
{
    ++g_failures;
    g_lastFailure = reason;
    LogLine(LogLevel::Warning,
            QStringLiteral("Login recusado: usuário \"%1\", estação \"%2\" (perfil %3): %4")
                .arg(userName, AppState.ComputerName)
                .arg(AppState.ComputerID)
                .arg(reason));
    // The first refusal returns at once; from the second on, the wait doubles up to eight units.
    // Failures 2, 3, 4 and 5 or more wait 1, 2, 4 and 8 units (1 s to 8 s with the default unit),
    // blocking the calling thread.
    if (g_failures >= 2 && g_delayUnitMs > 0) {
        const int shift = std::min(g_failures - 2, 3);
        QThread::msleep(static_cast<unsigned long>(g_delayUnitMs) << shift);
    }
}

void RegistrarSucessoDeLogin() { g_failures = 0; }
int FalhasDeLoginSeguidas() { return g_failures; }
void SetLoginFailureDelayUnit(int milliseconds) { g_delayUnitMs = std::max(0, milliseconds); }
QString UltimaFalhaDeLogin() { return g_lastFailure; }

void SetLoginSoundHandler(std::function<void(const QString &)> handler) { g_soundHandler = std::move(handler); }
// Does nothing until a handler has been installed.
void PlayLoginSound(const QString &name)
{
    if (g_soundHandler)
        g_soundHandler(name);
}

int ComputadorIndicado() { return g_computadorIndicado; }
void SetComputadorIndicado(int id) { g_computadorIndicado = id; }

// ---- validation -------------------------------------------------------------------

void ValidarUsuario(bool &ok, const QString &userName, const QString &clearPassword)
{
    // ok is cleared first, so it stays false when any check below raises.
    ok = false;
    UserRow r = CheckedUser(FindUsersByName(userName), userName);
    bool needsRehash = false;
    if (!VerifyPassword(r.senha, clearPassword, &needsRehash))
        Refuse(userName, QStringLiteral("senha inválida."));
    // needsRehash is only set for a matching password; a failed rewrite still logs the user in,
    // with the old stored value kept in AppState.User.
    if (needsRehash)
        r.senha = RehashStoredPassword(r, clearPassword);
    FillUser(r);
    RegistrarSucessoDeLogin();
    ok = true;
}

void ValidarUsuarioPorDigital(bool &ok, const QString &personId, const QString &personName)
{
    ok = false;
    QList<UserRow> rows;
    // The person a fingerprint identified is looked up by UsuarioID, so the PessoaID must be the
    // user's id; removed rows are left out before the common checks.
    auto ds = OpenRows(UserColumns() + QStringLiteral("WHERE UsuarioID = :p1"), {personId});
    for (ds->first(); !ds->eof(); ds->next())
        if (!Removed(*ds))
            rows << ReadUser(*ds);
    // When the reader gave no name, the errors and the failure log show the id instead.
    const QString shown = personName.isEmpty() ? personId : personName;
    FillUser(CheckedUser(rows, shown));
    RegistrarSucessoDeLogin();
    ok = true;
}

// Repeats CheckedUser's checks but calls RaiseUserError directly, so a failed reload is not logged
// as a refused login, not counted and not delayed.
void RecarregarUsuario()
{
    if (AppState.User.Name.isEmpty())
        RaiseUserError(QStringLiteral("não há usuário conectado."));
    const QString name = AppState.User.Name;
    const QList<UserRow> rows = FindUsersByName(name);
    if (rows.isEmpty())
        RaiseUserError(QStringLiteral("\"%1\" não é um usuário do sistema.").arg(name));
    if (rows.size() > 1)
        RaiseUserError(QStringLiteral("vários usuários com esse nome."));
    if (!rows.first().active)
        RaiseUserError(QStringLiteral("o usuário \"%1\" está inativo.").arg(name));
    FillUser(rows.first());
}

bool PessoaDaDigital(int result, const QString &key, QString &personId, QString &personName)
{
    // An empty key is reported before a negative result, so a failed read with no key gives
    // "digital não encontrada.".
    const QString k = key.trimmed();
    if (k.isEmpty())
        RaiseUserError(QStringLiteral("digital não encontrada."));
    if (result < 0)
        RaiseUserError(QStringLiteral("erro na identificação da digital."));
    // A key that is not a whole number is looked up as -1 instead.
    bool numeric = false;
    qint64 id = k.toLongLong(&numeric);
    if (!numeric)
        id = -1;
    // A removed fingerprint identifies nobody, as the reader never offers it.
    auto ds = OpenRows(QStringLiteral("SELECT D.PessoaID, P.PessoaNome\n"
                                      "FROM\n"
                                      "  vwDigitais D LEFT JOIN\n"
                                      "  vwPessoas P ON D.PessoaID = P.PessoaID\n"
                                      "WHERE (D.DigitalID = :p1) AND ((D.Status & 1) = 0)"),
                       {id});
    // Returns true whenever it does not raise; personId and personName are written only once a row
    // is found.
    if (ds->isEmpty())
        RaiseUserError(QStringLiteral("registro de identificação não encontrado."));
    personId = ds->fieldByName(QStringLiteral("PessoaID")).asString();
    personName = ds->fieldByName(QStringLiteral("PessoaNome")).asString();
    return true;
}

QList<TPerfil> PerfisDoComputador()
{
    // A profile indicated by "/C:" takes precedence over this computer's OS name; in both cases
    // the value is bound as a parameter.
    const bool indicated = ComputadorIndicado() >= 1;
    auto ds = OpenRows(QStringLiteral("SELECT ComputadorID, ComputadorNome\n"
                                      "FROM vwComputadores\n"
                                      "WHERE\n")
                           + (indicated ? QStringLiteral("ComputadorID = :p1") : QStringLiteral("ComputadorNomeSO = :p1"))
                           + QStringLiteral("\nORDER BY ComputadorNome"),
                       {indicated ? QVariant(ComputadorIndicado()) : QVariant(AppState.ComputerName)});
    QList<TPerfil> list;
    for (ds->first(); !ds->eof(); ds->next())
        list.append({ds->fieldByName(QStringLiteral("ComputadorID")).asInteger(),
                     ds->fieldByName(QStringLiteral("ComputadorNome")).asString()});
    return list;
}

QString NomeDoUsuarioPorCodigo(const QString &typed)
{
    bool numeric = false;
    const qint64 n = typed.trimmed().toLongLong(&numeric);
    // Rejects anything that is not a whole number in 1..2147483647; e.g. " 007 " becomes 7 and is
    // looked up as "7", while "0" or "x" returns empty text without a query.
    if (!numeric || n < 1 || n > 2147483647)
        return QString();
    auto ds = OpenRows(QStringLiteral("SELECT UsuarioNome\nFROM vwUsuarios\nWHERE UsuarioID = :p1"),
                       {QString::number(n)});
    return ds->isEmpty() ? QString() : ds->fieldByName(QStringLiteral("UsuarioNome")).asString();
}

bool ExisteAlgumUsuario()
{
    // The query has no status test, so every row of vwUsuarios counts.
    return DbToInt64(QueryValue(QStringLiteral("SELECT COUNT(*) FROM vwUsuarios"))) > 0;
}

// The empty password is refused before the transaction opens; the check for existing users runs
// inside the transaction, together with the inserts.
QString CriarAdministradorInicial(const QString &clearPassword)
{
    if (clearPassword.isEmpty())
        RaiseUserError(QStringLiteral("a senha do administrador não pode ficar em branco."));
    const QString hash = HashPassword(clearPassword);
    BeginNestedTrans();
    try {
        if (ExisteAlgumUsuario())
            RaiseUserError(QStringLiteral("o banco de dados já tem usuários; o administrador não foi criado."));
        // The new person code: the next whole number after the numeric codes in use.
        qint64 next = 1;
        // Codes that are not numbers are skipped; e.g. codes "3", "A7" and " 10" give next = 11,
        // and an empty table gives 1.
        auto codes = OpenRows(QStringLiteral("SELECT Código FROM Fornecedores"));
        for (codes->first(); !codes->eof(); codes->next()) {
            bool numeric = false;
            const qint64 c = codes->value(0).toString().trimmed().toLongLong(&numeric);
            if (numeric && c >= next)
                next = c + 1;
        }
        const QString code = QString::number(next);
        // Rule 1 is created only when it is missing, with a description made unique within Regras;
        // the new user then joins it, which also makes FillUser set SA.
        if (!RecordExists(QStringLiteral("Regras"), QStringLiteral("Código = 1")))
            InsertRecord(QStringLiteral("Regras"), QStringLiteral("Código;Descrição;Status"),
                         {1, UniqueFieldValue(QStringLiteral("Regras"), QStringLiteral("Descrição"),
                                              QStringLiteral("ADMINISTRADORES")),
                          0});
        InsertRecord(QStringLiteral("Fornecedores"),
                     QStringLiteral("Código;Nome;Apelido;Ativo;Status;Usuário;Senha"),
                     {code, QStringLiteral("ADMIN"), QStringLiteral("ADMIN"), 1, 0, 1, hash});
        InsertRecord(QStringLiteral("Fornecedores_Regras"), QStringLiteral("Fornecedor;Regra;Status"),
                     {code, 1, 0});
        CommitNestedTrans();
        LogLine(LogLevel::Info, QStringLiteral("Usuário ADMIN criado (código %1).").arg(code));
        return code;
    } catch (...) {
        RollbackNestedTrans();
        throw;
    }
}

// ---- the start-up step ------------------------------------------------------------

bool EfetuarLogin(const CommandLine &cl, const LoginOptions &options)
{
    std::optional<QString> user;
    std::optional<QString> clear;
    std::optional<QString> profile;
    // A held Shift skips every switch, the profile included; the environment below can still
    // supply a user and a password.
    if (!options.shiftHeld) {
        user = cl.user;
        // "/K:" is the password in clear, "/P:" its scrambled form; with both, "/K:".
        if (cl.clearPassword)
            clear = *cl.clearPassword;
        else if (cl.scrambledPassword)
            clear = DecifrarSenha(*cl.scrambledPassword);
        profile = cl.profile;
    }
    if (options.useEnvironment) {
        // The environment only fills what the switches left unset, so a switch given empty still
        // takes precedence.
        if (!user && qEnvironmentVariableIsSet("BRENVO_USER"))
            user = qEnvironmentVariable("BRENVO_USER");
        if (!clear && qEnvironmentVariableIsSet("BRENVO_PASSWORD"))
            clear = qEnvironmentVariable("BRENVO_PASSWORD");
    }

    // Captured before the profile step can reset user, so a refusal is still logged under the
    // typed name.
    const QString typedUser = user.value_or(QString());
    bool dropped = false;
    // "/C:" is resolved only while no profile is indicated yet.
    if (profile && ComputadorIndicado() == 0) {
        SetComputadorIndicado(ProfileFromSwitch(*profile, &dropped));
        // An unusable profile drops the switch credentials, so they cannot log in under it;
        // AppState.ComputerID changes only for a usable profile.
        if (dropped) {
            user.reset();
            clear.reset();
        } else {
            AppState.ComputerID = ComputadorIndicado();
        }
    }

    // Used only by the switch paths; a login through the dialog below sets Connected without
    // playing the sound.
    const auto succeed = [] {
        PlayLoginSound(QStringLiteral("Logon.wav"));
        AppState.Connected = true;
        return true;
    };

    // An empty dialog function marks the service.
    if (!options.dialog) {
        // The service: nobody to ask. The station's profile stands when none was named.
        QString text;
        if (dropped)
            text = UserErrorText(QStringLiteral("o perfil \"%1\" não existe neste computador (%2).")
                                     .arg(*profile, AppState.ComputerName));
        else if (!user || user->isEmpty())
            text = UserErrorText(QStringLiteral("usuário não informado (use /U: ou BRENVO_USER)."));
        // Validation failures have already gone through Refuse, so only the two checks above are
        // logged here, under the typed name.
        if (text.isEmpty()) {
            try {
                bool ok = false;
                ValidarUsuario(ok, *user, clear.value_or(QString()));
                if (ok)
                    return succeed();
            } catch (const EBrenvo &e) {
                text = e.message();
            }
        } else {
            RegistrarFalhaDeLogin(typedUser, text);
        }
        // Overwrites the reason that RegistrarFalhaDeLogin stored with the text actually shown,
        // which for a raised error is the exception's message.
        g_lastFailure = text;
        Interaction::current().message(text, Interaction::Icon::Error);
        return false;
    }

    // On the desktop, the switches are tried only with a user name and a profile above 0;
    // otherwise the dialog opens straight away.
    if (user && !user->isEmpty() && ComputadorIndicado() > 0) {
        try {
            bool ok = false;
            ValidarUsuario(ok, *user, clear.value_or(QString()));
            if (ok)
                return succeed();
        } catch (const EBrenvo &) {
            // Already logged; the dialog takes over.
        }
    }
    // A false from the dialog returns false and leaves Connected as it was.
    if (options.dialog()) {
        AppState.Connected = true;
        return true;
    }
    return false;
}
