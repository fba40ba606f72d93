/*
 * Reads a table's structure from the database into a catalogue (field types, widths, primary key,
 * unique indexes, referencing tables), using the built-in schema definition's spelling for display
 * names. TRecordSet holds one table's rows in memory with a cursor and an edit buffer: edit,
 * insert or setKey fill the buffer, post writes it and cancel drops it. Without cached updates,
 * each post or delete writes at once in its own transaction, guarded so that a row another station
 * changed is not overwritten. With cached updates, rows keep their origin and a dirty flag;
 * ApplyUpdates then runs writeUpdates for several sets in one transaction and commitUpdates only
 * after it succeeds. A memory record set has no table and touches no database.
 */
#include "core/db/recordset.h"

#include "core/db/connection.h"
#include "core/db/datasetfilter.h"
#include "core/db/schema/schemacatalog.h"
#include "core/db/schema/schemaconnection.h"
#include "core/db/schema/schemadefinition.h"
#include "core/db/sqltext.h"
#include "core/db/statements.h"
#include "core/db/transaction.h"
#include "core/util/errors.h"

#include <QLocale>
#include <algorithm>

namespace {

// Maps the stored class to a field type and sets scale only for decimals (zero otherwise):
// NUMERIC(15,4) gives ftCurrency with scale 4 and NUMERIC(15,2) gives ftBCD with scale 2. Identity
// integers become ftAutoInc, and Other falls back to ftString.
TFieldType FieldTypeOf(const Schema::DbColumn &c, int &scale)
{
    using SC = Schema::StoredClass;
    scale = 0;
    switch (c.cls) {
    case SC::Bool: return ftBoolean;
    case SC::Int16: return ftSmallint;
    case SC::Int32: return c.identity ? ftAutoInc : ftInteger;
    case SC::Int64: return c.identity ? ftAutoInc : ftLargeint;
    case SC::Real32:
    case SC::Real64: return ftFloat;
    case SC::Decimal:
        scale = c.scale;
        return c.scale == 4 ? ftCurrency : ftBCD;
    case SC::Text: return ftString;
    case SC::Memo: return ftMemo;
    case SC::DateTime: return ftDateTime;
    case SC::Bytes: return ftBlob;
    case SC::Other: break;
    }
    return ftString;
}

// The schema's spelling of a table's column ("Descrição" where PostgreSQL keeps
// "descrição"), so that labels and messages read the same on both engines.
QString SchemaSpelling(const QString &table, const QString &column)
{
    // A failure to load the built-in definition is swallowed, like a table or column it lacks, so
    // the caller gets the database's own spelling back.
    try {
        const Schema::Definition &def = Schema::BuiltinDefinition();
        if (const Schema::Table *t = def.table(table))
            if (const Schema::Column *c = t->column(column))
                return c->name;
    } catch (const EBrenvo &) {
    }
    return column;
}

// The table counterpart of SchemaSpelling, with the same fallback to the database's name.
QString SchemaTableSpelling(const QString &table)
{
    try {
        if (const Schema::Table *t = Schema::BuiltinDefinition().table(table))
            return t->name;
    } catch (const EBrenvo &) {
    }
    return table;
}

// Returns its argument so it can wrap an expression, and raises for a null or closed connection.
TConnection *Require(TConnection *c)
{
    if (!c || !c->isOpen())
        throw EBrenvo(QStringLiteral("Não há conexão com o banco de dados."));
    return c;
}

// Canonical text used as a hash key, so a key matches whatever type the driver returned. A double
// 12.0 and an integer 12 both give "12"; the string "12.0" fails the first test, passes the second
// and also gives "12", as "007" gives "7"; "12.5" and "1e3" keep DbToText's text; null gives an
// empty string.
QString KeyText(const QVariant &v)
{
    if (DbIsNull(v))
        return QString();
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (ok && v.typeId() != QMetaType::QString && d == double(qint64(d)))
        return QString::number(qint64(d));
    const QString t = DbToText(v);
    bool okNum = false;
    const double dn = t.toDouble(&okNum);
    if (okNum && dn == double(qint64(dn)) && !t.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return QString::number(qint64(dn));
    return t;
}

// Two nulls are equal and a null never equals a value; otherwise DbCompareValues decides,
// comparing case-sensitively and numerically when numeric is set.
bool SameValue(const QVariant &a, const QVariant &b, bool numeric)
{
    const bool na = DbIsNull(a), nb = DbIsNull(b);
    if (na || nb)
        return na == nb;
    return DbCompareValues(a, b, numeric, numeric, Qt::CaseSensitive) == 0;
}

} // namespace

// ---- field metadata -----------------------------------------------------------------------

bool TFieldInfo::isNumeric() const
{
    // Integer, real, currency, BCD and auto-increment types count as numeric; booleans and dates
    // do not.
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint:
        return true;
    default:
        return false;
    }
}

// An explicit displayWidth wins; otherwise each type has a default, and text uses its size capped
// at 60, or 20 when the size is unknown: size 100 gives 60, size 0 gives 20.
int TFieldInfo::effectiveWidth() const
{
    if (displayWidth > 0)
        return displayWidth;
    switch (type) {
    case ftBoolean: return 5;
    case ftSmallint: return 6;
    case ftInteger: case ftAutoInc: case ftWord: return 10;
    case ftLargeint: return 15;
    case ftFloat: case ftCurrency: case ftBCD: return 12;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime: return 16;
    case ftMemo: case ftFmtMemo: case ftBlob: return 20;
    default: break;
    }
    return size > 0 ? qMin(size, 60) : 20;
}

// ---- catalogue ----------------------------------------------------------------------------

