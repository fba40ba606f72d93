// brenvod: the headless order service. It runs the same core as the desktop program,
// answers every question with its safe default and writes its messages to stderr.
//
//   brenvod --config PATH --init-db [--demo]   creates or completes the database and exits
//   brenvod --config PATH [--cycles N]         starts up (connection, registration,
//       login), runs the intake cycles (N back to back, or every TERMINAL\Timer seconds
//       until SIGTERM or SIGINT, letting the running cycle finish) and exits cleanly,
//       closing its connection row.
//   brenvod --config PATH --mail [--cycles N]  starts up and runs the mail worker instead
//       of the intake: sends the queued e-mails every ten seconds (or N passes and exits)
//   brenvod --config PATH --status             the state of that configuration's service
//       (servicestatus.h)
//
// Beside the intake, the service charges the rooms' stays (printing/stays.h): its own
// timer offers the check every second, and the check itself runs at most once a minute.
//
// Under systemd (Type=notify) the service says READY=1 once its first intake cycle can
// run, and every finished cycle keeps the watchdog alive (WATCHDOG=1), so a cycle that
// hangs gets the process restarted. After every cycle it rewrites its status file.
#include "core/db/appstate.h"
#include "core/db/systemini.h"
#include "core/intake/intake.h"
#include "core/intake/inboxwatch.h"
#include "core/messaging/messenger.h"
#include "core/messaging/stationmessenger.h"
#include "core/printing/cashregister.h"
#include "core/printing/printercreation.h"
#include "core/printing/printertest.h"
#include "core/printing/production.h"
#include "core/printing/stays.h"
#include "core/printing/ticketqueue.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/startup/datamodule.h"
#include "core/startup/initdb.h"
#include "core/startup/programargs.h"
#include "core/ui/interaction.h"
#include "core/mail/emailqueue.h"
#include "core/mail/maildelivery.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"
#include "sdnotify.h"
#include "servicestatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFd[2] = {-1, -1};
bool g_stopRequested = false;

void onSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalFd[0], &b, 1);
}

