#pragma once
// What a database holds: its tables and views with their columns, keys, indexes and
// foreign keys, read from the engine's own catalog. Names are kept as the database
// spells them (PostgreSQL folds ASCII letters to lower case) and compared by
// FoldName().
#include "core/db/schema/schemaconnection.h"
#include "core/db/schema/schemadefinition.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace Schema {

// Storage classes a column can be read back as.
enum class StoredClass { Bool, Int16, Int32, Int64, Real32, Real64, Decimal, Text, Memo, DateTime, Bytes, Other };

struct DbColumn {
    QString name;
    StoredClass cls = StoredClass::Other;
    int length = 0;    // Text; 0 or less = unlimited
    int precision = 0; // Decimal; 0 = unlimited
    int scale = 0;
    bool notNull = false;
    bool hasDefault = false;
    bool identity = false;
    QString declaredType; // SQLite: the type as declared
    QString defaultSql;   // SQLite: the default as declared
};

struct DbIndex {
    QString name;
    QStringList fields;
    bool unique = false;
    bool primary = false;
    bool constraint = false; // SQLite: made by a UNIQUE clause of the table (no own SQL)
};

struct DbForeignKey {
    QString name;
    QStringList fields;
    QString refTable;
    QStringList refFields;
};

struct DbObject {
    QString name;
    bool view = false;
    QList<DbColumn> columns;
    QList<DbIndex> indexes; // the primary key, when there is one, comes first
    QList<DbForeignKey> foreignKeys;
    QStringList triggers;

    const DbColumn *column(const QString &name) const;
    const DbIndex *primaryKey() const;
};

class DbStructure {
public:
    // Reads the whole catalog. Throws SqlFailure.
    static DbStructure read(SchemaConnection &conn);
    // Reads one object again (or forgets it when it is gone), and the list of names.
    void refresh(SchemaConnection &conn, const QString &name);
    void refreshNames(SchemaConnection &conn);

    const DbObject *find(const QString &name) const;
    // True when any object (table, view, index, constraint, trigger, sequence) has the name.
    bool nameTaken(const QString &name) const { return m_names.contains(FoldName(name)); }
    QList<const DbObject *> objects() const;

private:
    void readObject(SchemaConnection &conn, const QString &name, bool view); // SQLite
    void readPostgres(SchemaConnection &conn, const QString &only);

    Engine m_engine = Engine::SQLite;
    QHash<QString, DbObject> m_objects;
    QSet<QString> m_names;
};

// Equal field lists, compared by FoldName() and in order.
bool SameFields(const QStringList &a, const QStringList &b);

// The class a definition type is read back as on an engine.
StoredClass StoredClassOf(Engine e, const ColumnType &t);

// How a database column stands against the definition's type:
// it already holds what the definition asks (Satisfied), it can be widened without loss
// (Widen), or it cannot be changed without risking data (Incompatible).
enum class TypeFit { Satisfied, Widen, Incompatible };
TypeFit CompareType(Engine e, const DbColumn &db, const ColumnType &def);

} // namespace Schema
