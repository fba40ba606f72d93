/*
 * Main tray window of the terminal. It shows incoming orders, stay charges, failures and notices
 * as lines of one list, and holds the print queue and the frame's child windows as tabs. The order
 * intake is driven by a one-second timer and by an inbox watcher, both through runIntake, which
 * skips the step while another transaction or the progress window is open. Intake signals feed
 * addOrder, noteFailure and failuresGone. Failures are keyed by message, and the keys are carried
 * across cycles in m_failuresBefore and m_failuresNow, so a repeated failure only updates its
 * line. Closing the window only hides it unless m_flagClose was set by Sair or by logoff.
 */
#include "gui/tray/fmprbrenvo.h"

#include "gui/guiinteraction.h"
#include "core/db/connection.h"
#include "core/intake/intake.h"
#include "core/intake/inboxwatch.h"
#include "core/printing/stays.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "gui/shell/errorhandler.h"
#include "gui/shell/fmaguarde.h"
#include "gui/shell/imagens.h"
#include "gui/shell/statusbarpr.h"
#include "gui/tray/ticketview.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QRegularExpression>
#include <QMdiArea>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Columns of the orders list. They match the header labels and the tab-separated fields of each
// order line.
enum { colProduto, colPreco, colQde, colUN, colPrecoTotal };
// Tabs in the order the constructor adds them. pgJanelas stays hidden while no child window
// exists.
enum { pgPedidos, pgFila, pgJanelas };

// The image of the marked lines (failures and notices).
constexpr int kImagemAviso = 11;
// Marked lines carry this in their first column, so that they are never taken for items.
constexpr int kMarkedLineRole = Qt::UserRole + 1;

// The application name, cut to 127 characters, then one line per failure and a line with the
// pending ticket count. Example: pending 3 with one failure gives the name, the failure, and then
// "3 tíquetes de produção aguardam impressão". Pending 0 adds no count line.
QString TrayTip(int pending, const QStringList &failures)
{
    QString tip = QApplication::applicationName().left(127);
    for (const QString &f : failures)
        tip += QStringLiteral("\n") + f;
    if (pending == 1)
        tip += QStringLiteral("\n1 tíquete de produção aguarda impressão");
    else if (pending > 1)
        tip += QStringLiteral("\n%1 tíquetes de produção aguardam impressão").arg(pending);
    return tip;
}

// The first line of a text, without the courtesy a user error starts with and without
// its final full stop, beginning with a capital.
QString Sentence(const QString &text)
{
    // Example: "Desculpe, atendimento 5 não cadastrado.\nDetalhes" becomes "Atendimento 5 não
    // cadastrado". Only the first courtesy that matches is removed, and every trailing dot goes,
    // so "..." is dropped too.
    QString r = text.trimmed();
    for (const QString &courtesy : {QStringLiteral("Desculpe, "), QStringLiteral("Perdão, ")})
        if (r.startsWith(courtesy)) {
            r = r.mid(courtesy.size());
            break;
        }
    r = r.section(QLatin1Char('\n'), 0, 0).trimmed();
    while (r.endsWith(QLatin1Char('.')))
        r.chop(1);
    if (!r.isEmpty())
        r[0] = r.at(0).toUpper();
    return r;
}

} // namespace

QString CashierFailureText(qint32 atendimento, int rows, const QString &reason)
{
    QString r = Sentence(reason);
    // An empty reason, or one that held only the courtesy, falls back to a generic text.
    if (r.isEmpty())
        r = QStringLiteral("Pedido com erro");
    const QString items = rows == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 itens").arg(rows);
    const QString notTaken = rows == 1 ? QStringLiteral("não importado") : QStringLiteral("não importados");
    // The reason names the service ("atendimento 999 não cadastrado"), or the text does.
    const QRegularExpression number(QStringLiteral("(^|\\D)0*%1(\\D|$)").arg(qAbs(atendimento)));
    // Example with atendimento 42 and 2 rows. The reason "Atendimento 042 não cadastrado" matches,
    // since leading zeros are allowed and no digit may touch the number, and gives "Atendimento
    // 042 não cadastrado: 2 itens não importados". The reason "Produto inválido" gives "Produto
    // inválido: 2 itens do atendimento 42 não importados". A negative number is matched by its
    // absolute value.
    if (number.match(r).hasMatch())
        return QStringLiteral("%1: %2 %3").arg(r, items, notTaken);
    return QStringLiteral("%1: %2 do atendimento %3 %4").arg(r, items).arg(atendimento).arg(notTaken);
}

