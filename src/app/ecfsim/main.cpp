// brenvo-ecf-sim: a fiscal device simulator for the fiscal cash-register printer. It plays
// a device of the line protocol (src/core/printing/fiscal/PROTOCOL.md) on TCP and/or on a
// pseudo-terminal standing for a serial line, keeps its state in a file and prints every
// document as text (simdevice.h).
//
//   brenvo-ecf-sim [--listen [HOST:]PORT] [--pty LINK] [--state FILE] [--out DIR]
//                  [--serial NUMBER] [--columns N] [--truncate] [--forms "A;B;C"]
//
// It says where it listens on stdout ("ecf-sim: ouvindo em tcp:HOST:PORT", "ecf-sim:
// linha serial em LINK") and runs until SIGTERM or SIGINT.
#include "simdevice.h"

#include "core/printing/fiscal/ecfprotocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One request line to its answer line (empty: no answer).
QByteArray Answer(TSimDevice &device, const QByteArray &line)
{
    // An empty frame gets no answer at all. Any other frame that fails to decode gets an ERR frame
    // with kErrQuadro, so the driver sees the error instead of waiting.
    EcfProtocol::DecodeError error = EcfProtocol::DecodeError::None;
    const std::optional<QStringList> request = EcfProtocol::DecodeFrame(line, &error);
    if (!request) {
        if (error == EcfProtocol::DecodeError::Empty)
            return QByteArray();
        return EcfProtocol::EncodeFrame({QStringLiteral("?"), QStringLiteral("ERR"), EcfProtocol::kErrQuadro,
                                         QStringLiteral("quadro inválido")});
    }
    // The device decides whether to answer; an empty answer list means nothing is sent back.
    const QStringList answer = device.handle(*request);
    return answer.isEmpty() ? QByteArray() : EcfProtocol::EncodeFrame(answer);
}

