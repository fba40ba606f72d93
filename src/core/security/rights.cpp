/*
 * Answers what the logged-in user may do by combining three process-wide stores with SQL over the
 * user, membership and right views. RegistrarOpcoesDeDireito fills the option registry.
 * DireitosDoMenu then queries the current user's right rows and caches those that also appear in
 * the registry, and TemDireito consults that cache before going to the database. ExigirDireito and
 * ConferirSenhaEDireito turn a failed check into a raised error; the latter first verifies a
 * password and rehashes a legacy or weaker stored value. Form permissions are a seven-bit mask
 * read from the right rows, reached by form class through the data form registry.
 */
#include "core/security/rights.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/statements.h"
#include "core/security/login.h"
#include "core/security/passwords.h"
#include "core/security/userrecords.h"
#include "core/util/errors.h"

#include <limits>
#include <memory>

namespace {

// Registry lines, empty until RegistrarOpcoesDeDireito runs; while empty, DireitosDoMenu caches
// nothing and every check of the current user goes to the database.
QStringList g_options;
// The cache of the current user's granted codes. Only DireitosDoMenu writes it, and it clears it
// first, so it stays empty for an administrator, for no user, and until the menu rights are
// loaded.
QSet<QString> g_granted;
// Appended by RegistrarDataForm with no duplicate check; for a repeated FormClass,
// PermissoesDoFormulario only ever uses the first entry.
QList<TDataForm> g_dataForms;

// Every rights query starts from this chain: a user, each of his memberships, and each right row
// of those memberships' rules, with the aliases U, R and D that the conditions below rely on.
const QString kJoins = QStringLiteral("  vwUsuarios U JOIN\n"
                                      "  vwUsuariosRegras R ON U.UsuarioID = R.UsuarioID JOIN\n"
                                      "  vwRegrasDireitos D ON D.RegraID = R.RegraID\n");

// SQL text that is true when bit 0 of the column is clear, with a NULL column counting as 0, so a
// row with no status is active.
QString NotRemoved(const QString &column)
{
    return QStringLiteral("((") + SrvIsNull(column, QStringLiteral("0")) + QStringLiteral(" & 1) = 0)");
}

// The account instalments' block: heading, entries with codes "opParc" + letter + suffix.
void AddInstalmentBlock(QStringList &lines, const QString &heading, const QString &letter, bool income)
{
    // For letter "R" the codes are opParcRAdi, opParcRMod and so on; the settlement entry gets a
    // zero-padded suffix, since arg(1, 3, 10, '0') gives "001", so it is opParcRBai_001.
    const QString p = QStringLiteral("opParc") + letter;
    // The heading has no leading space and no ";", so it is a depth-0 line with no code; each
    // entry has one leading space, placing it one level below.
    lines << heading.toUpper()
          << QStringLiteral(" Adicionar;") + p + QStringLiteral("Adi")
          << QStringLiteral(" Modificar;") + p + QStringLiteral("Mod")
          << QStringLiteral(" Excluir;") + p + QStringLiteral("Exc")
          << QStringLiteral(" Baixar;") + p + QStringLiteral("Bai_") + QStringLiteral("%1").arg(1, 3, 10, QLatin1Char('0'))
          << QStringLiteral(" Cancelar Baixa;") + p + QStringLiteral("CBa")
          << QStringLiteral(" Valor da Conta;") + p + QStringLiteral("Vlc")
          << QStringLiteral(" Descontos;") + p + QStringLiteral("Des")
          << QStringLiteral(" Acréscimos;") + p + QStringLiteral("Acr");
    // An income block ends with one slip entry; an expense block uses the Atz suffix for printing
    // and adds AtX, so the blocks have nine and ten entries.
    if (income)
        lines << QStringLiteral(" Boleto;") + p + QStringLiteral("Atz");
    else
        lines << QStringLiteral(" Impressão de Autorização;") + p + QStringLiteral("Atz")
              << QStringLiteral(" Autorização;") + p + QStringLiteral("AtX");
}

} // namespace

QStringList LegendasDasPermissoes()
{
    // Index i is the caption of bit i of the mask from PermissoesDoDireito, so the order must
    // follow the TPermissao values.
    return {QStringLiteral("Propriedades"), QStringLiteral("Adicionar"), QStringLiteral("Modificar"),
            QStringLiteral("Exluir"),       QStringLiteral("Visualizar"), QStringLiteral("Imprimir"),
            QStringLiteral("MS Excel")};
}

