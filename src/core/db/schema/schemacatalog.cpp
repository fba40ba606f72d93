#include "core/db/schema/schemacatalog.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Schema {

// Linear scan comparing folded names; returns the first match, or null when none matches.
const DbColumn *DbObject::column(const QString &name) const
{
    const QString key = FoldName(name);
    for (const DbColumn &c : columns)
        if (FoldName(c.name) == key)
            return &c;
    return nullptr;
}

// The first index flagged primary; both readers place the primary key ahead of the other indexes.
const DbIndex *DbObject::primaryKey() const
{
    for (const DbIndex &i : indexes)
        if (i.primary)
            return &i;
    return nullptr;
}

// Order matters and names are folded: ["A","b"] and ["a","B"] match, ["a","b"] and ["b","a"] do
// not.
bool SameFields(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (FoldName(a[i]) != FoldName(b[i]))
            return false;
    return true;
}

namespace {

// SQLite keeps the declared type text; read it back the way the SQL writer wrote it,
// and anything else by SQLite's own affinity rules.
void parseSqliteType(const QString &declared, DbColumn &c)
{
    c.declaredType = declared;
    // Splits a declaration into a name of letters and blanks plus up to two numbers; e.g.
    // "varchar(40)" gives VARCHAR and 40, "NUMERIC(12, 2)" gives NUMERIC, 12 and 2.
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Za-z ]*?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
    const auto m = re.match(declared);
    // With no match (e.g. "INT8", whose digits are not part of the name) the whole text is the
    // base and both numbers are 0. simplified() lets "DOUBLE   PRECISION" match.
    const QString base = m.hasMatch() ? m.captured(1).toUpper().simplified() : declared.toUpper();
    const int a1 = m.hasMatch() ? m.captured(2).toInt() : 0;
    const int a2 = m.hasMatch() ? m.captured(3).toInt() : 0;
    if (base == QLatin1String("BOOLEAN") || base == QLatin1String("BOOL") || base == QLatin1String("BIT"))
        c.cls = StoredClass::Bool;
    else if (base == QLatin1String("TINYINT") || base == QLatin1String("SMALLINT"))
        c.cls = StoredClass::Int16;
    else if (base == QLatin1String("INTEGER") || base == QLatin1String("INT") || base == QLatin1String("MEDIUMINT"))
        c.cls = StoredClass::Int32;
    else if (base == QLatin1String("BIGINT"))
        c.cls = StoredClass::Int64;
    else if (base == QLatin1String("REAL") || base == QLatin1String("FLOAT"))
        c.cls = StoredClass::Real32;
    else if (base == QLatin1String("DOUBLE") || base == QLatin1String("DOUBLE PRECISION"))
        c.cls = StoredClass::Real64;
    else if (base == QLatin1String("NUMERIC") || base == QLatin1String("DECIMAL") || base == QLatin1String("MONEY")) {
        c.cls = StoredClass::Decimal;
        c.precision = a1;
        c.scale = a2;
    } else if (base == QLatin1String("VARCHAR") || base == QLatin1String("CHAR") || base == QLatin1String("NVARCHAR")
               || base == QLatin1String("NCHAR") || base == QLatin1String("CHARACTER VARYING")
               || base == QLatin1String("CHARACTER")) {
        // A character type without a length holds unbounded text, so it counts as Memo.
        c.cls = a1 > 0 ? StoredClass::Text : StoredClass::Memo;
        c.length = a1;
    } else if (base == QLatin1String("TEXT") || base == QLatin1String("CLOB") || base == QLatin1String("NTEXT"))
        c.cls = StoredClass::Memo;
    else if (base == QLatin1String("DATETIME") || base == QLatin1String("TIMESTAMP") || base == QLatin1String("DATE"))
        c.cls = StoredClass::DateTime;
    else if (base == QLatin1String("BLOB"))
        c.cls = StoredClass::Bytes;
    else if (base.contains(QLatin1String("INT")))
        c.cls = StoredClass::Int64;
    else if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB")) || base.contains(QLatin1String("TEXT")))
        c.cls = StoredClass::Memo;
    else if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) || base.contains(QLatin1String("DOUB")))
        c.cls = StoredClass::Real64;
    else
        c.cls = StoredClass::Other;
}

