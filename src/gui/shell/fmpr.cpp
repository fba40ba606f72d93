/*
 * Builds and runs the program's main frame: a menu bar, a work area of child windows, a status bar
 * and a one-second timer. Menu items are created by name; each action looks its name up in
 * m_commands only when triggered, so setMenuCommand can add or replace commands after BuildMenu,
 * and markUnavailable disables every visible item that has no command yet. FormCreate runs from
 * the constructor after the work area, status bar and timer exist, and it needs BuildMenu first
 * because everything after it reaches items through item(). The timer refreshes the status panels
 * and drives the unread-message watch, which queues checks through RequestUnreadMessageCheck.
 * EndSession, logoff and closeEvent share the m_closed and m_endingSession flags, which stop
 * pending checks and end polling.
 */
#include "gui/shell/fmpr.h"

#include "gui/audit/fmconexoesativas.h"
#include "gui/audit/fmdlauditoria.h"
#include "gui/audit/fmdlconexoes.h"
#include "gui/cadastros/dssetores.h"
#include "gui/cadastros/fmdbcategorias.h"
#include "gui/cadastros/fmdbcomputadores.h"
#include "gui/tools/fmdlbackup.h"
#include "gui/tools/fmdlsql.h"
#include "gui/tools/fmdlsyncschema.h"

#include "core/db/appstate.h"
#include "core/db/registration.h"
#include "core/db/connection.h"
#include "core/db/statements.h"
#include "gui/messages/fmdlmensagemnet.h"
#include "gui/messages/fmdlmensagens.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messagebox.h"
#include "core/messaging/messenger.h"
#include "core/messaging/stationmessenger.h"
#include "core/messaging/sysmessages.h"
#include "gui/security/fmdlnovasenha.h"
#include "gui/config/fmdlconfiguracoes.h"
#include "gui/security/fmdlseguranca.h"
#include "gui/security/menurights.h"
#include "gui/shell/errorhandler.h"
#include "gui/shell/fmaguarde.h"
#include "gui/shell/fmsplash.h"
#include "gui/shell/imagens.h"
#include "gui/shell/statusbarpr.h"
#include "core/security/rights.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusTipEvent>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

// Items always permitted, whatever the rights say.
const QStringList kAlwaysPermitted = {
    QStringLiteral("meArqMensagens"), QStringLiteral("meArqEfetuarLogoff"), QStringLiteral("meArqSair"),
    QStringLiteral("meUsuario"), QStringLiteral("meAjuSobre"), QStringLiteral("meArqSegNovaSenha"),
};

// A form class that is a dataset form (T_fmDB or a descendant).
bool IsDatasetForm(const QMetaObject *mo)
{
    // Walks from the class itself up through its base classes and compares by class name, so
    // T_fmDB itself counts as well as any descendant; a null meta object gives false.
    for (; mo; mo = mo->superClass())
        if (qstrcmp(mo->className(), "T_fmDB") == 0)
            return true;
    return false;
}

// Read by FormCreate to make the frame's messenger. When it is empty, no messenger is started;
// when it returns null, the text it wrote to problem is shown once by the timer.
std::function<std::unique_ptr<TMessenger>(QString *problem)> g_messengerStarter;

// The working folder at process start (the frame is made right after the start-up).
QString StartDir()
{
    // A function-local static, so the folder is captured on the first call only; the constructor
    // makes that call, and later changes of the current folder leave it as it was.
    static const QString dir = QDir::currentPath();
    return dir;
}

} // namespace

// Used by markUnavailable as the tooltip, and as part of the status tip, of every item that has no
// command.
QString TextoNaoDisponivel() { return QStringLiteral("Ainda não disponível nesta versão do Brenvo."); }

QString LinhaDeContato()
{
    // The default text of panel 0: shown at start and by every tick that has no recent hint.
    return QStringLiteral("Brenvo %1 · Suporte: fale com o seu revendedor").arg(QApplication::applicationVersion());
}

T_fmPR::T_fmPR(QWidget *parent) : T_fm(parent)
{
    setObjectName(QStringLiteral("fmPR"));
    // The frame keeps its own place (maximised, or the tray window's size); its lists'
    // layouts are kept like every form's.
    SetLoadPosition(false);
    // Called only for its side effect: the first call fixes the start folder now, before anything
    // can change it, so that logoff can restore it later.
    StartDir();
    // Read on each tick; a null m_keyboard gives a default TEstadoDoTeclado, so the CAPS and NUM
    // panels stay blank.
    m_keyboard = EstadoDoTeclado;
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiPrincipal"));
    m_mdi->setBackground(QApplication::palette().brush(QPalette::Dark));
    setCentralWidget(m_mdi);
    m_status = new TStatusBarPR(this);
    setStatusBar(m_status);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("tmPrincipal"));
    // The timer is started only at the end of FormCreate (when connected) and in FormShow, and it
    // stops itself once the application is terminating.
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &T_fmPR::tmPrincipalTimer);
    // The unread-message check: on the third counted tick, and three ticks after a new
    // message for this user announced by another connection.
    m_watch = new TNewMessageWatch(&TSystemMessageHub::instance(), this);
    // The watch calls this to ask for a check. The request is queued rather than run inside the
    // tick, so a question it opens does not block the timer's call stack.
    m_watch->setCheck([this] { RequestUnreadMessageCheck(); });
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { ScreenActiveFormChange(); });
    // Runs last because it uses the work area, the status bar and the timer created above.
    FormCreate();
}

T_fmPR::~T_fmPR()
{
    // FormDestroy: unhook the screen events, and the work area's, which its child windows
    // closing with the frame would otherwise deliver to a frame half destroyed.
    disconnect(m_focusConnection);
    if (m_mdi)
        disconnect(m_mdi, nullptr, this, nullptr);
    // Drops the receiver registered in FormCreate, so the hub no longer calls OnSystemMessage on a
    // frame that is being destroyed.
    TSystemMessageHub::instance().removeReceiver(this);
    // The frame's messenger goes with it: the other stations learn that this one left.
    StopStationMessenger(m_messenger);
}

