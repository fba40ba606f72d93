// The configuration store: upserts that never duplicate a key, the value kinds and their
// fallbacks, global against per-computer rows, the accessors with their defaults and
// caches, the price lists, the masks and the start-up loader's code formats.
#include "schemadb.h"

#include "core/db/sequences.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QtTest>

namespace {

// Name passed as the second argument of every SchemaDb this file creates.
const QString kPg = QStringLiteral("tst_config");

// Keeps the messages shown, answers every question with its default.
class RecordingInteraction : public Interaction {
public:
    // The list is not owned; message() appends each shown text to it.
    explicit RecordingInteraction(QStringList *sink) : m_sink(sink) {}
    void message(const QString &text, Icon) override { *m_sink << text; }
    // Answering with the default lets code that asks questions run without a user.
    bool question(const QString &, bool defaultYes) override { return defaultYes; }

private:
    QStringList *m_sink;
};

// A synchronised database with the global computer 0 (unless told otherwise), this
// station (computer 5, unit 1) and another one (6).
class ConfigDb {
public:
    // Caches are released first so nothing read by an earlier test is served here. Station 5 is
    // the current computer, and station 6 only shows that its rows are ignored. Passing false
    // leaves out computer 0 for the test of its absence.
    explicit ConfigDb(const QString &engine, bool computerZero = true) : db(engine, kPg)
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        if (computerZero)
            exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (6, 'BAR', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
    }
    ~ConfigDb()
    {
        ReleaseAllCaches();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList())
    {
        ExecSQL(db.conn(), sql, params, 0);
    }
    // A raw row of the store.
    void put(qint64 computer, const QString &key, const QVariant &s, const QVariant &memo, const QVariant &real)
    {
        // Writes a row directly, bypassing the Write* functions, so tests can build column
        // combinations the writers would not produce. Examples are a string next to a memo, or an
        // empty string next to a number.
        exec(QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorString, ValorMemo, ValorReal) "
                            "VALUES (?, ?, 0, ?, ?, ?)"),
             QVariantList{computer, key, s, memo, real});
    }
    // Counts rows for a key over all computers; a count of 1 after several writes shows that an
    // upsert replaced the row instead of adding one.
    int rows(const QString &key)
    {
        return QueryValues(QStringLiteral("SELECT COUNT(*) FROM Computadores_Configs WHERE Chave = ?"), QVariantList{key})
            .toInt();
    }
    SchemaDb db;
};

// An invalid QVariant: bound in put() it stores NULL, and in the timer data it means no row is
// written.
const QVariant kNull;

const QString kConf = kSecConfiguracoes;

} // namespace

