#pragma once
// "Configurações" (T_fmDLConfiguracoes): the settings every computer of the installation
// shares (global values of CONFIGURAÇÕES), in pages chosen from a tree beside them:
//   "Teclas"     upper case, no accents, what <Enter> does, the company logo;
//   "E-mail"     the sender account (EMAIL, core/mail/emailqueue.h), its test message and
//                the audit notification address;
//   "Segurança"  the locks of bills and reports (days; negative = administrators too),
//                "Relatórios\Auditar", "UmSistemaPorPerfil", "LimitarExibiçãoDeRegistros".
// A page is loaded when it is first selected and only loaded pages are saved; a setting is
// written only when one of its controls changed (any control counts: the authentication
// box alone rewrites EMAIL, unchecking a lock alone saves the lock). The account password
// is never shown: a stored one shows as a placeholder and is rewritten (encrypted with
// the installation key) only when typed anew. Switching the no-accents rule on removes
// the accents of the stored descriptive text first (core/records/accentcleanup.h) with
// the progress window, a cancel and the final question. The page last shown is
// remembered. The upper-case typing rule is off while the dialog is open.
#include "gui/forms/dl.h"

#include <QSet>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

class T_fmDLConfiguracoes : public T_dl {
    Q_OBJECT
public:
    explicit T_fmDLConfiguracoes(QWidget *parent = nullptr);
    ~T_fmDLConfiguracoes() override;

    QTreeWidget *tvPages = nullptr;
    QStackedWidget *pcConfiguracoes = nullptr;
    QWidget *tsTeclas = nullptr, *tsEmail = nullptr, *tsSeguranca = nullptr;

    // Teclas
    QCheckBox *chCaixaAlta = nullptr, *chSemAcentuacao = nullptr;
    QRadioButton *rbEnterBotaoPadrao = nullptr, *rbEnterProximoCampo = nullptr;
    QButtonGroup *rgEnter = nullptr;
    QLineEdit *edLogo = nullptr;
    QPushButton *buLogo = nullptr;
    QLabel *imLogo = nullptr;
    QPlainTextEdit *meLogoNota = nullptr;
    // E-mail
    QLineEdit *edRemetente_Nome = nullptr, *edRemetente_Email = nullptr, *edServidor_SMTP = nullptr,
              *edServidor_SMTP_Porta = nullptr, *edServidor_Conta = nullptr, *edServidor_Senha = nullptr,
              *edAuditoria_Email = nullptr;
    QComboBox *cbServidor_Seguranca = nullptr;
    QCheckBox *chServidor_Autenticar = nullptr, *chEmail_Cache = nullptr;
    QPushButton *buEmailTestarConfiguracoes = nullptr;
    // Segurança
    QCheckBox *chBloquearLancamentos = nullptr, *chBloquearLancamentosAdm = nullptr;
    QLineEdit *edBloquearLancamentos = nullptr;
    QLabel *lbBloquearLancamentosDias = nullptr;
    QCheckBox *chBloquearRelatorios = nullptr, *chBloquearRelatoriosAdm = nullptr;
    QLineEdit *edBloquearRelatorios = nullptr;
    QLabel *lbBloquearRelatoriosDias = nullptr;
    QCheckBox *chAuditarRelatorios = nullptr, *chUmSistemaPorPerfil = nullptr, *chLimitarExibicao = nullptr;

    // Shows page `index` (0 Teclas, 1 E-mail, 2 Segurança), loading it the first time.
    void selectPage(int index);
    bool pageLoaded(QWidget *page) const { return m_loaded.contains(page); }
    // True when the control (or one of the list) was changed by the user.
    bool ControlChanged(QWidget *control) const { return m_changed.contains(control); }
    bool ControlChanged(const QList<QWidget *> &controls) const;

    void buOKClick() override;
    void buEmailTestarConfiguracoesClick();

    // Tests: the logo file dialog (nullptr: the real one).
    std::function<QString()> askLogoPath;

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildTeclas();
    QWidget *buildEmail();
    QWidget *buildSeguranca();
    void loadTeclas();
    void loadEmail();
    void loadSeguranca();
    void wnChange(QWidget *control);
    void watch(QWidget *control);
    void chBloquearClick(QCheckBox *block);
    void showLogo(const QString &path);
    void chooseLogo();
    // The sender as typed; the password as typed, or the stored one when not retyped.
    struct TypedSender;
    void saveEmail();
    void saveLock(const QString &name, QCheckBox *block, QLineEdit *days, QCheckBox *admins);

    QSet<QWidget *> m_loaded;
    QSet<QWidget *> m_changed;
    bool m_loading = false;
    bool FCaixaAlta = false;
    bool m_shown = false;
    QString m_storedPassword;   // the Servidor_Senha item as stored (encrypted)
    bool m_hasStoredPassword = false;
};
