/*
 * Keeps per-process caches of single database rows (service orders, products, people, units,
 * sectors, payment forms and plans, accounts, banks, shifts, histories, computers, printers and
 * more) and the rules built on them: the current unit and default sector, the price and production
 * area of a product, and the order kinds read from configuration. Each InfoX function passes its
 * key to the generic lookup, which serves a cached record or calls a loader that runs a select and
 * fills the record through Row. Each cache is registered with RegisterCache under the table
 * identifiers whose changes must empty it. InvalidaCache releases the caches of one table and can
 * pass the table identifier to an announcer installed from outside.
 */
#include "core/records/lookups.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/records/config.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/mymessage.h"
#include "core/util/text.h"

#include <QHash>
#include <QPair>
#include <QVector>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// ---- generic cache ---------------------------------------------------------------------

template <typename K, typename R>
struct InfoCache {
    // The entry count that triggers emptying; the cache can hold capacity + 1 entries before the
    // next lookup clears it.
    explicit InfoCache(int cap) : capacity(cap) {}
    int capacity;
    QVector<QPair<K, R>> entries;   // entry 0: the blank record
    void clear() { entries.clear(); }
};

// The lookup of every family: empty the cache for a negative key or an overflow, search
// it, make the blank entry, and read a missing key with `load` (nullopt: no such row).
template <typename K, typename R, typename Load>
bool lookup(InfoCache<K, R> &cache, K key, bool negative, const K &zero, R &out, Load load)
{
    // A cache past its capacity is emptied whole rather than trimmed. With capacity 15, once the
    // blank entry and 15 codes are stored, the next lookup clears everything and starts again from
    // the blank entry. A negative key also empties it and is then treated as the zero key.
    if (negative || cache.entries.size() > cache.capacity) {
        cache.clear();
        if (negative)
            key = zero;
    }
    // Linear search; the zero key finds the blank entry here and returns false, so zero and
    // negative keys never reach the loader.
    for (const auto &e : std::as_const(cache.entries)) {
        if (e.first == key) {
            out = e.second;
            return !(key == zero);
        }
    }
    // Entry 0 is always the default-constructed record, so a caller's record is reset to blank on
    // every miss, even when the key has no row.
    if (cache.entries.isEmpty())
        cache.entries.append(qMakePair(zero, R{}));
    out = cache.entries.first().second;
    if (key == zero)
        return false;
    // A key with no row is not stored, so a missing code runs its select again on every call.
    std::optional<R> found = load(key);
    if (!found)
        return false;
    cache.entries.append(qMakePair(key, *found));
    out = *found;
    return true;
}

// Integer keys: any negative code clears the cache and yields the blank record; 0 yields the blank
// record without clearing.
template <typename R, typename Load>
bool lookupInt(InfoCache<qint64, R> &cache, qint64 key, R &out, Load load)
{
    return lookup(cache, key, key < 0, qint64(0), out, load);
}

// Text keys: "@" plays the role of a negative code and clears the cache. An empty code compares
// equal to QString() and gets the blank record.
template <typename R, typename Load>
bool lookupText(InfoCache<QString, R> &cache, const QString &key, R &out, Load load)
{
    return lookup(cache, key, key == QLatin1String("@"), QString(), out, load);
}

// ---- reading rows ----------------------------------------------------------------------

// Typed reads of the current row by column name (any case).
class Row {
public:
    // Wraps a dataset positioned on one row; it does not own the dataset and must not outlive it.
    explicit Row(const TDataSet *ds) : m_ds(ds) {}
    QVariant valueAt(const QString &n) const { return m_ds->fieldByName(n).value(); }
    // Reads by position in the select list; used where the select has joined or aliased columns.
    QVariant at(int i) const { return m_ds->value(i); }
    // Short texts hold at most 255 characters.
    QString shortTextAt(const QString &n) const { return CutText(DbToText(valueAt(n)), 255); }
    // Long texts are not truncated, unlike shortTextAt.
    QString memoAt(const QString &n) const { return DbToText(valueAt(n)); }
    int intAt(const QString &n) const { return DbToInt(valueAt(n)); }
    qint64 int64At(const QString &n) const { return DbToInt64(valueAt(n)); }
    double doubleAt(const QString &n) const { return DbToDouble(valueAt(n)); }
    bool boolAt(const QString &n) const { return DbToBool(valueAt(n)); }
    Currency currencyAt(const QString &n) const { return DbToCurrency(valueAt(n)); }
    QDateTime dateTimeAt(const QString &n) const { return DbToDateTime(valueAt(n)); }

private:
    const TDataSet *m_ds;
};

// A select run through a cached statement (prepared once, re-run with new values).
template <typename R, typename Fill>
std::optional<R> selectCached(TPersistentQuery &q, const QString &sql, const QVariantList &params, Fill fill)
{
    // A null dataset and an empty result both give nullopt. Only the first row is read, so the
    // WHERE clause must select at most one row.
    TDataSet *ds = OpenPersistent(q, sql, params);
    if (!ds || ds->isEmpty())
        return std::nullopt;
    ds->first();
    R r;
    fill(Row(ds), r);
    return r;
}

// A select run once and released.
template <typename R, typename Fill>
std::optional<R> selectOnce(const QString &sql, const QVariantList &params, Fill fill)
{
    // Each call opens its own dataset on the default connection; it is destroyed when the function
    // returns.
    TDataSet ds(DefaultConnection());
    ds.setSQL(sql);
    ds.setParamValues(params);
    try {
        ds.open();
    } catch (const EBrenvo &e) {
        // On failure the message and the statement text go to DumpFailedStatement, and the same
        // exception is rethrown to the caller.
        DumpFailedStatement(e.message(), sql);
        throw;
    }
    // No row gives nullopt, which lookup treats as "no such key".
    if (ds.isEmpty())
        return std::nullopt;
    ds.first();
    R r;
    fill(Row(&ds), r);
    return r;
}

// The first column of the first row, or an invalid QVariant when the select returns no row.
QVariant firstValue(const QString &sql, const QVariantList &params = QVariantList())
{
    const auto v = selectOnce<QVariant>(sql, params, [](const Row &row, QVariant &out) { out = row.at(0); });
    return v ? *v : QVariant();
}

// An empty abbreviation falls back to the first five characters of the name: "Cozinha" with no
// abbreviation gives "Cozin".
QString sigla(const QString &sigla, const QString &name) { return sigla.isEmpty() ? name.left(5) : sigla; }

// "\r\n" is replaced first so a Windows line break becomes one ';' and not two. "a\r\nb\nc" gives
// "a;b;c".
QString lineBreaksToSemicolons(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    text.replace(QLatin1Char('\r'), QLatin1Char(';'));
    return text;
}

