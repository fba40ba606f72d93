#pragma once
// The editable record layer under the forms: the rows of one table (or a one-row table in
// memory) with a current record, record states, field metadata and the events a form
// hooks into. No widgets here; the forms bind their controls to it (gui/forms/datasource.h).
//
//   TRecordSet rs(DefaultConnection());
//   rs.setTable("Setores");                   // checked against the database's catalogue
//   rs.setCondition("Unidade = :p1", {3});    // optional: a fixed condition with bound values
//   rs.open();                                // reads the rows (ordered by the primary key)
//   rs.locate("Código", {7}); rs.edit(); rs.setValue("Descrição", "BAR"); rs.post();
//
// Edits are kept in memory: nothing touches the database until post() or deleteRecord(),
// each of which is one short transaction (a dialog that waits for its user never holds a
// transaction open). A post writes the fields of the record with bound values (INSERT, or
// UPDATE of the changed fields by the record's old key), then reads the written row back
// (defaults and identity values included). An UPDATE finds its row by the old key and
// the old values of the changed fields, so a change another station wrote meanwhile is
// reported, not overwritten; an UPDATE or DELETE that finds no row raises the write
// conflict message; every database error propagates as EBrenvo with the
// database's own text, after the transaction was rolled back and the record left in its
// edit state.
//
// Cached updates (setCachedUpdates(true)): post() and deleteRecord() change only the rows
// in memory and remember what changed; ApplyUpdates() writes the pending changes of one or
// more record sets in one short transaction and CancelUpdates() drops them. An update is
// written only where the changed fields still hold the values that were read (dates
// excepted), so a change another writer made meanwhile raises the write conflict message
// instead of being overwritten; a failed apply rolls everything back and keeps the
// pending changes.
//
// States: Inactive (closed), Browse, Edit, Insert, SetKey (the insert row used as a
// search form). Events (plain callbacks; a callback that throws stops the step):
//   onNewRecord    after insert() made the new row (defaults applied)
//   beforePost     before the row is written (checks; throw to refuse)
//   beforeCancel   before cancel() drops the changes
//   beforeDelete   before the row is deleted (the related-records check)
//   afterPost      after a successful post
// Signals: stateChanged() and dataChanged(field) (an empty name: the whole record).
#include "core/db/dataset.h"
#include "core/db/datasetfilter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class TConnection;

enum class TRecordState { Inactive, Browse, Edit, Insert, SetKey };

// What a form knows of one field. The catalogue fills name, type, size, required,
// identity and inPrimaryKey; forms set the rest (labels, widths, masks, lookups).
struct TFieldInfo {
    QString name;            // as the schema spells it ("Descrição"), else as the database does
    QString sqlName;         // as the database spells it: the name written into SQL
    QString displayLabel;    // the name when empty
    int displayWidth = 0;    // in characters; 0: from the type and size
    TFieldType type = ftString;
    int size = 0;            // text length (0: unlimited)
    int scale = 0;           // decimals of a decimal column
    bool required = false;   // NOT NULL without a default, or set by the form
    bool readOnly = false;   // the form may not change it
    bool visible = true;     // shown in grids and listings
    bool identity = false;   // the database numbers it
    bool inPrimaryKey = false;
    bool calculated = false; // a value computed by the form, never written
    QString editMask;        // "99/99/9999;1;_" ...
    QString displayFormat;   // numbers: ",0.00"; empty: as the value reads
    int tag = 0;             // bit 4: never enabled by the control-state pass
    Qt::Alignment alignment = Qt::AlignLeft;
    // A lookup: the field's value is the key of a row of lookupTable, shown by its
    // lookupResultField ("Unidade" -> Unidades.Código, shown as Unidades.Nome).
    QString lookupTable;
    QString lookupKeyField;
    QString lookupResultField;
    QString lookupCondition; // an optional fixed condition of the list (no values pasted)

    QString label() const { return displayLabel.isEmpty() ? name : displayLabel; }
    bool isLookup() const { return !lookupTable.isEmpty(); }
    bool isNumeric() const;
    bool isDate() const { return type == ftDate || type == ftDateTime || type == ftTime; }
    // The width in characters a listing or grid gives the field.
    int effectiveWidth() const;
};

// What the database's catalogue says about one table.
struct TTableCatalog {
    struct Index {
        QString name;
        QStringList fields;
        bool primary = false;
    };
    struct Reference {       // a foreign key of another table that points at this one
        QString table;       // the referencing table, as the schema spells it
        QString sqlTable;    // as the database spells it
        QStringList fields;  // its columns (database spelling)
        QStringList refFields; // the columns of this table they hold
    };
    QString table;                 // as the database spells it
    bool view = false;
    QList<TFieldInfo> fields;      // in the table's order
    QStringList primaryKey;        // empty when the table has none
    QList<Index> uniqueIndexes;    // the primary key first, the others by name (ignoring case)
    QList<Reference> references;   // filled by ReadTableReferences
};

