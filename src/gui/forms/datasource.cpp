/*
 * Ties form controls to the fields of a TRecordSet and shows that record set in a grid.
 * TDataSource keeps a list of bindings (control, field name, and for fixed lists the items and
 * their values). show() puts the record's value into a control, and write() reads the control back
 * into the record. Line edits write on editingFinished, combos on activation, check boxes on
 * click, and multi-line text on focus loss or in updateRecord. The record set's dataChanged and
 * stateChanged signals re-show the affected bindings. TDBGrid shows the rows through
 * TRecordSetModel and keeps its current row and the record set's current record in step, with
 * m_moving stopping each side's update from feeding back into the other.
 */
#include "gui/forms/datasource.h"

#include "core/db/connection.h"
#include "core/db/fieldinput.h"
#include "core/db/sqltext.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// A single opener is shared by every TDataSource in the process. It is kept in a function-local
// static, so it exists on first use. setLookupOpener replaces it, and F9 on a lookup combo calls
// it.
TDataSource::LookupOpener &OpenerSlot()
{
    static TDataSource::LookupOpener opener;
    return opener;
}

// Gives the input kind that the numeric and date parsers take. Any other type (text, boolean,
// blobs) gets nullopt, and controlValue then reads it as plain text.
std::optional<TInputKind> InputKindOf(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftWord: return TInputKind::Smallint;
    case ftInteger: case ftAutoInc: return TInputKind::Integer;
    case ftLargeint: return TInputKind::Largeint;
    case ftFloat: case ftBCD: return TInputKind::Float;
    case ftCurrency: return TInputKind::Currency;
    case ftDate: return TInputKind::Date;
    case ftTime: return TInputKind::Time;
    case ftDateTime: return TInputKind::DateTime;
    default: return std::nullopt;
    }
}

// The text of a value as an edit shows it for typing: numbers with a decimal comma and no
// thousands separators, dates as the date mask expects.
QString EditText(const TFieldInfo &f, const QVariant &v)
{
    // A null value shows as an empty edit.
    if (DbIsNull(v))
        return QString();
    switch (f.type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        return QString::number(DbToInt64(v));
    // Currency always gets 2 decimals, and a scaled float gets its scale: 1234.5 as currency
    // becomes "1234.50" and then "1234,50". An unscaled float uses up to 15 significant digits, so
    // 0.1 shows "0,1".
    case ftFloat: case ftBCD: case ftCurrency: {
        const double d = DbToDouble(v);
        QString t = f.type == ftCurrency || f.scale > 0 ? QString::number(d, 'f', f.type == ftCurrency ? 2 : f.scale)
                                                      : QString::number(d, 'g', 15);
        return t.replace(QLatin1Char('.'), QLatin1Char(','));
    }
    case ftDate: return DbToDateTime(v).date().toString(QStringLiteral("dd/MM/yyyy"));
    case ftTime: return DbToDateTime(v).time().toString(QStringLiteral("hh:mm"));
    // A value at midnight shows only its date, so it reads like a plain date field.
    case ftDateTime: {
        const QDateTime dt = DbToDateTime(v);
        return dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("dd/MM/yyyy"))
                                        : dt.toString(QStringLiteral("dd/MM/yyyy hh:mm"));
    }
    case ftBoolean: return DbToBool(v) ? QStringLiteral("Sim") : QStringLiteral("Não");
    default: return DbToText(v);
    }
}

// A masked edit with nothing typed shows only its literals: that is an empty text.
QString TypedText(const QLineEdit *e)
{
    // An edit with no mask returns its text as it is. A masked one counts as empty unless a letter
    // or digit was typed.
    const QString t = e->text();
    if (e->inputMask().isEmpty())
        return t;
    for (const QChar c : t)
        if (c.isLetterOrNumber())
            return t;
    return QString();
}

// pending compares trimmed texts, so leading or trailing spaces alone are not a change.
QString Normalised(const QString &s)
{
    return s.trimmed();
}

} // namespace