QString T_fmPRBrenvo::CaptionAbrirFechar(bool shown)
{
    return QStringLiteral("%1 o Brenvo").arg(shown ? QStringLiteral("Fechar") : QStringLiteral("Abrir"));
}

T_fmPRBrenvo::T_fmPRBrenvo(TIntakeCycle *intake, TTicketQueue *queue, const std::function<void()> &criaImpressoras,
                           QWidget *parent)
    : T_fmPR(parent), m_intake(intake), m_queue(queue)
{
    setObjectName(QStringLiteral("fmPRBrenvo"));
    m_maximizeOnShow = false;
    setWindowTitle(QApplication::applicationName());

    // The orders list.
    m_lvPedidos = new QTreeWidget(this);
    m_lvPedidos->setObjectName(QStringLiteral("lvPedidos"));
    m_lvPedidos->setRootIsDecorated(false);
    m_lvPedidos->setUniformRowHeights(true);
    m_lvPedidos->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lvPedidos->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lvPedidos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_lvPedidos->setMinimumWidth(200);
    m_lvPedidos->setIconSize(QSize(16, 16));
    m_lvPedidos->setHeaderLabels({QStringLiteral("Produto"), QStringLiteral("Preço"), QStringLiteral("Qde"),
                                  QStringLiteral("UN"), QStringLiteral("Preço Total")});
    m_lvPedidos->header()->setSectionsClickable(false);
    m_lvPedidos->header()->setStretchLastSection(false);
    const int widths[] = {190, 64, 54, 27, 72};
    for (int i = 0; i < 5; ++i)
        m_lvPedidos->setColumnWidth(i, widths[i]);
    // The product's caption takes the width the number columns leave.
    m_lvPedidos->header()->setSectionResizeMode(colProduto, QHeaderView::Stretch);
    for (int c : {colPreco, colQde, colPrecoTotal})
        m_lvPedidos->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    // The whole row stays highlighted while the window is not active.
    QPalette pal = m_lvPedidos->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    m_lvPedidos->setPalette(pal);

    m_tickets = new TTicketView(queue, this);
    m_tickets->setIntake(m_intake);

    // Pages: the orders, the print queue and the child windows of the frame.
    QWidget *mdi = takeCentralWidget();
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pgPaginas"));
    m_pages->setDocumentMode(true);
    m_pages->addTab(m_lvPedidos, TerminalIcon(8), QStringLiteral("Pedidos"));
    m_pages->addTab(m_tickets, QStringLiteral("Impressão"));
    m_pages->addTab(mdi, QStringLiteral("Janelas"));
    // Hidden until ScreenActiveFormChange finds child windows.
    m_pages->setTabVisible(pgJanelas, false);
    setCentralWidget(m_pages);
    // The count sets the tab caption and its icon. It is also stored in m_pendingTickets, which
    // updateTrayTip passes to TrayTip.
    connect(m_tickets, &TTicketView::countChanged, this, [this](int n) {
        m_pages->setTabText(pgFila, n > 0 ? QStringLiteral("Impressão (%1)").arg(n) : QStringLiteral("Impressão"));
        m_pages->setTabIcon(pgFila, n > 0 ? TerminalIcon(1) : QIcon());
        m_pendingTickets = n;
        updateTrayTip();
    });

    // Actions and tool bar.
    acConfiguracoes = new QAction(TerminalIcon(5), QStringLiteral("Configurações"), this);
    acConfiguracoes->setObjectName(QStringLiteral("acConfiguracoes"));
    acConfiguracoes->setStatusTip(QStringLiteral("Configura o terminal."));
    acIniciar = new QAction(TerminalIcon(6), QStringLiteral("Iniciar"), this);
    acIniciar->setObjectName(QStringLiteral("acIniciar"));
    acIniciar->setStatusTip(QStringLiteral("Iniciar o serviço."));
    acParar = new QAction(TerminalIcon(7), QStringLiteral("Parar"), this);
    acParar->setObjectName(QStringLiteral("acParar"));
    acParar->setStatusTip(QStringLiteral("Parar o serviço."));
    connect(acConfiguracoes, &QAction::triggered, this, &T_fmPRBrenvo::acConfiguracoesExecute);
    connect(acIniciar, &QAction::triggered, this, &T_fmPRBrenvo::acIniciarExecute);
    connect(acParar, &QAction::triggered, this, &T_fmPRBrenvo::acPararExecute);

    auto *tb = new QToolBar(QStringLiteral("Serviço"), this);
    tb->setObjectName(QStringLiteral("tbServico"));
    tb->setMovable(false);
    tb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Each tool button triggers its action, so the buttons, the menu items and the actions share
    // one handler.
    auto button = [&](QAction *a, const char *name) {
        auto *b = new QToolButton(tb);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(a->text());
        b->setIcon(a->icon());
        // The hint, not the caption the button already shows.
        b->setToolTip(a->statusTip());
        b->setStatusTip(a->statusTip());
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, a, &QAction::trigger);
        tb->addWidget(b);
        return b;
    };
    buConfiguracoes = button(acConfiguracoes, "buConfiguracoes");
    tb->addSeparator();
    buIniciar = button(acIniciar, "buIniciar");
    buParar = button(acParar, "buParar");
    // Checkable so that showRunning can mark which state is active.
    buIniciar->setCheckable(true);
    buParar->setCheckable(true);
    addToolBar(Qt::TopToolBarArea, tb);

    // The tray pop-up, in its order.
    m_pmOpcoes = new QMenu(this);
    m_pmOpcoes->setObjectName(QStringLiteral("pmOpcoes"));
    miAbrir = m_pmOpcoes->addAction(CaptionAbrirFechar(false));
    miAbrir->setObjectName(QStringLiteral("miAbrir"));
    m_pmOpcoes->setDefaultAction(miAbrir);
    connect(miAbrir, &QAction::triggered, this, &T_fmPRBrenvo::miAbrirClick);
    m_pmOpcoes->addAction(acConfiguracoes);
    m_pmOpcoes->addSeparator();
    // An exclusive group: checking Iniciar or Parar unchecks the other.
    auto *group = new QActionGroup(this);
    group->setExclusive(true);
    miIniciar = m_pmOpcoes->addAction(TerminalIcon(6), QStringLiteral("Iniciar"));
    miIniciar->setObjectName(QStringLiteral("miIniciar"));
    miParar = m_pmOpcoes->addAction(TerminalIcon(7), QStringLiteral("Parar"));
    miParar->setObjectName(QStringLiteral("miParar"));
    for (QAction *a : {miIniciar, miParar}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    // The menu starts in the stopped state until the first tick or Iniciar.
    miParar->setChecked(true);
    connect(miIniciar, &QAction::triggered, this, &T_fmPRBrenvo::acIniciarExecute);
    connect(miParar, &QAction::triggered, this, &T_fmPRBrenvo::acPararExecute);
    m_pmOpcoes->addSeparator();
    miSobre = m_pmOpcoes->addAction(QStringLiteral("Sobre..."));
    miSobre->setObjectName(QStringLiteral("miSobre"));
    connect(miSobre, &QAction::triggered, this, &T_fmPR::meAjuSobreClick);
    miSair = m_pmOpcoes->addAction(QStringLiteral("Sair"));
    miSair->setObjectName(QStringLiteral("miSair"));
    connect(miSair, &QAction::triggered, this, &T_fmPRBrenvo::miSairClick);

    // The menu's "Sair" of this window is the pop-up's: closing the window only hides it.
    setMenuCommand(QStringLiteral("meArqSair"), [this] { miSairClick(); });

    // The tray icon, image 0 while the window is being created.
    ChangeIconIndex(TIntakeCycle::IconCreating);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(TerminalIcon(0), this);
        m_tray->setObjectName(QStringLiteral("tiBrenvo"));
        m_tray->setToolTip(TrayTip(0, {}));
        m_tray->setContextMenu(m_pmOpcoes);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // EBrenvo from the toggle is shown through TratarExcecao instead of leaving the slot.
            try {
                if (r == QSystemTrayIcon::DoubleClick)
                    miAbrirClick();
            } catch (const EBrenvo &e) {
                TratarExcecao(e.message());
            }
        });
        m_tray->show();
    }
    // From here on, closing the window only hides it until Sair or logoff sets this flag.
    m_flagClose = false;

    if (m_intake) {
        connect(m_intake, &TIntakeCycle::iconIndexChanged, this, &T_fmPRBrenvo::onIntakeIcon);
        connect(m_intake, &TIntakeCycle::orderListed, this, &T_fmPRBrenvo::addOrder);
        connect(m_intake, &TIntakeCycle::groupNotTaken, this, &T_fmPRBrenvo::onGroupNotTaken);
        connect(m_intake, &TIntakeCycle::groupFailed, this, &T_fmPRBrenvo::onGroupFailed);
        connect(m_intake, &TIntakeCycle::notice, this, &T_fmPRBrenvo::ShowNotice);
    }
    // The intake's own timer: the frame's tick (and whatever it asks) never holds it.
    m_intakeTimer = new QTimer(this);
    m_intakeTimer->setObjectName(QStringLiteral("tmPedidos"));
    m_intakeTimer->setInterval(1000);
    // A precise timer keeps ticks close to the one-second interval.
    m_intakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_intakeTimer, &QTimer::timeout, this, &T_fmPRBrenvo::tmPedidosTimer);
    // Rows written into the inbox wake the intake at once; the timer stays as the bound.
    if (m_intake && DefaultConnection() && DefaultConnection()->isOpen()) {
        m_inboxWatcher = new TInboxWatcher(nullptr, this);
        connect(m_inboxWatcher, &TInboxWatcher::rowsMayHaveArrived, this, &T_fmPRBrenvo::intakeWoken);
        m_inboxWatcher->start();
    }

    // The printers are created before the queue view refreshes and before the intake starts.
    if (criaImpressoras && !AppTerminating())
        criaImpressoras();

    sbStatus()->setPanelWidth(1, 160);
    resize(760, 470);
    m_tickets->refresh();
    if (m_intake && !AppTerminating()) {
        // created() runs before the timer starts, so the first tick follows the intake's own
        // setup.
        m_intake->created();
        m_intakeTimer->start();
    }
}

