// The text-mode document layout: a bill extract laid out completely on 32-, 40- and
// 48-column printers, compared line by line with the bytes that reach a device file;
// the document numbers, the copies, the footer variants, change and missing amounts, the
// parts left out, narrow and double-width drivers, and text from the database that
// carries control characters.
#include "printeddocument.h"
#include "stationfixture.h"

#include "core/db/appstate.h"
#include "core/printing/cashregister.h"
#include "core/printing/doclayout.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fixture's name for this test, passed to StationFixture together with the station setup.
const QString kPg = QStringLiteral("tst_doclayout");
const QString kConf = kSecConfiguracoes;

// The fixed station clock: every printed header shows its date and time, and classeDeVenda places
// its bills one day and forty days before it.
const QDateTime kAgora(QDate(2025, 3, 14), QTime(21, 7, 0));

// A restaurant: the company, this station (computer 5, unit 1, cash account 1, connection
// 345), user MARIA, a customer with address, payment forms and the delivery-fee product.
class LayoutDb : public StationFixture {
public:
    // Seeds every row the layouts read: the company row feeds the heading block, customer 1234 the
    // customer block, payment form 1 allows change (Troco 1) while form 2 does not, and product
    // 900 names the delivery-fee total line. The cash register is built last, once those rows
    // exist.
    explicit LayoutDb(const QString &engine) : StationFixture(engine, kPg, station())
    {
        exec(QStringLiteral("INSERT INTO Parâmetros (Código, NomeFantasia, RazãoSocial, Endereço, EndereçoNúmero, "
                            "EndereçoComplemento, EndereçoBairro, EndereçoCidade, EndereçoUF, EndereçoCEP, Telefones, EMail) "
                            "VALUES (1, 'CANTINA BELLA', 'CANTINA BELLA LTDA', 'RUA DAS FLORES', 120, 'LOJA 2', 'CENTRO', "
                            "'SÃO PAULO', 'SP', 1310100, '(11) 3333-4444', 'Contato@Cantina.com.br')"));
        exec(QStringLiteral("INSERT INTO Clientes (Código, Nome, Telefones, Endereço, EndereçoNúmero, EndereçoComplemento, "
                            "EndereçoBairro, EndereçoCidade, EndereçoUF, EndereçoCEP, EndereçoReferência) "
                            "VALUES ('1234', 'JOÃO DA SILVA', '(11) 99999-0000', 'AV. PAULISTA', 1000, 'AP 51', 'BELA VISTA', "
                            "'SÃO PAULO', 'SP', 1311000, 'PRÉDIO AZUL EM FRENTE AO PARQUE')"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Troco) VALUES (1, 'DINHEIRO', 1)"));
        exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Troco) VALUES (2, 'CARTÃO', 0)"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (900, 'TAXA DE ENTREGA BAIRRO')"));
        caixa = std::make_unique<TImpressoraDoCaixa_MT>(5, 1);
    }
    // Destroys the cash register in the destructor body, so it goes before the StationFixture base
    // and its database are torn down.
    ~LayoutDb() { caixa.reset(); }
    // The clock is the only value changed from a default StationSetup.
    static StationSetup station()
    {
        StationSetup s;
        s.clock = kAgora;
        return s;
    }

    std::unique_ptr<TImpressoraDoCaixa_MT> caixa;
};

// Builds one payment of an existing form; a non-empty nome is printed in place of the form's
// description, as "VISA CRÉDITO:" replaces "CARTÃO:" in billExtract, while an empty one leaves
// "CARTÃO:" as in changeAndMissing.
TImpPagamento Pagamento(int forma, const char *valor, const QString &nome = QString())
{
    TImpPagamento p;
    p.FormaDePagamentoID = qint16(forma);
    p.Valor = R(valor);
    p.FormaDePagamento2 = nome;
    return p;
}

// The heading of the bill extract of table 12, bill 10234.
TImpLancamento Extrato()
{
    // The title comes out as "MESA: 012 (10.234)": Titulo upper-cased, AtendimentoID zero-padded
    // to three digits and LancamentoID grouped with a dot. ClienteID "1234" is printed as
    // "01.234".
    TImpLancamento h;
    h.Modulo = mdVenda;
    h.LancamentoID = 10234;
    h.AtendimentoID = 12;
    h.Titulo = QStringLiteral("mesa");
    h.SubTitulo = QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA");
    h.ClienteID = QStringLiteral("1234");
    h.Inclusao = QDateTime(QDate(2025, 3, 14), QTime(19, 5));
    h.Requisicao = QDateTime(QDate(2025, 3, 14), QTime(20, 30));
    h.Entrega_Nome = QStringLiteral("MARIA SOUZA");
    h.Entrega_Telefones = QStringLiteral("(11) 98888-7777");
    h.Entrega_Endereco = QStringLiteral("RUA AUGUSTA");
    h.Entrega_Numero = 500;
    h.Entrega_Bairro = QStringLiteral("CONSOLACAO");
    h.Entrega_Cidade = QStringLiteral("SÃO PAULO");
    h.Entrega_UF = QStringLiteral("SP");
    h.Entrega_CEP = 1305000;
    h.Memorando = QStringLiteral("SEM CEBOLA NO PRATO PRINCIPAL, ENTREGAR NA PORTARIA");
    // The newline splits the message into two footer lines.
    h.Mensagem = QStringLiteral("Atendentes..: MARIA\nVolte sempre!");
    // Printed rounded to one decimal, "Desconto 8,1%".
    h.DescontosPercentual = 8.07;
    h.SubTotal = R("61.96");
    return h;
}

