// Stay charges on a small restaurant with rooms, with the clock of the checks held by the
// test: the units due for hourly and daily stay products as time passes (including the
// catch-up of a check that comes late and the seconds that do not count), what is never
// charged (other kinds, no interval, issued bills, other units, a stay product not on
// the bill), the order and item a charge writes (price, rounding, tax fields), the gates
// (once a minute, no connection number, kind inactive, a live claim elsewhere, a dead or
// own claim taken over), and a posting that fails: the others go on, no order is left
// without its item, and the claim is released.
#include "restaurantfixture.h"

#include "core/db/registration.h"
#include "core/printing/stays.h"

#include <QtTest>
#include <cstdio>
#include <unistd.h>

namespace {

// Name given to the fixture for this test's database.
const QString kPg = QStringLiteral("tst_stays");

// Product codes created by Stays. kSemIntervalo has Permanência_Intervalo 0.
enum Produto : int {
    kHora = 401,      // kind 3, every hour, grace 00:15
    kDiaria = 402,    // kind 7, every day, reference 12:00
    kOutroTipo = 403, // kind 5: charges nothing
    kSemIntervalo = 404,
    kNaoServico = 405,   // Permanência 1 but product kind "N"
};

// Returns an invalid QDateTime for any other layout, such as the ISO "T" form.
QDateTime At(const QString &text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// What this process writes to stderr while it lives (the log lines).
class StderrCapture {
public:
    // Flushes before duplicating so output already buffered goes to the real stderr. Descriptor 2
    // is then pointed at the temporary file until the destructor puts the saved descriptor back.
    StderrCapture()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        // Creates the file so that its handle exists for dup2.
        m_file.open();
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    QString text()
    {
        // Flushes, then reads through a separate QFile, so the text includes everything written up
        // to this call.
        std::fflush(stderr);
        QFile f(m_file.fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

private:
    // QTemporaryFile removes the file when the capture is destroyed.
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The restaurant with rooms 201 and 202 (kind Apartamentos, code 2), stay products and
// this process's connection registered. The clock of the checks is `now`.
class Stays : public RestaurantFixture {
public:
    // Registers this process's connection, because a check without a connection number returns
    // NoConnection (see gates). The clock is installed before ResetStayCharges, so every check
    // reads `now`. The lambda reads `now` on each call, so tests move time just by assigning to
    // it.
    Stays(const QString &engine) : RestaurantFixture(engine, kPg)
    {
        registerConnection();
        for (int room : {201, 202})
            exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, ?, 2, 0)"), {room});
        stayProduct(kHora, QStringLiteral("S"), 3, 1, QTime(0, 15), QTime(0, 0), QStringLiteral("25"));
        stayProduct(kDiaria, QStringLiteral("S"), 7, 1, QTime(0, 0), QTime(12, 0), QStringLiteral("180"));
        stayProduct(kOutroTipo, QStringLiteral("S"), 5, 1, QTime(0, 0), QTime(0, 0), QStringLiteral("10"));
        stayProduct(kSemIntervalo, QStringLiteral("S"), 3, 0, QTime(0, 0), QTime(0, 0), QStringLiteral("10"));
        stayProduct(kNaoServico, QStringLiteral("N"), 3, 1, QTime(0, 0), QTime(0, 0), QStringLiteral("10"));
        SetStayClockForTest([this] { return now; });
        ResetStayCharges();
    }
    ~Stays()
    {
        // Clears the clock and the charge state, and zeroes the connection number set by
        // registration, so the next test starts from a fresh process state.
        SetStayClockForTest({});
        ResetStayCharges();
        AppState.ConnectionID = 0;
    }

    // A bill of a room opened at `opened`; returns its code.
    qint64 room(qint64 code, int atendimento, const QDateTime &opened, int unidade = 1, bool emitida = false)
    {
        // A bill of type 18. DataDeEmissão stays NULL unless `emitida` is set, in which case it is
        // `opened` plus one hour, which marks the bill as issued.
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDaInclusão, DataDeEmissão)"
                            " VALUES (?, 18, ?, ?, '0', ?, ?)"),
             {code, atendimento, unidade, opened, emitida ? QVariant(opened.addSecs(3600)) : QVariant()});
        return code;
    }
    // An order on the bill with one item of the product.
    void item(qint64 bill, int produto, double qde, double fator = 1)
    {
        // Writes a new order, then takes MAX(Código) as its code. That is only correct while
        // nothing else inserts orders during the test.
        exec(QStringLiteral("INSERT INTO Pedidos (Lançamento, Natureza, Unidade, Status) VALUES (?, -1, 1, 0)"), {bill});
        const qint64 pedido = DbToInt64(value(QStringLiteral("SELECT MAX(Código) FROM Pedidos")));
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Fator, Setor, Status)"
                            " VALUES (?, 1, 0, ?, ?, ?, 3, 0)"),
             {pedido, produto, qde, fator});
    }
    // Units of the product on the bill.
    double charged(qint64 bill, int produto)
    {
        // Sums QDE times Fator over every order of the bill, so units keyed in and units posted by
        // checks count alike. COALESCE makes a bill without the product read 0.
        return DbToDouble(value(QStringLiteral("SELECT COALESCE(SUM(R.QDE * R.Fator), 0) FROM Pedidos P JOIN Pedidos_Produtos R"
                                               " ON P.Código = R.Pedido WHERE (P.Lançamento = ?) AND (R.Produto = ?)"),
                                {bill, produto}));
    }
    // One check at `when`, the gate of the last one forgotten.
    TStayCheckResult checkAt(const QDateTime &when)
    {
        // Forgets the last check so the once-a-minute gate cannot turn this call into NotDue.
        // onceAMinute calls LancaPermanencias directly to test that gate.
        now = when;
        ForgetLastStayCheck();
        return LancaPermanencias();
    }
    // Reads the claim key for computer 0 by its full path. The tests treat 0 as free and expect it
    // after every completed check.
    qint64 claim() { return DbToInt64(value(QStringLiteral("SELECT ValorReal FROM vwComputadoresConfigs WHERE (ComputadorID = 0)"
                                                             " AND (Chave = ?)"),
                                            {QStringLiteral("\\UNIDADE_01\\Permanência\\Conexão")})); }
    void setClaim(qint64 holder) { writeConfigInteger(StayClaimSection(1), kStayClaimName, holder); }

    // Another process's connection on this database, registered (alive while it is open).
    qint64 otherConnection()
    {
        // Opens a second connection to the same database. It is made the default only around
        // RegisterConnection, so the registration belongs to it, and the default is restored
        // afterwards. m_other keeps it open, which keeps the claim holder alive.
        m_other = std::make_unique<TConnection>(QStringLiteral("cnOutra"));
        m_other->setConnectionString(db.connectionString());
        m_other->open();
        TConnection *mine = DefaultConnection();
        SetDefaultConnection(m_other.get());
        TConnectionInfo info;
        info.programName = QStringLiteral("outra");
        info.osUser = QStringLiteral("tester");
        info.hostName = ThisHostName();
        const qint64 id = RegisterConnection(AppState.User.ID, AppState.ComputerID, info);
        SetDefaultConnection(mine);
        return id;
    }

    QDateTime now;

