/*
 * Runs the UDP messenger between stations: settings read from the system INI give the port, the
 * bind address and the broadcast targets, and Activate binds one exclusive socket, trying the
 * alternate ports when the first is taken. Stations announce themselves with command datagrams,
 * and each is kept in a table keyed by its lowercased name: its first program's endpoint, the
 * other ports of the same address and when each was last heard. Received datagrams go from
 * ReadMessage to ProcessDatagram, which rate-limits and decodes them and either handles a command
 * or delivers a line or memo, but only from an endpoint the table holds. One timer drives DoTimer
 * and Housekeeping, which re-announces presence, drops stations that fell silent and reports
 * warnings the log budget withheld.
 */
#include "core/messaging/messenger.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QFileInfo>
#include <QLocale>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QTime>
#include <QUdpSocket>

#include <algorithm>

namespace {

// Starts every log line written here, including those that pass through Warn.
const QString kLogPrefix = QStringLiteral("Mensageiro: ");

// Datagrams handled per notification of the socket; the rest waits for the next turn of
// the event loop, so that a flood cannot hold the main thread.
constexpr int kDatagramsPerTurn = 64;

// Station keys are lowercase, so "CAIXA1" and "caixa1" name the same station, matching the
// case-insensitive IsOwnName.
QString StationKey(const QString &name) { return name.toLower(); }

// The address as IPv4 when it is an IPv4 address written as IPv6.
QHostAddress Normalised(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

QString CurrentTimeText()
{
    // Cut to kMaxDatagramTime so the time field of an outgoing datagram never exceeds its limit.
    return CutText(QLocale().toString(QTime::currentTime(), QLocale::LongFormat), kMaxDatagramTime);
}

// Declared noreturn, so callers in ReadMessengerNetwork write nothing after it; the message names
// the value, the key, the file and the expected form.
[[noreturn]] void BadSetting(const QString &key, const QString &value, const QString &path, const QString &why)
{
    RaiseUserError(QStringLiteral("o valor \"%1\" de [Messenger] %2 em \"%3\" não é válido: %4")
                       .arg(value, key, path, why));
}

// A setting that may hold "," (QSettings then reads it as a list): its text as written.
QString SettingText(const QSettings &s, const QString &key)
{
    const QVariant v = s.value(key);
    return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

QHostAddress ParseIPv4(const QString &text, bool *ok)
{
    // Requires four dot-separated groups of one to three digits, so shorthand or named forms are
    // refused before setAddress sees them; setAddress still rejects a group above 255.
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    // ok is true only when the text matches, parses and is IPv4; on false the returned address is
    // not used by the callers.
    QHostAddress a;
    *ok = dotted.match(text).hasMatch() && a.setAddress(text) && a.protocol() == QAbstractSocket::IPv4Protocol;
    return a;
}

} // namespace

QString TMessengerEndpoint::toString() const
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

TMessengerNetwork ReadMessengerNetwork(const QString &systemIniPath)
{
    TMessengerNetwork net;
    // A missing file leaves every field at its default.
    if (!QFileInfo(systemIniPath).isFile())
        return net;
    const QSettings s(systemIniPath, QSettings::IniFormat);

    const QString port = SettingText(s, QStringLiteral("Messenger/Port")).trimmed();
    // Without a port of its own choosing, a second program of this computer takes the
    // next one.
    if (port.isEmpty())
        net.alternatePorts = {kSecondMessengerPort};
    if (!port.isEmpty()) {
        bool ok = false;
        const uint n = port.toUInt(&ok);
        // A non-number, 0 or a value such as 70000 raises; the range check makes the cast below
        // lossless.
        if (!ok || n < 1 || n > 65535)
            BadSetting(QStringLiteral("Port"), port, systemIniPath, QStringLiteral("informe uma porta UDP de 1 a 65535."));
        net.port = quint16(n);
    }

    const QString address = SettingText(s, QStringLiteral("Messenger/Address")).trimmed();
    if (!address.isEmpty()) {
        bool ok = false;
        // An address that fails the IPv4 parse raises instead of binding somewhere unintended.
        net.bindAddress = ParseIPv4(address, &ok);
        if (!ok)
            BadSetting(QStringLiteral("Address"), address, systemIniPath, QStringLiteral("informe um endereço IPv4."));
    }

    // Read after Port because each target without its own port takes net.port.
    const QString broadcast = SettingText(s, QStringLiteral("Messenger/Broadcast")).trimmed();
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &item : broadcast.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        bool ok = false;
        TMessengerEndpoint e;
        e.address = ParseIPv4(colon < 0 ? item : item.left(colon), &ok);
        e.port = net.port;
        if (ok && colon >= 0) {
            const uint n = item.mid(colon + 1).toUInt(&ok);
            ok = ok && n >= 1 && n <= 65535;
            e.port = quint16(n);
        }
        if (!ok)
            BadSetting(QStringLiteral("Broadcast"), item, systemIniPath,
                       QStringLiteral("informe endereços IPv4, cada um com \":porta\" se quiser, separados por vírgulas."));
        net.broadcastTargets << e;
        if (colon < 0)
            for (quint16 other : std::as_const(net.alternatePorts))
                net.broadcastTargets << TMessengerEndpoint{e.address, other};
    }
    return net;
}

QList<TMessengerEndpoint> DefaultBroadcastTargets(quint16 port)
{
    QList<TMessengerEndpoint> targets;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &nic : interfaces) {
        const auto flags = nic.flags();
        // Interfaces that are down, not running, unable to broadcast or loopback are skipped.
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = nic.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // Only IPv4 entries that have a broadcast address give a target.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().isNull())
                continue;
            const TMessengerEndpoint e{entry.broadcast(), port};
            // Two interfaces on the same subnet would give the same endpoint; it is kept once.
            if (!targets.contains(e))
                targets << e;
        }
    }
    if (targets.isEmpty())
        targets << TMessengerEndpoint{QHostAddress(QHostAddress::Broadcast), port};
    return targets;
}

