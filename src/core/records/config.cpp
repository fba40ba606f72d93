/*
 * Reads and writes the per-computer configuration store and exposes cached typed settings built on
 * it. Each key is the path "\section\name" for one computer, and a row holds its value in
 * ValorString, ValorMemo or ValorReal. readRow fetches the row through one persistent query, and
 * the typed readers decide which column counts and what a missing row or a null gives. writeRow is
 * the single upsert that every writer goes through. The accessors read computer 0 through a cache
 * keyed by type letter and path; that cache, the derived price lists, the history mask and the
 * code formats are all emptied by the "config.values" reset, and LoadStartupConfiguration refills
 * the ones start-up needs.
 */
#include "core/records/config.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/schema/schemacatalog.h"
#include "core/db/schema/schemaconnection.h"
#include "core/db/sequences.h"
#include "core/db/statements.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <QHash>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// ---- store state ---------------------------------------------------------------------

TPersistentQuery g_readQuery;
// Serial of the connection on which computer 0 was last found. 0 forces the check again, and a new
// connection with another serial repeats it once.
quint64 g_computerZeroChecked = 0;   // serial of the connection computer 0 was found on
// Passed as FatalStop's second argument when computer 0 is missing; SetConfigStopHaltsForTest sets
// it.
bool g_stopHalts = true;

// found separates a missing row from a row whose value columns are all null, and the typed readers
// treat these two cases differently.
struct ConfigRow {
    bool found = false;
    QVariant valorString;
    QVariant valorMemo;
    QVariant valorReal;
};

// While the default connection is absent or closed, every read and write fails with this message,
// which names the key that was asked for.
TConnection *connectedOrFail(const QString &keyPath)
{
    TConnection *c = DefaultConnection();
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Aplicativo não conectado.\r\n\r\nChave requerida \"") + keyPath
                      + QStringLiteral("\"."));
    return c;
}

void ensureComputerZero(TConnection *c)
{
    // Checked once per connection serial, not on every read.
    if (g_computerZeroChecked == c->serial())
        return;
    if (!RecordExists(QStringLiteral("vwComputadores"), QStringLiteral("ComputadorID = :p1"), QVariantList{0}))
        FatalStop(QStringLiteral("computador \"0\" não encontrado."), g_stopHalts);
    g_computerZeroChecked = c->serial();
}

ConfigRow readRow(qint64 computer, const QString &keyPath)
{
    TConnection *c = connectedOrFail(keyPath);
    ensureComputerZero(c);
    TDataSet *ds = OpenPersistent(g_readQuery,
                                  QStringLiteral("SELECT ValorString, ValorMemo, ValorReal\n"
                                                 "FROM vwComputadoresConfigs\n"
                                                 "WHERE\n"
                                                 "  (ComputadorID = :Cm) AND\n"
                                                 "  (Chave = :Ch)"),
                                  QVariantList{computer, keyPath});
    // A null dataset or no matching row gives found = false; otherwise only the first row is used.
    ConfigRow row;
    if (!ds || ds->isEmpty())
        return row;
    ds->first();
    row.found = true;
    row.valorString = ds->value(0);
    row.valorMemo = ds->value(1);
    row.valorReal = ds->value(2);
    return row;
}

// Null, NaN or infinity give 0. Values beyond ±9.2e18, just short of 2^63, are clamped to the
// qint64 limits before rounding. The rest round half away from zero, so 3.5 gives 4 and -2.5 gives
// -3.
qint64 realToInteger(const QVariant &v)
{
    if (DbIsNull(v))
        return 0;
    const double d = DbToDouble(v);
    if (!std::isfinite(d))
        return 0;
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return std::llround(d);
}

void checkKey(const QString &section, const QString &name, const QString &keyPath)
{
    // Section and name must both be non-empty, and the full path, backslashes included, must fit
    // kConfigChaveLength.
    if (section.isEmpty() || name.isEmpty() || keyPath.size() > kConfigChaveLength)
        throw EBrenvo(QStringLiteral("Chave de configuração inválida: \"") + keyPath + QStringLiteral("\"."));
}