// The extract's document: three items (KG, UN, a long name with observations), discount,
// delivery fee, service charge, and a cash and a card payment.
void ExtratoNoCaixa(TCustomImpressoraDoCaixa &c)
{
    // The item totals are 0,350 × 89,90 = 31,46, 2 × 6,00 = 12,00 and 1 × 18,50 = 18,50, which sum
    // to the 61,96 subtotal passed to Pedido_Totaliza.
    c.Pedido_Abre(mdVenda, trConferencia, 10234, 12, false);
    c.Pedido_Produto(Item(101, QStringLiteral("PICANHA NA CHAPA"), 0.35, "89.90", QStringLiteral("KG")));
    c.Pedido_Produto(Item(7, QStringLiteral("COCA-COLA LATA"), 2, "6.00", QStringLiteral("UN")));
    c.Pedido_Produto(Item(250, QStringLiteral("CAIPIRINHA DE LIMAO COM CACHACA ARTESANAL"), 1, "18.50", QStringLiteral("UN"),
                          QStringLiteral("POUCO GELO")));
    // Total printed: 61,96 − 5,00 + 4,00 + 5,70 = 66,66.
    c.Pedido_Totaliza(R("61.96"), {}, R("5.00"), {}, 900, R("4.00"), 10, R("5.70"), {}, {});
    // The two payments sum to 70,00, so the change is 70,00 − 66,66 = 3,34, returned from the cash
    // form, which allows change.
    c.Pedido_Paga(Pagamento(1, "50.00"));
    c.Pedido_Paga(Pagamento(2, "20.00", QStringLiteral("VISA CRÉDITO")));
}

// A printer writing to a device file of the temporary folder.
struct DevicePrinter {
    // The static serial gives each DevicePrinter of the process its own file (lp1, lp2, …), so the
    // printers of one test never share output. The spec is "DEV:<path>;CODEPAGE=850;" followed by
    // keys such as COLUNAS= or DRIVER=.
    DevicePrinter(const QTemporaryDir &dir, const QString &keys)
        : path(dir.filePath(QStringLiteral("lp%1").arg(++serial))),
          printer(QStringLiteral("DEV:") + path + QStringLiteral(";CODEPAGE=850;") + keys)
    {
    }
    QByteArray bytes() const
    {
        QFile f(path);
        // A file that cannot be opened yields an empty array, so a test can check for no output
        // with isEmpty whether or not the file was ever created.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The printed lines, decoded from code page 850.
    QStringList lines() const { return PrintedLines(path); }
    // Shared by every instance and never reset, so file names stay distinct across test functions.
    static inline int serial = 0;
    QString path;
    TTextPrinter printer;
};

// A sale of two cans (12,00) without customer, and its heading.
void VendaSimples(TCustomImpressoraDoCaixa &c, TRelatorio relatorio = trConferencia)
{
    // Bill 0 and table 0; one item, a 12,00 subtotal, and no discount, fee or service charge. The
    // caller adds any payments before Pedido_Fecha.
    c.Pedido_Abre(mdVenda, relatorio, 0, 0, false);
    c.Pedido_Produto(Item(7, QStringLiteral("COCA-COLA LATA"), 2, "6.00", QStringLiteral("UN")));
    c.Pedido_Totaliza(R("12.00"), {}, {}, {}, 0, {}, 0, {}, {}, {});
}

TImpLancamento Venda()
{
    // A heading with only the module set: no customer, dates, memo or message.
    TImpLancamento h;
    h.Modulo = mdVenda;
    return h;
}

// Counts whole-line matches only; the tests use it to count copies by their ID lines.
int Count(const QStringList &lines, const QString &line) { return int(lines.count(line)); }

// rightJustified pads on the left and does not cut a longer text, so an amount longer than width
// keeps all its digits.
QString Pad(const QString &text, int width) { return text.rightJustified(width, QLatin1Char(' ')); }

} // namespace

class TstDocLayout : public QObject {
    Q_OBJECT
private slots:
    // Several tests write configuration that cached lookups keep (see nomenclatura and
    // classeDeVenda), so the caches are released after every test function and the next one reads
    // the database again.
    void cleanup() { StationFixture::releaseCaches(); }

    // ---- the bill extract, line by line ----

