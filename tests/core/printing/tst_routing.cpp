// Production printer routing: the printer cache and its warning, "LOCAL:", the printer of a
// printer code, the assembler's printer, and the parameter string of the printer
// configuration dialog written and read back.
#include "schemadb.h"
#include "testsupport.h"

#include "core/printing/routing.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QtTest>

namespace {

// Installed by Scope in place of the core's interaction. It adds each message text to the caller's
// list and answers every question with its default, so no test waits on a prompt.
class CaptureInteraction : public Interaction {
public:
    // Not owned. It points at Scope::messages, which Scope uninstalls this object before giving
    // up.
    QStringList *messages;
    explicit CaptureInteraction(QStringList *m) : messages(m) {}
    void message(const QString &text, Icon) override { *messages << text; }
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

// Captures the messages of the core while alive and empties the printer cache around it.
class Scope {
public:
    // Clears the cache, the default printer string and the cash-register provider before capturing
    // starts. Each test therefore begins with PrinterCacheCount() at 0 and no default in play,
    // whatever the previous test left behind.
    Scope()
    {
        ReleaseAllCaches();
        SetDefaultPrinterParams(QString());
        SetCashRegisterPrinterParamsProvider(nullptr);
        Interaction::install(std::make_unique<CaptureInteraction>(&messages));
    }
    ~Scope()
    {
        // Uninstalls first because the installed interaction writes into `messages`, a member that
        // is destroyed as soon as this body ends.
        Interaction::install(nullptr);
        ReleaseAllCaches();
        SetDefaultPrinterParams(QString());
        SetCashRegisterPrinterParamsProvider(nullptr);
    }
    QStringList messages;
};

// Unit 1 with this station (computer 5), services 12 (area 2) and 13 (no area), printers
// 20 and 21, the printer of area 2 and the Mesas kind's area 3.
class Restaurant {
public:
    // Sets AppState.ComputerID to 5 so the routing reads the Computadores row that holds
    // `stationPrinter`, which is empty unless a test passes one. Printers 20 and 21 share one
    // configuration string, and 22 is "LOCAL:". Service 13's area 0 and area 3's empty printer
    // string are the gaps that send the assembler to the cash-register printer.
    explicit Restaurant(const QString &engine, const QString &stationPrinter = QString())
        : db(engine, QStringLiteral("tst_routing"))
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade, Impressora) VALUES (5, 'CAIXA', 1, ?)"),
             {stationPrinter});
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (20, 'COZINHA', ?)"),
             {QStringLiteral("MEM:;COLUNAS=40")});
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (21, 'BAR', ?)"),
             {QStringLiteral("MEM:;COLUNAS=40")});
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (22, 'BALCÃO', 'LOCAL:')"));
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Ambiente) VALUES (1, 12, 1, 2)"));
        exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Ambiente) VALUES (1, 13, 1, 0)"));
        exec(QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição, Impressora_Configuração)"
                            " VALUES (1, 2, 'SALÃO', ?)"),
             {QStringLiteral("MEM:;COLUNAS=32")});
        exec(QStringLiteral("INSERT INTO Unidades_Ambientes (Unidade, Ambiente, Descrição, Impressora_Configuração)"
                            " VALUES (1, 3, 'VARANDA', '')"));
        // assemblerPrinter expects bill type 17 with no service to give area 3 and bill type 16 to
        // give area 2, which matches these two keys of unit 1's section.
        WriteConfigText(0, SecaoDosAtendimentos(1), QStringLiteral("1"), QStringLiteral("AMBIENTE=3"));
        WriteConfigText(0, SecaoDosAtendimentos(1), QStringLiteral("0"), QStringLiteral("AMBIENTE=2"));
    }
    ~Restaurant()
    {
        ReleaseAllCaches();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    SchemaDb db;
};

// Sets only the port. Every other field keeps the TPrinterConfig default, and the "device only"
// row relies on those defaults writing no key.
TPrinterConfig config(const QString &porta)
{
    TPrinterConfig c;
    c.Porta = porta;
    return c;
}

} // namespace

// Lets QTest::addColumn<TPrinterConfig> and QFETCH carry the struct through QVariant.
Q_DECLARE_METATYPE(TPrinterConfig)

