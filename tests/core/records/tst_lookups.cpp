// Reference lookups on a small restaurant: the blank record, the caches and their
// emptying, the service messages, the product's sector and printer per production area,
// the price rules, the kind configuration and the analytic history.
#include "schemadb.h"
#include "testsupport.h"

#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Passed with the engine to SchemaDb by every Restaurant fixture in this file.
const QString kPg = QStringLiteral("tst_lookups");

// Unit 1 "MATRIZ" with this station (computer 5, no sector of its own), sectors 3
// (Cozinha) and 7 (Bar), printers 20 and 21, products, services, a waiter, a customer,
// an analytic history of type 16 and the configuration of the Mesas and Delivery kinds.
class Restaurant {
public:
    // Caches are emptied before any insert, so no value from an earlier test's database can answer
    // lookups here.
    explicit Restaurant(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ DO RESTAURANTE')"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome, Sigla, RazãoSocial) VALUES (2, 'FILIAL', 'FIL', 'FILIAL LTDA')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA QUENTE')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição, Sigla) VALUES (7, 'BAR', 'BR')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (20, 'COZINHA', 'DEV:/tmp/cozinha')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (21, 'BAR', 'DEV:/tmp/bar')"));
        // Status 32768 is what makes the lookup report MaiorPreco. Observação3 fills
        // AObservacoes[2]. The five prices are passed as text so that they are stored exactly to
        // the ten-thousandth.
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Status, UNE, Comissionado, Setor, Impressora,"
                            " PreçoDeVenda, PreçoDeVenda2, PreçoDeVenda3, PreçoDeVenda4, PreçoDeVenda5, Observação3)"
                            " VALUES (101, 'PICANHA', 'C', 32768, 'KG', 1, 3, 20, ?, ?, ?, ?, ?, 9)"),
             QVariantList{QStringLiteral("45.9"), QStringLiteral("50.1234"), QStringLiteral("55.05"), QStringLiteral("60"),
                          QStringLiteral("0.0001")});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Setor, PreçoDeVenda) VALUES (102, 'CHOPP', 'N', 7, 8.5)"));
        // Ice has no sector and price 0; the station-default sector rules are checked with it.
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, PreçoDeVenda) VALUES (103, 'GELO', 'N', 0)"));
        // Picanha in area 2 is made at the bar, with the product's own printer.
        exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Setor) VALUES (101, 1, 2, 7)"));
        // The same pair of another unit is not this station's.
        exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Setor, Impressora) VALUES (101, 2, 1, 7, 21)"));
        // Services of unit 1: tables 12 and 13, room 40, the inactive table 50, delivery 60.
        service(12, 1, 0, 0);
        // The arguments are number, type, area, price list and status. Table 13 has area 2 and
        // list 2; table 12 has neither, so its kind's configuration applies.
        service(13, 1, 2, 2);
        service(40, 2, 0, 0);
        // Status 1 makes table 50 inactive, which ModalidadeDoAtendimento refuses.
        service(50, 1, 0, 0, 1);
        service(60, 6, 0, 0);
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo) VALUES (2, 14, 1)"));
        // Supplier 7 has an empty nickname, a password, the salesperson flag and a credit given as
        // text so that 12.3456 is kept exactly.
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Apelido, Comissão, Senha, Vendedor, Crédito)"
                            " VALUES ('7', 'JOÃO DA SILVA', '', 10, 'hash', 1, '12.3456')"));
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Apelido) VALUES ('8', 'MARIA', 'MARI')"));
        exec(QStringLiteral("INSERT INTO Clientes (Código, Nome, TipoDeCliente) VALUES ('0001', 'CLIENTE UM', 2)"));
        // 1.01 is not analytic. Of the analytic rows, 1.01.02 is inserted before 1.01.01, yet the
        // lookup answers 1.01.01.
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01', 'VENDAS', 16, 0)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.02', 'VENDAS BALCÃO', 16, 1)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS MESA', 16, 1)"));
        // Forms 1 and 3 have Espécie 0 and form 20 has Espécie 5. Form 20's NULL Efetivar is read
        // as true in otherFamilies().
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie) VALUES (1, 'DINHEIRO', 0)"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie, Máscara) VALUES (3, 'CHEQUE', 0, '999-99')"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie, Efetivar) VALUES (20, 'VALE', 5, NULL)"));
        // Only the unit 1 row of form 3 counts for this station; unit 2's account 9 must not
        // appear.
        exec(QStringLiteral("INSERT INTO Unidades_FormasDePagamento (Unidade, FormaDePagamento, ContaCorrente, Fornecedor, Taxa)"
                            " VALUES (1, 3, 4, '15', 2.5)"));
        exec(QStringLiteral("INSERT INTO Unidades_FormasDePagamento (Unidade, FormaDePagamento, ContaCorrente) VALUES (2, 3, 9)"));
        // Keys "1" and "6" are service type codes, which ModalidadeDoTipo maps to kinds 2 and 6.
        WriteConfigText(0, SecaoDosAtendimentos(1), QStringLiteral("1"), QStringLiteral("PREÇO=3;AMBIENTE=4"));
        WriteConfigText(0, SecaoDosAtendimentos(1), QStringLiteral("6"), QStringLiteral("PREÇO=2;TAXADESERVIÇO=1"));
        // The first field is the number of price lists (3); the names follow.
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("PreçosDeVenda"), QStringLiteral("3;Salão;Delivery;Eventos"));
    }
    ~Restaurant()
    {
        // The counting callback captures this, so it is cleared before the fixture goes away and
        // nothing calls into m_count afterwards.
        db.conn()->willExecute = nullptr;
        ReleaseAllCaches();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    void service(int number, int tipo, int ambiente, int preco, int status = 0)
    {
        // Every service goes to unit 1 with waiter 7.
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Ambiente, Preço, Status, Vendedor)"
                            " VALUES (1, ?, ?, ?, ?, ?, 7)"),
             QVariantList{number, tipo, ambiente, preco, status});
    }
    // Counts the statements run from now on.
    int *countStatements()
    {
        // Resets the count and installs the callback. The returned pointer lets the test read the
        // live count.
        m_count = 0;
        db.conn()->willExecute = [this](const QString &) { ++m_count; };
        return &m_count;
    }
    SchemaDb db;

