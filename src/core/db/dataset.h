#pragma once
// Statements and result sets.
//
//   TStatement   a SQL text on a connection with its parameters: distinct ":name"
//                placeholders (ASCII) in order of first appearance, or "?" ones. The
//                text is prepared once and re-run with new values; changing the text
//                (setSQL with a different text) or reopening the connection prepares
//                again. A batch of several statements runs piece by piece.
//                Values are always bound, converted for the engine by DbBindValue.
//   TCommand     a statement without a result: execute() returns the affected rows
//                (-1 for a statement that reports none, such as DDL).
//   TDataSet     a statement with a result, read whole into memory (a static,
//                read-only result): iterate with first()/next()/eof(), re-run with
//                requery(), filter with a text ("Tipo < 9", "Status = 1 AND Nome LIKE
//                'A*'", "Obs IS NULL") or a function, sort by several columns
//                (setSort("Tipo;Atendimento;Código DESC")), locate rows. Fields are read
//                by position or by name without regard to case (PostgreSQL gives
//                lower-case names): fieldByName("Código").asInteger().
//                Counted open/close (OpenDataSet) use OpenCount; the recursive-query cache
//                keeps its handle in Tag. Forms grow on it through the signals and the
//                design-time members (symbolic connection name, field definitions,
//                index fields, lookup datasets).
//   TField       a light view of one column of the current row, with typed readers
//                that accept every engine's representation (PostgreSQL numeric as text,
//                SQLite date-times as text, booleans as 0/1).
//   Db*          the same typed conversions for loose values (SelectValue results).
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "core/db/dialect_codes.h"
#include "core/db/sqltext.h"
#include "core/util/currency.h"

class TConnection;
struct TDataSetFilterNode;

// Field types of datasets (the platform's dataset field-type codes).
enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftFixedChar, ftWideString, ftLargeint, ftGuid
};

struct TFieldDef {
    QString name;
    TFieldType type = ftString;
    int size = 0;
    bool currency = false;  // a BCD field shown as money
};

// ---- loose value conversions ------------------------------------------------------
bool DbIsNull(const QVariant &v);
qint64 DbToInt64(const QVariant &v);        // NULL and non-numbers give 0
int DbToInt(const QVariant &v);
double DbToDouble(const QVariant &v);
Currency DbToCurrency(const QVariant &v);   // exact from decimal text; NULL gives 0
bool DbToBool(const QVariant &v);           // 1/0, true/false, "t"/"f", "1"/"0"
QDateTime DbToDateTime(const QVariant &v);  // QDateTime, or "yyyy-MM-dd[ hh:mm[:ss[.zzz]]]"
QString DbToText(const QVariant &v);        // date-times as "yyyy-MM-dd hh:mm:ss.zzz"
// The value as it is bound on the engine: Currency exactly, date-times as
// "yyyy-MM-dd hh:mm:ss.zzz" text, booleans as 1/0 (text on PostgreSQL, which coerces it to
// a boolean or an integer column alike).
QVariant DbBindValue(const QVariant &v, TDialect dialect);
// Text of a date-time as stored: "yyyy-MM-dd hh:mm:ss.zzz".
QString DbDateTimeText(const QDateTime &dt);
// The order of two values as datasets sort, locate and filter rows: -1, 0 or 1. NULL
// comes first. When either side is a number, or numeric by its column (numericA,
// numericB), both compare by value if both read as numbers (text with a decimal point
// or comma); date-times compare by time; everything else as text with `cs`.
int DbCompareValues(const QVariant &a, const QVariant &b, bool numericA, bool numericB, Qt::CaseSensitivity cs);
// True for a column type that holds numbers (booleans included).
bool DbIsNumericType(const QMetaType &type);

// ---- statements ------------------------------------------------------------------
class TStatement {
public:
    explicit TStatement(TConnection *connection = nullptr);
    virtual ~TStatement();
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    TConnection *connection() const;
    void setConnection(TConnection *c);

    const QString &sql() const { return m_sql; }
    // Sets the text; an unchanged text keeps the prepared statement and the values.
    void setSQL(const QString &sql);

