// Composition expansion and fractional pricing: exact part quantities, sub-item
// numbering from 2, sectors of the parts, the nesting limit, circular compositions, and
// fractions of one whole charged at the highest price.
#include "schemadb.h"
#include "testsupport.h"

#include "core/records/config.h"
#include "core/records/expansion.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/messaging/sysmessages.h"
#include "core/util/caches.h"
#include "core/util/mymessage.h"
#include "core/util/errors.h"

#include <QtTest>
#include <functional>

namespace {

// Passed with the engine to SchemaDb by every Cozinha fixture in this file.
const QString kPg = QStringLiteral("tst_expansion");

// Builds a Currency from decimal text such as "12.5", so expected prices carry no binary
// floating-point error.
Currency money(const char *text) { return Currency::parseOrThrow(QString::fromLatin1(text)); }

// Unit 1 with this station (computer 5); sectors 3, 7 and 9; a pizza made of dough
// (itself made of flour), cheese, a pinch of salt, a removed and a not written-off
// part; a drink of two parts; a chain of composed products; a circular composition;
// pizzas sold in fractions.
class Cozinha {
public:
    // Caches are emptied before any insert, so nothing kept from an earlier test's database can
    // answer lookups here. ComputerID 5 makes the station the inserted computer 5, which belongs
    // to unit 1. Computer 0 is the GLOBAL row.
    explicit Cozinha(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        AppState.ConnectionID = 77;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        for (int s : {3, 7, 9})
            exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (?, 'SETOR')"), {s});
        // The pizza is type C in sector 3. The dough is type P in sector 9 with a 10% loss (the
        // fifth argument). The other ingredients are type N without a sector, which is stored as
        // NULL.
        produto(200, "PIZZA GRANDE", "C", 3);
        produto(201, "MASSA", "P", 9, 10);
        produto(202, "QUEIJO", "N");
        produto(203, "SAL", "N");
        produto(204, "ORÉGANO", "N");
        produto(205, "AZEITE", "N");
        produto(206, "FARINHA", "N");
        // Per pizza: 0.2 of dough and 0.29 of cheese. The salt quantity is so small that it falls
        // below a ten-thousandth. Oregano has status 1 and olive oil has Baixar 0. None of these
        // three reaches the expansion, which is why expansion() finds only dough, flour and
        // cheese.
        parte(200, 201, 0.2);
        parte(200, 202, 0.29);
        parte(200, 203, 0.00001);
        parte(200, 204, 1, 1);
        parte(200, 205, 1, 0, 0);
        // The flour is a part of the dough, so expanding the pizza reaches it one level down, with
        // the dough as its origin.
        parte(201, 206, 0.5);
        // In unit 1, area 2 the cheese is made in sector 7; elsewhere it has no sector of its own.
        exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Setor) VALUES (202, 1, 2, 7)"));
        // One lime and 0.05 of cachaça per drink, all in sector 7.
        produto(210, "CAIPIRINHA", "C", 7);
        produto(211, "LIMÃO", "N", 7);
        produto(212, "CACHAÇA", "N", 7);
        parte(210, 211, 1);
        parte(210, 212, 0.05);
        // 300 -> 301 -> ... -> 307, every one composed.
        for (int p = 300; p <= 307; ++p) {
            // Each product p from 301 on is a part of p - 1 with quantity 1, so expanding 300
            // nests down through 307.
            produto(p, qPrintable(QStringLiteral("NIVEL %1").arg(p - 300)), "C", 3);
            if (p > 300)
                parte(p - 1, p, 1);
        }
        // Products 400 and 401 contain each other; 402 (type P) contains itself with quantity 2.
        produto(400, "CICLO A", "C", 3);
        produto(401, "CICLO B", "C", 3);
        produto(402, "CICLO C", "P", 3);
        parte(400, 401, 1);
        parte(401, 400, 1);
        parte(402, 402, 2);
        // Pizzas sold in fractions (categories 1 and 2) and a drink that is not.
        fracao(500, "CALABRESA", 1);
        fracao(501, "MUSSARELA", 1);
        fracao(502, "PORTUGUESA", 1);
        fracao(503, "ESFIHA", 2);
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Categoria) VALUES (504, 'REFRIGERANTE', 'N', 1)"));
    }
    // Empties the caches again so nothing read from this database outlives the fixture.
    ~Cozinha()
    {
        ReleaseAllCaches();
    }
    // Runs one statement on the fixture's connection with positional "?" parameters.
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    // A sector of 0 is stored as NULL, so the product has no sector of its own. perda goes to
    // PercentualDePerda, for example 10 for 10%.
    void produto(int codigo, const char *descricao, const char *tipo, int setor = 0, double perda = 0)
    {
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Setor, PercentualDePerda) VALUES (?, ?, ?, ?, ?)"),
             {codigo, QString::fromUtf8(descricao), QString::fromLatin1(tipo), setor == 0 ? QVariant() : QVariant(setor), perda});
    }
    // Status 0 and Baixar 1 are the defaults, used by every part that expansion keeps. The tests
    // use status 1 and Baixar 0 for the parts it leaves out.
    void parte(int produto, int parte, double qde, int status = 0, int baixar = 1)
    {
        exec(QStringLiteral("INSERT INTO Produtos_Composições (Produto, Produto2, QDE, Status, Baixar) VALUES (?, ?, ?, ?, ?)"),
             {produto, parte, qde, status, baixar});
    }
    // Fraction products are type N; the category decides which neighbouring fractions are grouped
    // together.
    void fracao(int codigo, const char *descricao, int categoria)
    {
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Status, Categoria) VALUES (?, ?, 'N', 32768, ?)"),
             {codigo, QString::fromUtf8(descricao), categoria});
    }
    SchemaDb db;
};

