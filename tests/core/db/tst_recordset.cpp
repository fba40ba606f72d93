// The editable record set on both engines: catalogue (keys, unique indexes, references),
// edits kept in memory and written in one short transaction, read-back of defaults and
// identity values, write conflicts, the duplicate and related-record checks, and the
// searches that ignore case and accents.
#include "dbfixture.h"

#include "core/db/recordset.h"
#include "core/db/searchtext.h"
#include "core/db/statements.h"
#include "core/util/errors.h"

#include <QtTest>

namespace {

// Two referencing tables and a table with a unique index of one field and one of two.
void Exec(EngineDb &db, const QString &sql)
{
    // Runs one statement through the fixture's connection. Errors propagate as exceptions from
    // execute().
    TCommand c(db.conn());
    c.setSQL(sql);
    c.execute();
}

// Names are joined with ';' and lowercased, so the comparison holds whether an engine reports
// identifiers in their declared case or folded to lower case.
QString Lower(const QStringList &l) { return l.join(QLatin1Char(';')).toLower(); }

// The key column uses the identity syntax of each engine. Grupos.Status defaults to 7, and the
// four Grupos rows carry accents, a literal '%' and a literal '_' for the search tests.
void CreateFixture(EngineDb &db)
{
    const bool lite = db.sqlite();
    const QString ident = lite ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT") : QStringLiteral("SERIAL PRIMARY KEY");
    const QStringList ddl = {
        QStringLiteral("CREATE TABLE Grupos (Código INTEGER NOT NULL PRIMARY KEY, Nome VARCHAR(40) NOT NULL, "
                       "Sigla VARCHAR(10), Loja INTEGER, Caixa INTEGER, Status INTEGER NOT NULL DEFAULT 7)"),
        QStringLiteral("CREATE UNIQUE INDEX Grupos_Sigla ON Grupos (Sigla)"),
        QStringLiteral("CREATE UNIQUE INDEX Grupos_LojaCaixa ON Grupos (Loja, Caixa)"),
        QStringLiteral("CREATE TABLE Itens (Número %1, Grupo INTEGER REFERENCES Grupos (Código), Descrição VARCHAR(40))").arg(ident),
        QStringLiteral("CREATE TABLE Notas (Código INTEGER NOT NULL PRIMARY KEY, Grupo INTEGER REFERENCES Grupos (Código))"),
        QStringLiteral("INSERT INTO Grupos (Código, Nome, Sigla, Loja, Caixa) VALUES (1, 'AÇÃO', 'AC', 1, 1)"),
        QStringLiteral("INSERT INTO Grupos (Código, Nome, Sigla, Loja, Caixa) VALUES (2, 'Café 100%', 'CF', 1, 2)"),
        QStringLiteral("INSERT INTO Grupos (Código, Nome, Sigla, Loja, Caixa) VALUES (3, 'cafeteria', 'CT', 2, 1)"),
        QStringLiteral("INSERT INTO Grupos (Código, Nome, Sigla, Loja, Caixa) VALUES (4, 'Café_2', 'C2', 2, 2)"),
    };
    for (const QString &s : ddl)
        Exec(db, s);
}

// Returns the named field of every row as text, in record-set order, so tests can compare whole
// result lists.
QStringList Names(const TRecordSet &rs, const QString &field)
{
    QStringList out;
    for (int r = 0; r < rs.recordCount(); ++r)
        out << DbToText(rs.rowValue(r, rs.fieldIndex(field)));
    return out;
}

} // namespace

