// The bill extract on request: whole documents compared line by line with the bytes that
// reach a device file (merged lines of a table, service charge with a discount and the
// value per person, a delivery with its payments and card lines), and the write-back of
// the bill kept only when the printer took the document.
#include "printeddocument.h"
#include "stationfixture.h"

#include "core/db/appstate.h"
#include "core/db/statements.h"
#include "core/printing/billprint.h"
#include "core/printing/cashregister.h"
#include "core/printing/doclayout.h"
#include "core/printing/routing.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Passed as the second argument to StationFixture for every BillDb built below.
const QString kPg = QStringLiteral("tst_billprint");
// The cash register clock of every fixture, and the fixed "now" given to AberturaEPermanencia in
// openingAndStay. Each stay and each opening text in the tests is counted against it.
const QDateTime kAgora(QDate(2025, 3, 14), QTime(21, 7, 0));

// Station 5 (unit 1, connection 345, user 7 MARIA) with the given printer, the company
// CANTINA BELLA, the waiters ANA (3) and MARIA (7), and bill 10001 of table 12 (kind code
// 17), opened at 19:05: two orders, each with one soda at 5,00 carrying flag 64 at 10%
// commission. The clock of the cash register stands at 14/03/2025 21:07.
class BillDb : public StationFixture {
public:
    // Builds the shared bill. Bill 10001 starts with Status 0 and Vendedor 3. Homens is 0, so a
    // test that asks for people or a waiter can see the print write them back.
    BillDb(const QString &engine, const QString &printer)
        : StationFixture(engine, kPg, station(printer))
    {
        exec(QStringLiteral("INSERT INTO Parâmetros (Código, NomeFantasia, RazãoSocial) "
                            "VALUES (1, 'CANTINA BELLA', 'CANTINA BELLA LTDA')"));
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome) VALUES ('3', 'ANA'), ('7', 'MARIA')"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE) VALUES (7, 'COCA-COLA LATA', 'UN')"));
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Status, Vendedor, Homens, "
                            "DataDaInclusão) VALUES (10001, 17, 12, 1, 0, 3, 0, '2025-03-14 19:05:00')"));
        // Two orders holding the same soda at the same price and status. The table extract prints
        // them as one line, "2 5,00 10,00", instead of two.
        for (int pedido : {501, 502}) {
            pedidoNaConta(pedido, 10001);
            item(pedido, 1, 7, 1, "5", 64);
        }
        // The cash register object for station 5, unit 1. It is created last, after every row of
        // the bill exists.
        caixa = std::make_unique<TImpressoraDoCaixa_MT>(5, 1);
    }
    // Releases the cash register in the destructor body, before the StationFixture base and its
    // database are destroyed.
    ~BillDb() { caixa.reset(); }
    static StationSetup station(const QString &printer)
    {
        StationSetup s;
        s.printer = printer;
        s.clock = kAgora;
        return s;
    }
    // A waiter of 0 means none: the order row gets SQL NULL in Vendedor, not 0.
    void pedidoNaConta(int pedido, int conta, int vendedor = 0)
    {
        // Every order is stored with Natureza -1 and Comissão 10, whatever the test.
        exec(QStringLiteral("INSERT INTO Pedidos (Código, Lançamento, Natureza, Comissão, Vendedor) VALUES (?, ?, -1, 10, ?)"),
             {pedido, conta, vendedor == 0 ? QVariant() : QVariant(vendedor)});
    }
    // Fator defaults to 1. The cancelled rows in the tests pass 0 here together with a quantity of
    // 0.
    void item(int pedido, int item, int produto, double qde, const char *preco, int status = 0,
              const QString &obs = QString(), double fator = 1)
    {
        // The price comes in as text with a dot ("89.90") and is parsed straight into Currency, so
        // it never passes through a double.
        const Currency p = Currency::parseOrThrow(QString::fromLatin1(preco));
        // PreçoTotal is price times quantity rounded to two places. For example, 89,90 × 0,35 =
        // 31,465 is stored as 31,47, the total the table extract expects for that kilo row.
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Preço, PreçoTotal, Fator, "
                            "Status, Observações) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?, ?)"),
             {pedido, item, produto, qde, QVariant::fromValue(p), QVariant::fromValue((p * qde).roundedTo(2, true)), fator,
              status, obs.isEmpty() ? QVariant() : QVariant(obs)});
    }
    // Reads the Status column of a bill, by default the table bill 10001. Tests compare it with
    // the flags 32 and 64.
    int status(int conta = 10001)
    {
        return DbToInt(QueryValues(db.conn(), QStringLiteral("SELECT Status FROM Lançamentos WHERE Código = ?"), {conta}));
    }
    std::unique_ptr<TImpressoraDoCaixa_MT> caixa;
};

