#pragma once
// The process-wide application state, filled during start-up and read everywhere.
//
//   AppState.User        the logged-in user (TUser); User.SA marks the administrator
//   AppState.Debug       set by a command-line argument beginning with "/D"
//   AppState.TempDir     the program's temporary folder ([AppInfo] TempDir); read it
//                        through ProgramTempDir(), which falls back to the system's
//   AppState.ComputerID / ConnectionID   this station's profile and this run's
//                        registration row
//
// The two connections of the process are not stored here: DefaultConnection() and
// ScratchConnection() (db/connection.h) give them. Start-up fills the version texts
// and names; InitAppStateFromSystem() puts in what the operating system knows.
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The logged-in user.
struct TUser {
    QString ID;           // Fornecedores.Código: text ("GER01", "007")
    QString Name;
    QString Password;     // as stored (never the clear text)
    QString Cognomen;
    qint64 Regras2 = 0;   // rule mask
    bool SA = false;      // administrator
};

struct TAppState {
    int ComputerID = 0;          // this station's ComputadorID
    qint64 ConnectionID = 0;     // this run's ConexaoID
    bool ProjectAmbient = false;
    QString ComputerName;        // at most 16 characters; ".." when the system gives none
    QString CompanyName;
    int CompanyID = 0;
    QString LegalCopyright;
    QString ProductName;         // "." when empty
    QString ProductVersion;
    QString FileVersion;
    QString FileDescription;
    QString UserName;            // operating-system user; "." when empty
    QDateTime FileDate;
    QString Author;
    QString Company;
    QString RegistryPath;
    QString InitPath;
    QString NetFileDir;          // shared work folder
    QString TempDir;             // program temporary folder; empty = the system's
    QString TempFileMDB;         // scratch database path
    QString ConfigFileName;      // the System.ini read
    QString DatabaseLocation;    // Data Source + "\" + Initial Catalog
    QString ConnectionTempDataSource;
    TUser User;
    bool Connected = false;      // set once the login succeeded
    bool Debug = false;          // "/D" on the command line
};

extern TAppState AppState;

// Fills ComputerName and UserName from the operating system (the rules above).
void InitAppStateFromSystem();

// The program's temporary folder: AppState.TempDir when it names an existing folder,
// otherwise the system's temporary folder.
QString ProgramTempDir();
