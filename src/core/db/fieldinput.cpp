/*
 * Turns text typed into numeric, date and time fields into values or NULL, and raises EBrenvo with
 * a user message when it cannot. Numbers go through EvaluateArithmeticInput, which cuts the text
 * into terms at operators, reads each term with readNumber and folds it into one running result.
 * NumericFieldInput then rounds and range-checks that result for the field kind and applies the
 * zero-to-NULL rule. DateFieldInput reads a day serial, a time alone, or a date with an optional
 * time, filling missing parts from today through readDate, readTime and expandYear, then calls
 * CheckDateRange; the edit masks come from the same short date format that dateOrder reads.
 */
#include "core/db/fieldinput.h"

#include "core/util/currency.h"
#include "core/util/errors.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {

bool isOperator(QChar c)
{
    return c == u'+' || c == u'-' || c == u'*' || c == u'/';
}

// A number written with the regional decimal separator: digits with at most one
// separator, at least one digit.
double readNumber(const QString &term, const QString &whole, const FormatSettings &fs)
{
    QString t = term;
    bool negative = false;
    // Only one leading sign is taken, so a second sign, as in "--5" or "+-5", counts as a
    // non-digit and the term is refused.
    if (t.startsWith(u'+') || t.startsWith(u'-')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    int digits = 0, separators = 0;
    QString c;
    for (QChar ch : std::as_const(t)) {
        if (ch.isDigit() && ch.unicode() < 128) {
            ++digits;
            c += ch;
        } else if (ch == fs.decimalSeparator) {
            ++separators;
            c += u'.';
        } else {
            digits = 0;
            break;
        }
    }
    // An empty term, as in "5**3", has no digits, and "1,2,3" has two separators. Both raise with
    // the whole input quoted, not the term.
    if (digits == 0 || separators > 1)
        RaiseUserError(QStringLiteral("\"%1\" não é um valor numérico válido.").arg(whole));
    bool ok = false;
    const double v = c.toDouble(&ok);
    if (!ok)
        RaiseUserError(QStringLiteral("\"%1\" não é um valor numérico válido.").arg(whole));
    return negative ? -v : v;
}

double checkedFinite(double v, const QString &whole)
{
    if (!std::isfinite(v))
        RaiseUserError(QStringLiteral("o resultado de \"%1\" está fora do intervalo permitido.").arg(whole));
    return v;
}

// Day serials count from 30/12/1899.
const QDate kSerialBase(1899, 12, 30);

QDateTime fromSerial(double serial)
{
    // Floor, not truncation, keeps the fraction positive for negative serials: -1,25 gives day -2
    // plus 0,75, that is 28/12/1899 18:00, while 2,75 gives 01/01/1900 18:00.
    const double days = std::floor(serial);
    const double fraction = serial - days;
    const QDate d = kSerialBase.addDays(qint64(days));
    const qint64 ms = qint64(std::llround(fraction * 86400000.0));
    // The cap keeps a fraction that rounds up to a full day at 23:59:59.999 of the same date,
    // where QTime::addMSecs would wrap to midnight.
    return QDateTime(d, QTime(0, 0).addMSecs(int(std::min<qint64>(ms, 86399999))));
}

// A typed time "hh[:nn[:ss]]"; mask blanks already removed.
bool readTime(const QString &text, QChar separator, QTime &out)
{
    if (text.isEmpty()) {
        out = QTime(0, 0);
        return true;
    }
    const QStringList parts = text.split(separator);
    if (parts.size() > 3)
        return false;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        // A missing hour is refused, but missing minutes or seconds stay 0: "10:" is 10:00 and
        // "10::30" is 10:00:30.
        if (parts[i].isEmpty()) {
            if (i == 0)
                return false;
            continue;
        }
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        // Parts of more than two characters, such as "100", are refused; QTime validity then
        // rejects values like "25:00" or "-1".
        if (!ok || parts[i].size() > 2)
            return false;
    }
    out = QTime(v[0], v[1], v[2]);
    return out.isValid();
}