// data_type comes from information_schema and is compared lower-case; a NULL length, precision or
// scale counts as 0.
void parsePostgresType(const QString &dataType, const QVariant &len, const QVariant &prec, const QVariant &scale, DbColumn &c)
{
    const QString t = dataType.toLower();
    if (t == QLatin1String("smallint"))
        c.cls = StoredClass::Int16;
    else if (t == QLatin1String("integer"))
        c.cls = StoredClass::Int32;
    else if (t == QLatin1String("bigint"))
        c.cls = StoredClass::Int64;
    else if (t == QLatin1String("real"))
        c.cls = StoredClass::Real32;
    else if (t == QLatin1String("double precision"))
        c.cls = StoredClass::Real64;
    else if (t == QLatin1String("numeric")) {
        c.cls = StoredClass::Decimal;
        c.precision = prec.isNull() ? 0 : prec.toInt();
        c.scale = scale.isNull() ? 0 : scale.toInt();
    } else if (t == QLatin1String("character varying") || t == QLatin1String("character")) {
        c.length = len.isNull() ? 0 : len.toInt();
        // A varchar without a length limit counts as Memo.
        c.cls = c.length > 0 ? StoredClass::Text : StoredClass::Memo;
    } else if (t == QLatin1String("text"))
        c.cls = StoredClass::Memo;
    else if (t.startsWith(QLatin1String("timestamp")))
        c.cls = StoredClass::DateTime;
    else if (t == QLatin1String("bytea"))
        c.cls = StoredClass::Bytes;
    else if (t == QLatin1String("boolean"))
        c.cls = StoredClass::Bool;
    else
        c.cls = StoredClass::Other;
}

} // namespace

