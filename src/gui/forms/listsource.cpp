/*
 * Turns stored field values into the text the forms show and gives the listing the rows of a
 * record set or a query by row number. A record set brings its own field list. For a query, the
 * constructor builds one field per column from its declared type; when the engine reports only
 * text, the type comes from scanning the column's values. displayText applies FieldDisplayText to
 * value(). orderLabels turns the record set's order string into field labels.
 */
#include "gui/forms/listsource.h"

#include "core/db/dataset.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// Built once on first use; every number below is formatted with this locale's decimal and group
// separators.
const QLocale &Brazil()
{
    static const QLocale br(QLocale::Portuguese, QLocale::Brazil);
    return br;
}

// A column the engine reports as text: a type from what it holds, when every value that is
// not NULL is a number (SQLite keeps a number of a "money" or "decimal" column as one) or
// reads as a date; text otherwise.
TFieldType TypeFromValues(const TDataSet *ds, int column)
{
    // Group 1 is the optional time part after a space or "T": hh:mm, then optionally :ss and a
    // fraction.
    static const QRegularExpression dateTime(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$)"));
    // Each flag starts true and is cleared by the first value that rules it out; any records
    // whether a non-NULL value was seen at all.
    bool any = false, allInt = true, allNumber = true, allDate = true, anyTime = false;
    for (int r = 0; r < ds->recordCount(); ++r) {
        const QVariant v = ds->rowValue(r, column);
        if (DbIsNull(v))
            continue;
        any = true;
        switch (v.metaType().id()) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
            allDate = false;
            break;
        case QMetaType::Double: case QMetaType::Float:
            allInt = false;
            allDate = false;
            break;
        // Any other type, text included, rules out a number. A date-shaped text whose time part is
        // not midnight marks the column as holding times.
        default: {
            allInt = allNumber = false;
            const QRegularExpressionMatch m = dateTime.match(v.toString());
            if (!m.hasMatch())
                allDate = false;
            else if (m.capturedLength(1) > 0 && !v.toString().mid(10).trimmed().startsWith(QLatin1String("00:00:00")))
                anyTime = true;
            break;
        }
        }
        // Neither a number nor a date is still possible, so the remaining rows are not read.
        if (!allNumber && !allDate)
            return ftString;
    }
    // An empty column, or one that is all NULL, stays text.
    if (!any)
        return ftString;
    if (allNumber)
        return allInt ? ftLargeint : ftFloat;
    // Only reached with allDate still true, because a value that ruled out both kinds would have
    // returned above.
    return anyTime ? ftDateTime : ftDate;
}

TFieldType TypeOfColumn(const TDataSet *ds, int column)
{
    // The declared type decides when it maps to a field type; anything else, text included, falls
    // through to the value scan.
    switch (ds->fieldType(column).id()) {
    case QMetaType::Bool: return ftBoolean;
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::UChar:
    case QMetaType::SChar: return ftSmallint;
    case QMetaType::Int: case QMetaType::UInt: return ftInteger;
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double: case QMetaType::Float: return ftFloat;
    case QMetaType::QDate: return ftDate;
    case QMetaType::QTime: return ftTime;
    case QMetaType::QDateTime: return ftDateTime;
    case QMetaType::QByteArray: return ftBlob;
    default: break;
    }
    return TypeFromValues(ds, column);
}

// The decimals and the thousands separators of a display format such as ",0.00" or "#,##0.000".
bool ParseNumberFormat(const QString &format, int &decimals, bool &thousands)
{
    if (format.isEmpty())
        return false;
    const int dot = format.indexOf(QLatin1Char('.'));
    decimals = 0;
    if (dot >= 0)
        for (int i = dot + 1; i < format.size() && (format[i] == QLatin1Char('0') || format[i] == QLatin1Char('#')); ++i)
            ++decimals;
    thousands = format.left(dot < 0 ? format.size() : dot).contains(QLatin1Char(','));
    return true;
}

// A value that converts to a 64-bit integer prints as that integer. Otherwise the double is cast,
// dropping its fraction toward zero, so -3.9 prints -3.
QString WholeNumberText(const QVariant &v)
{
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return QString::number(n);
    const double d = DbToDouble(v);
    return QString::number(qint64(d));
}

} // namespace

