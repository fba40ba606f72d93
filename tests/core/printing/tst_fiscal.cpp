// The fiscal cash-register printer against the device simulator (brenvo-ecf-sim, a real
// process): the line protocol's frames and its repeated requests, the creation at start-up
// with and without the device model, sale coupons checked against the coupon the simulator
// printed, payment form matching, extra copies and bill checks as managerial reports, a
// device that goes off line (asked about on the desktop, refused by the service), low
// paper, and a program killed at every step of a coupon, reconciled at the next start.
#include "stationfixture.h"
#include "testsupport.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/statements.h"
#include "core/printing/cashregister.h"
#include "core/printing/fiscal/ecfprotocol.h"
#include "core/printing/fiscal/fiscaldevice.h"
#include "core/printing/fiscal/fiscalprinter.h"
#include "core/printing/production.h"
#include "core/printing/printercreation.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/util/caches.h"
#include "core/util/errors.h"
#include "core/util/formatting.h"
#include "core/util/text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// Drives the fiscal cash-register printer against the simulator program. FiscalSim runs the
// simulator as a process of its own and queries it through its SIM.* control commands. Each test
// builds a FiscalDb station whose settings point at the simulator's address and creates the
// printer with NewPrinter or CriaImpressoraDoCaixa. It then runs a document through the Pedido_*
// calls in the order open, items, totals, payments, close, and compares the simulator's state
// fields and printed document files with what was expected. The kill test reruns this executable
// as a child, chosen in main by FISCAL_CRASH_AT, which exits at a named protocol step; kPg names
// the test's database.
const QString kPg = QStringLiteral("tst_fiscal");

// Joins the BRENVO_BIN_DIR folder with a program name. init skips the tests when that variable is
// empty, so this is only reached with a folder set.
QString Bin(const char *program) { return qEnvironmentVariable("BRENVO_BIN_DIR") + QLatin1Char('/') + QLatin1String(program); }

// Parses a money literal with parseOrThrow, so a mistyped test amount ends the test with an error.
Currency M(const char *text) { return Currency::parseOrThrow(QString::fromLatin1(text)); }

// The simulator as a process of its own, with its state and printouts in a folder.
class FiscalSim {
public:
    // Starts the process at once. The extra arguments are kept, so every restart passes the same
    // options.
    explicit FiscalSim(const QStringList &extra = {}) : m_extra(extra) { start(); }
    // Kills the process when the object goes away, also when a failed comparison returns early
    // from a test.
    ~FiscalSim() { stop(); }

