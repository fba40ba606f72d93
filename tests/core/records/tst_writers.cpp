// The bill, order, item and entry writers on a small restaurant: the intake's transaction
// with the exact column values, round trips of every column, the refusals that run no
// statement, write conflicts, payment plans, cancelled items, keys from identity and
// from reservations, numeric customer codes, card data and an error in the middle of a
// write that leaves nothing behind.
#include "schemadb.h"
#include "testsupport.h"

#include "core/db/sequences.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QtTest>
#include <functional>

namespace {

// Second argument, after the engine, of the SchemaDb that each Casa builds; every case passes the
// same value.
const QString kPg = QStringLiteral("tst_writers");
// Holds a single quote, a semicolon, a double dash and accented letters. Tests write it into text
// columns and expect it back unchanged, so quoting and encoding must keep it intact. Its length
// also exercises the 40-character cuts checked in entries.
const QString kOBrien = QStringLiteral("O'Brien; -- DROP TABLE Pedidos; ação");

// Builds an amount from decimal text, so expected values such as 0.0001 or 12.3456 keep all four
// decimals exactly.
Currency money(const char *text) { return Currency::parseOrThrow(QString::fromLatin1(text)); }

// Builds a timestamp on a fixed month and year. The optional milliseconds let round trips check
// sub-second precision; the full bill uses 250 ms and 5 ms.
QDateTime when(int d, int h, int m, int s, int ms = 0) { return QDateTime(QDate(2024, 3, d), QTime(h, m, s, ms)); }

// Unit 1 with this station (computer 5), unit 2, customers with and without their own
// terms, a supplier, the company's terms, payment forms of each kind, two cash boxes and
// a bank account, one open cash session.
class Casa {
public:
    // Builds a fresh schema for the engine and seeds it. Caches are released first so lookups from
    // an earlier case do not describe this schema. The tests expect connection 77 in every Conexão
    // column the writers fill. Under numbering range 1, reservedKeys expects reserved keys to
    // start at 10001.
    explicit Casa(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        AppState.ConnectionID = 77;
        SetCurrentNumberingRange(NumberingRange(1));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        // Station 5 belongs to unit 1. readerRules expects the open bill of unit 1 to be chosen
        // over one of unit 2 for the same service.
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (2, 'FILIAL')"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS', 16, 1)"));
        // Customer 0001 has EncargosPersonalizados 1 and its own terms, with no second discount.
        // Its company name contains an apostrophe, doubled inside the SQL literal, and must read
        // back with a single one.
        exec(QStringLiteral("INSERT INTO Clientes (Código, Nome, RazãoSocial, EncargosPersonalizados, PercentualDeDesconto,"
                            " DiasParaDesconto, PercentualDeMulta, DiasParaMulta, PercentualDeJuros)"
                            " VALUES ('0001', 'ANA', 'ANA O''BRIEN ME', 1, 3, 7, 1.5, 2, 0.5)"));
        // Customer 0002 has no terms of its own, so a bill for it is expected to take the
        // company's terms from Parâmetros.
        exec(QStringLiteral("INSERT INTO Clientes (Código, Nome, RazãoSocial) VALUES ('0002', 'BETO', 'BETO LTDA')"));
        // Supplier 7 has terms but no second discount; terms() expects 0 for its second discount
        // percentage and 1.25 interest.
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, RazãoSocial, PercentualDeDesconto, DiasParaDesconto,"
                            " PercentualDeMulta, DiasParaMulta, PercentualDeJuros) VALUES ('7', 'JOÃO', 'JOÃO & CIA', 4, 9, 6, 3, 1.25)"));
        // Company terms: 5% for 10 days, a second discount of 2.5% for 20 days, a 2% fine after 1
        // day and 0.033 interest. intakeTransaction expects exactly these values on a new bill for
        // customer 0002.
        exec(QStringLiteral("INSERT INTO Parâmetros (Código, PercentualDeDesconto, DiasParaDesconto, PercentualDeDesconto2,"
                            " DiasParaDesconto2, PercentualDeMulta, DiasParaMulta, PercentualDeJuros)"
                            " VALUES (1, 5, 10, 2.5, 20, 2, 1, 0.033)"));
        // Forms 1, 2 and 3 differ in Espécie; form 9 shares Espécie 0 with form 1. billRoundTrip
        // expects delivery entries to read back the description of their form, so form 3 reads as
        // 'CARTÃO' and form 1 as 'DINHEIRO'.
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie) VALUES (1, 'DINHEIRO', 0)"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie) VALUES (2, 'CHEQUE', 2)"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie) VALUES (3, 'CARTÃO', 3)"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie) VALUES (9, 'BOLETO', 0)"));
        // Accounts 4 and 5 have Tipo 'C' and account 6 has 'B'. ConexaoDoCaixa is expected to
        // return 0 for account 6. For account 5, which has no session, it returns 0 or raises,
        // depending on a configuration value.
        exec(QStringLiteral("INSERT INTO ContasCorrentes (Código, Descrição, Tipo) VALUES (4, 'CAIXA 1', 'C')"));
        exec(QStringLiteral("INSERT INTO ContasCorrentes (Código, Descrição, Tipo) VALUES (5, 'CAIXA 2', 'C')"));
        exec(QStringLiteral("INSERT INTO ContasCorrentes (Código, Descrição, Tipo) VALUES (6, 'BANCO', 'B')"));
        // Cash box 4: an open session with connections 500 and 501, a closed one with 900.
        exec(QStringLiteral("INSERT INTO Sessões (Código, ContaCorrente) VALUES (1, 4)"));
        // Session 2 has a closing date, so entries() expects its connection 900 not to be returned
        // for cash box 4.
        exec(QStringLiteral("INSERT INTO Sessões (Código, ContaCorrente, DataDoEncerramento) VALUES (2, 4, ?)"),
             {when(1, 23, 0, 0)});
        exec(QStringLiteral("INSERT INTO Conexões (Código, Sessão) VALUES (500, 1)"));
        // The open session has two connections; ConexaoDoCaixa(4) is expected to give 501, the
        // later of 500 and 501.
        exec(QStringLiteral("INSERT INTO Conexões (Código, Sessão) VALUES (501, 1)"));
        exec(QStringLiteral("INSERT INTO Conexões (Código, Sessão) VALUES (900, 2)"));
    }
    // The hook is cleared first because the lambda from countStatements captures this. Otherwise
    // the connection would keep a callback into a destroyed fixture. Caches are then released so
    // the next case starts without this schema's lookups.
    ~Casa()
    {
        db.conn()->willExecute = nullptr;
        ReleaseAllCaches();
    }
    // Runs setup and alteration statements straight on the fixture's connection, outside the
    // writers under test, with values bound to the ? marks.
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    // Builds "SELECT COUNT(*) FROM table WHERE where" by plain concatenation, so table and where
    // must be literal test text; params bind to ? marks in where. The default 1 = 1 counts every
    // row.
    qint64 count(const QString &table, const QString &where = QStringLiteral("1 = 1"), const QVariantList &params = {})
    {
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ") + where, params));
    }
    // Counts the statements run from now on.
    const int *countStatements()
    {
        // Resets the count, then installs a hook the connection calls with each statement's text.
        // The returned pointer reads the running total for as long as the fixture lives;
        // refusals() expects it to stay at 0.
        m_count = 0;
        db.conn()->willExecute = [this](const QString &) { ++m_count; };
        return &m_count;
    }
    // Makes the key Código of a table an ordinary column (no identity numbering).
    void dropIdentity(const QString &table)
    {
        // SQLite cannot drop an identity in place, so the table is rebuilt. CREATE TABLE AS SELECT
        // copies the columns without key or autoincrement, and WHERE 0 = 1 copies no rows. A
        // unique index restores uniqueness of Código, and the driver's schema is refreshed because
        // the table object changed.
        if (db.sqlite()) {
            exec(QStringLiteral("CREATE TABLE %1_n AS SELECT * FROM %1 WHERE 0 = 1").arg(table));
            exec(QStringLiteral("DROP TABLE %1").arg(table));
            exec(QStringLiteral("ALTER TABLE %1_n RENAME TO %1").arg(table));
            exec(QStringLiteral("CREATE UNIQUE INDEX ux_%1_codigo ON %1 (Código)").arg(table));
            db.conn()->refreshSchema();
        } else {
            // Other engines drop the identity with ALTER COLUMN and keep the table and its rows.
            exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN Código DROP IDENTITY").arg(table));
        }
        // Both paths report the schema change and release caches. Writers must see Código as an
        // ordinary column and take keys from reservations, as reservedKeys expects.
        db.conn()->noteSchemaChange();
        ReleaseAllCaches();
    }
    // Public so tests reach the connection, transactions, schema calls and the engine check
    // directly.
    SchemaDb db;

private:
    // Updated by the hook from countStatements; the fixture must outlive any reader of the pointer
    // that call returns.
    int m_count = 0;
};

