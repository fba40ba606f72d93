// The schema synchronisation on small definitions, on SQLite and PostgreSQL: it
// creates, completes and widens additively, runs scripts once per stamp, makes views
// writable, keeps what it does not know, reports failures and goes on, and finds
// nothing to do on a database that is up to date.
#include "core/db/schema/schemacatalog.h"
#include "core/db/schema/schemasync.h"
#include "testdb.h"
#include "core/util/errors.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace Schema;

namespace {

const char *const kConfigs = R"(
table Computadores_Configs
  Computador      bigint required
  Chave           text(120) required
  DataDeEdição    datetime default now
  Status          integer required default 0
  ValorString     text(4000)
  ValorReal       float
  primary key (Computador, Chave)
end
)";

const char *const kBase = R"(
table Pessoas
  Código          integer identity start 100
  Nome            text(20) required default '?'
  Ativo           boolean default 1
  Criado          datetime default now
  Valor           money
  primary key (Código)
  index (Nome)
end

table Itens
  Pessoa          integer required
  Item            smallint required
  Qde             float
  primary key (Pessoa, Item)
  foreign key (Pessoa) references Pessoas (Código)
end

view vwPessoas on Pessoas stamp 2025-01-01
  PessoaID        Código
  PessoaNome      Nome
  Ativo
  Situacao        Ativo
  Valor
end

script Semente engine all stamp 2025-01-01
INSERT INTO Pessoas (Nome) VALUES ('semente')
end script
)";

// The same tables, grown: a wider name and amount, new columns (required with and
// without default, one dated now), a column that becomes required, a new index.
const char *const kGrown = R"(
table Pessoas
  Código          integer identity start 100
  Nome            text(40) required default '?'
  Ativo           boolean default 1
  Criado          datetime default now
  Valor           decimal(22, 6)
  Extra           integer required default 7
  Apelido         text(10) required
  Desde           datetime required default now
  primary key (Código)
  index (Nome)
  index (Extra)
end

table Itens
  Pessoa          integer required
  Item            smallint required
  Qde             float required default 1
  Obs             memo
  primary key (Pessoa, Item)
  foreign key (Pessoa) references Pessoas (Código)
end

view vwPessoas on Pessoas stamp 2025-01-01
  PessoaID        Código
  PessoaNome      Nome
  Ativo
  Situacao        Ativo
  Valor
end

script Semente engine all stamp 2025-01-01
INSERT INTO Pessoas (Nome) VALUES ('semente')
end script
)";

Definition def(const QString &text)
{
    return Definition::parse(QString::fromUtf8(kConfigs) + text, QStringLiteral("teste.schema"));
}

// Counts the DDL statements that reach the database.
class CountingConnection : public SchemaConnection {
public:
    // Wraps another connection and forwards every call to it unchanged. It holds only a reference,
    // so the wrapped connection must outlive it. In Db::sync both are locals of the same call,
    // which keeps that order.
    explicit CountingConnection(SchemaConnection &inner) : m_inner(inner) {}
    Engine engine() const override { return m_inner.engine(); }
    int execute(const QString &sql, const QVariantList &params) override
    {
        // The first space-separated word of the trimmed statement, upper-cased. For example, "
        // create index IX ON T (A)" gives "CREATE" and is counted. "INSERT" or "UPDATE" from
        // scripts is not counted, and select() never counts.
        const QString head = sql.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (head == QLatin1String("CREATE") || head == QLatin1String("ALTER") || head == QLatin1String("DROP"))
            ++ddl;
        return m_inner.execute(sql, params);
    }
    QList<QVariantList> select(const QString &sql, const QVariantList &params) override { return m_inner.select(sql, params); }
    void begin() override { m_inner.begin(); }
    void commit() override { m_inner.commit(); }
    void rollback() override { m_inner.rollback(); }
    // DDL statements seen since this wrapper was built. Db::sync builds a new wrapper per call, so
    // every count starts at zero.
    int ddl = 0;

private:
    SchemaConnection &m_inner;
};