    // On the first start the listen address is "0", so the simulator chooses its own port.
    // Standard output is then read until a full line arrives, and everything from "tcp:" on is
    // taken as the address, on which a control link is opened. State and printouts go to the
    // temporary folder, so they outlive a restart and doc() can read them.
    void start(const QStringList &more = {})
    {
        m_proc.setProgram(Bin("brenvo-ecf-sim"));
        // Started again on the port it had, so the station's setting still names it.
        const QString listen = m_address.isEmpty() ? QStringLiteral("0") : m_address;
        m_proc.setArguments(QStringList{QStringLiteral("--listen"), listen, QStringLiteral("--state"),
                                        m_dir.filePath(QStringLiteral("estado.json")), QStringLiteral("--out"),
                                        m_dir.filePath(QStringLiteral("impressoes"))}
                            + m_extra + more);
        m_proc.start();
        QVERIFY2(m_proc.waitForStarted(10000), "brenvo-ecf-sim did not start");
        QString out;
        // Output may arrive in pieces. Reading stops at the first newline, or when 10 s pass
        // without data.
        while (!out.contains(QLatin1Char('\n')) && m_proc.waitForReadyRead(10000))
            out += QString::fromUtf8(m_proc.readAllStandardOutput());
        const qsizetype at = out.indexOf(QLatin1String("tcp:"));
        QVERIFY2(at >= 0, qPrintable(out));
        m_address = out.mid(at).trimmed();
        m_control = std::make_unique<TEcfLink>(TEcfAddress::parse(m_address), 9600, 5000);
    }
    // The control link is dropped first. The process is killed only if it is still running, and
    // the wait allows up to 5 s for it to end.
    void stop()
    {
        m_control.reset();
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // m_address and the folder are kept. The simulator comes back on the same port with the same
    // saved state, so the station's stored address still reaches it.
    void restart()
    {
        stop();
        start();
    }
    const QString &address() const { return m_address; }
    // Sends a simulator command over the control link and returns the answer's fields.
    QStringList control(const QString &command, const QStringList &args = {}) { return m_control->call(command, args); }
    // SIM.ESTADO: state, COO, CCF, CRZ, grand total, cancellations, off line, items.
    QStringList state() { return control(QStringLiteral("SIM.ESTADO")); }
    // The lines the device printed for the document of this COO.
    QStringList doc(int coo) const
    {
        QFile f(QDir(m_dir.filePath(QStringLiteral("impressoes")))
                    .filePath(QStringLiteral("doc-%1.txt").arg(coo, 6, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(f.readAll());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    // Holds estado.json and the impressoes folder for the lifetime of the object.
    QTemporaryDir m_dir;
    QStringList m_extra;
    QProcess m_proc;
    // Empty until the first start; each restart reuses it.
    QString m_address;
    std::unique_ptr<TEcfLink> m_control;
};

// A fiscal station: computer 5 of kind 3 with the fiscal printer model 250 and the line
// protocol, the device's address in its settings, printing on "MEM:" (the device), no
// cash account; payment forms, a service product and the bill 10001 of table 12.
class FiscalDb : public StationFixture {
public:
    // Turns computer 5 into a fiscal cash station with the given device model; the creation test
    // passes 0 and 7 to provoke errors. It stores the simulator's address and a time-limit value
    // of 700 in the fiscal section, then inserts five payment forms and two products.
    FiscalDb(const QString &engine, const QString &address, int model = kModeloProtocoloDeLinha)
        : StationFixture(engine, kPg, station())
    {
        exec(QStringLiteral("UPDATE Computadores SET Tipo = ?, ImpressoraFiscal = ?, ECFModeloACBR = ?, ECFPorta = ? WHERE Código = 5"),
             {kEstacaoCaixaFiscal, kModeloImpressoraFiscalPack, model, QStringLiteral("tcp")});
        WriteConfigText(5, kSecFiscal, kChaveEnderecoFiscal, address);
        WriteConfigInteger(5, kSecFiscal, kChaveTempoLimiteFiscal, 700);
        // Code, name and kind (Espécie). Forms 4 and 5 share kind 9. Form 4 is matched on the
        // device by its name. Form 5 has no device form of its own, and paymentForms expects it to
        // fall back to Dinheiro.
        const QList<std::tuple<int, QString, int>> forms{
            {1, QStringLiteral("DINHEIRO"), 1},
            {2, QStringLiteral("CHEQUE"), 2},
            {3, QStringLiteral("CARTÃO DE CRÉDITO"), 3},
            {4, QStringLiteral("Crédito Alimentação Extra"), 9},
            {5, QStringLiteral("PIX"), 9},
        };
        for (const auto &[code, name, kind] : forms)
            exec(QStringLiteral("INSERT INTO FormasDePagamento (Código, Descrição, Ativo, Espécie) VALUES (?, ?, 1, ?)"),
                 {code, name, kind});
        // Product 900 is the service charge, printed as the third item in the sale test. Product
        // 101 is the dish sold throughout.
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Ativo, Disponível) VALUES (900, 'TAXA DE SERVIÇO', 'X', 1, 1)"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, Ativo, Disponível) VALUES (101, 'FILÉ COM FRITAS', 'N', 1, 1)"));
        // Releases cached records, so the rows written above are read by what follows.
        ReleaseAllCaches();
    }
    // A MEM: printer with 48 columns sends the station's text to the device rather than to paper.
    // The creation test checks that Colunas() is 48.
    static StationSetup station()
    {
        StationSetup s;
        s.printer = QStringLiteral("MEM:;COLUNAS=48");
        s.cashAccount = false;
        s.fatalsApart = true;
        return s;
    }
    // Reads the station's record of the coupon in progress, such as "CF=1;Etapa=2" while a coupon
    // is open or "CF=1;Lancamento=10001;Status=1" once it closed. An unset value reads as an empty
    // string.
    QString cf() { return ReadConfigText(5, kSecConfiguracoes, kChaveCupomFiscal, QString()); }
};

// Builds a printer directly from computer 5's settings, apart from the global one made by
// CriaImpressoraDoCaixa. Each call makes a new device object, which the kill test uses as the next
// start.
std::unique_ptr<TImpressoraDoCaixa_IF> NewPrinter()
{
    TInfoComputador c;
    InfoComputador(5, c);
    return std::make_unique<TImpressoraDoCaixa_IF>(5, 0, CriaDispositivoFiscal(c));
}

TImpProduto Item(qint64 produto, const QString &nome, double qtde, const char *preco, const char *total = nullptr)
{
    TImpProduto p;
    p.ProdutoID = produto;
    p.ProdutoNome = nome;
    p.Qtde = qtde;
    p.Preco = M(preco);
    if (total)
        p.PrecoTotal = M(total);
    p.UN = QStringLiteral("UN");
    p.Tributacao = QStringLiteral("FF");
    return p;
}

// tef is a card transaction ID, with 0 for none. paymentForms passes 55 to require a TEF form on
// the device.
TImpPagamento Pagamento(int forma, const char *valor, qint64 tef = 0)
{
    TImpPagamento p;
    p.FormaDePagamentoID = qint16(forma);
    p.Valor = M(valor);
    p.TEFID = tef;
    return p;
}

// The defaults match FiscalDb's bill 10001 and table 12. The message is printed on the coupon,
// where the sale test looks for it.
TImpLancamento Cabecalho(qint64 lancamento = 10001, qint32 atendimento = 12)
{
    TImpLancamento h;
    h.Modulo = mdVenda;
    h.Venda = true;
    h.LancamentoID = lancamento;
    h.AtendimentoID = atendimento;
    h.Tipo = 1;
    h.Mensagem = QStringLiteral("Volte sempre");
    return h;
}

// The sale of the kill test: two items, a discount, two payments.
void Venda(TCustomImpressoraDoCaixa &p)
{
    p.Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
    p.Pedido_Produto(Item(101, QStringLiteral("FILÉ COM FRITAS"), 1, "48.90"));
    p.Pedido_Produto(Item(201, QStringLiteral("REFRIGERANTE"), 2, "6.00"));
    // Items 48.90 + 2 × 6.00 = 60.90, minus the 0.90 discount, leave 60.00. The payments 40.00 +
    // 20.00 cover this exactly, and the kill test expects 60.00 as the grand total when the device
    // closed the coupon.
    p.Pedido_Totaliza(M("60.90"), Currency(), M("0.90"), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
    p.Pedido_Paga(Pagamento(1, "40.00"));
    p.Pedido_Paga(Pagamento(3, "20.00"));
    // Closing sends FECHACUPOM and then the drawer command. The last two kill rows stop around
    // these.
    p.Pedido_Fecha(Cabecalho());
}

// The child process of the kill test: sells the coupon and ends at once on a step.
QString g_crashStep;
// The link calls this with each step name, such as "sent:VENDEITEM" or "send:FECHACUPOM". On the
// chosen step, _exit ends the process without running destructors, so nothing after that step
// reaches the device or the database. The parent checks for exit code 77.
void CrashHook(const QString &step)
{
    if (step == g_crashStep)
        ::_exit(77);
}

// Sets up the station the parent prepared: it opens the parent's database from FISCAL_CHILD_DB,
// makes it the default connection and runs as computer 5. The hook is installed before the printer
// is created, so every step of the sale passes through it.
int RunChild()
{
    g_crashStep = qEnvironmentVariable("FISCAL_CRASH_AT");
    TConnection conn(QStringLiteral("cnDefault"));
    conn.setConnectionString(qEnvironmentVariable("FISCAL_CHILD_DB"));
    conn.open();
    SetDefaultConnection(&conn);
    AppState.ComputerID = 5;
    AppState.ConnectionID = 345;
    Interaction::install(std::make_unique<RecordingInteraction>(true));
    TEcfLink::setStepHookForTest(CrashHook);
    try {
        auto p = NewPrinter();
        Venda(*p);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 3;
    }
    return 0;   // the step never came
}

// The desktop's retry question: the device comes back while it is asked, and Yes.
class RetryInteraction : public RecordingInteraction {
public:
    // The callback runs before each question is recorded and answered. offlineAskedOnDesktop uses
    // it to bring the device back on line while the question is open, so a yes answer retries
    // against a device that answers.
    explicit RetryInteraction(std::function<void()> onQuestion) : RecordingInteraction(true), m_on(std::move(onQuestion)) {}
    bool question(const QString &text, bool defaultYes) override
    {
        m_on();
        return RecordingInteraction::question(text, defaultYes);
    }

private:
    std::function<void()> m_on;
};

} // namespace

// QtTest runs each private slot as a test, with init before it and cleanup after it.
class TstFiscal : public QObject {
    Q_OBJECT
private slots:
    // By default, losing the device does not ask and a fatal stop does not halt. Tests can then
    // inspect refusals and recorded fatal messages, and the tests that need a question turn asking
    // on themselves.
    void init()
    {
        SetFiscalLossAsks(false);
        SetFiscalStopHaltsForTest(false);
        // Without the folder the simulator cannot be found. The protocol-only tests are skipped as
        // well.
        if (qEnvironmentVariable("BRENVO_BIN_DIR").isEmpty())
            QSKIP("BRENVO_BIN_DIR not set (run through ctest)");
    }
    // Undoes what a test may have changed: it removes the kill hook, turns asking on loss off and
    // restores halting on a fatal stop.
    void cleanup()
    {
        StationFixture::releaseCaches();
        TEcfLink::setStepHookForTest(nullptr);
        SetFiscalLossAsks(false);
        SetFiscalStopHaltsForTest(true);
    }

    // ---- the line protocol ----

    void frames_data()
    {
        // Each row holds a raw line, whether it should decode, and the fields it should decode to.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QStringList>("fields");
        // The third field holds the separator, the escape character, newline, carriage return,
        // non-ASCII letters and an asterisk. A round trip shows each one is escaped and restored.
        const QStringList awkward{QStringLiteral("7"), QStringLiteral("LINHA"), QStringLiteral("a|b\\c\nd\re ção*")};
        QTest::newRow("round trip of every special character") << EcfProtocol::EncodeFrame(awkward) << true << awkward;
        QByteArray bad = EcfProtocol::EncodeFrame({QStringLiteral("1"), QStringLiteral("ESTADO")});
        // Only the first byte changes, so the line keeps its shape and the checksum is what
        // rejects it.
        bad[0] = '2';
        QTest::newRow("a changed byte fails the checksum") << bad << false << QStringList();
        QTest::newRow("no checksum") << QByteArray("1|ESTADO\n") << false << QStringList();
        // One byte over kMaxFrame is refused whatever the content.
        QTest::newRow("too long") << QByteArray(EcfProtocol::kMaxFrame + 1, 'x') << false << QStringList();
    }
    void frames()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, sound);
        QFETCH(QStringList, fields);
        // nullopt means the line was rejected. The fields are compared only for sound lines.
        const std::optional<QStringList> decoded = EcfProtocol::DecodeFrame(line);
        QCOMPARE(decoded.has_value(), sound);
        if (sound)
            QCOMPARE(*decoded, fields);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("port only") << "tcp:5561" << "tcp:127.0.0.1:5561";
        QTest::newRow("host and port") << "ecf.local:9000" << "tcp:ecf.local:9000";
        QTest::newRow("serial by name") << "ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("serial path") << "/dev/ttyS1" << "/dev/ttyS1";
        QTest::newRow("serial through a link") << "/run/ecf/tty" << "/run/ecf/tty";
        // Port 99999 is above the TCP range, and empty text gives nothing; both parse to an empty
        // address.
        QTest::newRow("bad port") << "tcp:99999" << "";
        QTest::newRow("empty") << "" << "";
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QCOMPARE(TEcfAddress::parse(text).text(), address);
    }

