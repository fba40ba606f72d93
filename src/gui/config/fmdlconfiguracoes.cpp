/*
 * Runs the settings dialog, whose left-hand tree picks one of three pages in a stacked widget:
 * typing and logo, e-mail sender and server, and security locks. A page's controls are filled from
 * the global configuration only the first time that page is selected. While they are filled,
 * m_loading is set, so the signals from watched controls do not count as edits; after that, each
 * edit puts its control into m_changed through wnChange. On OK, only pages that were loaded are
 * saved, and within them only the values whose controls are in m_changed are written. While the
 * dialog is open, upper-case typing is switched off; done switches it back on according to
 * FCaixaAlta and stores the current page in the preferences.
 */
#include "gui/config/fmdlconfiguracoes.h"

#include "core/db/appstate.h"
#include "core/mail/emailqueue.h"
#include "core/records/accentcleanup.h"
#include "core/records/config.h"
#include "core/records/typingflags.h"
#include "core/security/secretbox.h"
#include "core/ui/interaction.h"
#include "core/util/errors.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"
#include "gui/shell/fmaguarde.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The scope passed as the first argument to every configuration read and write in this dialog.
constexpr qint64 kGlobal = 0;
// Used both as the dialog's object name and as the preferences section in which showEvent and done
// keep the last page.
const QString kForm = QStringLiteral("T_fmDLConfiguracoes");
const QString kPageKey = QStringLiteral("pcConfiguracoes");

// Keys inside kSecConfiguracoes; the lock keys hold a signed day count, while the others hold
// text, integers or booleans.
const QString kCaixaAlta = QStringLiteral("CaixaAlta");
const QString kSemAcentuacao = QStringLiteral("SemAcentuacao");
const QString kEnter = QStringLiteral("Enter");
const QString kLogo = QStringLiteral("Logotipo\\Caminho");
const QString kEmail = QStringLiteral("EMAIL");
const QString kBloquearLancamentos = QStringLiteral("BloquearLançamentos");
const QString kBloquearRelatorios = QStringLiteral("BloquearRelatórios");
const QString kAuditar = QStringLiteral("Relatórios\\Auditar");
const QString kUmSistema = QStringLiteral("UmSistemaPorPerfil");
const QString kLimitar = QStringLiteral("LimitarExibiçãoDeRegistros");

// Keeps a box in lower case as it is typed (addresses, server names).
void lowerCase(QLineEdit *e)
{
    // Reacts to textEdited only, which fires on user edits and not on setText, so loading a stored
    // mixed-case value leaves it as it is. The cursor is restored because setText moves it to the
    // end.
    QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString &t) {
        const QString lower = t.toLower();
        if (lower != t) {
            const int pos = e->cursorPosition();
            e->setText(lower);
            e->setCursorPosition(pos);
        }
    });
}

QCheckBox *check(QWidget *parent, const QString &name, const QString &text)
{
    auto *c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

QLineEdit *line(QWidget *parent, const QString &name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

} // namespace

T_fmDLConfiguracoes::T_fmDLConfiguracoes(QWidget *parent) : T_dl(parent)
{
    // Captured before showEvent clears the upper-case flag, so that done can put the flag back
    // even when OK is never pressed.
    FCaixaAlta = TypingFlags().upperCase;
    setObjectName(kForm);
    setWindowTitle(QStringLiteral("Configurações"));
    // buOKClick ends with accept() itself once every save has succeeded.
    CloseAfterOK = false;

    auto *lay = new QHBoxLayout(pnCampos);
    lay->setContentsMargins(8, 8, 8, 4);
    tvPages = new QTreeWidget(pnCampos);
    tvPages->setObjectName(QStringLiteral("tvPages"));
    tvPages->setHeaderHidden(true);
    tvPages->setRootIsDecorated(false);
    tvPages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvPages->setFixedWidth(130);
    pcConfiguracoes = new QStackedWidget(pnCampos);
    pcConfiguracoes->setObjectName(kPageKey);
    lay->addWidget(tvPages);
    lay->addWidget(pcConfiguracoes, 1);

    tsTeclas = buildTeclas();
    tsEmail = buildEmail();
    tsSeguranca = buildSeguranca();
    // Pages and tree items are added in the same order, and each item stores its page index in
    // UserRole, so selectPage can map an index to tvPages->topLevelItem(index).
    for (QWidget *page : {tsTeclas, tsEmail, tsSeguranca}) {
        pcConfiguracoes->addWidget(page);
        auto *item = new QTreeWidgetItem(tvPages, QStringList{page->windowTitle()});
        item->setData(0, Qt::UserRole, pcConfiguracoes->indexOf(page));
    }
    connect(tvPages, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item)
            guarded([this, item] { selectPage(item->data(0, Qt::UserRole).toInt()); });
    });
    resize(720, 420);
}