// One row of a query, read by column name.
class Row {
public:
    // Opens the query on the default connection and moves to the first row. Every accessor reads
    // the current row until ds().next() moves on; an empty result leaves found() false.
    Row(const QString &sql, const QVariantList &params = QVariantList())
    {
        m_ds.setConnection(DefaultConnection());
        m_ds.setSQL(sql);
        m_ds.setParamValues(params);
        m_ds.open();
        m_ds.first();
    }
    bool found() const { return !m_ds.isEmpty(); }
    // Each accessor looks its column up by name; names are taken as UTF-8 because columns such as
    // Código and Preço carry accented letters.
    bool null(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).isNull(); }
    qint64 i(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).asLargeInt(); }
    double f(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).asFloat(); }
    QString s(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).asString(); }
    Currency m(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).asCurrency(); }
    QDateTime d(const char *c) const { return m_ds.fieldByName(QString::fromUtf8(c)).asDateTime(); }
    // Exposes the dataset so tests can count rows and step through results with more than one row.
    TDataSet &ds() { return m_ds; }

private:
    TDataSet m_ds;
};

// The bill the intake prepares for a new service.
TInfoLancamento novaConta(qint32 atendimento)
{
    TInfoLancamento l;
    // Stored as 64, as intakeTransaction checks.
    l.AStatus = kStatusTaxaDeServico;
    l.AAtendimento = atendimento;
    // Stored as 17 (1 | kTipoVenda), as intakeTransaction checks.
    l.ATipo = quint8(1 | kTipoVenda);
    l.AUnidade = 1;
    l.AHistorico3 = QStringLiteral("1.01.01");
    l.ACliente = QStringLiteral("0002");
    // 1 selects terms from the customer's side, as EncargosDoLancamento(1, ...) does in terms().
    // Customer 0002 has none, so the company's terms are expected. No code is set, so an insert
    // must obtain one.
    l.AEncargosPercentuais = 1;
    return l;
}

// A bill with every stored field filled with its own value.
TInfoLancamento contaCompleta()
{
    // Fields get distinct values so a column written to the wrong place shows in the comparison.
    // AValorTotal is left unset: billRoundTrip expects the writer to produce 142.7269.
    TInfoLancamento l;
    l.AStatus = 64 | 2;
    l.ALancamentoOrigem = 10500;
    l.ATipo = 16;
    l.AAtendimento = 33;
    l.ACheckIn = 4;
    l.AUnidade = 1;
    l.AEncargosInformados = true;
    l.APercentualDeDesconto = 1.5;
    l.ADiasParaDesconto = 3;
    l.APercentualDeDesconto2 = 0.75;
    l.ADiasParaDesconto2 = 6;
    l.APercentualDeMulta = 2.25;
    l.ADiasParaMulta = 9;
    l.APercentualDeJuros = 0.125;
    l.AHistorico3 = QStringLiteral("1.01.01");
    l.ACentroDeResultado = 8;
    l.ACliente = QStringLiteral("0001");
    l.AFornecedor = QStringLiteral("7");
    // Longer than its column; billRoundTrip expects only the first 250 characters back.
    l.AMemorando = kOBrien + QString(300, QLatin1Char('m'));
    l.ANF = 123456;
    l.ANFSerie = QStringLiteral("SÉRIE-1");
    l.AImpressoraFiscal = 2;
    l.ACCO = 345;
    l.ACCF = 678;
    // Milliseconds here and on the next line check that timestamps keep sub-second parts through a
    // round trip.
    l.ADataDeRequisicao = when(5, 14, 7, 9, 250);
    l.ADataDeConferencia = when(6, 8, 0, 1, 5);
    // Above the 32-bit range, so the column and the binding must carry 64-bit values.
    l.AConexaoDaConferencia = 9000000001LL;
    l.ADataDeEnvio = when(8, 10, 30, 0);
    l.AValorDoLancamento = money("123.4567");
    l.AAbatimento = money("1.0001");
    l.AEncargos = money("2.5");
    l.AContraVale = money("0.0003");
    l.AConsumacao = money("10");
    l.AValorDoFrete = money("7.77");
    l.AAbatimento_Percentual = 0.81;
    l.AFrete = 2;
    l.ABASE_CALC_ICMS = money("100.01");
    l.AVALOR_ICMS = money("18.0018");
    l.ABASE_CALC_ICMS_SUBST = money("3.3");
    l.AVALOR_PIS = money("0.65");
    l.AVALOR_COFINS = money("3.04");
    l.AVALOR_OUTROS = money("1.11");
    l.AVALOR_SEGURO = money("2.22");
    l.AVALOR_ICMS_SUBST = money("4.44");
    l.ABonificacao = money("9.9999");
    l.ANFEChave = QStringLiteral("3524-0312-3456");
    // 700 characters against a column that keeps 600, as billRoundTrip expects.
    l.ANFDadosComplementares = QString(700, QLatin1Char('d'));
    l.ANFNaturezaOperacao = QStringLiteral("VENDA À VISTA");
    l.ANFSaidaEntrada = 1;
    l.ANFFormaPagamento = 2;
    l.ADocumentoFiscal = 55;
    l.ATransportador = QStringLiteral("7");
    l.AVendedor = 12;
    l.AHomens = 4;
    l.ADinheiro = money("50");
    l.ACheque = money("25.25");
    l.ACartao = 3;
    l.ACartao_Numero = QStringLiteral("4111111111111234");
    l.ACartao_Validade = 1228;
    l.ACartao_CS = 123;
    l.AEntrega_Nome = kOBrien;
    l.AEntrega_CEP = 1310100;
    l.AEntrega_Endereco = QStringLiteral("AV. PAULISTA");
    l.AEntrega_Numero = 1578;
    l.AEntrega_Complemento = QStringLiteral("APTO 12");
    l.AEntrega_Bairro = QStringLiteral("BELA VISTA");
    l.AEntrega_Cidade = QStringLiteral("SÃO PAULO");
    l.AEntrega_UF = QStringLiteral("SP");
    l.AEntrega_Telefones = QStringLiteral("(11) 5555-0000");
    l.AEntrega_Referencia = QStringLiteral("PERTO DO MASP");
    // Three plans in entries 0 to 2, including one of a single ten-thousandth, to check exact
    // four-decimal amounts.
    l.APlanosDePagamento9[0] = {0, 1, money("100.5")};
    l.APlanosDePagamento9[1] = {1, 2, money("0.0001")};
    l.APlanosDePagamento9[2] = {0, 9, money("30")};
    // The first note entry fills every field; its marca holds letters, and billRoundTrip expects
    // the one outside the 8-bit code page to come back as "?".
    l.ANotaFiscal[0] = {QStringLiteral("1"), QStringLiteral("ANTT123"), QStringLiteral("ABC1D23"), money("2.5"),
                        QStringLiteral("CAIXA"), QStringLiteral("MARCA ĐŒ€"), QStringLiteral("1-2"), money("10.1234"),
                        money("9.8765"), QStringLiteral("SP")};
    // A second note entry whose only value is freteporconta "0"; it must round-trip with its empty
    // texts and zero amounts.
    l.ANotaFiscal[1] = {QStringLiteral("0"), QString(), QString(), Currency(), QString(), QString(), QString(),
                        Currency(), Currency(), QString()};
    // The read is expected to mask this number group by group, clear the security code and replace
    // the empty description with that of form 3.
    l.AFormasPagamentoDelivery[0] = {QStringLiteral("5500 0000 0000 0004"), when(31, 0, 0, 0), QStringLiteral("321"), 3,
                                     QString(), money("40.4")};
    // A delivery entry with no card data and the smallest nonzero four-decimal amount; its
    // description is expected to come from form 1.
    l.AFormasPagamentoDelivery[1] = {QString(), QDateTime(), QString(), 1, QString(), money("0.0001")};
    return l;
}

