#pragma once
// The station messenger: small text datagrams between the stations of one installation
// over UDP on one port (broadcast on the local network), and the list of stations that
// are online, learnt from their presence notices.
//
// Everything runs on the thread that owns the messenger (the main thread): the socket's
// notifications and the interval timer are handled by its event loop, and every event
// (signal) is emitted there.
//
// What is accepted from the network:
// - datagrams of at most kMaxDatagramBytes, read strictly (DecodeDatagram); one that does
//   not read is dropped and logged;
// - at most `rateBurst` datagrams at once from one address and `ratePerSecond` after
//   that; the rest is dropped (logged once per flood);
// - presence commands from anyone (they are how stations announce themselves); lines and
//   memos only from a station that announced itself, sent from the address and port it
//   announced itself from (or from this messenger's own socket);
// - a station name announced from a second port of the same address: a second program of
//   that computer under its name (the desktop program beside the service). It is one
//   station with two programs: listed once, a text to it reaches both, and it leaves the
//   list when the last of them went offline or fell silent. The programs of this
//   computer itself (this name, another port of a local address) are not listed and
//   their datagrams are dropped without a warning: the local bus joins them;
// - a COMMAND_MSG only ever changes the list of stations online: it is reported as the
//   newCommand event and nothing received is ever run.
#include "core/messaging/datagram.h"
#include "core/messaging/ratelimit.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <optional>

class QUdpSocket;

// The messenger's UDP port when "System.ini" names none, and the one taken when another
// program of this computer already holds it.
constexpr quint16 kDefaultMessengerPort = 47201;
constexpr quint16 kSecondMessengerPort = kDefaultMessengerPort + 1;
// Stations listed at most; announcements of further names are dropped and logged.
constexpr int kMaxStations = 1024;

// Error texts reported through the error event.
inline const QString kErrActivateActive = QStringLiteral("You tried to Activate an active TMessenger component");
inline const QString kErrStartTimer = QStringLiteral("Could not Start TMessenger Timer Thread");
inline const QString kErrCreateSlot = QStringLiteral("Could not Create Mail Slot");
inline const QString kErrDeactivateInactive = QStringLiteral("Cannot Deactivate an Inactive TMessenger Component");
inline const QString kErrOpenRemote = QStringLiteral("Could not Open a Remote Mail Slot");

// An address and port of a station.
struct TMessengerEndpoint {
    QHostAddress address;
    quint16 port = 0;

    bool operator==(const TMessengerEndpoint &o) const { return address.isEqual(o.address) && port == o.port; }
    QString toString() const;
};

// Where the messenger listens and where datagrams to every station ("*") go.
struct TMessengerNetwork {
    quint16 port = kDefaultMessengerPort;
    // Ports tried in turn when `port` is taken (by another program of this computer).
    QList<quint16> alternatePorts;
    QHostAddress bindAddress{QHostAddress::AnyIPv4};
    // Destinations of a datagram to "*". Empty: the broadcast address of every network
    // interface that is up, at `port` and at each of alternatePorts
    // (DefaultBroadcastTargets).
    QList<TMessengerEndpoint> broadcastTargets;
    // Datagrams one address may send at once, and per second after that.
    double rateBurst = 60;
    double ratePerSecond = 20;
    // Every station says it is still there this often (a presence reply to every
    // station); one silent for `silenceMs` leaves the list, and only then may its name
    // be announced from another address.
    int presenceMs = 60000;
    int silenceMs = 200000;
    // Warnings of the messenger written at most, per window of logWindowMs.
    int logLines = 20;
    int logWindowMs = 10000;
};

// The [Messenger] section of "System.ini":
//   Port=47201                       UDP port of every station (1 to 65535); empty: 47201,
//                                    or 47202 when another program of this computer holds
//                                    47201 (the desktop program and the service side by
//                                    side), and messages to every station go to both
//   Address=                         local IPv4 address to listen on; empty: all of them
//   Broadcast=                       destinations of messages to every station: IPv4
//                                    addresses, each optionally with ":port" (without it:
//                                    the port above, or both default ones), separated
//                                    by "," or blanks; empty: every interface's
//                                    broadcast address
// A missing file or section gives the defaults. Throws EBrenvo with a Portuguese message
// naming the key when a value is not valid.
TMessengerNetwork ReadMessengerNetwork(const QString &systemIniPath);

// The IPv4 broadcast address of every network interface that is up and running (the
// loopback excluded) at `port`; 255.255.255.255 when there is none.
QList<TMessengerEndpoint> DefaultBroadcastTargets(quint16 port);

