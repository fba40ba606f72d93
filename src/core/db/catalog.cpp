/*
 * Answers catalogue questions (columns, procedures, foreign keys, primary keys) with one SQL text
 * per dialect, turns query results into text, and manages scratch tables on the scratch SQLite
 * connection. Result sets come from OpenQuery and are released through CloseRecursive with the
 * dataset's Tag. Scratch tables follow a fixed order: OpenTempDataSet counts one more user of the
 * scratch connection, points the dataset at it, lets PrepareTempTable create or empty the table
 * named by sql(), and then opens; CloseTempDataSet closes the dataset and gives the use back.
 */
#include "core/db/catalog.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/dialect.h"
#include "core/db/querycache.h"
#include "core/db/sqltext.h"
#include "core/db/statements.h"
#include "core/util/errors.h"

#include <QRandomGenerator>

namespace {

// A statement that returns the table's columns and no rows, so the field list can be read cheaply;
// SQL Server takes TOP 0, every other dialect an always-false WHERE.
QString selectNoRows(const QString &table)
{
    switch (ServerDialect()) {
    case dbSQLServer: return QStringLiteral("SELECT TOP 0 * FROM ") + table;
    default: return QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE 1 = 0");
    }
}

// Any value whose text is empty, a null or an empty string alike, becomes "<NULL>". Each character
// below 32 (tab, line feed, carriage return) becomes "~", so a cell cannot break the default row
// separator "\n".
QString cellText(const QVariant &v)
{
    QString t = DbToText(v);
    if (t.isEmpty())
        return QStringLiteral("<NULL>");
    for (QChar &ch : t)
        if (ch.unicode() < 32)
            ch = QLatin1Char('~');
    return t;
}

} // namespace

// The table name is spliced into the SQL text, so anything that is not a plain identifier is
// refused with false before a query is built; no default connection also gives false.
bool FieldsExist(const QString &table, const QString &fields)
{
    if (!IsPlainIdentifier(table))
        return false;
    TConnection *c = DefaultConnection();
    if (!c)
        return false;
    // Probed without the recursive cache's diagnostic dump: a missing table is an answer.
    bool result = false;
    TDataSet q(c);   // outlives the savepoint's rollback
    try {
        // runGuarded wraps the probe in a savepoint when a PostgreSQL transaction is open, so a
        // missing table does not abort the caller's transaction. Only EBrenvo becomes false; any
        // other exception passes through.
        c->runGuarded([&] {
            q.setSQL(selectNoRows(table));
            q.open();
            result = true;
            // Names are split on ";", with empty parts skipped and each name trimmed: "A; B;"
            // checks A and B. An empty list gives true once the table opened.
            for (const QString &f : fields.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                if (q.fieldIndex(f.trimmed()) < 0) {
                    result = false;
                    break;
                }
        });
    } catch (const EBrenvo &) {
        return false;
    }
    return result;
}

bool ProcedureExists(const QString &name, bool variantZero)
{
    switch (ServerDialect()) {
    case dbSQLServer:
        // Numbered procedures: variant 0 is the group, 1 the first procedure of it.
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM sys.procedures WHERE name = :p1"), {name})) > 0
               || (variantZero && DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM sys.objects WHERE name = :p1"), {name})) > 0);
    // PostgreSQL stores unquoted names in lower case, so ASCII A-Z are folded here ("CalcTotal"
    // becomes "calctotal"); other characters are kept. Functions in pg_catalog and
    // information_schema are not counted.
    case dbPostgreSQL: {
        QString folded = name;
        for (QChar &ch : folded)
            if (ch.unicode() >= 'A' && ch.unicode() <= 'Z')
                ch = QChar(ch.unicode() + 32);
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"
                                                    " WHERE p.proname = :p1 AND n.nspname NOT IN ('pg_catalog', 'information_schema')"),
                                     {folded})) > 0;
    }
    // SQLite and any other dialect have no stored procedures: false without a query.
    default:
        return false;
    }
}

