#include "core/records/lookups.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/diagdump.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/records/config.h"
#include "core/records/expansion.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/mymessage.h"
#include "core/util/text.h"

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QVector>
#include <optional>
#include <utility>

namespace {

// ---- generic cache ---------------------------------------------------------------------

template <typename K, typename R>
struct InfoCache {
    explicit InfoCache(int cap) : capacity(cap) {}
    int capacity;
    QVector<QPair<K, R>> entries;   // entry 0: the blank record
    void clear() { entries.clear(); }
};

void ensureHook() { InstallLookupCacheHook(); }

// The lookup of every family: empty the cache for a negative key or an overflow, search
// it, make the blank entry, and read a missing key with `load` (nullopt: no such row).
template <typename K, typename R, typename Load>
bool lookup(InfoCache<K, R> &cache, K key, bool negative, const K &zero, R &out, Load load)
{
    ensureHook();
    if (negative || cache.entries.size() > cache.capacity) {
        cache.clear();
        if (negative)
            key = zero;
    }
    for (const auto &e : std::as_const(cache.entries)) {
        if (e.first == key) {
            out = e.second;
            return !(key == zero);
        }
    }
    if (cache.entries.isEmpty())
        cache.entries.append(qMakePair(zero, R{}));
    out = cache.entries.first().second;
    if (key == zero)
        return false;
    std::optional<R> found = load(key);
    if (!found)
        return false;
    cache.entries.append(qMakePair(key, *found));
    out = *found;
    return true;
}

template <typename R, typename Load>
bool lookupInt(InfoCache<qint64, R> &cache, qint64 key, R &out, Load load)
{
    return lookup(cache, key, key < 0, qint64(0), out, load);
}

template <typename R, typename Load>
bool lookupText(InfoCache<QString, R> &cache, const QString &key, R &out, Load load)
{
    return lookup(cache, key, key == QLatin1String("@"), QString(), out, load);
}

// ---- reading rows ----------------------------------------------------------------------

// Typed reads of the current row by column name (any case).
class Row {
public:
    explicit Row(const TDataSet *ds) : m_ds(ds) {}
    QVariant v(const QString &n) const { return m_ds->fieldByName(n).value(); }
    QVariant at(int i) const { return m_ds->value(i); }
    // Short texts hold at most 255 characters.
    QString s(const QString &n) const { return CutText(DbToText(v(n)), 255); }
    QString memo(const QString &n) const { return DbToText(v(n)); }
    int i(const QString &n) const { return DbToInt(v(n)); }
    qint64 l(const QString &n) const { return DbToInt64(v(n)); }
    double d(const QString &n) const { return DbToDouble(v(n)); }
    bool b(const QString &n) const { return DbToBool(v(n)); }
    Currency c(const QString &n) const { return DbToCurrency(v(n)); }
    QDateTime t(const QString &n) const { return DbToDateTime(v(n)); }

private:
    const TDataSet *m_ds;
};

// A select run through a cached statement (prepared once, re-run with new values).
template <typename R, typename Fill>
std::optional<R> selectCached(TPersistentQuery &q, const QString &sql, const QVariantList &params, Fill fill)
{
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
    TDataSet ds(DefaultConnection());
    ds.setSQL(sql);
    ds.setParamValues(params);
    try {
        ds.open();
    } catch (const EBrenvo &e) {
        DumpFailedStatement(e.message(), sql);
        throw;
    }
    if (ds.isEmpty())
        return std::nullopt;
    ds.first();
    R r;
    fill(Row(&ds), r);
    return r;
}

QVariant firstValue(const QString &sql, const QVariantList &params = QVariantList())
{
    const auto v = selectOnce<QVariant>(sql, params, [](const Row &row, QVariant &out) { out = row.at(0); });
    return v ? *v : QVariant();
}

QString sigla(const QString &sigla, const QString &name) { return sigla.isEmpty() ? name.left(5) : sigla; }

QString lineBreaksToSemicolons(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
    text.replace(QLatin1Char('\n'), QLatin1Char(';'));
    text.replace(QLatin1Char('\r'), QLatin1Char(';'));
    return text;
}

qint64 int64FromText(const QVariant &v)
{
    bool ok = false;
    const qint64 n = DbToText(v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// ---- caches ----------------------------------------------------------------------------

InfoCache<qint64, TInfoUnidade> g_unidades(255);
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

TPersistentQuery g_qAtendimento, g_qProduto, g_qProdutoAmbiente, g_qProdutoSetor, g_qCliente, g_qPessoa,
    g_qImpressora;

std::optional<int> g_unidadeAtual;
std::optional<int> g_setorPadrao;
std::array<TInfoModalidade, 9> g_modalidades{};
std::optional<TAInfoUnidadeAmbiente> g_unidadesAmbientes;
QList<QPair<int, QString>> g_historicosAnaliticos;
constexpr int kMaxHistoricosAnaliticos = 256;

QPointer<TSystemMessageHub> g_hookedHub;

// Kind codes of the kind indexes 0 to 8.
constexpr std::array<int, 9> kTipoDaModalidade{0, 0, 1, 2, 5, 4, 6, 7, 0};

// ---- person rows -----------------------------------------------------------------------

void fillPessoaComum(const Row &r, TInfoPessoa &p)
{
    p.PessoaID = r.s(QStringLiteral("Código"));
    p.PessoaNome = r.s(QStringLiteral("Nome"));
    p.Inclusao = r.t(QStringLiteral("DataDaInclusão"));
    p.Ativo = r.b(QStringLiteral("Ativo"));
    p.UnidadeID = r.i(QStringLiteral("Unidade"));
    p.GrupoID = r.s(QStringLiteral("Grupo"));
    p.Senha = !r.memo(QStringLiteral("Senha")).isEmpty();
    p.Comissao = r.d(QStringLiteral("Comissão"));
    p.Desconto = r.d(QStringLiteral("Desconto"));
    p.Credito = r.c(QStringLiteral("Crédito"));
    p.Credito_Diario = r.c(QStringLiteral("Crédito_Diário"));
    p.DiaDoVencimento = r.i(QStringLiteral("DiaDoVencimento"));
    p.RazaoSocial = r.s(QStringLiteral("RazãoSocial"));
    p.Endereco = r.s(QStringLiteral("Endereço"));
    p.EnderecoNumero = r.i(QStringLiteral("EndereçoNúmero"));
    p.EnderecoComplemento = r.s(QStringLiteral("EndereçoComplemento"));
    p.EnderecoBairro = r.s(QStringLiteral("EndereçoBairro"));
    p.EnderecoCidade = r.s(QStringLiteral("EndereçoCidade"));
    p.EnderecoUF = r.s(QStringLiteral("EndereçoUF"));
    p.EnderecoCEP = r.i(QStringLiteral("EndereçoCEP"));
    p.EnderecoReferencia = r.s(QStringLiteral("EndereçoReferência"));
    p.Telefones = r.s(QStringLiteral("Telefones"));
    p.FAX = r.s(QStringLiteral("FAX"));
    p.EMail = r.s(QStringLiteral("EMail"));
    p.CPF = r.d(QStringLiteral("CPF"));
    p.CNPJ = r.d(QStringLiteral("CNPJ"));
    p.Contato = r.s(QStringLiteral("Contato"));
    p.EncargosPersonalizados = r.b(QStringLiteral("EncargosPersonalizados"));
    p.PercentualDeDesconto = r.d(QStringLiteral("PercentualDeDesconto"));
    p.DiasParaDesconto = r.i(QStringLiteral("DiasParaDesconto"));
    p.PercentualDeMulta = r.d(QStringLiteral("PercentualDeMulta"));
    p.DiasParaMulta = r.i(QStringLiteral("DiasParaMulta"));
    p.PercentualDeJuros = r.d(QStringLiteral("PercentualDeJuros"));
    p.PlanoDePagamentoID = r.i(QStringLiteral("PlanoDePagamento"));
}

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
    QHash<QString, QString> items;
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = RemoveAccents(part.left(eq).trimmed()).toUpper();
        if (!name.isEmpty() && !items.contains(name))
            items.insert(name, part.mid(eq + 1).trimmed());
    }
    return items;
}

int intItem(const QHash<QString, QString> &items, const QString &name, int def)
{
    const auto it = items.constFind(name);
    if (it == items.constEnd() || it->isEmpty())
        return def;
    bool ok = false;
    const int n = it->toInt(&ok);
    return ok ? n : def;
}

double numberItem(const QString &value)
{
    QString t = value.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    return ok ? d : 0.0;
}

} // namespace

