// Production tickets of an order on a small restaurant, printed through "DEV:" file
// printers (the bytes that reach the spool path) with the queue sending inline: which
// printers get which tickets, the ticket layout, the assembler's ticket, single-unit
// tickets, cancelled orders and reprints.
#include "schemadb.h"

#include "core/printing/production.h"
#include "core/printing/doclayout.h"
#include "core/printing/routing.h"
#include "core/printing/textprinter.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kPg = QStringLiteral("tst_production");

class QuietInteraction : public Interaction {
public:
    void message(const QString &, Icon) override {}
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

// One queued ticket as stored.
struct Ticket {
    qint64 codigo;
    QString impressora;
    QByteArray documento;
    int status;
    bool reimpressao;
    // Splits the stored bytes on CRLF and drops the one empty element a final CRLF leaves, so
    // "A\r\nB\r\n" gives ["A", "B"]; the bytes are read as Latin-1, one character per byte.
    QStringList lines() const
    {
        QStringList l = QString::fromLatin1(documento).split(QStringLiteral("\r\n"));
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }
    // The whole document as Latin-1 text, used for the contains() checks where the line layout
    // does not matter.
    QString text() const { return QString::fromLatin1(documento); }
};

// Unit 1 with this station (computer 5, "CAIXA01", user MARIA); sectors 3 COZINHA and 7
// BAR (abbreviation BR); printers 20 (kitchen) and 21 (bar) on files, 40 columns, plain
// text; products 101 PICANHA (KG, kitchen), 102 CHOPP (bar, nickname), 103 GELO (no
// printer), 104 PIZZA BROTO (single-unit tickets, kitchen); waiter 7; table 12; bill
// 10001 of table 12.
class Kitchen {
public:
    // Installs the silent interaction and releases the caches and the default ticket queue before
    // the rows are seeded, so that state from an earlier test row is not carried into this one.
    explicit Kitchen(const QString &engine) : db(engine, kPg)
    {
        Interaction::install(std::make_unique<QuietInteraction>());
        ReleaseAllCaches();
        TTicketQueue::releaseDefault();
        AppState.ComputerID = 5;
        AppState.ComputerName = QStringLiteral("CAIXA01");
        AppState.User.Name = QStringLiteral("MARIA");
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição, Sigla) VALUES (7, 'BAR', 'BR')"));
        printer(20, QStringLiteral("cozinha"));
        printer(21, QStringLiteral("bar"));
        product(101, QStringLiteral("PICANHA"), QString(), QStringLiteral("KG"), 0, 20);
        product(102, QStringLiteral("CHOPP"), QStringLiteral("CHOPP 300ML"), QStringLiteral("UN"), 0, 21);
        product(103, QStringLiteral("GELO"), QString(), QStringLiteral("UN"), 0, QVariant());
        product(104, QStringLiteral("PIZZA BROTO"), QString(), QStringLiteral("UN"), kStatusProdutoCupomUnitario, 20);
        // Supplier '7' is the Vendedor that order() writes on every order; on tickets its name is
        // printed without the accent.
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Vendedor) VALUES ('7', 'JOÃO DA SILVA', 1)"));
        // Table 12 starts in area 0; assemblerTicketFirst moves it to area 2.
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Ambiente) VALUES (1, 12, 1, 0)"));
        // Bill 10001 is the default Lançamento of order() and print(); its number heads each
        // ticket footer as "10.001".
        bill(10001, 17, 12, QStringLiteral("0"));
    }
    // Undoes the constructor in reverse: the queue and caches are dropped before the interaction
    // is uninstalled.
    ~Kitchen()
    {
        TTicketQueue::releaseDefault();
        ReleaseAllCaches();
        Interaction::install(nullptr);
    }

    // Runs one statement on the test connection, with positional "?" parameters bound in list
    // order.
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    QString path(const QString &name) const { return db.dir().filePath(name); }
    // The stored configuration is "DEV:" plus the absolute file path plus the keys, so the path is
    // always followed by ';'; ticketsOf() depends on that. The default of 40 columns matches the
    // widths used by kDashes and lr().
    void printer(int code, const QString &file, const QString &keys = QStringLiteral(";COLUNAS=40"))
    {
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (?, ?, ?)"),
             {code, file.toUpper(), QStringLiteral("DEV:") + path(file) + keys});
    }
    // printerCode may be a null QVariant, which stores no printer, as for GELO; setor defaults to
    // the kitchen sector 3.
    void product(int code, const QString &name, const QString &nick, const QString &un, int status,
                 const QVariant &printerCode, int setor = 3)
    {
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Apelido, UNE, Status, Impressora, Setor)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)"),
             {code, name, nick, un, status, printerCode, setor});
    }
    void bill(int code, int tipo, int atendimento, const QString &cliente, const QVariant &requisicao = QVariant())
    {
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDeRequisição)"
                            " VALUES (?, ?, ?, 1, ?, ?)"),
             {code, tipo, atendimento, cliente, requisicao});
    }
    // Every order gets attendance 0 and seller 7; natureza defaults to -1, and cancelledOrder
    // passes 0. ambiente is the order's own area.
    void order(qint32 code, int ambiente = 0, int natureza = -1, int lancamento = 10001)
    {
        exec(QStringLiteral("INSERT INTO Pedidos (Código, Lançamento, Atendimento, Natureza, Unidade, Ambiente, Vendedor)"
                            " VALUES (?, ?, 0, ?, 1, ?, 7)"),
             {code, lancamento, natureza, ambiente});
    }
    // PreçoTotal is always "17", which is why every priced line in detailsOfTicket shows "R$
    // 17,00". sub, fator and itemOrigem cover combo parts, the cancelled quantity factor and
    // derived items.
    void item(qint32 order, int item, int produto, double qde, int setor, const QString &obs = QString(), int sub = 0,
              double fator = 1, int itemOrigem = 0)
    {
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Fator, Setor, PreçoTotal,"
                            " Observações, ItemOrigem) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {order, item, sub, produto, qde, fator, setor, QStringLiteral("17"), obs, itemOrigem});
    }
    // Prints the production of one order of unit 1, with table 12 and bill 10001 of type 17 by
    // default; the remaining arguments are passed as null or zero.
    TProducaoResult print(qint32 order, int tipo = 17, qint32 atendimento = 12, qint32 lancamento = 10001)
    {
        return ImprimeProducao(1, lancamento, tipo, nullptr, nullptr, 0, 0, order, 0, atendimento);
    }
    // With order 0 every queued ticket is returned; ordering by Código keeps them in the order
    // they were queued.
    QList<Ticket> tickets(qint32 order = 0)
    {
        TDataSet ds(db.conn());
        ds.setSQL(QStringLiteral("SELECT Código, Impressora, Documento, Status, Reimpressão FROM FilaDeImpressão") +
                  (order ? QStringLiteral(" WHERE Pedido = :p1") : QString()) + QStringLiteral(" ORDER BY Código"));
        if (order)
            ds.setParamValues({order});
        ds.open();
        QList<Ticket> list;
        for (ds.first(); !ds.eof(); ds.next())
            list << Ticket{DbToInt64(ds.value(0)), DbToText(ds.value(1)), ds.value(2).toByteArray(), DbToInt(ds.value(3)),
                           DbToBool(ds.value(4))};
        return list;
    }
    // Reads what reached a "DEV:" printer; a missing file gives an empty array, so a comparison
    // fails instead of the test aborting.
    QByteArray file(const QString &name)
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The tickets of one printer file.
    QList<Ticket> ticketsOf(const QList<Ticket> &all, const QString &name)
    {
        QList<Ticket> out;
        for (const Ticket &t : all)
            if (t.impressora.contains(QLatin1Char('/') + name + QLatin1Char(';')))
                out << t;
        return out;
    }

    SchemaDb db;
};

