#pragma once
// The sectors of the restaurant's units: the dataset dialog of one sector (T_dsSetores)
// and the window that lists them (T_fmSetores, "Setores") with the commands of every mode:
// Novo, Editar, Excluir, Visualizar, Procurar (the dialog's search mode) and Localizar (the
// lookup dialog by description).
#include "gui/forms/ds.h"
#include "gui/forms/fm.h"
#include "gui/forms/fmdllookup.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class TDBGrid;
class TDBLookupCombo;
class TDataSource;

class T_dsSetores : public T_ds {
    Q_OBJECT
public:
    explicit T_dsSetores(QWidget *parent = nullptr);
    TRecordSet *tbSetores = nullptr;
    QLineEdit *edCodigo = nullptr;
    QLineEdit *edDescricao = nullptr;
    QLineEdit *edSigla = nullptr;
    TDBLookupCombo *lcUnidade = nullptr;
    QCheckBox *ckAtivo = nullptr;
    QLineEdit *edInclusao = nullptr;

    // The class the lookups and the list window open.
    static TDsClass dsClass();
};

class T_fmSetores : public T_fm {
    Q_OBJECT
public:
    explicit T_fmSetores(QWidget *parent = nullptr);
    TRecordSet *tbSetores = nullptr;
    TDataSource *dsSetores = nullptr;
    TDBGrid *grSetores = nullptr;
    QPushButton *buNovo = nullptr, *buEditar = nullptr, *buExcluir = nullptr, *buVisualizar = nullptr,
                *buProcurar = nullptr, *buLocalizar = nullptr, *buVisualizarImpressao = nullptr, *buPlanilha = nullptr,
                *buFechar = nullptr;

    // The modes on the current row (the buttons run them).
    void novo();
    void editar();
    void excluir();
    void visualizar();
    void procurar();
    // The lookup dialog over the sectors' descriptions (new and edit from its list).
    void localizar();
    // The listing of the sectors in the print preview, and the spreadsheet of them.
    void visualizarImpressao();
    void planilha();

private:
    void run(const std::function<void()> &step);
    QVariantList currentKey() const;
};
