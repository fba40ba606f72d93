// The security administration's windows on both engines under the offscreen platform:
// the right checked on opening, the bootstrap discarded without "&Aplicar", memberships
// moved with the buttons and double clicks, the user dialog's checks and empty password
// boxes, the refusals, the rights tree's check marks and rows, fingerprints and
// "Nova Senha" with its attempt limit across openings.
#include "scriptedreader.h"
#include "securityfixture.h"
#include "testsupport.h"

#include "core/security/fingerprintenrolment.h"
#include "core/security/passwordchange.h"
#include "core/security/securityeditor.h"
#include "gui/security/fmdlnovasenha.h"
#include "gui/security/fmdlseguranca.h"
#include "gui/security/fmsegurancadigitais.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace {

// Drives the security windows as a user would, through their public widgets, and checks both the
// screen and the database rows behind it. Each test opens a fresh database for its engine, fills
// it with Populate, logs a user in with LoginAs, and then clicks buttons or edits boxes. Messages
// and questions shown to the user are caught by the recorder that init installs, so tests compare
// their exact text. Modal child dialogs block inside their own event loop, so their scripts are
// queued beforehand with WhenModal and run while the click that opened them is still pending.
const QString kDb = QStringLiteral("brenvo_tst_fmdlseguranca");

// Reads the single value a query returns through QueryValue and DbToInt64; callers pass COUNT(*)
// queries, and once a Status column.
qint64 Count(const QString &sql) { return DbToInt64(QueryValue(sql)); }

// Without group 1, ADMIN is left with no membership, which is the state the bootstrap test needs.
// In both cases MARIA ('7') is in CAIXAS (3) and PEDRO ('8') has no group.
void Populate(bool withGroup1 = true)
{
    if (withGroup1)
        AddRule(1, QStringLiteral("ADMINISTRADORES"));
    AddRule(3, QStringLiteral("CAIXAS"));
    AddUser(QStringLiteral("1"), QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
    if (withGroup1)
        AddMembership(QStringLiteral("1"), 1);
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("7"), 3);
    AddUser(QStringLiteral("8"), QStringLiteral("PEDRO"), QStringLiteral("segredo"));
}

// QVERIFY returns from this helper on failure, so the calling test keeps running unless it checks
// the result itself.
void LoginAs(const QString &name, const QString &password)
{
    bool ok = false;
    ValidarUsuario(ok, name, password);
    QVERIFY(ok);
}

// Runs `script` on the next modal dialog of class T, once it is shown.
template <class T>
void WhenModal(std::function<void(T *)> script)
{
    // The timer has no parent and deletes itself through deleteLater only after a matching dialog
    // appears. It is stopped before the script runs, so the script runs once even if it opens
    // other modal windows. Polling every 10 ms works because the modal's own event loop keeps
    // delivering timeouts.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, script] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            script(d);
        }
    });
    timer->start();
}

// Returns the texts in display order, so comparisons also check the list's ordering.
QStringList Items(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Clearing first leaves only the named item selected. Setting it current as well mirrors what a
// click does.
void Select(QListWidget *list, const QString &text)
{
    list->clearSelection();
    const auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    found.first()->setSelected(true);
    list->setCurrentItem(found.first());
}

} // namespace

class TstFmDlSeguranca : public QObject {
    Q_OBJECT
private:
    // Recreated for every test in init; tests read its messages and questions and set its answer.
    RecordingInteraction *m_rec = nullptr;

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Brenvo")); }
    // Each test starts with no logged-in user and a zero password-change failure count. No
    // fingerprint reader factory is set, and the export opener does nothing, so an exported file
    // is never opened outside the test.
    void init()
    {
        m_rec = InstallRecorder();
        ResetLoginState();
        ResetPasswordChangeFailures();
        SetLeitorDigitalFactory(nullptr);
        T_fmDLSegurancaRegrasOpcoes::SetExportOpener([](const QString &) {});
    }
    void cleanupTestCase() { Interaction::install(nullptr); }

