/*
 * Reads SQL text without running it. It counts and checks bind placeholders, splits a batch into
 * statements, finds a statement's leading keyword, builds ASCII parameter names, checks and quotes
 * identifiers, and cuts a named clause out of a composed query. The splitter and the keyword
 * reader share SqlScanner, a cursor that jumps over quoted text, comments and dollar-quoted
 * bodies, so semicolons and keywords inside those are never seen. Invalid placeholder names, mixed
 * parameter styles, invalid identifiers and unknown clauses raise EBrenvo with a message for the
 * user.
 */
#include "core/db/sqltext.h"

#include "core/util/errors.h"

namespace {

// Placeholder names stop at the first character outside this ASCII set, which is how an accented
// name gets caught.
bool isAsciiWordChar(QChar ch)
{
    const char16_t u = ch.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// This set takes any Unicode letter or digit plus '$', so a name such as a$b is read as one word.
bool isWordChar(QChar ch) { return ch.isLetterOrNumber() || ch == QLatin1Char('_') || ch == QLatin1Char('$'); }

// Length of a "$tag$" opener at i, or 0.
qsizetype dollarTagLength(const QString &s, qsizetype i)
{
    if (s.at(i) != QLatin1Char('$'))
        return 0;
    // A '$' right after a word character belongs to an identifier and is not a quote. "$$" gives 2
    // and "$body$" gives 6, while "$1" gives 0 because no second '$' follows.
    if (i > 0 && isWordChar(s.at(i - 1)))
        return 0;
    qsizetype j = i + 1;
    while (j < s.size() && (s.at(j).isLetterOrNumber() || s.at(j) == QLatin1Char('_')))
        ++j;
    if (j < s.size() && s.at(j) == QLatin1Char('$'))
        return j - i + 1;
    return 0;
}

} // namespace

SqlPlaceholders ScanPlaceholders(const QString &sql)
{
    // Mirrors the placeholder rules of Qt SQL: ":" not preceded by ":" and followed by
    // [A-Za-z0-9_]; "?"; nothing inside single or double quotes.
    SqlPlaceholders result;
    QSet<QString> seen;
    QChar quote;
    const qsizetype n = sql.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = sql.at(i);
        // Inside quotes only the matching quote matters. A doubled quote closes and at once
        // reopens, which gives the same result.
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
            continue;
        }
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            quote = ch;
        } else if (ch == QLatin1Char('?')) {
            ++result.positional;
        } else if (ch == QLatin1Char(':') && (i == 0 || sql.at(i - 1) != QLatin1Char(':')) && i + 1 < n) {
            const QChar next = sql.at(i + 1);
            qsizetype j = i + 1;
            while (j < n && isAsciiWordChar(sql.at(j)))
                ++j;
            // Example: ":preço" reads "pre", stops at "ç" and throws with the whole word ":preço".
            // ":índice" fails at its first letter instead and reports the text up to the next
            // blank.
            const bool accentedAfter = j < n && sql.at(j).isLetterOrNumber() && sql.at(j).unicode() > 127;
            if (j == i + 1) {
                if (next.isLetter() && next.unicode() > 127)
                    throw EBrenvo(QStringLiteral("Nome de parâmetro inválido na instrução SQL (use apenas letras sem acento): :")
                                  + sql.mid(i + 1, 20).section(QLatin1Char(' '), 0, 0));
                continue;
            }
            if (accentedAfter) {
                qsizetype k = j;
                while (k < n && isWordChar(sql.at(k)))
                    ++k;
                throw EBrenvo(QStringLiteral("Nome de parâmetro inválido na instrução SQL (use apenas letras sem acento): ")
                              + sql.mid(i, k - i));
            }
            const QString name = sql.mid(i + 1, j - i - 1);
            // A repeated name is listed once, in order of first use, so ":a = :b OR :a" gives a,
            // b.
            if (!seen.contains(name)) {
                seen.insert(name);
                result.names.append(name);
            }
            i = j - 1;
        }
    }
    // A text holding both ":a" and "?" throws here, only after the whole text has been read.
    if (!result.names.isEmpty() && result.positional > 0)
        throw EBrenvo(QStringLiteral("A instrução SQL mistura parâmetros nomeados e posicionais."));
    return result;
}

namespace {

// Walks a statement text and reports, for every character outside quotes and comments,
// whether it is code. Used by the splitter and the keyword reader.
struct SqlScanner {
    // The text is held by reference, so a scanner must not outlive the string it reads. Callers
    // move i themselves between calls.
    const QString &s;
    qsizetype i = 0;
    explicit SqlScanner(const QString &text) : s(text) {}

