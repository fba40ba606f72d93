#pragma once
// "Digitais": enrols the fingerprints of one user with the process's reader
// (CriarLeitorDigital) and deletes them (TCadastroDigitais). Each capture is reported on
// the message label; a second after it the capture is stored when it was new. The
// delete buttons follow the right of the security administration.
#include "gui/forms/dl.h"

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TCadastroDigitais;
class TLeitorDigital;

class T_fmSegurancaDigitais : public T_dl {
    Q_OBJECT
public:
    T_fmSegurancaDigitais(const QString &personId, const QString &personName, QWidget *parent = nullptr);
    ~T_fmSegurancaDigitais() override;

    QLineEdit *edUsuario = nullptr;
    QLabel *imDigital = nullptr;
    QLabel *lbMensagem = nullptr;
    QPushButton *buExcluirUsuario = nullptr, *buExcluirTodas = nullptr;
    QTimer *tmGravar = nullptr;

    TLeitorDigital *leitor() const { return m_reader.get(); }
    TCadastroDigitais *cadastro() const { return m_enrol; }

    void excluirDoUsuario();
    void excluirTodas();

private:
    std::unique_ptr<TLeitorDigital> m_reader;
    TCadastroDigitais *m_enrol = nullptr;
};
