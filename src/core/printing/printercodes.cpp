/*
 * Builds the fixed escape-code table of the printer families once, on first use, and converts
 * document text into the bytes those printers take. BuildTable fills every slot by its enum index.
 * Most rows start from EscRow's shared defaults, while the text and rich-text rows are written
 * from scratch. PrinterCodes keeps the result in a function-local static, so lookups by index and
 * by name read the same table. PlainTextBytes picks one of two 256-entry Latin-1 tables, which are
 * also built once, and AnsiTextBytes maps text to code page 1252 through a short list for
 * characters above 0xFF.
 */
#include "core/printing/printercodes.h"

#include <initializer_list>

namespace {

// Each int is narrowed to one char, so the codes may hold 0x00. The barcode rows need this,
// because the const char* overload below would stop at the first zero byte.
QByteArray B(std::initializer_list<int> bytes)
{
    QByteArray out;
    out.reserve(int(bytes.size()));
    for (int b : bytes)
        out.append(char(b));
    return out;
}

// Stops at the first zero byte, so it serves only for printable codes such as the separators and
// the rich-text commands.
QByteArray B(const char *text) { return QByteArray(text); }

// The common shape of the ESC/P style rows; each row then sets what differs.
TPrinterCode EscRow(const char *name)
{
    // Fields not set here keep the struct defaults: empty codes, EjectLines 0, CodePage 0.
    // ScaleExpanded 0.5 gives 24 columns out of 48 in double width.
    TPrinterCode c;
    c.Driver = QString::fromLatin1(name);
    c.LineFeed = B({0x0D, 0x0A});
    c.SepSingle9 = B("-");
    c.SepDouble9 = B("=");
    c.BelChar = B({0x07});
    c.CanCR = true;
    c.ScaleCompres = 1;
    c.ScaleExpanded = 0.5;
    c.DefaultCollumns = 48;
    c.PlainText = true;
    return c;
}

// Indexed by TExpandSet, and the height entries reuse the codes of none and width.
const std::array<QByteArray, 4> kExpandEscW = {B({0x1B, 0x57, 0x30}), B({0x1B, 0x57, 0x31}),
                                               B({0x1B, 0x57, 0x30}), B({0x1B, 0x57, 0x31})};
// One distinct code for each TExpandSet value.
const std::array<QByteArray, 4> kExpandEsc21 = {B({0x1B, 0x21, 0x01}), B({0x1B, 0x21, 0x21}),
                                                B({0x1B, 0x21, 0x11}), B({0x1B, 0x21, 0x31})};
const std::array<QByteArray, 2> kItalicEsc = {B({0x1B, 0x35}), B({0x1B, 0x34})};

// Each of the 13 slots is assigned by its enum index. A slot left unwritten would keep an empty
// Driver and could never be found by name.
std::array<TPrinterCode, PrinterDriverCount> BuildTable()
{
    std::array<TPrinterCode, PrinterDriverCount> t;

    // Carries no escape codes at all, and both scales are 1, so condensed or enlarged text keeps
    // its 48 columns.
    TPrinterCode &text = t[pmText];
    text.Driver = QStringLiteral("TEXT");
    text.LineFeed = B({0x0D, 0x0A});
    text.SepSingle9 = B("-");
    text.SepDouble9 = B("=");
    text.CanCR = false;
    text.ScaleCompres = 1;
    text.ScaleExpanded = 1;
    text.DefaultCollumns = 48;
    text.PlainText = true;
    text.CodePage = 0;

    // The row is copied into the slot and the reference binds to that slot, so the edits below
    // change the table entry itself. 80 columns overrides EscRow's 48.
    TPrinterCode &epson = t[pmEPSON] = EscRow("EPSON");
    epson.BeginCmd = B({0x1B, 0x40, 0x1B, 0x78, 0x30, 0x1B, 0x4F, 0x12});
    epson.Compress = {B({0x12}), B({0x12})};
    epson.Expand2 = kExpandEscW;
    epson.Bold = {B({0x1B, 0x48}), B({0x1B, 0x47})};
    epson.Italic = kItalicEsc;
    epson.EjectChar = B({0x0C});
    epson.EjectLines = 0;
    epson.DefaultCollumns = 80;

    // Differs from EPSON in the last byte of BeginCmd, the compress codes and 48 columns. It has
    // no EjectChar and ejects with 10 blank lines instead.
    TPrinterCode &epsonCp = t[pmEPSON_CP] = EscRow("EPSON_CP");
    epsonCp.BeginCmd = B({0x1B, 0x40, 0x1B, 0x78, 0x30, 0x1B, 0x4F, 0x0F});
    epsonCp.Compress = {B({0x0F}), B({0x0F})};
    epsonCp.Expand2 = kExpandEscW;
    epsonCp.Bold = {B({0x1B, 0x48}), B({0x1B, 0x47})};
    epsonCp.Italic = kItalicEsc;
    epsonCp.EjectLines = 10;
    epsonCp.DefaultCollumns = 48;

    TPrinterCode &epsonPos = t[pmEPSON_POS] = EscRow("EPSON_POS");
    epsonPos.BeginCmd = B({0x1B, 0x40});
    epsonPos.CutCmd = B({0x1D, 0x56, 0x31});
    epsonPos.Expand2 = kExpandEsc21;
    epsonPos.Bold = {B({0x1B, 0x47, 0x30}), B({0x1B, 0x47, 0x31})};
    epsonPos.Italic = kItalicEsc;
    epsonPos.EjectLines = 10;
    epsonPos.DefaultCollumns = 42;

    TPrinterCode &bema = t[pmBEMATECH] = EscRow("BEMATECH");
    bema.BeginCmd = B({0x1B, 0x40});
    bema.Compress = {B({0x12}), B({0x0F})};
    bema.Expand2 = kExpandEscW;
    bema.Bold = {B({0x1B, 0x46}), B({0x1B, 0x45})};
    bema.Italic = kItalicEsc;
    bema.EjectLines = 9;
    // Condensed, 48 columns times 1.25 gives 60.
    bema.ScaleCompres = 1.25;
    bema.DefaultCollumns = 48;
    bema.OpenBin = B({0x1B, 0x76, 0x31});
    bema.CodePage = 850;

    TPrinterCode &bemaTh = t[pmBEMATECH_TH] = EscRow("BEMATECH_TH");
    bemaTh.BeginCmd = B({0x1B, 0x40});
    bemaTh.Compress = {B({0x12}), B({0x0F})};
    bemaTh.Expand2 = kExpandEscW;
    bemaTh.Bold = {B({0x1B, 0x46}), B({0x1B, 0x45})};
    bemaTh.Italic = kItalicEsc;
    bemaTh.EndPage = B({0x1B, 0x77});
    bemaTh.EjectLines = 7;
    bemaTh.ScaleCompres = 1.34;
    bemaTh.DefaultCollumns = 48;
    // The "%s" appended after the code is where the twelve digits go.
    bemaTh.SelectBarcodeEAN13 =
        B({0x1D, 0x48, 0x00, 0x1D, 0x68, 0x40, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x43, 0x0D}) + "%s";
    bemaTh.OpenBin = B({0x1B, 0x76, 0x8C});
    bemaTh.CodePage = 850;

    TPrinterCode &procomp = t[pm_PROCOMP] = EscRow("PROCOMP");
    procomp.BeginCmd = B({0x1B, 0x40});
    procomp.Expand2 = {B({0x1B, 0x57, 0x30, 0x1B, 0x64, 0x30}), B({0x1B, 0x57, 0x31}),
                       B({0x1B, 0x57, 0x30, 0x1B, 0x64, 0x31}), B({0x1B, 0x57, 0x31, 0x1B, 0x64, 0x31})};
    procomp.Bold = {B({0x1B, 0x46}), B({0x1B, 0x45})};
    procomp.EjectLines = 12;
    procomp.EndPage = B({0x15});
    procomp.DefaultCollumns = 46;

    // Both rows are identical except for the Driver name, which keeps them apart in
    // PrinterDriverByName.
    for (TPrinterDriver d : {pmDARUMA, pmDARUMA_TH}) {
        TPrinterCode &daruma = t[d] = EscRow(d == pmDARUMA ? "DARUMA" : "DARUMA_TH");
        daruma.BeginCmd = B({0x14, 0x1B, 0x48});
        daruma.CutCmd = B({0x1B, 0x6D});
        daruma.Expand2 = {B({0x14}), B({0x0E}), B({0x14}), B({0x0E})};
        daruma.Bold = {B({0x1B, 0x48}), B({0x1B, 0x47})};
        daruma.EjectLines = 12;
        daruma.DefaultCollumns = 48;
        daruma.SelectBarcodeEAN13 = B({0x1B, 0x62, 0x01, 0x03, 0x50, 0x30}) + "%s" + B({0x00, 0x0A});
        daruma.OpenBin = B({0x1B, 0x70});
    }

    TPrinterCode &techprima = t[pmTECHPRIMA] = EscRow("TECHPRIMA");
    techprima.BeginCmd = B({0x1B, 0x40});
    techprima.Expand2 = kExpandEsc21;
    techprima.Bold = {B({0x1B, 0x47, 0x30}), B({0x1B, 0x47, 0x31})};
    techprima.Italic = kItalicEsc;
    techprima.EjectLines = 3;
    techprima.DefaultCollumns = 42;
    techprima.SelectBarcodeEAN13 =
        B({0x1D, 0x48, 0x00, 0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02, 0x1D, 0x6B, 0x43, 0x0D}) + "%s";

    TPrinterCode &techlink = t[pmTECHLINK] = EscRow("TECHLINK");
    techlink.BeginCmd = B({0x1B, 0x40});
    techlink.Expand2 = kExpandEscW;
    techlink.Bold = {B({0x1B, 0x46}), B({0x1B, 0x45})};
    techlink.Italic = kItalicEsc;
    techlink.EjectLines = 7;
    techlink.EndPage = B({0x1B, 0x77});
    techlink.DefaultCollumns = 40;
    techlink.SelectBarcodeEAN13 =
        B({0x1D, 0x48, 0x00, 0x1D, 0x68, 0x40, 0x1D, 0x77, 0x03, 0x1D, 0x6B, 0x43, 0x0D}) + "%s";

    TPrinterCode &rtf = t[pmRICHTEXT];
    rtf.Driver = QStringLiteral("RICHTEXT");
    rtf.BeginCmd = B("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1046{\\fonttbl{\\f0\\fnil Courier New;}"
                     "{\\f1\\fnil\\fcharset0 Courier New;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs20");
    rtf.EndCmd = B("}");
    rtf.LineFeed = B("\r\n\\par ");
    rtf.Expand2 = {B("\\fs20 "), B("\\fs24 "), B("\\fs20 "), B("\\fs24 ")};
    rtf.Bold = {B("\\b0 "), B("\\b ")};
    rtf.ReservedChars = B("\\{}");
    rtf.BeginRes = B("\\f1");
    rtf.EndRes = B("\\f0");
    rtf.MarkQuota = B("\\");
    rtf.SepSingle9 = B("\\u9472?");
    rtf.SepDouble9 = B("\\u9552?");
    rtf.CanCR = false;
    rtf.ScaleCompres = 1;
    rtf.ScaleExpanded = 0.8367;
    rtf.DefaultCollumns = 70;
    rtf.PlainText = false;

    // Overrides EscRow with a bare LF line feed and no lone carriage return. In width, 42 columns
    // times 0.7619 gives about 32.
    TPrinterCode &cis = t[pmCIS_PR100] = EscRow("CIS_PR100");
    cis.BeginCmd = B({0x1B, 0x40, 0x1B, 0x4D});
    cis.LineFeed = B({0x0A});
    cis.Expand2 = {B({0x1B, 0x4D}), B({0x1B, 0x4D}), B({0x1B, 0x4D}), B({0x1B, 0x67})};
    cis.Bold = {B({0x1B, 0x45, 0x00}), B({0x1B, 0x45, 0x01})};
    cis.EjectLines = 5;
    cis.CanCR = false;
    cis.ScaleExpanded = 0.7619;
    cis.DefaultCollumns = 42;

    return t;
}

// Byte of each Latin-1 character in plain text, one table per mode; 0 marks "not here".
struct PlainTables {
    std::array<char, 256> plain{};
    std::array<char, 256> cp850{};
    PlainTables()
    {
        // Every byte starts as a blank, and only 32 to 126 map to themselves. Controls and
        // unlisted Latin-1 characters such as 0xA1 therefore print as a blank.
        for (int c = 0; c < 256; ++c)
            plain[c] = ' ';
        for (int c = 32; c <= 126; ++c)
            plain[c] = char(c);
        auto range = [&](int from, int to, char to_) {
            for (int c = from; c <= to; ++c)
                plain[c] = to_;
        };
        plain[0xAA] = 'a';   // ª
        plain[0xAB] = '<';   // «
        plain[0xB0] = 'o';   // °
        plain[0xBA] = 'o';   // º, the ordinal ("Nº 12", "1º ANDAR"), not the degree sign
        plain[0xBB] = '>';   // »
        range(0xC0, 0xC6, 'A');
        plain[0xC7] = 'C';
        range(0xC8, 0xCB, 'E');
        range(0xCC, 0xCF, 'I');
        plain[0xD1] = 'N';
        range(0xD2, 0xD8, 'O');
        range(0xD9, 0xDC, 'U');
        plain[0xDD] = 'Y';
        range(0xE0, 0xE6, 'a');
        plain[0xE7] = 'c';
        range(0xE8, 0xEB, 'e');
        range(0xEC, 0xEF, 'i');
        plain[0xF1] = 'n';
        range(0xF2, 0xF6, 'o');
        range(0xF9, 0xFC, 'u');
        plain[0xFD] = 'y';

        // A copy, so Latin-1 letters missing from the list below keep their unaccented letter. For
        // example, 0xE0 still gives 'a' with code page 850, while 0xE1 gets its own byte.
        cp850 = plain;
        const struct { int latin1; int cp850; } letters[] = {
            {0xC1, 0xB5}, {0xE1, 0xA0}, {0xC2, 0xB6}, {0xE2, 0x83}, {0xC3, 0xC7}, {0xE3, 0xC6},
            {0xC9, 0x90}, {0xE9, 0x82}, {0xCA, 0xD2}, {0xEA, 0x88}, {0xCD, 0xD6}, {0xED, 0xA1},
            {0xD5, 0xE5}, {0xF5, 0xE4}, {0xD4, 0xE2}, {0xF4, 0x93}, {0xDA, 0xE9}, {0xFA, 0xA3},
            {0xC7, 0x80}, {0xE7, 0x87}, {0xDC, 0x9A}, {0xFC, 0x81}, {0xAB, 0xAE}, {0xBB, 0xAF},
        };
        for (const auto &l : letters)
            cp850[l.latin1] = char(l.cp850);
    }
};

// Built on the first call and shared by every later call.
const PlainTables &Tables()
{
    static const PlainTables t;
    return t;
}

} // namespace