T_fmPRBrenvo::~T_fmPRBrenvo()
{
    // Signals are disconnected first so that nothing reaches this window while it is being
    // destroyed.
    if (mdiArea())
        disconnect(mdiArea(), nullptr, this, nullptr);
    if (m_intake) {
        m_intake->closing();
        disconnect(m_intake, nullptr, this, nullptr);
    }
    if (m_tray)
        m_tray->hide();
}

void T_fmPRBrenvo::ChangeIconIndex(int index)
{
    // Stores the cycle's image; showImage decides which image is actually shown.
    m_iconIndex = index;
    showImage();
}

QStringList T_fmPRBrenvo::currentFailures() const
{
    QStringList list;
    for (const Failure &f : m_failures)
        if (f.tracked)
            list << f.text;
    // Sorted so the tray tip lists failures in a stable order whatever the container's order.
    list.sort();
    return list;
}

void T_fmPRBrenvo::showImage()
{
    // Idle with an order group that keeps failing: the state's image gets the warning.
    const bool failing = std::any_of(m_failures.cbegin(), m_failures.cend(), [](const Failure &f) { return f.tracked; });
    const int image = failing && m_iconIndex == TIntakeCycle::IconRunning ? kImagemFalha : m_iconIndex;
    // Only the running image is swapped for the failure image. m_trayImage holds what is on
    // screen, so a repeated image sets nothing.
    if (image == m_trayImage)
        return;
    m_trayImage = image;
    const QIcon icon = TerminalIcon(image);
    if (m_tray)
        m_tray->setIcon(icon);
    setWindowIcon(icon);
}

