/*
 * Turns the arguments into either an immediate exit status or a parsed CommandLine, and masks
 * password values in argv in place.
 */
#include "core/startup/programargs.h"

#include "core/ui/interaction.h"

#include <cstdio>

std::optional<int> ParseProgramArguments(const QString &program, const QStringList &args, CommandLine &cl)
{
    cl = CommandLine::parse(args);
    if (cl.help) {
        std::fputs(CommandLineUsage(program).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (cl.version) {
        std::printf("%s %s\n", program.toLocal8Bit().constData(), BRENVO_VERSION);
        return 0;
    }
    if (!cl.errors.isEmpty()) {
        for (const QString &e : cl.errors)
            LogLine(LogLevel::Error, e);
        std::fputs("Use --help para ver as opções.\n", stderr);
        return 1;
    }
    return std::nullopt;
}

int ScrubPasswordArguments(int argc, char **argv)
{
    int cleared = 0;
    for (int i = 1; i < argc && argv && argv[i]; ++i) {
        char *a = argv[i];
        // Short-circuiting keeps the reads inside a short argument such as "/" or "/P", because
        // its terminator fails an earlier test.
        if (a[0] != '/' || (a[1] != 'P' && a[1] != 'p' && a[1] != 'K' && a[1] != 'k') || a[2] != ':')
            continue;
        // The masked value keeps its length, and the "/P:" or "/K:" prefix stays readable.
        for (char *c = a + 3; *c; ++c)
            *c = '*';
        ++cleared;
    }
    return cleared;
}
