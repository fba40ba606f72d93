/*
 * Dialog for the daily backup schedule. The constructor lays out a checkbox and days and folder
 * fields in pnCampos, loads the saved schedule, and wires "Fazer backup agora" to run a backup at
 * once. An empty folder is shown as the placeholder "(Default)": eventFilter clears it on focus
 * and puts it back when the field is left blank, and backupNow and buOKClick turn it into an empty
 * folder before using it. buOKClick checks the fields only when the daily backup is on, then
 * writes the schedule to the configuration and calls okLogic.
 */
#include "gui/tools/fmdlbackup.h"

#include "core/db/backup.h"
#include "core/records/config.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString kDefault = QStringLiteral("(Default)");
}

T_fmDLBackup::T_fmDLBackup(QWidget *parent) : T_dl(parent)
{
    setObjectName(QStringLiteral("T_fmDLBackup"));
    setWindowTitle(QStringLiteral("Backup's (Cópias de segurança)"));
    auto *form = new QFormLayout(pnCampos);
    form->setContentsMargins(12, 12, 12, 12);
    ckAtivo = new QCheckBox(QStringLiteral("&Backup diário"), pnCampos);
    ckAtivo->setObjectName(QStringLiteral("ckAtivo"));
    edDias = new QLineEdit(pnCampos);
    edDias->setObjectName(QStringLiteral("edDias"));
    edDias->setMaximumWidth(60);
    // Each 0 in the mask allows one digit but does not require it, so the field takes 0 to 999 or
    // stays empty; that is why buOKClick checks for an empty value.
    edDias->setInputMask(QStringLiteral("000;"));
    auto *dias = new QHBoxLayout;
    dias->addWidget(edDias);
    dias->addWidget(new QLabel(QStringLiteral("dia(s)"), pnCampos));
    dias->addStretch(1);
    edPasta = new QLineEdit(pnCampos);
    edPasta->setObjectName(QStringLiteral("edPasta"));
    // The event filter installed here swaps the placeholder in and out as the field gains and
    // loses focus.
    SetTypingRuleExempt(edPasta);   // a folder keeps its letters as they are
    edPasta->installEventFilter(this);
    buBackupAgora = new QPushButton(QStringLiteral("Fazer backup &agora"), pnCampos);
    buBackupAgora->setObjectName(QStringLiteral("buBackupAgora"));
    form->addRow(ckAtivo);
    form->addRow(QStringLiteral("Remover backups antigos após: "), dias);
    form->addRow(QStringLiteral("Pasta:"), edPasta);
    form->addRow(QString(), buBackupAgora);
    connect(ckAtivo, &QCheckBox::toggled, this, &T_fmDLBackup::follow);
    connect(buBackupAgora, &QPushButton::clicked, this, [this] {
        // The success message is shown only when backupNow returns; a thrown error skips it.
        guarded([this] {
            const QString file = backupNow();
            Interaction::current().message(QStringLiteral("Backup gravado em \"%1\".").arg(file));
        });
    });

    const TBackupSchedule s = ReadBackupSchedule();
    ckAtivo->setChecked(s.Ativo);
    edDias->setText(QString::number(s.Remover));
    // A saved empty folder is shown as the placeholder.
    edPasta->setText(s.Pasta.isEmpty() ? kDefault : s.Pasta);
    // Called directly because toggled is not emitted when the saved state matches the checkbox's
    // current state, which would leave the fields' enabled state unset.
    follow();
    resize(480, 200);
}

void T_fmDLBackup::follow()
{
    edDias->setEnabled(ckAtivo->isChecked());
    edPasta->setEnabled(ckAtivo->isChecked());
}

bool T_fmDLBackup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edPasta) {
        if (event->type() == QEvent::FocusIn && edPasta->text() == kDefault)
            edPasta->clear();
        else if (event->type() == QEvent::FocusOut && edPasta->text().trimmed().isEmpty())
            edPasta->setText(kDefault);
    }
    // The event is always passed on to the base class, so the field still gets its focus events.
    return T_dl::eventFilter(watched, event);
}

QString T_fmDLBackup::backupNow()
{
    // The placeholder becomes an empty folder before it is passed to BackupNow.
    const QString folder = edPasta->text().trimmed() == kDefault ? QString() : edPasta->text().trimmed();
    BeginWait();
    ShowWait(QString(), QStringLiteral("Backup"), QStringLiteral("Criando uma cópia de segurança (Backup)..."));
    try {
        const QString file = BackupNow(folder);
        HideWait();
        return file;
    } catch (...) {
        HideWait();
        throw;
    }
}

void T_fmDLBackup::buOKClick()
{
    const QString days = edDias->text().trimmed();
    QString folder = edPasta->text().trimmed();
    // When the daily backup is off, empty days and folder are accepted and written as they are.
    if (ckAtivo->isChecked()) {
        if (days.isEmpty()) {
            // Focus moves to the field before the throw, so the field is focused when the error is
            // shown.
            edDias->setFocus();
            throw EBrenvo(QStringLiteral("Por favor, preencha o campo \"Dias para remoção\"."));
        }
        if (folder.isEmpty()) {
            edPasta->setFocus();
            throw EBrenvo(QStringLiteral("Por favor, preencha o campo \"Pasta de backup\"."));
        }
    }
    // The placeholder is matched in any letter case here and stored as an empty folder.
    if (folder.compare(kDefault, Qt::CaseInsensitive) == 0)
        folder.clear();
    // The schedule is written before okLogic is called; any throw above leaves the stored schedule
    // unchanged.
    WriteConfigText(0, QStringLiteral("BACKUPS"), QStringLiteral("Agendamento"),
                    BackupScheduleText(ckAtivo->isChecked(), days, folder));
    okLogic();
}
