// The configuration dialog on both engines under the offscreen platform: pages loaded on
// first selection and the last one remembered, the settings written exactly as stored
// (a name with a double quote, the password encrypted and kept when not retyped, the
// locks with their sign), a change of any control saved, the refused empty days box, the
// test message queued, and the accent clean-up with its question.
#include "recordinginteraction.h"
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/mail/emailqueue.h"
#include "core/records/config.h"
#include "core/records/typingflags.h"
#include "core/security/secretbox.h"
#include "core/util/caches.h"
#include "gui/config/fmdlconfiguracoes.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Name passed to SchemaDb for this test's database.
const QString kPg = QStringLiteral("tst_fmdlconfiguracoes");
const QString kConf = kSecConfiguracoes;
// Global settings are read and written under computer 0.
constexpr qint64 kGlobal = 0;

class ConfigSite {
public:
    explicit ConfigSite(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"), 0);
        // The work directory, with a trailing slash, serves as the network file directory.
        AppState.NetFileDir = work.path() + QLatin1Char('/');
        AppState.ComputerName = QStringLiteral("CAIXA1");
        AppState.User.SA = true;
        SetInstallationKeyPath(work.filePath(QStringLiteral("brenvo.key")));
        // The key file is created in the work directory before any dialog opens.
        CreateInstallationKey(InstallationKeyPath());
        AbrirPreferencias(db.connectionString(), work.filePath(QStringLiteral("prefs")));
        // Each site starts with upper case typing on, which pagesAndLastPage checks again after
        // the dialog closes.
        SetTypingFlags({true, false});
        SetEntradaComEnter(true);
    }
    ~ConfigSite()
    {
        FecharPreferencias();
        ResetTypingFlags();
        SetInstallationKeyPath(QString());
        AppState.User.SA = false;
        ReleaseAllCaches();
    }
    // Reads from the global computer's configuration section.
    QString text(const QString &name) { return ReadConfigText(kGlobal, kConf, name, QStringLiteral("<none>")); }
    qint64 integer(const QString &name) { return ReadConfigInteger(kGlobal, kConf, name, -999); }
    // work is declared before db, so it is constructed first and destroyed last.
    QTemporaryDir work;
    SchemaDb db;
};

} // namespace

class TstFmDlConfiguracoes : public QObject {
    Q_OBJECT
private:
    // Owned by Interaction, and replaced before each test function.
    RecordingInteraction *m_rec = nullptr;

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Brenvo")); }
    // init runs before every data row, so messages and questions start empty each time.
    void init()
    {
        auto rec = std::make_unique<RecordingInteraction>();
        m_rec = rec.get();
        Interaction::install(std::move(rec));
    }
    void cleanupTestCase() { Interaction::install(nullptr); }