// Converts an edit mask written as "mask;save;blank" into Qt's input-mask syntax, and ignores the
// middle part. Example: "!99/99/0000;1;_" drops '!', turns each '9' (optional digit) into Qt's '0'
// and each '0' (required digit) into Qt's '9', and gives "00/00/9999;_". An empty mask gives an
// empty string, which leaves the edit unmasked.
QString QtInputMask(const QString &editMask)
{
    if (editMask.isEmpty())
        return QString();
    const QStringList parts = editMask.split(QLatin1Char(';'));
    const QString mask = parts.value(0);
    // The blank character is the first character of the third part. It is '_' when that part is
    // missing or empty.
    const QString blank = parts.size() >= 3 && !parts[2].isEmpty() ? parts[2].left(1) : QStringLiteral("_");
    QString out;
    bool escaped = false;
    for (const QChar c : mask) {
        // The character after a backslash stays a literal and is escaped again in Qt's form.
        if (escaped) {
            out += QLatin1Char('\\');
            out += c;
            escaped = false;
            continue;
        }
        switch (c.unicode()) {
        case '\\': escaped = true; break;
        case '9': out += QLatin1Char('0'); break;   // optional digit
        case '0': out += QLatin1Char('9'); break;   // required digit
        case 'L': out += QLatin1Char('A'); break;
        case 'l': out += QLatin1Char('a'); break;
        case 'A': out += QLatin1Char('N'); break;
        case 'a': out += QLatin1Char('n'); break;
        case 'C': out += QLatin1Char('X'); break;
        case 'c': out += QLatin1Char('x'); break;
        // '#', '>' and '<' are copied unchanged. '!' has no counterpart in Qt and is dropped.
        case '#': case '>': case '<': out += c; break;
        case '!': break;
        default:
            // A character with a meaning of its own in Qt's masks is a literal here.
            if (QStringLiteral("XxNnHhBbDd").contains(c))
                out += QLatin1Char('\\');
            out += c;
        }
    }
    return out + QLatin1Char(';') + blank;
}

// ---- the lookup combo ---------------------------------------------------------------------

TDBLookupCombo::TDBLookupCombo(QWidget *parent) : QComboBox(parent)
{
    // The user can only pick one of the loaded items, never type a key.
    setEditable(false);
}

// Fills the list with the lookup table's key (as item data) and result (as text), ordered by the
// result column, after an empty "no choice" item. The selected key is reselected afterwards. For a
// non-lookup field or with no connection the list stays empty. A key or result field not in the
// table's catalog throws EBrenvo.
void TDBLookupCombo::load(const TFieldInfo &field, TConnection *connection)
{
    m_field = field;
    // The key is read before clear(), which empties the list and loses the selection.
    const QVariant keep = keyValue();
    clear();
    if (!field.isLookup() || !connection)
        return;
    const TTableCatalog cat = ReadTableCatalog(connection, field.lookupTable);
    // Accepts either the field's name or its SQL name, case-insensitively, and always gives the
    // SQL name to quote.
    auto sqlName = [&](const QString &n) {
        for (const TFieldInfo &f : cat.fields)
            if (f.name.compare(n, Qt::CaseInsensitive) == 0 || f.sqlName.compare(n, Qt::CaseInsensitive) == 0)
                return f.sqlName;
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(n));
    };
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3")
                      .arg(QuoteSqlIdentifier(sqlName(field.lookupKeyField)), QuoteSqlIdentifier(sqlName(field.lookupResultField)),
                           QuoteSqlIdentifier(cat.table));
    // The condition is appended to the SQL exactly as written in the field definition.
    if (!field.lookupCondition.trimmed().isEmpty())
        sql += QStringLiteral(" WHERE ") + field.lookupCondition;
    sql += QStringLiteral(" ORDER BY 2");
    TDataSet ds(connection);
    ds.setSQL(sql);
    ds.open();
    // Item 0 has a null key, so a null key selects it and keyValue then reads null.
    addItem(QString(), QVariant());   // no choice
    for (int r = 0; r < ds.recordCount(); ++r)
        addItem(DbToText(ds.rowValue(r, 1)), ds.rowValue(r, 0));
    setKeyValue(keep);
}

QVariant TDBLookupCombo::keyValue() const
{
    return currentIndex() < 0 ? QVariant() : itemData(currentIndex());
}

// A null key always counts as held. Items marked NotOfferedRole (added by TDataSource::show for
// keys the list lacks) do not count, so checkLookupPartner still clears such a key.
bool TDBLookupCombo::contains(const QVariant &key) const
{
    if (DbIsNull(key))
        return true;
    for (int i = 0; i < count(); ++i)
        if (!DbIsNull(itemData(i)) && !itemData(i, NotOfferedRole).toBool() &&
            DbCompareValues(itemData(i), key, true, true, Qt::CaseSensitive) == 0)
            return true;
    return false;
}