// Order 900 is only the value the tests compare against. Rows written to the database get the real
// order number.
TInfoPedido_Produto principal(qint16 item, qint32 produto, double qde = 1)
{
    TInfoPedido_Produto i;
    i.APedido = 900;
    i.AItem = item;
    i.AProduto = produto;
    i.AQDE = qde;
    i.AFator = 1;
    return i;
}

// "produto/quantidade/preço" items separated by ";" ("s" before the product: a
// sub-item); the total is price x quantity cut to cents.
TAInfoPedido_Produto itensDe(const QString &spec)
{
    // item counts main items only. A sub-item reuses the number of the item before it, so
    // "500/0.5/30;s500/0.5/0" gives two rows with item 1 and sub-items 0 and 2. A spec starting
    // with "s" would give item 0.
    TAInfoPedido_Produto out;
    qint16 item = 0;
    for (const QString &part : spec.split(QLatin1Char(';'))) {
        QStringList f = part.split(QLatin1Char('/'));
        const bool sub = f[0].startsWith(QLatin1Char('s'));
        // The "s" is removed before toInt, so "s500" reads as product 500.
        TInfoPedido_Produto i = principal(sub ? item : ++item, f[0].remove(QLatin1Char('s')).toInt(), f[1].toDouble());
        i.ASubItem = sub ? 2 : 0;
        i.APreco = Currency::parseOrThrow(f[2]);
        // Example: 30 x 0.3333 = 9.999 becomes 9.99, not 10.00.
        i.APrecoTotal = (i.APreco * i.AQDE).roundedTo(2, false);
        out << i;
    }
    return out;
}

// "preço/total" of every item.
QString precosDe(const TAInfoPedido_Produto &itens)
{
    // Each entry prints as "preço/total", for example "40/20" for a half charged at 40.
    QStringList out;
    for (const TInfoPedido_Produto &i : itens)
        out << i.APreco.toSqlLiteral() + QLatin1Char('/') + i.APrecoTotal.toSqlLiteral();
    return out.join(QLatin1Char(';'));
}

} // namespace

