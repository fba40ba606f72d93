/*
 * Finds the shipped data folder and the installed System.ini, and tells whether the executable
 * runs from the installation's bin folder. The executable's folder is empty before a
 * QCoreApplication exists, so DataDir then skips the relative candidate and RunsFromInstallation
 * answers false.
 */
#include "core/util/installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// The build passes the installation's folders; a build without them (the fuzz targets)
// knows only the conventional layout.
#ifndef BRENVO_INSTALL_BINDIR
#define BRENVO_INSTALL_BINDIR "/usr/local/bin"
#endif
#ifndef BRENVO_INSTALL_DATADIR
#define BRENVO_INSTALL_DATADIR "/usr/local/share/brenvo"
#endif
#ifndef BRENVO_INSTALL_SYSCONFDIR
#define BRENVO_INSTALL_SYSCONFDIR "/usr/local/etc"
#endif
#ifndef BRENVO_DATADIR_FROM_BINDIR
#define BRENVO_DATADIR_FROM_BINDIR "../share/brenvo"
#endif

namespace {
QString appDir()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}
} // namespace

QString DataDir()
{
    QStringList candidates;
    const QString env = qEnvironmentVariable("BRENVO_DATA_DIR");
    if (!env.isEmpty())
        candidates << env;
    const QString dir = appDir();
    if (!dir.isEmpty())
        candidates << QDir(dir).filePath(QStringLiteral(BRENVO_DATADIR_FROM_BINDIR));
    candidates << QStringLiteral(BRENVO_INSTALL_DATADIR);
    // The first existing folder wins, in the order environment, relative to the executable,
    // install folder; with bin at /opt/x/bin the relative candidate is /opt/x/share/brenvo.
    for (const QString &c : std::as_const(candidates))
        if (QFileInfo(c).isDir())
            return QDir::cleanPath(QFileInfo(c).absoluteFilePath());
    return QString();
}

QString InstalledSystemIni()
{
    return QDir::cleanPath(QStringLiteral(BRENVO_INSTALL_SYSCONFDIR "/brenvo/System.ini"));
}

bool RunsFromInstallation()
{
    const QString dir = appDir();
    if (dir.isEmpty())
        return false;
    const QString installed = QFileInfo(QStringLiteral(BRENVO_INSTALL_BINDIR)).canonicalFilePath();
    // Canonical paths resolve symbolic links and "..", and a missing install bin folder gives
    // empty, so the answer is then false.
    return !installed.isEmpty() && QFileInfo(dir).canonicalFilePath() == installed;
}
