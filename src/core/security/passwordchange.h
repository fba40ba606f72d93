#pragma once
// "Nova Senha": a user changes his password (or the administrator's, knowing it).
//
//   AlterarSenha(user, current, new, confirmation)
//        1. a user locked by too many wrong current passwords is refused at once;
//        2. an empty new password: "Por favor, especifique uma nova senha.";
//        3. the current password is checked (ConferirSenhaEDireito, which also slows
//           repeated failures down); a wrong one counts against the user;
//        4. the confirmation must equal the new password exactly (case counts):
//           "A nova senha não confere com a senha digitada."; shorter than 4 characters:
//           "O campo de senha deve conter pelo menos 4 caracteres.";
//        5. in one short transaction the user's row gets the new password's salted hash,
//           only where it still holds the value that was checked; no row changed raises
//           "Desculpe, não é possível gravar as alterações."; an audit row is written in
//           the same transaction;
//        6. for the current user AppState.User.Password takes the new hash.
//
// Wrong current passwords are counted per user for the whole process, not per opening
// of the window: after kMaxPasswordChangeFailures of them the user is locked for
// PasswordChangeLockSeconds() (the count and the lock end with a success or the lock's
// end).
#include <QString>

inline constexpr int kMaxPasswordChangeFailures = 3;

void AlterarSenha(const QString &userName, const QString &currentPassword, const QString &newPassword,
                  const QString &confirmation);

// Failed current-password attempts of a user (ignoring case of the name).
int FalhasDeSenhaDoUsuario(const QString &userName);
bool SenhaBloqueada(const QString &userName);
int PasswordChangeLockSeconds();
void SetPasswordChangeLockSeconds(int seconds);   // tests; default 300
void ResetPasswordChangeFailures();