class TstConfig : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function.
    void init() { SetConfigStopHaltsForTest(false); }
    void cleanup()
    {
        // Removes any interaction a test installed and clears the terminating flag that
        // missingComputerZeroStops sets, so later tests start without either.
        Interaction::install(nullptr);
        SetAppTerminating(false);
    }

    // ---- store ----

    void upsertKeepsOneRow_data() { AddEngines(); }
    // Writes to one key several times and counts its rows by the full key path.
    void upsertKeepsOneRow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        const QString key = ConfigKeyPath(kConf, QStringLiteral("MensagemPromocional"));

        WriteConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QStringLiteral("primeira"));
        WriteConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QStringLiteral("segunda"));
        QCOMPARE(f.rows(key), 1);
        QCOMPARE(ReadConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QString()), QStringLiteral("segunda"));

        // The same key for a station is a row of its own.
        WriteConfigText(5, kConf, QStringLiteral("MensagemPromocional"), QStringLiteral("do caixa"));
        QCOMPARE(f.rows(key), 2);
        QCOMPARE(ReadConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QString()), QStringLiteral("segunda"));
        QCOMPARE(ReadConfigText(5, kConf, QStringLiteral("MensagemPromocional"), QString()), QStringLiteral("do caixa"));

        // Another kind of value replaces the text: no stale text is read back.
        WriteConfigInteger(0, kConf, QStringLiteral("MensagemPromocional"), 7);
        // Still 2 rows: the integer replaced computer 0's text row instead of adding one.
        QCOMPARE(f.rows(key), 2);
        QCOMPARE(ReadConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QString()), QStringLiteral("7"));
        // A single selected column comes back as one value; with several columns the result is a
        // list, as in longTextGoesToMemo.
        const QVariant s = QueryValues(QStringLiteral("SELECT ValorString FROM Computadores_Configs WHERE Computador = 0 AND Chave = ?"),
                                       QVariantList{key});
        QVERIFY(DbIsNull(s));
    }

    void longTextGoesToMemo_data() { AddEngines(); }
    // The text is 3 characters longer than the string column allows. It therefore lands in
    // ValorMemo, with ValorString and ValorReal both NULL. The accented tail checks that non-ASCII
    // characters survive the round trip through the memo.
    void longTextGoesToMemo()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        const QString longText = QString(kConfigValorStringLength, QLatin1Char('a')) + QStringLiteral("ção");
        WriteConfigText(0, QStringLiteral("TESTE"), QStringLiteral("Longo"), longText);
        QCOMPARE(ReadConfigText(0, QStringLiteral("TESTE"), QStringLiteral("Longo"), QString()), longText);
        const QVariant row = QueryValues(QStringLiteral("SELECT ValorString, ValorMemo, ValorReal FROM Computadores_Configs "
                                                        "WHERE Chave = ?"),
                                         QVariantList{ConfigKeyPath(QStringLiteral("TESTE"), QStringLiteral("Longo"))});
        const QVariantList cols = row.toList();
        QVERIFY(DbIsNull(cols.at(0)));
        QCOMPARE(DbToText(cols.at(1)), longText);
        QVERIFY(DbIsNull(cols.at(2)));

        // A short text afterwards clears the memo.
        WriteConfigText(0, QStringLiteral("TESTE"), QStringLiteral("Longo"), QStringLiteral("curto"));
        QCOMPARE(ReadConfigText(0, QStringLiteral("TESTE"), QStringLiteral("Longo"), QString()), QStringLiteral("curto"));
        // Still one row: the short text went into ValorString of the same row.
        QCOMPARE(f.rows(ConfigKeyPath(QStringLiteral("TESTE"), QStringLiteral("Longo"))), 1);
        QVERIFY(DbIsNull(QueryValues(QStringLiteral("SELECT ValorMemo FROM Computadores_Configs WHERE Chave = ?"),
                                     QVariantList{ConfigKeyPath(QStringLiteral("TESTE"), QStringLiteral("Longo"))})));
    }

    void numbersRoundTrip_data() { AddEngines(); }
    void numbersRoundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        // Double precision: a single-precision column would give 0.100000001490116.
        WriteConfigReal(0, QStringLiteral("TESTE"), QStringLiteral("Real"), 0.1);
        // Compared exactly, so any loss of precision in storage fails the test.
        QCOMPARE(ReadConfigReal(0, QStringLiteral("TESTE"), QStringLiteral("Real"), 9), 0.1);
        // 1234567890123 does not fit in 32 bits, so this checks that integers are kept at 64 bits.
        WriteConfigInteger(0, QStringLiteral("TESTE"), QStringLiteral("Inteiro"), 1234567890123LL);
        QCOMPARE(ReadConfigInteger(0, QStringLiteral("TESTE"), QStringLiteral("Inteiro"), 0), 1234567890123LL);
        WriteConfigBoolean(0, QStringLiteral("TESTE"), QStringLiteral("Flag"), true);
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("TESTE"), QStringLiteral("Flag"), false), true);
        WriteConfigBoolean(0, QStringLiteral("TESTE"), QStringLiteral("Flag"), false);
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("TESTE"), QStringLiteral("Flag"), true), false);
        QCOMPARE(f.rows(ConfigKeyPath(QStringLiteral("TESTE"), QStringLiteral("Flag"))), 1);
        // Keys the column cannot hold are refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, WriteConfigText(0, QStringLiteral("TESTE"), QString(200, QLatin1Char('x')), QStringLiteral("v")));
        // The NaN is refused, and the next line shows that the stored 0.1 was left in place.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, WriteConfigReal(0, QStringLiteral("TESTE"), QStringLiteral("Real"), qQNaN()));
        QCOMPARE(ReadConfigReal(0, QStringLiteral("TESTE"), QStringLiteral("Real"), 9), 0.1);
    }

    void readFallbacks_data() { AddEngines(); }
    // Builds rows by hand under section "T" to test how each reader falls back between columns.
    // The key "Falta" is never written, so it shows what a missing row gives.
    void readFallbacks()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        const auto key = [](const char *name) { return ConfigKeyPath(QStringLiteral("T"), QLatin1String(name)); };
        f.put(0, key("Dois"), kNull, kNull, 2.0);
        f.put(0, key("Um"), kNull, kNull, 1.0);
        f.put(0, key("Memo"), QString(), QStringLiteral("do memo"), 5.0);
        f.put(0, key("Numero"), QString(), QString(), 3.0);
        f.put(0, key("Fracao"), kNull, kNull, 2.5);
        f.put(0, key("Nada"), kNull, kNull, kNull);
        f.put(0, key("Texto"), QStringLiteral("texto"), QStringLiteral("memo"), 4.0);

        // A Boolean is true exactly when the value is 1.
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("T"), QStringLiteral("Dois"), true), false);
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("T"), QStringLiteral("Um"), false), true);
        // "Nada" has a row with every value NULL, so it reads false and not the default true; only
        // the missing "Falta" row gives the default.
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("T"), QStringLiteral("Nada"), true), false);
        QCOMPARE(ReadConfigBoolean(0, QStringLiteral("T"), QStringLiteral("Falta"), true), true);
        // Text: ValorString, else ValorMemo, else the number.
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Texto"), QStringLiteral("d")), QStringLiteral("texto"));
        // The empty ValorString in "Memo" counts as absent, so the memo is used; in "Numero" both
        // texts are empty and the number is printed.
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Memo"), QStringLiteral("d")), QStringLiteral("do memo"));
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Numero"), QStringLiteral("d")), QStringLiteral("3"));
        // A fraction is printed with a decimal comma and whole numbers without decimals, as "3"
        // above shows.
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Fracao"), QStringLiteral("d")), QStringLiteral("2,5"));
        // An existing row with no value gives empty text, not the default.
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Nada"), QStringLiteral("d")), QString());
        QCOMPARE(ReadConfigText(0, QStringLiteral("T"), QStringLiteral("Falta"), QStringLiteral("d")), QStringLiteral("d"));
        // Integers round the stored value; a row without a value reads 0, a missing row the default.
        QCOMPARE(ReadConfigInteger(0, QStringLiteral("T"), QStringLiteral("Fracao"), 9), 3);
        QCOMPARE(ReadConfigInteger(0, QStringLiteral("T"), QStringLiteral("Nada"), 9), 0);
        QCOMPARE(ReadConfigInteger(0, QStringLiteral("T"), QStringLiteral("Falta"), 9), 9);
        // Only the named computer's row counts.
        QCOMPARE(ReadConfigBoolean(5, QStringLiteral("T"), QStringLiteral("Um"), false), false);
    }

    // Each row sets up to three Timer rows. The station's own value counts only in the range 1 to
    // 12: 0, -1 and 13 give the default of 3. Rows of computer 0 and station 6 are never used,
    // even when this station has none.
    void timerPerStation_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QVariant>("own");      // this station's row (NULL: none)
        QTest::addColumn<QVariant>("global");
        QTest::addColumn<QVariant>("other");    // station 6
        QTest::addColumn<int>("expected");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // Returns a pointer to the new data row so the lines below can stream into it; each
            // row is named engine/tag.
            const auto row = [&](const char *tag) { return &QTest::newRow(qPrintable(engine + QLatin1Char('/') + QLatin1String(tag))); };
            *row("missing") << engine << kNull << kNull << kNull << 3;
            *row("zero") << engine << QVariant(0) << kNull << kNull << 3;
            *row("negative") << engine << QVariant(-1) << kNull << kNull << 3;
            *row("thirteen") << engine << QVariant(13) << kNull << kNull << 3;
            *row("twelve") << engine << QVariant(12) << kNull << kNull << 12;
            *row("one") << engine << QVariant(1) << kNull << kNull << 1;
            *row("global ignored") << engine << kNull << QVariant(12) << kNull << 3;
            *row("other station ignored") << engine << kNull << kNull << QVariant(12) << 3;
            *row("own wins") << engine << QVariant(5) << QVariant(12) << QVariant(7) << 5;
        }
    }
    void timerPerStation()
    {
        QFETCH(QString, engine);
        QFETCH(QVariant, own);
        QFETCH(QVariant, global);
        QFETCH(QVariant, other);
        QFETCH(int, expected);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        // An invalid QVariant means no row is written for that computer.
        if (own.isValid())
            WriteConfigInteger(5, kSecTerminal, QStringLiteral("Timer"), own.toInt());
        if (global.isValid())
            WriteConfigInteger(0, kSecTerminal, QStringLiteral("Timer"), global.toInt());
        if (other.isValid())
            WriteConfigInteger(6, kSecTerminal, QStringLiteral("Timer"), other.toInt());
        QCOMPARE(ConfigTimer(), expected);
    }

    // Clears the default connection and the caches, so the read cannot be answered from a cache.
    // It expects an error that quotes the full key path of the value asked for. It then restores
    // the earlier connection.
    void missingConnection()
    {
        TConnection *previous = DefaultConnection();
        SetDefaultConnection(nullptr);
        ReleaseAllCaches();
        try {
            ReadConfigBoolean(0, kConf, QStringLiteral("Arredondar"), false);
            QFAIL("a read without a connection must fail");
        } catch (const EBrenvo &e) {
            // The reason and the key are separated by an empty line written with CR LF line ends,
            // and in C++ the doubled backslashes give the path \CONFIGURAÇÕES\Arredondar.
            QCOMPARE(e.message(), QStringLiteral("Aplicativo não conectado.\r\n\r\nChave requerida \"\\CONFIGURAÇÕES\\Arredondar\"."));
        }
        QVERIFY_THROWS_EXCEPTION(EBrenvo, WriteConfigText(0, kConf, QStringLiteral("X"), QStringLiteral("y")));
        SetDefaultConnection(previous);
    }

    void missingComputerZeroStops_data() { AddEngines(); }
    // Without computer 0, a read shows exactly one fatal message. It throws EAbortSilently and
    // marks the application as terminating, which cleanup() clears afterwards. The recording
    // interaction captures the message instead of showing it.
    void missingComputerZeroStops()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine, false);
        QStringList shown;
        Interaction::install(std::make_unique<RecordingInteraction>(&shown));
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, ReadConfigText(0, kConf, QStringLiteral("PreçosDeVenda"), QString()));
        QCOMPARE(shown, QStringList{FatalStopText(QStringLiteral("computador \"0\" não encontrado."))});
        QVERIFY(AppTerminating());
    }

    // ---- accessors ----

    void accessorDefaults_data() { AddEngines(); }
    // First checks what each accessor gives on an empty store. It then writes new values and shows
    // they appear only after the caches are released.
    void accessorDefaults()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        QCOMPARE(ConfigArredondar(), false);
        QCOMPARE(ConfigFechamentoDeCaixaDiario(), true);
        QCOMPARE(ConfigHoraInicial(), QTime(7, 0));
        QCOMPARE(ConfigBaixarSemCaixaAberto(), true);
        QCOMPARE(ConfigFormatoDoProduto(), QStringLiteral("#0000"));
        QCOMPARE(ConfigFormatoDaMultiunidade(), QStringLiteral("#,#00,000"));
        QCOMPARE(ConfigPrecosDeVenda(), QStringLiteral("1"));
        QCOMPARE(ConfigRelatoriosDeFechamento(), 9249);
        QCOMPARE(ConfigTelaDelivery(), QStringLiteral("0"));
        QCOMPARE(ConfigMensagemPromocional(), QString());
        QCOMPARE(HistoricosEditMask(), QStringLiteral("c\\.99\\.99;0;_"));
        QCOMPARE(QuantidadeDePrecosDeVenda(), 1);

        // Values are read once per process: a change shows only after a reset.
        WriteConfigBoolean(0, kConf, QStringLiteral("Arredondar"), true);
        // 0.75 of a day is 18 hours, so only the fraction of the serial sets the time.
        WriteConfigReal(0, kConf, QStringLiteral("HoraInicial"), 45000.75);   // a date-time: 18:00
        WriteConfigInteger(0, kSecRestaurante, QStringLiteral("ContarOsClientes"), 0x1FF);
        WriteConfigInteger(0, QStringLiteral("Despesas"), QStringLiteral("Recibo\\Modelo"), 2);
        WriteConfigInteger(0, QStringLiteral("Receitas"), QStringLiteral("Recibo\\Modelo"), 3);
        WriteConfigText(0, kConf, QStringLiteral("Históricos\\Formato"), QStringLiteral("00.000"));
        QCOMPARE(ConfigArredondar(), false);
        ReleaseAllCaches();
        QCOMPARE(ConfigArredondar(), true);
        QCOMPARE(ConfigHoraInicial(), QTime(18, 0));
        // The stored 0x1FF (511) reads back as 0xFF (255).
        QCOMPARE(ConfigContarOsClientes(), 0xFF);
        // -1 reads the Despesas section and 1 the Receitas section; 0 matches neither and gives 0.
        QCOMPARE(ConfigReciboModelo(-1), 2);
        QCOMPARE(ConfigReciboModelo(1), 3);
        QCOMPARE(ConfigReciboModelo(0), 0);
        QCOMPARE(HistoricosEditMask(), QStringLiteral("c9\\.999;0;_"));
    }

    void writeBackAccessors_data() { AddEngines(); }
    // Counts the store writes through the connection's willExecute hook. The count includes only
    // statements that start with an INSERT into the configuration table.
    void writeBackAccessors()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        int writes = 0;
        f.db.conn()->willExecute = [&writes](const QString &sql) {
            if (sql.startsWith(QLatin1String("INSERT INTO Computadores_Configs")))
                ++writes;
        };
        const QString longText = QString(200, QLatin1Char('m'));
        // The accessor returns the first 127 characters, but the next lines show that all 200 were
        // stored.
        QCOMPARE(ConfigMensagemPromocional(longText), longText.left(127));
        QCOMPARE(writes, 1);
        QCOMPARE(ReadConfigText(0, kConf, QStringLiteral("MensagemPromocional"), QString()), longText);
        // The same text again, or the read-only call, writes nothing.
        QCOMPARE(ConfigMensagemPromocional(longText), longText.left(127));
        QCOMPARE(ConfigMensagemPromocional(), longText.left(127));
        QCOMPARE(writes, 1);
        // The theme is returned cut to 40 characters; together with the message set below, the
        // count rises from 1 to 3.
        QCOMPARE(ConfigProducaoTema(QStringLiteral("Tema de produção com mais de quarenta letras")),
                 QStringLiteral("Tema de produção com mais de quarenta le"));
        QCOMPARE(ConfigProducaoMensagem(), QString());
        QCOMPARE(ConfigProducaoMensagem(QStringLiteral("Bom apetite")), QStringLiteral("Bom apetite"));
        QCOMPARE(writes, 3);
        // The hook captures a local by reference, so it is removed before that local goes out of
        // scope.
        f.db.conn()->willExecute = nullptr;
    }

    // ---- price lists and masks ----

    void precosDeVenda_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("firstNames");
        QTest::newRow("example") << QStringLiteral("3;Balcão;;Delivery") << 3
                                 << QStringList{QStringLiteral("Balcão"), QStringLiteral("Preço 2"), QStringLiteral("Delivery"),
                                                QStringLiteral("Preço 4")};
        QTest::newRow("default") << QStringLiteral("1") << 1 << QStringList{QStringLiteral("Preço 1")};
        QTest::newRow("not a number") << QStringLiteral("x;A") << 1 << QStringList{QStringLiteral("A")};
        QTest::newRow("zero") << QStringLiteral("0") << 1 << QStringList{QStringLiteral("Preço 1")};
        QTest::newRow("negative") << QStringLiteral("-2;A;B") << 1 << QStringList{QStringLiteral("A"), QStringLiteral("B")};
        QTest::newRow("empty") << QString() << 1 << QStringList{QStringLiteral("Preço 1")};
        QTest::newRow("long name") << QStringLiteral("2;Uma lista de preços com nome comprido") << 2
                                   << QStringList{QStringLiteral("Uma lista de preços ")};
    }
    void precosDeVenda()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QStringList, firstNames);
        const TPrecosDeVenda p = ParsePrecosDeVenda(text);
        QCOMPARE(p.Quantidade, count);
        QCOMPARE(p.Nomes.size(), kMaxPrecosDeVenda);
        QCOMPARE(p.Nomes.mid(0, firstNames.size()), firstNames);
        // The list always has kMaxPrecosDeVenda names, with generated names filling the places the
        // text leaves out.
        QCOMPARE(p.Nomes.last(), QStringLiteral("Preço 10"));
    }

    void precoNames_data() { AddEngines(); }
    // Index 0 is the default list, and 1 to 10 are names even beyond the count of 3. Any other
    // index gives "INVÁLIDO".
    void precoNames()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        WriteConfigText(0, kConf, QStringLiteral("PreçosDeVenda"), QStringLiteral("3;Balcão;;Delivery"));
        QCOMPARE(QuantidadeDePrecosDeVenda(), 3);
        QCOMPARE(NomeDoPrecoDeVenda(0), QStringLiteral("(Padrão)"));
        QCOMPARE(NomeDoPrecoDeVenda(1), QStringLiteral("Balcão"));
        QCOMPARE(NomeDoPrecoDeVenda(2), QStringLiteral("Preço 2"));
        QCOMPARE(NomeDoPrecoDeVenda(3), QStringLiteral("Delivery"));
        QCOMPARE(NomeDoPrecoDeVenda(10), QStringLiteral("Preço 10"));
        QCOMPARE(NomeDoPrecoDeVenda(11), QStringLiteral("INVÁLIDO"));
        QCOMPARE(NomeDoPrecoDeVenda(-1), QStringLiteral("INVÁLIDO"));
    }

    // Code masks keep 9 as it is, put '>' before letters and escape literal characters such as '-'
    // or '.'. Form masks turn 9 into 0 and escape every other character. An empty form gives an
    // empty mask. History masks turn a leading 0 into 'c' and later 0s into 9, but keep a leading
    // letter.
    void masks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("code digits") << QStringLiteral("code") << QStringLiteral("9999") << QStringLiteral("9999;0;_");
        QTest::newRow("code letters") << QStringLiteral("code") << QStringLiteral("ll-9999") << QStringLiteral(">ll\\-9999;0;_");
        // The mask 99\.999\.999\/9999 has 18 characters; adding ";0;_" makes 22, and the cut to 20
        // leaves "...9999;0".
        QTest::newRow("code cut to 20") << QStringLiteral("code") << QStringLiteral("99.999.999/9999") << QStringLiteral("99\\.999\\.999\\/9999;0");
        QTest::newRow("form") << QStringLiteral("form") << QStringLiteral("99/99") << QStringLiteral("00\\/00;0;_");
        QTest::newRow("form letters") << QStringLiteral("form") << QStringLiteral("9A9") << QStringLiteral("0\\A0;0;_");
        QTest::newRow("form empty") << QStringLiteral("form") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("history default") << QStringLiteral("history") << QStringLiteral("0.00.00") << QStringLiteral("c\\.99\\.99;0;_");
        QTest::newRow("history other") << QStringLiteral("history") << QStringLiteral("00.000") << QStringLiteral("c9\\.999;0;_");
        QTest::newRow("history letter first") << QStringLiteral("history") << QStringLiteral("X0.0") << QStringLiteral("X9\\.9;0;_");
        // The 21-character input becomes 'c' plus 10 escaped dots and 9 nines, 30 characters, so
        // the cut removes the whole ";0;_" suffix.
        QTest::newRow("history cut to 30") << QStringLiteral("history") << QStringLiteral("0.0.0.0.0.0.0.0.0.0.0") << QStringLiteral("c\\.9\\.9\\.9\\.9\\.9\\.9\\.9\\.9\\.9\\.");
    }
    void masks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString got = kind == QLatin1String("code") ? CodigoEditMask(input)
                            : kind == QLatin1String("form") ? FormaDePagamentoEditMask(input)
                                                            : HistoricoEditMask(input);
        QCOMPARE(got, expected);
    }

    // ---- start-up loader ----

    void numberingRange_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("unit");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            QTest::newRow(qPrintable(engine + QStringLiteral("/unit 0"))) << engine << 0 << qint64(1) << qint64(9999999);
            QTest::newRow(qPrintable(engine + QStringLiteral("/unit 1"))) << engine << 1 << qint64(1) << qint64(19999999);
            QTest::newRow(qPrintable(engine + QStringLiteral("/unit 3"))) << engine << 3 << qint64(30000001) << qint64(39999999);
        }
    }
    void numberingRange()
    {
        QFETCH(QString, engine);
        QFETCH(int, unit);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        // Unit 0: this computer has none and no unit is registered.
        if (unit == 0)
            f.exec(QStringLiteral("DELETE FROM Unidades"));
        f.exec(QStringLiteral("UPDATE Computadores SET Unidade = ? WHERE Código = 5"), QVariantList{unit});
        // A sentinel of -1 to -1, so the checks prove that LoadStartupConfiguration set the range
        // itself.
        SetCurrentNumberingRange(TNumberingRange{-1, -1});
        LoadStartupConfiguration();
        QCOMPARE(UnidadeAtual(), unit);
        QCOMPARE(CurrentNumberingRange().Low, low);
        QCOMPARE(CurrentNumberingRange().High, high);
        // Puts back the unit 0 range so later tests do not inherit the one loaded here.
        SetCurrentNumberingRange(NumberingRange(0));
    }

    void textCustomerCodes_data() { AddEngines(); }
    // Loads the code formats twice: once with the default customer mask, then after setting a
    // customer mask and a blank supplier mask.
    void textCustomerCodes()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        LoadStartupConfiguration();
        // The schema's codes are text: the default mask "9999" makes them numeric text.
        QCOMPARE(FormatoDoCliente().Numerico, true);
        QCOMPARE(FormatoDoCliente().ColunaNumerica, false);
        QCOMPARE(FormatoDoCliente().Tamanho, 4);
        QCOMPARE(FormatoDoCliente().EditMask, QStringLiteral("9999;0;_"));

        // The spaces are trimmed: "ll-9999" has 7 characters, which gives Tamanho 7.
        WriteConfigText(0, kConf, QStringLiteral("CLIENTES\\Máscara"), QStringLiteral(" ll-9999 "));
        WriteConfigText(0, kConf, QStringLiteral("FORNECEDORES\\Máscara"), QStringLiteral("  "));
        // Without this the loader would read the cached masks instead of the ones just written.
        ReleaseAllCaches();
        LoadStartupConfiguration();
        QCOMPARE(FormatoDoCliente().Numerico, false);
        QCOMPARE(FormatoDoCliente().Tamanho, 7);
        QCOMPARE(FormatoDoCliente().EditMask, QStringLiteral(">ll\\-9999;0;_"));
        // A blank mask: free text codes of 20 characters.
        QCOMPARE(FormatoDoFornecedor().Numerico, false);
        QCOMPARE(FormatoDoFornecedor().Tamanho, 20);
        QCOMPARE(FormatoDoFornecedor().EditMask, QString());
    }

    void numericCustomerCodes_data() { AddEngines(); }
    // Recreates Clientes with an INTEGER key, so customer codes become numeric. The customer edit
    // mask is then taken from FormatoDaMultiunidade and Tamanho is 10. Fornecedores keeps its text
    // key and the 4 characters of the default mask.
    void numericCustomerCodes()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigDb f(engine);
        // An installation whose customers are numbered.
        f.exec(QStringLiteral("DROP TABLE Clientes"));
        f.exec(QStringLiteral("CREATE TABLE Clientes (Código INTEGER NOT NULL PRIMARY KEY, Nome VARCHAR(60))"));
        WriteConfigText(0, kConf, QStringLiteral("FormatoDaMultiunidade"), QStringLiteral("#,##0"));
        LoadStartupConfiguration();
        QCOMPARE(FormatoDoCliente().Numerico, true);
        QCOMPARE(FormatoDoCliente().ColunaNumerica, true);
        QCOMPARE(FormatoDoCliente().Tamanho, 10);
        QCOMPARE(FormatoDoCliente().EditMask, QStringLiteral("#,##0"));
        QCOMPARE(FormatoDoFornecedor().ColunaNumerica, false);
        QCOMPARE(FormatoDoFornecedor().Tamanho, 4);
    }
};

// Runs the tests with a console-only Qt application, without a GUI.
QTEST_GUILESS_MAIN(TstConfig)
#include "tst_config.moc"
