/*
 * Helpers that let a database test run once per engine. The PostgreSQL side reads the cluster's
 * host, port and user from BRENVO_TEST_PG* variables. It drops and re-creates a named database
 * through a short-lived admin connection, then returns an ADO-style connection string, while the
 * SQLite side only builds file paths. AddEngines fills the data table, and requireEngine, through
 * BRENVO_REQUIRE_ENGINE, decides for each row whether PostgreSQL can run.
 */
#include "testdb.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <stdexcept>

namespace TestDb {

bool onCi() { return qEnvironmentVariable("CI") == QLatin1String("true"); }

bool postgresConfigured() { return !qEnvironmentVariable("BRENVO_TEST_PGHOST").isEmpty(); }

QString pgHost() { return qEnvironmentVariable("BRENVO_TEST_PGHOST"); }
// An unset, empty or non-numeric BRENVO_TEST_PGPORT reads as 0, which the GNU ?: turns into 5432.
int pgPort() { return qEnvironmentVariableIntValue("BRENVO_TEST_PGPORT") ?: 5432; }
QString pgUser()
{
    const QString u = qEnvironmentVariable("BRENVO_TEST_PGUSER");
    return u.isEmpty() ? QStringLiteral("postgres") : u;
}

// The name goes into SQL unquoted, so it must be 1 to 60 characters of lower-case ASCII letters,
// digits or underscores: "h9e2e_init" passes, "Tst" and "" fail.
static bool validDbName(const QString &name)
{
    if (name.isEmpty() || name.size() > 60)
        return false;
    // isLower also accepts non-ASCII lower-case letters such as é, hence the check against 127.
    for (QChar c : name)
        if (!(c.isLower() || c.isDigit() || c == QLatin1Char('_')) || c.unicode() > 127)
            return false;
    return true;
}

QString freshPostgresDatabase(const QString &name)
{
    if (!validDbName(name))
        throw std::runtime_error("test database names are lower-case ASCII words");
    // A UUID makes the Qt connection name unique to each call.
    const QString conn = QStringLiteral("pgadmin-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        db.setHostName(pgHost());
        db.setPort(pgPort());
        db.setUserName(pgUser());
        // The maintenance database is used because a database cannot be dropped by a connection
        // that is on it.
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open())
            throw std::runtime_error(("cannot reach the PostgreSQL test cluster: " + db.lastError().text()).toStdString());
        // DROP's result is ignored, so a missing database is fine; only CREATE's failure throws.
        QSqlQuery q(db);
        // The name was checked above; identifiers cannot be bound.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        if (!q.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name)))
            throw std::runtime_error(("CREATE DATABASE failed: " + q.lastError().text()).toStdString());
        db.close();
    }
    // The handle left scope in the block above, so Qt can remove the connection while no copy is
    // in use.
    QSqlDatabase::removeDatabase(conn);
    // For host H, port 5432, name h9e2e_init and user postgres: Provider=PostgreSQL;Data
    // Source=H:5432;Initial Catalog=h9e2e_init;User ID=postgres.
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3;User ID=%4")
        .arg(pgHost()).arg(pgPort()).arg(name, pgUser());
}

QString sqliteConnectionString(const QTemporaryDir &dir, const QString &file)
{
    return QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(dir.filePath(file));
}

QSqlDatabase openRaw(const QString &engine, const QString &connName, const QTemporaryDir &dir,
                     const QString &dbName)
{
    // On SQLite dbName names the file dbName.db in dir; on PostgreSQL it names a database that is
    // re-created empty first.
    if (engine == QLatin1String(kSqlite)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connName);
        db.setDatabaseName(dir.filePath(dbName + QStringLiteral(".db")));
        db.open();
        return db;
    }
    freshPostgresDatabase(dbName);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connName);
    db.setHostName(pgHost());
    db.setPort(pgPort());
    db.setUserName(pgUser());
    db.setDatabaseName(dbName);
    db.open();
    return db;
}

void addEngineColumn() { QTest::addColumn<QString>("engine"); }

void addEngineRow(const QString &tagPrefix, const QString &engine)
{
    QTest::newRow(qPrintable(tagPrefix + engine)) << engine;
}

bool requireEngine(const QString &engine)
{
    return engine != QLatin1String(kPostgres) || postgresConfigured();
}

} // namespace TestDb

void AddEngines()
{
    TestDb::addEngineColumn();
    // An empty prefix makes the tags exactly "sqlite" and "postgres".
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kSqlite));
    TestDb::addEngineRow(QString(), QString::fromLatin1(TestDb::kPostgres));
}
