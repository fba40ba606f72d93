#pragma once
// What a dataset field does with the text a user typed, without any widget: the
// arithmetic input of numeric fields, the completion and range check of dates, the
// edit masks built from the regional date format, and the zero-to-NULL rule.
//
//   EvaluateArithmeticInput("10+5*2") = 30      terms strictly left to right, no precedence
//   "5*-3" = -15, "-5+3" = -2                   a sign at the start of a term belongs to it
//   "100+10%" = 110, "200*10%" = 20, "50%" = 0.5
//   NumericFieldInput: "" and "." clear the field; a result of 0 clears it unless the
//       field keeps zeros (the keep-zero tag bit, value 1).
//   DateFieldInput: "25/12" is completed with the current year, "31/12/1899" is refused
//       with the range message, a text without separators is a day serial (days since
//       30/12/1899); time fields take "hh:nn[:ss]" and are not range-checked.
// Malformed input raises EBrenvo with a message in the user's words; nothing is changed.
#include "core/util/formatting.h"

#include <QDate>
#include <QDateTime>
#include <QString>

// The kind of field the text is meant for.
enum class TInputKind { Smallint, Integer, Largeint, Float, Currency, Date, Time, DateTime };

// The tag bit that keeps an entered 0 (instead of NULL) in a numeric or date field.
inline constexpr int KeepZeroTagBit = 1;

// The value of an arithmetic input (blanks ignored). Throws EBrenvo for an empty term,
// a text that is not a number, a division by zero or a result that is not finite.
double EvaluateArithmeticInput(const QString &text, const FormatSettings &fs = FormatSettings::brazil());

struct TNumericInput {
    bool isNull = true;   // the field becomes NULL
    double value = 0;     // whole for the integer kinds
};
// flSetText of a numeric field. Integer kinds round halves away from zero and refuse a
// value beyond their range; the money kind refuses a value beyond the range of money.
TNumericInput NumericFieldInput(const QString &text, TInputKind kind, bool keepZero = false,
                                const FormatSettings &fs = FormatSettings::brazil());

// flChange of a number or date: a 0 that the field does not keep becomes NULL.
bool ZeroBecomesNull(double value, int fieldTag);

// ---- dates -----------------------------------------------------------------------
// The dates the system accepts: 01/01/1900 to 06/06/2079, both included.
QDate FirstValidDate();
QDate LastValidDate();
bool DateInSystemRange(const QDate &d);
// "Perdão, "<shown>" não está no intervalo de datas válidas para o sistema, de
// 01/Jan/1900 a 06/Jun/2079."
QString DateOutOfRangeMessage(const QString &shown);
// Raises the range message with the value in the display form ("dd/mm/yyyy" unless
// another is given) when the date lies outside the system's range.
void CheckDateRange(const QDateTime &value, const QString &displayFormat = QStringLiteral("dd/mm/yyyy"),
                    const FormatSettings &fs = FormatSettings::brazil());

struct TDateInput {
    bool isNull = true;
    QDateTime value;      // a time field carries the date 30/12/1899
};
// flSetText of a date, time or date-time field: trims, completes a partly typed date
// (mask blanks "_" are ignored; missing month and year come from `today`; two-digit
// years fall within 50 years before and after today), reads a day serial when the text
// has neither separator, and checks the range unless the field is a time. `today` is
// QDate::currentDate() when invalid.
TDateInput DateFieldInput(const QString &text, TInputKind kind, const QDate &today = QDate(),
                          const QString &displayFormat = QStringLiteral("dd/mm/yyyy"),
                          const FormatSettings &fs = FormatSettings::brazil());

// ---- edit masks ------------------------------------------------------------------
// The date mask built from the short date format: every character but the date separator
// becomes "9", the separator "/", an odd run of digits before a separator gets one more
// "9", then ";1;_" ("dd/mm/yyyy" and "d/m/yyyy" both give "99/99/9999;1;_").
QString DateEditMask(const FormatSettings &fs = FormatSettings::brazil());
QString ShortTimeEditMask();   // "99:99;1;_"
QString LongTimeEditMask();    // "99:99:99;1;_"
QString DateTimeEditMask(const FormatSettings &fs = FormatSettings::brazil());
