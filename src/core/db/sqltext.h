#pragma once
// Text helpers for SQL statements, independent of any connection:
//
//   ScanPlaceholders(sql)   the parameters a statement takes: distinct ":name"
//                           placeholders in order of first appearance, or the count of
//                           "?" ones. Names are ASCII ([A-Za-z0-9_]) as Qt SQL requires;
//                           a name with an accented letter (":Código") is refused.
//   SplitSqlBatch(sql)      a batch cut into single statements at ";" (quotes, comments,
//                           dollar quotes and trigger bodies respected); SQLite runs one
//                           statement per call.
//   FirstSqlKeyword(sql)    the first word, upper case ("SELECT", "UPDATE" ...).
//   AsciiParamName(f, used) the placeholder name for a column: accents dropped, other
//                           characters removed, made unique within `used`.
//   IsPlainIdentifier(n)    a table or column name that may be pasted into SQL text
//                           (letters of any script, digits, "_", "$", dotted parts,
//                           "quoted" or [bracketed] parts without their closing mark).
//   QuoteSqlIdentifier(n)   n in double quotes, inner quotes doubled.
//   SqlClause / SqlFromTable  clause extraction from a statement text.
#include <QSet>
#include <QString>
#include <QStringList>

struct SqlPlaceholders {
    QStringList names;   // distinct named placeholders, without ":", in order
    int positional = 0;  // number of "?" placeholders
    int count() const { return names.isEmpty() ? positional : int(names.size()); }
};

// Throws EBrenvo for a non-ASCII placeholder name or a mix of named and "?" ones.
SqlPlaceholders ScanPlaceholders(const QString &sql);

QStringList SplitSqlBatch(const QString &sql);

QString FirstSqlKeyword(const QString &sql);

// True when the statement reports affected rows (INSERT, UPDATE, DELETE, REPLACE,
// MERGE, WITH ...).
bool IsRowCountStatement(const QString &sql);

QString AsciiParamName(const QString &field, QSet<QString> &used);

bool IsPlainIdentifier(const QString &name);
// Raises "Nome inválido para o banco de dados: ..." unless IsPlainIdentifier(name).
void CheckPlainIdentifier(const QString &name);

QString QuoteSqlIdentifier(const QString &name);

// The text of one clause of a statement (see SqlClause in the statements overview):
// empty when the clause word does not occur; raises "Cláusula 'X' desconhecida." for a
// clause outside SELECT, FROM, INNER JOIN, LEFT JOIN, RIGHT JOIN, WHERE, ORDER BY,
// OUTER JOIN, GROUP BY, UNION.
QString SqlClause(const QString &sql, const QString &clause);
// The FROM clause with every "(" removed.
QString SqlFromTable(const QString &sql);
