// The intake cycle on a small restaurant: an order of two rows becomes one bill, one
// order and two items with the rows deleted and its tickets printed; a second group of the
// same service goes on the same bill; unknown products are consumed without items; a
// composed product is written with its parts; a bad group is reported while the others
// are taken; a row taken by another station makes the group roll back; bill codes from
// 10000 up; bill-print requests printed, kept when the print fails and removed after a
// bounded number of failures; a connection lost under the service reopened with its
// registration; and no production read for an order that no printer can take.
#include "restaurantfixture.h"

#include "core/intake/intake.h"
#include "core/intake/inboxwatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kPg = QStringLiteral("tst_intake");
const QString kConflito = QStringLiteral("Lançamento modificado por outra conexão");

QList<int> icons(const QSignalSpy &spy)
{
    QList<int> l;
    for (const QList<QVariant> &args : spy)
        l << args.at(0).toInt();
    return l;
}

QString joined(const QSignalSpy &spy)
{
    QStringList l;
    for (const QList<QVariant> &args : spy)
        l << args.at(0).toString();
    return l.join(QLatin1Char('\n'));
}

} // namespace

class TstIntake : public QObject {
    Q_OBJECT
private slots:
    void orderOnOneBill_data() { AddEngines(); }
    void orderOnOneBill()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.inbox(12, 101, 1.5, 7, QString(), QStringLiteral("ao ponto"));
        c.inbox(12, 102, 2, 7);
        c.inbox(12, 102, 1, 0);      // another waiter: a second group on the same bill
        c.inbox(12, 999, 1, 0, QStringLiteral("X"));   // unknown product: consumed, no item
        c.inbox(12, 102, 1, 0, QString(), QString(), 11);   // never touched