int expandYear(int year, int typedDigits, const QDate &today)
{
    // Three or four typed digits are taken as written, so "024" is the year 24, which the range
    // check later refuses.
    if (typedDigits > 2)
        return year;
    // Two-digit years fall within 50 years around today.
    const int base = today.year() - 50;
    // The window is the hundred years starting at base. With today in 2024, base is 1974: "80"
    // gives 1980, and "10" gives 1910, which is moved to 2010.
    int y = year + (base / 100) * 100;
    if (y < base)
        y += 100;
    return y;
}

// The order of day, month and year in the short date format.
QString dateOrder(const FormatSettings &fs)
{
    QString order;
    for (QChar ch : fs.shortDateFormat.toLower()) {
        // Letters other than d, m and y, and repeated letters, are skipped: "dd/MM/yyyy" gives
        // "dmy" and "yyyy-MM-dd" gives "ymd".
        const QChar c = ch == u'm' ? u'm' : ch == u'd' ? u'd' : ch == u'y' ? u'y' : QChar();
        if (!c.isNull() && !order.contains(c))
            order += c;
    }
    return order.size() == 3 ? order : QStringLiteral("dmy");
}

bool readDate(const QString &text, const QDate &today, const FormatSettings &fs, QDate &out)
{
    QStringList parts = text.split(fs.dateSeparator);
    // A slash is always accepted too, so with separator "-", "25/12" still splits into day and
    // month.
    if (fs.dateSeparator != u'/' && parts.size() == 1)
        parts = text.split(u'/');
    if (parts.size() > 3)
        return false;
    const QString order = dateOrder(fs);
    int day = today.day(), month = today.month(), year = today.year();
    bool dayGiven = false;
    // Parts map to the date order by position. Absent or empty parts keep today's value, so "25"
    // alone is day 25 of the current month and year.
    for (int i = 0; i < parts.size(); ++i) {
        const QString p = parts[i];
        if (p.isEmpty())
            continue;
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0)
            return false;
        switch (order[i].unicode()) {
        case u'd':
            if (p.size() > 2)
                return false;
            day = n;
            dayGiven = true;
            break;
        case u'm':
            if (p.size() > 2)
                return false;
            month = n;
            break;
        default:
            if (p.size() > 4)
                return false;
            year = expandYear(n, int(p.size()), today);
            break;
        }
    }
    // When the order starts with the day, a text that gives no day, such as "/12/2024", is refused
    // instead of taking today's day.
    if (!dayGiven && order[0] == u'd')
        return false;
    out = QDate(year, month, day);
    return out.isValid();
}

} // namespace

double EvaluateArithmeticInput(const QString &text, const FormatSettings &fs)
{
    // All whitespace is dropped, so "10 + 5" equals "10+5"; messages still quote the trimmed
    // original.
    QString s;
    for (QChar c : text)
        if (!c.isSpace())
            s += c;
    if (s.isEmpty())
        RaiseUserError(QStringLiteral("informe um valor numérico."));
    double result = 0;
    QChar pendingOp;   // operator before the term in hand; none for the first term
    int pos = 0;
    while (true) {
        // The term runs to the earliest operator; a sign at its very start belongs to it.
        int end = pos;
        if (end < s.size() && (s[end] == u'+' || s[end] == u'-'))
            ++end;
        while (end < s.size() && !isOperator(s[end]))
            ++end;
        QString term = s.mid(pos, end - pos);
        // "%" is recognised only as the last character of a term, so "10%5" is read as one number
        // and refused.
        const bool percent = term.endsWith(u'%');
        if (percent)
            term.chop(1);
        double v = readNumber(term, text.trimmed(), fs);
        if (percent)
            v /= 100.0;
        if (pendingOp.isNull()) {
            result = v;
        } else if (pendingOp == u'+' || pendingOp == u'-') {
            // After + or -, a percentage is taken of the running result: "100-10%" gives 100 -
            // 100*0,1 = 90. After * or / it is the bare fraction, so "200/10%" gives 2000.
            const double add = percent ? result * v : v;
            result = pendingOp == u'+' ? result + add : result - add;
        } else if (pendingOp == u'*') {
            result *= v;
        } else {
            if (v == 0)
                RaiseUserError(QStringLiteral("divisão por zero em \"%1\".").arg(text.trimmed()));
            result /= v;
        }
        checkedFinite(result, text.trimmed());
        if (end >= s.size())
            break;
        // The operator waits for the next term; an operator at the very end, as in "5+", leaves no
        // term and is refused.
        pendingOp = s[end];
        pos = end + 1;
        if (pos >= s.size())
            RaiseUserError(QStringLiteral("\"%1\" não é um valor numérico válido.").arg(text.trimmed()));
    }
    return result;
}