TTableCatalog ReadTableCatalog(TConnection *connection, const QString &table)
{
    // Refreshes only the named table and turns schema failures into EBrenvo with the same message.
    Require(connection);
    Schema::QtSchemaConnection sc(connection->database());
    Schema::DbStructure st;
    try {
        st.refresh(sc, table);
    } catch (const Schema::SqlFailure &e) {
        throw EBrenvo(e.message());
    }
    const Schema::DbObject *o = st.find(table);
    if (!o)
        throw EBrenvo(QStringLiteral("Tabela \"%1\" não encontrada no banco de dados.").arg(table));
    TTableCatalog cat;
    // The table keeps the database's spelling because SQL is built from it; only display names use
    // the schema's spelling.
    cat.table = o->name;
    cat.view = o->view;
    const QString spelled = SchemaTableSpelling(o->name);
    if (const Schema::DbIndex *pk = o->primaryKey())
        cat.primaryKey = pk->fields;
    for (const Schema::DbColumn &c : o->columns) {
        TFieldInfo f;
        // sqlName is what goes into SQL; name is the display spelling that labels and messages
        // use.
        f.sqlName = c.name;
        f.name = SchemaSpelling(spelled, c.name);
        f.type = FieldTypeOf(c, f.scale);
        // Only text columns carry a length; a negative length becomes 0.
        f.size = c.cls == Schema::StoredClass::Text ? qMax(0, c.length) : 0;
        f.identity = c.identity;
        // A column is required only when NOT NULL has no default and no identity, since otherwise
        // the database supplies the value.
        f.required = c.notNull && !c.hasDefault && !c.identity;
        // Names are folded because primaryKey still holds the database's spelling here; the loop
        // below rewrites it only after every field has been matched.
        f.inPrimaryKey = std::any_of(cat.primaryKey.cbegin(), cat.primaryKey.cend(),
                                     [&](const QString &k) { return Schema::FoldName(k) == Schema::FoldName(c.name); });
        f.alignment = f.isNumeric() ? Qt::AlignRight : Qt::AlignLeft;
        cat.fields.append(f);
    }
    // Key fields carry the schema's spelling too.
    for (QString &k : cat.primaryKey)
        k = SchemaSpelling(spelled, k);
    // Non-unique indexes are skipped. The primary index goes to the front, and the other unique
    // indexes follow sorted case-insensitively by name.
    QList<TTableCatalog::Index> others;
    for (const Schema::DbIndex &ix : o->indexes) {
        if (!ix.unique && !ix.primary)
            continue;
        TTableCatalog::Index i;
        i.name = ix.name;
        i.primary = ix.primary;
        for (const QString &fld : ix.fields)
            i.fields.append(SchemaSpelling(spelled, fld));
        if (i.primary)
            cat.uniqueIndexes.prepend(i);
        else
            others.append(i);
    }
    std::sort(others.begin(), others.end(), [](const TTableCatalog::Index &a, const TTableCatalog::Index &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    cat.uniqueIndexes += others;
    return cat;
}

// Reads the whole structure, since the references are foreign keys declared in other tables that
// point at catalog.table. Clearing first keeps a second call from duplicating entries.
void ReadTableReferences(TConnection *connection, TTableCatalog &catalog)
{
    Require(connection);
    Schema::QtSchemaConnection sc(connection->database());
    Schema::DbStructure st;
    try {
        st = Schema::DbStructure::read(sc);
    } catch (const Schema::SqlFailure &e) {
        throw EBrenvo(e.message());
    }
    catalog.references.clear();
    const QString me = Schema::FoldName(catalog.table);
    for (const Schema::DbObject *o : st.objects()) {
        // Views are skipped because only tables carry foreign keys that count here.
        if (o->view)
            continue;
        for (const Schema::DbForeignKey &fk : o->foreignKeys) {
            if (Schema::FoldName(fk.refTable) != me)
                continue;
            TTableCatalog::Reference r;
            r.sqlTable = o->name;
            r.table = SchemaTableSpelling(o->name);
            // fields are columns of the referencing table in its database spelling; refFields are
            // columns of this table.
            r.fields = fk.fields;
            r.refFields = fk.refFields;
            catalog.references.append(r);
        }
    }
    // Sorted by the schema spelling of the referencing table, case-insensitively.
    std::sort(catalog.references.begin(), catalog.references.end(),
              [](const TTableCatalog::Reference &a, const TTableCatalog::Reference &b) {
                  return a.table.compare(b.table, Qt::CaseInsensitive) < 0;
              });
}

// ---- the record set -------------------------------------------------------------------------

TRecordSet::TRecordSet(TConnection *connection, QObject *parent)
    : QObject(parent), m_conn(connection), m_connSet(connection != nullptr)
{
}

TRecordSet::~TRecordSet() = default;

// When no connection was set, or it was set to null, the default connection is looked up on each
// call, so a change of default is followed.
TConnection *TRecordSet::connection() const
{
    return m_connSet ? m_conn.data() : DefaultConnection();
}

void TRecordSet::setConnection(TConnection *c)
{
    m_conn = c;
    m_connSet = c != nullptr;
}

void TRecordSet::setTable(const QString &table)
{
    // An active set is closed first. The catalogue is read again only when the name differs by
    // exact comparison, so "Cliente" after "cliente" also reads it again.
    if (active())
        close();
    if (table != m_table)
        m_catalogRead = false;
    m_table = table;
    m_memory = false;
}

void TRecordSet::readCatalog()
{
    // Does nothing in memory mode or once the catalogue is read; setTable with a new name clears
    // the flag.
    if (m_memory || m_catalogRead)
        return;
    if (m_table.trimmed().isEmpty())
        throw EBrenvo(QStringLiteral("Nenhuma tabela informada."));
    // Labels and other form settings survive a new reading of the same table.
    const QList<TFieldInfo> designed = m_catalog.fields;
    m_catalog = ReadTableCatalog(Require(connection()), m_table);
    // The new catalogue has no references, so relatedCounts must read them again.
    m_referencesRead = false;
    // A designed field with the same folded sqlName replaces the fresh one wholesale, then
    // sqlName, name, identity and key membership are put back from the database; every other
    // property, type and required included, comes from the designed copy.
    for (TFieldInfo &f : m_catalog.fields) {
        for (const TFieldInfo &d : designed) {
            if (Schema::FoldName(d.sqlName) != Schema::FoldName(f.sqlName))
                continue;
            const QString sqlName = f.sqlName, name = f.name;
            const bool identity = f.identity, inKey = f.inPrimaryKey;
            f = d;
            f.sqlName = sqlName;
            f.name = name;
            f.identity = identity;
            f.inPrimaryKey = inKey;
        }
    }
    m_catalogRead = true;
}

void TRecordSet::setCondition(const QString &whereSql, const QVariantList &values)
{
    m_condition = whereSql;
    m_conditionValues = values;
}

void TRecordSet::setFilter(const QString &text)
{
    // A blank text removes the filter. Otherwise the text is parsed before either member changes,
    // so a text that fails to parse leaves the previous filter in force. Either way it applies at
    // the next readRows.
    if (text.trimmed().isEmpty()) {
        m_filterText.clear();
        m_filterTree.reset();
        return;
    }
    m_filterTree = ParseDataSetFilter(text);   // raises for a text that is not a filter
    m_filterText = text;
}

void TRecordSet::setOrder(const QString &fields)
{
    // Semicolon-separated field names, each with an optional " DESC"; the names are checked only
    // when selectSql runs.
    m_order = fields;
}

void TRecordSet::setMemoryFields(const QList<TFieldInfo> &fields)
{
    if (active())
        close();
    // Memory mode drops the table and catalogue; a field without sqlName gets its name, so indexOf
    // finds it by either.
    m_memory = true;
    m_table.clear();
    m_catalog = TTableCatalog();
    m_catalog.fields = fields;
    for (TFieldInfo &f : m_catalog.fields)
        if (f.sqlName.isEmpty())
            f.sqlName = f.name;
}

int TRecordSet::indexOf(const QString &name) const
{
    // Compares folded names against both the display name and sqlName; the first match wins and -1
    // means none.
    const QString folded = Schema::FoldName(name);
    for (int i = 0; i < m_catalog.fields.size(); ++i)
        if (Schema::FoldName(m_catalog.fields[i].name) == folded || Schema::FoldName(m_catalog.fields[i].sqlName) == folded)
            return i;
    return -1;
}

int TRecordSet::fieldIndex(const QString &name) const
{
    return indexOf(name);
}

TFieldInfo *TRecordSet::fieldInfo(const QString &name)
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_catalog.fields[i];
}

const TFieldInfo *TRecordSet::fieldInfo(const QString &name) const
{
    const int i = indexOf(name);
    return i < 0 ? nullptr : &m_catalog.fields[i];
}

TFieldInfo &TRecordSet::fieldByName(const QString &name)
{
    const int i = indexOf(name);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(name));
    return m_catalog.fields[i];
}

