#pragma once
// "Nova Senha": any user changes a password knowing the current one (AlterarSenha in
// core/security/passwordchange.h). A number typed as the user becomes that user's name.
// The third failure in a row closes the window; wrong current passwords also count per
// user beyond this window, so opening it again does not start the count afresh.
#include "gui/forms/dl.h"

class QLineEdit;

class T_fmDLNovaSenha : public T_fmDL {
    Q_OBJECT
public:
    explicit T_fmDLNovaSenha(QWidget *parent = nullptr);
    QLineEdit *edUsuario = nullptr, *edSenhaAtual = nullptr, *edNovaSenha = nullptr, *edConfirma = nullptr;
    int falhas() const { return m_falhas; }
    void buOKClick() override;

private:
    int m_falhas = 0;
};