T_fmDLConfiguracoes::~T_fmDLConfiguracoes() = default;

QWidget *T_fmDLConfiguracoes::buildTeclas()
{
    auto *page = new QWidget(pcConfiguracoes);
    page->setObjectName(QStringLiteral("tsTeclas"));
    page->setWindowTitle(QStringLiteral("Teclas"));
    auto *v = new QVBoxLayout(page);
    chCaixaAlta = check(page, QStringLiteral("chCaixaAlta"), QStringLiteral("TODAS AS LETRAS EM &MAIÚSCULO"));
    chSemAcentuacao = check(page, QStringLiteral("chSemAcentuacao"), QStringLiteral("Nao usar &acentuacao"));
    v->addWidget(chCaixaAlta);
    v->addWidget(chSemAcentuacao);
    auto *gb = new QGroupBox(QStringLiteral("<Enter>"), page);
    gb->setObjectName(QStringLiteral("rgEnter"));
    auto *gv = new QVBoxLayout(gb);
    rbEnterBotaoPadrao = new QRadioButton(QStringLiteral("&Clique no botão padrão"), gb);
    rbEnterProximoCampo = new QRadioButton(QStringLiteral("Mover para o &próximo campo"), gb);
    rgEnter = new QButtonGroup(gb);
    rgEnter->addButton(rbEnterBotaoPadrao, 0);
    rgEnter->addButton(rbEnterProximoCampo, 1);
    gv->addWidget(rbEnterBotaoPadrao);
    gv->addWidget(rbEnterProximoCampo);
    v->addWidget(gb);

    auto *logo = new QGroupBox(QStringLiteral("Logotipo"), page);
    auto *g = new QGridLayout(logo);
    edLogo = line(logo, QStringLiteral("edLogo"));
    buLogo = new QPushButton(QStringLiteral("..."), logo);
    buLogo->setObjectName(QStringLiteral("buLogo"));
    buLogo->setFixedWidth(30);
    auto *lbCaminho = new QLabel(QStringLiteral("Caminho:"), logo);
    lbCaminho->setBuddy(edLogo);
    auto *row = new QHBoxLayout;
    row->addWidget(edLogo, 1);
    row->addWidget(buLogo);
    g->addWidget(lbCaminho, 0, 0);
    g->addLayout(row, 0, 1, 1, 2);
    imLogo = new QLabel(logo);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setFixedSize(100, 100);
    imLogo->setAlignment(Qt::AlignCenter);
    imLogo->setFrameShape(QFrame::StyledPanel);
    meLogoNota = new QPlainTextEdit(logo);
    meLogoNota->setObjectName(QStringLiteral("meLogoNota"));
    meLogoNota->setReadOnly(true);
    meLogoNota->setFocusPolicy(Qt::NoFocus);
    meLogoNota->setFixedHeight(100);
    meLogoNota->setMinimumWidth(330);
    meLogoNota->setPlainText(QStringList{QStringLiteral("Recomendações:"),
                                         QStringLiteral("  * Informe um caminho de rede, como \"/srv/brenvo/Logo.bmp\";"),
                                         QStringLiteral("  * Formatos aceitos .jpeg, .jpg e .bmp;"),
                                         QStringLiteral("  * Porporção 1:1;"),
                                         QStringLiteral("  * Tamanho sugerido 100 x 100 pixels.")}
                                 .join(QLatin1Char('\n')));
    g->addWidget(imLogo, 1, 1);
    g->addWidget(meLogoNota, 1, 2);
    g->setColumnStretch(2, 1);
    v->addWidget(logo);
    v->addStretch(1);
    connect(buLogo, &QPushButton::clicked, this, [this] { guarded([this] { chooseLogo(); }); });
    for (QWidget *w : std::initializer_list<QWidget *>{chCaixaAlta, chSemAcentuacao, edLogo})
        watch(w);
    // idToggled fires for the button turned off as well as for the one turned on; filtering on
    // `on` records one change per switch. The whole group is tracked under rbEnterBotaoPadrao,
    // which is the key buOKClick tests.
    connect(rgEnter, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            wnChange(rbEnterBotaoPadrao);   // the "<Enter>" choice
    });
    return page;
}