// On SQLite the ESCAPE makes "_" literal, so only names that begin with "sqlite_" are skipped;
// without it "_" would match any character.
DbStructure DbStructure::read(SchemaConnection &conn)
{
    DbStructure s;
    s.m_engine = conn.engine();
    s.refreshNames(conn);
    if (s.m_engine == Engine::PostgreSQL) {
        s.readPostgres(conn, QString());
        return s;
    }
    const auto rows = conn.select(QStringLiteral(
        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    for (const auto &r : rows)
        s.readObject(conn, r[0].toString(), r[1].toString() == QLatin1String("view"));
    return s;
}

void DbStructure::refreshNames(SchemaConnection &conn)
{
    // The engine is taken again here, as refresh calls this before reading anything.
    m_engine = conn.engine();
    m_names.clear();
    QList<QVariantList> rows;
    if (m_engine == Engine::SQLite) {
        rows = conn.select(QStringLiteral("SELECT name FROM sqlite_master"));
    } else {
        // Relations of the current schema (tables, views, indexes, sequences and the like),
        // constraints and triggers; folding into a set drops duplicates.
        rows = conn.select(QStringLiteral(
            "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "WHERE n.nspname = current_schema() "
            "UNION SELECT con.conname FROM pg_constraint con JOIN pg_namespace n ON n.oid = con.connamespace "
            "WHERE n.nspname = current_schema() "
            "UNION SELECT t.tgname FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"));
    }
    for (const auto &r : std::as_const(rows))
        m_names.insert(FoldName(r[0].toString()));
}

void DbStructure::refresh(SchemaConnection &conn, const QString &name)
{
    refreshNames(conn);
    // On PostgreSQL the folded name is the relname filter, and readPostgres replaces the entry
    // itself.
    if (m_engine == Engine::PostgreSQL) {
        readPostgres(conn, FoldName(name));
        return;
    }
    // The entry is removed first, so a name that no longer exists disappears; sqlite_master is
    // matched without regard to case.
    m_objects.remove(FoldName(name));
    const auto rows = conn.select(QStringLiteral("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
                                                 "AND name = ? COLLATE NOCASE"),
                                  {name});
    for (const auto &r : rows)
        readObject(conn, r[0].toString(), r[1].toString() == QLatin1String("view"));
}

// Only the SQLite branch fills the object; for any other engine it stores the bare name and view
// flag.
void DbStructure::readObject(SchemaConnection &conn, const QString &name, bool view)
{
    DbObject o;
    o.name = name;
    o.view = view;
    if (m_engine == Engine::SQLite) {
        QList<QVariantList> cols;
        try {
            cols = conn.select(
                QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid"),
                {name});
        } catch (const std::exception &) {
            // A view whose table was dropped: read as a view without columns, which the
            // synchronisation drops and creates again once the table is back.
            if (!view)
                throw;
        }
        // The CREATE text is read only to see whether AUTOINCREMENT appears in it.
        const auto sqlRows = conn.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {name});
        const QString sql = sqlRows.isEmpty() ? QString() : sqlRows.first().value(0).toString();
        // pk holds each key column's 1-based position in the primary key; sorting lists the fields
        // in key order.
        QList<QPair<int, QString>> pk;
        for (const auto &r : cols)
            if (r[4].toInt() > 0)
                pk.append({r[4].toInt(), r[0].toString()});
        std::sort(pk.begin(), pk.end());
        const bool autoinc = sql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
        for (const auto &r : cols) {
            DbColumn c;
            c.name = r[0].toString();
            parseSqliteType(r[1].toString(), c);
            // A single-column key declared exactly INTEGER aliases the rowid and is never null; it
            // is identity only with AUTOINCREMENT. E.g. "id INTEGER PRIMARY KEY AUTOINCREMENT" is
            // identity, "id INT PRIMARY KEY" is not an alias.
            const bool rowidAlias = pk.size() == 1 && FoldName(pk.first().second) == FoldName(c.name)
                && r[1].toString().trimmed().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
            c.notNull = r[2].toInt() != 0 || rowidAlias;
            c.hasDefault = !r[3].isNull();
            c.defaultSql = r[3].toString();
            c.identity = rowidAlias && autoinc;
            o.columns.append(c);
        }
        if (!view) {
            QString pkIndexName;
            const auto idxRows = conn.select(
                QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?) ORDER BY seq"), {name});
            QList<DbIndex> indexes;
            for (const auto &r : idxRows) {
                const QString origin = r[2].toString();
                // The index that backs the primary key is not kept on its own; its name goes on
                // the key built from pk below. A rowid key has no such index and keeps an empty
                // name.
                if (origin == QLatin1String("pk")) {
                    pkIndexName = r[0].toString();
                    continue;
                }
                DbIndex idx;
                idx.name = r[0].toString();
                idx.unique = r[1].toInt() != 0;
                // Origin "u" marks an index made by a UNIQUE constraint, unlike one made by CREATE
                // INDEX.
                idx.constraint = origin == QLatin1String("u");
                const auto fields = conn.select(
                    QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {idx.name});
                bool expression = false;
                for (const auto &f : fields) {
                    // Expression columns come back with a NULL name; such indexes are left out of
                    // the list.
                    if (f[0].isNull())
                        expression = true;
                    idx.fields << f[0].toString();
                }
                if (!expression && !idx.fields.isEmpty())
                    indexes.append(idx);
            }
            // The primary key goes ahead of the other indexes.
            if (!pk.isEmpty()) {
                DbIndex p;
                p.name = pkIndexName;
                p.primary = p.unique = true;
                for (const auto &k : std::as_const(pk))
                    p.fields << k.second;
                o.indexes.append(p);
            }
            o.indexes.append(indexes);
            const auto fkRows = conn.select(QStringLiteral("SELECT * FROM pragma_foreign_key_list(?) ORDER BY id, seq"), {name});
            int current = -1;
            // Rows of one foreign key share an id, so a new entry starts whenever the id changes.
            // A NULL target column (a reference to the parent's primary key) leaves refFields
            // shorter than fields. These keys carry no name.
            for (const auto &r : fkRows) {
                // id, seq, table, from, to, on_update, on_delete, match
                if (r[0].toInt() != current) {
                    current = r[0].toInt();
                    DbForeignKey fk;
                    fk.refTable = r[2].toString();
                    o.foreignKeys.append(fk);
                }
                o.foreignKeys.last().fields << r[3].toString();
                if (!r[4].isNull())
                    o.foreignKeys.last().refFields << r[4].toString();
            }
        }
        // Triggers are attached by the table they fire on.
        const auto trg = conn.select(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?"), {name});
        for (const auto &r : trg)
            o.triggers << r[0].toString();
    }
    // Keyed by folded name, replacing any earlier entry.
    m_objects.insert(FoldName(name), o);
}

// PostgreSQL: every relation of the schema (or only the one named) in four queries.
void DbStructure::readPostgres(SchemaConnection &conn, const QString &only)
{
    // Every query adds at most one "= ?" filter, so the same one-value list binds them all; with
    // no name, none filters and the list is empty.
    const QVariantList params = only.isEmpty() ? QVariantList() : QVariantList{only};
    auto filter = [&](const char *column) {
        return only.isEmpty() ? QString() : QStringLiteral(" AND %1 = ?").arg(QLatin1String(column));
    };
    // Ordinary, partitioned, view, materialized view and foreign relations; the two view kinds are
    // flagged as views.
    const auto rels = conn.select(
        QStringLiteral("SELECT c.relname, c.relkind::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', 'f')")
            + filter("c.relname"),
        params);
    // Keyed by the relname as stored; catalogue rows of relations outside this set (indexes,
    // sequences) are skipped by the failed lookups below.
    QHash<QString, DbObject> found;
    for (const auto &r : rels) {
        DbObject o;
        o.name = r[0].toString();
        o.view = r[1].toString() == QLatin1String("v") || r[1].toString() == QLatin1String("m");
        found.insert(o.name, o);
    }
    const auto cols = conn.select(
        QStringLiteral("SELECT table_name, column_name, data_type, character_maximum_length, numeric_precision, "
                       "numeric_scale, is_nullable, column_default, is_identity FROM information_schema.columns "
                       "WHERE table_schema = current_schema()")
            + filter("table_name") + QStringLiteral(" ORDER BY table_name, ordinal_position"),
        params);
    for (const auto &r : cols) {
        auto it = found.find(r[0].toString());
        if (it == found.end())
            continue;
        DbColumn c;
        c.name = r[1].toString();
        parsePostgresType(r[2].toString(), r[3], r[4], r[5], c);
        c.notNull = r[6].toString() == QLatin1String("NO");
        c.hasDefault = !r[7].isNull();
        c.defaultSql = r[7].toString();
        // Identity is either a GENERATED … AS IDENTITY column or a serial-style nextval default;
        // the nextval default then does not count as a default.
        c.identity = r[8].toString() == QLatin1String("YES") || c.defaultSql.startsWith(QLatin1String("nextval("));
        if (c.identity && c.defaultSql.startsWith(QLatin1String("nextval(")))
            c.hasDefault = false;
        it->columns.append(c);
    }
    // One row per index column; WITH ORDINALITY keeps key order, and the ORDER BY keeps each
    // index's rows together with the primary key first, which the grouping below relies on. An
    // expression column has attnum 0, so the left join gives a NULL name.
    const auto idxRows = conn.select(
        QStringLiteral("SELECT t.relname, i.relname, ix.indisprimary, ix.indisunique, a.attname "
                       "FROM pg_index ix "
                       "JOIN pg_class t ON t.oid = ix.indrelid "
                       "JOIN pg_class i ON i.oid = ix.indexrelid "
                       "JOIN pg_namespace ns ON ns.oid = t.relnamespace "
                       "CROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, n) "
                       "LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
                       "WHERE ns.nspname = current_schema()")
            + filter("t.relname") + QStringLiteral(" ORDER BY t.relname, ix.indisprimary DESC, i.relname, k.n"),
        params);
    QSet<QString> expressions;
    for (const auto &r : idxRows) {
        auto it = found.find(r[0].toString());
        if (it == found.end())
            continue;
        const QString idxName = r[1].toString();
        // A new index starts when the name differs from the last one added to this relation.
        if (it->indexes.isEmpty() || it->indexes.last().name != idxName) {
            DbIndex idx;
            idx.name = idxName;
            idx.primary = r[2].toBool();
            idx.unique = r[3].toBool();
            it->indexes.append(idx);
        }
        if (r[4].isNull())
            expressions.insert(idxName);
        it->indexes.last().fields << r[4].toString();
    }
    // Indexes with any expression column are dropped, as on SQLite.
    for (DbObject &o : found)
        o.indexes.removeIf([&](const DbIndex &i) { return expressions.contains(i.name); });
    // The two key arrays are unnested side by side, pairing each column with the column it
    // references, in key order.
    const auto fkRows = conn.select(
        QStringLiteral("SELECT t.relname, con.conname, r.relname, a.attname, ra.attname "
                       "FROM pg_constraint con "
                       "JOIN pg_class t ON t.oid = con.conrelid "
                       "JOIN pg_class r ON r.oid = con.confrelid "
                       "JOIN pg_namespace ns ON ns.oid = t.relnamespace "
                       "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(att, ratt, n) "
                       "JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.att "
                       "JOIN pg_attribute ra ON ra.attrelid = r.oid AND ra.attnum = k.ratt "
                       "WHERE con.contype = 'f' AND ns.nspname = current_schema()")
            + filter("t.relname") + QStringLiteral(" ORDER BY t.relname, con.conname, k.n"),
        params);
    for (const auto &r : fkRows) {
        auto it = found.find(r[0].toString());
        if (it == found.end())
            continue;
        if (it->foreignKeys.isEmpty() || it->foreignKeys.last().name != r[1].toString()) {
            DbForeignKey fk;
            fk.name = r[1].toString();
            fk.refTable = r[2].toString();
            it->foreignKeys.append(fk);
        }
        it->foreignKeys.last().fields << r[3].toString();
        it->foreignKeys.last().refFields << r[4].toString();
    }
    // Internal triggers, such as those behind foreign-key constraints, are left out.
    const auto trg = conn.select(
        QStringLiteral("SELECT c.relname, t.tgname FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                       "JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = current_schema() AND NOT t.tgisinternal")
            + filter("c.relname"),
        params);
    for (const auto &r : trg) {
        auto it = found.find(r[0].toString());
        if (it != found.end())
            it->triggers << r[1].toString();
    }
    // A single-relation read removes the old entry first, so a dropped relation disappears from
    // the catalogue.
    if (!only.isEmpty())
        m_objects.remove(FoldName(only));
    for (const DbObject &o : std::as_const(found))
        m_objects.insert(FoldName(o.name), o);
}

const DbObject *DbStructure::find(const QString &name) const
{
    // Null when no object has that folded name.
    auto it = m_objects.constFind(FoldName(name));
    return it == m_objects.constEnd() ? nullptr : &it.value();
}

// Pointers into m_objects, valid until the map changes; the order is the hash's, not alphabetical.
QList<const DbObject *> DbStructure::objects() const
{
    QList<const DbObject *> out;
    for (auto it = m_objects.constBegin(); it != m_objects.constEnd(); ++it)
        out << &it.value();
    return out;
}

// A flag is a boolean column on SQLite but a smallint on PostgreSQL; TinyInt also maps to Int16. A
// kind outside the switch gives Other.
StoredClass StoredClassOf(Engine e, const ColumnType &t)
{
    switch (t.kind) {
    case TypeKind::Boolean:
        return e == Engine::SQLite ? StoredClass::Bool : StoredClass::Int16;
    case TypeKind::TinyInt:
    case TypeKind::SmallInt:
        return StoredClass::Int16;
    case TypeKind::Integer:
        return StoredClass::Int32;
    case TypeKind::BigInt:
        return StoredClass::Int64;
    case TypeKind::Real:
        return StoredClass::Real32;
    case TypeKind::Float:
        return StoredClass::Real64;
    case TypeKind::Decimal:
        return StoredClass::Decimal;
    case TypeKind::Text:
        return StoredClass::Text;
    case TypeKind::Memo:
        return StoredClass::Memo;
    case TypeKind::DateTime:
        return StoredClass::DateTime;
    case TypeKind::Bytes:
        return StoredClass::Bytes;
    }
    return StoredClass::Other;
}

namespace {

// SQLite stores by affinity: widths and lengths are not enforced, so only the family
// of a column matters there.
int sqliteFamily(StoredClass c)
{
    switch (c) {
    case StoredClass::Bool:
    case StoredClass::Int16:
    case StoredClass::Int32:
    case StoredClass::Int64:
        return 1;
    case StoredClass::Real32:
    case StoredClass::Real64:
        return 2;
    case StoredClass::Decimal:
        return 3;
    case StoredClass::Text:
    case StoredClass::Memo:
        return 4;
    case StoredClass::DateTime:
        return 5;
    case StoredClass::Bytes:
        return 6;
    case StoredClass::Other:
        return 0;
    }
    return 0;
}

// The decimal digits an integer class can need: Int16 5, Int32 10, Int64 19. Any other class gives
// 1000, which no decimal's integer part reaches.
int integerDigits(StoredClass c)
{
    switch (c) {
    case StoredClass::Bool:
    case StoredClass::Int16:
        return 5;
    case StoredClass::Int32:
        return 10;
    case StoredClass::Int64:
        return 19;
    default:
        return 1000;
    }
}

// Integer width order, with Bool lowest; -1 for every non-integer class.
int integerRank(StoredClass c)
{
    switch (c) {
    case StoredClass::Bool:
        return 0;
    case StoredClass::Int16:
        return 1;
    case StoredClass::Int32:
        return 2;
    case StoredClass::Int64:
        return 3;
    default:
        return -1;
    }
}

} // namespace

TypeFit CompareType(Engine e, const DbColumn &db, const ColumnType &def)
{
    const StoredClass want = StoredClassOf(e, def);
    if (e == Engine::SQLite) {
        // SQLite compares only families; an integer column given a real or decimal definition
        // widens, and any other mismatch is incompatible.
        const int have = sqliteFamily(db.cls), need = sqliteFamily(want);
        if (have == need && have != 0)
            return TypeFit::Satisfied;
        if (have == 1 && (need == 2 || need == 3))
            return TypeFit::Widen;
        return TypeFit::Incompatible;
    }

    const int haveRank = integerRank(db.cls);
    switch (def.kind) {
    case TypeKind::Boolean:
        // A flag kept in any integer column (or a real boolean) is a flag.
        return haveRank >= 0 ? TypeFit::Satisfied : TypeFit::Incompatible;
    case TypeKind::TinyInt:
    case TypeKind::SmallInt:
    case TypeKind::Integer:
    case TypeKind::BigInt: {
        // Example: wanting Integer (rank 2), a BigInt column (3) is satisfied, a SmallInt column
        // (1) widens, and a Bool column (0) is incompatible.
        const int needRank = integerRank(want);
        if (haveRank >= needRank && db.cls != StoredClass::Bool)
            return TypeFit::Satisfied;
        if (haveRank >= 1)
            return TypeFit::Widen;
        return TypeFit::Incompatible;
    }
    case TypeKind::Real:
        if (db.cls == StoredClass::Real32 || db.cls == StoredClass::Real64)
            return TypeFit::Satisfied;
        // A real definition accepts either real width; a smallint column widens, and wider
        // integers are incompatible.
        return db.cls == StoredClass::Int16 ? TypeFit::Widen : TypeFit::Incompatible;
    case TypeKind::Float:
        if (db.cls == StoredClass::Real64)
            return TypeFit::Satisfied;
        return db.cls == StoredClass::Real32 || db.cls == StoredClass::Int16 || db.cls == StoredClass::Int32
            ? TypeFit::Widen
            : TypeFit::Incompatible;
    case TypeKind::Decimal:
        if (db.cls == StoredClass::Decimal) {
            // A numeric without precision holds anything. Otherwise it needs at least the wanted
            // scale and integer digits. Example: column (10,2) against definition (12,2) has 8 <
            // 10 integer digits, and since 2 ≥ 2 and 10 ≥ 8 it widens.
            if (db.precision <= 0 || (db.scale >= def.scale && db.precision - db.scale >= def.precision - def.scale))
                return TypeFit::Satisfied;
            if (def.scale >= db.scale && def.precision - def.scale >= db.precision - db.scale)
                return TypeFit::Widen;
            return TypeFit::Incompatible;
        }
        // An integer column widens to a decimal whose integer part holds all its digits; e.g.
        // Int32 needs precision minus scale ≥ 10, as in (12,2). A Bool column (rank 0) never
        // qualifies.
        if (haveRank >= 1 && def.precision - def.scale >= integerDigits(db.cls))
            return TypeFit::Widen;
        return TypeFit::Incompatible;
    case TypeKind::Text:
        // Memo, or text of unknown or sufficient length, satisfies; e.g. varchar(40) against a
        // wanted length of 60 widens.
        if (db.cls == StoredClass::Memo || (db.cls == StoredClass::Text && (db.length <= 0 || db.length >= def.length)))
            return TypeFit::Satisfied;
        return db.cls == StoredClass::Text ? TypeFit::Widen : TypeFit::Incompatible;
    case TypeKind::Memo:
        if (db.cls == StoredClass::Memo)
            return TypeFit::Satisfied;
        return db.cls == StoredClass::Text ? TypeFit::Widen : TypeFit::Incompatible;
    case TypeKind::DateTime:
        return db.cls == StoredClass::DateTime ? TypeFit::Satisfied : TypeFit::Incompatible;
    case TypeKind::Bytes:
        return db.cls == StoredClass::Bytes ? TypeFit::Satisfied : TypeFit::Incompatible;
    }
    return TypeFit::Incompatible;
}

} // namespace Schema