// Appends and never clears; a foreign key over two columns gives two entries. Nothing is appended
// for an unknown dialect or when OpenQuery returns null.
void ReferencingColumns(const QString &table, QStringList &list)
{
    QString sql;
    switch (ServerDialect()) {
    case dbSQLite:
        // SQLite has no schemas here, so the first part is always "main"; the referenced table is
        // matched without regard to case.
        sql = QStringLiteral("SELECT 'main', m.name, p.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) p"
                             " WHERE m.type = 'table' AND p.\"table\" = :p1 COLLATE NOCASE ORDER BY m.name, p.id, p.seq");
        break;
    case dbPostgreSQL:
        // A name that is not a plain identifier returns with nothing appended; to_regclass gives
        // NULL for an unknown table, which matches no row.
        if (!IsPlainIdentifier(table))
            return;
        sql = QStringLiteral("SELECT n.nspname, t.relname, a.attname FROM pg_constraint c"
                             " JOIN pg_class t ON t.oid = c.conrelid JOIN pg_namespace n ON n.oid = t.relnamespace"
                             " JOIN LATERAL unnest(c.conkey) WITH ORDINALITY AS k(attnum, ord) ON TRUE"
                             " JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum"
                             " WHERE c.contype = 'f' AND c.confrelid = to_regclass(:p1) ORDER BY t.relname, c.conname, k.ord");
        break;
    case dbSQLServer:
        sql = QStringLiteral("SELECT SCHEMA_NAME(t.schema_id), t.name, c.name FROM sys.foreign_key_columns f"
                             " JOIN sys.tables t ON t.object_id = f.parent_object_id"
                             " JOIN sys.columns c ON c.object_id = f.parent_object_id AND c.column_id = f.parent_column_id"
                             " WHERE f.referenced_object_id = OBJECT_ID(:p1)");
        break;
    default:
        return;
    }
    TDataSet *ds = OpenQuery(sql, {table});
    if (!ds)
        return;
    // The dataset is released on both paths; an exception is rethrown after the release.
    try {
        for (ds->first(); !ds->eof(); ds->next())
            list.append(DbToText(ds->value(0)) + QLatin1Char('.') + DbToText(ds->value(1)) + QLatin1Char(';')
                        + DbToText(ds->value(2)));
    } catch (...) {
        CloseRecursive(ds->Tag);
        throw;
    }
    CloseRecursive(ds->Tag);
}

// Every field of the current row in order, each through cellText; the dataset's position is not
// moved.
QString DataSetRowToText(const TDataSet *ds, const QString &fieldSeparator)
{
    QStringList cells;
    for (int i = 0; i < ds->fieldCount(); ++i)
        cells << cellText(ds->value(i));
    return cells.join(fieldSeparator);
}

QString QueryToText(const QString &sql, const QVariantList &params, const QString &rowSeparator,
                    const QString &fieldSeparator, bool withHeader)
{
    // No dataset gives an empty string, the same text as a result with no rows and no header.
    TDataSet *ds = OpenQuery(sql, params);
    if (!ds)
        return QString();
    QStringList rows;
    try {
        // With header "A;B" and one row (1, "x"), the default separators give "A;B\n1;x", with no
        // trailing separator.
        if (withHeader)
            rows << ds->fieldNames().join(fieldSeparator);
        for (ds->first(); !ds->eof(); ds->next())
            rows << DataSetRowToText(ds, fieldSeparator);
    } catch (...) {
        CloseRecursive(ds->Tag);
        throw;
    }
    CloseRecursive(ds->Tag);
    // The header is followed by the row separator, and the rows are joined by it.
    return rows.join(rowSeparator);
}

