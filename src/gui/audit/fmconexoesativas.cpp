/*
 * Builds the live-connections window: a read-only table filled from ConexoesAtivas into m_rows,
 * with buttons to reread the list and to close. Atualizar replaces m_rows and calls fill, which
 * rebuilds every row's items. Selection and messaging index m_rows by table row, so the list and
 * the table must stay in step. exec runs a local event loop that closeEvent quits, which makes the
 * frame behave modally. showEvent selects this run's row on the first showing only, and
 * EnviarMensagem hands the chosen user to compose when it is set, or otherwise to a modal message
 * form.
 */
#include "gui/audit/fmconexoesativas.h"

#include "core/db/appstate.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/dl.h"
#include "gui/messages/fmdlmensagensnova.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

T_fmConexoesAtivas::T_fmConexoesAtivas(QWidget *parent) : T_fm(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("T_fmConexoesAtivas"));
    setWindowTitle(QStringLiteral("Conexões Ativas"));
    setWindowModality(Qt::ApplicationModal);
    // With delete-on-close off, closing only hides the window, so m_rows and the table can still
    // be read after exec returns.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    grConexoes = new QTableWidget(0, colCount, central);
    grConexoes->setObjectName(QStringLiteral("grConexoes"));
    grConexoes->setHorizontalHeaderLabels({QStringLiteral("Conexão"), QStringLiteral("Usuário"), QStringLiteral("Computador"),
                                           QStringLiteral("Início"), QStringLiteral("Aplicativo"), QString()});
    grConexoes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grConexoes->setSelectionBehavior(QAbstractItemView::SelectRows);
    grConexoes->setSelectionMode(QAbstractItemView::SingleSelection);
    grConexoes->setAlternatingRowColors(true);
    grConexoes->verticalHeader()->hide();
    grConexoes->horizontalHeader()->setStretchLastSection(true);
    // Selection light blue; the rows alternate between the window colour and a light grey.
    QPalette pal = grConexoes->palette();
    pal.setColor(QPalette::Highlight, WinColor(0xA2E7FF));
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    pal.setColor(QPalette::AlternateBase, WinColor(0xF4F4F4));
    grConexoes->setPalette(pal);
    layout->addWidget(grConexoes);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buAtualizar = new QPushButton(QStringLiteral("&Atualizar"), central);
    buAtualizar->setObjectName(QStringLiteral("buAtualizar"));
    buFechar = new QPushButton(QStringLiteral("&Fechar"), central);
    buFechar->setObjectName(QStringLiteral("buFechar"));
    buttons->addWidget(buAtualizar);
    buttons->addWidget(buFechar);
    layout->addLayout(buttons);
    setCentralWidget(central);
    resize(720, 360);

    // Errors from a manual refresh become an error message. The constructor's own Atualizar call
    // below is not wrapped, so a failure there propagates out of the constructor.
    connect(buAtualizar, &QPushButton::clicked, this, [this] {
        try {
            Atualizar();
        } catch (const EBrenvo &e) {
            Interaction::current().message(e.message(), Interaction::Icon::Error);
        }
    });
    connect(buFechar, &QPushButton::clicked, this, &QWidget::close);
    // A single click acts only in the link column; clicks on other columns just select the row.
    connect(grConexoes, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column == colLink)
            EnviarMensagem(row);
    });
    // A double click acts on any column, and EnviarMensagem ignores this run's own row.
    connect(grConexoes, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { EnviarMensagem(row); });

    // The table is filled before the first show, so showEvent finds rows to select.
    Atualizar();
}

void T_fmConexoesAtivas::Atualizar()
{
    const int current = grConexoes->currentRow();
    // Keeps the id rather than the row index, because a reread may reorder or drop rows; with no
    // selection it falls back to this run's id. Example: row 2 is selected with id 57, and after
    // the reread id 57 is at row 0, so row 0 gets selected.
    const qint64 keep = current >= 0 && current < m_rows.size() ? m_rows[current].id : AppState.ConnectionID;
    m_rows = ConexoesAtivas();
    fill();
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == keep)
            grConexoes->selectRow(i);
}

void T_fmConexoesAtivas::fill()
{
    // setRowCount both grows and shrinks the table, and setItem replaces each cell's previous
    // item, which the table deletes.
    grConexoes->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const TActiveConnection &c = m_rows[i];
        // Creates a left-aligned, vertically centred item by default and returns it, so that the
        // link cell can be styled afterwards.
        auto set = [&](int column, const QString &text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
            auto *item = new QTableWidgetItem(text);
            item->setTextAlignment(align);
            grConexoes->setItem(i, column, item);
            return item;
        };
        set(colConexao, ConnectionNumberText(c.id), Qt::AlignRight | Qt::AlignVCenter);
        set(colUsuario, c.userName);
        set(colComputador, c.host);
        set(colInicio, c.start.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        set(colAplicativo, c.program);
        // Only a row whose id equals AppState.ConnectionID gets the plain "Conexão corrente" text;
        // every other row gets the underlined link.
        const bool own = c.id == AppState.ConnectionID;
        QTableWidgetItem *link = set(colLink, own ? QStringLiteral("Conexão corrente") : QStringLiteral("Enviar mensagem..."));
        if (!own) {
            QFont f = link->font();
            f.setUnderline(true);
            link->setFont(f);
            link->setForeground(palette().color(QPalette::Link));
            link->setToolTip(QStringLiteral("Envia uma mensagem a ") + c.userName + QLatin1Char('.'));
        }
    }
    grConexoes->resizeColumnsToContents();
}

int T_fmConexoesAtivas::exec()
{
    // The loop lives on the stack. m_loop points to it only while exec runs and is reset to null
    // afterwards, so a later close does not touch a destroyed loop.
    QEventLoop loop;
    m_loop = &loop;
    show();
    loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    // The result is always 0, whatever way the window was closed.
    return 0;
}

void T_fmConexoesAtivas::closeEvent(QCloseEvent *event)
{
    T_fm::closeEvent(event);
    // Quits only when the base class accepted the close and exec is running; a close outside exec
    // just hides the window.
    if (event->isAccepted() && m_loop)
        m_loop->quit();
}

void T_fmConexoesAtivas::showEvent(QShowEvent *event)
{
    T_fm::showEvent(event);
    // m_located makes this block run once, so showing the window again keeps the row the user
    // chose.
    if (m_located)
        return;
    m_located = true;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == AppState.ConnectionID) {
            grConexoes->selectRow(i);
            grConexoes->scrollToItem(grConexoes->item(i, 0));
        }
}

void T_fmConexoesAtivas::EnviarMensagem(int row)
{
    // Out-of-range rows and this run's own row do nothing, which matches the "Conexão corrente"
    // text that fill puts on that row.
    if (row < 0 || row >= m_rows.size() || m_rows[row].id == AppState.ConnectionID)
        return;
    const QString user = m_rows[row].userName;
    // When compose is set, it replaces the form entirely and receives only the user name.
    if (compose) {
        compose(user);
        return;
    }
    // The form is a local object parented to this window. It is shown modally and destroyed when
    // the method returns.
    T_fmDLMensagens_Nova form(this);
    form.setDestinatario(user);
    form.exec();
}