class TMainMessenger : public QObject {
    Q_OBJECT
public:
    // `computer` is this station's name as the other stations know it (empty: the host
    // name); `user` is the operating-system user. Both are fixed for the messenger's life.
    explicit TMainMessenger(const QString &computer, const QString &user = QString(), QObject *parent = nullptr);
    ~TMainMessenger() override;

    // Takes effect at the next Activate.
    void setNetwork(const TMessengerNetwork &network) { m_network = network; }
    const TMessengerNetwork &network() const { return m_network; }

    // Opens the socket, starts the timer and announces this station to every station.
    void Activate();
    // Announces that this station goes offline, stops the timer and closes the socket.
    void DeActivate();
    bool isActive() const { return m_active; }

    // A line or a memo to one station by its name. The recipient "*" is refused: nothing
    // is sent (Broadcast is the way to reach every station).
    void SendLine(const QString &recipient, const QString &text);
    void SendMemo(const QString &recipient, const QStringList &lines);
    // A line to every station.
    void Broadcast(const QString &text);

    QString computer() const { return m_computer; }
    QString user() const { return m_user; }
    QString boxName() const { return m_boxName; }
    // Changing the name of an active messenger re-activates it.
    void SetBoxName(const QString &name);
    quint16 interval() const { return m_interval; }
    void SetInterval(quint16 ms);

    // The stations online, in the order they announced themselves.
    QStringList userList() const { return m_userList; }
    // The address a station announced itself from (names compared without case).
    std::optional<TMessengerEndpoint> stationAddress(const QString &computer) const;
    // The address and port this messenger listens on while active.
    TMessengerEndpoint localEndpoint() const { return m_local; }
    // Every address a station's programs spoke from (the first is stationAddress); empty
    // when it is not listed.
    QList<TMessengerEndpoint> stationEndpoints(const QString &computer) const;

signals:
    void newLine(const QString &origin, const QString &time, const QString &line);
    void newMemo(const QString &origin, const QString &time, const QStringList &lines);
    // A presence command of another station, after it was applied to the list.
    void newCommand(const QString &origin, const QString &time, const QString &command);
    void userListChange(const QStringList &userList);
    void error(const QString &errorMsg);
    void timer();

protected:
    virtual void DoNewLine(const QString &origin, const QString &time, const QString &line);
    virtual void DoNewMemo(const QString &origin, const QString &time, const QStringList &lines);
    virtual void DoUserListChange();
    virtual void DoError(const QString &errorMsg);
    virtual void DoTimer();

private:
    void ReadMessage();
    void ProcessDatagram(const QByteArray &bytes, const TMessengerEndpoint &from);
    void ProcessCommand(const TDatagram &d, const TMessengerEndpoint &from);
    void SendCommand(const QString &recipient, const QString &command);
    void SendOutStrings(const QString &recipient, TDatagram datagram);
    bool AddStation(const QString &name, const TMessengerEndpoint &from);
    void Heard(const QString &name, const TMessengerEndpoint &from);
    void Housekeeping();
    void DropSilentStations();
    void Warn(const QString &text);
    void RemoveStation(const QString &name, const TMessengerEndpoint &from);
    bool IsOwnName(const QString &name) const;
    bool IsOwnEndpoint(const TMessengerEndpoint &from) const;
    // Another port of an address of this computer: another program here.
    bool IsLocalSibling(const TMessengerEndpoint &from) const;
    bool IsAnnounced(const QString &name, const TMessengerEndpoint &from) const;

    QString m_computer;
    QString m_user;
    QString m_boxName = QStringLiteral("SignalBox");
    quint16 m_interval = 1000;
    TMessengerNetwork m_network;

    bool m_active = false;
    bool m_destroying = false;
    QPointer<QUdpSocket> m_socket;
    TMessengerEndpoint m_local;
    QList<TMessengerEndpoint> m_targets;
    QTimer m_timer;
    TRateLimiter m_limiter;

    TLogBudget m_logBudget;
    QElapsedTimer m_clock;
    qint64 m_lastPresence = 0;

    struct TStation {
        TMessengerEndpoint at;
        qint64 heardMs = 0;   // m_clock when it was last heard from its address
        // Other programs of that computer under the same name: their ports at the same
        // address, each with when it was last heard.
        QHash<quint16, qint64> siblings;
    };
    QStringList m_userList;
    QHash<QString, TStation> m_stations;  // by name in lower case
};

// The messenger the forms place: the same operations, with the published properties.
class TMessenger : public TMainMessenger {
    Q_OBJECT
    Q_PROPERTY(QString Computer READ computer)
    Q_PROPERTY(QString User READ user)
    Q_PROPERTY(QString BoxName READ boxName WRITE SetBoxName)
    Q_PROPERTY(quint16 Interval READ interval WRITE SetInterval)
public:
    using TMainMessenger::TMainMessenger;
};