// The wrapper ignores the problem text. A starter that returns null therefore leaves
// m_messengerProblem empty, and no notice is shown. Only frames created after this call are
// affected, because FormCreate reads the starter.
void T_fmPR::SetMessengerStarter(std::function<std::unique_ptr<TMessenger>()> starter)
{
    if (!starter) {
        g_messengerStarter = nullptr;
        return;
    }
    g_messengerStarter = [starter = std::move(starter)](QString *) { return starter(); };
}

// The starter may write a reason into problem when it returns null; FormCreate keeps that reason
// for the first tick to show.
void T_fmPR::SetReportingMessengerStarter(std::function<std::unique_ptr<TMessenger>(QString *problem)> starter)
{
    g_messengerStarter = std::move(starter);
}

TMainMessenger *T_fmPR::msMensagens() const { return m_messenger.get(); }

int T_fmPR::messageTicks() const { return m_watch->tag(); }

QMenuBar *T_fmPR::mmPrincipal() const { return m_menu; }

QAction *T_fmPR::item(const QString &name) const { return m_items.value(name); }

// The action is owned by the frame. Its name goes into m_items and its hint into m_hints, even
// when the hint is empty, so setMenuCommand can restore it later. A repeated name replaces the
// earlier map entries. A null menu leaves the action in no menu; meUsuario is made this way and
// reaches the bar through the tool button.
QAction *T_fmPR::addItem(QMenu *menu, const QString &name, const QString &caption, const QString &hint,
                         const QKeySequence &shortcut)
{
    auto *a = new QAction(caption, this);
    a->setObjectName(name);
    a->setShortcut(shortcut);
    if (!hint.isEmpty())
        a->setStatusTip(hint);
    m_hints.insert(name, hint);
    // The tag property 1 is set for the names in kAlwaysPermitted; BuildMenu sets 1 or 2 on other
    // items itself.
    if (kAlwaysPermitted.contains(name))
        a->setProperty("tag", 1);
    connect(a, &QAction::triggered, this, [this, name] {
        // The command is looked up when the item is clicked, not when it is made. A missing name
        // or an empty function does nothing.
        if (auto it = m_commands.constFind(name); it != m_commands.constEnd() && *it)
            (*it)();
    });
    if (menu)
        menu->addAction(a);
    m_items.insert(name, a);
    return a;
}

// A null menu puts the submenu on the menu bar, so m_menu must already exist. item(name) returns
// the submenu's action, and its menu() returns the QMenu, which is named name + "Menu". The hint
// is not stored in m_hints.
QMenu *T_fmPR::addSubMenu(QMenu *menu, const QString &name, const QString &caption, const QString &hint)
{
    auto *sub = menu ? menu->addMenu(caption) : m_menu->addMenu(caption);
    sub->setObjectName(name + QStringLiteral("Menu"));
    sub->setToolTipsVisible(true);
    QAction *a = sub->menuAction();
    a->setObjectName(name);
    if (!hint.isEmpty())
        a->setStatusTip(hint);
    m_items.insert(name, a);
    return sub;
}

// menu must not be null; unlike addItem, there is no menu-bar fallback.
void T_fmPR::addSeparator(QMenu *menu) { menu->addSeparator(); }

