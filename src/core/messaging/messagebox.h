#pragma once
// The message box: short messages between the users of the system, one row of Mensagens
// per recipient, announced to the other stations with system message 50.
//
//   Mensagens: Código (key), DataDaInclusão (server time), Status (4: deleted by the
//   sender, 8: deleted by the recipient), Remetente and Destinatário (user codes as
//   text), Assunto, Mensagem, Lida (read by the recipient).
//
// Recipients are users (by their code), groups (the rules, shown as "*" + description)
// or every user ("(Todos)"). Only active users are reached (Ativo set, Status bit 0
// clear), and through a group only by an active membership of a group that is not
// removed. The sender never receives a copy of his own message.
//
// Every value is bound; the rows of one sending are written in one transaction and
// announced after it committed.
//
// Main thread, default connection; the logged-in user is AppState.User.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TSystemMessageHub;

// What the compose form shows when no recipient is chosen: a message to every user.
inline const QString kTodos = QStringLiteral("(Todos)");
// Messages longer than this are refused (the memo column holds more, but a message box
// is not a file store).
constexpr int kMaxMensagem = 65536;
constexpr int kMaxAssunto = 120;
// The characters of a message the list shows.
constexpr int kPreviaDaMensagem = 512;

// The logged-in user's code as the message rows hold it.
QString UsuarioAtualCodigo();

// One entry of the compose form's recipient list.
struct TDestinatario {
    bool Grupo = false;
    QString Codigo;   // user: the user's code; group: the rule's code
    QString Nome;     // user: the name; group: "*" + the description
};

// The users (but the logged-in one) by name and the groups as "*" + description, in
// name order; only active users and groups that are not removed.
QList<TDestinatario> ListaDeDestinatarios();

// The codes of the users a message to `destino` reaches (nullopt: "(Todos)"), without
// the logged-in user, in code order, each once.
QStringList CodigosDosDestinatarios(const std::optional<TDestinatario> &destino);

// Stores one message for `recipient` (a user code) and announces it (message 50, iParam
// this connection, sParam the recipient). Nothing happens when the recipient is the
// logged-in user. The subject is required.
void StoreMessage(const QString &recipient, const QString &subject, const QString &text);

// Stores one message for every user `destino` reaches (nullopt: "(Todos)") in one
// transaction, then announces each row. Fails, storing nothing, with "Por favor, informe
// o assunto desta mensagem." for an empty subject (after trimming), and with a message
// of its own for a subject or text too long or a group that reaches nobody. Returns the
// number of messages stored.
int EnviaMensagem(const std::optional<TDestinatario> &destino, const QString &subject, const QString &text);
// The same with the recipient as the compose list writes it: "(Todos)" (or empty), a
// group "*" + description or a user's name (without regard to case). An unknown
// recipient fails with "Por favor, escolha um destinatário da lista.".
int EnviaMensagemPara(const QString &para, const QString &subject, const QString &text);

// ---- the box ------------------------------------------------------------------------

enum class TLadoDaCaixa { Recebidas, Enviadas };

struct TMensagem {
    qint64 Codigo = 0;
    QDateTime Inclusao;
    qint32 Status = 0;
    QString Remetente;
    QString Destinatario;
    QString Assunto;
    QString Mensagem;
    bool Lida = false;
    // For the list: the name of the other side (the sender on Recebidas, the recipient
    // on Enviadas; empty when no user has that code).
    QString Usuario;
};

// The messages of one side of the logged-in user's box that this side did not delete,
// newest first.
QList<TMensagem> CarregaMensagens(TLadoDaCaixa lado);

// The list's texts: "Em" (short date and long time) and the first 512 characters.
QString TextoDoMomento(const QDateTime &when);
QString PreviaDaMensagem(const QString &text);

// The list's columns, in order.
enum TColunaDaCaixa { ccLida = 0, ccUsuario, ccAssunto, ccEm, ccMensagem };
// Sorts as a click on a column does: Lida by the read mark, Em by date and time, the
// others by their text without regard to case; equal rows keep their order.
void OrdenaMensagens(QList<TMensagem> &list, int coluna, bool ascendente = true);

// Writes the read marks that differ from the stored ones (code -> read). Only messages
// received by the logged-in user are changed. Returns the rows written.
int GravaLidas(const QList<QPair<qint64, bool>> &marcas);

// Deletes the messages from one side of the box: Status gets bit 8 (Recebidas, only
// messages to the logged-in user) or 4 (Enviadas, only messages from him). The other
// side keeps them. Fails with "Por favor, selecione a mensagem a ser excluída." when no
// code is given. Returns the rows changed.
int ExcluiMensagens(TLadoDaCaixa lado, const QList<qint64> &codigos);
// The question asked before deleting.
QString PerguntaDeExclusao();

// ---- the new-message check ----------------------------------------------------------

// Messages to the logged-in user not read and not deleted by him.
qint64 ContaMensagensNaoLidas();
// The question for `count` unread messages.
QString PerguntaDeMensagensNaoLidas(qint64 count);
// Counts the unread messages and, when there are any, asks (Yes by default) whether to
// open the box; Yes runs the opener set with SetMessageBoxOpener. Returns true when it
// asked and the answer was Yes.
bool CheckNewMessages();
// Who opens the box (the desktop's message box form); none in the service.
void SetMessageBoxOpener(std::function<void()> opener);

// The trigger of the check on the main frame's one-second timer: the check runs on the
// third counted tick after start and after each announcement of a new message for the
// logged-in user from another connection. A tick that finds the main connection inside
// a transaction does not count.
class TNewMessageWatch : public QObject {
    Q_OBJECT
public:
    // Listens to `hub` (null: the process's hub).
    explicit TNewMessageWatch(TSystemMessageHub *hub = nullptr, QObject *parent = nullptr);

    // One tick of the main timer; returns true when it ran the check.
    bool tick(bool inTransaction);
    // An announcement of message 50 (the sender's connection and the recipient's code).
    void announced(quint32 connectionId, const QString &userCode);
    int tag() const { return m_tag; }

    // What the check runs (default: CheckNewMessages).
    void setCheck(std::function<void()> check) { m_check = std::move(check); }

private:
    int m_tag = 0;
    std::function<void()> m_check;
};