void TRecordSet::checkField(const QString &name) const
{
    if (indexOf(name) < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(name));
}

QString TRecordSet::selectSql() const
{
    // Columns follow catalogue order, so column c of a result is field c in readRows and readBack.
    QStringList cols;
    for (const TFieldInfo &f : m_catalog.fields)
        cols << QuoteSqlIdentifier(f.sqlName);
    QString sql = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                  QuoteSqlIdentifier(m_catalog.table);
    // The condition text goes in as given; its placeholders bind by position from
    // m_conditionValues in readRows.
    if (!m_condition.trimmed().isEmpty())
        sql += QStringLiteral(" WHERE ") + m_condition;
    QStringList order;
    // An empty order falls back to the primary key, and with no key there is no ORDER BY. For
    // "Nome; Código DESC" the result orders by Nome's sqlName, then by Código's descending.
    const QStringList keys = m_order.isEmpty() ? m_catalog.primaryKey : m_order.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString k : keys) {
        k = k.trimmed();
        bool desc = false;
        // Only a trailing " DESC" with its space counts; chop(5) removes those five characters.
        if (k.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive)) {
            desc = true;
            k.chop(5);
            k = k.trimmed();
        }
        const int i = indexOf(k);
        // An unknown order field raises here, before any query runs.
        if (i < 0)
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(k));
        order << QuoteSqlIdentifier(m_catalog.fields[i].sqlName) + (desc ? QStringLiteral(" DESC") : QString());
    }
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    return sql;
}

void TRecordSet::readRows()
{
    m_rows.clear();
    // A memory set starts with one row holding one null per field.
    if (m_memory) {
        QVariantList row;
        for (int i = 0; i < m_catalog.fields.size(); ++i)
            row << QVariant();
        m_rows.append(row);
        resetOrigins();
        return;
    }
    TDataSet ds(Require(connection()));
    ds.setSQL(selectSql());
    ds.setParamValues(m_conditionValues);
    ds.open();
    // Reserves for every fetched record, though the filter may keep fewer.
    m_rows.reserve(ds.recordCount());
    const int n = m_catalog.fields.size();
    QVector<QMetaType> types;
    // The filter runs here on fetched rows, not in SQL. Names are bound to field indexes first,
    // and the types tell it how to compare each column: numbers and booleans as doubles, dates as
    // date-times, the rest as text.
    if (m_filterTree) {
        BindDataSetFilter(*m_filterTree, [this](const QString &name) { return indexOf(name); });
        for (const TFieldInfo &f : m_catalog.fields)
            types << (f.isNumeric() || f.type == ftBoolean ? QMetaType(QMetaType::Double)
                      : f.isDate()                         ? QMetaType(QMetaType::QDateTime)
                                                           : QMetaType(QMetaType::QString));
    }
    for (int r = 0; r < ds.recordCount(); ++r) {
        QVariantList row;
        row.reserve(n);
        for (int c = 0; c < n; ++c)
            row << ds.rowValue(r, c);
        if (m_filterTree && !DataSetFilterAccepts(*m_filterTree, row, types, m_filterOptions))
            continue;
        m_rows.append(row);
    }
    resetOrigins();
}

// Always clears change tracking. In cached mode it snapshots the rows as origins, all clean; an
// empty origin later marks a row inserted but not yet written.
void TRecordSet::resetOrigins()
{
    m_origins.clear();
    m_dirty.clear();
    m_deleted.clear();
    m_written.clear();
    if (!m_cached)
        return;
    m_origins = m_rows;
    m_dirty = QVector<bool>(m_rows.size(), false);
}

bool TRecordSet::updatesPending() const
{
    // Inserted rows are dirty too, so they count as pending; outside cached mode nothing is ever
    // pending.
    return m_cached && (!m_deleted.isEmpty() || m_dirty.contains(true));
}

bool TRecordSet::currentRowStored() const
{
    if (m_rows.isEmpty() || m_state == TRecordState::Insert)
        return false;
    // In cached mode a row whose origin is empty exists only in memory; in other modes every row
    // shown is stored.
    return !m_cached || !m_origins.value(m_current).isEmpty();
}

void TRecordSet::cancelUpdates()
{
    // Discards cached changes by reading the rows again. The cursor is clamped to the new count:
    // current row 9 of 10, with 5 rows read back, becomes 4; no rows gives 0.
    if (!active())
        return;
    if (editing())
        cancel();
    readRows();
    m_current = qBound(0, m_current, qMax(0, int(m_rows.size()) - 1));
    emit dataChanged(QString());
    emit afterScroll();
}

void TRecordSet::open()
{
    // Opening again does nothing. The lookup cache is cleared so lookup texts are read again after
    // an open.
    if (active())
        return;
    readCatalog();
    m_lookupCache.clear();
    readRows();
    m_current = 0;
    m_buffer.clear();
    m_modified = false;
    setState(TRecordState::Browse);
    emit dataChanged(QString());
    emit afterScroll();
}

void TRecordSet::close()
{
    // The catalogue is kept, so a later open uses it without reading the table's structure again.
    if (!active())
        return;
    m_rows.clear();
    m_buffer.clear();
    m_modified = false;
    m_current = 0;
    setState(TRecordState::Inactive);
    emit dataChanged(QString());
}