    void pagesAndLastPage_data() { AddEngines(); }
    void pagesAndLastPage()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigSite site(engine);
        {
            T_fmDLConfiguracoes dlg;
            // The page tree has three top-level items; the second is E-mail.
            QCOMPARE(dlg.tvPages->topLevelItemCount(), 3);
            QCOMPARE(dlg.tvPages->topLevelItem(1)->text(0), QStringLiteral("E-mail"));
            dlg.show();
            // Upper case is off while the dialog is open.
            QVERIFY(!TypingFlags().upperCase);
            QCOMPARE(dlg.pcConfiguracoes->currentIndex(), 0);
            // Only the first page is loaded when the dialog is shown. The others load when first
            // selected.
            QVERIFY(dlg.pageLoaded(dlg.tsTeclas));
            QVERIFY(!dlg.pageLoaded(dlg.tsEmail) && !dlg.pageLoaded(dlg.tsSeguranca));
            dlg.tvPages->setCurrentItem(dlg.tvPages->topLevelItem(2));
            QCOMPARE(dlg.pcConfiguracoes->currentWidget(), dlg.tsSeguranca);
            QVERIFY(dlg.pageLoaded(dlg.tsSeguranca));
            // The selected page is remembered even when the dialog is cancelled.
            dlg.buCancelar->click();
        }
        QVERIFY(TypingFlags().upperCase);
        T_fmDLConfiguracoes again;
        again.show();
        // Reopened, the dialog starts on page 2 and does not load page 0 until it is chosen.
        QCOMPARE(again.pcConfiguracoes->currentIndex(), 2);
        QVERIFY(!again.pageLoaded(again.tsTeclas));
        again.buCancelar->click();
        QVERIFY(m_rec->messages.isEmpty());
    }

    void settingsRoundTrip_data() { AddEngines(); }
    void settingsRoundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigSite site(engine);
        const QString logo = site.work.filePath(QStringLiteral("logo \"1\".bmp"));
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(logo, "BMP"));
        {
            T_fmDLConfiguracoes dlg;
            // Replaces the file prompt so buLogo takes this path without any user input.
            dlg.askLogoPath = [logo] { return logo; };
            dlg.show();
            dlg.chCaixaAlta->setChecked(false);
            dlg.rbEnterBotaoPadrao->setChecked(true);
            dlg.buLogo->click();
            QVERIFY(!dlg.imLogo->pixmap().isNull());
            dlg.selectPage(1);
            // Nothing stored: the presets, saved on OK.
            QCOMPARE(dlg.edRemetente_Email->text(), kEmailPresetEmail);
            dlg.edRemetente_Nome->setText(QStringLiteral("Cantina \"Boa\" Mesa"));
            dlg.edRemetente_Email->clear();
            // Typed mixed case comes out lower case in the sender box.
            QTest::keyClicks(dlg.edRemetente_Email, QStringLiteral("Caixa@Cantina.test"));
            QCOMPARE(dlg.edRemetente_Email->text(), QStringLiteral("caixa@cantina.test"));
            dlg.edServidor_SMTP->clear();
            // The SMTP server box is emptied so the focus handler below has something to propose.
            dlg.edServidor_SMTP_Porta->setText(QStringLiteral("587"));
            dlg.edServidor_Conta->setText(QStringLiteral("caixa"));
            dlg.edServidor_Senha->setText(QStringLiteral("p;a\"ss"));
            dlg.cbServidor_Seguranca->setCurrentIndex(1);
            dlg.edAuditoria_Email->setText(QStringLiteral("gerente@cantina.test"));
            // Entering the empty server box proposes one from the sender's domain.
            QFocusEvent focusIn(QEvent::FocusIn);
            // The event is sent straight to the box, so its handler runs whichever window has
            // focus.
            QApplication::sendEvent(dlg.edServidor_SMTP, &focusIn);
            QCOMPARE(dlg.edServidor_SMTP->text(), QStringLiteral("smtp.cantina.test"));
            dlg.selectPage(2);
            dlg.chBloquearLancamentos->setChecked(true);
            QVERIFY(dlg.edBloquearLancamentos->isEnabled());
            dlg.edBloquearLancamentos->setText(QStringLiteral("30"));
            dlg.chBloquearLancamentosAdm->setChecked(true);
            dlg.chUmSistemaPorPerfil->setChecked(false);
            dlg.buOK->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
        }
        QVERIFY2(m_rec->messages.isEmpty(), qPrintable(m_rec->messages.join(QLatin1Char('\n'))));
        QCOMPARE(site.integer(QStringLiteral("CaixaAlta")), 0);
        QVERIFY(!TypingFlags().upperCase);   // the process takes it when the dialog closes
        QCOMPARE(site.integer(QStringLiteral("Enter")), 0);
        QCOMPARE(site.text(QStringLiteral("Logotipo\\Caminho")), site.work.filePath(QStringLiteral("logo 1.bmp")));
        QCOMPARE(site.integer(QStringLiteral("BloquearLançamentos")), -30);
        QCOMPARE(site.integer(QStringLiteral("BloquearRelatórios")), -999);   // untouched: not written
        QCOMPARE(site.integer(QStringLiteral("UmSistemaPorPerfil")), 0);
        QCOMPARE(site.integer(QStringLiteral("Relatórios\\Auditar")), -999);
        const QString email = site.text(QStringLiteral("EMAIL"));
        // Every value is quoted, and a quote inside a value is doubled, so Cantina "Boa" Mesa
        // becomes "Cantina ""Boa"" Mesa". The password is stored after an enc1: prefix and not as
        // plain text.
        QVERIFY2(email.startsWith(QStringLiteral("Remetente_Nome=\"Cantina \"\"Boa\"\" Mesa\";Remetente_Email=\"caixa@cantina.test\";"
                                                 "Servidor_SMTP=\"smtp.cantina.test\";Servidor_SMTP_Porta=\"587\";"
                                                 "Servidor_Conta=\"caixa\";Servidor_Senha=\"enc1:")),
                 qPrintable(email));
        QVERIFY(email.endsWith(QStringLiteral(";Servidor_Autenticar=1;Auditoria_Email=\"gerente@cantina.test\";"
                                              "eMail_Cache=0;Servidor_Seguranca=1")));
        QVERIFY(!email.contains(QStringLiteral("p;a")));
        TEMail_Sender s;
        // Reading the sender back undoes both the quoting and the encryption.
        LeRemetenteDeEmail(s);
        QCOMPARE(s.Remetente_Nome, QStringLiteral("Cantina \"Boa\" Mesa"));
        QCOMPARE(s.Servidor_Senha, QStringLiteral("p;a\"ss"));

        // Shown again: the lock as 30 with administrators, the password only as a placeholder.
        {
            T_fmDLConfiguracoes dlg;
            dlg.show();
            dlg.selectPage(2);
            QVERIFY(dlg.chBloquearLancamentos->isChecked());
            QCOMPARE(dlg.edBloquearLancamentos->text(), QStringLiteral("30"));
            QVERIFY(dlg.chBloquearLancamentosAdm->isChecked());
            QVERIFY(!dlg.chBloquearRelatorios->isChecked());
            QVERIFY(!dlg.edBloquearRelatorios->isEnabled());
            dlg.selectPage(1);
            // The stored password is never put back in the box; only a placeholder shows that one
            // exists.
            QCOMPARE(dlg.edServidor_Senha->text(), QString());
            QVERIFY(!dlg.edServidor_Senha->placeholderText().isEmpty());
            // Only the authentication box changes: EMAIL is written, the password kept.
            dlg.chServidor_Autenticar->setChecked(false);
            // Unchecking a lock alone saves it.
            dlg.chBloquearLancamentos->setChecked(false);
            dlg.buOK->click();
        }
        const QString after = site.text(QStringLiteral("EMAIL"));
        QVERIFY(after.contains(QStringLiteral(";Servidor_Autenticar=0;")));
        // The password box was left empty, so the encrypted value is identical to the first save.
        QCOMPARE(ParseEmailConfig(after).value(QStringLiteral("Servidor_Senha")),
                 ParseEmailConfig(email).value(QStringLiteral("Servidor_Senha")));
        QCOMPARE(site.integer(QStringLiteral("BloquearLançamentos")), 0);
    }

    void emptyDaysRefused_data() { AddEngines(); }
    void emptyDaysRefused()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigSite site(engine);
        T_fmDLConfiguracoes dlg;
        dlg.show();
        dlg.chCaixaAlta->setChecked(false);
        dlg.selectPage(2);
        // Turning on the reports lock with its days box empty makes OK refuse the whole dialog.
        dlg.chBloquearRelatorios->setChecked(true);
        dlg.buOK->click();
        QCOMPARE(m_rec->messages, QStringList{QStringLiteral("Por favor, preencha o campo \"Dias\".")});
        QVERIFY(dlg.isVisible());
        // Upper case was turned off before OK, but nothing is saved, so the key is still missing.
        QCOMPARE(site.integer(QStringLiteral("CaixaAlta")), -999);   // nothing saved
        dlg.buCancelar->click();
    }

    void testMessageQueued_data() { AddEngines(); }
    void testMessageQueued()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigSite site(engine);
        T_fmDLConfiguracoes dlg;
        dlg.show();
        dlg.selectPage(1);
        dlg.edRemetente_Email->setText(QStringLiteral("caixa@cantina.test"));
        dlg.edAuditoria_Email->setText(QStringLiteral("gerente@cantina.test"));
        // The test message goes into the eMails table. Its recipients are the sender and the audit
        // address joined by ", ", and its body names the computer from AppState.
        dlg.buEmailTestarConfiguracoes->click();
        QCOMPARE(m_rec->messages.size(), 1);
        QVERIFY(m_rec->messages.first().startsWith(QStringLiteral("e-Mail gravado com sucesso.")));
        const QVariantList row = QueryValues(QStringLiteral("SELECT Assunto, Destinatarios, Mensagem, URL_Anexo FROM eMails"), {}).toList();
        QCOMPARE(DbToText(row.at(0)), QStringLiteral("Teste de mensagem"));
        QCOMPARE(DbToText(row.at(1)), QStringLiteral("caixa@cantina.test, gerente@cantina.test"));
        QVERIFY(DbToText(row.at(2)).contains(QStringLiteral("Em: CAIXA1 às ")));
        QCOMPARE(DbToText(row.at(3)), QString());
        dlg.buCancelar->click();
        QCOMPARE(site.text(QStringLiteral("EMAIL")), QStringLiteral("<none>"));   // the test saves nothing
    }

    // Each engine is run twice, once answering yes to the clean-up question and once answering no.
    void accentCleanup_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("answer");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            QTest::addRow("%s yes", e) << QString::fromLatin1(e) << true;
            QTest::addRow("%s no", e) << QString::fromLatin1(e) << false;
        }
    }
    void accentCleanup()
    {
        QFETCH(QString, engine);
        QFETCH(bool, answer);
        BRENVO_REQUIRE_ENGINE(engine);
        ConfigSite site(engine);
        ExecSQL(site.db.conn(), QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (1, 'Pão')"), 0);
        // The recorder gives this answer to the question the dialog asks.
        m_rec->answer = answer;
        T_fmDLConfiguracoes dlg;
        dlg.show();
        dlg.chSemAcentuacao->setChecked(true);
        dlg.buOK->click();
        QCOMPARE(m_rec->questions, QStringList{QStringLiteral("Gravar a eliminação dos acentos?")});
        // Only a yes removes the accent from the existing product description.
        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT Descrição FROM Produtos"))),
                 answer ? QStringLiteral("Pao") : QStringLiteral("Pão"));
        // The setting is saved either way, and the process follows it.
        QCOMPARE(site.integer(QStringLiteral("SemAcentuacao")), 1);
        QVERIFY(TypingFlags().noAccents);
    }
};

QTEST_MAIN(TstFmDlConfiguracoes)
#include "tst_fmdlconfiguracoes.moc"
