#pragma once
// The SQL console ("SQL"): an administrator runs SQL text against the shared database and
// sees the rows of a query in a read-only grid.
//
// Only administrators open it, and only after typing their password again. OK runs the
// text and the dialog stays open: the text is cut into batches at lines that read "GO"
// (and on SQLite at every statement's end, see core/db/sqlbatch.h); a batch is a query
// when the driver says it returned rows (so "WITH ..." and a text after a comment are
// queries too), otherwise "Sucesso!" with the number of rows it changed. Every batch run
// leaves an audit row ("SQL", "Execução"). The last 13 texts are kept in the preferences
// (readable only by the user) and offered in the history box.
#include "gui/forms/dl.h"

#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSettings;
class QStandardItemModel;
class QTableView;

class T_fmDLSQL : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLSQL(QWidget *parent = nullptr);

    QLabel *lbConexao = nullptr;
    QComboBox *cbSQL = nullptr;
    QPlainTextEdit *meSQL = nullptr;
    QTableView *dbgrResultado = nullptr;

    void buOKClick() override;
    // The history, oldest first.
    QStringList history() const { return m_history; }
    // Rows of the last query shown.
    int resultRows() const;

    // Opens the console for the logged-in user after the password check (the menu item's
    // command). Refuses everyone but an administrator.
    static void Abrir(QWidget *parent);
    // Test seam: how the password is asked (default: a password box).
    static void setPasswordPrompt(std::function<bool(QWidget *, QString &)> prompt);

private:
    void loadHistory();
    void saveHistory(const QString &entry);
    void runBatch(const QString &batch);
    QSettings *prefs() const;

    QStandardItemModel *m_result = nullptr;
    QStringList m_history;
};