// A missing key falls back to item 0 (the empty choice after load), or to -1 on an empty list, and
// returns false. Callers use that false to add or reload the key.
bool TDBLookupCombo::setKeyValue(const QVariant &key)
{
    if (DbIsNull(key)) {
        setCurrentIndex(count() > 0 ? 0 : -1);
        return true;
    }
    for (int i = 0; i < count(); ++i) {
        if (!DbIsNull(itemData(i)) && DbCompareValues(itemData(i), key, true, true, Qt::CaseSensitive) == 0) {
            setCurrentIndex(i);
            return true;
        }
    }
    setCurrentIndex(count() > 0 ? 0 : -1);
    return false;
}

// ---- the grid -------------------------------------------------------------------------------

TRecordSetModel::TRecordSetModel(TRecordSet *rs, QObject *parent) : QAbstractTableModel(parent), m_rs(rs)
{
    reset();
}

// Model column c shows field m_columns[c], and only visible fields get a column. Called at
// construction and by the grid when the row count no longer matches.
void TRecordSetModel::reset()
{
    beginResetModel();
    m_columns.clear();
    if (m_rs)
        for (int i = 0; i < m_rs->fields().size(); ++i)
            if (m_rs->fields()[i].visible)
                m_columns << i;
    endResetModel();
}

int TRecordSetModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_rs ? 0 : m_rs->recordCount();
}

int TRecordSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

// A lookup field shows the looked-up text instead of its key. Other fields use the edit text with
// line breaks turned into spaces, so a memo fits in one row.
QString TRecordSetModel::cellText(int row, int field) const
{
    const TFieldInfo &f = m_rs->fields()[field];
    const QVariant v = m_rs->rowValue(row, field);
    if (f.isLookup())
        return m_rs->lookupText(f.name, v);
    return EditText(f, v).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QVariant TRecordSetModel::data(const QModelIndex &index, int role) const
{
    if (!m_rs || !index.isValid() || index.column() >= m_columns.size())
        return QVariant();
    const int field = m_columns[index.column()];
    switch (role) {
    // A lookup that throws shows an empty cell instead of letting the exception leave the model.
    case Qt::DisplayRole:
        try {
            return cellText(index.row(), field);
        } catch (const EBrenvo &) {
            return QVariant();
        }
    case Qt::TextAlignmentRole: {
        const TFieldInfo &f = m_rs->fields()[field];
        return QVariant::fromValue((f.isLookup() ? Qt::AlignLeft : f.alignment) | Qt::AlignVCenter);
    }
    // recNo is 1-based and rows are 0-based. The current record gets the selection colour. The
    // others alternate, with row 0, 2, … in the lighter shade.
    case Qt::BackgroundRole:
        if (index.row() == m_rs->recNo() - 1)
            return TDBGrid::selectionColor();
        return index.row() % 2 ? TDBGrid::oddRowColor() : TDBGrid::evenRowColor();
    default:
        return QVariant();
    }
}

QVariant TRecordSetModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (role != Qt::DisplayRole || !m_rs)
        return QVariant();
    // Row numbers are shown 1-based, although the constructor hides the vertical header.
    if (o == Qt::Vertical)
        return section + 1;
    return section < m_columns.size() ? m_rs->fields()[m_columns[section]].label() : QVariant();
}

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent)
{
    // The grid is for moving between records: whole rows, one at a time, and no editing inside
    // cells.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    QFont bold = horizontalHeader()->font();
    bold.setBold(true);
    horizontalHeader()->setFont(bold);
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, selectionColor());
    // Selected rows keep the normal text colour, so they stay readable on the light selection
    // colour.
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    setPalette(pal);
}

QColor TDBGrid::selectionColor() { return QColor(0xFF, 0xE7, 0xA2); }   // 0xA2E7FF as BGR
QColor TDBGrid::oddRowColor() { return QColor(0xE6, 0xE6, 0xE6); }
QColor TDBGrid::evenRowColor() { return QColor(0xF5, 0xF5, 0xF5); }