// Numbers stored as text: " 42 " gives 42, and an empty or non-numeric text gives 0.
qint64 int64FromText(const QVariant &v)
{
    bool ok = false;
    const qint64 n = DbToText(v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// ---- caches ----------------------------------------------------------------------------

InfoCache<qint64, TInfoUnidade> g_unidades(255);
// One cache per record family. The capacity is the number of codes kept before the whole cache is
// emptied (see lookup).
InfoCache<qint64, TInfoSetor> g_setores(255);
InfoCache<qint64, TInfoCategoria> g_categorias(15);
InfoCache<qint64, TInfoFormaDePagamento> g_formas(15);
InfoCache<qint64, TInfoContaCorrente> g_contas(15);
InfoCache<qint64, TInfoBanco> g_bancos(15);
InfoCache<qint64, TInfoTurno> g_turnos(15);
InfoCache<qint64, TInfoCentroDeResultado> g_centros(15);
InfoCache<qint64, TInfoPlanoDePagamento> g_planos(15);
InfoCache<QString, TInfoHistorico> g_historicos(15);
InfoCache<qint64, TInfoProduto> g_produtos(255);
InfoCache<QPair<qint64, qint64>, TInfoProduto_Ambiente> g_produtosAmbientes(255);
InfoCache<qint64, TInfoComputador> g_computadores(15);
InfoCache<qint64, TInfoImpressora> g_impressoras(15);
InfoCache<QString, TInfoPessoa> g_clientes(16);
InfoCache<QString, TInfoPessoa> g_pessoas(16);
InfoCache<QString, TInfoGrupo> g_grupos(15);
InfoCache<qint64, TInfoAgenteCobrador> g_agentes(15);
InfoCache<qint64, TInfoTipoDeCliente> g_tiposDeCliente(15);
InfoCache<qint64, TInfoAtendimento> g_atendimentos(16);
InfoCache<qint64, TInfoTipoDeOcorrencia> g_tiposDeOcorrencia(15);
InfoCache<qint64, TInfoCheckIn> g_checkIns(15);
InfoCache<qint64, TInfoConexao> g_conexoes(15);
InfoCache<qint64, TInfoSessao> g_sessoes(15);

// Prepared statements kept for the whole process and reused by selectCached for the lookups run
// most often.
TPersistentQuery g_qAtendimento, g_qProduto, g_qProdutoAmbiente, g_qProdutoSetor, g_qCliente, g_qPessoa,
    g_qImpressora;

// These four hold values read once and kept until the "lookups.unidadeESetor" cache is released.
std::optional<int> g_unidadeAtual;
std::optional<int> g_setorPadrao;
// One slot per kind index 0 to 8, filled on first use by Modalidade.
std::array<TInfoModalidade, 9> g_modalidades{};
std::optional<TAInfoUnidadeAmbiente> g_unidadesAmbientes;
// Pairs of history type and analytic history code, in the order they were first found.
QList<QPair<int, QString>> g_historicosAnaliticos;
constexpr int kMaxHistoricosAnaliticos = 256;

// Who tells the other windows and stations that a table changed (set from above: the
// system messages); none, nothing is told.
std::function<void(int)> &announcer()
{
    // A function-local static, so it exists before any other static of this file calls it.
    static std::function<void(int)> announce;
    return announce;
}

// The families of InvalidaCache: each table identifier with its cache. Every family is
// registered as a cache of its table; what else holds rows of a table (the products'
// areas, the analytic histories, the compositions) registers under that table too.
struct Family {
    // The table identifier InvalidaCache and LookupCacheCount match against.
    TLookupTable table;
    const char *name;
    // Clear empties the family's cache; count reports its entry count, including the blank entry.
    std::function<void()> clear;
    std::function<int()> count;
};

template <typename K, typename R>
Family family(TLookupTable table, const char *name, InfoCache<K, R> &cache)
{
    // The lambdas capture a reference to a global cache, so they stay valid for the whole process.
    return Family{table, name, [&cache] { cache.clear(); }, [&cache] { return int(cache.entries.size()); }};
}

const std::vector<Family> &families()
{
    // Built once on first call. LookupCacheCount can only report caches listed here; the caches
    // registered separately in registerCaches are absent and report 0.
    static const std::vector<Family> list{
        family(tiUnidades, "lookups.unidades", g_unidades),
        family(tiSetores, "lookups.setores", g_setores),
        family(tiFormasDePagamento, "lookups.formasDePagamento", g_formas),
        family(tiContasCorrentes, "lookups.contasCorrentes", g_contas),
        family(tiBancos, "lookups.bancos", g_bancos),
        family(tiPlanosDePagamento, "lookups.planosDePagamento", g_planos),
        family(tiHistoricos, "lookups.historicos", g_historicos),
        family(tiProdutos, "lookups.produtos", g_produtos),
        family(tiPessoas, "lookups.pessoas", g_pessoas),
        family(tiClientes, "lookups.clientes", g_clientes),
        family(tiGrupos, "lookups.grupos", g_grupos),
        family(tiAgentesCobradores, "lookups.agentesCobradores", g_agentes),
        family(tiTiposDeCliente, "lookups.tiposDeCliente", g_tiposDeCliente),
        family(tiTiposDeOcorrencia, "lookups.tiposDeOcorrencia", g_tiposDeOcorrencia),
        family(tiAtendimentos, "lookups.atendimentos", g_atendimentos),
        family(tiCentrosDeResultado, "lookups.centrosDeResultado", g_centros),
        family(tiCategorias, "lookups.categorias", g_categorias),
        family(tiCheckIns, "lookups.checkIns", g_checkIns),
        family(tiComputadores, "lookups.computadores", g_computadores),
        family(tiImpressoras, "lookups.impressoras", g_impressoras),
    };
    return list;
}

bool registerCaches()
{
    // Each family's cache is registered under its own table, so releasing that table empties it.
    for (const Family &f : families())
        RegisterCache(f.name, f.clear, {f.table});
    // Sector and printer fall back on the product's; the areas hold the printers'
    // configurations too.
    RegisterCache("lookups.produtosAmbientes", [] { g_produtosAmbientes.clear(); }, {tiProdutos, tiImpressoras});
    RegisterCache("lookups.historicosAnaliticos", [] { g_historicosAnaliticos.clear(); }, {tiHistoricos});
    // No table identifier names these: they go with every cache.
    RegisterCache("lookups.turnos", [] { g_turnos.clear(); });
    RegisterCache("lookups.conexoes", [] { g_conexoes.clear(); });
    RegisterCache("lookups.sessoes", [] { g_sessoes.clear(); });
    // The values read once per process.
    RegisterCache("lookups.unidadeESetor", [] {
        // Resetting these makes the next UnidadeAtual, SetorPadrao, Modalidade or
        // UnidadesAmbientes call read the database again.
        g_unidadeAtual.reset();
        g_setorPadrao.reset();
        g_modalidades = {};
        g_unidadesAmbientes.reset();
    });
    return true;
}
// Runs the registration during static initialization of this file. It is defined after every cache
// above, so they are all constructed before it runs.
[[maybe_unused]] const bool g_registered = registerCaches();

// Kind codes of the kind indexes 0 to 8.
constexpr std::array<int, 9> kTipoDaModalidade{0, 0, 1, 2, 5, 4, 6, 7, 0};

// ---- person rows -----------------------------------------------------------------------

void fillPessoaComum(const Row &r, TInfoPessoa &p)
{
    // Shared by clients and people; it reads only columns named in kPessoaComum, so that list must
    // contain every column read here.
    p.PessoaID = r.shortTextAt(QStringLiteral("Código"));
    p.PessoaNome = r.shortTextAt(QStringLiteral("Nome"));
    p.Inclusao = r.dateTimeAt(QStringLiteral("DataDaInclusão"));
    p.Ativo = r.boolAt(QStringLiteral("Ativo"));
    p.UnidadeID = r.intAt(QStringLiteral("Unidade"));
    p.GrupoID = r.shortTextAt(QStringLiteral("Grupo"));
    // Only whether a password is set is kept; the text itself is not stored in the record.
    p.Senha = !r.memoAt(QStringLiteral("Senha")).isEmpty();
    p.Comissao = r.doubleAt(QStringLiteral("Comissão"));
    p.Desconto = r.doubleAt(QStringLiteral("Desconto"));
    p.Credito = r.currencyAt(QStringLiteral("Crédito"));
    p.Credito_Diario = r.currencyAt(QStringLiteral("Crédito_Diário"));
    p.DiaDoVencimento = r.intAt(QStringLiteral("DiaDoVencimento"));
    p.RazaoSocial = r.shortTextAt(QStringLiteral("RazãoSocial"));
    p.Endereco = r.shortTextAt(QStringLiteral("Endereço"));
    p.EnderecoNumero = r.intAt(QStringLiteral("EndereçoNúmero"));
    p.EnderecoComplemento = r.shortTextAt(QStringLiteral("EndereçoComplemento"));
    p.EnderecoBairro = r.shortTextAt(QStringLiteral("EndereçoBairro"));
    p.EnderecoCidade = r.shortTextAt(QStringLiteral("EndereçoCidade"));
    p.EnderecoUF = r.shortTextAt(QStringLiteral("EndereçoUF"));
    p.EnderecoCEP = r.intAt(QStringLiteral("EndereçoCEP"));
    p.EnderecoReferencia = r.shortTextAt(QStringLiteral("EndereçoReferência"));
    p.Telefones = r.shortTextAt(QStringLiteral("Telefones"));
    p.FAX = r.shortTextAt(QStringLiteral("FAX"));
    p.EMail = r.shortTextAt(QStringLiteral("EMail"));
    p.CPF = r.doubleAt(QStringLiteral("CPF"));
    p.CNPJ = r.doubleAt(QStringLiteral("CNPJ"));
    p.Contato = r.shortTextAt(QStringLiteral("Contato"));
    p.EncargosPersonalizados = r.boolAt(QStringLiteral("EncargosPersonalizados"));
    p.PercentualDeDesconto = r.doubleAt(QStringLiteral("PercentualDeDesconto"));
    p.DiasParaDesconto = r.intAt(QStringLiteral("DiasParaDesconto"));
    p.PercentualDeMulta = r.doubleAt(QStringLiteral("PercentualDeMulta"));
    p.DiasParaMulta = r.intAt(QStringLiteral("DiasParaMulta"));
    p.PercentualDeJuros = r.doubleAt(QStringLiteral("PercentualDeJuros"));
    p.PlanoDePagamentoID = r.intAt(QStringLiteral("PlanoDePagamento"));
}

// Column list shared by the client and person selects; each select appends its table's own columns
// after it.
const QString kPessoaComum = QStringLiteral(
    "Código, Nome, DataDaInclusão, Ativo, Unidade, Grupo, Senha, Comissão, Desconto, Crédito, Crédito_Diário,"
    " DiaDoVencimento, RazãoSocial, Endereço, EndereçoNúmero, EndereçoComplemento, EndereçoBairro, EndereçoCidade,"
    " EndereçoUF, EndereçoCEP, EndereçoReferência, Telefones, FAX, EMail, CPF, CNPJ, Contato, EncargosPersonalizados,"
    " PercentualDeDesconto, DiasParaDesconto, PercentualDeMulta, DiasParaMulta, PercentualDeJuros, PlanoDePagamento");

// ---- kind configuration ------------------------------------------------------------------

// "NOME=valor;NOME=valor": names compared in capitals and without accents; the first
// item of a name counts.
QHash<QString, QString> parseItems(const QString &text)
{
    // An empty text gives one empty part with no '=', so the result is empty.
    QHash<QString, QString> items;
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        // Parts without '=' are ignored. A value may itself contain '=', because only the first
        // one splits name from value.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Names are trimmed, passed through RemoveAccents and upper-cased, so "preço = 2" is
        // stored under "PRECO" with value "2".
        const QString name = RemoveAccents(part.left(eq).trimmed()).toUpper();
        // The first occurrence wins: in "ATIVO=1;ATIVO=0", ATIVO is "1".
        if (!name.isEmpty() && !items.contains(name))
            items.insert(name, part.mid(eq + 1).trimmed());
    }
    return items;
}

int intItem(const QHash<QString, QString> &items, const QString &name, int def)
{
    const auto it = items.constFind(name);
    // A missing name, an empty value or a value that is not an integer all give the default:
    // "PRECO=x" with default 0 gives 0.
    if (it == items.constEnd() || it->isEmpty())
        return def;
    bool ok = false;
    const int n = it->toInt(&ok);
    return ok ? n : def;
}

double numberItem(const QString &value)
{
    QString t = value.trimmed();
    // A comma decimal is accepted: "10,5" gives 10.5, and a value that still does not parse gives
    // 0.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? d : 0.0;
}

} // namespace

