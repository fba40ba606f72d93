// brenvo: the desktop program. It lives in the notification area and runs the order
// intake: the data module starts (splash, connection, structure check, registration,
// login), the station's cash-register printer is created, the production tickets go
// through the print queue, and the service window (T_fmPRBrenvo) ticks the intake cycle
// until the user leaves with "Sair". The window's frame starts the station messenger and
// checks the user's message box; window layouts and the login's last user are kept in
// the preferences file of the database.
//
// SIGTERM, SIGINT and the end of the desktop session end the program as "Sair" does,
// without asking: the connection row gets its exit time and the other stations hear that
// this one left. "--help" and "--version" need no display.
#include "core/db/appstate.h"
#include "core/startup/datamodule.h"
#include "core/startup/programargs.h"
#include "gui/forms/preferences.h"
#include "gui/guiinteraction.h"
#include "core/intake/intake.h"
#include "core/messaging/messenger.h"
#include "core/messaging/stationmessenger.h"
#include "core/printing/fiscal/fiscalprinter.h"
#include "core/printing/printercreation.h"
#include "core/printing/textprinter.h"
#include "core/printing/ticketqueue.h"
#include "gui/security/dllogin.h"
#include "core/security/rights.h"
#include "gui/shell/errorhandler.h"
#include "gui/shell/fmsplash.h"
#include "gui/shell/screenshot.h"
#include "gui/tray/fmprbrenvo.h"
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"
#include "core/util/stopsignals.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSessionManager>
#include <QThread>
#include <cstdio>
#include <memory>

