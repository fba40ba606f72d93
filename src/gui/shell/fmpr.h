#pragma once
// The main frame of the suite's programs (T_fmPR): the main menu with its fixed commands
// (security, messages, backups, configuration, procedures, windows, help), the status
// bar (message line, CAPS, NUM), the one-second timer and the reaction to the system
// messages of the other windows of this computer.
//
// Menu items are QActions named after their components ("meArqSair" ...); the rights
// model keeps or hides them (AplicarDireitosAoMenu). An item whose window does not exist
// in this program yet stays in the menu, governed by the rights like the others, but
// disabled with the hint that it is not available; setMenuCommand gives it its command.
//
// The timer (tmPrincipal, 1000 ms) shows the lock keys and the message line, and asks for
// the unread-message check (CheckNewMessages: "Existem 3 mensagens não lidas ... Você quer
// vê-las agora?", Yes opens the message box) on its third tick, and again three ticks
// after a system message 50 (a new internal message) from another connection for the
// logged-in user. A tick that finds the main connection inside a transaction does nothing.
// The question waits for a person, so it never runs inside the tick: it is posted and
// runs after the tick returned, one at a time (asked for while one is open, it runs once
// more after that one was answered). Timers keep firing while it is open.
//
// The frame is a T_fm (keyboard behaviours, list layouts in the preferences file) that
// does not restore its position. It owns the station messenger (msMensagens) when the
// program set a starter (SetMessengerStarter): started when the frame is created, it is
// the process's messenger, and texts other stations send to this one are shown as plain
// text. A messenger that could not start is said once in the window (ShowNotice, on the
// first tick).
// "Mensagens" opens the message box; meNetSendClick opens "Mensagem via rede".
//
// Closing asks "Você realmente deseja encerrar o aplicativo <produto>?" (not in debug
// mode, "/D"), then waits for the statements still running on the database. EndSession
// ends the program without asking (a stop signal, the end of the desktop session).
#include "gui/forms/fm.h"
#include "gui/shell/keyboardstate.h"
#include "core/util/mymessage.h"

#include <QDateTime>
#include <QEvent>
#include <QHash>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolButton;
class TMainMessenger;
class TMessenger;
class TNewMessageWatch;
class TStatusBarPR;

// The event a child form receives right after CreateChildForm showed it.
inline const QEvent::Type kEventoFormularioAberto = QEvent::Type(QEvent::User + 1);

// The text of the hint of an item whose window is not in this version.
QString TextoNaoDisponivel();
// The maker's contact line of the status bar.
QString LinhaDeContato();

class T_fmPR : public T_fm {
    Q_OBJECT
public:
    explicit T_fmPR(QWidget *parent = nullptr);
    ~T_fmPR() override;

    // ---- menu --------------------------------------------------------------------
    QMenuBar *mmPrincipal() const;
    // The item (or sub-menu item) with that component name, or null.
    QAction *item(const QString &name) const;
    // Gives an item its command; the item becomes usable when the rights keep it.
    void setMenuCommand(const QString &name, std::function<void()> command);
    bool hasMenuCommand(const QString &name) const { return m_commands.contains(name); }
    // Removes the item from its menu, disables it, its action and every item below it.
    static void RemoveMenuItem(QAction *item);

    // ---- status bar, timer, hints ------------------------------------------------
    TStatusBarPR *sbStatus() const { return m_status; }
    QTimer *tmPrincipal() const { return m_timer; }
    QDateTime lastHint() const { return m_lastHint; }
    // The keyboard reader of the CAPS and NUM panels (tests replace it).
    void setKeyboardState(std::function<TEstadoDoTeclado()> reader) { m_keyboard = std::move(reader); }

    // ---- messages ----------------------------------------------------------------
    // The unread-message check; empty: CheckNewMessages of the message box (when the
    // database is open).
    void setUnreadMessageCheck(std::function<void()> check) { m_unreadCheck = std::move(check); }
    // Called with every system message the frame receives (OnMessage).
    void setOnMessage(std::function<void(const TMyMessage &)> handler) { m_onMessage = std::move(handler); }
    // The tick counter of the unread-message check (the messenger's tag).
    int messageTicks() const;

    // How frames made from now on start the station messenger (the program sets it once;
    // empty, the default: frames have no messenger). The reporting one also says why it
    // could not start (in *problem, for the person at the station).
    static void SetMessengerStarter(std::function<std::unique_ptr<TMessenger>()> starter);
    static void SetReportingMessengerStarter(std::function<std::unique_ptr<TMessenger>(QString *problem)> starter);
    // The frame's messenger, which is the process's; null when there is none.
    TMainMessenger *msMensagens() const;
    // Why the messenger could not start (empty when it runs or none was asked for).
    QString messengerProblem() const { return m_messengerProblem; }
    // True while the unread-message question is open.
    bool unreadCheckOpen() const { return m_unreadCheckOpen; }