// ---- lookups ---------------------------------------------------------------------------

bool InfoAtendimento(qint32 numero, TInfoAtendimento &info, bool reportar)
{
    const bool found = lookupInt(g_atendimentos, numero, info, [](qint64 key) {
        const int unidade = UnidadeAtual();
        return selectCached<TInfoAtendimento>(
            g_qAtendimento,
            QStringLiteral("SELECT Atendimento, Status, Tipo, Ambiente, Preço, Produto, CheckIn, Setor, Vendedor, Corretor\n"
                           "FROM Atendimentos\n"
                           "WHERE (Unidade = :U) AND (Atendimento = :A)"),
            QVariantList{unidade, key}, [unidade](const Row &r, TInfoAtendimento &a) {
                a.Valido = true;
                a.Unidade = unidade;
                a.Atendimento = r.i(QStringLiteral("Atendimento"));
                a.Status = r.i(QStringLiteral("Status"));
                a.Tipo = r.i(QStringLiteral("Tipo"));
                a.Ambiente = r.i(QStringLiteral("Ambiente"));
                a.Preco = r.i(QStringLiteral("Preço"));
                a.Produto = r.i(QStringLiteral("Produto"));
                a.CheckIn = r.b(QStringLiteral("CheckIn"));
                a.Setor = r.i(QStringLiteral("Setor"));
                a.Vendedor = r.l(QStringLiteral("Vendedor"));
                a.Corretor = r.l(QStringLiteral("Corretor"));
            });
    });
    if (!found && numero > 0 && reportar)
        RaiseUserError(QStringLiteral("atendimento ") + FormatFloat(QStringLiteral("#000"), numero)
                       + QStringLiteral(" não cadastrado."));
    return found;
}

bool InfoProduto(qint32 codigo, TInfoProduto &info)
{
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
                p.Codigo = r.i(QStringLiteral("Código"));
                p.Descricao = r.s(QStringLiteral("Descrição"));
                p.Ativo = r.b(QStringLiteral("Ativo"));
                p.Tipo = r.s(QStringLiteral("Tipo"));
                p.Status = r.i(QStringLiteral("Status"));
                p.UNA = r.s(QStringLiteral("UNA"));
                p.UNAFator = r.d(QStringLiteral("UNAFator"));
                p.UN = r.s(QStringLiteral("UNE"));
                p.Peso = r.d(QStringLiteral("Peso"));
                p.Apelido = r.s(QStringLiteral("Apelido"));
                p.Categoria = r.i(QStringLiteral("Categoria"));
                p.Tributacao = r.s(QStringLiteral("Tributação"));
                p.Aliquota = r.d(QStringLiteral("Alíquota"));
                p.IPI = r.d(QStringLiteral("IPI"));
                p.PercentualDeCusto = r.d(QStringLiteral("PercentualDeCusto"));
                p.Disponivel = r.b(QStringLiteral("Disponível"));
                p.Comissionado = r.b(QStringLiteral("Comissionado"));
                p.ComissaoPercentual = r.d(QStringLiteral("ComissaoPercentual"));
                p.Consignado = r.b(QStringLiteral("Consignado"));
                p.Fracionado = r.b(QStringLiteral("Fracionado"));
                p.PercentualDeLucro = r.d(QStringLiteral("PercentualDeLucro"));
                p.PrecosDeVenda[0] = r.c(QStringLiteral("PreçoDeVenda"));
                for (int i = 2; i <= 5; ++i)
                    p.PrecosDeVenda[i - 1] = r.c(QStringLiteral("PreçoDeVenda%1").arg(i));
                p.PercentualDePerda = r.d(QStringLiteral("PercentualDePerda"));
                p.ImprimirAProducao = r.b(QStringLiteral("ImprimirAProdução"));
                p.Observacoes = r.s(QStringLiteral("Observações"));
                p.Reajuste_Tolerancia = r.d(QStringLiteral("Reajuste_Tolerância"));
                p.ProdutoNCM = r.s(QStringLiteral("ProdutoNCM"));
                p.MaiorPreco = (p.Status & kStatusProdutoFracionado) != 0;
                p.MontagemFracionada = r.b(QStringLiteral("MontagemFracionada"));
                p.MontagemFracionadaQDE = r.i(QStringLiteral("MontagemFracionadaQDE"));
                for (int i = 1; i <= 8; ++i)
                    p.AObservacoes[i - 1] = r.i(QStringLiteral("Observação%1").arg(i));
                p.Venda_CSTA = r.i(QStringLiteral("Venda_CSTA"));
                p.Venda_CFOP = r.i(QStringLiteral("Venda_CFOP"));
            });
    });
}

