#pragma once
// Production printer routing: which printer receives each order item, how a printer
// parameter string becomes a live text printer, which printer receives the assembler's
// ticket, and the parameter string of the printer configuration dialog as plain data.
//
//   Item printer     the order item's printer code is COALESCE(Produtos_Ambientes.Impressora
//                    of the bill's unit and the order's area, Produtos.Impressora); an item
//                    whose code is NULL is never produced. The code becomes a parameter
//                    string through the printer lookup (a code below 1 gives none).
//   TextPrinterByParams(params, fallback)
//                    the one way production printing obtains a printer from a string:
//                    empty gives none; "LOCAL:" (any case) gives the fallback, else the
//                    printer of DefaultPrinterParams (when set and not itself "LOCAL:");
//                    otherwise the printer cache is searched by exact, case-sensitive
//                    equality, and a new printer is created and appended when missing.
//                    A printer that cannot be created gives none and is not cached. Above
//                    32 cached printers each new one shows "O número de impressoras em
//                    cache está muito alto." and still works. Cached printers live until
//                    the caches are released (ReleaseAllCaches: log-off, a reconnection,
//                    tests) or the process ends.
//   Assembler printer  the area of the bill's service (or of the kind configuration of the
//                    bill's type), the printer string of that area in Unidades_Ambientes,
//                    else the station's cash-register printer.
//   TPrinterConfig   the fields of the printer configuration dialog; BuildPrinterParams
//                    writes them in the dialog's order, ReadPrinterConfig reads a string
//                    back with the engine's key reader.
//
// Main thread only: the cache is not locked (all production printing runs on the thread
// of the intake cycle).
#include <QString>
#include <QStringList>
#include <functional>

class TTextPrinter;

// ---- printer cache ---------------------------------------------------------------------

// The cache warning's text.
QString PrinterCacheWarningText();
// More cached printers than this show the warning.
inline constexpr int kPrinterCacheWarningLimit = 32;

TTextPrinter *TextPrinterByParams(const QString &params, TTextPrinter *fallback = nullptr);
// The cached printers are freed with every other cache (ReleaseAllCaches); their open
// documents are flushed by the printer itself.
int PrinterCacheCount();

// ---- item routing ----------------------------------------------------------------------

// The SQL expression of an item's printer code, given the aliases of the area row and of
// the product row: "COALESCE(A.Impressora, D.Impressora)".
QString ItemPrinterExpression(const QString &areaAlias = QStringLiteral("A"),
                              const QString &productAlias = QStringLiteral("D"));
// The parameter string of a printer code: the printer's Configuração; empty for a code
// below 1 or a printer that does not exist.
QString PrinterParamsOfCode(qint64 code);
// The printer of an item's printer code, with the caller's fallback for "LOCAL:".
TTextPrinter *ItemTextPrinter(qint64 code, TTextPrinter *fallback = nullptr);

// ---- the station's printers -------------------------------------------------------------

// The parameter string of this station's own printer: Computadores.Impressora trimmed,
// or "FILE:" when it is empty.
QString StationPrinterParams();
// The parameter string of the station's cash-register printer. The cash-register printer
// installs a provider when it is created; until then this is DefaultPrinterParams() when
// set, else StationPrinterParams().
QString CashRegisterPrinterParams();
void SetCashRegisterPrinterParamsProvider(std::function<QString()> provider);   // empty removes it

// ---- assembler printer ------------------------------------------------------------------

// The area of the assembler's ticket: the Ambiente of the service `atendimento` (1 or
// more), else the AMBIENTE of the configuration of the kind of `tipo` (flag 16 ignored).
int AssemblerArea(qint32 atendimento, int tipo);
// The parameter string: the area's Impressora_Configuração in Unidades_Ambientes of
// `unit`, else CashRegisterPrinterParams().
QString AssemblerPrinterParams(int unit, qint32 atendimento, int tipo);
// TextPrinterByParams of AssemblerPrinterParams, without fallback.
TTextPrinter *AssemblerTextPrinter(int unit, qint32 atendimento, int tipo);

// ---- printer configuration dialog as data ----------------------------------------------

// A three-state check box: grey writes nothing.
enum class TCheckState { Grey, Unchecked, Checked };

struct TPrinterConfig {
    QString Porta;          // the device part ("&Dispositivo:")
    QString Driver;         // empty = "(Default)"; else one of the 13 driver names
    int Linhas = 0;         // 0..255, written when above 0
    int Colunas = 0;        // 0..255, written when above 0
    int Copias = 0;         // -1..255, written when not 0
    int Ejetar = 0;         // 0..255, written when above 0
    int CodePage = -1;      // -1 = "(Default)", 0 or 850
    TCheckState Condensar = TCheckState::Grey;
    TCheckState Expandir = TCheckState::Grey;
    TCheckState CodigoDeBarras = TCheckState::Grey;
    TCheckState Guilhotina = TCheckState::Grey;
    int Buffer = 0;         // 0 = "(Default)", or 1024, 2048 ... 65536
    int Wait = 0;           // 0 = "(Default)", or 1..30

    bool operator==(const TPrinterConfig &) const = default;
};

// The choices of the dialog's lists.
QStringList PrinterDriverNames();                 // the 13 names, in table order
QStringList PrinterConfigFixedDevices();          // "FILE:", "MEM:", "TEXT:", "RICHTEXT:", "LOCAL:"
// The device list: every installed printer as "$" + its name (with `network`, a name that
// does not begin with two backslashes is first given two backslashes, this computer's
// name and a backslash, which the engine removes again for a printer of this computer),
// then the fixed devices; sorted.
QStringList PrinterConfigDeviceChoices(bool network);
QList<int> PrinterConfigBufferChoices();          // 1024 ... 65536

// The parameter string: the device, then ";DRIVER=", ";LINHAS=", ";COLUNAS=", ";CÓPIAS=",
// ";EJETAR=", ";CODEPAGE=", ";CONDENSADO=", ";EXPANDIDO=", ";CÓDIGODEBARRAS=",
// ";GUILHOTINA=", ";BUFFER=", ";WAIT=" as each applies. Raises EBrenvo "Por favor, informe
// a porta de impressão." for an empty device, and a clear message for a device that holds
// ";" or a double quote (it would change the meaning of the string), an unknown driver or
// a value outside its list; nothing is returned then.
QString BuildPrinterParams(const TPrinterConfig &config);
// The dialog's reading of a string: the device part; an absent key leaves its field at
// "(Default)", 0 or grey; a switch is checked for "1" and unchecked for any other value; a
// code page below 0 is "(Default)", 850 stays, any other is 0 (the engine drops accents
// for it); an unknown driver or a value outside a list reads as its default.
TPrinterConfig ReadPrinterConfig(const QString &params);
