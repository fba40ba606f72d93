/*
 * Turns a printer parameter string into a print target and a driver's code table, then builds a
 * document of raw bytes on a row-and-column grid and sends it. TPrinterParams::Parse splits
 * "device;KEY=value;…". Interpret resolves the device to a file, memory, shell, socket, device
 * node or installed queue, redirecting to the default parameters or a text file when it cannot.
 * ApplyDriver then loads the driver's codes and fills in unset values. Writes open a document on
 * demand, DevPos and DevOut move and write, and EndDocument closes the document and sends the
 * copies.
 */
#include "core/printing/textprinter.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"

#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

// ---------------------------------------------------------------------------------------
// Process-wide state

namespace {
// Guards the default parameters, which any thread may read or set; the diagnostics flag is atomic
// for the same reason.
std::mutex g_defaultLock;
QString g_defaultPrinterParams;
std::atomic_bool g_diagnostics{false};

const QByteArray kCrLf("\r\n");
} // namespace

QString DefaultPrinterParams()
{
    std::lock_guard<std::mutex> g(g_defaultLock);
    return g_defaultPrinterParams;
}

void SetDefaultPrinterParams(const QString &params)
{
    std::lock_guard<std::mutex> g(g_defaultLock);
    g_defaultPrinterParams = params;
}

bool TextPrinterDiagnostics() { return g_diagnostics.load(); }
void SetTextPrinterDiagnostics(bool on) { g_diagnostics.store(on); }

// ---------------------------------------------------------------------------------------
// Parameter strings