// ---------------------------------------------------------------------------------------

TMainMessenger::TMainMessenger(const QString &computer, const QString &user, QObject *parent)
    : QObject(parent),
      m_computer(CutText(computer.isEmpty() ? QSysInfo::machineHostName() : computer, kMaxComputerName)),
      m_user(CutText(user, 255))
{
    connect(&m_timer, &QTimer::timeout, this, &TMainMessenger::DoTimer);
    // Both slots hang on one timer; Qt calls them in connection order, so timer() is emitted
    // before Housekeeping runs.
    connect(&m_timer, &QTimer::timeout, this, &TMainMessenger::Housekeeping);
    // The monotonic base for heardMs and m_lastPresence; wall-clock changes do not age stations.
    m_clock.start();
}

TMainMessenger::~TMainMessenger()
{
    // Stations learn that this one went away; no event is fired from here on.
    m_destroying = true;
    // DeActivate reports an error when inactive, so it is called only for an active messenger.
    if (m_active)
        DeActivate();
}

void TMainMessenger::Activate()
{
    // A second Activate is reported through the error signal and changes nothing.
    if (m_active) {
        DoError(kErrActivateActive);
        return;
    }
    auto *socket = new QUdpSocket(this);
    // Exclusive: a second messenger on the same port of this computer fails here, as a
    // second box of the same name would, instead of sharing (and splitting) the datagrams;
    // it takes an alternate port when it has one.
    const QList<quint16> ports = QList<quint16>{m_network.port} + m_network.alternatePorts;
    QStringList refused;
    bool bound = false;
    for (quint16 port : ports) {
        bound = socket->bind(m_network.bindAddress, port, QAbstractSocket::DontShareAddress);
        if (bound)
            break;
        // Reasons are collected and logged only when every port fails; a later success logs just
        // the info line below.
        refused << QStringLiteral("não foi possível abrir a porta UDP %1 em %2 (caixa \"%3\"): %4")
                       .arg(port)
                       .arg(m_network.bindAddress.toString(), m_boxName, socket->errorString());
    }
    if (!bound) {
        for (const QString &text : std::as_const(refused))
            Warn(text);
        // Deleted at once because no signal of it is connected yet.
        delete socket;
        DoError(kErrCreateSlot);
        return;
    }
    if (!refused.isEmpty())
        LogLine(LogLevel::Info, kLogPrefix + QStringLiteral("a porta UDP %1 já está em uso neste computador (outro programa "
                                                            "do Brenvo); esta usa a porta %2.")
                                              .arg(m_network.port)
                                              .arg(socket->localPort()));
    m_socket = socket;
    // The normalised local endpoint is what IsOwnEndpoint and IsLocalSibling compare against.
    m_local = TMessengerEndpoint{Normalised(socket->localAddress()), socket->localPort()};
    m_targets = m_network.broadcastTargets;
    if (m_targets.isEmpty()) {
        // Without configured targets, the interface broadcasts are taken for each port tried, so
        // programs on an alternate port of other computers are reached too.
        for (quint16 port : ports)
            for (const TMessengerEndpoint &e : DefaultBroadcastTargets(port))
                if (!m_targets.contains(e))
                    m_targets << e;
    }
    // Limiter and log budget are rebuilt on every activation from the current settings.
    m_limiter.configure(m_network.rateBurst, m_network.ratePerSecond);
    m_logBudget = TLogBudget(m_network.logLines, m_network.logWindowMs);
    // The first periodic presence comes a full presenceMs after the online notice sent below.
    m_lastPresence = m_clock.elapsed();
    connect(socket, &QUdpSocket::readyRead, this, &TMainMessenger::ReadMessage);
    // An interval of 0 is clamped to 1 ms.
    m_timer.start(std::max<int>(1, m_interval));
    // Set before the notice, so its echo, read later by ReadMessage, is recognised as this
    // messenger's own through IsOwnEndpoint.
    m_active = true;
    SendCommand(QStringLiteral("*"), kOnlineNotify);
}

