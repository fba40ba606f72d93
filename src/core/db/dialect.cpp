/*
 * Builds SQL text that fits the engine behind the default connection (Access, SQL Server, SQLite
 * or PostgreSQL) and runs the catalogue and server probes that differ between them. ServerDialect
 * reads the provider from the connection string once per connection serial, and every Srv* writer
 * switches on it, so the same caller gets IIf or CASE, ISNULL or COALESCE, and a dialect-specific
 * date literal. The catalogue functions query each engine's own system tables. ServerClockCheck,
 * run from SrvDateTime, compares the local clock with the server's at most every 30 minutes; a
 * replaceable local clock and a query counter let tests drive it.
 */
#include "core/db/dialect.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/db/querycache.h"
#include "core/db/sqltext.h"
#include "core/db/statements.h"
#include "core/util/connstr.h"
#include "core/util/errors.h"

#include <QRegularExpression>
#include <cmath>

namespace {

// Holds the clock set through SetLocalClockForTest; while it is empty, localNow reads the system
// clock.
std::function<QDateTime()> &clockOverride()
{
    static std::function<QDateTime()> f;
    return f;
}

// Local time as seen by SrvDateTime and ServerClockCheck, so a test clock changes both the "today"
// they substitute and the interval between clock checks.
QDateTime localNow()
{
    const auto &f = clockOverride();
    return f ? f() : QDateTime::currentDateTime();
}

// Time of the last completed clock check; invalid until the first one, which makes that first call
// always check.
QDateTime g_lastClockCheck;
// Number of server clock queries made, exposed to tests through ServerClockQueryCount.
int g_clockQueries = 0;

// A scalar query on the default connection that raises without a diagnostic dump (for
// probes whose failure is an answer).
QVariant quietScalar(const QString &sql, const QVariantList &params)
{
    // With no default connection the query runs unguarded; with one, runGuarded wraps it so a
    // failure can be caught by the caller, as LastIdentity does.
    TConnection *c = DefaultConnection();
    QVariant result;
    // Outlives the savepoint's rollback, so that its prepared statement is freed after it.
    TDataSet q(c);
    auto run = [&] {
        q.setSQL(sql);
        q.setParamValues(params);
        q.open();
        q.first();
        result = q.value(0);
    };
    if (c)
        c->runGuarded(run);
    else
        run();
    return result;
}

// PostgreSQL's folding of an unquoted identifier: ASCII letters only.
QString pgFold(const QString &name)
{
    // A name in double quotes keeps its case: the quotes are stripped and each doubled quote
    // becomes one, so "A""b" gives A"b.
    if (name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')) && name.size() >= 2)
        return name.mid(1, name.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    // Unquoted names fold only A to Z to lower case; accented letters stay as they are, so
    // PRODUÇÃO becomes produÇÃo.
    QString out = name;
    for (QChar &ch : out)
        if (ch.unicode() >= 'A' && ch.unicode() <= 'Z')
            ch = QChar(ch.unicode() + 32);
    return out;
}

// Server type name for a CAST or CONVERT target. A string of length 0 or less is VARCHAR,
// otherwise CHAR(n). PostgreSQL has no flag entry here because SrvCast handles it before calling;
// any type with no entry raises.
QString castTypeName(TDialect d, int varType, int length)
{
    if (d == dbPostgreSQL) {
        switch (varType) {
        case varSmallint: case varInteger: case varByte: return QStringLiteral("INTEGER");
        case varDouble: return QStringLiteral("DOUBLE PRECISION");
        case varCurrency: return QStringLiteral("NUMERIC(19,4)");
        case varDate: return QStringLiteral("TIMESTAMP(3)");
        case varString: return length <= 0 ? QStringLiteral("VARCHAR") : QStringLiteral("CHAR(%1)").arg(length);
        default: break;
        }
    } else {
        switch (varType) {
        case varSmallint: case varInteger: case varByte: return QStringLiteral("INT");
        case varDouble: return QStringLiteral("REAL");
        case varCurrency: return QStringLiteral("MONEY");
        case varDate: return QStringLiteral("DATETIME");
        case varBoolean: return QStringLiteral("BIT");
        case varString: return length <= 0 ? QStringLiteral("VARCHAR") : QStringLiteral("CHAR(%1)").arg(length);
        default: break;
        }
    }
    throw EBrenvo(QStringLiteral("Tipo não suportado pela função SrvCast"));
}

} // namespace

// ---- dialect detection ----------------------------------------------------------------

TDialect ProviderDialect(const QString &providerOrConnectionString)
{
    // A text holding "=" is taken as a whole connection string and only its PROVIDER value is
    // tested; otherwise the text is the provider itself.
    QString p = providerOrConnectionString;
    if (p.contains(QLatin1Char('=')))
        p = ConnectionStringValue(p, QStringLiteral("PROVIDER"));
    // Prefix test without regard to case, so "Provider=SQLOLEDB.1;..." gives dbSQLServer; an empty
    // or unmatched provider gives dbUnknown.
    auto starts = [&p](QLatin1String prefix) {
        return p.size() >= prefix.size() && p.left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
    };
    if (starts(QLatin1String("Microsoft.Jet.OLEDB")))
        return dbAccess;
    if (starts(QLatin1String("SQLOLEDB")))
        return dbSQLServer;
    if (starts(QLatin1String("SQLite")))
        return dbSQLite;
    if (starts(QLatin1String("PostgreSQL")))
        return dbPostgreSQL;
    return dbUnknown;
}

// Cached per connection: the dialect is read again only when the default connection's serial
// changes, so reconnecting to another engine is noticed without parsing the connection string on
// every call.
TDialect ServerDialect()
{
    static bool filled = false;
    static quint64 cachedSerial = 0;
    static TDialect cached = dbNone;
    TConnection *c = DefaultConnection();
    const quint64 serial = c ? c->serial() : 0;
    if (!filled || serial != cachedSerial) {
        // With no default connection the serial is 0 and the dialect is dbNone until one appears.
        cached = c ? ProviderDialect(c->connectionString()) : dbNone;
        cachedSerial = serial;
        filled = true;
    }
    return cached;
}

// ---- dialect functions ------------------------------------------------------------------

QString SrvIIf(const QString &condition, const QString &a, const QString &b)
{
    // Access has no CASE expression; every other dialect gets CASE WHEN ... THEN ... ELSE ... END,
    // with a trailing space.
    if (ServerDialect() == dbAccess)
        return QStringLiteral("IIf(") + condition + QStringLiteral(", ") + a + QStringLiteral(", ") + b + QStringLiteral(")");
    return QStringLiteral("CASE WHEN ") + condition + QStringLiteral(" THEN ") + a + QStringLiteral(" ELSE ") + b
           + QStringLiteral(" END ");
}

// The text of a flag literal in the current dialect: TRUE/FALSE on Access, 1/0 elsewhere.
QString SrvBoolean(bool flag) { return flag ? SrvTrue() : SrvFalse(); }

// Flags are 0/1 numbers on SQLite and PostgreSQL (SMALLINT there), as on SQL Server.
QString SrvTrue() { return ServerDialect() == dbAccess ? QStringLiteral("TRUE") : QStringLiteral("1"); }

QString SrvFalse() { return ServerDialect() == dbAccess ? QStringLiteral("FALSE") : QStringLiteral("0"); }

// Current local date and time as a server expression; SQLite is asked for local time with
// milliseconds, PostgreSQL for a local timestamp with 3 fractional digits.
QString SrvNow()
{
    switch (ServerDialect()) {
    case dbAccess: return QStringLiteral("Now()");
    case dbSQLite: return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    case dbPostgreSQL: return QStringLiteral("LOCALTIMESTAMP(3)");
    default: return QStringLiteral("GETDATE()");
    }
}

// Expression giving b when a is NULL; Access spells it with IIf and IS NULL.
QString SrvIsNull(const QString &a, const QString &b)
{
    switch (ServerDialect()) {
    case dbAccess:
        return QStringLiteral("IIf(") + a + QStringLiteral(" IS NULL, ") + b + QStringLiteral(", ") + a + QStringLiteral(")");
    case dbSQLite: case dbPostgreSQL:
        return QStringLiteral("COALESCE(") + a + QStringLiteral(", ") + b + QStringLiteral(")");
    default:
        return QStringLiteral("ISNULL(") + a + QStringLiteral(", ") + b + QStringLiteral(")");
    }
}

// NULL when a equals b, else a; Access repeats a inside IIf.
QString SrvNullIf(const QString &a, const QString &b)
{
    if (ServerDialect() == dbAccess)
        return QStringLiteral("IIf(") + a + QStringLiteral(" = ") + b + QStringLiteral(", NULL, ") + a + QStringLiteral(")");
    return QStringLiteral("NULLIF(") + a + QStringLiteral(", ") + b + QStringLiteral(")");
}

// Bitwise AND and OR operators; on Access the words AND and OR stand for them, so both come with
// surrounding spaces.
QString SrvBitAnd() { return ServerDialect() == dbAccess ? QStringLiteral(" AND ") : QStringLiteral(" & "); }

QString SrvBitOr() { return ServerDialect() == dbAccess ? QStringLiteral(" OR ") : QStringLiteral(" | "); }

// Cuts a number toward zero at the given decimals. On Access the expression is returned unchanged.
QString SrvTrunc(const QString &expr, int decimals)
{
    switch (ServerDialect()) {
    case dbAccess:
        return expr;
    case dbSQLite: {
        // CAST to INTEGER cuts toward zero; the inner ROUND absorbs binary noise such as
        // 1.15 * 100 = 114.99999999999999.
        const QString factor = QStringLiteral("1") + QString(qBound(0, decimals, 15), QLatin1Char('0'));
        // Trace for decimals 2 and 1.15: factor "100", ROUND(114.99999999999999, 6) is 115, CAST
        // gives 115, and 115 / 100.0 is 1.15. The ".0" keeps the division from being an integer
        // division. Decimals are bounded to 0..15 here only.
        return QStringLiteral("(CAST(ROUND((") + expr + QStringLiteral(") * ") + factor + QStringLiteral(", 6) AS INTEGER) / ")
               + factor + QStringLiteral(".0)");
    }
    case dbPostgreSQL:
        // The CAST to NUMERIC makes TRUNC work on an exact decimal rather than a double.
        return QStringLiteral("TRUNC(CAST((") + expr + QStringLiteral(") AS NUMERIC), ") + QString::number(decimals)
               + QStringLiteral(")");
    default:
        // The third argument of SQL Server's ROUND makes it truncate instead of round.
        return QStringLiteral("ROUND(") + expr + QStringLiteral(", ") + QString::number(decimals) + QStringLiteral(", 1)");
    }
}

// Converts an expression to one of the var* types. Access uses its C* conversion functions and
// raises for dates and any other type; SQLite and PostgreSQL have their own mappings; SQL Server
// uses CONVERT with style 121.
QString SrvCast(const QString &expr, int varType, int length)
{
    const TDialect d = ServerDialect();
    if (d == dbAccess) {
        QString fn;
        switch (varType) {
        case varSmallint: case varInteger: case varByte: fn = QStringLiteral("CINT"); break;
        case varDouble: fn = QStringLiteral("CDBL"); break;
        case varCurrency: fn = QStringLiteral("CCUR"); break;
        case varBoolean: fn = QStringLiteral("CBOOL"); break;
        case varString: fn = QStringLiteral("CSTR"); break;
        default: throw EBrenvo(QStringLiteral("Tipo não suportado pela função SrvCast"));
        }
        return fn + QStringLiteral("(") + expr + QStringLiteral(")");
    }
    if (d == dbSQLite) {
        switch (varType) {
        case varSmallint: case varInteger: case varByte:
            return QStringLiteral("CAST(") + expr + QStringLiteral(" AS INTEGER)");
        case varDouble:
            return QStringLiteral("CAST(") + expr + QStringLiteral(" AS REAL)");
        case varCurrency:
            return QStringLiteral("CAST(") + expr + QStringLiteral(" AS NUMERIC)");
        case varDate:
            // SQLite has no date type: the result is the text form with milliseconds.
            return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', ") + expr + QStringLiteral(")");
        case varBoolean:
            // A flag is the comparison with 0, which SQLite gives as 1 or 0.
            return QStringLiteral("((") + expr + QStringLiteral(") <> 0)");
        case varString:
            if (length <= 0)
                return QStringLiteral("CAST(") + expr + QStringLiteral(" AS TEXT)");
            // Emulates CHAR(n): the text is padded with n spaces and cut to n characters, so for n
            // 3, 'ab' becomes 'ab ' and 'abcd' becomes 'abc'.
            return QStringLiteral("SUBSTR(CAST(") + expr + QStringLiteral(" AS TEXT) || '") + QString(length, QLatin1Char(' '))
                   + QStringLiteral("', 1, ") + QString::number(length) + QStringLiteral(")");
        default:
            throw EBrenvo(QStringLiteral("Tipo não suportado pela função SrvCast"));
        }
    }
    if (d == dbPostgreSQL) {
        // A flag is the number 0 or 1 (NULL stays NULL), as SQL Server's BIT.
        if (varType == varBoolean)
            return QStringLiteral("CAST(((") + expr + QStringLiteral(") <> 0) AS INTEGER)");
        return QStringLiteral("CAST(") + expr + QStringLiteral(" AS ") + castTypeName(d, varType, length) + QStringLiteral(")");
    }
    // Style 121 is the ODBC canonical form with milliseconds, which matches the text SrvDateTime
    // writes.
    return QStringLiteral("CONVERT(") + castTypeName(d, varType, length) + QStringLiteral(",") + expr + QStringLiteral(", 121)");
}

// Tests bits of expr. With exact every bit of the mask must be set, otherwise any one is enough:
// mask 6 gives ((x & 6) = 6) or ((x & 6) > 0).
QString SrvBitTest(const QString &expr, qint64 mask, bool exact)
{
    const QString m = QString::number(mask);
    // On SQL Server a mask above the 32-bit signed range is written as CONVERT(BIGINT, n) so the
    // AND is done on a 64-bit integer; the right side of the exact comparison keeps the plain
    // number.
    const QString maskText = mask > 2147483647LL && ServerDialect() == dbSQLServer
                                 ? QStringLiteral("CONVERT(BIGINT, ") + m + QStringLiteral(")") : m;
    const QString inner = QStringLiteral("(") + expr + QStringLiteral(" ") + SrvBitAnd() + QStringLiteral(" ") + maskText
                          + QStringLiteral(")");
    return exact ? QStringLiteral("(") + inner + QStringLiteral(" = ") + m + QStringLiteral(")")
                 : QStringLiteral("(") + inner + QStringLiteral(" > 0)");
}

// The date this code treats as "no date": with midnight it means an empty date-time, and as a date
// part it means "time only".
QDate ZeroDate() { return QDate(1899, 12, 30); }

// Writes a date-time literal. An invalid value, or ZeroDate at midnight, becomes today at midnight
// unless keepZero is set. A date at midnight is written as a date alone, ZeroDate with a time as a
// time alone, and otherwise date and time.
QString SrvDateTime(const QDateTime &value, bool keepZero)
{
    // May raise when the local clock is more than an hour off the server's; see ServerClockCheck.
    ServerClockCheck();
    QDate date = value.isValid() ? value.date() : ZeroDate();
    QTime time = value.isValid() ? value.time() : QTime(0, 0);
    if (date == ZeroDate() && time == QTime(0, 0) && !keepZero) {
        date = localNow().date();
        time = QTime(0, 0);
    }
    const bool hasDate = date != ZeroDate();
    const bool hasTime = time != QTime(0, 0);
    // Milliseconds are capped at 997, and any time at minute 59, second 59 gets exactly 997:
    // 10:59:59.000 is written 10:59:59.997, 08:15:30.999 is written 08:15:30.997.
    int ms = time.msec();
    if (time.minute() == 59 && time.second() == 59)
        ms = 997;
    else if (ms > 997)
        ms = 997;
    const QString timeText = QStringLiteral("%1:%2:%3.%4")
                                 .arg(time.hour(), 2, 10, QLatin1Char('0'))
                                 .arg(time.minute(), 2, 10, QLatin1Char('0'))
                                 .arg(time.second(), 2, 10, QLatin1Char('0'))
                                 .arg(ms, 3, 10, QLatin1Char('0'));
    const QString dateText = date.toString(QStringLiteral("yyyy-MM-dd"));
    // Trace for keepZero with ZeroDate at 10:30: hasDate is false, hasTime true, so text is
    // "10:30:00.000" for Access and SQL Server, while full carries the fixed day below.
    QString text;
    if (hasDate)
        text = dateText;
    if (hasTime || !hasDate) {
        if (hasDate)
            text += QLatin1Char(' ');
        text += timeText;
    }
    // The engines of this program get the full stored form (a time alone falls on
    // 1900-01-01, as the original server read it), so that comparisons are exact.
    const QString full = (hasDate ? dateText : QStringLiteral("1900-01-01")) + QLatin1Char(' ') + timeText;
    // Access and SQL Server get the short text; SQLite and PostgreSQL the full form. Any other
    // dialect, including none, raises.
    switch (ServerDialect()) {
    case dbAccess: return QStringLiteral("CDATE(") + SrvQuoted(text) + QStringLiteral(")");
    case dbSQLServer: return QStringLiteral("CONVERT(DATETIME, ") + SrvQuoted(text) + QStringLiteral(", 121)");
    case dbSQLite: return SrvQuoted(full);
    case dbPostgreSQL: return QStringLiteral("TIMESTAMP ") + SrvQuoted(full);
    default: throw EBrenvo(QStringLiteral("Condição inválida."));
    }
}

// ---- literal writers ----------------------------------------------------------------------

QString SrvQuoted(const QString &text)
{
    // Single quotes are doubled, so it's becomes 'it''s'.
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Non-finite values raise instead of writing inf or nan into SQL. The shortest round-trip form
// uses "." whatever the locale: 0.1 gives "0.1", 1e20 gives "1e+20".
QString SrvFloat(double x)
{
    if (!std::isfinite(x))
        throw EBrenvo(QStringLiteral("Valor numérico inválido para o banco de dados."));
    return QString::number(x, 'g', QLocale::FloatingPointShortest);
}

// The *OrNull writers give NULL only when nullIfZero is set and the value is zero; otherwise they
// write the literal.
QString SrvIntegerOrNull(bool nullIfZero, qint64 n)
{
    return n == 0 && nullIfZero ? QStringLiteral("NULL") : QString::number(n);
}

QString SrvFloatOrNull(bool nullIfZero, double x)
{
    return x == 0.0 && nullIfZero ? QStringLiteral("NULL") : SrvFloat(x);
}

QString SrvCurrencyOrNull(bool nullIfZero, Currency c)
{
    if (c.isZero() && nullIfZero)
        return QStringLiteral("NULL");
    // On SQL Server the "$" prefix makes the literal a money value rather than a decimal.
    return (ServerDialect() == dbSQLServer ? QStringLiteral("$") : QString()) + c.toSqlLiteral();
}

QString SrvDateOrNull(bool nullIfZero, const QDateTime &d)
{
    // An invalid value or ZeroDate at midnight counts as zero; when kept, SrvDateTime turns it
    // into today at midnight.
    const bool zero = !d.isValid() || (d.date() == ZeroDate() && d.time() == QTime(0, 0));
    return zero && nullIfZero ? QStringLiteral("NULL") : SrvDateTime(d, false);
}

// Writes a value as a literal for a column of the given type. NULL is written only when nullable;
// otherwise a null text is '', a null number 0, a null date today at midnight, while a null GUID
// is always NULL.
QString SrvValue(const QVariant &value, TFieldType fieldType, bool nullable)
{
    const bool null = DbIsNull(value);
    if (nullable && null)
        return QStringLiteral("NULL");
    switch (fieldType) {
    case ftUnknown: case ftString: case ftMemo: case ftFixedChar: case ftWideString:
        return SrvQuoted(null ? QString() : DbToText(value));
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint: {
        if (null)
            return QStringLiteral("0");
        // Decimal literals always use "." whatever the locale. A value that is not a
        // number is refused rather than pasted into the text.
        if (value.metaType() == QMetaType::fromType<Currency>())
            return value.value<Currency>().toSqlLiteral();
        switch (value.typeId()) {
        case QMetaType::Double: case QMetaType::Float:
            return SrvFloat(value.toDouble());
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
        case QMetaType::UChar: case QMetaType::Char: case QMetaType::SChar:
            return value.toString();
        // Other types go through their text: "1.5" parses as it is, "1,5" parses after the comma
        // becomes a dot, and "abc" raises rather than reaching the statement.
        default: {
            QString t = value.toString().trimmed();
            bool ok = false;
            const double x = t.toDouble(&ok);
            if (!ok) {
                t.replace(QLatin1Char(','), QLatin1Char('.'));
                const double y = t.toDouble(&ok);
                if (ok)
                    return SrvFloat(y);
                throw EBrenvo(QStringLiteral("Valor numérico inválido: \"%1\".").arg(value.toString()));
            }
            return SrvFloat(x);
        }
        }
    }
    case ftBoolean:
        return SrvBoolean(DbToBool(value));
    case ftDate: case ftTime: case ftDateTime:
        return SrvDateTime(null ? QDateTime() : DbToDateTime(value), false);
    case ftGuid:
        return null ? QStringLiteral("NULL") : SrvQuoted(DbToText(value));
    // Types with no case above keep NULL and write integers and doubles as numbers; everything
    // else is quoted text.
    default:
        if (null)
            return QStringLiteral("NULL");
        switch (value.typeId()) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
            return value.toString();
        case QMetaType::Double:
            return SrvFloat(value.toDouble());
        default:
            return SrvQuoted(DbToText(value));
        }
    }
}

// A condition every row meets, for places that need a WHERE clause but no filter.
QString SrvAlwaysTrue() { return QStringLiteral("1 = 1"); }

// Maps the * and ? wildcards to LIKE's % and _; any other character comes back unchanged, % and _
// included.
QString SrvLikeWildcard(QChar ch)
{
    if (ch == QLatin1Char('*'))
        return QStringLiteral("%");
    if (ch == QLatin1Char('?'))
        return QStringLiteral("_");
    return QString(ch);
}

// ---- catalogue queries ------------------------------------------------------------------------

bool ObjectExists(const QString &name)
{
    // True when a table, view or other object of that name exists; unknown dialects give false.
    switch (ServerDialect()) {
    case dbAccess:
        // Access lists objects in MSysObjects; an ID greater than 0 is taken as found.
        return DbToDouble(SelectValue(DefaultConnection(), QStringLiteral("MSysObjects"), QString(), QString(),
                                      QStringLiteral("Name = :p1"), QStringLiteral("ID"), {name})) > 0;
    case dbSQLServer:
        return DbToDouble(QueryValues(QStringLiteral("SELECT OBJECT_ID(:p1)"), {name})) > 0;
    case dbSQLite: {
        // An optional "main." prefix and one pair of double quotes or brackets are removed, then
        // the name is matched without regard to case.
        QString bare = name;
        if (bare.startsWith(QLatin1String("main."), Qt::CaseInsensitive))
            bare = bare.mid(5);
        if (bare.size() >= 2 && ((bare.startsWith(QLatin1Char('"')) && bare.endsWith(QLatin1Char('"')))
                                 || (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))))
            bare = bare.mid(1, bare.size() - 2);
        return DbToInt64(QueryValues(
                   QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = :p1 COLLATE NOCASE"), {bare})) > 0;
    }
    case dbPostgreSQL:
        // Names that are not plain identifiers give false without a query.
        if (!IsPlainIdentifier(name))
            return false;
        // to_regclass receives the name as written and folds it itself; functions and triggers are
        // matched by pgFold, so Clientes finds clientes.
        return DbToInt64(QueryValues(
                   QStringLiteral("SELECT CASE WHEN to_regclass(:p1) IS NOT NULL THEN 1"
                                  " WHEN EXISTS (SELECT 1 FROM pg_proc WHERE proname = :p2) THEN 1"
                                  " WHEN EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = :p2) THEN 1 ELSE 0 END"),
                   {name, pgFold(name)})) > 0;
    default:
        return false;
    }
}

// For a name starting with "vw", the first word after the first "FROM " in the view's definition;
// any other name, a view whose definition has no FROM, or an unknown dialect gives the name back.
QString ViewBaseTable(const QString &name)
{
    if (!name.startsWith(QLatin1String("vw"), Qt::CaseInsensitive))
        return name;
    QVariant text;
    switch (ServerDialect()) {
    case dbSQLServer:
        text = SelectValue(DefaultConnection(), QStringLiteral("syscomments"), QString(), QString(),
                           QStringLiteral("id = object_id(:p1)"), QStringLiteral("text"), {name});
        break;
    case dbSQLite:
        text = QueryValues(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = :p1 COLLATE NOCASE"),
                           {name});
        break;
    case dbPostgreSQL:
        if (!IsPlainIdentifier(name))
            return name;
        text = QueryValues(QStringLiteral("SELECT pg_get_viewdef(to_regclass(:p1))"), {name});
        break;
    default:
        return name;
    }
    const QString def = DbToText(text);
    const qsizetype at = def.indexOf(QLatin1String("FROM "), 0, Qt::CaseInsensitive);
    if (at < 0)
        return name;
    qsizetype i = at + 5;
    // Leading spaces and tabs are skipped; the word ends at a space, CR or LF, so "FROM clientes
    // WHERE ..." gives clientes.
    while (i < def.size() && (def.at(i) == QLatin1Char(' ') || def.at(i) == QLatin1Char('\t')))
        ++i;
    qsizetype j = i;
    while (j < def.size() && def.at(j) != QLatin1Char(' ') && def.at(j) != QLatin1Char('\r') && def.at(j) != QLatin1Char('\n'))
        ++j;
    QString word = def.mid(i, j - i);
    // Trailing semicolons are dropped, as a definition may end with "FROM t;".
    while (word.endsWith(QLatin1Char(';')))
        word.chop(1);
    // PostgreSQL quotes names with accented letters; unquoted they name the same table.
    if (word.size() > 2 && word.startsWith(QLatin1Char('"')) && word.endsWith(QLatin1Char('"'))) {
        const QString inner = word.mid(1, word.size() - 2);
        // The quotes go only when the inner name is a plain identifier without a dot and already
        // folded, so the unquoted name resolves to the same table.
        if (IsPlainIdentifier(inner) && !inner.contains(QLatin1Char('.')) && pgFold(inner) == inner)
            word = inner;
    }
    return word.isEmpty() ? name : word;
}

// Whether the base table of a table or view generates its own key values.
bool IsIdentityTable(const QString &tableOrView)
{
    switch (ServerDialect()) {
    case dbSQLServer:
        // IDENT_INCR gives NULL for a table without identity, which reads as not above 0.
        return DbToDouble(QueryValues(QStringLiteral("SELECT IDENT_INCR(:p1)"), {ViewBaseTable(tableOrView)})) > 0;
    case dbSQLite: {
        const QString base = ViewBaseTable(tableOrView);
        const QString sql = DbToText(QueryValues(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = :p1 COLLATE NOCASE"), {base}));
        // Only tables created with the AUTOINCREMENT keyword count; a plain INTEGER PRIMARY KEY
        // gives false.
        return sql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
    }
    case dbPostgreSQL: {
        const QString base = ViewBaseTable(tableOrView);
        if (!IsPlainIdentifier(base))
            return false;
        // A column counts when it is an identity column or owns a serial sequence.
        return DbToInt64(QueryValues(
                   QStringLiteral("SELECT COUNT(*) FROM pg_attribute a WHERE a.attrelid = to_regclass(:p1)"
                                  " AND a.attnum > 0 AND NOT a.attisdropped"
                                  " AND (a.attidentity <> '' OR pg_get_serial_sequence(:p1, a.attname) IS NOT NULL)"),
                   {base})) > 0;
    }
    default:
        return false;
    }
}

// Latest value the table's key generator gave out; 0 on Access and other dialects. With
// requireTransaction a user error is raised unless the default connection is inside a transaction.
qint64 IdentCurrent(const QString &table, bool requireTransaction)
{
    const TDialect d = ServerDialect();
    if (d != dbSQLServer && d != dbSQLite && d != dbPostgreSQL)
        return 0;
    TConnection *c = DefaultConnection();
    if (requireTransaction && !(c && c->inTransaction()))
        RaiseUserError(QStringLiteral("é necessário uma transação para a consulta do identificador seqüencial da tabela '")
                       + table + QStringLiteral("'."));
    // One persistent query is shared by every dialect branch below.
    static TPersistentQuery handle;
    TDataSet *ds = nullptr;
    if (d == dbSQLServer) {
        ds = OpenPersistent(handle, QStringLiteral("SELECT IDENT_CURRENT(:TN)"), {table});
    } else if (d == dbSQLite) {
        const QString base = ViewBaseTable(table);
        // sqlite_sequence appears only once an AUTOINCREMENT table exists, so querying it before
        // that would fail; 0 is returned instead.
        if (DbToInt64(QueryValue(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"))) == 0)
            return 0;
        ds = OpenPersistent(handle, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = :TN COLLATE NOCASE"), {base});
    } else {
        const QString base = ViewBaseTable(table);
        if (!IsPlainIdentifier(base))
            return 0;
        // Takes the first serial column by position; COALESCE gives 0 when the sequence has not
        // yet handed out a value.
        ds = OpenPersistent(handle,
                            QStringLiteral("SELECT COALESCE(pg_sequence_last_value(CAST(pg_get_serial_sequence(:TN, a.attname)"
                                           " AS regclass)), 0) FROM pg_attribute a WHERE a.attrelid = to_regclass(:TN)"
                                           " AND a.attnum > 0 AND NOT a.attisdropped"
                                           " AND pg_get_serial_sequence(:TN, a.attname) IS NOT NULL ORDER BY a.attnum"),
                            {base});
    }
    if (!ds)
        return 0;
    ds->first();
    return DbToInt64(ds->value(0));
}

// Key generated by the last insert on this session; 0 where the dialect has none.
qint64 LastIdentity()
{
    static TPersistentQuery handle;
    switch (ServerDialect()) {
    case dbSQLServer:
        if (TDataSet *ds = OpenPersistent(handle, QStringLiteral("SELECT @@IDENTITY"))) {
            ds->first();
            return DbToInt64(ds->value(0));
        }
        return 0;
    case dbSQLite:
        if (TDataSet *ds = OpenPersistent(handle, QStringLiteral("SELECT last_insert_rowid()"))) {
            ds->first();
            return DbToInt64(ds->value(0));
        }
        return 0;
    case dbPostgreSQL:
        // lastval() fails when this session generated no value: that means 0.
        try {
            // quietScalar keeps the expected failure from writing a diagnostic dump, and the catch
            // turns it into 0.
            return DbToInt64(quietScalar(QStringLiteral("SELECT lastval()"), {}));
        } catch (const EBrenvo &) {
            return 0;
        }
    default:
        return 0;
    }
}

// Current server time; other dialects raise a user error.
QDateTime ServerDateTime()
{
    static TPersistentQuery handle;
    TDataSet *ds = nullptr;
    switch (ServerDialect()) {
    case dbSQLServer:
        ds = OpenPersistent(handle, QStringLiteral("SELECT GETDATE()"));
        break;
    case dbSQLite:
        ds = OpenPersistent(handle, QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')"));
        break;
    case dbPostgreSQL:
        // PostgreSQL's time is taken as milliseconds since the epoch, so the result converts to
        // local time on this machine without depending on the session's time zone.
        ds = OpenPersistent(handle, QStringLiteral("SELECT CAST(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) * 1000 AS BIGINT)"));
        if (ds) {
            ds->first();
            return QDateTime::fromMSecsSinceEpoch(DbToInt64(ds->value(0)));
        }
        break;
    default:
        RaiseUserError(QStringLiteral("não implementado para este banco de dados."));
    }
    if (!ds)
        return QDateTime();
    ds->first();
    return DbToDateTime(ds->value(0));
}

// Reads the version from the text before the first "-", skipping its first 21 characters; text
// that does not then parse as an integer gives 2000.
int ParseSqlServerVersion(const QString &versionText)
{
    const qsizetype dash = versionText.indexOf(QLatin1Char('-'));
    QString head = dash >= 0 ? versionText.left(dash) : versionText;
    head = head.mid(21).trimmed();
    bool ok = false;
    const int v = head.toInt(&ok);
    return ok ? v : 2000;
}

// Major server version, cached per connection serial like ServerDialect. A computed 0 is not kept,
// so the next call queries again.
int ServerVersion()
{
    static quint64 serial = 0;
    static int cached = 0;
    TConnection *c = DefaultConnection();
    const quint64 s = c ? c->serial() : 0;
    if (cached != 0 && s == serial)
        return cached;
    int v = 2000;
    switch (ServerDialect()) {
    case dbSQLServer:
        v = ParseSqlServerVersion(DbToText(SelectExpression(QStringLiteral("@@VERSION"))));
        break;
    case dbSQLite:
        v = DbToText(SelectExpression(QStringLiteral("sqlite_version()"))).section(QLatin1Char('.'), 0, 0).toInt();
        break;
    case dbPostgreSQL:
        // server_version_num divided by 10000 gives the major version: 150004 becomes 15.
        v = int(DbToInt64(SelectExpression(QStringLiteral("current_setting('server_version_num')"))) / 10000);
        break;
    default:
        break;
    }
    serial = s;
    cached = v;
    return v;
}

// ODBC form of an ADO connection string, or of the default connection's when given empty text.
// Only Access and SQL Server add keys; other providers give just "ODBC".
QString ODBCConnectionString(const QString &adoString)
{
    QString cs = adoString;
    if (cs.isEmpty() && DefaultConnection())
        cs = DefaultConnection()->connectionString();
    auto v = [&cs](const char *key) { return ConnectionStringValue(cs, QString::fromLatin1(key)); };
    QStringList parts{QStringLiteral("ODBC")};
    switch (ProviderDialect(cs)) {
    case dbAccess: {
        parts << QStringLiteral("DRIVER={Microsoft Access Driver (*.mdb)}") << QStringLiteral("DBQ=") + v("Data Source")
              << QStringLiteral("UID=") + v("User ID");
        // The Jet database password is preferred; the plain Password is the fallback, and PWD is
        // left out when both are empty.
        QString pwd = v("Jet OLEDB:Database Password");
        if (pwd.isEmpty())
            pwd = v("Password");
        if (!pwd.isEmpty())
            parts << QStringLiteral("PWD=") + pwd;
        parts << QStringLiteral("DriverId=281") << QStringLiteral("FIL=MS Access");
        break;
    }
    case dbSQLServer:
        parts << QStringLiteral("DRIVER=SQL Server") << QStringLiteral("SERVER=") + v("Data Source")
              << QStringLiteral("DATABASE=") + v("Initial Catalog") << QStringLiteral("WSID=") + AppState.ComputerName;
        // Persist Security Info=False is read as Windows authentication, so no user or password is
        // copied.
        if (v("Persist Security Info").compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            parts << QStringLiteral("Trusted_Connection=Yes");
        else
            parts << QStringLiteral("UID=") + v("User ID") << QStringLiteral("PWD=") + v("Password");
        break;
    default:
        break;
    }
    return parts.join(QLatin1Char(';'));
}

// Raises when the local and server clocks differ by more than an hour. Runs at most every 30
// minutes of local time; only SQL Server and PostgreSQL are queried.
void ServerClockCheck()
{
    const QDateTime now = localNow();
    if (g_lastClockCheck.isValid() && g_lastClockCheck.msecsTo(now) < 30LL * 60 * 1000)
        return;
    const TDialect d = ServerDialect();
    if (d == dbSQLServer || d == dbPostgreSQL) {
        TConnection *c = DefaultConnection();
        // Returning before the stamp means the next call tries again once the connection is open.
        if (!c || !c->isOpen())
            return;   // nothing to compare with yet
        ++g_clockQueries;
        const QDateTime server = ServerDateTime();
        // The stamp below is reached only when this check passes, so after a raise the next call
        // checks again.
        if (std::llabs(server.msecsTo(now)) > 60LL * 60 * 1000)
            RaiseUserError(QStringLiteral("há uma diferença superior a 1 hora entre a data e hora deste computador e a do servidor '")
                           + c->value(QStringLiteral("Data Source")) + QStringLiteral("' ")
                           + server.toString(QStringLiteral("dd/MM/yyyy hh:mm")) + QStringLiteral(".\r\n\r\n")
                           + QStringLiteral("Por favor, ajuste o horário do seu computador\r\n")
                           + QStringLiteral("dando um duplo clique no relógio que aparece no canto inferior direito do monitor."));
    }
    g_lastClockCheck = now;
}

// Points a dataset at its connection. The names "default" and "segurança", in any case, mean the
// default connection and are cleared; any other name raises; no name and no connection gets the
// default.
void BindDataSetConnection(TDataSet *ds)
{
    if (!ds)
        return;
    if (!ds->connectionName.isEmpty()) {
        const QString v = ds->connectionName.toLower();
        if (v == QLatin1String("default") || v == QStringLiteral("segurança")) {
            ds->setConnection(DefaultConnection());
            ds->connectionName.clear();
            return;
        }
        throw EBrenvo(QStringLiteral("A conexão \"%1\" não é reconhecida pelo sistema.").arg(ds->connectionName));
    }
    if (!ds->connection())
        ds->setConnection(DefaultConnection());
}

// Replaces the local clock used by SrvDateTime and ServerClockCheck; an empty function restores
// the system clock.
void SetLocalClockForTest(std::function<QDateTime()> clock) { clockOverride() = std::move(clock); }

// Forgets the last check so the next ServerClockCheck queries the server again.
void ResetServerClockCheck() { g_lastClockCheck = QDateTime(); }

int ServerClockQueryCount() { return g_clockQueries; }
