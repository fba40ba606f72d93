/*
 * Turns database values into the types the program uses and back again, and runs SQL through
 * cached statements. TStatement::run() scans the effective SQL whenever it differs from the last
 * text run, then either replays a batch one piece at a time or re-uses a single prepared query,
 * preparing it again after a change of connection, generation or SQLite schema.
 * TCommand::execute() returns the rows affected, while TDataSet::fetch() copies every row into
 * memory. TDataSet then keeps a view of row indexes, filtered and sorted, which applyView()
 * rebuilds after each fetch or each change of filter or sort, and the cursor moves over that view.
 */
#include "core/db/dataset.h"

#include "core/db/connection.h"
#include "core/db/datasetfilter.h"
#include "core/util/errors.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <algorithm>
#include <atomic>
#include <cmath>

// ---- value conversions -------------------------------------------------------------

namespace {

// Bool and the char types count as numeric here. QString does not, so text that holds a number
// goes through the string paths of the callers. Currency is tested on its own by isCurrency.
bool isNumericType(int id)
{
    switch (id) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::UChar: case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isCurrency(const QVariant &v) { return v.metaType() == QMetaType::fromType<Currency>(); }

// Numeric minus the floating types, so Bool and Char count as integral.
bool isIntegral(int id)
{
    return isNumericType(id) && id != QMetaType::Double && id != QMetaType::Float;
}

} // namespace

// An invalid QVariant and a typed null QVariant both count as SQL NULL.
bool DbIsNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

// NULL and text that does not parse both give 0.0. Text is first read with '.' as the decimal
// point, then again with commas turned into dots: "3,5" gives 3.5. "1.234,5" becomes "1.234.5",
// which fails, so it gives 0.0.
double DbToDouble(const QVariant &v)
{
    if (DbIsNull(v))
        return 0.0;
    if (isCurrency(v))
        return v.value<Currency>().toDouble();
    if (v.typeId() == QMetaType::QString) {
        QString s = v.toString().trimmed();
        bool ok = false;
        double d = s.toDouble(&ok);
        if (!ok) {
            s.replace(QLatin1Char(','), QLatin1Char('.'));
            d = s.toDouble(&ok);
        }
        return ok ? d : 0.0;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

// Currency is cut to whole units by integer division of raw() by Currency::Scale. Other values
// first try toLongLong; when that fails they go through DbToDouble and are rounded, so "2,5" gives
// 3. Non-finite values and values beyond ±9.2e18 give 0, which keeps llround inside the qint64
// range.
qint64 DbToInt64(const QVariant &v)
{
    if (DbIsNull(v))
        return 0;
    if (isCurrency(v))
        return v.value<Currency>().raw() / Currency::Scale;
    if (isIntegral(v.typeId()))
        return v.toLongLong();
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = DbToDouble(v);
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
        return 0;
    return qint64(std::llround(d));
}

int DbToInt(const QVariant &v) { return int(DbToInt64(v)); }

// Text is tried with Currency::parse and, if that fails, through DbToDouble. Integral types go to
// Currency::fromUnits. Bool is left out of that branch, so true takes the double path as 1.0.
Currency DbToCurrency(const QVariant &v)
{
    if (DbIsNull(v))
        return Currency();
    if (isCurrency(v))
        return v.value<Currency>();
    if (v.typeId() == QMetaType::QString) {
        if (auto c = Currency::parse(v.toString()))
            return *c;
        return Currency::fromDouble(DbToDouble(v));
    }
    if (isIntegral(v.typeId()) && v.typeId() != QMetaType::Bool)
        return Currency::fromUnits(v.toLongLong());
    return Currency::fromDouble(DbToDouble(v));
}

// Text is matched against the listed true and false words after trimming and lowering; empty text
// is false. Any other text is judged by its number: "2" is true, and "abc" parses to 0.0, so it is
// false.
bool DbToBool(const QVariant &v)
{
    if (DbIsNull(v))
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("t") || s == QLatin1String("true") || s == QLatin1String("y")
            || s == QLatin1String("yes") || s == QLatin1String("s") || s == QLatin1String("sim"))
            return true;
        if (s.isEmpty() || s == QLatin1String("f") || s == QLatin1String("false") || s == QLatin1String("n")
            || s == QLatin1String("no") || s == QLatin1String("não"))
            return false;
        return DbToDouble(v) != 0.0;
    }
    if (isCurrency(v))
        return !v.value<Currency>().isZero();
    return DbToDouble(v) != 0.0;
}

// Only text of the form YYYY-MM-DD, with an optional hh:mm[:ss[.fraction]], is understood. Every
// other type, QTime and numbers included, gives an invalid QDateTime.
QDateTime DbToDateTime(const QVariant &v)
{
    if (DbIsNull(v))
        return QDateTime();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    if (v.typeId() == QMetaType::QString) {
        static const QRegularExpression re(QStringLiteral(
            "^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,9}))?)?)?\\s*$"));
        const auto m = re.match(v.toString());
        if (!m.hasMatch())
            return QDateTime();
        // A missing time part leaves captures 4 to 6 empty; toInt() makes them 0, so a date alone
        // means midnight.
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        int ms = 0;
        if (m.capturedLength(7) > 0)
            ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
        // Out-of-range parts, such as month 13 or hour 25, give an invalid QDateTime instead of a
        // corrected one.
        if (!date.isValid() || !time.isValid())
            return QDateTime();
        return QDateTime(date, time);
    }
    return QDateTime();
}

// Millisecond text with no zone, in the same shape that DbToDateTime parses back.
QString DbDateTimeText(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// The text form used for comparisons. Doubles use the shortest form that reads back to the same
// value, Bool gives "1" or "0", and Currency gives its SQL literal.
QString DbToText(const QVariant &v)
{
    if (DbIsNull(v))
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return DbDateTimeText(v.toDateTime());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        break;
    }
    if (isCurrency(v))
        return v.value<Currency>().toSqlLiteral();
    return v.toString();
}

// Converts a value before it is bound. An invalid value, and an invalid date or time, bind as
// NULL. Currency goes to PostgreSQL as literal text and to SQLite as a double. On PostgreSQL, Bool
// goes as the text "1" or "0".
QVariant DbBindValue(const QVariant &v, TDialect dialect)
{
    if (!v.isValid())
        return QVariant();
    if (isCurrency(v)) {
        const Currency c = v.value<Currency>();
        return dialect == dbPostgreSQL ? QVariant(c.toSqlLiteral()) : QVariant(c.toDouble());
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        if (dialect == dbPostgreSQL)
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        return v.toBool() ? 1 : 0;
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.isValid() ? QVariant(DbDateTimeText(dt)) : QVariant();
    }
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        if (!d.isValid())
            return QVariant();
        // On SQLite a date gets " 00:00:00.000" so that it has the same text shape as a stored
        // date-time of that midnight.
        return d.toString(QStringLiteral("yyyy-MM-dd")) + (dialect == dbSQLite ? QStringLiteral(" 00:00:00.000") : QString());
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        return t.isValid() ? QVariant(t.toString(QStringLiteral("hh:mm:ss.zzz"))) : QVariant();
    }
    default:
        return v;
    }
}