// ---- lookups ---------------------------------------------------------------------------

bool InfoAtendimento(qint32 numero, TInfoAtendimento &info, bool reportar)
{
    // A miss returns the blank record. The loader reads the row of the current unit, while the
    // cache is keyed by the service number alone.
    const bool found = lookupInt(g_atendimentos, numero, info, [](qint64 key) {
        // UnidadeAtual is read inside the loader, so it is only called when the row is not cached.
        const int unidade = UnidadeAtual();
        return selectCached<TInfoAtendimento>(
            g_qAtendimento,
            QStringLiteral("SELECT Atendimento, Status, Tipo, Ambiente, Preço, Produto, CheckIn, Setor, Vendedor, Corretor\n"
                           "FROM Atendimentos\n"
                           "WHERE (Unidade = :U) AND (Atendimento = :A)"),
            QVariantList{unidade, key}, [unidade](const Row &r, TInfoAtendimento &a) {
                // Valido marks a record read from the database; the blank entry keeps the default
                // value.
                a.Valido = true;
                a.Unidade = unidade;
                a.Atendimento = r.intAt(QStringLiteral("Atendimento"));
                a.Status = r.intAt(QStringLiteral("Status"));
                a.Tipo = r.intAt(QStringLiteral("Tipo"));
                a.Ambiente = r.intAt(QStringLiteral("Ambiente"));
                a.Preco = r.intAt(QStringLiteral("Preço"));
                a.Produto = r.intAt(QStringLiteral("Produto"));
                a.CheckIn = r.boolAt(QStringLiteral("CheckIn"));
                a.Setor = r.intAt(QStringLiteral("Setor"));
                a.Vendedor = r.int64At(QStringLiteral("Vendedor"));
                a.Corretor = r.int64At(QStringLiteral("Corretor"));
            });
    });
    // Only a positive number that was not found raises, and only when reportar is set; 0 and
    // negative numbers return the blank record silently.
    if (!found && numero > 0 && reportar)
        RaiseUserError(QStringLiteral("atendimento ") + FormatFloat(QStringLiteral("#000"), numero)
                       + QStringLiteral(" não cadastrado."));
    return found;
}

bool InfoProduto(qint32 codigo, TInfoProduto &info)
{
    // Products go through a prepared statement because the same select is repeated with different
    // codes.
    return lookupInt(g_produtos, codigo, info, [](qint64 key) {
        return selectCached<TInfoProduto>(
            g_qProduto,
            QStringLiteral("SELECT Código, Descrição, Ativo, Tipo, Status, UNA, UNAFator, UNE, Peso, Apelido, Categoria,"
                           " Tributação, Alíquota, IPI, PercentualDeCusto, Disponível, Comissionado, ComissaoPercentual,"
                           " Consignado, Fracionado, PercentualDeLucro, PreçoDeVenda, PreçoDeVenda2, PreçoDeVenda3,"
                           " PreçoDeVenda4, PreçoDeVenda5, PercentualDePerda, ImprimirAProdução, Observações,"
                           " Reajuste_Tolerância, ProdutoNCM, MontagemFracionada, MontagemFracionadaQDE, Observação1,"
                           " Observação2, Observação3, Observação4, Observação5, Observação6, Observação7, Observação8,"
                           " Venda_CSTA, Venda_CFOP\n"
                           "FROM Produtos\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoProduto &p) {
                p.Codigo = r.intAt(QStringLiteral("Código"));
                p.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                p.Ativo = r.boolAt(QStringLiteral("Ativo"));
                p.Tipo = r.shortTextAt(QStringLiteral("Tipo"));
                p.Status = r.intAt(QStringLiteral("Status"));
                p.UNA = r.shortTextAt(QStringLiteral("UNA"));
                p.UNAFator = r.doubleAt(QStringLiteral("UNAFator"));
                p.UN = r.shortTextAt(QStringLiteral("UNE"));
                p.Peso = r.doubleAt(QStringLiteral("Peso"));
                p.Apelido = r.shortTextAt(QStringLiteral("Apelido"));
                p.Categoria = r.intAt(QStringLiteral("Categoria"));
                p.Tributacao = r.shortTextAt(QStringLiteral("Tributação"));
                p.Aliquota = r.doubleAt(QStringLiteral("Alíquota"));
                p.IPI = r.doubleAt(QStringLiteral("IPI"));
                p.PercentualDeCusto = r.doubleAt(QStringLiteral("PercentualDeCusto"));
                p.Disponivel = r.boolAt(QStringLiteral("Disponível"));
                p.Comissionado = r.boolAt(QStringLiteral("Comissionado"));
                p.ComissaoPercentual = r.doubleAt(QStringLiteral("ComissaoPercentual"));
                p.Consignado = r.boolAt(QStringLiteral("Consignado"));
                p.Fracionado = r.boolAt(QStringLiteral("Fracionado"));
                p.PercentualDeLucro = r.doubleAt(QStringLiteral("PercentualDeLucro"));
                // PrecosDeVenda[0] comes from PreçoDeVenda, and entries 1 to 4 come from
                // PreçoDeVenda2 to PreçoDeVenda5.
                p.PrecosDeVenda[0] = r.currencyAt(QStringLiteral("PreçoDeVenda"));
                for (int i = 2; i <= 5; ++i)
                    p.PrecosDeVenda[i - 1] = r.currencyAt(QStringLiteral("PreçoDeVenda%1").arg(i));
                p.PercentualDePerda = r.doubleAt(QStringLiteral("PercentualDePerda"));
                p.ImprimirAProducao = r.boolAt(QStringLiteral("ImprimirAProdução"));
                p.Observacoes = r.shortTextAt(QStringLiteral("Observações"));
                p.Reajuste_Tolerancia = r.doubleAt(QStringLiteral("Reajuste_Tolerância"));
                p.ProdutoNCM = r.shortTextAt(QStringLiteral("ProdutoNCM"));
                // MaiorPreco is taken from a Status bit, not from the Fracionado column read
                // above.
                p.MaiorPreco = (p.Status & kStatusProdutoFracionado) != 0;
                p.MontagemFracionada = r.boolAt(QStringLiteral("MontagemFracionada"));
                p.MontagemFracionadaQDE = r.intAt(QStringLiteral("MontagemFracionadaQDE"));
                for (int i = 1; i <= 8; ++i)
                    p.AObservacoes[i - 1] = r.intAt(QStringLiteral("Observação%1").arg(i));
                p.Venda_CSTA = r.intAt(QStringLiteral("Venda_CSTA"));
                p.Venda_CFOP = r.intAt(QStringLiteral("Venda_CFOP"));
            });
    });
}

bool InfoCliente(const QString &codigo, TInfoPessoa &info)
{
    // Clients and people are separate caches with separate statements; a code found in one says
    // nothing about the other.
    return lookupText(g_clientes, codigo, info, [](const QString &key) {
        return selectCached<TInfoPessoa>(
            g_qCliente,
            QStringLiteral("SELECT ") + kPessoaComum + QStringLiteral(", AgenteCobrador, TipoDeCliente\n"
                                                                      "FROM Clientes\n"
                                                                      "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPessoa &p) {
                fillPessoaComum(r, p);
                p.AgenteCobradorID = r.intAt(QStringLiteral("AgenteCobrador"));
                p.TipoDeClienteID = r.intAt(QStringLiteral("TipoDeCliente"));
            });
    });
}