// Reads a table's columns, keys and unique indexes from the catalogue of the connection's
// engine. Raises "Tabela "X" não encontrada no banco de dados." when there is none.
TTableCatalog ReadTableCatalog(TConnection *connection, const QString &table);
// Fills catalog.references with every foreign key of the database that points at the table.
void ReadTableReferences(TConnection *connection, TTableCatalog &catalog);

class TRecordSet : public QObject {
    Q_OBJECT
public:
    explicit TRecordSet(TConnection *connection = nullptr, QObject *parent = nullptr);
    ~TRecordSet() override;

    // ---- design ----
    TConnection *connection() const;   // DefaultConnection() unless one was given
    void setConnection(TConnection *c);
    // The table read and written. The name is checked against the catalogue on open().
    void setTable(const QString &table);
    const QString &table() const { return m_table; }
    // A fixed condition ("Unidade = :p1 AND Ativo = 1") written by the program, with its
    // values bound; field names in it must be plain identifiers. Empty: every row.
    void setCondition(const QString &whereSql, const QVariantList &values = {});
    // Fields (";"-separated, each optionally " DESC") the rows are ordered by; checked
    // against the catalogue. Empty: the primary key.
    void setOrder(const QString &fields);
    const QString &order() const { return m_order; }
    // A filter of the rows read, in the datasets' filter language ("[Cidade] = 'X' AND
    // Ativo = 1", see datasetfilter.h), applied here on top of the condition: it can only
    // narrow what the condition lets through. Raises "Filtro inválido: ..." for a text
    // that is not a filter; takes effect at the next open() or refresh().
    void setFilter(const QString &text);
    const QString &filter() const { return m_filterText; }
    // How the filter compares text (see datasetfilter.h); takes effect with the filter.
    void setFilterOptions(const TDataSetFilterOptions &options) { m_filterOptions = options; }
    const TDataSetFilterOptions &filterOptions() const { return m_filterOptions; }
    bool filtered() const { return !m_filterText.trimmed().isEmpty(); }
    // A table in memory (no database): the given fields and one empty row.
    void setMemoryFields(const QList<TFieldInfo> &fields);
    bool isMemory() const { return m_memory; }
    // browse + setValue() starts editing by itself (the data source's automatic editing).
    bool autoEdit = true;
    // Keeps posts and deletes in memory until ApplyUpdates (set before open()).
    void setCachedUpdates(bool on) { m_cached = on; }
    bool cachedUpdates() const { return m_cached; }
    // True when posts or deletes wait to be written.
    bool updatesPending() const;
    // True when the current row is one the database holds (not inserted in memory only).
    bool currentRowStored() const;
    // Drops the pending changes and reads the rows again.
    void cancelUpdates();

    // ---- catalogue ----
    // Reads the table's fields, keys and indexes (once per table; open() does it too), so
    // that a form can set labels and bind its controls before the rows are read.
    void readCatalog();
    const TTableCatalog &catalog() const { return m_catalog; }
    QList<TFieldInfo> &fields() { return m_catalog.fields; }
    const QList<TFieldInfo> &fields() const { return m_catalog.fields; }
    int fieldIndex(const QString &name) const;        // -1 when missing (ignoring case)
    TFieldInfo *fieldInfo(const QString &name);       // nullptr when missing
    const TFieldInfo *fieldInfo(const QString &name) const;
    // Raises "Campo "X" não encontrado." for a missing field.
    TFieldInfo &fieldByName(const QString &name);
    QStringList primaryKey() const { return m_catalog.primaryKey; }

    // ---- state ----
    void open();
    void close();
    // Reads the rows again and stays on the record with the same key when it still exists
    // (with cached updates pending it keeps the rows in memory).
    void refresh();
    bool active() const { return m_state != TRecordState::Inactive; }
    TRecordState state() const { return m_state; }
    bool editing() const { return m_state == TRecordState::Edit || m_state == TRecordState::Insert || m_state == TRecordState::SetKey; }
    bool modified() const { return m_modified; }

    // ---- rows ----
    int recordCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    int recNo() const { return m_rows.isEmpty() ? 0 : m_current + 1; }   // 1-based
    void setRecNo(int recNo);
    void first() { setRecNo(1); }
    void last() { setRecNo(recordCount()); }
    void next() { setRecNo(recNo() + 1); }
    void prior() { setRecNo(recNo() - 1); }
    bool eof() const { return m_rows.isEmpty() || m_current >= m_rows.size() - 1; }
    bool bof() const { return m_rows.isEmpty() || m_current <= 0; }
    // Moves to the first row whose fields (";"-separated) equal the values (numbers by
    // value, text ignoring case when caseInsensitive). False when none matches; the
    // record then stays where it was. Moving ends an edit first: a modified record is
    // posted, an unchanged one cancelled (as setRecNo does).
    bool locate(const QString &fields, const QVariantList &values, bool caseInsensitive = false);
    // The value of a field in a stored row (0-based), for grids.
    QVariant rowValue(int row, int field) const;