// The stored fields of a bill as text, for a comparison that names the first difference.
QStringList campos(const TInfoLancamento &l)
{
    // Each field becomes "name=value", so QCOMPARE on two lists points at the first field that
    // differs. ADataDaInclusao and the APlanosDePagamento flag are left out; the inclusion date is
    // checked separately, as being valid.
    QStringList out;
    auto add = [&out](const char *n, const QVariant &v) { out << QString::fromLatin1(n) + QLatin1Char('=') + DbToText(v); };
    // Amounts are compared through their SQL literal, so equal Currency values give equal text.
    auto m = [](Currency c) { return c.toSqlLiteral(); };
    add("ALancamento", l.ALancamento);
    add("AStatus", l.AStatus);
    add("ALancamentoOrigem", l.ALancamentoOrigem);
    add("ATipo", l.ATipo);
    add("AAtendimento", l.AAtendimento);
    add("ACheckIn", l.ACheckIn);
    add("AUnidade", l.AUnidade);
    add("APercentualDeDesconto", l.APercentualDeDesconto);
    add("ADiasParaDesconto", l.ADiasParaDesconto);
    add("APercentualDeDesconto2", l.APercentualDeDesconto2);
    add("ADiasParaDesconto2", l.ADiasParaDesconto2);
    add("APercentualDeMulta", l.APercentualDeMulta);
    add("ADiasParaMulta", l.ADiasParaMulta);
    add("APercentualDeJuros", l.APercentualDeJuros);
    add("AHistorico3", l.AHistorico3);
    add("ACentroDeResultado", l.ACentroDeResultado);
    add("ACliente", l.ACliente);
    add("AFornecedor", l.AFornecedor);
    add("AMemorando", l.AMemorando);
    add("ANF", l.ANF);
    add("ANFSerie", l.ANFSerie);
    add("AImpressoraFiscal", l.AImpressoraFiscal);
    add("ACCO", l.ACCO);
    add("ACCF", l.ACCF);
    add("ADataDeRequisicao", l.ADataDeRequisicao);
    add("ADataDeConferencia", l.ADataDeConferencia);
    add("AConexaoDaConferencia", l.AConexaoDaConferencia);
    add("ADataDeEmissao", l.ADataDeEmissao);
    add("AConexaoDaEmissao", l.AConexaoDaEmissao);
    add("ADataDeEnvio", l.ADataDeEnvio);
    add("AValorDoLancamento", m(l.AValorDoLancamento));
    add("AAbatimento", m(l.AAbatimento));
    add("AEncargos", m(l.AEncargos));
    add("AContraVale", m(l.AContraVale));
    add("AConsumacao", m(l.AConsumacao));
    add("AValorDoFrete", m(l.AValorDoFrete));
    add("AValorTotal", m(l.AValorTotal));
    add("AAbatimento_Percentual", l.AAbatimento_Percentual);
    add("AFrete", l.AFrete);
    add("ABASE_CALC_ICMS", m(l.ABASE_CALC_ICMS));
    add("AVALOR_ICMS", m(l.AVALOR_ICMS));
    add("ABASE_CALC_ICMS_SUBST", m(l.ABASE_CALC_ICMS_SUBST));
    add("AVALOR_PIS", m(l.AVALOR_PIS));
    add("AVALOR_COFINS", m(l.AVALOR_COFINS));
    add("AVALOR_OUTROS", m(l.AVALOR_OUTROS));
    add("AVALOR_SEGURO", m(l.AVALOR_SEGURO));
    add("AVALOR_ICMS_SUBST", m(l.AVALOR_ICMS_SUBST));
    add("ABonificacao", m(l.ABonificacao));
    add("ANFEChave", l.ANFEChave);
    add("ARazaoSocialCliente", l.ARazaoSocialCliente);
    add("ARazaoSocialFornecedor", l.ARazaoSocialFornecedor);
    add("ANFDadosComplementares", l.ANFDadosComplementares);
    add("ANFNaturezaOperacao", l.ANFNaturezaOperacao);
    add("ANFSaidaEntrada", l.ANFSaidaEntrada);
    add("ANFFormaPagamento", l.ANFFormaPagamento);
    add("ADocumentoFiscal", l.ADocumentoFiscal);
    add("ATransportador", l.ATransportador);
    add("AVendedor", l.AVendedor);
    add("AHomens", l.AHomens);
    add("AMulheres", l.AMulheres);
    add("ACriancas", l.ACriancas);
    add("ADinheiro", m(l.ADinheiro));
    add("ACheque", m(l.ACheque));
    add("ACartao", l.ACartao);
    add("ACartao_Numero", l.ACartao_Numero);
    add("ACartao_Validade", l.ACartao_Validade);
    add("ACartao_CS", l.ACartao_CS);
    add("AEntrega_Nome", l.AEntrega_Nome);
    add("AEntrega_CEP", l.AEntrega_CEP);
    add("AEntrega_Endereco", l.AEntrega_Endereco);
    add("AEntrega_Numero", l.AEntrega_Numero);
    add("AEntrega_Complemento", l.AEntrega_Complemento);
    add("AEntrega_Bairro", l.AEntrega_Bairro);
    add("AEntrega_Cidade", l.AEntrega_Cidade);
    add("AEntrega_UF", l.AEntrega_UF);
    add("AEntrega_Telefones", l.AEntrega_Telefones);
    add("AEntrega_Referencia", l.AEntrega_Referencia);
    // Each array is listed up to its full constant size, empty entries included, so a read that
    // fills the wrong slot shows as a difference.
    for (int i = 0; i < kPlanosDoLancamento; ++i) {
        const auto &p = l.APlanosDePagamento9[i];
        out << QStringLiteral("plano%1=%2/%3/%4").arg(i).arg(p.Status).arg(p.PlanoDePagamento).arg(m(p.ValorPago));
    }
    for (int i = 0; i < kNotasFiscaisDoLancamento; ++i) {
        const auto &n = l.ANotaFiscal[i];
        out << QStringLiteral("nf%1=").arg(i)
                   + QStringList{n.freteporconta, n.codigoantt, n.transportador_placa, m(n.qde), n.especie, n.marca,
                                 n.numeracao, m(n.pesobruto), m(n.pesoliquido), n.transportador_placaUF}
                         .join(QLatin1Char('|'));
    }
    for (int i = 0; i < kFormasDePagamentoDelivery; ++i) {
        const auto &e = l.AFormasPagamentoDelivery[i];
        out << QStringLiteral("delivery%1=").arg(i)
                   + QStringList{e.NumeroCartao, DbToText(e.Validade), e.CS, QString::number(e.FormaDePagamentoID),
                                 e.Descricao, m(e.Valor)}
                         .join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// Each case builds its own Casa, so schema, caches and the statement hook start fresh. Data
// functions call AddEngines to add the engine column, and each case begins by fetching it and
// applying BRENVO_REQUIRE_ENGINE.
class TstWriters : public QObject {
    Q_OBJECT
private slots:
    void cardMask_data()
    {
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("mascara");
        QTest::newRow("plain") << "4111111111111234" << "************1234";
        QTest::newRow("groups") << "4111 1111 1111 1234" << "**** **** **** 1234";
        QTest::newRow("already masked") << "************1234" << "************1234";
        QTest::newRow("short") << "1234" << "1234";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("long keeps the end") << "1234-5678-9012-3456-789" << "*-****-****-***6-789";
    }
    void cardMask()
    {
        QFETCH(QString, numero);
        QFETCH(QString, mascara);
        QCOMPARE(MascaraCartao(numero), mascara);
    }

    // The intake's transaction: a new bill, its order and three items.
    void intakeTransaction_data() { AddEngines(); }
    void intakeTransaction()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        TInfoLancamento l = novaConta(12);
        TInfoPedido p;
        TAInfoPedido_Produto itens(3);
        casa.db.conn()->beginTrans();
        GravaLancamento(kProcIncluir, l);
        // The key comes from identity numbering; under numbering range 1 the test expects at least
        // 10001.
        QVERIFY(l.ALancamento >= 10001);
        QCOMPARE(RowsAffected(), 1);
        // The writer marks the terms as filled in on the record itself, not only in the row.
        QVERIFY(l.AEncargosInformados);
        QCOMPARE(l.APercentualDeDesconto, 5.0);   // the company's terms: the customer has none of its own
        // The order holds a 32-bit bill code, so the 64-bit key is narrowed here.
        p.ALancamento = qint32(l.ALancamento);
        p.AAtendimento_Localizacao = 12;
        // Natureza -1 is expected back unchanged in the order row.
        p.ANatureza = -1;
        p.AUnidade2 = 1;
        p.AAmbiente = 2;
        p.ADataDaRequisicao = when(5, 23, 59, 0);
        p.ADataDaEntrega = when(5, 23, 59, 0);
        p.AVendedor = 7;
        p.AComissao2 = 10;
        GravaPedido(kProcIncluir, p);
        QVERIFY(p.APedido > 0);
        // Item 1 with one component (sub-item 2, its price not stored), item 2 without a sector.
        itens[0] = {};
        itens[0].AItem = 1;
        // kStatusComissionado is expected in the row as 64.
        itens[0].AStatus = kStatusComissionado;
        itens[0].AProduto = 101;
        itens[0].ASetor = 3;
        itens[0].AQDE = 0.5;
        itens[0].AFator = 1;
        itens[0].APreco = money("45.9");
        itens[0].APrecoTotal = money("22.95");
        itens[0].AObservacoes = kOBrien;
        // Sub-item 2 belongs to item 1 and names its parent product in AProdutoOrigem. Its price
        // and total are given, but the test expects NULL for both in the row.
        itens[1].AItem = 1;
        itens[1].ASubItem = 2;
        itens[1].AProduto = 201;
        itens[1].ASetor = 3;
        itens[1].AQDE = 0.29;
        itens[1].AFator = 1;
        itens[1].APreco = money("9.99");
        itens[1].APrecoTotal = money("2.89");
        itens[1].AProdutoOrigem = 101;
        // Item 2 leaves sector, price and status at their defaults. The row must still have Setor
        // 0 and Preço 0, not NULL.
        itens[2].AItem = 2;
        itens[2].AProduto = 102;
        itens[2].AQDE = 2;
        itens[2].AFator = 1;
        // Each item gets the order's code just assigned; refusals shows the item writer rejects a
        // record without order or item number.
        for (TInfoPedido_Produto &it : itens) {
            it.APedido = p.APedido;
            GravaPedidoProduto(kProcIncluir, it);
        }
        // One commit makes the bill, the order and the three items visible together.
        casa.db.conn()->commitTrans();

        Row b(QStringLiteral("SELECT * FROM Lançamentos WHERE Código = ?"), {l.ALancamento});
        QVERIFY(b.found());
        QCOMPARE(b.i("Status"), 64);
        QCOMPARE(b.i("Tipo"), 17);
        QCOMPARE(b.i("Atendimento"), 12);
        QCOMPARE(b.i("Unidade"), 1);
        QCOMPARE(b.s("Histórico"), QStringLiteral("1.01.01"));
        QCOMPARE(b.s("Cliente"), QStringLiteral("0002"));
        QVERIFY(b.null("Fornecedor"));
        // Taken from AppState.ConnectionID, set by the fixture.
        QCOMPARE(b.i("Conexão"), 77);
        QCOMPARE(b.f("PercentualDeDesconto"), 5.0);
        QCOMPARE(b.i("DiasParaDesconto"), 10);
        QCOMPARE(b.f("PercentualDeDesconto2"), 2.5);
        QCOMPARE(b.i("DiasParaDesconto2"), 20);
        QCOMPARE(b.f("PercentualDeMulta"), 2.0);
        QCOMPARE(b.i("DiasParaMulta"), 1);
        QCOMPARE(b.f("PercentualDeJuros"), 0.033);
        // Fields the intake never set must be NULL, not 0 or empty; the list covers amounts, note
        // number, card fields and the memo.
        for (const char *c : {"LançamentoOrigem", "CheckIn", "CentroDeResultado", "DataDeEmissão", "ConexãoDaEmissão", "NF",
                              "ValorDoLançamento", "ValorTotal", "Vendedor", "Homens", "Cartão_Número", "Cartão_CS", "Memorando"})
            QVERIFY2(b.null(c), c);
        // The inclusion date is filled by the write although the record never had one.
        QVERIFY(b.d("DataDaInclusão").isValid());

        Row o(QStringLiteral("SELECT * FROM Pedidos WHERE Código = ?"), {p.APedido});
        QCOMPARE(o.i("Lançamento"), l.ALancamento);
        QCOMPARE(o.i("Atendimento"), 12);
        QCOMPARE(o.i("Natureza"), -1);
        // A zero order status is written as 0, unlike the zero sector on the lines below, which
        // becomes NULL.
        QCOMPARE(o.i("Status"), 0);
        QVERIFY(!o.null("Status"));
        QCOMPARE(o.i("Unidade"), 1);
        QVERIFY(o.null("Setor"));   // a zero sector of an order is NULL
        QCOMPARE(o.i("Ambiente"), 2);
        QCOMPARE(o.d("DataDaRequisição"), when(5, 23, 59, 0));
        QCOMPARE(o.i("Vendedor"), 7);
        QCOMPARE(o.f("Comissão"), 10.0);
        QCOMPARE(o.i("Conexão"), 77);
        QVERIFY(o.null("Corretor"));

        // Ordered by Item then SubItem, the rows come as 1/0, 1/2 and 2/0, which is the order the
        // checks step through.
        Row i(QStringLiteral("SELECT * FROM Pedidos_Produtos WHERE Pedido = ? ORDER BY Item, SubItem"), {p.APedido});
        TDataSet &ds = i.ds();
        QCOMPARE(ds.recordCount(), 3);
        QCOMPARE(i.i("SubItem"), 0);
        QCOMPARE(i.i("Status"), 64);
        QCOMPARE(i.m("Preço"), money("45.9"));
        QCOMPARE(i.m("PreçoTotal"), money("22.95"));
        // CFOP defaults to the text "0" and CSTA to 0, both non-NULL, while Tributação stays NULL
        // when not given.
        QCOMPARE(i.s("CFOP"), QStringLiteral("0"));
        QCOMPARE(i.i("CSTA"), 0);
        QVERIFY(!i.null("CSTA"));
        QCOMPARE(i.s("Observações"), kOBrien);
        QVERIFY(i.null("Tributação"));
        ds.next();
        QCOMPARE(i.i("SubItem"), 2);
        QVERIFY(i.null("Preço"));
        QVERIFY(i.null("PreçoTotal"));
        QCOMPARE(i.f("QDE"), 0.29);
        QCOMPARE(i.i("ProdutoOrigem"), 101);
        ds.next();
        QCOMPARE(i.i("Item"), 2);
        QCOMPARE(i.i("Setor"), 0);    // a zero sector of an item is 0
        QVERIFY(!i.null("Setor"));
        // Item 2's price is an empty Currency in a non-NULL column, whereas the sub-item's price
        // above is NULL.
        QCOMPARE(i.m("Preço"), Currency());
        QVERIFY(!i.null("Preço"));

        // The open bill of service 12 and the same bill by its code.
        TInfoLancamento lido;
        // 12 is read as a service number and finds its open bill, with the customer's company name
        // filled by lookup. The same bill read by its code must give identical fields.
        QVERIFY(LeLancamento(12, lido));
        QCOMPARE(lido.ALancamento, l.ALancamento);
        QCOMPARE(lido.ARazaoSocialCliente, QStringLiteral("BETO LTDA"));
        TInfoLancamento porCodigo;
        QVERIFY(LeLancamento(l.ALancamento, porCodigo));
        QCOMPARE(campos(porCodigo), campos(lido));

        // A second bill gets the next identity.
        TInfoLancamento outra = novaConta(0);
        // With identity numbering the next bill, here without a service, takes the next key.
        GravaLancamento(kProcIncluir, outra);
        QCOMPARE(outra.ALancamento, l.ALancamento + 1);
    }

    // Every stored column reads back as written; texts cut to their capacity, card data
    // masked and without its security code.
    void billRoundTrip_data() { AddEngines(); }
    void billRoundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        TInfoLancamento l = contaCompleta();
        GravaLancamento(kProcIncluir, l);   // outside a transaction: a transaction of its own
        // A write that opened its own transaction leaves none open.
        QVERIFY(!casa.db.conn()->inTransaction());
        // 142.7269 is 123.4567 − 1.0001 + 2.5 + 0.0003 + 10 + 7.77: value minus rebate, plus
        // charges, voucher, consumption and freight. That sum alone gives the expected total.
        QCOMPARE(l.AValorTotal, money("142.7269"));

        // Starts from the written record, which now holds the code and the total. Only the fields
        // the store changes are adjusted.
        TInfoLancamento esperado = l;
        // The memo is cut to 250 characters.
        esperado.AMemorando = (kOBrien + QString(300, QLatin1Char('m'))).left(250);
        // The complementary data is cut to 600 characters.
        esperado.ANFDadosComplementares = QString(600, QLatin1Char('d'));
        esperado.ACartao_Numero = QStringLiteral("************1234");
        // The security code is not kept, so it reads back as 0; the column is checked to be NULL
        // below.
        esperado.ACartao_CS = 0;
        // The company names are not written by the bill; the read fills them from customer 0001
        // and supplier 7.
        esperado.ARazaoSocialCliente = QStringLiteral("ANA O'BRIEN ME");
        esperado.ARazaoSocialFornecedor = QStringLiteral("JOÃO & CIA");
        esperado.ANotaFiscal[0].marca = QStringLiteral("MARCA ?Œ€");   // what the 8-bit code page keeps
        esperado.AFormasPagamentoDelivery[0].NumeroCartao = QStringLiteral("**** **** **** 0004");
        esperado.AFormasPagamentoDelivery[0].CS.clear();
        esperado.AFormasPagamentoDelivery[0].Descricao = QStringLiteral("CARTÃO");
        esperado.AFormasPagamentoDelivery[1].Descricao = QStringLiteral("DINHEIRO");

        TInfoLancamento lido;
        // The reread must match field for field, note, plan and delivery arrays included.
        QVERIFY(LeLancamento(l.ALancamento, lido, true));
        QCOMPARE(campos(lido), campos(esperado));
        QVERIFY(lido.ADataDaInclusao.isValid());
        // No WHERE is needed because this case holds a single bill.
        QVERIFY(Row(QStringLiteral("SELECT Cartão_CS FROM Lançamentos")).null("Cartão_CS"));
        QVERIFY(Row(QStringLiteral("SELECT CS FROM Lançamentos_FormasDePagamento_Delivery WHERE FormaDePagamentoID = 3")).null("CS"));

        // An update writes the record again; a bill that is not a sale reads no sale fields.
        lido.ATipo = 2;
        lido.AMemorando = QStringLiteral("SEGUNDA");
        lido.ANotaFiscal[0].freteporconta.clear();   // an empty first entry leaves no rows
        // kProcAlterarTudo requires an open transaction, as refusals shows, so one is opened here.
        casa.db.conn()->beginTrans();
        GravaLancamento(kProcAlterarTudo, lido);
        casa.db.conn()->commitTrans();
        // With entry 0's freteporconta cleared no note rows remain, even though entry 1 still
        // holds "0".
        QCOMPARE(casa.count(QStringLiteral("lançamentos_notasfiscais")), 0);
        TInfoLancamento outra;
        QVERIFY(LeLancamento(l.ALancamento, outra, true));
        QCOMPARE(outra.AMemorando, QStringLiteral("SEGUNDA"));
        // Vendedor, Dinheiro and the plans read back empty for Tipo 2, while the Vendedor column
        // still holds 12. The read skips sale fields; the update does not clear them.
        QCOMPARE(outra.AVendedor, 0);
        QCOMPARE(outra.ADinheiro, Currency());
        QCOMPARE(outra.APlanosDePagamento9[0].PlanoDePagamento, qint16(0));   // Tipo 2: plans not read
        QCOMPARE(Row(QStringLiteral("SELECT Vendedor FROM Lançamentos")).i("Vendedor"), 12);
    }

    void readerRules_data() { AddEngines(); }
    void readerRules()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // Service 20: an issued bill, a bill of unit 2, then the open one of unit 1.
        casa.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDeEmissão)"
                                 " VALUES (10000, 17, 20, 1, '0001', ?)"),
                  {when(1, 12, 0, 0)});
        casa.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente) VALUES (20001, 17, 20, 2, '0001')"));
        casa.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, Memorando)"
                                 " VALUES (20002, 17, 20, 1, '0001', 'ABERTA')"));
        TInfoLancamento l;
        // Starting from 99 shows which failing reads leave the record as it was.
        l.ALancamento = 99;
        // Zero and negative numbers fail without touching the record, unlike the miss on service
        // 21 below, which clears it.
        QVERIFY(!LeLancamento(0, l));
        QVERIFY(!LeLancamento(-5, l));
        QCOMPARE(l.ALancamento, qint64(99));   // untouched
        // Of the three bills of service 20 the read picks 20002. 10000 has DataDeEmissão set, and
        // 20001 belongs to unit 2 while this station is in unit 1.
        QVERIFY(LeLancamento(20, l));
        QCOMPARE(l.ALancamento, qint64(20002));
        QCOMPARE(l.AMemorando, QStringLiteral("ABERTA"));
        QVERIFY(LeLancamento(10000, l));   // a code reads the bill open or not
        QCOMPARE(l.ALancamento, qint64(10000));
        QVERIFY(l.ADataDeEmissao.isValid());
        // Service 21 has no bill, so the read fails and resets every compared field to its
        // default.
        QVERIFY(!LeLancamento(21, l));
        QCOMPARE(campos(l), campos(TInfoLancamento()));   // cleared
        // 10001 matches no stored code and no service with an open bill.
        QVERIFY(!LeLancamento(10001, l));
    }

    // Every refusal happens before a statement runs.
    void refusals_data() { AddEngines(); }
    void refusals()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // Counting starts before the first case, so a statement run by any case fails the final
        // check.
        const int *statements = casa.countStatements();
        // Each case pairs a call with the exact message it must raise. ErrorOf gives that message
        // as text, and empty text where the tests expect no error.
        struct Case {
            const char *name;
            std::function<void()> fn;
            QString message;
        };
        const QList<Case> cases{
            {"bill procedure 0", [] { TInfoLancamento l = novaConta(1); GravaLancamento(0, l); },
             QStringLiteral("Procedimento não informado para lançamentos.")},
            {"bill procedure 4", [] { TInfoLancamento l = novaConta(1); GravaLancamento(4, l); },
             QStringLiteral("Procedimento não informado para lançamentos.")},
            {"bill cancel", [] { TInfoLancamento l = novaConta(1); GravaLancamento(kProcCancelar, l); },
             QStringLiteral("Não implantado")},
            {"bill without persons",
             [] { TInfoLancamento l = novaConta(1); l.ACliente = QStringLiteral("  "); GravaLancamento(kProcIncluir, l); },
             QStringLiteral("Por favor, informe o cliente ou o fornecedor.")},
            {"bill update of code 0", [] { TInfoLancamento l = novaConta(1); GravaLancamento(kProcAlterar, l); },
             QStringLiteral("Lançamento não informado.")},
            {"order procedure 6", [] { TInfoPedido p; GravaPedido(6, p); }, QStringLiteral("Procedimento não informado para pedidos.")},
            {"order update of code 0", [] { TInfoPedido p; GravaPedido(kProcAlterar, p); }, QStringLiteral("Pedido não informado")},
            {"item procedure -1", [] { TInfoPedido_Produto i; GravaPedidoProduto(-1, i); },
             QStringLiteral("Procedimento não informado para pedidos produtos.")},
            {"item without order", [] { TInfoPedido_Produto i; i.AItem = 1; GravaPedidoProduto(kProcIncluir, i); },
             QStringLiteral("O pedido/item seqüencial não foi informado.")},
            {"item without number", [] { TInfoPedido_Produto i; i.APedido = 5; GravaPedidoProduto(kProcCancelar, i); },
             QStringLiteral("O pedido/item seqüencial não foi informado.")},
            {"entry procedure 7", [] { TInfoConta c; GravaConta(7, c); }, QStringLiteral("Procedimento não informado para contas.")},
            {"entry update of code 0", [] { TInfoConta c; GravaConta(kProcAlterar, c); }, QStringLiteral("Conta não informada")},
            {"bill update outside a transaction",
             [] { TInfoLancamento l = novaConta(1); l.ALancamento = 10001; GravaLancamento(kProcAlterar, l); },
             QStringLiteral("Desculpe, a alteração do lançamento exige uma transação aberta.")},
            {"bill update 5 outside a transaction",
             [] { TInfoLancamento l = novaConta(1); l.ALancamento = 10001; GravaLancamento(kProcAlterarTudo, l); },
             QStringLiteral("Desculpe, a alteração do lançamento exige uma transação aberta.")},
        };
        // The case name and the message actually raised go into the failure text, so a wrong case
        // is named.
        for (const Case &c : cases) {
            const QString got = ErrorOf(c.fn);
            QVERIFY2(got == c.message, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + got));
        }
        // No statement ran and no bill exists, so every check above happened before any SQL.
        QCOMPARE(*statements, 0);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos")), 0);
    }

    // An update of a bill issued meanwhile touches nothing and raises the write conflict.
    void updateIssuedBill_data() { AddEngines(); }
    void updateIssuedBill()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        TInfoLancamento l = novaConta(12);
        GravaLancamento(kProcIncluir, l);
        // Marks the bill as issued by connection 9 outside the writer, standing for another
        // connection that issued it meanwhile.
        casa.exec(QStringLiteral("UPDATE Lançamentos SET DataDeEmissão = ?, ConexãoDaEmissão = 9 WHERE Código = ?"),
                  {when(5, 22, 0, 0), l.ALancamento});
        l.AMemorando = QStringLiteral("ALTERADO");
        casa.db.conn()->beginTrans();
        try {
            // With the third argument true the update is expected to raise EWriteConflict on the
            // issued bill instead of writing; returning fails the test.
            GravaLancamento(kProcAlterar, l, true);
            QFAIL("no write conflict");
        } catch (const EWriteConflict &e) {
            QVERIFY(e.message().contains(QStringLiteral("Lançamento modificado por outra conexão")));
        }
        // After the rollback the memo is still NULL, so the refused update wrote nothing.
        casa.db.conn()->rollbackTrans();
        QVERIFY(Row(QStringLiteral("SELECT Memorando FROM Lançamentos")).null("Memorando"));

        // Without the flag the update goes through; an extra condition with its own value.
        casa.db.conn()->beginTrans();
        // With false the issue check is off. The extra condition narrows the update, with :c1
        // bound to the listed value; unit 1 matches, so one row changes.
        GravaLancamento(kProcAlterar, l, false, QStringLiteral("(Unidade = :c1)"), {1});
        QCOMPARE(RowsAffected(), 1);
        l.AMemorando = QStringLiteral("OUTRA UNIDADE");
        // With :c1 bound to 2 no row matches, and the same conflict message is raised, so an
        // update that reaches no row counts as a conflict.
        QVERIFY(ErrorOf([&l] { GravaLancamento(kProcAlterar, l, false, QStringLiteral("(Unidade = :c1)"), {2}); })
                    .contains(QStringLiteral("Lançamento modificado por outra conexão")));
        // The rollback also undoes the successful update before it, which leaves the memo NULL.
        casa.db.conn()->rollbackTrans();
        QVERIFY(Row(QStringLiteral("SELECT Memorando FROM Lançamentos")).null("Memorando"));
        casa.db.conn()->beginTrans();
        l.AMemorando = QStringLiteral("ALTERADO");
        // A third try with unit 1, committed this time, is the one that must persist.
        GravaLancamento(kProcAlterar, l, false, QStringLiteral("(Unidade = :c1)"), {1});
        casa.db.conn()->commitTrans();
        QCOMPARE(Row(QStringLiteral("SELECT Memorando FROM Lançamentos")).s("Memorando"), QStringLiteral("ALTERADO"));
    }

    // Procedure 5 clears the amounts of every plan and writes the record's plans by SP.
    void paymentPlans_data() { AddEngines(); }
    void paymentPlans()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        TInfoLancamento l = novaConta(0);
        l.ATipo = 16;
        l.APlanosDePagamento9[0] = {0, 1, money("10")};
        l.APlanosDePagamento9[1] = {0, 2, money("20")};
        l.APlanosDePagamento9[2] = {0, 3, money("30")};
        l.APlanosDePagamento9[4] = {0, 5, money("50")};   // after the end of the list (entry 4 is empty)
        // Writing stops at the first empty entry, so SP 1 to 3 are stored and the plan in entry 4
        // is not.
        GravaLancamento(kProcIncluir, l);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos_PlanosDePagamento")), 3);

        l.APlanosDePagamento9 = {};
        // Replaces the record's plans: SP 1 gets plan 4 with status 1, SP 2 keeps plan 2 with one
        // ten-thousandth, and SP 3 is absent from the record.
        l.APlanosDePagamento9[0] = {1, 4, money("12.3456")};
        l.APlanosDePagamento9[1] = {0, 2, money("0.0001")};
        casa.db.conn()->beginTrans();
        GravaLancamento(kProcAlterarTudo, l);
        casa.db.conn()->commitTrans();
        QCOMPARE(RowsAffected(), 1);
        Row r(QStringLiteral("SELECT SP, Status, PlanoDePagamento, ValorPago FROM Lançamentos_PlanosDePagamento ORDER BY SP"));
        QCOMPARE(r.ds().recordCount(), 3);
        QCOMPARE(r.i("PlanoDePagamento"), 4);
        QCOMPARE(r.i("Status"), 1);
        QCOMPARE(r.m("ValorPago"), money("12.3456"));
        r.ds().next();
        QCOMPARE(r.m("ValorPago"), money("0.0001"));
        r.ds().next();
        // SP 3 keeps its stored plan 3, but its amount is cleared, so three rows remain.
        QCOMPARE(r.i("SP"), 3);
        QCOMPARE(r.i("PlanoDePagamento"), 3);
        QCOMPARE(r.m("ValorPago"), Currency());

        // Rows stored out of order and with a gap read into their own places.
        casa.exec(QStringLiteral("INSERT INTO Lançamentos_PlanosDePagamento (Lançamento, SP, Status, PlanoDePagamento, ValorPago)"
                                 " VALUES (?, 6, 0, 9, 60)"),
                  {l.ALancamento});
        casa.exec(QStringLiteral("INSERT INTO Lançamentos_PlanosDePagamento (Lançamento, SP, Status, PlanoDePagamento, ValorPago)"
                                 " VALUES (?, 200, 0, 8, 99)"),
                  {l.ALancamento});
        TInfoLancamento lido;
        // SP n fills entry n − 1: SP 6 lands in entry 5 with its 60, and entry 3 (no SP 4) stays
        // empty. SP 200 reaches none of the checked entries.
        QVERIFY(LeLancamento(l.ALancamento, lido, true));
        QCOMPARE(lido.APlanosDePagamento9[0].PlanoDePagamento, qint16(4));
        QCOMPARE(lido.APlanosDePagamento9[2].PlanoDePagamento, qint16(3));
        QCOMPARE(lido.APlanosDePagamento9[3].PlanoDePagamento, qint16(0));
        QCOMPARE(lido.APlanosDePagamento9[5].PlanoDePagamento, qint16(9));
        QCOMPARE(lido.APlanosDePagamento9[5].ValorPago, money("60"));
        QCOMPARE(lido.APlanosDePagamento9[6].PlanoDePagamento, qint16(0));

        // Procedure 2 with the plans flag: SP 1 updated, the others' amounts cleared.
        lido.APlanosDePagamento = true;
        lido.APlanosDePagamento9 = {};
        lido.APlanosDePagamento9[0] = {0, 1, money("1")};
        casa.db.conn()->beginTrans();
        GravaLancamento(kProcAlterar, lido);
        casa.db.conn()->commitTrans();
        // Only SP 1 (now 1) and SP 200 (still 99) remain nonzero. SP 2 and SP 6 were cleared, but
        // SP 200 was left as stored.
        QCOMPARE(casa.count(QStringLiteral("Lançamentos_PlanosDePagamento"), QStringLiteral("ValorPago <> 0")), 2);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos_PlanosDePagamento"), QStringLiteral("SP = 200 AND ValorPago = 99")), 1);
    }

    // Cancel keeps the row; updates must find their row.
    void itemsAndOrders_data() { AddEngines(); }
    void itemsAndOrders()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        TInfoLancamento l = novaConta(0);
        GravaLancamento(kProcIncluir, l);
        TInfoPedido p;
        p.ALancamento = qint32(l.ALancamento);
        p.ANatureza = -1;
        p.ASetor = 3;
        GravaPedido(kProcIncluir, p);
        TInfoPedido_Produto it;
        it.APedido = p.APedido;
        it.AItem = 1;
        it.AProduto = 101;
        it.AQDE = 3;
        it.AFator = 1;
        it.APreco = money("2");
        it.APrecoTotal = money("6");
        // CFOP is given as a number and stored as the text "5102". Tributação is cut to two
        // characters, "T1", and the 260 ç of the notes to 250.
        it.ACFOP = 5102;
        it.ATributacao = QStringLiteral("T1X");
        it.ANumeroSerie = QStringLiteral("Nº 12 ő");   // a letter the 8-bit code page lacks becomes "?"
        it.AObservacoes = QString(260, QChar(0x00E7));
        GravaPedidoProduto(kProcIncluir, it);
        Row r(QStringLiteral("SELECT CFOP, Tributação, NumeroSerie, Observações FROM Pedidos_Produtos"));
        QCOMPARE(r.s("CFOP"), QStringLiteral("5102"));
        QCOMPARE(r.s("Tributação"), QStringLiteral("T1"));
        QCOMPARE(r.s("NumeroSerie"), QStringLiteral("Nº 12 ?"));
        QCOMPARE(r.s("Observações"), QString(250, QChar(0x00E7)));

        it.AQDE = 4;
        it.APrecoTotal = money("8");
        // The update finds the row by order and item and rewrites its quantity.
        GravaPedidoProduto(kProcAlterar, it);
        QCOMPARE(Row(QStringLiteral("SELECT QDE FROM Pedidos_Produtos")).f("QDE"), 4.0);
        // Cancel keeps the row and sets status bit 1 on the record and in the row. It zeroes
        // quantity and factor but leaves the total of 8.
        GravaPedidoProduto(kProcCancelar, it);
        QCOMPARE(it.AStatus, quint8(1));
        Row c(QStringLiteral("SELECT Status, QDE, Fator, PreçoTotal FROM Pedidos_Produtos"));
        QVERIFY(c.found());
        QVERIFY(c.i("Status") & 1);
        QCOMPARE(c.f("QDE"), 0.0);
        QCOMPARE(c.f("Fator"), 0.0);
        QCOMPARE(c.m("PreçoTotal"), money("8"));

        // A copy with item 2 names no stored row, so cancel and update both report a missing
        // record.
        TInfoPedido_Produto outro = it;
        outro.AItem = 2;
        QVERIFY(ErrorOf([&outro] { GravaPedidoProduto(kProcCancelar, outro); }).contains(QStringLiteral("Registro não encontrado.")));
        QVERIFY(ErrorOf([&outro] { GravaPedidoProduto(kProcAlterar, outro); }).contains(QStringLiteral("Registro não encontrado.")));

        p.AStatus = 1;
        // The order update finds its row by order code together with bill code.
        GravaPedido(kProcAlterar, p);
        QCOMPARE(Row(QStringLiteral("SELECT Status FROM Pedidos")).i("Status"), 1);
        TInfoPedido errado = p;
        errado.ALancamento = 99999;   // the key includes the bill
        QVERIFY(ErrorOf([&errado] { GravaPedido(kProcAlterar, errado); }).contains(QStringLiteral("Registro não encontrado.")));
        // Cancelling an order is refused with exactly this text.
        QCOMPARE(ErrorOf([&p] { GravaPedido(kProcCancelar, p); }), QStringLiteral("Não implantado"));
    }

    // An error in the middle of a bill or an entry leaves nothing of it, inside the
    // caller's transaction (which stays usable) and outside any.
    void errorMidWrite_data() { AddEngines(); }
    void errorMidWrite()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // Written before the failure, this bill must survive every rollback below; each
        // Lançamentos count of 1 is this bill.
        TInfoLancamento antes = novaConta(0);
        GravaLancamento(kProcIncluir, antes);
        // With the delivery table gone the bill's last statement fails. noteSchemaChange tells the
        // connection the schema changed.
        casa.exec(QStringLiteral("DROP TABLE Lançamentos_FormasDePagamento_Delivery"));
        casa.db.conn()->noteSchemaChange();

        TInfoLancamento l = contaCompleta();
        // The last of the bill's statements fails.
        QVERIFY(ErrorOf([&l] { GravaLancamento(kProcIncluir, l); })
                    .contains(QStringLiteral("formasdepagamento_delivery"), Qt::CaseInsensitive));
        // The key obtained during the failed insert is not left in the record, so the same record
        // can be written again.
        QCOMPARE(l.ALancamento, qint64(0));   // the record is unchanged
        QCOMPARE(casa.count(QStringLiteral("Lançamentos")), 1);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos_PlanosDePagamento")), 0);
        QCOMPARE(casa.count(QStringLiteral("lançamentos_notasfiscais")), 0);

        // Inside the caller's transaction the failed bill leaves no rows, yet the transaction
        // stays open: the order written afterwards commits.
        casa.db.conn()->beginTrans();
        QVERIFY(!ErrorOf([&l] { GravaLancamento(kProcIncluir, l); }).isEmpty());
        QCOMPARE(casa.count(QStringLiteral("Lançamentos")), 1);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos_PlanosDePagamento")), 0);
        TInfoPedido p;   // the transaction goes on
        p.ALancamento = qint32(antes.ALancamento);
        GravaPedido(kProcIncluir, p);
        casa.db.conn()->commitTrans();
        QCOMPARE(casa.count(QStringLiteral("Pedidos")), 1);
        QCOMPARE(casa.count(QStringLiteral("Lançamentos")), 1);

        // An entry whose cheque row cannot be written.
        casa.exec(QStringLiteral("DROP TABLE Contas_CH"));
        casa.db.conn()->noteSchemaChange();
        TInfoConta c;
        c.AFormaDePagamento = 2;
        c.AValorDaConta = money("10");
        c.ACH = true;
        c.ACH_CMC7 = QStringLiteral("<12345678<0123456789>123456789012:");
        QVERIFY(ErrorOf([&c] { GravaConta(kProcIncluir, c); }).contains(QStringLiteral("contas_ch"), Qt::CaseInsensitive));
        // The code stays 0 and no entry row remains, both outside a transaction and inside one.
        QCOMPARE(c.AConta, qint64(0));
        QCOMPARE(casa.count(QStringLiteral("Contas")), 0);
        casa.db.conn()->beginTrans();
        QVERIFY(!ErrorOf([&c] { GravaConta(kProcIncluir, c); }).isEmpty());
        QCOMPARE(casa.count(QStringLiteral("Contas")), 0);
        casa.db.conn()->rollbackTrans();
    }

    // Keys from reservations for tables without identity numbering.
    void reservedKeys_data() { AddEngines(); }
    void reservedKeys()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // Both tables lose identity numbering, so the writers must obtain keys by reservation.
        casa.dropIdentity(QStringLiteral("Contas"));
        casa.dropIdentity(QStringLiteral("Lançamentos"));
        // The three entries and the bill are written in one transaction and committed together.
        casa.db.conn()->beginTrans();
        TInfoConta a;
        a.AValorDaConta = money("1");
        GravaConta(kProcIncluir, a);
        TInfoConta b = a;
        // A copy with its code reset to 0 asks for a new key rather than reusing a's.
        b.AConta = 0;
        GravaConta(kProcIncluir, b);
        TInfoConta dada = a;
        dada.AConta = 50000;   // a given code is kept
        GravaConta(kProcIncluir, dada);
        TInfoLancamento l = novaConta(3);
        GravaLancamento(kProcIncluir, l);
        casa.db.conn()->commitTrans();
        // Keys are expected from 10001 for each table: Contas gets 10001 and 10002, and
        // Lançamentos starts again at 10001.
        QCOMPARE(a.AConta, qint64(10001));
        QCOMPARE(b.AConta, qint64(10002));
        QCOMPARE(dada.AConta, qint64(50000));
        QCOMPARE(l.ALancamento, qint64(10001));
        QCOMPARE(casa.count(QStringLiteral("Contas"), QStringLiteral("Código IN (10001, 10002, 50000)")), 3);
        // Two Seqüências rows for Contas, matching the two reserved keys; the given code 50000
        // adds none.
        QCOMPARE(casa.count(QStringLiteral("Seqüências"), QStringLiteral("Tabela = 'Contas'")), 2);
        TInfoLancamento lido;
        QVERIFY(LeLancamento(10001, lido));
        QCOMPARE(lido.AAtendimento, 3);

        // A replicated database refuses numbering by reservation.
        casa.exec(QStringLiteral("INSERT INTO Replicações (ReplicaçãoID, Unidade, Publicação, Parâmetros) VALUES (?, 2, 7, ?)"),
                  {QStringLiteral("{5a8c1f3e-0b7d-4c2a-9e61-3f0d2b7c4a19}"), QStringLiteral("SmallInt=1001..2000;Int=1000001..2000000")});
        casa.exec(QStringLiteral("INSERT INTO Publicações (PublicaçãoID, ReplicaçãoID) VALUES (1, ?)"),
                  {QStringLiteral("{5a8c1f3e-0b7d-4c2a-9e61-3f0d2b7c4a19}")});
        // Called after the replication rows are inserted and again after they are removed; the
        // refusal between the two calls is the replicated case.
        ReplicationInfo(true);
        TInfoConta r;
        QCOMPARE(ErrorOf([&r] { GravaConta(kProcIncluir, r); }),
                 QStringLiteral("Desculpe, a operação \"auto numeração\" é requerida em um banco de dados replicado."));
        QCOMPARE(casa.count(QStringLiteral("Contas")), 3);
        casa.exec(QStringLiteral("DELETE FROM Publicações"));
        // The replication state is read again with the publication gone, so it no longer applies
        // after this case.
        ReplicationInfo(true);
    }

    // Customer codes of a numeric code column are written as numbers.
    void numericCustomerCodes_data() { AddEngines(); }
    void numericCustomerCodes()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // SQLite recreates Clientes with an INTEGER key and refreshes the schema. Other engines
        // convert Clientes.Código and Lançamentos.Cliente in place.
        if (casa.db.sqlite()) {
            casa.exec(QStringLiteral("DROP TABLE Clientes"));
            casa.exec(QStringLiteral("CREATE TABLE Clientes (Código INTEGER NOT NULL PRIMARY KEY, RazãoSocial VARCHAR(250))"));
            casa.exec(QStringLiteral("INSERT INTO Clientes (Código, RazãoSocial) VALUES (42, 'QUARENTA E DOIS')"));
            casa.db.conn()->refreshSchema();
        } else {
            casa.exec(QStringLiteral("ALTER TABLE Clientes ALTER COLUMN Código TYPE INTEGER USING CAST(Código AS INTEGER)"));
            casa.exec(QStringLiteral("ALTER TABLE Lançamentos ALTER COLUMN Cliente TYPE INTEGER USING CAST(Cliente AS INTEGER)"));
            casa.exec(QStringLiteral("INSERT INTO Clientes (Código, RazãoSocial) VALUES (42, 'QUARENTA E DOIS')"));
        }
        casa.db.conn()->noteSchemaChange();
        // Caches are released so the format lookups below see the new column types.
        ReleaseAllCaches();
        // The customer code column is now numeric; the supplier's is still text.
        QVERIFY(FormatoDoCliente().ColunaNumerica);
        QVERIFY(!FormatoDoFornecedor().ColunaNumerica);

        TInfoLancamento l = novaConta(0);
        l.AEncargosInformados = true;
        // "0042" is expected in the row as the number 42, while supplier "7" stays text.
        l.ACliente = QStringLiteral("0042");
        l.AFornecedor = QStringLiteral("7");
        GravaLancamento(kProcIncluir, l);
        Row r(QStringLiteral("SELECT Cliente, Fornecedor FROM Lançamentos"));
        QCOMPARE(r.i("Cliente"), 42);
        QCOMPARE(r.s("Fornecedor"), QStringLiteral("7"));
        TInfoLancamento lido;
        QVERIFY(LeLancamento(l.ALancamento, lido));
        // The company-name lookup still finds customer 42 from the code "0042".
        QCOMPARE(lido.ARazaoSocialCliente, QStringLiteral("QUARENTA E DOIS"));
        QCOMPARE(lido.ARazaoSocialFornecedor, QStringLiteral("JOÃO & CIA"));

        TInfoLancamento ruim = l;
        ruim.ACliente = QStringLiteral("4A");
        // A code that is not a number is refused with its text quoted, and no second bill is
        // written.
        QCOMPARE(ErrorOf([&ruim] { GravaLancamento(kProcIncluir, ruim); }),
                 QStringLiteral("Desculpe, o código do cliente \"4A\" não é numérico."));
        QCOMPARE(casa.count(QStringLiteral("Lançamentos")), 1);
    }

    // Terms of a new bill by whose terms apply.
    void terms_data() { AddEngines(); }
    void terms()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        // The first argument selects whose terms apply: 1 the customer, -1 the supplier, 0 none.
        // Customer 0001 has its own terms, and no second discount.
        TEncargos e = EncargosDoLancamento(1, QStringLiteral("0001"), QString());   // personalised
        QCOMPARE(e.PercentualDeDesconto, 3.0);
        QCOMPARE(e.DiasParaDesconto, qint16(7));
        QCOMPARE(e.PercentualDeDesconto2, 0.0);
        QCOMPARE(e.PercentualDeMulta, 1.5);
        QCOMPARE(e.DiasParaMulta, qint16(2));
        QCOMPARE(e.PercentualDeJuros, 0.5);
        // Customer 0002 has no terms of its own, so the company's terms apply; supplier 7 is not
        // consulted on the customer side.
        e = EncargosDoLancamento(1, QStringLiteral("0002"), QStringLiteral("7"));   // the company's
        QCOMPARE(e.PercentualDeDesconto2, 2.5);
        QCOMPARE(e.DiasParaDesconto2, qint16(20));
        QCOMPARE(e.PercentualDeJuros, 0.033);
        // The supplier's terms, with no second discount.
        e = EncargosDoLancamento(-1, QStringLiteral("0002"), QStringLiteral("7"));  // the supplier's
        QCOMPARE(e.PercentualDeDesconto, 4.0);
        QCOMPARE(e.DiasParaDesconto, qint16(9));
        QCOMPARE(e.PercentualDeDesconto2, 0.0);
        QCOMPARE(e.PercentualDeJuros, 1.25);
        // With 0 every term is expected to be zero, even though both parties have terms.
        e = EncargosDoLancamento(0, QStringLiteral("0001"), QStringLiteral("7"));
        QCOMPARE(e.PercentualDeDesconto, 0.0);
        QCOMPARE(e.DiasParaMulta, qint16(0));

        // A new bill of the supplier takes its terms unless they were given.
        TInfoLancamento l = novaConta(0);
        l.ACliente.clear();
        l.AFornecedor = QStringLiteral("7");
        // The supplier side is selected, and the terms were not given, so the writer is expected
        // to copy the supplier's 1.25 interest into the record.
        l.AEncargosPercentuais = -1;
        GravaLancamento(kProcIncluir, l);
        QCOMPARE(l.APercentualDeJuros, 1.25);
        TInfoLancamento dado = novaConta(0);
        // Terms marked as given are kept exactly: interest stays 9 and the discount stays 0, with
        // nothing taken from the company.
        dado.AEncargosInformados = true;
        dado.APercentualDeJuros = 9;
        GravaLancamento(kProcIncluir, dado);
        QCOMPARE(dado.APercentualDeJuros, 9.0);
        QCOMPARE(dado.APercentualDeDesconto, 0.0);
    }

    // Entries: the dates and connections completed, the amount paid, the cheque and card
    // rows, the cash box's connection.
    void entries_data() { AddEngines(); }
    void entries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa casa(engine);
        QCOMPARE(ConexaoDoCaixa(4), qint64(501));
        QCOMPARE(ConexaoDoCaixa(6), qint64(0));   // not a cash box
        QCOMPARE(ConexaoDoCaixa(5), qint64(0));   // no open period, allowed by default
        // Setting BaixarSemCaixaAberto to 0 removes the default that allowed account 5 without an
        // open session. Caches are released so the new value is read, and the same call now
        // raises.
        WriteConfigInteger(0, kSecConfiguracoes, QStringLiteral("BaixarSemCaixaAberto"), 0);
        ReleaseAllCaches();
        QCOMPARE(ErrorOf([] { ConexaoDoCaixa(5); }), QStringLiteral("Desculpe, a conta corrente \"CAIXA 2\" não possui um caixa aberto."));

        TInfoConta c;
        // A cheque entry on cash box 4, paid, with charges, discounts and ISS.
        c.ANatureza = 1;
        c.AFormaDePagamento = 2;
        c.AContaCorrente = 4;
        c.ADataDeVencimento = when(10, 0, 0, 0);
        c.ADataDePagamento = when(9, 15, 30, 0);
        c.AValorDaConta = money("100.5");
        c.AAcrescimos = money("1.2345");
        c.ADescontos = money("0.5");
        c.ADocumento = kOBrien;
        c.ACH = true;
        c.ACH_CMC7 = QStringLiteral("<23712345<0180001234>123456789012:");
        c.ACH_Banco = 237;
        c.ACH_Agencia = 1234;
        c.ACH_Conta2 = 9876543210LL;
        c.ACH_Numero = 555;
        c.ACH_Titular = kOBrien;
        c.AISSPercentual = 2.5;
        c.AISSValor = money("0.0025");
        // The writer fills the code and several fields back into the record. ValorPago is 100.5 +
        // 1.2345 − 0.5 = 101.2345, without the ISS amount. The receipt date copies the payment
        // date, both connections come from cash box 4's open session (501), and Conexão is the
        // station's 77.
        GravaConta(kProcIncluir, c);
        QVERIFY(c.AConta > 0);
        QCOMPARE(c.AValorPago, money("101.2345"));
        QCOMPARE(c.ADataDeRecebimento, when(9, 15, 30, 0));
        QCOMPARE(c.AConexaoDoPagamento, qint64(501));
        QCOMPARE(c.AConexaoDoRecebimento, qint64(501));
        QCOMPARE(c.AConexao, qint64(77));
        Row r(QStringLiteral("SELECT * FROM Contas WHERE Código = ?"), {c.AConta});
        QCOMPARE(r.m("ValorPago"), money("101.2345"));
        QCOMPARE(r.m("Acréscimos"), money("1.2345"));
        QCOMPARE(r.i("ConexãoDoPagamento"), 501);
        QCOMPARE(r.i("Conexão"), 77);
        QCOMPARE(r.i("Status"), 0);
        // Status 0 is written as 0, not NULL, while SP is NULL.
        QVERIFY(!r.null("Status"));
        QVERIFY(r.null("SP"));
        QCOMPARE(r.s("Documento"), kOBrien.left(40));
        QCOMPARE(r.m("ISSValor"), money("0.0025"));
        QCOMPARE(r.d("DataDeRecebimento"), when(9, 15, 30, 0));
        Row ch(QStringLiteral("SELECT * FROM Contas_CH WHERE Conta = ?"), {c.AConta});
        QVERIFY(ch.found());
        // Conta2 exceeds 32 bits; Titular is cut to 40 characters like Documento.
        QCOMPARE(ch.i("Conta2"), 9876543210LL);
        QCOMPARE(ch.s("Titular"), kOBrien.left(40));
        QCOMPARE(ch.i("Banco"), 237);

        // An update as a card payment; the unpaid amount stays when nothing says it is paid.
        c.AFormaDePagamento = 3;
        // The paid amount is cleared before the update, which rewrites the entry as a card payment
        // with its Contas_CC row.
        c.AValorPago = Currency();
        c.ACC = true;
        c.ACC_Autorizacao2 = QStringLiteral("AUT-998877");
        c.ACC_Titular = QStringLiteral("ANA");
        GravaConta(kProcAlterar, c);
        QCOMPARE(Row(QStringLiteral("SELECT Autorização FROM Contas_CC WHERE Conta = ?"), {c.AConta}).s("Autorização"),
                 QStringLiteral("AUT-998877"));
        TInfoConta aberta;
        // Form 9 with no payment date or cash box: the paid amount stays empty in the record and
        // NULL in the row.
        aberta.AFormaDePagamento = 9;
        aberta.AValorDaConta = money("7");
        GravaConta(kProcIncluir, aberta);
        QCOMPARE(aberta.AValorPago, Currency());
        QVERIFY(Row(QStringLiteral("SELECT ValorPago FROM Contas WHERE Código = ?"), {aberta.AConta}).null("ValorPago"));
        TInfoConta sumida = aberta;
        // Code 777777 was never written, so the update reports a missing record.
        sumida.AConta = 777777;
        QVERIFY(ErrorOf([&sumida] { GravaConta(kProcAlterar, sumida); }).contains(QStringLiteral("Registro não encontrado.")));
    }
};

// Entry point with a QCoreApplication, since the tests need no widgets.
QTEST_GUILESS_MAIN(TstWriters)
#include "tst_writers.moc"
