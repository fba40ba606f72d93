#pragma once
// System messages between the processes of the suite on this computer: each process
// listens on a local socket in a per-user runtime folder ("brenvo" inside the user's
// runtime folder, mode 0700), and a message is written to every other socket found there.
//
// The folder and the sockets are open to their owner only (the folder is created 0700 and
// refused when another user owns it or others may enter it; sockets are made with the
// user-access option), and a connecting process of another user is turned away.
//
// One frame per message: "BVSM", the class-name prefix as a 16-bit little-endian count of
// UTF-16 units and those units (1 to kMaxClassPrefix letters, digits or "_"), then the
// 529-byte TMyMessage record. A frame that does not read closes the connection and is
// logged.
#include "core/util/mymessage.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Longest window class-name prefix a message is sent with.
constexpr int kMaxClassPrefix = 64;

// True for a class-name prefix that may travel between processes and stations: 1 to
// kMaxClassPrefix ASCII letters, digits or "_".
bool IsValidClassPrefix(const QString &prefix);

class TLocalBus : public QObject {
    Q_OBJECT
public:
    // `runtimeDir` empty: DefaultRuntimeDir().
    explicit TLocalBus(const QString &runtimeDir = QString(), QObject *parent = nullptr);
    ~TLocalBus() override;

    // The user's runtime folder (XDG_RUNTIME_DIR or Qt's private fallback) + "/brenvo".
    static QString DefaultRuntimeDir();
    // The bus folder under a runtime folder (empty: none known).
    static QString RuntimeDirUnder(const QString &runtimeLocation);

    // Makes sure of the folder and starts listening. False (and a log line) when the
    // folder cannot be made private to this user or the socket cannot be opened.
    bool start();
    void stop();
    bool isListening() const;
    QString runtimeDir() const { return m_dir; }
    // The full path of this process's socket while listening.
    QString socketPath() const;

    // Writes the message to every other process listening in the folder, without waiting
    // for them; returns how many took the connection. Sockets left behind by processes
    // that ended are removed.
    int send(const TMyMessage &message, const QString &classPrefix);

signals:
    // A message from another process, with the class-name prefix it was sent for.
    void received(const TMyMessage &message, const QString &classPrefix);

private:
    bool PrepareDir();
    void OnNewConnection();
    void ReadFrames(QLocalSocket *socket);

    QString m_dir;
    QString m_name;
    QPointer<QLocalServer> m_server;
};
