// The filter language of datasets (see datasetfilter.h).
#include "core/db/datasetfilter.h"

#include "core/db/dataset.h"
#include "core/util/errors.h"

#include <QRegularExpression>
#include <QStringList>

// One node of a parsed filter. And and Or use both `a` and `b`. Not and IsNull use only `a`.
// Compare and Like keep the left operand in `a` and the right one in `b`. Value is a leaf holding
// either a field name or a literal.
struct TDataSetFilterNode {
    enum Kind { And, Or, Not, Compare, IsNull, Like, Value } kind = Value;
    std::shared_ptr<TDataSetFilterNode> a, b;
    QString op;          // Compare: = <> < > <= >=
    bool negate = false; // IS NOT NULL, NOT LIKE
    // Value: a field or a literal
    bool isField = false;
    QString field;
    // The column position of a field leaf, written later by resolveFilter through a const tree. It
    // stays -1 until then, and `row.value(-1)` yields an invalid QVariant, so an unbound field
    // reads as NULL.
    mutable int index = -1;
    QVariant literal;
};

namespace {

using FilterNodeP = std::shared_ptr<TDataSetFilterNode>;

// Every parse error quotes the whole expression, never the position where parsing failed.
[[noreturn]] void filterError(const QString &text)
{
    throw EBrenvo(QStringLiteral("Filtro inválido: \"%1\".").arg(text));
}

// A recursive-descent parser over a token list built in one pass. The precedence from loosest to
// tightest is OR, AND, NOT, then a primary (parentheses, IS [NOT] NULL, [NOT] LIKE, or one
// comparison).
class FilterParser {
public:
    explicit FilterParser(const QString &text) : m_text(text) {}

    // After a complete expression the next token must be End. So "Tipo = 1 Status" or "1 < A < 5"
    // raises instead of silently dropping the rest.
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

    // The End sentinel that tokenize appends keeps peek in range. take consumes End only on paths
    // that then raise, so m_pos never passes it.
    const Tok &peek() const { return m_toks.at(m_pos); }
    Tok take() { return m_toks.at(m_pos++); }
    // Keyword tokens are stored upper-cased, so "and" and "And" match "AND" here.
    bool word(const char *w)
    {
        if (peek().kind == Tok::Word && peek().text == QLatin1String(w)) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Example: "Status = 1 AND Nome LIKE 'A*'" becomes Ident Status, Op =, Literal 1 (qlonglong),
    // Word AND, Ident Nome, Word LIKE, Literal "A*", End.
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
                // A doubled quote inside a literal stands for one quote, so 'a''b' gives a'b. An
                // unterminated literal raises.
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
                // A field name in brackets or double quotes may hold spaces or operators, as in
                // [Data de Entrada]. There is no escape, so the first closing character ends the
                // name.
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
                // A '-' is a sign only at the start or after an operator, keyword or '('. So
                // "Saldo > -5" gives the literal -5, while "A -1" raises. Text with a '.' becomes
                // a double, anything else a qlonglong. "1.2.3" and integers too large for 64 bits
                // fail conversion and raise.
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
                // The operator takes a second character only for "<=", ">=", "==", "!=" and "<>".
                // "!=" is normalized to "<>" and "==" to "=", so evaluation sees just six
                // operators. A lone "!" raises, and "=<" splits into two tokens, which the parser
                // then rejects.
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
                // Identifiers may contain '.', so "Cliente.Nome" is one field name. A field whose
                // name is a keyword, such as Not, must be bracketed.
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
        // The End sentinel is appended even for empty text. Parsing "" then fails in parseOperand.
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

    // Chains are left-associative. "A OR B AND C" parses as A OR (B AND C) because each OR operand
    // comes from parseAnd.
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
    // NOT binds tighter than AND and recurses, so "NOT NOT A" is accepted. Because a comparison is
    // a primary, "NOT Tipo = 1" means NOT (Tipo = 1).
    FilterNodeP parseNot()
    {
        if (word("NOT"))
            return node(TDataSetFilterNode::Not, parseNot());
        return parsePrimary();
    }
    // TRUE and FALSE become the integers 1 and 0. NULL becomes an invalid QVariant, which makes
    // any comparison Unknown, so "Obs = NULL" never passes and IS NULL must be used instead.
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
        // A parenthesized group restarts at parseOr. The token after it must be ')', otherwise the
        // parse raises, including at End.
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
        // This looks two tokens ahead. It cannot run past the list because the current token is a
        // Word, not End, so m_pos + 1 exists.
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
        // NOT after an operand is valid only before LIKE, so "A NOT B" raises.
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


// Resolves every field leaf to its column position and raises on the first unknown name. The
// positions are plain indexes into rows, so the tree must be bound again whenever the columns
// change.
void resolveFilter(const TDataSetFilterNode *n, const std::function<int(const QString &)> &fieldIndex)
{
    if (!n)
        return;
    if (n->kind == TDataSetFilterNode::Value && n->isField) {
        n->index = fieldIndex(n->field);
        if (n->index < 0)
            throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(n->field));
    }
    resolveFilter(n->a.get(), fieldIndex);
    resolveFilter(n->b.get(), fieldIndex);
}

// Translates the pattern into an anchored regular expression. Both '%' and '*' match any run and
// both '_' and '?' match one character; everything else is escaped, so '.' is literal. The whole
// text must match: 'A*' matches "Ana" but not "Bia". DotMatchesEverything lets wildcards cross
// line breaks in memo text.
bool likeMatch(const QString &text, const QString &pattern, bool caseSensitive)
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
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (!caseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    const QRegularExpression rx(QRegularExpression::anchoredPattern(re), options);
    return rx.match(text).hasMatch();
}

// Three-valued, as SQL: a comparison with NULL is unknown, and only rows whose
// condition is true pass.
enum class Truth { False, True, Unknown };

Truth truthOf(bool b) { return b ? Truth::True : Truth::False; }

// Evaluates a bound tree against one row. It keeps references to the row, the column types and the
// options, so it must not outlive the call. Literals carry their own type from the tokenizer; only
// field leaves take numeric treatment from their column type.
struct FilterEval {
    const QVariantList &row;
    const QVector<QMetaType> &types;
    const TDataSetFilterOptions &options;