void TMainMessenger::DeActivate()
{
    if (!m_active) {
        DoError(kErrDeactivateInactive);
        return;
    }
    m_timer.stop();
    // The timer stops first; the offline notice still goes out because the socket is closed only
    // afterwards.
    SendCommand(QStringLiteral("*"), kOfflineNotify);
    m_active = false;
    if (m_socket) {
        m_socket->close();
        // A handler of this very socket's notification may be the caller.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_local = {};
}

void TMainMessenger::SetBoxName(const QString &name)
{
    // An unchanged name does not restart the socket.
    if (name == m_boxName)
        return;
    m_boxName = name;
    if (m_active) {
        // A restart sends the offline and online notices again and rebinds; in this code the box
        // name appears only in the bind failure text.
        DeActivate();
        Activate();
    }
}

void TMainMessenger::SetInterval(quint16 ms)
{
    m_interval = ms;
    // Only a running timer is updated; a stopped one takes m_interval at the next Activate.
    if (m_timer.isActive())
        m_timer.setInterval(std::max<int>(1, ms));
}

std::optional<TMessengerEndpoint> TMainMessenger::stationAddress(const QString &computer) const
{
    const auto it = m_stations.constFind(StationKey(computer));
    if (it == m_stations.cend())
        return std::nullopt;
    // Only the first program's endpoint; stationEndpoints adds the others.
    return it.value().at;
}

QList<TMessengerEndpoint> TMainMessenger::stationEndpoints(const QString &computer) const
{
    QList<TMessengerEndpoint> list;
    const auto it = m_stations.constFind(StationKey(computer));
    if (it == m_stations.cend())
        return list;
    list << it.value().at;
    QList<quint16> ports = it.value().siblings.keys();
    // Sibling ports are sorted so the list is stable: first at :5000 with siblings 5002 and 5001
    // gives 5000, 5001, 5002.
    std::sort(ports.begin(), ports.end());
    for (quint16 port : std::as_const(ports))
        list << TMessengerEndpoint{it.value().at.address, port};
    return list;
}

// --- sending ----------------------------------------------------------------------------

void TMainMessenger::SendLine(const QString &recipient, const QString &text)
{
    // Lines and memos to "*" are dropped silently; only Broadcast and SendCommand reach every
    // target.
    if (recipient == QStringLiteral("*"))
        return;
    TDatagram d;
    d.kind = TDatagramKind::Line;
    d.text = text;
    SendOutStrings(recipient, d);
}

void TMainMessenger::SendMemo(const QString &recipient, const QStringList &lines)
{
    if (recipient == QStringLiteral("*"))
        return;
    TDatagram d;
    d.kind = TDatagramKind::Memo;
    d.lines = lines;
    SendOutStrings(recipient, d);
}

void TMainMessenger::Broadcast(const QString &text)
{
    TDatagram d;
    d.kind = TDatagramKind::Line;
    d.text = text;
    SendOutStrings(QStringLiteral("*"), d);
}

void TMainMessenger::SendCommand(const QString &recipient, const QString &command)
{
    TDatagram d;
    d.kind = TDatagramKind::Command;
    d.text = command;
    SendOutStrings(recipient, d);
}

void TMainMessenger::SendOutStrings(const QString &recipient, TDatagram datagram)
{
    // One datagram per call: a datagram that cannot be sent is reported and dropped, never
    // kept to travel with the next one (where it would reach the wrong station in place
    // of that one's own text).
    datagram.time = CurrentTimeText();
    datagram.sender = m_computer;
    QString reason;
    const QByteArray bytes = EncodeDatagram(datagram, &reason);
    // An empty result means the encoder refused the datagram and filled reason.
    if (bytes.isEmpty()) {
        Warn(QStringLiteral("mensagem para \"%1\" não enviada: %2").arg(recipient, reason));
        DoError(kErrOpenRemote);
        return;
    }
    QList<TMessengerEndpoint> targets;
    if (recipient == QStringLiteral("*")) {
        // "*" goes to every broadcast target, whether or not any station is known.
        targets = m_targets;
    } else if (const QList<TMessengerEndpoint> station = stationEndpoints(recipient); !station.isEmpty()) {
        // Every program of that station.
        targets = station;
    } else {
        Warn(QStringLiteral("mensagem não enviada: o computador \"%1\" não está na lista dos que estão conectados.").arg(recipient));
        DoError(kErrOpenRemote);
        return;
    }
    // Before Activate or after DeActivate there is no socket, and the send is reported as failed.
    if (!m_socket) {
        DoError(kErrOpenRemote);
        return;
    }
    bool failed = false;
    for (const TMessengerEndpoint &to : std::as_const(targets)) {
        // A short write counts as a failure; every target is still tried and one error is reported
        // at the end.
        if (m_socket->writeDatagram(bytes, to.address, to.port) != bytes.size()) {
            Warn(QStringLiteral("falha ao enviar para %1: %2")
                                                     .arg(to.toString(), m_socket->errorString()));
            failed = true;
        }
    }
    if (failed)
        DoError(kErrOpenRemote);
}

// --- receiving --------------------------------------------------------------------------

void TMainMessenger::ReadMessage()
{
    // The loop stops when a handler replaced or cleared m_socket, for example through SetBoxName
    // restarting, and at most kDatagramsPerTurn datagrams are read per notification.
    const QPointer<QUdpSocket> socket = m_socket;
    for (int n = 0; n < kDatagramsPerTurn && socket && socket == m_socket && socket->hasPendingDatagrams(); ++n) {
        const qint64 size = socket->pendingDatagramSize();
        // A negative size means no datagram is pending.
        if (size < 0)
            break;
        // Never more than one byte past the limit is read: enough to refuse the rest.
        const QNetworkDatagram dg = socket->receiveDatagram(std::min<qint64>(size, kMaxDatagramBytes + 1));
        const TMessengerEndpoint from{Normalised(dg.senderAddress()), quint16(dg.senderPort())};
        if (size > kMaxDatagramBytes) {
            bool first = false;
            // Oversized datagrams spend the same per-address allowance as the others; the warning
            // is written while allowed and once at the first refusal.
            if (m_limiter.allow(from.address.toString(), &first) || first)
                Warn(QStringLiteral("datagrama de %1 recusado: %2 bytes, o máximo é %3.")
                                                         .arg(from.toString()).arg(size).arg(kMaxDatagramBytes));
            continue;
        }
        // No exception leaves the messenger: one thrown by a handler of an event is
        // logged, and the next datagram is read as usual.
        try {
            // Each datagram gets its own try, so one handler's exception loses only that datagram.
            ProcessDatagram(dg.data(), from);
        } catch (const EBrenvo &e) {
            LogLine(LogLevel::Error, kLogPrefix + QStringLiteral("erro ao tratar a mensagem de %1: %2").arg(from.toString(), e.message()));
        } catch (const std::exception &e) {
            LogLine(LogLevel::Error, kLogPrefix + QStringLiteral("erro ao tratar a mensagem de %1: %2").arg(from.toString(), QString::fromLocal8Bit(e.what())));
        }
    }
}

void TMainMessenger::ProcessDatagram(const QByteArray &bytes, const TMessengerEndpoint &from)
{
    bool firstRefusal = false;
    // The limiter is keyed by address text without the port, so every program of one computer
    // shares one allowance.
    if (!m_limiter.allow(from.address.toString(), &firstRefusal)) {
        if (firstRefusal)
            Warn(QStringLiteral("%1 enviou datagramas demais; os próximos são descartados até que o ritmo diminua.")
                              .arg(from.address.toString()));
        return;
    }
    QString reason;
    const std::optional<TDatagram> d = DecodeDatagram(bytes, &reason);
    if (!d) {
        Warn(QStringLiteral("datagrama de %1 recusado: %2").arg(from.toString(), reason));
        return;
    }
    // Commands skip the announcement check because they are how stations become announced.
    if (d->kind == TDatagramKind::Command) {
        ProcessCommand(*d, from);
        return;
    }
    if (!IsAnnounced(d->sender, from)) {
        // Another program of this computer: the local bus joins them.
        if (IsOwnName(d->sender) && IsLocalSibling(from))
            return;
        Warn(QStringLiteral("mensagem de \"%1\" (%2) descartada: esse computador não anunciou sua presença deste endereço.")
                          .arg(d->sender, from.toString()));
        return;
    }
    // Delivered traffic counts as a sign of life, refreshing the endpoint it came from.
    Heard(d->sender, from);
    if (d->kind == TDatagramKind::Line)
        DoNewLine(d->sender, d->time, d->text);
    else
        DoNewMemo(d->sender, d->time, d->lines);
}

void TMainMessenger::ProcessCommand(const TDatagram &d, const TMessengerEndpoint &from)
{
    // Commands under this computer's name never change the station table; a warning is written
    // only when they come from a foreign endpoint.
    if (IsOwnName(d.sender)) {
        // This messenger, or another program of this computer under its name.
        if (!IsOwnEndpoint(from) && !IsLocalSibling(from))
            Warn(QStringLiteral("%1 usa o nome deste computador (\"%2\"); comando ignorado.")
                                                     .arg(from.toString(), d.sender));
        return;
    }
    if (d.text == kOnlineNotify) {
        // The reply goes to the address the notice came from, and only to a listed
        // station (a full list, or a name another address holds, announces nothing).
        if (!AddStation(d.sender, from))
            return;
        // SendCommand resolves the name through stationEndpoints, which now includes the endpoint
        // just recorded.
        SendCommand(d.sender, kOnlineResponse);
    } else if (d.text == kOnlineResponse) {
        // A response adds or refreshes the station but is not answered, so two stations never
        // ping-pong.
        if (!AddStation(d.sender, from))
            return;
    } else if (d.text == kOfflineNotify) {
        RemoveStation(d.sender, from);
    }
    // Emitted for every command from another name, unknown texts included, unless AddStation
    // refused it.
    emit newCommand(d.sender, d.time, d.text);
}

bool TMainMessenger::AddStation(const QString &name, const TMessengerEndpoint &from)
{
    const QString key = StationKey(name);
    const qint64 now = m_clock.elapsed();
    auto it = m_stations.find(key);
    if (it != m_stations.end()) {
        TStation &st = it.value();
        // The known endpoint only refreshes the time.
        if (st.at == from) {
            st.heardMs = now;
            return true;
        }
        if (from.address.isEqual(st.at.address)) {
            // Another port of the same address: a second program of that computer under
            // its name, one station with it.
            if (!st.siblings.contains(from.port))
                LogLine(LogLevel::Info, kLogPrefix + QStringLiteral("o computador \"%1\" tem outro programa em %2.")
                                                      .arg(name, from.toString()));
            // Inserting an existing port only refreshes its time; the info line is written once
            // per new port.
            st.siblings.insert(from.port, now);
            return true;
        }
        // A station that is alive keeps its address: a notice in its name from anywhere
        // else is somebody pretending, or a second program under the same name. Only a
        // station silent for long may have moved.
        if (now - st.heardMs < m_network.silenceMs) {
            Warn(QStringLiteral("aviso de presença de \"%1\" vindo de %2 recusado: esse computador está ativo em %3.")
                     .arg(name, from.toString(), st.at.toString()));
            return false;
        }
        LogLine(LogLevel::Info, kLogPrefix + QStringLiteral("o computador \"%1\" mudou de %2 para %3.")
                                              .arg(name, st.at.toString(), from.toString()));
        // Siblings are dropped because they belonged to the old address.
        st = TStation{from, now, {}};
        return true;
    }
    // m_userList holds one name per station, so its size counts the stations.
    if (m_userList.size() >= kMaxStations) {
        Warn(QStringLiteral("lista de computadores cheia (%1); \"%2\" (%3) não foi incluído.")
                 .arg(kMaxStations).arg(name, from.toString()));
        return false;
    }
    m_stations.insert(key, TStation{from, now, {}});
    // The list keeps the name in the case first announced; the table key is lowercase.
    m_userList << name;
    DoUserListChange();
    return true;
}

void TMainMessenger::Heard(const QString &name, const TMessengerEndpoint &from)
{
    const auto it = m_stations.find(StationKey(name));
    if (it == m_stations.end())
        return;
    // Only a known endpoint is refreshed; an unknown port of the same address is not added here.
    if (it.value().at == from)
        it.value().heardMs = m_clock.elapsed();
    else if (const auto sibling = it.value().siblings.find(from.port); sibling != it.value().siblings.end())
        sibling.value() = m_clock.elapsed();
}

void TMainMessenger::Housekeeping()
{
    if (!m_active)
        return;
    const qint64 now = m_clock.elapsed();
    if (now - m_lastPresence >= m_network.presenceMs) {
        m_lastPresence = now;
        // A presence reply to everybody: the stations refresh this one without replying.
        SendCommand(QStringLiteral("*"), kOnlineResponse);
    }
    DropSilentStations();
    // The count of warnings withheld since the last report is logged once.
    if (const int n = m_logBudget.takeSuppressed())
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("%1 aviso(s) do mensageiro omitido(s) nos últimos segundos.").arg(n));
}

