// "System.ini": any bytes as the file, read as the program reads it at start-up, and the
// connection string found in it read by the key-value reader.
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
    const SystemIni ini = SystemIni::read(path);
    fuzz::check(ini.exists, "SystemIni::read: the file is missing");
    (void)ConnectionStringValue(ini.connectionString, QStringLiteral("Provider"));
    (void)ConnectionStringValue(ini.connectionString, QStringLiteral("Data Source"));
    QFile::remove(path);
    return 0;
}
