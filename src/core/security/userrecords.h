#pragma once
// Shared by the login and the rights checks: the rows of vwUsuarios.
#include <QList>
#include <QString>

struct UserRow {
    QString id;        // UsuarioID (the person's code)
    QString name;      // UsuarioNome as stored
    QString cognomen;  // UsuarioApelido
    QString senha;     // Senha as stored
    bool active = false;
};

// The users whose name equals `name` ignoring case. The comparison is made in the
// program, the same on both engines (SQLite and PostgreSQL compare case-sensitively,
// and SQLite's UPPER knows ASCII only); the list of users is small. Removed users
// (Status bit 0) are no users.
QList<UserRow> FindUsersByName(const QString &name);

// Replaces the stored value of the row (legacy scrambled, or a weaker hash) by a new
// hash of the password just verified. The write goes to the base table and only
// replaces the value that was checked. Returns the value now stored; a failure is
// logged and leaves the old value.
QString RehashStoredPassword(const UserRow &r, const QString &clear);