void TMainMessenger::DropSilentStations()
{
    const qint64 now = m_clock.elapsed();
    QStringList gone;
    for (auto it = m_stations.begin(); it != m_stations.end();) {
        TStation &st = it.value();
        // Silent siblings go first, so a promotion below only takes a sibling heard within
        // silenceMs.
        st.siblings.removeIf([&](const QHash<quint16, qint64>::iterator &s) { return now - s.value() >= m_network.silenceMs; });
        if (now - st.heardMs >= m_network.silenceMs && !st.siblings.isEmpty()) {
            // The first program fell silent; the station lives on in another one.
            const auto next = st.siblings.constBegin();
            st.at.port = next.key();
            st.heardMs = next.value();
            st.siblings.erase(next);
        }
        if (now - st.heardMs >= m_network.silenceMs) {
            gone << it.key();
            it = m_stations.erase(it);
        } else {
            ++it;
        }
    }
    if (gone.isEmpty())
        return;
    // Backwards so removeAt does not shift unvisited names; every name whose key went is removed.
    for (qsizetype i = m_userList.size() - 1; i >= 0; --i)
        if (gone.contains(StationKey(m_userList.at(i)))) {
            LogLine(LogLevel::Info, kLogPrefix + QStringLiteral("o computador \"%1\" não dá sinal há %2 s; saiu da lista.")
                                                  .arg(m_userList.at(i)).arg(m_network.silenceMs / 1000));
            m_userList.removeAt(i);
        }
    // One list change for all stations dropped in this pass.
    DoUserListChange();
}

