// Text printer engine throughput: how many 40-line production tickets a second the
// engine builds on each driver, against the goal of 10,000 a second (the engine must
// never be the slow part of printing), and what writing them to a device adds.
// Prints its figures and ratios from one run.
#include "core/printing/textprinter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

constexpr double kGoal = 10000.0;

// A ticket like the kitchen's: header in double size, 12 items with notes,
// separators, a bar code and a footer: 41 lines.
void Ticket(TTextPrinter &p, int n)
{
    p.Expand(esDouble);
    const int w = p.ColumnsScaled();
    p.NewLine(QStringLiteral("> PEDIDO CANCELADO <").leftJustified(w, QLatin1Char('*')));
    p.NewLine(QStringLiteral("MS: 12").leftJustified(w - 9) + QStringLiteral(" 01.234%1").arg(n % 10));
    p.NewLine(QStringLiteral("João Garçom").leftJustified(w - 6) + QStringLiteral(" 12:34"));
    p.Expand(esNone);
    p.Compress2(false);
    for (int i = 0; i < 12; ++i) {
        p.Expand(esDouble);
        p.SingleSep();
        p.NewLine(QStringLiteral("%1 Filé à parmegiana c/ fritas").arg(100 + i), true);
        p.NewLine(QStringLiteral("Obs: sem cebola, ponto médio"), true);
        p.Expand(esNone);
    }
    p.CodigoDeBarras(1234001);
    p.NewLine(QStringLiteral("10.001 COZ ").leftJustified(p.ColumnsScaled() - 17, QLatin1Char('*')) +
              QStringLiteral(" 01/02/2024 12:34"));
    p.Eject2(0, true, false);
}

double Rate(TTextPrinter &p, qint64 *bytes)
{
    // Warm up, then run for about 300 ms.
    for (int i = 0; i < 200; ++i)
        Ticket(p, i);
    *bytes = p.LastDocument().size();
    QElapsedTimer t;
    t.start();
    qint64 n = 0;
    while (t.nsecsElapsed() < 300'000'000LL) {
        for (int i = 0; i < 100; ++i)
            Ticket(p, int(n + i));
        n += 100;
    }
    return double(n) / (double(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Text printer engine: 40-line tickets built per second (goal %.0f/s)\n\n", kGoal);
    std::printf("%-12s %10s %8s %12s\n", "driver", "tickets/s", "bytes", "vs goal");
    double slowest = 0;
    QString slowestName;
    for (const TPrinterCode &code : PrinterCodes()) {
        // CÓPIAS=-1: the document is built and ended in full, and nothing is sent.
        TTextPrinter p(QStringLiteral("DEV:/dev/null;DRIVER=%1;CÓPIAS=-1").arg(code.Driver));
        qint64 bytes = 0;
        const double rate = Rate(p, &bytes);
        std::printf("%-12s %10.0f %8lld %11.1fx\n", qPrintable(code.Driver), rate, static_cast<long long>(bytes),
                    rate / kGoal);
        if (slowest == 0 || rate < slowest) {
            slowest = rate;
            slowestName = code.Driver;
        }
    }
    // The same tickets written to a device (each one job on /dev/null).
    TTextPrinter dev(QStringLiteral("DEV:/dev/null;DRIVER=BEMATECH_TH"));
    qint64 bytes = 0;
    const double devRate = Rate(dev, &bytes);
    TTextPrinter build(QStringLiteral("DEV:/dev/null;DRIVER=BEMATECH_TH;CÓPIAS=-1"));
    const double buildRate = Rate(build, &bytes);
    std::printf("\nBEMATECH_TH built and written to DEV:/dev/null: %.0f tickets/s (%.2f of build only)\n", devRate,
                devRate / buildRate);
    std::printf("slowest driver %s: %.0f tickets/s = %.1fx the goal -> %s\n", qPrintable(slowestName), slowest,
                slowest / kGoal, slowest >= kGoal ? "OK" : "BELOW GOAL");
    return slowest >= kGoal ? 0 : 1;
}
