#pragma once
// Dialect codes: one byte each. dbSQLite and dbPostgreSQL are the engines this program
// runs on; dbAccess and dbSQLServer keep the text forms of the original engines.
#include <QtGlobal>

using TDialect = quint8;

constexpr TDialect dbNone = 0;        // there is no default connection
constexpr TDialect dbAccess = 1;      // provider "Microsoft.Jet.OLEDB..."
constexpr TDialect dbSQLServer = 2;   // provider "SQLOLEDB..."
constexpr TDialect dbSQLite = 3;      // provider "SQLite"
constexpr TDialect dbPostgreSQL = 4;  // provider "PostgreSQL"
constexpr TDialect dbUnknown = 255;   // any other provider
