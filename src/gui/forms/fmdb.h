#pragma once
// The browser of one table (T_fmDB): a dataset dialog that stays open between records.
// A descendant names the table (setTable) and puts its bound controls on the "Campos"
// page (sbCampos); the "Planilha" page shows the whole table in a read-only grid.
//
// Commands (menu-less: the buttons of the bottom bar and their shortcuts):
//   Adicionar (Ctrl+A) a new record, numbered when its key is one small-integer or
//     integer field (the next free number in 1..32767 / 1..2147483647, given back when the
//     record is cancelled); OK posts it and starts the next one.
//   Adicionar cópia (Ctrl+Shift+C) a new record with the current one's values.
//   Editar (Ctrl+E) asks for the key of the record to edit (search mode, the current key
//     filled in); OK posts and goes on with the next record.
//   Excluir (Ctrl+X) asks for the key, then whether to delete; Yes deletes and asks for the
//     next key, No moves to the next record, Cancel ends the series.
//   Localizar (F3) finds a record by its key.
//   Propriedades (Ctrl+G) filters the rows and chooses the visible fields; Imprimir
//     (Ctrl+P), Visualizar impressão (Ctrl+R) and the spreadsheet list the rows shown.
//   Cancel ends a series (after two or more edits or deletions the previous record becomes
//   current again) or, when nothing is open, closes the browser.
// A caller may open it straight into one command (Procedimento prNovo, prEditar or
// prExcluir with FormKeyFields/FormKeyValues); it closes again when that is done.
// FormKeyFields/FormKeyValues restrict the rows to that key as a condition of the query
// itself (bound values), so no filter can reach the rows the window leaves out.
#include "gui/forms/ds.h"

#include <QPointer>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QScrollArea;
class QTabWidget;
class QTimer;
class QToolButton;
class TDBGrid;

enum TFerramenta { feFolear, feAdicionar, feAdicionarCopia, feModificar, feExcluir, feLocalizar };

class T_fmDB : public T_ds {
    Q_OBJECT
public:
    explicit T_fmDB(QWidget *parent = nullptr);

    // The table browsed (the descendant's constructor calls it before binding controls).
    void setTable(const QString &table);
    TRecordSet *tbDados = nullptr;

    QTabWidget *pcCampos = nullptr;
    QScrollArea *sbCampos = nullptr;
    QWidget *tsCamposPanel = nullptr;   // where the descendant's controls go
    TDBGrid *grPlanilha = nullptr;
    QLabel *lbRegistro = nullptr;
    QComboBox *cbIndices = nullptr;
    QAction *acPropriedades = nullptr, *acImprimir = nullptr, *acVisualizar = nullptr, *acExcel = nullptr;
    QAction *acAdicionar = nullptr, *acAdicionarCopia = nullptr, *acEditar = nullptr, *acExcluir = nullptr,
            *acLocalizar = nullptr, *acPrimeiro = nullptr, *acAnterior = nullptr, *acProximo = nullptr,
            *acUltimo = nullptr, *acIndice = nullptr, *acSeguranca = nullptr;

    // The user's form permissions for this window (TPermissao bits of the right named
    // Direito); all of them unless the opener restricts it. A command without its
    // permission is disabled and refuses to run.
    int Permissoes = 127;
    QString Direito;

    int ContaClick = 0;
    QString FormKeyFields;
    QVariantList FormKeyValues;
    QString DefaultFields;
    QVariantList DefaultValues;
    bool GoToLast = true;
    TFerramenta ferramenta() const { return m_ferramenta; }

    // The commands (the actions run them).
    void Adicionar();
    void AdicionarCopia();
    void Editar();
    void Excluir();
    void Localizar();
    void Seguranca();
    // The filter and the visible fields (T_fmDLPropriedades).
    void Propriedades();
    // The listing of the rows shown ("Relatório de " + the title): printed, previewed, or
    // exported to a spreadsheet opened with the desktop's program.
    void Imprimir();
    void Visualizar();
    void Excel();

    void buOKClick() override;
    void buCancelarClick() override;

    // The answer to the deletion question of a series.
    enum class DeleteAnswer { Yes, No, Cancel };
    virtual DeleteAnswer askDelete();

protected:
    void showEvent(QShowEvent *event) override;
    QWidget *fieldsPanel() const override { return tsCamposPanel; }

private:
    void updateCounter();
    void updateActions();
    void fillIndexes();
    void applyKeyFilter();
    void exigirPermissao(int permissao) const;
    void moveNext(bool wrap);
    void movePrior(bool wrap);
    bool numberedKey(qint64 &low, qint64 &high) const;
    QAction *action(const QString &name, const QString &caption, const QKeySequence &key, const QString &hint,
                    void (T_fmDB::*fn)());

    TFerramenta m_ferramenta = feFolear;
    QTimer *tmComandos = nullptr;
    bool m_shownOnce = false;
};

// The rule editor of a record's rule mask ("Regras"): which rules (Regras.Código 1..30 for
// an integer column, 1..60 for a big integer) the record belongs to, as the decimal text
// of a mask with bit n for rule n.
class T_fmDB_Regras : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDB_Regras(QWidget *parent = nullptr);
    QString TableName;
    QString FieldName;
    QString Regras;
    QListWidget *lxRegras = nullptr;
    QPushButton *buTodas = nullptr;
    QPushButton *buNenhuma = nullptr;

    // Reads the column's type and the rules; raises when the column is not a mask.
    void prepare();
    void CheckButons();
    void buOKClick() override;
};

// Shows the rule editor; true with the new mask in `mask` when OK was pressed.
bool EditarRegras(QWidget *parent, const QString &table, const QString &field, QString &mask);
// Test seam: how the rule editor runs (default: exec()).
void SetRegrasRunner(std::function<int(T_fmDB_Regras *)> runner);