        TIntakeCycle cycle;
        QSignalSpy listed(&cycle, &TIntakeCycle::orderListed);
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QSignalSpy iconSpy(&cycle, &TIntakeCycle::iconIndexChanged);
        QCOMPARE(cycle.runCycle(), 3);
        QVERIFY2(failed.isEmpty(), qPrintable(joined(failed)));
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 1);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Atendimento = 12 AND Cliente = '0' AND Tipo = 17")), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
        QCOMPARE(c.count(QStringLiteral("Pedidos"), QStringLiteral("Lançamento = (SELECT MIN(Código) FROM Lançamentos)")), 3);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 3);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Tipo = 11")), 1);
        QCOMPARE(icons(iconSpy), (QList<int>{3, 4, 2}));

        // Groups come sorted by waiter: waiter 0 first (one item, then the unknown product,
        // whose order has a header line alone).
        QCOMPARE(listed.count(), 3);
        QCOMPARE(listed.at(1).at(0).toStringList().size(), 1);
        const QStringList joao = listed.at(2).at(0).toStringList();
        QCOMPARE(joao.size(), 3);
        QVERIFY2(joao.at(0).endsWith(QStringLiteral(" JOÃO")), qPrintable(joao.at(0)));
        QCOMPARE(joao.at(1), QStringLiteral("101 PICANHA (ao ponto)\t45,90\t1,500\tKG\t68,85"));
        QCOMPARE(joao.at(2), QStringLiteral("102 CHOPP\t8,50\t2\tUN\t17,00"));
        QCOMPARE(c.count(QStringLiteral("Pedidos"), QStringLiteral("Vendedor = 7 AND Comissão = 10")), 1);

        // The tickets reached the kitchen's and the bar's printers.
        QVERIFY2(c.printed(QStringLiteral("cozinha")).contains("PICANHA"), c.printed(QStringLiteral("cozinha")).constData());
        QVERIFY2(c.printed(QStringLiteral("bar")).contains("CHOPP"), c.printed(QStringLiteral("bar")).constData());

        // Only a row above type 9 left: nothing more happens, and it stays.
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Tipo = 11")), 1);
        QVERIFY(failed.isEmpty());
    }

    // The tickets are queued in the order's own transaction: when the queue refuses the
    // ticket (here a trigger; a process killed at that moment is the same to the
    // database), the order is not taken either and its rows stay. Taken later, the order
    // and its ticket exist once and the ticket prints once.
    // A row written by another connection (a terminal) wakes the intake within a moment;
    // nothing wakes it while nobody writes. On PostgreSQL a connection that was reopened
    // listens again.
    void wokenByTheInbox_data() { AddEngines(); }
    void wokenByTheInbox()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        TInboxWatcher watcher(c.db.conn());
        QSignalSpy woken(&watcher, &TInboxWatcher::rowsMayHaveArrived);
        QVERIFY(watcher.start());
        QCOMPARE(watcher.mode(), c.db.sqlite() ? QStringLiteral("data_version") : QStringLiteral("notificação"));
        QTest::qWait(300);
        woken.clear();
        QTest::qWait(300);
        QCOMPARE(woken.count(), 0);

        std::unique_ptr<TConnection> terminal = c.db.conn()->openCopy(QStringLiteral("cnTerminal"));
        auto key = [&terminal](qint32 service) {
            ExecSQL(terminal.get(),
                    QStringLiteral("INSERT INTO Remoto_Pedidos (Tipo, Atendimento, Produto, Qde, Vendedor) VALUES (1, :p1, 101, 1, 1)"),
                    {service}, 0, true);
        };
        QElapsedTimer t;
        t.start();
        key(12);
        QTRY_VERIFY_WITH_TIMEOUT(woken.count() >= 1, 2000);
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));

        if (!c.db.sqlite()) {
            c.db.conn()->close();
            c.db.conn()->open();
            QTest::qWait(TInboxWatcher::checkListenMs + 500);
            woken.clear();
            key(13);
            QTRY_VERIFY_WITH_TIMEOUT(woken.count() >= 1, 2000);
        }
        watcher.stop();
    }

    void ticketsQueuedWithTheOrder_data() { AddEngines(); }
    void ticketsQueuedWithTheOrder()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        if (c.db.sqlite()) {
            c.exec(QStringLiteral("CREATE TRIGGER FilaRecusa BEFORE INSERT ON FilaDeImpressão"
                                  " BEGIN SELECT RAISE(ABORT, 'fila recusada'); END"));
        } else {
            c.exec(QStringLiteral("CREATE FUNCTION fila_recusa() RETURNS trigger AS $$"
                                  " BEGIN RAISE EXCEPTION 'fila recusada'; END $$ LANGUAGE plpgsql"));
            c.exec(QStringLiteral("CREATE TRIGGER FilaRecusa BEFORE INSERT ON FilaDeImpressão"
                                  " FOR EACH ROW EXECUTE FUNCTION fila_recusa()"));
        }
        c.inbox(12, 101, 1);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("fila recusada")), qPrintable(joined(failed)));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 0);
        QCOMPARE(c.count(QStringLiteral("FilaDeImpressão")), 0);
        QVERIFY(c.printed(QStringLiteral("cozinha")).isEmpty());
        QVERIFY(!c.db.conn()->inTransaction());

        c.exec(QStringLiteral("DROP TRIGGER FilaRecusa") + (c.db.sqlite() ? QString() : QStringLiteral(" ON FilaDeImpressão")));
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 1);
        QCOMPARE(c.count(QStringLiteral("FilaDeImpressão"), QStringLiteral("Status = 2")), 1);
        QCOMPARE(c.printed(QStringLiteral("cozinha")).count("PICANHA"), 1);
    }

    void emptyInbox_data() { AddEngines(); }
    void emptyInbox()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        TIntakeCycle cycle;
        QSignalSpy listed(&cycle, &TIntakeCycle::orderListed);
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QSignalSpy iconSpy(&cycle, &TIntakeCycle::iconIndexChanged);
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(icons(iconSpy), (QList<int>{3, 2}));
        QVERIFY(listed.isEmpty());
        QVERIFY(failed.isEmpty());
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 0);
        QVERIFY(!cycle.inTimer());
    }

    // A composed product: its item and its two parts, one item number, sub-items 0, 2, 3.
    void composedProductWithParts_data() { AddEngines(); }
    void composedProductWithParts()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.inbox(13, 102, 1);
        c.inbox(13, 120, 2);
        TIntakeCycle cycle;
        QSignalSpy listed(&cycle, &TIntakeCycle::orderListed);
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 4);
        TDataSet ds(c.db.conn());
        ds.setSQL(QStringLiteral("SELECT Item, SubItem, Produto, QDE FROM Pedidos_Produtos WHERE Produto >= 120"
                                 " ORDER BY Item, SubItem"));
        ds.open();
        QList<QVariantList> rows;
        for (ds.first(); !ds.eof(); ds.next())
            rows << QVariantList{ds.value(0).toInt(), ds.value(1).toInt(), ds.value(2).toInt(), ds.value(3).toDouble()};
        QCOMPARE(rows, (QList<QVariantList>{{2, 0, 120, 2.0}, {2, 2, 121, 2.0}, {2, 3, 122, 0.1}}));
        // Sub-items are not listed.
        const QStringList lines = listed.at(0).at(0).toStringList();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(2), QStringLiteral("120 CAIPIRINHA\t15,00\t2\tUN\t30,00"));
    }

    // An order none of whose items can reach a production printer makes no production
    // read after its commit; an area printer (even the code 0, which the read counts as a
    // printer) brings the read back; without a stored area the read always runs.
    void productionReadOnlyWhenAPrinterApplies_data() { AddEngines(); }
    void productionReadOnlyWhenAPrinterApplies()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Ambiente, Status) VALUES (1, 14, 1, 2, 0)"));
        int leituras = 0;
        c.db.conn()->willExecute = [&leituras](const QString &sql) {
            if (sql.contains(QLatin1String("Produtos_Ambientes A ON")))
                ++leituras;
        };
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        struct Passo {
            const char *what;
            const char *area;   // the area 2 row of GELO, or none
            int atendimento;
            int leituras;       // production reads so far
            bool naBar;         // GELO printed at the bar
        };
        const QList<Passo> passos{
            {"no printer anywhere", nullptr, 14, 0, false},
            {"the area row sends it to the bar", "21", 14, 1, true},
            {"printer code 0 on the area row", "0", 14, 2, false},
            {"a table without an area", nullptr, 12, 3, false},
        };
        for (const Passo &p : passos) {
            c.exec(QStringLiteral("DELETE FROM Produtos_Ambientes"));
            if (p.area)
                c.exec(QStringLiteral("INSERT INTO Produtos_Ambientes (Produto, Unidade, Ambiente, Setor, Impressora)"
                                      " VALUES (103, 1, 2, 7, ?)"),
                       {QString::fromLatin1(p.area).toInt()});
            InvalidaCache(tiProdutos, false);   // as the product form announces it
            QFile::remove(c.path(QStringLiteral("bar")));
            c.inbox(p.atendimento, 103, 1);
            QCOMPARE(cycle.runCycle(), 1);
            QVERIFY2(failed.isEmpty(), qPrintable(joined(failed)));
            QVERIFY2(leituras == p.leituras, qPrintable(QStringLiteral("%1: %2 leituras").arg(QString::fromLatin1(p.what)).arg(leituras)));
            QVERIFY2(c.printed(QStringLiteral("bar")).contains("GELO") == p.naBar, p.what);
        }

        // A printer given to the product while the service runs, with no notice to any
        // cache: the very next order of it prints.
        c.exec(QStringLiteral("DELETE FROM Produtos_Ambientes"));
        InvalidaCache(tiProdutos, false);
        QFile::remove(c.path(QStringLiteral("bar")));
        c.inbox(14, 103, 1);
        QCOMPARE(cycle.runCycle(), 1);
        QVERIFY(!c.printed(QStringLiteral("bar")).contains("GELO"));
        c.exec(QStringLiteral("UPDATE Produtos SET Impressora = 21 WHERE Código = 103"));
        c.inbox(14, 103, 1);
        QCOMPARE(cycle.runCycle(), 1);
        QVERIFY2(failed.isEmpty(), qPrintable(joined(failed)));
        QVERIFY(c.printed(QStringLiteral("bar")).contains("GELO"));
    }

    void badGroupStaysInInbox_data() { AddEngines(); }
    void badGroupStaysInInbox()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.inbox(50, 102, 1);     // inactive table
        c.inbox(77, 102, 1);     // unknown table
        c.inbox(13, 102, 3);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QSignalSpy notTaken(&cycle, &TIntakeCycle::groupNotTaken);
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(failed.count(), 2);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("inativo")), qPrintable(failed.at(0).at(0).toString()));
        // The same two, with the service, the rows and the reason apart (the window words
        // them for the cashier).
        QCOMPARE(notTaken.count(), 2);
        QCOMPARE(notTaken.at(1).at(0).toInt(), 77);
        QCOMPARE(notTaken.at(1).at(1).toInt(), 1);
        QCOMPARE(notTaken.at(1).at(2).toString(), QStringLiteral("Desculpe, atendimento 077 não cadastrado."));
        QCOMPARE(notTaken.at(1).at(3).toString(), failed.at(1).at(0).toString());
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 2);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Atendimento = 13")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos"), QStringLiteral("QDE = 3")), 1);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 1);
    }

    void rowTakenByAnotherStation_data() { AddEngines(); }
    void rowTakenByAnotherStation()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        const qint64 first = c.inbox(12, 101, 1);
        c.inbox(12, 102, 1);
        bool busy = false;
        c.db.conn()->willExecute = [&](const QString &sql) {
            if (busy || !sql.startsWith(QStringLiteral("DELETE FROM Remoto_Pedidos WHERE Código IN")))
                return;
            busy = true;
            c.exec(QStringLiteral("DELETE FROM Remoto_Pedidos WHERE Código = ?"), {first});
            busy = false;
        };
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 0);
        c.db.conn()->willExecute = nullptr;
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(kConflito), qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!c.db.conn()->inTransaction());
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 2);   // rolled back with the group
        QVERIFY(!cycle.reconnectPending());
        // Taken by a later cycle.
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 2);
    }

    // Atendimento 0: a new bill for every group, typed by the row's Tipo.
    void counterSaleBillPerGroup_data() { AddEngines(); }
    void counterSaleBillPerGroup()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.inbox(0, 102, 1, 0, QString(), QString(), 6);
        c.inbox(0, 102, 2, 7, QStringLiteral("0001"), QString(), 6);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 2);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Tipo = 22")), 2);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Cliente = '0001'")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
    }

    // From 10000 up Atendimento is a bill code (served at table 12): an open bill takes
    // the order; an issued one makes the group fail and stay, and no bill is opened.
    void billCodeFromTenThousand_data() { AddEngines(); }
    void billCodeFromTenThousand()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.bill(10001, 12);
        c.bill(10002, 12, 17, true);
        c.inbox(10001, 102, 2, 0, QString(), QString(), 1, 12);
        c.inbox(10002, 102, 1, 0, QString(), QString(), 1, 12);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(kConflito), qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 2);
        QCOMPARE(c.count(QStringLiteral("Pedidos"), QStringLiteral("Lançamento = 10001")), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos"), QStringLiteral("QDE = 2")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Atendimento = 10002")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Atendimento = 10001")), 0);
    }

    // Type 9: the open bill is printed after the orders of the same cycle and the request
    // deleted; requests without an open bill (no bill, an issued bill) are deleted
    // without a print; a cycle of requests only writes no order.
    void billRequestsPrinted_data() { AddEngines(); }
    void billRequestsPrinted()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.createCashRegister();
        c.bill(10005, 13, 17, true);
        c.inbox(12, 102, 2);
        c.billRequest(12, 7);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 1);
        QVERIFY2(failed.isEmpty(), qPrintable(joined(failed)));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QByteArray extract = c.printed(QStringLiteral("caixa"));
        QVERIFY2(extract.contains("EXTRATO PARA SIMPLES CONFER"), extract.constData());
        QVERIFY2(extract.contains("CHOPP"), extract.constData());   // the order of this cycle
        QCOMPARE(DbToText(c.value(QStringLiteral("SELECT Vendedor FROM Lançamentos WHERE Atendimento = 12"))).trimmed(),
                 QStringLiteral("7"));

        c.billRequest(12);
        c.billRequest(13);        // issued bill only
        c.billRequest(0);
        c.billRequest(10005);     // the issued bill by its code
        const qsizetype before = extract.size();
        QCOMPARE(cycle.runCycle(), 0);
        QVERIFY2(failed.isEmpty(), qPrintable(joined(failed)));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 1);
        extract = c.printed(QStringLiteral("caixa"));
        QCOMPARE(extract.count("EXTRATO PARA SIMPLES CONFER"), 2);   // table 12 once more, nothing else
        QVERIFY(extract.size() > before);
    }

    // A request whose bill cannot be printed (no cash-register printer in this process, a
    // printer that fails) stays, without holding back the orders: the outage is reported
    // once, the request is tried again after a growing delay, and prints once the printer
    // is back. However long the printer stays away, the request stays until it prints
    // or a person drops it.
    void billRequestFailures_data() { AddEngines(); }
    void billRequestFailures()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        const TIntakeCycle::TRetryDelays delays = TIntakeCycle::billRetryDelays();
        TIntakeCycle::setBillRetryDelays({0, 0});   // every cycle tries again
        c.inbox(12, 102, 1);
        const qint64 request = c.billRequest(12);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().startsWith(QStringLiteral("Conta do atendimento 12 não impressa: "))
                     && failed.at(0).at(0).toString().contains(QStringLiteral("impressora do caixa"))
                     && failed.at(0).at(0).toString().endsWith(QStringLiteral("fica aguardando e será tentado de novo.")),
                 qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(cycle.waitingBillRequests().size(), 1);
        QCOMPARE(cycle.waitingBillRequests().at(0).codigo, request);
        QCOMPARE(cycle.waitingBillRequests().at(0).atendimento, 12);

        c.createCashRegister();
        QDir().mkdir(c.path(QStringLiteral("caixa")));   // the printer's file cannot be opened
        c.inbox(13, 102, 1);
        QCOMPARE(cycle.runCycle(), 1);   // the order of table 13 is taken all the same
        QCOMPARE(failed.count(), 1);     // the outage was reported already
        QCOMPARE(cycle.waitingBillRequests().at(0).attempts, 2);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 2);

        // The printer is back: printed and deleted.
        QVERIFY(QDir().rmdir(c.path(QStringLiteral("caixa"))));
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Código = ?"), {request}), 0);
        QVERIFY(c.printed(QStringLiteral("caixa")).contains("EXTRATO PARA SIMPLES CONFER"));
        QVERIFY(cycle.waitingBillRequests().isEmpty());

        // Away for long: the request stays through twenty failed prints, each later one
        // waiting longer, and leaves only when a person drops it.
        QVERIFY(QFile::remove(c.path(QStringLiteral("caixa"))));
        QDir().mkdir(c.path(QStringLiteral("caixa")));
        const qint64 second = c.billRequest(13);
        failed.clear();
        for (int i = 0; i < 20; ++i)
            cycle.runCycle();
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(cycle.waitingBillRequests().at(0).attempts, 20);
        TIntakeCycle::setBillRetryDelays({1000, 60000});
        cycle.runCycle();
        QCOMPARE(cycle.waitingBillRequests().at(0).attempts, 21);
        QVERIFY(cycle.waitingBillRequests().at(0).dueInMs > 50000);   // doubled up to the limit
        cycle.runCycle();
        QCOMPARE(cycle.waitingBillRequests().at(0).attempts, 21);     // not due yet: not tried
        QString why;
        QVERIFY(!cycle.dropBillRequest(request, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(cycle.dropBillRequest(second));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QVERIFY(cycle.waitingBillRequests().isEmpty());
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 2);
        TIntakeCycle::setBillRetryDelays(delays);
    }

    // The connection closed (SQLite) or its server session ended (PostgreSQL) between two
    // cycles: the loss is reported once, the connection reopened and registered again, and
    // the waiting rows become one order.
    void reconnectsAfterLostConnection_data() { AddEngines(); }
    void reconnectsAfterLostConnection()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        RestaurantFixture c(engine, kPg);
        c.registerConnection();
        const qint64 before = AppState.ConnectionID;
        QVERIFY(before > 0);
        c.inbox(12, 101, 1);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 1);   // the inbox statement is cached now

        c.inbox(12, 102, 2, 7);
        c.inbox(13, 102, 1);
        if (c.db.sqlite()) {
            c.db.conn()->close();
        } else {
            const qint64 pid = DbToInt64(c.value(QStringLiteral("SELECT pg_backend_pid()")));
            std::unique_ptr<TConnection> other = c.db.conn()->openCopy(QStringLiteral("cnOutra"));
            QVERIFY(DbToBool(QueryValues(other.get(), QStringLiteral("SELECT pg_terminate_backend(?)"), {pid})));
            // Wait until the session is gone.
            for (int i = 0; i < 100 && DbToInt64(QueryValues(other.get(),
                                                             QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?"),
                                                             {pid})) > 0; ++i)
                QThread::msleep(20);
        }
        int orders = 0;
        for (int i = 0; i < 3 && orders == 0; ++i)
            orders += cycle.runCycle();
        QCOMPARE(orders, 2);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("Conexão com o banco de dados perdida")),
                 qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!cycle.reconnectPending());
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 2);

        // Registered again: a new row, alive; the old one closed.
        QVERIFY(AppState.ConnectionID > before);
        QVERIFY(ConnectionAlive(AppState.ConnectionID));
        QCOMPARE(c.count(QStringLiteral("Conexões"), QStringLiteral("Código = ? AND DataDaSaída IS NOT NULL"), {before}), 1);
        QCOMPARE(c.count(QStringLiteral("Conexões"), QStringLiteral("Código = ? AND DataDaSaída IS NULL"), {AppState.ConnectionID}),
                 1);
        QCOMPARE(DbToText(c.value(QStringLiteral("SELECT S_Programa FROM Conexões WHERE Código = ?"), {AppState.ConnectionID})),
                 QStringLiteral("tst"));
    }

    void states()
    {
        TIntakeCycle cycle;
        QCOMPARE(cycle.lastUpdate(), TIntakeCycle::kBlocked);
        QVERIFY(!cycle.tick());
        cycle.created();
        QCOMPARE(cycle.lastUpdate(), TIntakeCycle::kNotStarted);
        const QDateTime t0 = QDateTime::currentDateTime();
        QVERIFY(!cycle.tick(t0));   // the first tick starts the service
        QCOMPARE(cycle.iconIndex(), 2);
        QCOMPARE(cycle.lastUpdate(), t0.toMSecsSinceEpoch());
        cycle.stop();
        QCOMPARE(cycle.iconIndex(), 1);
        QVERIFY(!cycle.tick(t0.addSecs(60)));
        // "Parar" while a cycle reads: the cycle finishes and the service shows stopped.
        cycle.start();
        QObject::connect(&cycle, &TIntakeCycle::iconIndexChanged, &cycle, [&cycle](int index) {
            if (index == TIntakeCycle::IconReading)
                cycle.stop();
        });
        cycle.runCycle();
        QCOMPARE(cycle.iconIndex(), int(TIntakeCycle::IconStopped));
        cycle.closing();
        QCOMPARE(cycle.lastUpdate(), TIntakeCycle::kBlocked);
    }

    // The interval runs from the tick that started the last cycle, and a tick that comes
    // a little early still runs the cycle: with one-second ticks the cycles keep the
    // interval instead of slipping a whole tick.
    void intervalFromTheTick()
    {
        RestaurantFixture c(QString::fromLatin1(TestDb::kSqlite), kPg);
        TIntakeCycle cycle;
        cycle.created();
        const qint64 interval = qint64(TIntakeCycle::interval()) * 1000;
        const QDateTime t0 = QDateTime::currentDateTime();
        QVERIFY(!cycle.tick(t0));
        QVERIFY(!cycle.tick(t0.addMSecs(interval - 1000)));
        const QDateTime early = t0.addMSecs(interval - TIntakeCycle::kIntervalToleranceMs / 2);
        QVERIFY(cycle.tick(early));
        QCOMPARE(cycle.lastUpdate(), early.toMSecsSinceEpoch());
        QVERIFY(!cycle.tick(early.addMSecs(interval - 2 * TIntakeCycle::kIntervalToleranceMs)));
        QVERIFY(cycle.tick(early.addMSecs(interval)));
        QCOMPARE(cycle.lastUpdate(), early.addMSecs(interval).toMSecsSinceEpoch());
    }

    // The list lines of a written order, from its values alone: the header with and
    // without a waiter, the quantity by unit, the note, a part of a composition (not
    // listed) and a product the lookup did not find.
    void listLines_data()
    {
        QTest::addColumn<QString>("waiter");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("note");
        QTest::addColumn<double>("qde");
        QTest::addColumn<int>("subItem");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QStringList>("lines");
        const QString header = QStringLiteral("01.234 10:05 JOÃO");
        QTest::newRow("unit item") << "JOÃO" << "UN" << "" << 2.0 << 0 << true
                                   << QStringList{header, QStringLiteral("007 PICANHA\t45,90\t2\tUN\t91,80")};
        QTest::newRow("no waiter") << "" << "UN" << "" << 2.0 << 0 << true
                                   << QStringList{QStringLiteral("01.234 10:05"), QStringLiteral("007 PICANHA\t45,90\t2\tUN\t91,80")};
        QTest::newRow("fraction of a unit") << "JOÃO" << "UN" << "" << 0.335 << 0 << true
                                            << QStringList{header, QStringLiteral("007 PICANHA\t45,90\t0,34\tUN\t15,38")};
        QTest::newRow("thousands") << "JOÃO" << "UN" << "" << 1200.0 << 0 << true
                                   << QStringList{header, QStringLiteral("007 PICANHA\t45,90\t1.200\tUN\t55.080,00")};
        QTest::newRow("weighed, with note") << "JOÃO" << "KG" << "ao ponto" << 1.5 << 0 << true
                                            << QStringList{header, QStringLiteral("007 PICANHA (ao ponto)\t45,90\t1,500\tKG\t68,85")};
        QTest::newRow("volume unit in any case") << "JOÃO" << " lt " << "" << 0.25 << 0 << true
                                                 << QStringList{header, QStringLiteral("007 PICANHA\t45,90\t0,250\t lt \t11,48")};
        QTest::newRow("part of a composition") << "JOÃO" << "KG" << "" << 1.0 << 2 << true << QStringList{header};
        QTest::newRow("product not found") << "JOÃO" << "KG" << "" << 2.0 << 0 << false
                                           << QStringList{header, QStringLiteral("007 \t45,90\t2\t\t91,80")};
    }
    void listLines()
    {
        QFETCH(QString, waiter);
        QFETCH(QString, unit);
        QFETCH(QString, note);
        QFETCH(double, qde);
        QFETCH(int, subItem);
        QFETCH(bool, known);
        QFETCH(QStringList, lines);
        TInfoPedido_Produto it;
        it.AItem = 1;
        it.ASubItem = qint16(subItem);
        it.AProduto = 7;
        it.AQDE = qde;
        it.APreco = Currency::fromDouble(45.90);
        it.APrecoTotal = (it.APreco * qde).roundedTo(2, true);
        it.AObservacoes = note;
        QHash<qint32, TInfoProduto> products;
        if (known) {
            TInfoProduto &p = products[7];
            p.Codigo = 7;
            p.Descricao = QStringLiteral("PICANHA");
            p.UN = unit;
        }
        const QDateTime now(QDate(2026, 3, 9), QTime(10, 5));
        QCOMPARE(OrderListLines(QStringLiteral("#,#00,000"), 1234, now, waiter, {it}, products), lines);
    }
};

QTEST_GUILESS_MAIN(TstIntake)
#include "tst_intake.moc"
