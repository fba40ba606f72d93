#pragma once
// The dataset dialogs: one record of a table opened in a mode.
//
//   T_ds     (on T_dl)  the current family: the mode in the caption and the colour
//   T_fmDS   (on T_ds, buttons in the right-hand column) the older family: no caption
//            word and no colour, AutoInsert off, OK on a new record always starts the next
//   T_dt / T_fmDT       a one-row table in memory (tbParametros) instead of a table
//
// A form builds its controls in pnCampos, gives its record set with setFormDataSet() and
// binds the controls through dsDados:
//
//   auto *rs = new TRecordSet(nullptr, this);
//   rs->setTable("Setores");
//   setFormDataSet(rs);
//   dsDados->bind(edDescricao, "Descrição");
//
// Then a caller opens it in a mode, each returning whether OK was accepted:
//   Registro_Novo(fields, values, closeAfterOK, loadPosition)   new record, preset fields
//   Registro_Editar(keyFields, keyValues)                       locate and edit
//   Registro_Excluir(keyFields, keyValues)                      locate, OK asks and deletes
//   Registro_Visualizar(keyFields, keyValues, caption, colour)  locate, read only
//
// Mode words and colours: new "incluindo" (green), edit "editando" (orange), delete
// "excluindo" (dark red, OK reads "Excluir"), view "visualizando" (navy or the caller's).
// OK checks the required fields ("O campo 'X' deve ser preenchido"), posts in one short
// transaction, and turns a refusal of the database into the form's words: a repeated
// unique value gives "O campo 'X' não pode ser repetido." (or "Os campos 'X;Y' não podem
// ser repetidos."), every other error is shown as the database gave it. A delete that
// related records would break is refused with the count per referencing table. Nothing
// holds a transaction while the dialog waits for its user.
#include "core/db/recordset.h"
#include "core/util/errors.h"
#include "gui/forms/dl.h"

class TDataSource;

enum TProcedimento { prNone, prNovo, prEditar, prExcluir, prVisualizar, prCorretor };

class T_ds : public T_dl {
    Q_OBJECT
public:
    explicit T_ds(QWidget *parent = nullptr);
    ~T_ds() override;

    // The edited record set and the data source the controls bind through.
    void setFormDataSet(TRecordSet *rs);
    TRecordSet *FormDataSet() const { return m_rs; }
    TDataSource *dsDados = nullptr;
    // The record set, or "nenhum dataset vinculado a este formulário.".
    TRecordSet *ValidFormDataSet() const;

    bool FormReadOnly = false;
    TProcedimento Procedimento = prNone;
    bool AutoInsert = true;
    bool FormControlsEnabled = false;

    // The table analysis of the first show.
    QString FormTableName;
    QList<TTableCatalog::Index> FormIndexDefs;
    QStringList FormPrimaryKey;
    QString FormPrimaryKeyFields;   // "A;B"
    QString FormFindKeyFields;

    QString KeyFieldNames;
    QVariantList KeyFieldValues;
    QString DefaultFieldNames;
    QVariantList DefaultFieldValues;

    bool SearchMode() const { return m_searchMode; }
    void setSearchMode(bool on);

    // ---- mode operations (modal; each returns the OK flag) ----
    bool Registro_Novo(const QString &fieldNames = QString(), const QVariantList &fieldValues = {}, bool closeAfterOK = true,
                       bool loadPosition = true);
    bool Registro_Editar(const QString &keyFieldNames, const QVariantList &keyFieldValues);
    bool Registro_Excluir(const QString &keyFieldNames, const QVariantList &keyFieldValues);
    bool Registro_Visualizar(const QString &keyFieldNames, const QVariantList &keyFieldValues,
                             const QString &caption = QString(), const QColor &color = QColor());
    // Positions the record set on a key; raises when there is none.
    void Registro_Localizar(const QString &keyFieldNames, const QVariantList &keyFieldValues);
    // Called before every locate (a form may reopen its record set for the key).
    virtual void Registro_BeforeLocate(const QString &keyFieldNames, const QVariantList &keyFieldValues);

    // Opens the dialog modally in the mode already set up (the mode operations call it;
    // tests drive it with a timer).
    virtual int runModal();

    // The control-state rule of a control bound to the form's record set.
    void CtrlEnabled(QWidget *control, bool &handled);
    // Applies the control states to the field panel and the button panel.
    void applyControlStates();

    // The steps of the buttons.
    void buOKClick() override;
    void buCancelarClick() override;

    // The message of a failed post (the unique-index check) and of the delete check.
    void DataSetPostError(const EBrenvo &error);
    void DataSetBeforeDelete();

    // The first control of the field panel that takes the focus.
    QWidget *firstControl() const;
    // The colour of a mode.
    static QColor ModeColor(TProcedimento p);

protected:
    T_ds(QWidget *parent, bool olderFamily);
    void showEvent(QShowEvent *event) override;
    void reject() override;
    bool olderFamily() const { return m_older; }
    // Puts the record into edit after show (the parameter dialogs).
    virtual void afterShowSetup() {}
    // The panel that holds the form's own controls (the browser keeps them on a page).
    virtual QWidget *fieldsPanel() const { return pnCampos; }
    // Writes the controls' pending texts, checks the required fields and posts; a refusal
    // of the database is shown by DataSetPostError and ends the step silently.
    void postRecord();
    void focusField(const QString &field);

private:
    void analyseTable();
    void prepareMode(TProcedimento p, const QColor &color);
    void focusFirst();
    void searchOk();
    void deleteOk();
    void postOk();

    TRecordSet *m_rs = nullptr;
    bool m_older = false;
    bool m_searchMode = false;
    bool m_analysed = false;
    QString m_baseCaption;
};

class T_fmDS : public T_ds {
    Q_OBJECT
public:
    explicit T_fmDS(QWidget *parent = nullptr);
};

// A one-row table in memory: the parameters of a dialog. The form gives its fields with
// setParameterFields(); loading and saving them is the form's own business.
class T_dt : public T_ds {
    Q_OBJECT
public:
    explicit T_dt(QWidget *parent = nullptr);
    TRecordSet *tbParametros = nullptr;
    void setParameterFields(const QList<TFieldInfo> &fields);

protected:
    T_dt(QWidget *parent, bool olderFamily);
    void afterShowSetup() override;
};

class T_fmDT : public T_dt {
    Q_OBJECT
public:
    explicit T_fmDT(QWidget *parent = nullptr);
};
