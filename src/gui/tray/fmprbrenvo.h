#pragma once
// The service's window (T_fmPRBrenvo): lives in the notification area and shows the
// orders that the intake cycle took, one header line per order and one line per item.
//
// The window adds no logic to the cycle: its own one-second timer (tmPedidos, apart from
// the frame's tmPrincipal, so that nothing the frame's tick does can hold the orders back)
// ticks the cycle (TIntakeCycle::tick), "Iniciar" and "Parar" start and stop it (a running
// cycle finishes), and the cycle's state is shown by the tray image (0 creating, 1
// stopped, 2 running and idle, 3 reading, 4 rows found), the list's colour (maroon while
// stopped) and the pressed button. A tick that finds the main connection inside a
// transaction (someone else's, under an open dialog) waits for the next one. An error of
// the tick is shown after the tick returned.
//
// An order group that the cycle leaves in the inbox is said in the cashier's words
// ("Atendimento 999 não cadastrado: 1 item não importado") in a marked line of the
// orders list, which stays and counts the attempts while the failure repeats, and in the
// tray: its image gets the warning mark (image 10) and its tooltip names the failure. The
// box comes once, when the failure appears. A failure that did not come back in a whole
// cycle is marked as gone. Other failures the cycle reports (a ticket or bill print, the
// connection) get a marked line and a box once.
//
// Closing the window with its close button asks the frame's question and then only hides
// the window (the service goes on); "Sair" asks "Você realmente deseja sair do sistema
// Brenvo?" and then really closes. Where the desktop has no notification area the window
// stays a normal window (the close button minimises it) and says so once.
//
// The production tickets waiting for a printer are listed on a second page, with the
// commands to try again, reprint and drop.
//
// Every tick also offers the stay charges of the rooms (core/printing/stays.h), whether
// the intake runs or is stopped; the check itself runs at most once a minute, and each
// charge it posts is listed like an order.
#include "gui/shell/fmpr.h"

#include <QHash>
#include <QSet>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TIntakeCycle;
struct TStayCharge;
class TTicketQueue;
class TTicketView;

class T_fmPRBrenvo : public T_fmPR {
    Q_OBJECT
public:
    // `intake` is the process's intake cycle (not owned); `criaImpressoras` creates the
    // cash-register and production printers after the frame's creation.
    explicit T_fmPRBrenvo(TIntakeCycle *intake, TTicketQueue *queue = nullptr,
                          const std::function<void()> &criaImpressoras = {}, QWidget *parent = nullptr);
    ~T_fmPRBrenvo() override;

    QTreeWidget *lvPedidos() const { return m_lvPedidos; }
    TTicketView *filaDeImpressao() const { return m_tickets; }
    QTabWidget *paginas() const { return m_pages; }
    QMenu *pmOpcoes() const { return m_pmOpcoes; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    QTimer *tmPedidos() const { return m_intakeTimer; }
    // The image of the service's state (index of imTerminal): 0 to 4 as above.
    int iconIndex() const { return m_iconIndex; }
    // The image the tray and the window show: the state's, or kImagemFalha while an order
    // group keeps failing and the service is idle.
    int trayImage() const { return m_trayImage; }
    static constexpr int kImagemFalha = 10;
    // The order groups failing now (their texts in the cashier's words).
    QStringList currentFailures() const;
    bool flagClose() const { return m_flagClose; }
    // True when the desktop has a notification area (the window hides into it).
    bool usesTray() const { return m_tray != nullptr; }

    QAction *acIniciar = nullptr;
    QAction *acParar = nullptr;
    QAction *acConfiguracoes = nullptr;
    QToolButton *buIniciar = nullptr;
    QToolButton *buParar = nullptr;
    QToolButton *buConfiguracoes = nullptr;
    QAction *miAbrir = nullptr;
    QAction *miIniciar = nullptr;
    QAction *miParar = nullptr;
    QAction *miSobre = nullptr;
    QAction *miSair = nullptr;

    // The caption of the pop-up's first item for a window that is shown or not.
    static QString CaptionAbrirFechar(bool shown);

public slots:
    // The intake's tick (tmPedidos).
    void tmPedidosTimer();
    // A wake-up from the inbox: a cycle now when the service runs.
    void intakeWoken();
    void acIniciarExecute();
    void acPararExecute();
    void acConfiguracoesExecute();
    // The pop-up's default item: hides a shown window, shows a hidden one.
    void miAbrirClick();
    void miSairClick();

protected:
    bool FormCloseQuery() override;
    void FormClose() override;
    bool CloseForLogoff() override;
    void ScreenActiveFormChange() override;
    void ShowNotice(const QString &text) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Failure {
        QTreeWidgetItem *line = nullptr;
        QString text;
        int times = 0;
        bool tracked = false;   // an order group: it repeats at every cycle until it is gone
    };
    void ChangeIconIndex(int index);
    void showImage();
    void updateTrayTip();
    void updateAbrirCaption();
    void onIntakeIcon(int index);
    void addOrder(const QStringList &lines);
    void onGroupNotTaken(qint32 atendimento, int rows, const QString &reason, const QString &message);
    void onGroupFailed(const QString &message);
    void noteFailure(const QString &key, const QString &text, bool tracked);
    void failuresGone();
    QTreeWidgetItem *addMarkedLine(const QString &text, int image);
    void showRunning(bool running);
    // The stay charges, offered at every tick (the check itself runs once a minute at
    // most), and their lines in the orders list.
    void runStays();
    void addStayCharge(const TStayCharge &charge);
    void sayNoTrayOnce();

    TIntakeCycle *m_intake;
    TTicketQueue *m_queue;
    QTreeWidget *m_lvPedidos = nullptr;
    TTicketView *m_tickets = nullptr;
    QTabWidget *m_pages = nullptr;
    QMenu *m_pmOpcoes = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    void runIntake(const std::function<void()> &step);
    QTimer *m_intakeTimer = nullptr;
    class TInboxWatcher *m_inboxWatcher = nullptr;
    int m_iconIndex = -1;
    int m_trayImage = -1;
    int m_pendingTickets = 0;
    bool m_flagClose = false;
    bool m_noTraySaid = false;
    QSet<QString> m_failuresNow, m_failuresBefore;
    QHash<QString, Failure> m_failures;   // by the cycle's message
    QString m_lastNotTaken;               // the message of the group reported just before
    QSet<QString> m_stayErrors;           // postings of stays failing at the last check
    QString m_lastStayError;              // the last error of the stay check, said once
};

// An order group left in the inbox, as the cashier reads it: "Atendimento 999 não
// cadastrado: 1 item não importado"; a reason that does not name the service gets it:
// "Atendimento inativo: 2 itens do atendimento 12 não importados".
QString CashierFailureText(qint32 atendimento, int rows, const QString &reason);