QString CondicaoDireitoAtivo(const QString &r, const QString &d)
{
    // Each status is taken as 0 when NULL before they are joined: a NULL on one side
    // must not hide the removal bit of the other.
    return QStringLiteral("(((") + SrvIsNull(r + QStringLiteral(".Status"), QStringLiteral("0")) + SrvBitOr()
           + SrvIsNull(d + QStringLiteral(".Status"), QStringLiteral("0")) + QStringLiteral(") & 1) = 0)");
}

// ---- option registry ---------------------------------------------------------------

QStringList OpcoesDeDireitoPadrao()
{
    // Line order matters: leading spaces give the depth, and the rights tree hangs each line under
    // the nearest shallower line before it.
    QStringList l;
    AddInstalmentBlock(l, QStringLiteral("Receitas"), QStringLiteral("R"), true);
    AddInstalmentBlock(l, QStringLiteral("Despesas"), QStringLiteral("D"), false);
    l << QStringLiteral("Financeiro") << QStringLiteral(" Contas correntes além do caixa;opTodasCC");
    l << QStringLiteral("Clientes") << QStringLiteral(" Emitir Boleto;OPCLIEBL") << QStringLiteral(" Negociar;OPCLINGC")
      << QStringLiteral(" Cancelar Negociação;OPCLICNG");
    // The final " " line has neither caption nor code; it yields no code here and the tree builder
    // skips it.
    l << QStringLiteral("Estoque")
      << QStringLiteral(" Modalidades") << QStringLiteral("  Vendas;opEstoqueMVn") << QStringLiteral("  Compras;opEstoqueMCm")
      << QStringLiteral("  Entradas;opEstoqueMEn") << QStringLiteral("  Saídas;opEstoqueMSd")
      << QStringLiteral("  Transferências;opEstoqueMTr") << QStringLiteral("  Beneficianentos;opEstoqueMBn")
      << QStringLiteral("  Fabricações;opEstoqueMFb")
      << QStringLiteral(" Cadastro") << QStringLiteral("  Adicionar;opEstoqueAdi") << QStringLiteral("  Modificar;opEstoqueMod")
      << QStringLiteral("  Modificar SPED;opEstoqueMoe") << QStringLiteral("  Excluir;opEstoqueExc")
      << QStringLiteral("  Visualizar;opEstoqueVis")
      << QStringLiteral(" Movimento") << QStringLiteral("  Confefir;opEstoqueCnf") << QStringLiteral("  Encerrar;opEstoqueEnc")
      << QStringLiteral("  Desfazer;opEstoqueDEn")
      << QStringLiteral(" Acesso a encargos, descontos") << QStringLiteral("  Descontos;opEstoqueDsc")
      << QStringLiteral(" Relatórios") << QStringLiteral("  Imprimir lançamento;opEstoqueImp")
      << QStringLiteral("  Fichas técnicas;opEstoqueFTc") << QStringLiteral("  Análise de produção;opEstoqueAnp")
      << QStringLiteral(" Ações") << QStringLiteral("  Aceitar reajuste superior ao tolerável;opEstoqueRat")
      << QStringLiteral(" ");
    l << QStringLiteral("Vendas")
      << QStringLiteral(" Atendimentos") << QStringLiteral("  Balcão;opVendasABl") << QStringLiteral("  Mesas;opVendasAMs")
      << QStringLiteral("  Cartões;opVendasACr") << QStringLiteral("  Serviços;opVendasASr")
      << QStringLiteral("  Apartamentos;opVendasAAp") << QStringLiteral("  Delivery;opVendasATl")
      << QStringLiteral("  Encomendas;opVendasAEn")
      << QStringLiteral(" Pedidos") << QStringLiteral("  Adicionar;opVendasAdi") << QStringLiteral("  Modificar;opVendasMod")
      << QStringLiteral("  Excluir;opVendasExc") << QStringLiteral("  Visualizar;opVendasVis")
      << QStringLiteral("  Reimprimir;opVendasImp")
      << QStringLiteral(" Conta") << QStringLiteral("  Check In;opVendasChn") << QStringLiteral("  Adiantar;opVendasAdt")
      << QStringLiteral("  Imprimir;opVendasCIm") << QStringLiteral("  Encerrar;opVendasCEn")
      << QStringLiteral("  Desfazer;opVendasCCa")
      << QStringLiteral("  Cancelar tela de encerramento/balcão;opVendasCFx")
      << QStringLiteral("  Retirar consumação obrigatória;opVendasRco")
      << QStringLiteral(" Atendimento") << QStringLiteral("  Transferir;opVendasTra") << QStringLiteral("  Reabrir;opVendasTre")
      << QStringLiteral("  Excluir;opVendasACa") << QStringLiteral("  Status;opVendasASt")
      << QStringLiteral(" Acesso a encargos, descontos") << QStringLiteral("  Taxa de serviço;opVendasTxs")
      << QStringLiteral("  Descontos;opVendasDsc")
      << QStringLiteral(" Configurações") << QStringLiteral("  Mensagens;opVendasCfg")
      << QStringLiteral("  Atendimentos;opVendasCfa") << QStringLiteral("  Enviar mensagem impressa;opVendasEMI");
    return l;
}