void TRecordSet::refresh()
{
    // Inactive sets just open. An edit is ended first, posting a modified buffer.
    if (!active())
        return open();
    endEdit();
    // Reading again would lose the changes waiting to be written.
    if (updatesPending())
        return;
    // The current row's key is kept so the cursor can return to it after reading; with no key, or
    // when the row is gone, the cursor stays on the first row.
    const QVariantList key = m_rows.isEmpty() ? QVariantList() : keyValues();
    readRows();
    m_current = 0;
    if (!key.isEmpty() && !m_catalog.primaryKey.isEmpty()) {
        QVariantList k = key;
        locate(m_catalog.primaryKey.join(QLatin1Char(';')), k);
    }
    emit dataChanged(QString());
    emit afterScroll();
}

void TRecordSet::setState(TRecordState s)
{
    // stateChanged is emitted only on an actual change.
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged();
}

void TRecordSet::endEdit()
{
    // A modified edit or insert buffer is posted; an unmodified buffer, or a search buffer from
    // setKey, is discarded.
    if (!editing())
        return;
    if (m_modified && m_state != TRecordState::SetKey)
        post();
    else
        cancel();
}

void TRecordSet::setRecNo(int recNo)
{
    if (!active() || m_rows.isEmpty())
        return;
    // recNo is one-based and clamped: 0 or below goes to the first row, beyond the end to the
    // last. An open edit ends even when the target is the current row.
    const int target = qBound(0, recNo - 1, int(m_rows.size()) - 1);
    if (editing())
        endEdit();
    if (target == m_current)
        return;
    m_current = target;
    emit dataChanged(QString());
    emit afterScroll();
}

bool TRecordSet::locate(const QString &fields, const QVariantList &values, bool caseInsensitive)
{
    if (!active())
        return false;
    // Fields are semicolon-separated and paired with values by position; a field without a value
    // matches only nulls. Rows are scanned from the first and the first full match wins, so
    // locate("Código;Nome", {3}) finds the first row with Código 3 and Nome null.
    const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QVector<int> idx;
    for (const QString &n : names) {
        const int i = indexOf(n.trimmed());
        if (i < 0)
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(n.trimmed()));
        idx << i;
    }
    if (idx.isEmpty())
        return false;
    for (int r = 0; r < m_rows.size(); ++r) {
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k) {
            const QVariant want = k < values.size() ? values[k] : QVariant();
            const QVariant have = m_rows[r][idx[k]];
            // A null matches only a null; numeric fields compare as numbers and the rest as text
            // with the given case rule.
            if (DbIsNull(want) || DbIsNull(have)) {
                all = DbIsNull(want) && DbIsNull(have);
                continue;
            }
            const bool num = m_catalog.fields[idx[k]].isNumeric();
            all = DbCompareValues(have, want, num, num, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        }
        if (all) {
            if (editing())
                endEdit();
            // endEdit may have moved rows (a posted insert): find the row again.
            if (r >= m_rows.size())
                return locate(fields, values, caseInsensitive);
            m_current = r;
            emit dataChanged(QString());
            emit afterScroll();
            return true;
        }
    }
    return false;
}

QVariant TRecordSet::rowValue(int row, int field) const
{
    // Out-of-range row or field gives an invalid QVariant rather than raising.
    if (row < 0 || row >= m_rows.size() || field < 0 || field >= m_rows[row].size())
        return QVariant();
    return m_rows[row][field];
}

QVariantList TRecordSet::currentRow() const
{
    if (m_rows.isEmpty() || m_current < 0 || m_current >= m_rows.size())
        return QVariantList();
    return m_rows[m_current];
}

QVariant TRecordSet::value(int field) const
{
    if (field < 0 || field >= m_catalog.fields.size())
        return QVariant();
    // While editing, values come from the buffer, so unposted changes are visible; otherwise from
    // the current row.
    if (editing())
        return field < m_buffer.size() ? m_buffer[field] : QVariant();
    const QVariantList row = currentRow();
    return field < row.size() ? row[field] : QVariant();
}

QVariant TRecordSet::value(const QString &field) const
{
    const int i = indexOf(field);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    return value(i);
}

QVariant TRecordSet::oldValue(const QString &field) const
{
    const int i = indexOf(field);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    // The insert and search buffers have no stored row behind them, so their old values are null.
    if (m_state == TRecordState::Insert || m_state == TRecordState::SetKey)
        return QVariant();
    const QVariantList row = currentRow();
    return i < row.size() ? row[i] : QVariant();
}

// Formats with the Brazilian Portuguese locale. Booleans read "Sim" or "Não", currency always
// shows 2 decimals (1234.5 gives "1.234,50"), other reals use their scale; with no scale they show
// up to 15 significant digits, or 2 decimals when a displayFormat is set. Date-times at midnight
// show only the date, and integers go through KeyText, so 12.0 shows "12".
QString TRecordSet::displayText(const QString &field) const
{
    const int i = indexOf(field);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    const TFieldInfo &f = m_catalog.fields[i];
    const QVariant v = value(i);
    if (DbIsNull(v))
        return QString();
    const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    switch (f.type) {
    case ftBoolean: return DbToBool(v) ? QStringLiteral("Sim") : QStringLiteral("Não");
    case ftFloat: case ftCurrency: case ftBCD: {
        const int decimals = f.type == ftCurrency ? 2 : (f.scale > 0 ? f.scale : -1);
        if (f.displayFormat.isEmpty() && decimals < 0)
            return br.toString(DbToDouble(v), 'g', 15);
        return br.toString(DbToDouble(v), 'f', decimals < 0 ? 2 : decimals);
    }
    case ftDate: return DbToDateTime(v).date().toString(QStringLiteral("dd/MM/yyyy"));
    case ftTime: return DbToDateTime(v).time().toString(QStringLiteral("hh:mm"));
    case ftDateTime: {
        const QDateTime dt = DbToDateTime(v);
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    }
    default: break;
    }
    if (f.isNumeric())
        return KeyText(v);
    return DbToText(v);
}