bool InfoPessoa(const QString &codigo, TInfoPessoa &info)
{
    // People are read from Fornecedores, with the person-only columns appended to the shared list.
    return lookupText(g_pessoas, codigo, info, [](const QString &key) {
        return selectCached<TInfoPessoa>(
            g_qPessoa,
            QStringLiteral("SELECT ") + kPessoaComum
                + QStringLiteral(", Apelido, Usuário, Vendedor, Dependentes, ISS, OutrasReceitas\n"
                                 "FROM Fornecedores\n"
                                 "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPessoa &p) {
                fillPessoaComum(r, p);
                const QString apelido = r.shortTextAt(QStringLiteral("Apelido"));
                // An empty nickname falls back to the name.
                p.PessoaApelido = apelido.isEmpty() ? p.PessoaNome : apelido;
                p.Usuario = r.boolAt(QStringLiteral("Usuário"));
                p.Vendedor = r.boolAt(QStringLiteral("Vendedor"));
                p.Dependentes = r.currencyAt(QStringLiteral("Dependentes"));
                p.ISS = r.currencyAt(QStringLiteral("ISS"));
                p.OutrasReceitas = r.currencyAt(QStringLiteral("OutrasReceitas"));
            });
    });
}

bool InfoUnidade(int codigo, TInfoUnidade &info)
{
    // Units, sectors and most other families use selectOnce, which opens a new dataset for each
    // miss.
    return lookupInt(g_unidades, codigo, info, [](qint64 key) {
        return selectOnce<TInfoUnidade>(
            QStringLiteral("SELECT Código, Nome, Sigla, Ativo, Regras, RazãoSocial FROM Unidades WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoUnidade &u) {
                u.UnidadeID = r.intAt(QStringLiteral("Código"));
                u.UnidadeNome = r.shortTextAt(QStringLiteral("Nome"));
                // RazaoSocial falls back to the name, and InfoAgenteCobrador later uses it for an
                // empty Cedente.
                u.UnidadeSigla = sigla(r.shortTextAt(QStringLiteral("Sigla")), u.UnidadeNome);
                const QString razao = r.shortTextAt(QStringLiteral("RazãoSocial"));
                u.RazaoSocial = razao.isEmpty() ? u.UnidadeNome : razao;
                u.Ativo = r.boolAt(QStringLiteral("Ativo"));
                // Regras is parsed from text with int64FromText, so a non-numeric value becomes 0.
                u.Regras = int64FromText(r.valueAt(QStringLiteral("Regras")));
            });
    });
}

bool InfoSetor(int codigo, TInfoSetor &info)
{
    // The sector keeps its Unidade; sector codes are looked up without regard to the current unit.
    return lookupInt(g_setores, codigo, info, [](qint64 key) {
        return selectOnce<TInfoSetor>(QStringLiteral("SELECT Código, Descrição, Sigla, Unidade FROM Setores WHERE Código = :C"),
                                      QVariantList{key}, [](const Row &r, TInfoSetor &s) {
                                          s.SetorID = r.intAt(QStringLiteral("Código"));
                                          s.SetorNome = r.shortTextAt(QStringLiteral("Descrição"));
                                          s.SetorSigla = sigla(r.shortTextAt(QStringLiteral("Sigla")), s.SetorNome);
                                          s.Unidade = r.intAt(QStringLiteral("Unidade"));
                                      });
    });
}

bool InfoCategoria(int codigo, TInfoCategoria &info)
{
    // Categories use the small capacity of 15 codes.
    return lookupInt(g_categorias, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCategoria>(QStringLiteral("SELECT Código, Descrição, Sigla FROM Categorias WHERE Código = :C"),
                                          QVariantList{key}, [](const Row &r, TInfoCategoria &c) {
                                              c.Codigo = r.intAt(QStringLiteral("Código"));
                                              c.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                                              c.Sigla = r.shortTextAt(QStringLiteral("Sigla"));
                                          });
    });
}

bool InfoFormaDePagamento(int codigo, TInfoFormaDePagamento &info)
{
    // The LEFT JOIN adds the current unit's account, supplier and fee; with no row for this unit
    // those columns are NULL and the form is still found. The cache key is the form code alone.
    return lookupInt(g_formas, codigo, info, [](qint64 key) {
        return selectOnce<TInfoFormaDePagamento>(
            QStringLiteral("SELECT F.Código, F.Descrição, F.Ativo, F.Sigla, F.Espécie, F.Troco, F.Máscara, F.Administradora,"
                           " F.Tipo, F.Efetivar, U.ContaCorrente, U.Fornecedor, U.Taxa\n"
                           "FROM FormasDePagamento F\n"
                           "LEFT JOIN Unidades_FormasDePagamento U ON (U.Unidade = :U) AND (F.Código = U.FormaDePagamento)\n"
                           "WHERE F.Código = :C"),
            QVariantList{UnidadeAtual(), key}, [](const Row &r, TInfoFormaDePagamento &f) {
                f.FormaDePagamentoID = r.intAt(QStringLiteral("Código"));
                f.FormaDePagamentoNome = r.shortTextAt(QStringLiteral("Descrição"));
                f.Ativo = r.boolAt(QStringLiteral("Ativo"));
                f.Sigla = sigla(r.shortTextAt(QStringLiteral("Sigla")), f.FormaDePagamentoNome);
                f.Especie = r.intAt(QStringLiteral("Espécie"));
                // A zero species is taken from the code for codes 1 to 4 and 9: form 3 with
                // Espécie 0 gets species 3. Other codes keep 0.
                const int code = f.FormaDePagamentoID;
                if (f.Especie == 0 && ((code >= 1 && code <= 4) || code == 9))
                    f.Especie = code;
                // Species 1 always allows change, whatever the Troco column holds.
                f.Troco = f.Especie == 1 || r.boolAt(QStringLiteral("Troco"));
                f.Mascara = r.shortTextAt(QStringLiteral("Máscara"));
                f.Administradora = r.intAt(QStringLiteral("Administradora"));
                f.Tipo = r.intAt(QStringLiteral("Tipo"));
                const QVariant efetivar = r.valueAt(QStringLiteral("Efetivar"));
                // Efetivar is decided in order: species 1 is always true; a NULL column gives
                // false for species 2, 3, 4, 9 and 12 and true otherwise; a non-NULL column is
                // used as read. Form 3 above with a NULL column gets false.
                if (f.Especie == 1) {
                    f.Efetivar = true;
                } else if (DbIsNull(efetivar)) {
                    const int e = f.Especie;
                    f.Efetivar = !(e == 2 || e == 3 || e == 4 || e == 9 || e == 12);
                } else {
                    f.Efetivar = DbToBool(efetivar);
                }
                f.ContaCorrente = r.intAt(QStringLiteral("ContaCorrente"));
                f.CR_EditMask = FormaDePagamentoEditMask(f.Mascara);
                // The supplier is read as text, converted to 64 bits, then narrowed to 32 bits.
                f.Fornecedor = qint32(int64FromText(r.valueAt(QStringLiteral("Fornecedor"))));
                f.Taxa = r.doubleAt(QStringLiteral("Taxa"));
            });
    });
}

bool InfoContaCorrente(int codigo, TInfoContaCorrente &info)
{
    return lookupInt(g_contas, codigo, info, [](qint64 key) {
        return selectOnce<TInfoContaCorrente>(
            QStringLiteral("SELECT Código, Descrição, Ativo, Tipo, Sigla, Banco, Agência, Conta, Proprietário, Parâmetros\n"
                           "FROM ContasCorrentes\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoContaCorrente &c) {
                c.Codigo = r.intAt(QStringLiteral("Código"));
                c.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                c.Ativo = r.boolAt(QStringLiteral("Ativo"));
                c.Tipo = r.shortTextAt(QStringLiteral("Tipo"));
                c.Sigla = r.shortTextAt(QStringLiteral("Sigla"));
                c.Banco = r.intAt(QStringLiteral("Banco"));
                c.Agencia = r.shortTextAt(QStringLiteral("Agência"));
                c.Conta = r.shortTextAt(QStringLiteral("Conta"));
                c.Proprietario = r.shortTextAt(QStringLiteral("Proprietário"));
                // Parameter lines become one ';'-separated text.
                c.Parametros = lineBreaksToSemicolons(r.memoAt(QStringLiteral("Parâmetros")));
            });
    });
}

bool InfoBanco(int codigo, TInfoBanco &info)
{
    return lookupInt(g_bancos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoBanco>(QStringLiteral("SELECT Código, Descrição FROM Bancos WHERE Código = :C"), QVariantList{key},
                                      [](const Row &r, TInfoBanco &b) {
                                          b.Codigo = r.intAt(QStringLiteral("Código"));
                                          b.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                                      });
    });
}