// Joins tickets in the given order, which gives the expected contents of a printer file that
// received several tickets.
QByteArray concat(const QList<Ticket> &list)
{
    QByteArray all;
    for (const Ticket &t : list)
        all += t.documento;
    return all;
}

// A line of the ticket matched against a pattern in which "hh:nn" and "dd/mm/yyyy" stand
// for the current time and date.
void matchLine(const QString &line, QString pattern)
{
    pattern = QRegularExpression::escape(pattern);
    pattern.replace(QStringLiteral("dd\\/mm\\/yyyy"), QStringLiteral("\\d\\d/\\d\\d/\\d{4}"));
    pattern.replace(QStringLiteral("hh\\:nn"), QStringLiteral("\\d\\d:\\d\\d"));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(line).hasMatch(),
             qPrintable(QStringLiteral("line [%1] pattern [%2]").arg(line, pattern)));
}

void matchLines(const QStringList &lines, const QStringList &patterns)
{
    // Sizes are compared first; the loop stops at the first line that fails, because a failure
    // inside matchLine only returns from matchLine itself.
    QCOMPARE(lines.size(), patterns.size());
    for (int i = 0; i < lines.size(); ++i) {
        matchLine(lines.at(i), patterns.at(i));
        if (QTest::currentTestFailed())
            return;
    }
}

