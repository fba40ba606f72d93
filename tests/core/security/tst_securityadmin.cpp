// The security administration's data on both engines: the bootstrap of the
// administrators' group, the refusals, the user checks and passwords, memberships
// reused, the rights tree's rows, logical deletes, conflicts between two
// administrators, "Nova Senha" and fingerprint enrolment.
#include "scriptedreader.h"
#include "securityfixture.h"
#include "testsupport.h"

#include "core/db/recordset.h"
#include "core/security/fingerprintenrolment.h"
#include "core/security/passwordchange.h"
#include "core/security/rightstree.h"
#include "core/security/securityeditor.h"

#include <QtTest>

namespace {

// Every test builds a schema under this database name through SchemaDb, on each engine its data
// rows name.
const QString kDb = QStringLiteral("brenvo_tst_securityadmin");

// Runs a query and returns its first value as a 64-bit integer. The tests use it for COUNT(*) and
// also to read one numeric column, such as a Status or ConexõesAutorizadas value, from a single
// row.
qint64 Count(const QString &sql, const QVariantList &params = {}) { return DbToInt64(QueryValues(sql, params)); }

// Shared starting data. Groups 1, 3 and 4 exist. ADMIN (code 1) belongs to group 1 and MARIA (code
// 7) to group 3. PEDRO (code 8) belongs to no group, so he holds no right. Group 3 alone holds
// opTodasCC. With user codes 1, 7 and 8 taken, the next user code the tests expect is 9. With
// group codes 1, 3 and 4 taken, the next group code they expect is 5.
void Populate()
{
    AddRule(1, QStringLiteral("ADMINISTRADORES"));
    AddRule(3, QStringLiteral("CAIXAS"));
    AddRule(4, QStringLiteral("GARCONS"));
    AddUser(QStringLiteral("1"), QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
    AddMembership(QStringLiteral("1"), 1);
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("7"), 3);
    AddUser(QStringLiteral("8"), QStringLiteral("PEDRO"), QStringLiteral("segredo"));
    AddRight(3, QStringLiteral("opTodasCC"));
}

// Logs in through the application's own check. A failed QVERIFY here returns only from this
// helper, not from the calling test, but QtTest still records the failure. Some callers wrap it in
// ErrorOf to read the refusal text instead.
void LoginAs(const QString &name, const QString &password)
{
    bool ok = false;
    ValidarUsuario(ok, name, password);
    QVERIFY(ok);
}

// A small main menu: a branch with a data form, a plain item and an item always there.
QList<RightsMenuItem> Menu()
{
    // The first three fields of each item are the internal name, the caption with its '&'
    // accelerator, and a small number passed through as given. The fourth field is true only for
    // the unnamed entry. rightsTreeRows expects the item at 2 (Setores) to have seven children,
    // while Sair appears as a checked leaf.
    RightsMenuItem arq{QStringLiteral("meArquivo"), QStringLiteral("&Arquivo"), 0, false, {}};
    arq.children << RightsMenuItem{QStringLiteral("meCadSetores"), QStringLiteral("&Setores"), 2, false, {}}
                 << RightsMenuItem{QString(), QString(), 0, true, {}}
                 << RightsMenuItem{QStringLiteral("meArqSegPermissoes"), QStringLiteral("Permissões"), 0, false, {}}
                 << RightsMenuItem{QStringLiteral("meArqSair"), QStringLiteral("Sai&r"), 1, false, {}};
    return {arq};
}

// Depth-first search in pre-order that returns the first node whose caption matches exactly, for
// example "Setores" without its '&'. It returns nullptr when nothing matches. The callers
// dereference the result directly, so each caption they pass must exist in the tree.
RightsNode *Find(RightsNode &n, const QString &caption)
{
    if (n.caption == caption)
        return &n;
    for (RightsNode &c : n.children)
        if (RightsNode *f = Find(c, caption))
            return f;
    return nullptr;
}

// Builds the cross product of both engines and the given case names as data rows. Each row is
// named "engine/case", and the "engine" and "which" columns are fetched by the data-driven tests
// below.
void EnginesAndCases(const QStringList &cases)
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("which");
    for (const char *e : {TestDb::kSqlite, TestDb::kPostgres})
        for (const QString &c : cases)
            QTest::newRow(qPrintable(QString::fromLatin1(e) + QLatin1Char('/') + c)) << QString::fromLatin1(e) << c;
}

} // namespace

