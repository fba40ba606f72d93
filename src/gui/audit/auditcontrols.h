#pragma once
// The controls the audit viewer and the connections report share: the choice lists, whose
// first item ("(Todos)" or "(Todas)") stands for no choice, and the period, a check box
// that switches on a start and an end, each a date and a time editor.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QStringList>
#include <QTimeEdit>

inline void FillList(QComboBox *combo, const QString &all, const QStringList &items)
{
    combo->clear();
    combo->addItem(all);
    for (const QString &s : items)
        if (!s.isEmpty())
            combo->addItem(s);
    combo->setCurrentIndex(0);
}

// The chosen item; empty for the first one (no choice).
inline QString ChosenText(const QComboBox *combo) { return combo->currentIndex() > 0 ? combo->currentText() : QString(); }

struct TPeriodEditors {
    QCheckBox *check = nullptr;
    QDateEdit *dtDe = nullptr;
    QTimeEdit *tmDe = nullptr;
    QLabel *lbAte = nullptr;
    QDateEdit *dtAte = nullptr;
    QTimeEdit *tmAte = nullptr;

    // Puts the check box and the editors in rows 0 and 1 of the grid; `endCaption` labels
    // the second row ("até:", "e:").
    static TPeriodEditors build(QWidget *panel, QGridLayout *grid, const QString &checkCaption, const QString &checkName,
                                const QString &endCaption)
    {
        TPeriodEditors p;
        p.check = new QCheckBox(checkCaption, panel);
        p.check->setObjectName(checkName);
        p.dtDe = new QDateEdit(panel);
        p.dtDe->setObjectName(QStringLiteral("dtDe"));
        p.tmDe = new QTimeEdit(panel);
        p.tmDe->setObjectName(QStringLiteral("tmDe"));
        p.lbAte = new QLabel(endCaption, panel);
        p.dtAte = new QDateEdit(panel);
        p.dtAte->setObjectName(QStringLiteral("dtAte"));
        p.tmAte = new QTimeEdit(panel);
        p.tmAte->setObjectName(QStringLiteral("tmAte"));
        for (QDateEdit *d : {p.dtDe, p.dtAte}) {
            d->setCalendarPopup(true);
            d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        }
        for (QTimeEdit *t : {p.tmDe, p.tmAte})
            t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        grid->addWidget(p.check, 0, 0);
        grid->addWidget(p.dtDe, 0, 1);
        grid->addWidget(p.tmDe, 0, 2);
        grid->addWidget(p.lbAte, 1, 0, Qt::AlignRight);
        grid->addWidget(p.dtAte, 1, 1);
        grid->addWidget(p.tmAte, 1, 2);
        return p;
    }

    // From the first day of this month at 00:00:00 to the end of today.
    void setDefaults() const
    {
        const QDate today = QDate::currentDate();
        dtDe->setDate(QDate(today.year(), today.month(), 1));
        tmDe->setTime(QTime(0, 0, 0));
        dtAte->setDate(today);
        tmAte->setTime(QTime(23, 59, 59, 997));
    }

    // The editors are usable while the check box is checked.
    void sync() const
    {
        for (QWidget *w : {static_cast<QWidget *>(dtDe), static_cast<QWidget *>(tmDe), static_cast<QWidget *>(dtAte),
                           static_cast<QWidget *>(tmAte)})
            w->setEnabled(check->isChecked());
    }

    QList<QWidget *> editors() const { return {dtDe, tmDe, dtAte, tmAte}; }
};