    void refusedWithoutTheRight_data() { AddEngines(); }
    // PEDRO belongs to no group, so he lacks the right to open the window.
    void refusedWithoutTheRight()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("PEDRO"), QStringLiteral("segredo"));
        T_fmDLSeguranca dlg;
        QCOMPARE(dlg.property("tag").toInt(), -1);
        QCOMPARE(m_rec->messages.size(), 1);
        QVERIFY(m_rec->messages.first().contains(QStringLiteral("você não tem permissão")));
        QCOMPARE(T_fmDLSeguranca::Instancia(), nullptr);
    }

    // Group 1 and ADMIN's membership are made on opening and left behind only by "&Aplicar".
    void bootstrapNeedsAplicar_data() { AddEngines(); }
    void bootstrapNeedsAplicar()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate(false);
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        {
            T_fmDLSeguranca dlg;
            dlg.show();
            QVERIFY(dlg.lbPendentes->isVisible());
            QVERIFY(dlg.buAplicar->isEnabled());
            QCOMPARE(dlg.cbGrupos->itemText(0), QStringLiteral("ADMINISTRADORES"));
            QCOMPARE(Items(dlg.lbGruAssociados), QStringList{QStringLiteral("ADMIN")});
            dlg.buCancelar->click();
        }
        // The cancelled dialog kept the bootstrap only in memory: neither group 1 nor ADMIN's
        // membership reached the tables.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras WHERE Código = 1")), 0);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE Regra = 1")), 0);

        // A second opening recreates the same bootstrap, and "&Aplicar" then stores it, clearing
        // the pending label and disabling itself.
        T_fmDLSeguranca dlg;
        dlg.show();
        dlg.buAplicar->click();
        QVERIFY(!dlg.lbPendentes->isVisible());
        QVERIFY(!dlg.buAplicar->isEnabled());
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Regra = 1) AND (Fornecedor = '1')")), 1);
        QVERIFY(m_rec->messages.isEmpty());
    }

    // Buttons and double clicks move the selected items; OK applies.
    void moveMembers_data() { AddEngines(); }
    void moveMembers()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        T_fmDLSeguranca dlg;
        dlg.show();
        QVERIFY(!dlg.lbPendentes->isVisible());
        // CAIXAS starts with MARIA; the other users are listed alphabetically as available.
        dlg.cbGrupos->setCurrentIndex(dlg.cbGrupos->findText(QStringLiteral("CAIXAS")));
        QCOMPARE(Items(dlg.lbGruAssociados), QStringList{QStringLiteral("MARIA")});
        QCOMPARE(Items(dlg.lbGruDisponiveis), (QStringList{QStringLiteral("ADMIN"), QStringLiteral("PEDRO")}));
        Select(dlg.lbGruDisponiveis, QStringLiteral("PEDRO"));
        // Item 0 is ADMIN, so both PEDRO and ADMIN are selected and move together.
        dlg.lbGruDisponiveis->item(0)->setSelected(true);   // ADMIN too
        dlg.buGruAdicionar->click();
        // The moved users are merged into sorted order around MARIA rather than appended.
        QCOMPARE(Items(dlg.lbGruAssociados), (QStringList{QStringLiteral("ADMIN"), QStringLiteral("MARIA"), QStringLiteral("PEDRO")}));
        // With nothing left selected in the available list, the add button turns off.
        QVERIFY(!dlg.buGruAdicionar->isEnabled());
        QVERIFY(dlg.lbPendentes->isVisible());
        // A double click moves an item back.
        emit dlg.lbGruAssociados->itemDoubleClicked(dlg.lbGruAssociados->findItems(QStringLiteral("ADMIN"), Qt::MatchExactly).first());
        // Only ADMIN returns, because PEDRO was the other moved user and stays associated.
        QCOMPARE(Items(dlg.lbGruDisponiveis), QStringList{QStringLiteral("ADMIN")});
        // The users' page shows the same memberships from the other side.
        dlg.pcPaginas->setCurrentWidget(dlg.tsUsuarios);
        dlg.cbUsuarios->setCurrentIndex(dlg.cbUsuarios->findText(QStringLiteral("PEDRO")));
        // PEDRO's groups already include CAIXAS although nothing is stored yet, so both pages read
        // the same pending memberships.
        QCOMPARE(Items(dlg.lbUsuAssociados), QStringList{QStringLiteral("CAIXAS")});
        QVERIFY(!dlg.buResponsabilidades->isVisible());
        // Moving members wrote nothing yet; only OK below writes the rows.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE Fornecedor = '8'")), 0);
        dlg.buOK->click();
        QVERIFY(dlg.OkPressed());
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Fornecedor = '8') AND (Regra = 3) AND (Status = 0)")), 1);
        // ADMIN was moved back before OK, so no row for him in group 3 is written.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Fornecedor = '1') AND (Regra = 3)")), 0);
    }

    // The user dialog: the password boxes start empty, a mismatch clears them, an empty
    // box on edit keeps the stored hash.
    void userDialog_data() { AddEngines(); }
    void userDialog()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        T_fmDLSeguranca dlg;
        dlg.show();
        dlg.pcPaginas->setCurrentWidget(dlg.tsUsuarios);
        bool mismatchCleared = false;
        // Users 1, 7 and 8 exist, so the new user is offered code 9. The two passwords differ only
        // in the case of the first letter, so the check is case-sensitive. The state is read right
        // after the first OK because the second OK closes the dialog.
        WhenModal<T_fmDLSegurancaUsuarios>([&](T_fmDLSegurancaUsuarios *d) {
            QCOMPARE(d->edCodigo->text(), QStringLiteral("9"));
            d->edNome->setText(QStringLiteral("JOAO"));
            d->edSenha->setText(QStringLiteral("Cozinha-1"));
            d->edConfirmar->setText(QStringLiteral("cozinha-1"));
            d->buOK->click();
            mismatchCleared = d->isVisible() && d->edSenha->text().isEmpty() && d->edConfirmar->text().isEmpty();
            d->edSenha->setText(QStringLiteral("Cozinha-1"));
            d->edConfirmar->setText(QStringLiteral("Cozinha-1"));
            d->buOK->click();
        });
        dlg.buUsuNovo->click();
        QVERIFY(mismatchCleared);
        // The mismatch is the only message, so the second, matching OK passed without complaint.
        QCOMPARE(m_rec->messages,
                 QStringList{QStringLiteral("A senha digitada não coincide com a senha confirmada.\r\n\r\nPor favor, digite-as novamente.")});
        // After a new user is accepted, the combobox moves to that user and the change stays
        // pending.
        QCOMPARE(dlg.cbUsuarios->currentText(), QStringLiteral("JOAO"));
        QVERIFY(dlg.lbPendentes->isVisible());

        QString shownPassword = QStringLiteral("?");
        // Both password boxes are captured before anything is typed. The name is changed while the
        // boxes are left empty, which is the case that must keep the stored hash.
        WhenModal<T_fmDLSegurancaUsuarios>([&](T_fmDLSegurancaUsuarios *d) {
            shownPassword = d->edSenha->text() + d->edConfirmar->text();
            const bool codeLocked = !d->edCodigo->isEnabled();
            QVERIFY(codeLocked);   // the key of the memberships
            d->edNome->setText(QStringLiteral("JOAO SILVA"));
            d->buOK->click();
        });
        dlg.buUsuEditar->click();
        // The joined text is empty only if both boxes opened empty.
        QCOMPARE(shownPassword, QString());
        dlg.buAplicar->click();
        // The password still verifies after the edit was applied, so the empty boxes did not
        // overwrite the hash set at creation.
        const QString stored = StoredPassword(QStringLiteral("9"));
        QVERIFY(VerifyPassword(stored, QStringLiteral("Cozinha-1")));
        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT Nome FROM Fornecedores WHERE Código = '9'"))), QStringLiteral("JOAO SILVA"));
    }

    // Each refusal is shown and changes nothing.
    void refusals_data()
    {
        // Extra columns are needed here, so the engine rows are written out instead of coming from
        // AddEngines.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("message");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + QStringLiteral("/self"))) << en << QStringLiteral("self")
                << QStringLiteral("Desculpe, você não pode excluir a si mesmo do cadastro de usuários.");
            QTest::newRow(qPrintable(en + QStringLiteral("/admin"))) << en << QStringLiteral("admin")
                << QStringLiteral("Desculpe, o usuário administrador não pode ser excluído.");
            QTest::newRow(qPrintable(en + QStringLiteral("/group1"))) << en << QStringLiteral("group1")
                << QStringLiteral("Desculpe, o grupo de administradores não pode ser excluído.");
            QTest::newRow(qPrintable(en + QStringLiteral("/rename"))) << en << QStringLiteral("rename")
                << QStringLiteral("Desculpe, edição não permitida.");
        }
    }
    void refusals()
    {
        QFETCH(QString, engine);
        QFETCH(QString, which);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        // MARIA gets group 1 so she may open the window. She is still not user 1, which keeps the
        // "self" and "admin" cases apart.
        AddMembership(QStringLiteral("7"), 1);
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        T_fmDLSeguranca dlg;
        dlg.show();
        // "self" selects MARIA, the logged-in user; "admin" selects ADMIN, user 1.
        if (which == QLatin1String("self") || which == QLatin1String("admin")) {
            dlg.pcPaginas->setCurrentWidget(dlg.tsUsuarios);
            dlg.cbUsuarios->setCurrentIndex(dlg.cbUsuarios->findText(which == QLatin1String("self") ? QStringLiteral("MARIA")
                                                                                                : QStringLiteral("ADMIN")));
            dlg.buUsuExcluir->click();
        } else if (which == QLatin1String("group1")) {
            dlg.cbGrupos->setCurrentIndex(dlg.cbGrupos->findText(QStringLiteral("ADMINISTRADORES")));
            dlg.buGruExcluir->click();
        } else {
            dlg.cbGrupos->setCurrentIndex(dlg.cbGrupos->findText(QStringLiteral("ADMINISTRADORES")));
            bool stayedOpen = false;
            WhenModal<T_fmDLSegurancaRegras>([&](T_fmDLSegurancaRegras *d) {
                d->edDescricao->setText(QStringLiteral("CHEFES"));
                d->buOK->click();
                stayedOpen = d->isVisible();
                d->buCancelar->click();
            });
            dlg.buGruEditar->click();
            QVERIFY(stayedOpen);
        }
        QCOMPARE(m_rec->messages, QStringList{message});
        // No refusal leaves a pending change.
        QVERIFY(!dlg.lbPendentes->isVisible());
    }

    // The rights tree: a click sets the branch below and the state above; OK writes the
    // rows, "&Aplicar" stores them.
    void rightsTree_data() { AddEngines(); }
    void rightsTree()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        // Group 3 starts with this one stored right, which the tree shows as the "Contas correntes
        // além do caixa" row.
        AddRight(3, QStringLiteral("opTodasCC"));
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        // The menu bar only supplies actions with object names and a "tag" property. These become
        // tree rows and the option names stored in Regras_Direitos; the separator between them
        // adds no row.
        QMenuBar bar;
        QMenu *arq = bar.addMenu(QStringLiteral("&Arquivo"));
        arq->menuAction()->setObjectName(QStringLiteral("meArquivo"));
        QAction *setores = arq->addAction(QStringLiteral("&Setores"));
        setores->setObjectName(QStringLiteral("meCadSetores"));
        setores->setProperty("tag", 2);
        arq->addSeparator();
        QAction *sair = arq->addAction(QStringLiteral("Sai&r"));
        sair->setObjectName(QStringLiteral("meArqSair"));
        sair->setProperty("tag", 1);

        T_fmDLSeguranca dlg(nullptr, bar.actions());
        dlg.show();
        dlg.cbGrupos->setCurrentIndex(dlg.cbGrupos->findText(QStringLiteral("CAIXAS")));
        QString exported;
        WhenModal<T_fmDLSegurancaRegrasOpcoes>([&](T_fmDLSegurancaRegrasOpcoes *d) {
            QTreeWidgetItem *root = d->tvOpcoes->topLevelItem(0);
            QCOMPARE(root->text(0), QStringLiteral("Brenvo"));
            // One checked right under Financeiro marks Financeiro as checked and leaves the root
            // only partly checked.
            QCOMPARE(d->item(QStringLiteral("Contas correntes além do caixa"))->checkState(0), Qt::Checked);
            QCOMPARE(d->item(QStringLiteral("Sair"))->checkState(0), Qt::Checked);
            QCOMPARE(d->item(QStringLiteral("Financeiro"))->checkState(0), Qt::Checked);
            QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
            // "Sair" is always there: a click does not take it away.
            d->item(QStringLiteral("Sair"))->setCheckState(0, Qt::Unchecked);
            QCOMPARE(d->item(QStringLiteral("Sair"))->checkState(0), Qt::Checked);
            // A branch carries its state down.
            d->item(QStringLiteral("Financeiro"))->setCheckState(0, Qt::Unchecked);
            QCOMPARE(d->item(QStringLiteral("Contas correntes além do caixa"))->checkState(0), Qt::Unchecked);
            QTreeWidgetItem *form = d->item(QStringLiteral("Setores"));
            // The Setores form row has seven right rows below it. Checking one makes the form and
            // its menu, Arquivo, partly checked.
            QCOMPARE(form->childCount(), 7);
            form->child(1)->setCheckState(0, Qt::Checked);   // Adicionar
            QCOMPARE(form->checkState(0), Qt::PartiallyChecked);
            QCOMPARE(d->item(QStringLiteral("Arquivo"))->checkState(0), Qt::PartiallyChecked);
            d->item(QStringLiteral("Pedidos"))->setCheckState(0, Qt::Checked);
            // exportar returns the path of the file it wrote. It is read after the dialog closes
            // and then removed.
            exported = d->exportar();
            d->buOK->click();
        });
        dlg.buResponsabilidades->click();
        QFile file(exported);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        QFile::remove(exported);
        // The export marks partly checked rows with "[-]" and checked rows with "[X]", one per
        // line.
        QVERIFY(text.contains(QStringLiteral("[-] Setores\n")));
        QVERIFY(text.contains(QStringLiteral("[X] Adicionar\n")));
        QVERIFY(dlg.lbPendentes->isVisible());
        // OK in the tree only made the rows pending; nothing is stored before "&Aplicar".
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE Opção = 'meCadSetores'")), 0);
        dlg.buAplicar->click();
        // Only the Adicionar right, the second child, is set for Setores.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE (Opção = 'meCadSetores') AND (Direito_1 = 1) "
                                      "AND (Direito_0 = 0) AND (Direito_2 = 0) AND (Status = 0)")), 1);
        // Here the query reads a Status value rather than a count: the unchecked right keeps its
        // row, with Status 1.
        QCOMPARE(Count(QStringLiteral("SELECT Status FROM Regras_Direitos WHERE Opção = 'opTodasCC'")), 1);
        // Checking Pedidos stores five opVendas rows, all with Status 0.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE (Regra = 3) AND (Status = 0) AND Opção LIKE 'opVendas%'")), 5);
        // Sair and the Arquivo menu itself are never written as rights.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE Opção IN ('meArqSair', 'meArquivo')")), 0);
    }

    // Fingerprints through the scripted reader; the delete buttons follow the right.
    void fingerprints_data() { AddEngines(); }
    void fingerprints()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        AddFingerprint(QStringLiteral("8"));
        ScriptedReader *reader = nullptr;
        // The factory hands out a ScriptedReader owned through the returned pointer and keeps a
        // raw pointer to it, so the test can feed captures to the form built below.
        SetLeitorDigitalFactory([&reader](QObject *parent) {
            auto r = std::make_unique<ScriptedReader>(parent);
            reader = r.get();
            return std::unique_ptr<TLeitorDigital>(std::move(r));
        });
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        {
            // MARIA lacks the right, so both delete buttons start disabled. The form is scoped so
            // it is destroyed before the next login.
            T_fmSegurancaDigitais form(QStringLiteral("7"), QStringLiteral("MARIA"));
            QVERIFY(!form.buExcluirUsuario->isEnabled());
            QVERIFY(!form.buExcluirTodas->isEnabled());
        }
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        T_fmSegurancaDigitais form(QStringLiteral("7"), QStringLiteral("MARIA"));
        QVERIFY(form.buExcluirTodas->isEnabled());
        // A good capture starts the tmGravar timer instead of saving at once. QTRY_COMPARE waits
        // up to 3000 ms for the save message.
        reader->capture(2, QByteArray("dedo-7"));
        QCOMPARE(form.lbMensagem->text(), QStringLiteral("Digital extraída com qualidade alta"));
        QVERIFY(form.tmGravar->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(form.lbMensagem->text(), QStringLiteral("Digital cadastrada com sucesso"), 3000);
        // This template matches the one stored for PEDRO, so it is rejected and MARIA still has a
        // single fingerprint.
        reader->capture(1, QByteArray("modelo-8"));
        QCOMPARE(form.lbMensagem->text(), QStringLiteral("Digital já cadastrada"));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE Pessoa = '7'")), 1);

        // The recorder answers yes to the confirmation, so the deletion goes ahead.
        m_rec->answer = true;
        form.buExcluirTodas->click();
        QCOMPARE(m_rec->questions, QStringList{QStringLiteral("Você realmente deseja excluir todas as digitais cadastradas?")});
        // After deleting all, no row keeps a template, and every row has bit 1 of Status set.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE (Datilograma IS NOT NULL) OR ((Status & 1) = 0)")), 0);
    }

    void readerAbsentIsReported_data() { AddEngines(); }
    // No reader factory is set, since init cleared it, so starting the reader fails.
    void readerAbsentIsReported()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        T_fmSegurancaDigitais form(QStringLiteral("7"), QStringLiteral("MARIA"));
        // The failure is reported both as a message and in the form's label.
        QCOMPARE(m_rec->messages, QStringList{QStringLiteral("Erro na inicialização do leitor biométrico")});
        QCOMPARE(form.lbMensagem->text(), QStringLiteral("Erro na inicialização do leitor biométrico"));
    }

    // Three failures close the window; opening it again does not reset the count.
    void novaSenhaLimitSurvivesReopen_data() { AddEngines(); }
    void novaSenhaLimitSurvivesReopen()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        {
            T_fmDLNovaSenha dlg;
            dlg.show();
            QCOMPARE(dlg.edUsuario->text(), QStringLiteral("MARIA"));
            // Typing a user code and finishing the edit replaces it with that user's name, so
            // PEDRO becomes the target.
            dlg.edUsuario->setText(QStringLiteral("8"));
            emit dlg.edUsuario->editingFinished();
            QCOMPARE(dlg.edUsuario->text(), QStringLiteral("PEDRO"));
            // Each of the three wrong current passwords counts as a failure, and the third closes
            // the window without OK.
            for (int i = 0; i < 3; ++i) {
                QVERIFY(dlg.isVisible());
                dlg.edSenhaAtual->setText(QStringLiteral("errada"));
                dlg.edNovaSenha->setText(QStringLiteral("nova-1"));
                dlg.edConfirma->setText(QStringLiteral("nova-1"));
                dlg.buOK->click();
            }
            QVERIFY(!dlg.isVisible());
            QVERIFY(!dlg.OkPressed());
        }
        // A new window with PEDRO's right password is still refused, and his stored password stays
        // the same. The failure count lives outside the dialog and is reset only by init.
        T_fmDLNovaSenha dlg;
        dlg.show();
        dlg.edUsuario->setText(QStringLiteral("PEDRO"));
        dlg.edSenhaAtual->setText(QStringLiteral("segredo"));
        dlg.edNovaSenha->setText(QStringLiteral("nova-1"));
        dlg.edConfirma->setText(QStringLiteral("nova-1"));
        dlg.buOK->click();
        QVERIFY(m_rec->messages.last().contains(QStringLiteral("muitas vezes")));
        QVERIFY(VerifyPassword(StoredPassword(QStringLiteral("8")), QStringLiteral("segredo")));

        // Her own password: the new one is stored.
        m_rec->messages.clear();
        // The user box keeps its prefilled MARIA, and her change succeeds with no message even
        // after PEDRO's lockout.
        T_fmDLNovaSenha own;
        own.show();
        own.edSenhaAtual->setText(QStringLiteral("segredo"));
        own.edNovaSenha->setText(QStringLiteral("Nova-2"));
        own.edConfirma->setText(QStringLiteral("Nova-2"));
        own.buOK->click();
        QVERIFY(own.OkPressed());
        QVERIFY(m_rec->messages.isEmpty());
        QVERIFY(VerifyPassword(StoredPassword(QStringLiteral("7")), QStringLiteral("Nova-2")));
    }
};

QTEST_MAIN(TstFmDlSeguranca)
#include "tst_fmdlseguranca.moc"