// Replaces the model and sizes each column from the wider of its title and its field width,
// bounded between 40 pixels and 60 characters. With charW 7 and effectiveWidth 10 the data wants
// 77 pixels: a 50-pixel title gives 77, and a width of 100 is capped at 420. Then it connects the
// record set and selection signals.
void TDBGrid::setRecordSet(TRecordSet *rs)
{
    m_rs = rs;
    delete m_model;
    m_model = new TRecordSetModel(rs, this);
    setModel(m_model);
    const int charW = fontMetrics().averageCharWidth();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const TFieldInfo &f = rs->fields()[m_model->fieldOfColumn(c)];
        const int titleW = QFontMetrics(horizontalHeader()->font()).horizontalAdvance(f.label()) + 16;
        setColumnWidth(c, qBound(40, qMax(titleW, (f.effectiveWidth() + 1) * charW), 60 * charW));
    }
    // An empty field name means the whole record set changed. The model is rebuilt only when the
    // row count differs; otherwise every cell is repainted for the new values and the
    // current-record colour.
    connect(rs, &TRecordSet::dataChanged, this, [this](const QString &field) {
        if (field.isEmpty() && m_model && m_model->rowCount() != m_rs->recordCount())
            m_model->reset();
        followRecord();
        if (m_model)
            emit m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1, m_model->columnCount() - 1));
    });
    connect(rs, &TRecordSet::stateChanged, this, [this] { followRecord(); });
    // Moving the selection in the grid moves the record set. The check against recNo skips a row
    // that is already current. m_moving keeps followRecord's own setCurrentIndex from coming back
    // here.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex &cur) {
        if (m_moving || !m_rs || !cur.isValid() || cur.row() == m_rs->recNo() - 1)
            return;
        m_moving = true;
        try {
            m_rs->setRecNo(cur.row() + 1);   // posts a pending edit first
        } catch (const EBrenvo &e) {
            // The edit could not be written: stay on its row and say why.
            m_moving = false;
            // Puts the selection back on the record that stayed current.
            followRecord();
            Interaction::current().message(e.message(), Interaction::Icon::Error);
            return;
        }
        m_moving = false;
    });
    followRecord();
}

// Moves the grid to the record set's current record, keeping the current column (0 when there is
// none). It does nothing during a move or when recNo is out of range, for example 0 on an empty
// set, which gives row -1.
void TDBGrid::followRecord()
{
    if (!m_rs || !m_model || m_moving)
        return;
    const int row = m_rs->recNo() - 1;
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_moving = true;
    const int col = qMax(0, currentIndex().column());
    setCurrentIndex(m_model->index(row, col));
    m_moving = false;
}

// ---- the data source -------------------------------------------------------------------------

TDataSource::TDataSource(TRecordSet *rs, QObject *parent) : QObject(parent), m_rs(rs)
{
    // A state change re-shows every binding, passed on as an empty field name.
    if (rs) {
        connect(rs, &TRecordSet::dataChanged, this, &TDataSource::recordChanged);
        connect(rs, &TRecordSet::stateChanged, this, [this] { recordChanged(QString()); });
    }
}

void TDataSource::setLookupOpener(LookupOpener opener)
{
    OpenerSlot() = std::move(opener);
}

TDataSource::LookupOpener TDataSource::lookupOpener()
{
    return OpenerSlot();
}

// Shared first step of bind and bindValues. It resolves the field from the catalog (throwing for
// an unknown one) and gives BindField its label, type, required flag and an editing test. It also
// filters the control's keys and focus, and drops its bindings when the control is destroyed.
void TDataSource::tieToBehaviour(QWidget *control, const QString &field)
{
    if (m_rs)
        m_rs->readCatalog();
    const TFieldInfo *f = m_rs ? m_rs->fieldInfo(field) : nullptr;
    if (!f)
        throw EBrenvo(QStringLiteral("Campo \"%1\" não encontrado.").arg(field));
    TFieldBinding b;
    b.field = f->name;
    b.displayLabel = f->label();
    b.type = f->type;
    b.required = f->required;
    // The test holds a QPointer, so once the record set is deleted it reads "not editing" instead
    // of using a dangling pointer.
    QPointer<TRecordSet> rs = m_rs;
    b.editing = [rs] { return rs && rs->editing(); };
    BindField(control, b);
    control->installEventFilter(this);
    connect(control, &QObject::destroyed, this, [this, control] {
        // The loop also removes bindings whose control pointer has already become null.
        for (int i = m_bindings.size() - 1; i >= 0; --i)
            if (!m_bindings[i].control || m_bindings[i].control == control)
                m_bindings.removeAt(i);
    });
}

