/*
 * Speaks the service manager's datagram notification protocol and reads its watchdog settings,
 * both from the environment only. SdNotify turns NOTIFY_SOCKET into a Unix datagram address and
 * sends one message. SdWatchdogIntervalMs converts WATCHDOG_USEC into milliseconds when the
 * watchdog is meant for this process.
 */
#include "sdnotify.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool SdNotify(const QByteArray &state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    // Only an absolute path or an "@" abstract name is accepted; an unset, empty or relative value
    // returns false, so callers do nothing.
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@'))
        return false;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The check is ">=" so that a filesystem path keeps at least one zero byte from the
    // zero-initialised addr after it.
    if (size_t(path.size()) >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (addr.sun_path[0] == '@')
        addr.sun_path[0] = '\0';   // abstract namespace
    // The length counts the path bytes only, with no terminator, because an abstract name is
    // identified by exactly these bytes: "@x" gives the sun_path offset plus 2.
    const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ssize_t sent;
    // A send interrupted by a signal is retried; any other failure leaves sent at -1, which never
    // equals a size.
    do {
        sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&addr), len);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    return sent == state.size();
}

qint64 SdWatchdogIntervalMs()
{
    bool ok = false;
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    // A WATCHDOG_PID that names another process, or that does not parse, means the watchdog is not
    // ours, so the result is 0.
    if (!pid.isEmpty() && (pid.toLongLong(&ok) != qint64(::getpid()) || !ok))
        return 0;
    const qint64 usec = qgetenv("WATCHDOG_USEC").toLongLong(&ok);
    // WATCHDOG_USEC 30000000 gives 30000 ms; 500 gives 0 after the division and is raised to 1, so
    // an armed watchdog never reads as 0.
    return ok && usec > 0 ? std::max<qint64>(1, usec / 1000) : 0;
}
