#pragma once
// "System.ini": the only local configuration file. It names the database connection
// and two folders; everything else is configured in the database.
#include <QString>

struct SystemIni {
    QString path;              // the file read (absolute)
    bool exists = false;
    QString netFileDir;        // [AppInfo] NetFileDir
    QString tempDir;           // [AppInfo] TempDir
    QString connectionString;  // [ADOConnection] ConnectionString
    QString isolation;         // [ADOConnection] Isolation

    // Reads the file; a missing file gives exists = false and empty values.
    static SystemIni read(const QString &path);
    // The default location: "System.ini" beside the executable.
    static QString defaultPath();
};

// The fatal message for a missing connection string.
QString MissingConnectionStringMessage(const QString &iniPath);

// Start-up step shared by both programs: reads the System.ini named on the command
// line (or the default one) and stops the program fatally when it names no connection.
SystemIni LoadSystemIniOrStop(const QString &configPath);
