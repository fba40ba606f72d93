#pragma once
// "Propriedades" of a browsed table: a filter, typed field by field ("Campos") or as an
// expression of the filter language ("Expressão"), and which fields the grid and the
// listing show. "&Aplicar" (and OK) applies both to the record set; the filter narrows
// only what the window's own condition already lets through.
//
// A filter made on the "Campos" page ([A]='x'AND [B]='y') comes back into its boxes the next
// time; any other filter opens the "Expressão" page.
#include "gui/forms/dl.h"

#include <QHash>

class QLineEdit;
class QListWidget;
class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class TRecordSet;

class T_fmDLPropriedades : public T_fmDL {
    Q_OBJECT
public:
    explicit T_fmDLPropriedades(TRecordSet *dsDados, QWidget *parent = nullptr);

    QTabWidget *pcPaginas = nullptr;
    QTabWidget *pcFiltrarPor = nullptr;
    QListWidget *lsbxCampos = nullptr;
    QListWidget *lsbxOperadores = nullptr;
    QComboBox *cbLista = nullptr;
    QPlainTextEdit *meExpressao = nullptr;
    QListWidget *lsbxCamposVisiveis = nullptr;
    QListWidget *lsbxCamposDisponiveis = nullptr;
    QPushButton *buIncluir = nullptr, *buIncluirTodos = nullptr, *buExcluir = nullptr, *buExcluirTodos = nullptr;
    QPushButton *buAplicar = nullptr, *buApagar = nullptr;
    // Filter options: letters compared exactly; "*" at the end of a text is literal.
    QCheckBox *cxMaiusculasMinusculas = nullptr, *cxPalavraInteira = nullptr;
    QHash<QString, QLineEdit *> edits;   // the field boxes, by field name
    // The box of a field, its name given in any case of letters (nullptr when none).
    QLineEdit *fieldEdit(const QString &field) const;

    // Applies the filter and the visible fields.
    void Aplicar();
    // The filter the "Campos" page makes.
    QString fieldsFilter() const;
    void buOKClick() override;

private:
    void readFilterBack();
    void move(QListWidget *from, QListWidget *to, bool all);
    void updateMoveButtons();
    void changed();

    TRecordSet *m_rs;
    QStringList m_order;   // field names in the boxes' order
};