namespace {

struct Field {
    QString name, value;
};

// The ";"-separated fields after the device part; a ";" inside double quotes belongs to
// the value.
QList<Field> KeyFields(const QString &params)
{
    // Example: LPT1;LINHAS=66;DRIVER="A;B" gives LINHAS=66 and DRIVER=A;B. A piece without '=' is
    // dropped, and names are NFC-normalised so a composed and a decomposed Ó compare equal.
    QList<Field> fields;
    const int first = params.indexOf(QLatin1Char(';'));
    // Without any ';' there are no fields: the whole string is the device.
    if (first < 0)
        return fields;
    auto add = [&](const QString &raw) {
        const int eq = raw.indexOf(QLatin1Char('='));
        if (eq < 0)
            return;
        Field f;
        f.name = raw.left(eq).trimmed().normalized(QString::NormalizationForm_C);
        f.value = raw.mid(eq + 1).trimmed();
        // Quotes are stripped only when they wrap the whole value.
        if (f.value.size() >= 2 && f.value.startsWith(QLatin1Char('"')) && f.value.endsWith(QLatin1Char('"')))
            f.value = f.value.mid(1, f.value.size() - 2);
        fields << f;
    };
    QString cur;
    bool quoted = false;
    for (qsizetype i = first + 1; i < params.size(); ++i) {
        const QChar c = params.at(i);
        // The quote characters stay in the piece; the toggle only decides whether a ';' splits.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == QLatin1Char(';') && !quoted) {
            add(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece has no trailing ';' and is added here.
    add(cur);
    return fields;
}

QString ValueOf(const QList<Field> &fields, const QString &key)
{
    // Returns the first field whose name matches case-insensitively and whose value is not empty,
    // so an empty duplicate does not hide a later filled one; returns an empty string when none
    // matches.
    const QString k = key.normalized(QString::NormalizationForm_C);
    for (const Field &f : fields)
        if (!f.value.isEmpty() && f.name.compare(k, Qt::CaseInsensitive) == 0)
            return f.value;
    return {};
}

int IntOf(const QList<Field> &fields, const QString &key, int def)
{
    bool ok = false;
    const int v = ValueOf(fields, key).toInt(&ok);
    // A missing or non-numeric value gives the default.
    return ok ? v : def;
}

} // namespace

QString PrinterParamsDevice(const QString &params)
{
    const int semi = params.indexOf(QLatin1Char(';'));
    if (semi >= 0)
        return params.left(semi);
    if (params.startsWith(QLatin1String("DEV:"), Qt::CaseInsensitive))
        return QStringLiteral("DEV:") + params.mid(4);
    if (params.startsWith(QLatin1String("socket://"), Qt::CaseInsensitive))
        return QStringLiteral("socket://") + params.mid(9);
    return params.toUpper();
}

QString PrinterParamValue(const QString &params, const QString &key)
{
    return ValueOf(KeyFields(params), key);
}

TPrinterParams TPrinterParams::Parse(const QString &params)
{
    const QList<Field> f = KeyFields(params);
    TPrinterParams p;
    p.Device = PrinterParamsDevice(params);
    // A page length or a column count beyond any printer (the configuration dialog offers
    // 0 to 255) would make a separator line or a page eject gigabytes long and overflow the
    // page arithmetic: such a value reads as the default, as the dialog reads it.
    const auto printerRange = [](int v) { return v >= 0 && v <= 255 ? v : 0; };
    p.Lines = printerRange(IntOf(f, QStringLiteral("LINHAS"), 0));
    p.Columns = printerRange(IntOf(f, QStringLiteral("COLUNAS"), 0));
    // CodePage and EjectLines default to -1, which ApplyDriver replaces with the driver's values.
    p.Copias = IntOf(f, QStringLiteral("CÓPIAS"), 1);
    p.CodePage = IntOf(f, QStringLiteral("CODEPAGE"), -1);
    p.Driver = ValueOf(f, QStringLiteral("DRIVER")).toUpper();
    p.EjectLines = IntOf(f, QStringLiteral("EJETAR"), -1);
    p.BufferSize = IntOf(f, QStringLiteral("BUFFER"), 0);
    p.Wait = IntOf(f, QStringLiteral("WAIT"), 0);
    // These switches turn off only on the exact value 0; any other value, or none, keeps the
    // driver's code.
    p.NoCondense = ValueOf(f, QStringLiteral("CONDENSADO")) == QLatin1String("0");
    p.NoExpand = ValueOf(f, QStringLiteral("EXPANDIDO")) == QLatin1String("0");
    p.NoBarcode = ValueOf(f, QStringLiteral("CÓDIGODEBARRAS")) == QLatin1String("0");
    p.NoCut = ValueOf(f, QStringLiteral("GUILHOTINA")) == QLatin1String("0");
    return p;
}

// ---------------------------------------------------------------------------------------
// Creation

namespace {

bool MatchesPattern(const QString &name, const QString &pattern)
{
    // SQL-like patterns with '%' at either end: %EPSON% tests containment, %EPSON the ending,
    // EPSON% the start, and anything else equality, all case-insensitive. A lone '%' counts only
    // as a leading one and matches every name.
    const Qt::CaseSensitivity ci = Qt::CaseInsensitive;
    const bool lead = pattern.startsWith(QLatin1Char('%'));
    const bool trail = pattern.size() >= 2 && pattern.endsWith(QLatin1Char('%'));
    if (lead && trail)
        return name.contains(pattern.mid(1, pattern.size() - 2), ci);
    if (lead)
        return name.endsWith(pattern.mid(1), ci);
    if (trail)
        return name.startsWith(pattern.left(pattern.size() - 1), ci);
    return name.compare(pattern, ci) == 0;
}

// Shares of Windows print servers are not connected on the fly: only configured queues
// are printers here.
QString NetworkShareNote()
{
    return QStringLiteral("Impressoras compartilhadas na rede (\\\\computador\\impressora) não são conectadas "
                          "automaticamente: configure-as como filas do CUPS ou use \"socket://endereço:9100\".");
}

QString Centred(const QString &text, int width, QChar fill)
{
    const int len = int(text.size());
    if (len >= width)
        return text;
    // Extra fill goes to the right: ab in a width of 7 with '*' gives **ab***; text at least as
    // wide as the width is returned unchanged.
    const int left = (width - len) / 2;
    return QString(left, fill) + text + QString(width - len - left, fill);
}

} // namespace

TTextPrinter::TTextPrinter(const QString &APrinterParams, bool ADefaultPrinter, qint16 AMinCols)
{
    // FCompressed at -1 and FColumnsScaled at 0 hold only until Interpret and the first document
    // set them; FTesting stays true until a document has been ended.
    FLastSep = -1;
    FLineFeed = false;
    FTesting = true;
    FStarted = false;
    FCompressed = -1;
    FExpanded = esNone;
    FColumnsScaled = 0;
    int nesting = 0;
    Interpret(APrinterParams, nesting, ADefaultPrinter, AMinCols);

    // Every physical printer of a driver with a bell code gets a reset document.
    if (FTarget.isPhysical() && !FPrinterCode.BelChar.isEmpty()) {
        // The reset document carries the begin code and end codes and is sent at once; a send
        // failure is only logged, so construction still completes.
        OpenDocument();
        try {
            EndDocument(1, false);
        } catch (const ERAWPrintError &e) {
            LogLine(LogLevel::Warning, e.message());
        }
    }
}

TTextPrinter::~TTextPrinter()
{
    try {
        // Sends any document still open, one copy without a cut; errors are logged because a
        // destructor must not throw.
        EndDocument(1, false);
    } catch (const std::exception &e) {
        LogLine(LogLevel::Error, QString::fromUtf8(e.what()));
    }
}

void TTextPrinter::SetDevice(const QString &device, TSpoolTarget::Kind kind, const QString &name, const QString &suffix)
{
    FDevice = device;
    // Replaces the whole target, so the port and other fields of a previous device do not carry
    // over.
    FTarget = TSpoolTarget{};
    FTarget.kind = kind;
    FTarget.name = name;
    FTarget.fileSuffix = suffix;
    FTarget.display = device;
}

void TTextPrinter::Interpret(const QString &params, int &nesting, bool defaultPrinter, qint16 minCols)
{
    // nesting counts Interpret calls in one chain. The original call and one redirection resolve
    // normally; a third call falls back to a text file, so a failing default cannot loop.
    if (nesting >= 2) {
        // The end of a chain of redirections: a text file.
        SetDevice(QStringLiteral("FILE:"), TSpoolTarget::ShellOpen, {}, QStringLiteral(".txt"));
        ApplyDriver(QStringLiteral("TEXT"), TPrinterParams::Parse(QStringLiteral("FILE:")), minCols);
        return;
    }
    ++nesting;
    FPrinterParams = params;
    const TPrinterParams p = TPrinterParams::Parse(params);
    FLines = p.Lines;
    FColumns = p.Columns;
    FCopias = p.Copias;
    FCodePage = p.CodePage;
    // Clamped into the qint16 range so an oversized EJETAR value cannot wrap.
    FEjectLines = qint16(std::clamp(p.EjectLines, -32768, 32767));
    // Buffer sizes under 1024 bytes, including the default 0, become 8192.
    FBufferSize = p.BufferSize < 1024 ? 8192 : p.BufferSize;
    FWait = p.Wait;

    const QString &device = p.Device;
    QString driverName = p.Driver;
    auto starts = [&](const char *prefix) { return device.startsWith(QLatin1String(prefix), Qt::CaseInsensitive); };

    // Prefixes are tested in this order and case-insensitively; the first four force their own
    // driver whatever DRIVER says.
    if (starts("FILE:")) {
        SetDevice(QStringLiteral("FILE:"), TSpoolTarget::ShellOpen, {}, QStringLiteral(".txt"));
        driverName = QStringLiteral("TEXT");
    } else if (starts("MEM:")) {
        SetDevice(QStringLiteral("MEM:"), TSpoolTarget::None, {});
        driverName = QStringLiteral("TEXT");
    } else if (starts("TEXT:")) {
        SetDevice(QStringLiteral("TEXT:"), TSpoolTarget::ShellPrint, {}, QStringLiteral(".txt"));
        driverName = QStringLiteral("TEXT");
    } else if (starts("RICHTEXT:")) {
        SetDevice(QStringLiteral("RICHTEXT:"), TSpoolTarget::ShellOpen, {}, QStringLiteral(".rtf"));
        driverName = QStringLiteral("RICHTEXT");
    } else if (starts("socket:")) {
        QString host, error;
        quint16 port = 0;
        // A socket or DEV: string that does not parse redirects, with the parser's message as the
        // reason.
        if (!ParseSocketDevice(device, host, port, error))
            return Redirect(params, device, error, nesting, defaultPrinter, minCols);
        SetDevice(device, TSpoolTarget::Socket, host);
        FTarget.port = port;
    } else if (starts("DEV:")) {
        QString path, error;
        if (!ParseDevDevice(device, path, error))
            return Redirect(params, device, error, nesting, defaultPrinter, minCols);
        SetDevice(device, TSpoolTarget::Device, path);
    } else if (const QString node = DeviceOfWindowsPort(device); !node.isEmpty()) {
        SetDevice(device, TSpoolTarget::Device, node);
    } else {
        const QStringList printers = InstalledPrinters();
        if (printers.isEmpty())
            RaiseUserError(QStringLiteral("não há impressoras instaladas."));
        QString found, note;
        if (device.startsWith(QLatin1Char('$'))) {
            QString pattern = device.mid(1);
            const QString local = QStringLiteral("\\\\") + QSysInfo::machineHostName() + QLatin1Char('\\');
            if (pattern.startsWith(local, Qt::CaseInsensitive))
                pattern = pattern.mid(local.size());
            if (pattern.startsWith(QLatin1String("\\\\")) && !printers.contains(pattern, Qt::CaseInsensitive))
                note = NetworkShareNote();
            // Scanned from the last installed printer back, so when several match, the last one
            // listed wins.
            for (qsizetype i = printers.size() - 1; i >= 0 && found.isEmpty(); --i)
                if (MatchesPattern(printers.at(i), pattern))
                    found = printers.at(i);
        } else {
            if (device.startsWith(QLatin1String("\\\\")))
                note = NetworkShareNote();
            for (qsizetype i = printers.size() - 1; i >= 0 && found.isEmpty(); --i)
                if (printers.at(i).compare(device, Qt::CaseInsensitive) == 0)
                    found = printers.at(i);
        }
        // No match redirects, adding the network-share note when the name looked like a share.
        if (found.isEmpty())
            return Redirect(params, device, note, nesting, defaultPrinter, minCols);
        SetDevice(found, TSpoolTarget::Cups, found);
    }

    ApplyDriver(driverName, p, minCols);
    // Only a device that resolved becomes the default; every redirection returns before this
    // point.
    if (defaultPrinter)
        SetDefaultPrinterParams(params);
    FColumnsScaled = FColumns;
}

void TTextPrinter::Redirect(const QString &params, const QString &device, const QString &reason, int &nesting,
                            bool defaultPrinter, qint16 minCols)
{
    const QString defaults = DefaultPrinterParams();
    // The message lists the valid ports and, when this is not the default printer, names the
    // default that will be used instead.
    QString text = QStringLiteral("A impressora \"%1\" não é válida.").arg(device);
    if (!reason.isEmpty())
        text += QLatin1Char('\n') + reason;
    text += QStringLiteral("\n\nPortas de impressão válidas:\n") + InstalledPrinters().join(QLatin1Char('\n')) +
            QLatin1Char('.');
    if (!defaultPrinter && !defaults.isEmpty())
        text += QStringLiteral("\n\nAs requisições de impressão serão direcionadas para \"%1\".")
                    .arg(PrinterParamsDevice(defaults));
    Interaction::current().message(text, Interaction::Icon::Warning);

    // The default printer, or any printer when no default is set, falls back to a text file, so a
    // failing default is never redirected to itself.
    Interpret(defaultPrinter || defaults.isEmpty() ? QStringLiteral("FILE:") : defaults, nesting, defaultPrinter,
              minCols);
    // Set after the nested Interpret, so each document's banner names the string first asked for.
    FOriginalPrinter = params;
}

void TTextPrinter::ApplyDriver(const QString &driverName, const TPrinterParams &p, qint16 minCols)
{
    FPrinterDriver = PrinterDriverByName(driverName);
    FPrinterCode = PrinterCodeOf(FPrinterDriver);
    // Cleared codes affect only this printer's copy of the table; scale 1 keeps the column width
    // unchanged once the expand or condense codes are gone.
    if (p.NoExpand) {
        for (QByteArray &c : FPrinterCode.Expand2)
            c.clear();
        FPrinterCode.ScaleExpanded = 1;
    }
    if (p.NoCondense) {
        for (QByteArray &c : FPrinterCode.Compress)
            c.clear();
        FPrinterCode.ScaleCompres = 1;
    }
    if (p.NoCut)
        FPrinterCode.CutCmd.clear();
    if (p.NoBarcode)
        FPrinterCode.SelectBarcodeEAN13.clear();

    // Values left negative or zero by the parameters take the driver's defaults, and minCols then
    // raises the width; a 40-column driver with minCols 48 prints 48.
    if (FCodePage < 0)
        FCodePage = FPrinterCode.CodePage;
    if (FColumns <= 0)
        FColumns = FPrinterCode.DefaultCollumns;
    if (FEjectLines < 0)
        FEjectLines = qint16(FPrinterCode.EjectLines);
    if (minCols > 0 && FColumns < minCols)
        FColumns = minCols;
    FColumnsScaled = FColumns;
}

// ---------------------------------------------------------------------------------------
// The document

void TTextPrinter::ResetDocumentState()
{
    FLineFeed = false;
    FLastSep = -1;
    FRow = 0;
    FCol = 0;
    // Every document starts uncompressed at 0, so a Compress2(false) right after writes nothing.
    FCompressed = 0;
    FExpanded = esNone;
    FColumnsScaled = FColumns;
}

void TTextPrinter::OpenDocument()
{
    FStarted = true;
    ResetDocumentState();
    FTextToPrint.resize(0);
    FTextToPrint.reserve(4096);
    FTextToPrint.append(FPrinterCode.BeginCmd);
    // A document whose begin code is empty counts as having no lines yet.
    FHasLines = !FTextToPrint.isEmpty();

    // A redirected printer gets a centred banner, as the first row, naming the device first asked
    // for.
    if (!FOriginalPrinter.isEmpty()) {
        WriteCode(FPrinterCode.LineFeed);
        WriteText(Centred(QStringLiteral(" redirecionado de: ") + PrinterParamsDevice(FOriginalPrinter) +
                              QLatin1Char(' '),
                          FColumns, QLatin1Char('*')));
        WriteCode(FPrinterCode.LineFeed);
        ++FRow;
    }
    // In diagnostics mode the raw parameter string is printed as its own row.
    if (TextPrinterDiagnostics()) {
        WriteCode(FPrinterCode.LineFeed);
        WriteText(FPrinterParams);
        WriteCode(FPrinterCode.LineFeed);
        ++FRow;
    }
}

// A chunk that begins with CR LF starts a new line of the document; any other chunk is
// appended to the last line. Lines are kept joined with CR LF, so both are one append.
void TTextPrinter::Append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The first chunk of a document drops a leading CR LF so the document does not start with an
    // empty line; later chunks are appended unchanged.
    if (!FHasLines) {
        FHasLines = true;
        const bool newLine = bytes.startsWith(kCrLf);
        FTextToPrint.append(bytes.constData() + (newLine ? 2 : 0), bytes.size() - (newLine ? 2 : 0));
    } else {
        FTextToPrint += bytes;
    }
}

void TTextPrinter::WriteCode(const QByteArray &code)
{
    // Any write opens a document on demand.
    if (!FStarted)
        OpenDocument();
    Append(code);
}

QByteArray TTextPrinter::TextBytes(QStringView text) const
{
    // Drivers marked PlainText are encoded with the code page; all others go through
    // AnsiTextBytes.
    return FPrinterCode.PlainText ? PlainTextBytes(text, FCodePage) : AnsiTextBytes(text);
}

void TTextPrinter::WriteText(QStringView text)
{
    WriteTextBytes(TextBytes(text));
}

void TTextPrinter::WriteTextBytes(QByteArray s)
{
    if (!FStarted)
        OpenDocument();
    if (s.isEmpty())
        return;
    const TPrinterCode &pc = FPrinterCode;
    // Each run of reserved bytes is wrapped as BeginRes, then MarkQuota before each byte, then
    // EndRes and a blank. With '{' reserved, a{{b becomes a, BeginRes, MarkQuota {, MarkQuota {,
    // EndRes, blank, b.
    if (!pc.ReservedChars.isEmpty()) {
        const auto reserved = [&pc](char c) { return pc.ReservedChars.contains(c); };
        if (std::any_of(s.cbegin(), s.cend(), reserved)) {
            QByteArray out;
            out.reserve(s.size() * 2 + 16);
            qsizetype i = 0;
            while (i < s.size()) {
                qsizetype j = i;
                while (j < s.size() && !reserved(s.at(j)))
                    ++j;
                out.append(s.constData() + i, j - i);
                if (j == s.size())
                    break;
                out += pc.BeginRes;
                while (j < s.size() && reserved(s.at(j))) {
                    out += pc.MarkQuota;
                    out += s.at(j++);
                }
                // The end code is closed with a blank, which the reader takes as its
                // delimiter: a digit or blank that follows stays text.
                out += pc.EndRes;
                out += ' ';
                i = j;
            }
            s = out;
        }
    }
    // When the chunk holds a -- or == run and the driver has its own separator byte, every '-' or
    // '=' in the chunk is replaced, not only those in the run.
    if (pc.SepSingle9 != "-" && s.contains("--"))
        s.replace('-', pc.SepSingle9);
    if (pc.SepDouble9 != "=" && s.contains("=="))
        s.replace('=', pc.SepDouble9);
    Append(s);
}

void TTextPrinter::PrinterWrite(const QString &S, bool ControlChar)
{
    // Control strings are written byte for byte, with characters above 255 as '?', and skip the
    // reserved-character and separator rewriting of text.
    if (ControlChar) {
        QByteArray codes;
        codes.reserve(S.size());
        for (QChar c : S)
            codes.append(c.unicode() < 256 ? char(c.unicode()) : '?');
        WriteCode(codes);
    } else {
        WriteText(S);
    }
}

void TTextPrinter::PrinterWriteCodes(const QByteArray &codes)
{
    WriteCode(codes);
}

QByteArray TTextPrinter::TextPrinted() const
{
    // The document ends with CR LF; with no lines it is empty, and EndDocument then sends nothing.
    return FHasLines ? FTextToPrint + kCrLf : QByteArray();
}

// ---------------------------------------------------------------------------------------
// The grid

void TTextPrinter::DevPos(int Row, int Col, bool AbsolutePos)
{
    if (Row > FRow) {
        // A relative move that lands in the last FEjectLines rows of a page jumps to the next
        // page's first row. With 66 lines and 6 eject lines, row 62 becomes 66.
        if (!AbsolutePos && FEjectLines < FLines && Row % FLines >= FLines - FEjectLines)
            Row = FLines * ((Row + 1 + FLines - 1) / FLines);
        while (FRow < Row) {
            WriteCode(FPrinterCode.LineFeed);
            ++FRow;
        }
        FCol = 0;
        FLineFeed = true;
    } else if (Row < FRow) {
        // Moving back ends the current document and sends it with the configured copies; the
        // column is then placed from row 0 of the next document.
        Eject2(0, true, false);
    }
    if (Col != FCol) {
        if (Col < FCol) {
            // Without carriage-return support only the column counter returns to 0 before the
            // padding.
            if (FPrinterCode.CanCR)
                WriteCode(QByteArray("\r"));
            FCol = 0;
        }
        if (Col > FCol) {
            WriteCode(QByteArray(Col - FCol, ' '));
            FCol = Col;
        }
    }
}

void TTextPrinter::DevOut(const QString &S, bool AWrapText)
{
    // Single-line text that fits the width, or that is not to be wrapped, is written as one piece.
    if (!S.contains(QLatin1Char('\n')) && !S.contains(QLatin1Char('\r')) &&
        (!AWrapText || FColumnsScaled <= 0 || S.size() <= FColumnsScaled)) {
        // one piece
        QStringView piece(S);
        // A piece wrapped in double quotes is printed without them.
        if (piece.size() >= 2 && piece.startsWith(QLatin1Char('"')) && piece.endsWith(QLatin1Char('"')))
            piece = piece.mid(1, piece.size() - 2);
        const QByteArray bytes = TextBytes(piece);
        WriteTextBytes(bytes);
        // The column advances by the bytes written, so it counts the encoded width.
        FCol += int(bytes.size());
        return;
    }
    QString s = S;
    s.remove(QLatin1Char('\r'));
    // Breaks after every FColumnsScaled characters, restarting the count at each newline; at width
    // 4, abcdefghij becomes abcd, efgh and ij.
    if (AWrapText && FColumnsScaled > 0) {
        QString wrapped;
        wrapped.reserve(s.size() + s.size() / FColumnsScaled + 1);
        int run = 0;
        for (QChar c : std::as_const(s)) {
            if (c == QLatin1Char('\n')) {
                run = 0;
            } else if (run == FColumnsScaled) {
                wrapped += QLatin1Char('\n');
                run = 0;
            }
            if (c != QLatin1Char('\n'))
                ++run;
            wrapped += c;
        }
        s = wrapped;
    }
    qsizetype start = 0;
    bool first = true;
    for (;;) {
        const qsizetype lf = s.indexOf(QLatin1Char('\n'), start);
        QStringView piece = QStringView(s).mid(start, lf < 0 ? s.size() - start : lf - start);
        // Each piece after the first starts on the next row at column 0 through DevPos, so the
        // page's eject zone applies.
        if (!first)
            DevPos(FRow + 1, 0);
        first = false;
        if (piece.size() >= 2 && piece.startsWith(QLatin1Char('"')) && piece.endsWith(QLatin1Char('"')))
            piece = piece.mid(1, piece.size() - 2);
        const QByteArray bytes = TextBytes(piece);
        WriteTextBytes(bytes);
        FCol += int(bytes.size());
        if (lf < 0)
            break;
        start = lf + 1;
    }
}

void TTextPrinter::DevPosOut(int Row, int Col, const QString &S)
{
    DevPos(Row, Col);
    DevOut(S, false);
}

void TTextPrinter::NewLine(const QString &S, bool CutRight)
{
    // FLineFeed records that the current row already holds a line; the first NewLine after a reset
    // writes on the current row.
    if (FLineFeed)
        DevPos(FRow + 1, 0);
    // CutRight keeps only the scaled width, reading a negative width as 0.
    DevOut(CutRight ? S.left(std::max(0, FColumnsScaled)) : S, false);
    FLineFeed = true;
}

void TTextPrinter::ResetPos()
{
    FRow = 0;
    FCol = 0;
    FLineFeed = false;
}

void TTextPrinter::SingleSep()
{
    // At most one separator per row; a second separator on the same row is dropped.
    if (FLastSep == FRow)
        return;
    NewLine(QString());
    // Written as codes, so the separator is neither escaped nor rewritten like text.
    WriteCode(FPrinterCode.SepSingle9.repeated(std::max(0, FColumnsScaled)));
    FLastSep = FRow;
}

void TTextPrinter::DoubleSep()
{
    if (FLastSep == FRow)
        return;
    NewLine(QString());
    WriteCode(FPrinterCode.SepDouble9.repeated(std::max(0, FColumnsScaled)));
    FLastSep = FRow;
}

void TTextPrinter::Rescale()
{
    const int oldWidth = FColumnsScaled;
    int w = FColumns;
    // The width is the base columns times the compress and expand scales, truncated; 48 columns at
    // scale 1.33 gives 63.
    if (FCompressed == 1)
        w = int(std::trunc(w * FPrinterCode.ScaleCompres));
    if (FExpanded == esWidth || FExpanded == esDouble)
        w = int(std::trunc(w * FPrinterCode.ScaleExpanded));
    FColumnsScaled = w;
    if (w > 0)
        FCol *= oldWidth / w;
}

void TTextPrinter::Compress2(bool OnOff)
{
    // No code is written when the mode is already the one asked for.
    if (FCompressed == int(OnOff))
        return;
    WriteCode(FPrinterCode.Compress[OnOff ? 1 : 0]);
    // After the mode code, drivers other than pmText that can return the carriage go back to
    // column 0 of the row.
    if (FPrinterDriver != pmText && FPrinterCode.CanCR)
        DevPos(FRow, 0);
    FCompressed = OnOff ? 1 : 0;
    Rescale();
}

void TTextPrinter::Expand(TExpandSet ExpandSet)
{
    if (FExpanded == ExpandSet)
        return;
    // The expand code is picked by the set's numeric value.
    WriteCode(FPrinterCode.Expand2[std::size_t(ExpandSet)]);
    if (FPrinterDriver != pmText && FPrinterCode.CanCR)
        DevPos(FRow, 0);
    FExpanded = ExpandSet;
    Rescale();
}

void TTextPrinter::Bold(bool OnOff)
{
    WriteCode(FPrinterCode.Bold[OnOff ? 1 : 0]);
}

void TTextPrinter::Italic(bool OnOff)
{
    WriteCode(FPrinterCode.Italic[OnOff ? 1 : 0]);
}

void TTextPrinter::CodigoDeBarras(double CB)
{
    // Uses the integer part of the absolute value; below 1, or with a driver that has no barcode
    // code, nothing is printed.
    const double whole = std::trunc(std::fabs(CB));
    if (whole < 1 || FPrinterCode.SelectBarcodeEAN13.isEmpty())
        return;
    // Only the last 13 digits are kept. The code receives the last 12, zero-padded, and all 13 are
    // printed as text below it; 123 gives 000000000123 and 0000000000123.
    const qint64 digits13 = qint64(std::fmod(whole, 1e13));
    const QByteArray twelve = QByteArray::number(digits13 % 1000000000000LL).rightJustified(12, '0');
    const QString thirteen = QString::number(digits13).rightJustified(13, QLatin1Char('0'));
    NewLine(QString());
    QByteArray code = FPrinterCode.SelectBarcodeEAN13;
    const qsizetype at = code.indexOf("%s");
    // A code without %s is written unchanged.
    if (at >= 0)
        code.replace(at, 2, twelve);
    WriteCode(code);
    DevOut(thirteen, false);
}

// ---------------------------------------------------------------------------------------
// Ending and printing

void TTextPrinter::EjectPage2()
{
    // With a page length, moves absolutely to the last row of the current page, so 66 lines at row
    // 10 goes to 65. Otherwise it feeds EjectLines rows, or writes the eject code when neither
    // value is set.
    if (FLines > 0)
        DevPos(FLines * ((FRow + 1 + FLines - 1) / FLines) - 1, 0, true);
    else if (FEjectLines > 0)
        DevPos(FRow + FEjectLines, 0, true);
    else if (FLines == 0 && !FPrinterCode.EjectChar.isEmpty())
        WriteCode(FPrinterCode.EjectChar);
    if (!FPrinterCode.EndPage.isEmpty())
        WriteCode(FPrinterCode.EndPage);
    // Positions restart at row 0 for the next page.
    ResetPos();
}

void TTextPrinter::Eject2(int ACopias, bool AEjectPage, bool ACanBel)
{
    Q_UNUSED(ACanBel);
    if (AEjectPage)
        EjectPage2();
    // 0 copies means the configured number, and the cut code is added.
    EndDocument(ACopias, true);
}

namespace {
TPrintResult Failure(const ERAWPrintError &e)
{
    TPrintResult r;
    r.Ok = false;
    r.Error = e.message();
    r.Printer = e.PrinterName();
    r.Document = e.Document();
    // PrinterUnavailable marks errors raised for the printer name rather than for the transfer
    // itself.
    r.PrinterUnavailable = dynamic_cast<const ERAWPrintErrorPrinterName *>(&e) != nullptr;
    return r;
}
} // namespace

TPrintResult TTextPrinter::TryEject2(int ACopias, bool AEjectPage, bool ACanBel)
{
    // Only print errors are turned into a result; other exceptions still propagate.
    try {
        Eject2(ACopias, AEjectPage, ACanBel);
    } catch (const ERAWPrintError &e) {
        return Failure(e);
    }
    return {};
}

void TTextPrinter::EndDocument(int copies, bool cut)
{
    // Nothing happens when no document is open.
    if (!FStarted)
        return;
    QByteArray document;
    if (FHasLines) {
        WriteCode(FPrinterCode.EndCmd);
        if (cut && !FPrinterCode.CutCmd.isEmpty())
            WriteCode(FPrinterCode.CutCmd);
        document = TextPrinted();
    }
    // The document leaves the printer object before it is sent: a failure is reported to
    // the caller with the bytes, and nothing of it is carried into the next document.
    FLastDocument = document;
    // Cleared before the send, so an exception from Output still leaves the printer ready for a
    // new document.
    FTextToPrint.resize(0);
    FHasLines = false;
    FStarted = false;
    FTesting = false;
    ResetDocumentState();
    if (!document.isEmpty())
        Output(document, copies == 0 ? FCopias : copies);
}

void TTextPrinter::Output(const QByteArray &document, int copies)
{
    // Memory targets and targets of kind None keep the document only in FLastDocument; for all
    // others the copies are capped at 10.
    if (IsMEM() || FTarget.kind == TSpoolTarget::None)
        copies = 0;
    copies = std::min(copies, 10);
    const QString docName = PrintDocumentName();
    for (int i = 0; i < copies; ++i) {
        // Physical targets receive the raw bytes; file, text and rich-text targets are handed to
        // the shell.
        if (FTarget.isPhysical())
            SendRawDocument(FTarget, document, docName);
        else
            SendShellDocument(FTarget, document, docName);
        // Stamped after each copy sent without an exception.
        FLastPrint = QDateTime::currentDateTime();
    }
}

void TTextPrinter::PrintDocument(const QByteArray &document, int copies)
{
    // Prints bytes built elsewhere through the same target and copy rules, without touching the
    // current document.
    if (!document.isEmpty())
        Output(document, copies);
}

TPrintResult TTextPrinter::TryPrintDocument(const QByteArray &document, int copies)
{
    try {
        PrintDocument(document, copies);
    } catch (const ERAWPrintError &e) {
        return Failure(e);
    }
    return {};
}

void TTextPrinter::Flush()
{
    // One copy, no cut.
    EndDocument(1, false);
}

void TTextPrinter::CancelPrinted()
{
    if (!FStarted)
        return;
    // The buffer is emptied first, so EndDocument only resets the state and sends nothing.
    FTextToPrint.resize(0);
    FHasLines = false;
    EndDocument(-1, false);
}

void TTextPrinter::OpenBin()
{
    // Written only when the driver defines the code; like every write, it opens a document if none
    // is open.
    if (!FPrinterCode.OpenBin.isEmpty())
        WriteCode(FPrinterCode.OpenBin);
}
