/*
 * Turns doubles, money values and date-times into text, using a pattern language and regional
 * settings. Each number is first turned into a DecimalDigits: the shortest round-trip digits of a
 * double, or the exact digits of a Currency. All rounding therefore happens on decimal digits,
 * never on binary values. formatDecimal picks a pattern section by sign and zeroness, scans it
 * into a SectionInfo, rounds the digits to fit it and hands them to renderSection; an empty
 * pattern or first section goes to generalText instead. Dates are written by a DateTimeWriter that
 * walks the pattern token by token and expands nested formats from FormatSettings.
 */
#include "core/util/formatting.h"
#include "core/util/errors.h"

#include <charconv>
#include <cmath>
#include <vector>

using fmtdetail::DecimalDigits;

// ---------------------------------------------------------------------------------------
// Settings

const FormatSettings &FormatSettings::brazil()
{
    // Built on the first call and shared by every later caller. The fields not set here keep the
    // FormatSettings defaults, which already hold the separators and date and time formats.
    static const FormatSettings fs = [] {
        FormatSettings s;
        s.shortMonthNames = {QStringLiteral("jan"), QStringLiteral("fev"), QStringLiteral("mar"), QStringLiteral("abr"), QStringLiteral("mai"), QStringLiteral("jun"),
                             QStringLiteral("jul"), QStringLiteral("ago"), QStringLiteral("set"), QStringLiteral("out"), QStringLiteral("nov"), QStringLiteral("dez")};
        s.longMonthNames = {QStringLiteral("janeiro"), QStringLiteral("fevereiro"), QStringLiteral("março"),    QStringLiteral("abril"),
                            QStringLiteral("maio"),    QStringLiteral("junho"),     QStringLiteral("julho"),    QStringLiteral("agosto"),
                            QStringLiteral("setembro"), QStringLiteral("outubro"),  QStringLiteral("novembro"), QStringLiteral("dezembro")};
        s.shortDayNames = {QStringLiteral("dom"), QStringLiteral("seg"), QStringLiteral("ter"), QStringLiteral("qua"),
                           QStringLiteral("qui"), QStringLiteral("sex"), QStringLiteral("sáb")};
        s.longDayNames = {QStringLiteral("domingo"),      QStringLiteral("segunda-feira"), QStringLiteral("terça-feira"),
                          QStringLiteral("quarta-feira"), QStringLiteral("quinta-feira"),  QStringLiteral("sexta-feira"),
                          QStringLiteral("sábado")};
        return s;
    }();
    return fs;
}

// ---------------------------------------------------------------------------------------
// Decimal digits