class TstSecurityAdmin : public QObject {
    Q_OBJECT
private slots:
    // Installs the recording interaction once for the whole run. Error texts raised by the code
    // under test are then captured by ErrorOf instead of being shown.
    void initTestCase() { InstallRecorder(); }
    // Runs before every test function and every data row, so login state, password-change failure
    // counters and the lock duration never leak from one row to the next.
    void init()
    {
        ResetLoginState();
        ResetPasswordChangeFailures();
        // A 300-second lock outlasts any single test, so novaSenhaAttemptLimit sees the lock still
        // active until it sets the duration to 0 itself.
        SetPasswordChangeLockSeconds(300);
    }
    // Removes the recorder installed in initTestCase so no interaction object outlives the test
    // run.
    void cleanupTestCase() { Interaction::install(nullptr); }

    // Opening on a database without group 1 makes it and enrols ADMIN in memory only.
    void bootstrapIsWrittenOnlyByApply_data() { AddEngines(); }
    // Group 1 is missing, and the name ADMINISTRADORES is held by group 5. The editor must
    // therefore invent "ADMINISTRADORES 2". The first editor is destroyed in its inner scope
    // without apply, which is why the table checks afterwards still find no group 1 and no
    // membership.
    void bootstrapIsWrittenOnlyByApply()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        AddRule(5, QStringLiteral("ADMINISTRADORES"));   // the name is taken
        AddUser(QStringLiteral("1"), QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        {
            SecurityEditor ed;
            ed.open();
            QVERIFY(ed.pending());
            QCOMPARE(ed.groupCode(QStringLiteral("ADMINISTRADORES 2")), 1);
            QVERIFY(ed.isMember(QStringLiteral("1"), 1));
            // The open, and the pending bootstrap it built, must not hold a database transaction
            // while the window sits idle.
            QCOMPARE(db.conn()->inTransaction(), false);   // nothing held while the window waits
        }
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras WHERE Código = 1")), 0);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras")), 0);

        // A second editor repeats the bootstrap and this time applies it. The expected result is
        // exactly one group 1, one active membership of user 1 (Status 0) and one audit row under
        // Segurança.
        SecurityEditor ed;
        ed.open();
        ed.apply();
        QVERIFY(!ed.pending());
        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT Descrição FROM Regras WHERE Código = 1"))),
                 QStringLiteral("ADMINISTRADORES 2"));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Fornecedor = '1') AND (Regra = 1) AND (Status = 0)")), 1);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Auditoria WHERE Local2 = 'Segurança'")), 1);
        // Opened again: nothing to do.
        SecurityEditor again;
        again.open();
        QVERIFY(!again.pending());
    }

    void openNeedsTheRight_data() { AddEngines(); }
    // PEDRO holds no group, so open is refused. Adding him to group 4 and giving group 4 the
    // meArqSegPermissoes right lets the same editor object open. An empty string from ErrorOf
    // means no error was raised.
    void openNeedsTheRight()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("PEDRO"), QStringLiteral("segredo"));
        SecurityEditor ed;
        QVERIFY(ErrorOf([&] { ed.open(); }).contains(QStringLiteral("você não tem permissão")));
        AddMembership(QStringLiteral("8"), 4);
        AddRight(4, QStringLiteral("meArqSegPermissoes"));
        QCOMPARE(ErrorOf([&] { ed.open(); }), QString());
    }

    void refusals_data()
    {
        EnginesAndCases({QStringLiteral("self"), QStringLiteral("admin"), QStringLiteral("group1"),
                         QStringLiteral("renameGroup"), QStringLiteral("renameAdmin")});
    }
    // Each data row triggers one refusal and compares its exact message. MARIA is put into group 1
    // first so that she is allowed to open the editor at all. This keeps the refusals about the
    // target: herself, user 1, group 1, or a rename of group 1 or user 1.
    void refusals()
    {
        QFETCH(QString, engine);
        QFETCH(QString, which);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        AddMembership(QStringLiteral("7"), 1);   // MARIA administers
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        SecurityEditor ed;
        ed.open();
        QString error;
        QString expected;
        if (which == QLatin1String("self")) {
            error = ErrorOf([&] { ed.deleteUser(QStringLiteral("7")); });
            expected = QStringLiteral("Desculpe, você não pode excluir a si mesmo do cadastro de usuários.");
        } else if (which == QLatin1String("admin")) {
            error = ErrorOf([&] { ed.deleteUser(QStringLiteral("1")); });
            expected = QStringLiteral("Desculpe, o usuário administrador não pode ser excluído.");
        } else if (which == QLatin1String("group1")) {
            error = ErrorOf([&] { ed.deleteGroup(1); });
            expected = QStringLiteral("Desculpe, o grupo de administradores não pode ser excluído.");
        } else if (which == QLatin1String("renameGroup")) {
            ed.locateGroup(1);
            ed.regras->edit();
            ed.regras->setValue(QStringLiteral("Descrição"), QStringLiteral("CHEFES"));
            error = ErrorOf([&] { ed.regras->post(); });
            expected = QStringLiteral("Desculpe, edição não permitida.");
        } else {
            ed.locateUser(QStringLiteral("1"));
            ed.usuarios->edit();
            ed.usuarios->setValue(QStringLiteral("Nome"), QStringLiteral("ROOT"));
            error = ErrorOf([&] { ed.usuarios->post(); });
            expected = QStringLiteral("Desculpe, edição não permitida.");
        }
        QCOMPARE(error, expected);
        // Both datasets are cancelled, whichever case ran, because the rename cases leave one of
        // them in edit state. After that the editor must report nothing pending.
        ed.usuarios->cancel();
        ed.regras->cancel();
        QVERIFY(!ed.pending());
        // The refusals must leave no user flagged in bit 1 of Status, and group 1 must keep its
        // original description.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE (Status & 1) = 1")), 0);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras WHERE Descrição = 'ADMINISTRADORES'")), 1);
    }

    // The checks of the user record and its password boxes.
    void userChecks_data()
    {
        EnginesAndCases({QStringLiteral("mismatch"), QStringLiteral("short"), QStringLiteral("none"),
                         QStringLiteral("code"), QStringLiteral("name")});
    }
    // Code 20 is taken by a Fornecedores row with Usuário 0, which is not a user. nextUserCode
    // still skips past it and gives 21, so user codes are drawn from the whole table. The "code"
    // case then forces 20 back in to hit that collision on purpose.
    void userChecks()
    {
        QFETCH(QString, engine);
        QFETCH(QString, which);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        InsertRecord(QStringLiteral("Fornecedores"), QStringLiteral("Código;Nome;Usuário"), {QStringLiteral("20"), QStringLiteral("FORNECEDOR"), 0});
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor ed;
        ed.open();
        // This apply runs before the new record is started, so whatever open prepared is written
        // first and the later cancel only drops JOAO.
        ed.apply();
        ed.usuarios->insert();
        ed.usuarios->setValue(QStringLiteral("Código"), ed.nextUserCode());
        QCOMPARE(ed.usuarios->value(QStringLiteral("Código")).toString(), QStringLiteral("21"));
        ed.usuarios->setValue(QStringLiteral("Nome"), QStringLiteral("JOAO"));
        QString error;
        QString expected;
        if (which == QLatin1String("mismatch")) {
            error = ErrorOf([&] { ed.setEditedPassword(QStringLiteral("Segredo"), QStringLiteral("segredo")); });
            expected = QStringLiteral("A senha digitada não coincide com a senha confirmada.\r\n\r\nPor favor, digite-as novamente.");
        } else if (which == QLatin1String("short")) {
            error = ErrorOf([&] { ed.setEditedPassword(QStringLiteral("abc"), QStringLiteral("abc")); });
            expected = QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres.");
        } else if (which == QLatin1String("none")) {
            // Empty boxes on a new user fail with the same minimum-length message as a
            // three-character password.
            error = ErrorOf([&] { ed.setEditedPassword(QString(), QString()); });
            expected = QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres.");
        } else if (which == QLatin1String("code")) {
            ed.usuarios->setValue(QStringLiteral("Código"), QStringLiteral("20"));   // another person's
            ed.setEditedPassword(QStringLiteral("nova-senha"), QStringLiteral("nova-senha"));
            error = ErrorOf([&] { ed.checkUserRecord(); });
            expected = QStringLiteral("Perdão, você já tem um usuário com o código '20'.");
        } else {
            // The stored name is MARIA. The lowercase "maria" still collides, so the name check
            // ignores case, and the message echoes the typed form.
            ed.usuarios->setValue(QStringLiteral("Nome"), QStringLiteral("maria"));
            ed.setEditedPassword(QStringLiteral("nova-senha"), QStringLiteral("nova-senha"));
            error = ErrorOf([&] { ed.usuarios->post(); });
            expected = QStringLiteral("Perdão, você já tem um usuário chamado 'maria'.");
        }
        QCOMPARE(error, expected);
        ed.usuarios->cancel();
        ed.apply();
        // JOAO was cancelled, so only ADMIN, MARIA and PEDRO remain as active users (Usuário 1).
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE Usuário = 1")), 3);
    }

    // A new user is stored with the hash only; editing with empty boxes keeps it.
    void passwordsAreHashes_data() { AddEngines(); }
    // The new user receives code 9, the next free code after Populate. The stored Senha must look
    // like a hash, must not contain the plain text, and must still verify against it.
    void passwordsAreHashes()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor ed;
        ed.open();
        ed.usuarios->insert();
        ed.usuarios->setValue(QStringLiteral("Código"), ed.nextUserCode());
        ed.usuarios->setValue(QStringLiteral("Nome"), QStringLiteral("JOAO"));
        ed.setEditedPassword(QStringLiteral("Cozinha-12"), QStringLiteral("Cozinha-12"));
        ed.usuarios->post();
        ed.apply();
        const QString stored = StoredPassword(QStringLiteral("9"));
        QVERIFY(IsPasswordHash(stored));
        QVERIFY(!stored.contains(QStringLiteral("Cozinha")));
        QVERIFY(VerifyPassword(stored, QStringLiteral("Cozinha-12")));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE (Código = '9') AND (Ativo = 1) AND (Usuário = 1)")), 1);

        // Editing another field while passing two empty boxes must leave the stored hash
        // byte-for-byte unchanged. Only ConexõesAutorizadas moves, from its default to 2.
        QVERIFY(ed.locateUser(QStringLiteral("9")));
        ed.usuarios->edit();
        ed.usuarios->setValue(QStringLiteral("ConexõesAutorizadas"), 2);
        ed.setEditedPassword(QString(), QString());
        ed.usuarios->post();
        ed.apply();
        QCOMPARE(StoredPassword(QStringLiteral("9")), stored);
        QCOMPARE(Count(QStringLiteral("SELECT ConexõesAutorizadas FROM Fornecedores WHERE Código = '9'")), 2);
    }

    // Moving a group away and back reuses the one membership row.
    void membershipRowReused_data() { AddEngines(); }
    // setMember returns true only when it changes state. A repeated add returns false. Removing
    // MARIA from group 3 keeps her row and sets its Status to 1, and re-adding flips that same row
    // back to 0, so there is still exactly one row. PEDRO's join has no row to reuse and so
    // creates one.
    void membershipRowReused()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor ed;
        ed.open();
        QVERIFY(ed.setMember(QStringLiteral("7"), 3, false));
        QVERIFY(!ed.isMember(QStringLiteral("7"), 3));
        ed.apply();
        QCOMPARE(Count(QStringLiteral("SELECT Status FROM Fornecedores_Regras WHERE (Fornecedor = '7') AND (Regra = 3)")), 1);
        QVERIFY(ed.setMember(QStringLiteral("7"), 3, true));
        QVERIFY(!ed.setMember(QStringLiteral("7"), 3, true));
        QVERIFY(ed.setMember(QStringLiteral("8"), 3, true));
        ed.apply();
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Fornecedor = '7') AND (Regra = 3)")), 1);
        QCOMPARE(Count(QStringLiteral("SELECT Status FROM Fornecedores_Regras WHERE (Fornecedor = '7') AND (Regra = 3)")), 0);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE (Fornecedor = '8') AND (Regra = 3) AND (Status = 0)")), 1);
    }

    // The tree: a data form with only "Adicionar" is written with Direito_1 alone; an
    // unchecked one writes nothing; a plain item Direito_0; an item always there nothing.
    void rightsTreeRows_data() { AddEngines(); }
    // The tree joins the menu with the registry's lines, where leading spaces give the depth and
    // ";name" gives the right's name. The trailing " " line adds no top-level node, so the root
    // has exactly three children. The root starts partly checked because group 3 holds only
    // opTodasCC and the always-present Sair.
    void rightsTreeRows()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor ed;
        ed.open();
        const QStringList registry{QStringLiteral("Financeiro"), QStringLiteral(" Contas correntes além do caixa;opTodasCC"),
                                   QStringLiteral("Vendas"), QStringLiteral(" Pedidos"), QStringLiteral("  Adicionar;opVendasAdi"),
                                   QStringLiteral("  Excluir;opVendasExc"), QStringLiteral(" ")};
        RightsNode tree = BuildRightsTree(QStringLiteral("Brenvo"), Menu(), registry, ed.groupRights(3));
        QCOMPARE(tree.children.size(), 3);   // Arquivo, Financeiro, Vendas
        QCOMPARE(Find(tree, QStringLiteral("Contas correntes além do caixa"))->check, Qt::Checked);
        QCOMPARE(Find(tree, QStringLiteral("Sair"))->check, Qt::Checked);
        QCOMPARE(Find(tree, QStringLiteral("Setores"))->children.size(), 7);
        QCOMPARE(tree.check, Qt::PartiallyChecked);

        // Financeiro is cleared, which revokes opTodasCC. Only Adicionar (child 1) of Setores is
        // set, the plain Permissões item is set, and the whole Pedidos branch is set.
        // RecomputeChecks must then run so the parents reflect their children: Setores becomes
        // partial and Vendas becomes fully checked.
        SetCheckDeep(*Find(tree, QStringLiteral("Financeiro")), Qt::Unchecked);
        Find(tree, QStringLiteral("Setores"))->children[1].check = Qt::Checked;    // Adicionar
        Find(tree, QStringLiteral("Permissões"))->check = Qt::Checked;
        SetCheckDeep(*Find(tree, QStringLiteral("Pedidos")), Qt::Checked);
        RecomputeChecks(tree);
        QCOMPARE(Find(tree, QStringLiteral("Setores"))->check, Qt::PartiallyChecked);
        QCOMPARE(Find(tree, QStringLiteral("Vendas"))->check, Qt::Checked);
        // Only named, checked nodes produce grants. Setores carries its permission bits, and plain
        // items carry 1. The nodes without names (Arquivo, Vendas, Pedidos) and the always-present
        // Sair produce none.
        const QList<GroupRight> grants = GrantsOfTree(tree);
        QCOMPARE(grants, (QList<GroupRight>{{QStringLiteral("meCadSetores"), pmAdicionar},
                                            {QStringLiteral("meArqSegPermissoes"), 1},
                                            {QStringLiteral("opVendasAdi"), 1},
                                            {QStringLiteral("opVendasExc"), 1}}));
        ed.setGroupRights(3, grants);
        ed.apply();

        // Status and Direito_0 .. Direito_6 of a right row of group 3, as digits.
        const auto row = [](const QString &right) {
            const QVariantList v = QueryValues(QStringLiteral("SELECT Status, Direito_0, Direito_1, Direito_2, Direito_3, "
                                                              "Direito_4, Direito_5, Direito_6 FROM Regras_Direitos "
                                                              "WHERE (Regra = 3) AND (Aplicativo = 1) AND (Opção = :p1)"),
                                               {right})
                                       .toList();
            QString out;
            for (const QVariant &x : v)
                out += QString::number(DbToInt(x));
            return out;
        };
        QCOMPARE(row(QStringLiteral("meCadSetores")), QStringLiteral("00100000"));
        QCOMPARE(row(QStringLiteral("meArqSegPermissoes")), QStringLiteral("01000000"));
        QCOMPARE(row(QStringLiteral("opVendasExc")), QStringLiteral("01000000"));
        QCOMPARE(row(QStringLiteral("opTodasCC")), QStringLiteral("10000000"));   // revoked
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE Opção IN ('meArqSair', 'meArquivo')")), 0);

        // The same tree again writes nothing new; the revoked right comes back on its row.
        ed.setGroupRights(3, grants + QList<GroupRight>{{QStringLiteral("opTodasCC"), 1}});
        ed.apply();
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE Regra = 3")), 5);
        QCOMPARE(row(QStringLiteral("opTodasCC")), QStringLiteral("01000000"));
        QCOMPARE(ed.groupRights(3).value(QStringLiteral("meCadSetores")), int(pmAdicionar));

        // Group 1 holds everything and is never written.
        RightsNode admins = BuildRightsTree(QStringLiteral("Brenvo"), Menu(), registry, {}, true);
        QCOMPARE(admins.check, Qt::Checked);
        ed.setGroupRights(1, {});
        QVERIFY(!ed.pending());
    }

    // A user logging in at another station sees exactly the rights applied.
    void anotherStationSeesAppliedRights_data() { AddEngines(); }
    // All the setup (group 5, user 9 "CHEF", the membership and two rights) is queued in the
    // editor. A second connection reading the views must count 0 matching rights before apply and
    // 2 after it, which shows that nothing reaches the database until apply.
    void anotherStationSeesAppliedRights()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor ed;
        ed.open();
        ed.apply();
        const int group = ed.nextGroupCode();
        QCOMPARE(group, 5);
        ed.regras->insert();
        ed.regras->setValue(QStringLiteral("Código"), group);
        ed.regras->setValue(QStringLiteral("Descrição"), QStringLiteral("COZINHA"));
        ed.regras->post();
        ed.usuarios->insert();
        ed.usuarios->setValue(QStringLiteral("Código"), ed.nextUserCode());
        ed.usuarios->setValue(QStringLiteral("Nome"), QStringLiteral("CHEF"));
        ed.setEditedPassword(QStringLiteral("panela"), QStringLiteral("panela"));
        ed.usuarios->post();
        ed.setMember(QStringLiteral("9"), group, true);
        ed.setGroupRights(group, {{QStringLiteral("meCadSetores"), pmVisualizar}, {QStringLiteral("opVendasAdi"), 1}});

        TLookConnection station2(db.connectionString());
        const QString held = QStringLiteral("SELECT COUNT(*) FROM vwUsuarios U JOIN vwUsuariosRegras R ON U.UsuarioID = R.UsuarioID "
                                            "JOIN vwRegrasDireitos D ON D.RegraID = R.RegraID WHERE (U.UsuarioNome = 'CHEF') "
                                            "AND (R.Status = 0) AND (D.Status = 0)");
        QCOMPARE(DbToInt(station2.value(held)), 0);
        ed.apply();
        QCOMPARE(DbToInt(station2.value(held)), 2);

        // After the login state is reset for a second station name, the lowercase "chef" logs in
        // and must see exactly the two applied rights. meCadSetores must carry the same
        // pmVisualizar bits that were granted.
        ResetLoginState(QStringLiteral("ESTACAO2"));
        LoginAs(QStringLiteral("chef"), QStringLiteral("panela"));
        QCOMPARE(DireitosDoMenu(), (QSet<QString>{QStringLiteral("meCadSetores"), QStringLiteral("opVendasAdi")}));
        QCOMPARE(PermissoesDoDireito(QStringLiteral("meCadSetores")), int(pmVisualizar));
        QVERIFY(!TemDireito(QStringLiteral("meArqSegPermissoes")));
    }

    // Deleting is logical: names stay for the audit trail, memberships and rights are
    // revoked, codes are not given again.
    void logicalDelete_data() { AddEngines(); }
    // The audit row inserted beforehand points at user 7. After the delete, the join from
    // Auditoria to Fornecedores must still return MARIA, so the user row is kept with Ativo 0 and
    // bit 1 of Status set.
    void logicalDelete()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        InsertRecord(QStringLiteral("Auditoria"), QStringLiteral("Status;Usuário;Conexão;Local2;Procedimento2;Mensagem"),
                     {0, QStringLiteral("7"), 1, QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento"), QStringLiteral("x")});
        SecurityEditor ed;
        ed.open();
        ed.deleteUser(QStringLiteral("7"));
        ed.deleteGroup(3);
        // The editor's lookups must stop finding deleted records at once, before apply: groupCode
        // returns -1 and userCode returns an empty string.
        QCOMPARE(ed.groupCode(QStringLiteral("CAIXAS")), -1);
        QVERIFY(ed.userCode(QStringLiteral("MARIA")).isEmpty());
        ed.apply();

        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT F.Nome FROM Auditoria A JOIN Fornecedores F ON A.Usuário = F.Código"))),
                 QStringLiteral("MARIA"));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores WHERE (Código = '7') AND (Ativo = 0) AND ((Status & 1) = 1)")), 1);
        // No membership of group 3 or of user 7, and no right of group 3, may remain without bit 1
        // of Status set.
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE ((Status & 1) = 0) AND (Regra = 3 OR Fornecedor = '7')")), 0);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Regras_Direitos WHERE (Regra = 3) AND ((Status & 1) = 0)")), 0);
        QVERIFY(ErrorOf([] { LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo")); }).contains(QStringLiteral("não é um usuário")));
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("MARIA")));
        // Deleted group 3 still counts as taken. The next code stays 5, and posting a new group
        // with code 3 is refused.
        QCOMPARE(ed.nextGroupCode(), 5);
        ed.regras->insert();
        ed.regras->setValue(QStringLiteral("Código"), 3);
        ed.regras->setValue(QStringLiteral("Descrição"), QStringLiteral("NOVO"));
        QCOMPARE(ErrorOf([&] { ed.regras->post(); }), QStringLiteral("Perdão, você já tem um grupo com o código '3'."));
    }

    // Two administrators: the second apply reports the conflict and writes nothing.
    void conflictIsReported_data() { AddEngines(); }
    // Both editors open the same state. The first then changes MARIA's membership in group 3 and
    // the group's name. The second queues PEDRO's membership in group 4, a different name for
    // group 3, and the same membership change. After the first applies, the second apply must fail
    // as a whole. Its changes stay pending, PEDRO's membership is not written even though it did
    // not conflict, and no transaction is left open.
    void conflictIsReported()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        SecurityEditor first, second;
        first.open();
        second.open();
        first.setMember(QStringLiteral("7"), 3, false);
        second.setMember(QStringLiteral("8"), 4, true);
        second.locateGroup(3);
        second.regras->edit();
        second.regras->setValue(QStringLiteral("Descrição"), QStringLiteral("CAIXA"));
        second.regras->post();
        second.setMember(QStringLiteral("7"), 3, false);   // the same row, already changed by the first
        first.locateGroup(3);
        first.regras->edit();
        first.regras->setValue(QStringLiteral("Descrição"), QStringLiteral("CAIXAS NOVOS"));
        first.regras->post();
        first.apply();
        const QString error = ErrorOf([&] { second.apply(); });
        QVERIFY2(error.contains(QStringLiteral("outro administrador")), qPrintable(error));
        QVERIFY(second.pending());
        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT Descrição FROM Regras WHERE Código = 3"))), QStringLiteral("CAIXAS NOVOS"));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras WHERE Fornecedor = '8'")), 0);
        QVERIFY(!db.conn()->inTransaction());
    }

    void novaSenhaFailures_data()
    {
        EnginesAndCases({QStringLiteral("empty"), QStringLiteral("wrong"), QStringLiteral("case"), QStringLiteral("short"),
                         QStringLiteral("staleRow")});
    }
    // Each row must fail with its exact message, leave MARIA's stored hash unchanged and write no
    // audit row. "case" shows that the new password and its confirmation are compared with case
    // intact.
    void novaSenhaFailures()
    {
        QFETCH(QString, engine);
        QFETCH(QString, which);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        const QString before = StoredPassword(QStringLiteral("7"));
        QString error, expected;
        if (which == QLatin1String("empty")) {
            error = ErrorOf([] { AlterarSenha(QStringLiteral("MARIA"), QStringLiteral("segredo"), QString(), QString()); });
            expected = QStringLiteral("Por favor, especifique uma nova senha.");
        } else if (which == QLatin1String("wrong")) {
            error = ErrorOf([] { AlterarSenha(QStringLiteral("MARIA"), QStringLiteral("segredo1"), QStringLiteral("nova1"), QStringLiteral("nova1")); });
            expected = QStringLiteral("Desculpe, a sua senha não confere.");
        } else if (which == QLatin1String("case")) {
            error = ErrorOf([] { AlterarSenha(QStringLiteral("MARIA"), QStringLiteral("segredo"), QStringLiteral("Nova1"), QStringLiteral("nova1")); });
            expected = QStringLiteral("A nova senha não confere com a senha digitada.");
        } else if (which == QLatin1String("short")) {
            error = ErrorOf([] { AlterarSenha(QStringLiteral("MARIA"), QStringLiteral("segredo"), QStringLiteral("n1"), QStringLiteral("n1")); });
            expected = QStringLiteral("O campo de senha deve conter pelo menos 4 caracteres.");
        } else {
            // Another station changed the password meanwhile: the update finds no row.
            ExecSQL(DefaultConnection(), QStringLiteral("UPDATE Fornecedores SET Senha = :p1 WHERE Código = '7'"),
                    QVariantList{FixtureHash(QStringLiteral("outra"))});
            error = ErrorOf([] { AlterarSenha(QStringLiteral("MARIA"), QStringLiteral("segredo"), QStringLiteral("nova1"), QStringLiteral("nova1")); });
            expected = QStringLiteral("Desculpe, não é possível gravar as alterações.");
            QCOMPARE(StoredPassword(QStringLiteral("7")), FixtureHash(QStringLiteral("outra")));
            QCOMPARE(error, expected);
            return;
        }
        QCOMPARE(error, expected);
        QCOMPARE(StoredPassword(QStringLiteral("7")), before);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Auditoria")), 0);
    }

    // The new password is stored (not the confirmation's case), and audited.
    void novaSenhaStoresTheNewPassword_data() { AddEngines(); }
    // The user is named in lowercase and still found. The stored hash must accept the new password
    // and reject the old one. The logged-in session's copy of the hash must follow the change, and
    // one "Nova Senha" audit row must appear.
    void novaSenhaStoresTheNewPassword()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AlterarSenha(QStringLiteral("maria"), QStringLiteral("segredo"), QStringLiteral("Nova-Senha"), QStringLiteral("Nova-Senha"));
        const QString stored = StoredPassword(QStringLiteral("7"));
        QVERIFY(VerifyPassword(stored, QStringLiteral("Nova-Senha")));
        QVERIFY(!VerifyPassword(stored, QStringLiteral("segredo")));
        QCOMPARE(AppState.User.Password, stored);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Auditoria WHERE (Local2 = 'Usuários') AND (Procedimento2 = 'Nova Senha')")), 1);
        // ADMIN changes another user's password knowing it.
        AlterarSenha(QStringLiteral("PEDRO"), QStringLiteral("segredo"), QStringLiteral("pedro-2"), QStringLiteral("pedro-2"));
        QVERIFY(VerifyPassword(StoredPassword(QStringLiteral("8")), QStringLiteral("pedro-2")));
        QCOMPARE(AppState.User.Password, stored);
    }

    // Three wrong current passwords lock the user whatever window asks next.
    void novaSenhaAttemptLimit_data() { AddEngines(); }
    // Each wrong current password raises the failure counter by one, and the counter is looked up
    // without regard to case ("PEDRO" counted, "pedro" queried). Once the limit is reached, even
    // the right password is refused and PEDRO's hash stays unchanged.
    void novaSenhaAttemptLimit()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        const auto attempt = [](const QString &user, const QString &current) {
            return ErrorOf([&] { AlterarSenha(user, current, QStringLiteral("nova-1"), QStringLiteral("nova-1")); });
        };
        for (int i = 1; i <= kMaxPasswordChangeFailures; ++i) {
            QCOMPARE(attempt(QStringLiteral("PEDRO"), QStringLiteral("errada")), QStringLiteral("Desculpe, a sua senha não confere."));
            QCOMPARE(FalhasDeSenhaDoUsuario(QStringLiteral("pedro")), i);
        }
        QVERIFY(attempt(QStringLiteral("pedro"), QStringLiteral("segredo")).contains(QStringLiteral("muitas vezes")));
        QVERIFY(VerifyPassword(StoredPassword(QStringLiteral("8")), QStringLiteral("segredo")));
        // Another user is not locked by it; the lock ends with its time.
        QCOMPARE(attempt(QStringLiteral("MARIA"), QStringLiteral("segredo")), QString());
        SetPasswordChangeLockSeconds(0);
        ResetPasswordChangeFailures();
        QCOMPARE(attempt(QStringLiteral("PEDRO"), QStringLiteral("errada")), QStringLiteral("Desculpe, a sua senha não confere."));
        QCOMPARE(attempt(QStringLiteral("PEDRO"), QStringLiteral("segredo")), QString());
        QCOMPARE(FalhasDeSenhaDoUsuario(QStringLiteral("PEDRO")), 0);
    }

    // Enrolment with a scripted reader; deletion removes the templates and needs the right.
    void fingerprints_data() { AddEngines(); }
    // PEDRO already owns one template, "modelo-8". Capturing MARIA's finger once queues it and
    // writing it brings her count to 1. Capturing the same bytes again, or PEDRO's template, is
    // reported as already enrolled, and the later gravarPendente calls add nothing. That leaves
    // two rows in Digitais.
    void fingerprints()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        AddFingerprint(QStringLiteral("8"));
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        ScriptedReader reader;
        TCadastroDigitais enrol(&reader, QStringLiteral("7"), QStringLiteral("MARIA"));
        QVERIFY(enrol.iniciar());
        reader.capture(2, QByteArray("dedo-da-maria"));
        QVERIFY(enrol.temPendente());
        QCOMPARE(enrol.mensagem(), QStringLiteral("Digital extraída com qualidade alta"));
        enrol.gravarPendente();
        QCOMPARE(enrol.mensagem(), QStringLiteral("Digital cadastrada com sucesso"));
        QCOMPARE(enrol.quantidade(), 1);
        reader.capture(1, QByteArray("dedo-da-maria"));
        QCOMPARE(enrol.mensagem(), QStringLiteral("Digital já cadastrada"));
        enrol.gravarPendente();
        reader.capture(0, QByteArray("modelo-8"));   // PEDRO's finger
        QCOMPARE(enrol.mensagem(), QStringLiteral("Digital já cadastrada"));
        enrol.gravarPendente();
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais")), 2);

        // MARIA holds no right of the security administration.
        QVERIFY(!TCadastroDigitais::podeExcluir());
        QVERIFY(ErrorOf([&] { enrol.excluirTodas(); }).contains(QStringLiteral("permissão")));
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE Datilograma IS NOT NULL")), 2);

        // Joining group 1 only takes effect after logging in again. Deleting MARIA's fingers then
        // keeps her row with a NULL template and bit 1 of Status set, while PEDRO's template is
        // untouched.
        AddMembership(QStringLiteral("7"), 1);
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        QVERIFY(TCadastroDigitais::podeExcluir());
        QCOMPARE(enrol.excluirDoUsuario(), 1);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE (Pessoa = '7') AND (Datilograma IS NULL) AND ((Status & 1) = 1)")), 1);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE (Pessoa = '8') AND (Datilograma IS NOT NULL)")), 1);
        // The removed finger can be enrolled again.
        reader.capture(2, QByteArray("dedo-da-maria"));
        QVERIFY(enrol.temPendente());
        enrol.gravarPendente();
        QCOMPARE(enrol.quantidade(), 1);
        QCOMPARE(TCadastroDigitais::perguntaExcluirTodas(), QStringLiteral("Você realmente deseja excluir todas as digitais cadastradas?"));
        QCOMPARE(enrol.excluirTodas(), 2);
        QCOMPARE(Count(QStringLiteral("SELECT COUNT(*) FROM Digitais WHERE Datilograma IS NOT NULL")), 0);
    }

    void readerAbsent_data() { AddEngines(); }
    // With no biometric device present, the reader from CriarLeitorDigital fails to start. The
    // enrolment reports its initialisation error, the reader's first log line carries the driver's
    // error text, and the reader ends disabled.
    void readerAbsent()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kDb);
        Populate();
        LoginAs(QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
        auto reader = CriarLeitorDigital();
        TCadastroDigitais enrol(reader.get(), QStringLiteral("7"), QStringLiteral("MARIA"));
        QVERIFY(!enrol.iniciar());
        QCOMPARE(enrol.mensagem(), QStringLiteral("Erro na inicialização do leitor biométrico"));
        QCOMPARE(reader->log().value(0), QStringLiteral("The Context does not exist. (Error:-112)"));
        QVERIFY(!reader->enabled());
    }
};

// The test needs no widgets, so it runs with a GUI-less application. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstSecurityAdmin)
#include "tst_securityadmin.moc"