void T_fmPRBrenvo::updateTrayTip()
{
    if (m_tray)
        m_tray->setToolTip(TrayTip(m_pendingTickets, currentFailures()));
}

void T_fmPRBrenvo::onIntakeIcon(int index)
{
    if (index == TIntakeCycle::IconReading) {
        // The failures of the cycle before are complete: those that did not come back
        // are gone.
        failuresGone();
        // Rotation: the keys of this cycle become the ones noteFailure treats as repeated during
        // the next cycle.
        m_failuresBefore = m_failuresNow;
        m_failuresNow.clear();
    } else if ((index == TIntakeCycle::IconRunning || index == TIntakeCycle::IconStopped) && m_intake
               && !m_intake->inTimer()) {
        // Running or stopped reported while the intake is not inside a timer step also settles the
        // failures, without rotating the sets.
        failuresGone();
    }
    // A cycle that ends after "Parar" leaves the service stopped: it shows so.
    if (index == TIntakeCycle::IconRunning && m_intake && m_intake->stopped())
        index = TIntakeCycle::IconStopped;
    ChangeIconIndex(index);
}

void T_fmPRBrenvo::showRunning(bool running)
{
    QPalette pal = m_lvPedidos->palette();
    const QPalette normal = QApplication::palette(m_lvPedidos);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        // Stopped shows the list with a dark red base and white text. Running takes both colours
        // back from the application palette; the inactive highlight set in the constructor is
        // untouched.
        pal.setColor(g, QPalette::Base, running ? normal.color(g, QPalette::Base) : QColor(128, 0, 0));
        pal.setColor(g, QPalette::Text, running ? normal.color(g, QPalette::Text) : QColor(Qt::white));
    }
    m_lvPedidos->setPalette(pal);
    buIniciar->setChecked(running);
    buParar->setChecked(!running);
    (running ? miIniciar : miParar)->setChecked(true);
}