    QVariant valueOf(const TDataSetFilterNode *n) const { return n->isField ? row.value(n->index) : n->literal; }
    bool numeric(const TDataSetFilterNode *n) const { return n->isField && DbIsNumericType(types.value(n->index)); }

    Truth eval(const TDataSetFilterNode *n) const
    {
        switch (n->kind) {
        // False AND Unknown is False and the right side is not evaluated. True AND Unknown stays
        // Unknown.
        case TDataSetFilterNode::And: {
            const Truth a = eval(n->a.get());
            if (a == Truth::False)
                return Truth::False;
            const Truth b = eval(n->b.get());
            if (b == Truth::False)
                return Truth::False;
            return a == Truth::True && b == Truth::True ? Truth::True : Truth::Unknown;
        }
        // True OR Unknown is True without evaluating the right side. False OR Unknown stays
        // Unknown.
        case TDataSetFilterNode::Or: {
            const Truth a = eval(n->a.get());
            if (a == Truth::True)
                return Truth::True;
            const Truth b = eval(n->b.get());
            if (b == Truth::True)
                return Truth::True;
            return a == Truth::False && b == Truth::False ? Truth::False : Truth::Unknown;
        }
        // NOT leaves Unknown unchanged, so "NOT Obs LIKE 'x*'" still excludes rows where Obs is
        // NULL.
        case TDataSetFilterNode::Not: {
            const Truth a = eval(n->a.get());
            return a == Truth::Unknown ? Truth::Unknown : truthOf(a == Truth::False);
        }
        // IS [NOT] NULL is never Unknown; `negate` flips the result.
        case TDataSetFilterNode::IsNull:
            return truthOf(DbIsNull(valueOf(n->a.get())) != n->negate);
        case TDataSetFilterNode::Like: {
            const QVariant v = valueOf(n->a.get()), p = valueOf(n->b.get());
            if (DbIsNull(v) || DbIsNull(p))
                return Truth::Unknown;
            return truthOf(likeMatch(DbToText(v), DbToText(p), options.caseSensitive) != n->negate);
        }
        case TDataSetFilterNode::Compare: {
            const QVariant l = valueOf(n->a.get()), r = valueOf(n->b.get());
            if (DbIsNull(l) || DbIsNull(r))
                return Truth::Unknown;
            const Qt::CaseSensitivity cs = options.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
            const QString &op = n->op;
            // Partial comparison: a text constant ending in "*" is equal to every text
            // that begins with what comes before it.
            if (options.partialCompare && (op == QLatin1String("=") || op == QLatin1String("<>")) && !n->b->isField &&
                r.typeId() == QMetaType::QString && r.toString().endsWith(QLatin1Char('*')) && !numeric(n->a.get())) {
                // Example with partialCompare on: "Nome = 'Jo*'" uses the prefix "Jo", so "Joana"
                // passes and "Ana" fails, while "<>" inverts both. Case follows the options, and a
                // numeric left column skips this path.
                const QString prefix = r.toString().chopped(1);
                return truthOf(DbToText(l).startsWith(prefix, cs) == (op == QLatin1String("=")));
            }
            // Numeric flags come only from field columns. A text column holding "10" compared with
            // the literal 9 still compares by value, because the literal is a number, so it is
            // greater.
            const int c = DbCompareValues(l, r, numeric(n->a.get()), numeric(n->b.get()), cs);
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
            // The only operator left here is ">=", since the tokenizer produces just these six.
            return truthOf(c >= 0);
        }
        // A bare operand tests as a flag: NULL is Unknown, otherwise DbToBool decides. A lone
        // literal such as TRUE therefore passes every row.
        case TDataSetFilterNode::Value: {
            const QVariant v = valueOf(n);
            return DbIsNull(v) ? Truth::Unknown : truthOf(DbToBool(v));
        }
        }
        return Truth::Unknown;
    }
};


} // namespace

// Only parses; field names are not checked until one of the BindDataSetFilter calls.
std::shared_ptr<TDataSetFilterNode> ParseDataSetFilter(const QString &expression)
{
    return FilterParser(expression).parse();
}

// Uses the dataset's case-insensitive field lookup, so it must run after the dataset has its
// result columns.
void BindDataSetFilter(const TDataSetFilterNode &condition, const TDataSet &ds)
{
    resolveFilter(&condition, [&ds](const QString &name) { return ds.fieldIndex(name); });
}

void BindDataSetFilter(const TDataSetFilterNode &condition, const std::function<int(const QString &)> &fieldIndex)
{
    resolveFilter(&condition, fieldIndex);
}

// Only True accepts a row; Unknown rejects it just as False does. The condition must have been
// bound to these columns first.
bool DataSetFilterAccepts(const TDataSetFilterNode &condition, const QVariantList &row, const QVector<QMetaType> &types,
                          const TDataSetFilterOptions &options)
{
    return FilterEval{row, types, options}.eval(&condition) == Truth::True;
}