const QString kDashes = QString(40, QLatin1Char('-'));

// A ticket line: the left part padded to the width less the right part, then the right part.
QString lr(const QString &left, const QString &right) { return left.leftJustified(40 - int(right.size())) + right; }

} // namespace

class TstProduction : public QObject {
    Q_OBJECT
private slots:
    void twoSectorsTwoPrinters_data() { AddEngines(); }
    void twoSectorsTwoPrinters()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        k.order(1234);
        k.item(1234, 1, 101, 0.35, 3);
        k.item(1234, 2, 102, 2, 7);
        k.item(1234, 3, 103, 5, 3);   // no printer: not produced anywhere
        // GELO has no printer, so only two tickets are produced, one for the kitchen and one for
        // the bar, and no warning is raised.
        const TProducaoResult r = k.print(1234);
        QCOMPARE(r.Cupons.size(), 2);
        QVERIFY(r.Avisos.isEmpty());

        const QList<Ticket> all = k.tickets(1234);
        QCOMPARE(all.size(), 2);
        const QList<Ticket> cozinha = k.ticketsOf(all, QStringLiteral("cozinha"));
        const QList<Ticket> bar = k.ticketsOf(all, QStringLiteral("bar"));
        QCOMPARE(cozinha.size(), 1);
        QCOMPARE(bar.size(), 1);
        for (const Ticket &t : all) {
            // Because the queue sends inline, every ticket is already marked printed when print()
            // returns.
            QCOMPARE(t.status, int(tsImpresso));
            QVERIFY(!t.text().contains(QStringLiteral("GELO")));
        }
        // What reached each printer is exactly its ticket.
        QCOMPARE(k.file(QStringLiteral("cozinha")), cozinha.first().documento);
        QCOMPARE(k.file(QStringLiteral("bar")), bar.first().documento);

