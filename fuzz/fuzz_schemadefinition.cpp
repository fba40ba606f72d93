// The schema definition text: parsed and validated; what passes is written as DDL for
// both engines. Every identifier that reaches the SQL must have passed the check.
#include "fuzzcommon.h"

#include "core/db/schema/schemadefinition.h"
#include "core/db/schema/schemasql.h"

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    Schema::Definition def;
    try {
        // A refused schema must carry a non-empty message, and the input ends there, so nothing
        // below runs on a failed parse.
        def = Schema::Definition::parse(text, QStringLiteral("fuzz.schema"));
    } catch (const EBrenvo &e) {
        fuzz::check(!e.message().isEmpty(), "schema error without a message");
        return 0;
    }
    using namespace Schema;
    // Each table, column and view is written once per engine, so every DDL builder runs for both
    // SQLite and PostgreSQL.
    for (Engine e : {Engine::SQLite, Engine::PostgreSQL}) {
        for (const Table &t : def.tables) {
            // A name that passed parsing but fails IsValidIdentifier is a failure, since it would
            // reach the SQL unchecked.
            fuzz::check(IsValidIdentifier(t.name), "table name not checked", t.name);
            for (const Column &c : t.columns) {
                fuzz::check(IsValidIdentifier(c.name), "column name not checked", c.name);
                (void)Sql::columnDefinition(e, c, true, true);
                (void)Sql::fillValue(e, c);
            }
            // Foreign key names are collected in order so createTable receives the same names the
            // per-key statements used.
            QStringList fkNames;
            for (const ForeignKey &fk : t.foreignKeys) {
                fkNames << Sql::foreignKeyName(t, fk);
                (void)Sql::foreignKey(t, fk, fkNames.last());
            }
            (void)Sql::createTable(e, t, Sql::primaryKeyName(t), fkNames);
            // An index without a name gets one built from its table and fields.
            for (const Index &i : t.indexes)
                (void)Sql::createIndex(t.name, i.name.isEmpty() ? Sql::indexName(t, i.fields) : i.name, i.fields, i.unique);
        }
        for (const View &v : def.views) {
            fuzz::check(IsValidIdentifier(v.name), "view name not checked", v.name);
            // A view whose base table is not in the definition is skipped, since createView and
            // viewTriggerNames need the base table.
            if (const Table *base = def.table(v.baseTable)) {
                (void)Sql::createView(e, v, *base);
                (void)Sql::viewTriggerNames(v, *base);
            }
        }
    }
    return 0;
}
