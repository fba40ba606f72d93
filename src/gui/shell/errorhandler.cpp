#include "gui/shell/errorhandler.h"

#include "gui/shell/fmsplash.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget> g_main;
} // namespace

TAplicacao::TAplicacao(int &argc, char **argv) : QApplication(argc, argv) {}

bool TAplicacao::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbortSilently &) {
    } catch (const EBrenvo &e) {
        TratarExcecao(e.message());
    } catch (const std::exception &e) {
        TratarExcecao(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

void SetJanelaPrincipal(QWidget *window) { g_main = window; }
QWidget *JanelaPrincipal() { return g_main; }

void TratarExcecao(const QString &message)
{
    LogLine(LogLevel::Error, message);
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