    // A request repeated with its ID (its answer was lost) is answered from the device's
    // memory, also after the device restarted, and not performed again.
    void repeatedRequestPerformedOnce()
    {
        FiscalSim sim;
        const TEcfAddress a = TEcfAddress::parse(sim.address());
        // Each request opens a new TCP connection, writes one frame and reads one line back. A
        // failed connection or an undecodable reply comes back as a one-field marker, so the
        // failed comparison shows what went wrong.
        auto ask = [&](const QStringList &fields) {
            QTcpSocket s;
            s.connectToHost(a.host, a.port);
            if (!s.waitForConnected(5000))
                return QStringList{QStringLiteral("no connection")};
            s.write(EcfProtocol::EncodeFrame(fields));
            while (!s.canReadLine() && s.waitForReadyRead(5000)) {
            }
            return EcfProtocol::DecodeFrame(s.readLine()).value_or(QStringList{QStringLiteral("bad")});
        };
        // The answer repeats the request ID "a-1" before OK.
        QCOMPARE(ask({QStringLiteral("a-1"), QStringLiteral("ABRECUPOM"), QString()}),
                 (QStringList{QStringLiteral("a-1"), QStringLiteral("OK")}));
        const QStringList sell{QStringLiteral("a-2"), QStringLiteral("VENDEITEM"), QStringLiteral("1"), QStringLiteral("X"),
                               QStringLiteral("FF"),  QStringLiteral("1"),         QStringLiteral("2.50"), QStringLiteral("UN"),
                               QString(),            QStringLiteral("0")};
        QCOMPARE(ask(sell).value(1), QStringLiteral("OK"));
        // The restart keeps estado.json. The same request with ID a-2 is recognised afterwards and
        // answered OK without selling a second item.
        sim.restart();
        QCOMPARE(ask(sell).value(1), QStringLiteral("OK"));
        QCOMPARE(sim.state().value(7), QStringLiteral("1"));   // one item
        // A bad argument is refused with the device's reason, and nothing is sold.
        QCOMPARE(ask({QStringLiteral("a-3"), QStringLiteral("VENDEITEM"), QStringLiteral("1"), QStringLiteral("X"),
                      QStringLiteral("FF"), QStringLiteral("zz"), QStringLiteral("1")})
                     .mid(1, 2),
                 (QStringList{QStringLiteral("ERR"), EcfProtocol::kErrArgumento}));
        // The item count at index 7 of SIM.ESTADO is still 1 after the refused request.
        QCOMPARE(sim.state().value(7), QStringLiteral("1"));
    }

