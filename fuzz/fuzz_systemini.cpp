// "System.ini": any bytes as the file, read as the programs read it at start-up
// (ReadSystemIniAnyCase), the connection string found in it read by the key-value reader,
// and the work folder and isolation it names.
#include "fuzzcommon.h"

#include "core/db/systemini.h"
#include "core/util/connstr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

BRENVO_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static quint64 counter = 0;
    // A new name every time: the settings reader caches files by name.
    const QString path = dir.filePath(QStringLiteral("System%1.ini").arg(++counter));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            fuzz::fail("cannot write the scratch file", path);
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const SystemIni ini = ReadSystemIniAnyCase(path);
    fuzz::check(ini.exists, "ReadSystemIniAnyCase: the file is missing");
    (void)ConnectionStringValue(ini.connectionString, QStringLiteral("Provider"));
    (void)ConnectionStringValue(ini.connectionString, QStringLiteral("Data Source"));
    (void)IsolationIsReadUncommitted(ini.isolation);
    // The work folder is always a full path with its trailing "/". (The data-link file a
    // "FILE NAME=" value names is not followed: the input would choose the file read.)
    const QString work = ExpandWorkFolder(ini.netFileDir, ini.path);
    fuzz::check(QDir::isAbsolutePath(work) && work.endsWith(QLatin1Char('/')),
                "ExpandWorkFolder: not a full path with a trailing /", fuzz::shown(work));
    QFile::remove(path);
    return 0;
}
