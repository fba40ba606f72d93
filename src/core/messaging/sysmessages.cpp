/*
 * Keeps the process's table of message receivers and routes each system message to them, to the
 * suite's other processes through the local bus, and to the other stations through the messenger.
 * AvisaJanelas builds the message and hands it to Deliver, which first emits the hub's signals and
 * then walks the receivers in order until one clears iContinue. AvisaEstacoes adds a BROADCAST
 * line on the messenger. On the other side, msMensagensNewLine parses that line with
 * ReadBroadcastLine and delivers it through AvisaJanelas. Lines from the local bus go straight to
 * Deliver, so they are never sent back onto the bus.
 */
#include "core/messaging/sysmessages.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/connstr.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

const QString kLogPrefix = QStringLiteral("Mensagens do sistema: ");
const QString kBroadcastKind = QStringLiteral("BROADCAST");

// An empty prefix means the program's windows: "" becomes kDefaultClassPrefix, so it reaches every
// receiver whose class name starts with "T_fm".
QString EffectivePrefix(const QString &classPrefix)
{
    return classPrefix.isEmpty() ? kDefaultClassPrefix : classPrefix;
}

// Every message built here has iSystem 1 and starts with iContinue true, so delivery is open until
// a receiver stops it. sParam is cut to TMyMessage::kMaxText.
TMyMessage MakeMessage(qint32 message, quint32 iParam, quint32 pData, const QString &sParam)
{
    TMyMessage m;
    m.iMessage = message;
    m.iSystem = 1;
    m.iParam = iParam;
    m.pData = pData;
    m.sParam = CutText(sParam, TMyMessage::kMaxText);
    m.iContinue = true;
    return m;
}

// A text that names a value in a broadcast line: what is said about it in a refusal.
QString Shown(const QString &value) { return value.size() > 40 ? CutText(value, 40) + QStringLiteral("...") : value; }

// A table of reference data changed here: the suite's other windows and the other
// stations are told with message 100 (the reference caches announce through this).
[[maybe_unused]] const bool g_announces = SetCacheChangeAnnouncer(
    [](int tableId) { TSystemMessageHub::instance().AvisaEstacoes(nullptr, kMsgCacheInvalida, quint32(tableId)); });

} // namespace

bool IsStationMessageNumber(qint32 number)
{
    // Only these three numbers pass ReadBroadcastLine. Any other number from the network is
    // refused with an error text.
    return number == kMsgNovaMensagem || number == kMsgCacheInvalida || number == kMsgCaixa;
}

TSystemMessageHub::TSystemMessageHub(QObject *parent) : QObject(parent) {}

TSystemMessageHub::~TSystemMessageHub() = default;

TSystemMessageHub &TSystemMessageHub::instance()
{
    // Owned by the application object when there is one, so that its local bus closes
    // before the event machinery goes away.
    static QPointer<TSystemMessageHub> hub;
    // The QPointer becomes null if the application object deletes the hub, so a later call builds
    // a fresh hub and connects its cache hook again. With no application object the hub has no
    // parent.
    if (!hub) {
        hub = new TSystemMessageHub(QCoreApplication::instance());
        // Message 100 (reference data changed, from another window or station) empties
        // the caches of its table here, without announcing it again.
        connect(hub.data(), &TSystemMessageHub::cacheInvalidated, hub.data(), [](int tableId) { InvalidaCache(tableId, false); });
    }
    return *hub;
}

void TSystemMessageHub::addReceiver(QObject *window, TMyMessageHandler handler, const QString &className)
{
    if (!window || !handler)
        return;
    // Registering a window again replaces its entry. Each window therefore holds one entry, and a
    // re-registered window moves to the end of the delivery order.
    removeReceiver(window);
    m_receivers.append(Receiver{window, className.isEmpty() ? QString::fromLatin1(window->metaObject()->className()) : className,
                                std::move(handler)});
    connect(window, &QObject::destroyed, this, [this, window] {
        // Entries whose pointer has already gone null are purged at the same time as the destroyed
        // window.
        m_receivers.removeIf([window](const Receiver &r) { return r.window.isNull() || r.window == window; });
    });
}

void TSystemMessageHub::removeReceiver(QObject *window)
{
    // The list is walked backwards so that removeAt does not skip the entry after one that was
    // removed. The disconnect keeps the destroyed lambda from running later for a window that is
    // no longer registered.
    for (qsizetype i = m_receivers.size() - 1; i >= 0; --i) {
        if (m_receivers.at(i).window == window) {
            disconnect(window, &QObject::destroyed, this, nullptr);
            m_receivers.removeAt(i);
        }
    }
}

void TSystemMessageHub::setMessenger(TMainMessenger *messenger)
{
    // The hub holds at most one line connection. Replacing or clearing the messenger first drops
    // the old one.
    if (m_lineConnection)
        disconnect(m_lineConnection);
    m_messenger = messenger;
    if (messenger)
        m_lineConnection = connect(messenger, &TMainMessenger::newLine, this, &TSystemMessageHub::msMensagensNewLine);
}

