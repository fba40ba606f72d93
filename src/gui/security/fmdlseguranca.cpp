/*
 * Security administration: groups, users and their memberships are edited in memory through a
 * SecurityEditor, with child dialogs for one group record, one user record and a group's rights
 * tree. Every button, list, combo box and tab signal of the main dialog goes through run, which
 * reports errors and updates the pending indicator. refresh rebuilds both combo boxes from the
 * editor, and fillLists splits the current page's entries into available and associated. A
 * membership changes only through the editor, and the lists are then refilled rather than having
 * their items moved. OK and "Aplicar" write pending changes with apply, and rejecting discards
 * them.
 */
#include "gui/security/fmdlseguranca.h"

#include "core/db/dataset.h"
#include "core/security/rights.h"
#include "core/security/securityeditor.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/datasource.h"
#include "gui/security/fmsegurancadigitais.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Set only after the editor opens successfully. Cleared by the destructor only if it still points
// at that dialog.
T_fmDLSeguranca *g_instance = nullptr;
// When set, receives the path of an exported rights file in place of the desktop's default opener.
std::function<void(const QString &)> g_exportOpener;

QPushButton *Button(QWidget *parent, const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

} // namespace

QList<RightsMenuItem> RightsMenuFromActions(const QList<QAction *> &actions)
{
    // Each action becomes one item, and submenus are converted recursively into children. An
    // action without a "tag" property gets 0 from toInt.
    QList<RightsMenuItem> out;
    for (QAction *a : actions) {
        RightsMenuItem item;
        item.name = a->objectName();
        item.caption = a->text();
        item.tag = a->property("tag").toInt();
        item.separator = a->isSeparator();
        if (QMenu *sub = a->menu())
            item.children = RightsMenuFromActions(sub->actions());
        out.append(item);
    }
    return out;
}

// ---- the lists ------------------------------------------------------------------------------

