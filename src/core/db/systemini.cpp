#include "core/db/systemini.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

SystemIni SystemIni::read(const QString &path)
{
    SystemIni ini;
    ini.path = QFileInfo(path).absoluteFilePath();
    ini.exists = QFileInfo(path).isFile();
    if (!ini.exists)
        return ini;
    QSettings s(path, QSettings::IniFormat);
    ini.netFileDir = s.value(QStringLiteral("AppInfo/NetFileDir")).toString();
    ini.tempDir = s.value(QStringLiteral("AppInfo/TempDir")).toString();
    // A connection string holds ';' and '=': QSettings reads an unquoted value with
    // commas as a list, so join it back.
    const QVariant cs = s.value(QStringLiteral("ADOConnection/ConnectionString"));
    ini.connectionString = cs.typeId() == QMetaType::QStringList ? cs.toStringList().join(QLatin1Char(','))
                                                                 : cs.toString();
    ini.isolation = s.value(QStringLiteral("ADOConnection/Isolation")).toString();
    return ini;
}

QString SystemIni::defaultPath()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("System.ini"));
}

QString MissingConnectionStringMessage(const QString &iniPath)
{
    return QStringLiteral("Perdão, não é possível encontrar a chave de conexão \"%1\"\\[ADOConnection]\\ConnectionString.")
        .arg(iniPath);
}

#include "core/util/errors.h"

SystemIni LoadSystemIniOrStop(const QString &configPath)
{
    const SystemIni ini = SystemIni::read(configPath.isEmpty() ? SystemIni::defaultPath() : configPath);
    if (ini.connectionString.trimmed().isEmpty())
        FatalStop(MissingConnectionStringMessage(ini.path), true);
    return ini;
}