void T_fmPR::BuildMenu()
{
    // Created first: every addSubMenu call with a null menu adds to it.
    m_menu = new QMenuBar(this);
    m_menu->setObjectName(QStringLiteral("mmPrincipal"));

    QMenu *arq = addSubMenu(nullptr, QStringLiteral("meArquivo"), QStringLiteral("Arquivo"));
    QMenu *seg = addSubMenu(arq, QStringLiteral("meArqSeguranca"), QStringLiteral("Segurança"));
    seg->menuAction()->setIcon(DefaultIcon(15));
    seg->menuAction()->setVisible(false);   // shown by the rights when an item stays
    addItem(seg, QStringLiteral("meArqSegPermissoes"), QStringLiteral("Permissões"));
    addItem(seg, QStringLiteral("meArqSegNovaSenha"), QStringLiteral("Nova Senha"));
    QMenu *aud = addSubMenu(seg, QStringLiteral("meArqSegAuditoria2"), QStringLiteral("Auditoria"));
    addItem(aud, QStringLiteral("meArqSegAuditoria"), QStringLiteral("Relatório"))->setIcon(DefaultIcon(16));
    addItem(aud, QStringLiteral("meArqSegAudConfiguracoes"), QStringLiteral("Configurações"));
    addItem(seg, QStringLiteral("meArqSegConexoes"), QStringLiteral("Relatório de conexões"));
    addItem(arq, QStringLiteral("meArqConexoes"), QStringLiteral("Conexões ativas"));
    addSeparator(arq);
    addItem(arq, QStringLiteral("meArqMensagens"), QStringLiteral("Mensagens"));
    addItem(arq, QStringLiteral("meArqBackups"), QStringLiteral("Backups"));
    QMenu *par = addSubMenu(arq, QStringLiteral("meArqParametros"), QStringLiteral("Parâmetros"),
                            QStringLiteral("Parâmetros de configuração."));
    addItem(par, QStringLiteral("meArqConGerais"), QStringLiteral("Configurações"),
            QStringLiteral("Configurações aplicadas a todos os computadores que usam o sistema."));
    addItem(par, QStringLiteral("meArqConLocais"), QStringLiteral("Perfil deste computador"),
            QStringLiteral("Configurações aplicadas a este computador."));
    QMenu *proc = addSubMenu(arq, QStringLiteral("meArqProcedimentos"), QStringLiteral("Procedimentos"));
    addItem(proc, QStringLiteral("meArqProcFichas"), QStringLiteral("> Fichas de visita"));
    addItem(proc, QStringLiteral("meArqProSQL"), QStringLiteral("SQL"));
    addItem(proc, QStringLiteral("meArqProcSincronizar"), QStringLiteral("Sincronizar estruturas"));
    addSeparator(arq);
    // Hidden from the start; the "Usuário" button below runs the same logoff command.
    addItem(arq, QStringLiteral("meArqEfetuarLogoff"), QStringLiteral("Efetuar logoff"))->setVisible(false);
    addItem(arq, QStringLiteral("meArqSair"), QStringLiteral("Sair"), QStringLiteral("Sai do aplicativo."));

    QMenu *cad = addSubMenu(nullptr, QStringLiteral("meCadastros"), QStringLiteral("Cadastros"));
    // A data form: its right carries the seven form permissions.
    addItem(cad, QStringLiteral("meCadSetores"), QStringLiteral("Setores"),
            QStringLiteral("Os setores das unidades: incluir, editar, excluir, visualizar e procurar."))
        ->setProperty("tag", 2);
    // Tag 2, as for Setores above.
    addItem(cad, QStringLiteral("meCadCategorias"), QStringLiteral("Categorias"),
            QStringLiteral("As categorias dos produtos, no navegador de tabelas."))
        ->setProperty("tag", 2);

    // Kept as a member because RebuildWindowList adds and removes its window entries each time it
    // opens.
    meJanelas = addSubMenu(nullptr, QStringLiteral("meJanelas"), QStringLiteral("Janelas"));
    addItem(meJanelas, QStringLiteral("meJanEmCascata"), QStringLiteral("Em cascata"))->setIcon(DefaultIcon(18));
    addItem(meJanelas, QStringLiteral("meJanLadoALadoVerticalmente"), QStringLiteral("Lado a lado verticalmente"))
        ->setIcon(DefaultIcon(20));
    addItem(meJanelas, QStringLiteral("meJanLadoaLadoHorizontalmente"), QStringLiteral("Lado a lado horizontalmente"))
        ->setIcon(DefaultIcon(19));
    addItem(meJanelas, QStringLiteral("meJanOrganizarIcones"), QStringLiteral("Organizar ícones"));
    addItem(meJanelas, QStringLiteral("meJanProximaJanela"), QStringLiteral("Próxima janela"), QString(),
            QKeySequence(Qt::CTRL | Qt::Key_F6));
    addItem(meJanelas, QStringLiteral("meJanMinimizarTodas"), QStringLiteral("Minimizar todas"));
    addItem(meJanelas, QStringLiteral("meJanFecharTodas"), QStringLiteral("Fechar todas"));
    // Every item of the window menu is always permitted.
    for (QAction *a : meJanelas->actions())
        a->setProperty("tag", 1);
    // The submenu's own action gets tag 1 too, so the Janelas entry on the bar counts as permitted
    // like its items.
    meJanelas->menuAction()->setProperty("tag", 1);
    // The numbered window list is rebuilt each time the menu is about to open, so it always
    // matches the work area.
    connect(meJanelas, &QMenu::aboutToShow, this, &T_fmPR::RebuildWindowList);

    QMenu *aju = addSubMenu(nullptr, QStringLiteral("meAjuda"), QStringLiteral("?"));
    addItem(aju, QStringLiteral("meAjuAjuda"), QStringLiteral("Tópicos da ajuda"), QString(), QKeySequence(Qt::Key_F1));
    aju->addSeparator()->setObjectName(QStringLiteral("meAjuSeparador"));
    addItem(aju, QStringLiteral("meAjuSobre"), QStringLiteral("Sobre..."), QStringLiteral("Informações sobre o sistema."));

    // "Usuário": right-justified in the menu bar.
    meUsuario = addItem(nullptr, QStringLiteral("meUsuario"), QStringLiteral("Usuário"));
    // The button shows meUsuario's text and triggers it. After the rights are applied in
    // FormCreate, its visibility is copied from meUsuario.
    m_userButton = new QToolButton(m_menu);
    m_userButton->setObjectName(QStringLiteral("buUsuario"));
    m_userButton->setDefaultAction(meUsuario);
    m_userButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_userButton->setAutoRaise(true);
    m_menu->setCornerWidget(m_userButton, Qt::TopRightCorner);

    // The commands of the frame itself.
    m_commands.insert(QStringLiteral("meArqSair"), [this] { close(); });
    // The hidden logoff item and the user button run the same logoff.
    m_commands.insert(QStringLiteral("meArqEfetuarLogoff"), [this] { meArqEfetuarLogoffClick(); });
    m_commands.insert(QStringLiteral("meUsuario"), [this] { meArqEfetuarLogoffClick(); });
    m_commands.insert(QStringLiteral("meAjuSobre"), [this] { meAjuSobreClick(); });
    m_commands.insert(QStringLiteral("meArqMensagens"), [this] { meArqMensagensClick(); });
    // Only EBrenvo errors are caught and shown as an error message; any other exception propagates
    // to the caller of the action.
    m_commands.insert(QStringLiteral("meArqProSQL"), [this] {
        if (AppTerminating())
            return;
        try {
            T_fmDLSQL::Abrir(this);
        } catch (const EBrenvo &e) {
            Interaction::current().message(e.message(), Interaction::Icon::Error);
        }
    });
    // The windows of the menu's procedures check their right where they start, whatever
    // opened them.
    auto guardedWindow = [this](const QString &right, const std::function<void()> &open) {
        if (AppTerminating())
            return;
        try {
            // open runs only if ExigirDireito returns normally; an EBrenvo thrown by the check or
            // by the window is shown as an error message.
            ExigirDireito(right);
            open();
        } catch (const EBrenvo &e) {
            Interaction::current().message(e.message(), Interaction::Icon::Error);
        }
    };
    // guardedWindow is captured by copy, so the command stays valid after BuildMenu returns.
    m_commands.insert(QStringLiteral("meArqProcSincronizar"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqProcSincronizar"), [this] {
            T_fmDLSyncSchema dlg(this);
            dlg.exec();
        });
    });
    m_commands.insert(QStringLiteral("meArqBackups"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqBackups"), [this] {
            T_fmDLBackup dlg(this);
            dlg.exec();
        });
    });
    m_commands.insert(QStringLiteral("meArqSegAuditoria"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqSegAuditoria"), [this] {
            T_fmDLAuditoria *form = nullptr;
            MostraModal(form, this);
        });
    });
    m_commands.insert(QStringLiteral("meArqSegConexoes"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqSegConexoes"), [this] {
            T_fmDLConexoes *form = nullptr;
            MostraModal(form, this);
        });
    });
    m_commands.insert(QStringLiteral("meArqConexoes"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqConexoes"), [this] {
            T_fmConexoesAtivas *form = nullptr;
            MostraModal(form, this);
        });
    });
    // The same string is the command key and the right checked by ExigirDireito and
    // PermissoesDoDireito.
    m_commands.insert(QStringLiteral("meCadCategorias"), [this, guardedWindow] {
        // A browser as a child window, its commands limited by the user's form permissions.
        const QString direito = QStringLiteral("meCadCategorias");
        guardedWindow(direito, [this, direito] {
            const int permissoes = PermissoesDoDireito(direito);
            // novo false: if a Categorias window (or a window of a subclass) is already in the
            // work area, it is brought forward and no second one is made.
            CreateChildForm(T_fmDBCategorias::staticMetaObject, [direito, permissoes](QWidget *owner) -> QWidget * {
                auto *form = new T_fmDBCategorias(owner);
                form->Direito = direito;
                form->Permissoes = permissoes;
                return form;
            }, false);
        });
    });
    m_commands.insert(QStringLiteral("meArqConLocais"), [this, guardedWindow] {
        guardedWindow(QStringLiteral("meArqConLocais"), [this] {
        // This computer's own profile: the rows are restricted to its name by the query
        // itself, so no filter of the window reaches another station's profile.
        const QString name = AppState.ComputerName.isEmpty() ? ThisHostName() : AppState.ComputerName;
        // The key fields limit the window to one computer, and the default fields fill new rows.
        // For example, a computer named CAIXA1 gives the key Computador=CAIXA1, and a new row gets
        // CAIXA1 as both Descrição and Computador.
        T_fmDBComputadores *form = nullptr;
        MostraModal(form, this, [&name](QWidget *p) {
            auto *f = new T_fmDBComputadores(p);
            f->FormKeyFields = QStringLiteral("Computador");
            f->FormKeyValues = {name};
            f->DefaultFields = QStringLiteral("Descrição;Computador");
            f->DefaultValues = {name, name};
            return f;
        });
        });
    });
    // Opened as a separate top-level window, not in the work area, and deleted when it closes;
    // each click makes a new window. Unlike the commands above, this one does not go through
    // guardedWindow.
    m_commands.insert(QStringLiteral("meCadSetores"), [this] {
        if (AppTerminating())
            return;
        auto *form = new T_fmSetores(this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->setWindowFlag(Qt::Window);
        form->show();
    });
    m_commands.insert(QStringLiteral("meArqSegPermissoes"), [this] { meArqSegPermissoesClick(); });
    m_commands.insert(QStringLiteral("meArqSegNovaSenha"), [this] { meArqSegNovaSenhaClick(); });
    // No ExigirDireito call here; only EBrenvo errors raised while opening are caught and shown.
    m_commands.insert(QStringLiteral("meArqConGerais"), [this] {
        if (AppTerminating())
            return;
        try {
            T_fmDLConfiguracoes *form = nullptr;
            MostraModal(form, this);
        } catch (const EBrenvo &e) {
            Interaction::current().message(e.message(), Interaction::Icon::Error);
        }
    });
    // m_helpExists was set once in FormCreate; when the file was missing, this item was removed
    // there.
    m_commands.insert(QStringLiteral("meAjuAjuda"), [this] {
        if (m_helpExists)
            QDesktopServices::openUrl(QUrl::fromLocalFile(m_helpFile));
    });
    m_commands.insert(QStringLiteral("meJanEmCascata"), [this] { m_mdi->cascadeSubWindows(); });
    // Qt::Horizontal lays the windows out as side-by-side columns, which is why it serves the
    // "verticalmente" caption.
    m_commands.insert(QStringLiteral("meJanLadoALadoVerticalmente"), [this] { tile(Qt::Horizontal); });
    m_commands.insert(QStringLiteral("meJanLadoaLadoHorizontalmente"), [this] { tile(Qt::Vertical); });
    m_commands.insert(QStringLiteral("meJanOrganizarIcones"), [this] { arrangeIcons(); });
    m_commands.insert(QStringLiteral("meJanProximaJanela"), [this] { m_mdi->activateNextSubWindow(); });
    // The list is a copy taken before any window changes, and it is walked from last to first.
    m_commands.insert(QStringLiteral("meJanMinimizarTodas"), [this] {
        const QList<QMdiSubWindow *> list = m_mdi->subWindowList();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            (*it)->showMinimized();
    });
    // Closing a subwindow deletes it (WA_DeleteOnClose); walking a copy of the list keeps the loop
    // off windows that are already gone.
    m_commands.insert(QStringLiteral("meJanFecharTodas"), [this] {
        const QList<QMdiSubWindow *> list = m_mdi->subWindowList();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            (*it)->close();
    });
}