    // Skips a quoted region, comment or dollar quote starting at i; returns true when
    // something was skipped (i is then past it).
    bool skipNonCode()
    {
        const QChar ch = s.at(i);
        const qsizetype n = s.size();
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"') || ch == QLatin1Char('[') || ch == QLatin1Char('`')) {
            const QChar close = ch == QLatin1Char('[') ? QLatin1Char(']') : ch;
            ++i;
            while (i < n) {
                if (s.at(i) == close) {
                    if (close != QLatin1Char(']') && i + 1 < n && s.at(i + 1) == close) {
                        i += 2;
                        continue;
                    }
                    // Leaves i just past the closing character. An unterminated quote runs to the
                    // end but still counts as skipped.
                    ++i;
                    return true;
                }
                ++i;
            }
            return true;
        }
        if (ch == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            // The newline is left for the caller, which treats it as a blank.
            while (i < n && s.at(i) != QLatin1Char('\n'))
                ++i;
            return true;
        }
        if (ch == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = s.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            return true;
        }
        // Example: in "AS $f$ SELECT 1; $f$ LANGUAGE sql" the body, including its ';', is skipped,
        // and i ends just past the second "$f$".
        if (const qsizetype len = dollarTagLength(s, i)) {
            const QString tag = s.mid(i, len);
            const qsizetype end = s.indexOf(tag, i + len);
            i = end < 0 ? n : end + len;
            return true;
        }
        // On code, i is left unchanged so the caller can read that character.
        return false;
    }
};

bool onlyBlanksAndComments(const QString &piece)
{
    SqlScanner sc(piece);
    while (sc.i < piece.size()) {
        const QChar ch = piece.at(sc.i);
        if (ch.isSpace()) {
            ++sc.i;
            continue;
        }
        // Only comments are skipped here. A quote reaches return false, since quoted text is code.
        if ((ch == QLatin1Char('-') || ch == QLatin1Char('/')) && sc.skipNonCode())
            continue;
        return false;
    }
    return true;
}

} // namespace

QStringList SplitSqlBatch(const QString &sql)
{
    QStringList pieces;
    SqlScanner sc(sql);
    const qsizetype n = sql.size();
    qsizetype start = 0;
    // Trigger bodies (CREATE ... TRIGGER ... BEGIN ... END) hold ";" of their own.
    QStringList words;      // first words of the current statement
    bool trigger = false;
    int depth = 0;
    auto flush = [&](qsizetype end) {
        const QString piece = sql.mid(start, end - start).trimmed();
        // The scanner checks each piece, so a piece of only comments is dropped but one holding
        // just a quoted string is kept.
        if (!piece.isEmpty() && !onlyBlanksAndComments(piece))
            pieces.append(piece);
        start = end + 1;
        words.clear();
        trigger = false;
        depth = 0;
    };
    while (sc.i < n) {
        if (sc.skipNonCode())
            continue;
        const QChar ch = sql.at(sc.i);
        if (ch == QLatin1Char(';')) {
            // END lowers depth with no floor, so a stray END leaves depth negative, and the next
            // ';' still ends the statement.
            if (depth <= 0) {
                flush(sc.i);
            }
            ++sc.i;
            continue;
        }
        if (isWordChar(ch) && (sc.i == 0 || !isWordChar(sql.at(sc.i - 1)))) {
            qsizetype j = sc.i;
            while (j < n && isWordChar(sql.at(j)))
                ++j;
            const QString w = sql.mid(sc.i, j - sc.i).toUpper();
            if (words.size() < 8)
                words.append(w);
            // TRIGGER may be any word of a statement whose first word is CREATE, as in "CREATE OR
            // REPLACE TRIGGER". From then on, BEGIN and CASE open a level and END closes one.
            if (!trigger && w == QLatin1String("TRIGGER") && !words.isEmpty() && words.first() == QLatin1String("CREATE"))
                trigger = true;
            if (trigger) {
                if (w == QLatin1String("BEGIN") || w == QLatin1String("CASE"))
                    ++depth;
                else if (w == QLatin1String("END"))
                    --depth;
            }
            sc.i = j;
            continue;
        }
        ++sc.i;
    }
    // The tail is always flushed, and flush drops a tail that is empty or holds only comments.
    flush(n);
    return pieces;
}

QString FirstSqlKeyword(const QString &sql)
{
    SqlScanner sc(sql);
    const qsizetype n = sql.size();
    while (sc.i < n) {
        const QChar ch = sql.at(sc.i);
        // Opening parentheses are skipped, so "(SELECT ...) UNION ..." reports SELECT.
        if (ch.isSpace() || ch == QLatin1Char('(')) {
            ++sc.i;
            continue;
        }
        if ((ch == QLatin1Char('-') || ch == QLatin1Char('/')) && sc.skipNonCode())
            continue;
        // When the first code character is not a word character, such as a quote, j equals sc.i
        // and the result is empty.
        qsizetype j = sc.i;
        while (j < n && isWordChar(sql.at(j)))
            ++j;
        return sql.mid(sc.i, j - sc.i).toUpper();
    }
    return QString();
}

bool IsRowCountStatement(const QString &sql)
{
    // A statement that starts with WITH counts whatever its main verb is, and an empty keyword
    // never matches.
    static const QStringList dml = {QStringLiteral("INSERT"), QStringLiteral("UPDATE"), QStringLiteral("DELETE"),
                                    QStringLiteral("REPLACE"), QStringLiteral("MERGE"), QStringLiteral("WITH"),
                                    QStringLiteral("UPSERT")};
    return dml.contains(FirstSqlKeyword(sql));
}

