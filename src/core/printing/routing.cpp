/*
 * Turns printer parameter strings into live text printers through a process-wide cache, routes
 * order items and the assembler's ticket to parameter strings, and converts the configuration
 * dialog's fields to and from a parameter string. Item codes become strings through the printer
 * lookup. The assembler's area becomes a string through its unit-area row, or else through the
 * cash-register chain. Both paths end in TextPrinterByParams, which owns every printer it creates
 * until releasePrinters runs. BuildPrinterParams and ReadPrinterConfig share the same key names,
 * ranges and buffer list, so the two directions agree on what each field means.
 */
#include "core/printing/routing.h"
#include "core/printing/textprinter.h"

#include "core/db/appstate.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QSysInfo>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------
// Printer cache

namespace {

// One cached printer, owned by the entry and found again only by an exact match of its parameter
// string.
struct CacheEntry {
    QString params;
    std::unique_ptr<TTextPrinter> printer;
};

// A function-local static, so the vector exists on first use, including during the registration at
// static initialisation below.
std::vector<CacheEntry> &Cache()
{
    static std::vector<CacheEntry> cache;
    return cache;
}

// Frees every cached printer (their open documents are flushed by the printer itself).
void releasePrinters()
{
    // The cache is emptied by the swap before any printer is destroyed, so a lookup made while the
    // printers are being freed sees an empty cache and not a vector in the middle of destruction.
    std::vector<CacheEntry> entries;
    entries.swap(Cache());
    entries.clear();
}

// Registers the release at static initialisation; the bool exists only so that the call runs.
[[maybe_unused]] const bool g_registered = RegisterCache("routing.printers", releasePrinters);

// Compares the whole string ignoring case: "local:" matches, but "LOCAL:COM1" does not.
bool IsLocal(const QString &params) { return params.compare(QLatin1String("LOCAL:"), Qt::CaseInsensitive) == 0; }

// Empty until SetCashRegisterPrinterParamsProvider installs a provider; CashRegisterPrinterParams
// tests it before calling it.
std::function<QString()> &CashRegisterProvider()
{
    static std::function<QString()> provider;
    return provider;
}

} // namespace

QString PrinterCacheWarningText() { return QStringLiteral("O número de impressoras em cache está muito alto."); }

TTextPrinter *TextPrinterByParams(const QString &params, TTextPrinter *fallback)
{
    // An empty string, as from an invalid or unknown printer code, gives no printer and never
    // reaches the cache.
    if (params.isEmpty())
        return nullptr;
    if (IsLocal(params)) {
        if (fallback)
            return fallback;
        // The default string is followed only when it is not itself "LOCAL:", and the recursive
        // call passes no fallback, so the recursion goes at most one level deep.
        const QString defaults = DefaultPrinterParams();
        if (!defaults.isEmpty() && !IsLocal(defaults))
            return TextPrinterByParams(defaults, nullptr);
        // Otherwise "LOCAL:" is opened as a device of that name, and the engine's
        // redirection of an unknown device applies.
    }
    // A linear search by exact, case-sensitive equality: "COM1" and "com1" become two entries with
    // two separate printers.
    std::vector<CacheEntry> &cache = Cache();
    for (const CacheEntry &e : cache)
        if (e.params == params)
            return e.printer.get();

    std::unique_ptr<TTextPrinter> printer;
    try {
        printer = std::make_unique<TTextPrinter>(params, false, 0);
    } catch (const std::exception &e) {
        // The creation reported what it had to (or the error is logged here): the next
        // request with the same string tries again.
        LogLine(LogLevel::Warning,
                QStringLiteral("Impressora \"%1\" não disponível: %2").arg(PrinterParamsDevice(params),
                                                                             QString::fromUtf8(e.what())));
        return nullptr;
    }
    // The returned pointer stays valid when the vector grows, because each printer lives behind
    // its own unique_ptr; it ends only when releasePrinters runs.
    cache.push_back(CacheEntry{params, std::move(printer)});
    TTextPrinter *result = cache.back().printer.get();
    // With the limit of 32, the 33rd new printer and every later one shows the warning; returning
    // an already cached printer never does. The warning is shown after the printer is stored, so
    // the printer is cached either way.
    if (int(cache.size()) > kPrinterCacheWarningLimit)
        Interaction::current().message(PrinterCacheWarningText(), Interaction::Icon::Warning);
    return result;
}