    void billExtract_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("expected");
        // At 32 columns the address and its neighbourhood do not fit together, so the
        // neighbourhood gets its own line. The e-mail, customer name and city are cut at column
        // 32, while Referência and Memorando wrap at blanks under their label. The totals' label
        // field is 32 − 22 = 10 columns: longer labels are cut ("TAXA DE EN"), except the
        // discount, whose amount moves to the next line.
        const QStringList extract32{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("RUA DAS FLORES, 120 LOJA 2"),
            QStringLiteral("CENTRO"),
            QStringLiteral("01.310-100 SÃO PAULO-SP"),
            QStringLiteral("Telefone.: (11) 3333-4444"),
            QStringLiteral("E-mail...: contato@cantina.com.b"),
            // The station and the user are never cut: the date goes to the next line.
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
            QStringLiteral("*************** 14/03/2025 21:07"),
            QStringLiteral("       MESA: 012 (10.234)       "),
            QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA"),
            QStringLiteral("**** NÃO É DOCUMENTO FISCAL ****"),
            Dash(32),
            QStringLiteral("Cliente....: 01.234 JOÃO DA SILV"),
            QStringLiteral("Telefones..: (11) 99999-0000"),
            QStringLiteral("Endereço...: AV. PAULISTA"),
            QStringLiteral("Número.....: 1000"),
            QStringLiteral("Complemento: AP 51"),
            QStringLiteral("Bairro.....: BELA VISTA"),
            QStringLiteral("Referência.: PRÉDIO AZUL EM"),
            QStringLiteral("             FRENTE AO PARQUE"),
            QStringLiteral("Cidade-UF..: 01.311-000 SÃO PAUL"),
            QStringLiteral("Inclusão...: 14/03/2025 19:05"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            QStringLiteral("--------- DESTINATÁRIO ---------"),
            QStringLiteral("Nome.......: MARIA SOUZA"),
            QStringLiteral("Telefones..: (11) 98888-7777"),
            QStringLiteral("Endereço...: RUA AUGUSTA"),
            QStringLiteral("Número.....: 500"),
            QStringLiteral("Bairro.....: CONSOLACAO"),
            QStringLiteral("Cidade-UF..: 01.305-000 SÃO PAUL"),
            QStringLiteral("Memorando..: SEM CEBOLA NO PRATO"),
            QStringLiteral("             PRINCIPAL, ENTREGAR"),
            QStringLiteral("             NA PORTARIA"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            Dash(32),
            QStringLiteral("Produto"),
            QStringLiteral("     QDE     Preço    Prço Total"),
            Dash(32),
            QStringLiteral("101 PICANHA NA CHAPA"),
            QStringLiteral("     0,350 KG   89,90      31,46"),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("          2      6,00      12,00"),
            QStringLiteral("250 CAIPIRINHA DE LIMAO COM CACH"),
            QStringLiteral("ACA ARTESANAL (POUCO GELO)"),
            QStringLiteral("          1     18,50      18,50"),
            Dash(32),
            QStringLiteral("Sub-Total: = R$            61,96"),
            QStringLiteral("Desconto 8,1%:"),
            QStringLiteral("           - R$             5,00"),
            QStringLiteral("TAXA DE EN + R$             4,00"),
            QStringLiteral("Taxa de Se + R$             5,70"),
            QStringLiteral("Total:              R$     66,66"),
            QStringLiteral("DINHEIRO:                  50,00"),
            QStringLiteral("VISA CRÉDITO:              20,00"),
            QStringLiteral("Troco:                      3,34"),
            Dash(32),
            QStringLiteral("Atendentes..: MARIA"),
            QStringLiteral("Volte sempre!"),
            QStringLiteral("**** NÃO É DOCUMENTO FISCAL ****"),
            QStringLiteral("---ID:0000001-------------------")};
        // At 40 columns the labels get 18 columns. The long item name with its observation is cut
        // at column 40 in mid-word and continues on the next line, while the figures stay on their
        // own line.
        const QStringList extract40{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("RUA DAS FLORES, 120 LOJA 2 - CENTRO"),
            QStringLiteral("01.310-100 SÃO PAULO-SP"),
            QStringLiteral("Telefone.: (11) 3333-4444"),
            QStringLiteral("E-mail...: contato@cantina.com.br"),
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
            QStringLiteral("*********************** 14/03/2025 21:07"),
            QStringLiteral("           MESA: 012 (10.234)           "),
            QStringLiteral("    EXTRATO PARA SIMPLES CONFERÊNCIA    "),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            Dash(40),
            QStringLiteral("Cliente....: 01.234 JOÃO DA SILVA(C)"),
            QStringLiteral("Telefones..: (11) 99999-0000"),
            QStringLiteral("Endereço...: AV. PAULISTA"),
            QStringLiteral("Número.....: 1000"),
            QStringLiteral("Complemento: AP 51"),
            QStringLiteral("Bairro.....: BELA VISTA"),
            QStringLiteral("Referência.: PRÉDIO AZUL EM FRENTE AO"),
            QStringLiteral("             PARQUE"),
            QStringLiteral("Cidade-UF..: 01.311-000 SÃO PAULO-SP"),
            QStringLiteral("Inclusão...: 14/03/2025 19:05"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            QStringLiteral("------------- DESTINATÁRIO -------------"),
            QStringLiteral("Nome.......: MARIA SOUZA"),
            QStringLiteral("Telefones..: (11) 98888-7777"),
            QStringLiteral("Endereço...: RUA AUGUSTA"),
            QStringLiteral("Número.....: 500"),
            QStringLiteral("Bairro.....: CONSOLACAO"),
            QStringLiteral("Cidade-UF..: 01.305-000 SÃO PAULO-SP"),
            QStringLiteral("Memorando..: SEM CEBOLA NO PRATO"),
            QStringLiteral("             PRINCIPAL, ENTREGAR NA"),
            QStringLiteral("             PORTARIA"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            Dash(40),
            QStringLiteral("Produto      QDE     Preço    Prço Total"),
            Dash(40),
            QStringLiteral("101 PICANHA NA CHAPA"),
            QStringLiteral("             0,350 KG   89,90      31,46"),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("                  2      6,00      12,00"),
            QStringLiteral("250 CAIPIRINHA DE LIMAO COM CACHACA ARTE"),
            QStringLiteral("SANAL (POUCO GELO)"),
            QStringLiteral("                  1     18,50      18,50"),
            Dash(40),
            QStringLiteral("Sub-Total:         = R$            61,96"),
            QStringLiteral("Desconto 8,1%:     - R$             5,00"),
            QStringLiteral("TAXA DE ENTREGA BA + R$             4,00"),
            QStringLiteral("Taxa de Serviço:   + R$             5,70"),
            QStringLiteral("Total:                      R$     66,66"),
            QStringLiteral("DINHEIRO:                          50,00"),
            QStringLiteral("VISA CRÉDITO:                      20,00"),
            QStringLiteral("Troco:                              3,34"),
            Dash(40),
            QStringLiteral("Atendentes..: MARIA"),
            QStringLiteral("Volte sempre!"),
            QStringLiteral("******** NÃO É DOCUMENTO FISCAL ********"),
            QStringLiteral("---ID:0000001---------------------------")};
        // At 48 columns the station line and the date share one line joined by "**". An item whose
        // name fits before the quantity column prints name and figures on one line, and the
        // totals' labels get 26 columns, enough for "TAXA DE ENTREGA BAIRRO:".
        const QStringList extract48{
            QStringLiteral("CANTINA BELLA"),
            QStringLiteral("RUA DAS FLORES, 120 LOJA 2 - CENTRO"),
            QStringLiteral("01.310-100 SÃO PAULO-SP"),
            QStringLiteral("Telefone.: (11) 3333-4444"),
            QStringLiteral("E-mail...: contato@cantina.com.br"),
            QStringLiteral("CN:0000345 UN:01 CX:05 MARIA ** 14/03/2025 21:07"),
            QStringLiteral("               MESA: 012 (10.234)               "),
            QStringLiteral("        EXTRATO PARA SIMPLES CONFERÊNCIA        "),
            QStringLiteral("************ NÃO É DOCUMENTO FISCAL ************"),
            Dash(48),
            QStringLiteral("Cliente....: 01.234 JOÃO DA SILVA(C)"),
            QStringLiteral("Telefones..: (11) 99999-0000"),
            QStringLiteral("Endereço...: AV. PAULISTA"),
            QStringLiteral("Número.....: 1000"),
            QStringLiteral("Complemento: AP 51"),
            QStringLiteral("Bairro.....: BELA VISTA"),
            QStringLiteral("Referência.: PRÉDIO AZUL EM FRENTE AO PARQUE"),
            QStringLiteral("Cidade-UF..: 01.311-000 SÃO PAULO-SP"),
            QStringLiteral("Inclusão...: 14/03/2025 19:05"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            QStringLiteral("----------------- DESTINATÁRIO -----------------"),
            QStringLiteral("Nome.......: MARIA SOUZA"),
            QStringLiteral("Telefones..: (11) 98888-7777"),
            QStringLiteral("Endereço...: RUA AUGUSTA"),
            QStringLiteral("Número.....: 500"),
            QStringLiteral("Bairro.....: CONSOLACAO"),
            QStringLiteral("Cidade-UF..: 01.305-000 SÃO PAULO-SP"),
            QStringLiteral("Memorando..: SEM CEBOLA NO PRATO PRINCIPAL,"),
            QStringLiteral("             ENTREGAR NA PORTARIA"),
            QStringLiteral("Requisição.: 14/03/2025 20:30"),
            Dash(48),
            QStringLiteral("Produto              QDE     Preço    Prço Total"),
            Dash(48),
            QStringLiteral("101 PICANHA NA CHAPA 0,350 KG   89,90      31,46"),
            QStringLiteral("007 COCA-COLA LATA        2      6,00      12,00"),
            QStringLiteral("250 CAIPIRINHA DE LIMAO COM CACHACA ARTESANAL (P"),
            QStringLiteral("OUCO GELO)"),
            QStringLiteral("                          1     18,50      18,50"),
            Dash(48),
            QStringLiteral("Sub-Total:                 = R$            61,96"),
            QStringLiteral("Desconto 8,1%:             - R$             5,00"),
            QStringLiteral("TAXA DE ENTREGA BAIRRO:    + R$             4,00"),
            QStringLiteral("Taxa de Serviço:           + R$             5,70"),
            QStringLiteral("Total:                              R$     66,66"),
            QStringLiteral("DINHEIRO:                                  50,00"),
            QStringLiteral("VISA CRÉDITO:                              20,00"),
            QStringLiteral("Troco:                                      3,34"),
            Dash(48),
            QStringLiteral("Atendentes..: MARIA"),
            QStringLiteral("Volte sempre!"),
            QStringLiteral("************ NÃO É DOCUMENTO FISCAL ************"),
            QStringLiteral("---ID:0000001-----------------------------------")};
        // Six rows: each width on each engine.
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            QTest::addRow("%s 32", e) << engine << 32 << extract32;
            QTest::addRow("%s 40", e) << engine << 40 << extract40;
            QTest::addRow("%s 48", e) << engine << 48 << extract48;
        }
    }
    void billExtract()
    {
        QFETCH(QString, engine);
        QFETCH(int, columns);
        QFETCH(QStringList, expected);
        BRENVO_REQUIRE_ENGINE(engine);
        // A fresh database per row, so each row's document is numbered 1, as its ID line shows.
        LayoutDb f(engine);
        QTemporaryDir dir;
        // COLUNAS sets the line width the layout uses.
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=%1").arg(columns));
        ExtratoNoCaixa(*f.caixa);
        // Pedido_Fecha lays out what the Pedido_* calls collected, together with the heading
        // passed here, and sends it to the device.
        f.caixa->Pedido_Fecha(&dev.printer, Extrato());
        QVERIFY(SameLines(dev.lines(), expected));
        // Compared with a default-constructed status, so printing left no error state on the
        // register.
        QCOMPARE(f.caixa->StatusDaImpressora(), TStatusDaImpressora());
    }

    // ---- numbers and copies ----

    void documentNumbersAndCopies_data() { AddEngines(); }
    void documentNumbersAndCopies()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        // Two copies for every sale document on this station.
        f.writeConfigInteger(QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Venda"), 2);
        QTemporaryDir dir;
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=40"));
        // The footer ID line, left-justified to the 40 columns with dashes; each copy repeats it.
        const QString id1 = QStringLiteral("---ID:0000001").leftJustified(40, QLatin1Char('-'));
        const QString id2 = QStringLiteral("---ID:0000002").leftJustified(40, QLatin1Char('-'));

        // Every copy repeats the whole document with the same ID, so counting ID lines counts
        // copies.
        VendaSimples(*f.caixa);
        f.caixa->Pedido_Fecha(&dev.printer, Venda());          // 2 copies
        TImpLancamento h = Venda();
        // Added to the configured count: 2 + 1 = 3 copies.
        h.ViasAdicionais = 1;
        VendaSimples(*f.caixa);
        f.caixa->Pedido_Fecha(&dev.printer, h);                // 3 copies, a new number
        QStringList lines = dev.lines();
        QCOMPARE(Count(lines, id1), 2);
        QCOMPARE(Count(lines, id2), 3);
        // IDC() is the last number used. The sequence key ends in the cash account padded to three
        // digits (account 1 → #IDC001, account 2 → #IDC002), and here it holds two rows.
        QCOMPARE(f.caixa->IDC(), 2);
        QCOMPARE(QueryValues(QStringLiteral("SELECT COUNT(*) FROM Seqüências WHERE Tabela = ?"), {QStringLiteral("#IDC001")}).toInt(), 2);

        // Another cash account counts on its own; a module with 0 copies prints once.
        f.writeConfigInteger(QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Venda"), 0);
        // A second register for cash account 2 on the same station.
        TImpressoraDoCaixa_MT outro(5, 2);
        DevicePrinter dev2(dir, QStringLiteral("COLUNAS=40"));
        VendaSimples(outro);
        outro.Pedido_Fecha(&dev2.printer, Venda());
        // A setting of 0 still prints one copy, and cash account 2 starts at number 1 although
        // account 1 has reached 2.
        QCOMPARE(Count(dev2.lines(), id1), 1);
        QCOMPARE(QueryValues(QStringLiteral("SELECT MAX(ID) FROM Seqüências WHERE Tabela = ?"), {QStringLiteral("#IDC002")}).toInt(), 1);

        // A document that is not to be printed prints, ejects and numbers nothing.
        DevicePrinter dev3(dir, QStringLiteral("COLUNAS=40"));
        // h still carries ViasAdicionais 1, so extra copies do not override NaoImprimir.
        h.NaoImprimir = true;
        VendaSimples(*f.caixa);
        f.caixa->Pedido_Fecha(&dev3.printer, h);
        QVERIFY(dev3.bytes().isEmpty());
        // Started() is false: the printer was never started, so nothing was ejected either.
        QVERIFY(!dev3.printer.Started());
        // No number was taken: the last one is still 2.
        QCOMPARE(f.caixa->IDC(), 2);
    }

    // ---- footer and header variants ----

    void headerAndFooterVariants_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        // The tail every variant shares at 32 columns: the item block, the total, and the
        // non-fiscal banner.
        const QStringList itens{
            Dash(32),
            QStringLiteral("Produto"),
            QStringLiteral("     QDE     Preço    Prço Total"),
            Dash(32),
            QStringLiteral("007 COCA-COLA LATA"),
            QStringLiteral("          2      6,00      12,00"),
            Dash(32),
            QStringLiteral("Total:              R$     12,00"),
            Dash(32),
            QStringLiteral("**** NÃO É DOCUMENTO FISCAL ****"),
        };
        // Nine characters centred in 32 columns: 11 blanks before and 12 after, so the odd blank
        // goes to the right.
        const QString titulo = QStringLiteral("           PRÉ-VENDA            ");
        const QString naoFiscal = QStringLiteral("**** NÃO É DOCUMENTO FISCAL ****");
        const QStringList idLinha{QStringLiteral("CN:0000345 UN:01 CX:05 MARIA"),
                                  QStringLiteral("*************** 14/03/2025 21:07")};
        // The footer that replaces the ID line in the last three rows: a banner and a row of 32
        // '='.
        const QStringList controle{QStringLiteral("******* CONTROLE INTERNO *******"), QString(32, QLatin1Char('='))};
        const QStringList id{QStringLiteral("---ID:0000001-------------------")};
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // Simple receipts: no address and no dates; at 2 also no title and no ID lines.
            QTest::addRow("%s simples 1", e) << engine << QStringLiteral("simples1")
                                             << (QStringList{QStringLiteral("CANTINA BELLA")} + idLinha + QStringList{titulo, naoFiscal} + itens + id);
            QTest::addRow("%s simples 2", e) << engine << QStringLiteral("simples2")
                                             << (QStringList{QStringLiteral("CANTINA BELLA")} + itens + controle);
            // With the company data switched off, no company lines are printed and the station
            // line opens the document.
            QTest::addRow("%s no company data", e) << engine << QStringLiteral("semEmpresa")
                                                   << (idLinha + QStringList{titulo, naoFiscal} + itens + controle);
            // A one-letter RazãoSocial keeps the whole company block but ends with the control
            // footer instead of the ID line.
            QTest::addRow("%s registered name of one letter", e)
                << engine << QStringLiteral("razao1")
                << (QStringList{QStringLiteral("CANTINA BELLA"), QStringLiteral("RUA DAS FLORES, 120 LOJA 2"),
                                QStringLiteral("CENTRO"), QStringLiteral("01.310-100 SÃO PAULO-SP"),
                                QStringLiteral("Telefone.: (11) 3333-4444"), QStringLiteral("E-mail...: contato@cantina.com.b")}
                    + idLinha + QStringList{titulo, naoFiscal} + itens + controle);
        }
    }
    void headerAndFooterVariants()
    {
        QFETCH(QString, engine);
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        // Each row changes one thing; any other setup value, here "razao1", updates RazãoSocial
        // instead.
        if (setup == QLatin1String("simples1"))
            f.writeConfigInteger(kConf, QStringLiteral("ComprovanteDeVendasSimples"), 1);
        else if (setup == QLatin1String("simples2"))
            f.writeConfigInteger(kConf, QStringLiteral("ComprovanteDeVendasSimples"), 2);
        else if (setup == QLatin1String("semEmpresa"))
            f.writeConfigInteger(kConf, QStringLiteral("ImprimirDadosDaEmpresa"), 0);
        else
            f.exec(QStringLiteral("UPDATE Parâmetros SET RazãoSocial = 'C'"));
        QTemporaryDir dir;
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=32"));
        VendaSimples(*f.caixa);
        f.caixa->Pedido_Fecha(&dev.printer, Venda());
        QVERIFY(SameLines(dev.lines(), expected));
    }

    // ---- change and the amount missing ----

    void changeAndMissing_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("dinheiro");
        QTest::addColumn<QString>("cartao");
        QTest::addColumn<QString>("line");   // empty: neither
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // The card exceeds the 12,00 total by 8,00, but form 2 gives no change, so neither
            // line appears.
            QTest::addRow("%s card above the total", e) << engine << QString() << QStringLiteral("20") << QString();
            // 12,00 − 10,00 leaves 2,00 to pay; the label is padded to 30 columns and the amount
            // right-aligned in 10, filling 40.
            QTest::addRow("%s cash below the total", e)
                << engine << QStringLiteral("10") << QString() << QStringLiteral("Falta pagar:").leftJustified(30) + Pad(QStringLiteral("2,00"), 10);
            // 5 + 10 = 15 paid, so the change is 3,00, which the 5,00 in cash covers.
            QTest::addRow("%s cash and card above the total", e)
                << engine << QStringLiteral("5") << QStringLiteral("10") << QStringLiteral("Troco:").leftJustified(30) + Pad(QStringLiteral("3,00"), 10);
            // 1 + 15 = 16 paid, 4,00 over, but the change is limited to the 1,00 paid in cash.
            QTest::addRow("%s change limited to the cash", e)
                << engine << QStringLiteral("1") << QStringLiteral("15") << QStringLiteral("Troco:").leftJustified(30) + Pad(QStringLiteral("1,00"), 10);
            // Paid exactly: neither line.
            QTest::addRow("%s exact", e) << engine << QStringLiteral("12") << QString() << QString();
        }
    }
    void changeAndMissing()
    {
        QFETCH(QString, engine);
        QFETCH(QString, dinheiro);
        QFETCH(QString, cartao);
        QFETCH(QString, line);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        QTemporaryDir dir;
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=40"));
        VendaSimples(*f.caixa);
        // Whole amounts as text; toLatin1 gives the const char* that Pagamento expects.
        if (!dinheiro.isEmpty())
            f.caixa->Pedido_Paga(Pagamento(1, dinheiro.toLatin1().constData()));
        if (!cartao.isEmpty())
            f.caixa->Pedido_Paga(Pagamento(2, cartao.toLatin1().constData()));
        f.caixa->Pedido_Fecha(&dev.printer, Venda());
        const QStringList lines = dev.lines();
        if (!dinheiro.isEmpty())
            QVERIFY(lines.contains(QStringLiteral("DINHEIRO:").leftJustified(28) + Pad(dinheiro + QStringLiteral(",00"), 12)));
        if (!cartao.isEmpty())
            QVERIFY(lines.contains(QStringLiteral("CARTÃO:").leftJustified(28) + Pad(cartao + QStringLiteral(",00"), 12)));
        // Gathers every change or missing line, so the row passes only with exactly its expected
        // line or, when that is empty, with none.
        const QStringList found = lines.filter(QRegularExpression(QStringLiteral("^(Troco|Falta pagar):")));
        QCOMPARE(found, line.isEmpty() ? QStringList() : QStringList{line});
    }

