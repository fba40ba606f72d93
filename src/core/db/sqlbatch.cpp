/*
 * Cuts a console script into batches at lines that read GO, then cuts a batch into single
 * statements at the semicolons that end them. Both splitters drop pieces that hold only blanks and
 * comments, as judged by HasCode. SplitSqlStatements walks the batch once and jumps over quoted
 * text and comments. It also tracks the first words of each statement, so that the semicolons
 * inside a trigger body do not end the statement.
 */
#include "core/db/sqlbatch.h"

namespace {

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// True when the text holds something besides blanks and comments.
bool HasCode(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isSpace())
            continue;
        // A -- comment runs to the end of its line, and the newline is then skipped as a blank.
        if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            while (i < n && text.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0)
                return false;
            i = end + 1;
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

QStringList SplitGoBatches(const QString &script)
{
    QStringList batches;
    QStringList current;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        QString line = raw;
        // Removing the carriage return lets a CRLF script match "GO\r", and the joined batches use
        // plain newlines.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // For "SELECT 1\r\n go \r\nSELECT 2" the result is "SELECT 1" and "SELECT 2". A GO on the
        // first line, or two GO lines in a row, gives an empty batch, which is dropped.
        if (line.trimmed().compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0) {
            const QString b = current.join(QLatin1Char('\n'));
            if (HasCode(b))
                batches << b;
            current.clear();
            continue;
        }
        current << line;
    }
    // The text after the last GO forms the final batch, or the whole script does when there is no
    // GO.
    const QString b = current.join(QLatin1Char('\n'));
    if (HasCode(b))
        batches << b;
    return batches;
}

QStringList SplitSqlStatements(const QString &batch)
{
    QStringList out;
    const qsizetype n = batch.size();
    qsizetype start = 0;
    int depth = 0;              // BEGIN/CASE ... END inside a trigger
    bool trigger = false;       // the statement is a CREATE ... TRIGGER
    QStringList firstWords;     // the statement's first words, to recognise a trigger
    // Takes the text from start up to end, without the character at end, and keeps it when it has
    // code. It then resets the trigger state, so that each statement is judged on its own words.
    auto finish = [&](qsizetype end) {
        const QString piece = batch.mid(start, end - start).trimmed();
        if (HasCode(piece))
            out << piece;
        start = end + 1;
        depth = 0;
        trigger = false;
        firstWords.clear();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = batch.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++i;
            // An unterminated quote runs to the end of the batch. Otherwise the loop leaves i on
            // the closing character, and the outer ++i steps past it.
            while (i < n) {
                if (batch.at(i) == close) {
                    // A doubled quote is a quote inside the text.
                    if (close != QLatin1Char(']') && i + 1 < n && batch.at(i + 1) == close) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && batch.at(i + 1) == QLatin1Char('-')) {
            while (i < n && batch.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && batch.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = batch.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (IsWordChar(c) && (i == 0 || !IsWordChar(batch.at(i - 1)))) {
            qsizetype j = i;
            while (j < n && IsWordChar(batch.at(j)))
                ++j;
            const QString word = batch.mid(i, j - i).toUpper();
            // Only the first four words are kept, so "CREATE TEMP TRIGGER" and "CREATE TRIGGER IF
            // NOT EXISTS" are recognised, but a TRIGGER word further on is not.
            if (firstWords.size() < 4) {
                firstWords << word;
                if (firstWords.first() == QLatin1String("CREATE") && word == QLatin1String("TRIGGER"))
                    trigger = true;
            }
            // Example: in "CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET x = CASE WHEN y
            // THEN 1 END; END; SELECT 1", BEGIN raises depth to 1 and CASE to 2. The first END
            // lowers it to 1, so that ';' is kept inside the statement. The second END brings
            // depth to 0, and its ';' ends the statement.
            if (trigger) {
                if (word == QLatin1String("BEGIN") || word == QLatin1String("CASE"))
                    ++depth;
                else if (word == QLatin1String("END") && depth > 0)
                    --depth;
            }
            // Moves past the whole word, so that its inner characters are not taken as word
            // starts.
            i = j - 1;
            continue;
        }
        if (c == QLatin1Char(';') && depth == 0)
            finish(i);
    }
    // Any text after the last semicolon forms the final statement.
    if (start < n)
        finish(n);
    return out;
}
