// The audit row on both engines: the connection, the authorising user only when it is
// someone else, the reason on a line of its own, and values that stay values; the key
// written only when the table does not number its rows; and the trail that nothing
// rewrites: UPDATE, DELETE (and TRUNCATE on PostgreSQL) are refused, and on PostgreSQL
// the roles other than the owner lose those privileges.
#include "securityfixture.h"

#include "core/db/appstate.h"
#include "core/db/schema/schemasync.h"
#include "core/db/sequences.h"
#include "core/security/audit.h"
#include "testsupport.h"

#include <QSqlError>
#include <QSqlQuery>

#include <QtTest>

class TstAudit : public QObject {
    Q_OBJECT
private slots:
    void row_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("authoriser");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QVariant>("user");
        QTest::addColumn<QString>("message");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + " own")) << en << "" << "" << QVariant() << "Mesa 5; O'Brien";
            QTest::newRow(qPrintable(en + " the logged-in user")) << en << "MARIA" << "" << QVariant() << "Mesa 5; O'Brien";
            QTest::newRow(qPrintable(en + " another user with a reason"))
                << en << "CHEFE" << "cliente desistiu" << QVariant(QStringLiteral("9"))
                << "Mesa 5; O'Brien\nMotivo: cliente desistiu";
            QTest::newRow(qPrintable(en + " unknown user")) << en << "NINGUEM" << "" << QVariant() << "Mesa 5; O'Brien";
        }
    }
    void row()
    {
        QFETCH(QString, engine);
        QFETCH(QString, authoriser);
        QFETCH(QString, reason);
        QFETCH(QVariant, user);
        QFETCH(QString, message);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_audit"));
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("9"), QStringLiteral("CHEFE"), QStringLiteral("chefe"));
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ConnectionID = 4242;
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento"),
                           QStringLiteral("Mesa 5; O'Brien"), authoriser, reason);
        auto rows = OpenRows(QStringLiteral("SELECT Usuário, Conexão, Local2, Procedimento2, Mensagem, Status, DataDaInclusão "
                                            "FROM Auditoria"));
        QCOMPARE(rows->recordCount(), 1);
        QCOMPARE(DbIsNull(rows->value(0)), DbIsNull(user));
        if (!DbIsNull(user))
            QCOMPARE(DbToText(rows->value(0)), user.toString());
        QCOMPARE(DbToInt64(rows->value(1)), qint64(4242));
        QCOMPARE(DbToText(rows->value(2)), QStringLiteral("Lançamentos"));
        QCOMPARE(DbToText(rows->value(3)), QStringLiteral("Cancelamento"));
        QCOMPARE(DbToText(rows->value(4)), message);
        QCOMPARE(DbToInt(rows->value(5)), 0);
        QVERIFY(qAbs(DbToDateTime(rows->value(6)).secsTo(QDateTime::currentDateTime())) < 60);
    }

    // With identity numbering the database numbers the row; without it the row gets the
    // next number of this installation's range.
    void key_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("identity");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + " identity")) << en << true;
            QTest::newRow(qPrintable(en + " no identity")) << en << false;
        }
    }
    void key()
    {
        QFETCH(QString, engine);
        QFETCH(bool, identity);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_audit"));
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ConnectionID = 77;
        if (!identity) {
            if (db.sqlite()) {
                ExecSQL(QStringLiteral("DROP TABLE Auditoria"));
                ExecSQL(QStringLiteral("CREATE TABLE Auditoria (Código INTEGER NOT NULL PRIMARY KEY, DataDaInclusão TEXT, "
                                       "Status INTEGER NOT NULL DEFAULT 0, Usuário TEXT, Conexão BIGINT, Local2 TEXT, "
                                       "Procedimento2 TEXT, Mensagem TEXT)"));
            } else {
                ExecSQL(QStringLiteral("ALTER TABLE Auditoria ALTER COLUMN Código DROP IDENTITY"));
            }
        }
        const TNumberingRange before = CurrentNumberingRange();
        SetCurrentNumberingRange({20000001, 29999999});
        RegistrarAuditoria(QStringLiteral("Impressoras"), QStringLiteral("Leitura X"), QString());
        RegistrarAuditoria(QStringLiteral("Impressoras"), QStringLiteral("Redução Z"), QString());
        SetCurrentNumberingRange(before);
        auto rows = OpenRows(QStringLiteral("SELECT Código, Procedimento2, Conexão FROM Auditoria ORDER BY Código"));
        QCOMPARE(rows->recordCount(), 2);
        const qint64 first = DbToInt64(rows->value(0));
        QCOMPARE(first, identity ? qint64(1) : qint64(20000001));
        QCOMPARE(DbToText(rows->value(1)), QStringLiteral("Leitura X"));
        QCOMPARE(DbToInt64(rows->value(2)), qint64(77));
        rows->next();
        QCOMPARE(DbToInt64(rows->value(0)), first + 1);
    }

    // Nothing changes a written row, whatever the statement: the program's own commands,
    // or a raw statement on the connection as the SQL console and the browser run them.
    void appendOnly_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("statement");
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            QTest::newRow(qPrintable(en + " update")) << en << "UPDATE Auditoria SET Mensagem = 'outra'";
            QTest::newRow(qPrintable(en + " delete")) << en << "DELETE FROM Auditoria WHERE Código > 0";
            QTest::newRow(qPrintable(en + " update by accents clean-up"))
                << en << "UPDATE Auditoria SET Local2 = 'Lancamentos' WHERE Local2 = 'Lançamentos'";
        }
        QTest::newRow("postgres truncate") << QString::fromLatin1(TestDb::kPostgres) << "TRUNCATE Auditoria";
    }
    void appendOnly()
    {
        QFETCH(QString, engine);
        QFETCH(QString, statement);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_audit"));
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ConnectionID = 5;
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento"), QStringLiteral("Mesa 5"));
        const QString refused = QStringLiteral("A auditoria não pode ser alterada nem excluída");
        const QString error = ErrorOf([&] { ExecSQL(statement); });
        QVERIFY2(error.contains(refused), qPrintable(error));
        QSqlQuery raw(db.conn()->database());
        QVERIFY(!raw.exec(statement));
        QVERIFY2(raw.lastError().text().contains(refused), qPrintable(raw.lastError().text()));
        auto rows = OpenRows(QStringLiteral("SELECT Local2, Mensagem FROM Auditoria"));
        QCOMPARE(rows->recordCount(), 1);
        QCOMPARE(DbToText(rows->value(0)), QStringLiteral("Lançamentos"));
        QCOMPARE(DbToText(rows->value(1)), QStringLiteral("Mesa 5"));
        // Writing goes on.
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Reimpressão"), QStringLiteral("Mesa 6"));
        QCOMPARE(DbToInt(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Auditoria"))), 2);
    }

    // A role of the program that does not own the table keeps SELECT and INSERT and loses
    // UPDATE, DELETE and TRUNCATE when the structure is synchronised by the owner.
    void revokedFromOtherRoles()
    {
        BRENVO_REQUIRE_ENGINE(QString::fromLatin1(TestDb::kPostgres));
        SchemaDb db(QString::fromLatin1(TestDb::kPostgres), QStringLiteral("brenvo_tst_audit"));
        const QString role = QStringLiteral("brenvo_tst_audit_app");
        // Roles belong to the cluster; the database that held this role's grants was
        // dropped when the test database was made afresh.
        ExecSQL(QStringLiteral("DROP ROLE IF EXISTS ") + role);
        ExecSQL(QStringLiteral("CREATE ROLE ") + role);
        ExecSQL(QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO ") + role);
        ExecSQL(QStringLiteral("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO ") + role);
        ExecSQL(QStringLiteral("GRANT ALL ON Auditoria TO PUBLIC"));
        ExecSQL(QStringLiteral("DELETE FROM Computadores_Configs WHERE Chave LIKE '%audit_append_only_postgres%'"));
        const Schema::SyncReport report = Schema::SynchronizeSchema(db.conn()->database());
        QVERIFY2(report.ok(), qPrintable(report.text()));
        auto has = [&](const QString &who, const QString &privilege) {
            return DbToBool(QueryValues(QStringLiteral("SELECT has_table_privilege(:p1, 'auditoria', :p2)"), {who, privilege}));
        };
        for (const QString &p : {QStringLiteral("UPDATE"), QStringLiteral("DELETE"), QStringLiteral("TRUNCATE")})
            QVERIFY2(!has(role, p), qPrintable(p));
        QVERIFY(has(role, QStringLiteral("SELECT")));
        QVERIFY(has(role, QStringLiteral("INSERT")));
        // Other tables keep what was granted.
        QVERIFY(DbToBool(QueryValues(QStringLiteral("SELECT has_table_privilege(:p1, 'conexões', 'UPDATE')"), {role})));
        // As that role: writing works, changing is refused by the server itself.
        ExecSQL(QStringLiteral("SET ROLE ") + role);
        AppState.ConnectionID = 9;
        RegistrarAuditoria(QStringLiteral("SQL"), QStringLiteral("Execução"), QStringLiteral("SELECT 1"));
        const QString error = ErrorOf([] { ExecSQL(QStringLiteral("UPDATE Auditoria SET Mensagem = 'x'")); });
        ExecSQL(QStringLiteral("RESET ROLE"));
        QVERIFY2(error.contains(QStringLiteral("permission denied")) || error.contains(QStringLiteral("permissão negada")),
                 qPrintable(error));
        ExecSQL(QStringLiteral("DROP OWNED BY ") + role);
        ExecSQL(QStringLiteral("DROP ROLE ") + role);
    }
};

QTEST_GUILESS_MAIN(TstAudit)
#include "tst_audit.moc"
