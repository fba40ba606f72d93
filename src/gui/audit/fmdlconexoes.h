#pragma once
// "Conexões": the connections report. The period of the connections' start ("Entre:" ...
// "e:"), a user and a computer narrow the registered runs, "Agrupar por" groups them by
// the day of their start, the user or the computer; OK shows the report
// (T_fmDLConexoes_RL) in the print preview and the dialog stays open. Every choice is
// remembered in the form's section of the preferences file.
#include "core/security/auditquery.h"
#include "gui/audit/auditcontrols.h"
#include "gui/forms/dl.h"
#include "gui/reports/rl.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QSettings;
class QTimeEdit;

class T_fmDLConexoes : public T_fmDL {
    Q_OBJECT
public:
    explicit T_fmDLConexoes(QWidget *parent = nullptr);

    QCheckBox *ckEntre = nullptr;
    QDateEdit *dtDe = nullptr;
    QTimeEdit *tmDe = nullptr;
    QDateEdit *dtAte = nullptr;
    QTimeEdit *tmAte = nullptr;
    QComboBox *cbUsuario = nullptr;
    QComboBox *cbComputador = nullptr;
    QComboBox *cbAgrupar = nullptr;

    // Fills the lists and restores the remembered choices (the constructor calls it).
    void Carregar();
    TConnectionsFilter filter() const;
    // The chosen filters for the report's title, separated by ";".
    QString descricao() const;

    // What OK does with the query (tests); by default the report is previewed.
    std::function<void(const TBoundQuery &query, const QString &description, TConnectionsGroup group)> previewer;

    void buOKClick() override;

private:
    QSettings *prefs() const;
    void syncPickers();
    TPeriodEditors m_period;
};

// The connections report: "Saída (logout)" ("<não registrada>" for a run whose end was not
// recorded), "Usuário", "Computador", "Entrada (login)" and "Conexão"; grouped, each group
// has its header and the footer "Total de <group>: <n> conexão/conexões"; the summary
// reads "Total Geral: <n> conexão/conexões".
class T_fmDLConexoes_RL : public T_RL {
    Q_OBJECT
public:
    T_fmDLConexoes_RL(const TBoundQuery &query, const QString &criteria, TConnectionsGroup group,
                      QWidget *parent = nullptr);
    // "1 conexão", "3 conexões".
    static QString CountText(qint64 count);

private:
    void band(TBand &band);
    TConnectionsGroup m_group;
};