QString TRecordSet::lookupText(const QString &field, const QVariant &key) const
{
    const int i = indexOf(field);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    const TFieldInfo &f = m_catalog.fields[i];
    if (!f.isLookup() || DbIsNull(key))
        return QString();
    // One map per field name, from key text to result text, built once and kept until the next
    // open. Keys on both sides go through KeyText, so 5 and "5" meet; a key not in the table gives
    // an empty string.
    auto it = m_lookupCache.find(f.name);
    if (it == m_lookupCache.end()) {
        QHash<QString, QString> map;
        TConnection *c = Require(connection());
        const TTableCatalog lc = ReadTableCatalog(c, f.lookupTable);
        // Resolves a name in the lookup table's catalogue to its sqlName, raising when the field
        // is absent.
        auto sqlNameOf = [&](const QString &n) {
            for (const TFieldInfo &x : lc.fields)
                if (Schema::FoldName(x.name) == Schema::FoldName(n) || Schema::FoldName(x.sqlName) == Schema::FoldName(n))
                    return x.sqlName;
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(n));
        };
        QString sql = QStringLiteral("SELECT %1, %2 FROM %3")
                          .arg(QuoteSqlIdentifier(sqlNameOf(f.lookupKeyField)), QuoteSqlIdentifier(sqlNameOf(f.lookupResultField)),
                               QuoteSqlIdentifier(lc.table));
        // The whole table, whatever condition narrows the list a user picks from: a stored
        // key is shown (and kept) even when it is no longer offered.
        TDataSet ds(c);
        ds.setSQL(sql);
        ds.open();
        for (int r = 0; r < ds.recordCount(); ++r)
            map.insert(KeyText(ds.rowValue(r, 0)), DbToText(ds.rowValue(r, 1)));
        it = m_lookupCache.insert(f.name, map);
    }
    return it->value(KeyText(key));
}

void TRecordSet::setValue(const QString &field, const QVariant &v)
{
    const int i = indexOf(field);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    // A field not being edited starts an edit when autoEdit is set; otherwise setValue raises.
    if (!active())
        throw EBrenvo(QStringLiteral("Registro não está em edição."));
    if (!editing()) {
        if (!autoEdit)
            throw EBrenvo(QStringLiteral("Registro não está em edição."));
        edit();
    }
    const bool numeric = m_catalog.fields[i].isNumeric();
    // Every null-like value is stored as an invalid QVariant. An unchanged value returns before
    // m_modified is set, so no change signal is emitted.
    const QVariant nv = DbIsNull(v) ? QVariant() : v;
    if (SameValue(m_buffer[i], nv, numeric) && DbIsNull(m_buffer[i]) == DbIsNull(nv))
        return;
    m_buffer[i] = nv;
    m_modified = true;
    // The signal carries the field's display name.
    emit dataChanged(m_catalog.fields[i].name);
}

void TRecordSet::setDefaults(const QString &fields, const QVariantList &values)
{
    // Replaces any previous defaults. Each name is checked and raises if unknown; a name without a
    // value gets null. insert applies them.
    m_defaultFields.clear();
    m_defaultValues.clear();
    const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (int k = 0; k < names.size(); ++k) {
        checkField(names[k].trimmed());
        m_defaultFields << names[k].trimmed();
        m_defaultValues << (k < values.size() ? values[k] : QVariant());
    }
}

void TRecordSet::edit()
{
    if (!active())
        throw EBrenvo(QStringLiteral("Registro não está em edição."));
    if (editing())
        return;
    // Editing an empty set turns into an insert.
    if (m_rows.isEmpty())
        return insert();
    m_buffer = currentRow();
    m_modified = false;
    setState(TRecordState::Edit);
}

void TRecordSet::insert()
{
    // Opens the set if needed and ends an open edit, posting a modified one, before the new buffer
    // replaces it.
    if (!active())
        open();
    if (editing())
        endEdit();
    m_buffer.clear();
    for (int i = 0; i < m_catalog.fields.size(); ++i)
        m_buffer << QVariant();
    // Defaults go in before onNewRecord, so the handler can read or override them.
    for (int k = 0; k < m_defaultFields.size(); ++k) {
        const int i = indexOf(m_defaultFields[k]);
        if (i >= 0)
            m_buffer[i] = m_defaultValues[k];
    }
    // The row goes after the current one, or first when the set is empty; nothing is added to the
    // rows until post.
    m_insertAt = m_rows.isEmpty() ? 0 : m_current + 1;
    m_modified = false;
    setState(TRecordState::Insert);
    if (onNewRecord)
        onNewRecord();
    emit dataChanged(QString());
}

void TRecordSet::setKey()
{
    if (!active())
        open();
    if (editing())
        endEdit();
    // The search buffer starts all null; post refuses it and endEdit discards it.
    m_buffer.clear();
    for (int i = 0; i < m_catalog.fields.size(); ++i)
        m_buffer << QVariant();
    m_modified = false;
    setState(TRecordState::SetKey);
    emit dataChanged(QString());
}

QStringList TRecordSet::missingRequired() const
{
    QStringList out;
    if (!editing())
        return out;
    for (int i = 0; i < m_catalog.fields.size(); ++i) {
        const TFieldInfo &f = m_catalog.fields[i];
        // Calculated and identity fields are never reported, and the names are display spellings;
        // outside an edit the list is empty.
        if (f.required && !f.calculated && !f.identity && DbIsNull(m_buffer.value(i)))
            out << f.name;
    }
    return out;
}

QVariantList TRecordSet::keyValues() const
{
    QVariantList out;
    // Insert and search buffers give their own key values; otherwise the current row does. The
    // list has one entry per primary-key field and is empty without a key.
    const QVariantList row = m_state == TRecordState::Insert || m_state == TRecordState::SetKey ? m_buffer : currentRow();
    for (const QString &k : m_catalog.primaryKey) {
        const int i = indexOf(k);
        out << (i >= 0 && i < row.size() ? row[i] : QVariant());
    }
    return out;
}