// A 40-column printer writing to a device file.
QString Device(const QString &path) { return QStringLiteral("DEV:") + path + QStringLiteral(";CODEPAGE=850;COLUNAS=40"); }

// The lines from the first one equal to `from` up to, not including, the next one
// beginning with `to`.
QStringList Section(const QStringList &lines, const QString &from, const QString &to)
{
    // Only the first line exactly equal to `from` starts the section.
    const qsizetype i = lines.indexOf(from);
    // When the start line is missing, a single placeholder line naming it is returned. SameLines
    // then fails and the missing text shows in the output.
    if (i < 0)
        return {QStringLiteral("<no line ") + from + QLatin1Char('>')};
    QStringList out;
    // The first line is always kept, even if it begins with `to`. For example, Section(lines,
    // "Total: …", Dash(40)) takes the Total line and the payment lines, and stops at the next
    // dashed rule.
    for (qsizetype j = i; j < lines.size() && (j == i || !lines.at(j).startsWith(to)); ++j)
        out << lines.at(j);
    return out;
}

// Turns an EBrenvo thrown by the print call into a test failure carrying its message. Other
// exception types still propagate. The do/while(false) wrapper makes the macro a single statement.
#define PRINT_OR_FAIL(call)                                                                                            \
    do {                                                                                                               \
        try {                                                                                                          \
            call;                                                                                                      \
        } catch (const EBrenvo &e) {                                                                                   \
            QFAIL(qPrintable(e.message()));                                                                            \
        }                                                                                                              \
    } while (false)

// A delivery bill 10002 (kind code 22) of customer 1234 for MARIA SOUZA: a pizza with an
// observation and two sodas in two orders (46,00) and a delivery fee of 4,00; the
// payment forms DINHEIRO (1, species 1), CHEQUE (2, species 2), VISA (3, with a mask)
// and MASTER (4).
void Entrega(BillDb &f)
{
    // The customer code '1234' is printed zero-padded with a thousands dot, as "01.234".
    f.exec(QStringLiteral("INSERT INTO Clientes (Código, Nome) VALUES ('1234', 'JOÃO DA SILVA')"));
    // Supplier 11 is the bill's Transportador, printed on the "Entregador" line.
    f.exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome) VALUES ('11', 'CARLOS')"));
    // Product 900 is the bill's Frete. Its description becomes the label of the fee line, "TAXA DE
    // ENTREGA: + R$ 4,00".
    f.exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE) VALUES (9, 'PIZZA GRANDE', 'UN'), "
                          "(900, 'TAXA DE ENTREGA', 'UN')"));
    // Only form 1 has Troco set, and only it leads to a "Troco:" line. The mask of form 3 groups
    // its printed digits in fours even when the stored number has no blanks. Form 4 has no mask
    // and prints its stored text as it is.
    f.exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Espécie, Troco, Máscara) VALUES "
                          "(1, 'DINHEIRO', 1, 1, NULL), (2, 'CHEQUE', 2, 0, NULL), "
                          "(3, 'VISA', 3, 0, '9999 9999 9999 9999'), (4, 'MASTER', 3, 0, NULL)"));
    // The CEP 1305000 is printed padded to eight digits as "01.305-000". ValorDoFrete 4 is added
    // to the 46,00 of items, giving the 50,00 total.
    f.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Status, Cliente, Frete, ValorDoFrete, "
                          "DataDaInclusão, DataDeRequisição, Entrega_Nome, Entrega_Telefones, Entrega_Endereço, "
                          "Entrega_Número, Entrega_Bairro, Entrega_Cidade, Entrega_UF, Entrega_CEP, Transportador) "
                          "VALUES (10002, 22, 0, 1, 0, '1234', 900, 4, '2025-03-14 20:10:00', '2025-03-14 20:40:00', "
                          "'MARIA SOUZA', '(11) 98888-7777', 'RUA AUGUSTA', 500, 'CONSOLACAO', 'SÃO PAULO', 'SP', "
                          "1305000, '11')"));
    // The delivery rows: pizza, soda, then a second soda in another order. Delivery extracts print
    // them in that order and never merge the two equal sodas.
    f.pedidoNaConta(601, 10002);
    // The observation is printed in parentheses after the description on the item line.
    f.item(601, 1, 9, 1, "36", 0, QStringLiteral("SEM CEBOLA"));
    f.item(601, 2, 7, 1, "5");
    f.pedidoNaConta(602, 10002);
    f.item(602, 1, 7, 1, "5");
}

} // namespace