bool InfoTurno(int codigo, TInfoTurno &info)
{
    // Shifts are read from Turnos2. This cache is registered without a table, so only a full cache
    // release empties it.
    return lookupInt(g_turnos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoTurno>(
            QStringLiteral("SELECT Código, Descrição, Regras, Início, Conclusão FROM Turnos2 WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoTurno &t) {
                t.Codigo = r.intAt(QStringLiteral("Código"));
                t.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                t.Regras = r.int64At(QStringLiteral("Regras"));
                t.Inicio = r.dateTimeAt(QStringLiteral("Início"));
                t.Conclusao = r.dateTimeAt(QStringLiteral("Conclusão"));
            });
    });
}

bool InfoCentroDeResultado(int codigo, TInfoCentroDeResultado &info)
{
    // Cost centres follow the same pattern, with a capacity of 15.
    return lookupInt(g_centros, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCentroDeResultado>(
            QStringLiteral("SELECT Código, Descrição, Ativo FROM CentrosDeResultado WHERE Código = :C"), QVariantList{key},
            [](const Row &r, TInfoCentroDeResultado &c) {
                c.Codigo = r.intAt(QStringLiteral("Código"));
                c.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                c.Ativo = r.boolAt(QStringLiteral("Ativo"));
            });
    });
}

bool InfoPlanoDePagamento(int codigo, TInfoPlanoDePagamento &info)
{
    // Payment plans are looked up by code alone, with no filter by unit.
    return lookupInt(g_planos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoPlanoDePagamento>(
            QStringLiteral("SELECT Código, Descrição, Ativo, Crédito, Contas, Comissionado, Parcelas, Entrada, Dias, Dias2,"
                           " Juros, ValorMínimo, PercentualDaEntrada, FormaDePagamento, TEF, TEF_TipoDeTransação,"
                           " Imprimir_Assinatura, Imprimir_ViaAdicional, ViasAdicionais\n"
                           "FROM PlanosDePagamento\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPlanoDePagamento &p) {
                p.Codigo = r.intAt(QStringLiteral("Código"));
                p.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                p.Ativo = r.boolAt(QStringLiteral("Ativo"));
                p.Credito = r.boolAt(QStringLiteral("Crédito"));
                p.Contas = r.boolAt(QStringLiteral("Contas"));
                p.Comissionado = r.boolAt(QStringLiteral("Comissionado"));
                p.Parcelas = r.intAt(QStringLiteral("Parcelas"));
                p.Entrada = r.boolAt(QStringLiteral("Entrada"));
                p.Dias = r.intAt(QStringLiteral("Dias"));
                p.Dias2 = r.intAt(QStringLiteral("Dias2"));
                p.Juros = r.doubleAt(QStringLiteral("Juros"));
                p.ValorMinimo = r.currencyAt(QStringLiteral("ValorMínimo"));
                p.PercentualDaEntrada = r.doubleAt(QStringLiteral("PercentualDaEntrada"));
                p.FormaDePagamento = r.intAt(QStringLiteral("FormaDePagamento"));
                p.TEF = r.boolAt(QStringLiteral("TEF"));
                p.TEF_TipoDeTransacao = r.intAt(QStringLiteral("TEF_TipoDeTransação"));
                p.Imprimir_Assinatura = r.boolAt(QStringLiteral("Imprimir_Assinatura"));
                p.Imprimir_ViaAdicional = r.boolAt(QStringLiteral("Imprimir_ViaAdicional"));
                p.ViasAdicionais = r.intAt(QStringLiteral("ViasAdicionais"));
            });
    });
}

bool InfoHistorico(const QString &codigo, TInfoHistorico &info)
{
    // Histories have text codes, so "@" clears this cache and an empty code gives the blank
    // record.
    return lookupText(g_historicos, codigo, info, [](const QString &key) {
        return selectOnce<TInfoHistorico>(
            QStringLiteral("SELECT Código, Descrição, Regras, Sigla, Nível, Analítico, Tipo, Natureza, EMail\n"
                           "FROM Históricos\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoHistorico &h) {
                h.Codigo = r.shortTextAt(QStringLiteral("Código"));
                h.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                // The Regras column is stored in Regras2.
                h.Regras2 = r.int64At(QStringLiteral("Regras"));
                h.Sigla = sigla(r.shortTextAt(QStringLiteral("Sigla")), h.Descricao);
                h.Nivel = r.intAt(QStringLiteral("Nível"));
                h.Analitico = r.boolAt(QStringLiteral("Analítico"));
                h.Tipo = r.intAt(QStringLiteral("Tipo"));
                h.Natureza = r.intAt(QStringLiteral("Natureza"));
                h.EMail = r.shortTextAt(QStringLiteral("EMail"));
            });
    });
}

bool InfoComputador(qint32 codigo, TInfoComputador &info)
{
    // Computers keep their unit, sector, account, shift and printer settings, read by code.
    return lookupInt(g_computadores, codigo, info, [](qint64 key) {
        return selectOnce<TInfoComputador>(
            QStringLiteral("SELECT Código, Descrição, Unidade, Setor, ContaCorrente, Computador, Tipo, Turno, Impressora,"
                           " ImpressoraFiscal, ImpressoraDaNotaFiscal, ECFModeloACBR, ECFPorta, ECFVelocidade\n"
                           "FROM Computadores\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoComputador &c) {
                c.Codigo = r.intAt(QStringLiteral("Código"));
                c.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                c.Unidade = r.intAt(QStringLiteral("Unidade"));
                c.Setor = r.intAt(QStringLiteral("Setor"));
                c.ContaCorrente = r.intAt(QStringLiteral("ContaCorrente"));
                c.Computador_Nome = r.shortTextAt(QStringLiteral("Computador"));
                c.Tipo = r.intAt(QStringLiteral("Tipo"));
                c.Turno = r.intAt(QStringLiteral("Turno"));
                c.Impressora = r.shortTextAt(QStringLiteral("Impressora"));
                c.ImpressoraFiscal = r.intAt(QStringLiteral("ImpressoraFiscal"));
                c.ImpressoraDaNotaFiscal = r.shortTextAt(QStringLiteral("ImpressoraDaNotaFiscal"));
                c.ECFModeloACBR = r.intAt(QStringLiteral("ECFModeloACBR"));
                c.ECFPorta = r.shortTextAt(QStringLiteral("ECFPorta"));
                c.ECFVelocidade = r.intAt(QStringLiteral("ECFVelocidade"));
            });
    });
}

bool InfoImpressora(qint32 codigo, TInfoImpressora &info)
{
    // Printers use a prepared statement, since ProdutoAmbiente may look one up for each
    // product-area miss.
    return lookupInt(g_impressoras, codigo, info, [](qint64 key) {
        return selectCached<TInfoImpressora>(
            g_qImpressora,
            QStringLiteral("SELECT Código, Descrição, Unidade, Setor, Configuração FROM Impressoras WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoImpressora &i) {
                i.Codigo = r.intAt(QStringLiteral("Código"));
                i.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                i.Unidade = r.intAt(QStringLiteral("Unidade"));
                i.Setor = r.intAt(QStringLiteral("Setor"));
                i.Configuracao = r.shortTextAt(QStringLiteral("Configuração"));
            });
    });
}

bool InfoGrupo(const QString &codigo, TInfoGrupo &info)
{
    // Groups have text codes, like histories.
    return lookupText(g_grupos, codigo, info, [](const QString &key) {
        return selectOnce<TInfoGrupo>(QStringLiteral("SELECT Código, Descrição, Regras FROM Grupos WHERE Código = :C"),
                                      QVariantList{key}, [](const Row &r, TInfoGrupo &g) {
                                          g.Codigo = r.shortTextAt(QStringLiteral("Código"));
                                          g.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                                          g.Regras2 = r.int64At(QStringLiteral("Regras"));
                                      });
    });
}

