#pragma once
// The structure check made when the main connection opens: the tables that must exist
// and the columns that the registration views and tables must offer. Any gap means the
// database needs the schema synchronisation before the program can work on it.
#include "core/db/schema/schemaconnection.h"

#include <QSqlDatabase>
#include <QStringList>

namespace Schema {

// What is missing: table names ("Auditoria") while any required table is missing,
// otherwise "object.column" entries ("vwComputadores.TurnoID"). Empty when the database
// passes. Throws SqlFailure when the catalog cannot be read.
QStringList StructureGaps(SchemaConnection &conn);
// The same on an open QSqlDatabase (QSQLITE or QPSQL); throws EBrenvo for another driver.
QStringList StructureGaps(const QSqlDatabase &db);

} // namespace Schema
