#include "core/db/diagdump.h"

#include "core/db/appstate.h"
#include "core/ui/interaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSet>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace {
QMutex g_mutex;
DiagnosticDumpHandler &handler()
{
    static DiagnosticDumpHandler h;
    return h;
}
} // namespace

bool DiagnosticDumpAllowed()
{
    // The user named ADMIN, anybody before a user logged in (start-up failures), or a
    // process started with "/D"; being a member of the administrators' group is not enough.
    return AppState.Debug || AppState.User.Name.isEmpty()
           || AppState.User.Name.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0;
}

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
        LogLine(LogLevel::Warning, QStringLiteral("Não foi possível gravar o arquivo de diagnóstico em %1.").arg(ProgramTempDir()));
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
        LogLine(LogLevel::Info, QStringLiteral("Diagnóstico gravado em %1").arg(path));
    return path;
}

QString DumpFailedStatement(const QString &message, const QString &sql)
{
    if (!DiagnosticDumpAllowed())
        return QString();
    // One file per distinct failure: a statement that fails on every cycle of the
    // service must not leave a new file every few seconds.
    {
        static QSet<QByteArray> dumped;
        // The driver names each prepared statement anew ("qpsqlpstmt_4d"): not part of
        // what makes two failures the same.
        static const QRegularExpression prepared(QStringLiteral("qpsqlpstmt_[0-9a-f]+"));
        const QString same = QString(message).replace(prepared, QStringLiteral("?")) + QChar(0) + sql;
        const QByteArray key = QCryptographicHash::hash(same.toUtf8(), QCryptographicHash::Sha1);
        QMutexLocker lock(&g_mutex);
        if (dumped.contains(key))
            return QString();
        if (dumped.size() >= 1024)
            dumped.clear();
        dumped.insert(key);
    }
    return WriteDiagnosticFile(message + QStringLiteral("\r\n\r\n") + sql, true);
}
