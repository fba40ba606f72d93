#pragma once
// The text printer engine. A TTextPrinter keeps a character grid position, turns
// formatting requests into the codes of its driver, collects one document as bytes and,
// when the document ends, sends it to its device: a CUPS queue, a raw TCP printer, a
// device node or file, a temporary file for the desktop, or nowhere ("MEM:").
//
// A printer is described by a parameter string: a device part, then ";KEY=value" fields
// (LINHAS, COLUNAS, CÓPIAS, CODEPAGE, DRIVER, EJETAR, BUFFER, WAIT, CONDENSADO, EXPANDIDO,
// CÓDIGODEBARRAS, GUILHOTINA). Devices: "FILE:", "MEM:", "TEXT:", "RICHTEXT:", "$pattern"
// (an installed printer found by pattern), "socket://host[:port]", "DEV:/path", the old
// port names LPTn/COMn/USBnnn, or the name of an installed printer (a CUPS queue).
//
// Text written to a document goes through the driver's conversion and can never carry a
// printer code; only the engine's own codes reach the printer. A document that fails to
// print raises ERAWPrintError (or ERAWPrintErrorPrinterName) and is dropped from the
// printer object; the exception carries its bytes for a later retry.
#include "core/printing/printercodes.h"
#include "core/printing/spool.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The parameter string of the station's default printer; empty at start. Written when a
// text printer is created with its default-printer flag.
QString DefaultPrinterParams();
void SetDefaultPrinterParams(const QString &params);

// The diagnostic mode of the process (the "/D" switch): every document then starts with a
// line holding its printer's parameter string.
bool TextPrinterDiagnostics();
void SetTextPrinterDiagnostics(bool on);

// The keys of a parameter string, as read; defaults where absent or not a number.
struct TPrinterParams {
    QString Device;          // the device part (see PrinterParamsDevice)
    int Lines = 0;           // LINHAS
    int Columns = 0;         // COLUNAS
    int Copias = 1;          // CÓPIAS
    int CodePage = -1;       // CODEPAGE
    QString Driver;          // DRIVER, upper-cased; empty = none
    int EjectLines = -1;     // EJETAR
    int BufferSize = 0;      // BUFFER
    int Wait = 0;            // WAIT
    bool NoCondense = false; // CONDENSADO=0
    bool NoExpand = false;   // EXPANDIDO=0
    bool NoBarcode = false;  // CÓDIGODEBARRAS=0
    bool NoCut = false;      // GUILHOTINA=0

    static TPrinterParams Parse(const QString &params);
};

// The device part: the text before the first ";"; a string without ";" is upper-cased as
// a whole, except that the path of "DEV:" and the address of "socket://" keep their case.
QString PrinterParamsDevice(const QString &params);
// The value of `key` (without regard to case): the first field "KEY=value" with a
// non-empty value, without enclosing double quotes; empty when there is none.
QString PrinterParamValue(const QString &params, const QString &key);

// Outcome of printing a document, for callers that keep failed documents.
struct TPrintResult {
    bool Ok = true;
    QString Error;        // the exception's message
    QString Printer;      // the printer that failed
    QByteArray Document;  // the bytes that were not printed
    bool PrinterUnavailable = false;  // the printer could not be reached at all
};

class TTextPrinter {
public:
    // Create: interprets the parameter string (an unknown device is reported through
    // Interaction and redirected to the default printer, else to "FILE:"). Raises EBrenvo
    // "Desculpe, não há impressoras instaladas." when an installed printer is named and
    // there is none. A physical printer whose driver has a bell code receives a reset
    // document at once (a failure of it is logged, not raised).
    explicit TTextPrinter(const QString &APrinterParams, bool ADefaultPrinter = false, qint16 AMinCols = 0);
    // Destroy: prints what is still open (one copy, without cut); errors are logged.
    ~TTextPrinter();
    TTextPrinter(const TTextPrinter &) = delete;
    TTextPrinter &operator=(const TTextPrinter &) = delete;

    // Adds text (ControlChar false) or codes (true; each character one byte, Latin-1) to
    // the open document, opening one when none is open.
    void PrinterWrite(const QString &S, bool ControlChar = false);
    // Adds codes given as bytes, verbatim.
    void PrinterWriteCodes(const QByteArray &codes);

    void DevPos(int Row, int Col, bool AbsolutePos = false);
    void DevOut(const QString &S, bool AWrapText = false);
    void DevPosOut(int Row, int Col, const QString &S);
    void NewLine(const QString &S = QString(), bool CutRight = false);
    void ResetPos();

    void SingleSep();
    void DoubleSep();