QWidget *T_fmDLConfiguracoes::buildEmail()
{
    auto *page = new QWidget(pcConfiguracoes);
    page->setObjectName(QStringLiteral("tsEmail"));
    page->setWindowTitle(QStringLiteral("E-mail"));
    auto *v = new QVBoxLayout(page);

    auto *rem = new QGroupBox(QStringLiteral("Remetente "), page);
    auto *fr = new QFormLayout(rem);
    edRemetente_Nome = line(rem, QStringLiteral("edRemetente_Nome"));
    edRemetente_Email = line(rem, QStringLiteral("edRemetente_Email"));
    lowerCase(edRemetente_Email);
    fr->addRow(QStringLiteral("Nome:"), edRemetente_Nome);
    fr->addRow(QStringLiteral("E-mail:"), edRemetente_Email);
    v->addWidget(rem);

    auto *srv = new QGroupBox(QStringLiteral("Servidor de envio"), page);
    auto *fs = new QFormLayout(srv);
    edServidor_SMTP = line(srv, QStringLiteral("edServidor_SMTP"));
    lowerCase(edServidor_SMTP);
    edServidor_SMTP->installEventFilter(this);
    edServidor_SMTP_Porta = line(srv, QStringLiteral("edServidor_SMTP_Porta"));
    // The validator allows 0, but TypedSender::from turns 0 into port 25.
    edServidor_SMTP_Porta->setValidator(new QIntValidator(0, 65535, edServidor_SMTP_Porta));
    edServidor_SMTP_Porta->setMaximumWidth(70);
    auto *smtpRow = new QHBoxLayout;
    smtpRow->addWidget(edServidor_SMTP, 1);
    smtpRow->addWidget(new QLabel(QStringLiteral("Porta:"), srv));
    smtpRow->addWidget(edServidor_SMTP_Porta);
    fs->addRow(QStringLiteral("Saída (SMTP):"), smtpRow);
    cbServidor_Seguranca = new QComboBox(srv);
    cbServidor_Seguranca->setObjectName(QStringLiteral("cbServidor_Seguranca"));
    // The item order is the stored security value: loadEmail sets the index from s.security, and
    // TypedSender::from reads it back.
    cbServidor_Seguranca->addItems({QStringLiteral("STARTTLS quando o servidor oferecer"),
                                    QStringLiteral("STARTTLS obrigatório"), QStringLiteral("TLS (SMTPS, porta 465)")});
    fs->addRow(QStringLiteral("Conexão segura:"), cbServidor_Seguranca);
    edServidor_Conta = line(srv, QStringLiteral("edServidor_Conta"));
    fs->addRow(QStringLiteral("Conta:"), edServidor_Conta);
    edServidor_Senha = line(srv, QStringLiteral("edServidor_Senha"));
    edServidor_Senha->setEchoMode(QLineEdit::Password);
    fs->addRow(QStringLiteral("Senha:"), edServidor_Senha);
    chServidor_Autenticar = check(srv, QStringLiteral("chServidor_Autenticar"), QStringLiteral("Autenticação de senha de segurança"));
    chEmail_Cache = check(srv, QStringLiteral("chEmail_Cache"), QStringLiteral("Gravar e-Mails sem anexos em cache"));
    fs->addRow(QString(), chServidor_Autenticar);
    fs->addRow(QString(), chEmail_Cache);
    buEmailTestarConfiguracoes = new QPushButton(QStringLiteral("Testar configurações da conta..."), srv);
    buEmailTestarConfiguracoes->setObjectName(QStringLiteral("buEmailTestarConfiguracoes"));
    // Keeps the test button from becoming the default button when it gets focus, so Enter in the
    // e-mail boxes does not start a test send.
    buEmailTestarConfiguracoes->setAutoDefault(false);
    fs->addRow(QString(), buEmailTestarConfiguracoes);
    v->addWidget(srv);

    auto *aud = new QGroupBox(QStringLiteral("Auditoria"), page);
    auto *fa = new QFormLayout(aud);
    edAuditoria_Email = line(aud, QStringLiteral("edAuditoria_Email"));
    lowerCase(edAuditoria_Email);
    fa->addRow(QStringLiteral("E-mail de \nnotificação:"), edAuditoria_Email);
    v->addWidget(aud);
    v->addStretch(1);

    connect(buEmailTestarConfiguracoes, &QPushButton::clicked, this,
            [this] { guarded([this] { buEmailTestarConfiguracoesClick(); }); });
    for (QWidget *w : std::initializer_list<QWidget *>{edRemetente_Nome, edRemetente_Email, edServidor_SMTP,
                                                       edServidor_SMTP_Porta, cbServidor_Seguranca, edServidor_Conta,
                                                       edServidor_Senha, chServidor_Autenticar, chEmail_Cache,
                                                       edAuditoria_Email})
        watch(w);
    return page;
}

