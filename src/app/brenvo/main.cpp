// brenvo: the desktop program. It lives in the notification area and runs the order
// intake; at this stage it reads its configuration and reports what it cannot do yet.
#include "db/systemini.h"
#include "guiinteraction.h"
#include "util/cmdline.h"
#include "util/errors.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenvo"));
    QApplication::setApplicationVersion(QStringLiteral(BRENVO_VERSION));

    const CommandLine cl = CommandLine::parse(app.arguments().mid(1));
    if (cl.help) {
        std::fputs(CommandLineUsage(QStringLiteral("brenvo")).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("brenvo %s\n", BRENVO_VERSION);
        return 0;
    }
    Interaction::install(std::make_unique<GuiInteraction>());
    try {
        LoadSystemIniOrStop(cl.configPath);
        FatalStop(QStringLiteral("Perdão, a janela do serviço de pedidos ainda não está disponível nesta versão do Brenvo."),
                  true);
    } catch (const EBrenvo &e) {
        FatalStop(e.message(), true);
    }
}
