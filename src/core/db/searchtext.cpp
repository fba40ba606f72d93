/*
 * Folds text for case- and accent-blind search and turns typed text into LIKE patterns.
 * FoldSearchText is the one folding rule: in code it builds the patterns, and on SQLite it runs
 * inside the database as brenvo_fold once RegisterSearchFunctions has installed it, so the column
 * and the pattern fold alike. PostgreSQL gets a translate/lower expression instead.
 */
#include "core/db/searchtext.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#ifdef BRENVO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

QString FoldSearchText(const QString &text)
{
    // KD decomposition splits an accented letter into its base letter and combining marks, which
    // the loop then drops: "é" becomes "e" plus a non-spacing mark, leaving "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        const auto cat = ch.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out += ch.toLower();
    }
    return out;
}

bool HasTypedWildcard(const QString &typed)
{
    return typed.contains(QLatin1Char('*')) || typed.contains(QLatin1Char('?'));
}

QString TypedSearchPattern(const QString &typed, bool prefix)
{
    const QString folded = FoldSearchText(typed);
    QString out;
    out.reserve(folded.size() + 2);
    bool endsWithAny = false;   // the last thing written is the "any text" wildcard
    for (const QChar ch : folded) {
        // Reset on every character so that only a trailing "*" counts: "a*b" still gets the prefix
        // "%".
        endsWithAny = false;
        // The backslash matches ESCAPE '\' in FoldedLikeSql: "50%" becomes "50\%" and then, with
        // prefix, "50\%%".
        if (ch == QLatin1Char('%') || ch == QLatin1Char('_') || ch == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += ch;
        } else if (ch == QLatin1Char('*')) {
            out += QLatin1Char('%');
            endsWithAny = true;
        } else if (ch == QLatin1Char('?')) {
            out += QLatin1Char('_');
        } else {
            out += ch;
        }
    }
    // "caf*" gives "caf%", which already ends with any text, so no second "%" is added; an empty
    // text gives "%" even without prefix.
    if ((prefix && !endsWithAny) || out.isEmpty())
        out += QLatin1Char('%');
    return out;
}

QString FoldedLikeSql(TDialect dialect, const QString &quotedColumn)
{
    if (dialect == dbPostgreSQL) {
        // lower() folds ASCII whatever the database's locale; translate() takes the
        // accented letters (both cases) to their plain ones first.
        return QStringLiteral("lower(translate(CAST(%1 AS text), "
                              "'ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ', "
                              "'AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy')) LIKE ? ESCAPE '\\'")
            .arg(quotedColumn);
    }
    return QStringLiteral("brenvo_fold(%1) LIKE ? ESCAPE '\\'").arg(quotedColumn);
}

#ifdef BRENVO_HAVE_SQLITE3
namespace {
void FoldFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // A NULL argument gives NULL, so a LIKE on a NULL column is never true.
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int bytes = sqlite3_value_bytes(argv[0]);
    const QByteArray folded = FoldSearchText(QString::fromUtf8(text, bytes)).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because folded is destroyed when the function
    // returns.
    sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}
} // namespace
#endif

bool RegisterSearchFunctions(QSqlDatabase &db)
{
#ifdef BRENVO_HAVE_SQLITE3
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // Only a driver whose handle is a sqlite3* can take the function; any other driver gives
    // false.
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3 *handle = *static_cast<sqlite3 *const *>(h.data());
    if (!handle)
        return false;
    return sqlite3_create_function_v2(handle, "brenvo_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &FoldFunction,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
#else
    Q_UNUSED(db);
    return false;
#endif
}
