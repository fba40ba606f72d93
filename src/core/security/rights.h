#pragma once
// What a logged-in user may do.
//
// Rules (groups of users) hold rights of one application (this program is application
// 1). A right is granted, never denied: a user may do something when one of his active
// memberships is in a rule that holds the active right, or when he is an administrator
// (AppState.User.SA: the user ADMIN or a member of rule 1). A membership or right row
// whose Status has bit 0 set grants nothing, also when the other one's Status is NULL.
//
//   TemDireito(code[, user])        the check an operation makes before it starts; for the
//        current user the administrator flag and DireitosConcedidos answer first, then
//        the database; another user is always asked of the database.
//   ExigirDireito(code)             TemDireito for the current user, raising the user
//        error "você não tem permissão para executar a operação requisitada..." when it
//        fails. Every operation guarded by a right calls it where it starts, whatever
//        started it (menu, shortcut, button, timer), so a hidden menu item is never the
//        only guard.
//   DireitosDoMenu()                the rights rows of the current user for the main
//        menu (empty for an administrator); also fills DireitosConcedidos from the
//        option registry. The menu pruning of the desktop (AplicarDireitosAoMenu in
//        gui/security/menurights.h) is built on it.
//   PermissoesDoDireito(code)       the seven form permissions (bit mask, 127 for the
//        administrator); PermissoesDoFormulario(class) through the data form registry.
//   ConferirSenhaEDireito(code, user, password)   a password (and a right) confirmed for
//        a named user; raises the user errors of the check.
//   OpcoesDeDireito()               the option registry: ordered lines, leading spaces
//        giving the depth, the caption and ";" + the right code for entries.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// This program's application id in the rights rows.
inline constexpr int kAplicativoDireitos = 1;

// The form permission bits and their captions.
enum TPermissao {
    pmPropriedades = 1,
    pmAdicionar = 2,
    pmModificar = 4,
    pmExcluir = 8,
    pmVisualizar = 16,
    pmImprimir = 32,
    pmExcel = 64
};
QStringList LegendasDasPermissoes();   // "Propriedades", "Adicionar" ... "MS Excel"

// The condition "the membership row R and the right row D are both active", as SQL
// text with the given table aliases.
QString CondicaoDireitoAtivo(const QString &membershipAlias = QStringLiteral("R"),
                             const QString &rightAlias = QStringLiteral("D"));

// ---- option registry ---------------------------------------------------------------
QStringList OpcoesDeDireitoPadrao();   // every line of the registry, in order
QStringList &OpcoesDeDireito();        // the process-wide registry
void RegistrarOpcoesDeDireito();       // fills it with the standard lines (start-up)
// The code of a registry line (the text after the first ";"), empty for none.
QString CodigoDaOpcao(const QString &line);

// ---- granted rights -----------------------------------------------------------------
QSet<QString> &DireitosConcedidos();
QSet<QString> DireitosDoMenu();

bool TemDireito(const QString &direito, const QString &userName = QString());
QString SemPermissaoTexto(const QString &direito);
void ExigirDireito(const QString &direito);

int PermissoesDoDireito(const QString &direito);

// ---- data form registry --------------------------------------------------------------
struct TDataForm {
    QString FormClass;     // the form's class name
    QString dsClass;       // its dataset form's class name
    QString dfMenu;        // object name of the main-menu item that opens it; may be empty
    QString dfDataSource;  // the data it edits
};
QList<TDataForm> &DataForms();
void RegistrarDataForm(const TDataForm &form);
int PermissoesDoFormulario(const QString &formClass);

void ConferirSenhaEDireito(const QString &direito, const QString &userName, const QString &clearPassword);