// The control's class decides how the field is shown and when it is written. The catalog's
// spelling of the field name is stored, so later lookups match however the caller wrote it.
void TDataSource::bind(QWidget *control, const QString &field)
{
    tieToBehaviour(control, field);
    Binding b;
    b.control = control;
    b.field = m_rs->fieldInfo(field)->name;
    const TFieldInfo &f = *m_rs->fieldInfo(field);
    if (auto *e = qobject_cast<QLineEdit *>(control)) {
        // Dates are typed free ("5", "5/4", "05/04/2025") and completed by the field's rule;
        // a mask is applied only when the form gives one.
        if (!f.editMask.isEmpty())
            e->setInputMask(QtInputMask(f.editMask));
        else if (f.size > 0 && f.type == ftString)
            e->setMaxLength(f.size);
        if (f.isNumeric())
            e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The value is written only when the typed text differs from the field's text. A text the
        // field cannot take emits fieldError for that edit and skips the lookup check.
        connect(e, &QLineEdit::editingFinished, this, [this, e] {
            if (Binding *bb = bindingOf(e); bb && pending(e)) {
                try {
                    write(*bb);
                } catch (const EBrenvo &ex) {
                    emit fieldError(e, ex.message());
                    return;
                }
                checkLookupPartner(e);
            }
        });
    } else if (auto *lk = qobject_cast<TDBLookupCombo *>(control)) {
        // The list is loaded once here. F9 reloads it when a chosen key is missing.
        lk->load(f, m_rs->connection());
        connect(lk, &QComboBox::activated, this, [this, lk] {
            if (Binding *bb = bindingOf(lk))
                write(*bb);
        });
    } else if (auto *cb = qobject_cast<QComboBox *>(control)) {
        // An editable combo offers the values already in the table. A non-editable one keeps the
        // items the form gave it.
        if (cb->isEditable())
            fillDistinctItems(cb, f);
        connect(cb, &QComboBox::activated, this, [this, cb] {
            if (Binding *bb = bindingOf(cb))
                write(*bb);
        });
        // Text typed into an editable combo is written when editing ends, but only if it differs.
        if (cb->isEditable())
            connect(cb->lineEdit(), &QLineEdit::editingFinished, this, [this, cb] {
                if (Binding *bb = bindingOf(cb); bb && pending(cb))
                    write(*bb);
            });
    } else if (auto *ck = qobject_cast<QCheckBox *>(control)) {
        connect(ck, &QCheckBox::clicked, this, [this, ck] {
            if (Binding *bb = bindingOf(ck))
                write(*bb);
        });
    } else if (qobject_cast<QPlainTextEdit *>(control) || qobject_cast<QTextEdit *>(control)) {
        // Written when left and before a post (updateRecord).
    } else {
        throw EBrenvo(QStringLiteral("Controle \"%1\" não pode ser ligado a um campo.").arg(control->objectName()));
    }
    m_bindings.append(b);
    show(m_bindings.last());
}

// Item i shows items[i] and stands for values[i]. show selects by value and controlValue returns
// the value at the current index, so a value that is not in the list selects nothing.
void TDataSource::bindValues(QComboBox *combo, const QString &field, const QStringList &items, const QVariantList &values)
{
    tieToBehaviour(combo, field);
    combo->clear();
    combo->addItems(items);
    Binding b;
    b.control = combo;
    b.field = m_rs->fieldInfo(field)->name;
    b.items = items;
    b.values = values;
    b.fixedList = true;
    connect(combo, &QComboBox::activated, this, [this, combo] {
        if (Binding *bb = bindingOf(combo))
            write(*bb);
    });
    m_bindings.append(b);
    show(m_bindings.last());
}

void TDataSource::bindGrid(TDBGrid *grid)
{
    grid->setRecordSet(m_rs);
    m_grids.append(grid);
}