// Reads the stored row by its key so values the database set (defaults, identity) replace the
// buffer's. The key must already be bound for the dialect; a missing row gives an empty list.
QVariantList TRecordSet::readBack(const QVariantList &key) const
{
    QStringList cols, where;
    for (const TFieldInfo &f : m_catalog.fields)
        cols << QuoteSqlIdentifier(f.sqlName);
    for (const QString &k : m_catalog.primaryKey)
        where << QuoteSqlIdentifier(m_catalog.fields[indexOf(k)].sqlName) + QStringLiteral(" = ?");
    TDataSet ds(connection());
    ds.setSQL(QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
              QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
    ds.setParamValues(key);
    ds.open();
    QVariantList row;
    if (ds.recordCount() == 0)
        return row;
    for (int c = 0; c < m_catalog.fields.size(); ++c)
        row << ds.rowValue(0, c);
    return row;
}

// Null, non-calculated columns are left out so the database's defaults apply, and an all-null
// buffer becomes DEFAULT VALUES. A null identity column is left out too and its generated value
// read back. A buffer {Código: null identity, Nome: "Ana"} runs an insert of Nome alone and
// returns the generated Código as the key.
QVariantList TRecordSet::insertRow(TConnection *c, const QVariantList &buffer)
{
    const TDialect d = c->dialect();
    QString identityCol;
    QStringList cols, marks;
    QVariantList values;
    for (int i = 0; i < m_catalog.fields.size(); ++i) {
        const TFieldInfo &f = m_catalog.fields[i];
        if (f.calculated)
            continue;
        if (f.identity && DbIsNull(buffer.value(i))) {
            identityCol = f.sqlName;
            continue;
        }
        if (DbIsNull(buffer.value(i)))
            continue;   // the column's default applies
        cols << QuoteSqlIdentifier(f.sqlName);
        marks << QStringLiteral("?");
        values << DbBindValue(buffer.value(i), d);
    }
    QString sql = QStringLiteral("INSERT INTO ") + QuoteSqlIdentifier(m_catalog.table);
    sql += cols.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                          : QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                marks.join(QStringLiteral(", ")) + QLatin1Char(')');
    QVariant identity;
    // PostgreSQL returns the generated value from the insert itself.
    if (!identityCol.isEmpty() && d == dbPostgreSQL) {
        TDataSet ins(c);
        ins.setSQL(sql + QStringLiteral(" RETURNING ") + QuoteSqlIdentifier(identityCol));
        ins.setParamValues(values);
        ins.open();
        identity = ins.rowValue(0, 0);
    } else {
        TCommand ins(c);
        ins.setSQL(sql);
        ins.setParamValues(values);
        ins.execute();
        // On the other engine SQLite's last_insert_rowid() reads it on the same connection.
        if (!identityCol.isEmpty()) {
            TDataSet last(c);
            last.setSQL(QStringLiteral("SELECT last_insert_rowid()"));
            last.open();
            identity = last.rowValue(0, 0);
        }
    }
    // Key values follow the primary key's order, with the identity key taking the generated value.
    QVariantList key;
    for (const QString &k : m_catalog.primaryKey) {
        const int i = indexOf(k);
        const bool isIdentityKey =
            m_catalog.fields[i].identity && Schema::FoldName(m_catalog.fields[i].sqlName) == Schema::FoldName(identityCol);
        key << (isIdentityKey ? identity : buffer.value(i));
    }
    return key;
}

void TRecordSet::appendGuard(const QVariantList &old, const QVariantList &row, TDialect d, QStringList &where,
                             QVariantList &values) const
{
    // The changed columns must still hold what this station read: a value another
    // station wrote meanwhile is reported, never overwritten. Real numbers and date-times
    // are left out of the check (their stored precision need not survive the round trip).
    for (int i = 0; i < m_catalog.fields.size(); ++i) {
        const TFieldInfo &f = m_catalog.fields[i];
        // Only columns this edit changed are checked; unchanged columns may have been changed by
        // others without any conflict.
        if (f.calculated || SameValue(old.value(i), row.value(i), f.isNumeric()))
            continue;
        if (f.type == ftFloat || f.isDate() || f.type == ftBlob || f.type == ftMemo)
            continue;
        where << QuoteSqlIdentifier(f.sqlName) + (d == dbPostgreSQL ? QStringLiteral(" IS NOT DISTINCT FROM ?") : QStringLiteral(" IS ?"));
        values << DbBindValue(old.value(i), d);
    }
}

void TRecordSet::post()
{
    if (!editing())
        return;
    // A search buffer cannot be written; beforePost runs before anything changes, so a hook that
    // raises leaves the buffer in place.
    if (m_state == TRecordState::SetKey)
        throw EBrenvo(QStringLiteral("Um registro de procura não pode ser gravado."));
    if (beforePost)
        beforePost();
    const bool inserting = m_state == TRecordState::Insert;
    // Cached mode changes only memory: an inserted row gets an empty origin and a dirty flag, for
    // writeUpdates to insert later.
    if (m_cached && !m_memory) {
        if (inserting) {
            // Clamped to the current row count, so a position past the end appends.
            const int at = qBound(0, m_insertAt, int(m_rows.size()));
            m_rows.insert(at, m_buffer);
            m_origins.insert(at, QVariantList());
            m_dirty.insert(at, true);
            m_current = at;
        } else {
            // An edited row is marked dirty only when a non-calculated column differs, and its
            // origin stays the row as first read, which writeUpdates compares against.
            const QVariantList old = currentRow();
            bool changed = false;
            for (int i = 0; i < m_catalog.fields.size() && !changed; ++i)
                changed = !m_catalog.fields[i].calculated &&
                          !SameValue(old.value(i), m_buffer.value(i), m_catalog.fields[i].isNumeric());
            if (changed) {
                m_rows[m_current] = m_buffer;
                m_dirty[m_current] = true;
            }
        }
    } else if (m_memory) {
        // A memory set has no database: the buffer replaces the current row, or becomes the first
        // row.
        if (m_rows.isEmpty())
            m_rows.append(m_buffer);
        else
            m_rows[m_current] = m_buffer;
    } else {
        TConnection *c = Require(connection());
        // Without a primary key, inserts are allowed but updates are refused.
        if (!inserting && m_catalog.primaryKey.isEmpty())
            throw EBrenvo(QStringLiteral("A tabela \"%1\" não tem chave primária: o registro não pode ser alterado.").arg(m_table));
        const QVariantList old = currentRow();
        const TDialect d = c->dialect();
        QStringList sets;
        QVariantList values;
        for (int i = 0; i < m_catalog.fields.size(); ++i) {
            const TFieldInfo &f = m_catalog.fields[i];
            // An insert leaves sets empty; insertRow builds its own column list.
            if (f.calculated || inserting)
                continue;
            if (!SameValue(old.value(i), m_buffer[i], f.isNumeric())) {
                sets << QuoteSqlIdentifier(f.sqlName) + QStringLiteral(" = ?");
                values << DbBindValue(m_buffer[i], d);
            }
        }
        QStringList where;
        QVariantList oldKey;
        for (const QString &k : m_catalog.primaryKey) {
            const int i = indexOf(k);
            where << QuoteSqlIdentifier(m_catalog.fields[i].sqlName) + QStringLiteral(" = ?");
            oldKey << old.value(i);
        }
        QVariantList written;
        // An edit that changes nothing never touches the database.
        if (!inserting && sets.isEmpty()) {
            written = old;   // nothing changed: nothing to write
        } else {
            written = RunInTransaction(c, [&]() {
                QVariantList key;
                if (inserting) {
                    key = insertRow(c, m_buffer);
                } else {
                    QStringList guard = where;
                    QVariantList guardValues;
                    appendGuard(old, m_buffer, d, guard, guardValues);
                    TCommand upd(c);
                    upd.setSQL(QStringLiteral("UPDATE ") + QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" SET ") +
                               sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + guard.join(QStringLiteral(" AND ")));
                    // Parameter order follows the placeholders: new values, then the old key, then
                    // the guard's old values.
                    QVariantList all = values;
                    for (const QVariant &v : oldKey)
                        all << DbBindValue(v, d);
                    all << guardValues;
                    upd.setParamValues(all);
                    // Zero rows means the old key no longer matches or a guarded column holds
                    // another value; WriteConflict handles that inside the transaction.
                    if (upd.execute() == 0)
                        WriteConflict();
                    // The key comes from the buffer, so a changed key is read back under its new
                    // values.
                    for (const QString &k : m_catalog.primaryKey)
                        key << m_buffer[indexOf(k)];
                }
                // Without a key nothing can be read back, so the buffer itself becomes the row.
                if (m_catalog.primaryKey.isEmpty())
                    return m_buffer;
                QVariantList boundKey;
                for (const QVariant &v : key)
                    boundKey << DbBindValue(v, d);
                const QVariantList row = readBack(boundKey);
                return row.isEmpty() ? m_buffer : row;
            });
        }
        // Rows change only after the transaction returns; if it raises, these lines are not
        // reached and the set stays in its editing state with the buffer kept.
        if (inserting) {
            const int at = qBound(0, m_insertAt, int(m_rows.size()));
            m_rows.insert(at, written);
            m_current = at;
        } else {
            m_rows[m_current] = written;
        }
    }
    m_buffer.clear();
    m_modified = false;
    setState(TRecordState::Browse);
    emit dataChanged(QString());
    if (afterPost)
        afterPost();
}

