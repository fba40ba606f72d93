// The intake cycle on a small restaurant: an order of two rows becomes one bill, one
// order and two items with the rows deleted; a second group of the same service goes on
// the same bill; unknown products are consumed without items; a bad group is reported
// while the others are taken; a row taken by another station makes the group roll back.
#include "schemadb.h"

#include "intake/intake.h"
#include "records/config.h"
#include "records/lookups.h"
#include "records/writers.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kPg = QStringLiteral("tst_intake");

void addEngines()
{
    TestDb::addEngineColumn();
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kSqlite));
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kPostgres));
}

// Unit 1 with this station (computer 5), sector 3, tables 12 and 13, the inactive
// table 50, products 101 (PICANHA, KG) and 102 (CHOPP), a waiter and the analytic
// history of type 16. No product has a printer, so no ticket is made.
class Casa {
public:
    explicit Casa(const QString &engine) : db(engine, kPg)
    {
        ResetConfiguration();
        ReleaseLookupCaches();
        ReleaseWriterCaches();
        AppState.ComputerID = 5;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda) VALUES (?, ?, ?, ?, ?, ?)"),
             {101, QStringLiteral("PICANHA"), QStringLiteral("N"), QStringLiteral("KG"), 3, QStringLiteral("45.9")});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda) VALUES (?, ?, ?, ?, ?, ?)"),
             {102, QStringLiteral("CHOPP"), QStringLiteral("N"), QStringLiteral("UN"), 3, QStringLiteral("8.5")});
        for (const QVariantList &s : {QVariantList{12, 0}, QVariantList{13, 0}, QVariantList{50, 1}})
            exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, ?, 1, ?)"), s);
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Comissão, Vendedor) VALUES ('7', 'JOÃO', 10, 1)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS', 16, 1)"));
    }
    ~Casa()
    {
        db.conn()->willExecute = nullptr;
        ReleaseWriterCaches();
        ResetConfiguration();
        ReleaseLookupCaches();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    void row(int atendimento, int produto, double qde, int vendedor = 0, const QString &cliente = QString(),
             const QString &obs = QString(), int tipo = 1)
    {
        exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente,"
                            " Observacoes) VALUES (?, 0, ?, ?, ?, ?, ?, ?)"),
             {atendimento, tipo, produto, qde, vendedor, cliente.isNull() ? QVariant() : QVariant(cliente),
              obs.isNull() ? QVariant() : QVariant(obs)});
    }
    qint64 count(const QString &table, const QString &where = QStringLiteral("1 = 1"), const QVariantList &params = {})
    {
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ") + where, params));
    }
    SchemaDb db;
};

} // namespace

class tst_intake : public QObject {
    Q_OBJECT
private slots:
    void orderOnOneBill_data() { addEngines(); }
    void orderOnOneBill()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        c.row(12, 101, 1.5, 7, QString(), QStringLiteral("ao ponto"));
        c.row(12, 102, 2, 7);
        c.row(12, 102, 1, 0);      // another waiter: a second group on the same bill
        c.row(12, 999, 1, 0, QStringLiteral("X"));   // unknown product: consumed, no item
        c.row(12, 102, 1, 0, QString(), QString(), 9);    // bill-print request, not an order
        c.row(12, 102, 1, 0, QString(), QString(), 11);   // never touched

        TIntakeCycle cycle;
        QSignalSpy listed(&cycle, &TIntakeCycle::orderListed);
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QSignalSpy icons(&cycle, &TIntakeCycle::iconIndexChanged);
        QCOMPARE(cycle.runCycle(), 3);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 1);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Atendimento = 12 AND Cliente = '0' AND Tipo = 17")), 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 3);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 2);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Tipo >= 9")), 2);
        QCOMPARE(icons.count(), 3);
        QCOMPARE(icons.at(0).at(0).toInt(), 3);
        QCOMPARE(icons.at(1).at(0).toInt(), 4);
        QCOMPARE(icons.at(2).at(0).toInt(), 2);

        // Groups come sorted by waiter: waiter 0 first (one item, then the unknown product).
        QCOMPARE(listed.count(), 3);
        const QStringList unknown = listed.at(1).at(0).toStringList();
        QCOMPARE(unknown.size(), 1);
        const QStringList joao = listed.at(2).at(0).toStringList();
        QCOMPARE(joao.size(), 3);
        QVERIFY2(joao.at(0).endsWith(QStringLiteral(" JOÃO")), qPrintable(joao.at(0)));
        QCOMPARE(joao.at(1), QStringLiteral("101 PICANHA (ao ponto)\t45,90\t1,500\tKG\t68,85"));
        QCOMPARE(joao.at(2), QStringLiteral("102 CHOPP\t8,50\t2\tUN\t17,00"));
        QCOMPARE(c.count(QStringLiteral("Pedidos"), QStringLiteral("Vendedor = 7 AND Comissão = 10")), 1);

        // An empty inbox of orders: nothing more happens.
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
    }

    void badGroupStaysInInbox_data() { addEngines(); }
    void badGroupStaysInInbox()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        c.row(50, 102, 1);     // inactive table
        c.row(77, 102, 1);     // unknown table
        c.row(13, 102, 3);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(failed.count(), 2);
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("inativo")), qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 2);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Atendimento = 13")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos"), QStringLiteral("QDE = 3")), 1);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 1);
    }

    void rowTakenByAnotherStation_data() { addEngines(); }
    void rowTakenByAnotherStation()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        c.row(12, 101, 1);
        c.row(12, 102, 1);
        const qint64 first = DbToInt64(QueryValues(QStringLiteral("SELECT MIN(Código) FROM Remoto_Pedidos"), QVariantList()));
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
        QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("Lançamento modificado por outra conexão")),
                 qPrintable(failed.at(0).at(0).toString()));
        QVERIFY(!c.db.conn()->inTransaction());
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 2);   // rolled back with the group
        // Taken by a later cycle.
        QCOMPARE(cycle.runCycle(), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 2);
    }

    // Atendimento 0: a new bill for every group, typed by the row's Tipo.
    void counterSaleBillPerGroup_data() { addEngines(); }
    void counterSaleBillPerGroup()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        c.row(0, 102, 1, 0, QString(), QString(), 6);
        c.row(0, 102, 2, 7, QStringLiteral("0001"), QString(), 6);
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 2);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Tipo = 22")), 2);
        QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Cliente = '0001'")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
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
        cycle.closing();
        QCOMPARE(cycle.lastUpdate(), TIntakeCycle::kBlocked);
    }
};

QTEST_GUILESS_MAIN(tst_intake)
#include "tst_intake.moc"