QWidget *T_fmDLConfiguracoes::buildSeguranca()
{
    auto *page = new QWidget(pcConfiguracoes);
    page->setObjectName(QStringLiteral("tsSeguranca"));
    page->setWindowTitle(QStringLiteral("Segurança"));
    auto *v = new QVBoxLayout(page);
    auto *locks = new QGridLayout;
    locks->setColumnStretch(4, 1);
    locks->setColumnMinimumWidth(3, 12);
    v->addLayout(locks);
    // Builds one lock row and hands its four controls back to the member pointers through the
    // reference parameters. Column 3 is a fixed 12-pixel gap and column 4, which holds the
    // administrators box, takes the extra width.
    const auto lock = [this, page, locks](const QString &name, const QString &caption, QCheckBox *&block, QLineEdit *&days,
                                          QLabel *&dias, QCheckBox *&admins) {
        const int row = locks->rowCount();
        block = check(page, QStringLiteral("ch") + name, caption);
        days = line(page, QStringLiteral("ed") + name);
        days->setValidator(new QIntValidator(0, 99999, days));
        days->setMaximumWidth(60);
        dias = new QLabel(QStringLiteral("Dias"), page);
        dias->setObjectName(QStringLiteral("lb") + name + QStringLiteral("Dias"));
        admins = check(page, QStringLiteral("ch") + name + QStringLiteral("Adm"), QStringLiteral("Inclusive p/ administradores"));
        locks->addWidget(block, row, 0);
        locks->addWidget(days, row, 1);
        locks->addWidget(dias, row, 2);
        locks->addWidget(admins, row, 4);
        // A copy of the pointer is captured, because `block` is a reference parameter of this
        // lambda and does not outlive it.
        QCheckBox *b = block;
        // This is not filtered by m_loading, so the row is enabled or disabled during loading too.
        connect(block, &QCheckBox::toggled, this, [this, b] { chBloquearClick(b); });
        for (QWidget *w : std::initializer_list<QWidget *>{block, days, admins})
            watch(w);
    };
    lock(QStringLiteral("BloquearLancamentos"), QStringLiteral("Lançamentos até"), chBloquearLancamentos,
         edBloquearLancamentos, lbBloquearLancamentosDias, chBloquearLancamentosAdm);
    lock(QStringLiteral("BloquearRelatorios"), QStringLiteral("Relatórios até"), chBloquearRelatorios, edBloquearRelatorios,
         lbBloquearRelatoriosDias, chBloquearRelatoriosAdm);
    chAuditarRelatorios = check(page, QStringLiteral("chAuditarRelatorios"), QStringLiteral("Auditar relatórios"));
    chUmSistemaPorPerfil = check(page, QStringLiteral("chUmSistemaPorPerfil"), QStringLiteral("Um sistema por perfil"));
    chLimitarExibicao = check(page, QStringLiteral("chLimitarExibicao"), QStringLiteral("Limitar exibição de registros por regra"));
    for (QCheckBox *c : {chAuditarRelatorios, chUmSistemaPorPerfil, chLimitarExibicao}) {
        v->addWidget(c);
        watch(c);
    }
    v->addStretch(1);
    // The boxes start unchecked, so these calls begin each row with its dependent controls
    // disabled.
    chBloquearClick(chBloquearLancamentos);
    chBloquearClick(chBloquearRelatorios);
    return page;
}

// Only line edits, check boxes and combo boxes are hooked up; any other widget passed in is
// ignored. The radio group is tracked separately in buildTeclas.
void T_fmDLConfiguracoes::watch(QWidget *control)
{
    const auto changed = [this, control] { wnChange(control); };
    if (auto *e = qobject_cast<QLineEdit *>(control))
        connect(e, &QLineEdit::textChanged, this, changed);
    else if (auto *c = qobject_cast<QCheckBox *>(control))
        connect(c, &QCheckBox::toggled, this, changed);
    else if (auto *b = qobject_cast<QComboBox *>(control))
        connect(b, &QComboBox::currentIndexChanged, this, changed);
}

