#pragma once
// The SQL dialect of the default connection and the functions that write each construct
// the engines spell differently. Callers compose SQL text and never pass a dialect: every
// function asks ServerDialect() itself.
//
//   ProviderDialect(text)  provider name or whole connection string -> dbAccess
//                          ("Microsoft.Jet.OLEDB..."), dbSQLServer ("SQLOLEDB..."),
//                          dbSQLite ("SQLite"), dbPostgreSQL ("PostgreSQL"), dbUnknown.
//   ServerDialect()        the cached dialect of the default connection (dbNone without).
//
// Dialect functions: the Access and SQL Server forms are the original texts; SQLite and
// PostgreSQL get a working form of the same meaning:
//   SrvIIf      CASE WHEN c THEN a ELSE b END          SrvIsNull  COALESCE(a, b)
//   SrvBoolean  1/0 (flags are 0/1 numbers)            SrvNullIf  NULLIF(a, b)
//   SrvNow      local time, "yyyy-MM-dd hh:mm:ss.zzz" text on SQLite, LOCALTIMESTAMP(3)
//   SrvBitAnd/SrvBitOr  " & " / " | "                  SrvTrunc   truncation toward zero
//   SrvCast     CAST(expr AS type)                      SrvBitTest ((e  &  mask) > 0)
//   SrvDateTime a literal that compares with stored values: '2024-03-05 14:07:09.250'
//               (SQLite text) or TIMESTAMP '...' (PostgreSQL); minutes and seconds 59
//               give 997 ms, more than 997 ms become 997.
// Literal writers (SrvQuoted, SrvFloat, SrvIntegerOrNull, SrvCurrencyOrNull, SrvValue ...)
// exist for texts built from constants; values from users or data are bound instead.
// Catalogue queries (ObjectExists, ViewBaseTable, IsIdentityTable, IdentCurrent,
// LastIdentity, ServerDateTime, ServerVersion) work on every engine with the original's
// meaning; ServerClockCheck compares the PostgreSQL server's clock with this computer's
// (SQLite runs here and always passes). BindDataSetConnection binds "Default" and
// "Segurança".
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

#include "core/db/dialect_codes.h"
#include "core/db/dataset.h"
#include "core/util/currency.h"

class TConnection;

TDialect ProviderDialect(const QString &providerOrConnectionString);
TDialect ServerDialect();

// COM variant type codes understood by SrvCast.
constexpr int varSmallint = 2;
constexpr int varInteger = 3;
constexpr int varDouble = 5;
constexpr int varCurrency = 6;
constexpr int varDate = 7;
constexpr int varBoolean = 11;
constexpr int varByte = 17;
constexpr int varString = 256;

QString SrvIIf(const QString &condition, const QString &a, const QString &b);
QString SrvBoolean(bool flag);
QString SrvTrue();
QString SrvFalse();
QString SrvNow();
QString SrvIsNull(const QString &a, const QString &b);
QString SrvNullIf(const QString &a, const QString &b);
QString SrvBitAnd();
QString SrvBitOr();
QString SrvTrunc(const QString &expr, int decimals);
// Raises "Tipo não suportado pela função SrvCast" for other codes (and varDate on Access).
QString SrvCast(const QString &expr, int varType, int length = 0);
QString SrvBitTest(const QString &expr, qint64 mask, bool exact = false);
// value: an invalid QDateTime or 30/12/1899 00:00 is the zero date; a date of 30/12/1899
// carries only a time. Raises "Condição inválida." for dbNone and dbUnknown.
QString SrvDateTime(const QDateTime &value, bool keepZero = false);

QString SrvQuoted(const QString &text);
QString SrvFloat(double x);
QString SrvIntegerOrNull(bool nullIfZero, qint64 n);
QString SrvFloatOrNull(bool nullIfZero, double x);
QString SrvCurrencyOrNull(bool nullIfZero, Currency c);
QString SrvDateOrNull(bool nullIfZero, const QDateTime &d);
QString SrvValue(const QVariant &value, TFieldType fieldType, bool nullable);
QString SrvAlwaysTrue();
QString SrvLikeWildcard(QChar ch);

// The zero date of the original date-time values.
QDate ZeroDate();

bool ObjectExists(const QString &name);
QString ViewBaseTable(const QString &name);
bool IsIdentityTable(const QString &tableOrView);
qint64 IdentCurrent(const QString &table, bool requireTransaction = false);
qint64 LastIdentity();
QDateTime ServerDateTime();
int ServerVersion();
// "Microsoft SQL Server 2005 - 9.00..." gives 2005; anything not a number gives 2000.
int ParseSqlServerVersion(const QString &versionText);
QString ODBCConnectionString(const QString &adoString = QString());
void ServerClockCheck();
void BindDataSetConnection(TDataSet *ds);

// Test seams: the clock ServerClockCheck and SrvDateTime read (nullptr = the real one),
// forgetting the last successful clock check, and the number of server clock queries.
void SetLocalClockForTest(std::function<QDateTime()> clock);
void ResetServerClockCheck();
int ServerClockQueryCount();
