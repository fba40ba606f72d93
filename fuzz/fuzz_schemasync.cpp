// Synchronisation with a definition from outside: whatever definition passes the parser
// is applied to an empty in-memory SQLite database that also holds a table no definition
// can name. The run may fail statement by statement, but it must never crash and never
// touch that table. Scripts are taken out: running their SQL is what they are for.
#include "fuzzcommon.h"

#include "core/db/schema/schemadefinition.h"
#include "core/db/schema/schemasync.h"

#include <QSqlDatabase>
#include <QSqlQuery>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    Schema::Definition def;
    try {
        def = Schema::Definition::parse(text, QStringLiteral("fuzz.schema"));
    } catch (const EBrenvo &) {
        return 0;
    }
    def.scripts.clear();

    static quint64 counter = 0;
    const QString name = QStringLiteral("fuzz%1").arg(++counter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open())
            fuzz::fail("cannot open an in-memory database");
        QSqlQuery q(db);
        fuzz::check(q.exec(QStringLiteral("CREATE TABLE \"fuzz sentinel\" (v TEXT)")) &&
                        q.exec(QStringLiteral("INSERT INTO \"fuzz sentinel\" VALUES ('intacto')")),
                    "cannot create the sentinel");
        Schema::SyncOptions options;
        options.checkOnly = size % 2;
        try {
            (void)Schema::SynchronizeSchema(db, def, options);
        } catch (const EBrenvo &) {
        }
        QSqlQuery check(db);
        fuzz::check(check.exec(QStringLiteral("SELECT v FROM \"fuzz sentinel\"")) && check.next() &&
                        check.value(0).toString() == QLatin1String("intacto") && !check.next(),
                    "the synchronisation touched a table outside the definition", text);
        check.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return 0;
}
