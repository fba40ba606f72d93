/*
 * Prints the printer test page on a TTextPrinter, going through its size, style and condensed
 * modes. TestaImpressora builds the printer from the dialog's parameter string, answers the -1
 * copies case with only a message, then prints the page and flushes it.
 */
#include "core/printing/printertest.h"
#include "core/printing/textprinter.h"
#include "core/ui/interaction.h"

namespace {

// Centres the text in width with fill on both sides, the odd extra column going right. Width 10
// and a 4-character text give 3 + 4 + 3. A text as wide as width or wider comes back unchanged.
QString Centred(const QString &text, int width, QChar fill)
{
    const int len = int(text.size());
    if (len >= width)
        return text;
    const int left = (width - len) / 2;
    return QString(left, fill) + text + QString(width - len - left, fill);
}

QString Padded(const QString &text, int width)
{
    // Fills with '*' up to width and never cuts a longer text.
    return text.leftJustified(width, QLatin1Char('*'));
}

} // namespace

void ImprimeTesteDeImpressora(TTextPrinter &p)
{
    p.Expand(esDouble);
    p.NewLine(Centred(QStringLiteral("TESTE DE IMPRESSÃO"), p.ColumnsScaled(), QLatin1Char('-')));
    p.Expand(esNone);
    p.CodigoDeBarras(7890552052519.0);
    p.SingleSep();

    const auto block = [&p](const QString &mode) {
        p.NewLine(Padded(mode + QLatin1Char(' '), p.ColumnsScaled()));
        p.Bold(true);
        p.NewLine(Padded(mode + QStringLiteral(" Negrito "), p.ColumnsScaled()));
        p.Bold(false);
        p.Italic(true);
        p.NewLine(Padded(mode + QStringLiteral(" Itálico "), p.ColumnsScaled()));
        p.Italic(false);
        p.Expand(esWidth);
        p.NewLine(Padded(mode + QStringLiteral(" Expandido "), p.ColumnsScaled()));
        p.Expand(esNone);
    };
    block(QStringLiteral("Normal"));
    p.SingleSep();
    // The same block is printed again with condensed print on, which is turned off before the
    // closing separator.
    p.Compress2(true);
    block(QStringLiteral("Comprimido"));
    p.Compress2(false);
    p.DoubleSep();
    p.Eject2(0, true, false);
    p.OpenBin();
}

void TestaImpressora(const QString &params)
{
    // Only the exact trimmed value -1 is refused; any other copy count goes on to printing.
    if (PrinterParamValue(params, QStringLiteral("CÓPIAS")).trimmed() == QLatin1String("-1")) {
        Interaction::current().message(
            QStringLiteral("Caro usuário, quando o número de cópias é \"-1\" não há impressão."));
        return;
    }
    TTextPrinter printer(params);
    ImprimeTesteDeImpressora(printer);
    // Sends what the page left buffered, including the drawer code.
    printer.Flush();
}