class TstExpansion : public QObject {
    Q_OBJECT
private slots:
    void partQuantity_data()
    {
        QTest::addColumn<double>("qde");
        QTest::addColumn<double>("parte");
        QTest::addColumn<double>("perda");
        QTest::addColumn<bool>("arredondar");
        QTest::addColumn<qint64>("esperado");
        // 2 x 0.2 = 0.4, plus 10% loss = 0.44, returned in ten-thousandths as 4400.
        QTest::newRow("2 x 0.2 with 10% loss") << 2.0 << 0.2 << 10.0 << false << qint64(4400);
        QTest::newRow("1 x 0.29") << 1.0 << 0.29 << 0.0 << false << qint64(2900);
        QTest::newRow("100 x 0.29") << 100.0 << 0.29 << 0.0 << false << qint64(290000);
        QTest::newRow("3 x 0.1 with 10% loss") << 3.0 << 0.1 << 10.0 << false << qint64(3300);
        // 3 x 0.3333 = 0.9999, so three thirds give 9999 and are not pushed up to one whole.
        QTest::newRow("three thirds") << 3.0 << 0.3333 << 0.0 << false << qint64(9999);
        // 0.3333 x 0.3333 = 0.11108889 is cut to 0.1110 first, so the result is 1110 even with
        // rounding on.
        QTest::newRow("product cut to 4 places") << 0.3333 << 0.3333 << 0.0 << true << qint64(1110);
        // 1 x 1 x 1.12345 is cut to 11234 here and rounded to 11235 in the next row, so the flag
        // acts on the loss step.
        QTest::newRow("loss fraction cut") << 1.0 << 1.0 << 12.345 << false << qint64(11234);
        QTest::newRow("loss fraction rounded") << 1.0 << 1.0 << 12.345 << true << qint64(11235);
        // 2 x 0.00001 = 0.00002 is below 0.0001 and gives 0, which is how the salt drops out of
        // expansion().
        QTest::newRow("below a ten-thousandth") << 2.0 << 0.00001 << 0.0 << false << qint64(0);
    }
    void partQuantity()
    {
        QFETCH(double, qde);
        QFETCH(double, parte);
        QFETCH(double, perda);
        QFETCH(bool, arredondar);
        QFETCH(qint64, esperado);
        // The arguments are order quantity, part quantity, loss percent and the rounding flag. The
        // result is in ten-thousandths.
        QCOMPARE(QuantidadeDaParte(qde, parte, perda, arredondar), esperado);
    }

    // Parts with their quantities, sectors and origins; sub-items numbered from 2.
    void expansion_data() { AddEngines(); }
    void expansion()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Cozinha c(engine);
        TAInfoPedido_Produto itens{principal(1, 200, 2)};
        int sub = 1;
        // Here 900 is the order, 1 the item, 2 the area, 2 the quantity, 3 the default sector and
        // 200 the product. sub holds the last sub-item number used: starting from 1, the first
        // part gets 2, and after three parts sub is 4.
        ExpandeComposicao(itens, 900, 1, 2, 2, 3, 200, sub);
        // The main item plus dough, flour and cheese; salt, oregano and olive oil add nothing.
        QCOMPARE(itens.size(), 4);
        QCOMPARE(sub, 4);
        struct Esperado {
            qint16 sub;
            qint32 produto;
            const char *tipo;
            qint32 setor;
            double qde;
            qint32 origem;
        };
        // Expansion goes depth first: the flour follows the dough right away, before the cheese.
        // The flour's 0.22 is 0.44 x 0.5, with no loss of its own.
        const QList<Esperado> esperados{
            {2, 201, "P", 9, 0.44, 200},   // 2 x 0.2 x 1.10, the dough's own sector
            {3, 206, "N", 9, 0.22, 201},   // the flour of the dough: the dough's sector
            {4, 202, "N", 7, 0.58, 200},   // the cheese's sector in area 2
        };
        for (int k = 0; k < esperados.size(); ++k) {
            // k + 1 skips the main item at index 0.
            const TInfoPedido_Produto &i = itens.at(k + 1);
            const Esperado &e = esperados.at(k);
            QCOMPARE(i.APedido, qint64(900));
            QCOMPARE(i.AItem, qint16(1));
            QCOMPARE(i.ASubItem, e.sub);
            QCOMPARE(i.AProduto, e.produto);
            QCOMPARE(i.ATipo, QString::fromLatin1(e.tipo));
            QCOMPARE(i.ASetor, e.setor);
            QCOMPARE(i.AQDE, e.qde);
            QCOMPARE(i.AFator, 1.0);
            QCOMPARE(i.AProdutoOrigem, e.origem);
            // Parts carry no price and status 0.
            QCOMPARE(i.APreco, Currency());
            QCOMPARE(i.AStatus, quint8(0));
        }