QString AsciiParamName(const QString &field, QSet<QString> &used)
{
    QString base;
    // Decomposition splits an accented letter into its base letter and a combining mark, which the
    // ASCII filter then drops, so "Descrição" becomes "Descricao".
    const QString decomposed = field.normalized(QString::NormalizationForm_D);
    for (QChar ch : decomposed)
        if (isAsciiWordChar(ch))
            base.append(ch);
    // A name must start with a letter, so an empty result becomes "p" and "2a" becomes "p2a".
    if (base.isEmpty() || base.at(0).isDigit())
        base.prepend(QLatin1Char('p'));
    QString name = base;
    // used holds lower-case names and carries over between calls, so "Preço" and then "preco" give
    // "Preco" and "preco_2".
    for (int k = 2; used.contains(name.toLower()); ++k)
        name = base + QLatin1Char('_') + QString::number(k);
    used.insert(name.toLower());
    return name;
}

bool IsPlainIdentifier(const QString &name)
{
    // Accepts dot-separated parts. Each part is either a bare name that starts with a letter or
    // '_' and goes on with letters, digits, '_' or '$', or a non-empty "..." or [...] part without
    // control characters. dbo.[Minha Tabela] passes, while "a..b", "a." and "1a" fail. The first
    // closing character ends a quoted part, so a doubled quote inside it fails.
    if (name.isEmpty() || name.size() > 256)
        return false;
    qsizetype i = 0;
    const qsizetype n = name.size();
    while (true) {
        if (i >= n)
            return false;
        const QChar ch = name.at(i);
        if (ch == QLatin1Char('"') || ch == QLatin1Char('[')) {
            const QChar close = ch == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char(']');
            const qsizetype end = name.indexOf(close, i + 1);
            // The test end <= i + 1 catches both a missing closing character (-1) and an empty
            // part such as "" or [].
            if (end <= i + 1)
                return false;
            for (qsizetype k = i + 1; k < end; ++k)
                if (name.at(k).unicode() < 32)
                    return false;
            i = end + 1;
        } else {
            if (!(ch.isLetter() || ch == QLatin1Char('_')))
                return false;
            while (i < n && isWordChar(name.at(i)))
                ++i;
        }
        if (i == n)
            return true;
        if (name.at(i) != QLatin1Char('.'))
            return false;
        ++i;
    }
}

void CheckPlainIdentifier(const QString &name)
{
    if (!IsPlainIdentifier(name))
        throw EBrenvo(QStringLiteral("Nome inválido para o banco de dados: \"%1\".").arg(name));
}

QString QuoteSqlIdentifier(const QString &name)
{
    QString inner = name;
    // Only quotes are doubled, and dots are not split, so "s.t" becomes the single identifier
    // "\"s.t\"", and a"b becomes "a""b".
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString SqlClause(const QString &sql, const QString &clause)
{
    static const QStringList order = {
        QStringLiteral("SELECT"), QStringLiteral("FROM"), QStringLiteral("INNER JOIN"), QStringLiteral("LEFT JOIN"),
        QStringLiteral("RIGHT JOIN"), QStringLiteral("WHERE"), QStringLiteral("ORDER BY"), QStringLiteral("OUTER JOIN"),
        QStringLiteral("GROUP BY"), QStringLiteral("UNION")};
    // Matching is a plain, case-sensitive substring search, so the clause word must appear exactly
    // as passed.
    if (!sql.contains(clause))
        return QString();
    // Statements are composed of lines; the clause is wanted on one line.
    QString text = sql;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const qsizetype at = text.indexOf(clause);
    if (at < 0)
        return QString();
    // The +1 skips the character that follows the clause word, normally a blank. The first
    // occurrence of the clause is used.
    text = text.mid(at + clause.size() + 1);
    const qsizetype idx = order.indexOf(clause);
    // An unknown clause raises only when it occurs in the text. One that does not occur has
    // already returned empty above.
    if (idx < 0)
        throw EBrenvo(QStringLiteral("Cláusula '%1' desconhecida.").arg(clause));
    // The text is cut at the first later clause of this list that occurs, taken in list order, not
    // by position. For "SELECT a\nFROM T\nWHERE x = 1\nORDER BY a" and FROM, "T WHERE x = 1 ORDER
    // BY a" is cut at WHERE, giving "T".
    for (qsizetype k = idx + 1; k < order.size(); ++k) {
        const qsizetype cut = text.indexOf(order.at(k));
        if (cut >= 0) {
            text.truncate(cut);
            break;
        }
    }
    return text.trimmed();
}

QString SqlFromTable(const QString &sql)
{
    QString t = SqlClause(sql, QStringLiteral("FROM"));
    // Opening parentheses are removed, so "FROM (T" gives "T". Closing parentheses stay.
    t.remove(QLatin1Char('('));
    return t;
}
