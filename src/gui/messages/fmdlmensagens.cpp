/*
 * Keeps one messages box per process (g_box), listing the current user's received or sent messages
 * from CarregaMensagens; the tab bar picks the side. m_rows holds the rows in the order shown, and
 * each list item's row index is its index in m_rows. Checking "Lida" writes into m_rows, while
 * m_stored keeps the values as loaded, so gravaLidas writes only the changed marks, on tab change,
 * deletion and close. Sorting reorders m_rows and rebuilds the list, finding the current message
 * again by the Codigo kept in each item. Loading waits for the first show.
 */
#include "gui/messages/fmdlmensagens.h"
#include "gui/messages/fmdlmensagensnova.h"

#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// WA_DeleteOnClose destroys the box when it closes, which turns this QPointer null, so the next
// Mostra builds a fresh box.
QPointer<T_fmDLMensagens> g_box;

void ShowError(const EBrenvo &e)
{
    // The slots catch EBrenvo and report it here as an error box, so the error does not escape
    // from a Qt event handler.
    Interaction::current().message(e.message(), Interaction::Icon::Error);
}

} // namespace

T_fmDLMensagens::T_fmDLMensagens(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("T_fmDLMensagens"));
    setWindowTitle(QStringLiteral("Mensagens"));
    // A base form: the list's column widths and order and the box's place are kept.
    TFormBehaviour::install(this);

    auto *tools = new QToolBar(this);
    tools->setObjectName(QStringLiteral("tbFerramentas"));
    // F5 opens a new message and F6 deletes the selection, through the actions' shortcuts.
    acNova = tools->addAction(QStringLiteral("&Nova"));
    acNova->setObjectName(QStringLiteral("acNova"));
    acNova->setShortcut(QKeySequence(Qt::Key_F5));
    acExcluir = tools->addAction(QStringLiteral("&Excluir"));
    acExcluir->setObjectName(QStringLiteral("acExcluir"));
    acExcluir->setShortcut(QKeySequence(Qt::Key_F6));
    connect(acNova, &QAction::triggered, this, &T_fmDLMensagens::acNovaExecute);
    connect(acExcluir, &QAction::triggered, this, &T_fmDLMensagens::acExcluirExecute);

    tbAbas = new QTabBar(this);
    tbAbas->setObjectName(QStringLiteral("tbAbas"));
    tbAbas->addTab(QStringLiteral("Recebidas"));
    tbAbas->addTab(QStringLiteral("Enviadas"));

    lvMensagens = new QTreeWidget(this);
    lvMensagens->setObjectName(QStringLiteral("lvMensagens"));
    lvMensagens->setRootIsDecorated(false);
    lvMensagens->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvMensagens->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMensagens->setColumnCount(5);
    lvMensagens->header()->setSectionsClickable(true);
    // No arrow until a column is clicked: the rows come in the order they were read.
    lvMensagens->header()->setSortIndicatorShown(false);
    lvMensagens->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Room for a whole subject and a date with its time; the text takes the rest.
    lvMensagens->header()->setStretchLastSection(true);
    lvMensagens->setColumnWidth(0, 48);
    lvMensagens->setColumnWidth(1, 110);
    lvMensagens->setColumnWidth(2, 190);
    lvMensagens->setColumnWidth(3, 140);
    // The captions are there from the start: the kept widths are found by them.
    setCaptions(true);

    auto *lbMensagem = new QLabel(QStringLiteral("&Mensagem completa:"), this);
    meMensagem = new QPlainTextEdit(this);
    meMensagem->setObjectName(QStringLiteral("meMensagem"));
    meMensagem->setReadOnly(true);
    lbMensagem->setBuddy(meMensagem);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tools);
    layout->addWidget(tbAbas);
    layout->addWidget(lvMensagens, 3);
    layout->addWidget(lbMensagem);
    layout->addWidget(meMensagem, 2);
    resize(720, 480);

    // Before the first show this does nothing. Example: setLado(Enviadas) on a box not yet shown
    // loads nothing here, and showEvent later loads the sent side.
    connect(tbAbas, &QTabBar::currentChanged, this, [this] {
        if (m_loaded)
            recarrega();
    });
    connect(lvMensagens, &QTreeWidget::currentItemChanged, this, [this] { mostraMensagem(); });
    connect(lvMensagens, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int column) {
        // preenche's own setCheckState calls also emit itemChanged; m_filling skips those, so only
        // the user's clicks on the Lida column reach m_rows.
        if (m_filling || column != ccLida)
            return;
        const int row = lvMensagens->indexOfTopLevelItem(item);
        // The item's row indexes m_rows because preenche builds the items in m_rows order.
        if (row >= 0 && row < m_rows.size())
            m_rows[row].Lida = item->checkState(ccLida) == Qt::Checked;
    });
    connect(lvMensagens->header(), &QHeaderView::sectionClicked, this, &T_fmDLMensagens::ordena);
}