bool InfoAgenteCobrador(int codigo, TInfoAgenteCobrador &info)
{
    return lookupInt(g_agentes, codigo, info, [](qint64 key) {
        // The defaults below are applied to the loaded record before lookup caches it, so cached
        // copies already carry them.
        auto found = selectOnce<TInfoAgenteCobrador>(
            QStringLiteral("SELECT Código, Descrição, TipoDeCobrança, FormaDeEnvio, FormaDeEnvio_Layout, Banco, Agência,"
                           " DVAgência, TipoDeConta, Conta, DVConta, CódigoDoCedente, Carteira, LocalDePagamento, Cedente,"
                           " Aceite, Espécie, Instrução, Moeda, Mensagem, Parâmetros, UsoDoBanco, NSA, PNB, UNB, ContaCorrente\n"
                           "FROM AgentesCobradores\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoAgenteCobrador &a) {
                a.Codigo = r.intAt(QStringLiteral("Código"));
                a.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                a.TipoDeCobranca = r.intAt(QStringLiteral("TipoDeCobrança"));
                a.FormaDeEnvio = r.intAt(QStringLiteral("FormaDeEnvio"));
                a.FormaDeEnvio_Layout = r.shortTextAt(QStringLiteral("FormaDeEnvio_Layout"));
                a.Banco = r.intAt(QStringLiteral("Banco"));
                a.Agencia = r.shortTextAt(QStringLiteral("Agência"));
                a.DVAgencia = r.shortTextAt(QStringLiteral("DVAgência"));
                a.TipoDeConta = r.intAt(QStringLiteral("TipoDeConta"));
                a.Conta = r.shortTextAt(QStringLiteral("Conta"));
                a.DVConta = r.shortTextAt(QStringLiteral("DVConta"));
                a.CodigoDoCedente = r.shortTextAt(QStringLiteral("CódigoDoCedente"));
                a.Carteira = r.shortTextAt(QStringLiteral("Carteira"));
                a.LocalDePagamento = r.shortTextAt(QStringLiteral("LocalDePagamento"));
                a.Cedente = r.shortTextAt(QStringLiteral("Cedente"));
                a.Aceite = r.shortTextAt(QStringLiteral("Aceite"));
                a.Especie = r.shortTextAt(QStringLiteral("Espécie"));
                a.Instrucao = r.memoAt(QStringLiteral("Instrução"));
                a.Moeda2 = r.shortTextAt(QStringLiteral("Moeda"));
                a.Mensagem = r.memoAt(QStringLiteral("Mensagem"));
                a.Parametros = lineBreaksToSemicolons(r.memoAt(QStringLiteral("Parâmetros")));
                a.UsoDoBanco = r.shortTextAt(QStringLiteral("UsoDoBanco"));
                a.NSA = r.intAt(QStringLiteral("NSA"));
                a.PNB = r.intAt(QStringLiteral("PNB"));
                a.UNB = r.intAt(QStringLiteral("UNB"));
                a.ContaCorrenteID = r.intAt(QStringLiteral("ContaCorrente"));
            });
        // Each empty text field gets a fixed default text; a field read with a value is left as it
        // is.
        if (found) {
            TInfoAgenteCobrador &a = *found;
            if (a.LocalDePagamento.isEmpty())
                a.LocalDePagamento = QStringLiteral("PAGÁVEL EM QUALQUER BANCO ATÉ O VENCIMENTO");
            if (a.Aceite.isEmpty())
                a.Aceite = QStringLiteral("N");
            if (a.Especie.isEmpty())
                a.Especie = QStringLiteral("DM");
            if (a.Moeda2.isEmpty())
                a.Moeda2 = QStringLiteral("R$");
            // An empty Cedente takes the current unit's RazaoSocial, which itself falls back to
            // the unit's name. This can run a unit select inside the collector's loader.
            if (a.Cedente.isEmpty()) {
                TInfoUnidade u;
                InfoUnidade(UnidadeAtual(), u);
                a.Cedente = u.RazaoSocial;
            }
            if (!a.Parametros.isEmpty()) {
                // Each ';'-separated parameter becomes one integer, in order. An item that does
                // not parse becomes 0, so "5;x;7" gives 5, 0, 7.
                const QStringList items = a.Parametros.split(QLatin1Char(';'));
                for (const QString &item : items)
                    a.AParametrosInt << item.trimmed().toLongLong();
            }
        }
        return found;
    });
}

bool InfoTipoDeCliente(int codigo, TInfoTipoDeCliente &info)
{
    // Client types are read by code with no unit filter.
    return lookupInt(g_tiposDeCliente, codigo, info, [](qint64 key) {
        return selectOnce<TInfoTipoDeCliente>(
            QStringLiteral("SELECT Código, Descrição, Regras, Desconto, Status, Preço FROM TiposDeCliente WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoTipoDeCliente &t) {
                t.Codigo = r.intAt(QStringLiteral("Código"));
                t.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                t.Regras = r.int64At(QStringLiteral("Regras"));
                t.Desconto = r.doubleAt(QStringLiteral("Desconto"));
                t.Status = r.intAt(QStringLiteral("Status"));
                t.Preco = r.intAt(QStringLiteral("Preço"));
            });
    });
}

bool InfoTipoDeOcorrencia(int codigo, TInfoTipoDeOcorrencia &info)
{
    const bool found = lookupInt(g_tiposDeOcorrencia, codigo, info, [](qint64 key) {
        return selectOnce<TInfoTipoDeOcorrencia>(
            QStringLiteral("SELECT Código, Descrição, Status, Regras, Tipo, Agendar, Adimplente, Produção\n"
                           "FROM TiposDeOcorrência\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoTipoDeOcorrencia &t) {
                t.Codigo = r.intAt(QStringLiteral("Código"));
                t.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                t.Status = r.intAt(QStringLiteral("Status"));
                t.Regras = r.int64At(QStringLiteral("Regras"));
                t.Tipo = r.intAt(QStringLiteral("Tipo"));
                t.Agendar = r.boolAt(QStringLiteral("Agendar"));
                t.Adimplente = r.boolAt(QStringLiteral("Adimplente"));
                t.Producao = r.boolAt(QStringLiteral("Produção"));
            });
    });
    // Unlike most lookups, a missing positive code throws an EBrenvo error instead of returning
    // false.
    if (!found && codigo > 0)
        throw EBrenvo(QStringLiteral("Tipo de Ocorrência %1 não encontrado.").arg(codigo));
    return found;
}

bool InfoCheckIn(int codigo, TInfoCheckIn &info)
{
    // Check-ins are cached by code with a capacity of 15.
    return lookupInt(g_checkIns, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCheckIn>(
            QStringLiteral("SELECT Código, Descrição, Ativo, Regras, Tipo, Ingresso, Ingresso_Preço, Crédito, Consumação, Sexo\n"
                           "FROM CheckIns\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoCheckIn &c) {
                c.Codigo = r.intAt(QStringLiteral("Código"));
                c.Descricao = r.shortTextAt(QStringLiteral("Descrição"));
                c.Ativo = r.boolAt(QStringLiteral("Ativo"));
                c.Regras = r.int64At(QStringLiteral("Regras"));
                c.Tipo = r.intAt(QStringLiteral("Tipo"));
                c.Ingresso = r.intAt(QStringLiteral("Ingresso"));
                c.Ingresso_Preco = r.currencyAt(QStringLiteral("Ingresso_Preço"));
                c.Credito = r.currencyAt(QStringLiteral("Crédito"));
                c.Consumacao = r.currencyAt(QStringLiteral("Consumação"));
                c.Sexo = r.intAt(QStringLiteral("Sexo"));
            });
    });
}

bool InfoConexao(qint32 codigo, TInfoConexao &info)
{
    return lookupInt(g_conexoes, codigo, info, [](qint64 key) {
        // The inner join on Fornecedores means a connection whose user is not there gives no row,
        // and the lookup returns false. The session comes from a LEFT JOIN and can be NULL.
        return selectOnce<TInfoConexao>(
            QStringLiteral("SELECT C.Código, C.Usuário, U.Nome, C.Computador, X.Sessão\n"
                           "FROM Conexões C\n"
                           "JOIN Fornecedores U ON C.Usuário = U.Código\n"
                           "LEFT JOIN Sessões_Conexões X ON C.Código = X.Conexão\n"
                           "WHERE C.Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoConexao &c) {
                // Columns are read by position, 0 to 4 in select order, because the select joins
                // tables.
                c.Conexao = DbToInt(r.at(0));
                c.Usuario = CutText(DbToText(r.at(1)), 255);
                c.Usuario_Nome = CutText(DbToText(r.at(2)), 255);
                c.Computador = DbToInt(r.at(3));
                c.Sessao = DbToInt(r.at(4));
            });
    });
}

bool InfoSessao(qint32 codigo, TInfoSessao &info)
{
    return lookupInt(g_sessoes, codigo, info, [](qint64 key) {
        // Sessions are read from the view vwSessoes. Like shifts and connections, this cache is
        // emptied only by a full release.
        return selectOnce<TInfoSessao>(
            QStringLiteral("SELECT SessaoID, Inclusao, Status, ComputadorID, UnidadeID, ECFID, ContaCorrenteID, TurnoID,"
                           " Conclusao\n"
                           "FROM vwSessoes\n"
                           "WHERE SessaoID = :C"),
            QVariantList{key}, [](const Row &r, TInfoSessao &s) {
                s.SessaoID = r.intAt(QStringLiteral("SessaoID"));
                s.Inclusao = r.dateTimeAt(QStringLiteral("Inclusao"));
                s.Status = r.intAt(QStringLiteral("Status"));
                s.ComputadorID = r.intAt(QStringLiteral("ComputadorID"));
                s.UnidadeID = r.intAt(QStringLiteral("UnidadeID"));
                s.ECFID = r.intAt(QStringLiteral("ECFID"));
                s.ContaCorrenteID = r.intAt(QStringLiteral("ContaCorrenteID"));
                s.TurnoID = r.intAt(QStringLiteral("TurnoID"));
                s.Conclusao = r.dateTimeAt(QStringLiteral("Conclusao"));
            });
    });
}