    // ---- parts left out ----

    void partsLeftOut_data() { AddEngines(); }
    void partsLeftOut()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        QTemporaryDir dir;
        // "Total:" padded to 28 columns, then the currency and the amount, 40 columns in all.
        const QString total = QStringLiteral("Total:").leftJustified(28) + QStringLiteral("R$     12,00");
        const QString item = QStringLiteral("007 COCA-COLA LATA");
        // Each call prints a simple sale paid exactly in cash to a new device file, with the given
        // skip mask and message, and returns its lines.
        auto print = [&](TRelatorio relatorio, quint16 mask, const QString &mensagem) {
            DevicePrinter dev(dir, QStringLiteral("COLUNAS=40"));
            VendaSimples(*f.caixa, relatorio);
            f.caixa->Pedido_Paga(Pagamento(1, "12"));
            TImpLancamento h = Venda();
            h.SegmentosNI = mask;
            h.Mensagem = mensagem;
            f.caixa->Pedido_Fecha(&dev.printer, h);
            return dev.lines();
        };
        // Mask 16 on a sale drops the whole item block, its "Produto" heading included, but keeps
        // the total and the message.
        QStringList l = print(trVenda, 16, QStringLiteral("OBRIGADO"));
        QVERIFY(!l.contains(item) && !l.contains(QStringLiteral("Produto")));
        QVERIFY(l.contains(total) && l.contains(QStringLiteral("OBRIGADO")));
        // A conference prints its items anyway.
        l = print(trConferencia, 16, QString());
        QVERIFY(l.contains(item));
        // Masks 32 and 64 together drop the total, the payments and the message, while the items
        // stay.
        l = print(trConferencia, 32 | 64, QStringLiteral("OBRIGADO"));
        QVERIFY(l.contains(item) && !l.contains(total) && !l.contains(QStringLiteral("OBRIGADO")));
        QVERIFY(l.filter(QStringLiteral("DINHEIRO")).isEmpty());
        // A partial conference warns that it is not the bill to pay.
        l = print(trConferencia | trParcial, 0, QString());
        QVERIFY(l.contains(QString(9, QLatin1Char('*')) + QStringLiteral("> NÃO PAGUE ESTA VIA <") + QString(9, QLatin1Char('*'))));

