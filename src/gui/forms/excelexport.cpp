/*
 * Writes a list source to an .xlsx workbook through libxlsxwriter and then opens it. WriteXlsx
 * keeps the visible fields, maps each field type to a cell kind and number format, writes a bold
 * header row and one row per record, then adds a filter over header and data and freezes the
 * header row. ExportarParaExcel derives the file name from the table name, places the file in a
 * "Planilhas" folder under the program's temporary folder, runs WriteXlsx under a wait cursor and
 * removes a partial file when it fails. The finished file goes to the opener set by
 * SetSpreadsheetOpener, process-wide state, or else to the desktop.
 */
#include "gui/forms/excelexport.h"

#include "core/db/appstate.h"
#include "core/db/dataset.h"
#include "core/db/recordset.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/listsource.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCursor>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QUrl>

#include <xlsxwriter.h>

namespace {

// A function-local static, so the opener exists on first use; while it is empty the desktop's
// default program is used.
std::function<void(const QString &)> &Opener()
{
    static std::function<void(const QString &)> opener;
    return opener;
}

// A spreadsheet holds at most this many rows, the header included.
constexpr int kMaxRows = 1048576;

enum class CellKind { Text, Whole, Decimal, Date, DateTime, Time, Boolean };

// Integer types become whole numbers and float, currency and BCD become decimals; any other type
// falls back to text, which is written from the source's display text.
CellKind KindOf(const TFieldInfo &f)
{
    switch (f.type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: return CellKind::Whole;
    case ftFloat: case ftCurrency: case ftBCD: return CellKind::Decimal;
    case ftDate: return CellKind::Date;
    case ftDateTime: return CellKind::DateTime;
    case ftTime: return CellKind::Time;
    case ftBoolean: return CellKind::Boolean;
    default: return CellKind::Text;
    }
}

// A file name of the table's name: no folder separators or characters file systems refuse.
QString SafeFileName(const QString &name)
{
    // Example: " a/b:c " becomes "a_b_c"; leading dots are then stripped, a name left empty
    // becomes "Planilha", and the result is cut to 120 characters.
    QString s = name.trimmed();
    s.replace(QRegularExpression(QStringLiteral(R"([\\/:*?"<>|\x00-\x1f])")), QStringLiteral("_"));
    while (s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    return s.isEmpty() ? QStringLiteral("Planilha") : s.left(120);
}

// The sheet's name: at most 31 characters, none of []:*?/\.
QString SheetName(const QString &name)
{
    // Characters are replaced before the trim and the 31-character cut, so a name made only of
    // spaces ends up as "Planilha1".
    QString s = name;
    s.replace(QRegularExpression(QStringLiteral(R"([\[\]:*?/\\])")), QStringLiteral("_"));
    s = s.trimmed().left(31);
    return s.isEmpty() ? QStringLiteral("Planilha1") : s;
}

// Turns any libxlsxwriter error code into a user error that names the file and gives the library's
// message; because it raises, no later write runs.
void Check(lxw_error err, const QString &path)
{
    if (err != LXW_NO_ERROR)
        RaiseUserError(QStringLiteral("não foi possível gravar a planilha \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path), QString::fromUtf8(lxw_strerror(err))));
}

// Milliseconds are carried as a fraction of the seconds: 12:30:05.250 gives sec 5.25.
lxw_datetime ExcelDateTime(const QDateTime &dt)
{
    lxw_datetime x{};
    x.year = dt.date().year();
    x.month = dt.date().month();
    x.day = dt.date().day();
    x.hour = dt.time().hour();
    x.min = dt.time().minute();
    x.sec = dt.time().second() + dt.time().msec() / 1000.0;
    return x;
}

// The workbook, closed (and freed) on every way out.
struct Workbook {
    // Owns the workbook: when an error is raised the destructor closes the half-written workbook
    // and ignores its result; WriteXlsx clears wb before its own close so the workbook is not
    // closed twice.
    lxw_workbook *wb = nullptr;
    ~Workbook()
    {
        if (wb)
            workbook_close(wb);
    }
};

} // namespace

void SetSpreadsheetOpener(std::function<void(const QString &)> opener) { Opener() = std::move(opener); }

void WriteXlsx(const TListSource &source, const QString &path, const QString &sheetName)
{
    // Sheet column c shows field columns[c], so hidden fields leave no empty columns.
    QList<int> columns;
    for (int i = 0; i < source.fields().size(); ++i)
        if (source.fields()[i].visible)
            columns << i;
    const int rows = source.recordCount();
    // The header takes one row: 1048576 records would need 1048577 rows and are refused, and the
    // message gives 1048575 as the limit.
    if (rows + 1 > kMaxRows)
        RaiseUserError(QStringLiteral("a consulta tem %1 linhas; uma planilha comporta no máximo %2.").arg(rows).arg(kMaxRows - 1));

    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    // In libxlsxwriter's constant-memory mode cells must be written row by row in ascending order,
    // which is the order of the loops below.
    options.constant_memory = LXW_TRUE;   // rows go to disk as they are written
    options.tmpdir = nullptr;
    Workbook book;
    book.wb = workbook_new_opt(file.constData(), &options);
    if (!book.wb)
        RaiseUserError(QStringLiteral("não foi possível criar a planilha \"%1\".").arg(QDir::toNativeSeparators(path)));
    const QByteArray sheet = SheetName(sheetName).toUtf8();
    lxw_worksheet *ws = workbook_add_worksheet(book.wb, sheet.constData());
    if (!ws)
        RaiseUserError(QStringLiteral("não foi possível criar a planilha \"%1\".").arg(QDir::toNativeSeparators(path)));

    lxw_format *header = workbook_add_format(book.wb);
    format_set_bold(header);
    lxw_format *whole = workbook_add_format(book.wb);
    format_set_num_format(whole, "0");
    lxw_format *decimal = workbook_add_format(book.wb);
    format_set_num_format(decimal, "#,##0.00");
    lxw_format *date = workbook_add_format(book.wb);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format *dateTime = workbook_add_format(book.wb);
    format_set_num_format(dateTime, "dd/mm/yyyy hh:mm");
    lxw_format *time = workbook_add_format(book.wb);
    format_set_num_format(time, "hh:mm");

    QList<CellKind> kinds;
    for (int c = 0; c < columns.size(); ++c) {
        const TFieldInfo &f = source.fields()[columns[c]];
        kinds << KindOf(f);
        // The width is the larger of the label length and the field's effective width, plus 2,
        // held between 6 and 60: label "Descrição" (9) with width 4 gives 11.
        const double width = qBound(6, qMax(int(f.label().size()), f.effectiveWidth()) + 2, 60);
        lxw_format *colFormat = nullptr;
        switch (kinds.last()) {
        case CellKind::Whole: colFormat = whole; break;
        case CellKind::Decimal: colFormat = decimal; break;
        case CellKind::Date: colFormat = date; break;
        case CellKind::DateTime: colFormat = dateTime; break;
        case CellKind::Time: colFormat = time; break;
        default: break;
        }
        // Text and boolean columns get no format (nullptr) and keep the sheet's default.
        Check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width, colFormat), path);
    }
    for (int c = 0; c < columns.size(); ++c)
        Check(worksheet_write_string(ws, 0, lxw_col_t(c), source.fields()[columns[c]].label().toUtf8().constData(), header), path);

    for (int r = 0; r < rows; ++r) {
        const lxw_row_t row = lxw_row_t(r + 1);
        for (int c = 0; c < columns.size(); ++c) {
            const QVariant v = source.value(r, columns[c]);
            // A null value leaves the cell empty rather than writing zero or an empty string.
            if (DbIsNull(v))
                continue;
            const lxw_col_t col = lxw_col_t(c);
            switch (kinds[c]) {
            case CellKind::Whole:
                Check(worksheet_write_number(ws, row, col, double(DbToInt64(v)), whole), path);
                break;
            case CellKind::Decimal:
                Check(worksheet_write_number(ws, row, col, DbToDouble(v), decimal), path);
                break;
            case CellKind::Date: case CellKind::DateTime: case CellKind::Time: {
                const QDateTime dt = DbToDateTime(v);
                // A value that does not convert to a valid date-time also leaves the cell empty.
                if (!dt.isValid())
                    break;
                lxw_datetime x = ExcelDateTime(dt);
                lxw_format *fmt = kinds[c] == CellKind::Date ? date : kinds[c] == CellKind::Time ? time : dateTime;
                if (kinds[c] == CellKind::Time)
                    x.year = 0, x.month = 0, x.day = 0;   // a time of day alone
                Check(worksheet_write_datetime(ws, row, col, &x, fmt), path);
                break;
            }
            case CellKind::Boolean:
                Check(worksheet_write_boolean(ws, row, col, DbToBool(v) ? 1 : 0, nullptr), path);
                break;
            case CellKind::Text:
                // Uses the source's display text, not the raw value, so the sheet shows the same
                // text as the list.
                Check(worksheet_write_string(ws, row, col, source.displayText(r, columns[c]).toUtf8().constData(), nullptr), path);
                break;
            }
        }
    }
    // The filter spans row 0 to the last data row; qMax(rows, 1) keeps one row under the header
    // when there are no records, and with no visible columns the filter is skipped because the
    // last column would be -1.
    if (!columns.isEmpty())
        Check(worksheet_autofilter(ws, 0, 0, lxw_row_t(qMax(rows, 1)), lxw_col_t(columns.size() - 1)), path);
    worksheet_freeze_panes(ws, 1, 0);

    // Detaches the workbook from the guard and then checks close's result, which is when the file
    // itself is written.
    lxw_workbook *wb = book.wb;
    book.wb = nullptr;
    Check(workbook_close(wb), path);
}

QString ExportarParaExcel(const TListSource &source, const QString &name)
{
    // The safe name is used only for the file; the raw name goes to WriteXlsx, where SheetName
    // cleans it for the sheet.
    const QString fileName = SafeFileName(name);
    // A template of the table in the work folder belongs to a spreadsheet program's
    // automation; the export writes its own sheet and says so in the log.
    if (!AppState.NetFileDir.isEmpty())
        for (const QString &ext : {QStringLiteral(".xlt"), QStringLiteral(".xltx")})
            if (const QString t = QDir(AppState.NetFileDir).filePath(fileName + ext); QFileInfo::exists(t))
                LogLine(LogLevel::Info, QStringLiteral("modelo de planilha ignorado na exportação: ") + QDir::toNativeSeparators(t));

    QDir folder(QDir(ProgramTempDir()).filePath(QStringLiteral("Planilhas")));
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        RaiseUserError(QStringLiteral("não foi possível criar a pasta \"%1\".").arg(QDir::toNativeSeparators(folder.path())));
    // Limits the folder to the owner.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An earlier export of the same table that is still open elsewhere keeps its file.
    QString path = folder.filePath(fileName + QStringLiteral(".xlsx"));
    // When "X.xlsx" exists and cannot be removed, tries "X (2).xlsx", "X (3).xlsx" and so on until
    // a name is free or its old file is removed.
    for (int n = 2; QFileInfo::exists(path) && !QFile::remove(path); ++n)
        path = folder.filePath(QStringLiteral("%1 (%2).xlsx").arg(fileName).arg(n));

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // On any exception the cursor is restored and the partial file removed before the error is
    // passed on.
    try {
        WriteXlsx(source, path, name);
    } catch (...) {
        QGuiApplication::restoreOverrideCursor();
        QFile::remove(path);
        throw;
    }
    QGuiApplication::restoreOverrideCursor();
    // The written file is left readable and writable by its owner only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file the desktop cannot open only produces a warning; the path is returned either way.
    if (Opener())
        Opener()(path);
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        Interaction::current().message(
            QStringLiteral("A planilha foi gravada em \"%1\", mas não há programa para abri-la.").arg(QDir::toNativeSeparators(path)),
            Interaction::Icon::Warning);
    return path;
}

QString ExportarParaExcel(TDataSet *dataSet, const QString &name)
{
    // The data-set and record-set overloads only wrap their argument in a TListSource.
    return ExportarParaExcel(TListSource(dataSet), name);
}

QString ExportarParaExcel(TRecordSet *recordSet, const QString &name)
{
    return ExportarParaExcel(TListSource(recordSet), name);
}
