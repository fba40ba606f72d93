// The dataset: reading a result into memory, field access by name without regard to
// case, typed readers over both engines' representations, filter, sort, locate, re-query.
#include "dbfixture.h"
#include "testsupport.h"

#include "core/db/catalog.h"
#include "core/db/dataset.h"
#include "core/util/errors.h"

#include <QtTest>
#include <functional>

namespace {

void fillInbox(const EngineDb &db)
{
    ExecSQL(db.pick("CREATE TABLE Remoto_Pedidos (Código INTEGER PRIMARY KEY, Tipo INTEGER, Atendimento INTEGER,"
                    " Nome VARCHAR(30), Valor NUMERIC(19,4), Quando DATETIME, Ativo BOOLEAN, Obs VARCHAR(20))",
                    "CREATE TABLE Remoto_Pedidos (Código INTEGER PRIMARY KEY, Tipo INTEGER, Atendimento INTEGER,"
                    " Nome VARCHAR(30), Valor NUMERIC(19,4), Quando TIMESTAMP(3), Ativo SMALLINT, Obs VARCHAR(20))"));
    struct R { int code, tipo, atend; const char *nome; qint64 raw; bool ativo; const char *obs; };
    const QList<R> rows = {{1, 1, 20, "arroz", 95000, true, nullptr},   {2, 9, 5, "conta", 0, true, "x"},
                           {3, 1, 5, "O'Brien", 1000000, false, nullptr}, {4, 2, 5, "Água", 123456, true, "y"},
                           {5, 1, 5, "bife", 100000, true, nullptr}};
    for (const R &r : rows)
        InsertRecord("Remoto_Pedidos", "Código;Tipo;Atendimento;Nome;Valor;Quando;Ativo;Obs",
                     {r.code, r.tipo, r.atend, QString::fromUtf8(r.nome), QVariant::fromValue(Currency::fromRaw(r.raw)),
                      QDateTime(QDate(2024, 3, 5), QTime(12, r.code, 0, 250)), r.ativo,
                      r.obs ? QVariant(QString::fromLatin1(r.obs)) : QVariant()});
}

QList<int> codes(TDataSet &ds)
{
    QList<int> out;
    for (ds.first(); !ds.eof(); ds.next())
        out << ds.fieldByName("Código").asInteger();
    return out;
}

} // namespace

class TstDbDataSet : public QObject {
    Q_OBJECT
private slots:
    void readingAndFields_data() { AddEngines(); }
    void readingAndFields()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dataset_read");
        fillInbox(db);
        TDataSet ds(db.conn());
        // The placeholder :c appears twice but counts as one parameter, and the ":c > 0" term
        // makes the query return nothing whenever c is zero or negative.
        ds.setSQL("SELECT * FROM Remoto_Pedidos WHERE Código >= :c AND :c > 0 ORDER BY Código");
        QCOMPARE(ds.paramCount(), 1);
        QCOMPARE(ds.paramNames(), QStringList{"c"});
        ds.setParamValue("C", 3);                   // placeholder names without regard to case
        ds.open();
        // With c = 3, codes 3, 4 and 5 match, so eight columns come back and the cursor starts on
        // record 1, which holds code 3.
        QCOMPARE(ds.recordCount(), 3);
        QCOMPARE(ds.fieldCount(), 8);
        // Field names are matched without regard to case, including the accented Ó, and the first
        // column has index 0.
        QVERIFY(ds.fieldIndex("CÓDIGO") == ds.fieldIndex("código") && ds.fieldIndex("Código") == 0);
        QCOMPARE(ds.fieldIndex("Nada"), -1);
        QVERIFY(!ds.findField("Nada").isValid());
        // An unknown name gives three different results: fieldIndex returns -1, findField returns
        // an invalid field, and fieldByName raises this error.
        QCOMPARE(ErrorOf([&] { ds.fieldByName("Nada"); }), QString("Campo \"Nada\" não encontrado."));
        QCOMPARE(ds.recNo(), 1);
        QCOMPARE(ds.fieldByName("nome").asString(), QString("O'Brien"));
        QCOMPARE(ds.fieldByName("Valor").asCurrency(), Currency::fromRaw(1000000));
        QCOMPARE(ds.fieldByName("Quando").asDateTime(), QDateTime(QDate(2024, 3, 5), QTime(12, 3, 0, 250)));
        // Ativo reads as a boolean on both engines, whether the column is BOOLEAN or SMALLINT.
        QCOMPARE(ds.fieldByName("Ativo").asBoolean(), false);
        QVERIFY(ds.fieldByName("Obs").isNull());
        ds.next();
        QCOMPARE(ds.fieldByName("Valor").asCurrency(), Currency::fromRaw(123456));
        // A raw Currency value of 123456 reads as 12.3456 through both asCurrency and asFloat.
        QCOMPARE(ds.fieldByName("Valor").asFloat(), 12.3456);
        QCOMPARE(ds.fieldByName("Nome").asString(), QString("Água"));
        QVERIFY(ds.fieldByName("Ativo").asBoolean());
        ds.last();
        QCOMPARE(ds.recNo(), 3);
        // Moving past the last record sets eof, and value(0) then reads as null.
        ds.next();
        QVERIFY(ds.eof());
        QVERIFY(DbIsNull(ds.value(0)));
        // prior from eof returns to the last record, which holds code 5.
        ds.prior();
        QCOMPARE(ds.fieldByName("Código").asLargeInt(), 5);
        // Re-running with a new value keeps the prepared statement.
        ds.setParamValues({5});
        // With c = 5 only code 5 qualifies after requery.
        ds.requery();
        QCOMPARE(codes(ds), QList<int>({5}));
        ds.close();
        // After close the dataset is inactive and also reports eof.
        QVERIFY(!ds.active() && ds.eof());

