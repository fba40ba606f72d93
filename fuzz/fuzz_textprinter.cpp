// The text printer engine fed with a parameter string and document text from outside
// (product names, notes, customer codes): whatever the text, the only control bytes in
// the document are those of the driver's own codes. The device is /dev/null and the
// document goes to /dev/null (and its page eject, which feeds to the page length, is
// part of the run).
#include "fuzzcommon.h"

#include "core/printing/printercodes.h"
#include "core/printing/textprinter.h"

#include <QSet>
#include <memory>

BRENVO_FUZZ_INIT

namespace {

QSet<unsigned char> ControlBytesOf(const TPrinterCode &c)
{
    QSet<unsigned char> set{0x0D, 0x0A, 0x0C};
    auto add = [&](const QByteArray &bytes) {
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (b < 0x20 || b == 0x7F)
                set.insert(b);
        }
    };
    for (const QByteArray *b : {&c.BeginCmd, &c.EndCmd, &c.CutCmd, &c.LineFeed, &c.ReservedChars, &c.BeginRes,
                                &c.EndRes, &c.MarkQuota, &c.EndPage, &c.EjectChar, &c.SepSingle9, &c.SepDouble9,
                                &c.BelChar, &c.SelectBarcodeEAN13, &c.OpenBin})
        add(*b);
    for (const auto &b : c.Compress)
        add(b);
    for (const auto &b : c.Expand2)
        add(b);
    for (const auto &b : c.Bold)
        add(b);
    for (const auto &b : c.Italic)
        add(b);
    return set;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    const int driver = p.ConsumeIntegralInRange<int>(0, PrinterDriverCount - 1);
    // A driver that prints to a device, with the rest of the string from the input.
    const QString params = QStringLiteral("DEV:/dev/null;DRIVER=") + PrinterCodes()[size_t(driver)].Driver +
                           QLatin1Char(';') + fuzz::text(p, 80);
    std::unique_ptr<TTextPrinter> tp;
    try {
        tp = std::make_unique<TTextPrinter>(params);
    } catch (const EBrenvo &) {
        return 0;
    }
    tp->CancelPrinted();
    const QSet<unsigned char> allowed = ControlBytesOf(tp->PrinterCode());

    for (int step = 0; step < 24 && p.remaining_bytes() > 0; ++step) {
        switch (p.ConsumeIntegralInRange<int>(0, 12)) {
        case 0: tp->DevOut(fuzz::text(p, 200), p.ConsumeBool()); break;
        case 1: tp->NewLine(fuzz::text(p, 200), p.ConsumeBool()); break;
        case 2: tp->DevPos(p.ConsumeIntegralInRange<int>(0, 40), p.ConsumeIntegralInRange<int>(0, 120), p.ConsumeBool()); break;
        case 3: tp->Compress2(p.ConsumeBool()); break;
        case 4: tp->Expand(TExpandSet(p.ConsumeIntegralInRange<int>(0, 3))); break;
        case 5: tp->Bold(p.ConsumeBool()); break;
        case 6: tp->Italic(p.ConsumeBool()); break;
        case 7: tp->SingleSep(); break;
        case 8: tp->DoubleSep(); break;
        case 9: tp->CodigoDeBarras(double(p.ConsumeIntegralInRange<qint64>(0, 9999999999999LL))); break;
        case 10: tp->PrinterWrite(fuzz::text(p, 200), false); break;
        case 11: {
            const int row = p.ConsumeIntegralInRange<int>(0, 40);
            const int col = p.ConsumeIntegralInRange<int>(0, 120);
            tp->DevPosOut(row, col, fuzz::text(p, 200));
            break;
        }
        case 12: {
            // The document as it is ended and sent: checked, then the printer starts anew.
            const bool ejectPage = p.ConsumeBool();
            const TPrintResult r = tp->TryEject2(1, ejectPage);
            for (char ch : tp->LastDocument()) {
                const auto b = static_cast<unsigned char>(ch);
                if ((b < 0x20 || b == 0x7F) && !allowed.contains(b))
                    fuzz::fail("a control byte that is no code of the driver reached the printer",
                               QStringLiteral("byte 0x%1").arg(b, 2, 16, QLatin1Char('0')));
            }
            (void)r;
            break;
        }
        }
    }
    const QByteArray doc = tp->TextPrinted();
    for (char ch : doc) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 || b == 0x7F) && !allowed.contains(b))
            fuzz::fail("a control byte that is no code of the driver reached the document",
                       QStringLiteral("driver %1, byte 0x%2").arg(tp->PrinterCode().Driver).arg(b, 2, 16, QLatin1Char('0')));
    }
    tp->CancelPrinted();
    return 0;
}