bool InfoCliente(const QString &codigo, TInfoPessoa &info)
{
    return lookupText(g_clientes, codigo, info, [](const QString &key) {
        return selectCached<TInfoPessoa>(
            g_qCliente,
            QStringLiteral("SELECT ") + kPessoaComum + QStringLiteral(", AgenteCobrador, TipoDeCliente\n"
                                                                      "FROM Clientes\n"
                                                                      "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPessoa &p) {
                fillPessoaComum(r, p);
                p.AgenteCobradorID = r.i(QStringLiteral("AgenteCobrador"));
                p.TipoDeClienteID = r.i(QStringLiteral("TipoDeCliente"));
            });
    });
}

bool InfoPessoa(const QString &codigo, TInfoPessoa &info)
{
    return lookupText(g_pessoas, codigo, info, [](const QString &key) {
        return selectCached<TInfoPessoa>(
            g_qPessoa,
            QStringLiteral("SELECT ") + kPessoaComum
                + QStringLiteral(", Apelido, Usuário, Vendedor, Dependentes, ISS, OutrasReceitas\n"
                                 "FROM Fornecedores\n"
                                 "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPessoa &p) {
                fillPessoaComum(r, p);
                const QString apelido = r.s(QStringLiteral("Apelido"));
                p.PessoaApelido = apelido.isEmpty() ? p.PessoaNome : apelido;
                p.Usuario = r.b(QStringLiteral("Usuário"));
                p.Vendedor = r.b(QStringLiteral("Vendedor"));
                p.Dependentes = r.c(QStringLiteral("Dependentes"));
                p.ISS = r.c(QStringLiteral("ISS"));
                p.OutrasReceitas = r.c(QStringLiteral("OutrasReceitas"));
            });
    });
}

bool InfoUnidade(int codigo, TInfoUnidade &info)
{
    return lookupInt(g_unidades, codigo, info, [](qint64 key) {
        return selectOnce<TInfoUnidade>(
            QStringLiteral("SELECT Código, Nome, Sigla, Ativo, Regras, RazãoSocial FROM Unidades WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoUnidade &u) {
                u.UnidadeID = r.i(QStringLiteral("Código"));
                u.UnidadeNome = r.s(QStringLiteral("Nome"));
                u.UnidadeSigla = sigla(r.s(QStringLiteral("Sigla")), u.UnidadeNome);
                const QString razao = r.s(QStringLiteral("RazãoSocial"));
                u.RazaoSocial = razao.isEmpty() ? u.UnidadeNome : razao;
                u.Ativo = r.b(QStringLiteral("Ativo"));
                u.Regras = int64FromText(r.v(QStringLiteral("Regras")));
            });
    });
}

bool InfoSetor(int codigo, TInfoSetor &info)
{
    return lookupInt(g_setores, codigo, info, [](qint64 key) {
        return selectOnce<TInfoSetor>(QStringLiteral("SELECT Código, Descrição, Sigla, Unidade FROM Setores WHERE Código = :C"),
                                      QVariantList{key}, [](const Row &r, TInfoSetor &s) {
                                          s.SetorID = r.i(QStringLiteral("Código"));
                                          s.SetorNome = r.s(QStringLiteral("Descrição"));
                                          s.SetorSigla = sigla(r.s(QStringLiteral("Sigla")), s.SetorNome);
                                          s.Unidade = r.i(QStringLiteral("Unidade"));
                                      });
    });
}

bool InfoCategoria(int codigo, TInfoCategoria &info)
{
    return lookupInt(g_categorias, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCategoria>(QStringLiteral("SELECT Código, Descrição, Sigla FROM Categorias WHERE Código = :C"),
                                          QVariantList{key}, [](const Row &r, TInfoCategoria &c) {
                                              c.Codigo = r.i(QStringLiteral("Código"));
                                              c.Descricao = r.s(QStringLiteral("Descrição"));
                                              c.Sigla = r.s(QStringLiteral("Sigla"));
                                          });
    });
}