// textChanged also fires for programmatic setText, so this guard keeps page loading from looking
// like edits.
void T_fmDLConfiguracoes::wnChange(QWidget *control)
{
    if (!m_loading)
        m_changed.insert(control);
}

bool T_fmDLConfiguracoes::ControlChanged(const QList<QWidget *> &controls) const
{
    for (QWidget *c : controls)
        if (m_changed.contains(c))
            return true;
    return false;
}

// Any box other than chBloquearLancamentos is handled as the reports lock.
void T_fmDLConfiguracoes::chBloquearClick(QCheckBox *block)
{
    const bool on = block->isChecked();
    if (block == chBloquearLancamentos) {
        edBloquearLancamentos->setEnabled(on);
        lbBloquearLancamentosDias->setEnabled(on);
        chBloquearLancamentosAdm->setEnabled(on);
    } else {
        edBloquearRelatorios->setEnabled(on);
        lbBloquearRelatoriosDias->setEnabled(on);
        chBloquearRelatoriosAdm->setEnabled(on);
    }
}

// An out-of-range index falls back to the first page. Each page is loaded once; if loading throws,
// m_loading is reset and the page is not marked as loaded, so the next selection tries again.
void T_fmDLConfiguracoes::selectPage(int index)
{
    if (index < 0 || index >= pcConfiguracoes->count())
        index = 0;
    QWidget *page = pcConfiguracoes->widget(index);
    if (!m_loaded.contains(page)) {
        m_loading = true;
        try {
            if (page == tsTeclas)
                loadTeclas();
            else if (page == tsEmail)
                loadEmail();
            else
                loadSeguranca();
        } catch (...) {
            m_loading = false;
            throw;
        }
        m_loading = false;
        m_loaded.insert(page);
        // When no e-mail configuration is stored, marking a field as changed makes OK write the
        // values that loadEmail put on screen, even if the user edits nothing.
        if (page == tsEmail && StoredEmailConfig().isNull())
            m_changed.insert(edRemetente_Nome);   // the presets are saved on OK
    }
    pcConfiguracoes->setCurrentIndex(index);
    QTreeWidgetItem *item = tvPages->topLevelItem(index);
    // setCurrentItem fires currentItemChanged, which calls selectPage again. By then the page is
    // loaded and the item already matches, so the recursion stops there.
    if (tvPages->currentItem() != item)
        tvPages->setCurrentItem(item);
}

void T_fmDLConfiguracoes::loadTeclas()
{
    // Uses the captured flag, not TypingFlags(), which showEvent has already cleared.
    chCaixaAlta->setChecked(FCaixaAlta);
    chSemAcentuacao->setChecked(TypingFlags().noAccents);
    (EntradaComEnter() ? rbEnterProximoCampo : rbEnterBotaoPadrao)->setChecked(true);
    const QString logo = ReadConfigText(kGlobal, kSecConfiguracoes, kLogo, QString());
    edLogo->setText(logo);
    showLogo(logo);
}

void T_fmDLConfiguracoes::loadEmail()
{
    // When nothing is stored, `stored` is a null string, and the fields show whatever
    // EmailSenderFromConfig gives for it.
    const QString stored = StoredEmailConfig();
    const TEMail_Sender s = EmailSenderFromConfig(stored);
    edRemetente_Nome->setText(s.Remetente_Nome);
    edRemetente_Email->setText(s.Remetente_Email);
    edServidor_SMTP->setText(s.Servidor_SMTP);
    edServidor_SMTP_Porta->setText(QString::number(s.Servidor_SMTPPorta));
    cbServidor_Seguranca->setCurrentIndex(s.security);
    edServidor_Conta->setText(s.Servidor_Conta);
    chServidor_Autenticar->setChecked(s.Servidor_Autenticar);
    chEmail_Cache->setChecked(s.eMailEmCache);
    edAuditoria_Email->setText(s.Auditoria_Email);
    // The password is never shown: a stored one is a placeholder until a new one is typed.
    m_storedPassword = stored.isNull() ? QString() : ParseEmailConfig(stored).value(QStringLiteral("Servidor_Senha"));
    m_hasStoredPassword = !m_storedPassword.isEmpty();
    // Cleared while m_loading is set, so the empty password box does not count as a change.
    edServidor_Senha->clear();
    edServidor_Senha->setPlaceholderText(m_hasStoredPassword ? QStringLiteral("(senha gravada; digite para trocar)")
                                                             : QStringLiteral("(sem senha)"));
}

