// Both database engines the program runs on are reachable from the tests and keep
// Portuguese identifiers and text intact.
#include "testdb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

// Each engine row opens a raw connection, creates a table whose name and columns carry accents,
// inserts one row through a prepared statement and reads it back unchanged.
class TstEngines : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() { AddEngines(); }
    void roundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        {
            // The inner block ends db and q before removeDatabase at the end of the method,
            // because Qt warns when a connection is removed while a QSqlDatabase handle to it is
            // still alive.
            QSqlDatabase db = TestDb::openRaw(engine, QStringLiteral("rt"), dir, QStringLiteral("tst_engines"));
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("CREATE TABLE Lançamentos (Código INTEGER PRIMARY KEY, Descrição VARCHAR(40))")),
                     qPrintable(q.lastError().text()));
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO Lançamentos (Código, Descrição) VALUES (:p1, :p2)")));
            q.bindValue(QStringLiteral(":p1"), 10001);
            // The bound text holds a quote, a semicolon and a "--" marker, so the readback on the
            // next lines only matches if the value travelled as a parameter and was not spliced
            // into the SQL.
            q.bindValue(QStringLiteral(":p2"), QStringLiteral("O'Brien; -- pão"));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            QVERIFY(q.exec(QStringLiteral("SELECT Código, Descrição FROM Lançamentos")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 10001);
            QCOMPARE(q.value(1).toString(), QStringLiteral("O'Brien; -- pão"));
            db.close();
        }
        // Removes the connection name "rt" so the next data row can register it again.
        QSqlDatabase::removeDatabase(QStringLiteral("rt"));
    }
};

QTEST_GUILESS_MAIN(TstEngines)
#include "tst_engines.moc"