void TDataSource::fillDistinctItems(QComboBox *combo, const TFieldInfo &f)
{
    // A free-text list offers the values the table already holds.
    if (!m_rs || m_rs->isMemory() || m_rs->catalog().table.isEmpty())
        return;
    TDataSet ds(m_rs->connection());
    const QString col = QuoteSqlIdentifier(f.sqlName);
    ds.setSQL(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL ORDER BY %1")
                  .arg(col, QuoteSqlIdentifier(m_rs->catalog().table)));
    ds.open();
    QStringList items;
    for (int r = 0; r < ds.recordCount(); ++r)
        items << DbToText(ds.rowValue(r, 0));
    // The list is sorted again as text, so numbers end up in text order: "10" comes before "9".
    items.sort();
    // The current text is kept across clear(), which would otherwise empty the edit.
    const QString keep = combo->currentText();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentText(keep);
}

void TDataSource::checkLookupPartner(QLineEdit *edit)
{
    // A code typed in an edit whose lookup list (bound to the same field, in the same
    // panel) does not hold it is cleared, and the list opens for a choice.
    Binding *b = bindingOf(edit);
    // Holding Shift while leaving the edit skips the check, and so does a record set that is not
    // editing.
    if (!b || !m_rs || !m_rs->editing() || (QApplication::keyboardModifiers() & Qt::ShiftModifier))
        return;
    const TFieldInfo *f = m_rs->fieldInfo(b->field);
    if (!f || f->readOnly)
        return;
    for (const Binding &other : std::as_const(m_bindings)) {
        auto *lk = qobject_cast<TDBLookupCombo *>(other.control.data());
        if (!lk || other.field.compare(b->field, Qt::CaseInsensitive) != 0 || lk->parentWidget() != edit->parentWidget())
            continue;
        // Only the first lookup combo found for the field in the same parent is tested.
        const QVariant v = m_rs->value(b->field);
        if (!DbIsNull(v) && lk->contains(v))
            return;
        m_rs->clearValue(b->field);
        // The popup opens only when focus is still on the edit (for example after Enter) or
        // nowhere. After Tab to another control the code is just cleared.
        if (!QApplication::focusWidget() || QApplication::focusWidget() == edit) {
            lk->setFocus();
            lk->showPopup();
        }
        return;
    }
}

// Removes every binding of the control and stops filtering its events.
void TDataSource::unbind(QWidget *control)
{
    for (int i = m_bindings.size() - 1; i >= 0; --i)
        if (m_bindings[i].control == control)
            m_bindings.removeAt(i);
    control->removeEventFilter(this);
}

// Linear search. The pointer returned points into m_bindings, so it is used before the list
// changes.
TDataSource::Binding *TDataSource::bindingOf(const QWidget *control)
{
    for (Binding &b : m_bindings)
        if (b.control == control)
            return &b;
    return nullptr;
}

const TDataSource::Binding *TDataSource::bindingOf(const QWidget *control) const
{
    for (const Binding &b : m_bindings)
        if (b.control == control)
            return &b;
    return nullptr;
}

QString TDataSource::fieldOf(const QWidget *control) const
{
    const Binding *b = bindingOf(control);
    return b ? b->field : QString();
}

// Field names are compared case-insensitively, and bindings whose control is gone are skipped.
QList<QWidget *> TDataSource::controlsOf(const QString &field) const
{
    QList<QWidget *> out;
    for (const Binding &b : m_bindings)
        if (b.control && b.field.compare(field, Qt::CaseInsensitive) == 0)
            out << b.control;
    return out;
}

QList<QWidget *> TDataSource::controls() const
{
    QList<QWidget *> out;
    for (const Binding &b : m_bindings)
        if (b.control)
            out << b.control;
    return out;
}

// Empty for an inactive record set or an unknown field.
QString TDataSource::fieldText(const QString &field) const
{
    if (!m_rs || !m_rs->active())
        return QString();
    const TFieldInfo *f = m_rs->fieldInfo(field);
    return f ? EditText(*f, m_rs->value(field)) : QString();
}

