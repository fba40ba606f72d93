#pragma once
// T_RL: the list report. Its title band holds the company (qrlbEmpresa), the date and time
// (qrlbDataHora), the title and the criteria (qrlbDescricao); its page footer holds the
// program line (qrlbSistema: the program file's date, the program and the user) and the
// page label "Página n" followed by "." on the last page and ">" on the others. With
// AlternateColor on, the rows alternate white and grey on a printer that can colour them.
// A query without rows under criteria is said before the report shows empty.
#include "gui/reports/r_.h"

class QLabel;

class T_RL : public T_R_ {
    Q_OBJECT
public:
    explicit T_RL(QWidget *parent = nullptr);

    bool AlternateColor() const { return qrRelatorio().alternateColor; }
    void SetAlternateColor(bool on) { qrRelatorio().alternateColor = on; }
    bool Prepared() const { return m_prepared; }
    // The criteria shown under the title (qrlbDescricao).
    void setCriteria(const QString &criteria);
    QString criteria() const;

    // What descendants change in each band after the list report filled it.
    std::function<void(TBand &)> onBand;

    QLabel *qrlbDataHora = nullptr;
    QLabel *qrlbDescricao = nullptr;
    QLabel *qrlbEmpresa = nullptr;
    QLabel *qrlbSistema = nullptr;

    // "Página 1.234" + "." on the last page, ">" on the others.
    static QString PageLabel(int page, bool last);

protected:
    void afterPrepare(bool empty) override;

private:
    void listBand(TBand &band);
    bool m_prepared = false;
};