class TstRouting : public QObject {
    Q_OBJECT
private slots:
    // The cache key is the exact string. An empty string yields no printer, an equal string
    // returns the same pointer, and "mem:" against "MEM:" makes a second entry, so the count is 2.
    // No message is raised under the warning limit.
    void cacheSharesPrintersByExactString()
    {
        Scope scope;
        QVERIFY(!TextPrinterByParams(QString()));
        TTextPrinter *a = TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=30"));
        QVERIFY(a);
        QCOMPARE(TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=30")), a);
        // A string that differs only in case is another printer.
        TTextPrinter *b = TextPrinterByParams(QStringLiteral("mem:;COLUNAS=30"));
        QVERIFY(b && b != a);
        QCOMPARE(PrinterCacheCount(), 2);
        QCOMPARE(a->Columns(), 30);
        QVERIFY(scope.messages.isEmpty());
    }

    // Fills the cache with COLUNAS=1 up to kPrinterCacheWarningLimit, all distinct and silent. The
    // next new string warns once but is still created and cached. Asking for it again hits the
    // cache and adds no message, and a further new string (34) warns again.
    void cacheWarnsAbove32()
    {
        Scope scope;
        for (int i = 1; i <= kPrinterCacheWarningLimit; ++i)
            QVERIFY(TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=%1").arg(i)));
        QVERIFY(scope.messages.isEmpty());
        // The 33rd distinct string warns and still works; a cached one does not warn again.
        TTextPrinter *p = TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=33"));
        QVERIFY(p);
        QCOMPARE(p->Columns(), 33);
        QCOMPARE(scope.messages, QStringList{PrinterCacheWarningText()});
        QCOMPARE(TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=33")), p);
        QCOMPARE(scope.messages.size(), 1);
        QVERIFY(TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=34")));
        QCOMPARE(scope.messages.size(), 2);
    }

    // "LOCAL:" is matched without regard to case. With a fallback it returns that object and
    // caches nothing, so the count stays 0. Without a fallback it resolves to the default string,
    // the same pointer as asking for the default directly.
    void localGoesToFallbackOrDefault()
    {
        Scope scope;
        TTextPrinter fallback(QStringLiteral("MEM:;COLUNAS=20"));
        QCOMPARE(TextPrinterByParams(QStringLiteral("LOCAL:"), &fallback), &fallback);
        QCOMPARE(TextPrinterByParams(QStringLiteral("local:"), &fallback), &fallback);
        QCOMPARE(PrinterCacheCount(), 0);

        SetDefaultPrinterParams(QStringLiteral("MEM:;COLUNAS=44"));
        TTextPrinter *p = TextPrinterByParams(QStringLiteral("Local:"));
        QVERIFY(p);
        QCOMPARE(p->PrinterParams(), QStringLiteral("MEM:;COLUNAS=44"));
        QCOMPARE(TextPrinterByParams(QStringLiteral("MEM:;COLUNAS=44")), p);
        // A default that is itself "LOCAL:" is not followed (no loop).
        SetDefaultPrinterParams(QStringLiteral("LOCAL:"));
        // When the default is itself "LOCAL:", either no printer or one that still reports
        // "LOCAL:" as its original is accepted. The only requirement is that resolution ends.
        TTextPrinter *local = TextPrinterByParams(QStringLiteral("LOCAL:"));
        if (local)
            QCOMPARE(local->OriginalPrinter(), QStringLiteral("LOCAL:"));
    }

    void printerOfCode_data() { AddEngines(); }
    // Code 0, a negative code and an unknown code give an empty string and no printer. Codes 20
    // and 21 hold equal strings, so they share one cache entry and the count is 1. Code 22 holds
    // "LOCAL:" and goes to the fallback.
    void printerOfCode()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Scope scope;
        // Scope is built first, so Restaurant is destroyed first and Scope's cleanup runs last.
        Restaurant r(engine);
        QCOMPARE(PrinterParamsOfCode(0), QString());
        QCOMPARE(PrinterParamsOfCode(-3), QString());
        QCOMPARE(PrinterParamsOfCode(99), QString());
        QVERIFY(!ItemTextPrinter(99));
        QCOMPARE(PrinterParamsOfCode(20), QStringLiteral("MEM:;COLUNAS=40"));
        // Two printer records with the same string share one printer.
        TTextPrinter *cozinha = ItemTextPrinter(20);
        QVERIFY(cozinha);
        QCOMPARE(ItemTextPrinter(21), cozinha);
        QCOMPARE(PrinterCacheCount(), 1);
        TTextPrinter fallback(QStringLiteral("MEM:;COLUNAS=20"));
        QCOMPARE(ItemTextPrinter(22, &fallback), &fallback);
        QCOMPARE(ItemPrinterExpression(), QStringLiteral("COALESCE(A.Impressora, D.Impressora)"));
    }

    void assemblerPrinter_data() { AddEngines(); }
    // The station printer is padded with spaces so the assertions show it is trimmed. Service 12
    // brings its own area 2 and that area's string COLUNAS=32. For service 13 the result moves
    // from the station's 36 to the default's 38 once a default is set, and to the provider's 40
    // once a provider is installed.
    void assemblerPrinter()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Scope scope;
        Restaurant r(engine, QStringLiteral("  MEM:;COLUNAS=36  "));
        // The service's own area.
        QCOMPARE(AssemblerArea(12, 17), 2);
        QCOMPARE(AssemblerPrinterParams(1, 12, 17), QStringLiteral("MEM:;COLUNAS=32"));
        TTextPrinter *p = AssemblerTextPrinter(1, 12, 17);
        QVERIFY(p);
        QCOMPARE(p->Columns(), 32);
        // No service: the area of the bill type's kind (Balcão: area 2).
        QCOMPARE(AssemblerArea(0, 16), 2);
        QCOMPARE(AssemblerPrinterParams(1, 0, 16), QStringLiteral("MEM:;COLUNAS=32"));
        // A service without area: none (the service's own area wins even when 0).
        QCOMPARE(AssemblerArea(13, 17), 0);
        // Area 3 has no printer string; area 0; another unit: the cash-register printer,
        // which is the station's own printer, trimmed, until one is created.
        QCOMPARE(AssemblerArea(0, 17), 3);
        QCOMPARE(AssemblerPrinterParams(1, 0, 17), QStringLiteral("MEM:;COLUNAS=36"));
        QCOMPARE(AssemblerPrinterParams(1, 13, 17), QStringLiteral("MEM:;COLUNAS=36"));
        // Unit 2 has no area rows in this data, so even service 12 falls through to the
        // cash-register printer.
        QCOMPARE(AssemblerPrinterParams(2, 12, 17), QStringLiteral("MEM:;COLUNAS=36"));
        SetDefaultPrinterParams(QStringLiteral("MEM:;COLUNAS=38"));
        QCOMPARE(AssemblerPrinterParams(1, 13, 17), QStringLiteral("MEM:;COLUNAS=38"));
        SetCashRegisterPrinterParamsProvider([] { return QStringLiteral("MEM:;COLUNAS=40"); });
        QCOMPARE(AssemblerPrinterParams(1, 13, 17), QStringLiteral("MEM:;COLUNAS=40"));
        QCOMPARE(AssemblerTextPrinter(1, 13, 17)->Columns(), 40);
    }

    void stationPrinterDefaultsToFile_data() { AddEngines(); }
    // A station printer of blanks only counts as absent, and both the station and cash-register
    // strings become "FILE:".
    void stationPrinterDefaultsToFile()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Scope scope;
        Restaurant r(engine, QStringLiteral("   "));
        QCOMPARE(StationPrinterParams(), QStringLiteral("FILE:"));
        QCOMPARE(CashRegisterPrinterParams(), QStringLiteral("FILE:"));
    }

    // Row 2 fixes the order and spelling of every key and the uppercasing of the driver (epson_pos
    // becomes EPSON_POS). Row 3 shows the port trimmed and Grey switches omitted. Fields left at
    // their config() defaults write no key, while Copias -1 and CodePage 0 are still written.
    void buildParams_data()
    {
        QTest::addColumn<TPrinterConfig>("config");
        QTest::addColumn<QString>("params");
        QTest::newRow("device only") << config(QStringLiteral("MEM:")) << QStringLiteral("MEM:");
        TPrinterConfig all = config(QStringLiteral("socket://10.0.0.5:9100"));
        all.Driver = QStringLiteral("epson_pos");
        all.Linhas = 66;
        all.Colunas = 42;
        all.Copias = 2;
        all.Ejetar = 5;
        all.CodePage = 850;
        all.Condensar = TCheckState::Checked;
        all.Expandir = TCheckState::Unchecked;
        all.CodigoDeBarras = TCheckState::Checked;
        all.Guilhotina = TCheckState::Unchecked;
        all.Buffer = 4096;
        all.Wait = 3;
        QTest::newRow("every key, in order")
            << all
            << QStringLiteral("socket://10.0.0.5:9100;DRIVER=EPSON_POS;LINHAS=66;COLUNAS=42;CÓPIAS=2;EJETAR=5;"
                              "CODEPAGE=850;CONDENSADO=1;EXPANDIDO=0;CÓDIGODEBARRAS=1;GUILHOTINA=0;BUFFER=4096;WAIT=3");
        TPrinterConfig some = config(QStringLiteral(" $%Kitchen% "));
        some.Copias = -1;
        some.CodePage = 0;
        some.Guilhotina = TCheckState::Checked;
        QTest::newRow("grey switches and defaults write nothing")
            << some << QStringLiteral("$%Kitchen%;CÓPIAS=-1;CODEPAGE=0;GUILHOTINA=1");
    }
    // Builds, then reads the string back. The expected config is adjusted for what reading
    // normalizes: the port is trimmed and the driver uppercased, and the port is uppercased only
    // when the string has no ';'. The engine's own parser must agree on columns and must treat
    // only Unchecked as NoCut, so a Grey Guilhotina still cuts.
    void buildParams()
    {
        QFETCH(TPrinterConfig, config);
        QFETCH(QString, params);
        QCOMPARE(BuildPrinterParams(config), params);
        // Read back by the engine's key reader.
        TPrinterConfig read = ReadPrinterConfig(params);
        TPrinterConfig expected = config;
        expected.Porta = expected.Porta.trimmed();
        if (!expected.Driver.isEmpty())
            expected.Driver = expected.Driver.toUpper();
        if (!params.contains(QLatin1Char(';')))
            expected.Porta = expected.Porta.toUpper();
        QCOMPARE(read, expected);
        const TPrinterParams engine = TPrinterParams::Parse(params);
        QCOMPARE(engine.Columns, config.Colunas);
        QCOMPARE(engine.NoCut, config.Guilhotina == TCheckState::Unchecked);
    }

    // Traced values: key names match without case ("driver=") and the driver value is uppercased.
    // CONDENSADO=x reads as Unchecked, while an absent CÓDIGODEBARRAS stays Grey. CODEPAGE -4
    // reads as -1 and 437 as 0. COLUNAS=abc, BUFFER=100 and WAIT=99 read as 0, and an unknown
    // driver reads as empty.
    void readParams()
    {
        const TPrinterConfig c = ReadPrinterConfig(
            QStringLiteral("kitchen;driver=bematech;CONDENSADO=x;EXPANDIDO=1;CODEPAGE=-4;COLUNAS=abc;BUFFER=100;WAIT=99;"
                           "CÓPIAS=7"));
        QCOMPARE(c.Porta, QStringLiteral("kitchen"));
        QCOMPARE(c.Driver, QStringLiteral("BEMATECH"));
        QCOMPARE(c.Condensar, TCheckState::Unchecked);
        QCOMPARE(c.Expandir, TCheckState::Checked);
        QCOMPARE(c.CodigoDeBarras, TCheckState::Grey);
        QCOMPARE(c.CodePage, -1);
        QCOMPARE(c.Colunas, 0);
        QCOMPARE(c.Buffer, 0);
        QCOMPARE(c.Wait, 0);
        QCOMPARE(c.Copias, 7);
        QCOMPARE(ReadPrinterConfig(QStringLiteral("x;CODEPAGE=437")).CodePage, 0);
        QCOMPARE(ReadPrinterConfig(QStringLiteral("x;DRIVER=NOSUCH")).Driver, QString());
    }

    // Each row must fail with exactly this text. The cases are a blank port, a port containing
    // ';', an unknown driver, Copias -2 and Buffer 1000.
    void buildRefusesBadInput_data()
    {
        QTest::addColumn<TPrinterConfig>("config");
        QTest::addColumn<QString>("error");
        QTest::newRow("no device") << config(QStringLiteral("  "))
                                   << QStringLiteral("Por favor, informe a porta de impressão.");
        QTest::newRow("semicolon") << config(QStringLiteral("MEM:;COLUNAS=1"))
                                   << QStringLiteral("Desculpe, a porta de impressão não pode conter \";\" nem aspas: "
                                                     "MEM:;COLUNAS=1");
        TPrinterConfig driver = config(QStringLiteral("MEM:"));
        driver.Driver = QStringLiteral("HP");
        QTest::newRow("driver") << driver << QStringLiteral("Desculpe, valor inválido em \"Driver\": HP.");
        TPrinterConfig copies = config(QStringLiteral("MEM:"));
        copies.Copias = -2;
        QTest::newRow("copies") << copies << QStringLiteral("Desculpe, valor inválido em \"Cópias\": -2.");
        TPrinterConfig buffer = config(QStringLiteral("MEM:"));
        buffer.Buffer = 1000;
        QTest::newRow("buffer") << buffer << QStringLiteral("Desculpe, valor inválido em \"Buffer\": 1000.");
    }
    void buildRefusesBadInput()
    {
        QFETCH(TPrinterConfig, config);
        QFETCH(QString, error);
        QCOMPARE(ErrorOf([&] { BuildPrinterParams(config); }), error);
    }

    void deviceChoices()
    {
        // The device list must contain every fixed device and already be sorted without regard to
        // case. The driver list has 13 names, starting with "TEXT".
        const QStringList list = PrinterConfigDeviceChoices(false);
        for (const QString &fixed : PrinterConfigFixedDevices())
            QVERIFY(list.contains(fixed));
        QStringList sorted = list;
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(list, sorted);
        QCOMPARE(PrinterDriverNames().size(), 13);
        QCOMPARE(PrinterDriverNames().first(), QStringLiteral("TEXT"));
    }
};

// Runs the slots under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TstRouting)
#include "tst_routing.moc"