TNumericInput NumericFieldInput(const QString &text, TInputKind kind, bool keepZero, const FormatSettings &fs)
{
    const QString t = text.trimmed();
    TNumericInput out;
    if (t.isEmpty() || t == QLatin1String("."))
        return out;
    double v = EvaluateArithmeticInput(t, fs);
    double lo = 0, hi = 0;
    switch (kind) {
    case TInputKind::Smallint:
        lo = -32768;
        hi = 32767;
        break;
    case TInputKind::Integer:
        lo = std::numeric_limits<qint32>::min();
        hi = std::numeric_limits<qint32>::max();
        break;
    case TInputKind::Largeint:
        lo = -9223372036854774784.0;   // the largest doubles inside the 64-bit range
        hi = 9223372036854774784.0;
        break;
    case TInputKind::Currency:
        Currency::fromDouble(v);   // refuses values beyond the range of money
        break;
    // Float and the date kinds get no bounds here.
    default:
        break;
    }
    if (kind == TInputKind::Smallint || kind == TInputKind::Integer || kind == TInputKind::Largeint) {
        // std::round turns 2,5 into 3 and -2,5 into -3. The range test comes after rounding, so a
        // smallint accepts 32767,4 as 32767 but refuses 32767,5.
        v = std::round(v);   // halves away from zero
        if (v < lo || v > hi)
            RaiseUserError(QStringLiteral("o valor %1 está fora do intervalo permitido para este campo.")
                               .arg(FloatToStr(v, fs)));
    }
    // Zero is tested after rounding, so 0,4 typed into an integer field also clears it unless
    // keepZero is set.
    if (v == 0 && !keepZero)
        return out;
    out.isNull = false;
    out.value = v == 0 ? 0.0 : v;   // no negative zero
    return out;
}

bool ZeroBecomesNull(double value, int fieldTag)
{
    // Only bit 1 of the tag matters: tag 3 keeps a zero and tag 2 does not. A nonzero value never
    // becomes NULL.
    return value == 0 && (fieldTag & KeepZeroTagBit) == 0;
}

QDate FirstValidDate() { return QDate(1900, 1, 1); }
QDate LastValidDate() { return QDate(2079, 6, 6); }

bool DateInSystemRange(const QDate &d)
{
    return d.isValid() && d >= FirstValidDate() && d <= LastValidDate();
}

QString DateOutOfRangeMessage(const QString &shown)
{
    return QStringLiteral("Perdão, \"%1\" não está no intervalo de datas válidas para o sistema, de 01/Jan/1900 a 06/Jun/2079.")
        .arg(shown);
}

void CheckDateRange(const QDateTime &value, const QString &displayFormat, const FormatSettings &fs)
{
    if (DateInSystemRange(value.date()))
        return;
    QString shown;
    try {
        // If the display format cannot be applied, the message falls back to a fixed
        // day/month/year form, so the range error is raised either way.
        shown = FormatDateTime(displayFormat.isEmpty() ? QStringLiteral("dd/mm/yyyy") : displayFormat, value, fs);
    } catch (const EBrenvo &) {
        shown = value.date().toString(QStringLiteral("dd/MM/yyyy"));
    }
    throw EBrenvo(DateOutOfRangeMessage(shown));
}

