#pragma once
// The service manager's notification protocol, as much as brenvod needs: one datagram
// "READY=1", "WATCHDOG=1", "STOPPING=1" or "STATUS=text" sent to the socket named in
// NOTIFY_SOCKET (a path, or "@name" in the abstract namespace). Without NOTIFY_SOCKET
// (a terminal, a test, a script) every call does nothing.
#include <QByteArray>
#include <QtGlobal>

// Sends `state`; false when there is no socket or the datagram could not be sent.
bool SdNotify(const QByteArray &state);

// The watchdog interval the service manager asked for (WATCHDOG_USEC, when WATCHDOG_PID
// is absent or this process), in milliseconds; 0 when no watchdog is armed.
qint64 SdWatchdogIntervalMs();
