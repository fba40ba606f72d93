// Cost of re-running a cached prepared statement (a persistent recursive-query handle)
// against building the same statement afresh (a one-shot slot: new statement object,
// text prepared, run, released), on SQLite and, when BRENVO_TEST_PGHOST names the test
// cluster, on PostgreSQL. Prints the time per run and the ratio from one run each.
//
//   build/bench/db_statements [iterations]
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/querycache.h"
#include "core/db/statements.h"
#include "core/util/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>
#include <cstdio>
#include <functional>

namespace {

const QString kSelect = QStringLiteral("SELECT Código, Nome, Preço FROM Produtos WHERE Código = :c");
const QString kUpdate = QStringLiteral("UPDATE Produtos SET Estoque = Estoque + 1 WHERE Código = :c");

// Median time per run over several rounds, the two candidates alternating round by
// round so that a burst of load on the machine hits both alike.
struct Pair {
    double a = 0, b = 0;
};
// Each candidate runs 100 times untimed first, then 7 rounds of `per` runs each; a call gets index
// r * per + i, so the keys keep moving across rounds instead of repeating the warm-up's.
Pair medianPerRunMicros(int iterations, const std::function<void(int)> &a, const std::function<void(int)> &b)
{
    for (int i = 0; i < 100; ++i) {
        a(i);   // warm-up
        b(i);
    }
    const int rounds = 7;
    // With the default of 3000 iterations, per = 3000 / 7 = 428 runs a round (2,996 in all); below
    // 140 iterations the floor of 20 runs a round applies.
    const int per = std::max(20, iterations / rounds);
    std::vector<double> ta, tb;
    QElapsedTimer t;
    for (int r = 0; r < rounds; ++r) {
        t.start();
        for (int i = 0; i < per; ++i)
            a(r * per + i);
        // Nanoseconds over the round, divided by 1000 and by the run count, give microseconds per
        // run.
        ta.push_back(double(t.nsecsElapsed()) / 1000.0 / per);
        t.start();
        for (int i = 0; i < per; ++i)
            b(r * per + i);
        tb.push_back(double(t.nsecsElapsed()) / 1000.0 / per);
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    // After sorting, index rounds / 2 = 3 is the middle of the 7 round times.
    return {ta[rounds / 2], tb[rounds / 2]};
}

QString postgresDatabase()
{
    const QString host = qEnvironmentVariable("BRENVO_TEST_PGHOST");
    // An unset or zero port falls back to 5432.
    const int port = qEnvironmentVariableIntValue("BRENVO_TEST_PGPORT") ?: 5432;
    QString user = qEnvironmentVariable("BRENVO_TEST_PGUSER");
    if (user.isEmpty())
        user = QStringLiteral("postgres");
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
        admin.setHostName(host);
        admin.setPort(port);
        admin.setUserName(user);
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open())
            throw EBrenvo(admin.lastError().text());
        QSqlQuery q(admin);
        // The drop's result is not checked, since on a first run there is nothing to drop; FORCE
        // ends other sessions on it so the drop does not wait.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS brenvo_bench_statements WITH (FORCE)"));
        if (!q.exec(QStringLiteral("CREATE DATABASE brenvo_bench_statements ENCODING 'UTF8' TEMPLATE template0")))
            throw EBrenvo(q.lastError().text());
        admin.close();
    }
    // The connection is removed only after the block, once `admin` and `q` are destroyed, because
    // Qt warns when a connection is removed while still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("bench-admin"));
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=brenvo_bench_statements;User ID=%3")
        .arg(host).arg(port).arg(user);
}