void TRecordSet::cancel()
{
    // An unposted insert never added a row, so dropping the buffer is enough.
    if (!editing())
        return;
    if (beforeCancel)
        beforeCancel();
    m_buffer.clear();
    m_modified = false;
    setState(TRecordState::Browse);
    emit dataChanged(QString());
}

void TRecordSet::deleteRecord()
{
    if (!active())
        return;
    // A pending insert or search buffer is just cancelled; no stored row is deleted.
    if (m_state == TRecordState::Insert || m_state == TRecordState::SetKey) {
        cancel();
        return;
    }
    if (m_rows.isEmpty())
        return;
    if (editing())
        cancel();
    if (beforeDelete)
        beforeDelete();
    // In cached mode a stored row's origin is queued for deletion, while an insert not yet written
    // simply vanishes.
    if (m_cached && !m_memory) {
        // The origin, not the edited row, is queued, so the delete uses the key as stored.
        if (!m_origins.value(m_current).isEmpty())
            m_deleted.append(m_origins[m_current]);
        m_origins.removeAt(m_current);
        m_dirty.removeAt(m_current);
    } else if (!m_memory) {
        TConnection *c = Require(connection());
        if (m_catalog.primaryKey.isEmpty())
            throw EBrenvo(QStringLiteral("A tabela \"%1\" não tem chave primária: o registro não pode ser excluído.").arg(m_table));
        QStringList where;
        QVariantList key;
        const QVariantList row = currentRow();
        for (const QString &k : m_catalog.primaryKey) {
            const int i = indexOf(k);
            where << QuoteSqlIdentifier(m_catalog.fields[i].sqlName) + QStringLiteral(" = ?");
            key << DbBindValue(row.value(i), c->dialect());
        }
        RunInTransaction(c, [&]() {
            TCommand del(c);
            del.setSQL(QStringLiteral("DELETE FROM ") + QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" WHERE ") +
                       where.join(QStringLiteral(" AND ")));
            del.setParamValues(key);
            if (del.execute() == 0)
                WriteConflict();
        });
    }
    // The cursor stays at the same index, or moves to the new last row after the last one goes.
    m_rows.removeAt(m_current);
    if (m_current >= m_rows.size())
        m_current = qMax(0, int(m_rows.size()) - 1);
    emit dataChanged(QString());
    emit afterScroll();
}