    // The placeholders of the text: distinct names in order, or the "?" count.
    int paramCount() const;
    QStringList paramNames() const;
    // Values by position; extra ones are ignored, missing ones bind NULL.
    void setParamValues(const QVariantList &values) { m_values = values; }
    const QVariantList &paramValues() const { return m_values; }
    void setParamValue(int index, const QVariant &v);
    // By placeholder name, without regard to case; false when there is none.
    bool setParamValue(const QString &name, const QVariant &v);

    // Drops the prepared statement (the connection calls it when it closes).
    void releasePrepared();

protected:
    // The text that runs (a table dataset runs "SELECT * FROM table").
    virtual QString effectiveSql() const { return m_sql; }
    // Runs the text with the current values; the returned query holds the result of
    // the last statement. Throws EBrenvo with the database's message.
    QSqlQuery &run();
    // True when the statement that ran reports affected rows (INSERT, UPDATE ...).
    bool reportsRowCount() const { return m_rowCount; }
    // Changes whenever run() starts from a newly prepared statement (the shape of the
    // result may have changed); stays the same while a prepared statement is re-run.
    quint64 preparedSerial() const { return m_preparedSerial; }

private:
    void scan(const QString &text);
    void prepareSingle(TConnection *c, const QString &text);
    void bindPiece(QSqlQuery &q, const SqlPlaceholders &piece, int &positionalOffset, TDialect d) const;

    QPointer<TConnection> m_conn;
    QString m_sql;
    SqlPlaceholders m_placeholders;
    QVariantList m_values;
    std::optional<QSqlQuery> m_query;   // the prepared (or last) statement
    quint64 m_generation = 0;           // connection generation it was prepared on
    TConnection *m_attachedTo = nullptr;
    bool m_preparedMode = false;
    QString m_runText;                  // effectiveSql() the placeholders belong to
    QStringList m_pieces;               // the statements of a batch
    QStringList m_bindNames;            // ":name" of every placeholder
    bool m_rowCount = false;
    bool m_schemaChange = false;        // CREATE, ALTER or DROP
    bool m_starResult = false;          // a "*" in the text: the result follows the table
    int m_schemaVersion = -1;           // SQLite schema counter when prepared
    quint64 m_preparedSerial = 0;
};

class TCommand : public TStatement {
public:
    using TStatement::TStatement;
    // Runs the statement; returns the affected rows (-1 when the statement reports none).
    int execute();
};

class TDataSet;

class TField {
public:
    TField() = default;
    TField(const TDataSet *ds, int index) : m_ds(ds), m_index(index) {}
    bool isValid() const { return m_ds && m_index >= 0; }
    int index() const { return m_index; }
    QString name() const;
    QVariant value() const;   // of the current row; invalid QVariant for NULL
    bool isNull() const { return DbIsNull(value()); }
    QString asString() const { return DbToText(value()); }
    int asInteger() const { return DbToInt(value()); }
    qint64 asLargeInt() const { return DbToInt64(value()); }
    double asFloat() const { return DbToDouble(value()); }
    Currency asCurrency() const { return DbToCurrency(value()); }
    bool asBoolean() const { return DbToBool(value()); }
    QDateTime asDateTime() const { return DbToDateTime(value()); }

private:
    const TDataSet *m_ds = nullptr;
    int m_index = -1;
};

class TDataSet : public QObject, public TStatement {
    Q_OBJECT
public:
    enum CommandType { ctQuery, ctTable };

    explicit TDataSet(TConnection *connection = nullptr, QObject *parent = nullptr);
    ~TDataSet() override;

    // ---- design ----
    CommandType commandType() const { return m_commandType; }
    // A table dataset: sql() is the table name and the dataset reads every row of it.
    void setCommandType(CommandType t);
    QString ownerName;                 // owner of the dataset, for messages
    QString connectionName;            // symbolic connection ("Default", "Segurança" ...)
    QList<TFieldDef> fieldDefs;        // definitions (scratch tables)
    QList<TFieldDef> persistentFields; // persistent fields (scratch tables without definitions)
    QString indexFieldNames;           // "A;B": the key of a scratch table
    QList<TDataSet *> lookupDataSets;  // opened first by OpenDataSet
    int Tag = 0;                       // recursive-query cache handle
    int OpenCount = 0;                 // counted open users