void T_fmPR::FormCreate()
{
    BuildMenu();

    // The frame receives the system messages of the station's windows.
    TSystemMessageHub::instance().addReceiver(this, [this](TMyMessage &m) { OnSystemMessage(m); });
    TSystemMessageHub::instance().setMainWindow(this);

    // The frame's messenger is the process's: started (and made the hub's) here. Texts
    // that other stations send to this one are shown as plain text.
    if (g_messengerStarter && !AppTerminating()) {
        QString problem;
        // May return null; in that case problem holds the reason, if the starter gave one.
        m_messenger = g_messengerStarter(&problem);
        if (m_messenger) {
            // Parented to the frame, so the receiver goes when the frame is destroyed.
            new TMensagemNETReceiver(m_messenger.get(), this);
        } else {
            // Said once by the first tick, when the whole window exists (the start-up
            // runs events before that, for the splash).
            m_messengerProblem = problem;
        }
    }
    // "Você quer vê-las agora?" answered Yes opens the message box over this frame.
    InstallMessageBoxOpener(this);

    SetSplashMessage(QStringLiteral("Iniciando o formulário principal..."));

    // Help: the product's help file beside the program; without it the help item and the
    // separator below it go.
    m_helpFile = QDir(QCoreApplication::applicationDirPath()).filePath(AppState.ProductName + QStringLiteral(".html"));
    // Checked once: a help file added while the program runs is not picked up.
    m_helpExists = QFileInfo::exists(m_helpFile);
    if (!m_helpExists) {
        RemoveMenuItem(item(QStringLiteral("meAjuAjuda")));
        // meAjuda always exists here, because BuildMenu made it. Its separator is found by object
        // name, since addSeparator returned an unnamed action otherwise.
        if (QMenu *aju = item(QStringLiteral("meAjuda"))->menu()) {
            for (QAction *a : aju->actions())
                if (a->objectName() == QLatin1String("meAjuSeparador"))
                    aju->removeAction(a);
        }
    }
    item(QStringLiteral("meAjuSobre"))->setText(QStringLiteral("Sobre o ") + AppState.ProductName + QStringLiteral("..."));

    // An invalid time means no hint is pending, so the next tick shows the contact line.
    m_lastHint = QDateTime();
    m_status->setText(0, LinhaDeContato());
    // Without a connection, the title, the focus hook, the rights, markUnavailable and the timer
    // start are all skipped. FormShow still starts the timer later.
    if (AppTerminating() || !AppState.Connected)
        return;

    setWindowTitle(QApplication::applicationName());
    // Stored so the destructor can disconnect it; focus changes in any window reach this lambda.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this,
                                [this](QWidget *, QWidget *now) { ScreenActiveControlChange(now); });

    // Only with a logged-in user are the rights applied and m_menu installed as the frame's menu
    // bar.
    if (!AppState.User.Name.isEmpty()) {
        LayoutStatusBar();
        meUsuario->setText(AppState.User.Name);
        // meUsuario sits in no menu, so it is added to the bar's top-level actions explicitly;
        // this lets the rights decide its visibility too.
        QList<QAction *> top = m_menu->actions();
        top << meUsuario;
        AplicarDireitosAoMenu(top);
        m_userButton->setVisible(meUsuario->isVisible());
        setMenuBar(m_menu);
        item(QStringLiteral("meArqEfetuarLogoff"))
            ->setText(QStringLiteral("Efetuar &logoff de ") + AppState.User.Name + QStringLiteral("..."));
    }
    // The comparison ignores case, so "admin" also keeps the procedures menu.
    if (AppState.User.Name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) != 0)
        RemoveMenuItem(item(QStringLiteral("meArqProcedimentos")));
    // Runs after the rights, so items they hid are skipped, because markUnavailable passes over
    // invisible actions.
    markUnavailable();
    ScreenActiveFormChange();
    m_timer->start();
}

