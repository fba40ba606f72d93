// The login on both engines: the checks of ValidarUsuario and their messages, the
// login switches and the service's environment, the refused sentinels, the rehash of
// legacy values, fingerprints, reloading the user and the first administrator.
#include "securityfixture.h"

#include "core/messaging/messagebox.h"
#include "core/util/cmdline.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

// The people of every test: two profiles on ESTACAO1, one on ESTACAO2.
struct People {
    // Codes returned by AddComputer for the three profiles. They stay 0 until Populate fills them.
    int caixa = 0, bar = 0, outro = 0;
};

// Hosts CAIXA and BAR on ESTACAO1 and OUTRO on ESTACAO2. Adds a set of people whose states the
// tests pick apart: ADMIN, MARIA with rule 3, JOAO with a scrambled legacy password, INATIVO
// inactive, DUP and Dup differing only in case, REMOVIDO and FORNECEDOR (both refused as users by
// messages), and JOSE with several rules.
People Populate()
{
    People p;
    p.caixa = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("ESTACAO1"));
    p.bar = AddComputer(QStringLiteral("BAR"), QStringLiteral("ESTACAO1"));
    p.outro = AddComputer(QStringLiteral("OUTRO"), QStringLiteral("ESTACAO2"));
    // userRecord expects JOSE's Regras2 to be 1|2|8 even though he belongs to rule 63, so that
    // membership adds no bit to the result.
    for (int r : {0, 1, 3, 5, 63})
        AddRule(r, QStringLiteral("REGRA %1").arg(r));
    AddUser(QStringLiteral("1"), QStringLiteral("ADMIN"), QStringLiteral("admin-senha"));
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddMembership(QStringLiteral("7"), 3);
    AddPerson({QStringLiteral("8"), QStringLiteral("JOAO"), CifrarSenha(QStringLiteral("abc123"))});
    AddUser(QStringLiteral("9"), QStringLiteral("INATIVO"), QStringLiteral("segredo"), false);
    AddUser(QStringLiteral("10"), QStringLiteral("DUP"), QStringLiteral("segredo"));
    AddUser(QStringLiteral("11"), QStringLiteral("Dup"), QStringLiteral("segredo"));
    AddPerson({QStringLiteral("12"), QStringLiteral("REMOVIDO"), FixtureHash(QStringLiteral("segredo")), true, 1});
    AddPerson({QStringLiteral("13"), QStringLiteral("FORNECEDOR"), FixtureHash(QStringLiteral("segredo")), true, 0, false});
    AddUser(QStringLiteral("14"), QStringLiteral("JOSE"), QStringLiteral("segredo"));
    for (int r : {0, 1, 3, 63})
        AddMembership(QStringLiteral("14"), r);
    AddMembership(QStringLiteral("14"), 5, 1);   // revoked
    return p;
}

// Parses args as the program's command line, so tests can pass switches such as "/U:" without a
// process.
CommandLine Switches(const QStringList &args) { return CommandLine::parse(args); }

// Options for the service login. Only with useEnvironment are BRENVO_USER and BRENVO_PASSWORD
// read. No dialog is set, so a refusal is reported as a message.
LoginOptions Service()
{
    LoginOptions o;
    o.useEnvironment = true;
    return o;
}

} // namespace

// Exercises the login against a fresh schema per row. m_rec collects every message the login
// shows, so tests can compare the exact wording.
class TstLogin : public QObject {
    Q_OBJECT
    RecordingInteraction *m_rec = nullptr;

private slots:
    // Runs before every test function and data row. A new recorder starts its message list empty,
    // and clearing the login state and both variables keeps one row's user, failure count or
    // environment from reaching the next.
    void init()
    {
        m_rec = InstallRecorder();
        ResetLoginState();
        qunsetenv("BRENVO_USER");
        qunsetenv("BRENVO_PASSWORD");
    }
    // Removes the recorder once all tests have run.
    void cleanupTestCase() { Interaction::install(nullptr); }