const std::array<TPrinterCode, PrinterDriverCount> &PrinterCodes()
{
    // Built on first use and never changed afterwards.
    static const std::array<TPrinterCode, PrinterDriverCount> table = BuildTable();
    return table;
}

const TPrinterCode &PrinterCodeOf(TPrinterDriver driver)
{
    // No range check is made, so driver must be a value below PrinterDriverCount.
    return PrinterCodes()[std::size_t(driver)];
}

TPrinterDriver PrinterDriverByName(const QString &name)
{
    const auto &table = PrinterCodes();
    // The loop stops at index 1, so the "TEXT" row is never matched by name. "text" still yields
    // pmText through the fallback, and "daruma_th" matches index 8.
    for (int i = PrinterDriverCount - 1; i >= 1; --i)
        if (table[std::size_t(i)].Driver.compare(name, Qt::CaseInsensitive) == 0)
            return TPrinterDriver(i);
    return pmText;
}

QByteArray PlainTextBytes(QStringView text, int codePage)
{
    // Any code page other than 850, such as 0, uses the plain table.
    const std::array<char, 256> &table = codePage == 850 ? Tables().cp850 : Tables().plain;
    QByteArray out;
    // Sized to the UTF-16 units, which is an upper bound because a surrogate pair gives one byte.
    // For example, "Nº" plus one emoji is 4 units and yields the 3 bytes "No ", and the truncate
    // below drops the spare byte.
    out.resize(text.size());
    char *dst = out.data();
    qsizetype n = 0;
    const QChar *src = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = src[i].unicode();
        // A unit below 256 is a Latin-1 code point and indexes the table directly.
        if (u < 256) {
            dst[n++] = table[u];
        } else {
            // One blank for a whole surrogate pair: one character, one byte.
            if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(src[i + 1].unicode()))
                ++i;
            dst[n++] = ' ';
        }
    }
    out.truncate(n);
    return out;
}

