#pragma once
// The schema definition: tables, columns, keys, indexes, foreign keys, views and
// scripts, read from the text of schema/brenvo.schema (format described at the top of
// that file). Parsing validates everything before anyone may act on it: a definition
// with an error never reaches the database. Every identifier in it is checked (letters,
// accented ones included, digits and "_") before it is ever pasted into SQL.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace Schema {

enum class Engine { SQLite, PostgreSQL };

// Neutral column types.
enum class TypeKind { Boolean, TinyInt, SmallInt, Integer, BigInt, Real, Float, Decimal, Text, Memo, DateTime, Bytes };

struct ColumnType {
    TypeKind kind = TypeKind::Integer;
    int length = 0;    // Text
    int precision = 0; // Decimal (money is decimal(19, 4))
    int scale = 0;
    bool isInteger() const;
    bool isNumeric() const; // integers, booleans, reals, decimals
};

// A default from the vocabulary: a number, a quoted text or "now".
struct DefaultValue {
    enum class Kind { None, Number, Text, Now };
    Kind kind = Kind::None;
    QString value; // the number as written, or the text without quotes
    bool isSet() const { return kind != Kind::None; }
};

struct Column {
    QString name;
    ColumnType type;
    bool required = false;
    bool identity = false;
    qint64 identityStart = 1;
    DefaultValue defaultValue;
    bool obsolete = false;
    int line = 0;
    QString statement;
};

struct Index {
    QString name; // optional explicit name
    QStringList fields;
    bool unique = false;
    bool primary = false;
    bool obsolete = false;
    int line = 0;
    QString statement;
};

struct ForeignKey {
    QStringList fields;
    QString refTable;
    QStringList refFields;
    int line = 0;
    QString statement;
};

struct Table {
    QString name;
    QList<Column> columns;
    std::optional<Index> primaryKey;
    QList<Index> indexes; // unique and plain indexes, and obsolete ones
    QList<ForeignKey> foreignKeys;
    int line = 0;

    const Column *column(const QString &name) const;
    const Column *identityColumn() const;
};

struct ViewColumn {
    QString name; // as the view shows it
    QString base; // the table's column
};

struct View {
    QString name;
    QString baseTable;
    QList<ViewColumn> columns;
    QString filterColumn; // optional: rows of the view are those with filterColumn = filterValue
    DefaultValue filterValue;
    QDateTime stamp;
    int line = 0;

    // The view columns that present one table column, in view order.
    QStringList viewColumnsOf(const QString &baseColumn) const;
};

struct Script {
    enum class Target { All, SQLite, PostgreSQL };
    QString name;
    Target target = Target::All;
    QDateTime stamp;
    QString condition; // optional query; the script runs only when it answers 1
    QStringList batches;
    int line = 0;
    bool runsOn(Engine e) const;
};

struct Obsolete {
    QString name;
    int line = 0;
};

class Definition {
public:
    QString source; // file name shown in messages
    QString layout;
    QList<Table> tables;
    QList<View> views;
    QList<Script> scripts;
    QList<Obsolete> obsoleteTables;
    QList<Obsolete> obsoleteViews;

    // Parses and validates the text; throws EBrenvo with a message that names the line,
    // the table (or view, or script) and the statement at fault.
    static Definition parse(const QString &text, const QString &source = QStringLiteral("brenvo.schema"));

    const Table *table(const QString &name) const;
    const View *view(const QString &name) const;
};

// The program's own definition: the embedded copy (Qt resource ":/schema/brenvo.schema")
// when the build carries one, otherwise the file brenvo.schema found through
// BRENVO_SCHEMA_FILE, in the data folder (DataDir(): share/brenvo of the installation or
// of the build folder) or in the source tree. Parsed once; throws EBrenvo when it cannot
// be found or has an error.
const Definition &BuiltinDefinition();
QString BuiltinDefinitionText();

// Identifier rules shared with the SQL writer.
bool IsValidIdentifier(const QString &name);
// The key two engines compare identifiers by: ASCII letters folded to lower case,
// accented letters kept as they are (PostgreSQL folds ASCII only; SQLite compares
// without case for ASCII only).
QString FoldName(const QString &name);

} // namespace Schema