bool InfoFormaDePagamento(int codigo, TInfoFormaDePagamento &info)
{
    return lookupInt(g_formas, codigo, info, [](qint64 key) {
        return selectOnce<TInfoFormaDePagamento>(
            QStringLiteral("SELECT F.Código, F.Descrição, F.Ativo, F.Sigla, F.Espécie, F.Troco, F.Máscara, F.Administradora,"
                           " F.Tipo, F.Efetivar, U.ContaCorrente, U.Fornecedor, U.Taxa\n"
                           "FROM FormasDePagamento F\n"
                           "LEFT JOIN Unidades_FormasDePagamento U ON (U.Unidade = :U) AND (F.Código = U.FormaDePagamento)\n"
                           "WHERE F.Código = :C"),
            QVariantList{UnidadeAtual(), key}, [](const Row &r, TInfoFormaDePagamento &f) {
                f.FormaDePagamentoID = r.i(QStringLiteral("Código"));
                f.FormaDePagamentoNome = r.s(QStringLiteral("Descrição"));
                f.Ativo = r.b(QStringLiteral("Ativo"));
                f.Sigla = sigla(r.s(QStringLiteral("Sigla")), f.FormaDePagamentoNome);
                f.Especie = r.i(QStringLiteral("Espécie"));
                const int code = f.FormaDePagamentoID;
                if (f.Especie == 0 && ((code >= 1 && code <= 4) || code == 9))
                    f.Especie = code;
                f.Troco = f.Especie == 1 || r.b(QStringLiteral("Troco"));
                f.Mascara = r.s(QStringLiteral("Máscara"));
                f.Administradora = r.i(QStringLiteral("Administradora"));
                f.Tipo = r.i(QStringLiteral("Tipo"));
                const QVariant efetivar = r.v(QStringLiteral("Efetivar"));
                if (f.Especie == 1) {
                    f.Efetivar = true;
                } else if (DbIsNull(efetivar)) {
                    const int e = f.Especie;
                    f.Efetivar = !(e == 2 || e == 3 || e == 4 || e == 9 || e == 12);
                } else {
                    f.Efetivar = DbToBool(efetivar);
                }
                f.ContaCorrente = r.i(QStringLiteral("ContaCorrente"));
                f.CR_EditMask = FormaDePagamentoEditMask(f.Mascara);
                f.Fornecedor = qint32(int64FromText(r.v(QStringLiteral("Fornecedor"))));
                f.Taxa = r.d(QStringLiteral("Taxa"));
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
                c.Codigo = r.i(QStringLiteral("Código"));
                c.Descricao = r.s(QStringLiteral("Descrição"));
                c.Ativo = r.b(QStringLiteral("Ativo"));
                c.Tipo = r.s(QStringLiteral("Tipo"));
                c.Sigla = r.s(QStringLiteral("Sigla"));
                c.Banco = r.i(QStringLiteral("Banco"));
                c.Agencia = r.s(QStringLiteral("Agência"));
                c.Conta = r.s(QStringLiteral("Conta"));
                c.Proprietario = r.s(QStringLiteral("Proprietário"));
                c.Parametros = lineBreaksToSemicolons(r.memo(QStringLiteral("Parâmetros")));
            });
    });
}

bool InfoBanco(int codigo, TInfoBanco &info)
{
    return lookupInt(g_bancos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoBanco>(QStringLiteral("SELECT Código, Descrição FROM Bancos WHERE Código = :C"), QVariantList{key},
                                      [](const Row &r, TInfoBanco &b) {
                                          b.Codigo = r.i(QStringLiteral("Código"));
                                          b.Descricao = r.s(QStringLiteral("Descrição"));
                                      });
    });
}

bool InfoTurno(int codigo, TInfoTurno &info)
{
    return lookupInt(g_turnos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoTurno>(
            QStringLiteral("SELECT Código, Descrição, Regras, Início, Conclusão FROM Turnos2 WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoTurno &t) {
                t.Codigo = r.i(QStringLiteral("Código"));
                t.Descricao = r.s(QStringLiteral("Descrição"));
                t.Regras = r.l(QStringLiteral("Regras"));
                t.Inicio = r.t(QStringLiteral("Início"));
                t.Conclusao = r.t(QStringLiteral("Conclusão"));
            });
    });
}

bool InfoCentroDeResultado(int codigo, TInfoCentroDeResultado &info)
{
    return lookupInt(g_centros, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCentroDeResultado>(
            QStringLiteral("SELECT Código, Descrição, Ativo FROM CentrosDeResultado WHERE Código = :C"), QVariantList{key},
            [](const Row &r, TInfoCentroDeResultado &c) {
                c.Codigo = r.i(QStringLiteral("Código"));
                c.Descricao = r.s(QStringLiteral("Descrição"));
                c.Ativo = r.b(QStringLiteral("Ativo"));
            });
    });
}

bool InfoPlanoDePagamento(int codigo, TInfoPlanoDePagamento &info)
{
    return lookupInt(g_planos, codigo, info, [](qint64 key) {
        return selectOnce<TInfoPlanoDePagamento>(
            QStringLiteral("SELECT Código, Descrição, Ativo, Crédito, Contas, Comissionado, Parcelas, Entrada, Dias, Dias2,"
                           " Juros, ValorMínimo, PercentualDaEntrada, FormaDePagamento, TEF, TEF_TipoDeTransação,"
                           " Imprimir_Assinatura, Imprimir_ViaAdicional, ViasAdicionais\n"
                           "FROM PlanosDePagamento\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoPlanoDePagamento &p) {
                p.Codigo = r.i(QStringLiteral("Código"));
                p.Descricao = r.s(QStringLiteral("Descrição"));
                p.Ativo = r.b(QStringLiteral("Ativo"));
                p.Credito = r.b(QStringLiteral("Crédito"));
                p.Contas = r.b(QStringLiteral("Contas"));
                p.Comissionado = r.b(QStringLiteral("Comissionado"));
                p.Parcelas = r.i(QStringLiteral("Parcelas"));
                p.Entrada = r.b(QStringLiteral("Entrada"));
                p.Dias = r.i(QStringLiteral("Dias"));
                p.Dias2 = r.i(QStringLiteral("Dias2"));
                p.Juros = r.d(QStringLiteral("Juros"));
                p.ValorMinimo = r.c(QStringLiteral("ValorMínimo"));
                p.PercentualDaEntrada = r.d(QStringLiteral("PercentualDaEntrada"));
                p.FormaDePagamento = r.i(QStringLiteral("FormaDePagamento"));
                p.TEF = r.b(QStringLiteral("TEF"));
                p.TEF_TipoDeTransacao = r.i(QStringLiteral("TEF_TipoDeTransação"));
                p.Imprimir_Assinatura = r.b(QStringLiteral("Imprimir_Assinatura"));
                p.Imprimir_ViaAdicional = r.b(QStringLiteral("Imprimir_ViaAdicional"));
                p.ViasAdicionais = r.i(QStringLiteral("ViasAdicionais"));
            });
    });
}

