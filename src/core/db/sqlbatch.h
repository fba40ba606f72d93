#pragma once
// The batches of a script typed into the SQL console.
//
// A line that reads "GO" (blanks around it, any case) ends a batch and is not part of it.
// SQLite's driver runs one statement per call, so there a batch is cut again at every
// ";" that ends a statement: not inside 'text', "names", [names] or `names`, -- and /* */
// comments, nor inside the BEGIN ... END body of a CREATE TRIGGER (CASE ... END nests in
// it). Empty pieces (blanks, comments only) are dropped.
#include <QString>
#include <QStringList>

QStringList SplitGoBatches(const QString &script);
QStringList SplitSqlStatements(const QString &batch);
