// Test programs print through "DEV:" into files of their own temporary folders: those
// files are allowed as the prints folder of a real station is. Linked whole into every
// test program, so it runs when the test's application object is created.
#include "core/printing/spool.h"

#include <QCoreApplication>
#include <QDir>

namespace {
void AllowTemporaryPrintFiles() { SetDeviceFilesFolder(QDir::tempPath()); }
} // namespace

Q_COREAPP_STARTUP_FUNCTION(AllowTemporaryPrintFiles)