void TMainMessenger::Warn(const QString &text)
{
    int suppressed = 0;
    // A withheld warning is counted; the next allowed one says how many came before it.
    if (!m_logBudget.allow(&suppressed))
        return;
    const QString before = suppressed > 0 ? QStringLiteral("(%1 aviso(s) anterior(es) omitido(s)) ").arg(suppressed) : QString();
    LogLine(LogLevel::Warning, kLogPrefix + before + text);
}

void TMainMessenger::RemoveStation(const QString &name, const TMessengerEndpoint &from)
{
    const QString key = StationKey(name);
    const auto it = m_stations.find(key);
    if (it == m_stations.end())
        return;
    TStation &st = it.value();
    // remove returns the count removed, so a known sibling port leaving ends here and the station
    // stays.
    if (from.address.isEqual(st.at.address) && st.siblings.remove(from.port))
        return;   // one of its programs left; the station stays
    // A notice from an endpoint that is neither the first program nor a sibling cannot remove the
    // station.
    if (!(st.at == from)) {
        Warn(QStringLiteral("aviso de saída de \"%1\" vindo de %2, mas esse computador está em %3; ignorado.")
                                                 .arg(name, from.toString(), st.at.toString()));
        return;
    }
    if (!st.siblings.isEmpty()) {
        // Its first program left; the station lives on in another one.
        const auto next = st.siblings.constBegin();
        st.at.port = next.key();
        st.heardMs = next.value();
        st.siblings.erase(next);
        return;
    }
    m_stations.remove(key);
    // AddStation adds one name per key, so the first match is the only one.
    for (qsizetype i = m_userList.size() - 1; i >= 0; --i) {
        if (StationKey(m_userList.at(i)) == key) {
            m_userList.removeAt(i);
            break;
        }
    }
    DoUserListChange();
}