bool InfoHistorico(const QString &codigo, TInfoHistorico &info)
{
    return lookupText(g_historicos, codigo, info, [](const QString &key) {
        return selectOnce<TInfoHistorico>(
            QStringLiteral("SELECT Código, Descrição, Regras, Sigla, Nível, Analítico, Tipo, Natureza, EMail\n"
                           "FROM Históricos\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoHistorico &h) {
                h.Codigo = r.s(QStringLiteral("Código"));
                h.Descricao = r.s(QStringLiteral("Descrição"));
                h.Regras2 = r.l(QStringLiteral("Regras"));
                h.Sigla = sigla(r.s(QStringLiteral("Sigla")), h.Descricao);
                h.Nivel = r.i(QStringLiteral("Nível"));
                h.Analitico = r.b(QStringLiteral("Analítico"));
                h.Tipo = r.i(QStringLiteral("Tipo"));
                h.Natureza = r.i(QStringLiteral("Natureza"));
                h.EMail = r.s(QStringLiteral("EMail"));
            });
    });
}

bool InfoComputador(qint32 codigo, TInfoComputador &info)
{
    return lookupInt(g_computadores, codigo, info, [](qint64 key) {
        return selectOnce<TInfoComputador>(
            QStringLiteral("SELECT Código, Descrição, Unidade, Setor, ContaCorrente, Computador, Tipo, Turno, Impressora,"
                           " ImpressoraFiscal, ImpressoraDaNotaFiscal, ECFModeloACBR, ECFPorta, ECFVelocidade\n"
                           "FROM Computadores\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoComputador &c) {
                c.Codigo = r.i(QStringLiteral("Código"));
                c.Descricao = r.s(QStringLiteral("Descrição"));
                c.Unidade = r.i(QStringLiteral("Unidade"));
                c.Setor = r.i(QStringLiteral("Setor"));
                c.ContaCorrente = r.i(QStringLiteral("ContaCorrente"));
                c.Computador_Nome = r.s(QStringLiteral("Computador"));
                c.Tipo = r.i(QStringLiteral("Tipo"));
                c.Turno = r.i(QStringLiteral("Turno"));
                c.Impressora = r.s(QStringLiteral("Impressora"));
                c.ImpressoraFiscal = r.i(QStringLiteral("ImpressoraFiscal"));
                c.ImpressoraDaNotaFiscal = r.s(QStringLiteral("ImpressoraDaNotaFiscal"));
                c.ECFModeloACBR = r.i(QStringLiteral("ECFModeloACBR"));
                c.ECFPorta = r.s(QStringLiteral("ECFPorta"));
                c.ECFVelocidade = r.i(QStringLiteral("ECFVelocidade"));
            });
    });
}

bool InfoImpressora(qint32 codigo, TInfoImpressora &info)
{
    return lookupInt(g_impressoras, codigo, info, [](qint64 key) {
        return selectCached<TInfoImpressora>(
            g_qImpressora,
            QStringLiteral("SELECT Código, Descrição, Unidade, Setor, Configuração FROM Impressoras WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoImpressora &i) {
                i.Codigo = r.i(QStringLiteral("Código"));
                i.Descricao = r.s(QStringLiteral("Descrição"));
                i.Unidade = r.i(QStringLiteral("Unidade"));
                i.Setor = r.i(QStringLiteral("Setor"));
                i.Configuracao = r.s(QStringLiteral("Configuração"));
            });
    });
}

bool InfoGrupo(const QString &codigo, TInfoGrupo &info)
{
    return lookupText(g_grupos, codigo, info, [](const QString &key) {
        return selectOnce<TInfoGrupo>(QStringLiteral("SELECT Código, Descrição, Regras FROM Grupos WHERE Código = :C"),
                                      QVariantList{key}, [](const Row &r, TInfoGrupo &g) {
                                          g.Codigo = r.s(QStringLiteral("Código"));
                                          g.Descricao = r.s(QStringLiteral("Descrição"));
                                          g.Regras2 = r.l(QStringLiteral("Regras"));
                                      });
    });
}