// The one write of the store: an upsert on (Computador, Chave) that sets the given value
// columns and clears the others.
void writeRow(qint64 computer, const QString &section, const QString &name, const QVariant &valorString,
              const QVariant &valorMemo, const QVariant &valorReal)
{
    const QString keyPath = ConfigKeyPath(section, name);
    checkKey(section, name, keyPath);
    TConnection *c = connectedOrFail(keyPath);
    // Status is set to 0 only for a new row. On conflict the edit time and every value column are
    // replaced, so the columns passed as typed nulls are cleared and ValorBytes is set to NULL.
    // SrvNow() is spliced in as SQL text.
    const QString sql = QStringLiteral("INSERT INTO Computadores_Configs\n"
                                       "  (Computador, Chave, DataDeEdição, Status, ValorString, ValorMemo, ValorReal)\n"
                                       "VALUES\n"
                                       "  (:Cm, :Ch, ")
                        + SrvNow()
                        + QStringLiteral(", 0, :Vs, :Vm, :Vr)\n"
                                         "ON CONFLICT (Computador, Chave) DO UPDATE SET\n"
                                         "  DataDeEdição = excluded.DataDeEdição,\n"
                                         "  ValorString = excluded.ValorString,\n"
                                         "  ValorMemo = excluded.ValorMemo,\n"
                                         "  ValorReal = excluded.ValorReal,\n"
                                         "  ValorBytes = NULL");
    ExecCommand(c, sql, QVariantList{computer, keyPath, valorString, valorMemo, valorReal});
}

// Null values that carry a string or double type, bound to the value columns a write clears.
const QVariant kNullText = QVariant(QMetaType(QMetaType::QString));
const QVariant kNullReal = QVariant(QMetaType(QMetaType::Double));

// ---- accessor cache ------------------------------------------------------------------

QHash<QString, QVariant> g_cache;
// Derived values computed from the cached settings on first use and dropped by the cache reset
// below.
std::optional<TPrecosDeVenda> g_precos;
std::optional<QString> g_historicoMask;
std::optional<TFormatoDeCodigo> g_formatoCliente;
std::optional<TFormatoDeCodigo> g_formatoFornecedor;

// Every cached accessor value, the derived code formats and the check of computer 0 go
// with the other caches: the next read goes to the database again.
[[maybe_unused]] const bool g_registered = RegisterCache("config.values", [] {
    g_cache.clear();
    g_precos.reset();
    g_historicoMask.reset();
    g_formatoCliente.reset();
    g_formatoFornecedor.reset();
    g_computerZeroChecked = 0;
});

// Returns the cached value, or calls read and keeps what it returns, defaults included, so a key
// missing from the store is not looked up again until the cache is reset. If read throws, nothing
// is stored.
template <typename Read>
QVariant cached(const QString &cacheKey, Read read)
{
    const auto it = g_cache.constFind(cacheKey);
    if (it != g_cache.constEnd())
        return *it;
    const QVariant v = read();
    g_cache.insert(cacheKey, v);
    return v;
}

// The type letter starts the cache key ("B", "I", "T", "R"), so a path read as two types keeps two
// entries. These helpers read computer 0.
bool cachedBoolean(const QString &section, const QString &name, bool def)
{
    return cached(QStringLiteral("B") + ConfigKeyPath(section, name),
                  [&] { return QVariant(ReadConfigBoolean(0, section, name, def)); })
        .toBool();
}

qint64 cachedInteger(const QString &section, const QString &name, qint64 def)
{
    return cached(QStringLiteral("I") + ConfigKeyPath(section, name),
                  [&] { return QVariant(ReadConfigInteger(0, section, name, def)); })
        .toLongLong();
}

