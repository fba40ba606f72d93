#pragma once
// "Sincronizar estruturas": brings the connected database in line with a schema definition
// (the program's own, or a file chosen), additively. "Verificar" shows what a run would
// change without changing anything; OK backs the database up first (unless "Criar um
// backup" is cleared, which asks first), runs the synchronisation with its steps in the
// progress bars, and shows the failure report or the success message.
#include "gui/forms/dl.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class T_fmDLSyncSchema : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLSyncSchema(QWidget *parent = nullptr);
    QLineEdit *edFileName = nullptr;     // empty: the program's own definition
    QPushButton *buArquivo = nullptr;
    QCheckBox *chEfetuarBackup = nullptr;
    QLabel *dtLayout = nullptr;
    QLabel *dtData = nullptr;
    QProgressBar *pbProgresso2 = nullptr;
    QProgressBar *pbProgresso = nullptr;
    QLabel *lbProgresso = nullptr;
    QPushButton *buVerificar = nullptr;
    QPlainTextEdit *meRelatorio = nullptr;

    void buOKClick() override;
    // The statements a run would execute, without changing the database.
    QString verificar();
    // The backup file made by the last run (empty when none).
    QString lastBackup() const { return m_backup; }

private:
    void showDefinition();
    QString definitionText() const;
    QString m_backup;
};
