// The printer parameter string: the engine's reading, the configuration dialog's
// reading and writing, the driver names, and the conversion of text to printer bytes.
#include "fuzzcommon.h"

#include "core/printing/printercodes.h"
#include "core/printing/routing.h"
#include "core/printing/textprinter.h"

BRENVO_FUZZ_INIT

namespace {

bool HasControlByte(const QByteArray &bytes)
{
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    const QString key = fuzz::text(p, 16);
    const QString params = fuzz::rest(p);

    const TPrinterParams parsed = TPrinterParams::Parse(params);
    (void)PrinterParamValue(params, key);
    (void)PrinterDriverByName(parsed.Driver);
    const int driver = int(PrinterDriverByName(params));
    fuzz::check(driver >= 0 && driver < PrinterDriverCount, "PrinterDriverByName out of the table");

    // The dialog reads a string and writes it back: what it writes must read the same.
    const TPrinterConfig config = ReadPrinterConfig(params);
    try {
        const QString built = BuildPrinterParams(config);
        TPrinterConfig again = ReadPrinterConfig(built);
        // A device written alone is upper-cased by the engine: compare upper-cased.
        fuzz::check(again.Porta.toUpper() == config.Porta.trimmed().toUpper(),
                    "printer dialog: device does not round-trip", fuzz::shown(params) + QStringLiteral(" -> ") + fuzz::shown(built));
        again.Porta = config.Porta;
        fuzz::check(again == config, "printer dialog: fields do not round-trip",
                    fuzz::shown(params) + QStringLiteral(" -> ") + fuzz::shown(built));
        fuzz::check(PrinterParamsDevice(built).toUpper() == config.Porta.trimmed().toUpper(),
                    "printer dialog: the engine reads another device", fuzz::shown(built));
    } catch (const EBrenvo &) {
    }

    // Text never turns into printer codes.
    for (int cp : {0, 850, -1})
        fuzz::check(!HasControlByte(PlainTextBytes(params, cp)), "PlainTextBytes let a control byte through",
                    fuzz::shown(params));
    fuzz::check(!HasControlByte(AnsiTextBytes(params)), "AnsiTextBytes let a control byte through", fuzz::shown(params));
    return 0;
}