// ---- TStatement --------------------------------------------------------------------

TStatement::TStatement(TConnection *connection) : m_conn(connection) {}

TStatement::~TStatement() { releasePrepared(); }

TConnection *TStatement::connection() const { return m_conn.data(); }

// The prepared query belongs to the old connection's database, so it is released before the
// pointer changes.
void TStatement::setConnection(TConnection *c)
{
    if (c == m_conn.data())
        return;
    releasePrepared();
    m_conn = c;
}

// The same text keeps the prepared query and the bound values. New text clears both, and clears
// m_runText, so that the next run scans again.
void TStatement::setSQL(const QString &sql)
{
    if (sql == m_sql)
        return;
    releasePrepared();
    m_sql = sql;
    m_runText.clear();
    m_values.clear();
}

// Uses the cached scan when the effective SQL is the text scanned last. Otherwise it scans without
// storing anything. Named placeholders win; when there are none, the positional ones of every
// batch piece are added up.
int TStatement::paramCount() const
{
    const QString text = effectiveSql();
    if (text == m_runText)
        return m_placeholders.count();
    const QStringList names = paramNames();
    if (!names.isEmpty())
        return int(names.size());
    int positional = 0;
    for (const QString &piece : SplitSqlBatch(text))
        positional += ScanPlaceholders(piece).positional;
    return positional;
}