QString TSystemMessageHub::computer() const
{
    // A name set with setComputer wins over the messenger's. With neither one, the result is
    // empty.
    if (!m_computer.isEmpty())
        return m_computer;
    return m_messenger ? m_messenger->computer() : QString();
}

bool TSystemMessageHub::startLocalBus(const QString &runtimeDir)
{
    // A bus that is already listening is kept. Otherwise the old bus is deleted, which nulls
    // m_bus, and a failed start leaves m_bus null.
    if (m_bus && m_bus->isListening())
        return true;
    delete m_bus;
    auto *bus = new TLocalBus(runtimeDir, this);
    if (!bus->start()) {
        delete bus;
        return false;
    }
    connect(bus, &TLocalBus::received, this, [this](const TMyMessage &message, const QString &classPrefix) {
        // From another process of this computer: every receiver here may take it.
        TMyMessage m = message;
        // The arriving copy is reopened so that every receiver may take it. Exceptions are caught
        // and logged, so a failing handler does not leave the bus's signal.
        m.iContinue = true;
        try {
            // A null own window with includeOwn true means no receiver is skipped. Deliver never
            // writes to the bus, so the message is not echoed back to the other processes.
            Deliver(m, classPrefix, nullptr, true);
        } catch (const EBrenvo &e) {
            LogLine(LogLevel::Error, kLogPrefix + QStringLiteral("erro ao tratar a mensagem %1: %2").arg(m.iMessage).arg(e.message()));
        } catch (const std::exception &e) {
            LogLine(LogLevel::Error, kLogPrefix + QStringLiteral("erro ao tratar a mensagem %1: %2").arg(m.iMessage).arg(QString::fromLocal8Bit(e.what())));
        }
    });
    m_bus = bus;
    return true;
}

void TSystemMessageHub::EmitSignals(const TMyMessage &m)
{
    // The signals fire before any receiver runs, whatever the class prefix. They fire even if a
    // receiver later clears iContinue.
    emit systemMessage(m);
    switch (m.iMessage) {
    case kMsgNovaMensagem:
        emit newMessageStored(m.iParam, m.sParam);
        break;
    case kMsgCacheInvalida:
        emit cacheInvalidated(int(m.iParam));
        break;
    case kMsgCaixa:
        emit cashRegisterChanged(m.iParam, m.sParam);
        break;
    default:
        break;
    }
}

int TSystemMessageHub::Deliver(TMyMessage &m, const QString &classPrefix, const QObject *ownWindow, bool includeOwn)
{
    EmitSignals(m);
    int reached = 0;
    // A receiver may register or drop receivers while it handles the message.
    const QList<Receiver> receivers = m_receivers;
    for (const Receiver &r : receivers) {
        if (!r.window || !r.className.startsWith(classPrefix, Qt::CaseInsensitive))
            continue;
        if (!includeOwn && r.window == ownWindow)
            continue;
        r.handler(m);
        ++reached;
        if (!m.iContinue)
            break;
    }
    return reached;
}

int TSystemMessageHub::AvisaJanelas(QObject *ownWindow, qint32 message, quint32 iParam, bool includeOwn,
                                    const QString &classPrefix, quint32 pData, const QString &sParam)
{
    const QString prefix = EffectivePrefix(classPrefix);
    // When the caller names no window, the main window is the one that is not sent back to.
    const QObject *own = ownWindow ? ownWindow : m_mainWindow.data();
    TMyMessage m = MakeMessage(message, iParam, pData, sParam);
    int reached = Deliver(m, prefix, own, includeOwn);
    // The other processes are reached only if no local receiver cleared iContinue. Their count is
    // added to the local one.
    if (m.iContinue && m_bus && m_bus->isListening())
        reached += m_bus->send(m, prefix);
    return reached;
}

void TSystemMessageHub::AvisaEstacoes(QObject *ownWindow, qint32 message, quint32 iParam, const QString &classPrefix,
                                      quint32 pData, const QString &sParam)
{
    // The local delivery never includes the own window. The broadcast goes out whatever the local
    // iContinue ended as, and it is rebuilt from the arguments, so pData never travels.
    AvisaJanelas(ownWindow, message, iParam, false, classPrefix, pData, sParam);
    if (m_messenger)
        m_messenger->Broadcast(BroadcastLine(m_messenger->computer(), MakeMessage(message, iParam, pData, sParam), classPrefix));
}

QString TSystemMessageHub::BroadcastLine(const QString &computer, const TMyMessage &m, const QString &classPrefix)
{
    // Example: computer "CX01", empty prefix, message 100, iParam 7 gives
    // "BROADCAST=Computer=CX01;System=1;ClassName=;Message=100;iParam=7".
    QString line = kBroadcastKind + QStringLiteral("=Computer=") + computer + QStringLiteral(";System=1;ClassName=")
                   + classPrefix + QStringLiteral(";Message=") + QString::number(m.iMessage)
                   + QStringLiteral(";iParam=") + QString::number(m.iParam);
    if (!m.sParam.isEmpty()) {
        QString text = m.sParam;
        // Double quotes are dropped so the text cannot close the quoted sParam value early.
        text.remove(QLatin1Char('"'));
        // The line is one line of a datagram: a line break would cut it there.
        text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        line += QStringLiteral(";sParam=\"") + text + QLatin1Char('"');
    }
    return line;
}