    // A row with an empty error must log in as MARIA, because the two success rows both name her.
    // Every other row must throw exactly that message.
    void messages_data()
    {
        TestDb::addEngineColumn();
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");   // empty: logs in
        struct Row {
            const char *tag, *name, *password, *error;
        };
        const Row rows[] = {
            {"unknown", "FULANO", "segredo", "Desculpe, \"FULANO\" não é um usuário do sistema."},
            {"duplicate ignoring case", "dup", "segredo", "Desculpe, vários usuários com esse nome."},
            {"inactive", "INATIVO", "segredo", "Desculpe, o usuário \"INATIVO\" está inativo."},
            {"wrong password", "MARIA", "errada", "Desculpe, senha inválida."},
            {"password ignores case", "MARIA", "SEGREDO", ""},
            {"removed user", "REMOVIDO", "segredo", "Desculpe, \"REMOVIDO\" não é um usuário do sistema."},
            {"person who is no user", "FORNECEDOR", "segredo",
             "Desculpe, \"FORNECEDOR\" não é um usuário do sistema."},
            {"name ignores case", "maria", "segredo", ""},
        };
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const Row &r : rows)
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(engine), QLatin1String(r.tag))))
                    << QString::fromLatin1(engine) << QString::fromUtf8(r.name) << QString::fromUtf8(r.password)
                    << QString::fromUtf8(r.error);
    }
    // The failure count is 1 after a refusal and 0 after a success because init resets it before
    // each row.
    void messages()
    {
        QFETCH(QString, engine);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, error);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        // Starts as true so a refusal has to set ok to false itself.
        bool ok = true;
        try {
            ValidarUsuario(ok, name, password);
            QVERIFY2(error.isEmpty(), "logged in");
            QVERIFY(ok);
            QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
            QCOMPARE(FalhasDeLoginSeguidas(), 0);
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), error);
            QVERIFY(!ok);
            QVERIFY(AppState.User.Name.isEmpty());
            QCOMPARE(FalhasDeLoginSeguidas(), 1);
        }
    }

    void userRecord_data() { AddEngines(); }
    // Covers the fields ValidarUsuario loads, how Regras2 and SA are derived, reloading, and user
    // codes that are text.
    void userRecord()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        bool ok = false;
        // Rules 0, 1, 3 and 63 active, 5 revoked: bits 0 (always), 1 and 3.
        ValidarUsuario(ok, QStringLiteral("JOSE"), QStringLiteral("segredo"));
        QVERIFY(ok);
        QCOMPARE(AppState.User.ID, QStringLiteral("14"));
        QCOMPARE(AppState.User.Name, QStringLiteral("JOSE"));
        QCOMPARE(AppState.User.Cognomen, QStringLiteral("JOS"));
        QCOMPARE(AppState.User.Password, StoredPassword(QStringLiteral("14")));
        // Each active membership n sets bit 2^n: rules 0, 1 and 3 give 1+2+8 = 11, and the revoked
        // rule 5 adds nothing. Rule 1 also sets SA.
        QCOMPARE(AppState.User.Regras2, qint64(1 | 2 | 8));
        QVERIFY(AppState.User.SA);

        ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("segredo"));
        // MARIA holds only rule 3, besides rule 0, giving 1+8 = 9 and no SA.
        QCOMPARE(AppState.User.Regras2, qint64(1 | 8));
        QVERIFY(!AppState.User.SA);
        ValidarUsuario(ok, QStringLiteral("admin"), QStringLiteral("admin-senha"));
        QCOMPARE(AppState.User.Name, QStringLiteral("ADMIN"));
        QVERIFY(AppState.User.SA);   // by name, without rule 1

        // Reloading takes no password and sees new memberships.
        ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddMembership(QStringLiteral("7"), 5);
        RecarregarUsuario();
        // Reloading after the new membership in rule 5 adds 32, giving 41.
        QCOMPARE(AppState.User.Regras2, qint64(1 | 8 | 32));
        // Deactivating MARIA's Fornecedores row makes the reload throw. An empty TUser throws too.
        ExecSQL(DefaultConnection(), QStringLiteral("UPDATE Fornecedores SET Ativo = 0 WHERE Código = '7'"));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, RecarregarUsuario());
        AppState.User = TUser();
        QVERIFY_THROWS_EXCEPTION(EBrenvo, RecarregarUsuario());

        // A user's code is text: "GER01" and "007" stay themselves ("007" is not MARIA's
        // "7"), and so do the messages and the connection row that name them.
        AddUser(QStringLiteral("GER01"), QStringLiteral("GERENTE"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("007"), QStringLiteral("BOND"), QStringLiteral("segredo"));
        ValidarUsuario(ok, QStringLiteral("GERENTE"), QStringLiteral("segredo"));
        QCOMPARE(AppState.User.ID, QStringLiteral("GER01"));
        QCOMPARE(UsuarioAtualCodigo(), QStringLiteral("GER01"));
        ValidarUsuario(ok, QStringLiteral("BOND"), QStringLiteral("segredo"));
        QCOMPARE(AppState.User.ID, QStringLiteral("007"));
        QCOMPARE(UsuarioAtualCodigo(), QStringLiteral("007"));
    }

    // "/U:ADMIN" with every sentinel of the old check: nobody logs in, nothing is written.
    void sentinelsRefused_data()
    {
        // Each row passes "/U:ADMIN" with a password value that must never be accepted: a tab,
        // empty, quotes, no value, the stored hash itself or its scrambled form. The env rows put
        // the value in BRENVO_PASSWORD instead.
        TestDb::addEngineColumn();
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envPassword");
        // The hash form of ADMIN's password, so rows can check that a stored value handed back as
        // a password is refused.
        const QString stored = FixtureHash(QStringLiteral("admin-senha"));
        struct Row {
            QString tag;
            QStringList args;
            QString env;
        };
        const QList<Row> rows = {
            {QStringLiteral("/P: tab"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:\t")}, QString()},
            {QStringLiteral("/K: tab"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/K:\t")}, QString()},
            {QStringLiteral("/P: scrambling to tab"),
             {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:") + CifrarSenha(QStringLiteral("\t"))}, QString()},
            {QStringLiteral("/K: empty"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/K:")}, QString()},
            {QStringLiteral("/P: empty"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:")}, QString()},
            {QStringLiteral("/P: quotes only"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:\"\"")}, QString()},
            {QStringLiteral("no password"), {QStringLiteral("/U:ADMIN")}, QString()},
            {QStringLiteral("/P: stored hash"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:") + stored}, QString()},
            {QStringLiteral("/K: stored hash"), {QStringLiteral("/U:ADMIN"), QStringLiteral("/K:") + stored}, QString()},
            {QStringLiteral("/P: scrambled stored hash"),
             {QStringLiteral("/U:ADMIN"), QStringLiteral("/P:") + CifrarSenha(stored)}, QString()},
            {QStringLiteral("env tab"), {QStringLiteral("/U:ADMIN")}, QStringLiteral("\t")},
            {QStringLiteral("env stored hash"), {QStringLiteral("/U:ADMIN")}, stored},
        };
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const Row &r : rows)
                QTest::newRow(qPrintable(QLatin1String(engine) + QStringLiteral(": ") + r.tag))
                    << QString::fromLatin1(engine) << r.args << r.env;
    }
    // Through the service the login must fail with exactly one message, leave nobody logged in and
    // unconnected, and leave ADMIN's stored value unchanged, so no rehash took place.
    void sentinelsRefused()
    {
        QFETCH(QString, engine);
        QFETCH(QStringList, args);
        QFETCH(QString, envPassword);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        // Rows with an empty env value leave BRENVO_PASSWORD unset, because init already cleared
        // it.
        if (!envPassword.isEmpty())
            qputenv("BRENVO_PASSWORD", envPassword.toUtf8());
        const QString before = StoredPassword(QStringLiteral("1"));
        QVERIFY(!EfetuarLogin(Switches(args), Service()));
        QVERIFY(AppState.User.Name.isEmpty());
        QVERIFY(!AppState.Connected);
        QCOMPARE(m_rec->messages, QStringList{QStringLiteral("Desculpe, senha inválida.")});
        QCOMPARE(StoredPassword(QStringLiteral("1")), before);
        // The desktop falls back to its dialog.
        bool dialogShown = false;
        LoginOptions desktop;
        desktop.dialog = [&] { dialogShown = true; return false; };
        // "/C:CAIXA" names a profile of this computer, so only the refused password sends the
        // desktop to its dialog.
        QVERIFY(!EfetuarLogin(Switches(args + QStringList{QStringLiteral("/C:CAIXA")}), desktop));
        QVERIFY(dialogShown);
        QVERIFY(AppState.User.Name.isEmpty());
        qunsetenv("BRENVO_PASSWORD");
    }

    // Typing ADMIN into an empty database creates nobody.
    void adminNeverCreatedByLogin_data() { AddEngines(); }
    // No Populate here, so the database has no users. Every attempt as ADMIN must throw or return
    // false, and the three user and rule tables must stay empty.
    void adminNeverCreatedByLogin()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        bool ok = false;
        for (const QString &pw : {QString(), QStringLiteral("\t"), QStringLiteral("QUALQUER")})
            QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("ADMIN"), pw));
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:admin"), QStringLiteral("/K:x")}), Service()));
        QVERIFY(!ExisteAlgumUsuario());
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Fornecedores"))), 0);
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Regras"))), 0);
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Fornecedores_Regras"))), 0);
    }

    void firstAdministrator_data() { AddEngines(); }
    // Starts with only rule 2 and a person who is no user, so ExisteAlgumUsuario is false. An
    // empty password is refused before anything is created.
    void firstAdministrator()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        AddRule(2, QStringLiteral("ADMINISTRADORES"));
        AddPerson({QStringLiteral("41"), QStringLiteral("UM FORNECEDOR"), QString(), true, 0, false});
        QVERIFY(!ExisteAlgumUsuario());
        QVERIFY_THROWS_EXCEPTION(EBrenvo, CriarAdministradorInicial(QString()));
        const QString code = CriarAdministradorInicial(QStringLiteral("Escolhida#1"));
        // The test expects code 42, one past the existing person 41.
        QCOMPARE(code, QStringLiteral("42"));
        QVERIFY(ExisteAlgumUsuario());
        const QString rule = DbToText(QueryValue(QStringLiteral("SELECT Descrição FROM Regras WHERE Código = 1")));
        // The new rule 1 is described with text that begins with "ADMINISTRADORES" but is not that
        // text, which rule 2 already uses.
        QVERIFY(rule.startsWith(QStringLiteral("ADMINISTRADORES")) && rule != QStringLiteral("ADMINISTRADORES"));
        QVERIFY(IsPasswordHash(StoredPassword(code)));
        bool ok = false;
        ValidarUsuario(ok, QStringLiteral("ADMIN"), QStringLiteral("Escolhida#1"));
        QVERIFY(ok && AppState.User.SA);
        // Memberships in rules 0 and 1 give 1+2 = 3.
        QCOMPARE(AppState.User.Regras2, qint64(1 | 2));
        try {
            CriarAdministradorInicial(QStringLiteral("outra"));
            QFAIL("a second administrator was created");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), QStringLiteral("Desculpe, o banco de dados já tem usuários; o administrador não foi criado."));
        }
        // The supplier 41 is not counted, so the view holds only the new administrator.
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM vwUsuarios"))), 1);
    }

    // The scrambled legacy value is accepted once and replaced by a salted hash.
    void legacyRehash_data() { AddEngines(); }
    // The legacy value is JOAO's scrambled "abc123". A wrong password must not touch it, while a
    // correct login through "/P:" replaces it with a hash.
    void legacyRehash()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        const QString legacy = StoredPassword(QStringLiteral("8"));
        AddPerson({QStringLiteral("20"), QStringLiteral("ANA"), CifrarSenha(QStringLiteral("segredo"))});
        AddPerson({QStringLiteral("21"), QStringLiteral("BIA"), CifrarSenha(QStringLiteral("segredo"))});
        bool ok = false;
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("JOAO"), QStringLiteral("abc12")));
        QCOMPARE(StoredPassword(QStringLiteral("8")), legacy);

        // "/P:" is the scrambled password; it logs in and the value is rehashed.
        QVERIFY(EfetuarLogin(Switches({QStringLiteral("/U:JOAO"), QStringLiteral("/P:") + CifrarSenha(QStringLiteral("abc123"))}),
                             Service()));
        const QString now = StoredPassword(QStringLiteral("8"));
        QVERIFY(IsPasswordHash(now));
        QCOMPARE(AppState.User.Password, now);
        QVERIFY(VerifyPassword(now, QStringLiteral("abc123")));
        // The old stored value is no password.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("JOAO"), legacy));
        ValidarUsuario(ok, QStringLiteral("JOAO"), QStringLiteral("abc123"));
        // A second login with a current hash keeps the stored value as it is.
        QCOMPARE(StoredPassword(QStringLiteral("8")), now);   // a current hash stays

        // Two users with the same password: neither value shows it, and they differ.
        ValidarUsuario(ok, QStringLiteral("ANA"), QStringLiteral("segredo"));
        ValidarUsuario(ok, QStringLiteral("BIA"), QStringLiteral("segredo"));
        const QString a = StoredPassword(QStringLiteral("20"));
        const QString b = StoredPassword(QStringLiteral("21"));
        QVERIFY(a != b);
        // Neither hash may contain the password in plain text, in scrambled form, after
        // unscrambling, or in base64.
        for (const QString &s : {a, b}) {
            QVERIFY(IsPasswordHash(s));
            QVERIFY(!s.contains(QStringLiteral("segredo"), Qt::CaseInsensitive));
            QVERIFY(!s.contains(CifrarSenha(QStringLiteral("segredo"))));
            QVERIFY(!DecifrarSenha(s).contains(QStringLiteral("segredo"), Qt::CaseInsensitive));
            QVERIFY(!s.contains(QString::fromLatin1(QByteArray("segredo").toBase64())));
        }
    }

    void switches_data() { AddEngines(); }
    // Walks one database through the desktop, Shift, foreign profile, "." and service cases.
    // ResetLoginState between steps clears the previous step's user.
    void switches()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        const People p = Populate();
        int dialogs = 0;
        LoginOptions desktop;
        desktop.dialog = [&] { ++dialogs; return false; };

        // Desktop: "/C:" names the profile of this computer; clear password in "/K:".
        QVERIFY(EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/K:segredo"),
                                       QStringLiteral("/C:\"BAR\"")}),
                             desktop));
        QCOMPARE(dialogs, 0);
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
        // The quotes around "BAR" are dropped, and both the session and ComputadorIndicado take
        // BAR's code.
        QCOMPARE(AppState.ComputerID, p.bar);
        QCOMPARE(ComputadorIndicado(), p.bar);
        QVERIFY(AppState.Connected);

        // Without "/C:" the desktop asks in its dialog.
        ResetLoginState();
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/K:segredo")}), desktop));
        QCOMPARE(dialogs, 1);
        QVERIFY(AppState.User.Name.isEmpty());

        // Shift ignores every switch.
        ResetLoginState();
        LoginOptions shift = desktop;
        shift.shiftHeld = true;
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/K:segredo"), QStringLiteral("/C:BAR")}),
                              shift));
        QCOMPARE(dialogs, 2);
        // Shift also drops "/C:", so no profile is chosen and the dialog is the only way in.
        QCOMPARE(ComputadorIndicado(), 0);

        // A profile of another computer drops the credentials.
        ResetLoginState();
        // OUTRO is a profile of ESTACAO2 while this host is ESTACAO1. The desktop falls back to
        // its dialog, and the service reports the profile and host by name.
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/K:segredo"), QStringLiteral("/C:OUTRO")}),
                              desktop));
        QCOMPARE(dialogs, 3);
        QVERIFY(AppState.User.Name.isEmpty());
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/K:segredo"), QStringLiteral("/C:OUTRO")}),
                              Service()));
        QCOMPARE(m_rec->messages.last(),
                 QStringLiteral("Desculpe, o perfil \"OUTRO\" não existe neste computador (ESTACAO1)."));

        // "." is this computer's own profile.
        ResetLoginState(QStringLiteral("ESTACAO2"));
        QVERIFY(EfetuarLogin(Switches({QStringLiteral("/U:MARIA"), QStringLiteral("/P:") + CifrarSenha(QStringLiteral("segredo")),
                                       QStringLiteral("/C:.")}),
                             desktop));
        QCOMPARE(AppState.ComputerID, p.outro);

        // The service: switches or the environment, the station's profile standing.
        ResetLoginState();
        // The service keeps the ComputerID it already has. Environment names are matched without
        // regard to case, so "maria" logs in MARIA.
        AppState.ComputerID = p.caixa;
        qputenv("BRENVO_USER", "maria");
        qputenv("BRENVO_PASSWORD", "segredo");
        QVERIFY(EfetuarLogin(Switches({}), Service()));
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));
        QCOMPARE(AppState.ComputerID, p.caixa);
        ResetLoginState();
        QVERIFY(!EfetuarLogin(Switches({QStringLiteral("/U:JOSE"), QStringLiteral("/K:errada")}), Service()));
        QCOMPARE(m_rec->messages.last(), QStringLiteral("Desculpe, senha inválida."));
        ResetLoginState();
        qunsetenv("BRENVO_USER");
        QVERIFY(!EfetuarLogin(Switches({}), Service()));
        QCOMPARE(m_rec->messages.last(), QStringLiteral("Desculpe, usuário não informado (use /U: ou BRENVO_USER)."));
        // A service without the environment switch ignores it.
        qputenv("BRENVO_USER", "MARIA");
        // LoginOptions() leaves useEnvironment off, so BRENVO_USER is ignored and there is no
        // user.
        QVERIFY(!EfetuarLogin(Switches({}), LoginOptions()));
        qunsetenv("BRENVO_USER");
        qunsetenv("BRENVO_PASSWORD");
        // The test expects no Conexões row after any of these logins, successful ones included.
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Conexões"))), 0);
    }

    // Consecutive refusals are logged and slowed down; a success resets the count.
    void failuresSlowDown_data() { AddEngines(); }
    // With a delay unit of 60, three consecutive refusals must take at least 60 + 120 = 180 ms in
    // all. An unknown name counts as a refusal just as a wrong password does.
    void failuresSlowDown()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        SetLoginFailureDelayUnit(60);
        bool ok = false;
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("x")));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("y")));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuario(ok, QStringLiteral("NINGUEM"), QStringLiteral("z")));
        QVERIFY(t.elapsed() >= 60 + 120);
        QCOMPARE(FalhasDeLoginSeguidas(), 3);
        ValidarUsuario(ok, QStringLiteral("MARIA"), QStringLiteral("segredo"));
        QCOMPARE(FalhasDeLoginSeguidas(), 0);
    }

    void fingerprint_data() { AddEngines(); }
    // Stores four prints: MARIA's, one of hers passed 1 as the second argument, the supplier's and
    // the inactive user's. CarregarDigitais returns three of them, leaving out the one passed 1.
    void fingerprint()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        Populate();
        const int maria = AddFingerprint(QStringLiteral("7"));
        const int removed = AddFingerprint(QStringLiteral("7"), 1);
        const int supplier = AddFingerprint(QStringLiteral("13"));
        const int inactive = AddFingerprint(QStringLiteral("9"));
        const QList<TDigitalArmazenada> stored = CarregarDigitais();
        QCOMPARE(stored.size(), 3);
        QVERIFY(std::any_of(stored.begin(), stored.end(), [&](const TDigitalArmazenada &d) {
            return d.id == QString::number(maria) && d.modelo == QByteArray("modelo-7");
        }));

        QString id, name;
        // Returns true only when PessoaDaDigital throws with exactly that message. Returning
        // normally or with another message gives false.
        const auto fails = [&](int result, const QString &key, const QString &message) {
            try {
                PessoaDaDigital(result, key, id, name);
            } catch (const EBrenvo &e) {
                return e.message() == message;
            }
            return false;
        };
        QVERIFY(fails(1, QStringLiteral("  "), QStringLiteral("Desculpe, digital não encontrada.")));
        // A result other than 1 is reported as an identification error, even with a valid key.
        QVERIFY(fails(-997, QString::number(maria), QStringLiteral("Desculpe, erro na identificação da digital.")));
        QVERIFY(fails(1, QStringLiteral("abc"), QStringLiteral("Desculpe, registro de identificação não encontrado.")));
        QVERIFY(fails(1, QString::number(removed), QStringLiteral("Desculpe, registro de identificação não encontrado.")));

        // The key is accepted with surrounding spaces and gives MARIA's code and name.
        QVERIFY(PessoaDaDigital(1, QStringLiteral(" %1 ").arg(maria), id, name));
        QCOMPARE(id, QStringLiteral("7"));
        QCOMPARE(name, QStringLiteral("MARIA"));
        bool ok = false;
        ValidarUsuarioPorDigital(ok, id, name);
        QVERIFY(ok);
        QCOMPARE(AppState.User.Name, QStringLiteral("MARIA"));

        // PessoaDaDigital finds the supplier and the inactive person; ValidarUsuarioPorDigital is
        // what refuses them.
        QVERIFY(PessoaDaDigital(1, QString::number(supplier), id, name));
        try {
            ValidarUsuarioPorDigital(ok, id, name);
            QFAIL("a person who is no user logged in");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), QStringLiteral("Desculpe, \"FORNECEDOR\" não é um usuário do sistema."));
        }
        QVERIFY(PessoaDaDigital(1, QString::number(inactive), id, name));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ValidarUsuarioPorDigital(ok, id, name));
    }

    void lookups_data() { AddEngines(); }
    // NomeDoUsuarioPorCodigo trims the code and returns empty for a zero, negative, non-numeric,
    // overflowing or empty code, a person who is no user (13) and a missing one (99).
    void lookups()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_login"));
        const People p = Populate();
        QCOMPARE(NomeDoUsuarioPorCodigo(QStringLiteral("7")), QStringLiteral("MARIA"));
        QCOMPARE(NomeDoUsuarioPorCodigo(QStringLiteral(" 14 ")), QStringLiteral("JOSE"));
        for (const char *t : {"0", "-7", "abc", "2147483648", "13", "99", ""})
            QVERIFY2(NomeDoUsuarioPorCodigo(QString::fromLatin1(t)).isEmpty(), t);

        // Lists this host's profiles (ESTACAO1) sorted by name, so BAR comes before CAIXA.
        QList<TPerfil> list = PerfisDoComputador();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].nome, QStringLiteral("BAR"));
        QCOMPARE(list[0].id, p.bar);
        QCOMPARE(list[1].nome, QStringLiteral("CAIXA"));
        // Pointing at OUTRO switches the list to that computer's host, ESTACAO2.
        SetComputadorIndicado(p.outro);
        list = PerfisDoComputador();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].nome, QStringLiteral("OUTRO"));
    }
};

// Builds a main that runs TstLogin without a GUI application.
QTEST_GUILESS_MAIN(TstLogin)
#include "tst_login.moc"