// cut is applied before caching, so the cache holds the shortened text; -1 keeps the text whole.
QString cachedText(const QString &section, const QString &name, const QString &def, int cut = -1)
{
    return cached(QStringLiteral("T") + ConfigKeyPath(section, name),
                  [&] {
                      const QString v = ReadConfigText(0, section, name, def);
                      return QVariant(cut >= 0 ? CutText(v, cut) : v);
                  })
        .toString();
}

// The write-back text accessors: a new text is stored globally when it differs from the
// stored one, and the cached copy is read again.
QString writeBackText(const QString &section, const QString &name, const QString &newText, int cut)
{
    // kConfigOnlyRead asks for the current value without writing. Any other text is compared with
    // computer 0's stored text (empty when missing) and is written only when it differs; removing
    // the "T" entry makes the cachedText call below read the new value.
    if (newText != kConfigOnlyRead) {
        const QString current = ReadConfigText(0, section, name, QString());
        if (current != newText) {
            WriteConfigText(0, section, name, newText);
            g_cache.remove(QStringLiteral("T") + ConfigKeyPath(section, name));
        }
    }
    return cachedText(section, name, QString(), cut);
}

enum class CodeColumn { Numeric, Text, Other };

// Classifies the Código column of the table from the live schema. An identity column or any
// integer class is Numeric, text or memo is Text, and anything else is Other. A missing column
// throws, and schema failures are turned into EBrenvo.
CodeColumn codeColumnKind(const QString &table)
{
    TConnection *c = connectedOrFail(table + QStringLiteral(".Código"));
    try {
        Schema::QtSchemaConnection sc(c->database());
        Schema::DbStructure st;
        st.refresh(sc, table);
        const Schema::DbObject *o = st.find(table);
        const Schema::DbColumn *col = o ? o->column(QStringLiteral("Código")) : nullptr;
        if (!col)
            throw EBrenvo(QStringLiteral("Campo \"Código\" não encontrado na tabela \"") + table + QStringLiteral("\"."));
        if (col->identity)
            return CodeColumn::Numeric;
        switch (col->cls) {
        case Schema::StoredClass::Int16:
        case Schema::StoredClass::Int32:
        case Schema::StoredClass::Int64:
            return CodeColumn::Numeric;
        case Schema::StoredClass::Text:
        case Schema::StoredClass::Memo:
            return CodeColumn::Text;
        default:
            return CodeColumn::Other;
        }
    } catch (const Schema::SqlFailure &e) {
        throw EBrenvo(e.message());
    }
}

} // namespace

// ---- store ---------------------------------------------------------------------------

QString ConfigKeyPath(const QString &section, const QString &name)
{
    // Example: section "Configurações" and name "Arredondar" give "\Configurações\Arredondar". A
    // name may itself contain backslashes, as "Produção\Tema" does.
    return QLatin1Char('\\') + section + QLatin1Char('\\') + name;
}

// The first non-empty of ValorString and ValorMemo wins, then ValorReal formatted by FloatToStr. A
// found row whose columns give no text yields an empty string, not def.
QString ReadConfigText(qint64 computer, const QString &section, const QString &name, const QString &def)
{
    const ConfigRow row = readRow(computer, ConfigKeyPath(section, name));
    if (!row.found)
        return def;
    QString s = DbToText(row.valorString);
    if (!s.isEmpty())
        return s;
    s = DbToText(row.valorMemo);
    if (!s.isEmpty())
        return s;
    if (DbIsNull(row.valorReal))
        return QString();
    const double d = DbToDouble(row.valorReal);
    return std::isfinite(d) ? FloatToStr(d) : QString();
}

qint64 ReadConfigInteger(qint64 computer, const QString &section, const QString &name, qint64 def)
{
    const ConfigRow row = readRow(computer, ConfigKeyPath(section, name));
    // Only ValorReal is read, so a value stored as text reads as 0 here.
    return row.found ? realToInteger(row.valorReal) : def;
}