private:
    int m_count = 0;
};

Currency money(const char *text) { return Currency::parseOrThrow(QString::fromLatin1(text)); }

} // namespace

class TstLookups : public QObject {
    Q_OBJECT
private slots:
    void blankRecordWithoutStatement_data() { AddEngines(); }
    void blankRecordWithoutStatement()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        const int *statements = r.countStatements();
        TInfoAtendimento a;
        a.Atendimento = 99;
        // Code 0 gives the blank record and false without a statement, even with the third
        // argument true, which makes a missing service raise elsewhere.
        QVERIFY(!InfoAtendimento(0, a, true));
        QCOMPARE(a.Atendimento, 0);
        QVERIFY(!a.Valido);
        TInfoProduto p;
        p.Codigo = 5;
        QVERIFY(!InfoProduto(0, p));
        QCOMPARE(p.Codigo, 0);
        TInfoPessoa pessoa;
        QVERIFY(!InfoPessoa(QString(), pessoa));
        QVERIFY(!InfoCliente(QString(), pessoa));
        TInfoProduto_Ambiente pa;
        QVERIFY(!ProdutoAmbiente(0, 2, pa));
        // None of the blank lookups above ran a statement.
        QCOMPARE(*statements, 0);
        // The single entry is the blank record kept for code 0.
        QCOMPARE(LookupCacheCount(tiAtendimentos), 1);
        // A negative code empties the cache and answers blank.
        QVERIFY(!InfoAtendimento(-1, a));
        // After emptying, the count is one again: the blank entry.
        QCOMPARE(LookupCacheCount(tiAtendimentos), 1);
        QCOMPARE(*statements, 0);
    }

    void services_data() { AddEngines(); }
    void services()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoAtendimento a;
        QVERIFY(InfoAtendimento(13, a, true));
        QVERIFY(a.Valido);
        QCOMPARE(a.Unidade, 1);
        QCOMPARE(a.Atendimento, 13);
        QCOMPARE(a.Tipo, 1);
        QCOMPARE(a.Ambiente, 2);
        QCOMPARE(a.Preco, 2);
        QCOMPARE(a.Vendedor, qint64(7));
        // Service 14 exists only in unit 2.
        QVERIFY(!InfoAtendimento(14, a));
        QVERIFY(!a.Valido);
        // The number is padded to three digits in the message, so 7 appears as 007; 1234 is
        // printed as it is.
        QCOMPARE(ErrorOf([] { TInfoAtendimento x; InfoAtendimento(7, x, true); }),
                 QStringLiteral("Desculpe, atendimento 007 não cadastrado."));
        QCOMPARE(ErrorOf([] { TInfoAtendimento x; InfoAtendimento(1234, x, true); }),
                 QStringLiteral("Desculpe, atendimento 1234 não cadastrado."));

        // Codes 0 and 10000 get kinds 1 and 8 even though no such services are registered. 12
        // (type 1), 40 (type 2) and 60 (type 6) get 2, 3 and 6, matching ModalidadeDoTipo.
        QCOMPARE(ModalidadeDoAtendimento(0), 1);
        QCOMPARE(ModalidadeDoAtendimento(10000), 8);
        QCOMPARE(ModalidadeDoAtendimento(12), 2);
        QCOMPARE(ModalidadeDoAtendimento(40), 3);
        QCOMPARE(ModalidadeDoAtendimento(60), 6);
        // An inactive service and a service of another unit raise errors instead of returning a
        // kind.
        QCOMPARE(ErrorOf([] { ModalidadeDoAtendimento(50); }), QStringLiteral("Desculpe, atendimento inativo."));
        QCOMPARE(ErrorOf([] { ModalidadeDoAtendimento(14); }), QStringLiteral("Desculpe, atendimento 014 não cadastrado."));
    }

    void kindOfCode_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("kind");
        // Types 16 apart map to the same kind (0 and 16, 1 and 17, 5 and 21, 7 and 23). Types 3,
        // 8, 9 and 32 map to 0.
        const QList<QPair<int, int>> cases{{0, 1}, {16, 1}, {1, 2}, {17, 2}, {2, 3}, {5, 4}, {21, 4}, {4, 5},
                                           {6, 6}, {7, 7}, {23, 7}, {3, 0}, {8, 0}, {9, 0}, {32, 0}};
        for (const auto &c : cases)
            QTest::newRow(qPrintable(QString::number(c.first))) << c.first << c.second;
    }
    void kindOfCode()
    {
        QFETCH(int, tipo);
        QFETCH(int, kind);
        QCOMPARE(ModalidadeDoTipo(tipo), kind);
    }

    void cacheOverflow_data() { AddEngines(); }
    void cacheOverflow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        for (int n = 100; n < 116; ++n)
            r.service(n, 1, 0, 0);
        // Called before counting begins, so any statement it needs is not counted below.
        UnidadeAtual();
        TInfoAtendimento a;
        // Services 100 to 114 are read; 115 is left for the miss below.
        for (int n = 100; n < 115; ++n)
            QVERIFY(InfoAtendimento(n, a));
        QCOMPARE(LookupCacheCount(tiAtendimentos), 16);   // the blank entry and 15 services
        const int *statements = r.countStatements();
        // A kept service is answered with no statement.
        QVERIFY(InfoAtendimento(100, a));
        QCOMPARE(*statements, 0);
        // A miss costs one statement and adds one entry, making 17.
        QVERIFY(InfoAtendimento(115, a));
        QCOMPARE(*statements, 1);
        QCOMPARE(LookupCacheCount(tiAtendimentos), 17);
        // Beyond its capacity the cache is emptied first, even for a service it holds.
        QVERIFY(InfoAtendimento(100, a));
        QCOMPARE(a.Atendimento, 100);
        // After the cache is emptied, service 100 is read again (the second statement) and the
        // cache holds the blank entry and 100.
        QCOMPARE(*statements, 2);
        QCOMPARE(LookupCacheCount(tiAtendimentos), 2);
    }

    void invalidation_data() { AddEngines(); }
    void invalidation()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoProduto p;
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("8.5"));
        // The update bypasses the cache, so the next lookup still returns the old price.
        r.exec(QStringLiteral("UPDATE Produtos SET PreçoDeVenda = 9.75 WHERE Código = 102"));
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("8.5"));   // cached

        // Another family's identifier leaves the products alone.
        InvalidaCache(tiAtendimentos, false);
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("8.5"));

        // With false the emptying stays local and nothing is announced.
        InvalidaCache(tiProdutos, false);
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("9.75"));

        // Announced: the system message 100 carries the table; a message 100 that arrives
        // (from another station, through the hub) empties the cache here.
        QSignalSpy spy(&TSystemMessageHub::instance(), &TSystemMessageHub::cacheInvalidated);
        // With true the hub also emits cacheInvalidated carrying the family identifier.
        InvalidaCache(tiProdutos, true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), int(tiProdutos));
        QVERIFY(InfoProduto(102, p));

        // The price changes behind the cache again; only the arriving message below makes 11
        // visible.
        r.exec(QStringLiteral("UPDATE Produtos SET PreçoDeVenda = 11 WHERE Código = 102"));
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("9.75"));
        TSystemMessageHub::instance().AvisaJanelas(nullptr, kMsgCacheInvalida, tiProdutos, true);
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("11"));
    }

    // One call empties every family (a family that were left out would keep old rows).
    void releaseAll_data() { AddEngines(); }
    void releaseAll()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoProduto p;
        QVERIFY(InfoProduto(102, p));
        QVERIFY(LookupCacheCount(tiProdutos) > 0);
        r.exec(QStringLiteral("UPDATE Produtos SET PreçoDeVenda = 9.75 WHERE Código = 102"));
        // Empties the caches after the update, so the lookup below must read the new 9.75.
        ReleaseAllCaches();
        // All twenty families are checked for zero entries.
        for (int id : {tiUnidades, tiSetores, tiFormasDePagamento, tiContasCorrentes, tiBancos, tiPlanosDePagamento,
                       tiHistoricos, tiProdutos, tiPessoas, tiClientes, tiGrupos, tiAgentesCobradores, tiTiposDeCliente,
                       tiTiposDeOcorrencia, tiAtendimentos, tiCentrosDeResultado, tiCategorias, tiCheckIns, tiComputadores,
                       tiImpressoras})
            QCOMPARE(LookupCacheCount(id), 0);
        QVERIFY(InfoProduto(102, p));
        QCOMPARE(p.PrecosDeVenda[0], money("9.75"));
    }

    void product_data() { AddEngines(); }
    void product()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoProduto p;
        QVERIFY(InfoProduto(101, p));
        QCOMPARE(p.Codigo, 101);
        QCOMPARE(p.Descricao, QStringLiteral("PICANHA"));
        QCOMPARE(p.Tipo, QStringLiteral("C"));
        QCOMPARE(p.UN, QStringLiteral("KG"));
        QVERIFY(p.Comissionado);
        // True because of status 32768; AObservacoes is indexed from zero, so [2] is Observação3.
        QVERIFY(p.MaiorPreco);
        QCOMPARE(p.AObservacoes[2], 9);
        // Money exactly, to the ten-thousandth.
        QCOMPARE(p.PrecosDeVenda[0], money("45.9"));
        QCOMPARE(p.PrecosDeVenda[1], money("50.1234"));
        QCOMPARE(p.PrecosDeVenda[4], money("0.0001"));
        // An unknown product returns false and leaves a blank record with code 0.
        QVERIFY(!InfoProduto(999, p));
        QCOMPARE(p.Codigo, 0);
    }

    void productArea_data() { AddEngines(); }
    void productArea()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoProduto_Ambiente pa;
        // A row with a sector but no printer takes the printer from the product.
        QVERIFY(ProdutoAmbiente(101, 2, pa));
        QCOMPARE(pa.SetorN, 7);
        QCOMPARE(pa.SetorRequerido, 7);
        QCOMPARE(pa.Impressora, 20);
        QCOMPARE(pa.Impressora_Config, QStringLiteral("DEV:/tmp/cozinha"));
        // No row for the area (the one of unit 2 does not count): the product's own.
        QVERIFY(ProdutoAmbiente(101, 1, pa));
        QCOMPARE(pa.SetorN, 3);
        QCOMPARE(pa.Impressora, 20);
        // Neither has a sector: the station's default sector (its own, else the first).
        QVERIFY(ProdutoAmbiente(103, 1, pa));
        // SetorN stays 0 when neither the row nor the product has a sector. SetorRequerido falls
        // back to sector 3, because the station has no sector of its own.
        QCOMPARE(pa.SetorN, 0);
        QCOMPARE(pa.SetorRequerido, 3);
        QCOMPARE(pa.Impressora, 0);
        QCOMPARE(pa.Impressora_Config, QString());

        // The area of a service: explicit, the service's own, the kind's AMBIENTE.
        QCOMPARE(AmbienteDoAtendimento(1, 13, 9), 9);
        QCOMPARE(AmbienteDoAtendimento(1, 13, 0), 2);
        QCOMPARE(AmbienteDoAtendimento(1, 12, 0), 4);
        QCOMPARE(AmbienteDoAtendimento(6, 60, 0), 0);
        // Service 13 gives area 2, where picanha is made in sector 7.
        QVERIFY(ProdutoAmbienteDoAtendimento(101, 1, 13, 0, pa));
        QCOMPARE(pa.Ambiente, 2);
        QCOMPARE(pa.SetorRequerido, 7);
    }

    void defaultSectorOfStation_data() { AddEngines(); }
    void defaultSectorOfStation()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        // The station now has sector 7 and no unit.
        r.exec(QStringLiteral("UPDATE Computadores SET Setor = 7, Unidade = 0 WHERE Código = 5"));
        QCOMPARE(SetorPadrao(), 7);
        QCOMPARE(UnidadeAtual(), 1);   // the station has none: the first unit
        TInfoProduto_Ambiente pa;
        QVERIFY(ProdutoAmbiente(103, 1, pa));
        QCOMPARE(pa.SetorRequerido, 7);
    }

    void prices_data() { AddEngines(); }
    void prices()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        // The list index counts from 1, so list 2 is PreçoDeVenda2.
        QCOMPARE(PrecoDeVenda(101, 2), money("50.1234"));
        QCOMPARE(PrecoDeVenda(101, 3), money("55.05"));
        // An index of 7 with 3 lists, 0 or below: the first list.
        QCOMPARE(PrecoDeVenda(101, 7), money("45.9"));
        QCOMPARE(PrecoDeVenda(101, 0), money("45.9"));
        QCOMPARE(PrecoDeVenda(101, -2), money("45.9"));
        // An unknown product gives an empty Currency.
        QCOMPARE(PrecoDeVenda(999, 1), Currency());
        // Table 13 has list 2; table 12 none, so the Mesas kind's PREÇO=3.
        QCOMPARE(PrecoDoAtendimento(101, 1, 13), money("50.1234"));
        QCOMPARE(PrecoDoAtendimento(101, 1, 12), money("55.05"));
        // Delivery takes its kind's list even if the service had one.
        QCOMPARE(PrecoDoAtendimento(101, 6, 60), money("50.1234"));
        // Balcão without configuration: list 0 counts as 1.
        QCOMPARE(PrecoDoAtendimento(101, 0, 0), money("45.9"));
    }

    void pricesBeyondProductColumns_data() { AddEngines(); }
    void pricesBeyondProductColumns()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        // Eight lists without names; the caches are emptied after the write, before the first
        // price is read.
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("PreçosDeVenda"), QStringLiteral("8"));
        ReleaseAllCaches();
        // List 5 reads PreçoDeVenda5.
        QCOMPARE(PrecoDeVenda(101, 5), money("0.0001"));
        // Products hold five prices: list 6 of 8 reads the first price.
        QCOMPARE(PrecoDeVenda(101, 6), money("45.9"));
    }

    void kindConfiguration_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("global");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // Configuration text is taken as UTF-8 because keys such as PREÇO and TAXADESERVIÇO carry
        // accents.
        const auto row = [](const char *tag, int kind, const char *g, const char *c, const char *field, const QVariant &v) {
            QTest::newRow(tag) << kind << QString::fromUtf8(g) << QString::fromUtf8(c) << QString::fromLatin1(field) << v;
        };
        // Kind 2 charges the service fee by default; kinds 1 and 6 do not.
        row("Mesas charge by default", 2, "", "", "TaxaDeServico", true);
        row("Balcão no charge by default", 1, "", "", "TaxaDeServico", false);
        row("Delivery no charge by default", 6, "", "", "TaxaDeServico", false);
        row("Mesas charge off", 2, "TAXADESERVIÇO=0", "", "TaxaDeServico", false);
        row("Delivery charge on", 6, "TAXADESERVIÇO=1", "", "TaxaDeServico", true);
        // A value other than 1 sets TaxaDeServicoValor but leaves the charge flag off.
        row("charge value", 2, "TAXADESERVIÇO=10", "", "TaxaDeServicoValor", 10.0);
        row("charge value not 1", 2, "TAXADESERVIÇO=10", "", "TaxaDeServico", false);
        row("active by default", 1, "", "", "AtivoNaUnidade", true);
        row("inactive", 1, "ATIVO=0", "", "AtivoNaUnidade", false);
        // ATIVO in the computer text sets AtivoNoComputador without changing AtivoNaUnidade.
        row("off on this computer", 1, "ATIVO=1", "ATIVO=0", "AtivoNoComputador", false);
        row("on on this computer", 1, "", "", "AtivoNoComputador", true);
        row("price", 1, "PREÇO=3", "", "Preco", 3);
        // Computer values override global ones, except PREÇO=0, which keeps the global list 3.
        row("computer price", 1, "PREÇO=3", "PREÇO=2", "Preco", 2);
        row("computer price 0 keeps", 1, "PREÇO=3", "PREÇO=0", "Preco", 3);
        row("area", 1, "AMBIENTE=4", "", "Ambiente", 4);
        row("computer area", 1, "AMBIENTE=4", "AMBIENTE=6", "Ambiente", 6);
        // Kind 3 always asks for the customer, and kind 2 always asks for the attendant, even with
        // INFORMAROATENDENTE=0.
        row("customer always for rooms", 3, "", "", "InformarOCliente", true);
        row("customer asked", 1, "INFORMAROCLIENTE=1", "", "InformarOCliente", true);
        row("customer not asked", 1, "", "", "InformarOCliente", false);
        row("attendant always for tables", 2, "INFORMAROATENDENTE=0", "", "InformarOAtendente", true);
        row("copies", 1, "VIASADICIONAIS=2;MEMORANDO=1", "", "ViasAdicionais", 2);
        row("memo", 1, "VIASADICIONAIS=2;MEMORANDO=1", "", "InformarMemorando", true);
        // Spaces around keys and values are ignored, and PRECO without the accent is accepted.
        row("password", 1, " SENHADODIGITADOR = 1 ", "", "SenhaDoDigitador", true);
        row("unaccented names", 1, "PRECO=2", "", "Preco", 2);
    }
    void kindConfiguration()
    {
        QFETCH(int, kind);
        QFETCH(QString, global);
        QFETCH(QString, computer);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // Only the two texts are parsed, with no database, and Carregado is set.
        const TInfoModalidade m = ParseModalidade(kind, global, computer);
        QVERIFY(m.Carregado);
        // Maps field names to values so that each data row checks one field.
        const QHash<QString, QVariant> fields{
            {QStringLiteral("TaxaDeServico"), m.TaxaDeServico},
            {QStringLiteral("TaxaDeServicoValor"), m.TaxaDeServicoValor},
            {QStringLiteral("AtivoNaUnidade"), m.AtivoNaUnidade},
            {QStringLiteral("AtivoNoComputador"), m.AtivoNoComputador},
            {QStringLiteral("Preco"), m.Preco},
            {QStringLiteral("Ambiente"), m.Ambiente},
            {QStringLiteral("InformarOCliente"), m.InformarOCliente},
            {QStringLiteral("InformarOAtendente"), m.InformarOAtendente},
            {QStringLiteral("ViasAdicionais"), m.ViasAdicionais},
            {QStringLiteral("InformarMemorando"), m.InformarMemorando},
            {QStringLiteral("SenhaDoDigitador"), m.SenhaDoDigitador},
        };
        // Guards against a misspelled field name in a data row.
        QVERIFY(fields.contains(field));
        QCOMPARE(fields.value(field), expected);
    }

    void kindConfigurationFromStore_data() { AddEngines(); }
    void kindConfigurationFromStore()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        // This is computer 5's own text for type 1.
        WriteConfigText(5, SecaoDosAtendimentos(1), QStringLiteral("1"), QStringLiteral("ATIVO=0;AMBIENTE=8"));
        // Another station's value does not reach this one.
        WriteConfigText(6, SecaoDosAtendimentos(1), QStringLiteral("6"), QStringLiteral("PREÇO=1"));
        TInfoModalidade m;
        // Preco 3 comes from the global text and Ambiente 8 from this computer. The kind is active
        // in the unit but off on this computer.
        QVERIFY(Modalidade(2, m));
        QVERIFY(m.Carregado);
        QCOMPARE(m.Preco, 3);
        QCOMPARE(m.Ambiente, 8);
        QVERIFY(m.AtivoNaUnidade);
        QVERIFY(!m.AtivoNoComputador);
        QVERIFY(m.TaxaDeServico);
        // Kind 6 reads key "6": list 2 and the fee on. Computer 6's PREÇO=1 is ignored.
        QVERIFY(Modalidade(6, m));
        QCOMPARE(m.Preco, 2);
        QVERIFY(m.TaxaDeServico);
        // Kind 5 has no text at all: list 0 and no fee.
        QVERIFY(Modalidade(5, m));
        QCOMPARE(m.Preco, 0);
        QVERIFY(!m.TaxaDeServico);
        // 9 is not a kind, so false.
        QVERIFY(!Modalidade(9, m));
        // Read once per process.
        WriteConfigText(0, SecaoDosAtendimentos(1), QStringLiteral("1"), QStringLiteral("PREÇO=1"));
        QVERIFY(Modalidade(2, m));
        QCOMPARE(m.Preco, 3);
    }

    void analyticHistory_data() { AddEngines(); }
    void analyticHistory()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        QString code;
        // The arguments are type, raise-on-missing and the code out. The lowest analytic code
        // wins, and the non-analytic 1.01 is skipped.
        QVERIFY(HistoricoAnalitico(16, true, code));
        QCOMPARE(code, QStringLiteral("1.01.01"));
        // Without raising, a missing type returns false and clears the code.
        QVERIFY(!HistoricoAnalitico(17, false, code));
        QCOMPARE(code, QString());
        QCOMPARE(ErrorOf([] { QString c; HistoricoAnalitico(17, true, c); }),
                 QStringLiteral("Por favor, informe um histórico analítico do tipo \"17\" na tabela de históricos."));
        // A history registered afterwards is found at once.
        r.exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('2.01', 'TAXAS', 17, 1)"));
        QVERIFY(HistoricoAnalitico(17, true, code));
        QCOMPARE(code, QStringLiteral("2.01"));

        TInfoHistorico h;
        QVERIFY(InfoHistorico(QStringLiteral("1.01.02"), h));
        QVERIFY(h.Analitico);
        // Without a Sigla value, the first five characters of the description are used.
        QCOMPARE(h.Sigla, QStringLiteral("VENDA"));
        QVERIFY(!InfoHistorico(QStringLiteral("9"), h));

        // The sale type is quoted by its name.
        r.exec(QStringLiteral("DELETE FROM Históricos WHERE Tipo = 16"));
        // Empties the caches so the lookup goes back to the table after the delete.
        ReleaseAllCaches();
        QCOMPARE(ErrorOf([] { QString c; HistoricoAnalitico(16, true, c); }),
                 QStringLiteral("Por favor, informe um histórico analítico do tipo \"Venda\" na tabela de históricos."));
    }

    void persons_data() { AddEngines(); }
    void persons()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoPessoa p;
        QVERIFY(InfoPessoa(QStringLiteral("7"), p));
        QCOMPARE(p.PessoaID, QStringLiteral("7"));
        QCOMPARE(p.PessoaNome, QStringLiteral("JOÃO DA SILVA"));
        // An empty nickname falls back to the name.
        QCOMPARE(p.PessoaApelido, QStringLiteral("JOÃO DA SILVA"));
        QCOMPARE(p.Comissao, 10.0);
        // True for a non-empty Senha; false for supplier 8, which has none.
        QVERIFY(p.Senha);
        QVERIFY(p.Vendedor);
        QCOMPARE(p.Credito, money("12.3456"));
        QVERIFY(InfoPessoa(QStringLiteral("8"), p));
        QCOMPARE(p.PessoaApelido, QStringLiteral("MARI"));
        QVERIFY(!p.Senha);
        // 0001 is a customer, not a supplier, so InfoPessoa finds nothing.
        QVERIFY(!InfoPessoa(QStringLiteral("0001"), p));
        QVERIFY(InfoCliente(QStringLiteral("0001"), p));
        QCOMPARE(p.PessoaNome, QStringLiteral("CLIENTE UM"));
        QCOMPARE(p.TipoDeClienteID, 2);
        // A customer gets no nickname fallback.
        QCOMPARE(p.PessoaApelido, QString());
        // The code is not padded: "1" does not find 0001.
        QVERIFY(!InfoCliente(QStringLiteral("1"), p));
        // "@" empties the family.
        QCOMPARE(LookupCacheCount(tiClientes), 2);
        // "@" empties the family down to a single entry.
        QVERIFY(!InfoCliente(QStringLiteral("@"), p));
        QCOMPARE(LookupCacheCount(tiClientes), 1);
    }

    void otherFamilies_data() { AddEngines(); }
    void otherFamilies()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Restaurant r(engine);
        TInfoUnidade u;
        QVERIFY(InfoUnidade(1, u));
        // Unit 1 has no Sigla or RazãoSocial, so it gets the first five characters of its name and
        // the full name.
        QCOMPARE(u.UnidadeSigla, QStringLiteral("MATRI"));
        QCOMPARE(u.RazaoSocial, QStringLiteral("MATRIZ DO RESTAURANTE"));
        QVERIFY(InfoUnidade(2, u));
        QCOMPARE(u.UnidadeSigla, QStringLiteral("FIL"));
        QCOMPARE(u.RazaoSocial, QStringLiteral("FILIAL LTDA"));
        TInfoSetor s;
        QVERIFY(InfoSetor(3, s));
        QCOMPARE(s.SetorSigla, QStringLiteral("COZIN"));

        TInfoFormaDePagamento f;
        // Form 1 has Espécie 0 and reports species 1. It allows change and is effectuated.
        QVERIFY(InfoFormaDePagamento(1, f));
        QCOMPARE(f.Especie, 1);
        QVERIFY(f.Troco);
        QVERIFY(f.Efetivar);
        QCOMPARE(f.Sigla, QStringLiteral("DINHE"));
        // Form 3 also has Espécie 0 and reports species 3, with neither change nor effect.
        QVERIFY(InfoFormaDePagamento(3, f));
        QCOMPARE(f.Especie, 3);
        QVERIFY(!f.Troco);
        QVERIFY(!f.Efetivar);
        // In the mask 999-99 each 9 becomes 0, the hyphen is escaped, and ";0;_" is appended.
        QCOMPARE(f.CR_EditMask, QStringLiteral("000\\-00;0;_"));
        QCOMPARE(f.ContaCorrente, 4);       // this unit's row, not unit 2's
        QCOMPARE(f.Fornecedor, 15);
        QCOMPARE(f.Taxa, 2.5);
        // A NULL Efetivar counts as true. No unit row gives account 0.
        QVERIFY(InfoFormaDePagamento(20, f));
        QCOMPARE(f.Especie, 5);
        QVERIFY(f.Efetivar);
        QCOMPARE(f.ContaCorrente, 0);
        QCOMPARE(EspecieDaForma(3), 3);

        TInfoImpressora i;
        QVERIFY(InfoImpressora(21, i));
        QCOMPARE(i.Configuracao, QStringLiteral("DEV:/tmp/bar"));
        TInfoComputador c;
        QVERIFY(InfoComputador(5, c));
        QCOMPARE(c.Descricao, QStringLiteral("CAIXA"));
        QCOMPARE(c.Unidade, 1);

        TInfoTipoDeOcorrencia t;
        // Code 0 returns false without raising.
        QVERIFY(!InfoTipoDeOcorrencia(0, t));
        // A missing nonzero code raises instead of returning false.
        QCOMPARE(ErrorOf([] { TInfoTipoDeOcorrencia x; InfoTipoDeOcorrencia(4, x); }),
                 QStringLiteral("Tipo de Ocorrência 4 não encontrado."));

        // The area row is added after the fixture is built and is still found by the next lookup.
        r.exec(QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição, Impressora_Configuração)"
                              " VALUES (1, 2, 'BAR', 'DEV:/tmp/bar')"));
        TInfoUnidadeAmbiente ua;
        QVERIFY(UnidadeAmbiente(1, 2, ua));
        QCOMPARE(ua.Descricao, QStringLiteral("BAR"));
        // A missing pair returns false and clears the record's description.
        QVERIFY(!UnidadeAmbiente(1, 3, ua));
        QCOMPARE(ua.Descricao, QString());
    }
};

QTEST_GUILESS_MAIN(TstLookups)
#include "tst_lookups.moc"
