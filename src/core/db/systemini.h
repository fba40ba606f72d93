#pragma once
// "System.ini": the only local configuration file. It names the database connection
// and two folders; everything else is configured in the database. One reader serves
// every program (the data module, --init-db, the station messenger, the handheld
// simulator): sections and keys are compared without regard to case.
#include <QString>

struct SystemIni {
    QString path;              // the file read (absolute)
    bool exists = false;
    QString netFileDir;        // [AppInfo] NetFileDir
    QString tempDir;           // [AppInfo] TempDir
    QString printsDir;         // [AppInfo] PrintsDir
    QString keyFile;           // [AppInfo] KeyFile: the installation key (recoverable secrets)
    QString connectionString;  // [ADOConnection] ConnectionString
    QString isolation;         // [ADOConnection] Isolation

    // The default location: "System.ini" beside the executable; for an installed program
    // without one there, the machine's (/etc/brenvo/System.ini).
    static QString defaultPath();
};

// Reads System.ini with sections and keys compared without regard to case
// ("[appinfo] netfiledir" is [AppInfo] NetFileDir). A missing file gives exists = false
// and empty values.
SystemIni ReadSystemIniAnyCase(const QString &path);

// The fatal message for a missing connection string.
QString MissingConnectionStringMessage(const QString &iniPath);

// "readuncommitted" or "ru", in any case, after trimming.
bool IsolationIsReadUncommitted(const QString &isolation);
// NetFileDir as a full path with a trailing "/"; a relative or empty value is taken
// from the folder of the System.ini.
QString ExpandWorkFolder(const QString &netFileDir, const QString &iniPath);
// The prints folder: where "DEV:" printers may write files (the demo printers' tickets).
// BRENVO_PRINTS_DIR when set, else [AppInfo] PrintsDir, else "prints"; a relative value
// is taken from the work folder (NetFileDir), where the programs may write.
QString PrintsFolder(const SystemIni &ini);
// The installation key file: [AppInfo] KeyFile, else "brenvo.key"; a relative value is
// taken from the work folder (NetFileDir).
QString InstallationKeyFile(const SystemIni &ini);
// The connection string the file names: [ADOConnection] ConnectionString, or, when that
// begins with "FILE NAME=" (any case), the string of that data-link file (a relative name
// is taken from the folder of the System.ini).
QString EffectiveConnectionString(const SystemIni &ini);
// The connection string a data-link file holds (the first line that is neither empty,
// a comment ";" nor a section "["; UTF-16 with its byte-order mark or UTF-8). Throws
// EBrenvo when the file cannot be read or holds none.
QString LoadDataLinkFile(const QString &path);
