/*
 * Implements the checked arithmetic, conversions and text forms of Currency. Each arithmetic step
 * widens to a 128-bit integer, computes there and narrows through checked, which throws the
 * overflow error for anything outside qint64; parse returns nullopt instead of throwing. Doubles
 * enter through their shortest decimal digits from fmtdetail::ShortestDecimal, so a conversion or
 * a multiplication by a quantity rounds only once, with halves away from zero.
 */
#include "core/util/currency.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"

#include <QVariant>
#include <cmath>

namespace {

using i128 = __int128;

constexpr i128 kInt64Max = std::numeric_limits<qint64>::max();
constexpr i128 kInt64Min = std::numeric_limits<qint64>::min();

[[noreturn]] void raiseOverflow()
{
    Currency::raiseOverflow();
}

qint64 checked(i128 v)
{
    if (v > kInt64Max || v < kInt64Min)
        raiseOverflow();
    return static_cast<qint64>(v);
}

// Callers pass at most 37, whose power of ten fits in 128 bits.
i128 pow10i(int n)
{
    i128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

// n / d rounded to the nearest integer, halves away from zero (d > 0).
i128 divRoundHalfAway(i128 n, i128 d)
{
    // Rounds the magnitude so halves go away from zero for both signs: 125/10 gives 13 and -125/10
    // gives -13, where plain division gives 12 and -12.
    const bool neg = n < 0;
    const i128 a = neg ? -n : n;
    i128 q = a / d;
    const i128 r = a % d;
    if (r * 2 >= d)
        ++q;
    return neg ? -q : q;
}

// Magnitude of the digits 0.d1d2...dn x 10^exponent scaled by 10^4 and rounded half away
// from zero; nullopt when it does not fit in 64 bits.
std::optional<i128> scaledMagnitude(const std::string &digits, int exponent)
{
    // Example: 2.345 is digits "2345" with exponent 1, so keep is 5 and the loop reads 23450.
    // 0.12345 is digits "12345" with exponent 0, so keep is 4, giving 1234, and the fifth digit 5
    // rounds it to 1235.
    const int keep = exponent + 4; // digits that are left of the ten-thousandths' point
    // keep below 0 means a value under 0.00001, which rounds to zero. keep 0 reads no digits but
    // still rounds up to 1 when the first digit is 5 or more.
    if (keep < 0 || digits.empty())
        return i128(0);
    // Large exponents (1e300 gives keep 305) are refused before the loop, which would otherwise
    // overflow even 128 bits; the per-digit check handles values near the limit.
    if (keep > 19 + 1)
        return std::nullopt;
    i128 v = 0;
    for (int i = 0; i < keep; ++i) {
        v = v * 10 + (i < int(digits.size()) ? digits[size_t(i)] - '0' : 0);
        // The bound is max+1 so that the magnitude of min() still passes; checked later rejects
        // +max+1.
        if (v > kInt64Max + 1)
            return std::nullopt;
    }
    if (keep < int(digits.size()) && digits[size_t(keep)] >= '5')
        ++v;
    return v;
}

// Puts sep before each group of three counted from the right: "1234567" gives "1.234.567".
QString groupedDigits(const QString &digits, QChar sep)
{
    QString out;
    const int n = digits.size();
    for (int i = 0; i < n; ++i) {
        out += digits[i];
        const int left = n - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += sep;
    }
    return out;
}

} // namespace

void Currency::raiseOverflow()
{
    throw EBrenvo(QStringLiteral("Desculpe, o valor ultrapassa o limite dos valores monetários "
                                 "(922.337.203.685.477,5807)."));
}

Currency Currency::fromUnits(qint64 units)
{
    return fromRaw(checked(i128(units) * Scale));
}

Currency Currency::fromDouble(double v)
{
    if (!std::isfinite(v))
        throw EBrenvo(QStringLiteral("Desculpe, valor numérico inválido para um valor monetário."));
    const fmtdetail::DecimalDigits d = fmtdetail::ShortestDecimal(v);
    const auto mag = scaledMagnitude(d.digits, d.exponent);
    if (!mag)
        raiseOverflow();
    return fromRaw(checked(d.negative ? -*mag : *mag));
}

double Currency::toDouble() const
{
    return double(m_raw) / double(Scale);
}

std::optional<Currency> Currency::parse(QStringView text)
{
    QStringView s = text.trimmed();
    bool negative = false;
    if (!s.isEmpty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    if (s.isEmpty())
        return std::nullopt;

    // Which separators occur, and where.
    int lastDot = -1, lastComma = -1, dots = 0, commas = 0;
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'.') {
            lastDot = i;
            ++dots;
        } else if (c == u',') {
            lastComma = i;
            ++commas;
        } else if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
    }
    QChar decimalSep, groupSep;
    // "1.234,56" has its last comma after its last dot, so "," is decimal and must occur once.
    // "1,234.567,8" is refused because it has two commas.
    if (dots > 0 && commas > 0) {
        decimalSep = lastDot > lastComma ? QChar(u'.') : QChar(u',');
        groupSep = lastDot > lastComma ? QChar(u',') : QChar(u'.');
        if ((decimalSep == u'.' ? dots : commas) != 1)
            return std::nullopt;
    } else if (dots + commas == 1) {
        decimalSep = dots ? QChar(u'.') : QChar(u',');
    } else if (dots + commas > 1) {
        groupSep = dots ? QChar(u'.') : QChar(u',');
    }

