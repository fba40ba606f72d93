/*
 * Expands an order item's product into its composition parts, appending one sub-item per part and
 * descending into parts that are themselves composite, and reprices fractional items that together
 * make a whole. partesDe reads a product's parts from Produtos_Composições and caches them per
 * connection. expand walks those parts depth first, and QuantidadeDaParte gives each part's
 * quantity in exact decimal arithmetic on 128-bit integers. ExpandeComposicao is the entry point
 * and removes everything it appended when any step fails. PrecificaFracionados works only on the
 * prices and quantities already in the list.
 */
#include "core/records/expansion.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QHash>
#include <QList>
#include <cmath>
#include <optional>

namespace {

using Int128 = __int128;

// x as a decimal with nine places (its nearest such decimal, so 0.29 stored as
// 0.28999999999999998 is 0.290000000); nothing for a value out of range.
std::optional<Int128> decimal9(double x)
{
    // The bound keeps the scaled value, at most 10^27, well inside the 128-bit range.
    if (!std::isfinite(x) || std::fabs(x) > 1e18)
        return std::nullopt;
    // The digits read in order with the point skipped give the value times 10^9, so "-1.500000000"
    // becomes -1500000000.
    const QString text = QString::number(x, 'f', 9);
    Int128 v = 0;
    bool negative = false;
    for (QChar ch : text) {
        if (ch == QLatin1Char('-'))
            negative = true;
        else if (ch.isDigit())
            v = v * 10 + ch.digitValue();
    }
    return negative ? -v : v;
}

Int128 pow10(int n)
{
    Int128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// a / b cut off toward zero, or rounded half away from zero.
Int128 divide(Int128 a, Int128 b, bool roundHalf)
{
    // For example 15 / 10 with rounding: q is 1, r is 5 and twice 10 reaches 10, so the result is
    // 2; -15 / 10 gives -2.
    Int128 q = a / b;
    if (roundHalf) {
        const Int128 r = a % b;
        const Int128 twice = (r < 0 ? -r : r) * 2;
        if (twice >= (b < 0 ? -b : b))
            q += (a < 0) != (b < 0) ? -1 : 1;
    }
    return q;
}

// A part of a composition: its product, its quantity per unit of the parent, its loss percentage
// and the first letter of its kind.
struct Parte {
    qint32 produto = 0;
    double qde = 0;
    double perda = 0;
    QString tipo;
};

// One persistent statement serves every composition read.
TPersistentQuery g_partes;

// The parts of each product read so far (an empty list for a product without parts), for
// the connection they were read on. Compositions and the parts' loss and kind belong to
// the products: registered as a cache of the products' table, so InvalidaCache of the
// products (message 100 included) empties it, like the product records themselves. Bounded like the products' cache: emptied wholesale when
// it holds more than kCapacidade products.
struct Composicoes {
    static constexpr int kCapacidade = 255;
    quint64 conexao = 0;
    QHash<qint32, QList<Parte>> partes;
};

Composicoes &composicoes()
{
    static Composicoes c;
    return c;
}

// The registration runs at static initialisation, and the clear then follows every invalidation of
// the products' cache.
[[maybe_unused]] const bool g_registered = RegisterCache("expansion.composicoes", [] { composicoes().partes.clear(); }, {tiProdutos});

QList<Parte> partesDe(qint32 produto)
{
    Composicoes &cache = composicoes();
    TConnection *c = DefaultConnection();
    const quint64 conexao = c ? c->serial() : 0;
    // A different connection serial, or 0 when there is no connection, discards every list read on
    // the previous one.
    if (cache.conexao != conexao) {
        cache.partes.clear();
        cache.conexao = conexao;
    }
    const auto it = cache.partes.constFind(produto);
    if (it != cache.partes.constEnd())
        return *it;

    const QString sql = QStringLiteral("SELECT C.Produto2, C.QDE, P.PercentualDePerda, P.Tipo, P.UNAFator\n"
                                       "FROM\n"
                                       "  Produtos_Composições C JOIN\n"
                                       "  Produtos P ON C.Produto2 = P.Código\n"
                                       "WHERE\n"
                                       "  (C.Produto = :Produto) AND\n"
                                       "  ((C.Status & 1) = 0) AND\n"
                                       "  (C.Baixar = ")
                        + SrvTrue() + QStringLiteral(")\nORDER BY C.Produto2");
    QList<Parte> out;
    // The rows are copied: the expansion of a part runs the same statement again.
    TDataSet *ds = OpenPersistent(g_partes, sql, QVariantList{produto});
    for (ds->first(); !ds->eof(); ds->next()) {
        Parte p;
        p.produto = ds->field(0).asInteger();
        p.qde = ds->field(1).asFloat();
        p.perda = ds->field(2).asFloat();
        p.tipo = ds->field(3).asString().left(1);
        out.append(p);
    }
    // Clearing before the insert keeps the cache at no more than kCapacidade products.
    if (cache.partes.size() >= Composicoes::kCapacidade)
        cache.partes.clear();
    cache.partes.insert(produto, out);
    return out;
}

QString descricaoDe(qint32 produto)
{
    TInfoProduto p;
    InfoProduto(produto, p);
    return p.Descricao;
}

void expand(TAInfoPedido_Produto &itens, qint64 pedido, qint16 item, int ambiente, double qde, qint32 setorPadrao,
            qint32 produto, int &subItem, int depth, QList<qint32> &caminho, bool arredondar)
{
    // caminho is the chain from the top product down to this one; a composite part already in it
    // would recurse without end.
    caminho.append(produto);
    for (const Parte &parte : partesDe(produto)) {
        const qint64 qdeDaParte = QuantidadeDaParte(qde, parte.qde, parte.perda, arredondar);
        // A quantity below one ten-thousandth, including zero or a negative one, makes no
        // sub-item.
        if (qdeDaParte < 1)
            continue;
        const bool composta = parte.tipo == QLatin1String("C") || parte.tipo == QLatin1String("P");
        if (composta && caminho.contains(parte.produto))
            RaiseUserError(QStringLiteral("a composição do produto \"") + descricaoDe(parte.produto)
                           + QStringLiteral("\" contém o próprio produto."));
        // subItem counts across all levels, so sub-items are numbered in depth-first order.
        ++subItem;
        TInfoPedido_Produto r;
        r.APedido = pedido;
        r.AItem = item;
        r.ASubItem = qint16(subItem);
        r.AProduto = parte.produto;
        r.ATipo = parte.tipo;
        TInfoProduto_Ambiente pa;
        ProdutoAmbiente(parte.produto, ambiente, pa);
        // The part's sector for the environment, or the parent's sector when it has none.
        r.ASetor = pa.SetorN != 0 ? pa.SetorN : setorPadrao;
        // The quantity goes from ten-thousandths back to units, so 10500 becomes 1.05.
        r.AQDE = double(qdeDaParte) / 10000.0;
        r.AFator = 1;
        r.AProdutoOrigem = produto;
        itens.append(r);
        if (!composta)
            continue;
        if (depth + 1 > kMaxNiveisDeComposicao)
            RaiseUserError(QStringLiteral("o número máximo de consultas aninhadas foi alcançado para o produto \"")
                           + descricaoDe(produto) + QStringLiteral("\"."));
        // The part's own quantity becomes the multiplier for its parts, one level deeper.
        expand(itens, pedido, item, ambiente, r.AQDE, r.ASetor, parte.produto, subItem, depth + 1, caminho, arredondar);
    }
    caminho.removeLast();
}

} // namespace

qint64 QuantidadeDaParte(double qde, double qdeDaParte, double percentualDePerda, bool arredondar)
{
    const auto q = decimal9(qde);
    const auto c = decimal9(qdeDaParte);
    const auto p = decimal9(percentualDePerda);
    if (q && c && p) {
        // Loss fraction in ten-thousandths: percentage / 100 at four places.
        const Int128 fator = 10000 + divide(*p, pow10(7), arredondar);
        Int128 qc = 0;
        Int128 produto = 0;
        if (!__builtin_mul_overflow(*q, *c, &qc) && !__builtin_mul_overflow(qc, fator, &produto)) {
            // q and c carry nine places each, the factor four: 22 places, four kept.
            const Int128 r = produto / pow10(18);
            if (r <= std::numeric_limits<qint64>::max() && r >= std::numeric_limits<qint64>::min())
                return qint64(r);
        }
    }
    // Any input out of range, any overflow or a result beyond qint64 ends here.
    RaiseUserError(QStringLiteral("a quantidade da composição está fora dos limites (%1 x %2).")
                       .arg(qde, 0, 'g', 15)
                       .arg(qdeDaParte, 0, 'g', 15));
}

void ExpandeComposicao(TAInfoPedido_Produto &itens, qint64 pedido, qint16 item, int ambiente, double qde,
                       qint32 setorPadrao, qint32 produto, int &subItem)
{
    // The size and counter are saved so that a failure at any depth, such as a cycle, leaves itens
    // and subItem as they were given.
    const qsizetype tamanho = itens.size();
    const int contador = subItem;
    QList<qint32> caminho;
    try {
        expand(itens, pedido, item, ambiente, qde, setorPadrao, produto, subItem, 0, caminho, ConfigArredondar());
    } catch (...) {
        itens.resize(tamanho);
        subItem = contador;
        throw;
    }
}

int CompositionCacheCount() { return int(composicoes().partes.size()); }

void PrecificaFracionados(TAInfoPedido_Produto &itens)
{
    const bool arredondar = ConfigArredondar();
    auto fracionado = [](const TInfoPedido_Produto &it, TInfoProduto &p) {
        // Only top-level items with a quantity below 1 whose product carries the fractional status
        // count.
        if (it.ASubItem != 0 || it.AQDE >= 1)
            return false;
        InfoProduto(it.AProduto, p);
        return (p.Status & kStatusProdutoFracionado) != 0;
    };
    // The quantity in rounded ten-thousandths, so 0.3333 becomes 3333.
    auto decimos = [](double q) { return qint64(std::llround(q * 10000.0)); };

    bool emGrupo = false;
    int categoria = 0;
    qint64 soma = 0;
    Currency maior;
    for (qsizetype i = 0; i < itens.size(); ++i) {
        TInfoProduto p;
        if (!fracionado(itens.at(i), p))
            continue;
        // A new category, or the first fraction after a completed whole, starts a group with an
        // empty sum and no highest price.
        if (!emGrupo || p.Categoria != categoria) {
            emGrupo = true;
            categoria = p.Categoria;
            soma = 0;
            maior = Currency();
        }
        soma += decimos(itens.at(i).AQDE);
        maior = std::max(maior, itens.at(i).APreco);
        // The threshold 9900 lets three thirds (3 × 3333 = 9999) complete a whole; a group that
        // never reaches it keeps its prices.
        if (soma < 9900)
            continue;
        // A whole: every fraction of the group, walking back, pays the highest price.
        for (qsizetype j = i; j >= 0 && soma > 0; --j) {
            TInfoPedido_Produto &it = itens[j];
            if (it.ASubItem != 0)
                continue;
            TInfoProduto q;
            // The walk stops at the first earlier top-level item that is not a fraction of this
            // category, or once the sum is used up.
            if (!fracionado(it, q) || q.Categoria != categoria)
                break;
            it.APreco = maior;
            it.APrecoTotal = (maior * it.AQDE).roundedTo(2, arredondar);
            soma -= decimos(it.AQDE);
        }
        // The next fraction starts a fresh group even when it has the same category.
        emGrupo = false;
    }
}