// key.table is the name as given; fields stays empty for an unknown dialect, a rejected name, no
// dataset or a table without a key.
TPrimaryKey PrimaryKeyOf(const QString &table)
{
    TPrimaryKey key{table, QString()};
    QString sql;
    switch (ServerDialect()) {
    case dbSQLite:
        // pk is the column's 1-based position in the key and 0 for other columns, so ordering by
        // it gives the key's column order.
        sql = QStringLiteral("SELECT name FROM pragma_table_info(:p1) WHERE pk > 0 ORDER BY pk");
        break;
    case dbPostgreSQL:
        if (!IsPlainIdentifier(table))
            return key;
        sql = QStringLiteral("SELECT a.attname FROM pg_index i"
                             " JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, ord) ON TRUE"
                             " JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum"
                             " WHERE i.indrelid = to_regclass(:p1) AND i.indisprimary ORDER BY k.ord");
        break;
    case dbSQLServer:
        sql = QStringLiteral("SELECT c.name FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id"
                             " AND ic.index_id = i.index_id JOIN sys.columns c ON c.object_id = ic.object_id"
                             " AND c.column_id = ic.column_id WHERE i.is_primary_key = 1 AND i.object_id = OBJECT_ID(:p1)"
                             " ORDER BY ic.key_ordinal");
        break;
    default:
        return key;
    }
    QString bare = table;
    if (ServerDialect() == dbSQLite && bare.size() >= 2 && bare.startsWith(QLatin1Char('"')) && bare.endsWith(QLatin1Char('"')))
        bare = bare.mid(1, bare.size() - 2);
    TDataSet *ds = OpenQuery(sql, {bare});
    if (!ds)
        return key;
    QStringList fields;
    for (ds->first(); !ds->eof(); ds->next())
        fields << DbToText(ds->value(0));
    CloseRecursive(ds->Tag);
    key.fields = fields.join(QLatin1Char(';'));
    return key;
}

QString UniqueFieldValue(const QString &table, const QString &field, const QString &base)
{
    // Both names are spliced into the WHERE text, hence the checks come first.
    CheckPlainIdentifier(table);
    CheckPlainIdentifier(field);
    const QString where = field + QStringLiteral(" = :p1");
    QString value = base;
    // Each candidate replaces the previous suffix instead of adding to it. Counter 2 gives base.B
    // ('A' + 1) and counter 23 gives base.W; from 24 the number itself is used, base.24. The loop
    // ends only when RecordExists finds no row with the value.
    for (int counter = 2; RecordExists(table, where, {value}); ++counter) {
        if (counter <= 23)
            value = base + QStringLiteral(".") + QChar(QLatin1Char('A').unicode() + counter - 1);
        else
            value = base + QStringLiteral(".") + QString::number(counter);
    }
    return value;
}

// fromDefinitions is true when the table is built from fieldDefs and false for persistent fields;
// several types map differently between the two.
QString ScratchColumnType(const TFieldDef &def, bool fromDefinitions)
{
    switch (def.type) {
    case ftString: case ftWideString: case ftFixedChar: {
        // An unknown size becomes 255, and from definitions the size is capped at 250: size 300
        // gives VARCHAR(250), size 0 from persistent fields VARCHAR(255).
        int size = def.size > 0 ? def.size : 255;
        if (fromDefinitions && size > 250)
            size = 250;
        return QStringLiteral("VARCHAR(%1)").arg(size);
    }
    case ftSmallint: case ftWord: case ftInteger: return QStringLiteral("INTEGER");
    case ftBoolean: return QStringLiteral("BOOLEAN");
    case ftFloat: return QStringLiteral("DOUBLE");
    case ftLargeint: return fromDefinitions ? QStringLiteral("DOUBLE") : QStringLiteral("TEXT");
    case ftCurrency: return QStringLiteral("NUMERIC");
    // NUMERIC only for a persistent field flagged as currency; everything else of this type is
    // DOUBLE.
    case ftBCD: return fromDefinitions || !def.currency ? QStringLiteral("DOUBLE") : QStringLiteral("NUMERIC");
    case ftDate: case ftTime: case ftDateTime: return QStringLiteral("DATETIME");
    case ftBytes: case ftVarBytes: return fromDefinitions ? QStringLiteral("BLOB") : QStringLiteral("TEXT");
    case ftAutoInc: return QStringLiteral("INTEGER");
    case ftMemo: case ftFmtMemo: return QStringLiteral("TEXT");
    case ftGuid: return fromDefinitions ? QStringLiteral("VARCHAR(38)") : QStringLiteral("TEXT");
    default: return QStringLiteral("TEXT");
    }
}