// For each visible plain item without a command: disable it and mark it unavailable. For example,
// meArqProcFichas has no command and no hint, so its status tip is only TextoNaoDisponivel(); an
// item that has a hint gets the hint, a space, and then that text. A later setMenuCommand undoes
// all of this.
void T_fmPR::markUnavailable()
{
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
        QAction *a = it.value();
        if (a->menu() || a->isSeparator() || !a->isVisible())
            continue;
        if (m_commands.contains(it.key()))
            continue;
        a->setEnabled(false);
        const QString hint = m_hints.value(it.key());
        a->setToolTip(TextoNaoDisponivel());
        a->setStatusTip(hint.isEmpty() ? TextoNaoDisponivel() : hint + QLatin1Char(' ') + TextoNaoDisponivel());
    }
}

// Registers or replaces the command; no reconnection is needed, because the action looks the name
// up when clicked. The item is enabled only when it is visible and still attached to some menu or
// widget, and RemoveMenuItem detaches it from all of them.
void T_fmPR::setMenuCommand(const QString &name, std::function<void()> command)
{
    m_commands.insert(name, std::move(command));
    if (QAction *a = item(name)) {
        a->setStatusTip(m_hints.value(name));
        // The hint, when there is one; a tooltip that only repeated the caption says nothing.
        a->setToolTip(m_hints.value(name));
        // A hidden (not permitted or removed) item stays unusable.
        a->setEnabled(a->isVisible() && !a->associatedObjects().isEmpty());
    }
}

// Null is ignored. The action is detached from every widget that shows it, then it and every
// nested submenu item are disabled and hidden. It stays in m_items, so item(name) still returns
// it.
void T_fmPR::RemoveMenuItem(QAction *item)
{
    if (!item)
        return;
    const QList<QObject *> owners = item->associatedObjects();
    for (QObject *o : owners)
        if (auto *w = qobject_cast<QWidget *>(o))
            w->removeAction(item);
    std::function<void(QAction *)> disable = [&](QAction *a) {
        a->setEnabled(false);
        a->setVisible(false);
        if (QMenu *m = a->menu())
            for (QAction *sub : m->actions())
                disable(sub);
    };
    disable(item);
}