QStringList &OpcoesDeDireito() { return g_options; }

// Replaces any lines added earlier with the standard set.
void RegistrarOpcoesDeDireito() { g_options = OpcoesDeDireitoPadrao(); }

QString CodigoDaOpcao(const QString &line)
{
    // Only the first ";" splits, and the rest is trimmed: " Adicionar;opParcRAdi" gives
    // "opParcRAdi", while a heading such as "RECEITAS" gives an empty code.
    const qsizetype semi = line.indexOf(QLatin1Char(';'));
    return semi < 0 ? QString() : line.mid(semi + 1).trimmed();
}

// ---- granted rights -----------------------------------------------------------------

QSet<QString> &DireitosConcedidos() { return g_granted; }

QSet<QString> DireitosDoMenu()
{
    // Cleared before the early return, so an administrator or a session with no user name keeps no
    // codes left over from an earlier call.
    g_granted.clear();
    QSet<QString> rows;
    // An administrator gets an empty set; TemDireito already answers true for him without the
    // cache.
    if (AppState.User.SA || AppState.User.Name.isEmpty())
        return rows;
    // DISTINCT collapses a code granted through several rules; :p1 and :p2 bind the user name and
    // the application id in that order.
    auto ds = OpenRows(QStringLiteral("SELECT DISTINCT D.Direito\n"
                                      "FROM\n")
                           + kJoins
                           + QStringLiteral("WHERE\n"
                                            "  (U.UsuarioNome = :p1) AND\n"
                                            "  (D.AplicativoID = :p2) AND\n  ")
                           + CondicaoDireitoAtivo() + QStringLiteral("\nORDER BY D.Direito"),
                       {AppState.User.Name, kAplicativoDireitos});
    for (ds->first(); !ds->eof(); ds->next())
        rows.insert(ds->fieldByName(QStringLiteral("Direito")).asString());
    // Only codes listed in the registry enter the cache. Returned rows missing from the registry
    // are still in the result, and TemDireito answers them from the database.
    for (const QString &line : std::as_const(g_options)) {
        const QString code = CodigoDaOpcao(line);
        if (!code.isEmpty() && rows.contains(code))
            g_granted.insert(code);
    }
    return rows;
}

bool TemDireito(const QString &direito, const QString &userName)
{
    // The comparison is exact: a name that differs from the current one only in case counts as
    // another user and bypasses the administrator flag and the cache.
    const bool otherUser = !userName.isEmpty() && userName != AppState.User.Name;
    if (!otherUser) {
        if (AppState.User.SA)
            return true;
        // A cache miss does not mean denied; the database is still asked below, which covers codes
        // outside the registry.
        if (g_granted.contains(direito))
            return true;
    }
    // An administrator as current user has already returned true, even for an empty code; only the
    // database path rejects an empty name or code.
    const QString name = userName.isEmpty() ? AppState.User.Name : userName;
    if (name.isEmpty() || direito.isEmpty())
        return false;
    // A removed user (Status bit 0) holds nothing, as he cannot log in either.
    const QString user = QStringLiteral("(U.UsuarioNome = :p1) AND (U.Ativo = 1) AND ") + NotRemoved(QStringLiteral("U.Status"));
    // First the direct grant: an active, not removed user with an active membership in a rule
    // holding the active right for this application.
    const qint64 n = DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*)\nFROM\n") + kJoins + QStringLiteral("WHERE\n")
                                               + user + QStringLiteral(" AND (D.AplicativoID = :p2) AND (D.Direito = :p3) AND ")
                                               + CondicaoDireitoAtivo(),
                                           {name, kAplicativoDireitos, direito}));
    if (n > 0)
        return true;
    // Otherwise an active membership in rule 1 counts as administrator and grants any code; for
    // example, a member of rule 1 with no D rows still gets true.
    return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*)\n"
                                                "FROM vwUsuarios U JOIN vwUsuariosRegras R ON U.UsuarioID = R.UsuarioID\n"
                                                "WHERE\n")
                                     + user + QStringLiteral(" AND (R.RegraID = 1) AND ") + NotRemoved(QStringLiteral("R.Status")),
                                 {name}))
           > 0;
}