int PrinterCacheCount() { return int(Cache().size()); }

// ---------------------------------------------------------------------------------------
// Items

QString ItemPrinterExpression(const QString &areaAlias, const QString &productAlias)
{
    // With the default aliases this gives "COALESCE(A.Impressora, D.Impressora)": the area row's
    // printer wins, and the product's printer is used only when the area value is NULL.
    return QStringLiteral("COALESCE(%1.Impressora, %2.Impressora)").arg(areaAlias, productAlias);
}

QString PrinterParamsOfCode(qint64 code)
{
    // The code arrives as 64 bits, so a database value above the qint32 range gives an empty
    // string instead of wrapping when it is narrowed; 0 and negative codes give none too.
    if (code < 1 || code > std::numeric_limits<qint32>::max())
        return {};
    TInfoImpressora info;
    InfoImpressora(qint32(code), info);
    return info.Configuracao;
}

TTextPrinter *ItemTextPrinter(qint64 code, TTextPrinter *fallback)
{
    // An invalid code gives an empty string and therefore nullptr, not the fallback; the fallback
    // applies only to a "LOCAL:" string.
    return TextPrinterByParams(PrinterParamsOfCode(code), fallback);
}

// ---------------------------------------------------------------------------------------
// The station's printers

QString StationPrinterParams()
{
    TInfoComputador c;
    InfoComputador(AppState.ComputerID, c);
    // A value made only of whitespace counts as empty and becomes "FILE:".
    const QString params = c.Impressora.trimmed();
    return params.isEmpty() ? QStringLiteral("FILE:") : params;
}

QString CashRegisterPrinterParams()
{
    // An installed provider decides alone, even when it returns an empty string.
    if (const auto &provider = CashRegisterProvider())
        return provider();
    const QString defaults = DefaultPrinterParams();
    return defaults.isEmpty() ? StationPrinterParams() : defaults;
}

void SetCashRegisterPrinterParamsProvider(std::function<QString()> provider)
{
    CashRegisterProvider() = std::move(provider);
}

// ---------------------------------------------------------------------------------------
// Assembler printer

int AssemblerArea(qint32 atendimento, int tipo)
{
    // A service of 1 or more decides the area by itself, and its Ambiente is returned even when
    // that is 0.
    if (atendimento >= 1) {
        TInfoAtendimento a;
        InfoAtendimento(atendimento, a);
        return a.Ambiente;
    }
    TInfoModalidade m;
    // Bit 16 is cleared before the kind is looked up, so a type with or without that flag maps to
    // the same configuration.
    Modalidade(ModalidadeDoTipo(tipo & ~16), m);
    return m.Ambiente;
}

QString AssemblerPrinterParams(int unit, qint32 atendimento, int tipo)
{
    QString params;
    const int area = AssemblerArea(atendimento, tipo);
    // An area below 1 skips the unit-area read and goes straight to the cash-register string.
    if (area >= 1) {
        TInfoUnidadeAmbiente ua;
        UnidadeAmbiente(unit, area, ua);
        params = ua.Impressora_Configuracao;
    }
    // An area whose row holds no printer string also falls back to the cash-register printer.
    if (params.isEmpty())
        params = CashRegisterPrinterParams();
    return params;
}

TTextPrinter *AssemblerTextPrinter(int unit, qint32 atendimento, int tipo)
{
    // No fallback is passed, so an assembler string of "LOCAL:" resolves through
    // DefaultPrinterParams or is opened as a device of that name.
    return TextPrinterByParams(AssemblerPrinterParams(unit, atendimento, tipo), nullptr);
}

// ---------------------------------------------------------------------------------------
// Printer configuration as data