// Names are counted once, in the order they first appear; ":a ... :a" gives one name. Value
// indexes follow this order.
QStringList TStatement::paramNames() const
{
    const QString text = effectiveSql();
    if (text == m_runText)
        return m_placeholders.names;
    QStringList names;
    for (const QString &piece : SplitSqlBatch(text))
        for (const QString &n : ScanPlaceholders(piece).names)
            if (!names.contains(n))
                names.append(n);
    return names;
}

// Grows the value list with nulls as needed. Setting index 3 on an empty list gives four entries,
// the first three of them NULL. Negative indexes are ignored.
void TStatement::setParamValue(int index, const QVariant &v)
{
    if (index < 0)
        return;
    while (m_values.size() <= index)
        m_values.append(QVariant());
    m_values[index] = v;
}

// May scan, which releases the prepared query. A leading ':' is ignored and the match ignores
// case. Returns false when no placeholder has the name.
bool TStatement::setParamValue(const QString &name, const QVariant &v)
{
    const QString text = effectiveSql();
    if (text != m_runText)
        scan(text);
    QString key = name;
    if (key.startsWith(QLatin1Char(':')))
        key.remove(0, 1);
    for (int i = 0; i < m_placeholders.names.size(); ++i)
        if (m_placeholders.names.at(i).compare(key, Qt::CaseInsensitive) == 0) {
            setParamValue(i, v);
            return true;
        }
    return false;
}

// Also unregisters from the connection, so closing that connection no longer reaches this
// statement.
void TStatement::releasePrepared()
{
    m_query.reset();
    if (m_attachedTo) {
        m_attachedTo->detach(this);
        m_attachedTo = nullptr;
    }
    m_generation = 0;
}

// Caches everything derived from the text: batch pieces, placeholders, bind names and flags. Mixed
// named and positional placeholders are refused only for batches. The row-count flag follows the
// last piece, and any piece that starts with CREATE, ALTER or DROP marks a schema change.
void TStatement::scan(const QString &text)
{
    releasePrepared();
    m_runText = text;
    m_pieces = SplitSqlBatch(text);
    if (m_pieces.size() <= 1) {
        m_placeholders = ScanPlaceholders(text);
    } else {
        m_placeholders = SqlPlaceholders();
        for (const QString &piece : std::as_const(m_pieces)) {
            const SqlPlaceholders p = ScanPlaceholders(piece);
            for (const QString &n : p.names)
                if (!m_placeholders.names.contains(n))
                    m_placeholders.names.append(n);
            m_placeholders.positional += p.positional;
        }
        if (!m_placeholders.names.isEmpty() && m_placeholders.positional > 0)
            throw EBrenvo(QStringLiteral("A instrução SQL mistura parâmetros nomeados e posicionais."));
    }
    m_bindNames.clear();
    for (const QString &n : std::as_const(m_placeholders.names))
        m_bindNames.append(QLatin1Char(':') + n);
    m_rowCount = IsRowCountStatement(m_pieces.isEmpty() ? text : m_pieces.constLast());
    m_schemaChange = false;
    for (const QString &piece : std::as_const(m_pieces)) {
        const QString k = FirstSqlKeyword(piece);
        if (k == QLatin1String("CREATE") || k == QLatin1String("ALTER") || k == QLatin1String("DROP"))
            m_schemaChange = true;
    }
    // Any asterisk in the text sets this, a multiplication included, so a schema check may run
    // when it is not needed.
    m_starResult = text.contains(QLatin1Char('*'));
}

