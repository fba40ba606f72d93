#pragma once
// The query of the audit viewer: the audit rows with their user (the authorising one, or
// the connection's) and computer, narrowed by the viewer's filters. Every value the user
// chose is a bound parameter; the text search ignores case and accents on both engines
// and takes "%" and "_" as the characters themselves.
//
//   TAuditFilter f;
//   f.period = true; f.from = ...; f.to = ...;
//   f.procedures = {"Cancelamento", "Reimpressão"};   // empty: every procedure
//   f.text = "50%";
//   const TBoundQuery q = BuildAuditQuery(dbPostgreSQL, f);   // q.sql with "?", q.params
#include "core/db/dialect_codes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct TAuditFilter {
    bool period = false;     // "De:" checked: only rows written between from and to
    QDateTime from;
    QDateTime to;
    QString unit;            // a unit's name (Unidades.Nome); empty: every unit
    QString user;            // a user's name; empty: every user
    QString computer;        // a computer's name (Computadores.Computador); empty: all
    QString table;           // Local2; empty: every place
    QStringList procedures;  // Procedimento2 values; empty: every procedure
    QString text;            // a part of the message; empty: any message
};

struct TBoundQuery {
    QString sql;             // positional "?" placeholders
    QVariantList params;     // in the order of the placeholders
};

TBoundQuery BuildAuditQuery(TDialect dialect, const TAuditFilter &filter);

// The LIKE pattern that finds `text` anywhere in a folded column: folded (lower case,
// no accents), "%", "_" and "\" escaped with "\", between two "%".
QString ContainsPattern(const QString &text);

// The viewer's lists: the units, users and computers by name, and the places and
// procedures already written to the trail. The default connection.
QStringList AuditUnits();
QStringList AuditUsers();
QStringList AuditComputers();
QStringList AuditPlaces();
QStringList AuditProcedures();

// The connections report: the registered runs with their user and computer, narrowed by
// the period of their start, a user and a computer, and grouped by the day of their start,
// the user or the computer. Values are bound. The column Grupo holds the group's text
// ("." when not grouped); the rows come in group order, then by connection.
enum class TConnectionsGroup { None, Date, User, Computer };
struct TConnectionsFilter {
    bool period = false;     // "Entre:" checked
    QDateTime from;
    QDateTime to;
    QString user;            // a user's name; empty: every user
    QString computer;        // Computadores.Computador; empty: every computer
    TConnectionsGroup group = TConnectionsGroup::None;
};
TBoundQuery BuildConnectionsQuery(TDialect dialect, const TConnectionsFilter &filter);