// The forms inside the work area's subwindows; a subwindow with no widget is skipped.
QList<QWidget *> T_fmPR::childForms() const
{
    QList<QWidget *> list;
    for (QMdiSubWindow *sw : m_mdi->subWindowList())
        if (sw->widget())
            list << sw->widget();
    return list;
}

// With novo false, the first subwindow whose form inherits formClass is restored and activated
// instead. Otherwise the factory makes the form. A dataset form opened while a non-dataset form is
// maximised runs as an application-modal dialog and returns nullptr; every other form goes into
// the work area and is returned.
QWidget *T_fmPR::CreateChildForm(const QMetaObject &formClass, const std::function<QWidget *(QWidget *)> &factory,
                                 bool novo)
{
    if (AppTerminating())
        return nullptr;
    if (!novo) {
        for (QMdiSubWindow *sw : m_mdi->subWindowList()) {
            QWidget *w = sw->widget();
            if (w && w->metaObject()->inherits(&formClass)) {
                sw->showNormal();
                sw->show();
                m_mdi->setActiveSubWindow(sw);
                return w;
            }
        }
    }
    // Only a maximised non-dataset form counts here; a maximised dataset form does not make the
    // next one modal.
    bool maximisedForm = false;
    for (QMdiSubWindow *sw : m_mdi->subWindowList())
        if (sw->isMaximized() && sw->widget() && !IsDatasetForm(sw->widget()->metaObject()))
            maximisedForm = true;

    // The Restore guard below re-enables updates and removes the wait cursor on every return and
    // on an exception.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    struct Restore {
        T_fmPR *f;
        ~Restore()
        {
            f->setUpdatesEnabled(true);
            QGuiApplication::restoreOverrideCursor();
        }
    } restore{this};

    // A QPointer, so a form deleted during the nested loop below reads as null instead of
    // dangling.
    QPointer<QWidget> form = factory(this);
    // A factory that returns null gives nullptr; the guard still restores the cursor.
    if (!form)
        return nullptr;
    try {
        if (maximisedForm && IsDatasetForm(form->metaObject())) {
            // Over a maximised form a dataset form opens as a modal dialog.
            form->setWindowFlags(Qt::Dialog);
            form->setWindowModality(Qt::ApplicationModal);
            form->show();
            // A nested event loop that blocks until events arrive; it ends when the form hides
            // itself or is destroyed.
            while (form && form->isVisible())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // If the form was already destroyed, the QPointer is null and this delete does
            // nothing.
            delete form;
            return nullptr;
        }
        QMdiSubWindow *sw = m_mdi->addSubWindow(form);
        sw->setAttribute(Qt::WA_DeleteOnClose);
        form->setAttribute(Qt::WA_DeleteOnClose);
        // A dialog (the browsers) ends by hiding itself: its frame in the work area goes too.
        if (auto *dlg = qobject_cast<QDialog *>(form.data()))
            connect(dlg, &QDialog::finished, sw, &QMdiSubWindow::close);
        // Destroying the form closes its subwindow, which then deletes itself as well.
        connect(form, &QObject::destroyed, sw, &QMdiSubWindow::close);
        // The window menu is re-evaluated in a zero-delay call, so it runs after the destruction
        // in progress has finished.
        connect(form, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, [this] { ScreenActiveFormChange(); }); });
        sw->show();
        m_mdi->setActiveSubWindow(sw);   // the new window is the one worked in
        if (!AppTerminating()) {
            // Sent directly to the form, after it is shown and made the active window.
            QEvent opened(kEventoFormularioAberto);
            QCoreApplication::sendEvent(form, &opened);
        }
    } catch (...) {
        delete form;
        throw;
    }
    ScreenActiveFormChange();
    return form;
}

// Counts the subwindows. With one window, the arrange and close items are enabled and "Próxima
// janela" stays disabled; it needs at least two.
void T_fmPR::ScreenActiveFormChange()
{
    const qsizetype n = m_mdi->subWindowList().size();
    for (const char *name : {"meJanFecharTodas", "meJanLadoaLadoHorizontalmente", "meJanLadoALadoVerticalmente",
                             "meJanEmCascata", "meJanOrganizarIcones", "meJanMinimizarTodas"})
        if (QAction *a = item(QString::fromLatin1(name)))
            a->setEnabled(n >= 1);
    if (QAction *a = item(QStringLiteral("meJanProximaJanela")))
        a->setEnabled(n >= 2);
}

// Only controls inside the frame count. A control with no status tip leaves panel 0 as it was.
void T_fmPR::ScreenActiveControlChange(QWidget *now)
{
    if (!now || !isAncestorOf(now))
        return;
    const QString hint = now->statusTip();
    if (!hint.isEmpty())
        m_status->setText(0, hint);
}

// The old entries are removed and freed with deleteLater. A separator and one checked or unchecked
// entry per subwindow follow; the "&" makes each number an accelerator, so the first window shows
// as "1 title" with the key 1.
void T_fmPR::RebuildWindowList()
{
    for (QAction *a : std::as_const(m_windowEntries)) {
        meJanelas->removeAction(a);
        a->deleteLater();
    }
    m_windowEntries.clear();
    const QList<QMdiSubWindow *> list = m_mdi->subWindowList();
    if (list.isEmpty())
        return;
    m_windowEntries << meJanelas->addSeparator();
    int n = 0;
    for (QMdiSubWindow *sw : list) {
        const QString title = sw->windowTitle().isEmpty() ? sw->widget()->windowTitle() : sw->windowTitle();
        QAction *a = meJanelas->addAction(QStringLiteral("&%1 %2").arg(++n).arg(title));
        a->setCheckable(true);
        a->setChecked(sw == m_mdi->activeSubWindow());
        // Each entry captures its subwindow pointer; the entries are rebuilt before each showing
        // of the menu.
        connect(a, &QAction::triggered, this, [this, sw] {
            sw->showNormal();
            m_mdi->setActiveSubWindow(sw);
        });
        m_windowEntries << a;
    }
}

