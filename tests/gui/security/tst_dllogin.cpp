// The login dialog, the first-run dialog and the menu pruned to the user's rights, on
// the offscreen platform and both engines. Both dialogs are base forms: Enter moves from
// field to field and presses OK at the end; the name and the password keep what is typed.
#include "securityfixture.h"

#include "gui/security/dllogin.h"
#include "core/security/fingerprint.h"
#include "gui/security/menurights.h"
#include "core/util/cmdline.h"
#include "gui/forms/formbehaviour.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace {

// Each slot recreates the schema for its engine through SchemaDb, fills it with Populate and
// drives T_dlLogin, T_dlPrimeiroAcesso or AplicarDireitosAoMenu. It reads outcomes from the
// recorder's messages, from AppState and from a QSettings file in the test's temporary folder.
// init installs a fresh recorder, resets the login state, removes any fingerprint-reader factory
// and deletes prefs.ini, so attempts, the logged-in user and saved preferences never carry over
// between rows. The keyboard helpers send to whichever widget has focus, so a dialog must be shown
// and active before typing into it. Profiles carries the codes of the two computers on ESTACAO1.
struct Profiles {
    int caixa = 0, bar = 0;
};

Profiles Populate()
{
    // ESTACAO1 gets two profiles, CAIXA and BAR, and ESTACAO2 only SALAO; tests set ComputerName
    // to one or the other to get a two-entry list or a disabled one. MARIA's rule 3 gets the
    // single right meArqSegPermissoes, ADMIN is in rule 1, and INATIVO is added inactive with no
    // membership.
    Profiles p;
    p.caixa = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("ESTACAO1"));
    p.bar = AddComputer(QStringLiteral("BAR"), QStringLiteral("ESTACAO1"));
    AddComputer(QStringLiteral("SALAO"), QStringLiteral("ESTACAO2"));
    AddRule(1, QStringLiteral("ADMINISTRADORES"));
    AddRule(3, QStringLiteral("GARCONS"));
    AddUser(QStringLiteral("1"), QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
    AddMembership(QStringLiteral("1"), 1);
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("7"), 3);
    AddUser(QStringLiteral("9"), QStringLiteral("INATIVO"), QStringLiteral("segredo"), false);
    AddRight(3, QStringLiteral("meArqSegPermissoes"));
    return p;
}

// A reader that is present; the test makes it report identifications.
class FakeReader : public TLeitorDigital {
public:
    using TLeitorDigital::TLeitorDigital;
    // Returning 0 makes the dialog treat the reader as started, which fingerprint checks through
    // enabled() and the reader's log.
    int inicializar() override { return 0; }
    // Emits identificado directly in place of a device's match; fingerprint passes 0 with an empty
    // key for no match and 1 with a fingerprint id for a match.
    void identify(int result, const QString &key) { emit identificado(result, key); }
};

template <typename T>
T *Child(QWidget *w, const char *name)
{
    // A missing child aborts the whole run with qFatal instead of failing one check, because the
    // caller would dereference it next.
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("missing child %s", name);
    return c;
}

// Types `text` into the focused control, one key press per character.
void Type(const QString &text)
{
    for (const QChar c : text) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // ASCII maps to the key of its upper-case form, e.g. 'a' to Qt::Key_A with text "a".
        // Characters from 128 up go as Key_unknown carrying the character as text.
        const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, focus, key, QString(c), Qt::NoModifier);
    }
}

void PressEnter()
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key_Return);
}

QAction *Item(QMenu *menu, const QString &name, const QKeySequence &shortcut = QKeySequence(), int tag = 0)
{
    // The object name equals the text, since rights name items by object name (meArqSegPermissoes
    // in Populate). The tag property is set only when nonzero; the tag-1 items are the ones menu
    // expects visible for MARIA without a right.
    QAction *a = menu->addAction(name);
    a->setObjectName(name);
    a->setShortcut(shortcut);
    if (tag)
        a->setProperty("tag", tag);
    return a;
}

} // namespace

class TstDlLogin : public QObject {
    Q_OBJECT
    RecordingInteraction *m_rec = nullptr;
    // Lives for the whole test case and holds prefs.ini.
    QTemporaryDir m_dir;