bool ReadConfigBoolean(qint64 computer, const QString &section, const QString &name, bool def)
{
    const ConfigRow row = readRow(computer, ConfigKeyPath(section, name));
    if (!row.found)
        return def;
    // True only for exactly 1.0, so a stored 2 or a null reads as false; a missing row gives def.
    return !DbIsNull(row.valorReal) && DbToDouble(row.valorReal) == 1.0;
}

double ReadConfigReal(qint64 computer, const QString &section, const QString &name, double def)
{
    const ConfigRow row = readRow(computer, ConfigKeyPath(section, name));
    if (!row.found)
        return def;
    // A found row with a null ValorReal gives 0.0, not def.
    return DbIsNull(row.valorReal) ? 0.0 : DbToDouble(row.valorReal);
}

bool ConfigExists(qint64 computer, const QString &section, const QString &name)
{
    return readRow(computer, ConfigKeyPath(section, name)).found;
}

void WriteConfigText(qint64 computer, const QString &section, const QString &name, const QString &value)
{
    // Text longer than kConfigValorStringLength goes to ValorMemo, which ReadConfigText consults
    // when ValorString yields no text.
    if (value.size() > kConfigValorStringLength)
        writeRow(computer, section, name, kNullText, value, kNullReal);
    else
        writeRow(computer, section, name, value, kNullText, kNullReal);
}

void WriteConfigInteger(qint64 computer, const QString &section, const QString &name, qint64 value)
{
    // Integers are stored as doubles in ValorReal and read back through realToInteger.
    writeRow(computer, section, name, kNullText, kNullText, double(value));
}

void WriteConfigBoolean(qint64 computer, const QString &section, const QString &name, bool value)
{
    writeRow(computer, section, name, kNullText, kNullText, value ? 1.0 : 0.0);
}

void WriteConfigReal(qint64 computer, const QString &section, const QString &name, double value)
{
    // NaN and infinity are refused, with the key's path in the message.
    if (!std::isfinite(value))
        throw EBrenvo(QStringLiteral("Valor inválido para a chave de configuração \"") + ConfigKeyPath(section, name)
                      + QStringLiteral("\"."));
    writeRow(computer, section, name, kNullText, kNullText, value);
}

void SetConfigStopHaltsForTest(bool halts) { g_stopHalts = halts; }

QString SecaoDosAtendimentos(int unit)
{
    // The unit number is padded to at least two digits: 3 gives "ATENDIMENTOS_03" and 123 gives
    // "ATENDIMENTOS_123".
    return QStringLiteral("ATENDIMENTOS_") + QStringLiteral("%1").arg(unit, 2, 10, QLatin1Char('0'));
}

// ---- accessors -----------------------------------------------------------------------

int ConfigTimer()
{
    // Unlike the other accessors, this one reads the station's own computer and puts its id in the
    // cache key, so id 5 caches under "I5" plus the path. Values outside 1..12 fall back to 3.
    const qint64 computer = AppState.ComputerID;
    const qint64 v = cached(QStringLiteral("I%1").arg(computer) + ConfigKeyPath(kSecTerminal, QStringLiteral("Timer")),
                            [&] { return QVariant(ReadConfigInteger(computer, kSecTerminal, QStringLiteral("Timer"), 3)); })
                         .toLongLong();
    return v >= 1 && v <= 12 ? int(v) : 3;
}

bool ConfigArredondar() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("Arredondar"), false); }
bool ConfigFechamentoDeCaixaDiario() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("FechamentoDeCaixaDiário"), true); }

