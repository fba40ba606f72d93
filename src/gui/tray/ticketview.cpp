/*
 * Shows the production tickets waiting in the ticket queue, followed by the bill requests the
 * intake cycle holds for the cashier's printer, and lets the person retry, reprint or drop the
 * selected line. refresh rebuilds the whole list from TTicketQueue::pending and
 * TIntakeCycle::waitingBillRequests, and puts back the selection by code. It runs on a five-second
 * timer, on the "Atualizar" button, after each action and after the queue's signals. A ticket line
 * keeps its queue code in colPedido's Qt::UserRole and its order number in colImpressora's. A bill
 * line keeps only its inbox row under kBillRequestRole, and the buttons use these values to tell
 * the two kinds apart.
 */
#include "gui/tray/ticketview.h"

#include "core/db/connection.h"
#include "core/intake/intake.h"
#include "gui/guiinteraction.h"
#include "core/printing/production.h"
#include "core/printing/ticketqueue.h"
#include "gui/shell/errorhandler.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order matches the header labels, and the loops over six columns rely on it.
enum Column { colPedido, colImpressora, colSituacao, colTentativas, colProxima, colErro };
// On a bill request's line: its inbox row (Qt::UserRole + 1 of colPedido).
constexpr int kBillRequestRole = Qt::UserRole + 1;

// The printer of a parameter string as a person reads it: its device, without the options.
QString PrinterName(const QString &params)
{
    // For "lp0 -o raw" the device is "lp0". A string that starts with a space gives an empty first
    // section, so the whole string is shown instead.
    const QString device = params.section(QLatin1Char(' '), 0, 0);
    return device.isEmpty() ? params : device;
}

} // namespace

TTicketView::TTicketView(TTicketQueue *queue, QWidget *parent) : QWidget(parent), m_queue(queue)
{
    setObjectName(QStringLiteral("fmFilaDeImpressao"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("lbFila"));
    m_info->setWordWrap(true);
    layout->addWidget(m_info);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lvFila"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({QStringLiteral("Pedido"), QStringLiteral("Impressora"), QStringLiteral("Situação"),
                             QStringLiteral("Tentativas"), QStringLiteral("Próxima tentativa"), QStringLiteral("Erro")});
    // One width per column, in Column order.
    const int widths[] = {70, 150, 90, 80, 120, 300};
    for (int i = 0; i < 6; ++i)
        m_list->setColumnWidth(i, widths[i]);
    m_list->headerItem()->setTextAlignment(colPedido, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(colTentativas, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_list, 1);

    auto *buttons = new QHBoxLayout;
    buTentar = new QPushButton(QStringLiteral("Tentar agora"), this);
    buTentar->setObjectName(QStringLiteral("buTentar"));
    buTentar->setToolTip(QStringLiteral("Envia o tíquete à impressora agora, sem esperar a próxima tentativa."));
    buReimprimir = new QPushButton(QStringLiteral("Reimprimir pedido"), this);
    buReimprimir->setObjectName(QStringLiteral("buReimprimir"));
    buReimprimir->setToolTip(QStringLiteral("Imprime de novo os tíquetes de produção do pedido, marcados como reimpressão."));
    buDescartar = new QPushButton(QStringLiteral("Descartar"), this);
    buDescartar->setObjectName(QStringLiteral("buDescartar"));
    buDescartar->setToolTip(QStringLiteral("Tira o tíquete da fila: ele não será impresso."));
    auto *buAtualizar = new QPushButton(QStringLiteral("Atualizar"), this);
    buAtualizar->setObjectName(QStringLiteral("buAtualizar"));
    buttons->addWidget(buTentar);
    buttons->addWidget(buReimprimir);
    buttons->addWidget(buDescartar);
    buttons->addStretch(1);
    buttons->addWidget(buAtualizar);
    layout->addLayout(buttons);

    connect(buTentar, &QPushButton::clicked, this, &TTicketView::retrySelected);
    connect(buReimprimir, &QPushButton::clicked, this, &TTicketView::reprintSelected);
    connect(buDescartar, &QPushButton::clicked, this, &TTicketView::dropSelected);
    connect(buAtualizar, &QPushButton::clicked, this, &TTicketView::refresh);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TTicketView::updateButtons);

    // The refresh is queued with a zero-delay single shot, so it runs from the event loop after
    // the queue's emitting call has returned, not inside it.
    if (TTicketQueue *q = this->queue()) {
        auto later = [this] { QTimer::singleShot(0, this, &TTicketView::refresh); };
        connect(q, &TTicketQueue::ticketQueued, this, later);
        connect(q, &TTicketQueue::ticketPrinted, this, later);
        connect(q, &TTicketQueue::ticketFailed, this, later);
        connect(q, &TTicketQueue::ticketDropped, this, later);
    }
    // The poll picks up changes that emit no queue signal, such as bill requests waiting in the
    // intake cycle.
    m_timer = new QTimer(this);
    m_timer->setInterval(5000);
    connect(m_timer, &QTimer::timeout, this, &TTicketView::refresh);
    m_timer->start();
    updateButtons();
}