void PrepareTempTable(TDataSet *ds)
{
    if (!ds)
        return;
    TConnection *c = ds->connection();
    if (!c)
        throw EBrenvo(QStringLiteral("Tabela temporária sem conexão."));
    // sql() holds the table name; the existence checks read sqlite_master, so the dataset's
    // connection must be a SQLite one.
    QString name = ds->sql().trimmed();
    auto tableExists = [&](const QString &n) {
        return DbToInt64(QueryValues(c, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = :p1 COLLATE NOCASE"),
                                     {n})) > 0;
    };
    if (name.isEmpty()) {
        // A blank sql() gets a fresh name: "temp_" plus 9 characters drawn from the fixed
        // alphabet, drawn again while a table of that name already exists.
        static const QString alphabet = QStringLiteral("abe1cid2ofu4gah5eji6kol7uma8nep9iqo0rus1ate2viw3oxu4yaz5");
        do {
            name = QStringLiteral("temp_");
            for (int i = 0; i < 9; ++i)
                name += alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size())));
        } while (tableExists(name));
    }
    // The check also covers names given by the caller, before they reach the DDL.
    CheckPlainIdentifier(name);
    if (!tableExists(name)) {
        // fieldDefs win over persistentFields when both are present; with neither the call throws.
        const bool fromDefinitions = !ds->fieldDefs.isEmpty();
        const QList<TFieldDef> &defs = fromDefinitions ? ds->fieldDefs : ds->persistentFields;
        if (defs.isEmpty())
            throw EBrenvo(QStringLiteral("Tabela temporária \"%1\" sem campos.").arg(name));
        QStringList cols;
        // SQLite allows one primary key per table, so an AutoInc field becomes INTEGER PRIMARY KEY
        // AUTOINCREMENT only when indexFieldNames declares no key; otherwise it is a plain
        // INTEGER.
        const bool keyed = !ds->indexFieldNames.trimmed().isEmpty();
        for (const TFieldDef &d : defs)
            cols << QuoteSqlIdentifier(d.name) + QLatin1Char(' ')
                        + (d.type == ftAutoInc && !keyed ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                                         : ScratchColumnType(d, fromDefinitions));
        QString ddl = QStringLiteral("CREATE TABLE ") + QuoteSqlIdentifier(name) + QStringLiteral(" (") + cols.join(QStringLiteral(", "));
        const QStringList keys = ds->indexFieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // indexFieldNames "Id; Linha" gives a constraint named "PK_" + the table name over both
        // columns, in that order.
        if (!keys.isEmpty()) {
            QStringList quoted;
            for (const QString &k : keys)
                quoted << QuoteSqlIdentifier(k.trimmed());
            ddl += QStringLiteral(", CONSTRAINT ") + QuoteSqlIdentifier(QStringLiteral("PK_") + name) + QStringLiteral(" PRIMARY KEY (")
                   + quoted.join(QLatin1Char(',')) + QStringLiteral(")");
        }
        ddl += QLatin1Char(')');
        ExecSQL(c, ddl);
    } else {
        // An existing table is emptied and kept as it is; its columns are not compared with the
        // current definitions.
        ExecSQL(c, QStringLiteral("DELETE FROM ") + QuoteSqlIdentifier(name));
    }
    // Writing the name back makes a generated name the table the dataset opens and later calls
    // reuse.
    ds->setSQL(name);
}

void OpenTempDataSet(TDataSet *ds)
{
    if (!ds)
        return;
    TConnection *c = ScratchConnection();
    OpenConnection(c);
    // The connection and the table command type are set before PrepareTempTable, which reads
    // ds->connection(). On any failure the use counted above is given back before rethrowing.
    try {
        ds->setConnection(c);
        ds->setCommandType(TDataSet::ctTable);
        PrepareTempTable(ds);
        ds->open();
    } catch (...) {
        CloseConnection(c);
        throw;
    }
}

void CloseTempDataSet(TDataSet *ds)
{
    if (!ds)
        return;
    // The connection is read before closing, so the use counted by OpenTempDataSet is given back;
    // the scratch connection closes only when its count reaches zero.
    TConnection *c = ds->connection();
    ds->close();
    ds->releasePrepared();
    if (c)
        CloseConnection(c);
}

QString DataSetTable(const TDataSet *ds)
{
    if (!ds)
        return QString();
    // A table-type dataset holds only a table name, so it is wrapped in "SELECT * FROM" to give
    // SqlFromTable a statement.
    if (ds->commandType() == TDataSet::ctTable)
        return SqlFromTable(QStringLiteral("SELECT * FROM ") + ds->sql());
    return SqlFromTable(ds->sql());
}
