#include "core/db/dataset.h"

#include "core/db/connection.h"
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

bool isIntegral(int id)
{
    return isNumericType(id) && id != QMetaType::Double && id != QMetaType::Float;
}

} // namespace

bool DbIsNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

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
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        int ms = 0;
        if (m.capturedLength(7) > 0)
            ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
        if (!date.isValid() || !time.isValid())
            return QDateTime();
        return QDateTime(date, time);
    }
    return QDateTime();
}

QString DbDateTimeText(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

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

void TStatement::setConnection(TConnection *c)
{
    if (c == m_conn.data())
        return;
    releasePrepared();
    m_conn = c;
}

void TStatement::setSQL(const QString &sql)
{
    if (sql == m_sql)
        return;
    releasePrepared();
    m_sql = sql;
    m_runText.clear();
    m_values.clear();
}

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

void TStatement::setParamValue(int index, const QVariant &v)
{
    if (index < 0)
        return;
    while (m_values.size() <= index)
        m_values.append(QVariant());
    m_values[index] = v;
}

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

void TStatement::releasePrepared()
{
    m_query.reset();
    if (m_attachedTo) {
        m_attachedTo->detach(this);
        m_attachedTo = nullptr;
    }
    m_generation = 0;
}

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
    m_starResult = text.contains(QLatin1Char('*'));
}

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
quint64 nextPreparedSerial()
{
    static std::atomic<quint64> serial{1};
    return serial.fetch_add(1);
}

bool preparableOnPostgres(const QString &keyword)
{
    static const QStringList words = {QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                      QStringLiteral("DELETE"), QStringLiteral("WITH"), QStringLiteral("VALUES"),
                                      QStringLiteral("TABLE"), QStringLiteral("MERGE")};
    return words.contains(keyword);
}
} // namespace

