#pragma once
// The export of a record set or a query to a spreadsheet: an .xlsx file with a header row
// (the fields' labels), an automatic filter over the data from A1, whole numbers in the
// format "0", decimals and money in "#,##0.00", dates as spreadsheet dates and booleans as
// booleans. The file is written in the program's temporary folder, named after the table
// (owner-only), and opened with the desktop's default program for spreadsheets.
#include <QString>
#include <functional>

class TDataSet;
class TRecordSet;
class TListSource;

// Writes the export and opens it; returns the file written. A record set exports its
// visible fields, a query every column. Raises a user error when the file cannot be
// written.
QString ExportarParaExcel(TDataSet *dataSet, const QString &name);
QString ExportarParaExcel(TRecordSet *recordSet, const QString &name);
QString ExportarParaExcel(const TListSource &source, const QString &name);

// Writes the .xlsx only (no opening, no wait cursor) into `path`.
void WriteXlsx(const TListSource &source, const QString &path, const QString &sheetName);

// The function that opens a written export (default: QDesktopServices::openUrl). Tests
// replace it so that nothing is launched; an empty function restores the default.
void SetSpreadsheetOpener(std::function<void(const QString &path)> opener);
