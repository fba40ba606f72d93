// The SQL console: its batch splitting, the query test of the driver, the plural
// messages, the audit row per statement, the history rules, and who may open it.
#include "recordinginteraction.h"
#include "schemadb.h"
#include "securityfixture.h"

#include "core/db/appstate.h"
#include "core/db/sqlbatch.h"
#include "gui/forms/formbehaviour.h"
#include "gui/tools/fmdlsql.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

class TstFmDLSQL : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a script, the batches SplitGoBatches must return for it, and the statements
    // SplitSqlStatements must return for the first of those batches.
    void batches_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("goBatches");
        QTest::addColumn<QStringList>("statementsOfFirst");
        // A line holding only "go", in any case and with blanks around it, ends a batch; the
        // trailing GO leaves no empty batch, and the separator lines themselves are not part of
        // either batch.
        QTest::newRow("GO lines, any case and blanks")
            << "UPDATE a SET x = 1\n  go  \nUPDATE b SET y = 2\nGO\n"
            << QStringList{"UPDATE a SET x = 1", "UPDATE b SET y = 2"} << QStringList{"UPDATE a SET x = 1"};
        // GO inside quotes or inside a longer word is not a separator line, so the whole script
        // stays one batch and one statement.
        QTest::newRow("a GO inside a word is not a line")
            << "SELECT 'GO' AS GOAL" << QStringList{"SELECT 'GO' AS GOAL"} << QStringList{"SELECT 'GO' AS GOAL"};
        // No GO line, so one batch; it still splits into three statements because only the two
        // semicolons outside text, names and comments count, the doubled quote in 'it''s;' stays
        // inside the text, and the "-- x;y" comment is kept with the statement that follows it.
        QTest::newRow("semicolons in text, names and comments")
            << "INSERT INTO t VALUES ('a;b', \"c;d\"); -- x;y\nSELECT 1 /* ; */; SELECT 'it''s;'"
            << QStringList{"INSERT INTO t VALUES ('a;b', \"c;d\"); -- x;y\nSELECT 1 /* ; */; SELECT 'it''s;'"}
            << QStringList{"INSERT INTO t VALUES ('a;b', \"c;d\")", "-- x;y\nSELECT 1 /* ; */", "SELECT 'it''s;'"};
        // Semicolons between the trigger's BEGIN and END do not split, and the END closing CASE
        // does not close the BEGIN; the split comes only at the semicolon after the trigger's own
        // END.
        QTest::newRow("a trigger body with CASE")
            << "CREATE TRIGGER tg AFTER INSERT ON t BEGIN UPDATE t SET x = CASE WHEN 1 THEN 2 END; DELETE FROM u; END; SELECT 2"
            << QStringList{"CREATE TRIGGER tg AFTER INSERT ON t BEGIN UPDATE t SET x = CASE WHEN 1 THEN 2 END; DELETE FROM u; END; SELECT 2"}
            << QStringList{"CREATE TRIGGER tg AFTER INSERT ON t BEGIN UPDATE t SET x = CASE WHEN 1 THEN 2 END; DELETE FROM u; END",
                           "SELECT 2"};
        // Only comments, blanks and a GO: no batch at all, so no statements either.
        QTest::newRow("comments and blanks only") << "-- nada\n\nGO\n/* */" << QStringList{} << QStringList{};
    }
    void batches()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, goBatches);
        QFETCH(QStringList, statementsOfFirst);
        QCOMPARE(SplitGoBatches(script), goBatches);
        // The statements are checked only when there is a first batch; an empty batch list expects
        // an empty statement list.
        QCOMPARE(goBatches.isEmpty() ? QStringList{} : SplitSqlStatements(goBatches.first()), statementsOfFirst);
    }

    void console_data() { AddEngines(); }
    void console()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_fmdlsql"));
        // The recorder collects each message the dialog shows; the checks below read and clear
        // ri->messages.
        RecordingInteraction *ri = InstallRecorder();
        // The console is opened here as an SA user; the last test shows that a user without SA is
        // refused.
        AppState.User.Name = QStringLiteral("ADMIN");
        AppState.User.SA = true;
        // Setup rows go straight through a TCommand, not through the dialog, so they are not among
        // the audit rows counted below.
        auto exec = [&](const QString &sql) {
            TCommand c(db.conn());
            c.setSQL(sql);
            c.execute();
        };
        // Two rows, so the update without a WHERE affects 2 and gets the plural message, while
        // Código = 1 affects 1 and gets the singular.
        exec(QStringLiteral("INSERT INTO Categorias (Código, Descrição, Status) VALUES (1, 'A', 0)"));
        exec(QStringLiteral("INSERT INTO Categorias (Código, Descrição, Status) VALUES (2, 'B', 0)"));
        QTemporaryDir dir;
        // The history is written to an ini file in a temporary folder, so each run starts with
        // empty preferences and leaves nothing behind.
        QSettings prefs(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        T_fmDLSQL dlg;
        dlg.behaviour()->setPreferences(&prefs);
        // Clearing first means each check sees only the messages of the run just made.
        auto run = [&](const QString &text) {
            ri->messages.clear();
            dlg.meSQL->setPlainText(text);
            dlg.buOK->click();
        };
        // Two updates: one message each, in the singular and the plural.
        run(QStringLiteral("UPDATE Categorias SET Sigla = 'X' WHERE Código = 1\nGO\nUPDATE Categorias SET Sigla = 'Y'"));
        // One message per GO batch, in order: 1 row, then 2.
        QCOMPARE(ri->messages, (QStringList{QStringLiteral("Sucesso!\nFoi afetado 1 registro."),
                                            QStringLiteral("Sucesso!\nForam afetados 2 registros.")}));
        // Queries by the driver's own test: lower case, WITH, a comment first.
        for (const QString &q : {QStringLiteral("select * from Categorias"),
                                 QStringLiteral("WITH c AS (SELECT Código FROM Categorias) SELECT * FROM c"),
                                 QStringLiteral("-- as duas\nSELECT Código FROM Categorias")}) {
            // A query fills the grid and shows no message; each of these three passes the driver's
            // query test.
            run(q);
            QVERIFY2(ri->messages.isEmpty(), qPrintable(q));
            QCOMPARE(dlg.resultRows(), 2);
        }
        QCOMPARE(dlg.dbgrResultado->editTriggers(), QAbstractItemView::NoEditTriggers);
        // An audit row per statement run.
        QCOMPARE(DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Auditoria WHERE Local2 = 'SQL'"))), 5);
        // A failing batch: shown, the one before stays run, the history keeps the old texts.
        const QStringList before = dlg.history();
        run(QStringLiteral("UPDATE Categorias SET Sigla = 'Z' WHERE Código = 2\nGO\nSELECT * FROM NaoExiste"));
        // Two messages: the first batch's success and the second batch's error.
        QCOMPARE(ri->messages.size(), 2);
        // The update before the failing batch stays applied.
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Sigla FROM Categorias WHERE Código = 2"))), QStringLiteral("Z"));
        QCOMPARE(dlg.history(), before);
        // The history: a repeated text moves to the end; 13 at most, the oldest goes.
        run(QStringLiteral("select * from Categorias"));
        QCOMPARE(dlg.history().count(QStringLiteral("select * from Categorias")), 1);
        QCOMPARE(dlg.history().last(), QStringLiteral("select * from Categorias"));
        // Fourteen new texts push the history past 13 entries, so the oldest go; SELECT 0 drops
        // off and SELECT 1 is left first.
        for (int i = 0; i < 14; ++i)
            run(QStringLiteral("SELECT %1").arg(i));
        QCOMPARE(dlg.history().size(), 13);
        QCOMPARE(dlg.history().first(), QStringLiteral("SELECT 1"));
        // The preferences hold the count of history entries under T_fmDLSQL/SQL.
        QCOMPARE(prefs.value(QStringLiteral("T_fmDLSQL/SQL")).toInt(), 13);
        // Empty text.
        run(QString());
        // An empty text runs nothing and shows only this prompt.
        QCOMPARE(ri->messages, QStringList{QStringLiteral("Por favor, informe um texto sql.")});
        // The recorder is removed so that the next test does not share its messages.
        Interaction::install(nullptr);
    }

    void onlyAdministratorsWithTheirPassword_data() { AddEngines(); }
    void onlyAdministratorsWithTheirPassword()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_fmdlsql_open"));
        AddUser(QStringLiteral("9"), QStringLiteral("CHEFE"), QStringLiteral("chefe"));
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.User.SA = false;
        // Counts how often the password prompt is shown.
        int asked = 0;
        // The prompt always confirms, with a password that does not match CHEFE's.
        T_fmDLSQL::setPasswordPrompt([&](QWidget *, QString &p) {
            ++asked;
            p = QStringLiteral("errada");
            return true;
        });
        QVERIFY_THROWS_EXCEPTION(EBrenvo, T_fmDLSQL::Abrir(nullptr));
        // MARIA lacks SA, so she is refused before any prompt.
        QCOMPARE(asked, 0);
        AppState.User.Name = QStringLiteral("CHEFE");
        AppState.User.SA = true;
        // The stored hash is that of "chefe", so the typed "errada" fails: one prompt, then the
        // exception.
        AppState.User.Password = FixtureHash(QStringLiteral("chefe"));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, T_fmDLSQL::Abrir(nullptr));   // a wrong password
        QCOMPARE(asked, 1);
    }
    void cleanupTestCase() { Interaction::install(nullptr); }
};

QTEST_MAIN(TstFmDLSQL)
#include "tst_fmdlsql.moc"