void T_fmPRBrenvo::acIniciarExecute()
{
    if (m_intake)
        m_intake->start();
    // The cycle reports only changes of its own image; a stop during a cycle left the
    // window showing "stopped" while the cycle's image stayed "running".
    ChangeIconIndex(m_intake && m_intake->inTimer() ? m_intake->iconIndex() : int(TIntakeCycle::IconRunning));
    showRunning(true);
}

void T_fmPRBrenvo::acPararExecute()
{
    if (m_intake)
        m_intake->stop();
    ChangeIconIndex(TIntakeCycle::IconStopped);
    showRunning(false);
}

// When the frame has the general settings command, it is used, and a disabled command means the
// user has no right. Without that command only a notice is shown.
void T_fmPRBrenvo::acConfiguracoesExecute()
{
    if (hasMenuCommand(QStringLiteral("meArqConGerais"))) {
        if (QAction *a = item(QStringLiteral("meArqConGerais")); a && a->isEnabled())
            a->trigger();
        else
            RaiseUserError(QStringLiteral("você não tem permissão para alterar as configurações."));
        return;
    }
    Interaction::current().message(
        QStringLiteral("Desculpe, a janela de configurações ainda não está disponível nesta versão do Brenvo."),
        Interaction::Icon::Information);
}

// Runs `step` of the intake unless the program ends, a transaction of someone else is
// open on the main connection (under a dialog that waits for a person) or the progress
// window shows: the cycle then waits for a later tick. Errors are shown after the handler returns.
void T_fmPRBrenvo::runIntake(const std::function<void()> &step)
{
    if (!m_intake || AppTerminating())
        return;
    if (TConnection *c = DefaultConnection(); c && c->inTransaction())
        return;
    // Long work of a window runs on this thread behind the progress window, which lets
    // events through: the cycle waits until it is done.
    if (ProgressShowing())
        return;
    try {
        step();
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        TratarExcecaoDepois(e.message());
    }
}