void TStatement::prepareSingle(TConnection *c, const QString &text)
{
    releasePrepared();
    // See TConnection::freshSchemaVersion: a result that follows a table is compiled
    // against the current schema, and prepared again when the schema moves.
    m_schemaVersion = m_starResult && c->dialect() == dbSQLite ? c->freshSchemaVersion() : -1;
    m_query.emplace(c->database());
    m_query->setForwardOnly(true);
    m_query->setNumericalPrecisionPolicy(QSql::HighPrecision);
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
                if (!q.prepare(piece))
                    throw EBrenvo(SqlErrorText(q.lastError()));
                bindPiece(q, ph, offset, d);
                ok = q.exec();
            } else {
                ok = q.exec(piece);
            }
            if (!ok)
                throw EBrenvo(SqlErrorText(q.lastError()));
            if (i + 1 == m_pieces.size()) {
                if (m_schemaChange)
                    c->noteSchemaChange();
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
    if (!m_query || m_generation != c->generation() || m_attachedTo != c) {
        prepareSingle(c, text);
    } else if (m_schemaVersion >= 0 && c->schemaVersion() != m_schemaVersion) {
        prepareSingle(c, text);
    }
    if (c->willExecute)
        c->willExecute(text);
    for (int attempt = 0;; ++attempt) {
        bool ok;
        if (m_preparedMode) {
            for (int i = 0; i < m_bindNames.size(); ++i)
                m_query->bindValue(m_bindNames.at(i), DbBindValue(m_values.value(i), d));
            for (int i = 0; i < m_placeholders.positional; ++i)
                m_query->bindValue(i, DbBindValue(m_values.value(i), d));
            ok = m_query->exec();
        } else {
            m_preparedSerial = nextPreparedSerial();   // not prepared: read the shape anew
            ok = m_query->exec(text);
        }
        if (ok) {
            if (m_schemaChange) {
                c->noteSchemaChange();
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

int TCommand::execute()
{
    QSqlQuery &q = run();
    const int n = reportsRowCount() ? q.numRowsAffected() : -1;
    q.finish();
    return n;
}

// ---- filter expressions -------------------------------------------------------------

struct TDataSetFilterNode {
    enum Kind { And, Or, Not, Compare, IsNull, Like, Value } kind = Value;
    std::shared_ptr<TDataSetFilterNode> a, b;
    QString op;          // Compare: = <> < > <= >=
    bool negate = false; // IS NOT NULL, NOT LIKE
    // Value: a field or a literal
    bool isField = false;
    QString field;
    mutable int index = -1;
    QVariant literal;
};

namespace {

int compareValues(const QVariant &a, const QVariant &b, bool numericA, bool numericB, Qt::CaseSensitivity cs)
{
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
        if (isIntegral(ta) && isIntegral(tb)) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = num(a, okA), y = num(b, okB);
        if (okA && okB)
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ta == QMetaType::QDateTime || tb == QMetaType::QDateTime || ta == QMetaType::QDate || tb == QMetaType::QDate) {
        const QDateTime x = DbToDateTime(a), y = DbToDateTime(b);
        if (x.isValid() && y.isValid())
            return x < y ? -1 : (x > y ? 1 : 0);
    }
    const int c = QString::compare(DbToText(a), DbToText(b), cs);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool isNumericField(const QMetaType &t) { return t.isValid() && isNumericType(t.id()); }


using FilterNodeP = std::shared_ptr<TDataSetFilterNode>;

[[noreturn]] void filterError(const QString &text)
{
    throw EBrenvo(QStringLiteral("Filtro inválido: \"%1\".").arg(text));
}

class FilterParser {
public:
    explicit FilterParser(const QString &text) : m_text(text) {}

    FilterNodeP parse()
    {
        tokenize();
        FilterNodeP n = parseOr();
        if (peek().kind != Tok::End)
            filterError(m_text);
        return n;
    }

private:
    struct Tok {
        enum Kind { Ident, Literal, Op, Word, LParen, RParen, End } kind = End;
        QString text;   // Op: the operator; Word: upper-case keyword; Ident: field
        QVariant value; // Literal
    };

    const Tok &peek() const { return m_toks.at(m_pos); }
    Tok take() { return m_toks.at(m_pos++); }
    bool word(const char *w)
    {
        if (peek().kind == Tok::Word && peek().text == QLatin1String(w)) {
            ++m_pos;
            return true;
        }
        return false;
    }

    void tokenize()
    {
        static const QStringList keywords = {QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"),
                                             QStringLiteral("IS"), QStringLiteral("NULL"), QStringLiteral("LIKE"),
                                             QStringLiteral("TRUE"), QStringLiteral("FALSE")};
        const QString &s = m_text;
        qsizetype i = 0;
        const qsizetype n = s.size();
        while (i < n) {
            const QChar ch = s.at(i);
            Tok t;
            if (ch.isSpace()) {
                ++i;
                continue;
            }
            if (ch == QLatin1Char('(') || ch == QLatin1Char(')')) {
                t.kind = ch == QLatin1Char('(') ? Tok::LParen : Tok::RParen;
                ++i;
            } else if (ch == QLatin1Char('\'')) {
                QString v;
                ++i;
                bool closed = false;
                while (i < n) {
                    if (s.at(i) == QLatin1Char('\'')) {
                        if (i + 1 < n && s.at(i + 1) == QLatin1Char('\'')) {
                            v.append(QLatin1Char('\''));
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    v.append(s.at(i++));
                }
                if (!closed)
                    filterError(m_text);
                t.kind = Tok::Literal;
                t.value = v;
            } else if (ch == QLatin1Char('[') || ch == QLatin1Char('"')) {
                const QChar close = ch == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"');
                const qsizetype end = s.indexOf(close, i + 1);
                if (end < 0)
                    filterError(m_text);
                t.kind = Tok::Ident;
                t.text = s.mid(i + 1, end - i - 1);
                i = end + 1;
            } else if (ch.isDigit() || (ch == QLatin1Char('.') && i + 1 < n && s.at(i + 1).isDigit())
                       || (ch == QLatin1Char('-') && i + 1 < n && (s.at(i + 1).isDigit() || s.at(i + 1) == QLatin1Char('.'))
                           && (m_toks.isEmpty() || m_toks.constLast().kind == Tok::Op
                               || m_toks.constLast().kind == Tok::Word || m_toks.constLast().kind == Tok::LParen))) {
                qsizetype j = i + 1;
                while (j < n && (s.at(j).isDigit() || s.at(j) == QLatin1Char('.')))
                    ++j;
                const QString num = s.mid(i, j - i);
                bool ok = false;
                if (num.contains(QLatin1Char('.'))) {
                    t.value = num.toDouble(&ok);
                } else {
                    t.value = num.toLongLong(&ok);
                }
                if (!ok)
                    filterError(m_text);
                t.kind = Tok::Literal;
                i = j;
            } else if (ch == QLatin1Char('=') || ch == QLatin1Char('<') || ch == QLatin1Char('>') || ch == QLatin1Char('!')) {
                QString op(ch);
                if (i + 1 < n && (s.at(i + 1) == QLatin1Char('=') || (ch == QLatin1Char('<') && s.at(i + 1) == QLatin1Char('>'))))
                    op.append(s.at(i + 1));
                const qsizetype consumed = op.size();
                if (op == QLatin1String("!"))
                    filterError(m_text);
                if (op == QLatin1String("!="))
                    op = QStringLiteral("<>");
                if (op == QLatin1String("=="))
                    op = QStringLiteral("=");
                t.kind = Tok::Op;
                t.text = op;
                i += consumed;
            } else if (ch.isLetter() || ch == QLatin1Char('_')) {
                qsizetype j = i + 1;
                while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('_') || s.at(j) == QLatin1Char('.')))
                    ++j;
                const QString w = s.mid(i, j - i);
                const QString up = w.toUpper();
                if (keywords.contains(up)) {
                    t.kind = Tok::Word;
                    t.text = up;
                } else {
                    t.kind = Tok::Ident;
                    t.text = w;
                }
                i = j;
            } else {
                filterError(m_text);
            }
            m_toks.append(t);
        }
        m_toks.append(Tok());
    }

    FilterNodeP node(TDataSetFilterNode::Kind k, FilterNodeP a = {}, FilterNodeP b = {})
    {
        auto n = std::make_shared<TDataSetFilterNode>();
        n->kind = k;
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }

    FilterNodeP parseOr()
    {
        FilterNodeP n = parseAnd();
        while (word("OR"))
            n = node(TDataSetFilterNode::Or, n, parseAnd());
        return n;
    }
    FilterNodeP parseAnd()
    {
        FilterNodeP n = parseNot();
        while (word("AND"))
            n = node(TDataSetFilterNode::And, n, parseNot());
        return n;
    }
    FilterNodeP parseNot()
    {
        if (word("NOT"))
            return node(TDataSetFilterNode::Not, parseNot());
        return parsePrimary();
    }
    FilterNodeP parseOperand()
    {
        const Tok t = take();
        auto n = std::make_shared<TDataSetFilterNode>();
        n->kind = TDataSetFilterNode::Value;
        if (t.kind == Tok::Ident) {
            n->isField = true;
            n->field = t.text;
        } else if (t.kind == Tok::Literal) {
            n->literal = t.value;
        } else if (t.kind == Tok::Word && t.text == QLatin1String("NULL")) {
            n->literal = QVariant();
        } else if (t.kind == Tok::Word && (t.text == QLatin1String("TRUE") || t.text == QLatin1String("FALSE"))) {
            n->literal = t.text == QLatin1String("TRUE") ? 1 : 0;
        } else {
            filterError(m_text);
        }
        return n;
    }
    FilterNodeP parsePrimary()
    {
        if (peek().kind == Tok::LParen) {
            take();
            FilterNodeP n = parseOr();
            if (take().kind != Tok::RParen)
                filterError(m_text);
            return n;
        }
        FilterNodeP left = parseOperand();
        if (word("IS")) {
            auto n = node(TDataSetFilterNode::IsNull, left);
            n->negate = word("NOT");
            if (!word("NULL"))
                filterError(m_text);
            return n;
        }
        bool negate = false;
        if (peek().kind == Tok::Word && peek().text == QLatin1String("NOT")
            && m_toks.at(m_pos + 1).kind == Tok::Word && m_toks.at(m_pos + 1).text == QLatin1String("LIKE")) {
            take();
            negate = true;
        }
        if (word("LIKE")) {
            auto n = node(TDataSetFilterNode::Like, left, parseOperand());
            n->negate = negate;
            return n;
        }
        if (negate)
            filterError(m_text);
        if (peek().kind == Tok::Op) {
            auto n = node(TDataSetFilterNode::Compare, left);
            n->op = take().text;
            n->b = parseOperand();
            return n;
        }
        return left;   // a bare operand counts as a condition (a flag field)
    }

    QString m_text;
    QVector<Tok> m_toks;
    int m_pos = 0;
};

} // namespace

// ---- TField ------------------------------------------------------------------------

QString TField::name() const { return isValid() ? m_ds->fieldNames().value(m_index) : QString(); }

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

QString TDataSet::effectiveSql() const
{
    if (m_commandType == ctTable) {
        CheckPlainIdentifier(sql());
        return QStringLiteral("SELECT * FROM ") + sql();
    }
    return sql();
}

void TDataSet::open()
{
    if (m_active)
        return;
    fetch();
    emit afterOpen();
}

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
        m_names.clear();
        m_types.clear();
        m_index.clear();
        m_shapeSerial = 0;
    }
    q.finish();
    m_active = true;
    applyView();
}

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

QVariantList TDataSet::rowValues() const
{
    if (m_cursor < 0 || m_cursor >= m_view.size())
        return QVariantList(m_names.size());
    return m_rows.at(m_view.at(m_cursor));
}

QVariant TDataSet::currentValues() const
{
    const QVariantList row = rowValues();
    if (row.size() == 1)
        return row.first();
    return row;
}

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
            match = compareValues(v, w, isNumericField(m_types.value(idx.at(k))), false,
                                  caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        }
        if (match) {
            setCursor(r);
            return true;
        }
    }
    return false;
}

