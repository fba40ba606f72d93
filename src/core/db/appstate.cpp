#include "core/db/appstate.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

TAppState AppState;

void InitAppStateFromSystem()
{
    // The whole host name: two stations whose names share their first 16 characters
    // ("estacao-cozinha-01", "estacao-cozinha-02") are two stations.
    QString host = QSysInfo::machineHostName().left(64);
    AppState.ComputerName = host.isEmpty() ? QStringLiteral("..") : host;
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    AppState.UserName = user.isEmpty() ? QStringLiteral(".") : user;
    if (AppState.ProductName.isEmpty())
        AppState.ProductName = QStringLiteral(".");
}

QString ProgramTempDir()
{
    if (!AppState.TempDir.isEmpty() && QFileInfo(AppState.TempDir).isDir())
        return QDir(AppState.TempDir).absolutePath();
    return QDir::tempPath();
}