// SIGTERM and SIGINT become a quit of the event loop once the running cycle returned.
void installStopSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, &app] {
        notifier->setEnabled(false);
        char b;
        [[maybe_unused]] const ssize_t n = ::read(g_signalFd[1], &b, 1);
        LogLine(LogLevel::Info, QStringLiteral("Sinal de parada recebido; encerrando o serviço."));
        g_stopRequested = true;
        app.quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// One intake cycle (set once the service has started); returns the orders it took.
std::function<int()> g_cycle = [] { return 0; };

// --reprint ORDER: the order's production tickets once more, marked as a reprint. Tickets
// that cannot print now stay in the queue for this station's running service.
int reprint(TDataModule &dm, qint64 order)
{
    int rc = 0;
    TTicketQueue queue;
    TTicketQueue::install(&queue);
    try {
        const TProducaoResult result = ReimprimeProducao(qint32(order));
        for (const QString &line : ResumoDaImpressao(result))
            std::printf("%s\n", line.toLocal8Bit().constData());
        if (result.Cupons.isEmpty()) {
            LogLine(LogLevel::Warning, QStringLiteral("O pedido %1 não tem itens de produção.").arg(order));
            rc = 1;
        }
    } catch (const EBrenvo &e) {
        LogLine(LogLevel::Error, e.message());
        rc = 1;
    }
    TTicketQueue::install(nullptr);
    dm.destroy();
    return rc;
}

// --mail: the mail worker. Every pass reads the account anew (a change in the
// configuration dialog takes effect at the next pass) and sends the rows that are due;
// with --cycles N it makes N passes and exits (status 1 when a message failed).
int runMailWorker(QCoreApplication &app, TDataModule &dm, const CommandLine &cl)
{
    constexpr int kMailIntervalMs = 10000;
    TMailDelivery worker;
    bool failed = false;
    bool warnedInvalid = false;
    const auto pass = [&] {
        try {
            TEMail_Sender sender;
            LeRemetenteDeEmail(sender);
            if (!sender.Valido) {
                if (!warnedInvalid)
                    LogLine(LogLevel::Warning, QStringLiteral("e-mail: a conta de envio não está configurada "
                                                              "(Configurações, página E-mail); a fila aguarda."));
                warnedInvalid = true;
                failed = true;
                return;
            }
            warnedInvalid = false;
            const TMailDelivery::Result r = worker.sendPending(sender);
            if (r.sent > 0)
                LogLine(LogLevel::Info, QStringLiteral("e-mail: %1 mensagem(ns) enviada(s).").arg(r.sent));
            if (r.failed > 0) {
                failed = true;
                LogLine(LogLevel::Warning, QStringLiteral("e-mail: %1 mensagem(ns) não enviada(s); nova tentativa mais "
                                                          "tarde. Último erro: %2")
                                               .arg(r.failed)
                                               .arg(worker.lastError()));
            }
        } catch (const EBrenvo &e) {
            failed = true;
            LogLine(LogLevel::Error, e.message());
        }
    };
    LogLine(LogLevel::Info, QStringLiteral("envio de e-mails iniciado (computador %1).").arg(AppState.ComputerID));
    if (cl.cycles > 0) {
        for (int i = 0; i < cl.cycles && !g_stopRequested; ++i)
            pass();
    } else {
        QTimer timer;
        timer.setInterval(kMailIntervalMs);
        QObject::connect(&timer, &QTimer::timeout, pass);
        pass();
        timer.start();
        if (!g_stopRequested)
            app.exec();
        failed = false;   // a running worker reports its failures as it goes
    }
    dm.destroy();
    LogLine(LogLevel::Info, QStringLiteral("envio de e-mails encerrado."));
    return failed ? 1 : 0;
}

int runService(QCoreApplication &app, const CommandLine &cl)
{
    TStartupOptions opt;
    opt.configPath = cl.configPath;
    opt.commandLine = cl;
    opt.programName = QStringLiteral("brenvod");
    TDataModule dm(opt);
    // Before anything is registered: a stop asked for from now on closes the connection
    // row cleanly instead of killing the process.
    installStopSignals(app);
    try {
        dm.create();
    } catch (const EAbortSilently &) {
        dm.destroy();
        return 1;
    } catch (const EStartupFatal &e) {
        dm.destroy();
        FatalStop(e.message(), true);
    } catch (const EBrenvo &e) {
        dm.destroy();
        FatalStop(e.message(), true);
    }
    if (cl.reprintOrder > 0)
        return reprint(dm, cl.reprintOrder);
    if (cl.mail)
        return runMailWorker(app, dm, cl);

    // The station's cash-register printer: it dates the orders (business day) and prints
    // bills on request. A failure to create it is reported and the service goes on.
    const bool semCaixa = cl.withoutCashRegister;
    SetInicioSemCaixa([semCaixa] { return semCaixa; });
    try {
        CriaImpressoraDoCaixa();
    } catch (const EAbortSilently &) {
        dm.destroy();
        return 1;
    } catch (const EBrenvo &e) {
        dm.destroy();
        FatalStop(e.message(), true);
    }

    // The production tickets go through the durable queue, sent by its worker thread.
    TTicketQueue tickets;
    TTicketQueue::install(&tickets);
    tickets.start();

    // The order intake: every order taken prints its list lines on stdout.
    TIntakeCycle intake;
    QObject::connect(&intake, &TIntakeCycle::orderListed, [](const QStringList &lines) {
        for (const QString &line : lines)
            std::printf("%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    // The station messenger: reference data changed at another station empties this
    // station's caches. Without it the service runs on.
    std::unique_ptr<TMessenger> messenger = StartStationMessenger();

    intake.created();
    intake.start();
    g_cycle = [&intake] { return intake.runCycle(); };

    LogLine(LogLevel::Info, QStringLiteral("serviço iniciado (usuário \"%1\", computador %2, conexão %3).")
                                        .arg(AppState.User.Name)
                                        .arg(AppState.ComputerID)
                                        .arg(AppState.ConnectionID));

    // The status file in the work folder (brenvod --status reads it).
    const int interval = cl.cycles > 0 ? 0 : ConfigTimer();
    TServiceStatus status;
    status.pid = QCoreApplication::applicationPid();
    status.running = true;
    status.started = QDateTime::currentDateTime();
    status.interval = interval;
    status.computer = AppState.ComputerID;
    status.connection = AppState.ConnectionID;
    const QString statusPath = ServiceStatusPath(AppState.NetFileDir, AppState.ComputerName);
    bool statusFailed = false;
    auto writeStatus = [&] {
        status.updated = QDateTime::currentDateTime();
        status.billRequests = intake.waitingBillRequests();
        if (TCustomImpressoraDoCaixa *caixa = ImpressoraDoCaixa(); caixa && caixa->ImpressoraFiscal())
            status.fiscal = caixa->ImpressoraLivre() ? QStringLiteral("available") : QStringLiteral("unavailable");
        QString error;
        if (WriteServiceStatus(statusPath, status, &error)) {
            statusFailed = false;
        } else if (!statusFailed) {
            // Said once; the service runs on without it.
            LogLine(LogLevel::Warning, QStringLiteral("O arquivo de estado \"%1\" não pôde ser gravado: %2").arg(statusPath, error));
            statusFailed = true;
        }
    };
    writeStatus();
    const qint64 watchdogMs = SdWatchdogIntervalMs();
    if (watchdogMs > 0 && watchdogMs < 2000LL * std::max(interval, 1))
        LogLine(LogLevel::Warning, QStringLiteral("O intervalo do watchdog (%1 ms) é curto para ciclos a cada %2 s.")
                                       .arg(watchdogMs)
                                       .arg(interval));
    SdNotify(QByteArrayLiteral("READY=1\nSTATUS=Recebendo pedidos"));

    int done = 0;
    // A wake-up that comes while a cycle runs is not lost: one more cycle follows.
    bool inCycle = false, again = false;
    auto cycle = [&] {
        if (inCycle) {
            again = true;
            return;
        }
        inCycle = true;
        do {
            again = false;
            try {
                status.orders += g_cycle();
            } catch (const EBrenvo &e) {
                LogLine(LogLevel::Error, e.message());
            }
            ++done;
            status.cycles = done;
            status.lastCycle = QDateTime::currentDateTime();
            writeStatus();
            // A cycle that returned: the service is alive.
            if (watchdogMs > 0)
                SdNotify("WATCHDOG=1");
        } while (again && !g_stopRequested);
        inCycle = false;
    };
    // The stay charges: offered by their own timer (after each cycle of a --cycles run);
    // the check runs at most once a minute and only one station of the unit works at a
    // time, never while a cycle runs. Its
    // errors are logged (once while a posting keeps failing) and the service goes on.
    QString lastStayError;
    auto stays = [&] {
        if (inCycle || g_stopRequested)
            return;
        try {
            LancaPermanencias();
            lastStayError.clear();
        } catch (const EBrenvo &e) {
            if (e.message() != lastStayError)
                LogLine(LogLevel::Error, QStringLiteral("Permanências: ") + e.message());
            lastStayError = e.message();
        }
    };
    std::unique_ptr<TInboxWatcher> watcher;
    if (cl.cycles > 0) {
        // N cycles back to back; a stop signal still ends the run between two cycles.
        QTimer::singleShot(0, &app, [&] {
            for (int i = 0; i < cl.cycles; ++i) {
                cycle();
                stays();
                QCoreApplication::processEvents();
                if (g_stopRequested)
                    break;
            }
            app.quit();
        });
    } else {
        auto *timer = new QTimer(&app);
        timer->setInterval(ConfigTimer() * 1000);
        QObject::connect(timer, &QTimer::timeout, &app, cycle);
        timer->start();
        auto *staysTimer = new QTimer(&app);
        // A simulated clock (tests) makes minutes pass faster: offered more often then.
        staysTimer->setInterval(StaySimulatedClock().valid ? 50 : 1000);
        QObject::connect(staysTimer, &QTimer::timeout, &app, stays);
        staysTimer->start();
        // Rows written into the inbox wake the intake at once; the timer is the bound.
        // BRENVO_INTAKE_PUSH=0 leaves the timer alone (to compare, or where the database's
        // wake-ups cannot be trusted).
        if (qEnvironmentVariable("BRENVO_INTAKE_PUSH") != QLatin1String("0"))
            watcher = std::make_unique<TInboxWatcher>();
        if (watcher)
            QObject::connect(watcher.get(), &TInboxWatcher::rowsMayHaveArrived, &app, cycle);
        if (watcher && watcher->start())
            LogLine(LogLevel::Info, QStringLiteral("Entrada de pedidos: acordada pelo banco de dados (%1), e a cada %2 s.")
                                        .arg(watcher->mode())
                                        .arg(ConfigTimer()));
    }
    app.exec();
    watcher.reset();
    // Stopping: the manager waits for the exit (TimeoutStopSec), not for the watchdog.
    SdNotify("STOPPING=1");
    intake.closing();
    g_cycle = [] { return 0; };
    StopStationMessenger(messenger);
    // Give the sender a bounded moment to print the tickets of the last cycle; whatever
    // still cannot print stays queued for the next start, and is said so.
    tickets.drainAndStop(5000);
    TTicketQueue::install(nullptr);
    dm.destroy();
    status.running = false;
    writeStatus();
    LogLine(LogLevel::Info, QStringLiteral("serviço encerrado após %1 ciclo(s).").arg(done));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    LogQtMessages();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brenvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENVO_VERSION));

    CommandLine cl;
    if (const std::optional<int> status = ParseProgramArguments(QStringLiteral("brenvod"), app.arguments().mid(1), cl))
        return *status;
    ScrubPasswordArguments(argc, argv);

    AppState.Debug = cl.debug;
    SetTextPrinterDiagnostics(cl.debug);
    try {
        // The printer test page needs no database.
        if (cl.printTest) {
            TestaImpressora(*cl.printTest);
            return 0;
        }
        if (cl.initDb) {
            QString error;
            if (!BecomeWorkFolderOwner(cl.configPath.isEmpty() ? SystemIni::defaultPath() : cl.configPath, &error)) {
                LogLine(LogLevel::Error, error);
                return 1;
            }
            return InitDatabaseMain(cl);
        }
        if (cl.status)
            return ServiceStatusMain(cl);
        return runService(app, cl);
    } catch (const EBrenvo &e) {
        FatalStop(e.message(), true);
    }
}
