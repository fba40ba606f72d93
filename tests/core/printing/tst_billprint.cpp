// The bill extract on request: merged lines printed through a device file, and the status
// write-back kept only when the printer took the document.
#include "schemadb.h"

#include "db/appstate.h"
#include "db/statements.h"
#include "printing/billprint.h"
#include "printing/cashregister.h"
#include "printing/doclayout.h"
#include "printing/textprinter.h"
#include "records/config.h"
#include "records/lookups.h"
#include "ui/interaction.h"
#include "util/errors.h"
#include "util/text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPg = QStringLiteral("tst_billprint");

class QuietInteraction : public Interaction {
public:
    void message(const QString &text, Icon) override { messages << text; }
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
    QStringList messages;
};

// Station 5 (unit 1, connection 345, user 7) with the given printer, and bill 10001 of
// table 12 (kind code 17): two orders, each with one soda at 5,00.
class BillDb {
public:
    BillDb(const QString &engine, const QString &printer) : db(engine, kPg)
    {
        reset();
        Interaction::install(std::make_unique<QuietInteraction>());
        AppState.ComputerID = 5;
        AppState.ConnectionID = 345;
        AppState.User = TUser();
        AppState.User.ID = 7;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade, ContaCorrente, Impressora) "
                            "VALUES (5, 'CAIXA', 1, 1, ?)"),
             {printer});
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, UNE) VALUES (7, 'COCA-COLA LATA', 'UN')"));
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Status, Vendedor, Homens) "
                            "VALUES (10001, 17, 12, 0, '3', 0)"));
        for (int pedido : {501, 502}) {
            exec(QStringLiteral("INSERT INTO Pedidos (Código, Lançamento, Natureza, Comissão) VALUES (?, 10001, -1, 10)"),
                 {pedido});
            exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Preço, PreçoTotal, Fator, Status) "
                                "VALUES (?, 1, 0, 7, 1, 5, 5, 1, 64)"),
                 {pedido});
        }
        caixa = std::make_unique<TImpressoraDoCaixa_MT>(5, 1);
    }
    ~BillDb()
    {
        caixa.reset();
        reset();
        Interaction::install(nullptr);
        AppState.ComputerID = 0;
        AppState.ConnectionID = 0;
        AppState.User = TUser();
    }
    static void reset()
    {
        ResetConfiguration();
        ReleaseLookupCaches();
        LiberaFormasDePagamentoDaEspecie();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    QVariant value(const QString &sql) { return QueryValues(db.conn(), sql, {}); }
    SchemaDb db;
    std::unique_ptr<TImpressoraDoCaixa_MT> caixa;
};

void addEngines()
{
    TestDb::addEngineColumn();
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kSqlite));
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kPostgres));
}

} // namespace

class TstBillPrint : public QObject {
    Q_OBJECT
private slots:
    void printsMergedLinesAndWritesBack_data() { addEngines(); }
    void printsMergedLinesAndWritesBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, QStringLiteral("DEV:") + path + QStringLiteral(";CODEPAGE=850;COLUNAS=40"));
        try {
            ImprimeConta(10001, QStringLiteral("Volte sempre!"), 0, 0, 0, 0, Currency(), -1);
        } catch (const EBrenvo &e) {
            QFAIL(qPrintable(e.message()));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = FromCodePage850(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("EXTRATO PARA SIMPLES CONFERÊNCIA")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Volte sempre!")), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("COCA-COLA LATA")), 1);   // two orders, one line
        QVERIFY2(text.contains(QStringLiteral("10,00")), qPrintable(text));
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Status FROM Lançamentos WHERE Código = 10001"))), 32 | 64);
        QCOMPARE(DbToText(f.value(QStringLiteral("SELECT Vendedor FROM Lançamentos WHERE Código = 10001"))).trimmed(),
                 QStringLiteral("7"));
    }

    void failingPrinterLeavesBillUnchanged_data() { addEngines(); }
    void failingPrinterLeavesBillUnchanged()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        BillDb f(engine, QStringLiteral("socket://127.0.0.1:1"));
        bool raised = false;
        try {
            ImprimeConta(10001, QString(), 9, 0, 0, 0, Currency(), -1);
        } catch (const EBrenvo &) {
            raised = true;
        }
        QVERIFY(raised);
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Status FROM Lançamentos WHERE Código = 10001"))), 0);
        QCOMPARE(DbToText(f.value(QStringLiteral("SELECT Vendedor FROM Lançamentos WHERE Código = 10001"))).trimmed(),
                 QStringLiteral("3"));
    }

    // A bill already carrying the service-charge flag: 10% of 10,00 and four people.
    void serviceChargeAndPeople_data() { addEngines(); }
    void serviceChargeAndPeople()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lp1"));
        BillDb f(engine, QStringLiteral("DEV:") + path + QStringLiteral(";CODEPAGE=850;COLUNAS=40"));
        f.exec(QStringLiteral("UPDATE Lançamentos SET Status = 64 WHERE Código = 10001"));
        WriteConfigInteger(0, kSecRestaurante, QStringLiteral("ContarOsClientes"), 1);
        ResetConfiguration();
        try {
            ImprimeConta(10001, QString(), 0, 2, 2, 0, Currency(), -1);
        } catch (const EBrenvo &e) {
            QFAIL(qPrintable(e.message()));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = FromCodePage850(file.readAll());
        QVERIFY2(text.contains(QStringLiteral("Pessoas.....: 4")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Vr p/ pessoa: R$ 2,75")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("11,00")), qPrintable(text));
        QCOMPARE(DbToInt(f.value(QStringLiteral("SELECT Homens FROM Lançamentos WHERE Código = 10001"))), 2);
    }

    void cardNumberShowsLastFourDigits()
    {
        QCOMPARE(CartaoMascarado(QStringLiteral("4111 1111 1111 1234")), QStringLiteral("************1234"));
        QCOMPARE(CartaoMascarado(QStringLiteral("12")), QStringLiteral("12"));
        QCOMPARE(CartaoMascarado(QString()), QString());
    }
};

QTEST_GUILESS_MAIN(TstBillPrint)
#include "tst_billprint.moc"
