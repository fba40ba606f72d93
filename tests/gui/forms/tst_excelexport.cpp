// The spreadsheet export of a record set and of a query on SQLite and PostgreSQL: the file
// written is opened as the zip it is, and its sheet checked: the header row, the automatic
// filter over the data from A1, the number formats by field type ("0" for whole numbers,
// "#,##0.00" for decimals and money), dates as spreadsheet dates, the file's name and
// permissions, and that the desktop's program is asked to open it.
#include "dbfixture.h"

#include "core/db/appstate.h"
#include "core/db/recordset.h"
#include "core/util/errors.h"
#include "gui/forms/excelexport.h"
#include "gui/forms/listsource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs one statement, binding values to its "?" placeholders in order.
void Exec(EngineDb &db, const QString &sql, const QVariantList &values = {})
{
    TCommand c(db.conn());
    c.setSQL(sql);
    c.setParamValues(values);
    c.execute();
}

// Reads the first sheet of an .xlsx with Python's zipfile: every cell as
// {"v": value, "t": type, "f": its number format} and the automatic filter's range.
QJsonObject ReadSheet(const QString &path)
{
    // The Python script opens the .xlsx as a zip. Each cell's style index is mapped through
    // cellXfs to a numFmtId and then to the custom format code, or to the small built-in table, or
    // else to the bare id as text. Shared and inline strings are resolved, so every value arrives
    // as text or null.
    static const char *script = R"PY(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
styles = ET.fromstring(z.read('xl/styles.xml'))
builtin = {0: 'General', 1: '0', 2: '0.00', 3: '#,##0', 4: '#,##0.00', 14: 'mm-dd-yy', 22: 'm/d/yy h:mm'}
custom = {int(n.get('numFmtId')): n.get('formatCode') for n in styles.findall('m:numFmts/m:numFmt', ns)}
xfs = [int(x.get('numFmtId', 0)) for x in styles.findall('m:cellXfs/m:xf', ns)]
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns):
        shared.append(''.join(t.text or '' for t in si.iter('{%s}t' % ns['m'])))
sheet = ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
cells = {}
for c in sheet.iter('{%s}c' % ns['m']):
    t = c.get('t', 'n')
    fid = xfs[int(c.get('s', 0))]
    v = c.find('m:v', ns)
    if t == 's':
        value = shared[int(v.text)]
    elif t == 'inlineStr':
        value = ''.join(x.text or '' for x in c.iter('{%s}t' % ns['m']))
    else:
        value = v.text if v is not None else None
    cells[c.get('r')] = {'v': value, 't': t, 'f': custom.get(fid, builtin.get(fid, str(fid)))}
af = sheet.find('m:autoFilter', ns)
print(json.dumps({'cells': cells, 'autofilter': af.get('ref') if af is not None else None}))
)PY";
    QProcess p;
    // The file's path is argv[1]. A run over 30 seconds or a non-zero exit gives an object holding
    // only "error" with Python's stderr; output that is not a JSON object gives an empty object.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QJsonObject{{QStringLiteral("error"), QString::fromUtf8(p.readAllStandardError())}};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString Cell(const QJsonObject &sheet, const QString &ref, const char *what = "v")
{
    // A missing cell or key gives an empty string, as does a null value such as an empty cell.
    return sheet.value(QStringLiteral("cells")).toObject().value(ref).toObject().value(QLatin1String(what)).toString();
}

// Days since 30/12/1899: the spreadsheet's serial of a date.
QString Serial(const QDate &d) { return QString::number(QDate(1899, 12, 30).daysTo(d)); }

// Replaces the desktop opener with one that only records the path, so no program is launched. The
// destructor installs an empty function.
struct OpenerScope {
    QStringList opened;
    OpenerScope()
    {
        SetSpreadsheetOpener([this](const QString &path) { opened << path; });
    }
    ~OpenerScope() { SetSpreadsheetOpener({}); }
};

