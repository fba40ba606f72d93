#pragma once
// System messages: a TMyMessage delivered to the program's windows (and to any core object
// that registers like one), to the other processes of the suite on this computer through
// the local bus, and to the other stations as a BROADCAST line through the messenger.
//
// A receiver registers with its class name (by default the C++ class name, "T_fmPR..."),
// and a message reaches, in registration order, the receivers whose class name begins
// with the message's class prefix (without regard to case). A receiver may clear
// iContinue to stop the delivery to the receivers after it and to the other processes.
//
// Besides the receivers, every message delivered in this process is reported by the
// hub's signals, whatever its class prefix: systemMessage for all, and one signal per
// message number in use (cacheInvalidated for 100, the hook of the reference caches).
// The process's hub connects cacheInvalidated to InvalidaCache with broadcast off (an
// announcement of its own would go round for ever), and is what InvalidaCache with
// broadcast on announces through.
//
// The hub, its receivers and its signals belong to the main thread.
//
// From the network only the numbers 50, 100 and 201 are taken, only in a BROADCAST line
// whose Computer is the station that sent it (which the messenger has already checked to
// be a station that announced itself), and never one of this station's own.
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/util/mymessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>


// The class-name prefix of the program's windows: the default addressee.
inline const QString kDefaultClassPrefix = QStringLiteral("T_fm");

// The message numbers a station takes from another one.
bool IsStationMessageNumber(qint32 number);

using TMyMessageHandler = std::function<void(TMyMessage &message)>;

// A system message read from a BROADCAST line.
struct TBroadcast {
    QString computer;
    QString classPrefix;  // empty: the default
    TMyMessage message;
};

class TSystemMessageHub : public QObject {
    Q_OBJECT
public:
    explicit TSystemMessageHub(QObject *parent = nullptr);
    ~TSystemMessageHub() override;

    // The process's hub.
    static TSystemMessageHub &instance();

    // Receivers ("windows"). A receiver is dropped by itself when it is destroyed.
    void addReceiver(QObject *window, TMyMessageHandler handler, const QString &className = QString());
    void removeReceiver(QObject *window);

    // The window a message is not sent back to when the caller names none.
    void setMainWindow(QObject *window) { m_mainWindow = window; }

    // The process's messenger: AvisaEstacoes broadcasts through it, and its arriving
    // lines are read for BROADCAST lines of other stations. Null: none.
    void setMessenger(TMainMessenger *messenger);
    TMainMessenger *messenger() const { return m_messenger; }

    // This station's name, to recognise its own BROADCAST lines; empty: the messenger's.
    void setComputer(const QString &computer) { m_computer = computer; }
    QString computer() const;

    // Starts the local bus in `runtimeDir` (empty: the user's runtime folder) so that
    // messages reach the other processes of the suite and theirs reach this one.
    bool startLocalBus(const QString &runtimeDir = QString());
    TLocalBus *localBus() const { return m_bus; }

    // Delivers a system message on this computer: to the receivers of this process whose
    // class name begins with `classPrefix` (empty: kDefaultClassPrefix), except
    // `ownWindow` (null: the main window) unless `includeOwn`, then to the other
    // processes. sParam is cut to 255 characters. Returns the number of receivers and
    // processes reached.
    int AvisaJanelas(QObject *ownWindow, qint32 message, quint32 iParam, bool includeOwn = false,
                     const QString &classPrefix = QString(), quint32 pData = 0, const QString &sParam = QString());

    // AvisaJanelas without the own window, then the BROADCAST line to every station when
    // there is a messenger.
    void AvisaEstacoes(QObject *ownWindow, qint32 message, quint32 iParam, const QString &classPrefix = QString(),
                       quint32 pData = 0, const QString &sParam = QString());

    // The BROADCAST line of a message ("BROADCAST=Computer=...;System=1;ClassName=...;
    // Message=...;iParam=...", then ";sParam=" and the text in double quotes, without the
    // double quotes it holds, when it is not empty).
    static QString BroadcastLine(const QString &computer, const TMyMessage &message, const QString &classPrefix);

    // Reads a line that may be a BROADCAST line. nullopt with *error empty: another kind
    // of line. nullopt with *error set: a BROADCAST line that is refused (a Message that is
    // not 50, 100 or 201, a System other than 1, an iParam that is not a 32-bit unsigned
    // number, an invalid class prefix, no Computer).
    static std::optional<TBroadcast> ReadBroadcastLine(const QString &line, QString *error);

    // The messenger's line event: a BROADCAST line of another station, sent by that
    // station, is delivered here with AvisaJanelas (own window included).
    void msMensagensNewLine(const QString &origin, const QString &time, const QString &line);

signals:
    void systemMessage(const TMyMessage &message);
    void cacheInvalidated(int tableId);
    void newMessageStored(quint32 connectionId, const QString &userCode);
    void cashRegisterChanged(quint32 sessionId, const QString &databaseLocation);

private:
    struct Receiver {
        QPointer<QObject> window;
        QString className;
        TMyMessageHandler handler;
    };

    int Deliver(TMyMessage &message, const QString &classPrefix, const QObject *ownWindow, bool includeOwn);
    void EmitSignals(const TMyMessage &message);

    QList<Receiver> m_receivers;
    QPointer<QObject> m_mainWindow;
    QPointer<TMainMessenger> m_messenger;
    QMetaObject::Connection m_lineConnection;
    QPointer<TLocalBus> m_bus;
    QString m_computer;
};

// The same operations on the process's hub, with the names the rest of the program uses.
int AvisaJanelas(QObject *ownWindow, qint32 message, quint32 iParam, bool includeOwn = false,
                 const QString &classPrefix = QString(), quint32 pData = 0, const QString &sParam = QString());
void AvisaEstacoes(QObject *ownWindow, qint32 message, quint32 iParam, const QString &classPrefix = QString(),
                   quint32 pData = 0, const QString &sParam = QString());
