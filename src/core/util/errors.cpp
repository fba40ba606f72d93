/*
 * Builds and raises the program's error messages. User errors get a "Desculpe, " prefix unless the
 * text already opens with one of the two apologies. A fatal stop sets the shared terminating flag,
 * shows its message, and then either exits with status 1 or throws EAbortSilently.
 */
#include "core/util/errors.h"
#include "core/ui/interaction.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>

namespace {
std::atomic_bool g_terminating{false};
}

QString UserErrorText(const QString &text)
{
    if (text.startsWith(QStringLiteral("Desculpe, ")) || text.startsWith(QStringLiteral("Perdão, ")))
        return text;
    return QStringLiteral("Desculpe, ") + text;
}

void RaiseUserError(const QString &text)
{
    throw EBrenvo(UserErrorText(text));
}

QString FatalStopText(const QString &message)
{
    return message + QStringLiteral("\n\nO aplicativo será finalizado.");
}

bool AppTerminating() { return g_terminating.load(); }
void SetAppTerminating(bool on) { g_terminating.store(on); }

void FatalStop(const QString &message, bool halt)
{
    // The flag is set before the message is shown, so anything that checks AppTerminating while
    // the message is up already sees it set.
    SetAppTerminating(true);
    Interaction::current().fatalError(FatalStopText(message));
    if (halt) {
        if (QCoreApplication::instance())
            QCoreApplication::exit(1);
        // std::exit ends the process without returning to the event loop.
        std::exit(1);
    }
    if (QCoreApplication::instance())
        QCoreApplication::exit(1);
    throw EAbortSilently();
}
