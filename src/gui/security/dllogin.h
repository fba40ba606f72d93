#pragma once
// The login dialog and the desktop's login step.
//
//   T_dlLogin               user name, password and station profile, or a finger on the
//                           reader. Three refused attempts close it (rejected), the third
//                           message extended with "Desculpe, 'NAME' não é um usuário
//                           habilitado."; Cancel closes it with the tag -1. A typed whole
//                           number is replaced, on leaving the user box, by the name of
//                           the user with that code. Remembers the user name and the
//                           profile in the preferences given to it (section "T_dlLogin").
//                           A base form (forms/formbehaviour.h): Enter moves from the user
//                           to the password and on; on OK (in its button panel) it logs in.
//                           The user name and the password keep what is typed.
//   T_dlPrimeiroAcesso      shown instead when the database has no user at all: the
//                           operator chooses the password of ADMIN (twice).
//   EfetuarLoginDesktop     EfetuarLogin with the desktop's options: Shift held at start
//                           ignores the switches, the dialogs above when they do not log
//                           anyone in.
#include <QDialog>
#include <QString>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class TLeitorDigital;
struct CommandLine;

class T_dlLogin : public QDialog {
    Q_OBJECT
public:
    explicit T_dlLogin(QSettings *preferences = nullptr, QWidget *parent = nullptr);
    ~T_dlLogin() override;

    int tentativas() const { return FTentativas; }
    bool usaWingdings() const { return FWingdings; }
    TLeitorDigital *leitor() const { return m_leitor.get(); }
    // The ComputadorID of the selected profile (0 when none).
    int perfilSelecionado() const;

public slots:
    void buOKClick();
    void buCancelarClick();
    void edUsuarioExit();
    void bgDigitalIdentify(int result, const QString &key);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    // The OK path for a typed password, or for the person a finger identified.
    void entrar(const QString &personId);
    void setPasswordCharacter(QChar c);

    QSettings *m_prefs = nullptr;
    bool FWingdings = false;
    int FTentativas = 0;
    std::unique_ptr<TLeitorDigital> m_leitor;

    QLabel *lbSistema = nullptr;
    QLabel *lbTitulo = nullptr;
    QLabel *lbBanco = nullptr;
    QLabel *lbComputador = nullptr;
    QLabel *imDigital = nullptr;
    QLineEdit *edUsuario = nullptr;
    QLineEdit *edSenha = nullptr;
    QComboBox *cbPerfil = nullptr;
    QPushButton *buOK = nullptr;
    QPushButton *buCancelar = nullptr;
};

class T_dlPrimeiroAcesso : public QDialog {
    Q_OBJECT
public:
    explicit T_dlPrimeiroAcesso(QWidget *parent = nullptr);

public slots:
    void buOKClick();

private:
    QLineEdit *edSenha = nullptr;
    QLineEdit *edConfirmacao = nullptr;
};

// The desktop's login step; preferences may be null (nothing remembered).
bool EfetuarLoginDesktop(const CommandLine &cl, QSettings *preferences = nullptr);
