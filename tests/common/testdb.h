#pragma once
// Test databases: every database test runs on SQLite and, whenever the private test
// cluster started by scripts/test.sh is up, on PostgreSQL. Under CI=true a test that
// needs PostgreSQL and cannot reach it fails; elsewhere it is skipped with a message.
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

namespace TestDb {

// "sqlite" or "postgres".
inline const char *kSqlite = "sqlite";
inline const char *kPostgres = "postgres";

bool onCi();
bool postgresConfigured();

// Parameters of the test cluster (from BRENVO_TEST_PG* set by scripts/test.sh).
QString pgHost();   // the socket folder
int pgPort();
QString pgUser();

// Creates (or re-creates, empty) the PostgreSQL database `name` on the test cluster and
// returns an ADO-style connection string for it. Throws a std::runtime_error on failure.
QString freshPostgresDatabase(const QString &name);
// A connection string for a new SQLite file inside dir.
QString sqliteConnectionString(const QTemporaryDir &dir, const QString &file = QStringLiteral("test.db"));

// Opens a raw Qt connection named connName on the engine: a new SQLite file in dir, or
// a fresh PostgreSQL database named dbName. The caller removes it.
QSqlDatabase openRaw(const QString &engine, const QString &connName, const QTemporaryDir &dir,
                     const QString &dbName);

// Adds the column "engine" and one row per engine, each tagged prefix + engine.
void addEngineColumn();
void addEngineRow(const QString &tagPrefix, const QString &engine);

// Skips (or, on CI, fails) the current test when the engine is not available.
// Returns true when the test may proceed.
bool requireEngine(const QString &engine);

} // namespace TestDb

// The data of a test function run once on each engine: the column "engine" and the rows
// "sqlite" and "postgres".
void AddEngines();

// Use at the top of a test function whose data has an "engine" column.
#define BRENVO_REQUIRE_ENGINE(engine)                                                          \
    do {                                                                                       \
        if (!TestDb::requireEngine(engine)) {                                                  \
            if (TestDb::onCi())                                                                \
                QFAIL("PostgreSQL test cluster not reachable (BRENVO_TEST_PGHOST unset) on CI"); \
            QSKIP("PostgreSQL test cluster not configured; run scripts/test.sh");              \
        }                                                                                      \
    } while (0)