// Each test builds its own BillDb and device file, so no state passes between the tests.
class TstBillPrint : public QObject {
    Q_OBJECT
private slots:
    // AddEngines supplies the engine column; each test runs once per database engine.
    void printsMergedLinesAndWritesBack_data() { AddEngines(); }
    void printsMergedLinesAndWritesBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        // With zeros, an empty Currency and -1 as the later arguments, the print still writes
        // back: Vendedor becomes 7, the station's user, where it was 3.
        PRINT_OR_FAIL(ImprimeConta(10001, QStringLiteral("Volte sempre!"), 0, 0, 0, 0, Currency(), -1));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = FromCodePage850(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Volte sempre!")), qPrintable(text));
        // The two one-soda orders come out as one line.
        QCOMPARE(text.count(QStringLiteral("COCA-COLA LATA")), 1);   // two orders, one line
        QVERIFY2(text.contains(QStringLiteral("10,00")), qPrintable(text));
        // 32 appears only after a document was printed. The failing-printer and cancelled tests
        // keep 0, and the delivery ends with 32 alone. 64 is added here although the bill started
        // at 0.
        QCOMPARE(f.status(), 32 | 64);
        QCOMPARE(DbToText(f.value(QStringLiteral("SELECT Vendedor FROM Lançamentos WHERE Código = 10001"))).trimmed(),
                 QStringLiteral("7"));
    }

