// The audit row on both engines: the connection, the authorising user only when it is
// someone else, the reason on a line of its own, and values that stay values.
#include "securityfixture.h"

#include "core/db/appstate.h"
#include "core/security/audit.h"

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
};

QTEST_GUILESS_MAIN(TstAudit)
#include "tst_audit.moc"
