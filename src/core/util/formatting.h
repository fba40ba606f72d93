#pragma once
// Number and date formatting with the program's pattern language, and the regional
// settings it uses (Brazilian Portuguese by default).
//
// Number patterns (FormatFloat, FormatCurrency):
//   0      digit placeholder: a digit, or "0" when the value has none there
//   #      optional digit placeholder: a digit only when the value has one there
//   .      the first "." places the decimal separator (printed only when decimals follow)
//   ,      anywhere in a section: group the integer digits in thousands
//   E+ E-  scientific notation (e+ / e- too); the "0"s after it give the exponent's
//          minimum digits; "E+" always writes the exponent's sign, "E-" only a minus
//   '..' ".."  literal text; any other character is written as it stands
//   ;      separates up to three sections: positive; negative; zero
// A negative value formatted with the first section gets a "-" before its first digit;
// the negative section writes no sign of its own accord. An empty (or missing) negative
// or zero section falls back to the first section. A value that rounds to zero under
// the section its sign chose is written with the zero section when there is one, else
// with the first section, and never with a minus sign. An empty first section (or an
// empty pattern) writes the value in general format. Halves round away from zero, on
// the decimal value: a double is taken by its shortest decimal form, so 2.345 with
// "0.00" gives "2,35" as typed, not "2,34" from its binary neighbour 2.34499999...
// A malformed pattern (a quote left open, a second "." in a section, a fourth section)
// throws EBrenvo.
//
// Date patterns (FormatDateTime):
//   d dd         day, without / with a leading zero;  ddd dddd  short / long day name
//   ddddd dddddd the short / long date format
//   m mm         month (minutes right after an h or hh);  mmm mmmm  short / long month name
//   yy yyyy      two / four digit year (y, yyy alike)
//   h hh  n nn  s ss   hour, minute, second; z zzz  milliseconds
//   t tt         short / long time format;  c  short date, and the long time when not 00:00:00
//   am/pm a/p    12-hour clock with that marker (its case as written); ampm uses the
//                settings' AM / PM texts
//   /  :         the date / time separator of the settings
//   '..' ".."    literal text; any other character is written as it stands
// An invalid date-time value or a quote left open throws EBrenvo.
#include "core/util/currency.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <string>

struct FormatSettings {
    QChar decimalSeparator = u',';
    QChar thousandSeparator = u'.';
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QString currencyString = QStringLiteral("R$");
    int currencyDecimals = 2;
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dddd, d' de 'mmmm' de 'yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");
    // Index 0 is January.
    std::array<QString, 12> shortMonthNames;
    std::array<QString, 12> longMonthNames;
    // Index 0 is Sunday.
    std::array<QString, 7> shortDayNames;
    std::array<QString, 7> longDayNames;

    // Brazilian Portuguese settings, the program's default.
    static const FormatSettings &brazil();
};

// `value` formatted with `pattern` (see above). Throws EBrenvo on a malformed pattern and
// on a value that is not a number or is infinite.
QString FormatFloat(const QString &pattern, double value,
                    const FormatSettings &fs = FormatSettings::brazil());
// The same pattern language on a money value, exactly (no double in between).
QString FormatCurrency(const QString &pattern, Currency value,
                       const FormatSettings &fs = FormatSettings::brazil());
// `value` (its local date and time fields) formatted with `pattern` (see above).
QString FormatDateTime(const QString &pattern, const QDateTime &value,
                       const FormatSettings &fs = FormatSettings::brazil());

// General format: up to 15 significant digits, no grouping, scientific ("1E20",
// "1,5E-7") when the value has more than 15 integer digits or is below 0,0001.
QString FloatToStr(double value, const FormatSettings &fs = FormatSettings::brazil());
// A money value in general format: "12,5", "-0,0001", "0".
QString CurrToStr(Currency value, const FormatSettings &fs = FormatSettings::brazil());
// The short date format; the long time format; "c" (date, and time unless midnight).
QString DateToStr(const QDate &value, const FormatSettings &fs = FormatSettings::brazil());
QString TimeToStr(const QTime &value, const FormatSettings &fs = FormatSettings::brazil());
QString DateTimeToStr(const QDateTime &value, const FormatSettings &fs = FormatSettings::brazil());

namespace fmtdetail {
// A finite decimal number: (negative ? -1 : 1) x 0.d1d2...dn x 10^exponent, with no
// leading or trailing zero digits; zero has no digits.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
// The shortest decimal form that reads back as `v` (v must be finite).
DecimalDigits ShortestDecimal(double v);
// The exact decimal form of a money value.
DecimalDigits CurrencyDecimal(Currency v);
} // namespace fmtdetail