// Named values are looked up by their index in the name list of the whole statement. Positional
// values continue across pieces: after a piece with three '?', a piece with two binds values 3 and
// 4.
void TStatement::bindPiece(QSqlQuery &q, const SqlPlaceholders &piece, int &positionalOffset, TDialect d) const
{
    for (const QString &n : piece.names) {
        const int idx = int(m_placeholders.names.indexOf(n));
        q.bindValue(QLatin1Char(':') + n, DbBindValue(m_values.value(idx), d));
    }
    for (int i = 0; i < piece.positional; ++i)
        q.bindValue(i, DbBindValue(m_values.value(positionalOffset + i), d));
    positionalOffset += piece.positional;
}

namespace {
// Process-wide and starting at 1, so a shape serial of 0 in fetch always means that no shape was
// read.
quint64 nextPreparedSerial()
{
    static std::atomic<quint64> serial{1};
    return serial.fetch_add(1);
}

// On PostgreSQL, statements without placeholders whose first keyword is not in this list run with
// exec(text), unprepared.
bool preparableOnPostgres(const QString &keyword)
{
    static const QStringList words = {QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                      QStringLiteral("DELETE"), QStringLiteral("WITH"), QStringLiteral("VALUES"),
                                      QStringLiteral("TABLE"), QStringLiteral("MERGE")};
    return words.contains(keyword);
}
} // namespace

// Builds the forward-only query for one statement and records the connection's generation, so that
// a later open or schema change makes run() prepare it again.
void TStatement::prepareSingle(TConnection *c, const QString &text)
{
    releasePrepared();
    // See TConnection::freshSchemaVersion: a result that follows a table is compiled
    // against the current schema, and prepared again when the schema moves.
    m_schemaVersion = m_starResult && c->dialect() == dbSQLite ? c->freshSchemaVersion() : -1;
    m_query.emplace(c->database());
    m_query->setForwardOnly(true);
    m_query->setNumericalPrecisionPolicy(QSql::HighPrecision);
    // For example, on PostgreSQL a statement starting with VACUUM and having no placeholders is
    // executed directly on each run.
    m_preparedMode = m_placeholders.count() > 0 || c->dialect() != dbPostgreSQL
                     || preparableOnPostgres(FirstSqlKeyword(text));
    if (m_preparedMode && !m_query->prepare(text)) {
        const QString e = SqlErrorText(m_query->lastError());
        releasePrepared();
        throw EBrenvo(e);
    }
    m_generation = c->generation();
    m_attachedTo = c;
    c->attach(this);
    m_preparedSerial = nextPreparedSerial();
}