QTime ConfigHoraInicial()
{
    const double v = cached(QStringLiteral("R") + ConfigKeyPath(kSecConfiguracoes, QStringLiteral("HoraInicial")), [] {
                         return QVariant(ReadConfigReal(0, kSecConfiguracoes, QStringLiteral("HoraInicial"), 7.0 / 24.0));
                     }).toDouble();
    // A date-time value: the fraction of the day is the time.
    if (!std::isfinite(v))
        return QTime(7, 0);
    // Example: 45000.75 leaves 0.75, which is 64,800,000 ms, or 18:00; the default 7/24 gives
    // 07:00. floor keeps the fraction non-negative, so -0.25 also gives 0.75.
    const double fraction = v - std::floor(v);
    qint64 ms = std::llround(fraction * 86400000.0);
    // A fraction that rounds up to a whole day, such as 0.9999999999, becomes 86,400,000 and is
    // wrapped to 00:00.
    if (ms >= 86400000)
        ms = 0;
    return QTime::fromMSecsSinceStartOfDay(int(ms));
}

bool ConfigEmissaoNoCaixa() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("EmissãoNoCaixa"), false); }

// Passing kConfigOnlyRead only reads; any other text replaces the stored message when it differs.
// The result is read back cut to 127 characters.
QString ConfigMensagemPromocional(const QString &newText)
{
    return writeBackText(kSecConfiguracoes, QStringLiteral("MensagemPromocional"), newText, 127);
}
QString ConfigProducaoTema(const QString &newText)
{
    return writeBackText(kSecConfiguracoes, QStringLiteral("Produção\\Tema"), newText, 40);
}
QString ConfigProducaoMensagem(const QString &newText)
{
    return writeBackText(kSecConfiguracoes, QStringLiteral("Produção\\Mensagem"), newText, 40);
}

QString ConfigPrecosDeVenda() { return cachedText(kSecConfiguracoes, QStringLiteral("PreçosDeVenda"), QStringLiteral("1")); }
bool ConfigBaixarSemCaixaAberto() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("BaixarSemCaixaAberto"), true); }
QString ConfigFormatoDoProduto() { return cachedText(kSecConfiguracoes, QStringLiteral("FormatoDoProduto"), QStringLiteral("#0000")); }
QString ConfigFormatoDaMultiunidade()
{
    return cachedText(kSecConfiguracoes, QStringLiteral("FormatoDaMultiunidade"), QStringLiteral("#,#00,000"));
}
QString ConfigClientesMascara() { return cachedText(kSecConfiguracoes, QStringLiteral("CLIENTES\\Máscara"), QStringLiteral("9999")); }
QString ConfigFornecedoresMascara()
{
    return cachedText(kSecConfiguracoes, QStringLiteral("FORNECEDORES\\Máscara"), QStringLiteral("9999"));
}
QString ConfigHistoricosFormato()
{
    return cachedText(kSecConfiguracoes, QStringLiteral("Históricos\\Formato"), QStringLiteral("0.00.00"));
}
bool ConfigCaixaAlta() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("CaixaAlta"), true); }
bool ConfigSemAcentuacao() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("SemAcentuacao"), true); }
bool ConfigEnter() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("Enter"), true); }
bool ConfigUsaReferencia() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("UsaReferência"), false); }
bool ConfigImprimirDadosDaEmpresa() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("ImprimirDadosDaEmpresa"), true); }
qint64 ConfigCodigoDeBarrasInterno() { return cachedInteger(kSecConfiguracoes, QStringLiteral("CódigoDeBarrasInterno"), 0); }
bool ConfigControlaEstoque() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("ControlaEstoque"), true); }
bool ConfigEditarPrecoDeVenda() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("EditarPreçoDeVenda"), false); }
qint64 ConfigRelatoriosDeFechamento() { return cachedInteger(kSecConfiguracoes, QStringLiteral("RelatóriosDeFechamento"), 9249); }
qint64 ConfigComprovanteDeVendasSimples()
{
    return cachedInteger(kSecConfiguracoes, QStringLiteral("ComprovanteDeVendasSimples"), 0);
}
bool ConfigAtendenteNoCupomFiscal() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("AtendenteNoCupomFiscal"), false); }
QString ConfigTelaDelivery() { return cachedText(kSecConfiguracoes, QStringLiteral("teladelivery"), QStringLiteral("0")); }
bool ConfigUtilizaCpf() { return cachedBoolean(kSecConfiguracoes, QStringLiteral("UtilizaCpf"), false); }
bool ConfigFSCancelamentoImediato() { return cachedBoolean(kSecFiscal, QStringLiteral("FSCancelamentoImediato"), false); }
// Only the low byte is kept: a stored 300 gives 44.
int ConfigContarOsClientes() { return int(cachedInteger(kSecRestaurante, QStringLiteral("ContarOsClientes"), 0) & 0xFF); }
bool ConfigComandaCompleta() { return cachedBoolean(kSecRestaurante, QStringLiteral("ComandaCompleta"), false); }
bool ConfigTaxaDeEntregaEServico() { return cachedBoolean(kSecRestaurante, QStringLiteral("TaxaDeEntregaÉServiço"), false); }
bool ConfigConferenciaDeProducao() { return cachedBoolean(kSecRestaurante, QStringLiteral("ConferênciaDeProdução"), false); }