        TDataSet table(db.conn());
        // With ctTable the SQL text is treated as a table name and every row is read, so all five
        // rows come back.
        table.setCommandType(TDataSet::ctTable);
        table.setSQL("Remoto_Pedidos");
        table.open();
        QCOMPARE(table.recordCount(), 5);
        TDataSet evil(db.conn());
        evil.setCommandType(TDataSet::ctTable);
        // A table name with a second statement appended is refused when the dataset opens, and the
        // count below shows that no row was deleted.
        evil.setSQL("Remoto_Pedidos; DELETE FROM Remoto_Pedidos");
        QVERIFY(ErrorOf([&] { evil.open(); }).startsWith("Nome inválido para o banco de dados"));
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM Remoto_Pedidos")), 5);
    }

    void filterAndSort_data() { AddEngines(); }
    void filterAndSort()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dataset_filter");
        fillInbox(db);
        TDataSet ds(db.conn());
        ds.setSQL("SELECT * FROM Remoto_Pedidos");
        ds.open();
        // The intake's view of the inbox: kinds below 9, by kind, service and code.
        ds.setFilter("Tipo < 9");
        QCOMPARE(ds.recordCount(), 5);               // not filtered until switched on
        ds.setFiltered(true);
        // Row 2 (Tipo 9) is filtered out. Tipo 1 then gives codes 3 and 5 (Atendimento 5) and code
        // 1 (Atendimento 20), and Tipo 2 gives code 4, so the order is {3, 5, 1, 4}. Keys may be
        // separated by ';'.
        ds.setSort("Tipo;Atendimento;Código");
        QCOMPARE(codes(ds), QList<int>({3, 5, 1, 4}));
        // Keys may also be separated by commas, and DESC applies per key. Tipo 2 comes first (code
        // 4), then Tipo 1 by ascending Atendimento: 5 and 3 at Atendimento 5, with codes
        // descending, and then code 1.
        ds.setSort("Tipo DESC, Atendimento, Código DESC");
        QCOMPARE(codes(ds), QList<int>({4, 5, 3, 1}));
        ds.setSort("Valor");                          // numbers, also PostgreSQL's decimal text
        // Values are compared as numbers, so 9.5 (code 1) sorts before 10 (code 5), then 12.3456
        // (code 4) and 100 (code 3).
        QCOMPARE(codes(ds), QList<int>({1, 5, 4, 3}));

        // Re-query picks up new rows and keeps filter and sort.
        InsertRecord("Remoto_Pedidos", "Código;Tipo;Atendimento;Valor", {6, 1, 1, QVariant::fromValue(Currency::fromRaw(10))});
        // Row 6 has Tipo 1 and a Valor of 0.001 (raw 10), so it passes the filter and sorts first.
        ds.requery();
        QCOMPARE(codes(ds), QList<int>({6, 1, 5, 4, 3}));

        struct F { const char *expr; QList<int> codes; };
        // Each new expression replaces "Tipo < 9", so every case is evaluated over all six rows.
        // Text comparisons ignore case, so 'ARROZ' excludes arroz. A null field fails any
        // comparison, which is why row 6 is missing from the <> and Ativo cases. Both '*' and '%'
        // act as wildcards, and a doubled quote stands for one quote.
        const QList<F> filters = {
            {"Obs IS NULL", {6, 1, 5, 3}},
            {"Obs IS NOT NULL AND Tipo <> 9", {4}},
            {"Nome LIKE 'b*' OR Nome LIKE '%ÁGUA'", {5, 4}},
            {"(Tipo = 1 OR Tipo = 2) AND NOT Ativo", {3}},      // NULL is neither true nor false
            {"Valor >= 10.5 and Atendimento = 5", {4, 3}},
            {"Nome = 'O''Brien'", {3}},
            {"nome <> 'ARROZ'", {2, 5, 4, 3}},
            {"Quando > '2024-03-05 12:04:00'", {5, 4}},
            {"Ativo", {2, 1, 5, 4}},
            {"Tipo >= -1 AND Tipo != 1", {2, 4}},
            {"NOT (Obs = 'x')", {4}},
        };
        // Expected codes are listed in ascending Valor, with row 2 (0) ahead of row 6 (0.001).
        ds.setSort("Valor");
        for (const F &f : filters) {
            // Setting an expression while filtering is on applies it immediately.
            ds.setFilter(QString::fromUtf8(f.expr));
            QCOMPARE(codes(ds), f.codes);
        }
        // A dangling operator, an unclosed quote and an unknown field each raise their error from
        // setFilter itself.
        QCOMPARE(ErrorOf([&] { ds.setFilter("Tipo < "); }), QString("Filtro inválido: \"Tipo < \"."));
        QCOMPARE(ErrorOf([&] { ds.setFilter("Tipo = 'a"); }), QString("Filtro inválido: \"Tipo = 'a\"."));
        QCOMPARE(ErrorOf([&] { ds.setFilter("Nada = 1"); }), QString("Campo \"Nada\" não encontrado."));
        ds.setFilter(QString());
        // With the expression cleared, the function alone decides. It receives the row's raw
        // values in field order, so fieldIndex is used to find Tipo.
        ds.setFilterFunction([&ds](const QVariantList &row) { return DbToInt(row.at(ds.fieldIndex("Tipo"))) == 2; });
        QCOMPARE(codes(ds), QList<int>({4}));
        ds.setFiltered(false);
        // Turning filtering off shows all six rows, matching the raw row count.
        QCOMPARE(ds.recordCount(), 6);
        QCOMPARE(ds.rawRowCount(), 6);

        // Values are given in the order of the listed fields. Tipo 1 with Atendimento 5 matches
        // codes 3 and 5, and under the Valor sort code 5 (10) comes before code 3 (100), so the
        // cursor lands on 5.
        QVERIFY(ds.locate("Tipo;Atendimento", {1, 5}));
        QCOMPARE(ds.fieldByName("Código").asInteger(), 5);
        // Without the third argument the text comparison respects case. With true it ignores case
        // and finds arroz, code 1.
        QVERIFY(!ds.locate("Nome", {"ARROZ"}));
        QVERIFY(ds.locate("Nome", {"ARROZ"}, true));
        QCOMPARE(ds.fieldByName("Código").asInteger(), 1);
        // A null search value matches a field holding null.
        QVERIFY(ds.locate("Obs", {QVariant()}));
    }

    // A statement kept prepared across a change of its table reads the new shape.
    void tableChangedUnderPreparedStatement_data() { AddEngines(); }
    void tableChangedUnderPreparedStatement()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dataset_shape");
        ExecSQL("CREATE TABLE Forma (a INTEGER)");
        InsertRecord("Forma", "a", {1});
        // h starts at -1. The first call opens the SQL, and later calls pass the same h with no
        // SQL, expecting columns added since to be visible.
        int h = -1;
        QCOMPARE(OpenRecursive(h, {}, "SELECT * FROM Forma")->fieldCount(), 1);
        ExecSQL("ALTER TABLE Forma ADD COLUMN b INTEGER DEFAULT 7");
        // After the ALTER, reopening through h reports two fields, and the existing row reads the
        // default 7.
        TDataSet *ds = OpenRecursive(h, {});
        QCOMPARE(ds->fieldCount(), 2);
        QCOMPARE(ds->fieldByName("B").asInteger(), 7);
        // Changed by another connection (another station's schema synchronisation).
        auto other = db.conn()->openCopy("cnOutra");
        // A column added through a second connection is also visible on the next reopen: three
        // fields, with c reading 8.
        ExecSQL(other.get(), "ALTER TABLE Forma ADD COLUMN c INTEGER DEFAULT 8");
        ds = OpenRecursive(h, {});
        QCOMPARE(ds->fieldCount(), 3);
        QCOMPARE(ds->fieldByName("c").asInteger(), 8);
        CloseRecursive(h);
        ExecSQL(other.get(), "ALTER TABLE Forma ADD COLUMN d INTEGER DEFAULT 9");
        // After CloseRecursive, a further change made elsewhere is read by a dataset created
        // afterwards.
        TDataSet fresh(db.conn());              // a new statement after the change, too
        fresh.setSQL("SELECT * FROM Forma");
        fresh.open();
        QCOMPARE(fresh.fieldByName("d").asInteger(), 9);
        // FieldsExist takes field names separated by semicolons.
        QVERIFY(FieldsExist("Forma", "a;b;c;d"));
    }

    void looseConversions()
    {
        // Text, floating-point and integer inputs convert to the same four-decimal raw form:
        // "12.3456" gives 123456, 12.5 gives 125000 and 3 gives 30000.
        QCOMPARE(DbToCurrency(QString("12.3456")), Currency::fromRaw(123456));
        QCOMPARE(DbToCurrency(12.5), Currency::fromRaw(125000));
        QCOMPARE(DbToCurrency(qlonglong(3)), Currency::fromRaw(30000));
        // Integer text with trailing decimal zeros still converts, and null converts to 0.
        QCOMPARE(DbToInt64(QString("15.0000")), 15);
        QCOMPARE(DbToInt(QVariant()), 0);
        // "t" reads as true and "0" as false.
        QCOMPARE(DbToBool(QString("t")), true);
        QCOMPARE(DbToBool(QString("0")), false);
        // A fraction of ".25" means 250 ms, a bare date means midnight, and day/month/year text
        // gives an invalid result.
        QCOMPARE(DbToDateTime(QString("2024-03-05 14:07:09.25")), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 250)));
        QCOMPARE(DbToDateTime(QString("2024-03-05")), QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        QVERIFY(!DbToDateTime(QString("05/03/2024")).isValid());
        // Milliseconds are always written with three digits, so 4 ms becomes ".004".
        QCOMPARE(DbToText(QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3, 4))), QString("2024-03-05 01:02:03.004"));
        // For PostgreSQL, currency and booleans are bound as text: raw -1 becomes "-0.0001" and
        // true becomes "1". For SQLite, a boolean is bound as an integer and a date as text with a
        // zero time.
        QCOMPARE(DbBindValue(QVariant::fromValue(Currency::fromRaw(-1)), dbPostgreSQL), QVariant(QString("-0.0001")));
        QCOMPARE(DbBindValue(true, dbPostgreSQL), QVariant(QString("1")));
        QCOMPARE(DbBindValue(true, dbSQLite), QVariant(1));
        QCOMPARE(DbBindValue(QDate(2024, 3, 5), dbSQLite), QVariant(QString("2024-03-05 00:00:00.000")));
    }
};

QTEST_GUILESS_MAIN(TstDbDataSet)
#include "tst_dbdataset.moc"
