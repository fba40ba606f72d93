#include "core/util/connstr.h"
#include "core/util/errors.h"

#include <QStringList>

namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kSeparator = u';';

// The pairs of a key-value text, split at every ";" outside double quotes. An empty text
// has no pairs; a pair with an unterminated quote runs to the end of the text.
QStringList SplitPairs(const QString &text)
{
    QStringList pairs;
    if (text.isEmpty())
        return pairs;
    bool quoted = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == kQuote)
            quoted = !quoted;
        else if (c == kSeparator && !quoted) {
            pairs << text.mid(start, i - start);
            start = i + 1;
        }
    }
    pairs << text.mid(start);
    return pairs;
}

bool PairHasKey(const QString &pair, const QString &key)
{
    return pair.size() > key.size() && pair.at(key.size()) == u'='
        && QStringView(pair).left(key.size()).compare(key, Qt::CaseInsensitive) == 0;
}

QString PairValue(const QString &pair, const QString &key)
{
    QString value = pair.mid(key.size() + 1);
    if (value.size() >= 2 && value.startsWith(kQuote) && value.endsWith(kQuote))
        value = value.mid(1, value.size() - 2);
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

QString ConnectionStringValue(const QString &connectionString, const QString &key)
{
    // A missing key gives empty text that is not null, so that binding it to a statement
    // writes empty text rather than NULL.
    if (key.isEmpty())
        return QStringLiteral("");
    const QStringList pairs = SplitPairs(connectionString);
    for (const QString &pair : pairs) {
        if (PairHasKey(pair, key))
            return PairValue(pair, key);
    }
    return QStringLiteral("");
}

QString ConnectionStringSet(const QString &cs, const QString &key, const QString &value)
{
    if (key.isEmpty() || key.contains(kSeparator) || key.contains(u'=') || key.contains(kQuote))
        RaiseUserError(QStringLiteral("o nome de chave \"%1\" não é válido numa lista de chaves e valores.").arg(key));

    // The pairs without those of this key; `at` is where the first of them stood.
    QStringList others = SplitPairs(cs);
    qsizetype at = -1;
    for (qsizetype i = 0; i < others.size();) {
        if (PairHasKey(others.at(i), key)) {
            if (at < 0)
                at = i;
            others.removeAt(i);
        } else {
            ++i;
        }
    }
    // A trailing ";" leaves an empty last piece that is no pair: a new pair takes its place.
    while (!others.isEmpty() && others.constLast().isEmpty())
        others.removeLast();
    if (at > others.size())
        at = others.size();

    // Positions to try: in place first, then as the last pair, then further forward (a
    // value with an odd number of quotes reads back only as the last pair, and a pair with
    // an unterminated quote swallows what follows it). Spellings: as it is, then in
    // double quotes. The first combination that reads back exactly is taken.
    QList<qsizetype> positions;
    if (at >= 0)
        positions << at;
    for (qsizetype pos = others.size(); pos >= 0; --pos) {
        if (pos != at)
            positions << pos;
    }
    const QString spellings[] = {value, kQuote + value + kQuote};
    for (qsizetype pos : positions) {
        for (const QString &spelling : spellings) {
            QStringList pairs = others;
            pairs.insert(pos, key + u'=' + spelling);
            const QString result = pairs.join(kSeparator);
            if (SplitPairs(result) == pairs && ConnectionStringValue(result, key) == value)
                return result;
        }
    }
    RaiseUserError(QStringLiteral("não é possível gravar o valor da chave \"%1\" nesta lista de chaves e valores.").arg(key));
}

THostPort SplitHostPort(const QString &source)
{
    THostPort result{source, 5432};
    const qsizetype colon = source.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && colon + 1 < source.size()) {
        bool ok = false;
        const int port = source.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port < 65536) {
            result.host = source.left(colon);
            result.port = port;
        }
    }
    if (result.host.startsWith(QLatin1Char('[')) && result.host.endsWith(QLatin1Char(']')))
        result.host = result.host.mid(1, result.host.size() - 2);
    return result;
}