    const int decPos = decimalSep.isNull() ? -1 : int(s.indexOf(decimalSep));
    const QStringView intPart = decPos < 0 ? s : s.left(decPos);
    const QStringView fracPart = decPos < 0 ? QStringView() : s.mid(decPos + 1);

    // The integer part: digits, or groups of three digits after a first group of 1..3.
    QString intDigits;
    if (!groupSep.isNull()) {
        const auto groups = intPart.split(groupSep);
        for (qsizetype g = 0; g < groups.size(); ++g) {
            const qsizetype len = groups[g].size();
            // "12.34,5" fails on the group "34", and "1234.567,0" fails on its first group of four
            // digits.
            if ((g == 0 && (len < 1 || len > 3)) || (g > 0 && len != 3))
                return std::nullopt;
            intDigits += groups[g];
        }
    } else {
        intDigits = intPart.toString();
    }
    // A lone separator such as "." or "-," has neither part and is refused, while ",5" and "5,"
    // are accepted.
    if (intDigits.isEmpty() && fracPart.isEmpty())
        return std::nullopt;

    // More than four decimals are refused unless the extra ones are zeros.
    for (qsizetype i = 4; i < fracPart.size(); ++i)
        if (fracPart[i] != u'0')
            return std::nullopt;

    i128 v = 0;
    for (QChar c : intDigits) {
        v = v * 10 + (c.unicode() - u'0');
        if (v > kInt64Max + 1)
            return std::nullopt;
    }
    // Always folds in exactly four fraction digits, padding with zeros: "12,5" gives 12, then
    // 125000.
    for (int i = 0; i < 4; ++i) {
        v = v * 10 + (i < fracPart.size() ? fracPart[i].unicode() - u'0' : 0);
        if (v > kInt64Max + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    // The magnitude was allowed up to max+1 so that "-922337203685477,5808" parses to min(). Its
    // positive form is refused here.
    if (v > kInt64Max || v < kInt64Min)
        return std::nullopt;
    return fromRaw(static_cast<qint64>(v));
}

Currency Currency::parseOrThrow(QStringView text)
{
    if (auto c = parse(text))
        return *c;
    RaiseUserError(QStringLiteral("\"%1\" não é um valor monetário válido (use até 4 casas decimais, "
                                  "por exemplo 1.234,56).")
                       .arg(text.toString()));
}

Currency Currency::fromVariant(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return Currency();
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    // Bool counts as a whole number, so true reads as 1,00.
    case QMetaType::Bool:
        return fromUnits(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong: {
        const qulonglong u = value.toULongLong();
        // Values above qint64 max throw here before narrowing, since the conversion to qint64
        // would otherwise turn them negative.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            raiseOverflow();
        return fromUnits(qint64(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(value.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return parseOrThrow(value.toString());
    default:
        RaiseUserError(QStringLiteral("o valor do tipo %1 não pode ser lido como valor monetário.")
                           .arg(QString::fromLatin1(value.typeName())));
    }
}

QString Currency::toSqlLiteral() const
{
    const bool neg = m_raw < 0;
    // The magnitude is taken in unsigned arithmetic so that min() negates without overflow.
    const quint64 a = neg ? quint64(0) - quint64(m_raw) : quint64(m_raw);
    QString s = QString::number(a / Scale);
    quint64 frac = a % Scale;
    if (frac != 0) {
        // The fraction is padded to four digits, then trailing zeros are cut: 5000 becomes "5000",
        // then "5", so 125000 gives "12.5".
        QString f = QStringLiteral("%1").arg(frac, 4, 10, QLatin1Char('0'));
        while (f.endsWith(u'0'))
            f.chop(1);
        s += u'.' + f;
    }
    return neg ? u'-' + s : s;
}

QString Currency::toString() const
{
    // Cents, halves away from zero; the 128-bit step keeps min() from overflowing.
    const i128 cents = divRoundHalfAway(i128(m_raw), 100);
    const bool neg = cents < 0;
    const i128 a = neg ? -cents : cents;
    const QString units = QString::number(quint64(a / 100));
    const QString frac = QStringLiteral("%1").arg(quint64(a % 100), 2, 10, QLatin1Char('0'));
    // Example: raw 12345050 gives 123451 cents (the trailing 50 rounds up), units 1234 and frac
    // 51, so the text is "1.234,51".
    return (neg ? QStringLiteral("-") : QString()) + groupedDigits(units, u'.') + u',' + frac;
}

Currency Currency::roundedTo(int decimals, bool roundHalfUp) const
{
    if (decimals < 0 || decimals > 4)
        throw EBrenvo(QStringLiteral("Desculpe, número de casas decimais inválido (%1); use de 0 a 4.")
                          .arg(decimals));
    if (decimals == 4)
        return *this;
    // Example: raw 12355 (1,2355) to 2 decimals uses step 100. Rounding gives q 124 and 12400,
    // while cutting gives 123 and 12300. checked catches rounding past max(), as when max() goes
    // to 0 decimals.
    const i128 step = pow10i(4 - decimals);
    const i128 v = m_raw;
    const i128 q = roundHalfUp ? divRoundHalfAway(v, step) : v / step; // '/' cuts toward zero
    return fromRaw(checked(q * step));
}

Currency Currency::abs() const
{
    return fromRaw(checked(m_raw < 0 ? -i128(m_raw) : i128(m_raw)));
}

Currency Currency::operator+(Currency o) const
{
    return fromRaw(checked(i128(m_raw) + o.m_raw));
}

Currency Currency::operator-(Currency o) const
{
    return fromRaw(checked(i128(m_raw) - o.m_raw));
}

Currency Currency::operator-() const
{
    return fromRaw(checked(-i128(m_raw)));
}

Currency Currency::timesInteger(qint64 n) const
{
    return fromRaw(checked(i128(m_raw) * n));
}

Currency Currency::operator*(double quantity) const
{
    if (!std::isfinite(quantity))
        throw EBrenvo(QStringLiteral("Desculpe, quantidade inválida para o cálculo do valor."));
    // Returning early for a zero on either side means a zero price times a huge quantity never
    // reaches the overflow checks below.
    if (m_raw == 0 || quantity == 0)
        return Currency();
    // quantity = mantissa x 10^power exactly, from its shortest decimal form (at most 17
    // digits), so the product below is exact before the one final rounding.
    const fmtdetail::DecimalDigits d = fmtdetail::ShortestDecimal(quantity);
    i128 mantissa = 0;
    for (char c : d.digits)
        mantissa = mantissa * 10 + (c - '0');
    if (d.negative)
        mantissa = -mantissa;
    // Example: 0.1 has digits "1" and exponent 0, so power is -1. Raw 125000 (12,50) times
    // mantissa 1, divided by 10, gives 12500 (1,25).
    const int power = d.exponent - int(d.digits.size());
    const i128 product = i128(m_raw) * mantissa; // < 2^63 * 10^17 < 2^127
    if (power >= 0) {
        // A power above 19 makes the scale at least 10^20, too much for qint64 with any non-zero
        // product.
        if (power > 19)
            raiseOverflow();
        const i128 scale = pow10i(power);
        // Bounding the product first keeps product * scale within 128 bits. A product past this
        // limit is out of range once scaled, and checked rejects the rest.
        const i128 limit = (kInt64Max + 1) / scale + 1;
        if (product > limit || product < -limit)
            raiseOverflow();
        return fromRaw(checked(product * scale));
    }
    // |product| < 10^37, so a divisor of 10^38 or more leaves less than a half.
    if (-power > 37)
        return Currency();
    return fromRaw(checked(divRoundHalfAway(product, pow10i(-power))));
}
