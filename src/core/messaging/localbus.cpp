/*
 * Carries TMyMessage records between processes of the same user on this computer through Unix
 * local sockets in one private folder. start prepares the folder (owned by this user, mode 0700)
 * and listens on a socket named after the process id and a per-process counter. send frames the
 * message and writes it to every other socket in the folder, removing sockets of this user that
 * refuse the connection. Incoming connections are checked for the peer's user, bounded in buffer
 * size and lifetime, and their bytes are cut into frames by ReadFrames, which emits received once
 * per good frame and drops the connection at the first bad one.
 */
#include "core/messaging/localbus.h"
#include "core/ui/interaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kLogPrefix = QStringLiteral("Mensagens do sistema: ");
const QByteArray kMagic("BVSM");
const QString kSocketPrefix = QStringLiteral("sysmsg-");
// Four bytes of "BVSM" followed by the 16-bit prefix length.
constexpr int kHeaderSize = 6;  // magic + prefix length
// Largest frame the reader may meet: 6 header bytes, up to 64 prefix units at two bytes each, and
// one packed message.
constexpr int kMaxFrame = kHeaderSize + 2 * kMaxClassPrefix + TMyMessage::kSize;
constexpr int kConnectMs = 250;
// A connection that has not sent its frame and gone in this time is closed.
constexpr int kIdleMs = 5000;

// Counts the buses started in this process, so two buses (or two starts) in one process get
// different socket names.
int g_busCount = 0;

QByteArray Frame(const TMyMessage &m, const QString &prefix)
{
    // Layout for prefix "Ab": "BVSM", bytes 02 00, then 41 00 62 00, then the packed message.
    QByteArray out = kMagic;
    out.resize(kHeaderSize + 2 * prefix.size());
    qToLittleEndian<quint16>(quint16(prefix.size()), out.data() + 4);
    for (qsizetype i = 0; i < prefix.size(); ++i)
        qToLittleEndian<quint16>(prefix.at(i).unicode(), out.data() + kHeaderSize + 2 * i);
    return out + m.pack();
}

// True when the path is a socket file of this user (and so may be removed when nobody
// listens on it any more).
bool IsOwnSocketFile(const QString &path)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link pointing at a socket is not taken as one;
    // the owner must be this process's effective user.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool PeerIsThisUser(QLocalSocket *socket)
{
#ifdef SO_PEERCRED
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
#else
    Q_UNUSED(socket);
    return true;  // the folder and socket modes already keep other users out
#endif
}

} // namespace

bool IsValidClassPrefix(const QString &prefix)
{
    if (prefix.isEmpty() || prefix.size() > kMaxClassPrefix)
        return false;
    for (const QChar c : prefix) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}

TLocalBus::TLocalBus(const QString &runtimeDir, QObject *parent)
    : QObject(parent), m_dir(QDir::cleanPath(runtimeDir.isEmpty() ? DefaultRuntimeDir() : runtimeDir))
{
}

TLocalBus::~TLocalBus() { stop(); }

QString TLocalBus::DefaultRuntimeDir()
{
    // Qt's runtime location may be empty; RuntimeDirUnder then falls back to the temporary folder.
    return RuntimeDirUnder(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

QString TLocalBus::RuntimeDirUnder(const QString &runtime)
{
    // Without a runtime folder, a private one of this user in the temporary folder (made
    // owner-only by PrepareDir), never a folder at the root of the file system.
    if (runtime.isEmpty())
        return QDir(QDir::tempPath()).filePath(QStringLiteral("brenvo-bus-%1").arg(::geteuid()));
    return runtime + QStringLiteral("/brenvo");
}

bool TLocalBus::PrepareDir()
{
    const QByteArray path = QFile::encodeName(m_dir);
    // Creates the parent chain only; the bus folder itself is made below with mkdir so it can be
    // given mode 0700.
    QDir().mkpath(QFileInfo(m_dir).absolutePath());
    // An existing path is accepted here and verified next, because mkdir does not say what the
    // existing entry is.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("não foi possível criar a pasta \"%1\": %2")
                                                 .arg(m_dir, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    struct stat st {};
    // lstat rejects a symbolic link in place of the folder, since a link is not S_ISDIR.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("\"%1\" não é uma pasta.").arg(m_dir));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("a pasta \"%1\" pertence a outro usuário; mensagens entre os programas deste computador desligadas.").arg(m_dir));
        return false;
    }
    // Any group or other permission bit is removed; when chmod cannot do it the bus stays off
    // instead of listening in a folder others can enter.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("não foi possível restringir a pasta \"%1\" ao seu dono.").arg(m_dir));
        return false;
    }
    return true;
}

bool TLocalBus::start()
{
    // Calling start again while listening keeps the current socket and name.
    if (isListening())
        return true;
    if (!PrepareDir())
        return false;
    // Name "sysmsg-<pid>-<n>"; the "sysmsg-" prefix is also what send uses to find the peers.
    m_name = kSocketPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') + QString::number(++g_busCount);
    const QString path = QDir(m_dir).filePath(m_name);
    // A socket of the same name was left by an earlier process with this number.
    if (IsOwnSocketFile(path))
        QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
    // Sockets are created accessible to their owner only.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("não foi possível abrir \"%1\": %2").arg(path, server->errorString()));
        // The server is freed at once because m_server is set only after a successful listen.
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &TLocalBus::OnNewConnection);
    m_server = server;
    return true;
}

