// The schema fixture itself: a synchronised database is the default connection and the
// statement layer reads and writes its tables on both engines.
#include "schemadb.h"

class TstSchemaDb : public QObject {
    Q_OBJECT
private slots:
    void fixture_data() { AddEngines(); }
    void fixture()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("tst_schemadb"));
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Tipo, Produto, Qde) VALUES (?, ?, ?, ?)"),
                QVariantList{12, 1, 101, 2.0}, 1);
        QCOMPARE(QueryValue(QStringLiteral("SELECT COUNT(*) FROM Remoto_Pedidos")).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TstSchemaDb)
#include "tst_schemadb.moc"