// Reports whether the buffer's values for a unique index already exist. Memory sets, sets not
// editing and empty indexes never collide, and neither does a buffer with a null in any index
// field.
bool TRecordSet::indexValueTaken(const TTableCatalog::Index &index) const
{
    if (m_memory || !editing() || index.fields.isEmpty())
        return false;
    if (m_cached) {
        // The rows in memory are what will be written: another one with the same values
        // repeats them, whatever the database holds now.
        for (int r = 0; r < m_rows.size(); ++r) {
            // The row being edited is skipped, but only in Edit; an insert compares against every
            // row.
            if (m_state == TRecordState::Edit && r == m_current)
                continue;
            bool same = true;
            for (const QString &fld : index.fields) {
                const int i = indexOf(fld);
                if (i < 0 || DbIsNull(m_buffer.value(i))) {
                    same = false;
                    break;
                }
                const QVariant a = m_rows[r].value(i), b = m_buffer.value(i);
                // Numbers compare numerically and text case-insensitively, so "ABC" repeats "abc".
                same = m_catalog.fields[i].isNumeric() ? SameValue(a, b, true)
                                                        : a.toString().compare(b.toString(), Qt::CaseInsensitive) == 0;
                if (!same)
                    break;
            }
            if (same)
                return true;
        }
    }
    // The database is queried even after the rows in memory found no repeat.
    TConnection *c = Require(connection());
    QStringList where, keyCols;
    QVariantList values;
    for (const QString &fld : index.fields) {
        const int i = indexOf(fld);
        if (i < 0)
            return false;
        if (DbIsNull(m_buffer.value(i)))
            return false;
        where << QLatin1Char('(') + QuoteSqlIdentifier(m_catalog.fields[i].sqlName) + QStringLiteral(" = ?)");
        values << DbBindValue(m_buffer.value(i), c->dialect());
    }
    for (const QString &k : m_catalog.primaryKey)
        keyCols << QuoteSqlIdentifier(m_catalog.fields[indexOf(k)].sqlName);
    // With no primary key a constant is selected; then in Edit any match counts as taken, since
    // same starts false.
    if (keyCols.isEmpty())
        keyCols << QStringLiteral("1");
    TDataSet ds(c);
    ds.setSQL(QStringLiteral("SELECT ") + keyCols.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
              QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
    ds.setParamValues(values);
    ds.open();
    // For an insert, any matching row is a repeat.
    if (m_state == TRecordState::Insert)
        return ds.recordCount() > 0;
    // Editing: only a row with another key repeats the values.
    const QVariantList old = currentRow();
    for (int r = 0; r < ds.recordCount(); ++r) {
        // A match is a repeat only when its key differs from the current row's stored key.
        bool same = !m_catalog.primaryKey.isEmpty();
        for (int k = 0; k < m_catalog.primaryKey.size() && same; ++k) {
            const int i = indexOf(m_catalog.primaryKey[k]);
            same = SameValue(ds.rowValue(r, k), old.value(i), m_catalog.fields[i].isNumeric());
        }
        if (!same)
            return true;
    }
    return false;
}

QList<TRecordSet::RelatedCount> TRecordSet::relatedCounts()
{
    QList<RelatedCount> out;
    // Memory sets and empty sets have nothing to count.
    if (m_memory || m_rows.isEmpty())
        return out;
    TConnection *c = Require(connection());
    // References are read once per catalogue; readCatalog resets the flag.
    if (!m_referencesRead) {
        ReadTableReferences(c, m_catalog);
        m_referencesRead = true;
    }
    const QVariantList row = currentRow();
    for (const TTableCatalog::Reference &ref : m_catalog.references) {
        QStringList where;
        QVariantList values;
        // A reference is skipped when its column lists differ in length or are empty, or when the
        // current row has a null in a referenced column.
        bool usable = ref.fields.size() == ref.refFields.size() && !ref.fields.isEmpty();
        for (int k = 0; k < ref.fields.size() && usable; ++k) {
            const int i = indexOf(ref.refFields[k]);
            if (i < 0 || DbIsNull(row.value(i))) {
                usable = false;
                break;
            }
            where << QuoteSqlIdentifier(ref.fields[k]) + QStringLiteral(" = ?");
            values << DbBindValue(row.value(i), c->dialect());
        }
        if (!usable)
            continue;
        TDataSet ds(c);
        ds.setSQL(QStringLiteral("SELECT COUNT(*) FROM ") + QuoteSqlIdentifier(ref.sqlTable) + QStringLiteral(" WHERE ") +
                  where.join(QStringLiteral(" AND ")));
        ds.setParamValues(values);
        ds.open();
        const qint64 n = DbToInt64(ds.rowValue(0, 0));
        // Only tables that actually hold related rows are returned.
        if (n > 0)
            out.append({ref, n});
    }
    return out;
}

// ---- cached updates -------------------------------------------------------------------------

void TRecordSet::writeUpdates()
{
    // Opens no transaction of its own and is meant to run inside ApplyUpdates'. Read-back rows go
    // to m_written by row index and reach memory only in commitUpdates, so a failure later in the
    // transaction leaves the rows as they were.
    m_written.clear();
    if (!m_cached || m_memory || !active())
        return;
    if (editing())
        endEdit();
    TConnection *c = Require(connection());
    const TDialect d = c->dialect();
    // Without a key, pending changes cannot be addressed; with nothing pending the call writes
    // nothing.
    if (m_catalog.primaryKey.isEmpty() && updatesPending())
        throw EBrenvo(QStringLiteral("A tabela \"%1\" não tem chave primária: o registro não pode ser alterado.").arg(m_table));
    const auto keyWhere = [&](const QVariantList &row, QStringList &where, QVariantList &values) {
        for (const QString &k : m_catalog.primaryKey) {
            const int i = indexOf(k);
            where << QuoteSqlIdentifier(m_catalog.fields[i].sqlName) + QStringLiteral(" = ?");
            values << DbBindValue(row.value(i), d);
        }
    };
    // Deletions run before inserts and updates, so a new row reusing a deleted key does not meet
    // the old row in the table.
    for (const QVariantList &row : std::as_const(m_deleted)) {
        QStringList where;
        QVariantList values;
        keyWhere(row, where, values);
        TCommand del(c);
        del.setSQL(QStringLiteral("DELETE FROM ") + QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" WHERE ") +
                   where.join(QStringLiteral(" AND ")));
        del.setParamValues(values);
        if (del.execute() == 0)
            WriteConflict();
    }
    for (int r = 0; r < m_rows.size(); ++r) {
        if (!m_dirty.value(r))
            continue;
        const QVariantList &row = m_rows[r];
        const QVariantList &origin = m_origins[r];
        QVariantList key;
        // An empty origin marks a row inserted in memory.
        if (origin.isEmpty()) {
            key = insertRow(c, row);
        } else {
            QStringList sets, where;
            QVariantList values, whereValues;
            // The WHERE uses the origin's key, so a changed key still finds the stored row.
            keyWhere(origin, where, whereValues);
            for (int i = 0; i < m_catalog.fields.size(); ++i) {
                const TFieldInfo &f = m_catalog.fields[i];
                if (f.calculated || SameValue(origin.value(i), row.value(i), f.isNumeric()))
                    continue;
                sets << QuoteSqlIdentifier(f.sqlName) + QStringLiteral(" = ?");
                values << DbBindValue(row.value(i), d);
            }
            appendGuard(origin, row, d, where, whereValues);
            // A dirty row whose columns all match its origin writes nothing and gets no m_written
            // entry.
            if (sets.isEmpty())
                continue;
            TCommand upd(c);
            upd.setSQL(QStringLiteral("UPDATE ") + QuoteSqlIdentifier(m_catalog.table) + QStringLiteral(" SET ") +
                       sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
            // New values bind first, then the key and guard values, matching the placeholders.
            upd.setParamValues(values + whereValues);
            if (upd.execute() == 0)
                WriteConflict();
            for (const QString &k : m_catalog.primaryKey)
                key << row.value(indexOf(k));
        }
        QVariantList boundKey;
        for (const QVariant &v : key)
            boundKey << DbBindValue(v, d);
        const QVariantList back = readBack(boundKey);
        // A row that cannot be read back keeps its values from memory.
        m_written.insert(r, back.isEmpty() ? row : back);
    }
}

void TRecordSet::commitUpdates()
{
    if (!m_cached)
        return;
    // Rows are replaced by what the database holds; the bound check skips indexes past the current
    // row count.
    for (auto it = m_written.cbegin(); it != m_written.cend(); ++it)
        if (it.key() < m_rows.size())
            m_rows[it.key()] = it.value();
    m_written.clear();
    // Marks every row clean and empties the deletion queue, so nothing is pending afterwards.
    resetOrigins();
    emit dataChanged(QString());
}

void ApplyUpdates(const QList<TRecordSet *> &sets, const std::function<void()> &alsoInTransaction)
{
    if (sets.isEmpty())
        return;
    // Open edits are posted first, outside the transaction, so their changes join the cached ones.
    for (TRecordSet *rs : sets)
        if (rs->editing())
            rs->post();
    // The transaction is opened on the first set's connection; each set writes through its own
    // connection().
    TConnection *c = Require(sets.first()->connection());
    RunInTransaction(c, [&]() {
        for (TRecordSet *rs : sets)
            rs->writeUpdates();
        if (alsoInTransaction)
            alsoInTransaction();
    });
    // Runs only after RunInTransaction returns: if anything raises, no set marks its changes
    // written, so they can be applied again.
    for (TRecordSet *rs : sets)
        rs->commitUpdates();
}