void Say(const QString &text)
{
    // The flush lets a script that reads stdout see the listening address at once, even when
    // stdout is a pipe.
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Ending the event loop lets main go on to remove the pty link before it exits.
void OnStop(int) { QCoreApplication::quit(); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brenvo-ecf-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulador de impressora fiscal do Brenvo (protocolo de linha)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("listen"), QStringLiteral("Endereço TCP ([HOST:]PORTA; porta 0 = qualquer)."),
                      QStringLiteral("endereço")});
    parser.addOption({QStringLiteral("pty"), QStringLiteral("Cria uma linha serial simulada e a liga a este caminho."),
                      QStringLiteral("caminho")});
    parser.addOption({QStringLiteral("state"), QStringLiteral("Arquivo do estado do dispositivo."), QStringLiteral("arquivo"),
                      QStringLiteral("ecf-sim.json")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Pasta dos documentos impressos."), QStringLiteral("pasta"),
                      QStringLiteral("ecf-sim-impressoes")});
    parser.addOption({QStringLiteral("serial"), QStringLiteral("Número de série de um dispositivo novo."), QStringLiteral("número")});
    parser.addOption({QStringLiteral("columns"), QStringLiteral("Colunas de um dispositivo novo."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("truncate"), QStringLiteral("Um dispositivo novo trunca (não arredonda) os totais.")});
    parser.addOption({QStringLiteral("forms"), QStringLiteral("Formas de pagamento de um dispositivo novo, separadas por \";\"."),
                      QStringLiteral("formas")});
    parser.process(app);

    TSimDevice::Options opt;
    // Relative --state and --out values are resolved against the directory the simulator was
    // started in.
    opt.statePath = QDir::current().absoluteFilePath(parser.value(QStringLiteral("state")));
    opt.outDir = QDir::current().absoluteFilePath(parser.value(QStringLiteral("out")));
    if (parser.isSet(QStringLiteral("serial")))
        opt.serial = parser.value(QStringLiteral("serial"));
    if (parser.isSet(QStringLiteral("columns")))
        opt.columns = std::clamp(parser.value(QStringLiteral("columns")).toInt(), 20, 80);
    opt.rounds = !parser.isSet(QStringLiteral("truncate"));
    if (parser.isSet(QStringLiteral("forms")))
        opt.paymentForms = parser.value(QStringLiteral("forms")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    TSimDevice device(opt);

    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    // With SIGPIPE ignored, writing to a driver that has gone away returns an error instead of
    // ending the simulator.
    std::signal(SIGPIPE, SIG_IGN);

    QTcpServer server;
    // TCP is used when --listen is given or when --pty is absent, so running with no options
    // listens on a free loopback port.
    if (parser.isSet(QStringLiteral("listen")) || !parser.isSet(QStringLiteral("pty"))) {
        // Empty or "0": any free port of this computer.
        const QString listen = parser.value(QStringLiteral("listen"));
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 0;
        if (!listen.isEmpty() && listen != QLatin1String("0")) {
            // Only a TCP address is accepted here; any other kind of address ends the program with
            // status 2.
            const TEcfAddress a = TEcfAddress::parse(listen);
            if (a.kind != TEcfAddress::Tcp) {
                std::fprintf(stderr, "ecf-sim: endereço inválido: %s\n", qPrintable(listen));
                return 2;
            }
            host = a.host;
            port = a.port;
        }
        if (!server.listen(QHostAddress(host), port)) {
            std::fprintf(stderr, "ecf-sim: não foi possível ouvir em %s: %s\n", qPrintable(listen),
                         qPrintable(server.errorString()));
            return 1;
        }
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &device] {
            // All connections already pending are accepted in one pass, since one signal may stand
            // for several of them.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, &device] {
                    // Each complete line is answered in order; a line is read up to kMaxFrame
                    // bytes.
                    while (s->canReadLine()) {
                        const QByteArray answer = Answer(device, s->readLine(EcfProtocol::kMaxFrame));
                        if (!answer.isEmpty())
                            s->write(answer);
                    }
                    // More than kMaxFrame bytes buffered without a newline ends the connection.
                    if (s->bytesAvailable() > EcfProtocol::kMaxFrame)
                        s->abort();
                });
            }
        });
        // serverPort reports the port actually bound, which matters when port 0 was asked for.
        Say(QStringLiteral("ecf-sim: ouvindo em tcp:%1:%2").arg(server.serverAddress().toString()).arg(server.serverPort()));
    }

    // A pseudo-terminal: the driver opens the link as it would open a serial line.
    int master = -1;
    QByteArray ptyBuffer;
    std::unique_ptr<QSocketNotifier> ptyNotifier;
    const QString ptyLink = parser.value(QStringLiteral("pty"));
    if (!ptyLink.isEmpty()) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            std::fprintf(stderr, "ecf-sim: não foi possível criar a linha serial simulada.\n");
            return 1;
        }
        // Raw mode turns off echo and line editing, so the bytes pass between driver and device
        // unchanged.
        termios tio{};
        ::tcgetattr(master, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master, TCSANOW, &tio);
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        // Held open by the simulator itself, so that a driver closing its end never leaves
        // the line hung up (the master would then report an error at every turn).
        const int keeper = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        Q_UNUSED(keeper);
        // An existing file at the link path is removed first; otherwise creating the link would
        // fail.
        QFile::remove(ptyLink);
        if (!QFile::link(slave, ptyLink)) {
            std::fprintf(stderr, "ecf-sim: não foi possível criar o atalho %s.\n", qPrintable(ptyLink));
            return 1;
        }
        ptyNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
        QObject::connect(ptyNotifier.get(), &QSocketNotifier::activated, &app, [&] {
            char chunk[4096];
            // A failed or empty read is ignored; the notifier fires again when data arrives.
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0)
                return;
            ptyBuffer.append(chunk, n);
            qsizetype nl;
            // Bytes are buffered until a newline arrives. Each full line, with its newline, is
            // answered, and then removed from the buffer.
            while ((nl = ptyBuffer.indexOf('\n')) >= 0) {
                const QByteArray answer = Answer(device, ptyBuffer.left(nl + 1));
                ptyBuffer.remove(0, nl + 1);
                if (!answer.isEmpty()) {
                    [[maybe_unused]] const ssize_t w = ::write(master, answer.constData(), size_t(answer.size()));
                }
            }
            // A partial line longer than kMaxFrame is discarded whole, so the buffer cannot grow
            // without limit.
            if (ptyBuffer.size() > EcfProtocol::kMaxFrame)
                ptyBuffer.clear();
        });
        Say(QStringLiteral("ecf-sim: linha serial em %1").arg(ptyLink));
    }

    const int rc = app.exec();
    // The link is removed after the event loop ends, so a later run does not find a link to a
    // terminal that no longer exists.
    if (!ptyLink.isEmpty())
        QFile::remove(ptyLink);
    return rc;
}
