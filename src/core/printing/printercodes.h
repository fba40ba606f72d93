#pragma once
// The command sets of the text printer engine: one fixed record of escape codes per
// printer family, and the conversion of text into the bytes such a printer prints.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>

// Index of a driver in the table, in table order.
enum TPrinterDriver {
    pmText,
    pmEPSON,
    pmEPSON_CP,
    pmEPSON_POS,
    pmBEMATECH,
    pmBEMATECH_TH,
    pm_PROCOMP,
    pmDARUMA,
    pmDARUMA_TH,
    pmTECHPRIMA,
    pmTECHLINK,
    pmRICHTEXT,
    pmCIS_PR100,
};
inline constexpr int PrinterDriverCount = 13;

// Enlarged print: none, double width, double height, both.
enum TExpandSet { esNone, esWidth, esHeigth, esDouble };

// The codes of one printer family. Codes are raw bytes and go to the printer verbatim.
struct TPrinterCode {
    QString Driver;
    QByteArray BeginCmd;             // sent at the start of each document
    QByteArray EndCmd;               // sent at its end
    QByteArray CutCmd;               // paper cut
    QByteArray LineFeed;             // new line
    std::array<QByteArray, 2> Compress;  // off, on
    std::array<QByteArray, 4> Expand2;   // indexed by TExpandSet
    std::array<QByteArray, 2> Bold;      // off, on
    std::array<QByteArray, 2> Italic;    // off, on
    QByteArray ReservedChars;        // characters of text that must be escaped
    QByteArray BeginRes;             // before a run of reserved characters
    QByteArray EndRes;               // after it
    QByteArray MarkQuota;            // before each reserved character
    QByteArray EndPage;              // after a page is ejected
    QByteArray EjectChar;            // form feed
    quint16 EjectLines = 0;          // blank lines that eject a page on continuous paper
    QByteArray SepSingle9;           // character of a single separator line
    QByteArray SepDouble9;           // character of a double separator line
    QByteArray BelChar;
    bool CanCR = false;              // carriage return without line feed allowed
    double ScaleCompres = 1;         // column factor when condensed
    double ScaleExpanded = 1;        // column factor when enlarged in width
    quint8 DefaultCollumns = 0;
    bool PlainText = false;          // text is converted to 8-bit plain characters
    QByteArray SelectBarcodeEAN13;   // with one "%s" for the twelve digits
    QByteArray OpenBin;              // cash drawer
    qint32 CodePage = 0;
};

// The fixed table, in TPrinterDriver order.
const std::array<TPrinterCode, PrinterDriverCount> &PrinterCodes();
const TPrinterCode &PrinterCodeOf(TPrinterDriver driver);

// The driver named `name` (without regard to case), searched from the last entry down
// to entry 1; no match gives pmText.
TPrinterDriver PrinterDriverByName(const QString &name);

// Text of a document turned into printer bytes. Plain-text drivers: characters 32 to 126
// stay; with code page 850 the Portuguese accented letters and the angle quotes become
// their code page 850 bytes; other letters lose their accents; anything else (control
// characters included) becomes a blank. One character gives one byte.
QByteArray PlainTextBytes(QStringView text, int codePage);
// Other drivers (rich text): the text in the Windows ANSI code page 1252; characters it
// cannot hold become "?", control characters a blank, so text never carries a code.
QByteArray AnsiTextBytes(QStringView text);
