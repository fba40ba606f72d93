/*
 * Parses the line-based schema definition text into a Definition and then checks it as a whole.
 * Each line is split into tokens, and Parser::run dispatches on the first word to the layout,
 * table, view, script and obsolete handlers. Table and view bodies are read through nextBodyLine
 * up to an "end" line, while script bodies are copied raw up to "end script" and split on GO
 * lines. Only after the whole text is read does validate() cross-check names, keys, foreign keys,
 * views and scripts, filling in implied primary keys and required flags. Every error goes through
 * fail(), which throws EBrenvo, so parsing stops at the first problem. The free functions provide
 * name folding, the identifier rules and a lazily parsed built-in definition guarded by a mutex.
 */
#include "core/db/schema/schemadefinition.h"

#include "core/util/errors.h"
#include "core/util/installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

namespace Schema {

namespace {

// Words that either engine refuses (or reads differently) as a bare identifier.
const QSet<QString> &reservedWords()
{
    // All entries are lower case and are looked up with FoldName(), so the match ignores case for
    // ASCII letters only.
    static const QSet<QString> words = {
        QStringLiteral("abort"), QStringLiteral("add"), QStringLiteral("all"), QStringLiteral("alter"),
        QStringLiteral("analyze"), QStringLiteral("and"), QStringLiteral("any"), QStringLiteral("as"),
        QStringLiteral("asc"), QStringLiteral("autoincrement"), QStringLiteral("begin"), QStringLiteral("between"),
        QStringLiteral("both"), QStringLiteral("by"), QStringLiteral("case"), QStringLiteral("cast"),
        QStringLiteral("check"), QStringLiteral("collate"), QStringLiteral("column"), QStringLiteral("commit"),
        QStringLiteral("constraint"), QStringLiteral("create"), QStringLiteral("cross"),
        QStringLiteral("current_date"), QStringLiteral("current_time"), QStringLiteral("current_timestamp"),
        QStringLiteral("current_user"), QStringLiteral("default"), QStringLiteral("deferrable"),
        QStringLiteral("delete"), QStringLiteral("desc"), QStringLiteral("distinct"), QStringLiteral("do"),
        QStringLiteral("drop"), QStringLiteral("else"), QStringLiteral("end"), QStringLiteral("escape"),
        QStringLiteral("except"), QStringLiteral("exists"), QStringLiteral("false"), QStringLiteral("fetch"),
        QStringLiteral("for"), QStringLiteral("foreign"), QStringLiteral("from"), QStringLiteral("full"),
        QStringLiteral("go"), QStringLiteral("grant"), QStringLiteral("group"), QStringLiteral("having"),
        QStringLiteral("if"), QStringLiteral("in"), QStringLiteral("index"), QStringLiteral("initially"),
        QStringLiteral("inner"), QStringLiteral("insert"), QStringLiteral("intersect"), QStringLiteral("into"),
        QStringLiteral("is"), QStringLiteral("isnull"), QStringLiteral("join"), QStringLiteral("key"),
        QStringLiteral("leading"), QStringLiteral("left"), QStringLiteral("like"), QStringLiteral("limit"),
        QStringLiteral("localtime"), QStringLiteral("localtimestamp"), QStringLiteral("natural"),
        QStringLiteral("not"), QStringLiteral("notnull"), QStringLiteral("null"), QStringLiteral("offset"),
        QStringLiteral("on"), QStringLiteral("only"), QStringLiteral("or"), QStringLiteral("order"),
        QStringLiteral("outer"), QStringLiteral("placing"), QStringLiteral("pragma"), QStringLiteral("primary"),
        QStringLiteral("references"), QStringLiteral("returning"), QStringLiteral("right"),
        QStringLiteral("rollback"), QStringLiteral("select"), QStringLiteral("session_user"),
        QStringLiteral("set"), QStringLiteral("some"), QStringLiteral("symmetric"), QStringLiteral("table"),
        QStringLiteral("then"), QStringLiteral("to"), QStringLiteral("trailing"), QStringLiteral("transaction"),
        QStringLiteral("trigger"), QStringLiteral("true"), QStringLiteral("union"), QStringLiteral("unique"),
        QStringLiteral("update"), QStringLiteral("user"), QStringLiteral("using"), QStringLiteral("values"),
        QStringLiteral("variadic"), QStringLiteral("view"), QStringLiteral("when"), QStringLiteral("where"),
        QStringLiteral("window"), QStringLiteral("with")};
    return words;
}

// Word covers bare words, numbers and stamps alike. String comes from single quotes and QuotedName
// from double quotes, and text always holds the value without its quotes.
struct Token {
    enum class Kind { Word, String, QuotedName, Punct };
    Kind kind;
    QString text;
};

// Where an error was found: the object kind and name, the line and its text.
struct Place {
    // One-based line number in the definition text.
    int line = 0;
    QString objectKind; // "Tabela", "Visão", "Script" or empty
    QString objectName;
    QString statement;
};

// Builds the message from the source, the line, the object (when a kind is set) and the statement
// (when not empty), joined by CRLF, and always throws, so callers need no code after a call.
[[noreturn]] void fail(const QString &source, const Place &p, const QString &reason)
{
    QString text = QStringLiteral("Desculpe, erro na definição do esquema \"%1\", linha %2.").arg(source).arg(p.line);
    if (!p.objectKind.isEmpty())
        text += QStringLiteral("\r\n%1: %2").arg(p.objectKind, p.objectName);
    if (!p.statement.isEmpty())
        text += QStringLiteral("\r\nInstrução: %1").arg(p.statement);
    text += QStringLiteral("\r\n") + reason;
    throw EBrenvo(text);
}

bool isWordChar(QChar c)
{
    // The dash, dot, colon and plus keep a number such as -1.5 or a stamp such as 2020-01-31T10:30
    // in one Word token, since the letter T is also a word character.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.')
        || c == QLatin1Char(':') || c == QLatin1Char('+');
}

// Splits one line into tokens; "#" outside quotes ends the line. Returns false (with
// the reason) for an unterminated quote or an unknown character.
bool tokenize(const QString &line, QList<Token> &out, QString &reason)
{
    int i = 0;
    const int n = line.size();
    while (i < n) {
        const QChar c = line[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // A "#" inside quotes never reaches this test, because the quote branch below consumes the
        // whole quoted run.
        if (c == QLatin1Char('#'))
            break;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const QChar q = c;
            QString value;
            ++i;
            bool closed = false;
            while (i < n) {
                if (line[i] == q) {
                    // A doubled quote inside a quoted run stands for one quote character, so
                    // 'it''s' yields it's; the same rule holds for double quotes.
                    if (i + 1 < n && line[i + 1] == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                value += line[i++];
            }
            if (!closed) {
                reason = QStringLiteral("Aspas não finalizadas.");
                return false;
            }
            // The quote that opened the run decides the kind, and the stored value has the escapes
            // already collapsed.
            out.append({q == QLatin1Char('\'') ? Token::Kind::String : Token::Kind::QuotedName, value});
            continue;
        }
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',') || c == QLatin1Char('=')) {
            out.append({Token::Kind::Punct, QString(c)});
            ++i;
            continue;
        }
        if (isWordChar(c)) {
            const int start = i;
            while (i < n && isWordChar(line[i]))
                ++i;
            out.append({Token::Kind::Word, line.mid(start, i - start)});
            continue;
        }
        // Any other character, such as ";" or "*", stops the whole line with this reason.
        reason = QStringLiteral("Caractere inesperado \"%1\".").arg(c);
        return false;
    }
    return true;
}

bool isKeyword(const Token &t, const char *word)
{
    // Only a Word token can match, so a quoted "table" is never taken as a keyword.
    return t.kind == Token::Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isPunct(const Token &t, char p)
{
    return t.kind == Token::Kind::Punct && t.text == QLatin1Char(p);
}

const QRegularExpression &numberPattern()
{
    // Optional sign, one to 18 integer digits and an optional fraction of one to 18 digits:
    // "+12.50" matches, while ".5", "1." and "1e5" do not.
    static const QRegularExpression re(QStringLiteral("^[-+]?[0-9]{1,18}(\\.[0-9]{1,18})?$"));
    return re;
}

std::optional<QDateTime> parseStamp(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?$"));
    // Accepts a date alone, or a date followed by T or a space, hours and minutes, and optional
    // seconds; any missing time part becomes 0.
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(), m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                  m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    // The pattern accepts any digits, so a day such as 2021-02-30 or an hour of 25 is rejected
    // here by QDate and QTime validity.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    // Built from a date and a time only, so the value is in local time.
    return QDateTime(d, t);
}

class Parser {
public:
    Parser(const QString &text, const QString &source) : m_source(source)
    {
        QString normalized = text;
        // CRLF is replaced first so that it counts as one break and not two; line numbers in
        // errors then match the text under any line ending.
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        m_lines = normalized.split(QLatin1Char('\n'));
        m_def.source = source;
    }

    Definition run()
    {
        // m_pos is the shared cursor; the table, view and script handlers advance it through their
        // own bodies, so after they return the loop continues after their closing line.
        while (m_pos < m_lines.size()) {
            const int lineNo = m_pos + 1;
            const QString raw = m_lines[m_pos++];
            // Top-level lines carry no object kind, so their errors show only the line and its
            // statement.
            const Place place{lineNo, {}, {}, raw.trimmed()};
            const QList<Token> tokens = tokensOf(raw, place);
            if (tokens.isEmpty())
                continue;
            if (isKeyword(tokens[0], "layout")) {
                // The layout value must be the single double-quoted token; a single-quoted text is
                // refused.
                if (tokens.size() != 2 || tokens[1].kind != Token::Kind::QuotedName)
                    fail(m_source, place, QStringLiteral("Use: layout \"texto\"."));
                m_def.layout = tokens[1].text;
            } else if (isKeyword(tokens[0], "table")) {
                parseTable(tokens, place);
            } else if (isKeyword(tokens[0], "view")) {
                parseView(tokens, place);
            } else if (isKeyword(tokens[0], "script")) {
                parseScript(tokens, place);
            } else if (isKeyword(tokens[0], "obsolete")) {
                // Exactly three tokens are required, with a bare name as the third.
                if (tokens.size() != 3 || tokens[2].kind != Token::Kind::Word
                    || !(isKeyword(tokens[1], "table") || isKeyword(tokens[1], "view")))
                    fail(m_source, place, QStringLiteral("Use: obsolete table NOME ou obsolete view NOME."));
                requireIdentifier(tokens[2].text, place);
                (isKeyword(tokens[1], "table") ? m_def.obsoleteTables : m_def.obsoleteViews)
                    .append({tokens[2].text, lineNo});
            } else {
                fail(m_source, place, QStringLiteral("Instrução desconhecida \"%1\".").arg(tokens[0].text));
            }
        }
        // Checking only after every line is read lets a foreign key or a view refer to a table
        // defined further down.
        validate();
        return m_def;
    }

private:
    // The next non-empty line of a table or view body, tokenised, with its place in `p`.
    // False at its "end" line; a body without "end" or with text after it is an error.
    bool nextBodyLine(const QString &kind, const QString &name, const Place &objPlace, Place &p,
                      QList<Token> &tokens)
    {
        // Blank and comment-only lines give no tokens and are skipped; running out of lines
        // reports the error at the object's header line, not at the last line.
        while (true) {
            if (m_pos >= m_lines.size())
                fail(m_source, objPlace, QStringLiteral("%1 sem \"end\".").arg(kind));
            const int lineNo = m_pos + 1;
            const QString raw = m_lines[m_pos++];
            p = Place{lineNo, kind, name, raw.trimmed()};
            tokens = tokensOf(raw, p);
            if (tokens.isEmpty())
                continue;
            if (!isKeyword(tokens[0], "end"))
                return true;
            // The "end" must stand alone on its line, apart from a trailing comment.
            if (tokens.size() != 1)
                fail(m_source, p, QStringLiteral("Texto após \"end\"."));
            return false;
        }
    }

    QList<Token> tokensOf(const QString &raw, const Place &place)
    {
        QList<Token> tokens;
        QString reason;
        if (!tokenize(raw, tokens, reason))
            fail(m_source, place, reason);
        return tokens;
    }

    void requireIdentifier(const QString &name, const Place &p)
    {
        // IsValidIdentifier also rejects reserved words, so the reserved test below only picks the
        // clearer message for that case.
        if (IsValidIdentifier(name))
            return;
        if (reservedWords().contains(FoldName(name)))
            fail(m_source, p, QStringLiteral("O nome \"%1\" é uma palavra reservada do SQL.").arg(name));
        // Reached for every other failure: empty, too long, a bad first character or a character
        // outside letters, digits and underscore.
        fail(m_source, p,
             QStringLiteral("Nome inválido \"%1\": use letras, dígitos e \"_\" (até 63 bytes), começando por uma letra.")
                 .arg(name));
    }

    // "(" a, b, ... ")" starting at tokens[i]; i is left after the ")".
    QStringList nameList(const QList<Token> &tokens, int &i, const Place &p)
    {
        QStringList names;
        // At least one name is required, so "()" fails, and a trailing comma fails because a Word
        // must follow every comma.
        if (i >= tokens.size() || !isPunct(tokens[i], '('))
            fail(m_source, p, QStringLiteral("Esperada uma lista de colunas entre parênteses."));
        ++i;
        while (true) {
            if (i >= tokens.size() || tokens[i].kind != Token::Kind::Word)
                fail(m_source, p, QStringLiteral("Esperado o nome de uma coluna."));
            requireIdentifier(tokens[i].text, p);
            names.append(tokens[i].text);
            ++i;
            if (i < tokens.size() && isPunct(tokens[i], ',')) {
                ++i;
                continue;
            }
            if (i < tokens.size() && isPunct(tokens[i], ')')) {
                ++i;
                break;
            }
            fail(m_source, p, QStringLiteral("Lista de colunas mal formada."));
        }
        return names;
    }

    int integerToken(const QList<Token> &tokens, int i, const Place &p, const QString &what)
    {
        bool ok = false;
        // A missing token or a token that is not a Word leaves ok false; toInt also fails for
        // "10.5", "abc" or a value beyond int range.
        const int v = i < tokens.size() && tokens[i].kind == Token::Kind::Word ? tokens[i].text.toInt(&ok) : 0;
        if (!ok)
            fail(m_source, p, QStringLiteral("Esperado um número inteiro para %1.").arg(what));
        return v;
    }

    ColumnType parseType(const QList<Token> &tokens, int &i, const Place &p)
    {
        if (i >= tokens.size() || tokens[i].kind != Token::Kind::Word)
            fail(m_source, p, QStringLiteral("Falta o tipo da coluna."));
        // Type names are matched case-insensitively through toLower, while the error below shows
        // the spelling as written.
        const QString name = tokens[i].text.toLower();
        ++i;
        ColumnType t;
        static const QHash<QString, TypeKind> simple = {
            {QStringLiteral("boolean"), TypeKind::Boolean}, {QStringLiteral("tinyint"), TypeKind::TinyInt},
            {QStringLiteral("smallint"), TypeKind::SmallInt}, {QStringLiteral("integer"), TypeKind::Integer},
            {QStringLiteral("bigint"), TypeKind::BigInt}, {QStringLiteral("real"), TypeKind::Real},
            {QStringLiteral("float"), TypeKind::Float}, {QStringLiteral("memo"), TypeKind::Memo},
            {QStringLiteral("datetime"), TypeKind::DateTime}, {QStringLiteral("bytes"), TypeKind::Bytes}};
        if (simple.contains(name)) {
            t.kind = simple.value(name);
        } else if (name == QLatin1String("money")) {
            // money is stored as decimal(19, 4), so it is treated the same as a column declared
            // that way.
            t.kind = TypeKind::Decimal;
            t.precision = 19;
            t.scale = 4;
        } else if (name == QLatin1String("text")) {
            t.kind = TypeKind::Text;
            // text(N) must be exactly three tokens after the name; the size test guarantees that
            // tokens[i + 2] exists before it is read.
            if (i + 2 >= tokens.size() || !isPunct(tokens[i], '(') || !isPunct(tokens[i + 2], ')'))
                fail(m_source, p, QStringLiteral("Use text(N) com o tamanho da coluna."));
            t.length = integerToken(tokens, i + 1, p, QStringLiteral("o tamanho"));
            // The length must lie between 1 and 10485760, for example text(0) fails.
            if (t.length < 1 || t.length > 10485760)
                fail(m_source, p, QStringLiteral("Tamanho de texto inválido: %1.").arg(t.length));
            i += 3;
        } else if (name == QLatin1String("decimal")) {
            t.kind = TypeKind::Decimal;
            // decimal(P, S) spans five tokens: for decimal(10, 2) the precision is at i + 1, the
            // scale at i + 3, and i then moves five places past the ")".
            if (i + 4 >= tokens.size() || !isPunct(tokens[i], '(') || !isPunct(tokens[i + 2], ',')
                || !isPunct(tokens[i + 4], ')'))
                fail(m_source, p, QStringLiteral("Use decimal(P, S)."));
            t.precision = integerToken(tokens, i + 1, p, QStringLiteral("a precisão"));
            t.scale = integerToken(tokens, i + 3, p, QStringLiteral("a escala"));
            // Precision must be 1 to 38 and the scale 0 to the precision, so decimal(5, 6) fails.
            if (t.precision < 1 || t.precision > 38 || t.scale < 0 || t.scale > t.precision)
                fail(m_source, p, QStringLiteral("Precisão ou escala inválida."));
            i += 5;
        } else {
            // The index is i - 1 because i was already moved past the type name.
            fail(m_source, p, QStringLiteral("Tipo desconhecido \"%1\".").arg(tokens[i - 1].text));
        }
        return t;
    }

    DefaultValue parseValue(const QList<Token> &tokens, int i, const Place &p)
    {
        DefaultValue v;
        if (i >= tokens.size())
            fail(m_source, p, QStringLiteral("Falta o valor."));
        const Token &t = tokens[i];
        // Order matters: a single-quoted text, then the bare word now, then a Word that matches
        // the number pattern; a double-quoted name is never a value.
        if (t.kind == Token::Kind::String) {
            v.kind = DefaultValue::Kind::Text;
            v.value = t.text;
        } else if (isKeyword(t, "now")) {
            v.kind = DefaultValue::Kind::Now;
        } else if (t.kind == Token::Kind::Word && numberPattern().match(t.text).hasMatch()) {
            v.kind = DefaultValue::Kind::Number;
            // A leading plus is dropped, so "+5" is stored as "5" while "-5" keeps its sign.
            v.value = t.text.startsWith(QLatin1Char('+')) ? t.text.mid(1) : t.text;
        } else {
            fail(m_source, p,
                 QStringLiteral("Valor \"%1\" fora do vocabulário: use um número, um texto entre aspas simples ou now.")
                     .arg(t.text));
        }
        return v;
    }

    void parseTable(const QList<Token> &head, const Place &headPlace)
    {
        // The header must be exactly the keyword and one bare name.
        if (head.size() != 2 || head[1].kind != Token::Kind::Word)
            fail(m_source, headPlace, QStringLiteral("Use: table NOME."));
        Table table;
        table.name = head[1].text;
        table.line = headPlace.line;
        Place objPlace{headPlace.line, QStringLiteral("Tabela"), table.name, headPlace.statement};
        requireIdentifier(table.name, objPlace);
        Place p;
        QList<Token> tokens;
        // Each body line is read by its first word: primary key, unique or index (optionally after
        // obsolete), foreign key, and anything else is a column.
        while (nextBodyLine(QStringLiteral("Tabela"), table.name, objPlace, p, tokens)) {
            int i = 0;
            if (isKeyword(tokens[0], "primary")) {
                if (tokens.size() < 2 || !isKeyword(tokens[1], "key"))
                    fail(m_source, p, QStringLiteral("Use: primary key (COLUNA, ...)."));
                // Only one primary key line is allowed per table.
                if (table.primaryKey)
                    fail(m_source, p, QStringLiteral("A tabela já tem uma chave primária."));
                i = 2;
                Index pk;
                pk.primary = true;
                pk.unique = true;
                pk.fields = nameList(tokens, i, p);
                pk.line = p.line;
                pk.statement = p.statement;
                if (i != tokens.size())
                    fail(m_source, p, QStringLiteral("Texto após a lista de colunas."));
                // The primary key is kept apart from indexes, flagged both primary and unique.
                table.primaryKey = pk;
            } else if (isKeyword(tokens[0], "unique") || isKeyword(tokens[0], "index")
                       || (isKeyword(tokens[0], "obsolete") && tokens.size() > 1 && isKeyword(tokens[1], "index"))) {
                Index idx;
                idx.obsolete = isKeyword(tokens[0], "obsolete");
                idx.unique = isKeyword(tokens[0], "unique");
                i = idx.obsolete ? 2 : 1;
                // The index name is optional: a Word here is taken as the name, otherwise the "("
                // starts the column list and the name stays empty.
                if (i < tokens.size() && tokens[i].kind == Token::Kind::Word) {
                    requireIdentifier(tokens[i].text, p);
                    idx.name = tokens[i].text;
                    ++i;
                }
                idx.fields = nameList(tokens, i, p);
                if (i != tokens.size())
                    fail(m_source, p, QStringLiteral("Texto após a lista de colunas."));
                idx.line = p.line;
                idx.statement = p.statement;
                table.indexes.append(idx);
            } else if (isKeyword(tokens[0], "foreign")) {
                if (tokens.size() < 2 || !isKeyword(tokens[1], "key"))
                    fail(m_source, p, QStringLiteral("Use: foreign key (COLUNA) references TABELA (COLUNA)."));
                i = 2;
                ForeignKey fk;
                fk.fields = nameList(tokens, i, p);
                // After the local list there must be the word references and a bare table name,
                // followed by its own column list.
                if (i + 1 >= tokens.size() || !isKeyword(tokens[i], "references") || tokens[i + 1].kind != Token::Kind::Word)
                    fail(m_source, p, QStringLiteral("Use: foreign key (COLUNA) references TABELA (COLUNA)."));
                fk.refTable = tokens[i + 1].text;
                requireIdentifier(fk.refTable, p);
                i += 2;
                fk.refFields = nameList(tokens, i, p);
                if (i != tokens.size())
                    fail(m_source, p, QStringLiteral("Texto após a lista de colunas."));
                fk.line = p.line;
                fk.statement = p.statement;
                table.foreignKeys.append(fk);
            } else {
                table.columns.append(parseColumn(tokens, p));
            }
        }
        // The table is added only after its "end" line, so a failure anywhere in the body adds
        // nothing.
        m_def.tables.append(table);
    }

    Column parseColumn(const QList<Token> &tokens, const Place &p)
    {
        Column c;
        c.line = p.line;
        c.statement = p.statement;
        // The first token must be a bare word, so a quoted column name is refused.
        if (tokens[0].kind != Token::Kind::Word)
            fail(m_source, p, QStringLiteral("Esperado o nome de uma coluna."));
        c.name = tokens[0].text;
        requireIdentifier(c.name, p);
        int i = 1;
        c.type = parseType(tokens, i, p);
        // Attributes may come in any order and may repeat, as in "id integer identity start 100
        // required".
        while (i < tokens.size()) {
            const Token &t = tokens[i];
            if (isKeyword(t, "identity")) {
                c.identity = true;
                ++i;
                if (i < tokens.size() && isKeyword(tokens[i], "start")) {
                    bool ok = false;
                    // A missing number after start leaves ok false; a start below 1 is also
                    // refused.
                    c.identityStart = i + 1 < tokens.size() ? tokens[i + 1].text.toLongLong(&ok) : 0;
                    if (!ok || c.identityStart < 1)
                        fail(m_source, p, QStringLiteral("Início de identidade inválido."));
                    i += 2;
                }
            } else if (isKeyword(t, "required")) {
                c.required = true;
                ++i;
            } else if (isKeyword(t, "default")) {
                // parseValue fails when the value is missing, so skipping two tokens below never
                // passes the end of the line unchecked.
                c.defaultValue = parseValue(tokens, i + 1, p);
                i += 2;
            } else if (isKeyword(t, "obsolete")) {
                // An obsolete column stays in the list but validate treats it as absent for keys,
                // indexes, views and filters.
                c.obsolete = true;
                ++i;
            } else {
                fail(m_source, p, QStringLiteral("Atributo desconhecido \"%1\".").arg(t.text));
            }
        }
        return c;
    }

    void parseView(const QList<Token> &head, const Place &headPlace)
    {
        // view NAME on TABLE stamp STAMP
        if (head.size() != 6 || head[1].kind != Token::Kind::Word || !isKeyword(head[2], "on")
            || head[3].kind != Token::Kind::Word || !isKeyword(head[4], "stamp") || head[5].kind != Token::Kind::Word)
            fail(m_source, headPlace, QStringLiteral("Use: view NOME on TABELA stamp AAAA-MM-DD."));
        // The header has already been checked to be exactly six tokens: name, on, base table,
        // stamp and the stamp value.
        View view;
        view.name = head[1].text;
        view.baseTable = head[3].text;
        view.line = headPlace.line;
        const Place objPlace{headPlace.line, QStringLiteral("Visão"), view.name, headPlace.statement};
        requireIdentifier(view.name, objPlace);
        requireIdentifier(view.baseTable, objPlace);
        // The stamp must be a real calendar date, optionally with a time.
        const auto stamp = parseStamp(head[5].text);
        if (!stamp)
            fail(m_source, objPlace, QStringLiteral("Data de versão inválida \"%1\".").arg(head[5].text));
        view.stamp = *stamp;
        Place p;
        QList<Token> tokens;
        while (nextBodyLine(QStringLiteral("Visão"), view.name, objPlace, p, tokens)) {
            if (isKeyword(tokens[0], "filter")) {
                // A filter line is exactly the word filter, a column, "=" and one value.
                if (tokens.size() != 4 || tokens[1].kind != Token::Kind::Word || !isPunct(tokens[2], '='))
                    fail(m_source, p, QStringLiteral("Use: filter COLUNA = VALOR."));
                // Only one filter line is allowed per view.
                if (!view.filterColumn.isEmpty())
                    fail(m_source, p, QStringLiteral("A visão já tem um filtro."));
                requireIdentifier(tokens[1].text, p);
                view.filterColumn = tokens[1].text;
                view.filterValue = parseValue(tokens, 3, p);
                // now is refused here even for a datetime column, while validate only checks that
                // the value fits the column type.
                if (view.filterValue.kind == DefaultValue::Kind::Now)
                    fail(m_source, p, QStringLiteral("O filtro de uma visão não pode usar now."));
                continue;
            }
            // Any other body line names a view column, optionally followed by the base column it
            // shows.
            if (tokens.size() > 2 || tokens[0].kind != Token::Kind::Word
                || (tokens.size() == 2 && tokens[1].kind != Token::Kind::Word))
                fail(m_source, p, QStringLiteral("Use: COLUNA_DA_VISÃO [COLUNA_DA_TABELA]."));
            ViewColumn vc;
            vc.name = tokens[0].text;
            // Without a second word the view column shows the base column of the same name.
            vc.base = tokens.size() == 2 ? tokens[1].text : tokens[0].text;
            requireIdentifier(vc.name, p);
            requireIdentifier(vc.base, p);
            view.columns.append(vc);
            // Keyed by view name and column name as written, so validate can report each column at
            // its own line; an exact duplicate overwrites the earlier entry and is reported at the
            // later line.
            m_viewColumnLines[view.name + QLatin1Char('\n') + vc.name] = p;
        }
        m_def.views.append(view);
    }

    void parseScript(const QList<Token> &head, const Place &headPlace)
    {
        // script NAME engine E stamp S [when "QUERY"]
        if ((head.size() != 6 && head.size() != 8) || head[1].kind != Token::Kind::Word || !isKeyword(head[2], "engine")
            || head[3].kind != Token::Kind::Word || !isKeyword(head[4], "stamp") || head[5].kind != Token::Kind::Word
            || (head.size() == 8 && (!isKeyword(head[6], "when") || head[7].kind != Token::Kind::QuotedName)))
            fail(m_source, headPlace,
                 QStringLiteral("Use: script NOME engine sqlite|postgres|all stamp AAAA-MM-DD [when \"CONSULTA\"]."));
        Script s;
        s.name = head[1].text;
        s.line = headPlace.line;
        const Place objPlace{headPlace.line, QStringLiteral("Script"), s.name, headPlace.statement};
        // Script names may start with a letter or underscore, may also hold digits and dots, and
        // are at most 100 characters long.
        static const QRegularExpression nameRe(QStringLiteral("^[\\p{L}_][\\p{L}\\p{N}_.]{0,99}$"));
        if (!nameRe.match(s.name).hasMatch())
            fail(m_source, objPlace, QStringLiteral("Nome de script inválido \"%1\".").arg(s.name));
        // The engine word is matched case-insensitively; postgres and postgresql mean the same
        // target.
        const QString engine = head[3].text.toLower();
        if (engine == QLatin1String("sqlite"))
            s.target = Script::Target::SQLite;
        else if (engine == QLatin1String("postgres") || engine == QLatin1String("postgresql"))
            s.target = Script::Target::PostgreSQL;
        else if (engine == QLatin1String("all"))
            s.target = Script::Target::All;
        else
            fail(m_source, objPlace, QStringLiteral("Banco de dados desconhecido \"%1\".").arg(head[3].text));
        const auto stamp = parseStamp(head[5].text);
        if (!stamp)
            fail(m_source, objPlace, QStringLiteral("Data de versão inválida \"%1\".").arg(head[5].text));
        s.stamp = *stamp;
        if (head.size() == 8)
            s.condition = head[7].text;
        QString batch;
        bool ended = false;
        // Body lines are copied raw, not tokenised, so "#", quotes and any SQL inside a script are
        // kept exactly as written.
        while (m_pos < m_lines.size()) {
            const QString raw = m_lines[m_pos++];
            const QString trimmed = raw.trimmed();
            // Only a line that, once trimmed, is exactly "end script" in any case closes the body,
            // so "end  script" with two spaces would not.
            if (trimmed.compare(QLatin1String("end script"), Qt::CaseInsensitive) == 0) {
                ended = true;
                break;
            }
            // A GO line closes the current batch; a batch holding only blank lines is dropped and
            // every kept batch is trimmed.
            if (trimmed.compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0) {
                if (!batch.trimmed().isEmpty())
                    s.batches.append(batch.trimmed());
                batch.clear();
                continue;
            }
            batch += raw + QLatin1Char('\n');
        }
        if (!ended)
            fail(m_source, objPlace, QStringLiteral("Script sem \"end script\"."));
        if (!batch.trimmed().isEmpty())
            s.batches.append(batch.trimmed());
        // At least one non-blank batch is required.
        if (s.batches.isEmpty())
            fail(m_source, objPlace, QStringLiteral("Script vazio."));
        m_def.scripts.append(s);
    }

    // ---- validation of the whole definition ----

    static bool sameFamily(const ColumnType &a, const ColumnType &b)
    {
        // Groups the types for foreign key checks: boolean counts with the integers and text with
        // memo, so an integer column may refer to a bigint column but not to a decimal one.
        auto family = [](const ColumnType &t) {
            switch (t.kind) {
            case TypeKind::Boolean:
            case TypeKind::TinyInt:
            case TypeKind::SmallInt:
            case TypeKind::Integer:
            case TypeKind::BigInt:
                return 0;
            case TypeKind::Real:
            case TypeKind::Float:
                return 1;
            case TypeKind::Decimal:
                return 2;
            case TypeKind::Text:
            case TypeKind::Memo:
                return 3;
            case TypeKind::DateTime:
                return 4;
            case TypeKind::Bytes:
                return 5;
            }
            // Reached only for a kind the switch does not list.
            return -1;
        };
        return family(a) == family(b);
    }

    void checkValueFits(const DefaultValue &v, const ColumnType &type, const Place &p)
    {
        // Shared by column defaults and view filters; a value that is not set always fits.
        switch (v.kind) {
        case DefaultValue::Kind::None:
            return;
        case DefaultValue::Kind::Now:
            if (type.kind != TypeKind::DateTime)
                fail(m_source, p, QStringLiteral("O valor now só serve a colunas datetime."));
            return;
        case DefaultValue::Kind::Number:
            if (!type.isNumeric())
                fail(m_source, p, QStringLiteral("Valor numérico numa coluna que não é numérica."));
            // An integer column refuses any value with a dot, even "1.0".
            if (type.isInteger() && v.value.contains(QLatin1Char('.')))
                fail(m_source, p, QStringLiteral("Valor decimal numa coluna inteira."));
            // Boolean accepts only the exact strings "0" and "1", so "-0" fails while "+1" has
            // already become "1".
            if (type.kind == TypeKind::Boolean && v.value != QLatin1String("0") && v.value != QLatin1String("1"))
                fail(m_source, p, QStringLiteral("Uma coluna boolean aceita só 0 ou 1."));
            return;
        case DefaultValue::Kind::Text:
            if (type.kind != TypeKind::Text && type.kind != TypeKind::Memo)
                fail(m_source, p, QStringLiteral("Valor de texto numa coluna que não é de texto."));
            // The length is compared in QString units, so for text(3) the value 'abcd' fails; memo
            // has no limit.
            if (type.kind == TypeKind::Text && v.value.size() > type.length)
                fail(m_source, p, QStringLiteral("O valor é maior que a coluna."));
            return;
        }
    }

    void validate()
    {
        // Table, index and view names share this one map, so none of them may repeat another.
        QHash<QString, QString> objects; // folded name -> "tabela"/"visão"
        for (Table &t : m_def.tables) {
            // The statement is rebuilt from the name because a table does not keep its header
            // line's text.
            const Place tp{t.line, QStringLiteral("Tabela"), t.name, QStringLiteral("table ") + t.name};
            if (objects.contains(FoldName(t.name)))
                fail(m_source, tp, QStringLiteral("Nome repetido \"%1\".").arg(t.name));
            objects.insert(FoldName(t.name), QStringLiteral("tabela"));
            QSet<QString> names;
            // Counts only columns that are not obsolete, so a table whose columns are all obsolete
            // is refused.
            int live = 0;
            for (Column &c : t.columns) {
                const Place cp{c.line, QStringLiteral("Tabela"), t.name, c.statement};
                if (names.contains(FoldName(c.name)))
                    fail(m_source, cp, QStringLiteral("Coluna repetida \"%1\".").arg(c.name));
                names.insert(FoldName(c.name));
                if (!c.obsolete)
                    ++live;
                // Defaults are checked on obsolete columns too.
                checkValueFits(c.defaultValue, c.type, cp);
                if (c.identity) {
                    if (c.type.kind != TypeKind::SmallInt && c.type.kind != TypeKind::Integer
                        && c.type.kind != TypeKind::BigInt)
                        fail(m_source, cp, QStringLiteral("Uma coluna identity deve ser smallint, integer ou bigint."));
                    if (c.defaultValue.isSet())
                        fail(m_source, cp, QStringLiteral("Uma coluna identity não tem valor padrão."));
                    if (c.obsolete)
                        fail(m_source, cp, QStringLiteral("Uma coluna identity não pode ser obsoleta."));
                    // An identity column is always made required, whatever the text said.
                    c.required = true;
                }
            }
            if (live == 0)
                fail(m_source, tp, QStringLiteral("A tabela não tem colunas."));
            int identities = 0;
            for (const Column &c : t.columns)
                identities += c.identity ? 1 : 0;
            if (identities > 1)
                fail(m_source, tp, QStringLiteral("A tabela tem mais de uma coluna identity."));
            // When no primary key was declared, the single identity column becomes it, so the
            // check below passes for it by construction.
            const Column *ident = t.identityColumn();
            if (ident && !t.primaryKey) {
                Index pk;
                pk.primary = pk.unique = true;
                pk.fields = {ident->name};
                pk.line = ident->line;
                pk.statement = ident->statement;
                t.primaryKey = pk;
            }
            QSet<QString> fieldLists;
            // Each listed field must name a column that is not obsolete, and no field may appear
            // twice in one list.
            auto checkFields = [&](const QStringList &fields, const Place &p) {
                QSet<QString> seen;
                for (const QString &f : fields) {
                    const Column *c = t.column(f);
                    if (!c || c->obsolete)
                        fail(m_source, p, QStringLiteral("Coluna \"%1\" não definida na tabela.").arg(f));
                    if (seen.contains(FoldName(f)))
                        fail(m_source, p, QStringLiteral("Coluna \"%1\" repetida na lista.").arg(f));
                    seen.insert(FoldName(f));
                }
            };
            // Folded names joined in order, so (A, b) and (a, B) give one key while (a, b) and (b,
            // a) give two.
            auto fieldsKey = [](const QStringList &fields) {
                QStringList folded;
                for (const QString &f : fields)
                    folded << FoldName(f);
                return folded.join(QLatin1Char(';'));
            };
            if (t.primaryKey) {
                const Place pp{t.primaryKey->line, QStringLiteral("Tabela"), t.name, t.primaryKey->statement};
                checkFields(t.primaryKey->fields, pp);
                // With an identity column present, the primary key must be exactly that one
                // column.
                if (ident && (t.primaryKey->fields.size() != 1 || FoldName(t.primaryKey->fields[0]) != FoldName(ident->name)))
                    fail(m_source, pp, QStringLiteral("A coluna identity deve ser a única coluna da chave primária."));
                // Every column named in the primary key becomes required.
                for (Column &c : t.columns)
                    if (t.primaryKey->fields.contains(c.name, Qt::CaseInsensitive))
                        c.required = true;
                // Recording the primary key's fields means an index over the same columns, in the
                // same order, is refused below.
                fieldLists.insert(fieldsKey(t.primaryKey->fields));
            }
            for (const Index &idx : std::as_const(t.indexes)) {
                const Place ip{idx.line, QStringLiteral("Tabela"), t.name, idx.statement};
                // Index names are checked against tables and earlier indexes; an unnamed index
                // reserves nothing.
                if (!idx.name.isEmpty() && objects.contains(FoldName(idx.name)))
                    fail(m_source, ip, QStringLiteral("Nome repetido \"%1\".").arg(idx.name));
                if (!idx.name.isEmpty())
                    objects.insert(FoldName(idx.name), QStringLiteral("índice"));
                // An obsolete index still reserves its name but its fields are not checked and it
                // takes part in no duplicate test.
                if (idx.obsolete)
                    continue;
                checkFields(idx.fields, ip);
                const QString key = fieldsKey(idx.fields);
                if (fieldLists.contains(key))
                    fail(m_source, ip, QStringLiteral("Já existe um índice com estas colunas."));
                fieldLists.insert(key);
            }
        }
        for (const Obsolete &o : std::as_const(m_def.obsoleteTables)) {
            const Place p{o.line, QStringLiteral("Tabela"), o.name, QStringLiteral("obsolete table ") + o.name};
            // The map also holds index names, so an obsolete table named like any index is refused
            // as well.
            if (objects.contains(FoldName(o.name)))
                fail(m_source, p, QStringLiteral("A tabela \"%1\" está definida e marcada como obsoleta.").arg(o.name));
        }
        // Foreign keys, once every table is known.
        for (const Table &t : std::as_const(m_def.tables)) {
            // Foreign keys are checked only after every table's own checks, so a reference to a
            // later table is seen with its implied primary key already filled in.
            for (const ForeignKey &fk : t.foreignKeys) {
                const Place p{fk.line, QStringLiteral("Tabela"), t.name, fk.statement};
                for (const QString &f : fk.fields) {
                    const Column *c = t.column(f);
                    if (!c || c->obsolete)
                        fail(m_source, p, QStringLiteral("Coluna \"%1\" não definida na tabela.").arg(f));
                }
                // Only tables are searched, so a foreign key cannot refer to a view.
                const Table *ref = m_def.table(fk.refTable);
                if (!ref)
                    fail(m_source, p, QStringLiteral("Tabela referenciada \"%1\" não definida.").arg(fk.refTable));
                if (fk.refFields.size() != fk.fields.size())
                    fail(m_source, p, QStringLiteral("As duas listas de colunas têm tamanhos diferentes."));
                for (int k = 0; k < fk.refFields.size(); ++k) {
                    const Column *rc = ref->column(fk.refFields[k]);
                    if (!rc || rc->obsolete)
                        fail(m_source, p, QStringLiteral("Coluna \"%1\" não definida na tabela \"%2\".")
                                              .arg(fk.refFields[k], ref->name));
                    // The local column cannot be null here because the loop above already refused
                    // any missing field.
                    if (!sameFamily(rc->type, t.column(fk.fields[k])->type))
                        fail(m_source, p, QStringLiteral("Tipos incompatíveis entre \"%1\" e \"%2\".")
                                              .arg(fk.fields[k], fk.refFields[k]));
                }
                // Compares as sets, ignoring order: a key on (a, b) may refer to (y, x) when the
                // referenced primary key is (x, y).
                auto sameSet = [](const QStringList &a, const QStringList &b) {
                    if (a.size() != b.size())
                        return false;
                    for (const QString &x : a)
                        if (!b.contains(x, Qt::CaseInsensitive))
                            return false;
                    return true;
                };
                // The referenced columns must match the primary key or a unique index that is not
                // obsolete.
                bool keyed = ref->primaryKey && sameSet(ref->primaryKey->fields, fk.refFields);
                for (const Index &idx : ref->indexes)
                    keyed = keyed || (idx.unique && !idx.obsolete && sameSet(idx.fields, fk.refFields));
                if (!keyed)
                    fail(m_source, p,
                         QStringLiteral("As colunas referenciadas não são a chave primária nem uma chave única de \"%1\".")
                             .arg(ref->name));
            }
        }
        for (View &v : m_def.views) {
            const Place vp{v.line, QStringLiteral("Visão"), v.name, QStringLiteral("view ") + v.name};
            if (objects.contains(FoldName(v.name)))
                fail(m_source, vp, QStringLiteral("Nome repetido \"%1\".").arg(v.name));
            objects.insert(FoldName(v.name), QStringLiteral("visão"));
            // The base table must be one of the defined tables, not another view.
            const Table *base = m_def.table(v.baseTable);
            if (!base)
                fail(m_source, vp, QStringLiteral("Tabela \"%1\" não definida.").arg(v.baseTable));
            if (v.columns.isEmpty())
                fail(m_source, vp, QStringLiteral("A visão não tem colunas."));
            QSet<QString> names;
            for (const ViewColumn &vc : std::as_const(v.columns)) {
                // Falls back to the view's own place when no line was recorded for the column.
                const Place p = m_viewColumnLines.value(v.name + QLatin1Char('\n') + vc.name, vp);
                if (names.contains(FoldName(vc.name)))
                    fail(m_source, p, QStringLiteral("Coluna repetida \"%1\".").arg(vc.name));
                names.insert(FoldName(vc.name));
                const Column *c = base->column(vc.base);
                if (!c || c->obsolete)
                    fail(m_source, p, QStringLiteral("Coluna \"%1\" não definida na tabela \"%2\".").arg(vc.base, base->name));
            }
            if (!v.filterColumn.isEmpty()) {
                const Column *c = base->column(v.filterColumn);
                if (!c || c->obsolete)
                    fail(m_source, vp, QStringLiteral("Coluna de filtro \"%1\" não definida na tabela \"%2\".")
                                           .arg(v.filterColumn, base->name));
                // The filter value is checked against the type of the base column it filters.
                checkValueFits(v.filterValue, c->type, vp);
            }
        }
        for (const Obsolete &o : std::as_const(m_def.obsoleteViews)) {
            const Place p{o.line, QStringLiteral("Visão"), o.name, QStringLiteral("obsolete view ") + o.name};
            // The map holds tables, indexes and views, so an obsolete view cannot share any of
            // those names.
            if (objects.contains(FoldName(o.name)))
                fail(m_source, p, QStringLiteral("A visão \"%1\" está definida e marcada como obsoleta.").arg(o.name));
        }
        QSet<QString> scriptNames;
        for (const Script &s : std::as_const(m_def.scripts)) {
            const Place p{s.line, QStringLiteral("Script"), s.name, QStringLiteral("script ") + s.name};
            // Script names are compared among themselves with toLower, and against other objects
            // only for views; a script may share a table or index name.
            if (scriptNames.contains(s.name.toLower()) || objects.value(FoldName(s.name)) == QLatin1String("visão"))
                fail(m_source, p, QStringLiteral("Nome de script repetido \"%1\".").arg(s.name));
            scriptNames.insert(s.name.toLower());
        }
    }

    QString m_source;
    QStringList m_lines;
    // Index of the next unread line, advanced by run and by every body reader.
    int m_pos = 0;
    Definition m_def;
    // Place of each view column line, filled by parseView and read by validate.
    QHash<QString, Place> m_viewColumnLines;
};

} // namespace

bool ColumnType::isInteger() const
{
    // Boolean and tinyint count as integers, so they refuse decimal defaults.
    return kind == TypeKind::Boolean || kind == TypeKind::TinyInt || kind == TypeKind::SmallInt
        || kind == TypeKind::Integer || kind == TypeKind::BigInt;
}

bool ColumnType::isNumeric() const
{
    return isInteger() || kind == TypeKind::Real || kind == TypeKind::Float || kind == TypeKind::Decimal;
}

const Column *Table::column(const QString &name) const
{
    // Linear search by folded name; it returns the first match, obsolete columns included, so
    // callers test obsolete themselves.
    const QString key = FoldName(name);
    for (const Column &c : columns)
        if (FoldName(c.name) == key)
            return &c;
    return nullptr;
}

const Column *Table::identityColumn() const
{
    // Returns the first identity column; validate refuses more than one.
    for (const Column &c : columns)
        if (c.identity)
            return &c;
    return nullptr;
}

QStringList View::viewColumnsOf(const QString &baseColumn) const
{
    // One base column may be shown by several view columns; all of them are returned in view
    // order, and an empty list means none.
    QStringList out;
    for (const ViewColumn &vc : columns)
        if (FoldName(vc.base) == FoldName(baseColumn))
            out << vc.name;
    return out;
}

bool Script::runsOn(Engine e) const
{
    // All runs on every engine; otherwise the target must equal the given engine.
    return target == Target::All || (target == Target::SQLite && e == Engine::SQLite)
        || (target == Target::PostgreSQL && e == Engine::PostgreSQL);
}

Definition Definition::parse(const QString &text, const QString &source)
{
    // Either returns a fully validated Definition or throws EBrenvo at the first error; nothing is
    // returned half parsed.
    return Parser(text, source).run();
}

const Table *Definition::table(const QString &name) const
{
    const QString key = FoldName(name);
    for (const Table &t : tables)
        if (FoldName(t.name) == key)
            return &t;
    return nullptr;
}

const View *Definition::view(const QString &name) const
{
    const QString key = FoldName(name);
    for (const View &v : views)
        if (FoldName(v.name) == key)
            return &v;
    return nullptr;
}

bool IsValidIdentifier(const QString &name)
{
    // The limit is in UTF-8 bytes, not characters: 32 copies of "ç" take 64 bytes and are refused.
    if (name.isEmpty() || name.toUtf8().size() > 63)
        return false;
    if (!(name[0].isLetter() || name[0] == QLatin1Char('_')))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')) || c.isSurrogate())
            return false;
    // Reserved words fail in any ASCII case, through FoldName.
    return !reservedWords().contains(FoldName(name));
}

QString FoldName(const QString &name)
{
    QString out = name;
    // Only ASCII A to Z are lowered, so "ÁREA" becomes "Área" and other letters keep their case.
    for (QChar &c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

QString BuiltinDefinitionText()
{
    // Candidates are tried in order: the path from the environment variable when set, then the Qt
    // resource, then the data folder, then the source folder when it is compiled in.
    QStringList candidates{QStringLiteral(":/schema/brenvo.schema")};
    const QString env = qEnvironmentVariable("BRENVO_SCHEMA_FILE");
    if (!env.isEmpty())
        candidates.prepend(env);
    // The installed data folder (share/brenvo), or its copy in the build folder.
    if (const QString data = DataDir(); !data.isEmpty())
        candidates << data + QStringLiteral("/brenvo.schema");
#ifdef BRENVO_SOURCE_DIR
    candidates << QStringLiteral(BRENVO_SOURCE_DIR "/schema/brenvo.schema");
#endif
    for (const QString &path : std::as_const(candidates)) {
        QFile f(path);
        // The first file that opens wins and is read as UTF-8; a path that cannot be opened is
        // skipped silently.
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    throw EBrenvo(QStringLiteral("Desculpe, o arquivo de definição do esquema \"brenvo.schema\" não foi encontrado."));
}

const Definition &BuiltinDefinition()
{
    // Parsing happens once under the mutex; if it throws, parsed stays empty and the next call
    // tries again.
    static QMutex mutex;
    static std::optional<Definition> parsed;
    QMutexLocker lock(&mutex);
    if (!parsed)
        parsed = Definition::parse(BuiltinDefinitionText(), QStringLiteral("brenvo.schema"));
    // The reference stays valid for the rest of the program because the parsed value is static and
    // never replaced.
    return *parsed;
}

} // namespace Schema
