// The rights model on both engines: TemDireito for the current and another user, the
// form permissions, the granted-rights cache, ConferirSenhaEDireito and the option
// registry.
#include "securityfixture.h"
#include "testsupport.h"

#include <QtTest>
#include <limits>

namespace {

// Builds the shared fixture. MARIA is in rules 3 and 4, PEDRO has only a revoked membership in 5,
// CHEFE is in rule 1 (administrator), ANA is in rule 3 but inactive, and EXCHEFE's rule 1
// membership is revoked. A third membership argument or a fourth right argument of 1 marks a
// revoked row, and the fifth right argument places the right under another application.
void Populate()
{
    for (int r : {1, 3, 4, 5})
        AddRule(r, QStringLiteral("REGRA %1").arg(r));
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("7"), 3);
    AddMembership(QStringLiteral("7"), 4);
    AddUser(QStringLiteral("8"), QStringLiteral("PEDRO"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("8"), 5, 1);   // revoked membership
    AddUser(QStringLiteral("9"), QStringLiteral("CHEFE"), QStringLiteral("chefe"));
    AddMembership(QStringLiteral("9"), 1);
    AddUser(QStringLiteral("10"), QStringLiteral("ANA"), QStringLiteral("segredo"), false);
    AddMembership(QStringLiteral("10"), 3);
    AddUser(QStringLiteral("11"), QStringLiteral("EXCHEFE"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("11"), 1, 1);  // revoked administrator

    // Two rules give meArqSegPermissoes different bits, so MARIA's permissions must be their
    // union.
    AddRight(3, QStringLiteral("meArqSegPermissoes"), pmPropriedades | pmModificar);
    AddRight(4, QStringLiteral("meArqSegPermissoes"), pmAdicionar | pmVisualizar);
    // Given no permission bits, PermissoesDoDireito reports 0 for this right even though it is
    // granted.
    AddRight(3, QStringLiteral("opTodasCC"));
    AddRight(3, QStringLiteral("meCadProdutos"), 127, 1);          // revoked right
    AddRight(3, QStringLiteral("opVendasMod"), 127, 0, 2);         // another application
    AddRight(5, QStringLiteral("opVendasAdi"), 127);
}

// A QVERIFY failure returns only from this helper, so the calling test keeps running after a
// refused login.
void LoginAs(const QString &name, const QString &password)
{
    bool ok = false;
    ValidarUsuario(ok, name, password);
    QVERIFY(ok);
}

} // namespace

class TstRights : public QObject {
    Q_OBJECT
private slots:
    // Installed once for the class and removed in cleanupTestCase.
    void initTestCase() { InstallRecorder(); }
    // Every test function and data row starts from a fresh login state.
    void init() { ResetLoginState(); }
    void cleanupTestCase() { Interaction::install(nullptr); }

    // Each test runs once for every engine row AddEngines adds.
    void currentUser_data() { AddEngines(); }
    void currentUser()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // db holds the test database for the rest of the test.
        SchemaDb db(engine, QStringLiteral("brenvo_tst_rights"));
        Populate();
        LoginAs(QStringLiteral("maria"), QStringLiteral("segredo"));

        // DireitosDoMenu reads the current user's active rows from the database; revoked and
        // other-application rows are left out.
        const QSet<QString> rows = DireitosDoMenu();
        QCOMPARE(rows, (QSet<QString>{QStringLiteral("meArqSegPermissoes"), QStringLiteral("opTodasCC")}));
        // Only codes of the option registry are cached.
        QCOMPARE(DireitosConcedidos(), QSet<QString>{QStringLiteral("opTodasCC")});

        QVERIFY(TemDireito(QStringLiteral("opTodasCC")));
        QVERIFY(TemDireito(QStringLiteral("meArqSegPermissoes")));          // from the database
        QVERIFY(TemDireito(QStringLiteral("meArqSegPermissoes"), QStringLiteral("MARIA")));
        QVERIFY(!TemDireito(QStringLiteral("meCadProdutos")));              // revoked right
        QVERIFY(!TemDireito(QStringLiteral("opVendasMod")));                // other application
        QVERIFY(!TemDireito(QStringLiteral("opVendasAdi")));
        // An empty code is never granted to a regular user.
        QVERIFY(!TemDireito(QString()));

