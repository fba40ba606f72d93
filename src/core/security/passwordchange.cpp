/*
 * Changes a user's password and limits guessing of the current one per user name, for the whole
 * process. g_attempts maps the trimmed, upper-cased name to a failure count and an optional lock
 * end. ClearExpired drops an entry once its lock has passed, and every query calls it first.
 * AlterarSenha checks the lock, verifies the current password through ConferirSenhaEDireito, then
 * writes the new salted hash in a transaction, only where the row still holds the checked value.
 */
#include "core/security/passwordchange.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/security/audit.h"
#include "core/security/passwords.h"
#include "core/security/rights.h"
#include "core/security/userrecords.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QDateTime>
#include <QHash>

namespace {

// An entry exists only after a failure; lockedUntil stays invalid until the count reaches
// kMaxPasswordChangeFailures.
struct Attempts {
    int failures = 0;
    QDateTime lockedUntil;
};

QHash<QString, Attempts> g_attempts;
int g_lockSeconds = 300;

// Names that differ only in case or surrounding blanks share one count; " bob " and "BOB" both map
// to "BOB".
QString Key(const QString &userName) { return userName.trimmed().toUpper(); }

void ClearExpired(const QString &key)
{
    auto it = g_attempts.find(key);
    // An entry that is counting but not locked is never expired here, so failures below the limit
    // persist until a success.
    if (it != g_attempts.end() && it->lockedUntil.isValid() && QDateTime::currentDateTimeUtc() >= it->lockedUntil)
        g_attempts.erase(it);
}

} // namespace

int FalhasDeSenhaDoUsuario(const QString &userName)
{
    ClearExpired(Key(userName));
    return g_attempts.value(Key(userName)).failures;
}

bool SenhaBloqueada(const QString &userName)
{
    ClearExpired(Key(userName));
    return g_attempts.value(Key(userName)).lockedUntil.isValid();
}

int PasswordChangeLockSeconds() { return g_lockSeconds; }
void SetPasswordChangeLockSeconds(int seconds) { g_lockSeconds = seconds; }
void ResetPasswordChangeFailures() { g_attempts.clear(); }

void AlterarSenha(const QString &userName, const QString &currentPassword, const QString &newPassword,
                  const QString &confirmation)
{
    const QString key = Key(userName);
    // The lock is tested before anything else, so a locked user cannot even have the current
    // password checked.
    if (SenhaBloqueada(userName))
        RaiseUserError(QStringLiteral("a senha de \"%1\" foi digitada errada muitas vezes; tente novamente em alguns minutos.")
                           .arg(userName.trimmed()));
    if (newPassword.isEmpty())
        throw EBrenvo(QStringLiteral("Por favor, especifique uma nova senha."));
    try {
        ConferirSenhaEDireito(QString(), userName, currentPassword);
    } catch (const EBrenvo &) {
        // Any EBrenvo from the check counts; the third failure, with the limit of 3, locks the
        // name for g_lockSeconds from now, and the error is rethrown unchanged.
        Attempts &a = g_attempts[key];
        if (++a.failures >= kMaxPasswordChangeFailures)
            a.lockedUntil = QDateTime::currentDateTimeUtc().addSecs(g_lockSeconds);
        throw;
    }
    // A correct current password clears the count before the new one is checked, so a later
    // mismatch or too short a password does not count against the user.
    g_attempts.remove(key);
    if (newPassword != confirmation)
        throw EBrenvo(QStringLiteral("A nova senha não confere com a senha digitada."));
    if (newPassword.size() < 4)
        throw EBrenvo(QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres."));

    // The row whose password was just checked.
    const bool current = !AppState.User.Name.isEmpty() && userName.trimmed().compare(AppState.User.Name, Qt::CaseInsensitive) == 0;
    // For the logged-in user, the row is the one named exactly as AppState's user, compared
    // against the password AppState holds; for anyone else, it is the first active row of that
    // name, compared against its stored Senha.
    UserRow row;
    bool found = false;
    for (const UserRow &r : FindUsersByName(current ? AppState.User.Name : userName.trimmed()))
        if (current ? r.name == AppState.User.Name : r.active) {
            row = r;
            found = true;
            break;
        }
    const QString checked = current ? AppState.User.Password : row.senha;
    if (!found)
        throw EBrenvo(QStringLiteral("Desculpe, não é possível gravar as alterações."));

    // The hash is derived before the transaction, so the slow derivation does not run while the
    // transaction is open.
    const QString hash = HashPassword(newPassword);
    BeginWriteCheck();
    RunInTransaction(DefaultConnection(), [&] {
        const int n = ExecSQL(DefaultConnection(),
                              QStringLiteral("UPDATE Fornecedores SET Senha = :p1, DataDeEdição = :p2\n"
                                             "WHERE (Código = :p3) AND (Usuário = 1) AND (Senha = :p4)"),
                              QVariantList{hash, QDateTime::currentDateTime(), row.id, checked}, 0, false);
        // Zero rows means the stored password changed after the check, the row is not a user
        // (Usuário = 1), or the id matched nothing; in every case the audit row is not written.
        if (n != 1)
            throw EBrenvo(QStringLiteral("Desculpe, não é possível gravar as alterações."));
        RegistrarAuditoria(QStringLiteral("Usuários"), QStringLiteral("Nova Senha"),
                           QStringLiteral("Senha do usuário \"%1\" alterada.").arg(row.name));
    });
    // AppState is updated only after the transaction has returned, so a failed write leaves the
    // held password unchanged.
    if (current)
        AppState.User.Password = hash;
}