namespace fmtdetail {

// Restores the DecimalDigits invariant. Each leading zero removed lowers the exponent by one, so
// the value is unchanged. Trailing zeros carry no value and are dropped. A string that was all
// zeros becomes the canonical zero, with exponent 0. Example: "00120" with exponent 3 (0.00120 x
// 10^3 = 1.2) becomes "12" with exponent 1.
static void normalise(DecimalDigits &d)
{
    size_t lead = 0;
    while (lead < d.digits.size() && d.digits[lead] == '0')
        ++lead;
    if (lead) {
        d.digits.erase(0, lead);
        d.exponent -= int(lead);
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exponent = 0;
}

// Parses the output of to_chars in three steps: the sign, then every digit before the 'e' (the '.'
// is skipped), then the exponent. Example: -2.345 gives "-2.345e+00", digits "2345" and exponent 0
// + 1 = 1. Zero gives "0e+00"; normalise then empties the digits, giving the canonical zero.
DecimalDigits ShortestDecimal(double v)
{
    // Shortest round-trip form in scientific notation, e.g. "-2.345e+00".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view text(buf, size_t(res.ptr - buf));
    DecimalDigits d;
    size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            d.digits += text[i];
    int exp10 = 0;
    if (i < text.size()) {
        ++i;
        if (i < text.size() && text[i] == '+')
            ++i;
        // from_chars accepts a leading "-" but not a "+", which is why the plus sign was skipped
        // above.
        std::from_chars(text.data() + i, text.data() + text.size(), exp10);
    }
    d.exponent = exp10 + 1; // d1.d2... x 10^e is 0.d1d2... x 10^(e+1)
    normalise(d);
    return d;
}

// The exponent of size - 4 treats the raw integer as counting ten-thousandths, so the result is
// exact. Example: raw 125000 gives "125000" with exponent 2, which normalises to "125" (12.5).
DecimalDigits CurrencyDecimal(Currency v)
{
    DecimalDigits d;
    const qint64 raw = v.raw();
    d.negative = raw < 0;
    // The negation is done in unsigned arithmetic, so even the most negative raw value, whose
    // magnitude does not fit in a qint64, still gets its digits.
    const quint64 a = d.negative ? quint64(0) - quint64(raw) : quint64(raw);
    d.digits = std::to_string(a);
    d.exponent = int(d.digits.size()) - 4;
    normalise(d);
    return d;
}

} // namespace fmtdetail

namespace {

// Keeps the first `keep` significant digits, rounding half away from zero (the digits
// are the exact decimal value, so a first dropped digit of 5 or more rounds up).
void roundToDigits(DecimalDigits &d, int keep)
{
    if (d.digits.empty() || keep >= int(d.digits.size()))
        return;
    // A negative keep means every digit lies below the last kept position, so the value becomes
    // zero. A keep of 0 still rounds on the first digit: 0.006 with two decimals (digits "6",
    // exponent -2) becomes "1" with exponent -1, which is 0.01.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[size_t(keep)] >= '5';
    d.digits.resize(size_t(keep));
    // Carry: trailing 9s become 0 until some digit can be raised. When every digit was a 9, a new
    // leading 1 raises the exponent. Example: 9.99 ("999", exponent 1) kept to 2 digits becomes
    // "100" with exponent 2, which is 10.
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[size_t(i)] == '9') {
            d.digits[size_t(i)] = '0';
            --i;
        }
        if (i >= 0) {
            ++d.digits[size_t(i)];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    // Drops the zeros that the carry left at the end.
    fmtdetail::normalise(d);
}

[[noreturn]] void raisePattern(const QString &pattern, const QString &why)
{
    throw EBrenvo(QStringLiteral("Desculpe, o formato \"%1\" é inválido: %2.").arg(pattern, why));
}

// ---------------------------------------------------------------------------------------
// General format

QString generalText(DecimalDigits d, int precision, const FormatSettings &fs)
{
    // precision is a count of significant digits: 15 for doubles and 19 for money. Example: 1.5e-7
    // has digits "15" and exponent -6, so it takes the scientific branch and gives "1,5E-7".
    // 0.00012 has exponent -3 and stays "0,00012".
    roundToDigits(d, precision);
    if (d.digits.empty())
        return QStringLiteral("0");
    QString out = d.negative ? QStringLiteral("-") : QString();
    const int n = int(d.digits.size());
    if (d.exponent > precision || d.exponent < -3) {
        out += QLatin1Char(d.digits[0]);
        if (n > 1) {
            out += fs.decimalSeparator;
            out += QString::fromLatin1(d.digits.data() + 1, n - 1);
        }
        // The shown exponent is exponent - 1, because 0.d1d2... x 10^e equals d1.d2... x 10^(e-1).
        out += u'E' + QString::number(d.exponent - 1);
        return out;
    }
    if (d.exponent <= 0) {
        out += u'0';
        out += fs.decimalSeparator;
        out += QString(-d.exponent, u'0');
        out += QString::fromLatin1(d.digits.data(), n);
        return out;
    }
    // Integer positions past the last significant digit are filled with zeros, so digits "12" with
    // exponent 4 give "1200".
    for (int i = 0; i < d.exponent; ++i)
        out += QLatin1Char(i < n ? d.digits[size_t(i)] : '0');
    if (n > d.exponent) {
        out += fs.decimalSeparator;
        out += QString::fromLatin1(d.digits.data() + d.exponent, n - d.exponent);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Number patterns

struct SectionInfo {
    // A view into the caller's pattern, so that pattern must outlive the SectionInfo.
    QStringView text;
    int intPlaces = 0;       // "0" and "#" before the decimal point
    int firstIntZero = -1;   // index among them of the first "0"
    int decPlaces = 0;       // "0" and "#" after the decimal point
    int lastDecZero = 0;     // 1-based position of the last "0" after the point
    // Set by a "," anywhere in the section, whatever its position.
    bool thousands = false;
    bool scientific = false;
};

// Splits at each ";" that lies outside quotes. A pattern with no ";" gives one section, while "0;"
// gives two, the second of them empty. It throws on an unclosed quote or a fourth section, so
// later scans can assume that every quote is closed.
std::vector<QStringView> splitSections(const QString &pattern)
{
    std::vector<QStringView> sections;
    const QStringView p(pattern);
    qsizetype start = 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype close = p.indexOf(c, i + 1);
            if (close < 0)
                raisePattern(pattern, QStringLiteral("aspas sem fechamento"));
            i = close;
        } else if (c == u';') {
            sections.push_back(p.mid(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(p.mid(start));
    if (sections.size() > 3)
        raisePattern(pattern, QStringLiteral("há mais de três seções separadas por \";\""));
    return sections;
}

bool isExponentAt(QStringView s, qsizetype i)
{
    // An E or e is an exponent marker only when a sign follows it; otherwise it is written as
    // literal text.
    return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-');
}

// Counts the placeholders and throws on shapes that renderSection cannot place. Example:
// "#,##0.0#" gives intPlaces 4, firstIntZero 3, decPlaces 2, lastDecZero 1 and thousands set.
SectionInfo scanSection(QStringView s, const QString &pattern)
{
    SectionInfo info;
    info.text = s;
    bool afterPoint = false;
    bool afterExponent = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            i = s.indexOf(c, i + 1); // closed: checked by splitSections
        } else if (c == u'0' || c == u'#') {
            if (afterExponent)
                raisePattern(pattern, QStringLiteral("há dígitos depois do expoente"));
            if (afterPoint) {
                ++info.decPlaces;
                if (c == u'0')
                    info.lastDecZero = info.decPlaces;
            } else {
                if (c == u'0' && info.firstIntZero < 0)
                    info.firstIntZero = info.intPlaces;
                ++info.intPlaces;
            }
        } else if (c == u'.') {
            if (afterPoint)
                raisePattern(pattern, QStringLiteral("há mais de um ponto decimal numa seção"));
            if (afterExponent)
                raisePattern(pattern, QStringLiteral("há ponto decimal depois do expoente"));
            afterPoint = true;
        } else if (c == u',') {
            info.thousands = true;
        } else if (isExponentAt(s, i)) {
            if (afterExponent)
                raisePattern(pattern, QStringLiteral("há mais de um expoente numa seção"));
            afterExponent = true;
            info.scientific = true;
            // Steps past the sign and the exponent's own "0"s, so they are not counted as digit
            // placeholders.
            i += 1;
            while (i + 1 < s.size() && s[i + 1] == u'0')
                ++i;
        }
    }
    return info;
}

// Writes one section with the digits of a value already rounded for it. `minus` asks for
// a "-" before the first digit.
QString renderSection(const SectionInfo &info, const DecimalDigits &d, bool minus,
                      int shownExponent, const FormatSettings &fs)
{
    const QStringView s = info.text;
    const int n = int(d.digits.size());
    auto digitAt = [&](int index) -> QChar { // index 0 is the first significant digit
        return QLatin1Char(index >= 0 && index < n ? d.digits[size_t(index)] : '0');
    };
    // intDigits and fracDigits count the value's digits on each side of the point. Example: 5.1
    // ("51", exponent 1) with "#,##0.0#" gives printInt = max(1, 1) = 1 and printDec = max(1,
    // min(2, 1)) = 1, so the result is "5,1".
    const int intDigits = d.digits.empty() ? 0 : std::max(d.exponent, 0);
    const int fracDigits = d.digits.empty() ? 0 : std::max(n - d.exponent, 0);
    // Every placeholder from the first integer "0" onward must print, even where the value has no
    // digit.
    const int required = info.firstIntZero >= 0 ? info.intPlaces - info.firstIntZero : 0;
    const int printInt = std::max(intDigits, required);
    const int printDec = std::max(info.lastDecZero, std::min(info.decPlaces, fracDigits));
    // Thousands grouping is turned off in scientific form.
    const bool group = info.thousands && !info.scientific;

    QString out;
    bool signDone = !minus;
    bool intStarted = false;
    bool afterPoint = false;
    int intSeen = 0;
    int decSeen = 0;

    auto sign = [&] {
        if (!signDone) {
            out += u'-';
            signDone = true;
        }
    };
    auto intDigit = [&](int pos) { // pos 1 is the units digit
        // exponent - pos maps a place to a digit index; for 1234 (exponent 4), pos 1 reads index
        // 3. A separator follows the digits at positions 4, 7, 10 and so on, so 1234 gives
        // "1.234".
        out += digitAt(d.exponent - pos);
        if (group && pos > 1 && (pos - 1) % 3 == 0)
            out += fs.thousandSeparator;
    };
    // Runs once, at the first integer placeholder or at the point. It puts the minus sign before
    // the digits but after any literal text that came earlier, and it writes any integer digits
    // that have more places than the section has placeholders, so 12345 with "0" still gives
    // "12345".
    auto startInt = [&] { // leading digits that have no placeholder of their own
        intStarted = true;
        sign();
        for (int pos = printInt; pos > info.intPlaces; --pos)
            intDigit(pos);
    };

    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            const qsizetype close = s.indexOf(c, i + 1);
            out += s.mid(i + 1, close - i - 1);
            i = close;
        } else if ((c == u'0' || c == u'#') && !afterPoint) {
            if (!intStarted)
                startInt();
            const int pos = info.intPlaces - intSeen;
            ++intSeen;
            // Placeholders to the left of both the value's top digit and the first "0" write
            // nothing.
            if (pos <= printInt)
                intDigit(pos);
        } else if (c == u'0' || c == u'#') {
            ++decSeen;
            if (decSeen <= printDec)
                out += digitAt(d.exponent + decSeen - 1);
        } else if (c == u'.' && !afterPoint) {
            if (!intStarted)
                startInt();
            afterPoint = true;
            // A "." with no decimals to print is dropped: 5 with "0.##" gives "5".
            if (printDec > 0)
                out += fs.decimalSeparator;
        } else if (c == u',') {
            // grouping flag only
        } else if (isExponentAt(s, i)) {
            // Example: 12345 with "0.00E+00" is rounded to "123", with exponent 1 and
            // shownExponent 4. The result is "1,23E+04": the letter keeps its case, and the
            // exponent is zero-padded to the number of "0"s, with at least one digit.
            int minDigits = 0;
            const QChar expSign = s[i + 1];
            i += 1;
            while (i + 1 < s.size() && s[i + 1] == u'0') {
                ++i;
                ++minDigits;
            }
            out += c;
            if (shownExponent < 0)
                out += u'-';
            else if (expSign == u'+')
                out += u'+';
            out += QStringLiteral("%1").arg(std::abs(shownExponent), std::max(minDigits, 1), 10,
                                            QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString formatDecimal(const QString &pattern, const DecimalDigits &value, bool isZero,
                      const FormatSettings &fs, int generalPrecision)
{
    if (pattern.isEmpty())
        return generalText(value, generalPrecision, fs);
    const std::vector<QStringView> sections = splitSections(pattern);
    auto usable = [&](size_t i) { return i < sections.size() && !sections[i].isEmpty(); };

    // Section 2 is for zero, section 1 for negatives and section 0 for everything else. An empty
    // or missing section falls back to section 0.
    size_t chosen = isZero ? 2 : value.negative ? 1 : 0;
    if (!usable(chosen))
        chosen = 0;
    // An empty first section gives general format, including for values that fell back to it.
    if (sections[0].isEmpty() && chosen == 0)
        return generalText(value, generalPrecision, fs);

    SectionInfo info = scanSection(sections[chosen], pattern);
    DecimalDigits d = value;
    int shownExponent = 0;
    // Keeps one significant digit per placeholder and places the point after the integer
    // placeholders. The shift needed to do that becomes the shown exponent.
    if (info.scientific) {
        roundToDigits(d, std::max(info.intPlaces + info.decPlaces, 1));
        if (!d.digits.empty()) {
            shownExponent = d.exponent - info.intPlaces;
            d.exponent = info.intPlaces;
        }
    } else {
        // Keeps the integer digits plus decPlaces decimals. Example: 1.005 has the shortest form
        // "1005" with exponent 1, so 3 digits are kept, the dropped 5 rounds up and the result is
        // "101", written as "1,01".
        roundToDigits(d, d.exponent + info.decPlaces);
        // More than 18 integer digits: general format, as the pattern cannot show them.
        if (d.exponent > 18)
            return generalText(value, generalPrecision, fs);
    }

    // Example: -0.004 with "0.00;(0.00)" rounds to no digits in section 1. There is no zero
    // section, so section 0 renders it without a sign, giving "0,00".
    if (d.digits.empty() && chosen != 2) {
        // Rounded to zero: the zero section when there is one, else the first, unsigned.
        const size_t zeroSection = usable(2) ? 2 : 0;
        if (zeroSection != chosen)
            info = scanSection(sections[zeroSection], pattern);
        // When section 0 is empty as well, zero is written in general format, which gives "0".
        if (info.text.isEmpty())
            return generalText(DecimalDigits(), generalPrecision, fs);
        return renderSection(info, DecimalDigits(), false, 0, fs);
    }
    // Only the first section gets the automatic minus; a negative section shows whatever sign text
    // it contains.
    return renderSection(info, d, value.negative && chosen == 0 && !d.digits.empty(), shownExponent,
                         fs);
}

} // namespace

QString FormatFloat(const QString &pattern, double value, const FormatSettings &fs)
{
    // NaN and the infinities have no decimal digits, so they are refused with a message that names
    // them.
    if (!std::isfinite(value))
        throw EBrenvo(QStringLiteral("Desculpe, valor numérico inválido (%1) para o formato \"%2\".")
                          .arg(std::isnan(value) ? QStringLiteral("NAN")
                                                 : value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"),
                               pattern));
    const DecimalDigits d = fmtdetail::ShortestDecimal(value);
    // Zero is recognised by its empty digit string. This also covers -0.0: its negative flag is
    // set, but no path writes a minus for it.
    return formatDecimal(pattern, d, d.digits.empty(), fs, 15);
}

QString FormatCurrency(const QString &pattern, Currency value, const FormatSettings &fs)
{
    const DecimalDigits d = fmtdetail::CurrencyDecimal(value);
    // 19 significant digits are enough for any qint64 raw value, so general format shows money
    // exactly.
    return formatDecimal(pattern, d, d.digits.empty(), fs, 19);
}

QString FloatToStr(double value, const FormatSettings &fs)
{
    return FormatFloat(QString(), value, fs);
}

QString CurrToStr(Currency value, const FormatSettings &fs)
{
    return FormatCurrency(QString(), value, fs);
}

// ---------------------------------------------------------------------------------------
// Date patterns

namespace {

// m_lastToken and m_twelveHour live across nested writes, so they carry from a nested format into
// the rest of the output: once one marker is found, every later hour is written in 12-hour form.
class DateTimeWriter {
public:
    DateTimeWriter(const QDateTime &value, const FormatSettings &fs, const QString &pattern)
        : m_date(value.date()), m_time(value.time()), m_fs(fs), m_pattern(pattern)
    {
    }

    QString run()
    {
        write(m_pattern, 0);
        return m_out;
    }

private:
    void number(int value, int minDigits)
    {
        // Pads with zeros up to minDigits but never cuts digits: 7 minutes gives "7" with "n" and
        // "07" with "nn".
        m_out += QStringLiteral("%1").arg(value, minDigits, 10, QLatin1Char('0'));
    }

    // Formats nested through "c", "ddddd", "dddddd", "t" and "tt" go two levels deep at most.
    void nested(const QString &format, int level)
    {
        // Beyond the second level a nested format writes nothing, which also stops a settings
        // format that refers to itself.
        if (level < 2)
            write(format, level + 1);
    }

    // Whether an "am/pm", "a/p" or "ampm" marker follows before the next hour token.
    bool twelveHourAhead(QStringView f, qsizetype from) const
    {
        // Skips quoted text. Any 'a' that does not begin a marker (as in "aaaa") ends the search
        // with false.
        bool quoted = false;
        QChar quote;
        for (qsizetype i = from; i < f.size(); ++i) {
            const QChar c = f[i];
            if (quoted) {
                if (c == quote)
                    quoted = false;
                continue;
            }
            if (c == u'\'' || c == u'"') {
                quoted = true;
                quote = c;
            } else if (c == u'a' || c == u'A') {
                const QStringView rest = f.mid(i);
                return rest.startsWith(u"am/pm", Qt::CaseInsensitive) ||
                       rest.startsWith(u"a/p", Qt::CaseInsensitive) ||
                       rest.startsWith(u"ampm", Qt::CaseInsensitive);
            } else if (c == u'h' || c == u'H') {
                return false;
            }
        }
        return false;
    }

    void write(const QString &format, int level)
    {
        const QStringView f(format);
        qsizetype i = 0;
        while (i < f.size()) {
            const QChar starter = f[i];
            qsizetype count = 1;
            auto takeRun = [&] { // the run of this very character (case as written)
                while (i + count < f.size() && f[i + count] == starter)
                    ++count;
            };
            QChar token = starter.toUpper();
            // Only ASCII letters become tokens, compared in upper case. An M right after an H
            // becomes minutes, so "hh:mm" shows minutes while "dd/mm" shows the month. The ':' is
            // not a letter, so it leaves m_lastToken as it was.
            if (starter.unicode() < 128 && token.isLetter()) {
                if (token == u'M' && m_lastToken == u'H')
                    token = u'N';
                m_lastToken = token;
            }
            switch (token.unicode()) {
            case u'Y':
                takeRun();
                // A run of one or two y's gives the last two digits of the year; three or more
                // give the four-digit year.
                if (count <= 2)
                    number(m_date.year() % 100, 2);
                else
                    number(m_date.year(), 4);
                break;
            case u'M':
                takeRun();
                if (count <= 2)
                    number(m_date.month(), int(count));
                else if (count == 3)
                    m_out += m_fs.shortMonthNames[size_t(m_date.month() - 1)];
                else
                    m_out += m_fs.longMonthNames[size_t(m_date.month() - 1)];
                break;
            case u'D':
                takeRun();
                if (count <= 2)
                    number(m_date.day(), int(count));
                else if (count == 3)
                    m_out += m_fs.shortDayNames[size_t(m_date.dayOfWeek() % 7)];
                else if (count == 4)
                    m_out += m_fs.longDayNames[size_t(m_date.dayOfWeek() % 7)];
                else if (count == 5)
                    nested(m_fs.shortDateFormat, level);
                else
                    nested(m_fs.longDateFormat, level);
                break;
            case u'H': {
                takeRun();
                // The search starts after the whole run of h's.
                if (!m_twelveHour && twelveHourAhead(f, i + count))
                    m_twelveHour = true;
                int h = m_time.hour();
                if (m_twelveHour)
                    h = h == 0 ? 12 : h > 12 ? h - 12 : h;
                number(h, int(std::min<qsizetype>(count, 2)));
                break;
            }
            case u'N':
                takeRun();
                number(m_time.minute(), int(std::min<qsizetype>(count, 2)));
                break;
            case u'S':
                takeRun();
                number(m_time.second(), int(std::min<qsizetype>(count, 2)));
                break;
            case u'Z':
                takeRun();
                number(m_time.msec(), int(std::min<qsizetype>(count, 3)));
                break;
            case u'T':
                takeRun();
                // A single t gives the short time format; a run of two or more gives the long one.
                nested(count == 1 ? m_fs.shortTimeFormat : m_fs.longTimeFormat, level);
                break;
            case u'C':
                takeRun();
                nested(m_fs.shortDateFormat, level);
                // Only hours, minutes and seconds are tested, so a time of just milliseconds still
                // counts as midnight.
                if (m_time.hour() != 0 || m_time.minute() != 0 || m_time.second() != 0) {
                    m_out += u' ';
                    nested(m_fs.longTimeFormat, level);
                }
                break;
            case u'A': {
                const QStringView rest = f.mid(i);
                const bool pm = m_time.hour() >= 12;
                if (rest.startsWith(u"am/pm", Qt::CaseInsensitive)) {
                    // Copies "am" or "pm" out of the pattern itself, so the marker keeps its case
                    // as written; "a/p" copies a single letter the same way.
                    m_out += rest.mid(pm ? 3 : 0, 2);
                    count = 5;
                    m_twelveHour = true;
                } else if (rest.startsWith(u"a/p", Qt::CaseInsensitive)) {
                    m_out += rest.mid(pm ? 2 : 0, 1);
                    count = 3;
                    m_twelveHour = true;
                } else if (rest.startsWith(u"ampm", Qt::CaseInsensitive)) {
                    m_out += pm ? m_fs.timePMString : m_fs.timeAMString;
                    count = 4;
                    m_twelveHour = true;
                } else if (rest.startsWith(u"aaaa", Qt::CaseInsensitive)) {
                    m_out += m_fs.longDayNames[size_t(m_date.dayOfWeek() % 7)];
                    count = 4;
                } else if (rest.startsWith(u"aaa", Qt::CaseInsensitive)) {
                    m_out += m_fs.shortDayNames[size_t(m_date.dayOfWeek() % 7)];
                    count = 3;
                } else {
                    m_out += starter;
                }
                break;
            }
            case u'/':
                // A null separator in the settings makes "/" write nothing; the same holds for ":"
                // below.
                if (!m_fs.dateSeparator.isNull())
                    m_out += m_fs.dateSeparator;
                break;
            case u':':
                if (!m_fs.timeSeparator.isNull())
                    m_out += m_fs.timeSeparator;
                break;
            case u'\'':
            case u'"': {
                const qsizetype close = f.indexOf(starter, i + 1);
                if (close < 0)
                    throw EBrenvo(QStringLiteral("Desculpe, o formato de data \"%1\" é inválido: "
                                                 "aspas sem fechamento.")
                                      .arg(format));
                m_out += f.mid(i + 1, close - i - 1);
                // count covers both quotes, so scanning resumes after the closing one.
                count = close - i + 1;
                break;
            }
            default:
                m_out += starter;
                break;
            }
            i += count;
        }
    }

    QDate m_date;
    QTime m_time;
    const FormatSettings &m_fs;
    const QString &m_pattern;
    QString m_out;
    QChar m_lastToken;
    bool m_twelveHour = false;
};

} // namespace

QString FormatDateTime(const QString &pattern, const QDateTime &value, const FormatSettings &fs)
{
    // Invalid values and years outside 1 to 9999 are refused before anything is written.
    if (!value.isValid())
        throw EBrenvo(QStringLiteral("Desculpe, data e hora inválidas para o formato \"%1\".").arg(pattern));
    const int year = value.date().year();
    if (year < 1 || year > 9999)
        throw EBrenvo(QStringLiteral("Desculpe, a data está fora do intervalo dos anos 1 a 9999 (ano %1).")
                          .arg(year));
    // An empty pattern writes the value as "c" does.
    return DateTimeWriter(value, fs, pattern.isEmpty() ? QStringLiteral("c") : pattern).run();
}

QString DateToStr(const QDate &value, const FormatSettings &fs)
{
    // The time is set to midnight, so a "c" in the short date format writes only the date.
    return FormatDateTime(fs.shortDateFormat, QDateTime(value, QTime(0, 0)), fs);
}

QString TimeToStr(const QTime &value, const FormatSettings &fs)
{
    // The time is paired with 30 December 1899, a date inside the accepted year range, so the
    // checks in FormatDateTime pass.
    return FormatDateTime(fs.longTimeFormat, QDateTime(QDate(1899, 12, 30), value), fs);
}

QString DateTimeToStr(const QDateTime &value, const FormatSettings &fs)
{
    return FormatDateTime(QStringLiteral("c"), value, fs);
}