// Minimised windows keep their place; the rest share the viewport equally by integer division. For
// example, a width of 1000 and 3 windows gives columns 333 wide at x = 0, 333 and 666, leaving 1
// pixel unused.
void T_fmPR::tile(Qt::Orientation orientation)
{
    QList<QMdiSubWindow *> list;
    for (QMdiSubWindow *sw : m_mdi->subWindowList())
        if (!sw->isMinimized())
            list << sw;
    if (list.isEmpty())
        return;
    const QRect area = m_mdi->viewport()->rect();
    const int n = int(list.size());
    for (int i = 0; i < n; ++i) {
        list[i]->showNormal();
        if (orientation == Qt::Horizontal) {
            const int w = area.width() / n;
            list[i]->setGeometry(i * w, 0, w, area.height());
        } else {
            const int h = area.height() / n;
            list[i]->setGeometry(0, i * h, area.width(), h);
        }
    }
}

// The minimised windows are placed in one row along the viewport's bottom edge, starting at x = 0,
// each one after the previous one's width.
void T_fmPR::arrangeIcons()
{
    int x = 0;
    const int bottom = m_mdi->viewport()->height();
    for (QMdiSubWindow *sw : m_mdi->subWindowList()) {
        if (!sw->isMinimized())
            continue;
        sw->move(x, bottom - sw->height());
        x += sw->width();
    }
}

void T_fmPR::LayoutStatusBar()
{
    // The message line takes what the other panels leave (the layout stretches it).
    if (AppTerminating())
        return;
    m_status->updateGeometry();
}

// Status-tip events are handled here and consumed, so the base class never sees them. An empty tip
// is stored but does not clear panel 0; the next tick then shows the contact line.
bool T_fmPR::event(QEvent *e)
{
    if (e->type() == QEvent::StatusTip) {
        // The application's hint: remembered for the message line of the next ticks.
        m_lastHint = QDateTime::currentDateTime();
        m_currentHint = static_cast<QStatusTipEvent *>(e)->tip();
        if (!m_currentHint.isEmpty()) {
            m_status->setTag(22);
            m_status->setText(0, m_currentHint);
        }
        return true;
    }
    return T_fm::event(e);
}

// A tick is skipped entirely while the default connection is in a transaction: no panels are
// updated and the watch does not advance. A hint stays in panel 0 for up to 30 seconds after its
// event; with a hint at 10:00:00, ticks through 10:00:30 show it, and later ticks show the contact
// line with tag 21.
void T_fmPR::tmPrincipalTimer()
{
    if (AppTerminating()) {
        m_timer->stop();
        return;
    }
    if (TConnection *c = DefaultConnection(); c && c->inTransaction())
        return;
    const TEstadoDoTeclado k = m_keyboard ? m_keyboard() : TEstadoDoTeclado();
    m_status->setText(3, k.capsLock ? QStringLiteral("CAPS") : QString());
    m_status->setText(4, k.numLock ? QStringLiteral("NUM") : QString());

    QString line;
    int tag = m_status->tag();
    if (m_lastHint.isValid() && m_lastHint.secsTo(QDateTime::currentDateTime()) <= 30) {
        line = m_currentHint;
        tag = 22;
    }
    if (line.isEmpty()) {
        line = LinhaDeContato();
        tag = 21;
    }
    m_status->setTag(tag);
    m_status->setText(0, line);

    // The messenger failure saved by FormCreate is shown once, as a non-modal notice.
    if (!m_messengerProblem.isEmpty() && !m_messengerProblemSaid) {
        m_messengerProblemSaid = true;
        ShowNotice(m_messengerProblem);
    }

    // Behind the progress window no question about unread messages may open.
    if (ProgressShowing())
        return;
    // The unread-message counter (a tick inside a transaction returned above). A message
    // 50 for this user from another connection sets it back to 0; the watch hears it
    // from the hub, as the frame does.
    m_watch->tick(false);
}

// Three flags coalesce requests. While a check is running, a request only marks that another check
// is wanted. While one is queued, a request does nothing. Otherwise a check is queued to run from
// the event loop. The posted flag is cleared first, so a request made during the check is handled
// by the running flag.
void T_fmPR::RequestUnreadMessageCheck()
{
    if (m_unreadCheckOpen) {
        m_unreadCheckAgain = true;
        return;
    }
    if (m_unreadCheckPosted)
        return;
    m_unreadCheckPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_unreadCheckPosted = false;
            if (AppTerminating() || m_closed || m_endingSession)
                return;
            // The check may open dialogs with their own event loops, and the frame may be
            // destroyed meanwhile; self and the Done guard make sure no member is touched
            // afterwards.
            const QPointer<T_fmPR> self(this);
            {
                m_unreadCheckOpen = true;
                struct Done {
                    QPointer<T_fmPR> f;
                    ~Done()
                    {
                        if (f)
                            f->m_unreadCheckOpen = false;
                    }
                } done{self};
                RunUnreadMessageCheck();
            }
            // Asked for again while it was open: once more, now that it was answered.
            if (self && std::exchange(m_unreadCheckAgain, false))
                RequestUnreadMessageCheck();
        },
        Qt::QueuedConnection);
}

// A set m_unreadCheck replaces the whole default path, including its connection and user
// conditions.
void T_fmPR::RunUnreadMessageCheck()
{
    if (m_unreadCheck) {
        m_unreadCheck();
        return;
    }
    TConnection *c = DefaultConnection();
    // The check needs an open default connection and a logged-in user; otherwise it returns
    // quietly.
    if (!c || !c->isOpen() || AppState.User.Name.isEmpty())
        return;
    try {
        CheckNewMessages();
    } catch (const EBrenvo &e) {
        // Asked for by the timer: the failure is reported and the timer goes on.
        TratarExcecaoDepois(e.message());
    }
}