// ---- rules -------------------------------------------------------------------------------

int UnidadeAtual()
{
    // Read once per process: the unit of this computer's row, and if that is 0 the lowest unit
    // code.
    if (!g_unidadeAtual) {
        int unidade = DbToInt(firstValue(QStringLiteral("SELECT Unidade FROM Computadores WHERE Código = :C"),
                                         QVariantList{AppState.ComputerID}));
        // A computer with no unit, or no Computadores row, gets the lowest unit code.
        if (unidade == 0)
            unidade = DbToInt(firstValue(QStringLiteral("SELECT Código FROM Unidades ORDER BY Código")));
        g_unidadeAtual = unidade;
    }
    return *g_unidadeAtual;
}

int SetorPadrao()
{
    // Same pattern as UnidadeAtual: this computer's sector, else the lowest sector code.
    if (!g_setorPadrao) {
        int setor = DbToInt(firstValue(QStringLiteral("SELECT Setor FROM Computadores WHERE Código = :C"),
                                       QVariantList{AppState.ComputerID}));
        if (setor == 0)
            setor = DbToInt(firstValue(QStringLiteral("SELECT Código FROM Setores ORDER BY Código")));
        g_setorPadrao = setor;
    }
    return *g_setorPadrao;
}

bool ProdutoAmbiente(qint32 produto, int ambiente, TInfoProduto_Ambiente &info)
{
    // The zero pair is both the blank key and the cache's entry 0.
    const QPair<qint64, qint64> zero(0, 0);
    // Any product code at or below 0 maps to the zero pair, so the area is ignored and the blank
    // record is returned. A negative code also clears the cache.
    const QPair<qint64, qint64> key = produto > 0 ? qMakePair(qint64(produto), qint64(ambiente)) : zero;
    // The loader always returns a record, so any positive product code is cached and reported as
    // found, even when neither table has a row.
    return lookup(g_produtosAmbientes, key, produto < 0, zero, info, [](const QPair<qint64, qint64> &k) {
        const int unidade = UnidadeAtual();
        struct SetorImpressora {
            int setor = 0;
            qint32 impressora = 0;
            bool definida = false;   // the printer column is not NULL
        };
        const auto fill = [](const Row &r, SetorImpressora &si) {
            si.setor = r.intAt(QStringLiteral("Setor"));
            const QVariant impressora = r.valueAt(QStringLiteral("Impressora"));
            si.impressora = DbToInt(impressora);
            si.definida = !DbIsNull(impressora);
        };
        // The product-area row for the current unit; with no row, every field takes its zero
        // default.
        SetorImpressora found = selectCached<SetorImpressora>(g_qProdutoAmbiente,
                                                              QStringLiteral("SELECT Setor, Impressora\n"
                                                                             "FROM Produtos_Ambientes\n"
                                                                             "WHERE\n"
                                                                             "  (Produto = :P) AND\n"
                                                                             "  (Unidade = :U) AND\n"
                                                                             "  (Ambiente = :A)"),
                                                              QVariantList{k.first, unidade, k.second}, fill)
                                    .value_or(SetorImpressora{});
        // definida records whether the printer column was non-NULL. A printer column holding 0
        // still counts as defined.
        bool definida = found.definida;
        // A zero sector or printer in the area row is filled from the product's own row. For
        // example, an area row with sector 0 and printer 5, and a product with sector 3, gives
        // sector 3 and printer 5.
        if (found.setor == 0 || found.impressora == 0) {
            const SetorImpressora doProduto =
                selectCached<SetorImpressora>(g_qProdutoSetor,
                                              QStringLiteral("SELECT Setor, Impressora\n"
                                                             "FROM Produtos\n"
                                                             "WHERE Código = :P"),
                                              QVariantList{k.first}, fill)
                    .value_or(SetorImpressora{});
            if (found.setor == 0)
                found.setor = doProduto.setor;
            if (found.impressora == 0)
                found.impressora = doProduto.impressora;
            // definida is taken from the product only when the area's printer column was NULL or
            // missing.
            if (!definida)
                definida = doProduto.definida;
        }
        TInfoProduto_Ambiente pa;
        pa.Produto = qint32(k.first);
        pa.Ambiente = int(k.second);
        pa.SetorN = found.setor;
        // SetorN keeps the sector found, possibly 0; SetorRequerido never stays 0 because it falls
        // back to SetorPadrao.
        pa.SetorRequerido = found.setor != 0 ? found.setor : SetorPadrao();
        pa.Impressora = found.impressora;
        pa.ImpressoraDefinida = definida;
        // Only a positive printer code is looked up; an unknown printer leaves the configuration
        // empty.
        if (found.impressora > 0) {
            TInfoImpressora imp;
            InfoImpressora(found.impressora, imp);
            pa.Impressora_Config = imp.Configuracao;
        }
        // The record is stored under the (product, area) pair, so each area of a product is cached
        // separately.
        return std::optional<TInfoProduto_Ambiente>(pa);
    });
}

int AmbienteDoAtendimento(int tipo, qint32 atendimento, int ambiente)
{
    // The area is chosen in order: a positive argument, then the service's own area, then the area
    // of the kind derived from the type.
    if (ambiente > 0)
        return ambiente;
    TInfoAtendimento a;
    InfoAtendimento(atendimento, a);
    if (a.Ambiente != 0)
        return a.Ambiente;
    TInfoModalidade m;
    Modalidade(ModalidadeDoTipo(tipo), m);
    return m.Ambiente;
}

bool ProdutoAmbienteDoAtendimento(qint32 produto, int tipo, qint32 atendimento, int ambiente, TInfoProduto_Ambiente &info)
{
    // Resolves the area first, so the cache key uses the resolved area, not the area argument.
    return ProdutoAmbiente(produto, AmbienteDoAtendimento(tipo, atendimento, ambiente), info);
}

Currency PrecoDeVenda(qint32 produto, int indice)
{
    TInfoProduto p;
    // An unknown or non-positive product gives a default Currency.
    if (!InfoProduto(produto, p))
        return Currency();
    // An index outside 1 to the configured number of prices, or beyond the product's price array,
    // falls back to the first price. Index 0 with 5 prices gives PrecosDeVenda[0].
    if (indice <= 0 || indice > QuantidadeDePrecosDeVenda() || indice > int(p.PrecosDeVenda.size()))
        indice = 1;
    return p.PrecosDeVenda[indice - 1];
}

Currency PrecoDoAtendimento(qint32 produto, int tipo, qint32 atendimento)
{
    const int modalidade = ModalidadeDoTipo(tipo);
    int indice = 0;
    // Only kinds 2 to 5 take the price index stored on the service; other kinds use their
    // configured index.
    if (modalidade >= 2 && modalidade <= 5) {
        TInfoAtendimento a;
        InfoAtendimento(atendimento, a);
        indice = a.Preco;
    }
    // A service with price 0, or a kind outside 2 to 5, uses the kind's configured price index,
    // possibly 0, which PrecoDeVenda maps to the first price.
    if (indice == 0) {
        TInfoModalidade m;
        Modalidade(modalidade, m);
        indice = m.Preco;
    }
    return PrecoDeVenda(produto, indice);
}

int TipoDaModalidade(int indice)
{
    // An index outside 0 to 8 gives kind 0.
    return indice >= 0 && indice < int(kTipoDaModalidade.size()) ? kTipoDaModalidade[indice] : 0;
}

int ModalidadeDoTipo(int tipo)
{
    // Types 0 and 16 give index 1, although kind 0 is listed first at index 0.
    if (tipo == 0 || tipo == 16)
        return 1;
    for (int i = 0; i < int(kTipoDaModalidade.size()); ++i) {
        // Bit 16 is ignored on both sides. Type 5 gives 21, which matches kind 5 at index 4; type
        // 17 matches kind 1 at index 2. A type matching no entry gives 0, and index 8 is never
        // returned.
        if (kTipoDaModalidade[i] + 16 == (tipo | 16))
            return i;
    }
    return 0;
}

int ModalidadeDoAtendimento(qint32 atendimento)
{
    // Number 0 gives index 1, and numbers from 10000 up give index 8, without reading the service.
    if (atendimento == 0)
        return 1;
    if (atendimento >= 10000)
        return 8;
    TInfoAtendimento a;
    // With reportar set, a positive number that is not found already raises inside
    // InfoAtendimento; the Valido check below covers numbers that did not raise there.
    InfoAtendimento(atendimento, a, true);
    if (!a.Valido)
        RaiseUserError(QStringLiteral("atendimento ") + FormatFloat(QStringLiteral("#000"), atendimento)
                       + QStringLiteral(" não cadastrado."));
    // Status bit 1 marks the service inactive, and this raises a user error.
    if (a.Status & 1)
        RaiseUserError(QStringLiteral("atendimento inativo."));
    return ModalidadeDoTipo(a.Tipo);
}

