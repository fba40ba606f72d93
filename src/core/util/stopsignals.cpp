/*
 * Turns SIGTERM and SIGINT into the received signal through a socket pair: the handler writes the
 * signal number as one byte to one end, and a QSocketNotifier on the other end wakes the event
 * loop. install returns the existing watcher when one exists, so there is at most one per process.
 */
#include "core/util/stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_fd[2] = {-1, -1};
TStopSignals *g_instance = nullptr;

void OnSignal(int signal)
{
    // The next one ends the process at once.
    std::signal(signal, SIG_DFL);
    const char b = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_fd[0], &b, 1);
}

} // namespace

TStopSignals *TStopSignals::install(QObject *parent)
{
    if (g_instance)
        return g_instance;
    // When the pair cannot be made, no handler is installed and the signals keep their previous
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fd) != 0)
        return nullptr;
    g_instance = new TStopSignals(parent);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return g_instance;
}

TStopSignals::TStopSignals(QObject *parent) : QObject(parent)
{
    m_notifier = new QSocketNotifier(g_fd[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TStopSignals::readSignal);
}

TStopSignals::~TStopSignals()
{
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    // Clearing the pointer lets a later install make a new watcher.
    g_instance = nullptr;
}

QString TStopSignals::signalName(int signal)
{
    switch (signal) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    default: return QStringLiteral("sinal %1").arg(signal);
    }
}

void TStopSignals::readSignal()
{
    char b = 0;
    // The byte is read as unsigned so numbers above 127 are not turned negative.
    if (::read(g_fd[1], &b, 1) == 1)
        emit received(int(static_cast<unsigned char>(b)));
}