TListaSeguranca::TListaSeguranca(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    // Drops are accepted only from the paired list, so items cross only between the two lists of
    // one page.
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

void TListaSeguranca::dragEnterEvent(QDragEnterEvent *event)
{
    // Drags from any other widget or from outside the application are ignored.
    if (event->source() == partner)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TListaSeguranca::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() == partner)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TListaSeguranca::dropEvent(QDropEvent *event)
{
    if (event->source() != partner) {
        event->ignore();
        return;
    }
    // The move itself is the dialog's: the lists are filled again from the memberships.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // The receiver moves from this list's partner, which is where the dragged items came from.
    emit droppedFromPartner();
}

// ---- the dialog -----------------------------------------------------------------------------

T_fmDLSeguranca *T_fmDLSeguranca::Instancia() { return g_instance; }

T_fmDLSeguranca::T_fmDLSeguranca(QWidget *parent, const QList<QAction *> &menu) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLSeguranca"));
    setWindowTitle(QStringLiteral("Segurança"));
    // Kept for the rights dialog, which builds its tree from this menu.
    m_menu = RightsMenuFromActions(menu);
    m_editor = new SecurityEditor(this);

    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 4);
    pcPaginas = new QTabWidget(pnCampos);
    pcPaginas->setObjectName(QStringLiteral("pcPaginas"));
    lay->addWidget(pcPaginas);

    // Builds one tab. title picks the caption ("Grupo" or "Usuário") and the "ts"/"cb" object
    // names, and prefix names the buttons and lists. The two lists become each other's partner.
    const auto buildPage = [this](QWidget *&page, const QString &title, const QString &prefix, QComboBox *&combo,
                                  QPushButton *&novo, QPushButton *&editar, QPushButton *&excluir,
                                  TListaSeguranca *&disp, TListaSeguranca *&assoc, QPushButton *&add, QPushButton *&remove) {
        page = new QWidget(pcPaginas);
        page->setObjectName(QStringLiteral("ts") + title);
        auto *grid = new QGridLayout(page);
        combo = new QComboBox(page);
        combo->setObjectName(QStringLiteral("cb") + title);
        combo->setMinimumContentsLength(28);
        auto *top = new QHBoxLayout;
        auto *caption = new QLabel(title == QLatin1String("Grupos") ? QStringLiteral("&Grupo:") : QStringLiteral("&Usuário:"), page);
        caption->setBuddy(combo);
        top->addWidget(caption);
        top->addWidget(combo, 1);
        novo = Button(page, QStringLiteral("No&vo..."), QStringLiteral("bu") + prefix + QStringLiteral("Novo"));
        editar = Button(page, QStringLiteral("&Editar..."), QStringLiteral("bu") + prefix + QStringLiteral("Editar"));
        excluir = Button(page, QStringLiteral("E&xcluir"), QStringLiteral("bu") + prefix + QStringLiteral("Excluir"));
        top->addWidget(novo);
        top->addWidget(editar);
        top->addWidget(excluir);
        grid->addLayout(top, 0, 0, 1, 3);
        disp = new TListaSeguranca(page);
        disp->setObjectName(QStringLiteral("lb") + prefix + QStringLiteral("Disponiveis"));
        assoc = new TListaSeguranca(page);
        assoc->setObjectName(QStringLiteral("lb") + prefix + QStringLiteral("Associados"));
        disp->partner = assoc;
        assoc->partner = disp;
        auto *l1 = new QLabel(QStringLiteral("&Disponíveis:"), page);
        l1->setBuddy(disp);
        auto *l2 = new QLabel(QStringLiteral("&Associados:"), page);
        l2->setBuddy(assoc);
        grid->addWidget(l1, 1, 0);
        grid->addWidget(l2, 1, 2);
        grid->addWidget(disp, 2, 0);
        auto *mid = new QVBoxLayout;
        add = Button(page, QStringLiteral("&>"), QStringLiteral("bu") + prefix + QStringLiteral("Adicionar"));
        remove = Button(page, QStringLiteral("&<"), QStringLiteral("bu") + prefix + QStringLiteral("Remover"));
        add->setToolTip(QStringLiteral("Associa os itens selecionados."));
        remove->setToolTip(QStringLiteral("Desfaz a associação dos itens selecionados."));
        for (QPushButton *b : {add, remove})
            b->setFixedWidth(40);
        mid->addStretch(1);
        mid->addWidget(add);
        mid->addWidget(remove);
        mid->addStretch(1);
        grid->addLayout(mid, 2, 1);
        grid->addWidget(assoc, 2, 2);
        pcPaginas->addTab(page, title);
    };
    buildPage(tsGrupos, QStringLiteral("Grupos"), QStringLiteral("Gru"), cbGrupos, buGruNovo, buGruEditar, buGruExcluir,
              lbGruDisponiveis, lbGruAssociados, buGruAdicionar, buGruRemover);
    buildPage(tsUsuarios, QStringLiteral("Usuários"), QStringLiteral("Usu"), cbUsuarios, buUsuNovo, buUsuEditar, buUsuExcluir,
              lbUsuDisponiveis, lbUsuAssociados, buUsuAdicionar, buUsuRemover);
    buUsuDigitais = Button(tsUsuarios, QStringLiteral("Cadastrar &Digitais..."), QStringLiteral("buUsuDigitais"));
    // Placed in row 3 of the Usuários grid, under the lists, spanning all three columns.
    static_cast<QGridLayout *>(tsUsuarios->layout())->addWidget(buUsuDigitais, 3, 0, 1, 3, Qt::AlignLeft);

    // The bottom bar: "Responsabilidades...", "&Aplicar" and the indicator.
    buResponsabilidades = Button(pnConfirmacao, QStringLiteral("Responsabilidades..."), QStringLiteral("buResponsabilidades"));
    buAplicar = Button(pnConfirmacao, QStringLiteral("&Aplicar"), QStringLiteral("buAplicar"));
    lbPendentes = new QLabel(QStringLiteral("Existem atualizações a serem aplicadas"), pnConfirmacao);
    lbPendentes->setObjectName(QStringLiteral("lbPendentes"));
    lbPendentes->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold;"));
    // The extra widgets are inserted at the front of the bottom bar and of the button panel only
    // when those layouts are box layouts.
    if (auto *bar = qobject_cast<QBoxLayout *>(pnConfirmacao->layout())) {
        bar->insertWidget(0, buResponsabilidades);
        bar->insertWidget(1, lbPendentes, 1);
        if (auto *buttons = qobject_cast<QBoxLayout *>(pnBotoes->layout()))
            buttons->insertWidget(0, buAplicar);
    }

    // Wraps a member function in run, so its errors are shown and the indicator is updated after
    // each click.
    const auto on = [this](QPushButton *b, void (T_fmDLSeguranca::*fn)()) {
        connect(b, &QPushButton::clicked, this, [this, fn] { run([this, fn] { (this->*fn)(); }); });
    };
    on(buGruNovo, &T_fmDLSeguranca::novoGrupo);
    on(buGruEditar, &T_fmDLSeguranca::editarGrupo);
    on(buGruExcluir, &T_fmDLSeguranca::excluirGrupo);
    on(buUsuNovo, &T_fmDLSeguranca::novoUsuario);
    on(buUsuEditar, &T_fmDLSeguranca::editarUsuario);
    on(buUsuExcluir, &T_fmDLSeguranca::excluirUsuario);
    on(buUsuDigitais, &T_fmDLSeguranca::cadastrarDigitais);
    on(buResponsabilidades, &T_fmDLSeguranca::responsabilidades);
    on(buAplicar, &T_fmDLSeguranca::aplicar);
    for (TListaSeguranca *list : {lbGruDisponiveis, lbGruAssociados, lbUsuDisponiveis, lbUsuAssociados}) {
        // A double-click moves the entry out of the clicked list. A drop moves the selection out
        // of the partner list, the drag's source.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, list] { run([this, list] { mover(list); }); });
        connect(list, &TListaSeguranca::droppedFromPartner, this, [this, list] { run([this, list] { mover(list->partner); }); });
    }
    // ">" moves from Disponíveis, which associates. "<" moves from Associados, which removes the
    // association.
    connect(buGruAdicionar, &QPushButton::clicked, this, [this] { run([this] { mover(lbGruDisponiveis); }); });
    connect(buGruRemover, &QPushButton::clicked, this, [this] { run([this] { mover(lbGruAssociados); }); });
    connect(buUsuAdicionar, &QPushButton::clicked, this, [this] { run([this] { mover(lbUsuDisponiveis); }); });
    connect(buUsuRemover, &QPushButton::clicked, this, [this] { run([this] { mover(lbUsuAssociados); }); });
    for (QComboBox *cb : {cbGrupos, cbUsuarios})
        connect(cb, &QComboBox::currentIndexChanged, this, [this] {
            // refresh sets m_filling while it clears and refills the combos. Without that flag,
            // each index change during the refill would start refresh again.
            if (!m_filling)
                run([this] { refresh(); });
        });
    connect(pcPaginas, &QTabWidget::currentChanged, this, [this] { run([this] { refresh(); }); });
    // Any change the editor reports updates the indicator and the Aplicar button straight away.
    connect(m_editor, &SecurityEditor::changed, this, &T_fmDLSeguranca::updateIndicator);

    resize(640, 440);
    try {
        // If open throws, g_instance stays unset and the dialog is tagged -1. refresh and
        // updateIndicator then see a closed editor and leave the widgets empty.
        m_editor->open();
        g_instance = this;
        refresh();
    } catch (const EBrenvo &e) {
        // The right is checked here whatever opened the dialog; a refusal keeps it shut.
        Interaction::current().message(e.message(), Interaction::Icon::Error);
        setProperty("tag", -1);
    }
}

