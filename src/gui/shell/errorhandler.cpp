/*
 * Keeps the main window pointer and a queue of error messages. notify catches the exceptions of
 * events and slots; TratarExcecaoDepois logs each one and posts a single queued call to
 * ShowWaitingErrors, which then shows the waiting messages one by one, each box blocking until it
 * is answered. TratarExcecao logs and shows at once instead. After DropWaitingErrors, messages are
 * only logged.
 */
#include "gui/shell/errorhandler.h"

#include "gui/shell/fmsplash.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace {

QPointer<QWidget> g_main;

// The deferred boxes: those waiting, the one open, and whether a call to show them is
// posted.
QStringList g_waiting;
QString g_open;
bool g_posted = false;
bool g_ending = false;

void ShowErrorBox(const QString &message)
{
    if (QWidget *w = g_main; w && !AppTerminating()) {
        if (w->isMinimized())
            w->showNormal();
        if (w->isHidden())
            w->show();
        w->raise();
        w->activateWindow();
    }
    // The splash makes way when another window is active.
    if (QApplication::activeWindow() && QApplication::activeWindow() != T_fmSplash::instance())
        T_fmSplash::HideSplash();
    Interaction::current().message(message, Interaction::Icon::Error);
}

void ShowWaitingErrors()
{
    // Cleared first, so an error raised while a box is open posts a new call; that call returns at
    // once and the loop below picks the message up.
    g_posted = false;
    // A box is open further down the stack: it shows the rest once it is answered.
    if (!g_open.isNull())
        return;
    // g_ending is tested each round, so a DropWaitingErrors made while a box is open stops the
    // loop after that box.
    while (!g_waiting.isEmpty() && !g_ending) {
        g_open = g_waiting.takeFirst();
        ShowErrorBox(g_open);
        g_open = QString();
    }
}

} // namespace

TAplicacao::TAplicacao(int &argc, char **argv) : QApplication(argc, argv) {}

bool TAplicacao::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        TratarExcecaoDepois(e.message());
    } catch (const std::exception &e) {
        TratarExcecaoDepois(QString::fromLocal8Bit(e.what()));
    }
    // After an exception the event is reported as not handled.
    return false;
}

void SetJanelaPrincipal(QWidget *window) { g_main = window; }
QWidget *JanelaPrincipal() { return g_main; }

void TratarExcecao(const QString &message)
{
    LogLine(LogLevel::Error, message);
    ShowErrorBox(message);
}

void TratarExcecaoDepois(const QString &message)
{
    LogLine(LogLevel::Error, message);
    if (g_ending || message == g_open || g_waiting.contains(message))
        return;
    g_waiting << message;
    // Without an application object nothing is posted: the message stays waiting and g_posted
    // stays false, so the next call tries again.
    if (!g_posted && QCoreApplication::instance()) {
        g_posted = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowWaitingErrors, Qt::QueuedConnection);
    }
}

void DropWaitingErrors()
{
    g_ending = true;
    g_waiting.clear();
}

int WaitingErrorCount() { return int(g_waiting.size()) + (g_open.isNull() ? 0 : 1); }
