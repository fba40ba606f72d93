#pragma once
// Login: who uses this run of the program, and under which station profile.
//
//   EfetuarLogin(cl, options)   the start-up step right after the connection was opened
//        and checked. Tries the login switches first ("/U:" user, "/P:" the scrambled
//        password, "/K:" the password in clear, "/C:" a profile of this computer, "."
//        meaning this computer's own profile); the desktop ignores them while Shift is
//        held (options.shiftHeld). The service also reads BRENVO_USER and BRENVO_PASSWORD
//        (options.useEnvironment) and, having no dialog, uses the station's profile when
//        "/C:" is missing. When the switches do not log anyone in, the desktop shows its
//        dialog (options.dialog); the service reports the reason through Interaction and
//        returns false. True when a user is logged in (AppState.User filled,
//        AppState.Connected set).
//   ValidarUsuario(ok, name, clearPassword)   checks a user and the password typed, fills
//        AppState.User and sets ok; raises the user errors
//          "Desculpe, "NAME" não é um usuário do sistema."
//          "Desculpe, vários usuários com esse nome."
//          "Desculpe, o usuário "NAME" está inativo."
//          "Desculpe, senha inválida."
//        The password is the clear text. No value of it is special: an empty one, a tab
//        or the stored value itself is just a wrong password. A legacy scrambled `Senha`
//        that matches is replaced at once by a hash (written to the base table).
//   ValidarUsuarioPorDigital(ok, personId, personName)   the same checks for the person a fingerprint
//        reader identified (PessoaDaDigital); no password is involved or handed out.
//   RecarregarUsuario()         reloads AppState.User (rules, administrator flag, stored
//        password) after security changes; never takes a password.
//   PessoaDaDigital(result, key, personId, personName)   turns an identification result
//        into the person it belongs to; raises "digital não encontrada.", "erro na
//        identificação da digital.", "registro de identificação não encontrado.".
//   CriarAdministradorInicial(password)   the first user of an empty database: ADMIN in
//        the administrators' rule 1 with the password chosen by the operator (the
//        first-run dialog of the desktop and --init-db).
//
// Every refused login is logged (user name, station, reason; never the password) and
// consecutive failures in one process are slowed down: from the second one on, each
// waits longer before it returns (1 s, 2 s, 4 s, at most 8 s).
#include <QString>
#include <QStringList>
#include <functional>

struct CommandLine;

struct LoginOptions {
    bool shiftHeld = false;       // desktop: Shift held at start ignores the switches
    bool useEnvironment = false;  // service: BRENVO_USER / BRENVO_PASSWORD
    // Desktop: shows the login dialog; true when it logged a user in. Empty in the
    // service, which has nobody to ask.
    std::function<bool()> dialog;
};

bool EfetuarLogin(const CommandLine &cl, const LoginOptions &options = LoginOptions());

void ValidarUsuario(bool &ok, const QString &userName, const QString &clearPassword);
void ValidarUsuarioPorDigital(bool &ok, const QString &personId, const QString &personName);
void RecarregarUsuario();

bool PessoaDaDigital(int result, const QString &key, QString &personId, QString &personName);

// The profile chosen by "/C:" (0 when none).
int ComputadorIndicado();
void SetComputadorIndicado(int id);

// The profiles the login offers: this computer's (by its name) when no profile was
// indicated, else the indicated one; ordered by name. Pairs of (ComputadorID, name).
struct TPerfil {
    int id = 0;
    QString nome;
};
QList<TPerfil> PerfisDoComputador();

// The name of the user whose UsuarioID is the typed whole number (1..2147483647);
// empty text when the text is no such number or no user has it.
QString NomeDoUsuarioPorCodigo(const QString &typed);

// True when the database holds at least one user (vwUsuarios).
bool ExisteAlgumUsuario();
// Creates ADMIN with the password (not empty), the rule 1 when missing (named
// "ADMINISTRADORES", made unique) and the membership, in one transaction; returns the
// new user's code. Raises when the database already has a user.
QString CriarAdministradorInicial(const QString &clearPassword);

// The refused login: logs it and waits according to the consecutive failures.
void RegistrarFalhaDeLogin(const QString &userName, const QString &reason);
void RegistrarSucessoDeLogin();
int FalhasDeLoginSeguidas();
// The unit of the waiting (1000 ms); tests set it small.
void SetLoginFailureDelayUnit(int milliseconds);

// Plays a named sound ("Logon.wav"); the desktop installs a player, the default does
// nothing.
void SetLoginSoundHandler(std::function<void(const QString &)> handler);
void PlayLoginSound(const QString &name);

// The text of the last failed login check that EfetuarLogin reported (for the service).
QString UltimaFalhaDeLogin();