    // ---- the current record ----
    // In Edit, Insert and SetKey the edited values; otherwise the stored row (invalid
    // QVariant for NULL or when there is no row).
    QVariant value(const QString &field) const;
    QVariant value(int field) const;
    // The stored value before the edit.
    QVariant oldValue(const QString &field) const;
    bool isNull(const QString &field) const { return DbIsNull(value(field)); }
    // The value as a form shows it: numbers by the field's display format, dates as
    // "dd/MM/yyyy" ("dd/MM/yyyy hh:mm" with a time), booleans as "Sim"/"Não".
    QString displayText(const QString &field) const;
    // For a lookup field: the shown text of the row whose key is the value (the whole
    // lookup table, without its list condition, is read once per open); empty when the
    // table has no such row.
    QString lookupText(const QString &field, const QVariant &key) const;
    QString lookupText(const QString &field) const { return lookupText(field, value(field)); }
    // Changes a field of the edited record; in Browse starts editing when autoEdit is on,
    // otherwise raises "Registro não está em edição.". An invalid QVariant is NULL.
    void setValue(const QString &field, const QVariant &v);
    void clearValue(const QString &field) { setValue(field, QVariant()); }
    // Values every new record gets (";"-separated names).
    void setDefaults(const QString &fields, const QVariantList &values);
    QStringList defaultFields() const { return m_defaultFields; }

    void edit();
    void insert();
    // Insert used as a search form: the key fields may be typed, nothing is ever written.
    void setKey();
    void post();
    void cancel();
    void deleteRecord();
    // The key values of the current record (stored row; the edited values in Insert).
    QVariantList keyValues() const;

    // The required fields that are NULL in the edited record, in field order.
    QStringList missingRequired() const;

    // True when another stored row holds the edited record's values in the fields of a
    // unique index (while editing: a row with a different key). Fields that are NULL in
    // the edited record never repeat.
    bool indexValueTaken(const TTableCatalog::Index &index) const;
    // For each foreign key that points at the table (ReadTableReferences), the number of
    // rows of the referencing table that hold the current record's key; only non-zero
    // counts are listed.
    struct RelatedCount {
        TTableCatalog::Reference reference;
        qint64 count = 0;
    };
    QList<RelatedCount> relatedCounts();

    // ---- events ----
    std::function<void()> onNewRecord;
    std::function<void()> beforePost;
    std::function<void()> beforeCancel;
    std::function<void()> beforeDelete;
    std::function<void()> afterPost;

    // Writes the pending changes inside the transaction the caller holds (ApplyUpdates);
    // then commitUpdates() makes the written rows the ones read.
    void writeUpdates();
    void commitUpdates();

signals:
    void stateChanged();
    void dataChanged(const QString &field);
    void afterScroll();

private:
    void readRows();
    void endEdit();
    int indexOf(const QString &name) const;
    QVariantList currentRow() const;
    void setState(TRecordState s);
    QString selectSql() const;
    QVariantList readBack(const QVariantList &key) const;
    QVariantList insertRow(TConnection *c, const QVariantList &buffer);
    void appendGuard(const QVariantList &old, const QVariantList &row, TDialect d, QStringList &where,
                     QVariantList &values) const;
    void resetOrigins();
    void checkField(const QString &name) const;

    QPointer<TConnection> m_conn;
    bool m_connSet = false;
    QString m_table;
    QString m_condition;
    QVariantList m_conditionValues;
    QString m_order;
    bool m_memory = false;
    TTableCatalog m_catalog;
    bool m_referencesRead = false;
    bool m_catalogRead = false;
    QString m_filterText;
    std::shared_ptr<TDataSetFilterNode> m_filterTree;
    TDataSetFilterOptions m_filterOptions;
    QVector<QVariantList> m_rows;
    int m_current = 0;
    TRecordState m_state = TRecordState::Inactive;
    QVariantList m_buffer;       // the edited record
    int m_insertAt = -1;         // where an inserted row goes
    bool m_modified = false;
    QStringList m_defaultFields;
    QVariantList m_defaultValues;
    mutable QHash<QString, QHash<QString, QString>> m_lookupCache; // field -> key text -> shown
    // Cached updates: the row as read (empty: inserted in memory), parallel to m_rows;
    // whether the row changed; the rows deleted in memory as they were read; the rows
    // written by writeUpdates() waiting for commitUpdates().
    bool m_cached = false;
    QVector<QVariantList> m_origins;
    QVector<bool> m_dirty;
    QVector<QVariantList> m_deleted;
    QHash<int, QVariantList> m_written;
};

// Writes the pending changes of the record sets (all on one connection) in one
// transaction; on success each set takes its written rows, on failure nothing is written
// and every pending change stays.
void ApplyUpdates(const QList<TRecordSet *> &sets, const std::function<void()> &alsoInTransaction = {});