        // Outside area 2 the cheese takes the given default sector; a product without
        // parts adds nothing.
        TAInfoPedido_Produto outros;
        sub = 1;
        // No main item is added to the empty array, so index 0 is the dough, 1 the flour and 2 the
        // cheese. Area 1 has no cheese row, so the default sector 3 applies.
        ExpandeComposicao(outros, 900, 2, 1, 1, 3, 200, sub);
        QCOMPARE(outros.at(2).AProduto, 202);
        QCOMPARE(outros.at(2).ASetor, 3);
        QCOMPARE(outros.at(2).AQDE, 0.29);
        sub = 1;
        // Product 202 has no parts, so both the array and the counter stay as they were.
        ExpandeComposicao(outros, 900, 3, 1, 1, 3, 202, sub);
        QCOMPARE(outros.size(), 3);
        QCOMPARE(sub, 1);

        // The parts are kept: expanding again reads nothing (a product without parts
        // too), until the products' cache is emptied, here by a message 100 that arrives.
        int lidas = 0;
        // Counts every statement run on the connection from here on.
        c.db.conn()->willExecute = [&lidas](const QString &) { ++lidas; };
        TAInfoPedido_Produto denovo;
        sub = 1;
        ExpandeComposicao(denovo, 900, 1, 2, 2, 3, 200, sub);
        sub = 1;
        ExpandeComposicao(denovo, 900, 2, 1, 1, 3, 202, sub);
        QCOMPARE(denovo.size(), 3);
        // Both the pizza and the part-less cheese are answered from kept data, so the empty result
        // for 202 is kept as well.
        QCOMPARE(lidas, 0);
        // The database now differs from the kept parts. The pizza gains flour directly, and the
        // dough's flour gets status 1.
        c.parte(200, 206, 1);
        c.exec(QStringLiteral("UPDATE Produtos_Composições SET Status = 1 WHERE (Produto = 201) AND (Produto2 = 206)"));
        lidas = 0;
        denovo.clear();
        sub = 1;
        ExpandeComposicao(denovo, 900, 1, 2, 2, 3, 200, sub);
        QCOMPARE(denovo.size(), 3);   // still the kept parts
        QCOMPARE(lidas, 0);
        // Plays a message 100 for the products family as if it had arrived. The compositions kept
        // for products go with it.
        TSystemMessageHub::instance().AvisaJanelas(nullptr, kMsgCacheInvalida, tiProdutos, true);
        QCOMPARE(CompositionCacheCount(), 0);
        denovo.clear();
        sub = 1;
        ExpandeComposicao(denovo, 900, 1, 2, 2, 3, 200, sub);
        // Counting stops before the comparisons.
        c.db.conn()->willExecute = nullptr;
        QVERIFY(lidas > 0);
        QStringList partes;
        for (const TInfoPedido_Produto &i : std::as_const(denovo))
            partes << QStringLiteral("%1:%2").arg(i.ASubItem).arg(i.AProduto);
        // The dough lost its flour; the pizza gained flour of its own.
        QCOMPARE(partes, (QStringList{QStringLiteral("2:201"), QStringLiteral("3:202"), QStringLiteral("4:206")}));
        // Restores the compositions and empties the products' cache without announcing it, so
        // later expansions see the original rows.
        c.exec(QStringLiteral("DELETE FROM Produtos_Composições WHERE (Produto = 200) AND (Produto2 = 206)"));
        c.exec(QStringLiteral("UPDATE Produtos_Composições SET Status = 0 WHERE (Produto = 201) AND (Produto2 = 206)"));
        InvalidaCache(tiProdutos, false);