void CreateSales(EngineDb &db)
{
    // On SQLite the date is held as 23-character text, which is why recordSet forces the Data
    // field to ftDateTime there.
    const QString stamp = db.pick(QStringLiteral("VARCHAR(23)"), QStringLiteral("TIMESTAMP(3)"));
    Exec(db, QStringLiteral("CREATE TABLE Vendas (Código INTEGER NOT NULL PRIMARY KEY, Produto VARCHAR(30), "
                            "Quantidade FLOAT, Valor NUMERIC(12,2), Data %1, Oculto INTEGER)").arg(stamp));
    // Three rows bound as 18 values. Row 3 is NULL in every column but Código and Oculto, which
    // gives the empty cells checked later.
    Exec(db, QStringLiteral("INSERT INTO Vendas (Código, Produto, Quantidade, Valor, Data, Oculto) VALUES "
                            "(?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?)"),
         {1, QStringLiteral("Pão de queijo"), 2.5, 1234.56, QStringLiteral("2025-03-05 00:00:00.000"), 9,
          2, QStringLiteral("Café"), 1.0, 7.25, QStringLiteral("2025-03-06 12:30:00.000"), 9,
          3, QVariant(), QVariant(), QVariant(), QVariant(), 9});
}

} // namespace

class TstExcelExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("python3 is needed to read the written file");
    }

    void recordSet_data() { AddEngines(); }
    void recordSet()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_xlsx_rs"));
        CreateSales(db);
        QTemporaryDir temp;
        // TempDir is redirected only for the export and restored right after it, before any check,
        // so a failed check cannot leave it pointing at the removed folder.
        const QString keepTemp = AppState.TempDir;
        AppState.TempDir = temp.path();
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Vendas"));
        rs.open();
        rs.fieldByName(QStringLiteral("Valor")).displayLabel = QStringLiteral("Valor (R$)");
        // With Oculto hidden, five columns are written: the filter spans A1:E4, one header row and
        // three data rows, and F1 stays empty.
        rs.fieldByName(QStringLiteral("Oculto")).visible = false;
        if (db.sqlite())   // the text column holds date-times
            rs.fieldByName(QStringLiteral("Data")).type = ftDateTime;

        OpenerScope opener;
        // The name "Vendas/Dia" must give the file Vendas_Dia.xlsx inside TempDir, with the slash
        // replaced.
        const QString path = ExportarParaExcel(&rs, QStringLiteral("Vendas/Dia"));
        AppState.TempDir = keepTemp;
        QCOMPARE(opener.opened, QStringList{path});
        QVERIFY2(path.endsWith(QLatin1String("/Vendas_Dia.xlsx")), qPrintable(path));
        QVERIFY(path.startsWith(temp.path()));
        // Neither group nor others may read the file.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

        const QJsonObject sheet = ReadSheet(path);
        QVERIFY2(!sheet.contains(QLatin1String("error")), qPrintable(sheet.value(QLatin1String("error")).toString()));
        // The header: the labels of the visible fields; the hidden one is not exported.
        QCOMPARE(Cell(sheet, QStringLiteral("D1")), QStringLiteral("Valor (R$)"));
        QVERIFY(Cell(sheet, QStringLiteral("B1")).compare(QLatin1String("Produto"), Qt::CaseInsensitive) == 0);
        QVERIFY(Cell(sheet, QStringLiteral("F1")).isEmpty());
        QCOMPARE(sheet.value(QLatin1String("autofilter")).toString(), QStringLiteral("A1:E4"));
        // Whole numbers "0", decimals "#,##0.00", dates as serial numbers.
        QCOMPARE(Cell(sheet, QStringLiteral("A2")), QStringLiteral("1"));
        QCOMPARE(Cell(sheet, QStringLiteral("A2"), "f"), QStringLiteral("0"));
        QCOMPARE(Cell(sheet, QStringLiteral("B2")), QStringLiteral("Pão de queijo"));
        QCOMPARE(Cell(sheet, QStringLiteral("C2"), "f"), QStringLiteral("#,##0.00"));
        QCOMPARE(Cell(sheet, QStringLiteral("C2")).toDouble(), 2.5);
        QCOMPARE(Cell(sheet, QStringLiteral("D2"), "f"), QStringLiteral("#,##0.00"));
        QCOMPARE(Cell(sheet, QStringLiteral("D2")).toDouble(), 1234.56);
        QCOMPARE(Cell(sheet, QStringLiteral("E2")).toDouble(), Serial(QDate(2025, 3, 5)).toDouble());
        // 12:30 is half a day plus 30 minutes, and 30 minutes is 1/48 of a day.
        QCOMPARE(Cell(sheet, QStringLiteral("E3")).toDouble(), Serial(QDate(2025, 3, 6)).toDouble() + 0.5 + 1.0 / 48);
        QVERIFY(Cell(sheet, QStringLiteral("E2"), "f").startsWith(QLatin1String("dd/mm/yyyy")));
        // NULLs stay empty cells.
        QVERIFY(!sheet.value(QStringLiteral("cells")).toObject().contains(QStringLiteral("B4")));
        QCOMPARE(Cell(sheet, QStringLiteral("A4")), QStringLiteral("3"));
    }

    // A query: columns by name, types from the engine or from the values.
    void query_data() { AddEngines(); }
    void query()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_xlsx_q"));
        CreateSales(db);
        TDataSet ds(db.conn());
        // :p1 is bound to 3, so rows 1 and 2 come back and the filter spans A1:C3.
        ds.setSQL(QStringLiteral("SELECT Código, Produto, Valor FROM Vendas WHERE Código < :p1 ORDER BY Código"));
        ds.setParamValues({3});
        ds.open();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("q.xlsx"));
        WriteXlsx(TListSource(&ds), path, QStringLiteral("Consulta"));
        const QJsonObject sheet = ReadSheet(path);
        QVERIFY2(!sheet.contains(QLatin1String("error")), qPrintable(sheet.value(QLatin1String("error")).toString()));
        QCOMPARE(sheet.value(QLatin1String("autofilter")).toString(), QStringLiteral("A1:C3"));
        QVERIFY(Cell(sheet, QStringLiteral("A1")).compare(QStringLiteral("Código"), Qt::CaseInsensitive) == 0);
        QCOMPARE(Cell(sheet, QStringLiteral("A3"), "f"), QStringLiteral("0"));
        QCOMPARE(Cell(sheet, QStringLiteral("C3"), "f"), QStringLiteral("#,##0.00"));
        QCOMPARE(Cell(sheet, QStringLiteral("C3")).toDouble(), 7.25);
        QCOMPARE(Cell(sheet, QStringLiteral("B3")), QStringLiteral("Café"));
    }

    // No rows: the header and a filter over it; a folder that cannot be written is said.
    void emptyAndUnwritable()
    {
        EngineDb db(QString::fromLatin1(TestDb::kSqlite), QString());
        CreateSales(db);
        TDataSet ds(db.conn());
        ds.setSQL(QStringLiteral("SELECT Código, Produto FROM Vendas WHERE Código < 0"));
        ds.open();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazio.xlsx"));
        // With no rows the filter still spans two rows, A1:B2: the header and one empty row below
        // it.
        WriteXlsx(TListSource(&ds), path, QStringLiteral("Vazio"));
        const QJsonObject sheet = ReadSheet(path);
        QCOMPARE(sheet.value(QLatin1String("autofilter")).toString(), QStringLiteral("A1:B2"));
        QVERIFY(Cell(sheet, QStringLiteral("B1")).compare(QLatin1String("Produto"), Qt::CaseInsensitive) == 0);
        // The folder does not exist, so writing must fail with EBrenvo.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, WriteXlsx(TListSource(&ds), dir.filePath(QStringLiteral("no/such/x.xlsx")), QStringLiteral("X")));
    }
};

QTEST_MAIN(TstExcelExport)
#include "tst_excelexport.moc"
