// Removing the accents from stored text: only the allowlisted descriptive columns change,
// a cancel, a "No" and an error leave everything as it was, values that would become equal
// stop it before it starts, and only an administrator may run it.
#include "schemadb.h"
#include "testsupport.h"

#include "core/db/appstate.h"
#include "core/db/catalog.h"
#include "core/records/accentcleanup.h"
#include "core/util/caches.h"

#include <QtTest>

namespace {

// Name passed as the second argument of every SchemaDb this file creates, shared by all five
// tests.
const QString kPg = QStringLiteral("tst_accentcleanup");

// Fixture whose rows give each column a different expected outcome. Descriptive text loses its
// accents, and two products share one accented value. A supplier's code and password keep their
// accents next to a name that loses them. A row in the configuration table keeps its accents
// untouched.
class CleanupDb {
public:
    explicit CleanupDb(const QString &engine) : db(engine, kPg)
    {
        // The administrator flag must be on before the cleanup runs; administratorsOnly turns it
        // off again after construction, and the destructor clears it so no later test inherits it.
        AppState.User.SA = true;
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Apelido) VALUES (1, 'Pão de Queijo', 'pãozinho')"));
        // Rows 2 and 3 are already equal before the cleanup, and the "yes" case still commits, so
        // equal values that were equal from the start do not count as a collision.
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (2, 'Café')"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (3, 'Café')"));
        // Código and Senha keep "JOÃO" and "sênha" in every expected snapshot; only Nome becomes
        // "Joao Sergio".
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Senha) VALUES ('JOÃO', 'João Sérgio', 'sênha')"));
        // In C++ the doubled backslashes give the SQL literal \CONFIGURAÇÕES\X; the same spelling
        // is used in snapshot() to find this row again.
        exec(QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorString) "
                            "VALUES (0, '\\CONFIGURAÇÕES\\X', 0, 'Ação')"));
    }
    ~CleanupDb()
    {
        AppState.User.SA = false;
        // Drops values cached during this test so the next test reads from its own database.
        ReleaseAllCaches();
    }
    void exec(const QString &sql) { ExecSQL(db.conn(), sql, 0); }
    QString text(const QString &sql) { return DbToText(QueryValue(sql)); }
    // Everything the tests look at, in one text.
    QString snapshot()
    {
        // The order here fixes the order of fields in kOriginal and the expected strings; row 3 is
        // left out and checked on its own after a commit.
        return QStringList{text(QStringLiteral("SELECT Descrição FROM Produtos WHERE Código = 1")),
                           text(QStringLiteral("SELECT Apelido FROM Produtos WHERE Código = 1")),
                           text(QStringLiteral("SELECT Descrição FROM Produtos WHERE Código = 2")),
                           text(QStringLiteral("SELECT Nome FROM Fornecedores")),
                           text(QStringLiteral("SELECT Código FROM Fornecedores")),
                           text(QStringLiteral("SELECT Senha FROM Fornecedores")),
                           text(QStringLiteral("SELECT ValorString FROM Computadores_Configs WHERE Chave = '\\CONFIGURAÇÕES\\X'"))}
            .join(QLatin1Char('|'));
    }
    SchemaDb db;
};

// The snapshot before any change: a "No", a cancel, a collision, an error and a refused user must
// each give back exactly this text.
const QString kOriginal = QStringLiteral("Pão de Queijo|pãozinho|Café|João Sérgio|JOÃO|sênha|Ação");

} // namespace