T_fmDLSeguranca::~T_fmDLSeguranca()
{
    if (g_instance == this)
        g_instance = nullptr;
}

void T_fmDLSeguranca::run(const std::function<void()> &step)
{
    // EAbortSilently ends a step with no message, and EBrenvo is shown as an error. Other
    // exceptions propagate. The indicator is updated after a step that succeeds or fails with
    // either error.
    try {
        step();
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
    updateIndicator();
}

void T_fmDLSeguranca::updateIndicator()
{
    // Both the label and Aplicar need an open editor with pending changes.
    const bool pending = m_editor->isOpen() && m_editor->pending();
    lbPendentes->setVisible(pending);
    buAplicar->setEnabled(pending);
}

// An empty combo gives -1 or an empty code. Otherwise the item data holds the group or user code.
int T_fmDLSeguranca::selectedGroup() const { return cbGrupos->currentIndex() < 0 ? -1 : cbGrupos->currentData().toInt(); }
QString T_fmDLSeguranca::selectedUser() const { return cbUsuarios->currentIndex() < 0 ? QString() : cbUsuarios->currentData().toString(); }

void T_fmDLSeguranca::refresh()
{
    if (!m_editor->isOpen())
        return;
    m_filling = true;
    // The selected codes are saved before clearing. A code that is no longer listed gives findData
    // -1, which qMax turns into the first entry; for example, deleting the selected group selects
    // the first remaining group.
    const QVariant group = cbGrupos->currentData(), user = cbUsuarios->currentData();
    cbGrupos->clear();
    for (const SecurityEditor::Group &g : m_editor->groups())
        cbGrupos->addItem(g.name, g.code);
    cbUsuarios->clear();
    for (const SecurityEditor::User &u : m_editor->users())
        cbUsuarios->addItem(u.name, u.code);
    cbGrupos->setCurrentIndex(qMax(0, cbGrupos->findData(group)));
    cbUsuarios->setCurrentIndex(qMax(0, cbUsuarios->findData(user)));
    m_filling = false;
    // Edit, delete and fingerprint actions need at least one entry in their combo.
    buGruEditar->setEnabled(cbGrupos->count() > 0);
    buGruExcluir->setEnabled(cbGrupos->count() > 0);
    buUsuEditar->setEnabled(cbUsuarios->count() > 0);
    buUsuExcluir->setEnabled(cbUsuarios->count() > 0);
    buUsuDigitais->setEnabled(cbUsuarios->count() > 0);
    // Responsabilidades is visible only on the groups page.
    const bool groupsPage = pcPaginas->currentWidget() == tsGrupos;
    buResponsabilidades->setVisible(groupsPage);
    buResponsabilidades->setEnabled(cbGrupos->count() > 0);
    fillLists();
    updateIndicator();
}

void T_fmDLSeguranca::fillLists()
{
    // On the groups page, every user goes to Associados if they belong to the selected group, else
    // to Disponíveis. The users page does the same with groups for the selected user. With nothing
    // selected, both lists stay empty.
    const bool groupsPage = pcPaginas->currentWidget() == tsGrupos;
    TListaSeguranca *disp = groupsPage ? lbGruDisponiveis : lbUsuDisponiveis;
    TListaSeguranca *assoc = groupsPage ? lbGruAssociados : lbUsuAssociados;
    const int dispRow = disp->currentRow(), assocRow = assoc->currentRow();
    disp->clear();
    assoc->clear();
    if (groupsPage) {
        const int group = selectedGroup();
        if (group >= 0)
            for (const SecurityEditor::User &u : m_editor->users())
                (m_editor->isMember(u.code, group) ? assoc : disp)->addItem(u.name);
    } else {
        const QString user = selectedUser();
        if (!user.isEmpty())
            for (const SecurityEditor::Group &g : m_editor->groups())
                (m_editor->isMember(user, g.code) ? assoc : disp)->addItem(g.name);
    }
    // Current rows are restored within the new counts. For example, row 7 with 5 entries left
    // becomes row 4, and row -1 becomes row 0.
    for (auto [list, row] : {std::pair{disp, dispRow}, std::pair{assoc, assocRow}})
        if (list->count() > 0)
            list->setCurrentRow(qBound(0, row, list->count() - 1));
    (groupsPage ? buGruAdicionar : buUsuAdicionar)->setEnabled(disp->count() > 0);
    (groupsPage ? buGruRemover : buUsuRemover)->setEnabled(assoc->count() > 0);
}

void T_fmDLSeguranca::mover(TListaSeguranca *from)
{
    // The source list decides both the page and the direction. A Disponíveis list associates, and
    // an Associados list dissociates.
    const bool groupsPage = from == lbGruDisponiveis || from == lbGruAssociados;
    const bool associate = from == lbGruDisponiveis || from == lbUsuDisponiveis;
    QList<QListWidgetItem *> items = from->selectedItems();
    // With no selection, the current item alone is moved.
    if (items.isEmpty() && from->currentItem())
        items << from->currentItem();
    if (items.isEmpty())
        return;
    // Sorting by descending row puts the topmost entry last. For example, selected rows 5, 2 and 3
    // sort as 5, 3, 2, so firstRow is 2.
    std::sort(items.begin(), items.end(), [from](QListWidgetItem *a, QListWidgetItem *b) { return from->row(a) > from->row(b); });
    const int firstRow = from->row(items.last());
    for (QListWidgetItem *it : std::as_const(items)) {
        // On the groups page, entry texts are user names and the group comes from the combo. On
        // the users page, entry texts are group names. Names the editor cannot resolve are
        // skipped.
        const QString user = groupsPage ? m_editor->userCode(it->text()) : selectedUser();
        const int group = groupsPage ? selectedGroup() : m_editor->groupCode(it->text());
        if (user.isEmpty() || group < 0)
            continue;
        m_editor->setMember(user, group, associate);
    }
    fillLists();
    if (from->count() > 0) {
        from->clearSelection();
        // This cursor replaces the row fillLists restored, keeping it where the moved block
        // started, within the new count.
        from->setCurrentRow(qMin(firstRow, from->count() - 1));
    }
}

void T_fmDLSeguranca::novoGrupo()
{
    T_fmDLSegurancaRegras dlg(m_editor, this);
    // The new record starts with the next group code and Status 0. Its code is kept in a property
    // because refresh rebuilds the combo. The group is then selected and the property cleared.
    if (dlg.Registro_Novo(QStringLiteral("Código;Status"), {m_editor->nextGroupCode(), 0}))
        cbGrupos->setProperty("novo", DbToInt(m_editor->regras->value(QStringLiteral("Código"))));
    refresh();
    const QVariant added = cbGrupos->property("novo");
    if (added.isValid()) {
        cbGrupos->setCurrentIndex(qMax(0, cbGrupos->findData(added)));
        cbGrupos->setProperty("novo", QVariant());
    }
}

void T_fmDLSeguranca::editarGrupo()
{
    const int group = selectedGroup();
    if (group < 0)
        return;
    T_fmDLSegurancaRegras dlg(m_editor, this);
    dlg.Registro_Editar(QStringLiteral("Código"), {group});
    refresh();
}

void T_fmDLSeguranca::excluirGrupo()
{
    const int group = selectedGroup();
    if (group < 0)
        return;
    m_editor->deleteGroup(group);
    refresh();
}

void T_fmDLSeguranca::novoUsuario()
{
    T_fmDLSegurancaUsuarios dlg(m_editor, this);
    const bool ok = dlg.Registro_Novo(QStringLiteral("Código;Status"), {m_editor->nextUserCode(), 0});
    // The code is read from the editor's user record before refresh, then selected in the rebuilt
    // combo.
    const QString code = ok ? DbToText(m_editor->usuarios->value(QStringLiteral("Código"))) : QString();
    refresh();
    if (ok)
        cbUsuarios->setCurrentIndex(qMax(0, cbUsuarios->findData(code)));
}

void T_fmDLSeguranca::editarUsuario()
{
    const QString user = selectedUser();
    if (user.isEmpty())
        return;
    T_fmDLSegurancaUsuarios dlg(m_editor, this);
    dlg.Registro_Editar(QStringLiteral("Código"), {user});
    refresh();
}

void T_fmDLSeguranca::excluirUsuario()
{
    const QString user = selectedUser();
    if (user.isEmpty())
        return;
    m_editor->deleteUser(user);
    refresh();
}

void T_fmDLSeguranca::cadastrarDigitais()
{
    const QString user = selectedUser();
    // Having no user selected is reported as a user error.
    if (user.isEmpty())
        RaiseUserError(QStringLiteral("informe um usuário."));
    T_fmSegurancaDigitais dlg(user, cbUsuarios->currentText(), this);
    dlg.exec();
}

void T_fmDLSeguranca::responsabilidades()
{
    const int group = selectedGroup();
    if (group < 0)
        return;
    T_fmDLSegurancaRegrasOpcoes dlg(m_editor, group, m_menu, this);
    dlg.exec();
}

void T_fmDLSeguranca::aplicar()
{
    // Writes the pending changes, refills from the editor and puts focus in the current page's
    // combo.
    m_editor->apply();
    refresh();
    if (QWidget *w = pcPaginas->currentWidget()->findChild<QComboBox *>())
        w->setFocus();
}

void T_fmDLSeguranca::buOKClick()
{
    // apply runs only when changes are pending. If it throws, okLogic is not reached.
    if (m_editor->isOpen() && m_editor->pending())
        m_editor->apply();
    okLogic();
}

void T_fmDLSeguranca::buCancelarClick() { reject(); }

void T_fmDLSeguranca::reject()
{
    // Nothing was written: the changes in memory go with the dialog.
    if (m_editor->isOpen())
        m_editor->discard();
    T_dl::reject();
}

// ---- one group ----------------------------------------------------------------------------------

T_fmDLSegurancaRegras::T_fmDLSegurancaRegras(SecurityEditor *editor, QWidget *parent) : T_ds(parent), m_editor(editor)
{
    setObjectName(QStringLiteral("T_fmDLSegurancaRegras"));
    setWindowTitle(QStringLiteral("Grupos"));
    // The form edits the editor's group record set.
    setFormDataSet(editor->regras);
    auto *form = new QFormLayout(pnCampos);
    form->setContentsMargins(12, 12, 12, 12);
    edCodigo = new QLineEdit(pnCampos);
    edCodigo->setObjectName(QStringLiteral("edCodigo"));
    edCodigo->setMaximumWidth(80);
    // ClickFocus keeps the code box out of the Tab order; it takes focus only on a click.
    edCodigo->setFocusPolicy(Qt::ClickFocus);
    edDescricao = new QLineEdit(pnCampos);
    edDescricao->setObjectName(QStringLiteral("edDescricao"));
    edDescricao->setMaxLength(40);
    form->addRow(QStringLiteral("&Identificação:"), edCodigo);
    form->addRow(QStringLiteral("&Descrição:"), edDescricao);
    dsDados->bind(edCodigo, QStringLiteral("Código"));
    dsDados->bind(edDescricao, QStringLiteral("Descrição"));
    resize(420, 150);
}

void T_fmDLSegurancaRegras::buOKClick()
{
    TRecordSet *rs = m_editor->regras;
    // Only a record being edited is checked. updateRecord copies the boxes into the record first.
    // A failed check focuses Descrição and rethrows, skipping the base OK step.
    if (rs->editing()) {
        dsDados->updateRecord();
        try {
            m_editor->checkGroupRecord();
        } catch (const EBrenvo &) {
            edDescricao->setFocus();
            throw;
        }
    }
    T_ds::buOKClick();
}

// ---- one user -----------------------------------------------------------------------------------

T_fmDLSegurancaUsuarios::T_fmDLSegurancaUsuarios(SecurityEditor *editor, QWidget *parent) : T_ds(parent), m_editor(editor)
{
    setObjectName(QStringLiteral("T_fmDLSegurancaUsuarios"));
    setWindowTitle(QStringLiteral("Usuários"));
    setFormDataSet(editor->usuarios);
    auto *form = new QFormLayout(pnCampos);
    form->setContentsMargins(12, 12, 12, 12);
    const auto edit = [this](const char *name, int width, int maxLength) {
        auto *e = new QLineEdit(pnCampos);
        e->setObjectName(QString::fromLatin1(name));
        if (width > 0)
            e->setMaximumWidth(width);
        e->setMaxLength(maxLength);
        return e;
    };
    edCodigo = edit("edCodigo", 120, 20);
    edNome = edit("edNome", 0, 60);
    // The password boxes belong to no field: the stored hash is never shown, and an
    // empty box keeps the password.
    edSenha = edit("edSenha", 200, 128);
    edConfirmar = edit("edConfirmar", 200, 128);
    for (QLineEdit *e : {edSenha, edConfirmar})
        e->setEchoMode(QLineEdit::Password);
    edConexoes = edit("edConexoes", 120, 5);
    // The placeholder appears only while the box is empty.
    edConexoes->setPlaceholderText(QStringLiteral("(Ilimitado)"));
    form->addRow(QStringLiteral("&Identificação:"), edCodigo);
    form->addRow(QStringLiteral("&Nome:"), edNome);
    form->addRow(QStringLiteral("&Senha:"), edSenha);
    form->addRow(QStringLiteral("&Confirmar:"), edConfirmar);
    form->addRow(QStringLiteral("&Máximo de conexões permitidas:"), edConexoes);
    dsDados->bind(edCodigo, QStringLiteral("Código"));
    dsDados->bind(edNome, QStringLiteral("Nome"));
    dsDados->bind(edConexoes, QStringLiteral("ConexõesAutorizadas"));
    edSenha->setToolTip(QStringLiteral("Em branco, a senha atual é mantida."));
    resize(460, 230);
}

void T_fmDLSegurancaUsuarios::buOKClick()
{
    TRecordSet *rs = m_editor->usuarios;
    // Order: the boxes are copied to the record, then the password pair is checked, then the
    // record. A password failure empties both password boxes. A record failure focuses Nome.
    // Either one rethrows before the base OK step.
    if (rs->editing()) {
        dsDados->updateRecord();
        try {
            m_editor->setEditedPassword(edSenha->text(), edConfirmar->text());
        } catch (const EBrenvo &) {
            edSenha->clear();
            edConfirmar->clear();
            edSenha->setFocus();
            throw;
        }
        try {
            m_editor->checkUserRecord();
        } catch (const EBrenvo &) {
            edNome->setFocus();
            throw;
        }
    }
    // The password boxes are emptied before the base OK step, also when the record was not being
    // edited.
    edSenha->clear();
    edConfirmar->clear();
    T_ds::buOKClick();
}

// ---- the rights tree ---------------------------------------------------------------------------

void T_fmDLSegurancaRegrasOpcoes::SetExportOpener(std::function<void(const QString &)> opener)
{
    // The opener stays set for every later export, in any instance of the dialog.
    g_exportOpener = std::move(opener);
}

T_fmDLSegurancaRegrasOpcoes::T_fmDLSegurancaRegrasOpcoes(SecurityEditor *editor, int group, const QList<RightsMenuItem> &menu,
                                                         QWidget *parent)
    : T_dl(parent), m_editor(editor), m_group(group)
{
    setObjectName(QStringLiteral("T_fmDLSegurancaRegrasOpcoes"));
    setWindowTitle(QStringLiteral("Responsabilidades"));
    setSizeGripEnabled(true);
    // The root caption is the application name, or "Brenvo" when the name is empty. The last
    // argument tells BuildRightsTree whether this is the administrators' group.
    m_tree = BuildRightsTree(QApplication::applicationName().isEmpty() ? QStringLiteral("Brenvo") : QApplication::applicationName(),
                             menu, OpcoesDeDireito(), editor->groupRights(group), group == kGrupoAdministradores);
    auto *lay = new QVBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 4);
    tvOpcoes = new QTreeWidget(pnCampos);
    tvOpcoes->setObjectName(QStringLiteral("tvOpcoes"));
    tvOpcoes->setHeaderHidden(true);
    tvOpcoes->setUniformRowHeights(true);
    lay->addWidget(tvOpcoes);
    m_updating = true;
    auto *root = new QTreeWidgetItem(tvOpcoes);
    addItems(root, m_tree);
    m_updating = false;
    // Every branch is expanded and then locked open.
    tvOpcoes->expandAll();
    tvOpcoes->setItemsExpandable(false);
    tvOpcoes->setCurrentItem(root);
    connect(tvOpcoes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *it) { onChanged(it); });

    buExportar = Button(pnConfirmacao, QStringLiteral("&Exportar"), QStringLiteral("buExportar"));
    if (auto *bar = qobject_cast<QBoxLayout *>(pnConfirmacao->layout()))
        bar->insertWidget(0, buExportar);
    connect(buExportar, &QPushButton::clicked, this, [this] { guarded([this] { exportar(); }); });
    resize(460, 560);
}