T_fmDLMensagens::~T_fmDLMensagens() = default;

T_fmDLMensagens *T_fmDLMensagens::Mostra(QWidget *parent)
{
    // The parent is used only when the box is created; later calls just bring the existing box
    // forward. The box is shown non-modally.
    if (!g_box) {
        g_box = new T_fmDLMensagens(parent);
        g_box->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_box->show();
    g_box->raise();
    g_box->activateWindow();
    return g_box;
}

T_fmDLMensagens *T_fmDLMensagens::instance() { return g_box; }

TLadoDaCaixa T_fmDLMensagens::lado() const
{
    // Tab 1 is "Enviadas"; any other index counts as received.
    return tbAbas->currentIndex() == 1 ? TLadoDaCaixa::Enviadas : TLadoDaCaixa::Recebidas;
}

void T_fmDLMensagens::setLado(TLadoDaCaixa lado)
{
    tbAbas->setCurrentIndex(lado == TLadoDaCaixa::Enviadas ? 1 : 0);
}

void T_fmDLMensagens::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show loads. Later shows, such as Mostra on an open box or restoring it, keep
    // the list and any unsaved marks.
    if (!m_loaded) {
        m_loaded = true;
        try {
            carrega();
        } catch (const EBrenvo &e) {
            ShowError(e);
        }
    }
}

void T_fmDLMensagens::done(int r)
{
    // done() is reached by accept, reject and closing with Esc, so marks are written on every way
    // out. If writing fails, the error is shown and the box still closes.
    try {
        gravaLidas();
    } catch (const EBrenvo &e) {
        ShowError(e);
    }
    QDialog::done(r);
}

void T_fmDLMensagens::carrega()
{
    setCaptions(lado() == TLadoDaCaixa::Recebidas);
    m_rows = CarregaMensagens(lado());
    m_stored.clear();
    // The snapshot is keyed by Codigo and taken before sorting, so later reordering does not
    // affect gravaLidas.
    for (const TMensagem &m : std::as_const(m_rows))
        m_stored.insert(m.Codigo, m.Lida);
    // The last chosen column and direction are applied again to the freshly read rows.
    if (m_sortColumn >= 0)
        OrdenaMensagens(m_rows, m_sortColumn, m_sortAscending);
    // No Codigo to look for, so the first row becomes current.
    preenche(0, 0);
}

void T_fmDLMensagens::setCaptions(bool recebidas)
{
    lvMensagens->setHeaderLabels({QStringLiteral("Lida"), recebidas ? QStringLiteral("Remetente") : QStringLiteral("Destinatário"),
                                  QStringLiteral("Assunto"), QStringLiteral("Em"), QStringLiteral("Mensagem")});
}