        // Form permissions: the OR of both rules' rows; nothing for a revoked right.
        QCOMPARE(PermissoesDoDireito(QStringLiteral("meArqSegPermissoes")),
                 pmPropriedades | pmModificar | pmAdicionar | pmVisualizar);
        QCOMPARE(PermissoesDoDireito(QStringLiteral("opTodasCC")), 0);
        QCOMPARE(PermissoesDoDireito(QStringLiteral("meCadProdutos")), 0);
        // A form registered with the right meArqSegPermissoes reports a nonzero mask below, while
        // a form registered with no right and a form never registered both report 0.
        RegistrarDataForm({QStringLiteral("T_fmDLPermissoes"), QStringLiteral("T_dsPermissoes"),
                           QStringLiteral("meArqSegPermissoes"), QStringLiteral("dsRegras")});
        RegistrarDataForm({QStringLiteral("T_fmDLSemMenu"), QString(), QString(), QString()});
        QCOMPARE(PermissoesDoFormulario(QStringLiteral("T_fmDLPermissoes")), 23);
        QCOMPARE(PermissoesDoFormulario(QStringLiteral("T_fmDLSemMenu")), 0);
        QCOMPARE(PermissoesDoFormulario(QStringLiteral("T_fmDLOutro")), 0);

        // ExigirDireito: where an operation starts.
        ExigirDireito(QStringLiteral("opTodasCC"));
        // The refusal ends, after a blank line, with the code in upper case.
        QCOMPARE(ErrorOf([] { ExigirDireito(QStringLiteral("opVendasAdi")); }),
                 QStringLiteral("Desculpe, você não tem permissão para executar a operação requisitada.\r\n\r\n"
                                "*ID: OPVENDASADI"));
    }

