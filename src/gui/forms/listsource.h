#pragma once
// What the table listing and the spreadsheet export read: the rows of an editable record
// set (TRecordSet) or of a query (TDataSet), seen by row number, so that neither moves the
// data set's current record (bound controls never see the walk, and there is nothing to
// put back afterwards).
//
// The fields of a record set are its own (labels, widths, alignment, display formats,
// lookups, the visible flag). A query has no field metadata: each column gets its name
// as label, and a type from the column's declared type, or, for a column the engine
// reports as text (SQLite reports what a column holds, not what it is), from the values it
// holds when every one of them is a number or a date.
#include "core/db/recordset.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class TDataSet;

class TListSource {
public:
    explicit TListSource(TRecordSet *recordSet);
    explicit TListSource(TDataSet *dataSet);

    TRecordSet *recordSet() const { return m_recordSet; }
    TDataSet *dataSet() const { return m_dataSet; }
    // The record set or the query, for signals and ownership checks.
    QObject *object() const;

    // Every field (visible or not) in field order.
    const QList<TFieldInfo> &fields() const { return m_fields; }
    int recordCount() const;
    // The stored value of field `field` in row `row` (0-based); invalid for NULL.
    QVariant value(int row, int field) const;
    // The value as the forms show it (FieldDisplayText).
    QString displayText(int row, int field) const;
    // For a lookup field: the shown text of the row's key; empty otherwise.
    QString lookupText(int row, int field) const;
    // The labels of the fields the program ordered the rows by (setOrder); empty when the
    // rows come in their natural (key or query) order.
    QStringList orderLabels() const;

private:
    QPointer<TRecordSet> m_recordSet;
    QPointer<TDataSet> m_dataSet;
    QList<TFieldInfo> m_fields;
};

// A value as a form shows it: booleans "Sim"/"Não"; money with two decimals; a number
// with a display format (",0.00": thousands separators when it holds ",", as many decimals
// as zeros after the ".") by that format, other decimals as they read; dates
// "dd/MM/yyyy", date-times "dd/MM/yyyy hh:mm" (the date alone at midnight), times "hh:mm";
// whole numbers without separators. NULL is empty.
QString FieldDisplayText(const TFieldInfo &field, const QVariant &value);