    void Compress2(bool OnOff);
    void Expand(TExpandSet ExpandSet);
    void Bold(bool OnOff);
    void Italic(bool OnOff);

    // An EAN-13 bar code of the integer part of CB (twelve digits to the printer, thirteen
    // as text below it); nothing for 0 or when the driver has no bar code.
    void CodigoDeBarras(double CB);

    // Ends the document and prints it: ACopias copies (0 = the configured ones, at most
    // 10, negative = none), with the page ejected when AEjectPage, then the cut. Throws
    // ERAWPrintError / ERAWPrintErrorPrinterName; the document is dropped either way.
    void Eject2(int ACopias = 0, bool AEjectPage = true, bool ACanBel = false);
    // Eject2 that reports instead of throwing.
    TPrintResult TryEject2(int ACopias = 0, bool AEjectPage = true, bool ACanBel = false);
    void EjectPage2();
    // Ends the open document as Destroy does (one copy, without cut), raising print errors.
    void Flush();
    void CancelPrinted();
    void OpenBin();

    // Sends a finished document (LastDocument() or the Document() of a failure) to this
    // printer again, `copies` times (at most 10), each copy one job. Throws like Eject2.
    void PrintDocument(const QByteArray &document, int copies = 1);
    TPrintResult TryPrintDocument(const QByteArray &document, int copies = 1);

    // Properties.
    bool IsMEM() const { return FDevice.startsWith(QLatin1String("MEM:"), Qt::CaseInsensitive); }
    int ColumnsScaled() const { return FColumnsScaled; }
    int Lines() const { return FLines; }
    int EjectLines() const { return FEjectLines; }
    int Columns() const { return FColumns; }
    int PRow() const { return FRow; }
    int PCol() const { return FCol; }
    const TPrinterCode &PrinterCode() const { return FPrinterCode; }
    TPrinterDriver PrinterDriver() const { return FPrinterDriver; }
    QString Destination() const { return FDevice; }
    // The open document as it would go out (each line followed by CR LF); empty when none.
    QByteArray TextPrinted() const;
    QString PrinterParams() const { return FPrinterParams; }
    TExpandSet Expanded() const { return FExpanded; }

    int Copias() const { return FCopias; }
    int CodePage() const { return FCodePage; }
    bool Compressed() const { return FCompressed == 1; }
    bool Started() const { return FStarted; }
    // The parameter string that was redirected to this printer, or empty.
    QString OriginalPrinter() const { return FOriginalPrinter; }
    // Where documents go.
    const TSpoolTarget &Target() const { return FTarget; }
    // The bytes of the last document that was ended (with its end and cut codes), whether
    // or not it was sent ("MEM:", copies -1) or sending failed; empty after CancelPrinted.
    QByteArray LastDocument() const { return FLastDocument; }
    QDateTime LastPrint() const { return FLastPrint; }

private:
    void Interpret(const QString &params, int &nesting, bool defaultPrinter, qint16 minCols);
    void Redirect(const QString &params, const QString &device, const QString &reason, int &nesting,
                  bool defaultPrinter, qint16 minCols);
    void ApplyDriver(const QString &driverName, const TPrinterParams &p, qint16 minCols);
    void SetDevice(const QString &device, TSpoolTarget::Kind kind, const QString &name, const QString &suffix = {});

    void OpenDocument();
    void ResetDocumentState();
    void Append(const QByteArray &bytes);
    void WriteCode(const QByteArray &code);
    void WriteText(QStringView text);
    void WriteTextBytes(QByteArray bytes);
    QByteArray TextBytes(QStringView text) const;
    void Rescale();
    void EndDocument(int copies, bool cut);
    void Output(const QByteArray &document, int copies);

    TPrinterDriver FPrinterDriver = pmText;
    TPrinterCode FPrinterCode;
    qint32 FLines = 0;
    qint32 FColumns = 0;
    qint32 FCopias = 1;
    qint32 FCodePage = -1;
    qint16 FEjectLines = -1;
    qint32 FRow = 0;
    qint32 FCol = 0;
    bool FStarted = false;
    qint32 FCompressed = -1;
    TExpandSet FExpanded = esNone;
    qint32 FColumnsScaled = 0;
    QString FPrinterParams;
    QString FDevice;
    // The open document: its lines joined with CR LF (FHasLines false = no line yet).
    QByteArray FTextToPrint;
    bool FHasLines = false;
    bool FTesting = true;
    qint32 FLastSep = -1;
    bool FLineFeed = false;
    qint32 FBufferSize = 0;
    qint32 FWait = 0;
    QDateTime FWaitTime;
    QDateTime FLastPrint;
    QString FOriginalPrinter;

    TSpoolTarget FTarget;
    QByteArray FLastDocument;
};