void TLocalBus::stop()
{
    if (m_server) {
        m_server->close();
        // m_server is a QPointer, so after the delete it reads as null and isListening returns
        // false.
        delete m_server;
    }
}

bool TLocalBus::isListening() const { return m_server && m_server->isListening(); }

QString TLocalBus::socketPath() const { return isListening() ? m_server->fullServerName() : QString(); }

int TLocalBus::send(const TMyMessage &message, const QString &classPrefix)
{
    // An invalid prefix is never framed, so the reader's prefix check does not have to refuse
    // messages from this process.
    if (!IsValidClassPrefix(classPrefix)) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("prefixo de classe \"%1\" inválido; mensagem %2 não enviada aos outros programas.")
                                                 .arg(classPrefix.left(kMaxClassPrefix)).arg(message.iMessage));
        return 0;
    }
    QByteArray frame;
    try {
        frame = Frame(message, classPrefix);
    } catch (const std::exception &e) {
        LogLine(LogLevel::Warning, kLogPrefix + QString::fromUtf8(e.what()));
        return 0;
    }
    const QDir dir(m_dir);
    // Socket files are listed only when the System filter is given; Files alone would not show
    // them.
    const QStringList names = dir.entryList({kSocketPrefix + QLatin1Char('*')}, QDir::System | QDir::Files, QDir::Name);
    int reached = 0;
    for (const QString &name : names) {
        // The own socket is skipped only while listening; otherwise a file with this name belongs
        // to nobody here and is tried like any other.
        if (name == m_name && isListening())
            continue;
        const QString path = dir.filePath(name);
        auto *socket = new QLocalSocket(this);
        socket->connectToServer(path, QIODevice::WriteOnly);
        // A connection still pending is given up to 250 ms per peer; a refused connection on a
        // socket file of this user means no process listens on it any more, so the file is
        // removed.
        if (socket->state() != QLocalSocket::ConnectedState && !socket->waitForConnected(kConnectMs)) {
            if (socket->error() == QLocalSocket::ConnectionRefusedError && IsOwnSocketFile(path))
                QFile::remove(path);
            delete socket;
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
        // A peer that never closes its side would keep the socket alive; the timer aborts it after
        // 5 s, and the socket as context object cancels the timer if the socket is deleted first.
        QTimer::singleShot(kIdleMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        socket->write(frame);
        socket->flush();
        socket->disconnectFromServer();
        // Counts peers that accepted the connection; whether they read the frame is not known
        // here.
        ++reached;
    }
    return reached;
}

void TLocalBus::OnNewConnection()
{
    // All pending connections are taken in one call, since one newConnection signal may stand for
    // several.
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        if (!PeerIsThisUser(socket)) {
            LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("conexão de outro usuário recusada."));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Bounds what one peer can make this process buffer to four of the largest frames.
        socket->setReadBufferSize(4 * kMaxFrame);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrames(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kIdleMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        // Bytes may already be waiting before readyRead was connected, so they are read right
        // away.
        ReadFrames(socket);
    }
}

void TLocalBus::ReadFrames(QLocalSocket *s)
{
    // The loop rechecks the socket after each emit; the guarded pointer turns null if a handler of
    // received destroys it, ending the loop.
    const QPointer<QLocalSocket> socket = s;
    auto refuse = [&socket](const QString &reason) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("mensagem de outro programa recusada: ") + reason);
        socket->abort();
        socket->deleteLater();
    };
    while (socket && socket->bytesAvailable() >= kHeaderSize) {
        // peek leaves the bytes in place, so an incomplete frame stays buffered until the next
        // readyRead.
        const QByteArray header = socket->peek(kHeaderSize);
        if (!header.startsWith(kMagic))
            return refuse(QStringLiteral("cabeçalho desconhecido."));
        const int units = qFromLittleEndian<quint16>(header.constData() + 4);
        if (units < 1 || units > kMaxClassPrefix)
            return refuse(QStringLiteral("prefixo de classe com %1 caracteres.").arg(units));
        // The length field decides how much to wait for: a prefix of 4 units needs 6 + 8 +
        // TMyMessage::kSize bytes.
        const qint64 total = kHeaderSize + 2 * units + TMyMessage::kSize;
        if (socket->bytesAvailable() < total)
            return;
        const QByteArray frame = socket->read(total);
        QString prefix(units, Qt::Uninitialized);
        for (int i = 0; i < units; ++i)
            prefix[i] = QChar(qFromLittleEndian<quint16>(frame.constData() + kHeaderSize + 2 * i));
        // The prefix rule is enforced again on receipt because the bytes come from another
        // process.
        if (!IsValidClassPrefix(prefix))
            return refuse(QStringLiteral("prefixo de classe inválido."));
        QString error;
        const std::optional<TMyMessage> m = TMyMessage::unpack(frame.right(TMyMessage::kSize), &error);
        if (!m)
            return refuse(error);
        emit received(*m, prefix);
    }
}
