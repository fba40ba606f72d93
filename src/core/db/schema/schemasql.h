#pragma once
// DDL text for SQLite and PostgreSQL, written from a validated schema definition.
// Identifiers come only from the definition (already checked) and are written bare,
// as the rest of the program writes them; names read back from a database catalog
// are always double-quoted with quoteName(). Values never come from data: defaults
// and filters are the definition's numbers and texts, written as literals by
// quoteText(), and everything else a caller needs is a bound parameter.
#include "core/db/schema/schemadefinition.h"

#include <QString>
#include <QStringList>

namespace Schema::Sql {

QString quoteText(const QString &text);      // 'O''Brien'
QString quoteName(const QString &name);      // "nome ""estranho"""
QString nowExpression(Engine e);             // the current local time, in the stored format
QString typeName(Engine e, const ColumnType &t);
QString literal(Engine e, const DefaultValue &v); // a default or filter value as SQL

// The value that fills NULLs before a column becomes NOT NULL: its default when it has
// one, otherwise 0 for numbers, now for date-times and '*' for texts. Empty for bytes
// without a default (nothing sensible to fill with).
QString fillValue(Engine e, const Column &c);

// "Name TYPE [identity] [DEFAULT x] [NOT NULL]"; identity columns on SQLite are written
// as part of the table (INTEGER PRIMARY KEY AUTOINCREMENT) by createTable().
QString columnDefinition(Engine e, const Column &c, bool withNotNull, bool withDefault);

// Names of generated objects, cut to the 63 bytes PostgreSQL keeps.
QString limitName(const QString &name);
QString primaryKeyName(const Table &t);
QString indexName(const Table &t, const QStringList &fields);
QString foreignKeyName(const Table &t, const ForeignKey &fk);

// CREATE TABLE. On SQLite the foreign keys are part of it; on PostgreSQL they are added
// afterwards (foreignKey()), once the referenced tables exist.
QString createTable(Engine e, const Table &t, const QString &pkName, const QStringList &fkNames = {});
QString createIndex(const QString &table, const QString &name, const QStringList &fields, bool unique);
QString foreignKey(const Table &t, const ForeignKey &fk, const QString &name);

// The statements that create a view; on SQLite also its INSTEAD OF triggers, on
// PostgreSQL (whose simple views are writable by themselves) the default of the filter
// column, so that a row inserted through the view belongs to it.
QStringList createView(Engine e, const View &v, const Table &base);
// Names of the SQLite triggers createView() writes.
QStringList viewTriggerNames(const View &v, const Table &base);

} // namespace Schema::Sql