// One fresh database of the engine for a test.
class Db {
public:
    // The connection name is "sync-" plus the test's name and the database name is the test's
    // name, an underscore and the engine, so each test and engine row gets its own connection and
    // database. m_dir is handed to TestDb::openRaw.
    Db(const QString &engine, const QString &name) : m_conn(QStringLiteral("sync-") + name)
    {
        m_db = TestDb::openRaw(engine, m_conn, m_dir, name + QLatin1Char('_') + engine);
    }
    // The handle is closed and replaced by an empty QSqlDatabase before removeDatabase. Removing a
    // Qt connection that a QSqlDatabase object still refers to leaves that connection in use.
    ~Db()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_conn);
    }
    QSqlDatabase &db() { return m_db; }
    bool sqlite() const { return m_db.driverName() == QLatin1String("QSQLITE"); }

    // Runs one synchronisation through a QtSchemaConnection wrapped in the counter. When ddl is
    // given, it is overwritten with this run's count, so a variable reused across calls holds only
    // the latest run. Passing nullptr skips the count.
    SyncReport sync(const Definition &d, int *ddl = nullptr)
    {
        QtSchemaConnection qt(m_db);
        CountingConnection counting(qt);
        SyncReport r = SchemaSync(d, counting).run();
        if (ddl)
            *ddl = counting.ddl;
        return r;
    }
    // Runs one statement. With parameters it prepares the statement and binds them positionally in
    // list order. On failure the driver's error text is kept for lastError(). Success does not
    // clear an earlier error.
    bool exec(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(m_db);
        bool ok;
        if (params.isEmpty()) {
            ok = q.exec(sql); // PostgreSQL cannot prepare DDL
        } else {
            q.prepare(sql);
            for (const QVariant &p : params)
                q.addBindValue(p);
            ok = q.exec();
        }
        if (!ok)
            m_lastError = q.lastError().text();
        return ok;
    }
    // Returns the first column of the first row. It returns an invalid QVariant when the query
    // fails or yields no row, and failures here do not set lastError().
    QVariant value(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(m_db);
        q.prepare(sql);
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec() || !q.next())
            return QVariant();
        return q.value(0);
    }
    // Snapshot of the database used to compare before and after a sync. Each object becomes
    // "name(column:class number:not-null flag,...)" and the list is sorted. Only columns are
    // recorded, so a changed index does not show up here.
    QStringList objects()
    {
        QtSchemaConnection qt(m_db);
        QStringList out;
        const DbStructure structure = DbStructure::read(qt);
        for (const DbObject *o : structure.objects()) {
            QStringList cols;
            for (const DbColumn &c : o->columns)
                cols << QStringLiteral("%1:%2:%3").arg(c.name).arg(int(c.cls)).arg(c.notNull);
            out << o->name + QLatin1Char('(') + cols.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        out.sort();
        return out;
    }
    QString lastError() const { return m_lastError; }

private:
    // Declared first, so it is destroyed last, after m_db and the connection are already gone.
    QTemporaryDir m_dir;
    QString m_conn;
    QSqlDatabase m_db;
    QString m_lastError;
};

// Fails the current test with the report's own text as the message when the report is not ok.
#define REQUIRE_OK(report) QVERIFY2((report).ok(), qPrintable((report).text()))

} // namespace

// Each test has a _data slot that calls AddEngines. Each test reads its engine with QFETCH, so it
// runs once per engine row.
class TstSchemaSync : public QObject {
    Q_OBJECT
private slots:
    void createsThenHasNothingToDo_data() { AddEngines(); }
    // The first sync goes against an empty database and the second reuses the same definition.
    void createsThenHasNothingToDo()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_create"));
        QVERIFY(d.db().isOpen());
        int ddl = 0;
        const SyncReport first = d.sync(def(QString::fromUtf8(kBase)), &ddl);
        REQUIRE_OK(first);
        // The definition holds five objects to create: three tables (Computadores_Configs,
        // Pessoas, Itens), the Nome index and the view.
        QVERIFY(ddl >= 5);
        // The seed row from the Semente script takes the identity's start value, 100.
        QCOMPARE(d.value(QStringLiteral("SELECT Código FROM Pessoas WHERE Nome = 'semente'")).toInt(), 100);