QString SemPermissaoTexto(const QString &direito)
{
    // The code is upper-cased in the message, so "opVendasAdi" is shown as *ID: OPVENDASADI.
    return UserErrorText(QStringLiteral("você não tem permissão para executar a operação requisitada.\r\n\r\n*ID: ")
                         + direito.toUpper());
}

void ExigirDireito(const QString &direito)
{
    // Denial is an EBrenvo exception, not a return value, so the guarded operation stops at this
    // call.
    if (!TemDireito(direito))
        throw EBrenvo(SemPermissaoTexto(direito));
}

int PermissoesDoDireito(const QString &direito)
{
    // 127 is all seven TPermissao bits.
    if (AppState.User.SA)
        return 127;
    if (AppState.User.Name.isEmpty())
        return 0;
    auto ds = OpenRows(QStringLiteral("SELECT DISTINCT D.Direito, D.Direito0, D.Direito1, D.Direito2, D.Direito3, "
                                      "D.Direito4, D.Direito5, D.Direito6\n"
                                      "FROM\n")
                           + kJoins
                           + QStringLiteral("WHERE\n"
                                            "  (U.UsuarioNome = :p1) AND\n"
                                            "  (D.AplicativoID = :p2) AND\n"
                                            "  (D.Direito = :p3) AND\n  ")
                           + CondicaoDireitoAtivo(),
                       {AppState.User.Name, kAplicativoDireitos, direito});
    int mask = 0;
    // Bits are ORed over every row, so grants from several rules add up. For example, Direito0
    // from one rule and Direito4 from another give 1 | 16 = 17 (Propriedades and Visualizar); no
    // rows give 0.
    for (ds->first(); !ds->eof(); ds->next())
        for (int bit = 0; bit < 7; ++bit)
            if (ds->fieldByName(QStringLiteral("Direito%1").arg(bit)).asBoolean())
                mask |= 1 << bit;
    return mask;
}

// ---- data form registry --------------------------------------------------------------

QList<TDataForm> &DataForms() { return g_dataForms; }
void RegistrarDataForm(const TDataForm &form) { g_dataForms.append(form); }

int PermissoesDoFormulario(const QString &formClass)
{
    // The administrator gets every bit of an int set, not just the seven in 127, so callers should
    // test bits rather than compare with 127.
    if (AppState.User.SA)
        return std::numeric_limits<int>::max();
    // The first entry with the class wins; a class never registered, or a form with an empty menu
    // name, gets 0.
    for (const TDataForm &f : std::as_const(g_dataForms))
        if (f.FormClass == formClass)
            return f.dfMenu.isEmpty() ? 0 : PermissoesDoDireito(f.dfMenu);
    return 0;
}

// ---- password and right of a named user -------------------------------------------------

void ConferirSenhaEDireito(const QString &direito, const QString &userName, const QString &clearPassword)
{
    // The current user is matched without regard to case, so his name typed in other letters still
    // uses his session password.
    const bool current = !AppState.User.Name.isEmpty()
                         && userName.compare(AppState.User.Name, Qt::CaseInsensitive) == 0;
    UserRow row;
    bool found = false;
    // For the current user the row must carry his exact session name; for another user the first
    // active row returned is taken.
    for (const UserRow &r : FindUsersByName(current ? AppState.User.Name : userName)) {
        if (current ? r.name == AppState.User.Name : r.active) {
            row = r;
            found = true;
            break;
        }
    }
    // The current user may have no matching row; then the session's stored value is checked and no
    // rehash happens.
    if (!found && !current)
        RaiseUserError(QStringLiteral("\"%1\" não é um usuário do sistema.").arg(userName));
    const QString stored = current ? AppState.User.Password : row.senha;

    bool needsRehash = false;
    // The failure is recorded under the name as typed before the error is raised.
    if (!VerifyPassword(stored, clearPassword, &needsRehash)) {
        RegistrarFalhaDeLogin(userName, UserErrorText(QStringLiteral("a sua senha não confere.")));
        RaiseUserError(QStringLiteral("a sua senha não confere."));
    }
    RegistrarSucessoDeLogin();
    // The rehash happens only when the database row still holds the value just verified, so a
    // value changed meanwhile is not overwritten. The session copy is then updated so that later
    // checks in this session use the new hash.
    if (needsRehash && found && row.senha == stored) {
        const QString now = RehashStoredPassword(row, clearPassword);
        if (current)
            AppState.User.Password = now;
    }
    // The right is checked for the name as stored in the database, which may differ in case from
    // the typed one.
    const QString name = found ? row.name : AppState.User.Name;
    if (!direito.isEmpty() && !TemDireito(direito, name))
        throw EBrenvo(SemPermissaoTexto(direito));
}
