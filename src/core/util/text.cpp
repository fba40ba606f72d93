#include "core/util/text.h"

#include <QHash>
#include <array>

namespace {

// Code page 850, byte 0x80 + i -> character (bytes below 0x80 are ASCII).
constexpr std::array<char16_t, 128> kCodePage850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Windows code page 1252, byte 0x80 + i -> character (bytes below 0x80 are ASCII). The bytes the code page leaves undefined
// stand for the control character of the same number.
constexpr std::array<char16_t, 128> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // D0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // F0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,  // F8
};

using ReverseTable = QHash<char16_t, char>;

ReverseTable Reverse(const std::array<char16_t, 128> &upper)
{
    ReverseTable reverse;
    reverse.reserve(128);
    for (int b = 0x80; b < 256; ++b)
        reverse.insert(upper[b - 0x80], char(b));
    return reverse;
}

QByteArray Encode(const QString &text, const ReverseTable &reverse)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < 0x80) {
            out.append(char(u));
            continue;
        }
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i; // one character outside the code page: one "?"
        out.append(reverse.value(u, '?'));
    }
    return out;
}

QString Decode(const QByteArray &bytes, const std::array<char16_t, 128> &upper)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes.at(i));
        d[i] = QChar(b < 0x80 ? char16_t(b) : upper[b - 0x80]);
    }
    return out;
}

const ReverseTable &Reverse850()
{
    static const ReverseTable reverse = Reverse(kCodePage850);
    return reverse;
}

const ReverseTable &Reverse1252()
{
    static const ReverseTable reverse = Reverse(kWindows1252);
    return reverse;
}

// Base letters of U+00C0 to U+00FF; 0 keeps the character.
constexpr char kLatin1Base[64 + 1] =
    "AAAAAAACEEEEIIII" // C0-CF: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "\0NOOOOO\0OUUUUY\0\0" // D0-DF: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "aaaaaaaceeeeiiii" // E0-EF
    "\0nooooo\0ouuuuy\0y"; // F0-FF: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ

// The typing rule's replacement of a byte of the 8-bit code page outside 32..126.
char TypingRuleReplacement(uchar b)
{
    switch (b) {
    case 170: return 'a';
    case 171: return '<';
    case 176: return 'o';
    case 187: return '>';
    case 199: return 'C';
    case 209: return 'N';
    case 221: return 'Y';
    case 231: return 'c';
    case 241: return 'n';
    case 253: return 'y';
    default: break;
    }
    if (b >= 192 && b <= 198) return 'A';
    if (b >= 200 && b <= 203) return 'E';
    if (b >= 204 && b <= 207) return 'I';
    if (b >= 210 && b <= 216) return 'O';
    if (b >= 217 && b <= 220) return 'U';
    if (b >= 224 && b <= 230) return 'a';
    if (b >= 232 && b <= 235) return 'e';
    if (b >= 236 && b <= 239) return 'i';
    if (b >= 242 && b <= 246) return 'o';
    if (b >= 249 && b <= 252) return 'u';
    return ' ';
}

bool IsCombiningAccent(char16_t u) { return u >= 0x0300 && u <= 0x036F; }

} // namespace

QChar RemoveAccent(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0xC0)
        return c;
    if (u <= 0xFF) {
        const char base = kLatin1Base[u - 0xC0];
        return base ? QChar(base) : c;
    }
    if (c.isSurrogate() || c.decompositionTag() != QChar::Canonical)
        return c;
    const QString parts = c.decomposition();
    if (!parts.isEmpty()) {
        const char16_t first = parts.at(0).unicode();
        if ((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z'))
            return QChar(first);
    }
    return c;
}

QString RemoveAccents(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!IsCombiningAccent(c.unicode()))
            out.append(RemoveAccent(c));
    }
    return out;
}

QString SearchKey(const QString &text)
{
    return RemoveAccents(text).toCaseFolded();
}

QString TypingRuleText(const QString &text, bool upperCase, bool noAccents)
{
    QString out;
    out.reserve(text.size());
    const ReverseTable &reverse = Reverse1252();
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (c.unicode() <= 0x20) {
            out.append(c);
            continue;
        }
        if (upperCase) {
            const char16_t u = c.unicode();
            if ((u >= u'a' && u <= u'z') || (u >= 0xE0 && u <= 0xF6) || (u >= 0xF8 && u <= 0xFF))
                c = c.toUpper();
        }
        if (noAccents) {
            const char16_t u = c.unicode();
            if (u > 0x7E) {
                // Outside printable ASCII: replaced by its code page byte's letter or a blank.
                const char b = (pair || c.isSurrogate()) ? 0 : reverse.value(u, 0);
                out.append(QChar(TypingRuleReplacement(uchar(b))));
                if (pair)
                    ++i;
                continue;
            }
        }
        out.append(c);
        if (pair)
            out.append(text.at(++i));
    }
    return out;
}

QByteArray ToCodePage850(const QString &text) { return Encode(text, Reverse850()); }
QString FromCodePage850(const QByteArray &bytes) { return Decode(bytes, kCodePage850); }
QByteArray ToWindows1252(const QString &text) { return Encode(text, Reverse1252()); }
QString FromWindows1252(const QByteArray &bytes) { return Decode(bytes, kWindows1252); }

QString AnsiText(const QString &text) { return FromWindows1252(ToWindows1252(text)); }

QString CutText(const QString &text, qsizetype length)
{
    if (length <= 0)
        return {};
    if (text.size() <= length)
        return text;
    if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate())
        --length;
    return text.left(length);
}
