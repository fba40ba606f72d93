#include "core/db/diagdump.h"

#include "core/db/appstate.h"
#include "core/ui/interaction.h"

#include <QDir>
#include <QMutex>
#include <QTemporaryFile>

namespace {
QMutex g_mutex;
DiagnosticDumpHandler &handler()
{
    static DiagnosticDumpHandler h;
    return h;
}
} // namespace

bool DiagnosticDumpAllowed() { return AppState.User.SA || AppState.Debug; }

void SetDiagnosticDumpHandler(DiagnosticDumpHandler h)
{
    QMutexLocker lock(&g_mutex);
    handler() = std::move(h);
}

QString WriteDiagnosticFile(const QString &text, bool openRequested)
{
    // QTemporaryFile creates a new file with owner-only permissions.
    QTemporaryFile file(QDir(ProgramTempDir()).filePath(QStringLiteral("~bv_XXXXXX.txt")));
    file.setAutoRemove(false);
    if (!file.open()) {
        LogLine(QStringLiteral("WARNING"), QStringLiteral("Não foi possível gravar o arquivo de diagnóstico em %1.").arg(ProgramTempDir()));
        return QString();
    }
    file.write(text.toUtf8());
    file.close();
    const QString path = file.fileName();
    DiagnosticDumpHandler h;
    {
        QMutexLocker lock(&g_mutex);
        h = handler();
    }
    if (h)
        h(path, openRequested);
    else
        LogLine(QStringLiteral("INFO"), QStringLiteral("Diagnóstico gravado em %1").arg(path));
    return path;
}

QString DumpFailedStatement(const QString &message, const QString &sql)
{
    if (!DiagnosticDumpAllowed())
        return QString();
    return WriteDiagnosticFile(message + QStringLiteral("\r\n\r\n") + sql, true);
}