// An explicitly given queue wins; otherwise the process's current queue is used. That can be null,
// so every caller checks for it.
TTicketQueue *TTicketView::queue() const { return m_queue ? m_queue : TTicketQueue::current(); }

int TTicketView::count() const { return m_list->topLevelItemCount(); }

// The queue code of the first selected line, or 0 when nothing is selected or the line is a bill
// request.
qint64 TTicketView::selected() const
{
    const QList<QTreeWidgetItem *> sel = m_list->selectedItems();
    return sel.isEmpty() ? 0 : sel.first()->data(colPedido, Qt::UserRole).toLongLong();
}

qint64 TTicketView::selectedBillRequest() const
{
    const QList<QTreeWidgetItem *> sel = m_list->selectedItems();
    return sel.isEmpty() ? 0 : sel.first()->data(colPedido, kBillRequestRole).toLongLong();
}

// Retry and reprint need a ticket line; drop also accepts a bill request.
void TTicketView::updateButtons()
{
    const bool any = selected() != 0;
    buTentar->setEnabled(any);
    buReimprimir->setEnabled(any);
    buDescartar->setEnabled(any || selectedBillRequest() != 0);
}

void TTicketView::refresh()
{
    TConnection *c = DefaultConnection();
    // While the main connection is closed, inside a transaction or running a statement, the old
    // list stays as it is, and the next timer tick or action tries again.
    if (!c || !c->isOpen() || c->inTransaction() || c->executing())
        return;
    TTicketQueue *q = queue();
    if (!q)
        return;
    QList<TTicketRow> rows;
    try {
        rows = q->pending();
    } catch (const EBrenvo &e) {
        m_info->setText(e.message());
        return;
    }
    // The selection is remembered by code before the clear. A ticket that left the queue meanwhile
    // simply ends up unselected.
    const qint64 keep = selected();
    const qint64 keepBill = selectedBillRequest();
    m_list->clear();
    for (const TTicketRow &r : std::as_const(rows)) {
        auto *it = new QTreeWidgetItem(m_list);
        it->setText(colPedido, QString::number(r.Pedido));
        it->setData(colPedido, Qt::UserRole, r.Codigo);
        // The order number is what reprintSelected reads back from here.
        it->setData(colImpressora, Qt::UserRole, r.Pedido);
        it->setTextAlignment(colPedido, Qt::AlignRight | Qt::AlignVCenter);
        it->setText(colImpressora, PrinterName(r.Impressora));
        it->setToolTip(colImpressora, r.Impressora);
        // "Enviando" wins while the ticket is being sent. Otherwise any attempt counts as a
        // failure: a waiting ticket with Tentativas 2 shows "Falhou".
        QString situation = r.Status == tsEnviando ? QStringLiteral("Enviando")
                            : r.Tentativas > 0    ? QStringLiteral("Falhou")
                                                  : QStringLiteral("Aguardando");
        if (r.Reimpressao)
            situation += QStringLiteral(" (reimpressão)");
        it->setText(colSituacao, situation);
        it->setText(colTentativas, QString::number(r.Tentativas));
        it->setTextAlignment(colTentativas, Qt::AlignRight | Qt::AlignVCenter);
        it->setText(colProxima, r.ProximaTentativa.isValid() ? r.ProximaTentativa.toString(QStringLiteral("dd/MM hh:mm:ss"))
                                                             : QString());
        it->setText(colErro, r.Erro);
        it->setToolTip(colErro, r.Erro);
        // Lines that have failed at least once are drawn in dark red.
        if (r.Tentativas > 0)
            for (int col = 0; col < 6; ++col)
                it->setForeground(col, QColor(160, 20, 20));
        if (r.Codigo == keep)
            it->setSelected(true);
    }
    // Bill requests come from the intake cycle rather than the queue, so they follow the tickets.
    // Without an intake cycle there are none.
    const QList<TIntakeCycle::TWaitingBillRequest> bills =
        m_intake ? m_intake->waitingBillRequests() : QList<TIntakeCycle::TWaitingBillRequest>();
    const QDateTime now = QDateTime::currentDateTime();
    for (const TIntakeCycle::TWaitingBillRequest &b : bills) {
        auto *it = new QTreeWidgetItem(m_list);
        it->setText(colPedido, QStringLiteral("Conta %1").arg(b.atendimento));
        it->setData(colPedido, kBillRequestRole, b.codigo);
        it->setTextAlignment(colPedido, Qt::AlignRight | Qt::AlignVCenter);
        it->setText(colImpressora, QStringLiteral("impressora do caixa"));
        it->setText(colSituacao, QStringLiteral("Conta aguardando"));
        it->setText(colTentativas, QString::number(b.attempts));
        it->setTextAlignment(colTentativas, Qt::AlignRight | Qt::AlignVCenter);
        // The due time is shown as an absolute time: a dueInMs of 30000 at 10:00:00 shows
        // 10:00:30.
        it->setText(colProxima, now.addMSecs(b.dueInMs).toString(QStringLiteral("dd/MM hh:mm:ss")));
        it->setText(colErro, b.reason);
        it->setToolTip(colErro, b.reason);
        for (int col = 0; col < 6; ++col)
            it->setForeground(col, QColor(160, 20, 20));
        if (b.codigo == keepBill)
            it->setSelected(true);
    }
    // With 3 tickets and 1 bill request the text is "3 tíquetes de produção aguardam impressão. 1
    // pedido de conta aguarda a impressora do caixa."
    const int tickets = int(rows.size());
    QString text = tickets == 0 ? QStringLiteral("Nenhum tíquete de produção aguarda impressão.")
                   : tickets == 1 ? QStringLiteral("1 tíquete de produção aguarda impressão.")
                                  : QStringLiteral("%1 tíquetes de produção aguardam impressão.").arg(tickets);
    if (!bills.isEmpty())
        text += bills.size() == 1 ? QStringLiteral(" 1 pedido de conta aguarda a impressora do caixa.")
                                  : QStringLiteral(" %1 pedidos de conta aguardam a impressora do caixa.").arg(bills.size());
    m_info->setText(text);
    // The count includes both tickets and bill requests.
    const int n = tickets + int(bills.size());
    updateButtons();
    // countChanged is emitted only when the total changes, not at every poll.
    if (n != m_count) {
        m_count = n;
        emit countChanged(n);
    }
}