namespace {

// Index-aligned with the switches array in BuildPrinterParams: Condensar, Expandir,
// CodigoDeBarras, Guilhotina.
const char *kSwitchKeys[] = {"CONDENSADO", "EXPANDIDO", "CÓDIGODEBARRAS", "GUILHOTINA"};

QString SwitchText(TCheckState s) { return s == TCheckState::Checked ? QStringLiteral("1") : QStringLiteral("0"); }

// An absent or empty value reads as grey; "1" reads as checked, and any other value, such as "0"
// or "S", reads as unchecked.
TCheckState ReadSwitch(const QString &params, const QString &key)
{
    const QString v = PrinterParamValue(params, key);
    if (v.isEmpty())
        return TCheckState::Grey;
    return v == QLatin1String("1") ? TCheckState::Checked : TCheckState::Unchecked;
}

// A key's number; `def` when absent or not a number.
int ReadNumber(const QString &params, const QString &key, int def)
{
    bool ok = false;
    // A value such as "12x" fails toInt and gives def.
    const int v = PrinterParamValue(params, key).toInt(&ok);
    return ok ? v : def;
}

[[noreturn]] void Invalid(const QString &field, const QString &value)
{
    RaiseUserError(QStringLiteral("valor inválido em \"%1\": %2.").arg(field, value));
}

// Both bounds are inclusive: a value of 256 checked against 0..255 raises with "256".
void CheckRange(const QString &field, int value, int low, int high)
{
    if (value < low || value > high)
        Invalid(field, QString::number(value));
}

} // namespace

QStringList PrinterDriverNames()
{
    QStringList names;
    for (const TPrinterCode &c : PrinterCodes())
        names << c.Driver;
    return names;
}

QStringList PrinterConfigFixedDevices()
{
    return {QStringLiteral("FILE:"), QStringLiteral("MEM:"), QStringLiteral("TEXT:"), QStringLiteral("RICHTEXT:"),
            QStringLiteral("LOCAL:")};
}

QStringList PrinterConfigDeviceChoices(bool network)
{
    QStringList list;
    // With network set, a local printer named X becomes "\\host\X", using this machine's host
    // name; a name that already begins with two backslashes is kept as it is.
    const QString prefix = QStringLiteral("\\\\") + QSysInfo::machineHostName() + QLatin1Char('\\');
    for (const QString &name : InstalledPrinters()) {
        const bool shared = name.startsWith(QLatin1String("\\\\"));
        // Every installed name gets a leading "$" and the fixed devices do not; the whole list is
        // then sorted together, ignoring case.
        list << QLatin1Char('$') + (network && !shared ? prefix + name : name);
    }
    list << PrinterConfigFixedDevices();
    list.sort(Qt::CaseInsensitive);
    return list;
}

QList<int> PrinterConfigBufferChoices() { return {1024, 2048, 4096, 8192, 16384, 32768, 65536}; }

