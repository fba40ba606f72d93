#pragma once
// The backup settings ("Backup's (Cópias de segurança)"): the daily backup on or off, the
// days after which old backups may go, the folder ("(Default)": the database's default
// folder), and "Fazer backup agora".
#include "gui/forms/dl.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class T_fmDLBackup : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLBackup(QWidget *parent = nullptr);
    QCheckBox *ckAtivo = nullptr;
    QLineEdit *edDias = nullptr;
    QLineEdit *edPasta = nullptr;
    QPushButton *buBackupAgora = nullptr;

    void buOKClick() override;
    // Makes a backup into the folder shown now; returns the file written.
    QString backupNow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
};