std::optional<TBroadcast> TSystemMessageHub::ReadBroadcastLine(const QString &line, QString *error)
{
    if (error)
        error->clear();
    // The kind before the first "=" is matched without regard to case. Any other kind returns
    // nullopt with the error left empty, and the caller ignores such a line silently.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || QStringView(line).left(eq).compare(kBroadcastKind, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    auto refuse = [error](const QString &reason) -> std::optional<TBroadcast> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QString pairs = line.mid(eq + 1);
    // The regular expression accepts only 1 to 10 plain digits, with no sign or blank. The range
    // check then refuses 4294967296 through 9999999999.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));

    TBroadcast b;
    b.computer = ConnectionStringValue(pairs, QStringLiteral("Computer"));
    if (b.computer.isEmpty())
        return refuse(QStringLiteral("sem o nome do computador."));
    const QString system = ConnectionStringValue(pairs, QStringLiteral("System"));
    // Only the exact text "1" is accepted. A missing key, " 1" or "01" is refused.
    if (system != QStringLiteral("1"))
        return refuse(QStringLiteral("System=%1, esperado 1.").arg(Shown(system)));
    const QString number = ConnectionStringValue(pairs, QStringLiteral("Message"));
    bool ok = false;
    b.message.iMessage = number.toInt(&ok);
    if (!ok || !IsStationMessageNumber(b.message.iMessage))
        return refuse(QStringLiteral("mensagem número \"%1\" não é aceita de outra estação.").arg(Shown(number)));
    const QString param = ConnectionStringValue(pairs, QStringLiteral("iParam"));
    const qulonglong value = param.toULongLong(&ok);
    if (!digits.match(param).hasMatch() || !ok || value > 0xFFFFFFFFull)
        return refuse(QStringLiteral("iParam \"%1\" não é um número válido.").arg(Shown(param)));
    b.message.iParam = quint32(value);
    b.classPrefix = ConnectionStringValue(pairs, QStringLiteral("ClassName"));
    if (!b.classPrefix.isEmpty() && !IsValidClassPrefix(b.classPrefix))
        return refuse(QStringLiteral("nome de classe \"%1\" inválido.").arg(Shown(b.classPrefix)));
    // A network message carries no pData. Its sParam is cut to the same length as a local
    // message's.
    b.message.sParam = CutText(ConnectionStringValue(pairs, QStringLiteral("sParam")), TMyMessage::kMaxText);
    b.message.iSystem = 1;
    b.message.pData = 0;
    b.message.iContinue = true;
    return b;
}

void TSystemMessageHub::msMensagensNewLine(const QString &origin, const QString &, const QString &line)
{
    QString error;
    const std::optional<TBroadcast> b = ReadBroadcastLine(line, &error);
    if (!b) {
        // Lines that are not BROADCAST lines leave no trace in the log.
        if (!error.isEmpty())
            LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("aviso de \"%1\" recusado: %2").arg(origin, error));
        return;
    }
    // The messenger also hands back this station's own broadcasts. They were already delivered
    // locally by AvisaEstacoes.
    if (b->computer.compare(computer(), Qt::CaseInsensitive) == 0)
        return;
    // A line speaking in another station's name is refused, even when that name is known.
    if (b->computer.compare(origin, Qt::CaseInsensitive) != 0) {
        LogLine(LogLevel::Warning, kLogPrefix + QStringLiteral("aviso em nome de \"%1\" enviado por \"%2\" recusado.")
                                                 .arg(Shown(b->computer), origin));
        return;
    }
    // This goes through AvisaJanelas, so the message also reaches the local bus. It never goes
    // back to the messenger, so stations do not bounce it among themselves.
    AvisaJanelas(nullptr, b->message.iMessage, b->message.iParam, true, b->classPrefix, 0, b->message.sParam);
}

// Forwards to the process's hub, creating the hub on first use.
int AvisaJanelas(QObject *ownWindow, qint32 message, quint32 iParam, bool includeOwn, const QString &classPrefix,
                 quint32 pData, const QString &sParam)
{
    return TSystemMessageHub::instance().AvisaJanelas(ownWindow, message, iParam, includeOwn, classPrefix, pData, sParam);
}

void AvisaEstacoes(QObject *ownWindow, qint32 message, quint32 iParam, const QString &classPrefix, quint32 pData,
                   const QString &sParam)
{
    // Forwards to the process's hub, creating the hub on first use.
    TSystemMessageHub::instance().AvisaEstacoes(ownWindow, message, iParam, classPrefix, pData, sParam);
}