void T_fmDLSegurancaRegrasOpcoes::addItems(QTreeWidgetItem *item, RightsNode &node)
{
    item->setText(0, node.caption);
    // Each item stores its RightsNode's address. m_tree must keep the same structure while the
    // tree widget exists, or these addresses become stale.
    item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, node.check);
    if (node.kind == RightsNode::AlwaysOn)
        item->setToolTip(0, QStringLiteral("Sempre disponível."));
    for (RightsNode &c : node.children)
        addItems(new QTreeWidgetItem(item), c);
}

QTreeWidgetItem *T_fmDLSegurancaRegrasOpcoes::item(const QString &caption) const
{
    // Returns the first item anywhere in the tree whose text matches caption exactly, or null.
    const QList<QTreeWidgetItem *> found = tvOpcoes->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void T_fmDLSegurancaRegrasOpcoes::onChanged(QTreeWidgetItem *it)
{
    // setCheckState inside this handler raises itemChanged again. m_updating ignores those nested
    // calls.
    if (m_updating)
        return;
    m_updating = true;
    const auto node = [](QTreeWidgetItem *i) { return reinterpret_cast<RightsNode *>(i->data(0, Qt::UserRole).value<quintptr>()); };
    // A click on any item of the administrators' group, or on an always-on item, is undone by
    // restoring the node's stored check.
    if (m_group == kGrupoAdministradores || node(it)->kind == RightsNode::AlwaysOn) {
        // The administrators hold everything; an item always there stays checked.
        it->setCheckState(0, node(it)->check);
        m_updating = false;
        return;
    }
    // A click toggles between checked and unchecked and carries the state down.
    const Qt::CheckState state = it->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    // Applies the state to the item and all its descendants, except always-on items, which keep
    // their check.
    std::function<void(QTreeWidgetItem *)> down = [&](QTreeWidgetItem *i) {
        if (node(i)->kind != RightsNode::AlwaysOn)
            i->setCheckState(0, state);
        for (int k = 0; k < i->childCount(); ++k)
            down(i->child(k));
    };
    down(it);
    // Each ancestor is recomputed from its children. For example, two of three children checked
    // and one unchecked makes the parent PartiallyChecked.
    for (QTreeWidgetItem *p = it->parent(); p; p = p->parent()) {
        int on = 0, off = 0;
        for (int k = 0; k < p->childCount(); ++k) {
            const Qt::CheckState s = p->child(k)->checkState(0);
            on += s == Qt::Checked;
            off += s == Qt::Unchecked;
        }
        p->setCheckState(0, on == p->childCount() ? Qt::Checked : off == p->childCount() ? Qt::Unchecked : Qt::PartiallyChecked);
    }
    m_updating = false;
}

void T_fmDLSegurancaRegrasOpcoes::storeChecks(QTreeWidgetItem *it)
{
    // Copies the widget's check states back into the nodes recursively. RightsTreeText and
    // GrantsOfTree read the nodes, not the widget, so this must run first.
    auto *node = reinterpret_cast<RightsNode *>(it->data(0, Qt::UserRole).value<quintptr>());
    node->check = it->checkState(0);
    for (int k = 0; k < it->childCount(); ++k)
        storeChecks(it->child(k));
}

QString T_fmDLSegurancaRegrasOpcoes::exportar()
{
    storeChecks(tvOpcoes->topLevelItem(0));
    // Each X in the template is replaced to make the name unique. Turning auto-remove off keeps
    // the file on disk for the opener after this object is gone.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("Responsabilidades-XXXXXX.txt")));
    file.setAutoRemove(false);
    if (!file.open())
        RaiseUserError(QStringLiteral("não foi possível criar o arquivo \"%1\".").arg(file.fileName()));
    file.write(RightsTreeText(m_tree).toUtf8());
    file.close();
    const QString path = file.fileName();
    if (g_exportOpener)
        g_exportOpener(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return path;
}

void T_fmDLSegurancaRegrasOpcoes::buOKClick()
{
    // The administrators' rights are never written. For other groups, the checks are stored first
    // and the grants they give are passed to the editor.
    if (m_group != kGrupoAdministradores) {
        storeChecks(tvOpcoes->topLevelItem(0));
        m_editor->setGroupRights(m_group, GrantsOfTree(m_tree));
    }
    okLogic();
}
