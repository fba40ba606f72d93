/*
 * Runs the desktop login: T_dlLogin fills in the database and computer, the profiles of the
 * computer and the last user, and starts the fingerprint reader when it can. Both OK and a
 * recognised fingerprint go through entrar, which validates the user, records the profile, saves
 * the preferences and accepts. Each failure is counted, and the third one rejects the dialog. When
 * the database has no user yet, T_dlPrimeiroAcesso first asks for the administrator's password.
 * EfetuarLoginDesktop wraps this sequence in the dialog callback that it hands to EfetuarLogin.
 */
#include "gui/security/dllogin.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "core/security/fingerprint.h"
#include "core/security/login.h"
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QProxyStyle>
#include <QSettings>
#include <QVBoxLayout>


namespace {

// The settings prefix, giving the keys "T_dlLogin/edUsuario" and "T_dlLogin/cbPerfil".
const QString kSection = QStringLiteral("T_dlLogin");

// The password box's mask character (the faces of the Wingdings font).
class PasswordCharStyle : public QProxyStyle {
public:
    explicit PasswordCharStyle(QChar c) : m_char(c) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Only the password character hint is changed, and every other hint goes to the base
        // style; the character is returned as its UTF-16 code.
        if (hint == SH_LineEdit_PasswordCharacter)
            return m_char.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar m_char;
};

bool FontInstalled(const QString &family)
{
    // The match ignores case, so "wingdings" also counts.
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// The name of the database the program is connected to.
QString DatabaseName()
{
    // With no default connection the label shows an empty database name.
    TConnection *c = DefaultConnection();
    if (!c)
        return QString();
    // A connection that names its database in Initial Catalog shows that name; otherwise the file
    // name part of Data Source is shown, so "/dados/loja.fdb" gives "loja.fdb".
    const QString catalog = c->value(QStringLiteral("Initial Catalog"));
    if (!catalog.isEmpty())
        return catalog;
    return QFileInfo(c->value(QStringLiteral("Data Source"))).fileName();
}

// The small fingerprint icon next to the buttons.
QPixmap FingerprintIcon()
{
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(70, 90, 130), 1.6));
    // Four arcs with r = 3, 6, 9 and 12, all centred at x 14; each runs from 20° to 160° (Qt
    // counts angles in 1/16 degree), which draws the upper curves.
    for (int r = 3; r <= 12; r += 3)
        p.drawArc(QRectF(14 - r, 15 - r, 2 * r, 2.4 * r), 20 * 16, 140 * 16);
    return pm;
}

// OK and Cancel in a button panel of their own: Enter that lands on OK presses it.
QWidget *ButtonPanel(QWidget *parent, QPushButton *ok, QPushButton *cancel)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnBotoes"));
    panel->setProperty(kTagProperty, kTagPainelBotoes);
    // Reparenting moves the buttons out of the dialog's direct children and into the panel that
    // the layout shows.
    ok->setParent(panel);
    cancel->setParent(panel);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(ok);
    row->addWidget(cancel);
    return panel;
}

} // namespace

T_dlLogin::T_dlLogin(QSettings *preferences, QWidget *parent) : QDialog(parent), m_prefs(preferences)
{
    setObjectName(QStringLiteral("dlLogin"));
    // A base form: Enter goes from the user to the password (it never tries an empty one),
    // and the place of the dialog is kept with the user and the profile.
    TFormBehaviour::install(this)->setPreferences(preferences);
    FormCreate();
}

T_dlLogin::~T_dlLogin()
{
    // Ends the fingerprint reader before the dialog goes.
    if (m_leitor)
        m_leitor->finalizar();
}