    // The whole extract of a table: equal sodas of two orders merged, a soda at another
    // price on its own line, one line per row of a product sold by the kilo, a row without
    // value left out, the attendants (a name carrying a control character), the opening
    // and the time of stay, the promotional message. The stored status lacked the
    // service-charge flag: this extract has no charge, the next one has it.
    void tableExtract_data() { AddEngines(); }
    void tableExtract()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        // The escape character in this waiter's name is printed as a blank: "JO @AO".
        f.exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome) VALUES ('9', ?)"), {QStringLiteral("JO\x1b@AO")});
        f.exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE) VALUES (101, 'PICANHA NA CHAPA', 'KG'), "
                              "(55, 'GELO', 'UN')"));
        // Order 502 gets waiter 9. The attendants line then lists the station user, the bill's
        // waiter 3 and this waiter.
        f.exec(QStringLiteral("UPDATE Pedidos SET Vendedor = 9 WHERE Código = 502"));
        // A kilo product is not merged: 0,350 kg (31,47) and, below, 0,200 kg at 89,90 = 17,98
        // stay on two lines.
        f.item(501, 2, 101, 0.35, "89.90");
        // Same soda at 6,00: a different price gives its own line. Carrying flag 64, it counts
        // toward the 16,00 charged in the second extract.
        f.item(502, 2, 7, 1, "6", 64);
        f.item(502, 3, 101, 0.2, "89.90");
        // A price of 0 gives a row without value, which the extract leaves out.
        f.item(502, 4, 55, 1, "0");
        f.item(502, 5, 7, 0, "5", 64, QString(), 0);   // cancelled
        // With this setting the "Atendentes" line is printed. The serviceChargeWithDiscount
        // extract, which does not set it, has no such line.
        f.writeConfigInteger(kSecConfiguracoes, QStringLiteral("AtendenteNoCupomFiscal"), 1);
        // The sum is 10,00 + 6,00 + 31,47 + 17,98 = 65,45. The stay from 19:05 to 21:07 prints as
        // 2 hours and 2 minutes.
        PRINT_OR_FAIL(ImprimeConta(10001, QStringLiteral("Volte sempre!"), 0, 0, 0, 0, Currency(), -1));
        // (The plain-text driver writes "à" of " às " as "a".)
        const QStringList expected{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
            QStringLiteral("*********************** 14/03/2025 21:07"),
            QStringLiteral("           MESA: 012 (10.001)           "),
            QStringLiteral("    EXTRATO PARA SIMPLES CONFERÊNCIA    "),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            Dash(40),
            QStringLiteral("Produto      QDE     Preço    Prço Total"),
            Dash(40),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  2      5,00      10,00"),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  1      6,00       6,00"),
            QStringLiteral("101 PICANHA NA CHAPA"),
            QStringLiteral("             0,350 KG   89,90      31,47"),
            QStringLiteral("101 PICANHA NA CHAPA"),
            QStringLiteral("             0,200 KG   89,90      17,98"),
            Dash(40),
            QStringLiteral("Total:                      R$     65,45"),
            Dash(40),
            QStringLiteral("Atendentes..: MARIA, ANA, JO @AO"),
            QStringLiteral("Abertura....: 14/mar as 19:05"),
            QStringLiteral("Permanência.: 2 horas e 2 minutos"),
            Dash(40),
            QStringLiteral("Volte sempre!"),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            QStringLiteral("---ID:0000001---------------------------")};
        // SameLines compares the whole document line by line, so any extra, missing or reordered
        // line fails.
        QVERIFY(SameLines(PrintedLines(path), expected));
        QCOMPARE(f.status(), 32 | 64);

        // The flag is now stored: the next extract shows 10% of the flagged 16,00.
        QFile::remove(path);
        // The device file was removed first, so the lines read afterwards come only from this
        // second print.
        PRINT_OR_FAIL(ImprimeConta(10001, QString(), 0, 0, 0, 0, Currency(), -1));
        const QStringList lines = PrintedLines(path);
        // Only rows with flag 64 are charged: 10% of (10,00 + 6,00) = 1,60. The kilo rows are not.
        QVERIFY2(lines.contains(QStringLiteral("Taxa de Serviço:   + R$             1,60")), qPrintable(lines.join('\n')));
        // 65,45 + 1,60 = 67,05.
        QVERIFY2(lines.contains(QStringLiteral("Total:                      R$     67,05")), qPrintable(lines.join('\n')));
    }

    // Service number 12 instead of the bill code; the bill already carries the service
    // charge; a discount of 10% (1,00) given with the request reduces the charge; a
    // check-in with minimum consumption; four people; the service's production area has
    // its own printer, which receives the document.
    void serviceChargeWithDiscount_data() { AddEngines(); }
    void serviceChargeWithDiscount()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString station = dir.filePath(QStringLiteral("lp1"));
        const QString bar = dir.filePath(QStringLiteral("bar"));
        BillDb f(engine, Device(station));
        // Status 64 means the bill already carries the charge. Consumação 30 together with
        // check-in 1 feeds the Consumação line.
        f.exec(QStringLiteral("UPDATE Lançamentos SET Status = 64, CheckIn = 1, Consumação = 30 WHERE Código = 10001"));
        // The entry price of 5 is added to the minimum consumption in the 30,00 + 5,00 - 10,00
        // step.
        f.exec(QStringLiteral("INSERT INTO CheckIns (Código, Descrição, Tipo, Ingresso_Preço) VALUES (1, 'NOITE', 1, 5)"));
        // Service 12 lies in area 2. Because of that, the request by service number 12 is printed
        // on that area's printer.
        f.exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Descrição, Tipo, Ambiente) "
                              "VALUES (1, 12, 'MESA 12', 1, 2)"));
        f.exec(QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição, Impressora_Configuração) "
                              "VALUES (1, 2, 'BAR', ?)"),
               {Device(bar)});
        // With clients counted, the Pessoas and per-person lines appear.
        f.writeConfigInteger(kSecRestaurante, QStringLiteral("ContarOsClientes"), 1);
        // Called with the service number, not the bill code; 2 and 2 give four people.
        PRINT_OR_FAIL(ImprimeConta(12, QString(), 0, 2, 2, 0, R("1.00"), 10));
        // 10,00 - 1,00 + 0,90 (10% of 10,00 less 10%) + 25,00 (30,00 + 5,00 - 10,00) = 34,90;
        // 34,90 / 4 = 8,725, rounded up.
        const QStringList expected{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
            QStringLiteral("*********************** 14/03/2025 21:07"),
            QStringLiteral("           MESA: 012 (10.001)           "),
            QStringLiteral("    EXTRATO PARA SIMPLES CONFERÊNCIA    "),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            Dash(40),
            QStringLiteral("Produto      QDE     Preço    Prço Total"),
            Dash(40),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  2      5,00      10,00"),
            Dash(40),
            QStringLiteral("Sub-Total:         = R$            10,00"),
            QStringLiteral("Desconto:          - R$             1,00"),
            QStringLiteral("Taxa de Serviço:   + R$             0,90"),
            QStringLiteral("Consumação:        + R$            25,00"),
            QStringLiteral("Total:                      R$     34,90"),
            Dash(40),
            QStringLiteral("Abertura....: 14/mar as 19:05"),
            QStringLiteral("Permanência.: 2 horas e 2 minutos"),
            QStringLiteral("Pessoas.....: 4"),
            QStringLiteral("Vr p/ pessoa: R$ 8,73"),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            QStringLiteral("---ID:0000001---------------------------")};
        // The whole document reaches the area's file.
        QVERIFY(SameLines(PrintedLines(bar), expected));
        // Nothing was written to the station's own device.
        QVERIFY(!QFile::exists(station));
        QCOMPARE(f.status(), 32 | 64);
        // The discount given with the request is stored on the bill as Abatimento.
        QCOMPARE(DbToCurrency(f.value(QStringLiteral("SELECT Abatimento FROM Lançamentos WHERE Código = 10001"))), R("1.00"));
        // The second count, 2, is stored as Mulheres.
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Mulheres FROM Lançamentos WHERE Código = 10001"))), 2);
    }

    // A delivery: the customer and recipient blocks, the lines in their order of entry and
    // never merged (the observation printed), the delivery fee, cash 20,00 and cheque 15,00
    // from the bill's columns and the card for the rest (15,00), the card line with only
    // the last four digits and no security code, and the deliverer.
    void deliveryExtract_data() { AddEngines(); }
    void deliveryExtract()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        Entrega(f);
        // Dinheiro 20 and Cheque 15 leave 50,00 - 35,00 = 15,00 for card form 3. Validity 122026
        // prints as "12/2026", and CS 987 is never printed.
        f.exec(QStringLiteral("UPDATE Lançamentos SET Dinheiro = 20, Cheque = 15, Cartão = 3, "
                              "Cartão_Número = '4111111111111234', Cartão_Validade = 122026, Cartão_CS = 987 "
                              "WHERE Código = 10002"));
        PRINT_OR_FAIL(ImprimeConta(10002, QString(), 0, 0, 0, 0, Currency(), -1));
        const QStringList expected{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
            QStringLiteral("*********************** 14/03/2025 21:07"),
            QStringLiteral("            DELIVERY: 10.002            "),
            QStringLiteral("    EXTRATO PARA SIMPLES CONFERÊNCIA    "),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            Dash(40),
            QStringLiteral("Cliente....: 01.234 JOÃO DA SILVA(C)"),
            QStringLiteral("Inclusão...: 14/03/2025 20:10"),
            QStringLiteral("Requisição.: 14/03/2025 20:40"),
            QStringLiteral("------------- DESTINATÁRIO -------------"),
            QStringLiteral("Nome.......: MARIA SOUZA"),
            QStringLiteral("Telefones..: (11) 98888-7777"),
            QStringLiteral("Endereço...: RUA AUGUSTA"),
            QStringLiteral("Número.....: 500"),
            QStringLiteral("Bairro.....: CONSOLACAO"),
            QStringLiteral("Cidade-UF..: 01.305-000 SÃO PAULO-SP"),
            QStringLiteral("Requisição.: 14/03/2025 20:40"),
            Dash(40),
            QStringLiteral("Produto      QDE     Preço    Prço Total"),
            Dash(40),
            QStringLiteral("009 PIZZA GRANDE (SEM CEBOLA)"),
            QStringLiteral("                  1     36,00      36,00"),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  1      5,00       5,00"),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  1      5,00       5,00"),
            Dash(40),
            QStringLiteral("Sub-Total:         = R$            46,00"),
            QStringLiteral("TAXA DE ENTREGA:   + R$             4,00"),
            QStringLiteral("Total:                      R$     50,00"),
            QStringLiteral("DINHEIRO:                          20,00"),
            QStringLiteral("CHEQUE:                            15,00"),
            QStringLiteral("VISA:                              15,00"),
            Dash(40),
            QStringLiteral("**CR VISA: **** **** **** 1234 12/2026"),
            QString(),
            QStringLiteral("Entregador..: CARLOS"),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            QStringLiteral("---ID:0000001---------------------------")};
        QVERIFY(SameLines(PrintedLines(path), expected));
        // No service-charge flag: a delivery ends with 32 alone.
        QCOMPARE(f.status(10002), 32);
    }

    // Delivery payments recorded per form: each row is a payment, and with "teladelivery"
    // at 1 each row with a form gives a card line (masked number, validity, no security
    // code); and cash above the total leaves the card a payment of 0, never a negative one.
    void deliveryPayments_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("telaDelivery");
        QTest::addColumn<QString>("update");
        QTest::addColumn<QStringList>("payments");
        QTest::addColumn<QStringList>("message");
        // Both rows are added for each engine, so each case runs on both databases.
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // With no update, the payments come from the per-form rows: 30,00 on form 3 and 20,00
            // on form 4. The card line "**CR VISA: **** **** **** 4321 " is 31 characters; adding
            // the 10-character validity makes 41, past the 40 columns, so it wraps at the blank.
            QTest::addRow("%s payment rows", e)
                << engine << QStringLiteral("1") << QString()
                << QStringList{QStringLiteral("Total:                      R$     50,00"),
                               QStringLiteral("VISA:                              30,00"),
                               QStringLiteral("MASTER:                            20,00")}
                // Longer than the 40 columns: wrapped at a blank.
                << QStringList{QStringLiteral("**CR VISA: **** **** **** 4321 "), QStringLiteral("31/08/2027"), QString(),
                               QStringLiteral("**CR MASTER: **** **** **** 9876 "), QStringLiteral("30/11/2026")};
            // Cash of 60 against a 50,00 total: the card gets 0,00 rather than -10,00, and the
            // change is 10,00. Form 4 has no mask, so its number prints as 12 asterisks plus the
            // last four digits.
            QTest::addRow("%s cash above total", e)
                << engine << QStringLiteral("0")
                << QStringLiteral("UPDATE Lançamentos SET Dinheiro = 60, Cartão = 4, "
                                  "Cartão_Número = '5500000000004321', Cartão_Validade = 112026 WHERE Código = 10002")
                << QStringList{QStringLiteral("Total:                      R$     50,00"),
                               QStringLiteral("DINHEIRO:                          60,00"),
                               QStringLiteral("MASTER:                             0,00"),
                               QStringLiteral("Troco:                             10,00")}
                << QStringList{QStringLiteral("**CR MASTER: ************4321 11/2026"), QString(), QStringLiteral("Entregador..: CARLOS")};
        }
    }
    void deliveryPayments()
    {
        QFETCH(QString, engine);
        QFETCH(QString, telaDelivery);
        QFETCH(QString, update);
        QFETCH(QStringList, payments);
        QFETCH(QStringList, message);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        Entrega(f);
        f.writeConfigText(kSecConfiguracoes, QStringLiteral("teladelivery"), telaDelivery);
        // An empty update string selects the per-form rows; otherwise the bill's own payment
        // columns are set.
        if (update.isEmpty()) {
            f.exec(QStringLiteral("INSERT INTO Lançamentos_FormasDePagamento_Delivery (LancamentoID, FormaDePagamentoID, "
                                  "NumeroCartao, Validade, CS, Valor) VALUES "
                                  "(10002, 3, '5500000000004321', '2027-08-31 00:00:00', '123', 30), "
                                  "(10002, 4, '6011 0000 0000 9876', '2026-11-30 00:00:00', '456', 20)"));
        } else {
            f.exec(update);
        }
        PRINT_OR_FAIL(ImprimeConta(10002, QString(), 0, 0, 0, 0, Currency(), -1));
        const QStringList lines = PrintedLines(path);
        // Only the payments block and the card-line block are compared. Each runs from its first
        // expected line up to the next dashed rule or "*****" line.
        const bool same = SameLines(Section(lines, payments.first(), Dash(40)), payments)
                          && SameLines(Section(lines, message.first(), QStringLiteral("*****")), message);
        // Prints the whole document on a mismatch so the failing lines can be seen.
        if (!same)
            qWarning().noquote() << "printed:\n" + lines.join(QLatin1Char('\n'));
        QVERIFY(same);
        // The security codes 123 and 456 stored in the rows must not appear on any printed line.
        for (const QString &l : lines)
            QVERIFY2(!l.contains(QStringLiteral("123")) && !l.contains(QStringLiteral("456")), qPrintable(l));
    }

    // A printer that cannot be reached: the error reaches the caller and the bill keeps
    // its status, waiter, people and discount.
    void failingPrinterLeavesBillUnchanged_data() { AddEngines(); }
    void failingPrinterLeavesBillUnchanged()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // A printer address on port 1 of the loopback, where nothing listens, so the print fails.
        BillDb f(engine, QStringLiteral("socket://127.0.0.1:1"));
        bool raised = false;
        try {
            // A waiter, people, a discount of 2,00 and 10% are asked for. None of them may be
            // written, because the printer did not take the document.
            ImprimeConta(10001, QString(), 9, 2, 1, 0, R("2.00"), 10);
        } catch (const EBrenvo &) {
            raised = true;
        }
        QVERIFY(raised);
        // The status stays 0, and the waiter, people, discount and percentage below keep their
        // values from before.
        QCOMPARE(f.status(), 0);
        QCOMPARE(DbToText(f.value(QStringLiteral("SELECT Vendedor FROM Lançamentos WHERE Código = 10001"))).trimmed(),
                 QStringLiteral("3"));
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Homens FROM Lançamentos WHERE Código = 10001"))), 0);
        QVERIFY(DbToCurrency(f.value(QStringLiteral("SELECT Abatimento FROM Lançamentos WHERE Código = 10001"))).isZero());
        QCOMPARE(DbToDouble(f.value(QStringLiteral("SELECT Abatimento_Percentual FROM Lançamentos WHERE Código = 10001"))),
                 0.0);
    }

    // A bill whose items are all cancelled prints nothing and keeps its status.
    void cancelledBillPrintsNothing_data() { AddEngines(); }
    void cancelledBillPrintsNothing()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        // Every row gets factor 0 and quantity 0.
        f.exec(QStringLiteral("UPDATE Pedidos_Produtos SET Fator = 0, QDE = 0"));
        PRINT_OR_FAIL(ImprimeConta(10001, QString(), 0, 0, 0, 0, Currency(), -1));
        // No device file is created.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(f.status(), 0);
    }

    // A bill with the service charge and four people: 10% of 10,00, 11,00 / 4.
    void serviceChargeAndPeople_data() { AddEngines(); }
    void serviceChargeAndPeople()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, Device(path));
        f.exec(QStringLiteral("UPDATE Lançamentos SET Status = 64 WHERE Código = 10001"));
        // Written directly, not through the fixture's writeConfigInteger. The caches are released
        // next so the print does not work from values cached before this write.
        WriteConfigInteger(0, kSecRestaurante, QStringLiteral("ContarOsClientes"), 1);
        ReleaseAllCaches();
        // Two and two: four people.
        PRINT_OR_FAIL(ImprimeConta(10001, QString(), 0, 2, 2, 0, Currency(), -1));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = FromCodePage850(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Pessoas.....: 4")), qPrintable(text));
        // 10,00 + 10% = 11,00, and 11,00 / 4 = 2,75.
        QVERIFY2(text.contains(QStringLiteral("Vr p/ pessoa: R$ 2,75")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("11,00")), qPrintable(text));
        // The first count, 2, is stored as Homens.
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Homens FROM Lançamentos WHERE Código = 10001"))), 2);
    }

    void openingAndStay_data()
    {
        QTest::addColumn<QDateTime>("abertura");
        QTest::addColumn<QString>("expected");
        const QDateTime agora = kAgora;
        // Under 60 seconds no Permanência line is printed at all.
        QTest::newRow("under a minute") << agora.addSecs(-59) << QStringLiteral("Abertura....: 14/mar às 21:06");
        // Exactly 60 seconds prints the singular "1 minuto".
        QTest::newRow("one minute") << agora.addSecs(-60)
                                    << QStringLiteral("Abertura....: 14/mar às 21:06\nPermanência.: 1 minuto");
        // A whole hour prints without a minutes part.
        QTest::newRow("one hour") << agora.addSecs(-3600)
                                  << QStringLiteral("Abertura....: 14/mar às 20:07\nPermanência.: 1 hora");
        // Parts are joined with " e ": one day, two hours, five minutes.
        QTest::newRow("days, hours and minutes")
            << agora.addSecs(-(86400 + 2 * 3600 + 5 * 60))
            << QStringLiteral("Abertura....: 13/mar às 19:02\nPermanência.: 1 dia e 2 horas e 5 minutos");
        QTest::newRow("two days") << agora.addDays(-2)
                                  << QStringLiteral("Abertura....: 12/mar às 21:07\nPermanência.: 2 dias");
        // At 359 days the opening shows day and month only.
        QTest::newRow("359 days") << agora.addDays(-359)
                                  << QStringLiteral("Abertura....: 20/mar às 21:07\nPermanência.: 359 dias");
        // From 360 days on, the year is added to the opening.
        QTest::newRow("360 days shows the year")
            << agora.addDays(-360) << QStringLiteral("Abertura....: 19/mar/2024 às 21:07\nPermanência.: 360 dias");
        // An opening after "now" prints only the opening line, with no stay.
        QTest::newRow("opened later") << agora.addSecs(600) << QStringLiteral("Abertura....: 14/mar às 21:17");
    }
    void openingAndStay()
    {
        QFETCH(QDateTime, abertura);
        QFETCH(QString, expected);
        QCOMPARE(AberturaEPermanencia(abertura, kAgora), expected);
    }

    void cardNumberShowsLastFourDigits()
    {
        // Blanks are dropped and all but the last four digits become asterisks: 16 digits give 12
        // asterisks plus 1234.
        QCOMPARE(CartaoMascarado(QStringLiteral("4111 1111 1111 1234")), QStringLiteral("************1234"));
        // A number of four digits or fewer is returned unchanged.
        QCOMPARE(CartaoMascarado(QStringLiteral("12")), QStringLiteral("12"));
        QCOMPARE(CartaoMascarado(QString()), QString());
    }
};

// Runs the tests without a GUI application object, as the device-file output needs none.
QTEST_GUILESS_MAIN(TstBillPrint)
#include "tst_billprint.moc"