        // A document whose subtotal is 0 prints neither totals nor payments.
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=40"));
        f.caixa->Pedido_Abre(mdVenda, trConferencia, 0, 0, false);
        TImpProduto info = Item(0, QStringLiteral("CORTESIA DA CASA"), 1, "0", QStringLiteral("UN"));
        // An info item prints on one line without a code prefix: the 16-character name, then the
        // quantity and both amounts, ending at column 40.
        info.Info = 1;
        f.caixa->Pedido_Produto(info);
        TImpProduto linha;
        // An item with only Line set, sent between the info item and the totals.
        linha.Line = true;
        f.caixa->Pedido_Produto(linha);
        f.caixa->Pedido_Totaliza({}, {}, {}, {}, 0, {}, 0, {}, {}, {});
        // A payment recorded on a zero document that never reaches the printout.
        f.caixa->Pedido_Paga(Pagamento(1, "5"));
        f.caixa->Pedido_Fecha(&dev.printer, Venda());
        l = dev.lines();
        QVERIFY(l.contains(QStringLiteral("CORTESIA DA CASA  1      0,00       0,00")));
        // The checks cover neither "Total:" nor "Sub-Total:" lines, and no cash payment line.
        QVERIFY(l.filter(QRegularExpression(QStringLiteral("^(Sub-)?Total:|^DINHEIRO"))).isEmpty());
    }

    // ---- texts from the database ----

    void controlCharactersNeverReachThePrinter_data() { AddEngines(); }
    void controlCharactersNeverReachThePrinter()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        // The customer name carries ESC, '@', CR and LF before "BOLD", read back from the database
        // when the customer block is printed.
        f.exec(QStringLiteral("UPDATE Clientes SET Nome = ? WHERE Código = '1234'"), {QStringLiteral("JOÃO\x1b@\r\nBOLD")});
        QTemporaryDir dir;
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=48"));
        f.caixa->Pedido_Abre(mdVenda, trConferencia, 10234, 0, false);
        // A form feed inside an information line.
        f.caixa->Pedido_Informacao(QStringLiteral("INFO\x0c" "FIM"));
        // ESC inside the product name and BEL inside its observation.
        f.caixa->Pedido_Produto(Item(7, QStringLiteral("COCA\x1b" "E"), 1, "6.00", QStringLiteral("UN"), QStringLiteral("SEM\x07GELO")));
        f.caixa->Pedido_Totaliza({}, {}, {}, {}, 0, {}, 0, {}, {}, {});
        TImpLancamento h = Venda();
        h.LancamentoID = 10234;
        h.ClienteID = QStringLiteral("1234");
        h.Memorando = QStringLiteral("A\x07" "B");
        h.Mensagem = QStringLiteral("X\x1bY");
        f.caixa->Pedido_Fecha(&dev.printer, h);
        const QByteArray bytes = dev.bytes();
        // Every byte must be 32 or above, or CR or LF; as an unsigned byte each non-ASCII code
        // page 850 letter is above 127 and passes.
        for (char c : bytes)
            QVERIFY2(uchar(c) >= 32 || c == '\r' || c == '\n', qPrintable(QStringLiteral("control byte %1").arg(int(uchar(c)))));
        // Each LF must belong to a CR LF pair, so no bare LF reaches the device.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        const QStringList l = dev.lines();
        // Each control character becomes one blank: ESC leaves "@" between blanks, and CR plus LF
        // give two blanks before "BOLD".
        QVERIFY(l.contains(QStringLiteral("Cliente....: 01.234 JOÃO @  BOLD(C)")));
        // At 48 columns the item, its observation and its figures share one line.
        QVERIFY(l.contains(QStringLiteral("007 COCA E (SEM GELO)     1      6,00       6,00")));
        QVERIFY(l.contains(QStringLiteral("Memorando..: A B")));
        QVERIFY(l.contains(QStringLiteral("INFO FIM")));
        QVERIFY(l.contains(QStringLiteral("X Y")));
    }

    // ---- drivers that scale and narrow printers ----

    void doubleWidthAndNarrowPrinters_data() { AddEngines(); }
    void doubleWidthAndNarrowPrinters()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        QTemporaryDir dir;
        // EPSON_POS at 32 columns: 16 in double width, no condensed mode.
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=32;DRIVER=EPSON_POS"));
        ExtratoNoCaixa(*f.caixa);
        f.caixa->Pedido_Fecha(&dev.printer, Extrato());
        const QByteArray bytes = dev.bytes();
        // The driver's byte sequences that the test expects around the double-width rows and the
        // bold totals, matched as they stand.
        const QByteArray wide("\x1b\x21\x21"), normal("\x1b\x21\x01"), boldOn("\x1b\x47\x31"), boldOff("\x1b\x47\x30");
        // Centred texts longer than 16 columns are broken at blanks, never cut: the title
        // keeps the whole bill code.
        QVERIFY(bytes.contains(wide + "\r\n   MESA: 012    \r\n    (10.234)    " + normal));
        // The non-fiscal banner also spans two 16-column rows.
        QVERIFY(bytes.contains(wide + "\r\nN\xc7O \x90 DOCUMENTO*\r\n**** FISCAL ****" + normal));
        // "Total:" and its amount do not fit one double-width row: the amount goes to the
        // next row, ending at column 16; the change fits beside its label.
        QVERIFY(bytes.contains(wide + "\r" + boldOn + "\r\nTotal:\r\n    R$     66,66" + boldOff + normal));
        QVERIFY(bytes.contains(wide + "\r" + boldOn + "\r\nTroco:      3,34" + boldOff + normal));
        // Checked only for presence.
        QVERIFY(bytes.contains("\x1d\x56\x31"));   // the cut

        // A printer narrower than the column heading: nothing is placed left of column 0.
        TTextPrinter narrow(QStringLiteral("MEM:;COLUNAS=20"));
        ExtratoNoCaixa(*f.caixa);
        f.caixa->Pedido_Fecha(&narrow, Extrato());
        // Decoded as Latin-1 and split on CR LF, so each entry is one printed line.
        const QStringList lines = QString::fromLatin1(narrow.LastDocument()).split(QStringLiteral("\r\n"));
        // The 27-character heading is longer than 20 columns and starts at column 0, with no
        // leading blanks.
        QVERIFY(lines.contains(QStringLiteral("QDE     Preco    Prco Total")));
        QVERIFY(lines.contains(QStringLiteral("Sub-Total:")));
        // Sub-Total's label and amount do not fit together, so the amount row alone fills the 20
        // columns.
        QVERIFY(lines.contains(QStringLiteral("= R$           61,96")));
        // Exactly 20 columns, so the total keeps label and amount on one line.
        QVERIFY(lines.contains(QStringLiteral("Total:  R$     66,66")));
    }

    // ---- terms, sales class, helpers ----

    void nomenclatura_data() { AddEngines(); }
    void nomenclatura()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        // Section 0, group NOMENCLATURAS: the key is the built-in term and the value is the term
        // to print.
        WriteConfigText(0, QStringLiteral("NOMENCLATURAS"), QStringLiteral("Taxa de Serviço"), QStringLiteral("Gorjeta"));
        QCOMPARE(Nomenclatura(QStringLiteral("Taxa de Serviço")), QStringLiteral("Gorjeta"));
        // The lookup ignores case.
        QCOMPARE(Nomenclatura(QStringLiteral("TAXA DE SERVIÇO")), QStringLiteral("Gorjeta"));
        // A term with no entry comes back unchanged.
        QCOMPARE(Nomenclatura(QStringLiteral("Consumação")), QStringLiteral("Consumação"));
        // Kept for the process.
        WriteConfigText(0, QStringLiteral("NOMENCLATURAS"), QStringLiteral("Consumação"), QStringLiteral("Couvert"));
        // The earlier lookup of this term stays cached, so the new entry shows only after
        // ReleaseAllCaches.
        QCOMPARE(Nomenclatura(QStringLiteral("Consumação")), QStringLiteral("Consumação"));
        ReleaseAllCaches();
        QCOMPARE(Nomenclatura(QStringLiteral("Consumação")), QStringLiteral("Couvert"));

        // The totals use the terms.
        QTemporaryDir dir;
        DevicePrinter dev(dir, QStringLiteral("COLUNAS=40"));
        ExtratoNoCaixa(*f.caixa);
        f.caixa->Pedido_Fecha(&dev.printer, Extrato());
        // The replaced term heads the service-charge line, padded to the 18-column label field.
        QVERIFY(dev.lines().contains(QStringLiteral("Gorjeta:           + R$             5,70")));
    }

    void classeDeVenda_data() { AddEngines(); }
    void classeDeVenda()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        LayoutDb f(engine);
        // Bills dated yesterday count toward the ranking, while the one forty days back falls
        // outside it, as the "too old" row shows.
        const QDateTime ontem = kAgora.addDays(-1);
        // Inserts one bill of the given type, customer, total and date; status defaults to 0.
        const auto bill = [&f](const QString &cliente, int tipo, const char *valor, const QDateTime &emissao, int status = 0) {
            f.exec(QStringLiteral("INSERT INTO Lançamentos (Tipo, Cliente, ValorTotal, DataDeEmissão, Status) VALUES (?, ?, ?, ?, ?)"),
                   {tipo, cliente, R(valor).toSqlLiteral(), emissao, status});
        };
        // The counted bills total 700, 200, 60 and 40, that is 1000, ranked from the largest
        // customer down.
        bill(QStringLiteral("1"), 16, "400.00", ontem);
        bill(QStringLiteral("1"), 17, "300.00", ontem);      // 700: ranked first
        bill(QStringLiteral("2"), 18, "200.00", ontem);      // above it 70 %
        bill(QStringLiteral("3"), 64, "60.00", ontem);       // above it 90 %
        bill(QStringLiteral("4"), 20, "40.00", ontem);       // above it 96 %
        // These three would put customer 4 first if they counted; they show that type 1, the old
        // bill and status 1 are all left out.
        bill(QStringLiteral("4"), 1, "5000.00", ontem);      // another kind
        bill(QStringLiteral("4"), 20, "5000.00", kAgora.addDays(-40));   // too old
        bill(QStringLiteral("4"), 20, "5000.00", ontem, 1);  // removed
        QCOMPARE(ClasseDeVenda(QStringLiteral("1")), QStringLiteral("A"));
        // Blanks around the customer code are ignored.
        QCOMPARE(ClasseDeVenda(QStringLiteral(" 2 ")), QStringLiteral("A"));
        QCOMPARE(ClasseDeVenda(QStringLiteral("3")), QStringLiteral("B"));
        QCOMPARE(ClasseDeVenda(QStringLiteral("4")), QStringLiteral("C"));
        // A customer with no bills ranks C.
        QCOMPARE(ClasseDeVenda(QStringLiteral("99")), QStringLiteral("C"));
        // Customer "0" and an empty code give an empty class.
        QCOMPARE(ClasseDeVenda(QStringLiteral("0")), QString());
        QCOMPARE(ClasseDeVenda(QString()), QString());
        // Limits from the configuration; the ranking is read again later.
        WriteConfigReal(0, QStringLiteral("VENDAS"), QStringLiteral("ClassificaçãoA1"), 50);
        // Still A: the earlier result stays cached until the release below.
        QCOMPARE(ClasseDeVenda(QStringLiteral("2")), QStringLiteral("A"));
        ReleaseAllCaches();
        QCOMPARE(ClasseDeVenda(QStringLiteral("2")), QStringLiteral("C"));   // between the limits of A and B
        // With both limits from the configuration, customer 2 now ranks B.
        WriteConfigReal(0, QStringLiteral("VENDAS"), QStringLiteral("ClassificaçãoB1"), 51);
        ReleaseAllCaches();
        QCOMPARE(ClasseDeVenda(QStringLiteral("2")), QStringLiteral("B"));
    }

    void textHelpers()
    {
        // ESC, CR, LF, DEL, U+0085 and U+2028 each become one blank; CR LF therefore gives two.
        QCOMPARE(TextoImprimivel(QStringLiteral("A\x1b" "B\r\nC\x7f" "D\u0085E\u2028F")), QStringLiteral("A B  C D E F"));
        // Zero-padded to eight digits, with a dot after the first two and a dash before the last
        // three.
        QCOMPARE(FormataCEP(1310100), QStringLiteral("01.310-100"));
        QCOMPARE(FormataCEP(0), QStringLiteral("00.000-000"));
        // An empty text gives no lines at all, not one empty line.
        QCOMPARE(QuebraTexto(QString(), 10), QStringList());
        // Breaks at blanks: "UM DOIS" is 7 columns, and adding " TRES" would make 12, over the 9.
        QCOMPARE(QuebraTexto(QStringLiteral("UM DOIS TRES QUATRO"), 9),
                 (QStringList{QStringLiteral("UM DOIS"), QStringLiteral("TRES"), QStringLiteral("QUATRO")}));
        // A word longer than the width is cut into pieces of 5, and "KL MN" fits exactly.
        QCOMPARE(QuebraTexto(QStringLiteral("ABCDEFGHIJKL MN"), 5),
                 (QStringList{QStringLiteral("ABCDE"), QStringLiteral("FGHIJ"), QStringLiteral("KL MN")}));
        // CR LF and LF both break lines; a blank line stays as an empty entry and the final
        // newline adds none.
        QCOMPARE(QuebraTexto(QStringLiteral("A\r\n\r\nB\n"), 5), (QStringList{QStringLiteral("A"), QString(), QStringLiteral("B")}));
        // A width of 0 leaves the text unbroken.
        QCOMPARE(QuebraTexto(QStringLiteral("LONGA LINHA"), 0), QStringList{QStringLiteral("LONGA LINHA")});
    }
};

// Runs the tests without a GUI application; the moc include below is needed because Q_OBJECT is
// declared in this file.
QTEST_GUILESS_MAIN(TstDocLayout)
#include "tst_doclayout.moc"