void T_dlLogin::FormCreate()
{
    // Stays on top of the other windows, except in the diagnostic mode.
    if (!AppState.Debug)
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Resets the count of failed attempts that entrar keeps.
    FTentativas = 0;

    lbSistema = new QLabel(QApplication::applicationName(), this);
    lbSistema->setObjectName(QStringLiteral("lbSistema"));
    lbTitulo = new QLabel(QStringLiteral("Identificação do usuário"), this);
    lbTitulo->setObjectName(QStringLiteral("lbTitulo"));
    QFont big = lbSistema->font();
    // The sizes are 1.8 and 1.15 times the labels' default size; the Eras Demi ITC family is used
    // only where it is installed.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    QFont medium = lbTitulo->font();
    medium.setPointSizeF(medium.pointSizeF() * 1.15);
    if (FontInstalled(QStringLiteral("Eras Demi ITC"))) {
        big.setFamily(QStringLiteral("Eras Demi ITC"));
        medium.setFamily(QStringLiteral("Eras Demi ITC"));
    }
    lbSistema->setFont(big);
    lbTitulo->setFont(medium);

    lbBanco = new QLabel(this);
    lbBanco->setObjectName(QStringLiteral("lbBanco"));
    lbBanco->setTextFormat(Qt::RichText);
    // The label is rich text, so the name is escaped to keep a "<" in it from being read as
    // markup.
    lbBanco->setText(QStringLiteral("Banco de dados: <b>%1</b>").arg(DatabaseName().toHtmlEscaped()));
    lbComputador = new QLabel(QStringLiteral("Computador: %1").arg(AppState.ComputerName), this);
    lbComputador->setObjectName(QStringLiteral("lbComputador"));

    edUsuario = new QLineEdit(this);
    edUsuario->setObjectName(QStringLiteral("edUsuario"));
    edUsuario->setMaxLength(60);
    edSenha = new QLineEdit(this);
    edSenha->setObjectName(QStringLiteral("edSenha"));
    edSenha->setEchoMode(QLineEdit::Password);
    cbPerfil = new QComboBox(this);
    cbPerfil->setObjectName(QStringLiteral("cbPerfil"));

    // Remembered so that entrar changes the mask face only when the font is there; without
    // Wingdings the style's default mask stays.
    FWingdings = FontInstalled(QStringLiteral("Wingdings"));
    if (FWingdings) {
        edSenha->setFont(QFont(QStringLiteral("Wingdings")));
        // The first face. entrar switches to 'K' after the first failure and to 'L' after the
        // second.
        setPasswordCharacter(QLatin1Char('J'));
    }

    imDigital = new QLabel(this);
    imDigital->setObjectName(QStringLiteral("imDigital"));
    imDigital->setPixmap(FingerprintIcon());
    imDigital->setToolTip(QStringLiteral("Leitor de digitais pronto"));
    // Shown only once the reader has started.
    imDigital->setVisible(false);

    buOK = new QPushButton(QStringLiteral("OK"), this);
    buOK->setObjectName(QStringLiteral("buOK"));
    buOK->setDefault(true);
    buCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Usuário:"), edUsuario);
    form->addRow(QStringLiteral("&Senha:"), edSenha);
    form->addRow(QStringLiteral("&Perfil:"), cbPerfil);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(imDigital);
    buttons->addStretch(1);
    buttons->addWidget(ButtonPanel(this, buOK, buCancelar));
    auto *root = new QVBoxLayout(this);
    root->addWidget(lbSistema);
    root->addWidget(lbTitulo);
    root->addSpacing(6);
    root->addWidget(lbBanco);
    root->addWidget(lbComputador);
    root->addSpacing(6);
    root->addLayout(form);
    root->addSpacing(6);
    root->addLayout(buttons);
    setMinimumWidth(360);

    // An empty product name, or one that is just ".", falls back to the application name.
    setWindowTitle(QStringLiteral("Login: ")
                   + (AppState.ProductName.isEmpty() || AppState.ProductName == QLatin1String(".")
                          ? QApplication::applicationName()
                          : AppState.ProductName));

    connect(buOK, &QPushButton::clicked, this, &T_dlLogin::buOKClick);
    connect(buCancelar, &QPushButton::clicked, this, &T_dlLogin::buCancelarClick);
    // Leaving the user box, or pressing Enter in it, turns a user code into the user's name.
    connect(edUsuario, &QLineEdit::editingFinished, this, &T_dlLogin::edUsuarioExit);

    // Profiles of this computer (or the one named by "/C:"); the one used last first.
    const QString savedProfile = m_prefs ? m_prefs->value(kSection + QStringLiteral("/cbPerfil")).toString() : QString();
    for (const TPerfil &p : PerfisDoComputador())
        cbPerfil->addItem(p.nome, p.id);
    const int saved = savedProfile.isEmpty() ? -1 : cbPerfil->findText(savedProfile);
    cbPerfil->setCurrentIndex(saved >= 0 ? saved : (cbPerfil->count() > 0 ? 0 : -1));

    // A user who is already logged in takes precedence over the remembered name.
    if (AppState.User.Name.isEmpty()) {
        if (m_prefs)
            edUsuario->setText(m_prefs->value(kSection + QStringLiteral("/edUsuario")).toString());
    } else {
        edUsuario->setText(AppState.User.Name);
    }

    Interaction::current().hideSplash();

    // The fingerprint reader, when there is one.
    m_leitor = CriarLeitorDigital();
    connect(m_leitor.get(), &TLeitorDigital::identificado, this, &T_dlLogin::bgDigitalIdentify);
    const int code = m_leitor->inicializar();
    // A negative code disables the reader and hides the icon, and the password login stays
    // available. A failure to load the fingerprints is only logged, and the reader stays enabled.
    if (code < 0) {
        m_leitor->writeError(code);
    } else {
        m_leitor->writeLog(QStringLiteral("Leitor iniciado com sucesso"));
        try {
            m_leitor->setDigitais(CarregarDigitais());
        } catch (const EBrenvo &e) {
            m_leitor->writeLog(e.message());
        }
    }
    m_leitor->setEnabled(code >= 0);
    imDigital->setVisible(code >= 0);
}

