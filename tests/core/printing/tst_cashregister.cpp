// The cash-register printer: its creation and registration, the document protocol with its
// totals and state checks, the cash session (attach in one transaction, one copy per
// session), the delivery date of new orders, the drawer and its hand-off to another
// instance, and the creation at start-up with its station kinds and owner check.
#include "printeddocument.h"
#include "stationfixture.h"
#include "testsupport.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/printing/cashregister.h"
#include "core/printing/doclayout.h"
#include "core/printing/fiscal/fiscalprinter.h"
#include "core/printing/printercreation.h"
#include "core/printing/textprinter.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/errors.h"

#include <QFile>
#include <optional>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Passed as the second argument of every StationFixture; kConf is the configuration section that
// the rounding, EmissãoNoCaixa, daily-closing and HoraInicial settings below are written to.
const QString kPg = QStringLiteral("tst_cashregister");
const QString kConf = kSecConfiguracoes;
// kConexao is recorded by the fixture as this process's connection and inserted into Conexões by
// the constructor; kSessao is the session id openSession uses by default and the id the attach
// tests expect back from Sessao().
constexpr qint64 kConexao = 345;
constexpr qint32 kSessao = 12;

// A synchronised database with computer 0, this station (computer 5 "caixa-host" of kind 1,
// unit 1, cash account 1, printer "MEM:"), this process's connection 345 and user 7
// (MARIA). Fatal errors are kept apart from messages.
class CaixaDb : public StationFixture {
public:
    // The default printer writes to memory with 40 columns; creationRegistersAndChecks passes an
    // empty string to reach the "FILE:" fallback.
    explicit CaixaDb(const QString &engine, const QString &printer = QStringLiteral("MEM:;COLUNAS=40"))
        : StationFixture(engine, kPg, station(printer))
    {
        // With Regras2 at 1, the user can use an unowned cash account; creationRefusals shows that
        // this value alone is refused once the account has an owner.
        AppState.User.Regras2 = 1;
        // Account 1 is the one a register built as (5, 1) reports from ContaCorrente(); a register
        // built as (5, 0) has no account and never queries the session.
        exec(QStringLiteral("INSERT INTO ContasCorrentes (Código, Descrição, Tipo) VALUES (1, 'CAIXA 1', 'C')"));
        // The connection row starts with no session and SPID 0; attaching to a cash session writes
        // the session id into this row.
        exec(QStringLiteral("INSERT INTO Conexões (Código, Usuário, Computador, SPID) VALUES (?, '7', 5, 0)"), {kConexao});
    }
    // Builds the StationSetup shared by every test: this host, station kind 1 and this process's
    // connection.
    static StationSetup station(const QString &printer)
    {
        StationSetup s;
        s.printer = printer;
        s.host = QStringLiteral("caixa-host");
        s.kind = 1;
        s.connection = kConexao;
        // With fatals apart, fatal errors land in ui->fatals and not in ui->messages;
        // creationRefusals checks the fatal text there.
        s.fatalsApart = true;
        return s;
    }
    // An open session of this computer, opened at `opened`.
    void openSession(const QDateTime &opened, qint32 session = kSessao)
    {
        // The row carries computer 5, unit 1 and account 1, which are what a register built as (5,
        // 1) matches when Caixa_Aberto looks for an open session.
        exec(QStringLiteral("INSERT INTO Sessões (Código, DataDaInclusão, Computador, Unidade, ContaCorrente) VALUES (?, ?, 5, 1, 1)"),
             {session, opened});
    }
};

// Builds times relative to one fixed reference day, so the expected messages in dataDeEntrega and
// caixaValida can name the previous day's date and time as text.
QDateTime At(int daysFromToday, int h, int m, int s = 0)
{
    return QDateTime(QDate(2025, 3, 14).addDays(daysFromToday), QTime(h, m, s));
}

} // namespace

class TstCashRegister : public QObject {
    Q_OBJECT
private slots:
    void init() { SetConfigStopHaltsForTest(false); }
    // Releases the fixture's caches after each test function, so values a register reads once
    // (vias, CaixaUnico) do not carry over into the next test.
    void cleanup() { StationFixture::releaseCaches(); }

    // ---- creation ----