// m_showing makes write ignore any call made while a control is being set. An inactive record set
// shows every control as empty.
void TDataSource::show(Binding &b)
{
    if (!b.control || !m_rs)
        return;
    m_showing = true;
    const QVariant v = m_rs->active() ? m_rs->value(b.field) : QVariant();
    if (b.fixedList) {
        // Only bindValues sets fixedList, and it binds a QComboBox, so the static_cast holds.
        auto *cb = static_cast<QComboBox *>(b.control.data());
        int at = -1;
        // The last matching value wins. A null value leaves the index at -1.
        for (int i = 0; i < b.values.size(); ++i)
            if (!DbIsNull(v) && DbCompareValues(b.values[i], v, true, true, Qt::CaseSensitive) == 0)
                at = i;
        cb->setCurrentIndex(at);
    } else if (auto *e = qobject_cast<QLineEdit *>(b.control)) {
        e->setText(fieldText(b.field));
    } else if (auto *lk = qobject_cast<TDBLookupCombo *>(b.control)) {
        if (!lk->setKeyValue(v) && !DbIsNull(v)) {
            // A key the list does not hold (another unit's, or filtered out) is shown as it
            // is, so that nobody mistakes it for an empty field.
            const QString name = m_rs->lookupText(b.field, v);
            lk->addItem(name.isEmpty() ? DbToText(v) : name, v);
            // Marked so that contains() does not treat the key as one of the list's own choices.
            lk->setItemData(lk->count() - 1, true, TDBLookupCombo::NotOfferedRole);
            lk->setKeyValue(v);
        }
    } else if (auto *cb = qobject_cast<QComboBox *>(b.control)) {
        cb->setCurrentText(DbToText(v));
    } else if (auto *ck = qobject_cast<QCheckBox *>(b.control)) {
        // A null value shows unchecked.
        ck->setChecked(!DbIsNull(v) && DbToBool(v));
    } else if (auto *pe = qobject_cast<QPlainTextEdit *>(b.control)) {
        if (pe->toPlainText() != DbToText(v))
            pe->setPlainText(DbToText(v));
    } else if (auto *te = qobject_cast<QTextEdit *>(b.control)) {
        if (te->toPlainText() != DbToText(v))
            te->setPlainText(DbToText(v));
    }
    m_showing = false;
}