void TTicketView::retrySelected()
{
    const qint64 code = selected();
    TTicketQueue *q = queue();
    if (!code || !q)
        return;
    try {
        QString reason;
        // A refusal with a reason becomes a warning box, and an exception goes to the error
        // handler. The list is refreshed in both cases.
        if (!q->retryNow(code, &reason))
            Interaction::current().message(UserErrorText(reason), Interaction::Icon::Warning);
    } catch (const EBrenvo &e) {
        TratarExcecao(e.message());
    }
    refresh();
}

void TTicketView::reprintSelected()
{
    const QList<QTreeWidgetItem *> sel = m_list->selectedItems();
    if (sel.isEmpty())
        return;
    // A bill line carries no order number here. That case does not arise because updateButtons
    // disables reprinting for bill lines.
    const qint32 pedido = sel.first()->data(colImpressora, Qt::UserRole).toInt();
    // The default answer is "no".
    if (!PerguntaSimNao(QStringLiteral("Imprimir de novo os tíquetes de produção do pedido %1?").arg(pedido), false,
                        Interaction::Icon::Information))
        return;
    try {
        // An empty Cupons list means the order had no production items, and that sentence is put
        // ahead of the print summary.
        const TProducaoResult r = ReimprimeProducao(pedido);
        QStringList lines = ResumoDaImpressao(r);
        if (r.Cupons.isEmpty())
            lines.prepend(QStringLiteral("O pedido %1 não tem itens de produção.").arg(pedido));
        Interaction::current().message(lines.join(QLatin1Char('\n')), Interaction::Icon::Information);
    } catch (const EBrenvo &e) {
        TratarExcecao(e.message());
    }
    refresh();
}

void TTicketView::dropSelected()
{
    const QList<QTreeWidgetItem *> sel = m_list->selectedItems();
    if (sel.isEmpty())
        return;
    // Bill requests are handled before the ticket code is read because their lines have no queue
    // code. The question reuses the line's text in lower case, so "Conta 12" becomes "conta 12".
    // Without an intake cycle nothing is asked and nothing is dropped.
    if (const qint64 request = selectedBillRequest()) {
        if (!m_intake || !PerguntaSimNao(QStringLiteral("Desistir de imprimir a %1?\n\nO pedido do garçom sai da fila.")
                                              .arg(sel.first()->text(colPedido).toLower()),
                                          false, Interaction::Icon::Warning))
            return;
        QString reason;
        if (!m_intake->dropBillRequest(request, &reason))
            Interaction::current().message(UserErrorText(reason), Interaction::Icon::Warning);
        refresh();
        return;
    }
    // A refusal from the queue with a reason becomes a warning box. When there is no queue, the
    // confirmed drop does nothing and the list is only refreshed.
    const qint64 code = sel.first()->data(colPedido, Qt::UserRole).toLongLong();
    const QString text = QStringLiteral("Descartar o tíquete do pedido %1 para a impressora %2?\n\nEle não será impresso.")
                             .arg(sel.first()->text(colPedido), sel.first()->text(colImpressora));
    if (!PerguntaSimNao(text, false, Interaction::Icon::Warning))
        return;
    if (TTicketQueue *q = queue()) {
        QString reason;
        if (!q->drop(code, &reason))
            Interaction::current().message(UserErrorText(reason), Interaction::Icon::Warning);
    }
    refresh();
}
