#pragma once
// brenvod --init-db [--demo]: creates or completes the configured database and the rows
// the start-up needs, once; a second run changes nothing.
//
//   InitDatabase(conn, options)
//     1. refuses, before changing anything, a database without users when no ADMIN
//        password was given ("BRENVO_ADMIN_PASSWORD");
//     2. synchronises the schema with the program's definition (additively; a run on a
//        complete database executes no statement);
//     3. adds what is missing of: computer 0 (the global configuration's owner), the
//        "(GERAL)" supplier (code 0) and the Parâmetros row 1;
//     4. creates ADMIN (administrators' rule 1) with the given password when the
//        database has no user; an existing user's password is never changed;
//     5. with demo: a small restaurant, each row added only when its key is missing:
//        unit 1 with its rooms, tables (Mesas) 1 to 20, a counter (Balcão) and the
//        delivery kind with their kind settings, the kitchen and bar sectors and their
//        production printers (TEXT driver, device "DEV:" + a file of the prints folder),
//        products of both sectors with a composite dish and two fractional pizzas, the
//        analytic history of type 16, the waiter CARLOS and the user OPERADOR (password
//        from demoUserPassword; without one the user exists but cannot log in); with
//        demoFiscalDevice also a fiscal station on that device (the payment forms
//        DINHEIRO, CHEQUE and CARTÃO and the service product 900).
//   InitDatabaseMain(cl)   the whole command: reads System.ini, opens (creating a SQLite
//     file when needed), runs InitDatabase with BRENVO_ADMIN_PASSWORD,
//     BRENVO_DEMO_PASSWORD and BRENVO_PRINTS_DIR (default: "prints" in the work folder,
//     NetFileDir, which is the System.ini's folder when none is set), shows the schema
//     steps as progress on a terminal, creates the installation key file when missing
//     (owner-only; InstallationKeyFile, security/secretbox.h), prints what it did and
//     returns the exit status.
#include "core/db/schema/schemasync.h"

#include <QString>
#include <QStringList>

class TConnection;
struct CommandLine;

struct TInitDbOptions {
    QString adminPassword;      // the password of a new ADMIN
    bool demo = false;
    QString printsFolder;       // demo printers write into files of this folder (absolute)
    QString demoUserPassword;   // the password of OPERADOR; empty = none
    // With demo: the address of a fiscal device (BRENVO_DEMO_ECF, e.g. the simulator's
    // "tcp:127.0.0.1:5561") makes a station a fiscal cash register on it: the computer
    // named demoFiscalHost (BRENVO_DEMO_ECF_HOST; default this computer's host name).
    QString demoFiscalDevice;
    QString demoFiscalHost;
};

struct TInitDbReport {
    Schema::SyncReport sync;
    QStringList added;          // what was added, in words ("computador 0", "usuário ADMIN" ...)
    int rowsAdded = 0;
    QString backup;             // the copy made before the structure changed, if any
};

// Before a synchronisation that will change a database already holding tables: a backup
// into the default backup folder ("Efetuando um backup."), whose failure ends the run with
// its message. Returns the file written, or empty when nothing needed a copy (no gaps, or
// a database without tables yet).
QString BackupBeforeSynchronizing(TConnection *conn, const QStringList &gaps);

// The device string of a demo production printer writing into `file` of `folder`.
// Throws EBrenvo for a folder that is not absolute or that a printer string cannot hold
// (";" or "=" in it, or a string longer than the column Configuração).
QString DemoPrinterConfiguration(const QString &folder, const QString &file);

// Step 3 alone, in one transaction: computer 0, the "(GERAL)" supplier and Parâmetros
// row 1, each when missing. Returns what was added (also run by the start-up after a
// synchronisation it was allowed to make).
QStringList EnsureBaseRows(TConnection *conn);

// Runs on `conn`, which becomes the default connection for the run. Throws EBrenvo with
// a message in the user's words; nothing is left half-written by a failed step (each
// step of rows is one transaction; the synchronisation is one transaction).
TInitDbReport InitDatabase(TConnection *conn, const TInitDbOptions &options);

// The command; returns the exit status (0 success, 1 failure with the message on stderr).
int InitDatabaseMain(const CommandLine &cl);