    // ---- creation ----

    void creation_data()
    {
        // Model 1 creates the printer. Model 0 means no model was given and 7 is an unknown model;
        // each row carries the text the error message must contain.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("error");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            QTest::addRow("%s with the model", e) << engine << 1 << QString();
            QTest::addRow("%s without the model", e) << engine << 0 << ModeloFiscalNaoInformadoTexto();
            QTest::addRow("%s unknown model", e) << engine << 7 << QStringLiteral("modelo de dispositivo fiscal 7");
        }
    }
    void creation()
    {
        QFETCH(QString, engine);
        QFETCH(int, model);
        QFETCH(QString, error);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address(), model);

        // Creates the global printer. On failure it records a message rather than throwing, and
        // the test reads that from the fixture's recorded messages.
        CriaImpressoraDoCaixa();
        if (!error.isEmpty()) {
            // Reported, and the program goes on without a cash-register printer.
            QCOMPARE(ImpressoraDoCaixa(), nullptr);
            QCOMPARE(f.ui->messages.size(), 1);
            QVERIFY(f.ui->messages.first().startsWith(FalhaNaCriacaoTexto(QString())));
            QVERIFY2(f.ui->messages.first().contains(error), qPrintable(f.ui->messages.first()));
            QCOMPARE(f.count(QStringLiteral("ImpressorasFiscais")), 0);
            return;
        }
        // The global is held as the base type; the cast checks that a fiscal printer was built.
        auto *printer = dynamic_cast<TImpressoraDoCaixa_IF *>(ImpressoraDoCaixa());
        QVERIFY(printer);
        QVERIFY(printer->ImpressoraFiscal());
        QVERIFY(f.ui->messages.isEmpty());
        QCOMPARE(printer->Colunas(), 48);
        // The device is registered once, by maker and serial number.
        QCOMPARE(f.count(QStringLiteral("ImpressorasFiscais"), QStringLiteral("(Fabricante = ?) AND (NúmeroDeSérie = ?) AND (NumECF = ?)"),
                         {QStringLiteral("BRENVO SIMULADOR"), QStringLiteral("BRV0000000001"), QStringLiteral("001")}),
                 1);
        // Only one row exists at this point, so this reads its ID.
        const qint64 id = DbToInt64(f.value(QStringLiteral("SELECT Código FROM ImpressorasFiscais")));
        QCOMPARE(printer->ImpressoraFiscalID(), id);
        // Right after creation no coupon is in progress: "CF=0".
        QCOMPARE(f.cf(), QStringLiteral("CF=0"));
        // Creating again finds the same device by maker and serial number and reuses its row and
        // ID.
        CriaImpressoraDoCaixa();
        QCOMPARE(f.count(QStringLiteral("ImpressorasFiscais")), 1);
        QCOMPARE(ImpressoraDoCaixa()->ImpressoraFiscalID(), id);
    }

    // Creation offers a pending Z reduction and warns of a rounding conflict.
    void creationQuestions_data() { AddEngines(); }
    void creationQuestions()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // The simulator runs with --truncate while the station's Arredondar setting is 1. This
        // combination makes creation report ConflitoDeArredondamentoTexto.
        FiscalSim sim({QStringLiteral("--truncate")});
        FiscalDb f(engine, sim.address());
        f.writeConfigInteger(kSecConfiguracoes, QStringLiteral("Arredondar"), 1);
        { auto p = NewPrinter(); p->LeituraX(); }   // a movement today
        // A report today followed by SIM.DIAS 1 leaves a Z reduction pending when the next printer
        // is made.
        sim.control(QStringLiteral("SIM.DIAS"), {QStringLiteral("1")});
        f.ui->messages.clear();
        // A yes to the Z question makes the device run it, so CRZ at index 3 becomes 1.
        f.ui->answer = true;
        auto p = NewPrinter();
        QCOMPARE(f.ui->questions, QStringList{ReducaoZPendenteTexto()});
        QCOMPARE(sim.state().value(3), QStringLiteral("1"));   // CRZ
        QCOMPARE(f.ui->messages, QStringList{ConflitoDeArredondamentoTexto()});
    }

    // ---- sale coupons ----

    void saleWithServiceDiscountAndTwoPayments_data() { AddEngines(); }
    void saleWithServiceDiscountAndTwoPayments()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();

        p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
        // Once the coupon is open, the station records step 2 of coupon 1.
        QCOMPARE(f.cf(), QStringLiteral("CF=1;Etapa=2"));
        p->Pedido_Produto(Item(101, QStringLiteral("FILÉ COM FRITAS"), 1, "48.90"));
        p->Pedido_Produto(Item(201, QStringLiteral("REFRIGERANTE"), 2, "6.00"));
        TImpProduto info = Item(0, QStringLiteral("OBSERVAÇÃO"), 1, "0");
        info.Info = 1;
        p->Pedido_Produto(info);                                               // never sent
        p->Pedido_Produto(Item(202, QStringLiteral("BRINDE"), 0.0001, "1.00")); // below 0.001: not sent
        // A service rate of 10 on 60.90 gives 6.09, printed as item 003 with product 900. 60.90 +
        // 6.09 = 66.99 subtotal, minus the 5.00 discount, is 61.99. Paying 40.00 + 25.00 = 65.00
        // leaves 3.01 change.
        p->Pedido_Totaliza(M("60.90"), Currency(), M("5.00"), Currency(), 0, Currency(), 10, M("6.09"), Currency(), Currency());
        p->Pedido_Paga(Pagamento(1, "40.00"));
        p->Pedido_Paga(Pagamento(3, "25.00"));
        p->Pedido_Fecha(Cabecalho());

        // The device prints without accents: FILÉ becomes FILE and SERVIÇO becomes SERVICO. The
        // card payment prints under the device's Cartao form.
        const QStringList coupon = sim.doc(1);
        const QStringList expected{
            QStringLiteral("001 101 FILE COM FRITAS"),
            QStringLiteral("    1.000 UN x 48.90  FF  48.90"),
            QStringLiteral("002 201 REFRIGERANTE"),
            QStringLiteral("    2.000 UN x 6.00  FF  12.00"),
            QStringLiteral("003 900 TAXA DE SERVICO"),
            QStringLiteral("    1.000 UN x 6.09  NN  6.09"),
            QString(48, QLatin1Char('-')),
            QStringLiteral("SUBTOTAL R$ 66.99"),
            QStringLiteral("DESCONTO R$ -5.00"),
            QStringLiteral("TOTAL R$ 61.99"),
            QStringLiteral("Dinheiro 40.00"),
            QStringLiteral("Cartao 25.00"),
            QStringLiteral("TROCO R$ 3.01"),
        };
        // The expected block is located by its first line. from must be above 0 because header
        // lines come before it.
        const qsizetype from = coupon.indexOf(expected.first());
        QVERIFY2(from > 0, qPrintable(coupon.join(QLatin1Char('\n'))));
        QCOMPARE(coupon.mid(from, expected.size()), expected);
        const QString formato = ConfigFormatoDaMultiunidade();
        // The bill line is built with the same formatting routine and setting the printer uses, so
        // the check holds for any configured format.
        const QString first = RemoveAccents(SiglaDoTipo(1)) + QStringLiteral(": 012 (") + FormatFloat(formato, 10001) + QStringLiteral(") SS: ")
                              + FormatFloat(formato, 0) + QLatin1Char('>') + FormatFloat(formato, 345);
        QVERIFY2(coupon.contains(first), qPrintable(first + QLatin1Char('\n') + coupon.join(QLatin1Char('\n'))));
        QVERIFY(coupon.contains(QStringLiteral("Volte sempre")));
        QCOMPARE(coupon.last().trimmed(), QStringLiteral("CUPOM FISCAL ENCERRADO"));
        // Completed: the coupon in progress has its bill and status 1; the device counted once.
        QCOMPARE(f.cf(), QStringLiteral("CF=1;Lancamento=10001;Status=1"));
        const QStringList st = sim.state();
        // State fields: free, COO 1, CCF 1, CRZ 0, grand total 61.99, cancellations 0.00.
        QCOMPARE(st.mid(0, 6), (QStringList{QStringLiteral("LIVRE"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0"),
                                            QStringLiteral("61.99"), QStringLiteral("0.00")}));
        // Closing the sale also leaves the drawer open.
        QVERIFY(p->GavetaAberta());
    }

    // The device's subtotal differs from the document's: warned, and the coupon still
    // totals what the document says.
    void subtotalMismatch_data() { AddEngines(); }
    void subtotalMismatch()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();
        p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
        p->Pedido_Produto(Item(101, QStringLiteral("FILÉ"), 1, "10.00", "9.90"));   // 0.10 off the device's price
        // The device sums 1 × 10.00 = 10.00 while the document totals 9.90. The 0.10 gap is over
        // 0.03, so exactly one warning is recorded.
        p->Pedido_Totaliza(M("9.90"), Currency(), Currency(), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
        QCOMPARE(f.ui->messages, QStringList{SubTotalDivergenteTexto()});
        p->Pedido_Paga(Pagamento(1, "9.90"));
        p->Pedido_Fecha(Cabecalho());
        // The printed total follows the document, 9.90, not the device's 10.00.
        QVERIFY(sim.doc(1).contains(QStringLiteral("TOTAL R$ 9.90")));

        // Within 0.03: no warning.
        f.ui->messages.clear();
        p->Pedido_Abre(mdVenda, trVenda, 10002, 12, false);
        // 10.00 against 9.98 is a 0.02 gap, within 0.03; this coupon is only totalled and never
        // closed.
        p->Pedido_Produto(Item(101, QStringLiteral("FILÉ"), 1, "10.00", "9.98"));
        p->Pedido_Totaliza(M("9.98"), Currency(), Currency(), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
        QVERIFY(f.ui->messages.isEmpty());
    }

    void paymentForms_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("forms");      // the device's
        QTest::addColumn<int>("form");           // the system's payment form
        QTest::addColumn<qint64>("tef");         // a card transaction
        QTest::addColumn<QString>("printed");    // the payment line on the coupon
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("warned");
        // The device's forms, passed to the simulator as a semicolon list with --forms.
        const QString all = QStringLiteral("Dinheiro;Cheque;Cartao;Credito Alimentacao");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // System form 4, "Crédito Alimentação Extra", is found on the device as "Credito
            // Alimentacao" once accents and case are set aside and the name is cut.
            QTest::addRow("%s accents, case and the 16-character cut", e)
                << engine << all << 4 << qint64(0) << "Credito Alimentacao 10.00" << QString() << false;
            QTest::addRow("%s plain name", e) << engine << all << 2 << qint64(0) << "Cheque 10.00" << QString() << false;
            QTest::addRow("%s card falls back to Cartao", e)
                << engine << all << 3 << qint64(0) << "Cartao 10.00" << QString() << false;
            QTest::addRow("%s card falls back to TEF", e)
                << engine << "Dinheiro;TEF" << 3 << qint64(0) << "TEF 10.00" << QString() << false;
            // With a card transaction the device must have TEF, or the payment is refused. Without
            // a transaction, a card falls back to Dinheiro with a warning.
            QTest::addRow("%s card transaction without TEF", e)
                << engine << "Dinheiro;Cheque" << 3 << qint64(55) << QString()
                << "Desculpe, forma de pagamento \"TEF\" não programada na impressora fiscal." << false;
            QTest::addRow("%s card without TEF, no transaction", e)
                << engine << "Dinheiro;Cheque" << 3 << qint64(0) << "Dinheiro 10.00" << QString() << true;
            QTest::addRow("%s unknown form goes to Dinheiro", e)
                << engine << all << 5 << qint64(0) << "Dinheiro 10.00" << QString() << true;
            QTest::addRow("%s no Dinheiro either", e)
                << engine << "Cheque" << 5 << qint64(0) << QString()
                << "Desculpe, não há uma forma de pagamento \"Dinheiro\" programada na impressora fiscal." << true;
        }
    }
    void paymentForms()
    {
        QFETCH(QString, engine);
        QFETCH(QString, forms);
        QFETCH(int, form);
        QFETCH(qint64, tef);
        QFETCH(QString, printed);
        QFETCH(QString, error);
        QFETCH(bool, warned);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim({QStringLiteral("--forms"), forms});
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();
        p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
        p->Pedido_Produto(Item(101, QStringLiteral("FILÉ"), 1, "10.00"));
        p->Pedido_Totaliza(M("10.00"), Currency(), Currency(), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
        // The thrown error text is compared with the row's. Rows without an error expect an empty
        // result.
        QCOMPARE(ErrorOf([&] { p->Pedido_Paga(Pagamento(form, "10.00", tef)); }), error);
        if (error.isEmpty())
            QCOMPARE(sim.doc(1).last(), printed);
        // Rows marked warned record a fallback message that begins "Desculpe, a forma de
        // pagamento".
        QCOMPARE(!f.ui->messages.isEmpty(), warned);
        if (warned)
            QVERIFY(f.ui->messages.first().startsWith(QStringLiteral("Desculpe, a forma de pagamento \"")));
    }

    // Extra copies of a sale: the text-mode document on managerial reports, highest copy
    // first; the coupon's status 1 only after them.
    void extraCopies_data() { AddEngines(); }
    void extraCopies()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        // NÚMERODEVIAS set to 2 for Venda plus one extra copy in the header gives three copies:
        // the fiscal coupon and two managerial reports, labelled 3a. and 2a. VIA.
        f.writeConfigInteger(QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Venda"), 2);
        auto p = NewPrinter();
        p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
        p->Pedido_Produto(Item(101, QStringLiteral("FILÉ COM FRITAS"), 1, "48.90"));
        p->Pedido_Totaliza(M("48.90"), Currency(), Currency(), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
        p->Pedido_Paga(Pagamento(1, "48.90"));
        TImpLancamento h = Cabecalho();
        h.ViasAdicionais = 1;
        p->Pedido_Fecha(h);
        const QStringList st = sim.state();
        QCOMPARE(st.value(1), QStringLiteral("3"));   // the coupon and two reports
        QCOMPARE(st.value(2), QStringLiteral("1"));   // one fiscal coupon
        // COO 2 holds the highest copy, printed right after the coupon at COO 1, and COO 3 holds
        // the second copy.
        const QStringList third = sim.doc(2), second = sim.doc(3);
        // In each report, index 4 is the managerial-report heading and index 6 the copy label.
        QCOMPARE(third.value(4).trimmed(), QStringLiteral("RELATORIO GERENCIAL"));
        QCOMPARE(third.value(6).trimmed(), QStringLiteral("3a. VIA"));
        QCOMPARE(second.value(6).trimmed(), QStringLiteral("2a. VIA"));
        QVERIFY(third.join(QLatin1Char('\n')).contains(QStringLiteral("FILE COM FRITAS")));
        QCOMPARE(f.cf(), QStringLiteral("CF=1;Lancamento=10001;Status=1"));
    }

    // A bill check never opens a fiscal coupon: it reaches the device as one managerial
    // report through a "MEM:" printer, and a real printer prints it instead.
    void billCheckAsManagerialReport_data() { AddEngines(); }
    void billCheckAsManagerialReport()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();
        // Runs the same bill check with a given text printer. nullptr sends it through the
        // station's MEM: printer, which is the device.
        auto conferencia = [&](TTextPrinter *printer) {
            p->Pedido_Abre(mdVenda, trConferencia, 10001, 12, false);
            p->Pedido_Produto(Item(101, QStringLiteral("FILÉ COM FRITAS"), 1, "48.90"));
            p->Pedido_Totaliza(M("48.90"), Currency(), Currency(), Currency(), 0, Currency(), 0, Currency(), Currency(), Currency());
            TImpLancamento h = Cabecalho();
            h.Conferencia = true;
            h.Titulo = QStringLiteral("CONFERÊNCIA");
            p->Pedido_Fecha(printer, h);
        };
        conferencia(nullptr);
        QStringList st = sim.state();
        QCOMPARE(st.value(1), QStringLiteral("1"));   // one document
        QCOMPARE(st.value(2), QStringLiteral("0"));   // no fiscal coupon
        const QString report = sim.doc(1).join(QLatin1Char('\n'));
        QVERIFY2(report.contains(QStringLiteral("RELATORIO GERENCIAL")) && report.contains(QStringLiteral("FILE COM FRITAS"))
                     && report.contains(QStringLiteral("CONFERENCIA")),
                 qPrintable(report));
        // The station's own text printer is not left started after the report went to the device.
        QVERIFY(!p->TextPrinter()->Started());

        // A file printer writes to conta.txt. The check goes there, and the device's COO stays at
        // 1.
        TTextPrinter file(f.devicePrinter(QStringLiteral("conta.txt")));
        conferencia(&file);
        QCOMPARE(sim.state().value(1), QStringLiteral("1"));   // nothing more on the device
        QVERIFY(QString::fromLatin1(f.printed(QStringLiteral("conta.txt"))).contains(QStringLiteral("48")));
    }

    // ---- a device that stops answering ----

    void offlineAskedOnDesktop_data() { AddEngines(); }
    void offlineAskedOnDesktop()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();
        // Asking is turned on, so losing the device raises a question instead of a refusal.
        SetFiscalLossAsks(true);
        // The raw pointer is kept for reading the questions after ownership passes to
        // Interaction::install.
        auto *ui = new RetryInteraction([&] { sim.control(QStringLiteral("SIM.FORADELINHA"), {QStringLiteral("0")}); });
        ui->answer = true;
        Interaction::install(std::unique_ptr<Interaction>(ui));
        // The device goes off line before the report. The question's callback brings it back, and
        // the yes answer retries.
        sim.control(QStringLiteral("SIM.FORADELINHA"), {QStringLiteral("1")});
        p->RelatorioGerencial(QStringLiteral("TESTE"), QStringLiteral("linha"), QString(), true, false);
        QCOMPARE(ui->questions, QStringList{ImpressoraFiscalNaoRespondeTexto()});
        QVERIFY(sim.doc(1).contains(QStringLiteral("linha")));

        // Answered no: the program stops with the communication message.
        ui = new RetryInteraction([] {});
        ui->answer = false;
        Interaction::install(std::unique_ptr<Interaction>(ui));
        sim.control(QStringLiteral("SIM.FORADELINHA"), {QStringLiteral("1")});
        // Answering no ends LeituraX with EAbortSilently and records the communication message as
        // a fatal stop.
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, p->LeituraX());
        QCOMPARE(ui->fatals, QStringList{FatalStopText(QStringLiteral("Desculpe, não há comunicação com a impressora fiscal."))});
        // Resets the application's terminating flag before the next test.
        SetAppTerminating(false);
    }

    // The service (and the desktop inside its intake cycle, which never waits for a
    // person) goes on without the device: reported once (a box only where one may be
    // shown), fiscal documents refused until the device answers again.
    void offlineRefused_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("desktopInIntake");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::addRow("%s service", e) << QString::fromLatin1(e) << false;
            QTest::addRow("%s desktop inside the intake", e) << QString::fromLatin1(e) << true;
        }
    }
    void offlineRefused()
    {
        QFETCH(QString, engine);
        QFETCH(bool, desktopInIntake);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        // In the intake, the asking hook answers no without a person, so the desktop follows the
        // service's path but shows no box.
        if (desktopInIntake)
            SetFiscalLossAsks(std::function<bool()>([] { return false; }));
        // One message box for the service, none in the intake.
        const int boxes = desktopInIntake ? 0 : 1;
        // The device is off line before the printer is created, so creation cannot register it.
        sim.control(QStringLiteral("SIM.FORADELINHA"), {QStringLiteral("1")});
        // Started without the device: a fiscal printer, reported unavailable.
        CriaImpressoraDoCaixa();
        auto *p = dynamic_cast<TImpressoraDoCaixa_IF *>(ImpressoraDoCaixa());
        QVERIFY(p);
        QVERIFY(p->Indisponivel());
        QVERIFY(!p->ImpressoraLivre());
        QCOMPARE(f.ui->messages.size(), boxes);
        QVERIFY(f.ui->questions.isEmpty());
        // Two refused openings leave the message count unchanged: unavailability is reported once.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ErrorOf([&] { p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false); }), ImpressoraFiscalIndisponivelTexto());
        QCOMPARE(f.ui->messages.size(), boxes);   // said once
        QVERIFY(f.ui->questions.isEmpty());
        QCOMPARE(f.count(QStringLiteral("ImpressorasFiscais")), 0);

        // Back: the creation completes and documents go through.
        sim.control(QStringLiteral("SIM.FORADELINHA"), {QStringLiteral("0")});
        // The next document finds the device back. It completes the creation, writing the device
        // row and ID, and prints.
        p->RelatorioGerencial(QString(), QStringLiteral("de volta"), QString(), true, false);
        QVERIFY(!p->Indisponivel());
        if (!desktopInIntake)
            QCOMPARE(f.ui->messages.last(), QStringLiteral("A impressora fiscal voltou a responder."));
        // The service shows the return message as a second box, 2 × 1; the intake shows none, 2 ×
        // 0.
        QCOMPARE(f.ui->messages.size(), 2 * boxes);
        QCOMPARE(f.count(QStringLiteral("ImpressorasFiscais")), 1);
        QVERIFY(p->ImpressoraFiscalID() > 0);
        QVERIFY(sim.doc(1).contains(QStringLiteral("de volta")));
        QVERIFY(f.ui->fatals.isEmpty());
    }

    // A command the device refuses once is tried again; a refusal that lasts reaches the
    // caller with the device's words.
    void refusedCommand()
    {
        FiscalSim sim;
        FiscalDb f(QString::fromLatin1(TestDb::kSqlite), sim.address());
        auto p = NewPrinter();
        // With a count of 1, SIM.RECUSA refuses LEITURAX once with the reason "tampa aberta". The
        // printer tries again, the report prints, and COO becomes 1.
        sim.control(QStringLiteral("SIM.RECUSA"), {QStringLiteral("LEITURAX"), QStringLiteral("tampa aberta"), QStringLiteral("1")});
        p->LeituraX();
        QCOMPARE(sim.state().value(1), QStringLiteral("1"));
        // A count of 0 makes the refusal last. The error then carries the command name and the
        // device's reason.
        sim.control(QStringLiteral("SIM.RECUSA"), {QStringLiteral("LEITURAX"), QStringLiteral("tampa aberta"), QStringLiteral("0")});
        QCOMPARE(ErrorOf([&] { p->LeituraX(); }), QStringLiteral("Desculpe, a impressora fiscal recusou o comando LEITURAX: tampa aberta"));
        // ECF_CupomAdicional called directly on the device gives CupomAdicionalTexto.
        QCOMPARE(ErrorOf([&] { p->device().ECF_CupomAdicional(); }), CupomAdicionalTexto());
    }

    // What the device has programmed, in the operator's words.
    void programmedLists()
    {
        FiscalSim sim;
        FiscalDb f(QString::fromLatin1(TestDb::kSqlite), sim.address());
        auto p = NewPrinter();
        QString s;
        // ProgramaListas fills s with headings and indented entries. Each expected line must
        // appear whole among the lines.
        p->ProgramaListas(s);
        const QStringList lines = s.split(QLatin1Char('\n'));
        for (const QString &expected : {QStringLiteral("Formas de pagamento"), QStringLiteral("  01 Dinheiro: Programada"),
                                        QStringLiteral("  04 TEF: Programada"), QStringLiteral("Tributações"),
                                        QStringLiteral("  ICMS 18.00%: Programada"), QStringLiteral("  ISS 5.00%: Programada"),
                                        QStringLiteral("  Isento: Programada"), QStringLiteral("Totalizadores"),
                                        QStringLiteral("Relatórios Gerenciais")})
            QVERIFY2(lines.contains(expected), qPrintable(expected + QStringLiteral(" in\n") + s));
    }

    void lowPaper_data() { AddEngines(); }
    void lowPaper()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());
        auto p = NewPrinter();
        p->Pedido_Abre(mdVenda, trVenda, 10001, 12, false);
        // A normal opening records no message. The coupon is then cancelled, so the next one can
        // open.
        QVERIFY(f.ui->messages.isEmpty());
        p->Pedido_Cancela(mdVenda, trVenda, 0, 10001, QString(), QString());
        // With SIM.POUCOPAPEL on, the next opening records the low-paper message once.
        sim.control(QStringLiteral("SIM.POUCOPAPEL"), {QStringLiteral("1")});
        p->Pedido_Abre(mdVenda, trVenda, 10002, 12, false);
        QCOMPARE(f.ui->messages, QStringList{PoucoPapelTexto()});
    }

    // The serial line: the same protocol over a pseudo-terminal.
    void serialLine()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("ttyECF"));
        // --pty makes the simulator create a pseudo-terminal and a link to it at this path.
        // QTRY_VERIFY keeps checking until the link exists.
        FiscalSim sim({QStringLiteral("--pty"), link});
        QTRY_VERIFY(QFile::exists(link));
        // The link path parses as a serial address, so the device talks the same line protocol
        // over the terminal.
        TLineFiscalDevice device(TEcfAddress::parse(link), 115200, 2000);
        QVERIFY(device.ECF_EmLinha());
        QString maker, serial;
        device.ECF_LeNumeroDeSerie(maker, serial);
        QCOMPARE(serial, QStringLiteral("BRV0000000001"));
    }

    // ---- a program killed at any step of a coupon ----

    void killedMidCoupon_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("confirmed");     // the device closed the coupon: the sale stands
        QTest::addColumn<bool>("restartDevice");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // A "sent:" step fires after the command went out, a "send:" step before it. Only the
            // rows where FECHACUPOM was sent, or where the drawer step came, count as sales the
            // device closed.
            QTest::addRow("%s opening sent", e) << engine << "sent:ABRECUPOM" << false << false;
            // restartDevice rows also restart the simulator before the next start, so the device's
            // saved state has to carry the coupon across.
            QTest::addRow("%s item sent", e) << engine << "sent:VENDEITEM" << false << true;
            QTest::addRow("%s totalling sent", e) << engine << "sent:SUBTOTALIZA" << false << false;
            QTest::addRow("%s payment sent", e) << engine << "sent:PAGAMENTO" << false << false;
            QTest::addRow("%s before closing", e) << engine << "send:FECHACUPOM" << false << false;
            QTest::addRow("%s closing sent", e) << engine << "sent:FECHACUPOM" << true << true;
            QTest::addRow("%s drawer after completion", e) << engine << "send:GAVETA" << true << false;
        }
    }
    void killedMidCoupon()
    {
        QFETCH(QString, engine);
        QFETCH(QString, step);
        QFETCH(bool, confirmed);
        QFETCH(bool, restartDevice);
        BRENVO_REQUIRE_ENGINE(engine);
        FiscalSim sim;
        FiscalDb f(engine, sim.address());

        // The child is this same executable. main sees FISCAL_CRASH_AT and runs RunChild instead
        // of the tests, on the parent's database named by FISCAL_CHILD_DB.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FISCAL_CRASH_AT"), step);
        env.insert(QStringLiteral("FISCAL_CHILD_DB"), f.db.connectionString());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        // Code 77 shows the child died at the chosen step. Any other code fails the test and
        // prints the child's standard error.
        QVERIFY2(child.exitCode() == 77, qPrintable(QString::fromUtf8(child.readAllStandardError())));
        QTest::qWait(300);   // the device finishes what the dead program sent last
        if (restartDevice)
            sim.restart();

        ReleaseAllCaches();
        // Creating the printer again acts as the next start and reconciles whatever coupon the
        // dead program left.
        auto p = NewPrinter();
        const QStringList st = sim.state();
        QCOMPARE(st.value(0), QStringLiteral("LIVRE"));
        QCOMPARE(st.value(2), QStringLiteral("1"));   // one fiscal coupon, never two
        // The grand total is Venda's 60.00 when the device closed the coupon, and 0.00 when it was
        // cancelled.
        QCOMPARE(st.value(4), confirmed ? QStringLiteral("60.00") : QStringLiteral("0.00"));
        // The drawer row died after the sale was complete, so nothing is reported. Every other row
        // reports once.
        QCOMPARE(f.ui->messages.size(), step == QLatin1String("send:GAVETA") ? 0 : 1);
        if (confirmed) {
            QCOMPARE(f.cf(), QStringLiteral("CF=1;Lancamento=10001;Status=1"));
        } else {
            // An unconfirmed coupon is cancelled on the device, which prints CUPOM CANCELADO on
            // COO 1. The station's record loses its step and status.
            QVERIFY2(f.ui->messages.first().contains(QStringLiteral("foi cancelado")), qPrintable(f.ui->messages.first()));
            QVERIFY(sim.doc(1).join(QLatin1Char('\n')).contains(QStringLiteral("CUPOM CANCELADO")));
            QVERIFY(f.cf().startsWith(QStringLiteral("CF=")));
            QVERIFY(!f.cf().contains(QStringLiteral("Status=1")));
            QVERIFY(!f.cf().contains(QStringLiteral("Etapa")));
        }
        // The next sale is the device's second coupon.
        Venda(*p);
        QCOMPARE(sim.state().value(2), QStringLiteral("2"));
    }
};

// The application object is created first, so the child also runs with Qt set up. When
// FISCAL_CRASH_AT is set, the process runs only the child sale and returns its code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("FISCAL_CRASH_AT"))
        return RunChild();
    TstFiscal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fiscal.moc"