    void creationRegistersAndChecks_data() { AddEngines(); }
    // A register registers itself globally while it lives, and a refused constructor leaves
    // nothing registered.
    void creationRegistersAndChecks()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine, QString());

        {
            // Constructing the object makes it the global ImpressoraDoCaixa(); leaving the block
            // unregisters it, as the check after the block shows.
            TImpressoraDoCaixa_MT caixa(5, 1);
            QCOMPARE(ImpressoraDoCaixa(), &caixa);
            // An empty station printer prints to "FILE:" and becomes the default printer.
            QCOMPARE(caixa.TextPrinter()->Destination(), QStringLiteral("FILE:"));
            QCOMPARE(DefaultPrinterParams(), QStringLiteral("FILE:"));
            // No COLUNAS was given for an empty printer, yet at least 30 columns are reported.
            QVERIFY(caixa.Colunas() >= 30);
            QCOMPARE(caixa.Unidade(), 1);
            QCOMPARE(caixa.ContaCorrente(), 1);
            // Sessao stays 0 until Caixa_Aberto attaches the register to a session.
            QCOMPARE(caixa.Sessao(), 0);
            QVERIFY(!caixa.ImpressoraFiscal());
            QVERIFY(caixa.ImpressoraLivre());
            QVERIFY(!caixa.EditarPrecoDeVenda());
        }
        QCOMPARE(ImpressoraDoCaixa(), nullptr);

        // Refused objects never stay registered.
        QCOMPARE(ErrorOf([] { TImpressoraDoCaixa_MT c(0, 1); }), QStringLiteral("Computador vinculado 0 inválido."));
        // With the process connection cleared, a valid computer is still refused for connection 0;
        // neither refused object stays registered.
        AppState.ConnectionID = 0;
        QCOMPARE(ErrorOf([] { TImpressoraDoCaixa_MT c(5, 1); }), QStringLiteral("Conexão vinculada 0 inválida."));
        QCOMPARE(ImpressoraDoCaixa(), nullptr);
    }

    // ---- document protocol ----

    void documentTotals_data() { AddEngines(); }
    // The subtotal, item count and item list of a sales document, traced item by item, then the
    // same item again with rounding turned on.
    void documentTotals()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        TImpressoraDoCaixa_MT caixa(5, 1);

        // Pedido_Abre starts a new document and sets siAberto; Cliente reads "0" here.
        caixa.Pedido_Abre(mdVenda, trConferencia, 10001, 7, false);
        QCOMPARE(caixa.StatusDaImpressora(), TStatusDaImpressora(siAberto));
        QCOMPARE(caixa.Cliente(), QStringLiteral("0"));
        // Information lines are cut: 300 characters in, 240 kept in the first entry.
        caixa.Pedido_Informacao(QString(300, QLatin1Char('x')));
        QCOMPARE(caixa.Informacoes().first().size(), 240);

        caixa.Pedido_Produto(Item(1, QStringLiteral("COCA"), 2, "5.00"));                  // 10,00
        caixa.Pedido_Produto(Item(2, QStringLiteral("PICANHA"), 0.35, "45.90", "KG"));     // 16,065 -> 16,06 (cut)
        TImpProduto ipi = Item(3, QStringLiteral("VINHO"), 1, "10.00");
        ipi.ValorDoIPI = R("1.00");                                                        // 10,00 + IPI 1,00
        caixa.Pedido_Produto(ipi);
        TImpProduto info = Item(0, QStringLiteral("MESA DA JANELA"), 1, "3.00");
        info.Info = 1;                                                                     // neither counts nor adds
        caixa.Pedido_Produto(info);
        TImpProduto devolvido = Item(4, QStringLiteral("COPO"), 1, "2.00");
        devolvido.Natureza = -1;                                                           // -2,00
        caixa.Pedido_Produto(devolvido);
        TImpProduto zero = Item(5, QStringLiteral("AGUA"), 1, "1.50");
        zero.Natureza = 0;                                                                 // counts as +1
        caixa.Pedido_Produto(zero);

        // 10,00 + 16,06 + (10,00 + IPI 1,00) - 2,00 + 1,50 = 36,56; the info line adds nothing.
        QCOMPARE(caixa.SubTotal(), R("36.56"));
        // Five counted items: the info line is left out of Itens.
        QCOMPARE(caixa.Itens(), 5);
        QVERIFY(caixa.StatusDaImpressora().testFlag(siItens));
        TImpProduto got;
        // Pedido_GetItem looks up by item number: item 3 keeps 10,00 as its total and 3 as its
        // absolute item.
        QVERIFY(caixa.Pedido_GetItem(3, got));
        QCOMPARE(got.PrecoTotal, R("10.00"));      // the IPI is not part of the item's total
        QCOMPARE(got.AbsoluteItem, qint16(3));
        // An item given with Natureza 0 comes back with Natureza 1.
        QVERIFY(caixa.Pedido_GetItem(5, got));
        QCOMPARE(got.Natureza, qint16(1));
        TAImpProduto itens;
        TAImpPagamento pagamentos;
        // GetLancamento returns every line, the info line included, so 6 lines; the info line sits
        // at index 3 with absolute item 0.
        caixa.GetLancamento(itens, pagamentos);
        QCOMPARE(itens.size(), 6);
        QCOMPARE(itens.at(3).AbsoluteItem, qint16(0));

        // Rounding half up when "Arredondar" is on.
        f.writeConfigReal(kConf, QStringLiteral("Arredondar"), 1);
        caixa.Pedido_Abre(mdVenda, trConferencia, 10001, 7, false);
        caixa.Pedido_Produto(Item(2, QStringLiteral("PICANHA"), 0.35, "45.90", "KG"));
        // 0,35 × 45,90 = 16,065, which rounds half up to 16,07 where the cut above gave 16,06.
        QCOMPARE(caixa.SubTotal(), R("16.07"));
        // With one item of 0,35 KG in the document, Qtde gives 0,35.
        QCOMPARE(caixa.Qtde(), 0.35);
    }

    void subtotalCheck_data()
    {
        AddEngines();
    }
    // Each case totals a document of 4 × 2,50 = 10,00 against a given subtotal and checks whether
    // the mismatch error is raised.
    void subtotalCheck()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        TImpressoraDoCaixa_MT caixa(5, 1);
        // The exact text expected when the given subtotal is refused.
        const QString mismatch = QStringLiteral("O Sub-Total do pedido não corresponde ao Sub-Total informado.\n\n"
                                                "É recomendável que este lançamento seja cancelado.");
        struct Case {
            TModulo modulo;
            const char *given;
            bool fails;
        };
        // For sales, a one-cent difference fails while 0,0099 passes, and "0" passes; a purchase
        // of 10,50 against 10,00 fails, and an entry with the same numbers passes.
        const Case cases[] = {
            {mdVenda, "10.01", true}, {mdVenda, "9.99", true}, {mdVenda, "10.0099", false}, {mdVenda, "9.9901", false},
            {mdVenda, "0", false},    {mdCompra, "10.50", true}, {mdEntrada, "10.50", false},
        };
        for (const Case &c : cases) {
            // Reopening on each pass discards the previous document, so every case starts from the
            // single item.
            caixa.Pedido_Abre(c.modulo, trConferencia, 0, 0, false);
            caixa.Pedido_Produto(Item(1, QStringLiteral("A"), 4, "2.50"));
            const QString error = ErrorOf([&] {
                caixa.Pedido_Totaliza(R(c.given), {}, {}, {}, 0, {}, 0, {}, {}, {});
            });
            QCOMPARE(error, c.fails ? mismatch : QString());
            // siTotalizado is set only when Pedido_Totaliza raised no error.
            QCOMPARE(caixa.StatusDaImpressora().testFlag(siTotalizado), !c.fails);
        }
    }

    void stateChecks_data() { AddEngines(); }
    // The document's order and cancellations: no payment before the total, repeated or unknown
    // item cancels, cancelling the whole document, bill cancels, the silent cancel while the
    // program stops, and the session a sales report needs.
    void stateChecks()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        TImpressoraDoCaixa_MT caixa(5, 1);
        TImpPagamento dinheiro;
        dinheiro.FormaDePagamentoID = 1;
        dinheiro.Valor = R("20");

        caixa.Pedido_Abre(mdVenda, trConferencia, 0, 0, false);
        caixa.Pedido_Produto(Item(1, QStringLiteral("A"), 1, "7.00"));
        caixa.Pedido_Produto(Item(2, QStringLiteral("B"), 1, "3.00"));
        // Paying before the total throws EImpressoraFiscal, and siPagamento stays clear.
        try {
            caixa.Pedido_Paga(dinheiro);
            QFAIL("paid before the total");
        } catch (const EImpressoraFiscal &e) {
            QCOMPARE(e.message(), QStringLiteral("Desculpe, o cupom não foi totalizado."));
        }
        QVERIFY(!caixa.StatusDaImpressora().testFlag(siPagamento));

        // Cancelling item 1 (7,00) leaves 3,00; the cancelled line stays in the document, so a
        // second cancel of it is refused and item 9 is not found.
        caixa.Pedido_Cancela(mdVenda, trConferencia, 1, 0, QString(), QString());
        QCOMPARE(caixa.SubTotal(), R("3.00"));
        QCOMPARE(ErrorOf([&] { caixa.Pedido_Cancela(mdVenda, trConferencia, 1, 0, QString(), QString()); }),
                 QStringLiteral("Desculpe, item 1 já cancelado."));
        QCOMPARE(caixa.SubTotal(), R("3.00"));
        QCOMPARE(ErrorOf([&] { caixa.Pedido_Cancela(mdVenda, trConferencia, 9, 0, QString(), QString()); }),
                 QStringLiteral("Desculpe, item 9 não encontrado."));

        // With the total at 3,00 matching, a payment of 20 with form 1 is taken, and all four
        // status flags are set.
        caixa.Pedido_Totaliza(R("3.00"), {}, {}, {}, 0, {}, 0, {}, {}, {});
        caixa.Pedido_Paga(dinheiro);
        QCOMPARE(caixa.StatusDaImpressora(), siAberto | siItens | siTotalizado | siPagamento);

        // Cancelling the whole document without a bill empties it.
        caixa.Pedido_Cancela(mdVenda, trConferencia, 0, 0, QString(), QString());
        // The whole cancel clears the status, resets the module to mdNenhum and empties both the
        // item and payment lists.
        QCOMPARE(caixa.StatusDaImpressora(), TStatusDaImpressora());
        QCOMPARE(caixa.Modulo(), mdNenhum);
        TAImpProduto itens;
        TAImpPagamento pagamentos;
        caixa.GetLancamento(itens, pagamentos);
        QVERIFY(itens.isEmpty() && pagamentos.isEmpty());

        // Cancelling a bill belongs to the cash module.
        caixa.Pedido_Abre(mdVenda, trConferencia, 10001, 0, false);
        // Cancelling a whole document that has bill number 10001 is refused with a message that
        // names the cash module.
        QVERIFY(ErrorOf([&] { caixa.Pedido_Cancela(mdVenda, trConferencia, 0, 10001, QString(), QString()); })
                    .contains(QStringLiteral("módulo de caixa")));

        // While the program stops, a cancel is silent.
        SetAppTerminating(true);
        // While the program is stopping, the same kind of call throws EAbortSilently instead of an
        // error message.
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, caixa.Pedido_Cancela(mdVenda, trConferencia, 2, 0, QString(), QString()));

        // A sales report that closes a sale needs an open cash session: with none, the
        // cash module's opening counts as cancelled.
        SetAppTerminating(false);
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, caixa.Pedido_Abre(mdVenda, trVenda, 10001, 0, true));
        // A register with no account gets the stated message instead of the silent abort the
        // register with an account gave above.
        TImpressoraDoCaixa_MT semConta(5, 0);
        QCOMPARE(ErrorOf([&] { semConta.Pedido_Abre(mdVenda, trVenda, 10001, 0, true); }),
                 QStringLiteral("Desculpe, não é possível abrir o relatório de venda, o caixa não está aberto."));
    }

    void numeroDeVias_data() { AddEngines(); }
    // Copies per module come from NÚMERODEVIAS, with a per-module default and a range check, and
    // each module's value is read once.
    void numeroDeVias()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        // The settings are written for computer 0 before the register exists: 0 stays 0, 12 is
        // outside 0..9 and gives 1, 3 stays 3.
        WriteConfigInteger(0, QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Venda"), 0);
        WriteConfigInteger(0, QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Compra"), 12);
        WriteConfigInteger(0, QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Pré-Venda"), 3);
        TImpressoraDoCaixa_MT caixa(5, 1);
        QCOMPARE(caixa.NumeroDeVias(mdVenda), 0);
        QCOMPARE(caixa.NumeroDeVias(mdCompra), 1);          // outside 0..9
        QCOMPARE(caixa.NumeroDeVias(mdPreVenda), 3);
        QCOMPARE(caixa.NumeroDeVias(mdTransferencia), 2);   // its default
        QCOMPARE(caixa.NumeroDeVias(mdEntrada), 1);
        // Read once per module.
        WriteConfigInteger(0, QStringLiteral("NÚMERODEVIAS"), QStringLiteral("Pré-Venda"), 5);
        // Changing Pré-Venda to 5 after the first read still gives 3, because the first read is
        // kept.
        QCOMPARE(caixa.NumeroDeVias(mdPreVenda), 3);
    }

    // ---- cash session ----

    void sessionAttach_data() { AddEngines(); }
    // Attaching this connection to the open session of the computer, and the refusals before and
    // after attaching.
    void sessionAttach()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);

        // Without a cash account nothing is asked of the database.
        {
            TImpressoraDoCaixa_MT semConta(5, 0);
            int statements = 0;
            // The hook counts each statement sent; the count of 0 shows that Caixa_Aberto(true)
            // answers false without querying when there is no account.
            f.db.conn()->willExecute = [&statements](const QString &) { ++statements; };
            QVERIFY(!semConta.Caixa_Aberto(true));
            f.db.conn()->willExecute = nullptr;
            QCOMPARE(statements, 0);
        }

        TImpressoraDoCaixa_MT caixa(5, 1);
        // Before a session exists, Caixa_Aberto is false, and Valida_CaixaAberto and Caixa_Conecta
        // both refuse with messages.
        QVERIFY(!caixa.Caixa_Aberto(false));
        QCOMPARE(ErrorOf([&] { caixa.Valida_CaixaAberto(); }), QStringLiteral("Desculpe, o caixa não está aberto."));
        QCOMPARE(ErrorOf([&] { caixa.Caixa_Conecta(); }),
                 QStringLiteral("Desculpe, não é possível a conexão de sessão com um caixa não aberto."));

        const QDateTime opened = At(0, 8, 15);
        // Once the session row exists, Caixa_Aberto(false) finds it, stores its id and opening
        // time, writes the session into this Conexões row and adds a Sessões_Conexões row with
        // status 0.
        f.openSession(opened);
        QVERIFY(caixa.Caixa_Aberto(false));
        QCOMPARE(caixa.Sessao(), kSessao);
        QCOMPARE(caixa.DataHoraDaAbertura(), opened);
        QVERIFY(caixa.CaixaAberto2());
        caixa.Valida_CaixaAberto();
        QCOMPARE(f.value(QStringLiteral("SELECT Sessão FROM Conexões WHERE Código = ?"), {kConexao}).toInt(), kSessao);
        QCOMPARE(f.value(QStringLiteral("SELECT COUNT(*) FROM Sessões_Conexões WHERE Sessão = ? AND Conexão = ? AND Status = 0"),
                         {kSessao, kConexao})
                     .toInt(),
                 1);
        // Attached: asked again, the answer comes from the attachment.
        QVERIFY(caixa.Caixa_Aberto(true));

        // A second attach of the same connection changes no row and is refused.
        caixa.SetSessao(kSessao);
        QCOMPARE(ErrorOf([&] { caixa.Caixa_Conecta(); }),
                 QStringLiteral("Desculpe, não é possível relacionar a conexão atual a esta sessão de caixa."));
    }

    void sessionAttachIsOneTransaction_data() { AddEngines(); }
    // The attach writes Conexões and Sessões_Conexões together, so a failure in the second write
    // leaves neither.
    void sessionAttachIsOneTransaction()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        f.openSession(At(0, 8, 0));
        // The row of Sessões_Conexões exists already: the insert fails after the update.
        f.exec(QStringLiteral("INSERT INTO Sessões_Conexões (Sessão, Conexão, Status) VALUES (?, ?, 0)"), {kSessao, kConexao});
        TImpressoraDoCaixa_MT caixa(5, 1);
        // The pre-existing link row makes the insert fail; the error escapes Caixa_Aberto.
        QVERIFY(!ErrorOf([&] { caixa.Caixa_Aberto(false); }).isEmpty());
        // The earlier update of Conexões is undone, the register has no session, and no
        // transaction is left open on the connection.
        QVERIFY(DbIsNull(f.value(QStringLiteral("SELECT Sessão FROM Conexões WHERE Código = ?"), {kConexao})));
        QCOMPARE(caixa.Sessao(), 0);
        QVERIFY(!f.db.conn()->inTransaction());
    }

    // Rows: a live copy on the session with the UmSistemaPorPerfil rule on is refused; a dead
    // copy, or a live copy with the rule off, lets this one attach.
    void oneCopyPerSession_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("umSistemaPorPerfil");
        QTest::addColumn<bool>("refused");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::addRow("%s live", e) << QString::fromLatin1(e) << true << true << true;
            QTest::addRow("%s dead", e) << QString::fromLatin1(e) << false << true << false;
            QTest::addRow("%s live, rule off", e) << QString::fromLatin1(e) << true << false << false;
        }
    }
    void oneCopyPerSession()
    {
        QFETCH(QString, engine);
        QFETCH(bool, alive);
        QFETCH(bool, umSistemaPorPerfil);
        QFETCH(bool, refused);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        f.openSession(At(0, 8, 0));
        if (!umSistemaPorPerfil)
            WriteConfigInteger(0, kConf, QStringLiteral("UmSistemaPorPerfil"), 0);
        // Another copy of the program already attached to the session: alive when its
        // process is (another computer's process counts as alive on SQLite; PostgreSQL
        // sees its lock).
        constexpr qint64 outra = 346;
        // Connection 346 of another user on another host is already linked to the session; SPID
        // 4242 marks it alive, 0 marks it dead.
        f.exec(QStringLiteral("INSERT INTO Conexões (Código, Usuário, Computador, Sessão, S_Computador, SPID) "
                              "VALUES (?, '8', 5, ?, 'outro-host', ?)"),
               {outra, kSessao, alive ? 4242 : 0});
        f.exec(QStringLiteral("INSERT INTO Sessões_Conexões (Sessão, Conexão, Status) VALUES (?, ?, 0)"), {kSessao, outra});
        // On PostgreSQL the other copy counts as alive while an advisory lock keyed by its
        // connection id is held; the lock is released after the check so it does not outlive the
        // row.
        if (alive && !f.db.sqlite())
            f.value(QStringLiteral("SELECT pg_advisory_lock(CAST(? AS BIGINT))"), {outra});

        TImpressoraDoCaixa_MT caixa(5, 1);
        const QString error = ErrorOf([&] { caixa.Caixa_Aberto(false); });
        if (alive && !f.db.sqlite())
            f.value(QStringLiteral("SELECT pg_advisory_unlock(CAST(? AS BIGINT))"), {outra});
        // A refused attach leaves CaixaAberto2 false and Sessao at 0; an accepted one has both.
        QCOMPARE(error, refused ? QStringLiteral("Só é possível executar uma cópia do sistema para cada sessão do caixa.") : QString());
        QCOMPARE(caixa.CaixaAberto2(), !refused);
        QCOMPARE(caixa.Sessao(), refused ? 0 : kSessao);
    }

    void caixaUnico_data() { AddEngines(); }
    // CaixaUnico is true with one profile for this computer and false once a second profile with
    // the same computer name exists, but only for a register built after it was added.
    void caixaUnico()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        {
            TImpressoraDoCaixa_MT caixa(5, 1);
            QVERIFY(caixa.CaixaUnico());
            // Cached: a later profile of the same computer is not seen by this object.
            f.exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Computador) VALUES (6, 'CAIXA 2', 'CAIXA-HOST')"));
            QVERIFY(caixa.CaixaUnico());
        }
        TImpressoraDoCaixa_MT caixa(5, 1);
        // The new object reads the profiles again and now finds two.
        QVERIFY(!caixa.CaixaUnico());
    }

    // ---- delivery date ----

    void dataDeEntrega_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("opened");     // invalid: no session
        QTest::addColumn<bool>("emissaoNoCaixa");
        QTest::addColumn<bool>("fechamentoDiario");
        QTest::addColumn<int>("horaInicial");      // 0: the default (07:00)
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<bool>("warning");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            // With no session, now is used, capped at 23:59: 23:59:30 becomes 23:59 and 10:20:05
            // stays as it is, seconds included.
            QTest::addRow("%s no session, 23:59:30", e)
                << engine << At(0, 23, 59, 30) << QDateTime() << false << true << 0 << At(0, 23, 59) << false;
            QTest::addRow("%s no session, 10:20:05", e)
                << engine << At(0, 10, 20, 5) << QDateTime() << false << true << 0 << At(0, 10, 20, 5) << false;
            QTest::addRow("%s today's session, 23:59:30", e)
                << engine << At(0, 23, 59, 30) << At(0, 8, 0) << false << true << 0 << At(0, 23, 59) << false;
            // A session from the previous day gives that day at 23:59; the warning appears only
            // after the start hour (07:00 by default, or 11:00 here) and only without
            // EmissãoNoCaixa; with no daily closing, now is used.
            QTest::addRow("%s yesterday's session, next morning", e)
                << engine << At(0, 10, 0) << At(-1, 22, 30) << false << true << 0 << At(-1, 23, 59) << true;
            QTest::addRow("%s yesterday's session, before the start hour", e)
                << engine << At(0, 6, 30) << At(-1, 22, 30) << false << true << 0 << At(-1, 23, 59) << false;
            QTest::addRow("%s yesterday's session, start hour 11:00", e)
                << engine << At(0, 10, 0) << At(-1, 22, 30) << false << true << 11 << At(-1, 23, 59) << false;
            QTest::addRow("%s yesterday's session, EmissãoNoCaixa", e)
                << engine << At(0, 10, 0) << At(-1, 22, 30) << true << true << 0 << At(-1, 23, 59) << false;
            QTest::addRow("%s yesterday's session, no daily closing", e)
                << engine << At(0, 10, 0) << At(-1, 22, 30) << false << false << 0 << At(0, 10, 0) << false;
        }
    }
    void dataDeEntrega()
    {
        QFETCH(QString, engine);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, opened);
        QFETCH(bool, emissaoNoCaixa);
        QFETCH(bool, fechamentoDiario);
        QFETCH(int, horaInicial);
        QFETCH(QDateTime, expected);
        QFETCH(bool, warning);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        // The register's clock returns the row's now for the whole test.
        SetCaixaRelogioForTest([now] { return now; });
        if (emissaoNoCaixa)
            WriteConfigInteger(0, kConf, QStringLiteral("EmissãoNoCaixa"), 1);
        if (!fechamentoDiario)
            WriteConfigInteger(0, kConf, QStringLiteral("FechamentoDeCaixaDiário"), 0);
        // HoraInicial is stored as a fraction of a day: 11 hours is written as 11/24.
        if (horaInicial > 0)
            WriteConfigReal(0, kConf, QStringLiteral("HoraInicial"), horaInicial / 24.0);

        // Without a cash-register printer: now, capped at 23:59.
        QCOMPARE(DataDeEntrega(true), std::min(now, At(0, 23, 59)));

        if (opened.isValid())
            f.openSession(opened);
        // The global takes ownership of the new register; Caixa_Aberto attaches it to the row's
        // session, if there is one.
        DefineImpressoraDoCaixa(std::make_unique<TImpressoraDoCaixa_MT>(5, 1));
        ImpressoraDoCaixa()->Caixa_Aberto(false);
        // Without a box, the date comes with no message; asked with a box, the warning is shown
        // once.
        QCOMPARE(DataDeEntrega(false), expected);
        QVERIFY(f.ui->messages.isEmpty());
        QCOMPARE(DataDeEntrega(true), expected);
        const QStringList expectedMessages =
            warning ? QStringList{QStringLiteral("Os lançamentos terão a data de entrega em 13/03/2025 23:59.")} : QStringList();
        QCOMPARE(f.ui->messages, expectedMessages);
        // The same warning, asked without a box (the order intake reports it once).
        QCOMPARE(AvisoDataDeEntrega(), warning ? expectedMessages.first() : QString());
        QCOMPARE(f.ui->messages, expectedMessages);
    }

    void caixaValida_data() { AddEngines(); }
    // When the session's day has ended: when the user is asked, how often, and what refusing does.
    void caixaValida()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        QDateTime now = At(0, 10, 0);
        // The clock reads now by reference, so each later assignment moves the register's time.
        SetCaixaRelogioForTest([&now] { return now; });
        f.openSession(At(-1, 22, 30));
        TImpressoraDoCaixa_MT caixa(5, 1);
        // Before attaching, there is no session to judge, so nothing is asked.
        caixa.Caixa_Valida(false);   // not attached yet: nothing to say
        QVERIFY(f.ui->questions.isEmpty());
        QVERIFY(caixa.Caixa_Aberto(false));

        const QString texto = QStringLiteral("Atenção, o dia deste caixa já terminou.\n\nO caixa foi aberto em 13/03/2025 22:30.\n"
                                             "Os lançamentos terão a data de emissão em 13/03/2025 23:59.\n\n");
        // Attached at 10:00 on the day after a 22:30 opening, past the start hour, the register
        // asks whether to continue.
        caixa.Caixa_Valida(false);
        QCOMPARE(f.ui->questions, QStringList{texto + QStringLiteral("Você deseja continuar?")});
        // At most once a minute.
        now = At(0, 10, 0, 40);
        // Forty seconds later, no new question is asked.
        caixa.Caixa_Valida(false);
        QCOMPARE(f.ui->questions.size(), 1);
        // Refusing to go on cancels the operation.
        now = At(0, 10, 2);
        f.ui->answer = false;
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, caixa.Caixa_Valida(false));
        // A user who may close the session is asked every time; closing is the cash module's.
        AppState.User.SA = true;
        f.ui->answer = true;
        QVERIFY(ErrorOf([&] { caixa.Caixa_Valida(true); }).contains(QStringLiteral("módulo de caixa")));
        QCOMPARE(f.ui->questions.last(), texto + QStringLiteral("Você deseja encerrá-lo agora?"));
        f.ui->answer = false;
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, caixa.Caixa_Valida(true));
        QCOMPARE(f.ui->questions.size(), 4);
        // Before the start hour of the next day there is nothing to say.
        now = At(0, 6, 59);
        f.ui->questions.clear();
        caixa.Caixa_Valida(true);
        QVERIFY(f.ui->questions.isEmpty());
    }

    // ---- drawer ----

    void drawerCodeAndHandOff_data() { AddEngines(); }
    // Opening the drawer writes the driver's code to the device and tells another program instance
    // over the local bus; without the eject, the code waits in the open document.
    void drawerCodeAndHandOff()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("lp0"));
        // The printer writes into a file in the temporary folder, with the driver named in its
        // parameters and 48 columns.
        CaixaDb f(engine, QStringLiteral("DEV:%1;DRIVER=BEMATECH;COLUNAS=48").arg(device));

        // This process and another instance of the program listen on the same private folder.
        const QString runtime = dir.filePath(QStringLiteral("run"));
        // The hub's local bus and a second TLocalBus share the folder; what the second one
        // receives is collected with its prefix.
        QVERIFY(TSystemMessageHub::instance().startLocalBus(runtime));
        TLocalBus outra(runtime);
        QVERIFY(outra.start());
        QList<std::pair<TMyMessage, QString>> received;
        connect(&outra, &TLocalBus::received, this,
                [&received](const TMyMessage &m, const QString &prefix) { received.append({m, prefix}); });

        TImpressoraDoCaixa_MT caixa(5, 1);
        QFile out(device);
        const auto bytes = [&out] {
            out.open(QIODevice::ReadOnly);
            const QByteArray b = out.readAll();
            out.close();
            return b;
        };
        // Creating the register already wrote a reset document; its length marks where the drawer
        // code starts.
        const QByteArray reset = bytes();   // the reset document a new printer receives
        // AcionaGaveta(true) sends kMsgGaveta with its two parameters to the main window class,
        // and writes the code as a document of its own.
        caixa.AcionaGaveta(true);
        // The bus delivers asynchronously, so the test waits up to five seconds for the message.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
        const TMyMessage m = received.first().first;
        QCOMPARE(m.iMessage, kMsgGaveta);
        QCOMPARE(m.iParam, kGavetaParam1);
        QCOMPARE(m.pData, kGavetaParam2);
        QCOMPARE(received.first().second, kClasseDaJanelaPrincipal);
        // The drawer code of the driver, in a document of its own.
        const QByteArray after = bytes();
        // The bytes after the reset document are exactly the driver's drawer document.
        QCOMPARE(after.mid(reset.size()), QByteArray("\x1b\x40\x1b\x76\x31\r\n"));

        // Without the eject the code waits in the open document.
        caixa.AcionaGaveta(false);
        QVERIFY(caixa.TextPrinter()->TextPrinted().contains("\x1b\x76\x31"));
        QCOMPARE(bytes(), after);
        // The pending text is discarded and the bus stopped before the temporary folder goes away.
        caixa.TextPrinter()->CancelPrinted();
        TSystemMessageHub::instance().localBus()->stop();
    }

    // ---- creation at start-up ----

    void creationAtStartup_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("tipo");
        QTest::addColumn<int>("modelo");
        QTest::addColumn<bool>("semCaixa");
        QTest::addColumn<bool>("sessao");
        QTest::addColumn<bool>("printer");
        QTest::addColumn<int>("conta");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString engine = QString::fromLatin1(e);
            QTest::addRow("%s cash register with session", e) << engine << 1 << 0 << false << true << true << 1;
            QTest::addRow("%s cash register without session", e) << engine << 1 << 0 << false << false << true << 0;
            // Kind 3 with model 7 still gets a cash-register printer, as kind 1 does.
            QTest::addRow("%s fiscal kind without fiscal model", e) << engine << 3 << 7 << false << true << true << 1;
            // The fiscal printer needs its device model: without it the station has no
            // cash-register printer, and says which setting is missing.
            QTest::addRow("%s fiscal printer without device model", e) << engine << 3 << 250 << false << true << false << 0;
            QTest::addRow("%s held keys on a fiscal station", e) << engine << 3 << 250 << true << true << true << 0;
        }
    }
    void creationAtStartup()
    {
        QFETCH(QString, engine);
        QFETCH(int, tipo);
        QFETCH(int, modelo);
        QFETCH(bool, semCaixa);
        QFETCH(bool, sessao);
        QFETCH(bool, printer);
        QFETCH(int, conta);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        // The station's kind and fiscal model are changed before creation reads them.
        f.exec(QStringLiteral("UPDATE Computadores SET Tipo = ?, ImpressoraFiscal = ? WHERE Código = 5"), {tipo, modelo});
        if (sessao)
            f.openSession(At(0, 8, 0));
        // When the held-keys check returns true, the station gets a register with account 0, as
        // the last row shows.
        SetInicioSemCaixa([semCaixa] { return semCaixa; });

        // A failed creation becomes one message after the splash text and does not throw.
        CriaImpressoraDoCaixa();
        QCOMPARE(f.ui->splash.first(), QStringLiteral("Criando o módulo de caixa..."));
        TCustomImpressoraDoCaixa *caixa = ImpressoraDoCaixa();
        QCOMPARE(caixa != nullptr, printer);
        if (!printer) {
            QCOMPARE(f.ui->messages.size(), 1);
            QVERIFY(f.ui->messages.first().startsWith(
                QStringLiteral("Desculpe, não foi possível criar a impressora do caixa pelo seguinte motivo:\n\n")));
            QVERIFY2(f.ui->messages.first().endsWith(ModeloFiscalNaoInformadoTexto()), qPrintable(f.ui->messages.first()));
            // The order path goes on: the delivery date is the current time.
            SetCaixaRelogioForTest([] { return At(0, 12, 0); });
            // The order path then falls back to the current time as the delivery date.
            QCOMPARE(DataDeEntrega(true), At(0, 12, 0));
            return;
        }
        QCOMPARE(f.ui->splash.last(), QStringLiteral("Criando a impressora do caixa..."));
        QVERIFY(f.ui->messages.isEmpty());
        // Every created register in these rows is TImpressoraDoCaixa_MT with no fiscal printer id;
        // it has a session only when it got an account.
        QVERIFY(dynamic_cast<TImpressoraDoCaixa_MT *>(caixa));
        QCOMPARE(caixa->ContaCorrente(), conta);
        QCOMPARE(caixa->ImpressoraFiscalID(), 0);
        QCOMPARE(caixa->CaixaAberto2(), conta > 0);
    }

    void creationRefusals_data() { AddEngines(); }
    // Start-up creation refuses a missing computer and a cash account owned by someone else,
    // unless the user is the owner or has the right Regras2 value.
    void creationRefusals()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CaixaDb f(engine);
        // With halting off, a refusal throws EAbortSilently and marks the program as terminating;
        // the last line turns halting back on.
        SetCriacaoStopHaltsForTest(false);

        // With no computer, creation fails with a message, and no register is defined.
        AppState.ComputerID = 0;
        QCOMPARE(ErrorOf([] { CriaImpressoraDoCaixa(); }), QStringLiteral("Computador não informado para esta sessão de lançamentos."));
        QCOMPARE(ImpressoraDoCaixa(), nullptr);
        AppState.ComputerID = 5;

        // The cash account is reserved to person 9.
        f.exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome) VALUES ('9', 'JOSÉ')"));
        f.exec(QStringLiteral("UPDATE ContasCorrentes SET Proprietário = '9' WHERE Código = 1"));
        struct Case {
            qint64 user;
            qint64 regras;
            bool passes;
        };
        // The owner, person 9, passes; user 7 passes with Regras2 3 and is refused with 1 and with
        // 5.
        for (const Case &c : {Case{9, 1, true}, Case{7, 3, true}, Case{7, 1, false}, Case{7, 4 | 1, false}}) {
            // Releasing the caches makes each row read the user and account again; fatals are
            // cleared so each row checks only its own.
            ReleaseAllCaches();
            f.ui->fatals.clear();
            AppState.User.ID = QString::number(c.user);
            AppState.User.Regras2 = c.regras;
            if (c.passes) {
                CriaImpressoraDoCaixa();
                QVERIFY(ImpressoraDoCaixa());
                QVERIFY(f.ui->fatals.isEmpty());
                continue;
            }
            // A refusal gives one fatal message naming the owner, sets terminating and defines no
            // register; terminating is reset for the next row.
            QVERIFY_THROWS_EXCEPTION(EAbortSilently, CriaImpressoraDoCaixa());
            QVERIFY(AppTerminating());
            QCOMPARE(f.ui->fatals, QStringList{QStringLiteral("Este caixa é para uso exclusivo de \"JOSÉ\" ou um administrador "
                                                              "habilitado.\n\nO aplicativo será finalizado.")});
            QCOMPARE(ImpressoraDoCaixa(), nullptr);
            SetAppTerminating(false);
        }
        SetCriacaoStopHaltsForTest(true);
    }
};

// Runs the tests without a GUI application; the moc include is needed because the test class is
// declared in this file.
QTEST_GUILESS_MAIN(TstCashRegister)
#include "tst_cashregister.moc"