private:
    // Times are stored as date-times on 1899-12-30, so a tolerance of 00:15 is that day at 00:15.
    // Permanência is always 1, so products differ only by kind, interval, grace, reference, Tipo
    // and price.
    void stayProduct(int code, const QString &tipo, int kind, int interval, const QTime &tolerance, const QTime &reference,
                     const QString &price)
    {
        const QDate zero(1899, 12, 30);
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda, Permanência, Permanência_Tipo,"
                            " Permanência_Intervalo, Permanência_Tolerância, Permanência_Referência) VALUES (?, ?, ?, 'UN', 3, ?, 1,"
                            " ?, ?, ?, ?)"),
             {code, QStringLiteral("ESTADIA %1").arg(code), tipo, price, kind, interval, QDateTime(zero, tolerance),
              QDateTime(zero, reference)});
    }
    std::unique_ptr<TConnection> m_other;
};

// Adds the QDE of every charge in the result that targets `bill` and truncates the sum to a whole
// count.
qint64 PostedOn(const TStayCheckResult &r, qint64 bill)
{
    double q = 0;
    for (const TStayCharge &c : r.posted)
        if (c.Lancamento == bill)
            q += c.QDE;
    return qint64(q);
}

} // namespace

class TstStays : public QObject {
    Q_OBJECT
private slots:
    // One bill with the product already charged `charged` times, checked at each time in
    // turn: the units each check posts on it.
    void unitsAsTimePasses_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("produto");
        QTest::addColumn<QDateTime>("opened");
        QTest::addColumn<double>("charged");
        QTest::addColumn<int>("unidade");
        QTest::addColumn<bool>("emitida");
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<QList<int>>("posted");
        // One scenario: the product, when the bill opened, units already keyed in, the bill's
        // unit, whether it is issued, then the check times with the units each check must post.
        struct Case {
            const char *tag;
            int produto;
            const char *opened;
            double charged;
            int unidade;
            bool emitida;
            QStringList checks;
            QList<int> posted;
        };
        // Hourly, opened 10:00 with one unit keyed in: the next unit falls due at 12:15, then
        // 13:15. A check at 15:20 posts 12:15, 13:15, 14:15 and 15:15 together, which is 4. With
        // two units keyed in, 12:15 posts nothing. Daily, opened 09:00: charges at 12:01, not at
        // 12:00, and again at 12:01 the next day. Opened 15:00: nothing until 15:01 the next day.
        const QList<Case> cases{
            {"hourly: nothing before 12:15, one at 12:15, one at 13:15", kHora, "2026-03-02 10:00:00", 1, 1, false,
             {"2026-03-02 11:00:00", "2026-03-02 12:14:00", "2026-03-02 12:15:00", "2026-03-02 12:40:00", "2026-03-02 13:14:00",
              "2026-03-02 13:15:00"},
             {0, 0, 1, 0, 0, 1}},
            {"hourly: a late check posts every unit missed at once", kHora, "2026-03-02 10:00:00", 1, 1, false,
             {"2026-03-02 15:20:00", "2026-03-02 15:59:00"}, {4, 0}},
            {"hourly: seconds do not count", kHora, "2026-03-02 10:00:59", 1, 1, false,
             {"2026-03-02 12:14:59", "2026-03-02 12:15:00"}, {0, 1}},
            {"hourly: two units keyed in cover the second hour", kHora, "2026-03-02 10:00:00", 2, 1, false,
             {"2026-03-02 12:15:00", "2026-03-02 13:15:00"}, {0, 1}},
            {"daily opened before the reference: second day after 12:00", kDiaria, "2026-03-02 09:00:00", 1, 1, false,
             {"2026-03-02 11:59:00", "2026-03-02 12:00:00", "2026-03-02 12:01:00", "2026-03-03 12:00:00", "2026-03-03 12:01:00"},
             {0, 0, 1, 0, 1}},
            {"daily opened after the reference: second day after 15:00 of the next day", kDiaria, "2026-03-02 15:00:00", 1, 1,
             false, {"2026-03-02 15:01:00", "2026-03-03 12:01:00", "2026-03-03 15:00:00", "2026-03-03 15:01:00"}, {0, 0, 0, 1}},
            {"another stay kind is never charged", kOutroTipo, "2026-03-02 10:00:00", 1, 1, false,
             {"2026-03-02 12:15:00", "2026-03-05 12:15:00"}, {0, 0}},
            {"an interval of 0 is never charged", kSemIntervalo, "2026-03-02 10:00:00", 1, 1, false,
             {"2026-03-02 12:15:00", "2026-03-05 12:15:00"}, {0, 0}},
            {"a product that is not of kind S is never charged", kNaoServico, "2026-03-02 10:00:00", 1, 1, false,
             {"2026-03-05 12:15:00"}, {0}},
            {"an issued bill is never charged", kHora, "2026-03-02 10:00:00", 1, 1, true, {"2026-03-05 12:15:00"}, {0}},
            {"a bill of another unit is never charged", kHora, "2026-03-02 10:00:00", 1, 2, false, {"2026-03-05 12:15:00"}, {0}},
            {"a stay product not yet on the bill is never charged", kHora, "2026-03-02 10:00:00", 0, 1, false,
             {"2026-03-05 12:15:00"}, {0}},
        };
        // Every scenario runs on both engines, tagged "engine: scenario".
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const Case &c : cases)
                QTest::addRow("%s: %s", engine, c.tag)
                    << QString::fromLatin1(engine) << c.produto << At(QString::fromLatin1(c.opened)) << c.charged << c.unidade
                    << c.emitida << c.checks << c.posted;
    }
    void unitsAsTimePasses()
    {
        QFETCH(QString, engine);
        QFETCH(int, produto);
        QFETCH(QDateTime, opened);
        QFETCH(double, charged);
        QFETCH(int, unidade);
        QFETCH(bool, emitida);
        QFETCH(QStringList, checks);
        QFETCH(QList<int>, posted);
        BRENVO_REQUIRE_ENGINE(engine);
        Stays s(engine);
        const qint64 bill = s.room(10001, 201, opened, unidade, emitida);
        // Another product on the bill, so the sums show only the stay product is counted.
        s.item(bill, 102, 2);   // something else on the bill
        if (charged > 0)
            s.item(bill, produto, charged);
        double total = charged;
        for (int i = 0; i < checks.size(); ++i) {
            const TStayCheckResult r = s.checkAt(At(checks.at(i)));
            QCOMPARE(r.state, TStayCheckResult::Checked);
            QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.join(QLatin1Char('\n'))));
            QCOMPARE(PostedOn(r, bill), qint64(posted.at(i)));
            // The running total must match the database after each check, so no posting may be
            // lost or doubled.
            total += posted.at(i);
            QCOMPARE(s.charged(bill, produto), total);
        }
        // Each check that runs releases its claim.
        QCOMPARE(s.claim(), 0);
    }

    // The order and item of a charge: a new order of the sale on the bill, one item
    // priced by the service's price, the total brought to cents by the rounding key, and
    // the tax fields by the first letter of the product's Tributação.
    void postedOrderAndItem_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("arredondar");
        QTest::addColumn<QString>("tributacao");
        // 3 x 12.3456 = 37.0368, or 370368 raw. Truncated to cents this is 37.03 (370300), and
        // rounded it is 37.04 (370400).
        QTest::addColumn<qint64>("total");    // raw ten-thousandths of 3 x 12.3456
        QTest::addColumn<double>("icms");
        QTest::addColumn<double>("iss");
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::addRow("%s: truncated, ICMS", engine) << QString::fromLatin1(engine) << false << QStringLiteral("C1")
                                                          << qint64(370300) << 18.0 << 0.0;
            QTest::addRow("%s: rounded, ISS", engine) << QString::fromLatin1(engine) << true << QStringLiteral("S")
                                                       << qint64(370400) << 0.0 << 18.0;
            QTest::addRow("%s: other taxation", engine) << QString::fromLatin1(engine) << true << QStringLiteral("I")
                                                         << qint64(370400) << 0.0 << 0.0;
        }
    }
    void postedOrderAndItem()
    {
        QFETCH(QString, engine);
        QFETCH(bool, arredondar);
        QFETCH(QString, tributacao);
        QFETCH(qint64, total);
        QFETCH(double, icms);
        QFETCH(double, iss);
        BRENVO_REQUIRE_ENGINE(engine);
        // Opened 10:00 with one unit keyed in and checked at 14:15: the units of 12:15, 13:15 and
        // 14:15 are due, so one charge of QDE 3.0.
        Stays s(engine);
        // The rounding key chooses between truncated and rounded cents.
        s.writeConfigInteger(kSecConfiguracoes, QStringLiteral("Arredondar"), arredondar ? 1 : 0);
        s.exec(QStringLiteral("UPDATE Produtos SET PreçoDeVenda = 12.3456, Tributação = ?, Alíquota = 18 WHERE Código = ?"),
               {tributacao, int(kHora)});
        const qint64 bill = s.room(10001, 201, At(QStringLiteral("2026-03-02 10:00:00")));
        s.item(bill, kHora, 1);
        const TStayCheckResult r = s.checkAt(At(QStringLiteral("2026-03-02 14:15:00")));
        QCOMPARE(r.posted.size(), 1);
        const TStayCharge &c = r.posted.first();
        QCOMPARE(c.QDE, 3.0);
        QCOMPARE(c.PrecoTotal.raw(), total);

        const QVariantList order = s.value(QStringLiteral("SELECT Lançamento, Natureza, Unidade, Status, DataDaRequisição,"
                                                          " DataDaEntrega FROM Pedidos WHERE Código = ?"),
                                           {c.Pedido})
                                       .toList();
        // The new order belongs to the bill with Natureza -1, unit 1 and status 0. Its delivery
        // time equals its request time.
        QCOMPARE(DbToInt64(order.at(0)), bill);
        QCOMPARE(DbToInt(order.at(1)), -1);
        QCOMPARE(DbToInt(order.at(2)), 1);
        QCOMPARE(DbToInt(order.at(3)), 0);
        QVERIFY(DbToDateTime(order.at(4)).isValid());
        QCOMPARE(DbToDateTime(order.at(5)), DbToDateTime(order.at(4)));

        QCOMPARE(s.count(QStringLiteral("Pedidos_Produtos"), QStringLiteral("Pedido = ?"), {c.Pedido}), 1);
        const QVariantList it = s.value(QStringLiteral("SELECT Item, SubItem, Produto, Setor, QDE, Fator, Preço, PreçoTotal,"
                                                       " Tributação, ICMS, ISS, Status FROM Pedidos_Produtos WHERE Pedido = ?"),
                                        {c.Pedido})
                                    .toList();
        QCOMPARE(DbToInt(it.at(0)), 1);
        QCOMPARE(DbToInt(it.at(1)), 0);
        QCOMPARE(DbToInt(it.at(2)), int(kHora));
        QCOMPARE(DbToInt(it.at(3)), 3);
        QCOMPARE(DbToDouble(it.at(4)), 3.0);
        QCOMPARE(DbToDouble(it.at(5)), 1.0);
        // The unit price is kept at full precision (12.3456). Only the total is brought to cents,
        // and Tributação keeps just its first letter.
        QCOMPARE(DbToCurrency(it.at(6)).raw(), qint64(123456));
        QCOMPARE(DbToCurrency(it.at(7)).raw(), total);
        QCOMPARE(DbToText(it.at(8)), tributacao.left(1));
        QCOMPARE(DbToDouble(it.at(9)), icms);
        QCOMPARE(DbToDouble(it.at(10)), iss);
        QCOMPARE(DbToInt(it.at(11)), 0);
    }

    // What keeps a check from running, and what lets it take over a claim.
    void gates_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("posted");
        QTest::addColumn<bool>("claimKept");   // the key holds what the setup put there
        // Every row checks a bill opened 10:00 with one unit keyed in at 12:15, so a check that
        // runs posts exactly 1.
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString e = QString::fromLatin1(engine);
            QTest::addRow("%s: free", engine) << e << QString() << int(TStayCheckResult::Checked) << 1 << false;
            QTest::addRow("%s: kind inactive", engine) << e << QStringLiteral("inactive") << int(TStayCheckResult::KindInactive)
                                                       << 0 << true;
            QTest::addRow("%s: no connection number", engine) << e << QStringLiteral("unregistered")
                                                              << int(TStayCheckResult::NoConnection) << 0 << true;
            QTest::addRow("%s: live claim elsewhere", engine) << e << QStringLiteral("live")
                                                             << int(TStayCheckResult::ClaimedElsewhere) << 0 << true;
            QTest::addRow("%s: dead claim taken over", engine) << e << QStringLiteral("dead") << int(TStayCheckResult::Checked)
                                                               << 1 << false;
            QTest::addRow("%s: own claim left behind", engine) << e << QStringLiteral("own") << int(TStayCheckResult::Checked)
                                                               << 1 << false;
        }
    }
    // The "inactive" row switches off kind 2, the kind of the rooms. A live claim belongs to a
    // registered, open connection. A dead claim names a connection 1000 past this one, and an own
    // claim names this process. The last two are taken over and then released.
    void gates()
    {
        QFETCH(QString, engine);
        QFETCH(QString, setup);
        QFETCH(int, state);
        QFETCH(int, posted);
        QFETCH(bool, claimKept);
        BRENVO_REQUIRE_ENGINE(engine);
        Stays s(engine);
        const qint64 bill = s.room(10001, 201, At(QStringLiteral("2026-03-02 10:00:00")));
        s.item(bill, kHora, 1);
        qint64 holder = 0;
        if (setup == QLatin1String("inactive"))
            s.writeConfigText(SecaoDosAtendimentos(1), QStringLiteral("2"), QStringLiteral("ATIVO=0;PREÇO=1"));
        else if (setup == QLatin1String("unregistered"))
            AppState.ConnectionID = 0;
        else if (setup == QLatin1String("live"))
            holder = s.otherConnection();
        else if (setup == QLatin1String("dead"))
            holder = AppState.ConnectionID + 1000;   // no such connection
        else if (setup == QLatin1String("own"))
            holder = AppState.ConnectionID;
        // Free, inactive and unregistered leave the key untouched, so claimKept expects it still
        // at 0.
        if (holder)
            s.setClaim(holder);
        const TStayCheckResult r = s.checkAt(At(QStringLiteral("2026-03-02 12:15:00")));
        QCOMPARE(int(r.state), state);
        QCOMPARE(int(PostedOn(r, bill)), posted);
        QCOMPARE(s.charged(bill, kHora), 1.0 + posted);
        QCOMPARE(s.claim(), claimKept ? holder : 0);
        // A refused check names the live connection that holds the work.
        if (setup == QLatin1String("live"))
            QCOMPARE(r.claimHolder, holder);
    }

    // At most one check a minute per process, on the clock of the checks; a process that
    // found the work claimed elsewhere also waits its minute.
    void onceAMinute_data() { AddEngines(); }
    // 12:00 runs and posts nothing. 12:15 runs without forgetting the gate because the last run
    // was 15 minutes earlier, and posts 1. 12:15:59 is less than a minute later, so NotDue. A
    // ClaimedElsewhere at 12:16 also counts as the minute's check, so 12:16:30 is NotDue even with
    // the claim freed. 13:16 posts the 13:15 unit.
    void onceAMinute()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Stays s(engine);
        const qint64 bill = s.room(10001, 201, At(QStringLiteral("2026-03-02 10:00:00")));
        s.item(bill, kHora, 1);
        QCOMPARE(s.checkAt(At(QStringLiteral("2026-03-02 12:00:00"))).state, TStayCheckResult::Checked);
        s.now = At(QStringLiteral("2026-03-02 12:15:00"));
        QCOMPARE(LancaPermanencias().state, TStayCheckResult::Checked);
        QCOMPARE(s.charged(bill, kHora), 2.0);
        s.now = At(QStringLiteral("2026-03-02 12:15:59"));
        QCOMPARE(LancaPermanencias().state, TStayCheckResult::NotDue);

        const qint64 other = s.otherConnection();
        s.setClaim(other);
        s.now = At(QStringLiteral("2026-03-02 12:16:00"));
        QCOMPARE(LancaPermanencias().state, TStayCheckResult::ClaimedElsewhere);
        s.setClaim(0);
        s.now = At(QStringLiteral("2026-03-02 12:16:30"));
        QCOMPARE(LancaPermanencias().state, TStayCheckResult::NotDue);
        s.now = At(QStringLiteral("2026-03-02 13:16:00"));
        QCOMPARE(LancaPermanencias().state, TStayCheckResult::Checked);
        QCOMPARE(s.charged(bill, kHora), 3.0);
    }

    // A posting that fails is reported and rolled back whole (no order without its
    // item); the other bills are charged; a product without interval is said once; the
    // claim is free afterwards, also when the reading itself fails.
    void failuresStayContained_data() { AddEngines(); }
    // Three bills: hourly, daily, and one without interval. A trigger rejects every item of
    // product 402, so each daily posting fails inside the check. Each of the two successful hourly
    // postings leaves one order, hence ordersBefore + 2. The 13:15 check posts 2 units at once,
    // and no order is left without an item.
    void failuresStayContained()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Stays s(engine);
        const qint64 hourly = s.room(10001, 201, At(QStringLiteral("2026-03-02 10:00:00")));
        s.item(hourly, kHora, 1);
        const qint64 daily = s.room(10002, 202, At(QStringLiteral("2026-03-02 09:00:00")));
        s.item(daily, kDiaria, 1);
        const qint64 noInterval = s.room(10003, 201, At(QStringLiteral("2026-03-02 09:00:00")));
        s.item(noInterval, kSemIntervalo, 1);
        // Items of the daily product cannot be written.
        if (s.db.sqlite()) {
            // SQLite aborts the insert from the trigger's WHEN clause. PostgreSQL needs a trigger
            // function that raises.
            s.exec(QStringLiteral("CREATE TRIGGER tFalha BEFORE INSERT ON Pedidos_Produtos WHEN NEW.Produto = 402 "
                                  "BEGIN SELECT RAISE(ABORT, 'item recusado'); END"));
        } else {
            s.exec(QStringLiteral("CREATE FUNCTION falha() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'item recusado'; END $$ "
                                  "LANGUAGE plpgsql"));
            s.exec(QStringLiteral("CREATE TRIGGER tFalha BEFORE INSERT ON Pedidos_Produtos FOR EACH ROW WHEN (NEW.Produto = 402) "
                                  "EXECUTE FUNCTION falha()"));
        }
        const qint64 ordersBefore = s.count(QStringLiteral("Pedidos"));
        // Starts capturing only after setup, so the log counts cover just the two checks.
        StderrCapture log;
        const TStayCheckResult first = s.checkAt(At(QStringLiteral("2026-03-02 13:15:00")));
        const TStayCheckResult second = s.checkAt(At(QStringLiteral("2026-03-02 14:15:00")));
        const QString text = log.text();

        QCOMPARE(PostedOn(first, hourly), qint64(2));
        QCOMPARE(PostedOn(second, hourly), qint64(1));
        QCOMPARE(PostedOn(first, daily), qint64(0));
        QCOMPARE(first.errors.size(), 1);
        QVERIFY2(first.errors.first().contains(QStringLiteral("item recusado")), qPrintable(first.errors.first()));
        QCOMPARE(s.charged(daily, kDiaria), 1.0);
        QCOMPARE(s.count(QStringLiteral("Pedidos")), ordersBefore + 2);
        QCOMPARE(s.count(QStringLiteral("Pedidos"), QStringLiteral("Código NOT IN (SELECT Pedido FROM Pedidos_Produtos)")), 0);
        QCOMPARE(s.claim(), 0);
        // Said once each, however many checks meet them.
        QCOMPARE(text.count(QStringLiteral("não tem intervalo de cobrança")), 1);
        QCOMPARE(text.count(QStringLiteral("não lançada")), 1);

        // The reading fails: the error reaches the caller and the claim is free again.
        s.exec(QStringLiteral("ALTER TABLE Produtos RENAME TO ProdutosFora"));
        bool raised = false;
        try {
            s.checkAt(At(QStringLiteral("2026-03-02 15:15:00")));
        } catch (const EBrenvo &) {
            raised = true;
        }
        QVERIFY(raised);
        s.exec(QStringLiteral("ALTER TABLE ProdutosFora RENAME TO Produtos"));
        QCOMPARE(s.claim(), 0);
    }

    // The simulated clock of the service test: well-formed values only.
    void simulatedClock_data()
    {
        // Layout: start; anchorMs; factor; end. A string is invalid if the end is before the
        // start, the factor is 0, a part is missing or the start is not a date.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("well formed") << QStringLiteral("2026-03-02T08:00:00;1700000000000;600;2026-03-03T08:00:00") << true;
        QTest::newRow("end before start") << QStringLiteral("2026-03-02T08:00:00;1700000000000;600;2026-03-01T08:00:00") << false;
        QTest::newRow("factor 0") << QStringLiteral("2026-03-02T08:00:00;1700000000000;0;2026-03-03T08:00:00") << false;
        QTest::newRow("missing part") << QStringLiteral("2026-03-02T08:00:00;1700000000000;600") << false;
        QTest::newRow("not a date") << QStringLiteral("ontem;1700000000000;600;2026-03-03T08:00:00") << false;
    }
    void simulatedClock()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // Only a valid result is checked field by field. An invalid one must just report valid as
        // false.
        const TStaySimulatedClock c = ParseStaySimulatedClock(text);
        QCOMPARE(c.valid, valid);
        if (valid) {
            QCOMPARE(c.factor, qint64(600));
            QCOMPARE(c.anchorMs, qint64(1700000000000));
            QCOMPARE(c.start, At(QStringLiteral("2026-03-02 08:00:00")));
        }
    }
};

// Runs the slots under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TstStays)
#include "tst_stays.moc"