// A lock value of 0 means off, N > 0 means a lock of N days for everyone except administrators,
// and -N means administrators are included. For example, -30 gives a checked box, "30" in the days
// box and the administrators box checked.
void T_fmDLConfiguracoes::loadSeguranca()
{
    const auto load = [](const QString &name, QCheckBox *block, QLineEdit *days, QCheckBox *admins) {
        const qint64 v = ReadConfigInteger(kGlobal, kSecConfiguracoes, name, 0);
        block->setChecked(v != 0);
        days->setText(v != 0 ? QString::number(qAbs(v)) : QString());
        admins->setChecked(v < 0);
    };
    load(kBloquearLancamentos, chBloquearLancamentos, edBloquearLancamentos, chBloquearLancamentosAdm);
    load(kBloquearRelatorios, chBloquearRelatorios, edBloquearRelatorios, chBloquearRelatoriosAdm);
    // Called explicitly because setChecked emits no toggled signal when the state does not change.
    chBloquearClick(chBloquearLancamentos);
    chBloquearClick(chBloquearRelatorios);
    chAuditarRelatorios->setChecked(ReadConfigBoolean(kGlobal, kSecConfiguracoes, kAuditar, false));
    // This is the only setting here whose default, when nothing is stored, is true.
    chUmSistemaPorPerfil->setChecked(ReadConfigBoolean(kGlobal, kSecConfiguracoes, kUmSistema, true));
    chLimitarExibicao->setChecked(ReadConfigBoolean(kGlobal, kSecConfiguracoes, kLimitar, false));
}