void T_dlLogin::setPasswordCharacter(QChar c)
{
    // The style objects belong to the application: a line edit may still refer to the
    // one it used last until it is gone.
    auto *style = new PasswordCharStyle(c);
    // Each call leaves one more style alive until the application ends.
    style->setParent(QCoreApplication::instance());
    edSenha->setStyle(style);
}

void T_dlLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The profile box is disabled only when there is exactly one profile; with none, or with two
    // or more, it stays enabled.
    QApplication::beep();
    cbPerfil->setEnabled(cbPerfil->count() != 1);
    raise();
    activateWindow();
    // When the user is already filled in, focus goes to the password.
    if (edUsuario->text().isEmpty())
        edUsuario->setFocus();
    else
        edSenha->setFocus();
}

int T_dlLogin::perfilSelecionado() const
{
    // Returns the profile's id from the item data, or 0 when no item is selected.
    return cbPerfil->currentIndex() >= 0 ? cbPerfil->currentData().toInt() : 0;
}

void T_dlLogin::edUsuarioExit()
{
    try {
        // When the lookup finds nothing, the text stays as typed. Errors are shown but not passed
        // on, so entrar goes on with the text as it is.
        const QString name = NomeDoUsuarioPorCodigo(edUsuario->text());
        if (!name.isEmpty())
            edUsuario->setText(name);
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
}

void T_dlLogin::buOKClick() { entrar(QString()); }

void T_dlLogin::entrar(const QString &personId)
{
    // Repeats the lookup, because OK can be pressed without leaving the user box.
    edUsuarioExit();
    const QString name = edUsuario->text();
    try {
        bool ok = false;
        // An empty personId means a password login; otherwise it is the id found for the
        // fingerprint.
        if (personId.isEmpty())
            ValidarUsuario(ok, name, edSenha->text());
        else
            ValidarUsuarioPorDigital(ok, personId, name);
        // Both a raise from the validation and ok false end in the catch below.
        if (!ok)
            RaiseUserError(QStringLiteral("\"%1\" não é um usuário habilitado.").arg(name));

        PlayLoginSound(QStringLiteral("Logon.wav"));
        // The preferences save AppState.User.Name, not the typed text, together with the chosen
        // profile's name.
        AppState.ComputerID = perfilSelecionado();
        if (m_prefs) {
            m_prefs->setValue(kSection + QStringLiteral("/edUsuario"), AppState.User.Name);
            m_prefs->setValue(kSection + QStringLiteral("/cbPerfil"), cbPerfil->currentText());
        }
        edSenha->clear();
        FTentativas = 1;
        accept();
    } catch (const EBrenvo &e) {
        QString text = e.message();
        // Attempts: the first and second failures keep the dialog open with focus on the password;
        // the third (count 3) adds the not-enabled text and rejects.
        ++FTentativas;
        edSenha->clear();
        if (FTentativas < 3) {
            edSenha->setFocus();
        } else {
            text += QStringLiteral("\r\n\r\n") + UserErrorText(QStringLiteral("'%1' não é um usuário habilitado.").arg(name));
            reject();
        }
        // The face is 'K' after the first failure and 'L' after the second; the third leaves it
        // unchanged.
        if (FWingdings && FTentativas <= 2)
            setPasswordCharacter(FTentativas == 1 ? QLatin1Char('K') : QLatin1Char('L'));
        // The error box comes up over the dialog (its parent is the active window). The
        // dialog is not hidden meanwhile: hiding a modal dialog would end its exec().
        Interaction::current().message(text, Interaction::Icon::Error);
    }
}

void T_dlLogin::buCancelarClick()
{
    // The tag -1 tells a cancel apart from the rejection after three failures.
    setProperty("tag", -1);
    reject();
}

void T_dlLogin::bgDigitalIdentify(int result, const QString &key)
{
    // Identifications are ignored while the reader is disabled, for example when it failed to
    // start.
    if (!m_leitor || !m_leitor->enabled())
        return;
    QString personId, personName;
    try {
        // A failed lookup shows its message and counts no attempt.
        PessoaDaDigital(result, key, personId, personName);
    } catch (const EBrenvo &e) {
        Interaction::current().message(e.message(), Interaction::Icon::Error);
        return;
    }
    edUsuario->setText(personName);
    edSenha->clear();
    // A fingerprint login shares entrar, so its failures count in the same way as wrong passwords.
    entrar(personId);
}

// ---- first run -------------------------------------------------------------------------

T_dlPrimeiroAcesso::T_dlPrimeiroAcesso(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlPrimeiroAcesso"));
    // Installed without preferences, unlike the login dialog.
    TFormBehaviour::install(this);
    setWindowTitle(QStringLiteral("Primeiro acesso: ") + QApplication::applicationName());
    auto *intro = new QLabel(QStringLiteral("O banco de dados ainda não tem usuários.\n"
                                            "Escolha a senha do administrador (ADMIN)."),
                             this);
    edSenha = new QLineEdit(this);
    edSenha->setObjectName(QStringLiteral("edSenha"));
    edSenha->setEchoMode(QLineEdit::Password);
    edConfirmacao = new QLineEdit(this);
    edConfirmacao->setObjectName(QStringLiteral("edConfirmacao"));
    edConfirmacao->setEchoMode(QLineEdit::Password);
    auto *buOK = new QPushButton(QStringLiteral("OK"), this);
    buOK->setObjectName(QStringLiteral("buOK"));
    buOK->setDefault(true);
    auto *buCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    buCancelar->setObjectName(QStringLiteral("buCancelar"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Senha:"), edSenha);
    form->addRow(QStringLiteral("&Confirmação:"), edConfirmacao);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonPanel(this, buOK, buCancelar));
    auto *root = new QVBoxLayout(this);
    root->addWidget(intro);
    root->addLayout(form);
    root->addLayout(buttons);
    connect(buOK, &QPushButton::clicked, this, &T_dlPrimeiroAcesso::buOKClick);
    connect(buCancelar, &QPushButton::clicked, this, &QDialog::reject);
}

void T_dlPrimeiroAcesso::buOKClick()
{
    try {
        // A mismatch raises into the same catch, which clears both boxes and returns focus to the
        // password.
        if (edSenha->text() != edConfirmacao->text())
            RaiseUserError(QStringLiteral("a senha e a confirmação não conferem."));
        CriarAdministradorInicial(edSenha->text());
        edSenha->clear();
        edConfirmacao->clear();
        accept();
    } catch (const EBrenvo &e) {
        edSenha->clear();
        edConfirmacao->clear();
        edSenha->setFocus();
        Interaction::current().message(e.message(), Interaction::Icon::Error);
    }
}

// ---- the desktop's login step ----------------------------------------------------------

bool EfetuarLoginDesktop(const CommandLine &cl, QSettings *preferences)
{
    LoginOptions options;
    // The Shift state is read once, when the login step starts.
    options.shiftHeld = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
    options.dialog = [preferences]() -> bool {
        // The first-run dialog appears only when the database has no user; cancelling it ends the
        // step with false and no login dialog.
        if (!ExisteAlgumUsuario()) {
            T_dlPrimeiroAcesso first;
            if (first.exec() != QDialog::Accepted)
                return false;
        }
        T_dlLogin dl(preferences);
        // True only when the login dialog was accepted.
        return dl.exec() == QDialog::Accepted;
    };
    return EfetuarLogin(cl, options);
}