QByteArray AnsiTextBytes(QStringView text)
{
    // The characters that code page 1252 holds in bytes 0x80 to 0x9F, 27 entries searched
    // linearly.
    static const struct { char16_t u; char b; } kHigh[] = {
        {0x20AC, char(0x80)}, {0x201A, char(0x82)}, {0x0192, char(0x83)}, {0x201E, char(0x84)},
        {0x2026, char(0x85)}, {0x2020, char(0x86)}, {0x2021, char(0x87)}, {0x02C6, char(0x88)},
        {0x2030, char(0x89)}, {0x0160, char(0x8A)}, {0x2039, char(0x8B)}, {0x0152, char(0x8C)},
        {0x017D, char(0x8E)}, {0x2018, char(0x91)}, {0x2019, char(0x92)}, {0x201C, char(0x93)},
        {0x201D, char(0x94)}, {0x2022, char(0x95)}, {0x2013, char(0x96)}, {0x2014, char(0x97)},
        {0x02DC, char(0x98)}, {0x2122, char(0x99)}, {0x0161, char(0x9A)}, {0x203A, char(0x9B)},
        {0x0153, char(0x9C)}, {0x017E, char(0x9E)}, {0x0178, char(0x9F)},
    };
    QByteArray out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        // C0 and C1 controls and DEL become blanks. A U+0080 to U+009F character is thus never
        // passed through as a 1252 byte, where those byte values stand for other characters.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            out.append(' ');
        } else if (u < 0x100) {
            // U+00A0 to U+00FF have the same byte value in 1252.
            out.append(char(u));
        } else {
            char b = '?';
            for (const auto &h : kHigh)
                if (h.u == u) {
                    b = h.b;
                    break;
                }
            // A surrogate pair is consumed as one "?", one character for one byte as in
            // PlainTextBytes. A lone surrogate also gives "?".
            if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode()))
                ++i;
            out.append(b);
        }
    }
    return out;
}
