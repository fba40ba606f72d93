// Money read from text (typed values, values stored as text) and from doubles, and its
// arithmetic: parsing is exact, the SQL literal reads back the same value, and nothing
// overflows without the overflow error.
#include "fuzzcommon.h"

#include "core/util/currency.h"

#include <QVariant>
#include <cmath>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input is consumed in a fixed order: a double, a raw 64-bit integer, decimals from 0 to 4, a
    // rounding flag, then the rest as typed text.
    FuzzedDataProvider p(data, size);
    const double d = p.ConsumeFloatingPoint<double>();
    const qint64 raw = p.ConsumeIntegral<qint64>();
    const int decimals = p.ConsumeIntegralInRange<int>(0, 4);
    const bool halfUp = p.ConsumeBool();
    const QString typed = fuzz::rest(p);

    // parse and parseOrThrow must agree on every text: the two branches below fail if one takes
    // what the other refuses.
    const std::optional<Currency> c = Currency::parse(typed);
    if (c) {
        // The SQL literal of any parsed value must parse back to an equal value, so the literal
        // loses no digits.
        const std::optional<Currency> back = Currency::parse(c->toSqlLiteral());
        fuzz::check(back && *back == *c, "Currency: the SQL literal does not read back", fuzz::shown(typed));
        (void)c->toString();
        try {
            (void)Currency::parseOrThrow(typed);
        } catch (const EBrenvo &) {
            fuzz::fail("Currency::parseOrThrow refused what parse took", fuzz::shown(typed));
        }
    } else {
        try {
            (void)Currency::parseOrThrow(typed);
            fuzz::fail("Currency::parseOrThrow took what parse refused", fuzz::shown(typed));
        } catch (const EBrenvo &) {
        }
    }
    try {
        (void)Currency::fromVariant(QVariant(typed));
    } catch (const EBrenvo &) {
    }

    // fromRaw takes any 64-bit value, including both extremes, so the formatting and arithmetic
    // below meet values at the edge of the range.
    const Currency r = Currency::fromRaw(raw);
    (void)r.toString();
    (void)r.toSqlLiteral();
    try {
        // Rounding near the ends of the range can leave it; EBrenvo is the accepted outcome there.
        const Currency rounded = r.roundedTo(decimals, halfUp);
        (void)rounded;
    } catch (const EBrenvo &) {
    }
    try {
        // A NaN or infinite d must make fromDouble throw: reaching the check with such a d is a
        // failure.
        const Currency f = Currency::fromDouble(d);
        fuzz::check(std::isfinite(d), "Currency::fromDouble took a value that is not finite");
        (void)(f + r);
    } catch (const EBrenvo &) {
    }
    try {
        (void)(r * d);
    } catch (const EBrenvo &) {
    }
    // Raw times raw leaves the 64-bit range for most inputs; only the thrown error is accepted.
    try {
        (void)(r * raw);
    } catch (const EBrenvo &) {
    }
    // abs and negation of the smallest raw value have no positive 64-bit result, which is why they
    // sit inside the try.
    try {
        (void)r.abs();
        (void)(-r);
        (void)(r - Currency::fromRaw(raw / 3));
    } catch (const EBrenvo &) {
    }
    return 0;
}