bool InfoAgenteCobrador(int codigo, TInfoAgenteCobrador &info)
{
    return lookupInt(g_agentes, codigo, info, [](qint64 key) {
        auto found = selectOnce<TInfoAgenteCobrador>(
            QStringLiteral("SELECT Código, Descrição, TipoDeCobrança, FormaDeEnvio, FormaDeEnvio_Layout, Banco, Agência,"
                           " DVAgência, TipoDeConta, Conta, DVConta, CódigoDoCedente, Carteira, LocalDePagamento, Cedente,"
                           " Aceite, Espécie, Instrução, Moeda, Mensagem, Parâmetros, UsoDoBanco, NSA, PNB, UNB, ContaCorrente\n"
                           "FROM AgentesCobradores\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoAgenteCobrador &a) {
                a.Codigo = r.i(QStringLiteral("Código"));
                a.Descricao = r.s(QStringLiteral("Descrição"));
                a.TipoDeCobranca = r.i(QStringLiteral("TipoDeCobrança"));
                a.FormaDeEnvio = r.i(QStringLiteral("FormaDeEnvio"));
                a.FormaDeEnvio_Layout = r.s(QStringLiteral("FormaDeEnvio_Layout"));
                a.Banco = r.i(QStringLiteral("Banco"));
                a.Agencia = r.s(QStringLiteral("Agência"));
                a.DVAgencia = r.s(QStringLiteral("DVAgência"));
                a.TipoDeConta = r.i(QStringLiteral("TipoDeConta"));
                a.Conta = r.s(QStringLiteral("Conta"));
                a.DVConta = r.s(QStringLiteral("DVConta"));
                a.CodigoDoCedente = r.s(QStringLiteral("CódigoDoCedente"));
                a.Carteira = r.s(QStringLiteral("Carteira"));
                a.LocalDePagamento = r.s(QStringLiteral("LocalDePagamento"));
                a.Cedente = r.s(QStringLiteral("Cedente"));
                a.Aceite = r.s(QStringLiteral("Aceite"));
                a.Especie = r.s(QStringLiteral("Espécie"));
                a.Instrucao = r.memo(QStringLiteral("Instrução"));
                a.Moeda2 = r.s(QStringLiteral("Moeda"));
                a.Mensagem = r.memo(QStringLiteral("Mensagem"));
                a.Parametros = lineBreaksToSemicolons(r.memo(QStringLiteral("Parâmetros")));
                a.UsoDoBanco = r.s(QStringLiteral("UsoDoBanco"));
                a.NSA = r.i(QStringLiteral("NSA"));
                a.PNB = r.i(QStringLiteral("PNB"));
                a.UNB = r.i(QStringLiteral("UNB"));
                a.ContaCorrenteID = r.i(QStringLiteral("ContaCorrente"));
            });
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
            if (a.Cedente.isEmpty()) {
                TInfoUnidade u;
                InfoUnidade(UnidadeAtual(), u);
                a.Cedente = u.RazaoSocial;
            }
            if (!a.Parametros.isEmpty()) {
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
    return lookupInt(g_tiposDeCliente, codigo, info, [](qint64 key) {
        return selectOnce<TInfoTipoDeCliente>(
            QStringLiteral("SELECT Código, Descrição, Regras, Desconto, Status, Preço FROM TiposDeCliente WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoTipoDeCliente &t) {
                t.Codigo = r.i(QStringLiteral("Código"));
                t.Descricao = r.s(QStringLiteral("Descrição"));
                t.Regras = r.l(QStringLiteral("Regras"));
                t.Desconto = r.d(QStringLiteral("Desconto"));
                t.Status = r.i(QStringLiteral("Status"));
                t.Preco = r.i(QStringLiteral("Preço"));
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
                t.Codigo = r.i(QStringLiteral("Código"));
                t.Descricao = r.s(QStringLiteral("Descrição"));
                t.Status = r.i(QStringLiteral("Status"));
                t.Regras = r.l(QStringLiteral("Regras"));
                t.Tipo = r.i(QStringLiteral("Tipo"));
                t.Agendar = r.b(QStringLiteral("Agendar"));
                t.Adimplente = r.b(QStringLiteral("Adimplente"));
                t.Producao = r.b(QStringLiteral("Produção"));
            });
    });
    if (!found && codigo > 0)
        throw EBrenvo(QStringLiteral("Tipo de Ocorrência %1 não encontrado.").arg(codigo));
    return found;
}

bool InfoCheckIn(int codigo, TInfoCheckIn &info)
{
    return lookupInt(g_checkIns, codigo, info, [](qint64 key) {
        return selectOnce<TInfoCheckIn>(
            QStringLiteral("SELECT Código, Descrição, Ativo, Regras, Tipo, Ingresso, Ingresso_Preço, Crédito, Consumação, Sexo\n"
                           "FROM CheckIns\n"
                           "WHERE Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoCheckIn &c) {
                c.Codigo = r.i(QStringLiteral("Código"));
                c.Descricao = r.s(QStringLiteral("Descrição"));
                c.Ativo = r.b(QStringLiteral("Ativo"));
                c.Regras = r.l(QStringLiteral("Regras"));
                c.Tipo = r.i(QStringLiteral("Tipo"));
                c.Ingresso = r.i(QStringLiteral("Ingresso"));
                c.Ingresso_Preco = r.c(QStringLiteral("Ingresso_Preço"));
                c.Credito = r.c(QStringLiteral("Crédito"));
                c.Consumacao = r.c(QStringLiteral("Consumação"));
                c.Sexo = r.i(QStringLiteral("Sexo"));
            });
    });
}

bool InfoConexao(qint32 codigo, TInfoConexao &info)
{
    return lookupInt(g_conexoes, codigo, info, [](qint64 key) {
        return selectOnce<TInfoConexao>(
            QStringLiteral("SELECT C.Código, C.Usuário, U.Nome, C.Computador, X.Sessão\n"
                           "FROM Conexões C\n"
                           "JOIN Fornecedores U ON C.Usuário = U.Código\n"
                           "LEFT JOIN Sessões_Conexões X ON C.Código = X.Conexão\n"
                           "WHERE C.Código = :C"),
            QVariantList{key}, [](const Row &r, TInfoConexao &c) {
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
        return selectOnce<TInfoSessao>(
            QStringLiteral("SELECT SessaoID, Inclusao, Status, ComputadorID, UnidadeID, ECFID, ContaCorrenteID, TurnoID,"
                           " Conclusao\n"
                           "FROM vwSessoes\n"
                           "WHERE SessaoID = :C"),
            QVariantList{key}, [](const Row &r, TInfoSessao &s) {
                s.SessaoID = r.i(QStringLiteral("SessaoID"));
                s.Inclusao = r.t(QStringLiteral("Inclusao"));
                s.Status = r.i(QStringLiteral("Status"));
                s.ComputadorID = r.i(QStringLiteral("ComputadorID"));
                s.UnidadeID = r.i(QStringLiteral("UnidadeID"));
                s.ECFID = r.i(QStringLiteral("ECFID"));
                s.ContaCorrenteID = r.i(QStringLiteral("ContaCorrenteID"));
                s.TurnoID = r.i(QStringLiteral("TurnoID"));
                s.Conclusao = r.t(QStringLiteral("Conclusao"));
            });
    });
}

// ---- rules -------------------------------------------------------------------------------

int UnidadeAtual()
{
    if (!g_unidadeAtual) {
        int unidade = DbToInt(firstValue(QStringLiteral("SELECT Unidade FROM Computadores WHERE Código = :C"),
                                         QVariantList{AppState.ComputerID}));
        if (unidade == 0)
            unidade = DbToInt(firstValue(QStringLiteral("SELECT Código FROM Unidades ORDER BY Código")));
        g_unidadeAtual = unidade;
    }
    return *g_unidadeAtual;
}

int SetorPadrao()
{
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
    const QPair<qint64, qint64> zero(0, 0);
    const QPair<qint64, qint64> key = produto > 0 ? qMakePair(qint64(produto), qint64(ambiente)) : zero;
    return lookup(g_produtosAmbientes, key, produto < 0, zero, info, [](const QPair<qint64, qint64> &k) {
        const int unidade = UnidadeAtual();
        struct SetorImpressora {
            int setor = 0;
            qint32 impressora = 0;
            bool definida = false;   // the printer column is not NULL
        };
        const auto fill = [](const Row &r, SetorImpressora &si) {
            si.setor = r.i(QStringLiteral("Setor"));
            const QVariant impressora = r.v(QStringLiteral("Impressora"));
            si.impressora = DbToInt(impressora);
            si.definida = !DbIsNull(impressora);
        };
        SetorImpressora found = selectCached<SetorImpressora>(g_qProdutoAmbiente,
                                                              QStringLiteral("SELECT Setor, Impressora\n"
                                                                             "FROM Produtos_Ambientes\n"
                                                                             "WHERE\n"
                                                                             "  (Produto = :P) AND\n"
                                                                             "  (Unidade = :U) AND\n"
                                                                             "  (Ambiente = :A)"),
                                                              QVariantList{k.first, unidade, k.second}, fill)
                                    .value_or(SetorImpressora{});
        bool definida = found.definida;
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
            if (!definida)
                definida = doProduto.definida;
        }
        TInfoProduto_Ambiente pa;
        pa.Produto = qint32(k.first);
        pa.Ambiente = int(k.second);
        pa.SetorN = found.setor;
        pa.SetorRequerido = found.setor != 0 ? found.setor : SetorPadrao();
        pa.Impressora = found.impressora;
        pa.ImpressoraDefinida = definida;
        if (found.impressora > 0) {
            TInfoImpressora imp;
            InfoImpressora(found.impressora, imp);
            pa.Impressora_Config = imp.Configuracao;
        }
        return std::optional<TInfoProduto_Ambiente>(pa);
    });
}

int AmbienteDoAtendimento(int tipo, qint32 atendimento, int ambiente)
{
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
    return ProdutoAmbiente(produto, AmbienteDoAtendimento(tipo, atendimento, ambiente), info);
}

Currency PrecoDeVenda(qint32 produto, int indice)
{
    TInfoProduto p;
    if (!InfoProduto(produto, p))
        return Currency();
    if (indice <= 0 || indice > QuantidadeDePrecosDeVenda() || indice > int(p.PrecosDeVenda.size()))
        indice = 1;
    return p.PrecosDeVenda[indice - 1];
}

Currency PrecoDoAtendimento(qint32 produto, int tipo, qint32 atendimento)
{
    const int modalidade = ModalidadeDoTipo(tipo);
    int indice = 0;
    if (modalidade >= 2 && modalidade <= 5) {
        TInfoAtendimento a;
        InfoAtendimento(atendimento, a);
        indice = a.Preco;
    }
    if (indice == 0) {
        TInfoModalidade m;
        Modalidade(modalidade, m);
        indice = m.Preco;
    }
    return PrecoDeVenda(produto, indice);
}

int TipoDaModalidade(int indice)
{
    return indice >= 0 && indice < int(kTipoDaModalidade.size()) ? kTipoDaModalidade[indice] : 0;
}

int ModalidadeDoTipo(int tipo)
{
    if (tipo == 0 || tipo == 16)
        return 1;
    for (int i = 0; i < int(kTipoDaModalidade.size()); ++i) {
        if (kTipoDaModalidade[i] + 16 == (tipo | 16))
            return i;
    }
    return 0;
}

int ModalidadeDoAtendimento(qint32 atendimento)
{
    if (atendimento == 0)
        return 1;
    if (atendimento >= 10000)
        return 8;
    TInfoAtendimento a;
    InfoAtendimento(atendimento, a, true);
    if (!a.Valido)
        RaiseUserError(QStringLiteral("atendimento ") + FormatFloat(QStringLiteral("#000"), atendimento)
                       + QStringLiteral(" não cadastrado."));
    if (a.Status & 1)
        RaiseUserError(QStringLiteral("atendimento inativo."));
    return ModalidadeDoTipo(a.Tipo);
}

TInfoModalidade ParseModalidade(int indice, const QString &global, const QString &computador)
{
    const QHash<QString, QString> g = parseItems(global);
    const QHash<QString, QString> c = parseItems(computador);
    const auto one = [&g](const char *name) { return g.value(QLatin1String(name)) == QLatin1String("1"); };
    TInfoModalidade m;
    m.AtivoNaUnidade = intItem(g, QStringLiteral("ATIVO"), 1) != 0;
    m.Preco = intItem(g, QStringLiteral("PRECO"), 0);
    m.ViasAdicionais = intItem(g, QStringLiteral("VIASADICIONAIS"), 0);
    m.SenhaDoDigitador = one("SENHADODIGITADOR");
    m.UmAtendente = one("UMATENDENTE");
    m.InformarMemorando = one("MEMORANDO");
    m.FichaDePagamento = one("FICHADEPAGAMENTO");
    m.InformarOCliente = indice == 3 || indice == 5 || indice == 6 || indice == 7 || one("INFORMAROCLIENTE");
    m.InformarOAtendente = indice == 2 || indice == 5 || one("INFORMAROATENDENTE");
    m.InformarOCorretor = one("INFORMAROCORRETOR");
    QString taxa = g.value(QStringLiteral("TAXADESERVICO"));
    if (taxa.isEmpty() && indice == 2)
        taxa = QStringLiteral("1");
    m.TaxaDeServico = taxa == QLatin1String("1");
    m.TaxaDeServicoValor = numberItem(taxa);
    m.Ambiente = intItem(g, QStringLiteral("AMBIENTE"), 0);
    // This computer's value: may switch the kind off here and replace the price list
    // and the production area.
    m.AtivoNoComputador = c.value(QStringLiteral("ATIVO")) != QLatin1String("0");
    const int preco = intItem(c, QStringLiteral("PRECO"), 0);
    if (preco > 0)
        m.Preco = preco;
    if (!c.value(QStringLiteral("AMBIENTE")).isEmpty())
        m.Ambiente = intItem(c, QStringLiteral("AMBIENTE"), m.Ambiente);
    m.Carregado = true;
    return m;
}

bool Modalidade(int indice, TInfoModalidade &info)
{
    if (indice < 0 || indice >= int(g_modalidades.size())) {
        info = TInfoModalidade();
        return false;
    }
    TInfoModalidade &m = g_modalidades[indice];
    if (!m.Carregado) {
        const QString section = SecaoDosAtendimentos(UnidadeAtual());
        const QString name = QString::number(TipoDaModalidade(indice));
        const QString global = ReadConfigText(0, section, name, QString());
        const QString computador = ReadConfigText(AppState.ComputerID, section, name, QString());
        m = ParseModalidade(indice, global, computador);
    }
    info = m;
    return true;
}

void UnidadesAmbientes(TAInfoUnidadeAmbiente &lista)
{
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
    lista = *g_unidadesAmbientes;
}

bool UnidadeAmbiente(int unidade, int ambiente, TInfoUnidadeAmbiente &info)
{
    TAInfoUnidadeAmbiente all;
    UnidadesAmbientes(all);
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
    TInfoFormaDePagamento f;
    InfoFormaDePagamento(formaDePagamento, f);
    return f.Especie;
}

bool HistoricoAnalitico(int tipo, bool requerido, QString &codigo)
{
    ensureHook();
    for (const auto &p : std::as_const(g_historicosAnaliticos)) {
        if (p.first == tipo) {
            codigo = p.second;
            return true;
        }
    }
    codigo = DbToText(firstValue(QStringLiteral("SELECT Código\n"
                                                "FROM Históricos\n"
                                                "WHERE (Tipo = :T) AND (Analítico = ")
                                     + SrvTrue() + QStringLiteral(")\nORDER BY Código"),
                                 QVariantList{tipo}));
    if (codigo.isEmpty()) {
        if (requerido)
            throw EBrenvo(QStringLiteral("Por favor, informe um histórico analítico do tipo \"%1\" na tabela de históricos.")
                              .arg(tipo));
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
    switch (tableId) {
    case tiUnidades: g_unidades.clear(); break;
    case tiSetores: g_setores.clear(); break;
    case tiFormasDePagamento: g_formas.clear(); break;
    case tiContasCorrentes: g_contas.clear(); break;
    case tiBancos: g_bancos.clear(); break;
    case tiPlanosDePagamento: g_planos.clear(); break;
    case tiHistoricos:
        g_historicos.clear();
        g_historicosAnaliticos.clear();
        break;
    case tiProdutos:
        g_produtos.clear();
        g_produtosAmbientes.clear();   // sector and printer fall back on the product's
        EsqueceComposicoes();          // the parts, their loss and their kind
        break;
    case tiPessoas: g_pessoas.clear(); break;
    case tiClientes: g_clientes.clear(); break;
    case tiGrupos: g_grupos.clear(); break;
    case tiAgentesCobradores: g_agentes.clear(); break;
    case tiTiposDeCliente: g_tiposDeCliente.clear(); break;
    case tiTiposDeOcorrencia: g_tiposDeOcorrencia.clear(); break;
    case tiAtendimentos: g_atendimentos.clear(); break;
    case tiCentrosDeResultado: g_centros.clear(); break;
    case tiCategorias: g_categorias.clear(); break;
    case tiCheckIns: g_checkIns.clear(); break;
    case tiComputadores: g_computadores.clear(); break;
    case tiImpressoras:
        g_impressoras.clear();
        g_produtosAmbientes.clear();   // they hold the printers' configurations
        break;
    default: break;
    }
    if (announce && tableId > 0)
        TSystemMessageHub::instance().AvisaEstacoes(nullptr, kMsgCacheInvalida, quint32(tableId));
}

void InstallLookupCacheHook()
{
    TSystemMessageHub &hub = TSystemMessageHub::instance();
    if (g_hookedHub == &hub)
        return;
    QObject::connect(&hub, &TSystemMessageHub::cacheInvalidated, &hub, [](int tableId) { InvalidaCache(tableId, false); });
    g_hookedHub = &hub;
}

void ReleaseLookupCaches()
{
    for (int id : {tiUnidades, tiSetores, tiFormasDePagamento, tiContasCorrentes, tiBancos, tiPlanosDePagamento, tiHistoricos,
                   tiProdutos, tiPessoas, tiClientes, tiGrupos, tiAgentesCobradores, tiTiposDeCliente, tiTiposDeOcorrencia,
                   tiAtendimentos, tiCentrosDeResultado, tiCategorias, tiCheckIns, tiComputadores, tiImpressoras})
        InvalidaCache(id, false);
    g_conexoes.clear();
    g_sessoes.clear();
    g_produtosAmbientes.clear();
    g_historicosAnaliticos.clear();
    g_unidadeAtual.reset();
    g_setorPadrao.reset();
    g_modalidades = {};
    g_unidadesAmbientes.reset();
}

int LookupCacheCount(int tableId)
{
    switch (tableId) {
    case tiUnidades: return int(g_unidades.entries.size());
    case tiSetores: return int(g_setores.entries.size());
    case tiFormasDePagamento: return int(g_formas.entries.size());
    case tiContasCorrentes: return int(g_contas.entries.size());
    case tiBancos: return int(g_bancos.entries.size());
    case tiPlanosDePagamento: return int(g_planos.entries.size());
    case tiHistoricos: return int(g_historicos.entries.size());
    case tiProdutos: return int(g_produtos.entries.size());
    case tiPessoas: return int(g_pessoas.entries.size());
    case tiClientes: return int(g_clientes.entries.size());
    case tiGrupos: return int(g_grupos.entries.size());
    case tiAgentesCobradores: return int(g_agentes.entries.size());
    case tiTiposDeCliente: return int(g_tiposDeCliente.entries.size());
    case tiTiposDeOcorrencia: return int(g_tiposDeOcorrencia.entries.size());
    case tiAtendimentos: return int(g_atendimentos.entries.size());
    case tiCentrosDeResultado: return int(g_centros.entries.size());
    case tiCategorias: return int(g_categorias.entries.size());
    case tiCheckIns: return int(g_checkIns.entries.size());
    case tiComputadores: return int(g_computadores.entries.size());
    case tiImpressoras: return int(g_impressoras.entries.size());
    default: return 0;
    }
}
