// What a user types into a field: the arithmetic input, numbers of every field kind,
// dates and times, and the edit masks built from a regional date format.
#include "fuzzcommon.h"

#include "core/db/fieldinput.h"

#include <cmath>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Input is consumed in a fixed order: the keepZero flag, a format text, then the rest as what
    // is typed.
    FuzzedDataProvider p(data, size);
    const bool keepZero = p.ConsumeBool();
    const QString format = fuzz::text(p, 16);
    const QString typed = fuzz::rest(p);

    try {
        // An accepted arithmetic expression must give a finite result; a result that would be NaN
        // or infinite has to be refused with EBrenvo instead of returned.
        const double v = EvaluateArithmeticInput(typed);
        fuzz::check(std::isfinite(v), "EvaluateArithmeticInput gave a value that is not finite", fuzz::shown(typed));
    } catch (const EBrenvo &) {
    }
    for (TInputKind k : {TInputKind::Smallint, TInputKind::Integer, TInputKind::Largeint, TInputKind::Float,
                         TInputKind::Currency}) {
        try {
            // Every numeric kind reads the same text; a non-null result must be finite, and a
            // Smallint must lie in -32768..32767, so 40000 typed as Smallint may only end null or
            // in EBrenvo.
            const TNumericInput n = NumericFieldInput(typed, k, keepZero);
            fuzz::check(n.isNull || std::isfinite(n.value), "NumericFieldInput gave a value that is not finite",
                        fuzz::shown(typed));
            if (!n.isNull && k == TInputKind::Smallint)
                fuzz::check(n.value >= -32768 && n.value <= 32767, "smallint out of range", fuzz::shown(typed));
        } catch (const EBrenvo &) {
        }
    }
    // Today is pinned to 29 February 2024, a leap day, so results do not depend on the clock of
    // the run.
    const QDate today(2024, 2, 29);
    for (TInputKind k : {TInputKind::Date, TInputKind::Time, TInputKind::DateTime}) {
        try {
            const TDateInput d = DateFieldInput(typed, k, today);
            // Time results are skipped because only dates and date-times have a date part to check
            // against the system range.
            if (!d.isNull && k != TInputKind::Time)
                fuzz::check(d.value.isValid() && DateInSystemRange(d.value.date()), "a date out of range was taken",
                            fuzz::shown(typed));
        } catch (const EBrenvo &) {
        }
    }
    FormatSettings fs = FormatSettings::brazil();
    // A non-empty format replaces the short date format and its last character becomes the date
    // separator, e.g. "dd-mm-" gives '-'; an empty format keeps the Brazil defaults.
    if (!format.isEmpty()) {
        fs.shortDateFormat = format;
        fs.dateSeparator = format.at(format.size() - 1);
    }
    (void)DateEditMask(fs);
    (void)DateTimeEditMask(fs);
    // With an empty fuzzed format, the explicit format falls back to "dd/mm/yyyy".
    try {
        (void)DateFieldInput(typed, TInputKind::Date, today, format.isEmpty() ? QStringLiteral("dd/mm/yyyy") : format, fs);
    } catch (const EBrenvo &) {
    }
    return 0;
}
