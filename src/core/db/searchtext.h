#pragma once
// Searches typed by users ignore case and accents on both engines: "joao" finds "JOÃO",
// "cafe" finds "Café". A "*" typed is any text and a "?" one character; a "%" or "_"
// typed is that character itself, never a wildcard.
//
//   FoldSearchText("Ação")         "acao"  (lower case, accents removed)
//   TypedSearchPattern("Caf*é")    "caf%e%" (folded, escaped with "\", prefix search)
//   FoldedLikeSql(d, "\"Nome\"")   the SQL of a LIKE on the folded column with ESCAPE '\'
//                                  (the pattern is always bound, never pasted)
// SQLite has no folding function of its own: RegisterSearchFunctions adds brenvo_fold()
// to every SQLite connection the program opens.
#include "core/db/dialect_codes.h"

#include <QString>

class QSqlDatabase;

QString FoldSearchText(const QString &text);
// The LIKE pattern for a typed text: folded, "%" "_" "\" escaped, "*" -> "%", "?" -> "_",
// and a final "%" when prefix (an empty text gives "%").
QString TypedSearchPattern(const QString &typed, bool prefix = true);
// True when the typed text has a wildcard of its own ("*" or "?").
bool HasTypedWildcard(const QString &typed);
// "<folded column> LIKE ? ESCAPE '\'" for the engine; the column must already be quoted.
QString FoldedLikeSql(TDialect dialect, const QString &quotedColumn);
// Adds brenvo_fold(text) to an open SQLite connection; false when the driver gives no handle.
bool RegisterSearchFunctions(QSqlDatabase &db);
