#pragma once
// "Auditoria": the audit viewer. The period ("De:" ... "até:"), a unit, a user, a
// computer, a place ("Tabela") and the procedures of the trail, and a text the message
// holds, narrow the audit rows; OK shows the audit report (T_fmDLAuditoria_RL) in the
// print preview and the dialog stays open for the next choice. The four date and time
// pickers and the procedures left unchecked are remembered (the form's section of the
// preferences file); the next opening starts from them.
//
// The procedure list starts with "(Todos)": checking or unchecking it does the same to
// every procedure, and it is checked exactly while every procedure is.
#include "core/security/auditquery.h"
#include "gui/audit/auditcontrols.h"
#include "gui/forms/dl.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSettings;
class QTimeEdit;

class T_fmDLAuditoria : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLAuditoria(QWidget *parent = nullptr);

    QCheckBox *ckDe = nullptr;
    QDateEdit *dtDe = nullptr;
    QTimeEdit *tmDe = nullptr;
    QLabel *lbAte = nullptr;
    QDateEdit *dtAte = nullptr;
    QTimeEdit *tmAte = nullptr;
    QComboBox *cbUnidade = nullptr;
    QComboBox *cbUsuario = nullptr;
    QComboBox *cbComputador = nullptr;
    QComboBox *cbTabela = nullptr;
    QListWidget *clProcedimentos = nullptr;
    QLineEdit *edTexto = nullptr;

    // The first item of the procedure list.
    static QString todos() { return QStringLiteral("(Todos)"); }

    // Fills the lists from the database and restores the remembered values (called by
    // the constructor; again after the preferences were replaced, in tests).
    void Carregar();
    // The filter the controls describe now.
    TAuditFilter filter() const;
    // The description of the filter for the report's title ("Período: ...; Usuário: ...").
    QString descricao() const;

    // What OK does with the query (tests); by default the rows are previewed.
    std::function<void(const TBoundQuery &query, const QString &description)> previewer;

    void buOKClick() override;

private:
    QSettings *prefs() const;
    void procedureChanged(QListWidgetItem *item);
    void syncPickers();
    bool m_syncing = false;
    TPeriodEditors m_period;
};
