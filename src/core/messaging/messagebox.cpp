/*
 * Keeps the internal mail between users of the system in table Mensagens: writing, the inbox and
 * outbox, read marks, deletion and the periodic check for unread mail. Sending resolves a
 * recipient (one user, a group of vwRegras or everyone active) to user codes, stores one row per
 * user in one nested transaction and, after the commit, announces each recipient to the other
 * stations. Deletion is per side: bit 8 of Status hides a row from the recipient's box and bit 4
 * from the sender's, so one side can delete without affecting the other. TNewMessageWatch counts
 * timer ticks and runs CheckNewMessages, and an announcement for this user from another connection
 * makes it run again.
 */
#include "core/messaging/messagebox.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/mymessage.h"
#include "core/util/plural.h"

#include <QHash>
#include <algorithm>
#include <memory>

namespace {

const QString kAssuntoRequerido = QStringLiteral("Por favor, informe o assunto desta mensagem.");
const QString kSelecioneParaExcluir = QStringLiteral("Por favor, selecione a mensagem a ser excluída.");

// Set by SetMessageBoxOpener; CheckNewMessages calls it to open the box when the user agrees, and
// does nothing more when it is empty.
std::function<void()> g_opener;

// Conditions on the columns of vwUsuarios (alias U) for an active user.
QString UsuarioAtivo()
{
    // A null Status counts as 0, so a user with no Status is still active when Ativo is true.
    return QStringLiteral("(U.Ativo = ") + SrvTrue() + QStringLiteral(") AND NOT ")
           + SrvBitTest(SrvIsNull(QStringLiteral("U.Status"), QStringLiteral("0")), 1);
}

QString NaoRemovido(const QString &column)
{
    // Bit 1 of the column (null taken as 0) marks the row as removed.
    return QStringLiteral("NOT ") + SrvBitTest(SrvIsNull(column, QStringLiteral("0")), 1);
}

// The key is reserved in the numbering range when Mensagens is not an identity table
// (asked once per process, again after the caches are released).
std::optional<bool> g_identity;
// Registering a release function lets the cache reset g_identity, so the next insert asks the
// database again.
[[maybe_unused]] const bool g_registered = RegisterCache("messagebox.identity", [] { g_identity.reset(); });

bool ChaveReservada()
{
    if (!g_identity)
        g_identity = IsIdentityTable(QStringLiteral("Mensagens"));
    return !*g_identity;
}

// Checked before any query runs, so too long or empty texts fail without touching the database.
void ValidaTextos(const QString &subject, const QString &text)
{
    if (subject.trimmed().isEmpty())
        throw EBrenvo(kAssuntoRequerido);
    if (subject.size() > kMaxAssunto)
        throw EBrenvo(QStringLiteral("Por favor, informe um assunto de até %1 caracteres.").arg(kMaxAssunto));
    if (text.size() > kMaxMensagem)
        throw EBrenvo(QStringLiteral("Por favor, escreva uma mensagem de até %1 caracteres.").arg(PluralCountText(kMaxMensagem)));
}

// One INSERT; the caller holds the transaction.
void InsereMensagem(const QString &recipient, const QString &subject, const QString &text)
{
    QStringList cols;
    QStringList vals;
    QVariantList params;
    // Without an identity column the key comes from NextSequence within this installation's
    // current numbering range and is bound as :p0; otherwise the column is left to the database.
    if (ChaveReservada()) {
        const TNumberingRange range = CurrentNumberingRange();
        cols << QStringLiteral("Código");
        vals << QStringLiteral(":p0");
        params << NextSequence(QStringLiteral("Mensagens"), QStringLiteral("Código"), range.Low, range.High);
    }
    cols << QStringLiteral("DataDaInclusão") << QStringLiteral("Status") << QStringLiteral("Remetente")
         << QStringLiteral("Destinatário") << QStringLiteral("Assunto") << QStringLiteral("Mensagem") << QStringLiteral("Lida");
    // Each value placeholder lines up with its column; Status starts at 0 (visible to both sides)
    // and Lida at false.
    vals << SrvNow() << QStringLiteral("0") << QStringLiteral(":p1") << QStringLiteral(":p2") << QStringLiteral(":p3")
         << QStringLiteral(":p4") << SrvFalse();
    params << UsuarioAtualCodigo() << recipient << subject << text;
    ExecSQL(DefaultConnection(),
            QStringLiteral("INSERT INTO Mensagens (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
                + vals.join(QStringLiteral(", ")) + QStringLiteral(")"),
            params);
}

void Anuncia(const QString &recipient)
{
    AvisaEstacoes(nullptr, kMsgNovaMensagem, quint32(AppState.ConnectionID), QString(), 0, recipient);
}

// Stores the rows in one transaction, then announces them.
int Grava(const QStringList &recipients, const QString &subject, const QString &text)
{
    ValidaTextos(subject, text);
    const QString me = UsuarioAtualCodigo();
    QStringList targets;
    // Drops this user and repeated codes: ["ana", "ME", "ana"] when the current user is "me" gives
    // ["ana"]; duplicates are compared exactly, this user without case.
    for (const QString &r : recipients)
        if (r.compare(me, Qt::CaseInsensitive) != 0 && !targets.contains(r))
            targets << r;
    if (targets.isEmpty())
        return 0;
    // All rows are written or none: a failure on the third of five recipients rolls back the first
    // two and rethrows.
    BeginNestedTrans();
    try {
        for (const QString &r : std::as_const(targets))
            InsereMensagem(r, subject, text);
        CommitNestedTrans();
    } catch (...) {
        RollbackNestedTrans();
        throw;
    }
    // Announcements go out only after the commit, so other stations never look for rows that were
    // rolled back.
    for (const QString &r : std::as_const(targets))
        Anuncia(r);
    return int(targets.size());
}

QString CaixaCondicao(TLadoDaCaixa lado)
{
    // The user's code binds to :p1; deleted rows are hidden per side by bit 8 (received) or bit 4
    // (sent).
    return lado == TLadoDaCaixa::Recebidas
               ? QStringLiteral("  (Destinatário = :p1) AND\n  NOT ") + SrvBitTest(QStringLiteral("Status"), 8)
               : QStringLiteral("  (Remetente = :p1) AND\n  NOT ") + SrvBitTest(QStringLiteral("Status"), 4);
}

} // namespace

QString UsuarioAtualCodigo()
{
    return AppState.User.ID;
}

QList<TDestinatario> ListaDeDestinatarios()
{
    QList<TDestinatario> list;
    auto users = OpenRows(QStringLiteral("SELECT U.UsuarioID, U.UsuarioNome\n"
                                         "FROM vwUsuarios U\n"
                                         "WHERE (U.UsuarioID <> :p1) AND ")
                              + UsuarioAtivo(),
                          {UsuarioAtualCodigo()});
    for (users->first(); !users->eof(); users->next())
        list << TDestinatario{false, DbToText(users->value(0)).trimmed(), DbToText(users->value(1))};
    auto groups = OpenRows(QStringLiteral("SELECT R.RegraID, R.RegraNome\n"
                                          "FROM vwRegras R\n"
                                          "WHERE ")
                           + NaoRemovido(QStringLiteral("R.Status")));
    for (groups->first(); !groups->eof(); groups->next())
        list << TDestinatario{true, DbToText(groups->value(0)).trimmed(), QStringLiteral("*") + DbToText(groups->value(1))};
    // By name, as the list shows them ("*" comes before the letters).
    std::stable_sort(list.begin(), list.end(), [](const TDestinatario &a, const TDestinatario &b) {
        return QString::compare(a.Nome, b.Nome, Qt::CaseInsensitive) < 0;
    });
    return list;
}

QStringList CodigosDosDestinatarios(const std::optional<TDestinatario> &destino)
{
    QString sql;
    QVariantList params;
    if (!destino) {
        sql = QStringLiteral("SELECT U.UsuarioID\nFROM vwUsuarios U\nWHERE ") + UsuarioAtivo();
    } else if (!destino->Grupo) {
        sql = QStringLiteral("SELECT U.UsuarioID\nFROM vwUsuarios U\nWHERE (U.UsuarioID = :p1) AND ") + UsuarioAtivo();
        params << destino->Codigo;
    } else {
        bool ok = false;
        // A group code that is not a number matches no group, giving an empty list.
        const int regra = destino->Codigo.toInt(&ok);
        if (!ok)
            return {};
        // A user counts only when the group, the membership and the user are all not removed and
        // the user is active.
        sql = QStringLiteral("SELECT U.UsuarioID\n"
                             "FROM vwRegras G\n"
                             "JOIN vwUsuariosRegras M ON M.RegraID = G.RegraID\n"
                             "JOIN vwUsuarios U ON U.UsuarioID = M.UsuarioID\n"
                             "WHERE (G.RegraID = :p1) AND ")
              + NaoRemovido(QStringLiteral("G.Status")) + QStringLiteral(" AND ") + NaoRemovido(QStringLiteral("M.Status"))
              + QStringLiteral(" AND ") + UsuarioAtivo();
        params << regra;
    }
    sql += QStringLiteral("\nORDER BY 1");
    const QString me = UsuarioAtualCodigo();
    QStringList codes;
    auto ds = OpenRows(sql, params);
    for (ds->first(); !ds->eof(); ds->next()) {
        const QString code = DbToText(ds->value(0)).trimmed();
        // The current user and blank or repeated codes are left out, so a group containing the
        // sender does not send to itself.
        if (!code.isEmpty() && code.compare(me, Qt::CaseInsensitive) != 0 && !codes.contains(code))
            codes << code;
    }
    return codes;
}

void StoreMessage(const QString &recipient, const QString &subject, const QString &text)
{
    // A message to oneself is dropped silently instead of raising an error.
    if (recipient.compare(UsuarioAtualCodigo(), Qt::CaseInsensitive) == 0)
        return;
    Grava({recipient}, subject, text);
}

int EnviaMensagem(const std::optional<TDestinatario> &destino, const QString &subject, const QString &text)
{
    ValidaTextos(subject, text);
    const QStringList codes = CodigosDosDestinatarios(destino);
    // An empty list for a group or user is an error; for everyone (no destino) it simply stores
    // nothing and returns 0.
    if (codes.isEmpty() && destino && destino->Grupo)
        throw EBrenvo(QStringLiteral("Desculpe, o grupo \"%1\" não tem outro usuário ativo.").arg(destino->Nome.mid(1)));
    if (codes.isEmpty() && destino)
        throw EBrenvo(QStringLiteral("Desculpe, o usuário \"%1\" não está ativo.").arg(destino->Nome));
    return Grava(codes, subject, text);
}

int EnviaMensagemPara(const QString &para, const QString &subject, const QString &text)
{
    ValidaTextos(subject, text);
    const QString wanted = para.trimmed();
    // An empty recipient or kTodos means every active user.
    if (wanted.isEmpty() || wanted == kTodos)
        return EnviaMensagem(std::nullopt, subject, text);
    // The "*" decides whether to look among groups or users, then the whole name, with its "*",
    // must match without case, e.g. "*vendas" matches group "*Vendas".
    const bool grupo = wanted.startsWith(QLatin1Char('*'));
    for (const TDestinatario &d : ListaDeDestinatarios())
        if (d.Grupo == grupo && d.Nome.compare(wanted, Qt::CaseInsensitive) == 0)
            return EnviaMensagem(d, subject, text);
    throw EBrenvo(QStringLiteral("Por favor, escolha um destinatário da lista."));
}

// ---- the box ------------------------------------------------------------------------

QList<TMensagem> CarregaMensagens(TLadoDaCaixa lado)
{
    // User names keyed by trimmed, lower-case code, so codes padded or cased differently in
    // Mensagens still find their name.
    QHash<QString, QString> names;
    {
        auto users = OpenRows(QStringLiteral("SELECT UsuarioID, UsuarioNome FROM vwUsuarios ORDER BY UsuarioID"));
        for (users->first(); !users->eof(); users->next())
            names.insert(DbToText(users->value(0)).trimmed().toLower(), DbToText(users->value(1)));
    }
    QList<TMensagem> list;
    auto ds = OpenRows(QStringLiteral("SELECT Código, DataDaInclusão, Status, Remetente, Destinatário, Assunto, Mensagem, Lida\n"
                                      "FROM Mensagens\n"
                                      "WHERE\n")
                           + CaixaCondicao(lado) + QStringLiteral("\nORDER BY DataDaInclusão DESC, Código DESC"),
                       {UsuarioAtualCodigo()});
    for (ds->first(); !ds->eof(); ds->next()) {
        TMensagem m;
        m.Codigo = DbToInt64(ds->value(0));
        m.Inclusao = DbToDateTime(ds->value(1));
        m.Status = DbToInt(ds->value(2));
        m.Remetente = DbToText(ds->value(3));
        m.Destinatario = DbToText(ds->value(4));
        m.Assunto = DbToText(ds->value(5));
        m.Mensagem = DbToText(ds->value(6));
        m.Lida = DbToBool(ds->value(7));
        // The inbox shows who sent each row, the outbox to whom it was sent; an unknown code
        // leaves Usuario empty.
        const QString other = lado == TLadoDaCaixa::Recebidas ? m.Remetente : m.Destinatario;
        m.Usuario = names.value(other.trimmed().toLower());
        list << m;
    }
    return list;
}

QString TextoDoMomento(const QDateTime &when)
{
    if (!when.isValid())
        return QString();
    return DateToStr(when.date()) + QLatin1Char(' ') + TimeToStr(when.time());
}

QString PreviaDaMensagem(const QString &text)
{
    // Cutting at kPreviaDaMensagem units may split a surrogate pair after its high half.
    QString p = text.left(kPreviaDaMensagem);
    // A surrogate pair cut in two would show as a broken character.
    if (!p.isEmpty() && p.back().isHighSurrogate())
        p.chop(1);
    return p;
}

void OrdenaMensagens(QList<TMensagem> &list, int coluna, bool ascendente)
{
    auto text = [coluna](const TMensagem &m) -> QString {
        switch (coluna) {
        case ccUsuario: return m.Usuario;
        case ccAssunto: return m.Assunto;
        // Unknown columns sort by the preview, as the list shows it, not by the full text.
        default: return PreviaDaMensagem(m.Mensagem);
        }
    };
    auto less = [&](const TMensagem &a, const TMensagem &b) {
        switch (coluna) {
        case ccLida: return int(a.Lida) < int(b.Lida);
        case ccEm: return a.Inclusao < b.Inclusao;
        default: return QString::compare(text(a), text(b), Qt::CaseInsensitive) < 0;
        }
    };
    if (ascendente)
        std::stable_sort(list.begin(), list.end(), less);
    else
        std::stable_sort(list.begin(), list.end(), [&](const TMensagem &a, const TMensagem &b) { return less(b, a); });
}

int GravaLidas(const QList<QPair<qint64, bool>> &marcas)
{
    if (marcas.isEmpty())
        return 0;
    int written = 0;
    BeginNestedTrans();
    try {
        for (const auto &m : marcas) {
            // Limiting to rows whose recipient is the current user means marks for sent or foreign
            // rows change nothing.
            ExecSQL(DefaultConnection(),
                    QStringLiteral("UPDATE Mensagens SET\n  Lida = ") + SrvBoolean(m.second)
                        + QStringLiteral("\nWHERE\n  (Código = :p1) AND (Destinatário = :p2)"),
                    {m.first, UsuarioAtualCodigo()});
            // A negative row count adds nothing to the total.
            written += std::max(0, RowsAffected());
        }
        CommitNestedTrans();
    } catch (...) {
        RollbackNestedTrans();
        throw;
    }
    return written;
}

int ExcluiMensagens(TLadoDaCaixa lado, const QList<qint64> &codigos)
{
    if (codigos.isEmpty())
        throw EBrenvo(kSelecioneParaExcluir);
    // Placeholders bind in the order they appear: the codes, then the user.
    QStringList marks;
    QVariantList params;
    for (qint64 c : codigos) {
        // Three codes give ":p1, :p2, :p3" and the user ":p4".
        marks << QStringLiteral(":p%1").arg(params.size() + 1);
        params << c;
    }
    const QString user = QStringLiteral(":p%1").arg(params.size() + 1);
    params << UsuarioAtualCodigo();
    const bool recebidas = lado == TLadoDaCaixa::Recebidas;
    // OR-ing the side's bit keeps the other side's deletion bit and the rest of Status.
    ExecSQL(DefaultConnection(),
            QStringLiteral("UPDATE Mensagens SET\n  Status = Status ") + SrvBitOr()
                + (recebidas ? QStringLiteral(" 8") : QStringLiteral(" 4")) + QStringLiteral("\nWHERE (Código IN (")
                + marks.join(QStringLiteral(", ")) + QStringLiteral(")) AND (")
                + (recebidas ? QStringLiteral("Destinatário = ") : QStringLiteral("Remetente = ")) + user + QStringLiteral(")"),
            params);
    return std::max(0, RowsAffected());
}

QString PerguntaDeExclusao()
{
    return QStringLiteral("A mensagem selecionada será excluída.\r\n\r\nVocê quer continuar?");
}

// ---- the new-message check ----------------------------------------------------------

qint64 ContaMensagensNaoLidas()
{
    // A null Lida counts as unread; rows the recipient deleted (bit 8) are not counted.
    return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*)\nFROM Mensagens\nWHERE (Destinatário = :p1) AND (")
                                     + SrvIsNull(QStringLiteral("Lida"), SrvFalse()) + QStringLiteral(" = ") + SrvFalse()
                                     + QStringLiteral(") AND NOT ") + SrvBitTest(QStringLiteral("Status"), 8),
                                 {UsuarioAtualCodigo()}));
}