class TstAccentCleanup : public QObject {
    Q_OBJECT
private slots:
    // The allowlist names only descriptive text columns the schema has, none of the
    // stores that must keep their bytes.
    void allowlist_data() { AddEngines(); }
    // Checks every allowlisted column against the schema and the exclusion rules, then checks the
    // text format that ParseAccentColumns reads.
    void allowlist()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, kPg);
        const QList<TAccentColumn> list = AccentColumns();
        // A lower bound, so that an empty or truncated list cannot pass the loop below without
        // checking anything.
        QVERIFY(list.size() > 20);
        const QStringList forbiddenTables{QStringLiteral("Computadores_Configs"), QStringLiteral("Auditoria"),
                                          QStringLiteral("Seqüências"), QStringLiteral("Conexões"),
                                          QStringLiteral("Digitais"), QStringLiteral("Remoto_Pedidos")};
        for (const TAccentColumn &c : list) {
            QVERIFY2(FieldsExist(c.table, c.column), qPrintable(c.table + QLatin1Char('.') + c.column));
            QVERIFY(!forbiddenTables.contains(c.table));
            for (const char *word : {"Senha", "Código", "Usuário", "Chave", "Impressora", "Configuração"})
                QVERIFY2(!c.column.contains(QString::fromUtf8(word)), qPrintable(c.column));
            // PrimaryKeyOf gives its fields joined by ';', so the split compares whole column
            // names instead of substrings of the key text.
            QVERIFY(!PrimaryKeyOf(c.table).fields.split(QLatin1Char(';')).contains(c.column));
        }
        // Traced: "# c" is a comment line, "A.B   distinct # x" gives A.B marked distinct with its
        // trailing comment ignored, the blank line is skipped, "C.D" gives a plain entry, and
        // "bad", which is not TABLE.COLUMN, is dropped, leaving 2 entries.
        const QList<TAccentColumn> parsed = ParseAccentColumns(QStringLiteral("# c\nA.B   distinct # x\n\nC.D\nbad\n"));
        QCOMPARE(parsed.size(), 2);
        QVERIFY(parsed.at(0).distinct && !parsed.at(1).distinct);
        QCOMPARE(parsed.at(1).table + parsed.at(1).column, QStringLiteral("CD"));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("engine");
        // For example, 3 makes the third progress call return false; 0 never matches, because the
        // counter is incremented before the comparison and starts above 0.
        QTest::addColumn<int>("cancelAt");   // progress call that cancels; 0 none
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("expected");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString eng = QString::fromLatin1(e);
            QTest::addRow("%s yes", e) << eng << 0 << true
                                       << QStringLiteral("Pao de Queijo|paozinho|Cafe|Joao Sergio|JOÃO|sênha|Ação");
            QTest::addRow("%s no", e) << eng << 0 << false << kOriginal;
            // Cancelling on the third call comes before the question and before the 'Produtos'
            // message, as the checks in outcomes() assert.
            QTest::addRow("%s cancel", e) << eng << 3 << true << kOriginal;
        }
    }
    void outcomes()
    {
        QFETCH(QString, engine);
        QFETCH(int, cancelAt);
        QFETCH(bool, answer);
        QFETCH(QString, expected);
        BRENVO_REQUIRE_ENGINE(engine);
        CleanupDb f(engine);
        int calls = 0;
        QStringList texts;
        bool asked = false;
        TAccentCleanupCallbacks cb;
        // Records every progress text and keeps going until call number cancelAt.
        cb.progress = [&](const QString &text, qint64, qint64, qint64, qint64) {
            texts << text;
            return ++calls != cancelAt;
        };
        cb.confirm = [&] {
            asked = true;
            return answer;
        };
        const TAccentCleanupResult r = StripAccentsFromDatabase(cb);
        QCOMPARE(f.snapshot(), expected);
        // The question is asked only when nothing cancelled, so a cancel at call 3 happens before
        // confirm is reached.
        QCOMPARE(asked, cancelAt == 0);
        QCOMPARE(r.outcome, cancelAt ? TAccentCleanupOutcome::Cancelled
                                     : answer ? TAccentCleanupOutcome::Committed : TAccentCleanupOutcome::Declined);
        // With no cancel, this message appears even when the answer is "No", yet the snapshot
        // stays as kOriginal, so the question comes after the table pass and a "No" leaves the
        // stored data as it was.
        QCOMPARE(texts.contains(QStringLiteral("Eliminando a acentuação da tabela 'Produtos'.")), cancelAt == 0);
        if (r.outcome == TAccentCleanupOutcome::Committed) {
            // 5 = Descrição and Apelido of row 1, plus Descrição of rows 2 and 3, plus the
            // supplier's Nome.
            QCOMPARE(r.rowsChanged, 5);   // "Café" is one value of two rows
            QCOMPARE(f.text(QStringLiteral("SELECT Descrição FROM Produtos WHERE Código = 3")), QStringLiteral("Cafe"));
        }
    }

    void duplicatesStopBeforeStart_data() { AddEngines(); }
    // Row 4 holds 'Cafe', which 'Café' in rows 2 and 3 would become. The cleanup throws an error
    // naming Produtos.Descrição. It never calls progress and leaves every value untouched.
    void duplicatesStopBeforeStart()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CleanupDb f(engine);
        f.exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição) VALUES (4, 'Cafe')"));
        bool started = false;
        TAccentCleanupCallbacks cb;
        // The assignment both sets the flag and returns true, so any progress call would be seen
        // without cancelling anything.
        cb.progress = [&](const QString &, qint64, qint64, qint64, qint64) { return started = true; };
        cb.confirm = [] { return true; };
        const QString error = ErrorOf([&] { StripAccentsFromDatabase(cb); });
        // Only the common prefix "Caf" is matched, so the check holds whichever spelling of the
        // colliding value the message quotes.
        QVERIFY2(error.contains(QStringLiteral("Produtos.Descrição: \"Caf")), qPrintable(error));
        QVERIFY(error.endsWith(QStringLiteral("Atualização dos acentos cancelada.")));
        QVERIFY(!started);
        QCOMPARE(f.snapshot(), kOriginal);
    }

    void errorRollsBack_data() { AddEngines(); }
    // A trigger fails on every update of Produtos on both engines: SQLite uses RAISE(ABORT) in the
    // trigger body, and PostgreSQL needs a plpgsql function that the trigger then executes.
    void errorRollsBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CleanupDb f(engine);
        if (f.db.sqlite()) {
            f.exec(QStringLiteral("CREATE TRIGGER tr_falha BEFORE UPDATE ON Produtos BEGIN SELECT RAISE(ABORT, 'falha no gatilho'); END"));
        } else {
            f.exec(QStringLiteral("CREATE FUNCTION fn_falha() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'falha no gatilho'; END $$"));
            f.exec(QStringLiteral("CREATE TRIGGER tr_falha BEFORE UPDATE ON Produtos FOR EACH ROW EXECUTE FUNCTION fn_falha()"));
        }
        TAccentCleanupCallbacks cb;
        cb.confirm = [] { return true; };
        const QString error = ErrorOf([&] { StripAccentsFromDatabase(cb); });
        // The cancellation sentence follows a line break after the text before it, so the database
        // error is reported together with it.
        QVERIFY2(error.endsWith(QStringLiteral("\nAtualização dos acentos cancelada.")), qPrintable(error));
        // Fornecedores came before Produtos in the list: rolled back too.
        QCOMPARE(f.snapshot(), kOriginal);
    }

    void administratorsOnly_data() { AddEngines(); }
    // The administrator flag is cleared after the fixture set it; default callbacks are passed
    // because the refusal is expected before any of them would be used.
    void administratorsOnly()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        CleanupDb f(engine);
        AppState.User.SA = false;
        const QString error = ErrorOf([] { StripAccentsFromDatabase({}); });
        QVERIFY2(error.contains(QStringLiteral("somente um administrador")), qPrintable(error));
        QCOMPARE(f.snapshot(), kOriginal);
    }
};

// Runs the tests with a console-only Qt application, without a GUI.
QTEST_GUILESS_MAIN(TstAccentCleanup)
#include "tst_accentcleanup.moc"