void T_fmDLConfiguracoes::showLogo(const QString &path)
{
    // A path that is not an existing file, or a file that does not load as an image, leaves the
    // preview empty. Otherwise the image is scaled into the 100 x 100 label, keeping its
    // proportions.
    const QPixmap p = QFileInfo(path).isFile() ? QPixmap(path) : QPixmap();
    if (p.isNull())
        imLogo->clear();
    else
        imLogo->setPixmap(p.scaled(imLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void T_fmDLConfiguracoes::chooseLogo()
{
    // askLogoPath replaces the file dialog when it is set; otherwise the dialog opens in
    // AppState.NetFileDir.
    const QString path = askLogoPath ? askLogoPath()
                                     : QFileDialog::getOpenFileName(this, QStringLiteral("Logotipo"), AppState.NetFileDir,
                                                                    QStringLiteral("Arquivos de imagem (*.bmp *.jpg *.jpeg);;"
                                                                                   "Todos os arquivos (*)"));
    // A cancelled dialog, or a path that is not an existing file, leaves the box and the preview
    // as they were.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    edLogo->setText(path);   // counts as a change
    showLogo(path);
}

bool T_fmDLConfiguracoes::eventFilter(QObject *watched, QEvent *event)
{
    // Entering the empty server box proposes "smtp." and the sender's domain.
    if (watched == edServidor_SMTP && event->type() == QEvent::FocusIn && edServidor_SMTP->text().isEmpty()) {
        const QString address = edRemetente_Email->text();
        const qsizetype at = address.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            edServidor_SMTP->setText(QStringLiteral("smtp.") + address.mid(at + 1));
            edServidor_SMTP->setCursorPosition(int(edServidor_SMTP->text().size()));
        }
    }
    // The event is always passed on, so focus handling goes on as usual.
    return T_dl::eventFilter(watched, event);
}

void T_fmDLConfiguracoes::showEvent(QShowEvent *event)
{
    T_dl::showEvent(event);
    // Only the first show requested by the program runs this; spontaneous shows, such as restoring
    // a minimized window, are skipped.
    if (m_shown || event->spontaneous())
        return;
    m_shown = true;
    // Upper-case typing is off while the dialog is open, and the no-accents flag is kept as it is.
    SetTypingFlags({false, TypingFlags().noAccents});
    const int last = ReadConfigInteger(Preferencias(), kForm, kPageKey, 0);
    guarded([this, last] { selectPage(last >= 0 && last < tvPages->topLevelItemCount() ? last : 0); });
}

// Runs on OK and on cancel alike, so the last page is always remembered and the upper-case flag is
// always restored from FCaixaAlta, which OK may just have changed.
void T_fmDLConfiguracoes::done(int result)
{
    if (QSettings *prefs = Preferencias()) {
        WriteConfig(prefs, kForm, kPageKey, pcConfiguracoes->currentIndex());
        GravarPreferencias(prefs);
    }
    SetTypingFlags({FCaixaAlta, TypingFlags().noAccents});
    T_dl::done(result);
}

void T_fmDLConfiguracoes::buOKClick()
{
    // Moves focus to the dialog before any control is read.
    setFocus();
    if (m_loaded.contains(tsSeguranca)) {
        // A checked lock with an empty days box stops the save: the security page is shown, the
        // box gets focus, and the exception aborts OK before anything is written.
        for (const auto &[block, days] : {std::pair{chBloquearLancamentos, edBloquearLancamentos},
                                          std::pair{chBloquearRelatorios, edBloquearRelatorios}}) {
            if (block->isChecked() && days->text().trimmed().isEmpty()) {
                selectPage(pcConfiguracoes->indexOf(tsSeguranca));
                days->setFocus();
                throw EBrenvo(QStringLiteral("Por favor, preencha o campo \"Dias\"."));
            }
        }
    }
    okLogic();

    if (m_loaded.contains(tsTeclas)) {
        // Quotes are removed, so a pasted "\"/srv/Logo.bmp\"" is stored as /srv/Logo.bmp.
        if (ControlChanged(edLogo)) {
            QString path = edLogo->text();
            path.remove(QLatin1Char('"'));
            WriteConfigText(kGlobal, kSecConfiguracoes, kLogo, path);
        }
        if (ControlChanged(chSemAcentuacao)) {
            // The database is stripped of accents only when the option is being turned on, not
            // when it is re-saved while already on.
            if (chSemAcentuacao->isChecked() && !TypingFlags().noAccents) {
                TAccentCleanupCallbacks cb;
                cb.progress = [this](const QString &text, qint64 position, qint64 maximum, qint64 column, qint64 columns) {
                    return MostraProgresso(this, position, maximum, QStringLiteral("Eliminando a acentuação"), columns,
                                           column, text);
                };
                // The progress window is closed before the question, so the question is not shown
                // behind it.
                cb.confirm = [] {
                    FechaProgresso();
                    return Interaction::current().question(QStringLiteral("Gravar a eliminação dos acentos?"), false);
                };
                // The progress window is closed whether the stripping succeeds or throws.
                try {
                    StripAccentsFromDatabase(cb);
                } catch (...) {
                    FechaProgresso();
                    throw;
                }
                FechaProgresso();
            }
            // The flag is written and applied even when the user declines the stripping.
            WriteConfigBoolean(kGlobal, kSecConfiguracoes, kSemAcentuacao, chSemAcentuacao->isChecked());
            SetTypingFlags({TypingFlags().upperCase, chSemAcentuacao->isChecked()});
        }
        if (ControlChanged(chCaixaAlta)) {
            WriteConfigBoolean(kGlobal, kSecConfiguracoes, kCaixaAlta, chCaixaAlta->isChecked());
            // Only the member is updated here; done applies it to the typing flags when the dialog
            // closes.
            FCaixaAlta = chCaixaAlta->isChecked();
        }
        if (ControlChanged(rbEnterBotaoPadrao)) {
            // With no radio checked, checkedId is -1, which is stored as 0 (the default button). A
            // value of 1 means Enter moves to the next field.
            const int index = rgEnter->checkedId() < 0 ? 0 : rgEnter->checkedId();
            WriteConfigInteger(kGlobal, kSecConfiguracoes, kEnter, index);
            SetEntradaComEnter(index == 1);
        }
    }
    // This also fires on the marker that selectPage sets when no configuration was stored, which
    // makes the first save write the presets.
    if (m_loaded.contains(tsEmail) &&
        ControlChanged({edRemetente_Nome, edRemetente_Email, edServidor_SMTP, edServidor_SMTP_Porta, cbServidor_Seguranca,
                        edServidor_Conta, edServidor_Senha, chServidor_Autenticar, chEmail_Cache, edAuditoria_Email}))
        saveEmail();
    if (m_loaded.contains(tsSeguranca)) {
        // Each lock is written only when one of its three controls changed; saveLock checks that
        // itself.
        saveLock(kBloquearLancamentos, chBloquearLancamentos, edBloquearLancamentos, chBloquearLancamentosAdm);
        saveLock(kBloquearRelatorios, chBloquearRelatorios, edBloquearRelatorios, chBloquearRelatoriosAdm);
        if (ControlChanged(chAuditarRelatorios))
            WriteConfigBoolean(kGlobal, kSecConfiguracoes, kAuditar, chAuditarRelatorios->isChecked());
        if (ControlChanged(chUmSistemaPorPerfil))
            WriteConfigBoolean(kGlobal, kSecConfiguracoes, kUmSistema, chUmSistemaPorPerfil->isChecked());
        if (ControlChanged(chLimitarExibicao))
            WriteConfigBoolean(kGlobal, kSecConfiguracoes, kLimitar, chLimitarExibicao->isChecked());
    }
    accept();
}

struct T_fmDLConfiguracoes::TypedSender {
    // Reads the e-mail fields as typed, with surrounding spaces trimmed. The password is not part
    // of the result.
    static TEMail_Sender from(const T_fmDLConfiguracoes *f)
    {
        TEMail_Sender s;
        s.Remetente_Nome = f->edRemetente_Nome->text().trimmed();
        s.Remetente_Email = f->edRemetente_Email->text().trimmed();
        s.Servidor_SMTP = f->edServidor_SMTP->text().trimmed();
        bool ok = false;
        const int port = f->edServidor_SMTP_Porta->text().trimmed().toInt(&ok);
        // An empty, non-numeric or zero port becomes 25. For example, "587" gives 587, while "" or
        // "0" gives 25.
        s.Servidor_SMTPPorta = ok && port > 0 && port <= 65535 ? quint16(port) : quint16(25);
        s.Servidor_Conta = f->edServidor_Conta->text().trimmed();
        s.Servidor_Autenticar = f->chServidor_Autenticar->isChecked();
        s.eMailEmCache = f->chEmail_Cache->isChecked();
        s.Auditoria_Email = f->edAuditoria_Email->text().trimmed();
        // currentIndex is -1 when nothing is selected; qMax turns that into 0.
        s.security = qMax(0, f->cbServidor_Seguranca->currentIndex());
        // The sender counts as valid only when it has both a sender address and an SMTP server.
        s.Valido = !s.Remetente_Email.isEmpty() && !s.Servidor_SMTP.isEmpty();
        return s;
    }
};

void T_fmDLConfiguracoes::saveEmail()
{
    const TEMail_Sender s = TypedSender::from(this);
    // The stored password stays as it is unless a new one was typed.
    QString password = m_storedPassword;
    // Once the password box has been edited, leaving it empty removes the stored password, even if
    // the user typed and then deleted text. Any other text is stored encrypted.
    if (ControlChanged(edServidor_Senha))
        password = edServidor_Senha->text().isEmpty() ? QString() : EncryptSecret(edServidor_Senha->text());
    WriteConfigText(kGlobal, kSecConfiguracoes, kEmail, EmailConfigText(s, password));
    // Keeps the value just written, so a later save with an untouched password box writes the same
    // password again.
    m_storedPassword = password;
}

void T_fmDLConfiguracoes::saveLock(const QString &name, QCheckBox *block, QLineEdit *days, QCheckBox *admins)
{
    if (!ControlChanged({block, days, admins}))
        return;
    qint64 value = 0;
    if (block->isChecked()) {
        bool ok = false;
        // Days that do not parse are stored as 0, which reads back as no lock. For example,
        // checked with "15" and the administrators box on gives -15, while an unchecked box gives
        // 0 whatever the days say.
        value = days->text().trimmed().toLongLong(&ok);
        if (!ok)
            value = 0;
        if (admins->isChecked())
            value = -value;
    }
    WriteConfigInteger(kGlobal, kSecConfiguracoes, name, value);
}

void T_fmDLConfiguracoes::buEmailTestarConfiguracoesClick()
{
    const TEMail_Sender s = TypedSender::from(this);
    // The test goes to the sender's own address, plus the audit address when one is given,
    // separated by ", ".
    QString recipients = s.Remetente_Email;
    if (!s.Auditoria_Email.isEmpty())
        recipients += QStringLiteral(", ") + s.Auditoria_Email;
    const QString body = EmailBodyFromLines({QStringLiteral("Em: ") + AppState.ComputerName + QStringLiteral(" às ") +
                                             QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm"))});
    QString result;
    // Uses the values as typed, not the stored ones. On success the message adds that the mail
    // service sends through the saved account, so unsaved changes are not what it uses.
    if (GravaEmail(s, recipients, QStringLiteral("Teste de mensagem"), true, true, QString(), result, body))
        Interaction::current().message(result + QStringLiteral("\n\nO serviço de e-mail (brenvod --mail) envia a mensagem "
                                                               "pela conta gravada; grave estas configurações (OK) "
                                                               "se as mudou."),
                                       Interaction::Icon::Information);
    else
        Interaction::current().message(result, Interaction::Icon::Error);
}
