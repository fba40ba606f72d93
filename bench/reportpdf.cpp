// A report of 1,000 and of 10,000 rows rendered to PDF by the band engine, each in a
// process of its own so that its peak memory (VmHWM of /proc/self/status) is its own: the
// time, the peak, the growth of the resident memory over the render, and the ratios of
// 10,000 rows to 1,000. The rows come from a SQLite file read forward only, with a
// word-wrapped note, groups and a negative value now and then.
//
//   build/bench/reportpdf            both sizes, then the ratios
//   build/bench/reportpdf ROWS DB    one render (what the parent runs)
//   BRENVO_BENCH_PDF=FILE            keeps the PDF of 1,000 rows there, to look at
#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/db/statements.h"
#include "gui/reports/reportengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

qint64 StatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int Render(int rows, const QString &dbPath)
{
    TConnection conn(QStringLiteral("cnBench"));
    conn.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + dbPath);
    conn.open();
    TBandReport report;
    report.title = QStringLiteral("Mensagens");
    report.groupField = QStringLiteral("Grupo");
    report.groupLabel = QStringLiteral("Grupo");
    report.alternateColor = true;
    const QString sql = QStringLiteral("SELECT N, Grupo, Nome, Valor, Obs FROM Mensagens WHERE N <= :p1 ORDER BY Grupo, N");
    report.rowSource = [&] { return std::make_unique<TQueryRows>(&conn, sql, QVariantList{rows}); };
    const auto col = [&](const char *field, double width, Qt::Alignment a = Qt::AlignLeft) -> TReportColumn & {
        TReportColumn c;
        c.field = QString::fromLatin1(field);
        c.label = c.field;
        c.width = width;
        c.alignment = a;
        report.columns << c;
        return report.columns.last();
    };
    col("N", 0.6, Qt::AlignRight);
    col("Nome", 2);
    TReportColumn &valor = col("Valor", 1, Qt::AlignRight);
    valor.decimals = 2;
    valor.negativeInRed = true;
    valor.sum = true;
    col("Obs", 3).memo = true;

    QTemporaryDir out;
    const qint64 rssBefore = StatusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    const QString keep = qEnvironmentVariable("BRENVO_BENCH_PDF");
    const int pages = report.saveAsPdf(rows == 1000 && !keep.isEmpty() ? keep : out.filePath(QStringLiteral("r.pdf")));
    const qint64 ms = t.elapsed();
    const qint64 rssAfter = StatusKb("VmRSS:");
    std::printf("%d %d %lld %lld %lld %lld\n", rows, pages, ms, StatusKb("VmHWM:"), rssBefore, rssAfter);
    return report.rowCount() == rows ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3)
        return Render(QString::fromLocal8Bit(argv[1]).toInt(), QString::fromLocal8Bit(argv[2]));

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("bench.db"));
    {
        TConnection conn(QStringLiteral("cnFill"));
        conn.setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + db);
        conn.open();
        ExecSQL(&conn, QStringLiteral("CREATE TABLE Mensagens (N INTEGER PRIMARY KEY, Grupo INTEGER, Nome TEXT, Valor REAL, Obs TEXT)"));
        ExecSQL(&conn, QStringLiteral("BEGIN"));
        TCommand ins(&conn);
        ins.setSQL(QStringLiteral("INSERT INTO Mensagens (N, Grupo, Nome, Valor, Obs) VALUES (:p1, :p2, :p3, :p4, :p5)"));
        for (int i = 1; i <= 10000; ++i) {
            ins.setParamValues({i, i / 250, QStringLiteral("Cliente %1").arg(i), (i % 7 == 0 ? -1 : 1) * (i % 1000) / 4.0,
                                QStringLiteral("observação número %1 do pedido, ").arg(i).repeated(1 + i % 3)});
            ins.execute();
        }
        ExecSQL(&conn, QStringLiteral("COMMIT"));
    }
    std::printf("rows   pages   time      peak (VmHWM)   resident growth over the render\n");
    QList<QList<qint64>> results;
    for (int rows : {1000, 10000}) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QString::number(rows), db});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            std::fprintf(stderr, "render of %d rows failed: %s\n", rows, p.readAllStandardError().constData());
            return 1;
        }
        QList<qint64> r;
        for (const QByteArray &v : p.readAllStandardOutput().trimmed().split(' '))
            r << v.toLongLong();
        results << r;
        std::printf("%6lld %6lld %7lld ms %10lld kB %12lld kB\n", r[0], r[1], r[2], r[3], r[5] - r[4]);
    }
    const auto &a = results[0];
    const auto &b = results[1];
    std::printf("10,000 / 1,000 rows: time x%.2f, pages x%.2f, peak memory x%.3f (%+lld kB)\n", double(b[2]) / qMax<qint64>(1, a[2]),
                double(b[1]) / qMax<qint64>(1, a[1]), double(b[3]) / qMax<qint64>(1, a[3]), b[3] - a[3]);
    return 0;
}