TInfoModalidade ParseModalidade(int indice, const QString &global, const QString &computador)
{
    // global is the unit-wide configuration text and computador the one for this computer; both
    // use the NAME=value format of parseItems.
    const QHash<QString, QString> g = parseItems(global);
    const QHash<QString, QString> c = parseItems(computador);
    const auto one = [&g](const char *name) { return g.value(QLatin1String(name)) == QLatin1String("1"); };
    TInfoModalidade m;
    // ATIVO defaults to 1, so a kind with no configuration is active in the unit.
    m.AtivoNaUnidade = intItem(g, QStringLiteral("ATIVO"), 1) != 0;
    m.Preco = intItem(g, QStringLiteral("PRECO"), 0);
    m.ViasAdicionais = intItem(g, QStringLiteral("VIASADICIONAIS"), 0);
    m.SenhaDoDigitador = one("SENHADODIGITADOR");
    m.UmAtendente = one("UMATENDENTE");
    m.InformarMemorando = one("MEMORANDO");
    m.FichaDePagamento = one("FICHADEPAGAMENTO");
    // Indices 3, 5, 6 and 7 always ask for the client, and 2 and 5 always ask for the attendant,
    // whatever the flags say.
    m.InformarOCliente = indice == 3 || indice == 5 || indice == 6 || indice == 7 || one("INFORMAROCLIENTE");
    m.InformarOAtendente = indice == 2 || indice == 5 || one("INFORMAROATENDENTE");
    m.InformarOCorretor = one("INFORMAROCORRETOR");
    QString taxa = g.value(QStringLiteral("TAXADESERVICO"));
    // Index 2 with no TAXADESERVICO item gets a service charge of "1".
    if (taxa.isEmpty() && indice == 2)
        taxa = QStringLiteral("1");
    m.TaxaDeServico = taxa == QLatin1String("1");
    // The same text also gives the value: "10,5" gives 10.5, while TaxaDeServico above stays false
    // because the text is not exactly "1".
    m.TaxaDeServicoValor = numberItem(taxa);
    m.Ambiente = intItem(g, QStringLiteral("AMBIENTE"), 0);
    // This computer's value: may switch the kind off here and replace the price list
    // and the production area.
    m.AtivoNoComputador = c.value(QStringLiteral("ATIVO")) != QLatin1String("0");
    // The computer's price index overrides the global one only when it is positive.
    const int preco = intItem(c, QStringLiteral("PRECO"), 0);
    if (preco > 0)
        m.Preco = preco;
    // A non-empty computer area overrides the global one; a non-numeric area keeps the global
    // value, since that is the default passed to intItem.
    if (!c.value(QStringLiteral("AMBIENTE")).isEmpty())
        m.Ambiente = intItem(c, QStringLiteral("AMBIENTE"), m.Ambiente);
    // Marks the slot as loaded, so Modalidade does not read the configuration again until the
    // cache is released.
    m.Carregado = true;
    return m;
}

bool Modalidade(int indice, TInfoModalidade &info)
{
    // An index outside 0 to 8 gives a default record and false.
    if (indice < 0 || indice >= int(g_modalidades.size())) {
        info = TInfoModalidade();
        return false;
    }
    TInfoModalidade &m = g_modalidades[indice];
    // The first call for an index reads its configuration; later calls copy the stored slot.
    if (!m.Carregado) {
        const QString section = SecaoDosAtendimentos(UnidadeAtual());
        // The configuration name is the kind code in decimal, so indices 0, 1 and 8, all kind 0,
        // read the same texts but are parsed with their own index.
        const QString name = QString::number(TipoDaModalidade(indice));
        const QString global = ReadConfigText(0, section, name, QString());
        // Computer 0 gives the unit-wide text; AppState.ComputerID gives the text for this
        // computer.
        const QString computador = ReadConfigText(AppState.ComputerID, section, name, QString());
        m = ParseModalidade(indice, global, computador);
    }
    info = m;
    return true;
}

void UnidadesAmbientes(TAInfoUnidadeAmbiente &lista)
{
    // The whole table is read once, ordered by unit and area, and kept until the unidadeESetor
    // cache is released.
    if (!g_unidadesAmbientes) {
        TAInfoUnidadeAmbiente all;
        TDataSet ds(DefaultConnection());
        const QString sql = QStringLiteral("SELECT Unidade, Ambiente, Descrição, Impressora_Configuração\n"
                                           "FROM Unidades_Ambientes\n"
                                           "ORDER BY Unidade, Ambiente");
        ds.setSQL(sql);
        try {
            ds.open();
        } catch (const EBrenvo &e) {
            DumpFailedStatement(e.message(), sql);
            throw;
        }
        // Texts are cut to 255 characters like the short texts read through Row.
        for (ds.first(); !ds.eof(); ds.next()) {
            TInfoUnidadeAmbiente ua;
            ua.Unidade = DbToInt(ds.value(0));
            ua.Ambiente = DbToInt(ds.value(1));
            ua.Descricao = CutText(DbToText(ds.value(2)), 255);
            ua.Impressora_Configuracao = CutText(DbToText(ds.value(3)), 255);
            all << ua;
        }
        g_unidadesAmbientes = all;
    }
    // The caller gets a copy of the list.
    lista = *g_unidadesAmbientes;
}

bool UnidadeAmbiente(int unidade, int ambiente, TInfoUnidadeAmbiente &info)
{
    TAInfoUnidadeAmbiente all;
    UnidadesAmbientes(all);
    // Linear search over the full list; the first matching pair wins, and a miss leaves a default
    // record and returns false.
    for (const TInfoUnidadeAmbiente &ua : std::as_const(all)) {
        if (ua.Unidade == unidade && ua.Ambiente == ambiente) {
            info = ua;
            return true;
        }
    }
    info = TInfoUnidadeAmbiente();
    return false;
}

int EspecieDaForma(int formaDePagamento)
{
    // An unknown form leaves f as the blank record, so its default species is returned.
    TInfoFormaDePagamento f;
    InfoFormaDePagamento(formaDePagamento, f);
    return f.Especie;
}

// The name a history type goes by: the bills' sale type is "Venda"; a type without a
// known name is shown by its number.
QString HistoryTypeName(int tipo)
{
    switch (tipo) {
    case 16: return QStringLiteral("Venda");
    default: return QString::number(tipo);
    }
}

bool HistoricoAnalitico(int tipo, bool requerido, QString &codigo)
{
    // Types already resolved are answered from the list without a query.
    for (const auto &p : std::as_const(g_historicosAnaliticos)) {
        if (p.first == tipo) {
            codigo = p.second;
            return true;
        }
    }
    // The lowest analytic history code of the type; SrvTrue supplies the boolean literal of the
    // database dialect.
    codigo = DbToText(firstValue(QStringLiteral("SELECT Código\n"
                                                "FROM Históricos\n"
                                                "WHERE (Tipo = :T) AND (Analítico = ")
                                     + SrvTrue() + QStringLiteral(")\nORDER BY Código"),
                                 QVariantList{tipo}));
    // A type with no analytic history is not stored, so it is queried again on the next call. With
    // requerido set it raises an error naming the type.
    if (codigo.isEmpty()) {
        if (requerido)
            throw EBrenvo(QStringLiteral("Por favor, informe um histórico analítico do tipo \"%1\" na tabela de históricos.")
                              .arg(HistoryTypeName(tipo)));
        return false;
    }
    // The list is bounded; a type beyond it is read every time.
    if (g_historicosAnaliticos.size() < kMaxHistoricosAnaliticos)
        g_historicosAnaliticos.append(qMakePair(tipo, codigo));
    return true;
}

// ---- caches ------------------------------------------------------------------------------

void InvalidaCache(int tableId, bool announce)
{
    // Releases every cache registered under this table, including the area, analytic-history and
    // composition caches registered under it elsewhere.
    ReleaseTableCaches(tableId);
    // The announcer is called only when asked, for a positive table identifier, and when one is
    // installed; otherwise only the local caches are released.
    if (announce && tableId > 0 && announcer())
        announcer()(tableId);
}

bool SetCacheChangeAnnouncer(std::function<void(int tableId)> announce)
{
    // Replaces any earlier announcer; an empty function turns announcing off. It returns true in
    // every case.
    announcer() = std::move(announce);
    return true;
}

int LookupCacheCount(int tableId)
{
    // Returns the first family of the table, with its blank entry counted; a table with no family
    // gives 0.
    for (const Family &f : families())
        if (f.table == tableId)
            return f.count();
    return 0;
}