void run(const char *engine, const QString &connectionString, int iterations)
{
    TConnection cn(QStringLiteral("cnDefault"));
    cn.setConnectionString(connectionString);
    cn.open();
    SetDefaultConnection(&cn);
    ExecSQL(QStringLiteral("CREATE TABLE Produtos (Código INTEGER PRIMARY KEY, Nome VARCHAR(40), Preço NUMERIC(19,4),"
                           " Estoque INTEGER NOT NULL DEFAULT 0)"));
    // The 500 rows go in under one transaction; keys run 1 to 500, so every lookup key 1 + i % 500
    // hits an existing row.
    BeginNestedTrans();
    for (int i = 1; i <= 500; ++i)
        InsertRecord(QStringLiteral("Produtos"), QStringLiteral("Código;Nome;Preço"),
                     {i, QStringLiteral("Produto %1").arg(i), QVariant::fromValue(Currency::fromRaw(i * 1250))});
    CommitNestedTrans();

    qint64 check = 0;
    // While handle is below 1 the statement text goes with the call; once it is 1 or more an empty
    // string is passed instead.
    int handle = -1;
    const Pair lookup = medianPerRunMicros(
        iterations,
        [&](int i) {
            TDataSet *ds = OpenRecursive(handle, {1 + i % 500}, handle < 1 ? kSelect : QString());
            check += ds->value(0).toLongLong();
        },
        [&](int i) {
            TDataSet *ds = OpenQuery(kSelect, {1 + i % 500});
            check += ds->value(0).toLongLong();
            // The fresh side releases the dataset's slot by its Tag on every run.
            CloseRecursive(ds->Tag);
        });
    // Updates inside one transaction, so that the statement and not the commit is timed.
    int cmdHandle = -1;
    // The transaction stays open across all rounds and the warm-up, and is committed only after
    // both update candidates have run.
    BeginNestedTrans();
    const Pair update = medianPerRunMicros(
        iterations,
        [&](int i) {
            OpenRecursive(cmdHandle, {1 + i % 500}, cmdHandle < 1 ? kUpdate : QString());
            // The result is added to `check` like the lookups' values, so the work of each run
            // feeds a value the program later reads.
            check += RowsAffected();
        },
        [&](int i) { check += ExecSQL(&cn, kUpdate, QVariantList{1 + i % 500}); });
    CommitNestedTrans();
    // Both handles are closed before the caches and shared statements are released, and the
    // default connection is cleared while `cn` still exists.
    CloseRecursive(handle);
    CloseRecursive(cmdHandle);
    ReleaseRecursiveCache();
    ReleaseSharedStatements();
    SetDefaultConnection(nullptr);

    // The ratio is fresh over cached time, so 2.0 means re-running the cached statement takes half
    // as long.
    std::printf("%-10s key lookup  cached %8.1f us  fresh %8.1f us  ratio %5.2fx %s\n", engine, lookup.a, lookup.b,
                lookup.b / lookup.a, lookup.b / lookup.a >= 2.0 ? "(target >= 2x met)" : "(BELOW the 2x target)");
    std::printf("%-10s update      cached %8.1f us  fresh %8.1f us  ratio %5.2fx\n", engine, update.a, update.b,
                update.b / update.a);
    // Reading `check` here keeps the summed results in use; it prints a space only in the unlikely
    // case the sum is 42.
    if (check == 42)
        std::printf(" ");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes atoi return 0, which the floor raises to 100 runs.
    const int iterations = argc > 1 ? std::max(100, atoi(argv[1])) : 3000;
    std::printf("db_statements: %d runs each; cached = persistent handle re-run, fresh = one-shot slot built each time\n",
                iterations);
    try {
        // The temporary directory, and the SQLite file in it, are removed when the try block ends.
        QTemporaryDir dir;
        run("sqlite", QStringLiteral("Provider=SQLite;Data Source=\"%1\"").arg(dir.filePath(QStringLiteral("bench.db"))),
            iterations);
        if (!qEnvironmentVariable("BRENVO_TEST_PGHOST").isEmpty())
            run("postgresql", postgresDatabase(), iterations);
        else
            std::printf("postgresql skipped (BRENVO_TEST_PGHOST not set)\n");
    } catch (const EBrenvo &e) {
        std::fprintf(stderr, "db_statements: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