class TstRecordSet : public QObject {
    Q_OBJECT
private slots:
    void catalogue_data() { AddEngines(); }
    // The table is looked up in lower case, "grupos". The primary key must still resolve to
    // Código, and an unknown table must throw.
    void catalogue()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_cat"));
        CreateFixture(db);
        TTableCatalog cat = ReadTableCatalog(db.conn(), QStringLiteral("grupos"));
        QCOMPARE(Lower(cat.primaryKey), QStringLiteral("código"));
        // The primary key first, then the unique indexes by name.
        QCOMPARE(cat.uniqueIndexes.size(), 3);
        QVERIFY(cat.uniqueIndexes[0].primary);
        QCOMPARE(cat.uniqueIndexes[1].fields.size(), 2);
        QCOMPARE(cat.uniqueIndexes[2].fields.size(), 1);
        ReadTableReferences(db.conn(), cat);
        // ReadTableReferences adds the referencing tables to the catalogue, Itens before Notas.
        // relatedCounts later reports them in that same order.
        QCOMPARE(cat.references.size(), 2);
        QVERIFY(cat.references[0].table.compare(QStringLiteral("Itens"), Qt::CaseInsensitive) == 0);
        QVERIFY(cat.references[1].table.compare(QStringLiteral("Notas"), Qt::CaseInsensitive) == 0);
        // Required: NOT NULL without default; the defaulted Status is not.
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Grupos"));
        rs.open();
        QVERIFY(rs.fieldInfo(QStringLiteral("Nome"))->required);
        QVERIFY(!rs.fieldInfo(QStringLiteral("Status"))->required);
        QVERIFY(rs.fieldInfo(QStringLiteral("código"))->inPrimaryKey);
        QVERIFY_THROWS_EXCEPTION(EBrenvo, ReadTableCatalog(db.conn(), QStringLiteral("NãoExiste")));
    }

    void editsAreWrittenOnPostOnly_data() { AddEngines(); }
    void editsAreWrittenOnPostOnly()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_edit"));
        CreateFixture(db);
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Grupos"));
        rs.open();
        QCOMPARE(rs.recordCount(), 4);
        QVERIFY(rs.locate(QStringLiteral("Código"), {2}));
        // setValue while browsing switches the record set to Edit by itself. Nothing is written
        // and no transaction is opened until post().
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("CHÁ"));   // autoEdit
        QCOMPARE(rs.state(), TRecordState::Edit);
        QVERIFY(!db.conn()->inTransaction());
        // Another reader still sees the stored value until the post.
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 2"))), QStringLiteral("Café 100%"));
        rs.post();
        QCOMPARE(rs.state(), TRecordState::Browse);
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 2"))), QStringLiteral("CHÁ"));
        QVERIFY(!db.conn()->inTransaction());

        // Cancel drops the change; the event runs first.
        int cancels = 0;
        rs.beforeCancel = [&] { ++cancels; };
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("X"));
        rs.cancel();
        QCOMPARE(cancels, 1);
        QCOMPARE(rs.value(QStringLiteral("Nome")).toString(), QStringLiteral("CHÁ"));

        // Insert reads back the column default and places the row after the current one.
        int newRecords = 0;
        rs.onNewRecord = [&] { ++newRecords; };
        // setDefaults fills Loja with 9 in the new row. The missing required fields are Código and
        // Nome only, because Status has a database default, and after the post that default of 7
        // is read back.
        rs.setDefaults(QStringLiteral("Loja"), {9});
        rs.insert();
        QCOMPARE(newRecords, 1);
        QCOMPARE(rs.value(QStringLiteral("Loja")).toInt(), 9);
        QCOMPARE(Lower(rs.missingRequired()), QStringLiteral("código;nome"));
        rs.setValue(QStringLiteral("Código"), 10);
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("NOVO"));
        rs.post();
        QCOMPARE(rs.value(QStringLiteral("Status")).toInt(), 7);
        QCOMPARE(rs.recNo(), 3);
        // The count grows from 4 to 5 with the new row.
        QCOMPARE(rs.recordCount(), 5);

        // A failed post keeps the edit and its values, and leaves no transaction open.
        rs.edit();
        // 'AC' already belongs to Código 1, so the unique index rejects the post. The edit, its
        // value and the connection's transaction state are left as they were before post().
        rs.setValue(QStringLiteral("Sigla"), QStringLiteral("AC"));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, rs.post());
        QCOMPARE(rs.state(), TRecordState::Edit);
        QCOMPARE(rs.value(QStringLiteral("Sigla")).toString(), QStringLiteral("AC"));
        QVERIFY(!db.conn()->inTransaction());
        rs.cancel();

        // Another station changed the same field meanwhile: reported, not overwritten; a
        // field this station did not touch is not a conflict.
        QVERIFY(rs.locate(QStringLiteral("Código"), {1}));
        rs.setValue(QStringLiteral("Sigla"), QStringLiteral("A1"));
        Exec(db, QStringLiteral("UPDATE Grupos SET Sigla = 'OUT' WHERE Código = 1"));
        QVERIFY_THROWS_EXCEPTION(EWriteConflict, rs.post());
        rs.cancel();
        // refresh loads the other station's 'OUT' before the next edit starts.
        rs.refresh();
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("AÇÃO 2"));
        Exec(db, QStringLiteral("UPDATE Grupos SET Loja = 7 WHERE Código = 1"));
        rs.post();
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Sigla FROM Grupos WHERE Código = 1"))), QStringLiteral("OUT"));
        QCOMPARE(DbToInt(SelectValue(QStringLiteral("SELECT Loja FROM Grupos WHERE Código = 1"))), 7);

        // A row deleted by another station: the update is a write conflict, not a success.
        QVERIFY(rs.locate(QStringLiteral("Código"), {3}));
        Exec(db, QStringLiteral("DELETE FROM Grupos WHERE Código = 3"));
        rs.setValue(QStringLiteral("Nome"), QStringLiteral("Y"));
        QVERIFY_THROWS_EXCEPTION(EWriteConflict, rs.post());
        rs.cancel();
        QVERIFY_THROWS_EXCEPTION(EWriteConflict, rs.deleteRecord());
        rs.refresh();
        QCOMPARE(rs.recordCount(), 4);
    }

    void identityIsReadBack_data() { AddEngines(); }
    // Número is an identity column. Each insert reads back the number the database assigned, 1 and
    // then 2. The last setValue edits the row just posted and updates it by that read-back key.
    void identityIsReadBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_ident"));
        CreateFixture(db);
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Itens"));
        rs.open();
        QVERIFY(rs.fieldInfo(QStringLiteral("Número"))->identity);
        for (int i = 0; i < 2; ++i) {
            rs.insert();
            rs.setValue(QStringLiteral("Descrição"), QStringLiteral("linha %1").arg(i));
            rs.post();
            QCOMPARE(rs.value(QStringLiteral("Número")).toInt(), i + 1);
        }
        rs.setValue(QStringLiteral("Descrição"), QStringLiteral("mudou"));
        rs.post();
        QCOMPARE(DbToText(SelectValue(QStringLiteral("SELECT Descrição FROM Itens WHERE Número = 2"))), QStringLiteral("mudou"));
    }

    void duplicatesAndRelatedRecords_data() { AddEngines(); }
    void duplicatesAndRelatedRecords()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_dup"));
        CreateFixture(db);
        Exec(db, QStringLiteral("INSERT INTO Itens (Grupo, Descrição) VALUES (1, 'a')"));
        Exec(db, QStringLiteral("INSERT INTO Itens (Grupo, Descrição) VALUES (1, 'b')"));
        Exec(db, QStringLiteral("INSERT INTO Notas (Código, Grupo) VALUES (1, 1)"));
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Grupos"));
        rs.open();
        const auto &ix = rs.catalog().uniqueIndexes;
        // By the catalogue order checked in catalogue(), index 2 is Sigla and index 1 is the pair
        // Loja, Caixa.
        const auto sigla = ix[2], lojaCaixa = ix[1];
        QVERIFY(rs.locate(QStringLiteral("Código"), {2}));
        rs.edit();
        // The record's own values are not a repetition.
        QVERIFY(!rs.indexValueTaken(sigla));
        QVERIFY(!rs.indexValueTaken(lojaCaixa));
        // 'CT' belongs to row 3, and Loja 1 with Caixa 1 belongs to row 1, so both are taken. On
        // insert, 'CF' collides with row 2.
        rs.setValue(QStringLiteral("Sigla"), QStringLiteral("CT"));
        QVERIFY(rs.indexValueTaken(sigla));
        rs.setValue(QStringLiteral("Sigla"), QVariant());   // NULL never repeats
        QVERIFY(!rs.indexValueTaken(sigla));
        rs.setValue(QStringLiteral("Caixa"), 1);
        QVERIFY(rs.indexValueTaken(lojaCaixa));
        rs.cancel();
        rs.insert();
        rs.setValue(QStringLiteral("Sigla"), QStringLiteral("CF"));
        QVERIFY(rs.indexValueTaken(sigla));
        rs.cancel();

        QVERIFY(rs.locate(QStringLiteral("Código"), {1}));
        // Row 1 is referenced by two Itens rows and one Notas row; counts follow the catalogue's
        // reference order. Row 4 has no references, so deleting it removes it from memory and from
        // the database.
        const auto counts = rs.relatedCounts();
        QCOMPARE(counts.size(), 2);
        QCOMPARE(counts[0].count, 2);
        QCOMPARE(counts[1].count, 1);
        QVERIFY(rs.locate(QStringLiteral("Código"), {4}));
        QVERIFY(rs.relatedCounts().isEmpty());
        rs.deleteRecord();
        QCOMPARE(rs.recordCount(), 3);
        QCOMPARE(DbToInt(SelectValue(QStringLiteral("SELECT COUNT(*) FROM Grupos"))), 3);
    }

    // Cached updates: nothing reaches the database before ApplyUpdates, which writes
    // two record sets in one transaction; a field changed by another writer meanwhile
    // fails the whole apply and keeps the changes; an inserted row deleted again is
    // never written.
    void cachedUpdates_data() { AddEngines(); }
    void cachedUpdates()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_cached"));
        CreateFixture(db);
        TRecordSet grupos(db.conn()), notas(db.conn());
        grupos.setTable(QStringLiteral("Grupos"));
        notas.setTable(QStringLiteral("Notas"));
        for (TRecordSet *rs : {&grupos, &notas}) {
            rs->setCachedUpdates(true);
            rs->open();
        }
        // Reads through a separate data set on the same connection, so it sees only what the
        // database holds, not the record sets' pending changes.
        const auto stored = [&](const QString &sql) {
            TDataSet ds(db.conn());
            ds.setSQL(sql);
            ds.open();
            return DbToText(ds.rowValue(0, 0));
        };
        grupos.locate(QStringLiteral("Código"), {2});
        grupos.setValue(QStringLiteral("Nome"), QStringLiteral("Chá"));
        grupos.post();
        grupos.insert();
        grupos.setValue(QStringLiteral("Código"), 5);
        grupos.setValue(QStringLiteral("Nome"), QStringLiteral("Quinto"));
        grupos.post();
        notas.insert();
        notas.setValue(QStringLiteral("Código"), 1);
        notas.setValue(QStringLiteral("Grupo"), 5);
        notas.post();
        notas.insert();
        notas.setValue(QStringLiteral("Código"), 2);
        notas.post();
        // The second Notas row exists only in memory, so deleting it just drops it.
        QVERIFY(!notas.currentRowStored());
        notas.deleteRecord();   // inserted and dropped: never written
        grupos.locate(QStringLiteral("Código"), {4});
        QVERIFY(grupos.currentRowStored());
        // Deleting row 4 waits as a pending change. The count is 4 original rows plus row 5, minus
        // row 4, which is 4.
        grupos.deleteRecord();
        QVERIFY(grupos.updatesPending());
        QCOMPARE(grupos.recordCount(), 4);
        // A repeated unique value is seen among the rows in memory.
        grupos.insert();
        grupos.setValue(QStringLiteral("Código"), 6);
        // A lower-case 'cf' is reported as taken by row 2's 'CF' while all changes are still in
        // memory.
        grupos.setValue(QStringLiteral("Sigla"), QStringLiteral("cf"));
        QVERIFY(grupos.indexValueTaken(grupos.catalog().uniqueIndexes[2]));
        grupos.cancel();
        // refresh keeps the pending changes. The database still holds the old name and four rows,
        // with no transaction open.
        grupos.refresh();   // keeps what waits
        QCOMPARE(grupos.recordCount(), 4);
        QCOMPARE(stored(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 2")), QStringLiteral("Café 100%"));
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM Grupos")), QStringLiteral("4"));
        QVERIFY(!db.conn()->inTransaction());

        // Grupos comes first in the list, and its row 5 is what the new Notas row references.
        // Afterwards Status 7 is read back for row 5, row 4 is gone, and Notas holds only note 1.
        ApplyUpdates({&grupos, &notas});
        QVERIFY(!grupos.updatesPending() && !notas.updatesPending());
        QCOMPARE(stored(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 2")), QStringLiteral("Chá"));
        QCOMPARE(stored(QStringLiteral("SELECT Status FROM Grupos WHERE Código = 5")), QStringLiteral("7"));   // read back
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM Grupos WHERE Código = 4")), QStringLiteral("0"));
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM Notas")), QStringLiteral("1"));

        // Another writer changes the name this set changes too: nothing of the apply stays.
        grupos.locate(QStringLiteral("Código"), {3});
        grupos.setValue(QStringLiteral("Nome"), QStringLiteral("Mine"));
        grupos.post();
        notas.insert();
        notas.setValue(QStringLiteral("Código"), 3);
        notas.post();
        // Another writer changes the Nome this set also changes, so ApplyUpdates throws
        // EWriteConflict. The new note 3 is not kept either, and both sets keep their pending
        // changes.
        Exec(db, QStringLiteral("UPDATE Grupos SET Nome = 'Theirs' WHERE Código = 3"));
        bool conflict = false;
        try {
            ApplyUpdates({&notas, &grupos});
        } catch (const EWriteConflict &) {
            conflict = true;
        }
        QVERIFY(conflict);
        QVERIFY(grupos.updatesPending() && notas.updatesPending());
        QCOMPARE(stored(QStringLiteral("SELECT Nome FROM Grupos WHERE Código = 3")), QStringLiteral("Theirs"));
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM Notas")), QStringLiteral("1"));
        QVERIFY(!db.conn()->inTransaction());
        // cancelUpdates drops only grupos's pending changes, after which row 3 shows the other
        // writer's name.
        grupos.cancelUpdates();
        QVERIFY(!grupos.updatesPending());
        grupos.locate(QStringLiteral("Código"), {3});
        QCOMPARE(grupos.value(QStringLiteral("Nome")).toString(), QStringLiteral("Theirs"));
    }

    void filterNarrowsTheCondition_data() { AddEngines(); }
    void filterNarrowsTheCondition()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_filter"));
        CreateFixture(db);
        TRecordSet rs(db.conn());
        rs.setTable(QStringLiteral("Grupos"));
        // The condition limits the rows read to Loja 1, which are rows 1 and 2. The filter then
        // works only on those rows, so row 3 never appears.
        rs.setCondition(QStringLiteral("Loja = ?"), {1});
        rs.setFilter(QStringLiteral("[Sigla] = 'CT' OR [Código] >= 2"));
        rs.open();
        // Grupo 3 passes the filter but not the condition: the filter cannot reach it.
        QCOMPARE(Names(rs, QStringLiteral("Código")), QStringList{QStringLiteral("2")});
        // '*' in a filter LIKE is a wildcard, and 'a*' matches 'AÇÃO'. An empty filter restores
        // both rows.
        rs.setFilter(QStringLiteral("[Nome] LIKE 'a*'"));
        rs.refresh();
        QCOMPARE(Names(rs, QStringLiteral("Código")), QStringList{QStringLiteral("1")});
        rs.setFilter(QString());
        rs.refresh();
        QCOMPARE(rs.recordCount(), 2);
        // A malformed filter is rejected by setFilter itself. An unknown field is accepted there
        // and fails only on refresh.
        QVERIFY_THROWS_EXCEPTION(EBrenvo, rs.setFilter(QStringLiteral("[Nome] = ")));
        rs.setFilter(QStringLiteral("[NaoExiste] = 1"));
        QVERIFY_THROWS_EXCEPTION(EBrenvo, rs.refresh());
    }

    // With no connection, the record set holds the declared fields in memory and opens with a
    // single record. The required Unidade is reported missing until it is set.
    void memoryTable()
    {
        TRecordSet rs;
        TFieldInfo a, b;
        a.name = QStringLiteral("Data");
        a.type = ftDate;
        b.name = QStringLiteral("Unidade");
        b.type = ftSmallint;
        b.required = true;
        rs.setMemoryFields({a, b});
        rs.open();
        QCOMPARE(rs.recordCount(), 1);
        rs.edit();
        QCOMPARE(rs.missingRequired(), QStringList{QStringLiteral("Unidade")});
        rs.setValue(QStringLiteral("Unidade"), 3);
        rs.post();
        QCOMPARE(rs.value(QStringLiteral("Unidade")).toInt(), 3);
    }

    // Typed text is lowercased and stripped of accents, '*' becomes '%' and '?' becomes '_'.
    // Literal '%', '_' and backslashes are escaped with a backslash, and a trailing '%' makes it a
    // prefix search, so "c*f?" becomes "c%f_%".
    void searchPattern_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("accents and case") << "AçÃo" << "acao%";
        QTest::newRow("star and question mark") << "c*f?" << "c%f_%";
        QTest::newRow("percent is literal") << "100%" << "100\\%%";
        QTest::newRow("underscore is literal") << "a_b" << "a\\_b%";
        QTest::newRow("backslash is literal") << "a\\b" << "a\\\\b%";
        QTest::newRow("empty") << "" << "%";
    }
    void searchPattern()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pattern);
        QCOMPARE(TypedSearchPattern(typed), pattern);
    }

    void searchIgnoresCaseAndAccents_data() { AddEngines(); }
    void searchIgnoresCaseAndAccents()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, QStringLiteral("brenvo_rs_search"));
        CreateFixture(db);
        const struct {
            const char *typed;
            QStringList codes;
        } cases[] = {
            {"acao", {QStringLiteral("1")}},
            {"CAFÉ", {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}},
            {"cafe 100%", {QStringLiteral("2")}},   // the typed "%" is a percent sign
            {"cafe_", {QStringLiteral("4")}},        // and "_" an underscore
            {"c*2", {QStringLiteral("4")}},
            {"caf?t", {QStringLiteral("3")}},
        };
        for (const auto &c : cases) {
            // Each case opens a fresh record set whose condition is the folded LIKE on Nome, with
            // the typed pattern as its only parameter.
            TRecordSet rs(db.conn());
            rs.setTable(QStringLiteral("Grupos"));
            rs.setCondition(FoldedLikeSql(db.conn()->dialect(), QStringLiteral("Nome")), {TypedSearchPattern(QString::fromUtf8(c.typed))});
            rs.open();
            QCOMPARE(Names(rs, QStringLiteral("Código")), c.codes);
        }
    }
};

QTEST_GUILESS_MAIN(TstRecordSet)
#include "tst_recordset.moc"
