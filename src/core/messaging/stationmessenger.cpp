/*
 * Starts and stops this program's station messenger. StartStationMessenger finds System.ini, reads
 * the network settings and the station name, then creates, configures and activates a TMessenger
 * and registers it with the system message hub. On any failure it logs, puts a Portuguese reason
 * after the "off" prefix in *problem, and returns null, and the program goes on without a
 * messenger. StopStationMessenger unregisters it from the hub before destroying it.
 */
#include "core/messaging/stationmessenger.h"

#include "core/db/appstate.h"
#include "core/db/systemini.h"
#include "core/messaging/datagram.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QFileInfo>
#include <QSet>
#include <QSettings>

namespace {

// Each start calls HookCaches, and this flag keeps the hub from getting a second connection and
// writing duplicate log lines.
bool g_cacheLogHooked = false;

// One log line per emptied cache: a person looking at the log sees why prices changed.
void HookCaches()
{
    TSystemMessageHub &hub = TSystemMessageHub::instance();
    if (g_cacheLogHooked)
        return;
    g_cacheLogHooked = true;
    QObject::connect(&hub, &TSystemMessageHub::cacheInvalidated, &hub, [](int tableId) {
        LogLine(LogLevel::Info,
                QStringLiteral("Dados de referência alterados (tabela %1): cache esvaziado.").arg(tableId));
    });
}

} // namespace

QString StationComputerName(const QString &systemIniPath, const QString &fallback)
{
    // No path, no such file, or a blank Computer value all give the fallback name.
    if (systemIniPath.isEmpty() || !QFileInfo(systemIniPath).isFile())
        return fallback;
    const QString configured = QSettings(systemIniPath, QSettings::IniFormat)
                                   .value(QStringLiteral("Messenger/Computer"))
                                   .toString()
                                   .trimmed();
    return configured.isEmpty() ? fallback : configured;
}

std::unique_ptr<TMessenger> StartStationMessenger(const QString &systemIniPath, QString *problem)
{
    const QString off = QStringLiteral("Mensagens entre as estações desligadas: ");
    auto say = [problem](const QString &text) {
        if (problem)
            *problem = text;
    };
    // The argument wins, then the program's configured file name, then the default System.ini
    // path.
    const QString iniPath = !systemIniPath.isEmpty()             ? systemIniPath
                            : !AppState.ConfigFileName.isEmpty() ? AppState.ConfigFileName
                                                                 : SystemIni::defaultPath();
    HookCaches();
    TSystemMessageHub &hub = TSystemMessageHub::instance();
    // The other processes of the suite on this computer.
    if (!hub.startLocalBus())
        LogLine(LogLevel::Warning,
                QStringLiteral("as mensagens entre os programas deste computador estão desligadas."));

    TMessengerNetwork network;
    QString computer;
    try {
        network = ReadMessengerNetwork(iniPath);
        computer = StationComputerName(iniPath, AppState.ComputerName);
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Warning, e.message() + QStringLiteral(" O serviço segue sem o mensageiro."));
        say(off + e.message());
        return nullptr;
    }
    // "*" addresses every station, so it cannot be a name; the message quotes at most 40
    // characters of an overlong name.
    if (computer.size() > kMaxComputerName || computer == QStringLiteral("*")) {
        const QString text = QStringLiteral("O nome de computador \"%1\" de [Messenger] Computer em \"%2\" não é válido")
                                 .arg(computer.left(40), iniPath);
        LogLine(LogLevel::Warning, text + QStringLiteral("; o serviço segue sem o mensageiro."));
        say(off + text + QLatin1Char('.'));
        return nullptr;
    }
    // The messenger has no QObject parent: the returned unique_ptr alone owns it.
    auto messenger = std::make_unique<TMessenger>(computer);
    messenger->SetBoxName(QStringLiteral("CPBV"));
    messenger->SetInterval(1000);
    messenger->setNetwork(network);
    // Only what changed is logged: a station joining a long list writes one line, not the
    // whole list again.
    QObject::connect(messenger.get(), &TMainMessenger::userListChange, messenger.get(),
                     [known = QSet<QString>()](const QStringList &list) mutable {
                         const QSet<QString> now(list.cbegin(), list.cend());
                         for (const QString &name : list)
                             if (!known.contains(name))
                                 LogLine(LogLevel::Info, QStringLiteral("Mensageiro: a estação \"%1\" entrou (%2 na lista).")
                                                             .arg(name).arg(list.size()));
                         for (const QString &name : std::as_const(known))
                             if (!now.contains(name))
                                 LogLine(LogLevel::Info, QStringLiteral("Mensageiro: a estação \"%1\" saiu (%2 na lista).")
                                                             .arg(name).arg(list.size()));
                         known = now;
                     });
    messenger->Activate();
    // Activate leaves it inactive when it cannot open its socket. The text names the configured
    // port and each alternate, for example "47201 e 47202".
    if (!messenger->isActive()) {
        LogLine(LogLevel::Warning,
                QStringLiteral("Mensageiro: a porta UDP %1 não pôde ser aberta; o serviço segue sem avisos de outras "
                               "estações.")
                    .arg(network.port));
        QStringList ports{QString::number(network.port)};
        for (quint16 p : std::as_const(network.alternatePorts))
            ports << QString::number(p);
        say(off + (ports.size() == 1 ? QStringLiteral("a porta UDP %1 já está em uso neste computador").arg(ports.first())
                                     : QStringLiteral("as portas UDP %1 já estão em uso neste computador")
                                           .arg(ports.join(QStringLiteral(" e "))))
            + QStringLiteral(" (outro programa do Brenvo aberto?). Escolha outra em [Messenger] Port do System.ini "
                             "(\"%1\").")
                  .arg(iniPath));
        return nullptr;
    }
    // The hub gets the name and the messenger only after activation has succeeded.
    hub.setComputer(computer);
    hub.setMessenger(messenger.get());
    LogLine(LogLevel::Info, QStringLiteral("Mensageiro ativo como \"%1\" em %2.")
                                        .arg(computer, messenger->localEndpoint().toString()));
    return messenger;
}

void StopStationMessenger(std::unique_ptr<TMessenger> &messenger)
{
    TSystemMessageHub &hub = TSystemMessageHub::instance();
    // Cleared only when the hub still holds this one, so a messenger registered later keeps its
    // place.
    if (messenger && hub.messenger() == messenger.get())
        hub.setMessenger(nullptr);
    messenger.reset();   // tells the other stations that this one went offline
}
