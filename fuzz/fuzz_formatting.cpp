// Number and date patterns from the configuration (order code format, report formats),
// dates read back from the database as text, and counted message templates.
#include "fuzzcommon.h"

#include "core/db/dataset.h"
#include "core/util/formatting.h"
#include "core/util/plural.h"

#include <QVariant>
#include <cmath>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    const double value = p.ConsumeFloatingPoint<double>();
    const qint64 raw = p.ConsumeIntegral<qint64>();
    const qint64 msecs = p.ConsumeIntegralInRange<qint64>(-5000000000000LL, 5000000000000LL);
    const QString pattern = fuzz::rest(p);

    try {
        (void)FormatFloat(pattern, value);
    } catch (const EBrenvo &) {
    }
    try {
        (void)FormatCurrency(pattern, Currency::fromRaw(raw));
    } catch (const EBrenvo &) {
    }
    try {
        (void)FormatDateTime(pattern, QDateTime::fromMSecsSinceEpoch(msecs));
    } catch (const EBrenvo &) {
    }
    if (std::isfinite(value))
        (void)FloatToStr(value);
    (void)CurrToStr(Currency::fromRaw(raw));
    (void)DbToDateTime(QVariant(pattern));
    (void)PluralTemplate(pattern, pattern.isEmpty() ? QLatin1Char('*') : pattern.at(0), raw);
    return 0;
}