        // Order 1234 prints as " 01.234". KG quantities take three decimals with a comma (0.35
        // becomes "0,350"), while UN quantities print whole. The footer fits in 40 columns: next
        // to the three-letter "COZ" the station name loses its first character, while next to "BR"
        // it stays whole.
        matchLines(cozinha.first().lines(),
                   {lr(QStringLiteral("MS: 12"), QStringLiteral(" 01.234")),
                    lr(QStringLiteral("JOAO DA SILVA"), QStringLiteral(" hh:nn")), kDashes,
                    lr(QStringLiteral("101 PICANHA"), QStringLiteral("  0,350 KG")), kDashes,
                    QStringLiteral("10.001 COZ AIXA01>MARIA dd/mm/yyyy hh:nn")});
        matchLines(bar.first().lines(),
                   {lr(QStringLiteral("MS: 12"), QStringLiteral(" 01.234")),
                    lr(QStringLiteral("JOAO DA SILVA"), QStringLiteral(" hh:nn")), kDashes,
                    lr(QStringLiteral("102 CHOPP 300ML"), QStringLiteral("  2 UN")), kDashes,
                    QStringLiteral("10.001 BR CAIXA01>MARIA dd/mm/yyyy hh:nn")});
    }

    void barCodeIn64Bits_data() { AddEngines(); }
    void barCodeIn64Bits()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // This printer uses a driver key and no column key; product 101 is moved onto it.
        k.printer(22, QStringLiteral("daruma"), QStringLiteral(";DRIVER=DARUMA"));
        k.exec(QStringLiteral("UPDATE Produtos SET Impressora = 22 WHERE Código = 101"));
        // order x 1000 + item does not fit 32 bits.
        k.order(2500000);
        // The item code is 2500000 × 1000 + 2 = 2500000002, which is above 2147483647, the largest
        // signed 32-bit value.
        k.item(2500000, 2, 101, 1, 3);
        k.item(2500000, 3, 101, 1, 3, QString(), 0, 1, 2);   // derived from item 2: no bar code
        k.print(2500000);
        const QList<Ticket> all = k.tickets(2500000);
        QCOMPARE(all.size(), 1);
        // The test requires this byte sequence exactly once, because only item 2 carries a code
        // and the derived item 3 does not.
        const QByteArray select = QByteArray::fromHex("1b6201035030");
        QCOMPARE(all.first().documento.count(select), 1);
        // The code appears zero-padded to 12 digits right after the sequence, and then in a
        // 13-digit form within the text.
        QVERIFY(all.first().documento.contains(select + "002500000002" + QByteArray::fromHex("000a")));
        QVERIFY(all.first().documento.contains("0002500000002"));
        QVERIFY(all.first().text().contains(QStringLiteral("== 101 PICANHA")));
        // The printer file holds the reset document of the printer, then the ticket, whole.
        QVERIFY(k.file(QStringLiteral("daruma")).endsWith(all.first().documento));
    }

    void areaOverride_data() { AddEngines(); }
    void areaOverride()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // In area 2 the picanha goes to the bar's printer and the ice to the kitchen's; a
        // row of area 4 does not apply to an order of area 2.
        k.exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Impressora) VALUES (101, 1, 2, 21)"));
        k.exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Impressora) VALUES (103, 1, 2, 20)"));
        // This row is for area 4, and the next one is for unit 2, so neither applies to this order
        // of unit 1 in area 2; the chopp keeps printer 21.
        k.exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Impressora) VALUES (102, 1, 4, 20)"));
        k.exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Impressora) VALUES (102, 2, 2, 20)"));
        // The second argument puts the order itself in area 2, and the Produtos_Ambientes rows are
        // keyed on that area.
        k.order(10, 2);
        k.item(10, 1, 101, 1, 3);
        k.item(10, 2, 102, 1, 7);
        k.item(10, 3, 103, 1, 3);
        k.print(10);
        const QList<Ticket> all = k.tickets(10);
        const QList<Ticket> bar = k.ticketsOf(all, QStringLiteral("bar"));
        const QList<Ticket> cozinha = k.ticketsOf(all, QStringLiteral("cozinha"));
        // Groups are (sector, printer): the picanha of sector 3 and the chopp of sector 7
        // are two bar tickets.
        QCOMPARE(bar.size(), 2);
        QCOMPARE(cozinha.size(), 1);
        // Bar tickets come in queue order, with the sector 3 ticket before the sector 7 one.
        QVERIFY(bar.at(0).text().contains(QStringLiteral("101 PICANHA")));
        QVERIFY(bar.at(1).text().contains(QStringLiteral("102 CHOPP")));
        QVERIFY(cozinha.at(0).text().contains(QStringLiteral("103 GELO")));
        QVERIFY(!cozinha.at(0).text().contains(QStringLiteral("PICANHA")));
    }

    void assemblerTicketFirst_data() { AddEngines(); }
    void assemblerTicketFirst()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // Turns on the assembler ticket. Its printer comes from the configuration of area 2, which
        // is the area of table 12 here, while the order itself stays in area 0.
        WriteConfigBoolean(0, kSecRestaurante, QStringLiteral("ConferênciaDeProdução"), true);
        k.exec(QStringLiteral("UPDATE Atendimentos SET Ambiente = 2 WHERE Atendimento = 12"));
        k.exec(QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição, Impressora_Configuração)"
                              " VALUES (1, 2, 'SALÃO', ?)"),
               {QStringLiteral("DEV:") + k.path(QStringLiteral("montador")) + QStringLiteral(";COLUNAS=40")});
        k.order(20);
        k.item(20, 1, 101, 1, 3);
        k.item(20, 2, 102, 3, 7);
        const TProducaoResult r = k.print(20);
        // Three tickets: the assembler's first, then the kitchen's and the bar's.
        QCOMPARE(r.Cupons.size(), 3);
        QCOMPARE(r.Cupons.first().Kind, TProducaoCupom::Montador);
        const QList<Ticket> all = k.tickets(20);
        QCOMPARE(all.size(), 3);
        QVERIFY(all.first().impressora.contains(QStringLiteral("/montador;")));
        QCOMPARE(k.file(QStringLiteral("montador")), all.first().documento);
        // The assembler ticket lists every item under a heading for its sector. Its footer has an
        // empty sector abbreviation and a '*' before the date, and both the banner and the footer
        // are exactly 40 wide.
        matchLines(all.first().lines(),
                   {QStringLiteral("**************** CUPOM MONTADOR ********"), lr(QStringLiteral("MS: 12"), QStringLiteral(" 00.020")),
                    lr(QStringLiteral("JOAO DA SILVA"), QStringLiteral(" hh:nn")), kDashes, QStringLiteral("COZINHA"), kDashes,
                    lr(QStringLiteral("101 PICANHA"), QStringLiteral("  1,000 KG")), kDashes, QStringLiteral("BAR"), kDashes,
                    lr(QStringLiteral("102 CHOPP 300ML"), QStringLiteral("  3 UN")), kDashes,
                    QStringLiteral("10.001  CAIXA01>MARIA * dd/mm/yyyy hh:nn")});
    }

    void singleUnitTickets_data()
    {
        TestDb::addEngineColumn();
        QTest::addColumn<double>("qde");
        QTest::addColumn<QStringList>("quantities");
        QTest::addColumn<bool>("warned");
        // Each case gives the per-ticket quantity text, where an empty string means the quantity
        // is not printed. 3 gives three tickets; 2.5 gives two whole tickets and one of "0,5 UN";
        // 0.5 gives one ticket; 1000 gives a single ticket of "1.000 UN" and one warning.
        const QList<std::tuple<const char *, double, QStringList, bool>> cases{
            {"3", 3, {QString(), QString(), QString()}, false},
            {"2.5", 2.5, {QString(), QString(), QStringLiteral("0,5 UN")}, false},
            {"0.5", 0.5, {QStringLiteral("0,5 UN")}, false},
            {"1000", 1000, {QStringLiteral("1.000 UN")}, true},
        };
        // The cases are crossed with both engines, and each row is tagged with the engine and the
        // case, for example "<engine> 2.5".
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const auto &[tag, qde, quantities, warned] : cases)
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(engine), QString::fromLatin1(tag))))
                    << QString::fromLatin1(engine) << qde << quantities << warned;
    }
    void singleUnitTickets()
    {
        QFETCH(QString, engine);
        QFETCH(double, qde);
        QFETCH(QStringList, quantities);
        QFETCH(bool, warned);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // With this flag on, the other sector's ticket also lists the pizza, as checked at the end
        // of the test.
        WriteConfigBoolean(0, kSecRestaurante, QStringLiteral("ComandaCompleta"), true);
        k.order(30);
        k.item(30, 1, 104, qde, 3);
        k.item(30, 2, 102, 1, 7);
        const TProducaoResult r = k.print(30);
        QCOMPARE(r.Avisos.size(), warned ? 1 : 0);
        const QList<Ticket> all = k.tickets(30);
        const QList<Ticket> cozinha = k.ticketsOf(all, QStringLiteral("cozinha"));
        const QList<Ticket> bar = k.ticketsOf(all, QStringLiteral("bar"));
        QCOMPARE(cozinha.size(), quantities.size());
        QCOMPARE(bar.size(), 1);
        QCOMPARE(k.file(QStringLiteral("cozinha")), concat(cozinha));
        for (int i = 0; i < cozinha.size(); ++i) {
            const QStringList lines = cozinha.at(i).lines();
            // A single-unit ticket names the product without its code; a quantity of 1 is
            // not written.
            const QString itemLine = lines.at(3);
            // In the warned case the pizza falls back to one ordinary ticket, so its line starts
            // with the product code.
            if (warned)
                QVERIFY2(itemLine.startsWith(QStringLiteral("104 PIZZA BROTO")), qPrintable(itemLine));
            else
                QVERIFY2(itemLine.startsWith(QStringLiteral("PIZZA BROTO")), qPrintable(itemLine));
            if (quantities.at(i).isEmpty())
                QCOMPARE(itemLine, QStringLiteral("PIZZA BROTO"));
            else
                QVERIFY2(itemLine.endsWith(QStringLiteral("  ") + quantities.at(i)), qPrintable(itemLine));
            QVERIFY(!cozinha.at(i).text().contains(QStringLiteral("CHOPP")));
        }
        // The product is not on the sector tickets, except in the complete-order list.
        const QString barText = bar.first().text();
        QVERIFY(barText.contains(QStringLiteral("102 CHOPP 300ML")));
        QVERIFY(barText.contains(QStringLiteral("104 PIZZA BROTO")));
        // On the bar ticket its own chopp comes first; the pizza is listed further down.
        QVERIFY(bar.first().lines().at(3).startsWith(QStringLiteral("102 CHOPP")));
    }

    void cancelledOrder_data() { AddEngines(); }
    void cancelledOrder()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // Natureza 0, with quantity and factor 0 on each item, is the cancelled-order setup.
        k.order(40, 0, 0);
        k.item(40, 1, 101, 0, 3, QString(), 0, 0);
        k.item(40, 2, 102, 0, 7, QString(), 0, 0);
        k.print(40);
        const QList<Ticket> all = k.tickets(40);
        QCOMPARE(all.size(), 2);
        for (const Ticket &t : all) {
            // The banner is 10 + 20 + 10 = 40 characters and opens every ticket of the order.
            QCOMPARE(t.lines().first(), QString(10, QLatin1Char('*')) + QStringLiteral("> PEDIDO CANCELADO <") + QString(10, QLatin1Char('*')));
            QVERIFY(t.text().contains(QStringLiteral("*CANCELADO >> 10")));
        }
        matchLine(k.ticketsOf(all, QStringLiteral("cozinha")).first().lines().at(4),
                  lr(QStringLiteral("*CANCELADO >> 101 PICANHA"), QStringLiteral("  - KG")));
    }

    void detailsOfTicket_data() { AddEngines(); }
    void detailsOfTicket()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        // A delivery bill of customer 0001, requested for today 20:30; 0001 is ranked second
        // after 0002 (which holds 83% of the total): class B.
        const QDateTime today2030(QDate::currentDate(), QTime(20, 30));
        // Bill of type 22 with no table (attendance 0), requested for 20:30 today, so only the
        // time is shown.
        k.bill(10002, 22, 0, QStringLiteral("0001"), today2030);
        k.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Cliente, DataDeEmissão, ValorTotal) VALUES"
                              " (10003, 22, '0001', ?, 100)"),
               {QDateTime::currentDateTime()});
        k.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Cliente, DataDeEmissão, ValorTotal) VALUES"
                              " (10004, 22, '0002', ?, 500)"),
               {QDateTime::currentDateTime()});
        // The address fields carry surrounding spaces, which are trimmed in the printed
        // "CENTRO-RUA A, 10".
        k.exec(QStringLiteral("INSERT INTO Clientes (Código, Nome, Endereço, EndereçoNúmero, EndereçoBairro)"
                              " VALUES ('0001', 'ANA PAULA', ' RUA A ', 10, 'CENTRO')"));
        // The tab in the message prints as a space, giving "BOM TRABALHO".
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("Produção\\Mensagem"), QStringLiteral("BOM\tTRABALHO"));
        // The theme text «endereço» is replaced by the address line, centred as 12 + 16 + 12 = 40.
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("Produção\\Tema"), QStringLiteral("«endereço»"));
        // With this flag, the chopp lines show the item's total, "R$ 17,00".
        k.exec(QStringLiteral("UPDATE Produtos SET ProducaoImprimirPreco = 1 WHERE Código = 102"));
        k.exec(QStringLiteral("UPDATE Produtos SET ImprimirAProdução = 1 WHERE Código = 101"));
        k.order(50, 0, -1, 10002);
        // A chopp with a note full of control characters, and a combo of the bar whose
        // picanha part is made in the kitchen.
        k.item(50, 1, 102, 2, 7, QStringLiteral("SEM\tGELO\r\n\x1b@"));
        k.item(50, 2, 102, 1, 7);
        // Sub-item 2 of item 2 is the kitchen part of the bar combo. It goes on the kitchen ticket
        // with "(Em BAR)", and the bar ticket shows only the chopp of item 2.
        k.item(50, 2, 101, 0.5, 3, QString(), 2);
        k.print(50, 22, 0, 10002);
        const QList<Ticket> all = k.tickets(50);
        QCOMPARE(all.size(), 2);
        const Ticket bar = k.ticketsOf(all, QStringLiteral("bar")).first();
        const Ticket cozinha = k.ticketsOf(all, QStringLiteral("cozinha")).first();
        QVERIFY(!bar.documento.contains('\x1b'));
        QVERIFY(!bar.documento.contains('\t'));
        // The first line is the customer with class B and the requested time. With no table, the
        // second line shows bill 10.002, with order 50 printed as " 00.050".
        matchLines(bar.lines(),
                   {lr(QStringLiteral("ANA PAULA          Classe: B"), QStringLiteral(" 20:30")),
                    lr(QStringLiteral("DE: 10.002"), QStringLiteral(" 00.050")),
                    lr(QStringLiteral("JOAO DA SILVA"), QStringLiteral(" hh:nn")), kDashes,
                    QStringLiteral("102 CHOPP 300ML"), lr(QStringLiteral("Obs: SEM GELO   @"), QStringLiteral("  2 UN R$ 17,00")),
                    kDashes, lr(QStringLiteral("102 CHOPP 300ML"), QStringLiteral("  1 UN R$ 17,00")), kDashes,
                    QStringLiteral("10.002 BR CAIXA01>MARIA dd/mm/yyyy hh:nn"), kDashes,
                    QStringLiteral("BOM TRABALHO"), QString(),
                    QString(12, QLatin1Char(' ')) + QStringLiteral("CENTRO-RUA A, 10") + QString(12, QLatin1Char(' '))});
        QVERIFY(cozinha.text().contains(QStringLiteral("101 PICANHA (Em BAR)")));
    }

    void reprintSameItemsMarked_data() { AddEngines(); }
    void reprintSameItemsMarked()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Kitchen k(engine);
        k.order(60);
        k.item(60, 1, 101, 1, 3);
        k.item(60, 2, 102, 2, 7);
        k.order(61);
        k.item(61, 1, 101, 4, 3);
        // Order 61 is printed too, so the test can check that reprinting order 60 does not also
        // reprint order 61's kitchen ticket.
        k.print(60);
        k.print(61);
        const QList<Ticket> first = k.tickets(60);
        QCOMPARE(first.size(), 2);

        const TProducaoResult r = ReimprimeProducao(60);
        QCOMPARE(r.Cupons.size(), 2);
        // One summary line per reprinted ticket, naming the sector and the full printer
        // configuration string.
        const QStringList summary = ResumoDaImpressao(r);
        QCOMPARE(summary.size(), 2);
        QVERIFY2(summary.first().endsWith(QStringLiteral("(setor 3) para \"DEV:") + k.path(QStringLiteral("cozinha")) +
                                          QStringLiteral("\": impresso.")),
                 qPrintable(summary.first()));
        const QList<Ticket> all = k.tickets(60);
        // The reprints are queued as new rows, so rows 0 and 1 are the originals and rows 2 and 3
        // are their reprints, in the same order.
        QCOMPARE(all.size(), 4);
        QCOMPARE(k.tickets(61).size(), 1);
        for (int i = 0; i < 2; ++i) {
            const Ticket &original = all.at(i);
            const Ticket &again = all.at(i + 2);
            QVERIFY(!original.reimpressao);
            QVERIFY(again.reimpressao);
            QCOMPARE(again.status, int(tsImpresso));
            QCOMPARE(again.impressora, original.impressora);
            QStringList lines = again.lines();
            // The reprint banner, 12 + 15 + 13 = 40 characters, is added as an extra first line.
            QCOMPARE(lines.takeFirst(),
                     QString(12, QLatin1Char('*')) + QStringLiteral("> REIMPRESSAO <") + QString(13, QLatin1Char('*')));
            // The same ticket otherwise (the time lines aside).
            const QStringList before = original.lines();
            QCOMPARE(lines.size(), before.size());
            // Lines containing ':' are skipped; that covers the time lines and also the "MS: 12"
            // header.
            for (int l = 0; l < lines.size(); ++l)
                if (!lines.at(l).contains(QLatin1Char(':')))
                    QCOMPARE(lines.at(l), before.at(l));
        }
        // The kitchen got its two tickets of order 60 and the one of order 61, each whole.
        QCOMPARE(k.file(QStringLiteral("cozinha")), concat(k.ticketsOf(k.tickets(), QStringLiteral("cozinha"))));
        // The order number in the message is grouped with a dot, so 99999 reads "99.999".
        QCOMPARE(ErrorOfReprint(99999), QStringLiteral("Desculpe, pedido 99.999 não encontrado."));
    }

    void helpers()
    {
        // The tab becomes one space, and CR, LF, DEL and U+0085 each become one space, so four
        // spaces separate B from C.
        QCOMPARE(TextoImprimivel(QStringLiteral("A\tB\r\n\x7f\u0085C")), QStringLiteral("A B    C"));
        const QDateTime now(QDate(2025, 3, 10), QTime(12, 0));
        // The same day as now prints only the time; midnight on that day prints only the day and
        // month.
        QCOMPARE(DataRelativa(QDateTime(QDate(2025, 3, 10), QTime(20, 30)), now), QStringLiteral("20:30"));
        QCOMPARE(DataRelativa(QDateTime(QDate(2025, 3, 10), QTime(0, 0)), now), QStringLiteral("10/mar"));
        // Another day of the same year prints the day, month and time; another year also adds the
        // year.
        QCOMPARE(DataRelativa(QDateTime(QDate(2025, 3, 12), QTime(8, 5)), now), QStringLiteral("12/mar 08:05"));
        QCOMPARE(DataRelativa(QDateTime(QDate(2024, 3, 1), QTime(8, 5)), now), QStringLiteral("01/mar/2024 08:05"));
        QCOMPARE(SiglaDoTipo(17), QStringLiteral("MS"));
        QCOMPARE(SiglaDoTipo(0), QStringLiteral("BA"));
        QCOMPARE(SiglaDoTipo(21), QStringLiteral("CR"));
        QCOMPARE(SiglaDoTipo(20), QStringLiteral("SR"));
        QCOMPARE(SiglaDoTipo(3), QStringLiteral("LC"));
    }

private:
    // Returns the message of the EBrenvo thrown by the reprint, or an empty string if nothing is
    // thrown.
    static QString ErrorOfReprint(qint32 order)
    {
        try {
            ReimprimeProducao(order);
        } catch (const EBrenvo &e) {
            return e.message();
        }
        return QString();
    }
};

QTEST_GUILESS_MAIN(TstProduction)
#include "tst_production.moc"