// A focused Codigo of 0 means none; otherwise the item with that Codigo becomes current, and
// failing that the row index is clamped. Example: with 5 rows, row 7 selects row 4; an empty list
// leaves no current item and clears the text pane.
void T_fmDLMensagens::preenche(qint64 focused, int row)
{
    m_filling = true;
    lvMensagens->clear();
    const bool recebidas = lado() == TLadoDaCaixa::Recebidas;
    QTreeWidgetItem *current = nullptr;
    for (const TMensagem &m : std::as_const(m_rows)) {
        // Item texts are never read as markup.
        auto *item = new QTreeWidgetItem(lvMensagens);
        // Only received rows can be checked; sent rows show their mark but cannot change it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (recebidas ? Qt::ItemIsUserCheckable : Qt::NoItemFlags));
        item->setCheckState(ccLida, m.Lida ? Qt::Checked : Qt::Unchecked);
        item->setText(ccUsuario, m.Usuario);
        item->setText(ccAssunto, m.Assunto);
        item->setText(ccEm, TextoDoMomento(m.Inclusao));
        // The preview is made single-line: "a\r\nb" becomes "a b".
        item->setText(ccMensagem, PreviaDaMensagem(m.Mensagem).replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r')));
        // ordena and acExcluirExecute read the Codigo from column 0's UserRole.
        item->setData(0, Qt::UserRole, m.Codigo);
        if (focused != 0 && m.Codigo == focused)
            current = item;
    }
    m_filling = false;
    if (!current && lvMensagens->topLevelItemCount() > 0)
        current = lvMensagens->topLevelItem(std::clamp(row, 0, lvMensagens->topLevelItemCount() - 1));
    lvMensagens->setCurrentItem(current);
    // Called directly as well, since setCurrentItem does not emit currentItemChanged when the
    // current item stays the same, for example null before and after.
    mostraMensagem();
}

void T_fmDLMensagens::mostraMensagem()
{
    const int row = lvMensagens->indexOfTopLevelItem(lvMensagens->currentItem());
    meMensagem->setPlainText(row >= 0 && row < m_rows.size() ? m_rows.at(row).Mensagem : QString());
}

void T_fmDLMensagens::gravaLidas()
{
    // The list may still hold the tab that was left: only the rows received by this user
    // carry marks of their own.
    const QString me = UsuarioAtualCodigo();
    QList<QPair<qint64, bool>> changed;
    // A row counts only if it is addressed to the current user (compared case-insensitively), was
    // in the snapshot and differs from it. Example: loaded with Lida false, then checked, gives
    // the pair (Codigo, true).
    for (const TMensagem &m : std::as_const(m_rows))
        if (m.Destinatario.compare(me, Qt::CaseInsensitive) == 0 && m_stored.contains(m.Codigo)
            && m_stored.value(m.Codigo) != m.Lida)
            changed.append({m.Codigo, m.Lida});
    GravaLidas(changed);
    // The snapshot is updated only after GravaLidas returns. If it throws, the old values remain,
    // so the same marks count as changed on the next save.
    for (const auto &c : std::as_const(changed))
        m_stored.insert(c.first, c.second);
}

void T_fmDLMensagens::recarrega()
{
    try {
        // Marks must be saved before carrega replaces m_rows with the other side's rows, or they
        // would be lost.
        gravaLidas();
        carrega();
    } catch (const EBrenvo &e) {
        ShowError(e);
    }
}

void T_fmDLMensagens::ordena(int column)
{
    // Clicking the same column flips the direction; a new column always starts ascending.
    if (column == m_sortColumn)
        m_sortAscending = !m_sortAscending;
    else
        m_sortAscending = true;
    m_sortColumn = column;
    lvMensagens->header()->setSortIndicatorShown(true);
    lvMensagens->header()->setSortIndicator(column, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    const QTreeWidgetItem *cur = lvMensagens->currentItem();
    // The current message's Codigo lets preenche keep it current after the reorder; with none it
    // falls back to row 0.
    const qint64 focused = cur ? cur->data(0, Qt::UserRole).toLongLong() : 0;
    OrdenaMensagens(m_rows, column, m_sortAscending);
    preenche(focused, 0);
}

void T_fmDLMensagens::acNovaExecute()
{
    try {
        T_fmDLMensagens_Nova nova(this);
        // Only the sent side lists the new message, so the received side is not reloaded.
        if (nova.exec() == QDialog::Accepted && lado() == TLadoDaCaixa::Enviadas)
            recarrega();
    } catch (const EBrenvo &e) {
        ShowError(e);
    }
}

void T_fmDLMensagens::acExcluirExecute()
{
    QList<qint64> codes;
    int firstRow = -1;
    // Collects the selected codes in display order; firstRow is the topmost selected row.
    for (int i = 0; i < lvMensagens->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = lvMensagens->topLevelItem(i);
        if (item->isSelected()) {
            codes << item->data(0, Qt::UserRole).toLongLong();
            if (firstRow < 0)
                firstRow = i;
        }
    }
    if (codes.isEmpty()) {
        Interaction::current().message(QStringLiteral("Por favor, selecione a mensagem a ser excluída."),
                                       Interaction::Icon::Warning);
        lvMensagens->setFocus();
        return;
    }
    // The question defaults to No, so Enter keeps the messages.
    if (!Interaction::current().question(PerguntaDeExclusao(), false))
        return;
    try {
        // Pending marks are saved before deleting and reloading, which would otherwise discard
        // them.
        gravaLidas();
        ExcluiMensagens(lado(), codes);
        m_rows = CarregaMensagens(lado());
        m_stored.clear();
        for (const TMensagem &m : std::as_const(m_rows))
            m_stored.insert(m.Codigo, m.Lida);
        if (m_sortColumn >= 0)
            OrdenaMensagens(m_rows, m_sortColumn, m_sortAscending);
        // The row at the same position, or the last one.
        preenche(0, firstRow);
    } catch (const EBrenvo &e) {
        ShowError(e);
    }
}

void InstallMessageBoxOpener(QWidget *parent)
{
    // owner is a QPointer, so if the parent is destroyed before the opener runs, Mostra gets null
    // and a new box opens top-level.
    QPointer<QWidget> owner = parent;
    SetMessageBoxOpener([owner] { T_fmDLMensagens::Mostra(owner); });
}
