#pragma once
// Binds a form's controls to the fields of a record set (core/db/recordset.h): one way for
// every window to show a record and write the user's changes back.
//
//   TDataSource *ds = new TDataSource(recordSet, this);
//   ds->bind(edNome, "Nome");                 // QLineEdit (an edit mask from the field)
//   ds->bind(ckAtivo, "Ativo");               // QCheckBox
//   ds->bindValues(cbTipo, "Tipo", {"Mesa", "Balcão"}, {1, 2});   // a fixed list
//   ds->bind(cbUnidade, "Unidade");           // TDBLookupCombo: the field's lookup table
//   ds->bind(meObs, "Observação");            // QPlainTextEdit (memo)
//   ds->bindGrid(grDados);                    // TDBGrid: every visible field as a column
//
// Controls follow the current record (and its edits); a change typed by the user goes to
// the record when the control is left (edits) or at once (check boxes, lists), starting
// the edit when the data source edits automatically. updateRecord() writes what is still
// pending (the dialogs call it before posting). A text that the field cannot take (a
// date out of range, "abc" in a number) raises EBrenvo with the field's message and
// leaves the record unchanged.
//
// A code edit and a lookup combo bound to the same field in one panel work together: a
// code the list does not hold is cleared when the edit is left, and the list opens. A
// free-text combo box offers the values the table already holds in that field.
//
// Keys: Esc on a bound edit whose text differs from the field's value undoes the edit and
// is consumed (otherwise the window's own Esc runs); F9 on a lookup combo opens the lookup
// dialog of its table. Every bound control is also tied to its field for the form's
// keyboard rules (required-field question, dates, the "." key).
#include "core/db/recordset.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTableView>
#include <QVariant>
#include <functional>

class QLineEdit;

// The Qt input mask of a mask in the system's own notation ("99/99/9999;1;_": "9" an
// optional digit, "0" a required digit, "L" a letter, "A" a letter or digit, "C" any
// character; ";1" keeps literals, the last part is the blank character).
QString QtInputMask(const QString &editMask);

// A combo box whose items are the rows of the field's lookup table (key, shown text).
class TDBLookupCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TDBLookupCombo(QWidget *parent = nullptr);
    // The key of the chosen row (invalid QVariant when none).
    QVariant keyValue() const;
    // Chooses the row with this key; false when the list has none (the choice is cleared).
    bool setKeyValue(const QVariant &key);
    // Reads the list: SELECT key, shown FROM table [WHERE condition] ORDER BY shown.
    void load(const TFieldInfo &field, TConnection *connection);
    const TFieldInfo &field() const { return m_field; }
    // True when the list offers the key (a stored key shown although the list's condition
    // leaves it out is shown, not offered).
    bool contains(const QVariant &key) const;
    static constexpr int NotOfferedRole = Qt::UserRole + 1;

private:
    TFieldInfo m_field;
};

class TDataSource;

// The rows of a record set as a table model (the visible fields as columns).
class TRecordSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecordSetModel(TRecordSet *rs, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    // The record set's field index of a column.
    int fieldOfColumn(int column) const { return m_columns.value(column, -1); }
    void reset();

private:
    QString cellText(int row, int field) const;
    QPointer<TRecordSet> m_rs;
    QVector<int> m_columns;
};

// A read-only grid of the record set: its current row follows the record and moves it.
// The column widths and order are kept by the form's layout preferences (name the grid).
// Rows alternate between two greys and the current row is light yellow, as in the lookup
// dialog.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    void setRecordSet(TRecordSet *rs);
    TRecordSet *recordSet() const { return m_rs; }
    TRecordSetModel *recordModel() const { return m_model; }

    // The process-wide colours of the framework's grids.
    static QColor selectionColor();   // light yellow
    static QColor oddRowColor();
    static QColor evenRowColor();

private:
    void followRecord();
    QPointer<TRecordSet> m_rs;
    TRecordSetModel *m_model = nullptr;
    bool m_moving = false;
};

class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(TRecordSet *rs, QObject *parent = nullptr);
    TRecordSet *dataSet() const { return m_rs; }

    // Automatic editing: a change typed in browse state starts the edit (on by default).
    bool autoEdit() const { return m_rs ? m_rs->autoEdit : false; }
    void setAutoEdit(bool on)
    {
        if (m_rs)
            m_rs->autoEdit = on;
    }

    void bind(QWidget *control, const QString &field);
    // A fixed list: the items shown and the values stored.
    void bindValues(QComboBox *combo, const QString &field, const QStringList &items, const QVariantList &values);
    void bindGrid(TDBGrid *grid);
    void unbind(QWidget *control);

    // The field a control is bound to (empty when none) and the controls of a field.
    QString fieldOf(const QWidget *control) const;
    QList<QWidget *> controlsOf(const QString &field) const;
    QList<QWidget *> controls() const;

    // Shows the current record in every control.
    void refreshControls();
    // Writes the controls' pending texts into the record; raises EBrenvo (focusing the
    // control) for a text the field cannot take.
    void updateRecord();
    // The control's text differs from the field's value (a change not yet written).
    bool pending(const QWidget *control) const;
    // The text a control shows for the field's current value.
    QString fieldText(const QString &field) const;
    // Puts the field's value back into the control.
    void undo(QWidget *control);

    // F9 / the lookup of a lookup combo: opens the lookup dialog for its table (set by the
    // lookup dialog's unit; nullptr when there is none).
    using LookupOpener = std::function<bool(TDBLookupCombo *, const QString &typed, QVariant &key)>;
    static void setLookupOpener(LookupOpener opener);
    static LookupOpener lookupOpener();

signals:
    // A text a control could not give its field (the message is in the exception shown).
    void fieldError(QWidget *control, const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        QPointer<QWidget> control;
        QString field;
        QStringList items;
        QVariantList values;   // fixed lists
        bool fixedList = false;
    };
    Binding *bindingOf(const QWidget *control);
    const Binding *bindingOf(const QWidget *control) const;
    void show(Binding &b);
    void write(Binding &b);
    QVariant controlValue(const Binding &b) const;
    void recordChanged(const QString &field);
    void tieToBehaviour(QWidget *control, const QString &field);
    void fillDistinctItems(QComboBox *combo, const TFieldInfo &f);
    void checkLookupPartner(QLineEdit *edit);

    QPointer<TRecordSet> m_rs;
    QList<Binding> m_bindings;
    QList<QPointer<TDBGrid>> m_grids;
    bool m_showing = false;
};