bool TMainMessenger::IsOwnName(const QString &name) const
{
    return name.compare(m_computer, Qt::CaseInsensitive) == 0;
}

bool TMainMessenger::IsOwnEndpoint(const TMessengerEndpoint &from) const
{
    if (!m_active || from.port != m_local.port)
        return false;
    // Own endpoint: the same port and an address of this computer, whether the bound one, loopback
    // or any interface address, which also covers a socket bound to every address.
    if (from.address.isEqual(m_local.address) || from.address.isLoopback())
        return true;
    return QNetworkInterface::allAddresses().contains(from.address);
}

bool TMainMessenger::IsLocalSibling(const TMessengerEndpoint &from) const
{
    // A sibling is this computer under a different port.
    if (!m_active || from.port == m_local.port)
        return false;
    if (from.address.isEqual(m_local.address) || from.address.isLoopback())
        return true;
    return QNetworkInterface::allAddresses().contains(from.address);
}

bool TMainMessenger::IsAnnounced(const QString &name, const TMessengerEndpoint &from) const
{
    // This computer's name counts as announced only from its own endpoint.
    if (IsOwnName(name))
        return IsOwnEndpoint(from);
    const auto it = m_stations.constFind(StationKey(name));
    if (it == m_stations.cend())
        return false;
    // Announced means the first program's endpoint or a sibling port on the same address.
    return it.value().at == from || (from.address.isEqual(it.value().at.address) && it.value().siblings.contains(from.port));
}

// --- events -----------------------------------------------------------------------------

void TMainMessenger::DoNewLine(const QString &origin, const QString &time, const QString &line)
{
    emit newLine(origin, time, line);
}

void TMainMessenger::DoNewMemo(const QString &origin, const QString &time, const QStringList &lines)
{
    emit newMemo(origin, time, lines);
}

void TMainMessenger::DoUserListChange()
{
    // Nothing is emitted during destruction.
    if (!m_destroying)
        emit userListChange(m_userList);
}

void TMainMessenger::DoError(const QString &errorMsg)
{
    // Errors are not emitted during destruction either.
    if (!m_destroying)
        emit error(errorMsg);
}

void TMainMessenger::DoTimer()
{
    // Emitted on every tick, before Housekeeping.
    emit timer();
}
