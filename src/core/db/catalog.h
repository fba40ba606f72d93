#pragma once
// Catalogue utilities on the default connection, each working on SQLite and PostgreSQL:
//
//   FieldsExist(table, "A;B")     true when the table (or view) has every field (names
//                                 compared without regard to case); false when one is
//                                 missing or the table cannot be read.
//   ProcedureExists(name, v0)     a stored procedure or function of that name
//                                 (PostgreSQL); SQLite has none.
//   ReferencingColumns(table, list)  appends "schema.table;column" for every foreign key
//                                 column that refers to the table.
//   QueryToText(sql, params, rowSep, fieldSep, withHeader)  a result as text (characters
//                                 below 32 become "~", an empty value "<NULL>");
//                                 DataSetRowToText(ds, fieldSep) the current row.
//   PrimaryKeyOf(table)           {table, "K1;K2"}; empty fields when there is no key.
//   UniqueFieldValue(table, field, base)  base, base.B ... base.W, base.24, base.25 ...:
//                                 the first value not yet stored in the field.
//   PrepareTempTable(ds)          a scratch table on the scratch SQLite connection: the
//                                 dataset's sql() names it ("temp_" + 9 random characters
//                                 when empty, written back); created from the field
//                                 definitions (or persistent fields) and indexFieldNames
//                                 as primary key, or emptied when it exists.
//   OpenTempDataSet(ds) / CloseTempDataSet(ds)  counted scratch connection + table +
//                                 open, and the reverse.
//   DataSetTable(ds)              the table a dataset reads (SqlFromTable of its text).
// Table and field names given to these functions must be plain identifiers (sqltext.h).
#include <QString>
#include <QStringList>
#include <QVariant>

class TDataSet;
struct TFieldDef;

bool FieldsExist(const QString &table, const QString &fields);
bool ProcedureExists(const QString &name, bool variantZero = false);
void ReferencingColumns(const QString &table, QStringList &list);
QString QueryToText(const QString &sql, const QVariantList &params = QVariantList(),
                    const QString &rowSeparator = QStringLiteral("\n"), const QString &fieldSeparator = QStringLiteral(";"),
                    bool withHeader = false);
QString DataSetRowToText(const TDataSet *ds, const QString &fieldSeparator = QStringLiteral(";"));

struct TPrimaryKey {
    QString table;
    QString fields;   // "K1;K2"
};
TPrimaryKey PrimaryKeyOf(const QString &table);
QString UniqueFieldValue(const QString &table, const QString &field, const QString &base);

// The SQLite column type of a scratch field (the original's Jet type table mapped).
QString ScratchColumnType(const TFieldDef &def, bool fromDefinitions);
void PrepareTempTable(TDataSet *ds);
void OpenTempDataSet(TDataSet *ds);
void CloseTempDataSet(TDataSet *ds);

QString DataSetTable(const TDataSet *ds);
