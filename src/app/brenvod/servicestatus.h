#pragma once
// The state of a running brenvod, for an operator and for monitoring (brenvod --status).
//
// The running service keeps a small file in its work folder (NetFileDir), one per
// computer: "brenvod-HOST.status", readable only by the service's user. It is rewritten
// whole (a new file renamed over the old one) when the service is ready, after every
// intake cycle and when it stops, as "key=value" lines:
//   pid, started, updated, lastCycle (ISO date-times, local), cycles, orders (taken
//   since the start), interval (seconds), computer, connection, state (running or
//   stopped), fiscal (on a fiscal station: available or unavailable, whether its fiscal
//   printer answered last time), and one "billRequest=code;service;attempts;reason" per
//   bill request that waits for its printer.
// --status reads that file (is the process alive, when did its last cycle end) and the
// database (orders taken today, tickets waiting in FilaDeImpressão and the oldest one's
// age), prints it in the operator's words and exits 0 when all is well, 1 when something
// needs attention (a ticket or a bill request waiting, a late cycle, a database that
// cannot be read, a fiscal printer that does not answer) and 2 when the service is not running.
#include "core/intake/intake.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct CommandLine;

struct TServiceStatus {
    qint64 pid = 0;
    QDateTime started;
    QDateTime updated;
    QDateTime lastCycle;
    qint64 cycles = 0;
    qint64 orders = 0;
    int interval = 0;
    int computer = 0;
    qint64 connection = 0;
    bool running = false;   // state=running
    // Empty: the station has no fiscal printer; else "available" or "unavailable".
    QString fiscal;
    QList<TIntakeCycle::TWaitingBillRequest> billRequests;

    QByteArray serialize() const;
    static TServiceStatus parse(const QByteArray &text);
};

// The status file of `computerName`'s service in `workFolder`.
QString ServiceStatusPath(const QString &workFolder, const QString &computerName);

// Writes `status` to `path`, owner-only, replacing the file in one rename. False (with
// the reason) when it could not be written; the service goes on without it.
bool WriteServiceStatus(const QString &path, const TServiceStatus &status, QString *error = nullptr);

// Run as root, brenvod --status and --init-db work as the owner of the work folder (the
// service's user): the embedded database, its WAL files and backups made by root would
// be files the service cannot open afterwards. Does nothing for another user or a folder
// of root's; false (with the reason) when the switch failed.
bool BecomeOwnerOf(const QString &folder, QString *error);
bool BecomeWorkFolderOwner(const QString &iniPath, QString *error);

// brenvod --status; returns the exit status.
int ServiceStatusMain(const CommandLine &cl);