// Returns the live query of the last statement run. Its result stays readable until the next run
// or release.
QSqlQuery &TStatement::run()
{
    TConnection *c = m_conn.data();
    if (!c || !c->isOpen())
        throw EBrenvo(c ? QStringLiteral("A conexão \"%1\" não está aberta.").arg(c->name())
                        : QStringLiteral("Não há conexão com o banco de dados."));
    const QString text = effectiveSql();
    if (text != m_runText)
        scan(text);
    if (m_pieces.isEmpty())
        throw EBrenvo(QStringLiteral("A instrução SQL está vazia."));
    const TDialect d = c->dialect();
    // The connection reads as executing for the whole run, every piece of a batch included.
    TConnection::Busy busy(c);

    if (m_pieces.size() > 1) {
        // A batch runs from the start every time, one statement after the other.
        releasePrepared();
        if (m_starResult && d == dbSQLite)
            c->freshSchemaVersion();
        int offset = 0;
        for (int i = 0; i < m_pieces.size(); ++i) {
            const QString &piece = m_pieces.at(i);
            const SqlPlaceholders ph = ScanPlaceholders(piece);
            QSqlQuery q(c->database());
            q.setForwardOnly(true);
            q.setNumericalPrecisionPolicy(QSql::HighPrecision);
            if (c->willExecute)
                c->willExecute(piece);
            bool ok;
            if (ph.count() > 0) {
                // Only pieces with placeholders are prepared; the others run with exec(piece).
                if (!q.prepare(piece))
                    throw EBrenvo(SqlErrorText(q.lastError()));
                bindPiece(q, ph, offset, d);
                ok = q.exec();
            } else {
                ok = q.exec(piece);
            }
            if (!ok)
                throw EBrenvo(SqlErrorText(q.lastError()));
            // The last piece's query is kept as the result and registered with the connection.
            // Earlier queries are finished to free their results.
            if (i + 1 == m_pieces.size()) {
                if (m_schemaChange)
                    c->noteSchemaChange();
                // A fresh serial makes TDataSet::fetch read the columns of this result again.
                m_preparedSerial = nextPreparedSerial();
                m_query.emplace(q);
                m_attachedTo = c;
                m_generation = c->generation();
                c->attach(this);
            } else {
                q.finish();
            }
        }
        return *m_query;
    }
    // Prepare again when there is no query yet, when the connection's generation moved (an open or
    // a schema change), or when the connection changed.
    if (!m_query || m_generation != c->generation() || m_attachedTo != c) {
        prepareSingle(c, text);
    } else if (m_schemaVersion >= 0 && c->schemaVersion() != m_schemaVersion) {
        prepareSingle(c, text);
    }
    if (c->willExecute)
        c->willExecute(text);
    // At most two passes: the second exists only for the PostgreSQL re-prepare below.
    for (int attempt = 0;; ++attempt) {
        bool ok;
        if (m_preparedMode) {
            for (int i = 0; i < m_bindNames.size(); ++i)
                m_query->bindValue(m_bindNames.at(i), DbBindValue(m_values.value(i), d));
            for (int i = 0; i < m_placeholders.positional; ++i)
                m_query->bindValue(i, DbBindValue(m_values.value(i), d));
            ok = m_query->exec();
        } else {
            // An unprepared query may return any shape, so every run counts as a new one.
            m_preparedSerial = nextPreparedSerial();   // not prepared: read the shape anew
            ok = m_query->exec(text);
        }
        if (ok) {
            if (m_schemaChange) {
                c->noteSchemaChange();
                // The generation bump would otherwise make this same statement prepare itself
                // again on the next run.
                m_generation = c->generation();   // this statement itself stays prepared
            }
            return *m_query;
        }
        const QString e = SqlErrorText(m_query->lastError());
        m_query->finish();
        // A table changed under a prepared statement: prepare it again once.
        if (attempt == 0 && m_preparedMode && d == dbPostgreSQL && !c->inTransaction()
            && e.contains(QStringLiteral("cached plan must not change result type"))) {
            prepareSingle(c, text);
            continue;
        }
        throw EBrenvo(e);
    }
}

// Gives -1 when reportsRowCount() is false. The result is finished before returning, so the query
// keeps no rows.
int TCommand::execute()
{
    QSqlQuery &q = run();
    const int n = reportsRowCount() ? q.numRowsAffected() : -1;
    q.finish();
    return n;
}

// ---- comparison of values ---------------------------------------------------------

