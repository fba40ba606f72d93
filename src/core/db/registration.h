#pragma once
// This computer and this run in the database: the station's row in Computadores, the
// process's row in Conexões, the liveness of registered connections and the tidy-up of
// rows that dead processes left behind.
//
// Liveness of a registered connection (ConnectionAlive, ConexoesVivas):
//   PostgreSQL: the process holds, on its main connection's session, the advisory lock
//     whose key is its ConexaoID (taken in the same transaction that inserts the row, so
//     that no other station ever sees the row without the lock); a row is alive while
//     pg_locks shows that lock granted in this database.
//   SQLite (one machine): the row carries the process id (SPID) and the process start
//     time (Inicio, from /proc); a row of this computer is alive while a process with
//     that id and that start time exists. A row of another computer cannot be judged
//     and counts as alive.
//
// Every function works on the default connection. The registrations raise EStartupFatal
// (core/util/errors.h) when no row can be made.
#include "core/util/errors.h"

#include <QDateTime>
#include <QString>
#include <functional>

// The application code written into Conexões.Aplicativo (this program: 1).
inline constexpr int ApplicationCode = 1;

// Registers this computer (by its operating-system name) in vwComputadores, reusing
// its row; a new row gets a unique display name (the name, or the name + "." + a
// number). Returns the ComputadorID; raises EStartupFatal "Desculpe, é impossível criar
// um registro de computador." when no row can be made.
int RegisterComputer(const QString &osComputerName);
// Picks the display name of a new station: `base` while no row uses it, else base + "."
// + a number from 0 to 65535 drawn from `next` (a fresh GUID's first two bytes by
// default), at most `tries` times. `exists` tells whether a name is taken.
QString UniqueComputerName(const QString &base, const std::function<bool(const QString &)> &exists,
                           const std::function<quint16()> &next = {}, int tries = 1000);

struct TConnectionInfo {
    QString programName;   // SOPrograma
    QString osUser;        // SOUsuario (SQLite; PostgreSQL writes the database user)
    QString hostName;      // SOComputador
};
// Registers this run in Conexões and takes its liveness mark; returns the ConexaoID.
// Raises EStartupFatal for a table without identity numbering or when no row is made.
qint64 RegisterConnection(const QString &userId, int computerId, const TConnectionInfo &info);

bool ConnectionAlive(qint64 connectionId);
// The live connections as an SQL text (ConexaoID, ComputadorID, SessaoID, SPID,
// SOPrograma) that can stand in a FROM clause as "(" + text + ") X". On SQLite it is
// evaluated now (the liveness of processes is not visible to SQL).
QString ConexoesVivas();
// Closes the rows of dead connections (Conclusao and Edicao set, SPID 0) and clears the
// process id of dead rows already closed. Returns the rows closed.
int CloseDeadConnections();
// Closes this process's own row.
void CloseOwnConnection(qint64 connectionId);
// Deletes the reservations older than one day except the highest of each table; errors
// are ignored. Returns the rows deleted (-1 on error).
int PurgeOldSequences();

// The start time of a process of this computer (from /proc), or an invalid date-time
// when there is no such process.
QDateTime ProcessStartTime(qint64 pid);
// The machine name written into SOComputador.
QString ThisHostName();