    // ---- state ----
    bool active() const { return m_active; }
    void open();     // runs the statement unless active
    void close();
    void requery();  // runs the statement again (keeping filter, sort and the prepared text)

    // ---- result ----
    int fieldCount() const { return int(m_names.size()); }
    const QStringList &fieldNames() const { return m_names; }
    int fieldIndex(const QString &name) const;   // -1 when missing
    // The column's type as the engine declares it (a text type on SQLite for a column
    // declared with a type SQLite does not name, whatever it holds).
    QMetaType fieldType(int index) const { return m_types.value(index); }
    TField field(int index) const { return TField(this, index < fieldCount() ? index : -1); }
    TField findField(const QString &name) const { return TField(this, fieldIndex(name)); }
    // Raises "Campo "X" não encontrado." for a missing field.
    TField fieldByName(const QString &name) const;
    // The value by name or position in the current row (invalid QVariant for NULL).
    QVariant value(int index) const;
    QVariant value(const QString &name) const { return fieldByName(name).value(); }
    // The current row: one value for one field, a list for several.
    QVariant currentValues() const;
    QVariantList rowValues() const;

    // ---- navigation over the filtered and sorted rows ----
    int recordCount() const { return int(m_view.size()); }
    bool isEmpty() const { return m_view.isEmpty(); }
    void first() { setCursor(0); }
    void last() { setCursor(int(m_view.size()) - 1); }
    void next() { setCursor(m_cursor + 1); }
    void prior() { setCursor(m_cursor - 1); }
    bool eof() const { return m_cursor >= m_view.size() || m_view.isEmpty(); }
    bool bof() const { return m_cursor <= 0 || m_view.isEmpty(); }
    int recNo() const { return m_view.isEmpty() ? 0 : m_cursor + 1; }   // 1-based
    void setRecNo(int recNo) { setCursor(recNo - 1); }
    // Moves to the first row whose fields (";"-separated) equal the values; text is
    // compared without regard to case when caseInsensitive. False when none matches.
    bool locate(const QString &fields, const QVariantList &values, bool caseInsensitive = false);
    // The value of a field in a row of the view (0-based), for grids.
    QVariant rowValue(int row, int column) const;

    // ---- filter and sort ----
    // The filter text applies while filtered() is on. Raises on a bad expression.
    void setFilter(const QString &expression);
    const QString &filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool filtered() const { return m_filtered; }
    // A filter function over the raw row values (by field index); combined with the text.
    void setFilterFunction(std::function<bool(const QVariantList &row)> fn);
    // Fields separated by ";" or ",", each optionally followed by " DESC" or " ASC".
    void setSort(const QString &sortKeys);
    const QString &sort() const { return m_sortText; }

    // Raw rows as read (before filter and sort).
    int rawRowCount() const { return int(m_rows.size()); }

signals:
    void afterOpen();
    void afterClose();
    void afterScroll();

protected:
    QString effectiveSql() const override;

private:
    void fetch();
    void applyView();
    void setCursor(int c);

    CommandType m_commandType = ctQuery;
    bool m_active = false;
    QStringList m_names;
    QVector<QMetaType> m_types;
    QHash<QString, int> m_index;     // case-folded name -> first position
    quint64 m_shapeSerial = 0;       // preparedSerial() the names were read for
    QVector<QVariantList> m_rows;
    QVector<int> m_view;
    int m_cursor = 0;

    QString m_filterText;
    bool m_filtered = false;
    std::shared_ptr<TDataSetFilterNode> m_filterTree;
    std::function<bool(const QVariantList &)> m_filterFn;
    QString m_sortText;
    struct SortKey { QString field; bool descending = false; };
    QList<SortKey> m_sortKeys;
};

// A dataset on the default connection, opened on `sql` with `params` (read whole, as
// every dataset); the caller owns it. Raises as open() does.
std::unique_ptr<TDataSet> OpenRows(const QString &sql, const QVariantList &params = {});
