// brenvod: the headless order service. It runs the same core as the desktop program,
// answers every question with its safe default and writes its messages to stderr.
#include "db/systemini.h"
#include "printing/printertest.h"
#include "printing/textprinter.h"
#include "ui/interaction.h"
#include "util/cmdline.h"
#include "util/errors.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brenvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENVO_VERSION));

    const CommandLine cl = CommandLine::parse(app.arguments().mid(1));
    if (cl.help) {
        std::fputs(CommandLineUsage(QStringLiteral("brenvod")).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("brenvod %s\n", BRENVO_VERSION);
        return 0;
    }
    if (!cl.errors.isEmpty()) {
        for (const QString &e : cl.errors)
            LogLine(QStringLiteral("ERROR"), e);
        std::fputs("Use --help para ver as opções.\n", stderr);
        return 1;
    }

    SetTextPrinterDiagnostics(cl.debug);
    try {
        // The printer test page needs no database.
        if (cl.printTest) {
            TestaImpressora(*cl.printTest);
            return 0;
        }
        const SystemIni ini = LoadSystemIniOrStop(cl.configPath);
        Q_UNUSED(ini);
        const char *mode = cl.initDb ? "--init-db" : "o serviço de pedidos";
        FatalStop(QStringLiteral("Perdão, %1 ainda não está disponível nesta versão do Brenvo.")
                      .arg(QString::fromUtf8(mode)),
                  true);
    } catch (const EBrenvo &e) {
        FatalStop(e.message(), true);
    }
}