    void administrator_data() { AddEngines(); }
    void administrator()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_rights"));
        Populate();
        LoginAs(QStringLiteral("CHEFE"), QStringLiteral("chefe"));
        // Membership in rule 1 makes the user SA.
        QVERIFY(AppState.User.SA);
        // An administrator loads no rows and caches nothing, yet every check passes: any code is
        // granted, any right gives 127 and any form gets the largest int.
        QVERIFY(DireitosDoMenu().isEmpty());
        QVERIFY(DireitosConcedidos().isEmpty());
        QVERIFY(TemDireito(QStringLiteral("qualquer")));
        QCOMPARE(PermissoesDoDireito(QStringLiteral("qualquer")), 127);
        QCOMPARE(PermissoesDoFormulario(QStringLiteral("T_fmDLOutro")), std::numeric_limits<int>::max());
        // Another user is asked of the database, never through the current user's flag.
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("PEDRO")));
        LoginAs(QStringLiteral("EXCHEFE"), QStringLiteral("segredo"));
        QVERIFY(!AppState.User.SA);   // revoked membership in rule 1
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC")));
    }

    void otherUsers_data() { AddEngines(); }
    void otherUsers()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_rights"));
        Populate();
        LoginAs(QStringLiteral("PEDRO"), QStringLiteral("segredo"));
        // Writing straight into the cache shows that TemDireito without a user trusts the cache,
        // while a named user is checked in the database.
        DireitosConcedidos().insert(QStringLiteral("opVendasTra"));   // the current user's cache
        QVERIFY(TemDireito(QStringLiteral("opVendasTra")));
        QVERIFY(!TemDireito(QStringLiteral("opVendasTra"), QStringLiteral("MARIA")));
        QVERIFY(!TemDireito(QStringLiteral("opVendasAdi")));                      // revoked membership
        QVERIFY(TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("MARIA")));
        // CHEFE is granted even a code with no row, through rule 1.
        QVERIFY(TemDireito(QStringLiteral("sem registro"), QStringLiteral("CHEFE")));  // rule 1
        QVERIFY(!TemDireito(QStringLiteral("sem registro"), QStringLiteral("EXCHEFE")));
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("ANA")));      // inactive
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("NINGUEM")));
        // Setting Status 1 on MARIA's row (code 7) makes the same check fail.
        ExecSQL(DefaultConnection(), QStringLiteral("UPDATE Fornecedores SET Status = 1 WHERE Código = '7'"));
        QVERIFY(!TemDireito(QStringLiteral("opTodasCC"), QStringLiteral("MARIA")));   // removed user
    }

    // A revoked row grants nothing whichever status is NULL.
    void activeCondition_data()
    {
        // The engine column is added by hand because each row here also carries two statuses and
        // an expected count.
        TestDb::addEngineColumn();
        QTest::addColumn<QString>("membership");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("granted");
        struct Row {
            const char *tag, *r, *d;
            int granted;
        };
        // Each row pairs a membership status with a right status as SQL text. In these rows a NULL
        // on either side never refuses by itself, a right with status 2 still grants, and a
        // membership of 3 or a right of 1 refuses.
        const Row rows[] = {
            {"both active", "0", "0", 1},          {"right revoked", "0", "1", 0},
            {"membership revoked", "3", "0", 0},   {"NULL membership, revoked right", "NULL", "1", 0},
            {"revoked membership, NULL right", "1", "NULL", 0}, {"both NULL", "NULL", "NULL", 1},
            {"NULL membership, active right", "NULL", "2", 1},
        };
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const Row &r : rows)
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(engine), QLatin1String(r.tag))))
                    << QString::fromLatin1(engine) << QString::fromLatin1(r.r) << QString::fromLatin1(r.d)
                    << r.granted;
    }
    void activeCondition()
    {
        QFETCH(QString, engine);
        QFETCH(QString, membership);
        QFETCH(QString, right);
        QFETCH(int, granted);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_rights"));
        // Cross-joins two one-row tables aliased R and D with the given statuses and appends
        // CondicaoDireitoAtivo, so the count is 1 when the condition holds; for "0" and "1" the
        // query is "SELECT COUNT(*) FROM (SELECT CAST(0 AS INTEGER) AS Status) R, (SELECT CAST(1
        // AS INTEGER) AS Status) D WHERE " plus the condition, giving 0.
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM (SELECT CAST(%1 AS INTEGER) AS Status) R, "
                                           "(SELECT CAST(%2 AS INTEGER) AS Status) D WHERE ")
                                .arg(membership, right)
                            + CondicaoDireitoAtivo();
        QCOMPARE(DbToInt(QueryValue(sql)), granted);
    }

    void conferirSenhaEDireito_data() { AddEngines(); }
    void conferirSenhaEDireito()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_rights"));
        Populate();
        // VELHO is stored with a legacy scrambled password, so confirming it exercises the rehash.
        AddPerson({QStringLiteral("12"), QStringLiteral("VELHO"), CifrarSenha(QStringLiteral("antiga"))});
        AddMembership(QStringLiteral("12"), 3);
        LoginAs(QStringLiteral("MARIA"), QStringLiteral("segredo"));
        // Loads MARIA's rights before the checks.
        DireitosDoMenu();

        // check returns the error text ConferirSenhaEDireito raises, or an empty string when it
        // passes.
        const auto check = [](const QString &right, const QString &user, const QString &pw) {
            return ErrorOf([&] { ConferirSenhaEDireito(right, user, pw); });
        };
        // An empty right checks only user and password, and user names match in any case.
        QCOMPARE(check(QString(), QStringLiteral("maria"), QStringLiteral("segredo")), QString());
        QCOMPARE(check(QStringLiteral("opTodasCC"), QStringLiteral("MARIA"), QStringLiteral("segredo")), QString());
        // The named user's rights are checked, not MARIA's: CHEFE passes opVendasAdi through rule
        // 1.
        QCOMPARE(check(QStringLiteral("opVendasAdi"), QStringLiteral("CHEFE"), QStringLiteral("chefe")), QString());
        QCOMPARE(check(QString(), QStringLiteral("FULANO"), QStringLiteral("x")),
                 QStringLiteral("Desculpe, \"FULANO\" não é um usuário do sistema."));
        // An inactive user gets the same answer as an unknown one.
        QCOMPARE(check(QString(), QStringLiteral("ANA"), QStringLiteral("segredo")),
                 QStringLiteral("Desculpe, \"ANA\" não é um usuário do sistema."));
        // An empty password, a tab, a trailing blank and the logged-in user's own stored Password
        // value are all refused as wrong.
        for (const QString &pw : {QString(), QStringLiteral("\t"), QStringLiteral("SEGREDO "), AppState.User.Password})
            QCOMPARE(check(QString(), QStringLiteral("MARIA"), pw), QStringLiteral("Desculpe, a sua senha não confere."));
        QCOMPARE(check(QStringLiteral("opVendasAdi"), QStringLiteral("MARIA"), QStringLiteral("segredo")),
                 QStringLiteral("Desculpe, você não tem permissão para executar a operação requisitada.\r\n\r\n"
                                "*ID: OPVENDASADI"));
        QCOMPARE(check(QStringLiteral("meCadProdutos"), QStringLiteral("PEDRO"), QStringLiteral("segredo")),
                 QStringLiteral("Desculpe, você não tem permissão para executar a operação requisitada.\r\n\r\n"
                                "*ID: MECADPRODUTOS"));
        // A legacy value confirmed here is rehashed as at the login.
        QCOMPARE(check(QStringLiteral("opTodasCC"), QStringLiteral("velho"), QStringLiteral("antiga")), QString());
        // After confirmation the value stored for code 12 has become a hash.
        QVERIFY(IsPasswordHash(StoredPassword(QStringLiteral("12"))));
        // Confirming another user leaves the logged-in user unchanged.
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
    }

    void optionRegistry()
    {
        // Headings carry no leading space; entries carry one or two leading spaces followed by
        // "label;code".
        const QStringList l = OpcoesDeDireitoPadrao();
        QCOMPARE(l.first(), QStringLiteral("RECEITAS"));
        QCOMPARE(l.at(1), QStringLiteral(" Adicionar;opParcRAdi"));
        // Codes may carry a suffix after an underscore.
        QCOMPARE(l.at(4), QStringLiteral(" Baixar;opParcRBai_001"));
        QCOMPARE(l.at(9), QStringLiteral(" Boleto;opParcRAtz"));
        QCOMPARE(l.at(10), QStringLiteral("DESPESAS"));
        QCOMPARE(l.at(18), QStringLiteral(" Acréscimos;opParcDAcr"));
        QCOMPARE(l.at(20), QStringLiteral(" Autorização;opParcDAtX"));
        QCOMPARE(l.at(21), QStringLiteral("Financeiro"));
        QCOMPARE(l.at(22), QStringLiteral(" Contas correntes além do caixa;opTodasCC"));
        QCOMPARE(l.mid(23, 4), (QStringList{QStringLiteral("Clientes"), QStringLiteral(" Emitir Boleto;OPCLIEBL"),
                                            QStringLiteral(" Negociar;OPCLINGC"),
                                            QStringLiteral(" Cancelar Negociação;OPCLICNG")}));
        const qsizetype vendas = l.indexOf(QStringLiteral("Vendas"));
        // A line holding a single space separates sections and yields no code.
        QCOMPARE(l.at(vendas - 1), QStringLiteral(" "));
        QCOMPARE(l.at(vendas - 2), QStringLiteral("  Aceitar reajuste superior ao tolerável;opEstoqueRat"));
        QCOMPARE(l.indexOf(QStringLiteral("Estoque")), 27);
        // The Estoque section runs 28 lines, ending with that blank separator before Vendas.
        QCOMPARE(vendas, 27 + 28);
        QCOMPARE(l.size(), 90);
        QCOMPARE(l.last(), QStringLiteral("  Enviar mensagem impressa;opVendasEMI"));
        QVERIFY(l.contains(QStringLiteral("  Cancelar tela de encerramento/balcão;opVendasCFx")));

        QSet<QString> codes;
        int entries = 0;
        for (const QString &line : l) {
            // CodigoDaOpcao returns an empty code for headings and blank separators, which are
            // skipped here.
            const QString code = CodigoDaOpcao(line);
            if (code.isEmpty())
                continue;
            ++entries;
            // Every code appears only once in the registry.
            QVERIFY2(!codes.contains(code), qPrintable(code));
            codes.insert(code);
            QVERIFY2(line.startsWith(QLatin1Char(' ')), qPrintable(line));   // entries are never headings
        }
        // 71 of the 90 lines are entries; the rest are headings and separators.
        QCOMPARE(entries, 71);
        // Once registered, OpcoesDeDireito returns the same list.
        RegistrarOpcoesDeDireito();
        QCOMPARE(OpcoesDeDireito(), l);
    }
};

QTEST_GUILESS_MAIN(TstRights)
#include "tst_rights.moc"