    // ---- child forms -------------------------------------------------------------
    QMdiArea *mdiArea() const { return m_mdi; }
    // Opens a form of class T as a child of the frame, bringing an open one of that class
    // (or a descendant) forward instead unless `novo`.
    template <class T>
    void CreateChildForm(T *&form, bool novo = false)
    {
        form = nullptr;
        QWidget *w = CreateChildForm(T::staticMetaObject, [](QWidget *owner) -> QWidget * { return new T(owner); }, novo);
        form = qobject_cast<T *>(w);
    }
    QWidget *CreateChildForm(const QMetaObject &formClass, const std::function<QWidget *(QWidget *owner)> &factory,
                             bool novo);
    QList<QWidget *> childForms() const;

public slots:
    // The timer tick.
    virtual void tmPrincipalTimer();
    // Ends the program as "Sair" answered Yes does, without a question: open dialogs are
    // answered No first, and the window closes once the handlers that opened them have
    // returned (from the main event loop).
    void EndSession();
    void meArqEfetuarLogoffClick();
    void meAjuSobreClick();
    // "Mensagens": the message box (one per process).
    void meArqMensagensClick();
    // "Mensagem via rede" through the frame's messenger (no menu item is bound to it).
    void meNetSendClick();
    // "Permissões" (the security administration) and "Nova Senha".
    void meArqSegPermissoesClick();
    void meArqSegNovaSenhaClick();

signals:
    // The frame closed for a logoff: the program is to start again for another user.
    void logoffRequested();
    // The frame closed for good.
    void closed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Creation steps a descendant may extend.
    virtual void FormShow();
    // The close question and the wait for running statements; false cancels the close.
    virtual bool FormCloseQuery();
    virtual void FormClose();
    // A close that really ends the program (logoff). The tray window lets it through.
    virtual bool CloseForLogoff() { return close(); }
    // True once EndSession was asked for: nothing more is asked.
    bool EndingSession() const { return m_endingSession; }
    // A notice for the person at the station that stays in the window (shown once by the
    // caller). The frame shows a box that does not wait; the tray window lists it.
    virtual void ShowNotice(const QString &text);
    virtual void ScreenActiveFormChange();
    virtual void ScreenActiveControlChange(QWidget *now);
    // System messages of the station's windows.
    virtual void OnSystemMessage(TMyMessage &message);
    void LayoutStatusBar();
    // Posts the unread-message check (see above).
    void RequestUnreadMessageCheck();
    void RunUnreadMessageCheck();
    // The frame is maximised when shown (the tray window keeps its own size).
    bool m_maximizeOnShow = true;
    // The "Janelas" entries of the open children, rebuilt when the menu opens.
    void RebuildWindowList();

private:
    void FormCreate();
    void BuildMenu();
    QAction *addItem(QMenu *menu, const QString &name, const QString &caption, const QString &hint = QString(),
                     const QKeySequence &shortcut = QKeySequence());
    QMenu *addSubMenu(QMenu *menu, const QString &name, const QString &caption, const QString &hint = QString());
    void addSeparator(QMenu *menu);
    void markUnavailable();
    void tile(Qt::Orientation orientation);
    void arrangeIcons();

    QMenuBar *m_menu = nullptr;
    QToolButton *m_userButton = nullptr;
    QAction *meUsuario = nullptr;
    QMenu *meJanelas = nullptr;
    QList<QAction *> m_windowEntries;
    QHash<QString, QAction *> m_items;
    QHash<QString, std::function<void()>> m_commands;
    QHash<QString, QString> m_hints;
    TStatusBarPR *m_status = nullptr;
    QTimer *m_timer = nullptr;
    QMdiArea *m_mdi = nullptr;
    QDateTime m_lastHint;
    QString m_currentHint;
    bool m_helpExists = false;
    QString m_helpFile;
    TNewMessageWatch *m_watch = nullptr;
    std::unique_ptr<TMessenger> m_messenger;
    QString m_messengerProblem;
    bool m_messengerProblemSaid = false;
    std::function<void()> m_unreadCheck;
    bool m_unreadCheckPosted = false;
    bool m_unreadCheckOpen = false;
    bool m_unreadCheckAgain = false;
    bool m_endingSession = false;
    bool m_closed = false;
    int m_endLevel = 0;   // the event-loop level the end waits for
    int m_endPolls = 0;
    void endWhenUnwound();
    std::function<void(const TMyMessage &)> m_onMessage;
    std::function<TEstadoDoTeclado()> m_keyboard;
    QMetaObject::Connection m_focusConnection;
};

// Opens a dialog of class T modally: created with the hour-glass cursor, shown unless
// its creation set its property "tag" to -1 (it refused to open), then released; the
// variable is cleared in every case. The factory makes the dialog for the parent (for
// dialogs whose constructor takes more than the parent).
template <class T, class Factory>
void MostraModal(T *&form, QWidget *parent, Factory factory)
{
    struct Clear {
        T *&f;
        ~Clear()
        {
            delete f;
            f = nullptr;
        }
    } clear{form};
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        form = factory(parent);
    } catch (...) {
        QGuiApplication::restoreOverrideCursor();
        throw;
    }
    QGuiApplication::restoreOverrideCursor();
    if (form->property("tag").toInt() != -1)
        form->exec();
}

template <class T>
void MostraModal(T *&form, QWidget *parent = nullptr)
{
    MostraModal(form, parent, [](QWidget *p) { return new T(p); });
}