// Turns the control's state into the value to store. Check boxes always give 1 or 0. Multi-line
// text gives null when empty. Typed text is parsed by the field's kind, and a text the parser
// cannot take raises, which reaches write's caller.
QVariant TDataSource::controlValue(const Binding &b) const
{
    const TFieldInfo &f = *m_rs->fieldInfo(b.field);
    if (b.fixedList) {
        const int i = static_cast<QComboBox *>(b.control.data())->currentIndex();
        return i >= 0 && i < b.values.size() ? b.values[i] : QVariant();
    }
    if (auto *lk = qobject_cast<TDBLookupCombo *>(b.control))
        return lk->keyValue();
    if (auto *ck = qobject_cast<QCheckBox *>(b.control))
        return ck->isChecked() ? 1 : 0;
    QString text;
    if (auto *e = qobject_cast<QLineEdit *>(b.control))
        text = TypedText(e);
    else if (auto *cb = qobject_cast<QComboBox *>(b.control))
        text = cb->currentText();
    else if (auto *pe = qobject_cast<QPlainTextEdit *>(b.control))
        return pe->toPlainText().isEmpty() ? QVariant() : QVariant(pe->toPlainText());
    else if (auto *te = qobject_cast<QTextEdit *>(b.control))
        return te->toPlainText().isEmpty() ? QVariant() : QVariant(te->toPlainText());
    if (const auto kind = InputKindOf(f.type)) {
        if (*kind == TInputKind::Date || *kind == TInputKind::Time || *kind == TInputKind::DateTime) {
            const TDateInput in = DateFieldInput(text, *kind);
            return in.isNull ? QVariant() : QVariant(in.value);
        }
        // The field's tag bit KeepZeroTagBit is passed to the numeric parser.
        const TNumericInput in = NumericFieldInput(text, *kind, (f.tag & KeepZeroTagBit) != 0);
        if (in.isNull)
            return QVariant();
        // Floats and currency keep the parsed value, and every integer kind is returned as qint64.
        if (*kind == TInputKind::Float || *kind == TInputKind::Currency)
            return in.value;
        return qint64(in.value);
    }
    // For a boolean typed as text, anything starting with 'S' or 's' ("Sim") is 1, any other
    // non-empty text ("Não") is 0, and empty is null.
    if (f.type == ftBoolean)
        return text.isEmpty() ? QVariant() : QVariant(text.startsWith(QLatin1Char('S'), Qt::CaseInsensitive) ? 1 : 0);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// Read-only and calculated fields are never written, nor is anything when the record set is
// inactive.
void TDataSource::write(Binding &b)
{
    if (m_showing || !b.control || !m_rs || !m_rs->active())
        return;
    const TFieldInfo *f = m_rs->fieldInfo(b.field);
    if (!f || f->readOnly || f->calculated)
        return;
    // When the record set is neither editing nor set to auto-edit, the typed change is dropped and
    // the control shows the stored value again.
    if (!m_rs->editing() && !m_rs->autoEdit) {
        show(b);
        return;
    }
    const QVariant v = controlValue(b);   // raises for a text the field cannot take
    m_rs->setValue(b.field, v);
    // Showing after setValue reformats the control from the stored value, so a currency edit typed
    // as "5" ends up showing in the two-decimal form of EditText.
    show(b);
}

// Only text-holding controls can be pending. Line edits are compared trimmed, while text edits and
// free editable combos are compared exactly. Lists, lookups and check boxes write at once, so they
// never count as pending.
bool TDataSource::pending(const QWidget *control) const
{
    const Binding *b = bindingOf(control);
    if (!b || !b->control || !m_rs || !m_rs->active())
        return false;
    if (auto *e = qobject_cast<const QLineEdit *>(control))
        return Normalised(TypedText(e)) != Normalised(fieldText(b->field));
    if (auto *pe = qobject_cast<const QPlainTextEdit *>(control))
        return pe->toPlainText() != DbToText(m_rs->value(b->field));
    if (auto *te = qobject_cast<const QTextEdit *>(control))
        return te->toPlainText() != DbToText(m_rs->value(b->field));
    if (auto *cb = qobject_cast<const QComboBox *>(control); cb && cb->isEditable() && !b->fixedList)
        return cb->currentText() != DbToText(m_rs->value(b->field));
    return false;
}

// Writes each pending control in binding order. The first one that fails takes focus and its
// exception goes on to the caller, so the controls after it are not written.
void TDataSource::updateRecord()
{
    for (int i = 0; i < m_bindings.size(); ++i) {
        Binding &b = m_bindings[i];
        if (!b.control || !pending(b.control))
            continue;
        try {
            write(b);
        } catch (const EBrenvo &) {
            b.control->setFocus();
            throw;
        }
    }
}

// Shows the field's value again, which throws away the typed text.
void TDataSource::undo(QWidget *control)
{
    if (Binding *b = bindingOf(control))
        show(*b);
}

void TDataSource::refreshControls()
{
    for (Binding &b : m_bindings)
        show(b);
}

void TDataSource::recordChanged(const QString &field)
{
    for (Binding &b : m_bindings) {
        if (!field.isEmpty() && b.field.compare(field, Qt::CaseInsensitive) != 0)
            continue;
        show(b);
    }
}

bool TDataSource::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        auto *w = qobject_cast<QWidget *>(watched);
        const bool altCtrl = ke->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
        // Escape undoes only a pending change. Otherwise the key goes on to the control and its
        // window.
        if (ke->key() == Qt::Key_Escape && !altCtrl && w && pending(w)) {
            undo(w);
            ke->accept();
            return true;
        }
        // F9 on a lookup combo asks the shared opener for a key. A key the list lacks reloads the
        // list from the table before it is selected again, and then it is written. The key is
        // consumed even with no opener or no choice.
        if (ke->key() == Qt::Key_F9 && !altCtrl) {
            if (auto *lk = qobject_cast<TDBLookupCombo *>(watched)) {
                if (const LookupOpener &open = OpenerSlot()) {
                    QVariant key;
                    if (open(lk, QString(), key) && !DbIsNull(key)) {
                        if (!lk->setKeyValue(key)) {
                            lk->load(lk->field(), m_rs->connection());
                            lk->setKeyValue(key);
                        }
                        if (Binding *b = bindingOf(lk))
                            write(*b);
                    }
                }
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusOut) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Multi-line text has no editingFinished, so a changed text is written when the control
        // loses focus.
        if ((qobject_cast<QPlainTextEdit *>(watched) || qobject_cast<QTextEdit *>(watched)) && pending(w)) {
            if (Binding *b = bindingOf(w))
                write(*b);
        }
    }
    return QObject::eventFilter(watched, event);
}