// -1 reads the Despesas model and 1 the Receitas model; any other direction gives 0 without a
// read.
qint64 ConfigReciboModelo(int direction)
{
    if (direction == -1)
        return cachedInteger(QStringLiteral("Despesas"), QStringLiteral("Recibo\\Modelo"), 0);
    if (direction == 1)
        return cachedInteger(QStringLiteral("Receitas"), QStringLiteral("Recibo\\Modelo"), 0);
    return 0;
}

// ---- sale price lists ----------------------------------------------------------------

TPrecosDeVenda ParsePrecosDeVenda(const QString &text)
{
    // The text has the form "count;name1;name2;...". Example: "3;Balcão;;Delivery" gives
    // Quantidade 3 and the names "Balcão", "Preço 2", "Delivery", then "Preço 4" and onward up to
    // kMaxPrecosDeVenda, each cut to 20 characters. A count that is not a positive number becomes
    // 1.
    const QStringList items = text.split(QLatin1Char(';'));
    TPrecosDeVenda p;
    bool ok = false;
    const int n = items.value(0).trimmed().toInt(&ok);
    p.Quantidade = ok && n > 0 ? n : 1;
    for (int i = 1; i <= kMaxPrecosDeVenda; ++i) {
        const QString name = items.value(i);
        p.Nomes << CutText(name.isEmpty() ? QStringLiteral("Preço %1").arg(i) : name, 20);
    }
    return p;
}

static const TPrecosDeVenda &precosDeVenda()
{
    // Parsed once from the cached setting; the cache reset clears g_precos.
    if (!g_precos)
        g_precos = ParsePrecosDeVenda(ConfigPrecosDeVenda());
    return *g_precos;
}

int QuantidadeDePrecosDeVenda() { return precosDeVenda().Quantidade; }

QString NomeDoPrecoDeVenda(int index)
{
    if (index == 0)
        return QStringLiteral("(Padrão)");
    // Nomes always has kMaxPrecosDeVenda entries, so every index that reaches the lookup is in
    // range.
    if (index < 0 || index > kMaxPrecosDeVenda)
        return QStringLiteral("INVÁLIDO");
    return precosDeVenda().Nomes.at(index - 1);
}

// ---- masks ---------------------------------------------------------------------------

QString CodigoEditMask(const QString &mask)
{
    // An 'l' anywhere puts '>' in front, and every character other than '9' and 'l' is escaped
    // with a backslash. Example: "99-99" gives "99\-99;0;_" and "ll99" gives ">ll99;0;_". The
    // result is cut to 20 characters.
    QString r;
    if (mask.contains(QLatin1Char('l')))
        r += QLatin1Char('>');
    for (const QChar ch : mask) {
        if (ch != QLatin1Char('9') && ch != QLatin1Char('l'))
            r += QLatin1Char('\\');
        r += ch;
    }
    r += QStringLiteral(";0;_");
    return CutText(r, 20);
}