TDateInput DateFieldInput(const QString &text, TInputKind kind, const QDate &todayIn, const QString &displayFormat,
                          const FormatSettings &fs)
{
    const QDate today = todayIn.isValid() ? todayIn : QDate::currentDate();
    TDateInput out;
    QString t = text.trimmed();
    if (t.isEmpty() || t == QLatin1String("."))
        return out;
    // Mask blanks: an untouched mask ("__/__/____") is an empty field.
    t.remove(u'_');
    // Stripping both separators makes an untouched date-time mask such as "__/__/____ __:__" an
    // empty field rather than an invalid date.
    const QString bare = QString(t).remove(fs.dateSeparator).remove(u'/').remove(fs.timeSeparator).trimmed();
    if (bare.isEmpty())
        return out;
    const QString shownInput = text.trimmed();
    auto invalid = [&]() {
        if (kind == TInputKind::Time)
            RaiseUserError(QStringLiteral("\"%1\" não é uma hora válida.").arg(shownInput));
        RaiseUserError(QStringLiteral("\"%1\" não é uma data válida.").arg(shownInput));
    };

    if (kind == TInputKind::Time) {
        QTime tm;
        if (!readTime(t.simplified().remove(u' '), fs.timeSeparator, tm))
            invalid();
        out.isNull = false;
        out.value = QDateTime(kSerialBase, tm);
        return out;
    }

    const bool hasDateSep = t.contains(fs.dateSeparator) || t.contains(u'/');
    const bool hasTimeSep = t.contains(fs.timeSeparator);
    QDateTime value;
    if (!hasDateSep && !hasTimeSep) {
        // A day serial, possibly with a fraction of a day.
        bool ok = false;
        QString n = t;
        n.replace(fs.decimalSeparator, u'.');
        const double serial = n.toDouble(&ok);
        // Serials beyond 3e6 days are refused before any date arithmetic. Smaller serials still
        // face the range check, so "1" (31/12/1899) is refused and "2" (01/01/1900) is accepted.
        if (!ok || !std::isfinite(serial) || std::abs(serial) > 3e6)
            invalid();
        value = fromSerial(serial);
    } else {
        const QString simplified = t.simplified();
        QString datePart = simplified, timePart;
        // Only the first blank divides date from time, and blanks inside the time are removed:
        // "25/12 10: 30" reads as 25/12 and 10:30.
        const qsizetype blank = simplified.indexOf(u' ');
        if (blank >= 0) {
            datePart = simplified.left(blank);
            timePart = simplified.mid(blank + 1).remove(u' ');
        } else if (!hasDateSep) {
            datePart.clear();
            timePart = simplified;
        }
        QDate d = today;
        if (!datePart.isEmpty() && !readDate(datePart, today, fs, d))
            invalid();
        QTime tm(0, 0);
        if (!timePart.isEmpty() && !readTime(timePart, fs.timeSeparator, tm))
            invalid();
        if (datePart.isEmpty())
            d = kSerialBase;
        value = QDateTime(d, kind == TInputKind::Date ? QTime(0, 0) : tm);
    }
    // Also clears the time that a fractional serial may have given a date field.
    if (kind == TInputKind::Date)
        value.setTime(QTime(0, 0));
    CheckDateRange(value, displayFormat, fs);
    out.isNull = false;
    out.value = value;
    return out;
}

QString DateEditMask(const FormatSettings &fs)
{
    QString mask;
    int run = 0;
    for (QChar ch : fs.shortDateFormat) {
        if (ch == u'/' || ch == fs.dateSeparator) {
            // Pads a one-letter run so each part before a separator is two wide: "d/m/yyyy" gives
            // "99/99/9999". A run after the last separator is not padded.
            if (run % 2 == 1)
                mask += u'9';
            mask += u'/';
            run = 0;
        } else {
            mask += u'9';
            ++run;
        }
    }
    // The "_" blank of the mask is the character DateFieldInput removes before reading.
    return mask + QStringLiteral(";1;_");
}

QString ShortTimeEditMask() { return QStringLiteral("99:99;1;_"); }
QString LongTimeEditMask() { return QStringLiteral("99:99:99;1;_"); }

QString DateTimeEditMask(const FormatSettings &fs)
{
    QString date = DateEditMask(fs);
    date.chop(4);   // ";1;_"
    // For "dd/mm/yyyy" this gives "99/99/9999 99:99;1;_", with the blank that DateFieldInput
    // splits date from time on.
    return date + u' ' + ShortTimeEditMask();
}