namespace {

// The structure check found gaps: the user decides whether they are completed now.
bool ConfirmSync(const QStringList &gaps)
{
    QStringList shown = gaps.mid(0, 12);
    if (gaps.size() > shown.size())
        shown << QStringLiteral("... e mais %1.").arg(gaps.size() - shown.size());
    return Interaction::current().question(
        QStringLiteral("A estrutura do banco de dados está incompleta:\n\n") + shown.join(QLatin1Char('\n'))
            + QStringLiteral("\n\nDeseja completá-la agora?"),
        false);
}

// Lets the splash finish its slide before its picture is taken.
void SplashScreenshot()
{
    T_fmSplash *s = T_fmSplash::instance();
    if (!s)
        return;
    // The first message is set before the slide: the picture may be taken during it.
    SetSplashMessage(QStringLiteral("Iniciando o sistema..."));
    QElapsedTimer t;
    t.start();
    while (s->titleX() < s->titleTarget() && t.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents();
    TakeScreenshotNow(s);
}

} // namespace

int main(int argc, char **argv)
{
    // What ends the program at once is answered before the display is opened, so that
    // "brenvo --help" also works where there is none.
    {
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        const CommandLine early = CommandLine::parse(args);
        if (early.help || early.version) {
            CommandLine cl;
            return ParseProgramArguments(QStringLiteral("brenvo"), args, cl).value_or(0);
        }
    }

    TAplicacao app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenvo"));
    QApplication::setApplicationVersion(QStringLiteral(BRENVO_VERSION));
    // The service window hides itself; closing a message box must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    CommandLine cl;
    if (const std::optional<int> status = ParseProgramArguments(QStringLiteral("brenvo"), app.arguments().mid(1), cl))
        return *status;
    ScrubPasswordArguments(argc, argv);
    AppState.Debug = cl.debug;
    AppState.ProductName = QApplication::applicationName();
    SetTextPrinterDiagnostics(cl.debug);
    Interaction::install(std::make_unique<GuiInteraction>());
    StartScreenshots();

    // The data module: splash, System.ini, connection, structure, registration, login.
    T_fmSplash::Create();
    if (ScreenshotMode())
        SplashScreenshot();
    TStartupOptions opt;
    opt.configPath = cl.configPath;
    opt.commandLine = cl;
    opt.programName = QStringLiteral("brenvo");
    opt.confirmSync = ConfirmSync;
    // The login runs connected: it remembers the last user in the preferences file.
    opt.login = [&cl] { return EfetuarLoginDesktop(cl, Preferencias()); };
    opt.rightsCatalog = [] { RegistrarOpcoesDeDireito(); };
    TDataModule dm(opt);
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
    if (AppTerminating()) {
        dm.destroy();
        return 1;
    }

    // The frame starts the station messenger (and the local bus to the other programs of
    // the suite on this computer) as the process's messenger.
    // A messenger that cannot start (its port taken) is said once in the window.
    T_fmPR::SetReportingMessengerStarter(
        [](QString *problem) { return StartStationMessenger(QString(), problem); });

    // Shift or Ctrl held at start: no cash register on this start.
    const bool semCaixa = cl.withoutCashRegister;
    SetInicioSemCaixa([semCaixa] {
        const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
        return semCaixa || m.testFlag(Qt::ShiftModifier) || m.testFlag(Qt::ControlModifier);
    });

    TTicketQueue tickets;
    TTicketQueue::install(&tickets);
    TIntakeCycle intake;
    // A fiscal device that stops answering is asked about ("Tentar novamente?"), except
    // inside an intake cycle, which runs in a timer's handler and never waits for a
    // person: there it is logged and the bill request waits for the device.
    SetFiscalLossAsks([&intake] { return !intake.inTimer(); });
    bool relaunch = false;
    int rc = 0;
    {
        T_fmPRBrenvo window(&intake, &tickets, [] { CriaImpressoraDoCaixa(); });
        SetJanelaPrincipal(&window);
        if (AppTerminating()) {
            rc = 1;
        } else {
            tickets.start();
            QObject::connect(&window, &T_fmPR::closed, &app, [] {
                // Nothing may hold the end: error boxes still waiting are only logged.
                DropWaitingErrors();
                QCoreApplication::exit(0);
            });
            // A stop signal or the end of the desktop session: the program ends as "Sair"
            // answered Yes does, asking nothing.
            if (TStopSignals *stops = TStopSignals::install(&app)) {
                QObject::connect(stops, &TStopSignals::received, &window, [&window](int signal) {
                    LogLine(LogLevel::Info,
                            QStringLiteral("%1 recebido; encerrando o Brenvo.").arg(TStopSignals::signalName(signal)));
                    window.EndSession();
                });
            }
#ifndef QT_NO_SESSIONMANAGER
            QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &manager) {
                manager.setRestartHint(QSessionManager::RestartNever);
                LogLine(LogLevel::Info, QStringLiteral("Fim da sessão da área de trabalho; encerrando o Brenvo."));
                window.EndSession();
            });
#endif
            QObject::connect(&window, &T_fmPR::logoffRequested, &app, [&relaunch] { relaunch = true; });
            // In the notification area the window starts hidden; without one it is shown.
            if (!window.usesTray() || ScreenshotMode())
                window.show();
            else
                T_fmSplash::KillSplash();
            LogLine(LogLevel::Info,
                    QStringLiteral("serviço iniciado (usuário \"%1\", computador %2, conexão %3)%4.")
                        .arg(AppState.User.Name)
                        .arg(AppState.ComputerID)
                        .arg(AppState.ConnectionID)
                        .arg(window.usesTray() ? QString() : QStringLiteral(", sem área de notificação")));
            rc = app.exec();
        }
        intake.closing();
        SetJanelaPrincipal(nullptr);
    }
    SetFiscalLossAsks(false);
    T_fmPR::SetMessengerStarter({});
    T_fmSplash::KillSplash();

    // The tickets of the last cycle get a bounded moment to print; what cannot print now
    // stays queued for the next start.
    tickets.drainAndStop(5000);
    TTicketQueue::install(nullptr);
    // The window layouts were kept as the windows went; the file is written and closed
    // while the connection that names it is still open.
    FecharPreferencias();

    // Logoff: the program starts again for the next user once this connection is closed.
    if (relaunch) {
        QStringList args;
        if (!cl.configPath.isEmpty())
            args << QStringLiteral("--config") << QFileInfo(cl.configPath).absoluteFilePath();
        dm.setAfterDisconnectCommand(QCoreApplication::applicationFilePath(), args);
    }
    dm.destroy();
    return rc;
}
