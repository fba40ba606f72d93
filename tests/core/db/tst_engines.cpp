// Both database engines the program runs on are reachable from the tests and keep
// Portuguese identifiers and text intact.
#include "testdb.h"

#include "core/db/connection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sys/stat.h>

class TstEngines : public QObject {
    Q_OBJECT
private slots:
    // The embedded database holds the users' password hashes: a new one, its WAL and its
    // shared-memory file are readable by their owner only, whatever the umask.
    void newSqliteDatabaseIsOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("novo.db"));
        const mode_t oldMask = ::umask(0);
        {
            TConnection c(QStringLiteral("cnModo"));
            c.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + path);
            c.open();
            QSqlQuery q(c.database());
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO T VALUES (1)")));
            for (const QString &f : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
                QVERIFY2(QFileInfo::exists(f), qPrintable(f));
                QCOMPARE(QFileInfo(f).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                         QFileDevice::Permissions());
            }
            c.close();
        }
        ::umask(oldMask);
    }

    void roundTrip_data()
    {
        TestDb::addEngineColumn();
        TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kSqlite));
        TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kPostgres));
    }
    void roundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        QTemporaryDir dir;
        {
            QSqlDatabase db = TestDb::openRaw(engine, QStringLiteral("rt"), dir, QStringLiteral("tst_engines"));
            QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("CREATE TABLE Lançamentos (Código INTEGER PRIMARY KEY, Descrição VARCHAR(40))")),
                     qPrintable(q.lastError().text()));
            QVERIFY(q.prepare(QStringLiteral("INSERT INTO Lançamentos (Código, Descrição) VALUES (:p1, :p2)")));
            q.bindValue(QStringLiteral(":p1"), 10001);
            q.bindValue(QStringLiteral(":p2"), QStringLiteral("O'Brien; -- pão"));
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            QVERIFY(q.exec(QStringLiteral("SELECT Código, Descrição FROM Lançamentos")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 10001);
            QCOMPARE(q.value(1).toString(), QStringLiteral("O'Brien; -- pão"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rt"));
    }
};

QTEST_GUILESS_MAIN(TstEngines)
#include "tst_engines.moc"