    // A new QSettings over the same INI file on each call. init deletes the file, so every row
    // starts with no saved user or profile.
    std::unique_ptr<QSettings> prefs()
    {
        return std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }

private slots:
    void initTestCase()
    {
        // Gives the "Login: Brenvo" window title that layout checks.
        QApplication::setApplicationName(QStringLiteral("Brenvo"));
    }
    void init()
    {
        m_rec = InstallRecorder();
        ResetLoginState();
        SetLeitorDigitalFactory(nullptr);
        QFile::remove(m_dir.filePath(QStringLiteral("prefs.ini")));
    }
    void cleanupTestCase()
    {
        Interaction::install(nullptr);
        SetLeitorDigitalFactory(nullptr);
    }

    void layout_data() { AddEngines(); }
    void layout()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        Populate();
        auto p = prefs();
        // Saved preferences preselect the user and the CAIXA profile, even though BAR is item 0 of
        // the list.
        p->setValue(QStringLiteral("T_dlLogin/edUsuario"), QStringLiteral("MARIA"));
        p->setValue(QStringLiteral("T_dlLogin/cbPerfil"), QStringLiteral("CAIXA"));

        T_dlLogin dl(p.get());
        QCOMPARE(dl.windowTitle(), QStringLiteral("Login: Brenvo"));
        QVERIFY(dl.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        auto *cb = Child<QComboBox>(&dl, "cbPerfil");
        QCOMPARE(cb->count(), 2);
        QCOMPARE(cb->itemText(0), QStringLiteral("BAR"));
        QCOMPARE(cb->currentText(), QStringLiteral("CAIXA"));
        QCOMPARE(Child<QLineEdit>(&dl, "edUsuario")->text(), QStringLiteral("MARIA"));
        QCOMPARE(Child<QLineEdit>(&dl, "edSenha")->echoMode(), QLineEdit::Password);
        // No reader: logged, no icon, the dialog works by password.
        QVERIFY(!Child<QLabel>(&dl, "imDigital")->isVisibleTo(&dl));
        QVERIFY(!dl.leitor()->enabled());
        QCOMPARE(dl.leitor()->log(), QStringList{QStringLiteral("The Context does not exist. (Error:-112)")});

        dl.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dl));
        QVERIFY(cb->isEnabled());
        // The name is already filled from preferences, so focus starts on the password.
        QCOMPARE(QApplication::focusWidget(), Child<QLineEdit>(&dl, "edSenha"));
        if (engine == QLatin1String(TestDb::kSqlite)) {
            Child<QLineEdit>(&dl, "edSenha")->setText(QStringLiteral("segredo"));
            QVERIFY(dl.grab().save(QStringLiteral("/tmp/login.png")));
        }

        // A computer with one profile: the list is disabled; the debug mode is no
        // longer on top.
        AppState.ComputerName = QStringLiteral("ESTACAO2");
        AppState.Debug = true;
        // With no preferences the name box starts empty and keeps focus.
        T_dlLogin one(nullptr);
        QVERIFY(!one.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(Child<QLineEdit>(&one, "edUsuario")->text().isEmpty());
        one.show();
        QVERIFY(QTest::qWaitForWindowExposed(&one));
        QVERIFY(!Child<QComboBox>(&one, "cbPerfil")->isEnabled());
        QCOMPARE(QApplication::focusWidget(), Child<QLineEdit>(&one, "edUsuario"));
    }

    void login_data() { AddEngines(); }
    void login()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        const Profiles pr = Populate();
        auto p = prefs();
        T_dlLogin dl(p.get());
        dl.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dl));
        auto *user = Child<QLineEdit>(&dl, "edUsuario");
        // A user code becomes the user's name on leaving the box.
        user->setText(QStringLiteral("7"));
        dl.edUsuarioExit();
        QCOMPARE(user->text(), QStringLiteral("MARIA"));
        Child<QComboBox>(&dl, "cbPerfil")->setCurrentIndex(0);   // BAR
        Child<QLineEdit>(&dl, "edSenha")->setText(QStringLiteral("segredo"));
        // After a successful OK the attempt count is 1, the password box is cleared, and the
        // preferences hold the user name and the chosen profile's name.
        QTest::mouseClick(Child<QPushButton>(&dl, "buOK"), Qt::LeftButton);
        QCOMPARE(dl.result(), int(QDialog::Accepted));
        QVERIFY(m_rec->messages.isEmpty());
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
        QCOMPARE(AppState.ComputerID, pr.bar);
        QCOMPARE(dl.tentativas(), 1);
        QVERIFY(Child<QLineEdit>(&dl, "edSenha")->text().isEmpty());
        QCOMPARE(p->value(QStringLiteral("T_dlLogin/edUsuario")).toString(), QStringLiteral("MARIA"));
        QCOMPARE(p->value(QStringLiteral("T_dlLogin/cbPerfil")).toString(), QStringLiteral("BAR"));
        // Nothing secret in the preferences.
        const QStringList keys = p->allKeys();
        for (const QString &k : keys)
            QVERIFY(!p->value(k).toString().contains(QStringLiteral("segredo")));

        // Cancel rejects the dialog and leaves -1 in its tag property.
        T_dlLogin cancel(nullptr);
        cancel.show();
        QTest::mouseClick(Child<QPushButton>(&cancel, "buCancelar"), Qt::LeftButton);
        QCOMPARE(cancel.result(), int(QDialog::Rejected));
        QCOMPARE(cancel.property("tag").toInt(), -1);
    }

    // Enter after the user name goes to the password (no attempt is spent); with one
    // profile, Enter after the password logs in. The typing rules leave the name and the
    // password as typed; with several profiles Enter goes to the profile's list.
    void enterMovesOn_data() { AddEngines(); }
    void enterMovesOn()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        Populate();
        SetTypingFlags({true, true});
        // ESTACAO2 has one profile, so Enter after the password presses OK.
        AppState.ComputerName = QStringLiteral("ESTACAO2");
        {
            T_dlLogin dl(nullptr);
            dl.show();
            dl.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dl));
            auto *user = Child<QLineEdit>(&dl, "edUsuario");
            auto *pw = Child<QLineEdit>(&dl, "edSenha");
            QCOMPARE(QApplication::focusWidget(), user);
            Type(QStringLiteral("Maria"));
            PressEnter();
            QCOMPARE(QApplication::focusWidget(), pw);
            QCOMPARE(dl.tentativas(), 0);
            QVERIFY(m_rec->messages.isEmpty());
            // The box keeps the typed casing "Maria", while AppState.User.Name ends up "MARIA".
            QCOMPARE(user->text(), QStringLiteral("Maria"));
            Type(QStringLiteral("segredo"));
            QCOMPARE(pw->text(), QStringLiteral("segredo"));
            PressEnter();
            QCOMPARE(dl.result(), int(QDialog::Accepted));
            QVERIFY(m_rec->messages.isEmpty());
            QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
        }
        // Clears the first block's login before the second dialog, which then starts with zero
        // attempts.
        ResetLoginState();
        // ESTACAO1 has two profiles, so Enter after the password stops at the list instead of
        // logging in.
        AppState.ComputerName = QStringLiteral("ESTACAO1");
        {
            T_dlLogin dl(nullptr);
            dl.show();
            dl.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dl));
            Type(QStringLiteral("MARIA"));
            PressEnter();
            Type(QStringLiteral("segredo"));
            PressEnter();
            auto *cb = Child<QComboBox>(&dl, "cbPerfil");
            QTRY_VERIFY(cb->view()->isVisible());   // Enter landing on the profile opens its list
            cb->hidePopup();
            QCOMPARE(dl.tentativas(), 0);
            // Zero means the dialog was neither accepted nor rejected.
            QCOMPARE(dl.result(), 0);
        }
        ResetTypingFlags();
    }

    // Three refused attempts: the dialog closes and the login step fails.
    void threeAttempts_data() { AddEngines(); }
    void threeAttempts()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        Populate();
        T_dlLogin dl(nullptr);
        dl.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dl));
        auto *user = Child<QLineEdit>(&dl, "edUsuario");
        auto *pw = Child<QLineEdit>(&dl, "edSenha");
        // One message per attempt: a wrong password for MARIA, then the inactive user, then the
        // unknown FULANO, whose message has two paragraphs.
        const QStringList expected = {
            QStringLiteral("Desculpe, senha inválida."),
            QStringLiteral("Desculpe, o usuário \"INATIVO\" está inativo."),
            QStringLiteral("Desculpe, \"FULANO\" não é um usuário do sistema.\r\n\r\n"
                           "Desculpe, 'FULANO' não é um usuário habilitado."),
        };
        const QStringList names = {QStringLiteral("MARIA"), QStringLiteral("INATIVO"), QStringLiteral("FULANO")};
        for (int i = 0; i < 3; ++i) {
            user->setText(names[i]);
            pw->setText(i == 0 ? QStringLiteral("errada") : QStringLiteral("segredo"));
            dl.buOKClick();
            QCOMPARE(dl.tentativas(), i + 1);
            QCOMPARE(m_rec->messages.last(), expected[i]);
            QVERIFY(pw->text().isEmpty());
            // The dialog stays visible after the first two refusals and closes on the third.
            QCOMPARE(dl.isVisible(), i < 2);
        }
        QCOMPARE(dl.result(), int(QDialog::Rejected));
        QVERIFY(AppState.User.Name.isEmpty());

        // The same through the desktop's login step, answering its modal dialog.
        m_rec->messages.clear();
        int clicks = 0;
        // A std::function, so the lambda can re-queue itself by reference every 20 ms until three
        // OK presses are made, each with MARIA and a tab as the password.
        std::function<void()> answer = [&] {
            auto *modal = qobject_cast<T_dlLogin *>(QApplication::activeModalWidget());
            if (modal && modal->isVisible()) {
                Child<QLineEdit>(modal, "edUsuario")->setText(QStringLiteral("MARIA"));
                Child<QLineEdit>(modal, "edSenha")->setText(QStringLiteral("\t"));
                ++clicks;
                modal->buOKClick();
            }
            if (clicks < 3)
                QTimer::singleShot(20, answer);
        };
        QTimer::singleShot(20, answer);
        // The command line supplies user, password and computer; after the three refusals
        // EfetuarLoginDesktop returns false and nothing is connected.
        QVERIFY(!EfetuarLoginDesktop(CommandLine::parse({QStringLiteral("/U:MARIA"), QStringLiteral("/P:\t"),
                                                          QStringLiteral("/C:CAIXA")})));
        QCOMPARE(clicks, 3);
        QCOMPARE(m_rec->messages.size(), 3);
        QVERIFY(m_rec->messages.last().endsWith(QStringLiteral("Desculpe, 'MARIA' não é um usuário habilitado.")));
        QVERIFY(!AppState.Connected);
    }

    void fingerprint_data() { AddEngines(); }
    void fingerprint()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        Populate();
        // The ids returned here are the keys the reader later reports.
        const int maria = AddFingerprint(QStringLiteral("7"));
        const int inactive = AddFingerprint(QStringLiteral("9"));
        // The dialog's constructor asks the factory for its reader, so the factory must be set
        // before T_dlLogin is built; init and the slot's end reset it.
        SetLeitorDigitalFactory([](QObject *parent) { return std::make_unique<FakeReader>(parent); });
        T_dlLogin dl(nullptr);
        // The static_cast holds because the factory above creates a FakeReader.
        auto *reader = static_cast<FakeReader *>(dl.leitor());
        QVERIFY(reader->enabled());
        QCOMPARE(reader->log(), QStringList{QStringLiteral("Leitor iniciado com sucesso")});
        // Both stored fingerprints are loaded, the inactive person's included.
        QCOMPARE(reader->digitais().size(), 2);
        dl.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dl));
        QVERIFY(Child<QLabel>(&dl, "imDigital")->isVisible());

        // No match: the error box, no attempt counted.
        reader->identify(0, QString());
        QCOMPARE(m_rec->messages, QStringList{QStringLiteral("Desculpe, digital não encontrada.")});
        QCOMPARE(dl.tentativas(), 0);
        // An inactive person goes through the OK path and counts.
        reader->identify(1, QString::number(inactive));
        QCOMPARE(dl.tentativas(), 1);
        QCOMPARE(m_rec->messages.last(), QStringLiteral("Desculpe, o usuário \"INATIVO\" está inativo."));
        // A match logs the person in by identity; no password appears anywhere.
        reader->identify(1, QString::number(maria));
        QCOMPARE(dl.result(), int(QDialog::Accepted));
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
        QCOMPARE(Child<QLineEdit>(&dl, "edUsuario")->text(), QStringLiteral("MARIA"));
        QVERIFY(Child<QLineEdit>(&dl, "edSenha")->text().isEmpty());
        SetLeitorDigitalFactory(nullptr);
    }

    void firstRun_data() { AddEngines(); }
    void firstRun()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        // Without Populate no user exists, the case this first-run dialog handles.
        T_dlPrimeiroAcesso dl;
        dl.show();
        Child<QLineEdit>(&dl, "edSenha")->setText(QStringLiteral("Nova#Senha1"));
        Child<QLineEdit>(&dl, "edConfirmacao")->setText(QStringLiteral("Nova#Senha2"));
        dl.buOKClick();
        QCOMPARE(m_rec->messages.last(), QStringLiteral("Desculpe, a senha e a confirmação não conferem."));
        // A mismatch creates no user.
        QVERIFY(!ExisteAlgumUsuario());
        dl.buOKClick();   // both empty now
        QCOMPARE(m_rec->messages.last(), QStringLiteral("Desculpe, a senha do administrador não pode ficar em branco."));
        Child<QLineEdit>(&dl, "edSenha")->setText(QStringLiteral("Nova#Senha1"));
        Child<QLineEdit>(&dl, "edConfirmacao")->setText(QStringLiteral("Nova#Senha1"));
        dl.buOKClick();
        QCOMPARE(dl.result(), int(QDialog::Accepted));
        bool ok = false;
        // ValidarUsuario reports through ok; the administrator created by the dialog is ADMIN and
        // is SA.
        ValidarUsuario(ok, QStringLiteral("ADMIN"), QStringLiteral("Nova#Senha1"));
        QVERIFY(ok && AppState.User.SA);
    }

    // A user with one right sees that item, its parents and the items always permitted;
    // the shortcuts of hidden items do nothing.
    void menu_data() { AddEngines(); }
    void menu()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_dllogin"));
        Populate();

        QMainWindow w;
        QMenu *arquivo = w.menuBar()->addMenu(QStringLiteral("&Arquivo"));
        arquivo->menuAction()->setObjectName(QStringLiteral("meArquivo"));
        QMenu *seguranca = arquivo->addMenu(QStringLiteral("Segurança"));
        seguranca->menuAction()->setObjectName(QStringLiteral("meArqSeguranca"));
        QAction *permissoes = Item(seguranca, QStringLiteral("meArqSegPermissoes"), QKeySequence(QStringLiteral("Ctrl+P")));
        // Tag 1 keeps this item and the exit item visible without any right.
        QAction *novaSenha = Item(seguranca, QStringLiteral("meArqSegNovaSenha"), QKeySequence(), 1);
        QAction *sep = arquivo->addSeparator();
        QAction *sair = Item(arquivo, QStringLiteral("meArqSair"), QKeySequence(QStringLiteral("Ctrl+Q")), 1);
        QMenu *cadastro = w.menuBar()->addMenu(QStringLiteral("&Cadastro"));
        cadastro->menuAction()->setObjectName(QStringLiteral("meCadastro"));
        QAction *produtos = Item(cadastro, QStringLiteral("meCadProdutos"), QKeySequence(QStringLiteral("Ctrl+R")));
        QAction *clientes = Item(cadastro, QStringLiteral("meCadClientes"));
        QAction *cadSep = cadastro->addSeparator();
        // These counters show which shortcuts still fire after pruning.
        int produtosRun = 0, permissoesRun = 0;
        connect(produtos, &QAction::triggered, this, [&] { ++produtosRun; });
        connect(permissoes, &QAction::triggered, this, [&] { ++permissoesRun; });

        bool ok = false;
        ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("segredo"));
        // Returns true while something on the bar stays visible. For MARIA: Arquivo and Segurança
        // as parents of her right, plus the tag-1 items. The separator and the whole Cadastro menu
        // are hidden and disabled.
        QVERIFY(AplicarDireitosAoMenu(w.menuBar()->actions()));
        for (QAction *a : {arquivo->menuAction(), seguranca->menuAction(), permissoes, novaSenha, sair})
            QVERIFY2(a->isVisible() && a->isEnabled(), qPrintable(a->objectName()));
        for (QAction *a : {sep, cadastro->menuAction(), produtos, clientes, cadSep})
            QVERIFY2(!a->isVisible() && !a->isEnabled(), qPrintable(a->text()));

        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Ctrl+R belongs to a hidden, disabled item and does nothing; Ctrl+P fires its item once.
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(produtosRun, 0);
        QCOMPARE(permissoesRun, 1);

        // The administrator sees everything, separators included.
        ValidarUsuario(ok, QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        QVERIFY(AplicarDireitosAoMenu(w.menuBar()->actions()));
        for (QAction *a : {sep, cadastro->menuAction(), produtos, clientes, cadSep})
            QVERIFY(a->isVisible() && a->isEnabled());
        // Now that the administrator is logged in, Ctrl+R fires the products item.
        QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(produtosRun, 1);

        // Nothing left: the menu bar would be empty.
        ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("segredo"));
        QMenuBar bar;
        QMenu *rel = bar.addMenu(QStringLiteral("Relatórios"));
        Item(rel, QStringLiteral("meRelVendas"));
        // A bar whose only item is untagged and has no right leaves nothing visible, so the call
        // returns false and hides the Relatórios menu too.
        QVERIFY(!AplicarDireitosAoMenu(bar.actions()));
        QVERIFY(!rel->menuAction()->isVisible());
    }
};

QTEST_MAIN(TstDlLogin)
#include "tst_dllogin.moc"
