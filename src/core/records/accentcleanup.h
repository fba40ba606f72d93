#pragma once
// Removing the accents from the text already stored, when the no-accents typing rule is
// switched on (configuration dialog). Only the descriptive columns of the allowlist kept
// with the schema (schema/accents.list: names, descriptions, addresses) are touched, so
// codes, keys, logins, passwords, printer strings, the configuration store and the audit
// trail keep their bytes.
//
// StripAccentsFromDatabase:
//   1. refuses anyone but an administrator (AppState.User.SA);
//   2. opens a connection of its own (the default connection's string), so the program's
//      cached statements and open datasets are not inside its transaction;
//   3. finds each listed column in the catalogue (a listed table or column the database
//      lacks is skipped; a column under a primary key or unique index is refused) and
//      quotes the catalogue's own names;
//   4. before changing anything, refuses with the list of them when the clean-up would
//      make two different values of a "distinct" column equal;
//   5. in one transaction, per column, replaces each distinct value that has accents by
//      the value without them (UPDATE ... WHERE column = old value), reporting progress
//      ("Eliminando a acentuação da tabela 'X'."); a cancel rolls back;
//   6. asks confirm() ("Gravar a eliminação dos acentos?"): yes commits, no rolls back.
// Any error rolls back and is raised again with "\nAtualização dos acentos cancelada."
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct TAccentColumn {
    QString table;
    QString column;
    bool distinct = false;
};

// Parses the allowlist text (comments "#", one "Table.Column [distinct]" a line).
QList<TAccentColumn> ParseAccentColumns(const QString &text);
// The allowlist built into the program.
QList<TAccentColumn> AccentColumns();

struct TAccentCleanupCallbacks {
    // Progress: the text, the value within the column and the column within all; false
    // cancels.
    std::function<bool(const QString &text, qint64 position, qint64 maximum, qint64 columnPosition,
                       qint64 columnCount)>
        progress;
    // The final question; true commits.
    std::function<bool()> confirm;
};

enum class TAccentCleanupOutcome { Committed, Declined, Cancelled };

struct TAccentCleanupResult {
    TAccentCleanupOutcome outcome = TAccentCleanupOutcome::Declined;
    int valuesChanged = 0;   // distinct values rewritten
    int rowsChanged = 0;
};

// `columns` defaults to AccentColumns().
TAccentCleanupResult StripAccentsFromDatabase(const TAccentCleanupCallbacks &callbacks,
                                              const QList<TAccentColumn> &columns = AccentColumns());