QString FormaDePagamentoEditMask(const QString &mask)
{
    // '9' becomes '0' and every other character is escaped: "99/99" gives "00\/00;0;_". This
    // result is not cut.
    if (mask.isEmpty())
        return QString();
    QString r;
    for (const QChar ch : mask) {
        if (ch == QLatin1Char('9')) {
            r += QLatin1Char('0');
        } else {
            r += QLatin1Char('\\');
            r += ch;
        }
    }
    return r + QStringLiteral(";0;_");
}

QString HistoricoEditMask(const QString &layout)
{
    QString r;
    // '0' becomes '9' and '.' is escaped, then a leading '9' becomes 'c'. The default "0.00.00"
    // gives "c\.99\.99;0;_", cut to 30 characters.
    for (const QChar ch : layout) {
        if (ch == QLatin1Char('0')) {
            r += QLatin1Char('9');
        } else if (ch == QLatin1Char('.')) {
            r += QStringLiteral("\\.");
        } else {
            r += ch;
        }
    }
    if (r.startsWith(QLatin1Char('9')))
        r[0] = QLatin1Char('c');
    r += QStringLiteral(";0;_");
    return CutText(r, 30);
}

QString HistoricosEditMask()
{
    if (!g_historicoMask)
        g_historicoMask = HistoricoEditMask(ConfigHistoricosFormato());
    return *g_historicoMask;
}

// ---- start-up loader -----------------------------------------------------------------

TFormatoDeCodigo FormatoDeCodigoDaTabela(const QString &table, const QString &mask)
{
    TFormatoDeCodigo f;
    // A numeric Código column takes the multi-unit format as its mask and a size of 10, whatever
    // mask is passed. A text column follows the mask: "9999" gives size 4, numeric, with mask
    // "9999;0;_", while a mask containing 'l' is not numeric. An empty mask or any other column
    // class leaves the default format.
    switch (codeColumnKind(table)) {
    case CodeColumn::Numeric:
        f.Numerico = true;
        f.ColunaNumerica = true;
        f.Tamanho = 10;
        f.EditMask = CutText(ConfigFormatoDaMultiunidade(), 20);
        break;
    case CodeColumn::Text: {
        const QString m = mask.trimmed();
        if (m.isEmpty())
            break;   // free text codes
        f.Tamanho = int(m.size());
        f.Numerico = !m.contains(QLatin1Char('l'));
        f.EditMask = CodigoEditMask(m);
        break;
    }
    case CodeColumn::Other:
        break;
    }
    return f;
}

const TFormatoDeCodigo &FormatoDoCliente()
{
    if (!g_formatoCliente)
        g_formatoCliente = FormatoDeCodigoDaTabela(QStringLiteral("Clientes"), ConfigClientesMascara());
    return *g_formatoCliente;
}

const TFormatoDeCodigo &FormatoDoFornecedor()
{
    if (!g_formatoFornecedor)
        g_formatoFornecedor = FormatoDeCodigoDaTabela(QStringLiteral("Fornecedores"), ConfigFornecedoresMascara());
    return *g_formatoFornecedor;
}

// Fills the cached settings that start-up uses. The two code formats are reset first, so they are
// recomputed from the current schema and masks even if an earlier call cached them; errors from
// reading the schema propagate to the caller.
void LoadStartupConfiguration()
{
    ConfigFormatoDoProduto();
    ConfigFormatoDaMultiunidade();
    SetCurrentNumberingRange(NumberingRange(UnidadeAtual()));
    ConfigCaixaAlta();
    ConfigSemAcentuacao();
    ConfigEnter();
    g_formatoCliente.reset();
    g_formatoFornecedor.reset();
    FormatoDoCliente();
    FormatoDoFornecedor();
}
