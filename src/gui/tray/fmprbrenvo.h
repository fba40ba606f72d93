#pragma once
// The service's window (T_fmPRBrenvo): lives in the notification area and shows the
// orders that the intake cycle took, one header line per order and one line per item.
//
// The window adds no logic to the cycle: the frame's one-second timer ticks the cycle
// (TIntakeCycle::tick), "Iniciar" and "Parar" start and stop it (a running cycle
// finishes), and the cycle's state is shown by the tray image (0 creating, 1 stopped,
// 2 running and idle, 3 reading, 4 rows found), the list's colour (maroon while stopped)
// and the pressed button.
//
// Closing the window with its close button asks the frame's question and then only hides
// the window (the service goes on); "Sair" asks "Você realmente deseja sair do sistema
// Brenvo?" and then really closes. Where the desktop has no notification area the window
// stays a normal window (the close button minimises it) and says so once.
//
// The production tickets waiting for a printer are listed on a second page, with the
// commands to try again, reprint and drop.
#include "gui/shell/fmpr.h"

#include <QSet>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TIntakeCycle;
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
    // The tray image now shown (index of imTerminal).
    int iconIndex() const { return m_iconIndex; }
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
    void tmPrincipalTimer() override;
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

private:
    void ChangeIconIndex(int index);
    void onIntakeIcon(int index);
    void addOrder(const QStringList &lines);
    void onGroupFailed(const QString &message);
    void showRunning(bool running);
    void sayNoTrayOnce();

    TIntakeCycle *m_intake;
    TTicketQueue *m_queue;
    QTreeWidget *m_lvPedidos = nullptr;
    TTicketView *m_tickets = nullptr;
    QTabWidget *m_pages = nullptr;
    QMenu *m_pmOpcoes = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    int m_iconIndex = -1;
    bool m_flagClose = false;
    bool m_noTraySaid = false;
    QSet<QString> m_failuresNow, m_failuresBefore;
};