int DbCompareValues(const QVariant &a, const QVariant &b, bool numericA, bool numericB, Qt::CaseSensitivity cs)
{
    // NULL orders before every value, and two NULLs are equal.
    const bool na = DbIsNull(a), nb = DbIsNull(b);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    const int ta = a.typeId(), tb = b.typeId();
    const bool numA = numericA || isNumericType(ta) || isCurrency(a);
    const bool numB = numericB || isNumericType(tb) || isCurrency(b);
    if (numA || numB) {
        bool okA = true, okB = true;
        auto num = [](const QVariant &v, bool &ok) -> double {
            if (isNumericType(v.typeId()) || isCurrency(v))
                return DbToDouble(v);
            QString s = v.toString().trimmed();
            double d = s.toDouble(&ok);
            if (!ok) {
                s.replace(QLatin1Char(','), QLatin1Char('.'));
                d = s.toDouble(&ok);
            }
            return d;
        };
        // Two integral values are compared as qint64, so large integers keep their exact order
        // instead of being rounded to doubles.
        if (isIntegral(ta) && isIntegral(tb)) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        // When either side is text that does not parse, the numeric result is dropped and the date
        // and then the text comparisons decide: 5 against "abc" compares "5" with "abc".
        const double x = num(a, okA), y = num(b, okB);
        if (okA && okB)
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Taken when either side is a date type and both convert; text that does not parse as a date
    // falls through to the text comparison.
    if (ta == QMetaType::QDateTime || tb == QMetaType::QDateTime || ta == QMetaType::QDate || tb == QMetaType::QDate) {
        const QDateTime x = DbToDateTime(a), y = DbToDateTime(b);
        if (x.isValid() && y.isValid())
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    // QString::compare can return any sign and size; it is clamped to -1, 0 or 1.
    const int c = QString::compare(DbToText(a), DbToText(b), cs);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool DbIsNumericType(const QMetaType &t) { return t.isValid() && isNumericType(t.id()); }

// ---- TField ------------------------------------------------------------------------

QString TField::name() const { return isValid() ? m_ds->fieldNames().value(m_index) : QString(); }

// The value in this field's column at the dataset's current cursor row; an invalid field gives an
// invalid QVariant.
QVariant TField::value() const { return isValid() ? m_ds->value(m_index) : QVariant(); }

// ---- TDataSet ----------------------------------------------------------------------

TDataSet::TDataSet(TConnection *connection, QObject *parent) : QObject(parent), TStatement(connection) {}

TDataSet::~TDataSet() = default;

void TDataSet::setCommandType(CommandType t)
{
    if (t == m_commandType)
        return;
    releasePrepared();
    m_commandType = t;
}

// Table mode builds "SELECT * FROM name" after CheckPlainIdentifier, so the result follows the
// table and gets the SQLite schema check.
QString TDataSet::effectiveSql() const
{
    if (m_commandType == ctTable) {
        CheckPlainIdentifier(sql());
        return QStringLiteral("SELECT * FROM ") + sql();
    }
    return sql();
}

// Does nothing while active; requery() fetches again in every case.
void TDataSet::open()
{
    if (m_active)
        return;
    fetch();
    emit afterOpen();
}

// Rows and view are dropped, but column names and types stay, so fieldIndex still answers after
// close.
void TDataSet::close()
{
    if (!m_active)
        return;
    m_active = false;
    m_rows.clear();
    m_view.clear();
    m_cursor = 0;
    emit afterClose();
}

void TDataSet::requery()
{
    fetch();
    emit afterOpen();
}

// The dataset is marked inactive before running, so if run() throws it stays closed with no rows.
void TDataSet::fetch()
{
    m_active = false;
    m_rows.clear();
    m_view.clear();
    m_cursor = 0;
    QSqlQuery &q = run();
    if (q.isSelect()) {
        // The names and types are read once per prepared statement. SQLite prepares a
        // statement again by itself after a change of the table (a column added by the
        // schema synchronisation): its result then has another width.
        bool reread = m_shapeSerial != preparedSerial() || m_shapeSerial == 0;
        QSqlRecord rec;
        // On SQLite the serial can stay the same while the width changes, so the column count of
        // the record is compared as well.
        if (!reread && connection() && connection()->dialect() == dbSQLite) {
            rec = q.record();
            reread = rec.count() != m_names.size();
        }
        if (reread) {
            if (rec.isEmpty())
                rec = q.record();
            m_names.clear();
            m_types.clear();
            m_index.clear();
            for (int i = 0; i < rec.count(); ++i) {
                const QString name = rec.fieldName(i);
                m_names.append(name);
                m_types.append(rec.field(i).metaType());
                // Lookup ignores case, and the first of two equal names wins: in "SELECT a.id,
                // b.id", "id" finds column 0.
                const QString key = name.toCaseFolded();
                if (!m_index.contains(key))
                    m_index.insert(key, i);
            }
            m_shapeSerial = preparedSerial();
        }
        const int n = int(m_names.size());
        while (q.next()) {
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row.append(q.isNull(i) ? QVariant() : q.value(i));
            m_rows.append(std::move(row));
        }
    } else {
        // A statement without a result clears the shape, and a serial of 0 forces a fresh read the
        // next time.
        m_names.clear();
        m_types.clear();
        m_index.clear();
        m_shapeSerial = 0;
    }
    q.finish();
    m_active = true;
    applyView();
}

// -1 when the column does not exist; fieldByName throws instead.
int TDataSet::fieldIndex(const QString &name) const
{
    return m_index.value(name.toCaseFolded(), -1);
}

TField TDataSet::fieldByName(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(name));
    return TField(this, i);
}

// An out-of-range column, and the end position of the cursor (equal to the row count), give an
// invalid QVariant.
QVariant TDataSet::value(int index) const
{
    if (index < 0 || index >= m_names.size() || m_cursor < 0 || m_cursor >= m_view.size())
        return QVariant();
    return m_rows.at(m_view.at(m_cursor)).value(index);
}

QVariant TDataSet::rowValue(int row, int column) const
{
    if (row < 0 || row >= m_view.size())
        return QVariant();
    return m_rows.at(m_view.at(row)).value(column);
}

// With no current row this gives one null per column, never a shorter list.
QVariantList TDataSet::rowValues() const
{
    if (m_cursor < 0 || m_cursor >= m_view.size())
        return QVariantList(m_names.size());
    return m_rows.at(m_view.at(m_cursor));
}

// A single column is returned as its value, otherwise the whole row is returned as a list.
QVariant TDataSet::currentValues() const
{
    const QVariantList row = rowValues();
    if (row.size() == 1)
        return row.first();
    return row;
}

// Clamped to 0..count, where count is the end position after the last row. afterScroll fires even
// when the cursor does not move.
void TDataSet::setCursor(int c)
{
    const int count = int(m_view.size());
    if (c < 0)
        c = 0;
    if (c > count)
        c = count;
    m_cursor = c;
    emit afterScroll();
}

// Fields are separated by ';' and unknown names throw. NULL matches only NULL, and a missing value
// counts as NULL. Only a match moves the cursor, to the first matching row of the view.
bool TDataSet::locate(const QString &fields, const QVariantList &values, bool caseInsensitive)
{
    const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QVector<int> idx;
    for (const QString &f : names)
        idx.append(fieldByName(f.trimmed()).index());
    for (int r = 0; r < m_view.size(); ++r) {
        const QVariantList &row = m_rows.at(m_view.at(r));
        bool match = true;
        for (int k = 0; match && k < idx.size(); ++k) {
            const QVariant &v = row.at(idx.at(k));
            const QVariant w = values.value(k);
            if (DbIsNull(v) || DbIsNull(w)) {
                match = DbIsNull(v) && DbIsNull(w);
                continue;
            }
            match = DbCompareValues(v, w, DbIsNumericType(m_types.value(idx.at(k))), false,
                                  caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        }
        if (match) {
            setCursor(r);
            return true;
        }
    }
    return false;
}

// The expression is parsed before anything is stored, so if parsing throws, the previous filter
// stays. A blank expression clears the tree.
void TDataSet::setFilter(const QString &expression)
{
    std::shared_ptr<TDataSetFilterNode> tree;
    if (!expression.trimmed().isEmpty())
        tree = ParseDataSetFilter(expression);
    m_filterText = expression;
    m_filterTree = tree;
    if (m_active && m_filtered)
        applyView();
}

// Applying the filter, or removing it, rebuilds the view only while the dataset is active.
void TDataSet::setFiltered(bool on)
{
    if (on == m_filtered)
        return;
    m_filtered = on;
    if (m_active)
        applyView();
}

void TDataSet::setFilterFunction(std::function<bool(const QVariantList &)> fn)
{
    m_filterFn = std::move(fn);
    if (m_active && m_filtered)
        applyView();
}

// Commas and semicolons both separate keys, and a trailing " DESC" or " ASC" may follow in any
// case. "nome desc, id" sorts by nome descending, then by id ascending. Names are checked only in
// applyView, where an unknown one throws.
void TDataSet::setSort(const QString &sortKeys)
{
    QList<SortKey> keys;
    QString normalized = sortKeys;
    normalized.replace(QLatin1Char(','), QLatin1Char(';'));
    for (const QString &part : normalized.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString f = part.trimmed();
        SortKey k;
        if (f.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive)) {
            k.descending = true;
            f.chop(5);
        } else if (f.endsWith(QLatin1String(" ASC"), Qt::CaseInsensitive)) {
            f.chop(4);
        }
        k.field = f.trimmed();
        if (!k.field.isEmpty())
            keys.append(k);
    }
    m_sortKeys = keys;
    m_sortText = sortKeys;
    if (m_active)
        applyView();
}


// Rebuilds the list of row indexes. A row must pass both the filter tree and the filter function,
// whichever of them are set. Sorting ignores case, and the stable sort keeps fetch order for ties.
void TDataSet::applyView()
{
    m_view.clear();
    m_view.reserve(m_rows.size());
    const bool useFilter = m_filtered && (m_filterTree || m_filterFn);
    // BindDataSetFilter runs once per rebuild, before any row is tested against the tree.
    if (useFilter && m_filterTree)
        BindDataSetFilter(*m_filterTree, *this);
    for (int r = 0; r < m_rows.size(); ++r) {
        if (useFilter) {
            const QVariantList &row = m_rows.at(r);
            if (m_filterTree && !DataSetFilterAccepts(*m_filterTree, row, m_types))
                continue;
            if (m_filterFn && !m_filterFn(row))
                continue;
        }
        m_view.append(r);
    }
    if (!m_sortKeys.isEmpty()) {
        QVector<int> idx;
        QVector<bool> numeric;
        for (const SortKey &k : std::as_const(m_sortKeys)) {
            const int i = fieldByName(k.field).index();
            idx.append(i);
            numeric.append(DbIsNumericType(m_types.value(i)));
        }
        std::stable_sort(m_view.begin(), m_view.end(), [&](int x, int y) {
            const QVariantList &a = m_rows.at(x);
            const QVariantList &b = m_rows.at(y);
            for (int k = 0; k < idx.size(); ++k) {
                int c = DbCompareValues(a.at(idx.at(k)), b.at(idx.at(k)), numeric.at(k), numeric.at(k), Qt::CaseInsensitive);
                if (c != 0)
                    return m_sortKeys.at(k).descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    // The cursor goes back to the first row without afterScroll.
    m_cursor = 0;
}

// Runs on the default connection and hands the open dataset to the caller; anything thrown by
// open() passes through.
std::unique_ptr<TDataSet> OpenRows(const QString &sql, const QVariantList &params)
{
    auto ds = std::make_unique<TDataSet>(DefaultConnection());
    ds->setSQL(sql);
    ds->setParamValues(params);
    ds->open();
    return ds;
}