void T_fmPRBrenvo::tmPedidosTimer()
{
    if (!m_intake)
        return;
    // Read before the tick. If it leaves kNotStarted during this tick, the buttons and the menu
    // are synced once to the intake's state.
    const bool notStarted = m_intake->lastUpdate() == TIntakeCycle::kNotStarted;
    runIntake([this] { m_intake->tick(); });
    // The first tick starts the service by itself.
    if (notStarted && m_intake->lastUpdate() != TIntakeCycle::kNotStarted)
        showRunning(!m_intake->stopped());
    // Stays are checked on every tick, whether or not the intake step ran.
    runStays();
}

void T_fmPRBrenvo::runStays()
{
    if (AppTerminating())
        return;
    // Under someone else's open transaction (a dialog's) the check waits for a later tick.
    if (TConnection *c = DefaultConnection(); !c || !c->isOpen() || c->inTransaction())
        return;
    try {
        const TStayCheckResult r = LancaPermanencias();
        // Each posted charge appears in the list as an order.
        for (const TStayCharge &charge : r.posted)
            addStayCharge(charge);
        // A posting that keeps failing is said when it begins, not at every check.
        QSet<QString> now;
        for (const QString &error : r.errors) {
            now.insert(error);
            if (!m_stayErrors.contains(error))
                noteFailure(error, error, false);
        }
        // Only a check that ends as Checked replaces the remembered set of errors; any other state
        // keeps the previous set.
        if (r.state == TStayCheckResult::Checked)
            m_stayErrors = now;
        // A good run resets the last error, so the same exception is shown again if it comes back
        // after a success.
        m_lastStayError.clear();
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        // An exception equal to the previous one is not shown again, so a persistent failure does
        // not open a box on every tick.
        if (e.message() != m_lastStayError)
            TratarExcecaoDepois(e.message());
        m_lastStayError = e.message();
    }
}

void T_fmPRBrenvo::addStayCharge(const TStayCharge &charge)
{
    // Builds a one-item order and formats it the same way as intake orders. Product details are
    // added only when InfoProduto finds the product.
    TInfoPedido_Produto it;
    it.AProduto = charge.Produto;
    it.AQDE = charge.QDE;
    it.APreco = charge.Preco;
    it.APrecoTotal = charge.PrecoTotal;
    QHash<qint32, TInfoProduto> products;
    TInfoProduto produto;
    if (InfoProduto(charge.Produto, produto))
        products.insert(charge.Produto, produto);
    addOrder(OrderListLines(ConfigFormatoDaMultiunidade(), charge.Pedido, QDateTime::currentDateTime(),
                            QStringLiteral("permanência do atendimento %1").arg(charge.Atendimento), {it}, products));
}

void T_fmPRBrenvo::intakeWoken()
{
    runIntake([this] { m_intake->wake(); });
}

void T_fmPRBrenvo::addOrder(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // The first line is the order's header: bold, with the header image, spanning all columns.
    auto *header = new QTreeWidgetItem(m_lvPedidos);
    header->setText(colProduto, lines.first());
    header->setIcon(colProduto, TerminalIcon(TIntakeCycle::kHeaderImage));
    QFont bold = m_lvPedidos->font();
    bold.setBold(true);
    header->setFont(colProduto, bold);
    header->setFirstColumnSpanned(true);
    for (int i = 1; i < lines.size(); ++i) {
        // Each further line is split at tabs into at most five columns, and extra fields are
        // ignored. Example: "Café\t3,00\t2\tUN\t6,00" fills Produto through Preço Total.
        const QStringList f = lines.at(i).split(QLatin1Char('\t'));
        auto *it = new QTreeWidgetItem(m_lvPedidos);
        for (int c = 0; c < 5 && c < f.size(); ++c)
            it->setText(c, f.at(c));
        it->setToolTip(colProduto, f.value(colProduto));
        it->setIcon(colProduto, TerminalIcon(TIntakeCycle::kItemImage));
        for (int c : {colPreco, colQde, colPrecoTotal})
            it->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // The item number: items are listed in the order of their numbers.
        it->setData(colProduto, Qt::UserRole, i);
    }
    // Scrolls to the last row so the newest order stays in view.
    m_lvPedidos->scrollToItem(m_lvPedidos->topLevelItem(m_lvPedidos->topLevelItemCount() - 1));
}

