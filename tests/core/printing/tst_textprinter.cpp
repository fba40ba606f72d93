// The text printer engine: parameter strings, the thirteen drivers byte for byte, the
// grid, text conversion, copies and redirection. Driver documents are printed to a
// "DEV:" file and compared with what reached it.
#include "core/printing/printertest.h"
#include "core/printing/textprinter.h"
#include "core/ui/interaction.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Turns hex text into bytes. QByteArray::fromHex skips characters that are not hex digits, so the
// spaces that group codes in the driver table are ignored.
QByteArray H(const char *hex) { return QByteArray::fromHex(hex); }

// Concatenates s n times, and gives an empty array when n is zero or negative. For example,
// Rep("-", 3) is "---". It builds separator rows, runs of line feeds for ejects, and repeated
// copies.
QByteArray Rep(const QByteArray &s, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Stands in for the user. Every message is appended to the fixture's list, so tests can check both
// the wording and the number of messages. Questions return their default answer, so a test never
// waits for input.
class CaptureInteraction : public Interaction {
public:
    // Points at the fixture's list and does not own it. cleanup() uninstalls the interaction after
    // each test.
    QStringList *messages;
    explicit CaptureInteraction(QStringList *m) : messages(m) {}
    void message(const QString &text, Icon) override { *messages << text; }
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

// The driver table as written down for printer families, transcribed here on its own.
struct DriverRow {
    // The row name is passed as the DRIVER= value, and the test data rows are named after it.
    const char *name;
    TPrinterDriver driver;
    // Paired codes wrap formatted lines in drivers(). Suffix 1 goes before the line and suffix 0
    // after it: c for condensed, e1/e2/e3 for width, height and double, then b for bold and i for
    // italic. e0 returns to normal size.
    const char *begin, *cut, *lf, *c0, *c1, *e0, *e1, *e2, *e3, *b0, *b1, *i0, *i1;
    // When ejectLines is positive the eject is that many line feeds; otherwise the ejectChar bytes
    // are written instead.
    const char *ejectChar;
    int ejectLines;
    // Written after the eject and before the cut.
    const char *endPage;
    // bel says whether creating the printer writes a reset document (begin plus CRLF) to the
    // device. canCR says whether a CR follows the codes that end a condensed or expanded line.
    bool bel, canCR;
    // Width of the separator rows that SingleSep and DoubleSep draw.
    int cols;
    // A null barPre means the driver writes no bar code at all. Otherwise the padded value sits
    // between barPre and barPost and is followed by its text form.
    const char *barPre, *barPost;
    const char *openBin;
    // When set, "Ação" is expected in code page 850 bytes; otherwise it is expected with the
    // accents dropped, as "Acao".
    bool cp850;
};

// One row for each of twelve drivers. RICHTEXT, the thirteenth, is checked by its own branch in
// drivers().
const DriverRow kRows[] = {
    {"TEXT", pmText, "", "", "0D0A", "", "", "", "", "", "", "", "", "", "", "", 0, "", false, false, 48, nullptr, nullptr, "", false},
    {"EPSON", pmEPSON, "1B40 1B78 30 1B4F 12", "", "0D0A", "12", "12", "1B5730", "1B5731", "1B5730", "1B5731",
     "1B48", "1B47", "1B35", "1B34", "0C", 0, "", true, true, 80, nullptr, nullptr, "", false},
    {"EPSON_CP", pmEPSON_CP, "1B40 1B78 30 1B4F 0F", "", "0D0A", "0F", "0F", "1B5730", "1B5731", "1B5730", "1B5731",
     "1B48", "1B47", "1B35", "1B34", "", 10, "", true, true, 48, nullptr, nullptr, "", false},
    {"EPSON_POS", pmEPSON_POS, "1B40", "1D5631", "0D0A", "", "", "1B2101", "1B2121", "1B2111", "1B2131",
     "1B4730", "1B4731", "1B35", "1B34", "", 10, "", true, true, 42, nullptr, nullptr, "", false},
    {"BEMATECH", pmBEMATECH, "1B40", "", "0D0A", "12", "0F", "1B5730", "1B5731", "1B5730", "1B5731",
     "1B46", "1B45", "1B35", "1B34", "", 9, "", true, true, 48, nullptr, nullptr, "1B7631", true},
    {"BEMATECH_TH", pmBEMATECH_TH, "1B40", "", "0D0A", "12", "0F", "1B5730", "1B5731", "1B5730", "1B5731",
     "1B46", "1B45", "1B35", "1B34", "", 7, "1B77", true, true, 48, "1D4800 1D6840 1D7703 1D6B430D", "", "1B768C", true},
    {"PROCOMP", pm_PROCOMP, "1B40", "", "0D0A", "", "", "1B5730 1B6430", "1B5731", "1B5730 1B6431", "1B5731 1B6431",
     "1B46", "1B45", "", "", "", 12, "15", true, true, 46, nullptr, nullptr, "", false},
    {"DARUMA", pmDARUMA, "14 1B48", "1B6D", "0D0A", "", "", "14", "0E", "14", "0E",
     "1B48", "1B47", "", "", "", 12, "", true, true, 48, "1B62 01 03 50 30", "00 0A", "1B70", false},
    {"DARUMA_TH", pmDARUMA_TH, "14 1B48", "1B6D", "0D0A", "", "", "14", "0E", "14", "0E",
     "1B48", "1B47", "", "", "", 12, "", true, true, 48, "1B62 01 03 50 30", "00 0A", "1B70", false},
    {"TECHPRIMA", pmTECHPRIMA, "1B40", "", "0D0A", "", "", "1B2101", "1B2121", "1B2111", "1B2131",
     "1B4730", "1B4731", "1B35", "1B34", "", 3, "", true, true, 42, "1D4800 1D6850 1D7702 1D6B430D", "", "", false},
    {"TECHLINK", pmTECHLINK, "1B40", "", "0D0A", "", "", "1B5730", "1B5731", "1B5730", "1B5731",
     "1B46", "1B45", "1B35", "1B34", "", 7, "1B77", true, true, 40, "1D4800 1D6840 1D7703 1D6B430D", "", "", false},
    {"CIS_PR100", pmCIS_PR100, "1B40 1B4D", "", "0A", "", "", "1B4D", "1B4D", "1B4D", "1B67",
     "1B4500", "1B4501", "", "", "", 5, "", true, false, 42, nullptr, nullptr, "", false},
};

// Header that the RICHTEXT driver writes before any text. Tests compare against it and also use
// its size to cut it off.
const QByteArray kRtfBegin("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1046{\\fonttbl{\\f0\\fnil Courier New;}"
                           "{\\f1\\fnil\\fcharset0 Courier New;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs20");

} // namespace

class TstTextPrinter : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled by CaptureInteraction and cleared in init(), so each test sees only its own messages.
    QStringList m_messages;
    // Counter behind NewFile. The pre-increment makes the first name out1.prn, and every later
    // call gets a name not used before in this run.
    int m_file = 0;

    // The file lives in m_dir, so it is removed with the temporary directory when the fixture is
    // destroyed.
    QString NewFile() { return m_dir.filePath(QStringLiteral("out%1.prn").arg(++m_file)); }
    // Returns an empty array when the file cannot be opened, for example when nothing was ever
    // written to it.
    static QByteArray ReadAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The document every driver is tried with: each formatting call once.
    static void GoldenDocument(TTextPrinter &p)
    {
        // The order of these calls fixes the order of the expected bytes in drivers(). "Ação"
        // checks code page conversion on the first row, which has no line feed before it.
        p.NewLine(QStringLiteral("Ação"));
        p.Compress2(true);
        p.NewLine(QStringLiteral("c"));
        p.Compress2(false);
        p.Expand(esWidth);
        p.NewLine(QStringLiteral("w"));
        p.Expand(esHeigth);
        p.NewLine(QStringLiteral("h"));
        p.Expand(esDouble);
        p.NewLine(QStringLiteral("d"));
        p.Expand(esNone);
        p.Bold(true);
        p.NewLine(QStringLiteral("b"));
        p.Bold(false);
        p.Italic(true);
        p.NewLine(QStringLiteral("i"));
        p.Italic(false);
        p.SingleSep();
        p.SingleSep();   // same row: no second line
        p.NewLine(QStringLiteral("s"));
        p.DoubleSep();
        // The value 123 is expected as "000000000123" inside the bar code and as "0000000000123"
        // in the text after it.
        p.CodigoDeBarras(123);
        p.OpenBin();
        // Ends the document with one copy. The second argument has the same role as the J step in
        // documents().
        p.Eject2(1, true, false);
    }

private slots:
    // Each test begins with a fresh message capture, no default printer and diagnostics off.
    // Several tests change these globals, and without this reset they would leak into later tests.
    void init()
    {
        m_messages.clear();
        Interaction::install(std::make_unique<CaptureInteraction>(&m_messages));
        SetDefaultPrinterParams(QString());
        SetTextPrinterDiagnostics(false);
    }
    // Removes the capturing interaction, which holds a pointer into this fixture.
    void cleanup() { Interaction::install(nullptr); }

    void parameters_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<int>("minCols");
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("driver");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<int>("ejectLines");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");

        // The target kinds are stored as ints so they fit a QTest int column.
        const int mem = TSpoolTarget::None, dev = TSpoolTarget::Device, open = TSpoolTarget::ShellOpen;
        // Defaults for MEM: are the text driver, 0 lines, 48 columns, 1 copy, no code page, no
        // eject lines and no target.
        QTest::newRow("mem defaults") << "MEM:" << 0 << "MEM:" << int(pmText) << 0 << 48 << 1 << 0 << 0 << mem << "";
        // Keys match in any case and keep their accents. The device part is upper-cased, and the
        // "x" after MEM: is not kept.
        QTest::newRow("keys, any case") << "mem:x;colunas=32;cópias=3;LINHAS=66;Ejetar=5" << 0 << "MEM:"
                                        << int(pmText) << 66 << 32 << 3 << 0 << 5 << mem << "";
        QTest::newRow("quoted value") << "FILE:;CÓPIAS=\"2\"" << 0 << "FILE:" << int(pmText) << 0 << 48 << 2 << 0
                                      << 0 << open << "";
        // An empty value is skipped, and the first non-empty one wins, so the columns come out as
        // 40, not 50.
        QTest::newRow("first non-empty wins") << "MEM:;COLUNAS=;COLUNAS=40;COLUNAS=50" << 0 << "MEM:" << int(pmText)
                                              << 0 << 40 << 1 << 0 << 0 << mem << "";
        // A semicolon inside quotes does not split the string, so the quoted COLUNAS=10 is never
        // read as a key.
        QTest::newRow("; inside quotes") << "MEM:;X=\"a;COLUNAS=10\";COLUNAS=30" << 0 << "MEM:" << int(pmText) << 0
                                         << 30 << 1 << 0 << 0 << mem << "";
        // "4O" ends in a letter, and neither value parses, so the defaults stay.
        QTest::newRow("not a number") << "MEM:;COLUNAS=4O;CÓPIAS=x" << 0 << "MEM:" << int(pmText) << 0 << 48 << 1
                                      << 0 << 0 << mem << "";
        // Values this large fall back to the defaults of 48 columns and 0 lines.
        QTest::newRow("beyond any printer") << "MEM:;COLUNAS=2147483647;LINHAS=2147483647" << 0 << "MEM:" << int(pmText)
                                            << 0 << 48 << 1 << 0 << 0 << mem << "";
        // MEM: ignores DRIVER= and keeps the text driver.
        QTest::newRow("mem keeps the text driver") << "MEM:;DRIVER=EPSON" << 0 << "MEM:" << int(pmText) << 0 << 48
                                                   << 1 << 0 << 0 << mem << "";
        // RICHTEXT uses 70 columns and opens the result through the shell.
        QTest::newRow("richtext") << "RICHTEXT:" << 0 << "RICHTEXT:" << int(pmRICHTEXT) << 0 << 70 << 1 << 0 << 0
                                  << open << "";
        // Driver names match in any case. BEMATECH brings code page 850 and 9 eject lines from its
        // row.
        QTest::newRow("driver, lower case") << "DEV:@;DRIVER=bematech" << 0
                                            << "DEV:@" << int(pmBEMATECH) << 0 << 48 << 1 << 850
                                            << 9 << dev << "@";
        QTest::newRow("codepage 0") << "DEV:@;DRIVER=BEMATECH;CODEPAGE=0" << 0
                                    << "DEV:@" << int(pmBEMATECH) << 0 << 48 << 1 << 0 << 9 << dev
                                    << "@";
        // An unknown driver falls back to text, and with the text driver a negative EJETAR gives
        // 0.
        QTest::newRow("unknown driver") << "DEV:@;DRIVER=NOPE;EJETAR=-5" << 0
                                        << "DEV:@" << int(pmText) << 0 << 48 << 1 << 0 << 0 << dev
                                        << "@";
        // A negative EJETAR takes the driver's own value, which is 10 for EPSON_CP.
        QTest::newRow("negative eject takes driver's") << "DEV:@;DRIVER=EPSON_CP;EJETAR=-5" << 0
                                                       << "DEV:@" << int(pmEPSON_CP) << 0 << 48
                                                       << 1 << 0 << 10 << dev << "@";
        // Only the "DEV:" prefix is upper-cased; the file path after it keeps its case.
        QTest::newRow("path keeps its case") << "dev:@" << 0 << "DEV:@" << int(pmText)
                                             << 0 << 48 << 1 << 0 << 0 << dev << "@";
        // Port names map to device nodes: LPT1 maps to /dev/lp0, COM2: to /dev/ttyS1 and USB001 to
        // /dev/usb/lp0.
        QTest::newRow("LPT1") << "lpt1" << 0 << "LPT1" << int(pmText) << 0 << 48 << 1 << 0 << 0 << dev << "/dev/lp0";
        QTest::newRow("COM2:") << "COM2:;DRIVER=TEXT" << 0 << "COM2:" << int(pmText) << 0 << 48 << 1 << 0 << 0 << dev
                               << "/dev/ttyS1";
        QTest::newRow("USB001") << "USB001" << 0 << "USB001" << int(pmText) << 0 << 48 << 1 << 0 << 0 << dev
                                << "/dev/usb/lp0";
        // minCols only raises the width: 32 is kept above 30, while 20 is raised to 30.
        QTest::newRow("min cols keeps 32") << "MEM:;COLUNAS=32" << 30 << "MEM:" << int(pmText) << 0 << 32 << 1 << 0
                                           << 0 << mem << "";
        QTest::newRow("min cols raises 20") << "MEM:;COLUNAS=20" << 30 << "MEM:" << int(pmText) << 0 << 30 << 1 << 0
                                            << 0 << mem << "";
    }
    void parameters()
    {
        QFETCH(QString, params);
        QFETCH(int, minCols);
        QFETCH(QString, device);
        QFETCH(QString, target);
        // "@" stands for a file of this run
        const QString file = NewFile();
        // "@" in the parameters and in the expected values becomes the same fresh file, so DEV:
        // rows write inside the temporary directory.
        TTextPrinter p(params.replace(QLatin1Char('@'), file), false, qint16(minCols));
        QCOMPARE(p.Destination(), device.replace(QLatin1Char('@'), file));
        QCOMPARE(p.Target().name, target.replace(QLatin1Char('@'), file));
        QTEST(int(p.PrinterDriver()), "driver");
        QTEST(p.Lines(), "lines");
        QTEST(p.Columns(), "columns");
        // With no condensed or expanded mode set, the scaled width equals the configured width.
        QTEST(p.ColumnsScaled(), "columns");
        QTEST(p.Copias(), "copies");
        QTEST(p.CodePage(), "codePage");
        QTEST(p.EjectLines(), "ejectLines");
        QTEST(int(p.Target().kind), "kind");
        // Valid parameters must not produce any message.
        QVERIFY(m_messages.isEmpty());
        p.CancelPrinted();
    }

    void socketDevices_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // Without a port, 9100 is used.
        QTest::newRow("default port") << "socket://printer.local" << "printer.local" << 9100;
        QTest::newRow("port") << "SOCKET://10.0.0.7:9101;DRIVER=TEXT" << "10.0.0.7" << 9101;
        // The brackets around an IPv6 address are stripped, and the trailing slash is ignored.
        QTest::newRow("ipv6") << "socket://[::1]:9200/" << "::1" << 9200;
    }
    void socketDevices()
    {
        QFETCH(QString, params);
        TTextPrinter p(params);
        QCOMPARE(int(p.Target().kind), int(TSpoolTarget::Socket));
        QTEST(p.Target().name, "host");
        QTEST(int(p.Target().port), "port");
    }

    // A device that cannot be used is reported and the printer goes to the default
    // printer, else to "FILE:", and marks its documents with the redirection banner.
    void malformedDevices_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("reason");
        QTest::newRow("port out of range") << "socket://host:99999" << "99999";
        QTest::newRow("no host") << "socket://;DRIVER=EPSON" << "Falta o nome";
        QTest::newRow("bad host") << "socket://ho st:9100;DRIVER=EPSON" << "não é um nome";
        QTest::newRow("relative path") << "DEV:lp0;DRIVER=EPSON" << "caminho completo";
    }
    void malformedDevices()
    {
        QFETCH(QString, params);
        QFETCH(QString, reason);
        // With this default printer set, the redirection lands on MEM: and takes its 40 columns.
        SetDefaultPrinterParams(QStringLiteral("MEM:;COLUNAS=40"));
        TTextPrinter p(params);
        QCOMPARE(m_messages.size(), 1);
        // The message names only the device part of the parameters, not the keys after it.
        const QString device = PrinterParamsDevice(params);
        QVERIFY2(m_messages[0].startsWith(QStringLiteral("A impressora \"%1\" não é válida.").arg(device)),
                 qPrintable(m_messages[0]));
        QVERIFY2(m_messages[0].contains(reason), qPrintable(m_messages[0]));
        QVERIFY(m_messages[0].contains(QStringLiteral("Portas de impressão válidas:")));
        QVERIFY(m_messages[0].endsWith(QStringLiteral("As requisições de impressão serão direcionadas para \"MEM:\".")));
        QCOMPARE(p.Destination(), QStringLiteral("MEM:"));
        // The full original string is kept even after redirection.
        QCOMPARE(p.OriginalPrinter(), params);
        QCOMPARE(p.Columns(), 40);

        // The banner takes row 0, so "abc" lands on row 1.
        p.NewLine(QStringLiteral("abc"));
        QCOMPARE(p.PRow(), 1);
        const QString banner = QStringLiteral(" redirecionado de: %1 ").arg(device);
        // The banner is centred in stars, with any odd star on the right. For DEV:lp0 the banner
        // is 27 characters, so left = (40 - 27) / 2 = 6 and right = 40 - 27 - 6 = 7.
        const int left = (40 - int(banner.size())) / 2;
        const QByteArray line = (QString(left, QLatin1Char('*')) + banner +
                                 QString(40 - int(banner.size()) - left, QLatin1Char('*'))).toLatin1();
        QCOMPARE(p.TextPrinted(), line + "\r\nabc\r\n");
    }

    // Without a default printer the redirection goes to "FILE:"; a default printer that
    // is itself invalid ends the chain at "FILE:" after two levels.
    void redirectionChain()
    {
        {
            // No host and no default printer: the output goes to FILE:, and the message has no
            // sentence naming a new destination.
            TTextPrinter p(QStringLiteral("socket://:1"));
            QCOMPARE(p.Destination(), QStringLiteral("FILE:"));
            QCOMPARE(m_messages.size(), 1);
            QVERIFY(!m_messages[0].contains(QStringLiteral("direcionadas")));
            p.CancelPrinted();
        }
        m_messages.clear();
        // DEV:bad is a relative path, so the default printer is invalid too. Two messages follow,
        // and FILE: is used with the text driver and 48 columns; the COLUNAS=20 of the original is
        // not kept.
        SetDefaultPrinterParams(QStringLiteral("DEV:bad"));
        TTextPrinter p(QStringLiteral("socket://:2;COLUNAS=20"));
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(p.Destination(), QStringLiteral("FILE:"));
        QCOMPARE(int(p.PrinterDriver()), int(pmText));
        QCOMPARE(p.Columns(), 48);
        QCOMPARE(p.OriginalPrinter(), QStringLiteral("socket://:2;COLUNAS=20"));
        p.CancelPrinted();
    }

    void defaultPrinterFlag()
    {
        // The second argument true stores these parameters as the default printer. A printer built
        // without it leaves the default unchanged.
        TTextPrinter p(QStringLiteral("MEM:;COLUNAS=30"), true);
        QCOMPARE(DefaultPrinterParams(), QStringLiteral("MEM:;COLUNAS=30"));
        TTextPrinter q(QStringLiteral("MEM:"));
        QCOMPARE(DefaultPrinterParams(), QStringLiteral("MEM:;COLUNAS=30"));
    }

    // Each driver, one document with every formatting call, against the bytes derived
    // from the driver table.
    void drivers_data()
    {
        // Data rows carry an index into kRows; -1 selects the RICHTEXT branch.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kRows)); ++i)
            QTest::newRow(kRows[i].name) << i;
        QTest::newRow("RICHTEXT") << -1;
    }
    void drivers()
    {
        QFETCH(int, row);
        const QString path = NewFile();
        QByteArray expected;
        if (row >= 0) {
            const DriverRow &r = kRows[row];
            TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=%2").arg(path, QLatin1String(r.name)));
            QCOMPARE(int(p.PrinterDriver()), int(r.driver));
            GoldenDocument(p);

            // Drivers that cannot do CR get no CR after their mode-ending codes.
            const QByteArray cr = r.canCR ? QByteArray("\r") : QByteArray();
            const QByteArray lf = H(r.lf);
            // Each line feed is written only when the next line starts. So a line's switch-on
            // codes come before that line feed, and its switch-off codes and CR come right after
            // its text.
            QByteArray doc = H(r.begin) + (r.cp850 ? H("41 87 C6 6F") : QByteArray("Acao"));
            doc += H(r.c1) + cr + lf + "c" + H(r.c0) + cr;
            doc += H(r.e1) + lf + "w" + H(r.e2) + cr + lf + "h" + H(r.e3) + cr + lf + "d" + H(r.e0) + cr;
            doc += H(r.b1) + lf + "b" + H(r.b0) + H(r.i1) + lf + "i" + H(r.i0);
            // The second SingleSep adds nothing. The separator rows are cols characters wide, "-"
            // for single and "=" for double.
            doc += lf + Rep("-", r.cols) + lf + "s" + lf + Rep("=", r.cols);
            if (r.barPre)
                doc += lf + H(r.barPre) + "000000000123" + H(r.barPost) + "0000000000123";
            doc += H(r.openBin);
            // Fills to the page with line feeds when ejectLines is set, else writes the driver's
            // eject bytes.
            doc += r.ejectLines > 0 ? Rep(lf, r.ejectLines) : H(r.ejectChar);
            // Every document ends in CRLF, after any end-of-page and cut bytes.
            doc += H(r.endPage) + H(r.cut) + "\r\n";
            // Comparing as hex makes a mismatch show the exact differing bytes.
            QCOMPARE(p.LastDocument().toHex(' '), doc.toHex(' '));
            // A printer with a bell code got a reset document when it was created.
            expected = (r.bel ? H(r.begin) + "\r\n" : QByteArray()) + doc;
        } else {
            TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=RICHTEXT").arg(path));
            GoldenDocument(p);
            // In RICHTEXT a line break is CRLF followed by a "\par" control word.
            const QByteArray lf("\r\n\\par ");
            // Unlike the byte drivers, RICHTEXT keeps the accents as single bytes.
            QByteArray doc = kRtfBegin + H("41 E7 E3 6F");
            doc += lf + "c";
            // Width and double raise the font size to 24 and reset it afterwards; height alone
            // changes nothing, and condensed and italic write no codes.
            doc += "\\fs24 " + lf + "w" + "\\fs20 " + lf + "h" + "\\fs24 " + lf + "d" + "\\fs20 ";
            doc += "\\b " + lf + "b" + "\\b0 " + lf + "i";
            // Separators are written as Unicode escapes, 70 per row. The bar code, drawer and
            // eject add nothing to RICHTEXT output.
            doc += lf + Rep("\\u9472?", 70) + lf + "s" + lf + Rep("\\u9552?", 70);
            doc += "}\r\n";
            QCOMPARE(p.LastDocument(), doc);
            expected = doc;
        }
        // The file must hold exactly what was expected, including the reset document for drivers
        // with bel.
        QCOMPARE(ReadAll(path).toHex(' '), expected.toHex(' '));
    }

    void columnsScaled_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("condensed");
        QTest::addColumn<int>("expand");
        QTest::addColumn<int>("expected");
        // Double width halves the 42 columns to 21; height alone leaves the width at 42.
        QTest::newRow("EPSON_POS double") << "EPSON_POS" << false << int(esDouble) << 21;
        QTest::newRow("EPSON_POS height") << "EPSON_POS" << false << int(esHeigth) << 42;
        // Condensed widens BEMATECH from 48 to 60 columns, and adding width halves that to 30.
        QTest::newRow("BEMATECH condensed") << "BEMATECH" << true << int(esNone) << 60;
        QTest::newRow("BEMATECH condensed wide") << "BEMATECH" << true << int(esWidth) << 30;
        QTest::newRow("BEMATECH_TH condensed") << "BEMATECH_TH" << true << int(esNone) << 64;
        // Scaling is not always an exact half: CIS_PR100 goes from 42 to 31, and RICHTEXT from 70
        // to 58.
        QTest::newRow("CIS_PR100 wide") << "CIS_PR100" << false << int(esWidth) << 31;
        QTest::newRow("RICHTEXT double") << "RICHTEXT" << false << int(esDouble) << 58;
        // EXPANDIDO=0 and CONDENSADO=0 turn those modes off, so the width stays as configured.
        QTest::newRow("EXPANDIDO=0") << "EPSON_POS;EXPANDIDO=0" << false << int(esDouble) << 42;
        QTest::newRow("CONDENSADO=0") << "BEMATECH;CONDENSADO=0" << true << int(esNone) << 48;
    }
    void columnsScaled()
    {
        QFETCH(QString, driver);
        QFETCH(bool, condensed);
        QFETCH(int, expand);
        TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=%2").arg(NewFile(), driver));
        p.Compress2(condensed);
        p.Expand(TExpandSet(expand));
        QTEST(p.ColumnsScaled(), "expected");
        p.Compress2(false);
        p.Expand(esNone);
        // Turning both modes off must restore the configured width.
        QCOMPARE(p.ColumnsScaled(), p.Columns());
        p.CancelPrinted();
    }

    // Single documents on one driver; the expected bytes exclude the reset document.
    void documents_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("expected");
        // EPSON_POS, BEMATECH and BEMATECH_TH all begin with these same bytes.
        const QByteArray pos = H("1B40");
        QTest::newRow("cut") << "EPSON_POS" << "x" << pos + "x" + H("1D5631") + "\r\n";
        QTest::newRow("GUILHOTINA=0") << "EPSON_POS;GUILHOTINA=0" << "x" << pos + "x\r\n";
        // With expansion off, Expand writes no code, but the line still ends in a CR.
        QTest::newRow("EXPANDIDO=0") << "EPSON_POS;EXPANDIDO=0" << "x E" << pos + "x\r" + H("1D5631") + "\r\n";
        QTest::newRow("CONDENSADO=0") << "BEMATECH;CONDENSADO=0" << "x C" << pos + "x\r\r\n";
        // The value is taken as 13 digits. The bar code gets the last 12 digits and the text all
        // 13; for example, 7890552052519 gives "890552052519" in the bar code.
        QTest::newRow("bar code") << "BEMATECH_TH" << "x B7890552052519"
                                  << pos + "x\r\n" + H("1D4800 1D6840 1D7703 1D6B430D") + "890552052519" +
                                         "7890552052519\r\n";
        QTest::newRow("CÓDIGODEBARRAS=0") << "BEMATECH_TH;CÓDIGODEBARRAS=0" << "x B123" << pos + "x\r\n";
        // A bar code of 0 writes nothing, not even a line feed.
        QTest::newRow("bar code 0") << "DARUMA" << "x B0" << H("141B48") + "x" + H("1B6D") + "\r\n";
        // OpenBin alone is enough to make a document.
        QTest::newRow("drawer opens a document") << "BEMATECH_TH" << "O" << pos + H("1B768C") + "\r\n";
        // A line wrapped in double quotes is printed without them; a single leading quote is kept.
        QTest::newRow("quoted line") << "TEXT" << "\"quoted\"" << QByteArray("quoted\r\n");
        QTest::newRow("one quote stays") << "TEXT" << "\"a" << QByteArray("\"a\r\n");
        QTest::newRow("Ação codepage 850") << "BEMATECH;CODEPAGE=850" << "Ação" << pos + H("41 87 C6 6F") + "\r\n";
        QTest::newRow("Ação codepage 0") << "BEMATECH;CODEPAGE=0" << "Ação" << pos + "Acao\r\n";
        // Moving left on the same row writes a CR, then pads from column 0 to column 2.
        QTest::newRow("CR when moving left") << "EPSON_POS" << "P0,5,ab P0,2,c"
                                             << pos + "     ab\r  c" + H("1D5631") + "\r\n";
        QTest::newRow("no CR without CanCR") << "TEXT" << "P0,5,ab P0,2,c" << QByteArray("     ab  c\r\n");
        // With 10 lines and 3 eject lines, a relative row of 8 falls in the tear-off zone, so "b"
        // goes to row 0 of the next page, 10 line feeds later. The absolute "@" form reaches row 8
        // directly with 8 line feeds.
        QTest::newRow("tear-off zone") << "TEXT;LINHAS=10;EJETAR=3" << "a P8,0,b"
                                       << QByteArray("a") + Rep("\r\n", 10) + "b\r\n";
        QTest::newRow("absolute row") << "TEXT;LINHAS=10;EJETAR=3" << "a @8,0,b"
                                      << QByteArray("a") + Rep("\r\n", 8) + "b\r\n";
        // The J step fills the 6-line page: 5 line feeds after "a", then the closing CRLF.
        QTest::newRow("page length eject") << "TEXT;LINHAS=6" << "a J"
                                           << QByteArray("a") + Rep("\r\n", 5) + "\r\n";
    }
    void documents()
    {
        QFETCH(QString, driver);
        QFETCH(QString, script);
        TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=%2").arg(NewFile(), driver));
        bool eject = false;
        // Steps are separated by spaces. E, C, O and J are single-letter steps, B takes a value, P
        // and @ take "row,col,text", and any other step is printed as a line. No step can contain
        // a space.
        for (const QString &step : script.split(QLatin1Char(' '))) {
            const QString arg = step.mid(1);
            if (step == QLatin1String("E"))
                p.Expand(esDouble);
            else if (step == QLatin1String("C"))
                p.Compress2(true);
            else if (step == QLatin1String("O"))
                p.OpenBin();
            else if (step == QLatin1String("J"))
                eject = true;
            else if (step.startsWith(QLatin1Char('B')))
                p.CodigoDeBarras(arg.toDouble());
            else if (step.startsWith(QLatin1Char('P')) || step.startsWith(QLatin1Char('@'))) {
                const QStringList a = arg.split(QLatin1Char(','));
                // The third argument is true only for "@", which marks the row as absolute.
                p.DevPos(a[0].toInt(), a[1].toInt(), step.startsWith(QLatin1Char('@')));
                p.DevOut(a[2]);
            } else
                p.NewLine(step);
        }
        p.Eject2(1, eject);
        QTEST(p.LastDocument(), "expected");
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QByteArray>("expected");
        // With code page 850 these letters and the guillemets map to single bytes.
        QTest::newRow("850 letters") << "ÁáÂâÃãÉéÊêÍíÕõÔôÚúÇçÜü«»" << 850
                                     << H("B5A0 B683 C7C6 9082 D288 D6A1 E5E4 E293 E9A3 8087 9A81 AEAF");
        // Accented letters outside that mapping lose their accents.
        QTest::newRow("850 others lose accents") << "ÀÈÌÒÙàèìòùñÑ" << 850 << QByteArray("AEIOUaeiounN");
        QTest::newRow("plain letters") << "ÁáÂâÃãÉéÊêÍíÕõÔôÚúÇçÜü" << 0 << QByteArray("AaAaAaEeEeIiOoOoUuCcUu");
        QTest::newRow("plain marks") << "ª°«»ÝýÆæØ×" << 0 << QByteArray("ao<>YyAaOO");
        QTest::newRow("ordinal marks") << "Nº 12, 1º ANDAR, 2ª VIA, 30°" << 0
                                       << QByteArray("No 12, 1o ANDAR, 2a VIA, 30o");
        QTest::newRow("ordinal marks on 850") << "Nº 12" << 850 << QByteArray("No 12");
        // Characters with no replacement become one blank each.
        QTest::newRow("to blank") << QString::fromUtf8("÷ø€ß\u2014") << 0 << QByteArray("     ");
        QTest::newRow("printable ascii") << " ~AZaz09{|}" << 0 << QByteArray(" ~AZaz09{|}");
        // Each of the six control characters becomes a blank, the C1 ones included.
        QTest::newRow("controls") << QString::fromUtf8("a\x01\x1b\t\x7f\u008c\u009bb") << 850
                                  << QByteArray("a      b");
        // A character outside the Basic Multilingual Plane takes two UTF-16 units but becomes only
        // one blank.
        QTest::newRow("astral char is one blank") << QString::fromUtf8("a\U0001F600b") << 0 << QByteArray("a b");
    }
    void plainText()
    {
        QFETCH(QString, text);
        QFETCH(int, codePage);
        QTEST(PlainTextBytes(text, codePage), "expected");
    }

    // Text never carries a code: control characters typed into a note become blanks on
    // every driver, and only the engine's own codes reach the printer.
    void controlInjection_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QByteArray>("begin");
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("BEMATECH_TH") << "BEMATECH_TH" << H("1B40") << QByteArray("\r\n");
        QTest::newRow("EPSON_POS") << "EPSON_POS" << H("1B40") << H("1D5631") + "\r\n";
        QTest::newRow("TEXT") << "TEXT" << QByteArray() << QByteArray("\r\n");
        QTest::newRow("RICHTEXT") << "RICHTEXT" << kRtfBegin << QByteArray("}\r\n");
    }
    void controlInjection()
    {
        QFETCH(QString, driver);
        QFETCH(QByteArray, begin);
        QFETCH(QByteArray, end);
        // The note mixes control characters into the text, both in the ASCII range and in the C1
        // range.
        const QString note = QString::fromUtf8("x\x1b@\x1b" "v\x1dV1\x07\x0c") + QChar(0x8C) + QChar(0x9B) +
                             QStringLiteral("p\ty") + QChar(0x1D) + QStringLiteral("k");
        TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=%2").arg(NewFile(), driver));
        p.NewLine(note);
        p.DevOut(note);
        p.PrinterWrite(note, false);
        p.Eject2(1, false);
        // Every control character becomes one blank, so the length and the positions of the
        // visible characters stay the same.
        const QByteArray clean("x @ v V1    p y k");
        // The three writes land back to back on one row, and only the driver's own begin and end
        // bytes surround them.
        QCOMPARE(p.LastDocument(), begin + clean + clean + clean + end);
    }

    void richTextEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // Backslashes and braces are escaped inside an \f1 … \f0 run. Adjacent reserved characters
        // share one run, so "{{" gives a single run with two escaped braces.
        QTest::newRow("reserved runs") << "a\\b{{c}" << QByteArray("a\\f1\\\\\\f0 b\\f1\\{\\{\\f0 c\\f1\\}\\f0 ");
        // The space after \f0 ends the control word, so a following digit such as "10" is not read
        // as part of it.
        QTest::newRow("digit after brace") << "{10} x" << QByteArray("\\f1\\{\\f0 10\\f1\\}\\f0  x");
        QTest::newRow("single dash stays") << "a-b=c" << QByteArray("a-b=c");
        // Only doubled "-" or "=" become box-drawing escapes; single ones stay as typed.
        QTest::newRow("double dash") << "a--b" << QByteArray("a\\u9472?\\u9472?b");
        QTest::newRow("double equals") << "x==y-z" << QByteArray("x\\u9552?\\u9552?y-z");
        QTest::newRow("ansi") << QString::fromUtf8("Ação €") << H("41E7E36F2080");
    }
    void richTextEscapes()
    {
        QFETCH(QString, text);
        TTextPrinter p(QStringLiteral("RICHTEXT:"));
        p.NewLine(text);
        // Drops the header and the last two bytes, so only the converted text is compared.
        QTEST(p.TextPrinted().mid(kRtfBegin.size()).chopped(2), "expected");
        p.CancelPrinted();
    }

    void wrapping()
    {
        TTextPrinter p(QStringLiteral("MEM:;COLUNAS=4"));
        // With wrapping on, text is split every 4 columns: abcd, efgh, ij.
        p.DevOut(QStringLiteral("abcdefghij"), true);
        // Without wrapping, the quotes are stripped, the embedded CRLF splits the line in two, and
        // "longer" runs past 4 columns.
        p.NewLine(QStringLiteral("\"x\"\r\nlonger"), false);
        p.NewLine(QStringLiteral("abcdef"), true);
        QCOMPARE(p.TextPrinted(), QByteArray("abcd\r\nefgh\r\nij\r\nx\r\nlonger\r\nabcd\r\n"));
        // PRow is the row of the last line written: rows 0 to 5 hold the six lines.
        QCOMPARE(p.PRow(), 5);
        p.CancelPrinted();
    }

    // Moving up ends and prints the document; the next one starts at row 0.
    void movingUpEjects()
    {
        const QString path = NewFile();
        TTextPrinter p(QStringLiteral("DEV:%1").arg(path));
        p.NewLine(QStringLiteral("a"));
        p.DevPosOut(3, 0, QStringLiteral("b"));
        // Row 1 lies above row 3, so the document is printed to the file first. The new document
        // puts "c" on row 0, padded to column 2.
        p.DevPosOut(1, 2, QStringLiteral("c"));
        QCOMPARE(ReadAll(path), QByteArray("a\r\n\r\n\r\nb\r\n"));
        QCOMPARE(p.PRow(), 0);
        QCOMPARE(p.TextPrinted(), QByteArray("  c\r\n"));
        p.CancelPrinted();
    }

    void copies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("argument");
        QTest::addColumn<int>("expected");
        // Configured copies are capped at 10, and any negative count prints nothing.
        QTest::newRow("25 gives 10") << "25" << 0 << 10;
        QTest::newRow("-1 prints nothing") << "-1" << 0 << 0;
        QTest::newRow("-7 prints nothing") << "-7" << 0 << 0;
        QTest::newRow("configured 2") << "2" << 0 << 2;
        // A positive argument overrides the configured count, and an argument of -1 prints
        // nothing. An argument of 0 uses the configured count.
        QTest::newRow("argument 3") << "1" << 3 << 3;
        QTest::newRow("argument -1") << "5" << -1 << 0;
    }
    void copies()
    {
        QFETCH(QString, key);
        QFETCH(int, argument);
        QFETCH(int, expected);
        const QString path = NewFile();
        TTextPrinter p(QStringLiteral("DEV:%1;CÓPIAS=%2").arg(path, key));
        p.NewLine(QStringLiteral("copy"));
        p.Eject2(argument, false);
        QCOMPARE(ReadAll(path), Rep("copy\r\n", expected));
        // LastDocument holds one copy, however many were written.
        QCOMPARE(p.LastDocument(), QByteArray("copy\r\n"));
    }

    void memKeepsDocumentUntilEnded()
    {
        // MEM: does not repeat the document for copies; TextPrinted holds one copy.
        TTextPrinter p(QStringLiteral("MEM:;CÓPIAS=3"));
        QVERIFY(p.IsMEM());
        QVERIFY(p.TextPrinted().isEmpty());
        p.NewLine(QStringLiteral("one"));
        p.NewLine(QStringLiteral("two"));
        QCOMPARE(p.TextPrinted(), QByteArray("one\r\ntwo\r\n"));
        p.Eject2();
        QVERIFY(!p.Started());
        QVERIFY(p.TextPrinted().isEmpty());
        QCOMPARE(p.LastDocument(), QByteArray("one\r\ntwo\r\n"));
        // For MEM:, LastPrint stays invalid after Eject2.
        QVERIFY(!p.LastPrint().isValid());
    }

    void cancelAndDestroy()
    {
        const QString path = NewFile();
        {
            TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=EPSON_POS").arg(path));
            p.NewLine(QStringLiteral("dropped"));
            // Cancelling drops the open document and clears LastDocument.
            p.CancelPrinted();
            QVERIFY(p.LastDocument().isEmpty());
            p.NewLine(QStringLiteral("kept"));
        }
        // reset document, then the open document printed once without cut
        QCOMPARE(ReadAll(path), H("1B40") + "\r\n" + H("1B40") + "kept\r\n");
    }

    // State restarts with every document: a document ended without page eject does not
    // push the next one down, and a size asked for before the first write is kept.
    void stateRestartsPerDocument()
    {
        // The cut is turned off, so each document ends with just CRLF.
        TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=EPSON_POS;GUILHOTINA=0").arg(NewFile()));
        p.Expand(esDouble);
        p.NewLine(QStringLiteral("a"));
        p.NewLine(QStringLiteral("b"));
        p.Eject2(1, false);
        // Ending the document resets the expansion: the width is back to 42 and the row to 0.
        QCOMPARE(p.ColumnsScaled(), 42);
        QCOMPARE(p.PRow(), 0);
        p.Expand(esDouble);
        QCOMPARE(p.ColumnsScaled(), 21);
        p.NewLine(QStringLiteral("c"));
        p.Eject2(1, false);
        // The size asked for before the first write opens the new document right after the begin
        // bytes, and no line feed carries over from the previous document.
        QCOMPARE(p.LastDocument(), H("1B40 1B2131") + "c\r\n");
    }

    void diagnosticPrefix()
    {
        SetTextPrinterDiagnostics(true);
        TTextPrinter p(QStringLiteral("MEM:;COLUNAS=20"));
        p.NewLine(QStringLiteral("x"));
        // With diagnostics on, the parameter string is printed as row 0 ahead of the text.
        QCOMPARE(p.TextPrinted(), QByteArray("MEM:;COLUNAS=20\r\nx\r\n"));
        QCOMPARE(p.PRow(), 1);
        p.CancelPrinted();
    }

    void testPage()
    {
        TTextPrinter p(QStringLiteral("DEV:%1;DRIVER=BEMATECH_TH").arg(NewFile()));
        ImprimeTesteDeImpressora(p);
        const QByteArray doc = p.LastDocument();
        // The title uses the driver's width codes, followed by the CR and the line end.
        QVERIFY(doc.startsWith(H("1B40 1B5731") + "---TESTE DE IMPRESS" + char(0xC7) + "O---" + H("1B5730") + "\r\r\n"));
        QVERIFY(doc.contains(H("1D6B430D") + "890552052519" + "7890552052519"));
        // Each sample line is filled with stars to that mode's width: 48 normal, 24 expanded, 64
        // condensed and 32 condensed and expanded, matching ColumnsScaled.
        QVERIFY(doc.contains(QByteArray("Normal ").leftJustified(48, '*')));
        QVERIFY(doc.contains(H("1B45") + "\r\n" + QByteArray("Normal Negrito ").leftJustified(48, '*') + H("1B46")));
        QVERIFY(doc.contains(QByteArray("Normal Expandido ").leftJustified(24, '*')));
        QVERIFY(doc.contains(QByteArray("Comprimido ").leftJustified(64, '*')));
        QVERIFY(doc.contains(QByteArray("Comprimido Expandido ").leftJustified(32, '*')));
        // The page ends with the double separator, 7 eject line feeds and the BEMATECH_TH
        // end-of-page bytes.
        QVERIFY(doc.endsWith(Rep("=", 48) + Rep("\r\n", 7) + H("1B77") + "\r\n"));
        QVERIFY(p.Started());   // the drawer code waits in the next document
        // Flush prints the pending document, which holds only the begin bytes and the drawer code.
        p.Flush();
        QCOMPARE(p.LastDocument(), H("1B40 1B768C") + "\r\n");

        // A copy count of -1 gives this one message and prints nothing.
        TestaImpressora(QStringLiteral("MEM:;CÓPIAS=-1"));
        QCOMPARE(m_messages, QStringList{QStringLiteral("Caro usuário, quando o número de cópias é \"-1\" não há impressão.")});
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstTextPrinter)
#include "tst_textprinter.moc"