QString PerguntaDeMensagensNaoLidas(qint64 count)
{
    // PluralTemplate picks the singular or plural wording from the count.
    return PluralTemplate(QStringLiteral("Existe*m %c mensage+m*ns não lida*s em sua caixa de mensagens.\r\n\r\n"
                                         "Você quer vê-la*s agora?"),
                          QLatin1Char(';'), count);
}

bool CheckNewMessages()
{
    const qint64 count = ContaMensagensNaoLidas();
    if (count <= 0)
        return false;
    // Returns true only when there was unread mail and the user agreed to see it.
    if (!Interaction::current().question(PerguntaDeMensagensNaoLidas(count), true))
        return false;
    if (g_opener)
        g_opener();
    return true;
}

void SetMessageBoxOpener(std::function<void()> opener)
{
    g_opener = std::move(opener);
}

TNewMessageWatch::TNewMessageWatch(TSystemMessageHub *hub, QObject *parent) : QObject(parent)
{
    // Without a hub the shared instance is used, so announcements from any part of the program
    // reach the watch.
    TSystemMessageHub *h = hub ? hub : &TSystemMessageHub::instance();
    connect(h, &TSystemMessageHub::newMessageStored, this, &TNewMessageWatch::announced);
}

bool TNewMessageWatch::tick(bool inTransaction)
{
    // Ticks during a transaction do not count; once m_tag reached 3 the check has run and waits
    // for the next announcement.
    if (inTransaction || m_tag >= 3)
        return false;
    // The check runs on the tick that brings m_tag to 3, and then not again until announced resets
    // it.
    if (++m_tag < 3)
        return false;
    // When m_check is set it runs in place of CheckNewMessages.
    if (m_check) {
        m_check();
    } else {
        try {
            CheckNewMessages();
        } catch (const EBrenvo &e) {
            // The check runs from the timer: a failure is reported and the timer goes on.
            LogLine(LogLevel::Error, QStringLiteral("Caixa de mensagens: %1").arg(e.message()));
        }
    }
    return true;
}

void TNewMessageWatch::announced(quint32 connectionId, const QString &userCode)
{
    // Announcements made by this connection are ignored, so the sender is not asked about its own
    // message.
    if (qint64(connectionId) == AppState.ConnectionID)
        return;
    if (userCode.compare(UsuarioAtualCodigo(), Qt::CaseInsensitive) != 0)
        return;
    // Resetting the counter makes the check run again three counted ticks later.
    m_tag = 0;
}