QString FieldDisplayText(const TFieldInfo &f, const QVariant &v)
{
    if (DbIsNull(v))
        return QString();
    const QLocale &br = Brazil();
    int decimals = 0;
    bool thousands = false;
    switch (f.type) {
    case ftBoolean:
        return DbToBool(v) ? QStringLiteral("Sim") : QStringLiteral("Não");
    case ftFloat: case ftCurrency: case ftBCD: {
        const double d = DbToDouble(v);
        if (ParseNumberFormat(f.displayFormat, decimals, thousands)) {
            // The locale puts in group separators, so they are stripped when the format has no
            // ',': 1234.5 with "0.00" gives "1234,50", and with ",0.00" gives "1.234,50".
            QString s = br.toString(d, 'f', decimals);
            if (!thousands)
                s.remove(br.groupSeparator());
            return s;
        }
        if (f.type == ftCurrency)
            return br.toString(d, 'f', 2).remove(br.groupSeparator());
        if (f.type == ftBCD && f.scale > 0)
            return br.toString(d, 'f', f.scale).remove(br.groupSeparator());
        // Without a format, 15 significant digits with the shortest form ('g') and no grouping.
        return br.toString(d, 'g', 15).remove(br.groupSeparator());
    }
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        // Whole numbers with a format go through a double so that a format such as "#,##0" can
        // group them.
        if (ParseNumberFormat(f.displayFormat, decimals, thousands)) {
            QString s = br.toString(DbToDouble(v), 'f', decimals);
            if (!thousands)
                s.remove(br.groupSeparator());
            return s;
        }
        return WholeNumberText(v);
    case ftDate:
        return DbToDateTime(v).date().toString(QStringLiteral("dd/MM/yyyy"));
    case ftTime:
        return DbToDateTime(v).time().toString(QStringLiteral("hh:mm"));
    case ftDateTime: {
        const QDateTime dt = DbToDateTime(v);
        // A date-time at exactly midnight shows as the date alone.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    }
    case ftBlob: case ftGraphic: case ftBytes: case ftVarBytes:
        return QStringLiteral("(binário)");
    default:
        break;
    }
    // Text: one line (a memo's line breaks would break the grid).
    QString s = DbToText(v);
    // "\r\n" is replaced first so that a Windows line break becomes one blank, not two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

TListSource::TListSource(TRecordSet *recordSet) : m_recordSet(recordSet)
{
    if (recordSet)
        m_fields = recordSet->fields();
}

TListSource::TListSource(TDataSet *dataSet) : m_dataSet(dataSet)
{
    if (!dataSet)
        return;
    for (int c = 0; c < dataSet->fieldCount(); ++c) {
        TFieldInfo f;
        // A query has no labels or SQL aliases, so the column name serves as both.
        f.name = f.sqlName = dataSet->fieldNames().at(c);
        f.type = TypeOfColumn(dataSet, c);
        f.alignment = f.isNumeric() ? Qt::AlignRight : Qt::AlignLeft;
        if (f.type == ftString) {
            // The widest text it holds, within the listing's bounds of a text column.
            int widest = 1;
            for (int r = 0; r < dataSet->recordCount(); ++r)
                widest = qMax(widest, int(FieldDisplayText(f, dataSet->rowValue(r, c)).size()));
            f.displayWidth = qMin(60, qMax(widest, int(f.name.size())));
        }
        m_fields.append(f);
    }
}

// Only one pointer is set by either constructor; the QPointer reads null once its object is
// destroyed.
QObject *TListSource::object() const
{
    if (m_recordSet)
        return m_recordSet.data();
    return m_dataSet.data();
}

// A destroyed or absent source counts as having no rows.
int TListSource::recordCount() const
{
    if (m_recordSet)
        return m_recordSet->recordCount();
    if (m_dataSet)
        return m_dataSet->recordCount();
    return 0;
}

QVariant TListSource::value(int row, int field) const
{
    if (m_recordSet)
        return m_recordSet->rowValue(row, field);
    if (m_dataSet)
        return m_dataSet->rowValue(row, field);
    return QVariant();
}

QString TListSource::displayText(int row, int field) const
{
    return FieldDisplayText(m_fields.at(field), value(row, field));
}

// Lookups come only from a record set; a query's fields are never lookups.
QString TListSource::lookupText(int row, int field) const
{
    if (!m_recordSet || !m_fields.at(field).isLookup())
        return QString();
    return m_recordSet->lookupText(m_fields.at(field).name, value(row, field));
}

// Splits the order on ';', drops a trailing " ASC" or " DESC" in any case, and maps each name to
// its field's label. A name with no field keeps its raw text: "nome DESC; codigo" gives the labels
// of nome and codigo.
QStringList TListSource::orderLabels() const
{
    QStringList labels;
    if (!m_recordSet)
        return labels;
    for (QString part : m_recordSet->order().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        part = part.trimmed();
        if (part.endsWith(QLatin1String(" DESC"), Qt::CaseInsensitive))
            part.chop(5);
        else if (part.endsWith(QLatin1String(" ASC"), Qt::CaseInsensitive))
            part.chop(4);
        part = part.trimmed();
        const TFieldInfo *f = m_recordSet->fieldInfo(part);
        labels << (f ? f->label() : part);
    }
    return labels;
}