void TDataSet::setFilter(const QString &expression)
{
    std::shared_ptr<TDataSetFilterNode> tree;
    if (!expression.trimmed().isEmpty())
        tree = FilterParser(expression).parse();
    m_filterText = expression;
    m_filterTree = tree;
    if (m_active && m_filtered)
        applyView();
}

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

namespace {

void resolveFilter(const TDataSetFilterNode *n, const TDataSet &ds)
{
    if (!n)
        return;
    if (n->kind == TDataSetFilterNode::Value && n->isField) {
        n->index = ds.fieldIndex(n->field);
        if (n->index < 0)
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(n->field));
    }
    resolveFilter(n->a.get(), ds);
    resolveFilter(n->b.get(), ds);
}

bool likeMatch(const QString &text, const QString &pattern)
{
    QString re;
    for (QChar ch : pattern) {
        if (ch == QLatin1Char('%') || ch == QLatin1Char('*'))
            re += QStringLiteral(".*");
        else if (ch == QLatin1Char('_') || ch == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(ch));
    }
    const QRegularExpression rx(QRegularExpression::anchoredPattern(re),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return rx.match(text).hasMatch();
}

// Three-valued, as SQL: a comparison with NULL is unknown, and only rows whose
// condition is true pass.
enum class Truth { False, True, Unknown };

Truth truthOf(bool b) { return b ? Truth::True : Truth::False; }

struct FilterEval {
    const QVariantList &row;
    const QVector<QMetaType> &types;

    QVariant valueOf(const TDataSetFilterNode *n) const { return n->isField ? row.value(n->index) : n->literal; }
    bool numeric(const TDataSetFilterNode *n) const { return n->isField && isNumericField(types.value(n->index)); }

    Truth eval(const TDataSetFilterNode *n) const
    {
        switch (n->kind) {
        case TDataSetFilterNode::And: {
            const Truth a = eval(n->a.get());
            if (a == Truth::False)
                return Truth::False;
            const Truth b = eval(n->b.get());
            if (b == Truth::False)
                return Truth::False;
            return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
        }
        case TDataSetFilterNode::Or: {
            const Truth a = eval(n->a.get());
            if (a == Truth::True)
                return Truth::True;
            const Truth b = eval(n->b.get());
            if (b == Truth::True)
                return Truth::True;
            return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
        }
        case TDataSetFilterNode::Not: {
            const Truth a = eval(n->a.get());
            return a == Truth::Unknown ? Truth::Unknown : truthOf(a == Truth::False);
        }
        case TDataSetFilterNode::IsNull:
            return truthOf(DbIsNull(valueOf(n->a.get())) != n->negate);
        case TDataSetFilterNode::Like: {
            const QVariant v = valueOf(n->a.get()), p = valueOf(n->b.get());
            if (DbIsNull(v) || DbIsNull(p))
                return Truth::Unknown;
            return truthOf(likeMatch(DbToText(v), DbToText(p)) != n->negate);
        }
        case TDataSetFilterNode::Compare: {
            const QVariant l = valueOf(n->a.get()), r = valueOf(n->b.get());
            if (DbIsNull(l) || DbIsNull(r))
                return Truth::Unknown;
            const int c = compareValues(l, r, numeric(n->a.get()), numeric(n->b.get()), Qt::CaseInsensitive);
            const QString &op = n->op;
            if (op == QLatin1String("="))
                return truthOf(c == 0);
            if (op == QLatin1String("<>"))
                return truthOf(c != 0);
            if (op == QLatin1String("<"))
                return truthOf(c < 0);
            if (op == QLatin1String(">"))
                return truthOf(c > 0);
            if (op == QLatin1String("<="))
                return truthOf(c <= 0);
            return truthOf(c >= 0);
        }
        case TDataSetFilterNode::Value: {
            const QVariant v = valueOf(n);
            return DbIsNull(v) ? Truth::Unknown : truthOf(DbToBool(v));
        }
        }
        return Truth::Unknown;
    }
};

} // namespace

void TDataSet::applyView()
{
    m_view.clear();
    m_view.reserve(m_rows.size());
    const bool useFilter = m_filtered && (m_filterTree || m_filterFn);
    if (useFilter && m_filterTree)
        resolveFilter(m_filterTree.get(), *this);
    for (int r = 0; r < m_rows.size(); ++r) {
        if (useFilter) {
            const QVariantList &row = m_rows.at(r);
            if (m_filterTree && FilterEval{row, m_types}.eval(m_filterTree.get()) != Truth::True)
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
            numeric.append(isNumericField(m_types.value(i)));
        }
        std::stable_sort(m_view.begin(), m_view.end(), [&](int x, int y) {
            const QVariantList &a = m_rows.at(x);
            const QVariantList &b = m_rows.at(y);
            for (int k = 0; k < idx.size(); ++k) {
                int c = compareValues(a.at(idx.at(k)), b.at(idx.at(k)), numeric.at(k), numeric.at(k), Qt::CaseInsensitive);
                if (c != 0)
                    return m_sortKeys.at(k).descending ? c > 0 : c < 0;
            }
            return false;
        });
    }
    m_cursor = 0;
}