void T_fmPRBrenvo::onGroupNotTaken(qint32 atendimento, int rows, const QString &reason, const QString &message)
{
    // Its groupFailed follows at once: it is this one.
    m_lastNotTaken = message;
    noteFailure(message, CashierFailureText(atendimento, rows, reason), true);
}

void T_fmPRBrenvo::onGroupFailed(const QString &message)
{
    // Skips the single groupFailed that repeats the message just handled by onGroupNotTaken. The
    // marker is cleared, so only that one is skipped.
    if (!m_lastNotTaken.isNull() && message == m_lastNotTaken) {
        m_lastNotTaken = QString();
        return;
    }
    noteFailure(message, message, false);
}

QTreeWidgetItem *T_fmPRBrenvo::addMarkedLine(const QString &text, int image)
{
    auto *line = new QTreeWidgetItem(m_lvPedidos);
    line->setText(colProduto, text);
    line->setToolTip(colProduto, text);
    line->setIcon(colProduto, TerminalIcon(image));
    line->setFirstColumnSpanned(true);
    line->setData(colProduto, kMarkedLineRole, true);
    m_lvPedidos->scrollToItem(line);
    return line;
}

void T_fmPRBrenvo::noteFailure(const QString &key, const QString &text, bool tracked)
{
    // A group that fails stays in the inbox and fails again at every cycle: the box is
    // shown when the failure appears, not again while it repeats; its line stays and
    // counts the attempts.
    const bool repeated = m_failuresBefore.contains(key) || m_failuresNow.contains(key);
    m_failuresNow.insert(key);
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    auto it = m_failures.find(key);
    // A first sighting gets its own bold red line. The tooltip adds the key when it differs from
    // the text shown.
    if (it == m_failures.end()) {
        Failure f;
        f.text = text;
        f.tracked = tracked;
        f.line = addMarkedLine(text, kImagemAviso);
        QFont bold = m_lvPedidos->font();
        bold.setBold(true);
        f.line->setFont(colProduto, bold);
        f.line->setForeground(colProduto, QColor(170, 20, 20));
        f.line->setToolTip(colProduto, text == key ? text : text + QStringLiteral("\n\n") + key);
        it = m_failures.insert(key, f);
    }
    Failure &f = it.value();
    ++f.times;
    // Example: the third attempt, at 10:15:02, shows "text (3 tentativas, a última às 10:15:02)".
    if (f.times > 1)
        f.line->setText(colProduto, QStringLiteral("%1 (%2 tentativas, a última às %3)").arg(f.text).arg(f.times).arg(now));
    // Tracked failures stay in m_failures until failuresGone, so their line keeps counting.
    // Untracked ones are dropped right away, so each repeat adds a fresh line while the box is
    // still held back by m_failuresNow.
    if (tracked) {
        showImage();
        updateTrayTip();
    } else {
        // Said once: a failure of another kind is reported when it begins.
        m_failures.erase(it);
    }
    if (repeated)
        return;
    // Tracked failures get the added note that the items are still waiting.
    TratarExcecaoDepois(tracked ? text + QStringLiteral(".\n\nOs itens continuam aguardando e entram nos pedidos assim "
                                                          "que o problema for resolvido.")
                                : text);
}

void T_fmPRBrenvo::failuresGone()
{
    bool changed = false;
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm"));
    // A tracked failure not seen in the current cycle is marked resolved with the time, greyed out
    // and forgotten, for example "text (resolvido às 14:05)". Untracked entries are passed over.
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        if (!it.value().tracked || m_failuresNow.contains(it.key())) {
            ++it;
            continue;
        }
        QTreeWidgetItem *line = it.value().line;
        line->setText(colProduto, QStringLiteral("%1 (resolvido às %2)").arg(it.value().text, now));
        line->setIcon(colProduto, QIcon());
        line->setForeground(colProduto, m_lvPedidos->palette().brush(QPalette::Disabled, QPalette::Text));
        line->setFont(colProduto, m_lvPedidos->font());
        it = m_failures.erase(it);
        changed = true;
    }
    // The icon and the tip are refreshed only when something was resolved.
    if (changed) {
        showImage();
        updateTrayTip();
    }
}