        // Written as the intake writes it: one item as rows with sub-items 0, 2 and 3.
        TInfoLancamento l;
        l.ACliente = QStringLiteral("0");
        l.AEncargosInformados = true;
        l.ATipo = 16;
        TInfoPedido p;
        c.db.conn()->beginTrans();
        GravaLancamento(kProcIncluir, l);
        p.ALancamento = qint32(l.ALancamento);
        GravaPedido(kProcIncluir, p);
        TAInfoPedido_Produto drink{principal(1, 210, 2)};
        drink[0].APreco = money("12.5");
        drink[0].APrecoTotal = money("25");
        sub = 1;
        // Area 0, quantity 2 and default sector 7 for drink 210.
        ExpandeComposicao(drink, p.APedido, 1, 0, 2, 7, 210, sub);
        // The main item still has order 900 from principal, so the loop puts the real order number
        // on every row before writing it.
        for (TInfoPedido_Produto &i : drink) {
            i.APedido = p.APedido;
            GravaPedidoProduto(kProcIncluir, i);
        }
        c.db.conn()->commitTrans();
        TDataSet ds(c.db.conn());
        ds.setSQL(QStringLiteral("SELECT Item, SubItem, Produto, QDE, Preço FROM Pedidos_Produtos ORDER BY SubItem"));
        ds.open();
        QCOMPARE(ds.recordCount(), 3);
        QStringList rows;
        for (ds.first(); !ds.eof(); ds.next())
            rows << QStringLiteral("%1/%2/%3/%4/%5")
                        .arg(ds.field(0).asInteger())
                        .arg(ds.field(1).asInteger())
                        .arg(ds.field(2).asInteger())
                        .arg(ds.field(3).asFloat())
                        .arg(ds.field(4).isNull() ? QStringLiteral("NULL") : ds.field(4).asCurrency().toSqlLiteral());
        // Only the main row has a price; the parts are written with NULL. The cachaça row holds 2
        // x 0.05 = 0.1.
        QCOMPARE(rows, (QStringList{QStringLiteral("1/0/210/2/12.5"), QStringLiteral("1/2/211/2/NULL"),
                                    QStringLiteral("1/3/212/0.1/NULL")}));
    }

    // Six nested levels expand; the seventh and a circular composition are refused with
    // the array and the counter left as they were.
    void limits_data() { AddEngines(); }
    void limits()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Cozinha c(engine);
        TAInfoPedido_Produto itens{principal(1, 300)};
        int sub = 1;
        // Expanding the chain from 300 fails with an error naming NIVEL 6 (product 306). Expansion
        // is all or nothing here: the array keeps only the main item and sub stays 1.
        QCOMPARE(ErrorOf([&] { ExpandeComposicao(itens, 900, 1, 0, 1, 3, 300, sub); }),
                 QStringLiteral("Desculpe, o número máximo de consultas aninhadas foi alcançado para o produto \"NIVEL 6\"."));
        QCOMPARE(itens.size(), 1);
        QCOMPARE(sub, 1);

        // The last part not composed: seven parts, sub-items 2 to 8 (the product form
        // announces the change, which empties the kept compositions).
        c.exec(QStringLiteral("UPDATE Produtos SET Tipo = 'N' WHERE Código = 307"));
        InvalidaCache(tiProdutos, false);
        // sub is still 1 after the failure, so the seven parts are numbered 2 to 8, each with the
        // product above it as origin.
        ExpandeComposicao(itens, 900, 1, 0, 1, 3, 300, sub);
        QCOMPARE(itens.size(), 8);
        QCOMPARE(sub, 8);
        QCOMPARE(itens.last().AProduto, 307);
        QCOMPARE(itens.last().ASubItem, qint16(8));
        QCOMPARE(itens.last().AProdutoOrigem, 306);

        // 400 contains 401, which contains 400; the error names the product the expansion started
        // from.
        TAInfoPedido_Produto ciclo{principal(1, 400)};
        sub = 1;
        QCOMPARE(ErrorOf([&] { ExpandeComposicao(ciclo, 900, 1, 0, 1, 3, 400, sub); }),
                 QStringLiteral("Desculpe, a composição do produto \"CICLO A\" contém o próprio produto."));
        QCOMPARE(ciclo.size(), 1);
        QCOMPARE(sub, 1);
        // sub is not reset here because the failed call left it at 1. Product 402 contains itself
        // directly.
        QCOMPARE(ErrorOf([&] { ExpandeComposicao(ciclo, 900, 1, 0, 1, 3, 402, sub); }),
                 QStringLiteral("Desculpe, a composição do produto \"CICLO C\" contém o próprio produto."));
        QCOMPARE(ciclo.size(), 1);
    }

    void fractions_data() { AddEngines(); }
    void fractions()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Cozinha c(engine);
        struct Caso {
            const char *nome;
            const char *itens;
            const char *esperado;
            bool arredondar;
        };
        // Halves or thirds of one category that add up to one whole are all charged the highest
        // price among them, for example 30 and 40 become 40/20 each. Fractions that do not reach
        // one whole keep their own prices, as do fractions split by another category and whole
        // items. Sub-items are skipped while a group is being formed.
        const QList<Caso> casos{
            {"halves", "500/0.5/30;501/0.5/40", "40/20;40/20", false},
            {"thirds cut", "500/0.3333/30;501/0.3333/40;502/0.3333/50", "50/16.66;50/16.66;50/16.66", false},
            {"thirds rounded", "500/0.3333/30;501/0.3333/40;502/0.3333/50", "50/16.67;50/16.67;50/16.67", true},
            {"two thirds alone", "500/0.3333/30;501/0.3333/40", "30/9.99;40/13.33", false},
            {"another category in between", "500/0.5/30;503/0.5/60;501/0.5/40", "30/15;60/30;40/20", false},
            {"sub-items are passed over", "500/0.5/30;s500/0.5/0;501/0.5/40", "40/20;0/0;40/20", false},
            {"two groups in a row", "500/0.5/30;501/0.5/40;502/0.5/50;500/0.5/20", "40/20;40/20;50/25;50/25", false},
            {"whole pizzas and other products stay", "500/1/30;504/0.5/8;501/0.5/40", "30/30;8/4;40/20", false},
        };
        for (const Caso &k : casos) {
            // Each case writes the global Arredondar flag and empties the caches before building
            // its items. The thirds differ only there: 50 x 0.3333 = 16.665 gives 16.66 when cut
            // and 16.67 when rounded.
            WriteConfigBoolean(0, kSecConfiguracoes, QStringLiteral("Arredondar"), k.arredondar);
            ReleaseAllCaches();
            TAInfoPedido_Produto itens = itensDe(QString::fromLatin1(k.itens));
            PrecificaFracionados(itens);
            // On failure the message shows the case name and the prices that were actually
            // produced.
            QVERIFY2(precosDe(itens) == QString::fromLatin1(k.esperado),
                     qPrintable(QString::fromLatin1(k.nome) + QStringLiteral(": ") + precosDe(itens)));
        }
    }
};

QTEST_GUILESS_MAIN(TstExpansion)
#include "tst_expansion.moc"
