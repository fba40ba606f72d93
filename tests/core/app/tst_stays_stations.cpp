// Two running brenvod services of one unit on PostgreSQL charge the rooms of the demo
// restaurant through a simulated day (BRENVO_TEST_STAY_CLOCK: a day in about 30 seconds,
// both services on the same simulated clock, each offering the check every 50 ms). At the
// end every room holds exactly the units its stay product owes at the end of the day:
// no unit posted twice by two services that looked at the same moment, none missed; every
// posted order has its one item, and the claim key is free.
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "testdb.h"
#include "testsupport.h"

#include <QDateTime>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-27");
constexpr int kDiaria = 401;   // the demo's daily rate: every day from 12:00
constexpr int kHora = 402;     // the demo's hour: every hour after 15 minutes of grace
constexpr qint64 kFactor = 2880;   // a simulated day in 30 real seconds

QString Bin() { return qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"); }

QDateTime At(const QString &text) { return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm")); }

} // namespace

class TstStaysStations : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_cs;
    std::unique_ptr<TConnection> m_db;

    QProcessEnvironment env(const QString &clock = QString()) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *v : {"JOURNAL_STREAM", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            e.remove(QString::fromLatin1(v));
        e.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        e.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        e.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        if (!clock.isEmpty())
            e.insert(QStringLiteral("BRENVO_TEST_STAY_CLOCK"), clock);
        return e;
    }
    QString ini() const { return m_dir.filePath(QStringLiteral("System.ini")); }
    QVariant value(const QString &sql, const QVariantList &params = {}) { return QueryValues(m_db.get(), sql, params); }
    void exec(const QString &sql, const QVariantList &params = {}) { ExecSQL(m_db.get(), sql, params, 0); }

    // A room's bill opened at `opened` with one unit of the stay product keyed in.
    void room(qint64 code, int atendimento, const QDateTime &opened, int produto)
    {
        exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDaInclusão)"
                            " VALUES (:p1, 18, :p2, 1, '0', :p3)"),
             {code, atendimento, opened});
        exec(QStringLiteral("INSERT INTO Pedidos (Lançamento, Natureza, Unidade, Status) VALUES (:p1, -1, 1, 0)"), {code});
        const qint64 pedido = DbToInt64(value(QStringLiteral("SELECT MAX(Código) FROM Pedidos")));
        exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Fator, Setor, Status)"
                            " VALUES (:p1, 1, 0, :p2, 1, 1, 1, 0)"),
             {pedido, produto});
    }
    double charged(qint64 bill, int produto)
    {
        return DbToDouble(value(QStringLiteral("SELECT COALESCE(SUM(R.QDE * R.Fator), 0) FROM Pedidos P JOIN Pedidos_Produtos R"
                                               " ON P.Código = R.Pedido WHERE (P.Lançamento = :p1) AND (R.Produto = :p2)"),
                                {bill, produto}));
    }