void T_fmPRBrenvo::ShowNotice(const QString &text)
{
    QTreeWidgetItem *line = addMarkedLine(text, kImagemAviso);
    // Notices use the warning image but blue text, and they are never kept as failures.
    line->setForeground(colProduto, QColor(20, 60, 150));
}

void T_fmPRBrenvo::updateAbrirCaption()
{
    // The caption reads Fechar only while the window is visible and not minimised.
    miAbrir->setText(CaptionAbrirFechar(isVisible() && !isMinimized()));
}

void T_fmPRBrenvo::showEvent(QShowEvent *event)
{
    T_fmPR::showEvent(event);
    updateAbrirCaption();
}

void T_fmPRBrenvo::hideEvent(QHideEvent *event)
{
    T_fmPR::hideEvent(event);
    miAbrir->setText(CaptionAbrirFechar(false));
}

void T_fmPRBrenvo::changeEvent(QEvent *event)
{
    T_fmPR::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        updateAbrirCaption();
}

void T_fmPRBrenvo::miAbrirClick()
{
    // Toggles the window. A minimised window counts as closed, so it is brought back with
    // showNormal and brought to the front.
    if (isVisible() && !isMinimized()) {
        hide();
        miAbrir->setText(CaptionAbrirFechar(false));
    } else {
        showNormal();
        raise();
        activateWindow();
        miAbrir->setText(CaptionAbrirFechar(true));
    }
}

void T_fmPRBrenvo::miSairClick()
{
    // m_flagClose lets FormCloseQuery allow a real close. If the close is still refused, the flag
    // is reset so that a later close of the window only hides it again.
    m_flagClose = PerguntaSimNao(QStringLiteral("Você realmente deseja sair do sistema Brenvo?"), false,
                                 Interaction::Icon::Warning);
    if (m_flagClose && !close())
        m_flagClose = false;
}

bool T_fmPRBrenvo::CloseForLogoff()
{
    // Logoff closes for real without asking. On refusal the flag is reset and false is returned.
    m_flagClose = true;
    const bool ok = close();
    if (!ok)
        m_flagClose = false;
    return ok;
}

bool T_fmPRBrenvo::FormCloseQuery()
{
    // The base checks run first. Only with m_flagClose does the close proceed; otherwise the
    // window is hidden, or minimised, and the close is refused.
    if (!T_fmPR::FormCloseQuery())
        return false;
    if (m_flagClose)
        return true;
    if (m_tray) {
        hide();
    } else {
        // Without a notification area a hidden window could not be found again.
        showMinimized();
        sayNoTrayOnce();
    }
    miAbrir->setText(CaptionAbrirFechar(false));
    return false;
}

void T_fmPRBrenvo::FormClose()
{
    // The timer stops first so no tick runs the intake while it is closing.
    m_intakeTimer->stop();
    if (m_intake)
        m_intake->closing();
    T_fmPR::FormClose();
    if (m_tray)
        m_tray->hide();
}

void T_fmPRBrenvo::ScreenActiveFormChange()
{
    T_fmPR::ScreenActiveFormChange();
    if (m_pages) {
        // The Janelas tab shows only while child forms exist, and it comes to the front when one
        // of them is active.
        const bool any = !childForms().isEmpty();
        m_pages->setTabVisible(pgJanelas, any);
        if (any && mdiArea()->activeSubWindow())
            m_pages->setCurrentIndex(pgJanelas);
    }
}

void T_fmPRBrenvo::sayNoTrayOnce()
{
    // Said once per window, and never when a tray icon exists.
    if (m_noTraySaid || m_tray)
        return;
    m_noTraySaid = true;
    Interaction::current().message(
        QStringLiteral("Esta área de trabalho não tem área de notificação: o Brenvo fica aberto como uma janela comum. "
                       "Fechar a janela só a minimiza; para encerrar o serviço use Arquivo, Sair."),
        Interaction::Icon::Information);
}