QString BuildPrinterParams(const TPrinterConfig &c)
{
    // The device is trimmed, so "  COM1 " is stored as "COM1"; a blank device throws EBrenvo
    // directly rather than through RaiseUserError.
    const QString device = c.Porta.trimmed();
    if (device.isEmpty())
        throw EBrenvo(QStringLiteral("Por favor, informe a porta de impressão."));
    // Checked before every other field, so for such a device this is the first error reported.
    if (device.contains(QLatin1Char(';')) || device.contains(QLatin1Char('"')))
        RaiseUserError(QStringLiteral("a porta de impressão não pode conter \";\" nem aspas: %1").arg(device));
    QString driver;
    // Matching ignores case, but the table's own spelling is the one written into the string.
    if (!c.Driver.isEmpty() && c.Driver != QLatin1String("(Default)")) {
        for (const QString &name : PrinterDriverNames())
            if (name.compare(c.Driver, Qt::CaseInsensitive) == 0)
                driver = name;
        if (driver.isEmpty())
            Invalid(QStringLiteral("Driver"), c.Driver);
    }
    // All fields are validated before any text is built, so an invalid value raises and no partial
    // string is returned.
    CheckRange(QStringLiteral("Tamanho da página"), c.Linhas, 0, 255);
    CheckRange(QStringLiteral("Colunas"), c.Colunas, 0, 255);
    CheckRange(QStringLiteral("Cópias"), c.Copias, -1, 255);
    CheckRange(QStringLiteral("Ejetar"), c.Ejetar, 0, 255);
    // Only -1, 0 and 850 pass; -1 writes nothing, while 0 and 850 write a CODEPAGE key.
    if (c.CodePage != -1 && c.CodePage != 0 && c.CodePage != 850)
        Invalid(QStringLiteral("Code page"), QString::number(c.CodePage));
    if (c.Buffer != 0 && !PrinterConfigBufferChoices().contains(c.Buffer))
        Invalid(QStringLiteral("Buffer"), QString::number(c.Buffer));
    CheckRange(QStringLiteral("Wait"), c.Wait, 0, 30);

    QString s = device;
    if (!driver.isEmpty())
        s += QStringLiteral(";DRIVER=") + driver;
    // Each key is written only when it differs from its default. For example, device COM1 with
    // Colunas 40 and everything else at its default gives "COM1;COLUNAS=40".
    if (c.Linhas > 0)
        s += QStringLiteral(";LINHAS=") + QString::number(c.Linhas);
    if (c.Colunas > 0)
        s += QStringLiteral(";COLUNAS=") + QString::number(c.Colunas);
    // A Copias value of -1 is written as ";CÓPIAS=-1"; only 0 is left out.
    if (c.Copias != 0)
        s += QStringLiteral(";CÓPIAS=") + QString::number(c.Copias);
    if (c.Ejetar > 0)
        s += QStringLiteral(";EJETAR=") + QString::number(c.Ejetar);
    if (c.CodePage >= 0)
        s += QStringLiteral(";CODEPAGE=") + QString::number(c.CodePage);
    const TCheckState switches[] = {c.Condensar, c.Expandir, c.CodigoDeBarras, c.Guilhotina};
    // Grey switches write nothing; a checked switch writes 1 and an unchecked one writes 0.
    for (int i = 0; i < 4; ++i)
        if (switches[i] != TCheckState::Grey)
            s += QLatin1Char(';') + QString::fromUtf8(kSwitchKeys[i]) + QLatin1Char('=') + SwitchText(switches[i]);
    if (c.Buffer > 0)
        s += QStringLiteral(";BUFFER=") + QString::number(c.Buffer);
    if (c.Wait > 0)
        s += QStringLiteral(";WAIT=") + QString::number(c.Wait);
    return s;
}

TPrinterConfig ReadPrinterConfig(const QString &params)
{
    TPrinterConfig c;
    c.Porta = PrinterParamsDevice(params);
    const QString driver = PrinterParamValue(params, QStringLiteral("DRIVER"));
    // An unknown or absent driver leaves Driver empty, which stands for "(Default)".
    for (const QString &name : PrinterDriverNames())
        if (name.compare(driver, Qt::CaseInsensitive) == 0)
            c.Driver = name;
    // Out-of-range values read as 0 rather than being clamped: LINHAS=300 and COLUNAS=-5 both read
    // as 0.
    auto inRange = [](int v, int low, int high) { return v >= low && v <= high ? v : 0; };
    c.Linhas = inRange(ReadNumber(params, QStringLiteral("LINHAS"), 0), 0, 255);
    c.Colunas = inRange(ReadNumber(params, QStringLiteral("COLUNAS"), 0), 0, 255);
    c.Copias = inRange(ReadNumber(params, QStringLiteral("CÓPIAS"), 0), -1, 255);
    c.Ejetar = inRange(ReadNumber(params, QStringLiteral("EJETAR"), 0), 0, 255);
    // A missing or non-numeric CODEPAGE reads as -1, 437 reads as 0, and 850 stays 850.
    const int codePage = ReadNumber(params, QStringLiteral("CODEPAGE"), -1);
    c.CodePage = codePage < 0 ? -1 : codePage == 850 ? 850 : 0;
    c.Condensar = ReadSwitch(params, QStringLiteral("CONDENSADO"));
    c.Expandir = ReadSwitch(params, QStringLiteral("EXPANDIDO"));
    c.CodigoDeBarras = ReadSwitch(params, QStringLiteral("CÓDIGODEBARRAS"));
    c.Guilhotina = ReadSwitch(params, QStringLiteral("GUILHOTINA"));
    const int buffer = ReadNumber(params, QStringLiteral("BUFFER"), 0);
    // A buffer that is not in the list, such as 3000, reads as 0.
    c.Buffer = PrinterConfigBufferChoices().contains(buffer) ? buffer : 0;
    c.Wait = inRange(ReadNumber(params, QStringLiteral("WAIT"), 0), 0, 30);
    return c;
}
