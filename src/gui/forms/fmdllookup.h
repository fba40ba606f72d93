#pragma once
// The lookup dialog ("Localizar"): the user types the beginning of a key and picks one
// row of a table from a grid.
//
//   QVariant result;
//   if (AbrirLookup(conn, edProduto, "Produtos", result, TDsClass(), "Ativo = 1",
//                   "Descrição:\"DW=40\";Código", "Descrição;Código", "Código", typed, "Descrição"))
//       ... result is the chosen Código
//
// Typing narrows the list: while the text only extends the text of the last server query
// (ignoring case and accents) and has no wildcard of its own, the rows already read are
// filtered here; otherwise the server is asked again. "*" is any text and "?" one
// character; "%" and "_" are themselves. A search that gives exactly one row takes it at
// once (also before the dialog is shown). "+" alone creates a new record; "Novo" (F5) and
// "Editar" (F2) open the table's dataset dialog when the user's rights allow.
// Table and field names are checked against the database's catalogue before they reach
// SQL; the typed text is always a bound value.
#include "gui/forms/dl.h"

#include <QPointer>
#include <QVariant>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class T_ds;
class TConnection;
class TDataSet;
class TLookupModel;

// A dataset dialog class: its name (for the rights of the data form registry) and how to
// create one. An empty one hides "Novo" and "Editar".
struct TDsClass {
    QString className;
    std::function<T_ds *(QWidget *owner)> create;
    bool isNull() const { return !create; }
};

class T_fmDLLookup : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLLookup(QWidget *owner = nullptr);
    ~T_fmDLLookup() override;

    TConnection *Connection = nullptr;
    QString TableName;
    QString KeyField;           // empty hides the search box
    QString KeyValue;
    QString ResultFields;       // "A;B DESC"
    QString DisplayFields;      // default: ResultFields; also the order
    QString DisplayFieldNames;  // "Título:\"DW=40;DF=...\";..."
    QString Condition;
    QPointer<QWidget> DisplayControl;
    TDsClass _dsClass;

    QLineEdit *edLookup = nullptr;
    QTableView *grLookup = nullptr;
    QPushButton *buNovo = nullptr;
    QPushButton *buEditar = nullptr;
    QPushButton *buVisualizar = nullptr;
    QLabel *lbProgresso = nullptr;

    // The chosen row's result fields: one value, or a list in the order of ResultFields.
    QVariant ResultValues() const { return m_result; }

    // Fills the dialog from its properties and runs the first search.
    void prepare();
    // The search of the typed text (the search box's change).
    void edLookupChange(const QString &text);
    bool queryOpen() const;
    int rowCount() const;            // rows shown
    int serverQueries() const { return m_serverQueries; }
    QString criteria() const { return m_criteria; }
    // The SQL text of the last server query (the key pattern is bound).
    QString lastSql() const { return m_lastSql; }

    void buOKClick() override;
    void buNovoClick();
    void buEditarClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Column {
        int field = -1;
        QString title;
        int width = 0;          // characters
        QString format;
    };
    void runServerQuery(const QString &typed);
    void buildColumns();
    void placeAndSize();
    void pause(int ms);
    QString sqlName(const QString &field) const;   // checked and quoted
    QVariant rowResult(int row) const;
    // The column of the query that reads a field (its name as the schema or the database
    // spells it, with an optional table prefix or " DESC"); -1 when none.
    int queryField(const QString &field) const;

    std::unique_ptr<TDataSet> m_query;
    TLookupModel *m_model = nullptr;
    QString m_criteria;      // the typed text of the last server query
    QString m_lastSql;
    int m_serverQueries = 0;
    QVariant m_result;
    QStringList m_catalogFields;   // database spelling of the table's fields
    QStringList m_catalogNames;    // schema spelling
    QList<int> m_catalogSizes;     // text lengths (0: unlimited or not text)
    QString m_sqlTable;
    QStringList m_primaryKey;      // of the table, read with the catalogue
    bool m_prepared = false;
};

// Opens the lookup: see the top of this file. `result` is cleared first; true when a row
// was chosen (or created with "+").
bool AbrirLookup(TConnection *connection, QWidget *owner, const QString &table, QVariant &result, const TDsClass &dsClass,
                 const QString &condition, const QString &displayFieldNames, const QString &displayFields,
                 const QString &resultFields, const QString &keyValue, const QString &keyField);
// The same on the default connection.
bool AbrirLookup(QWidget *owner, const QString &table, QVariant &result, const TDsClass &dsClass, const QString &condition,
                 const QString &displayFieldNames, const QString &displayFields, const QString &resultFields,
                 const QString &keyValue, const QString &keyField);

// Test seam: how the dialog is run (default: exec()).
void SetLookupRunner(std::function<int(T_fmDLLookup *)> runner);