private slots:
    void twoServicesChargeEachUnitOnce()
    {
        BRENVO_REQUIRE_ENGINE(QString::fromLatin1(TestDb::kPostgres));
        QVERIFY(m_dir.isValid());
        m_cs = TestDb::freshPostgresDatabase(QStringLiteral("tst_stays_stations"));
        {
            QSettings s(ini(), QSettings::IniFormat);
            s.setValue(QStringLiteral("AppInfo/NetFileDir"), m_dir.path());
            s.setValue(QStringLiteral("ADOConnection/ConnectionString"), m_cs);
        }
        {
            QProcess init;
            init.setProcessEnvironment(env());
            init.start(Bin(), {QStringLiteral("--config"), ini(), QStringLiteral("--init-db"), QStringLiteral("--demo")});
            QVERIFY(init.waitForFinished(120000));
            QVERIFY2(init.exitCode() == 0, init.readAllStandardError().constData());
        }
        m_db = std::make_unique<TConnection>(QStringLiteral("cnTeste"));
        m_db->setConnectionString(m_cs);
        m_db->open();

        // The simulated day: 08:00 to 08:00 of the next day.
        const QDateTime start = At(QStringLiteral("2026-03-02 08:00"));
        const QDateTime end = At(QStringLiteral("2026-03-03 08:00"));
        room(10001, 201, At(QStringLiteral("2026-03-02 08:00")), kHora);
        room(10002, 202, At(QStringLiteral("2026-03-02 09:00")), kDiaria);
        room(10003, 203, At(QStringLiteral("2026-03-02 20:30")), kHora);

        // Both services up before the simulated day begins.
        const qint64 anchor = QDateTime::currentMSecsSinceEpoch() + 10000;
        const QString clock = QStringLiteral("%1;%2;%3;%4")
                                  .arg(start.toString(Qt::ISODate))
                                  .arg(anchor)
                                  .arg(kFactor)
                                  .arg(end.toString(Qt::ISODate));
        std::unique_ptr<QProcess> services[2];
        QString logs[2];
        for (int i = 0; i < 2; ++i) {
            services[i] = std::make_unique<QProcess>();
            services[i]->setProcessEnvironment(env(clock));
            services[i]->start(Bin(), {QStringLiteral("--config"), ini()});
            QVERIFY2(WaitForLogText(*services[i], QStringLiteral("serviço iniciado"), &logs[i]), qPrintable(logs[i]));
        }
        const qint64 dayMs = start.msecsTo(end) / kFactor;
        while (QDateTime::currentMSecsSinceEpoch() < anchor + dayMs + 4000) {
            QTest::qWait(200);
            for (int i = 0; i < 2; ++i) {
                logs[i] += QString::fromLocal8Bit(services[i]->readAllStandardError());
                QVERIFY2(services[i]->state() == QProcess::Running, qPrintable(logs[i]));
            }
        }
        for (int i = 0; i < 2; ++i) {
            services[i]->terminate();
            QVERIFY(services[i]->waitForFinished(30000));
            logs[i] += QString::fromLocal8Bit(services[i]->readAllStandardError());
            QVERIFY2(logs[i].contains(QStringLiteral("relógio simulado de testes em uso")), qPrintable(logs[i]));
            QVERIFY2(!logs[i].contains(QStringLiteral("não lançada")), qPrintable(logs[i]));
        }

        // Owed at 08:00 of the next day: the hour from 08:00, after the grace, 23 units;
        // the daily rate from 09:00, its day and the day after 12:00, 2 units; the hour
        // from 20:30, 11 units.
        QCOMPARE(charged(10001, kHora), 23.0);
        QCOMPARE(charged(10002, kDiaria), 2.0);
        QCOMPARE(charged(10003, kHora), 11.0);
        const int posts = int(logs[0].count(QStringLiteral("Permanência lançada")) + logs[1].count(QStringLiteral("Permanência lançada")));
        QCOMPARE(DbToInt(value(QStringLiteral("SELECT COUNT(*) FROM Pedidos WHERE Código NOT IN (SELECT Pedido FROM Pedidos_Produtos)"))),
                 0);
        QCOMPARE(DbToInt(value(QStringLiteral("SELECT COUNT(*) FROM Pedidos")) ) - 3, posts);
        QCOMPARE(DbToInt64(value(QStringLiteral("SELECT ValorReal FROM vwComputadoresConfigs WHERE (ComputadorID = 0) AND (Chave = :p1)"),
                                 {QStringLiteral("\\UNIDADE_01\\Permanência\\Conexão")})),
                 qint64(0));
        qInfo("charges posted: %d by the first service, %d by the second",
              int(logs[0].count(QStringLiteral("Permanência lançada"))), int(logs[1].count(QStringLiteral("Permanência lançada"))));
        m_db.reset();
    }
};

QTEST_GUILESS_MAIN(TstStaysStations)
#include "tst_stays_stations.moc"