// Non-modal and deleted when closed. Plain text, so markup inside the message is shown as written.
void T_fmPR::ShowNotice(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("mbAviso"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// Runs once: later calls and calls after close return at once. Each visible modal dialog is
// rejected, and the end waits for their loops to unwind. For example, a call at loop level 3 with
// two dialogs open sets m_endLevel to 1.
void T_fmPR::EndSession()
{
    if (m_closed || m_endingSession)
        return;
    m_endingSession = true;
    // Every dialog open now answers No (or Cancel). Each ran its own event loop: the
    // window closes once those loops have returned to the one this call came from, that
    // is once the handlers that opened the dialogs are over.
    int rejected = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->isModal()) {
            d->reject();
            ++rejected;
        }
    m_endLevel = QThread::currentThread()->loopLevel() - rejected;
    m_endPolls = 0;
    endWhenUnwound();
}

void T_fmPR::endWhenUnwound()
{
    // The first poll is queued at 0 ms and the later ones every 20 ms; the 250-poll limit is about
    // five seconds.
    QTimer::singleShot(m_endPolls == 0 ? 0 : 20, this, [this] {
        if (m_closed)
            return;
        // A dialog opened meanwhile (by a handler that went on after its question) is
        // answered No as well.
        bool open = false;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->isModal()) {
                d->reject();
                open = true;
            }
        // At most five seconds: a dialog that ran no loop of its own must not hold the end.
        if ((open || QThread::currentThread()->loopLevel() > m_endLevel) && ++m_endPolls < 250) {
            endWhenUnwound();
            return;
        }
        CloseForLogoff();
    });
}

// Without m_onMessage, system messages from the hub are ignored by the frame.
void T_fmPR::OnSystemMessage(TMyMessage &m)
{
    if (m_onMessage)
        m_onMessage(m);
}

void T_fmPR::meArqMensagensClick()
{
    if (AppTerminating())
        return;
    T_fmDLMensagens::Mostra(this);
}

void T_fmPR::meArqSegPermissoesClick()
{
    if (AppTerminating())
        return;
    try {
        T_fmDLSeguranca *form = nullptr;
        // The permissions window receives the menu bar's top-level actions.
        MostraModal(form, this, [this](QWidget *p) { return new T_fmDLSeguranca(p, m_menu->actions()); });
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
}

void T_fmPR::meArqSegNovaSenhaClick()
{
    if (AppTerminating())
        return;
    T_fmDLNovaSenha *form = nullptr;
    MostraModal(form, this);
}

void T_fmPR::meNetSendClick()
{
    T_fmDLMensagemNET *form = nullptr;
    // The send window receives the frame's messenger, which is null when none was started.
    MostraModal(form, this, [this](QWidget *p) { return new T_fmDLMensagemNET(m_messenger.get(), p); });
}

void T_fmPR::showEvent(QShowEvent *e)
{
    T_fm::showEvent(e);
    // Only shows the program asks for run FormShow; shows that come from the window system do not.
    if (!e->spontaneous())
        FormShow();
}

// The frame is maximised even when terminating. Panel 1 at width 50 is resized to its text plus 8
// pixels; for example, a text 120 pixels wide gives 128. The timer starts here even when
// FormCreate returned before starting it.
void T_fmPR::FormShow()
{
    if (m_maximizeOnShow)
        setWindowState(windowState() | Qt::WindowMaximized);
    if (AppTerminating())
        return;
    if (m_status->panelWidth(1) == 50)
        m_status->setPanelWidth(1, m_status->fontMetrics().horizontalAdvance(m_status->text(1)) + 8);
    m_timer->start();
    LayoutStatusBar();
    T_fmSplash::KillSplash();
}

void T_fmPR::resizeEvent(QResizeEvent *e)
{
    T_fm::resizeEvent(e);
    LayoutStatusBar();
}

bool T_fmPR::FormCloseQuery()
{
    // The confirmation is skipped in debug mode and during EndSession; a No keeps the frame open.
    if (!AppState.Debug && !m_endingSession
        && !Interaction::current().question(QStringLiteral("Você realmente deseja encerrar o aplicativo ")
                                                + AppState.ProductName + QStringLiteral("?"),
                                            false))
        return false;
    WaitForConnection();
    return true;
}

// The timer stops first, so no tick runs during teardown. Subwindows are deleted directly; visible
// top-level windows owned by the frame are then closed.
void T_fmPR::FormClose()
{
    m_timer->stop();
    for (QMdiSubWindow *sw : m_mdi->subWindowList())
        delete sw;
    const QList<QWidget *> owned = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : owned)
        if (w->isWindow() && w->isVisible())
            w->close();
}

void T_fmPR::closeEvent(QCloseEvent *e)
{
    // While terminating, FormCloseQuery and its question are skipped.
    if (!AppTerminating() && !FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
    // Set after FormClose; pending unread checks and end polling see it and stop.
    m_closed = true;
    emit closed();
}

void T_fmPR::meArqEfetuarLogoffClick()
{
    // Read before CloseForLogoff so the start folder can be restored afterwards. If CloseForLogoff
    // returns false, nothing else happens.
    const QString startDir = StartDir();
    if (!CloseForLogoff())
        return;
    if (!startDir.isEmpty())
        QDir::setCurrent(startDir);
    emit logoffRequested();
}

void T_fmPR::meAjuSobreClick()
{
    // Both values are HTML-escaped, because the box shows rich text.
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(),
                    QStringLiteral("<b>%1</b><br>Versão %2<br><br>Serviço de pedidos dos terminais: transforma os "
                                   "pedidos dos garçons em pedidos das contas e imprime os tíquetes de produção.")
                        .arg(AppState.ProductName.toHtmlEscaped(), QApplication::applicationVersion().toHtmlEscaped()),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("fmSobre"));
    box.setTextFormat(Qt::RichText);
    box.setIconPixmap(TerminalPixmap(2, 48));
    box.exec();
}