        const SyncReport second = d.sync(def(QString::fromUtf8(kBase)), &ddl);
        REQUIRE_OK(second);
        // No CREATE, ALTER or DROP on the second run. Together with an empty executed list and a
        // count still at 1, this shows the stamped script did not run again.
        QCOMPARE(ddl, 0);
        QVERIFY2(second.executed.isEmpty(), qPrintable(second.executed.join(QStringLiteral("\n;\n"))));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Pessoas")).toInt(), 1);
    }

    void viewsCanBeWrittenThrough_data() { AddEngines(); }
    // Inserts, updates and deletes through vwPessoas using its renamed columns. Each write must
    // reach Pessoas.
    void viewsCanBeWrittenThrough()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_views"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        // Only PessoaNome and Valor are given, and the amount is passed as a string.
        QVERIFY2(d.exec(QStringLiteral("INSERT INTO vwPessoas (PessoaNome, Valor) VALUES (?, ?)"),
                        {QStringLiteral("ana"), QStringLiteral("12.3456")}),
                 qPrintable(d.lastError()));
        // Columns left out take the table's defaults.
        QCOMPARE(d.value(QStringLiteral("SELECT Ativo FROM Pessoas WHERE Nome = 'ana'")).toInt(), 1);
        QVERIFY(!d.value(QStringLiteral("SELECT Criado FROM Pessoas WHERE Nome = 'ana'")).isNull());
        // Valor is read through the view as text and then turned into a double, so the comparison
        // does not depend on the numeric type the driver returns.
        QCOMPARE(d.value(QStringLiteral("SELECT Valor FROM vwPessoas WHERE PessoaNome = 'ana'")).toString().toDouble(), 12.3456);
        const int id = d.value(QStringLiteral("SELECT PessoaID FROM vwPessoas WHERE PessoaNome = 'ana'")).toInt();
        // The seed row already holds 100, so a new row must get a larger number.
        QVERIFY(id > 100);

        // Situacao and Ativo both map to Pessoas.Ativo. Writing Situacao = 0 must land in Ativo.
        QVERIFY2(d.exec(QStringLiteral("UPDATE vwPessoas SET Situacao = 0, PessoaNome = ? WHERE PessoaID = ?"),
                        {QStringLiteral("ana maria"), id}),
                 qPrintable(d.lastError()));
        QCOMPARE(d.value(QStringLiteral("SELECT Ativo FROM Pessoas WHERE Código = ?"), {id}).toInt(), 0);
        QCOMPARE(d.value(QStringLiteral("SELECT Nome FROM Pessoas WHERE Código = ?"), {id}).toString(), QStringLiteral("ana maria"));

        QVERIFY2(d.exec(QStringLiteral("DELETE FROM vwPessoas WHERE PessoaID = ?"), {id}), qPrintable(d.lastError()));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Pessoas WHERE Código = ?"), {id}).toInt(), 0);
    }

    void completesAdditively_data() { AddEngines(); }
    // Fills kBase with data, then syncs kGrown over it. Existing rows must survive while columns
    // are widened, added or made required.
    void completesAdditively()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_grow"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        // The row "ana" leaves Extra, Apelido and Desde to be filled by the grown definition.
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Pessoas (Nome, Valor) VALUES ('ana', 1.5)")));
        const int ana = d.value(QStringLiteral("SELECT Código FROM Pessoas WHERE Nome = 'ana'")).toInt();
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Itens (Pessoa, Item) VALUES (?, 1)"), {ana}));

        if (d.sqlite()) // rebuilding tables must not leave foreign keys switched off
            QVERIFY(d.exec(QStringLiteral("PRAGMA foreign_keys = ON")));
        int ddl = 0;
        // Moving from kBase to kGrown has work to do, so at least one DDL statement must reach the
        // database.
        const SyncReport grown = d.sync(def(QString::fromUtf8(kGrown)), &ddl);
        REQUIRE_OK(grown);
        QVERIFY(ddl > 0);
        if (d.sqlite()) {
            QCOMPARE(d.value(QStringLiteral("PRAGMA foreign_keys")).toInt(), 1);
            // foreign_key_check returns one row per violation. An invalid value means it returned
            // no row.
            QVERIFY(!d.value(QStringLiteral("PRAGMA foreign_key_check")).isValid());
        }
        // The rows are kept and the new columns filled.
        QCOMPARE(d.value(QStringLiteral("SELECT Nome FROM Pessoas WHERE Código = ?"), {ana}).toString(), QStringLiteral("ana"));
        QCOMPARE(d.value(QStringLiteral("SELECT Valor FROM Pessoas WHERE Código = ?"), {ana}).toDouble(), 1.5);
        QCOMPARE(d.value(QStringLiteral("SELECT Extra FROM Pessoas WHERE Código = ?"), {ana}).toInt(), 7);
        // Apelido is required with no default in kGrown. The existing row is expected to receive
        // "*".
        QCOMPARE(d.value(QStringLiteral("SELECT Apelido FROM Pessoas WHERE Código = ?"), {ana}).toString(), QStringLiteral("*"));
        QVERIFY(!d.value(QStringLiteral("SELECT Desde FROM Pessoas WHERE Código = ?"), {ana}).isNull());
        QCOMPARE(d.value(QStringLiteral("SELECT Qde FROM Itens WHERE Pessoa = ?"), {ana}).toDouble(), 1.0);
        // Required is enforced again, the wider name is accepted, the view still works.
        QVERIFY(!d.exec(QStringLiteral("INSERT INTO Itens (Pessoa, Item, Qde) VALUES (?, 2, NULL)"), {ana}));
        QVERIFY(!d.exec(QStringLiteral("INSERT INTO Pessoas (Nome, Apelido) VALUES ('x', NULL)")));
        // 35 characters fit the widened text(40) but not the earlier text(20).
        QVERIFY2(d.exec(QStringLiteral("INSERT INTO Pessoas (Nome, Apelido) VALUES (?, 'n')"), {QString(35, QLatin1Char('n'))}),
                 qPrintable(d.lastError()));
        // Three rows: the seed row, "ana" and the 35-character name.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM vwPessoas")).toInt(), 3);
        // Numbering goes on after the rows already there.
        QVERIFY(d.value(QStringLiteral("SELECT MAX(Código) FROM Pessoas")).toInt() > ana);

        // A second sync of kGrown must find nothing left to do.
        const SyncReport again = d.sync(def(QString::fromUtf8(kGrown)), &ddl);
        REQUIRE_OK(again);
        QCOMPARE(ddl, 0);
        QVERIFY2(again.executed.isEmpty(), qPrintable(again.executed.join(QStringLiteral("\n;\n"))));
    }

    void keepsWhatItDoesNotKnowAndNeverNarrows_data() { AddEngines(); }
    // The database gains a column, an index and a table the definition does not know. The
    // definition then shrinks Nome and Valor, and nothing may change.
    void keepsWhatItDoesNotKnowAndNeverNarrows()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_keep"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        QVERIFY(d.exec(QStringLiteral("ALTER TABLE Pessoas ADD COLUMN Outra INTEGER")));
        QVERIFY(d.exec(QStringLiteral("CREATE INDEX IX_Manual ON Pessoas (Ativo)")));
        QVERIFY(d.exec(QStringLiteral("CREATE TABLE Alheia (X INTEGER)")));
        const QStringList before = d.objects();

        QString narrower = QString::fromUtf8(kBase);
        // Nome goes from text(20) to text(10) and Valor from money to decimal(10, 2).
        narrower.replace(QStringLiteral("Nome            text(20)"), QStringLiteral("Nome            text(10)"));
        narrower.replace(QStringLiteral("Valor           money"), QStringLiteral("Valor           decimal(10, 2)"));
        int ddl = 0;
        const SyncReport r = d.sync(def(narrower), &ddl);
        REQUIRE_OK(r);
        // No DDL at all, which also covers IX_Manual, since objects() does not list indexes.
        QCOMPARE(ddl, 0);
        QCOMPARE(d.objects(), before);
        // An 18-character name still fits, so Nome was not narrowed to 10, and the unknown column
        // Outra is still usable.
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Pessoas (Nome, Outra) VALUES (?, 1)"), {QString(18, QLatin1Char('n'))}));
    }

    void reportsFailuresAndGoesOn_data() { AddEngines(); }
    // A hand-made Itens blocks the definition's Itens. The sync must report the failure and still
    // carry out the rest.
    void reportsFailuresAndGoesOn()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_fail"));
        // A table that is in the way: its Pessoa column is text where the definition wants
        // a number, and two rows break the primary key the definition asks for.
        QVERIFY(d.exec(QStringLiteral("CREATE TABLE Itens (Pessoa VARCHAR(10), Item SMALLINT, Qde REAL)")));
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Itens (Pessoa, Item) VALUES ('a', 1)")));
        // The second identical row is what conflicts with the primary key (Pessoa, Item).
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Itens (Pessoa, Item) VALUES ('a', 1)")));
        const SyncReport r = d.sync(def(QString::fromUtf8(kBase)));
        QVERIFY(!r.ok());
        const QString text = r.text();
        // The report opens with its title line followed by a rule of 80 dashes.
        QVERIFY2(text.startsWith(QStringLiteral("RELATÓRIO DE FALHAS DE SINCRONIZAÇÃO\n") + QString(80, QLatin1Char('-'))),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nItens\n")) && text.contains(QStringLiteral("Pessoa")), qPrintable(text));
        // Every report line is held to at most 80 characters.
        for (const QString &line : r.lines)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        // The rest was done, and the table in the way kept its rows and its type.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Pessoas WHERE Nome = 'semente'")).toInt(), 1);
        // The view was still created even though Itens failed.
        QVERIFY(d.exec(QStringLiteral("SELECT PessoaID FROM vwPessoas")));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Itens")).toInt(), 2);
        QCOMPARE(d.value(QStringLiteral("SELECT Pessoa FROM Itens")).toString(), QStringLiteral("a"));
    }

    void dropsOnlyWhatIsObsolete_data() { AddEngines(); }
    // Marks a column, an index, a table and a view as obsolete and checks that only those are
    // removed from the database.
    void dropsOnlyWhatIsObsolete()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_obsolete"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        const SyncReport r = d.sync(def(QStringLiteral(R"(
table Pessoas
  Código          integer identity start 100
  Nome            text(20) required default '?'
  Ativo           boolean default 1
  Criado          datetime default now
  Valor           money obsolete
  primary key (Código)
  obsolete index (Nome)
end
obsolete table Itens
obsolete view vwPessoas
)")));
        REQUIRE_OK(r);
        QtSchemaConnection qt(d.db());
        const DbStructure s = DbStructure::read(qt);
        // find returns a null pointer for a missing object.
        QVERIFY(!s.find(QStringLiteral("Itens")));
        QVERIFY(!s.find(QStringLiteral("vwPessoas")));
        // Pessoas itself must still exist here, since its pointer is dereferenced.
        QVERIFY(!s.find(QStringLiteral("Pessoas"))->column(QStringLiteral("Valor")));
        // No remaining index may cover exactly the single field Nome. SameFields compares field
        // lists.
        for (const DbIndex &i : s.find(QStringLiteral("Pessoas"))->indexes)
            QVERIFY(!SameFields(i.fields, {QStringLiteral("Nome")}));
        // The seed row from the first sync survives the drops.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Pessoas")).toInt(), 1);
    }

    void scriptsRunOncePerStamp_data() { AddEngines(); }
    // Semente's stamp is the %1 placeholder so it can be raised between runs. The other scripts
    // exercise engine filters, a failing second statement after GO, and a when query.
    void scriptsRunOncePerStamp()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_scripts"));
        const QString scripts = QStringLiteral(R"(
table Pessoas
  Código          integer identity
  Nome            text(20)
end
script Semente engine all stamp %1
INSERT INTO Pessoas (Nome) VALUES ('semente')
end script
script SoLite engine sqlite stamp 2025-01-01
INSERT INTO Pessoas (Nome) VALUES ('sqlite')
end script
script SoPg engine postgres stamp 2025-01-01
INSERT INTO Pessoas (Nome) VALUES ('postgres')
end script
script Falha engine all stamp 2025-01-01
INSERT INTO Pessoas (Nome) VALUES ('antes')
GO
INSERT INTO Inexistente VALUES (1)
end script
script Nunca engine all stamp 2025-01-01 when "SELECT 0"
INSERT INTO Pessoas (Nome) VALUES ('nunca')
end script
)");
        auto count = [&](const char *name) {
            return d.value(QStringLiteral("SELECT COUNT(*) FROM Pessoas WHERE Nome = ?"), {QString::fromLatin1(name)}).toInt();
        };
        SyncReport r = d.sync(def(scripts.arg(QStringLiteral("2025-01-01"))));
        // Only Falha fails. Its report names the script, then the failing statement under COMANDO
        // and the error under ERRO.
        QCOMPARE(r.failures, 1);
        QVERIFY2(r.text().contains(QStringLiteral("\nFalha\nCOMANDO:\nINSERT INTO Inexistente VALUES (1)\n\nERRO:\n")),
                 qPrintable(r.text()));
        QCOMPARE(count("semente"), 1);
        QCOMPARE(count("antes"), 0); // a failed script leaves nothing behind
        // Nunca's when query yields 0, and its row is expected to be absent.
        QCOMPARE(count("nunca"), 0);
        // Exactly one engine-specific script runs, chosen by the engine under test.
        QCOMPARE(count("sqlite"), d.sqlite() ? 1 : 0);
        QCOMPARE(count("postgres"), d.sqlite() ? 0 : 1);

        // The failed script was not stamped and is tried again; the others are not run again.
        r = d.sync(def(scripts.arg(QStringLiteral("2025-01-01"))));
        // Falha fails again on the rerun, while Semente's count stays at 1.
        QCOMPARE(r.failures, 1);
        QCOMPARE(count("semente"), 1);
        // The engine-specific script that ran is not repeated.
        QCOMPARE(count("sqlite") + count("postgres"), 1);

        // A newer stamp runs the script once more.
        r = d.sync(def(scripts.arg(QStringLiteral("2025-02-01T08:30"))));
        // The stamp moved from 2025-01-01 to 2025-02-01T08:30, so Semente runs a second time.
        QCOMPARE(count("semente"), 2);
        // The stamp is kept in Computadores_Configs under Computador 0, with a key naming the
        // script. The input "2025-02-01T08:30" comes back as "2025-02-01 08:30:00".
        QCOMPARE(d.value(QStringLiteral("SELECT ValorString FROM Computadores_Configs WHERE Computador = 0 AND Chave = ?"),
                         {QStringLiteral("\\SYNCSCHEMA\\SCRIPTS\\Semente\\EXECUTE_DATE")})
                     .toString(),
                 QStringLiteral("2025-02-01 08:30:00"));
    }

    void definitionErrorChangesNothing_data() { AddEngines(); }
    // Adds "default 1" to a memo column in kGrown. The error must name the table and the offending
    // line, and the database must stay as it was.
    void definitionErrorChangesNothing()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_error"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        const QStringList before = d.objects();
        QString broken = QString::fromUtf8(kGrown);
        broken.replace(QStringLiteral("  Obs             memo"), QStringLiteral("  Obs             memo default 1"));
        try {
            // The try block covers both the parse in def() and the sync, so the exception may come
            // from either.
            d.sync(def(broken));
            QFAIL("a definition with an error was used");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().contains(QStringLiteral("Tabela: Itens")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("Instrução: Obs             memo default 1")), qPrintable(e.message()));
        }
        QCOMPARE(d.objects(), before);
    }

    void identityNeverGoesBack_data() { AddEngines(); }
    // The identity counter must not hand out a number at or below one already used or below its
    // start.
    void identityNeverGoesBack()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_identity"));
        REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
        // Empties Pessoas, so no remaining row holds a number.
        QVERIFY(d.exec(QStringLiteral("DELETE FROM Pessoas")));
        if (d.sqlite()) {
            // A sequence set back below the start.
            QVERIFY(d.exec(QStringLiteral("UPDATE sqlite_sequence SET seq = 5 WHERE name = 'Pessoas'")));
            REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
            QVERIFY(d.exec(QStringLiteral("INSERT INTO Pessoas (Nome) VALUES ('a')")));
            QCOMPARE(d.value(QStringLiteral("SELECT Código FROM Pessoas WHERE Nome = 'a'")).toInt(), 100);
        } else {
            // A row given its number by hand ahead of the sequence.
            QVERIFY(d.exec(QStringLiteral("INSERT INTO Pessoas (Código, Nome) VALUES (500, 'manual')")));
            REQUIRE_OK(d.sync(def(QString::fromUtf8(kBase))));
            QVERIFY(d.exec(QStringLiteral("INSERT INTO Pessoas (Nome) VALUES ('a')")));
            QCOMPARE(d.value(QStringLiteral("SELECT Código FROM Pessoas WHERE Nome = 'a'")).toInt(), 501);
        }
    }

    void checkOnlyChangesNothing_data() { AddEngines(); }
    // With checkOnly set on an empty database, the report still lists at least the five creations,
    // yet the database stays empty.
    void checkOnlyChangesNothing()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("ss_check"));
        SyncOptions o;
        o.checkOnly = true;
        QtSchemaConnection qt(d.db());
        // Uses the plain QtSchemaConnection without the counting wrapper. The check rests only on
        // the report and on objects().
        const SyncReport r = SchemaSync(def(QString::fromUtf8(kBase)), qt, o).run();
        REQUIRE_OK(r);
        QVERIFY(r.executed.size() >= 5);
        QVERIFY(d.objects().isEmpty());
    }
};

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TstSchemaSync)
#include "tst_schemasync.moc"
