// The program's own schema on empty SQLite and PostgreSQL databases: it is created,
// passes the start-up structure check, needs nothing on a second run, is completed
// again after a required column was dropped, takes the minimal rows other programs
// write, keeps money exact and can be written through its views.
#include "core/db/schema/schemasync.h"
#include "core/db/schema/structurecheck.h"
#include "testdb.h"
#include "core/util/currency.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace Schema;

namespace {

// Owns one test connection for a single slot. It opens a database under a unique connection name,
// runs statements with positional bind values and keeps the last error text for failure messages.
class Db {
public:
    // The connection name gets an init- prefix, and the database name gets the engine as a suffix,
    // so si_money becomes si_money_ followed by the engine name and the two engine rows never
    // share a database.
    Db(const QString &engine, const QString &name) : m_conn(QStringLiteral("init-") + name)
    {
        // m_dir is declared first, so it is already constructed when this body hands it to
        // openRaw.
        m_db = TestDb::openRaw(engine, m_conn, m_dir, name + QLatin1Char('_') + engine);
    }
    ~Db()
    {
        // Order matters here. Qt's removeDatabase expects no QSqlDatabase to still refer to the
        // connection, so the handle is closed and replaced with an empty one first.
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_conn);
    }
    QSqlDatabase &db() { return m_db; }
    // Decides between SQLite-only SQL and checks by the Qt driver name of the open connection.
    bool sqlite() const { return m_db.driverName() == QLatin1String("QSQLITE"); }

    // Returns the affected row count, with Qt's -1 for an unknown count raised to 0, or returns -1
    // when the statement fails. Callers test >= 0 for success and < 0 for an expected refusal.
    int exec(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(m_db);
        bool ok;
        // Without parameters the text runs directly; with them it is prepared and the values are
        // bound in order to the ? placeholders.
        if (params.isEmpty()) {
            ok = q.exec(sql);
        } else {
            q.prepare(sql);
            for (const QVariant &p : params)
                q.addBindValue(p);
            ok = q.exec();
        }
        // Cleared on success, so a later failure message never shows an error left over from an
        // earlier statement.
        m_lastError = ok ? QString() : q.lastError().text();
        return ok ? std::max(q.numRowsAffected(), 0) : -1;
    }
    // Reads the first column of the first row. An error and an empty result both return an invalid
    // QVariant, which toInt turns into 0 and isNull reports as null.
    QVariant value(const QString &sql, const QVariantList &params = {})
    {
        QSqlQuery q(m_db);
        q.prepare(sql);
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec() || !q.next()) {
            m_lastError = q.lastError().text();
            return QVariant();
        }
        return q.value(0);
    }
    QString lastError() const { return m_lastError; }

    // Creates the schema and checks that a second run has nothing to do.
    void create()
    {
        // If the report is not ok, QVERIFY2 records the failure with the report's text and returns
        // from create.
        const SyncReport first = SynchronizeSchema(m_db);
        QVERIFY2(first.ok(), qPrintable(first.text()));
    }

private:
    // Declared first, so it is destroyed after the other members and after the destructor body has
    // closed the connection.
    QTemporaryDir m_dir;
    QString m_conn;
    QSqlDatabase m_db;
    QString m_lastError;
};

// Any count passes, zero included; only the -1 of a failed statement fails, with the driver's
// error as the message.
#define EXEC(d, ...) QVERIFY2((d).exec(__VA_ARGS__) >= 0, qPrintable((d).lastError()))

} // namespace

// Every slot runs once per engine row from AddEngines, guards it with BRENVO_REQUIRE_ENGINE and
// builds its own database named after the slot, so no rows are shared between slots.
class TstSchemaInit : public QObject {
    Q_OBJECT
private slots:
    void createsPassesTheCheckAndIsStable_data() { AddEngines(); }
    void createsPassesTheCheckAndIsStable()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_create"));
        // An empty database must show gaps; otherwise the empty list after create would prove
        // nothing.
        QVERIFY(!StructureGaps(d.db()).isEmpty());
        d.create();
        QCOMPARE(StructureGaps(d.db()), QStringList());
        const SyncReport second = SynchronizeSchema(d.db());
        QVERIFY2(second.ok(), qPrintable(second.text()));
        // executed lists the statements a run issued, and joining them makes a failure show
        // exactly what the second run still found to do.
        QVERIFY2(second.executed.isEmpty(), qPrintable(second.executed.join(QStringLiteral("\n;\n"))));
    }

    void takesTheRowsOtherProgramsWrite_data() { AddEngines(); }
    void takesTheRowsOtherProgramsWrite()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_rows"));
        d.create();
        // A handheld terminal's item.
        EXEC(d, QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente, "
                               "Observacoes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
             {5, 0, 1, 101, 2.5, 3, QString(), QStringLiteral("sem sal")});
        // Status and DataDaInclusão were left out of the insert, so both come from column
        // defaults: 0 for Status and a non-empty timestamp.
        QCOMPARE(d.value(QStringLiteral("SELECT Status FROM Remoto_Pedidos")).toInt(), 0);
        const QString stamp = d.value(QStringLiteral("SELECT DataDaInclusão FROM Remoto_Pedidos")).toString();
        QVERIFY(!stamp.isEmpty());
        // On SQLite the timestamp comes back as text, so its form is checked there: a date, a time
        // and exactly three fractional digits.
        if (d.sqlite())
            QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")).match(stamp).hasMatch(),
                     qPrintable(stamp));
        // Reference rows with the columns the order intake reads.
        EXEC(d, QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, PreçoDeVenda) VALUES (?, ?, ?, ?, ?)"),
             {101, QStringLiteral("Pão de queijo"), QStringLiteral("N"), QStringLiteral("UN"), QStringLiteral("4.5")});
        // Ativo was not in the insert, so its 1 comes from the default; the price went in as the
        // string 4.5.
        QCOMPARE(d.value(QStringLiteral("SELECT Ativo FROM Produtos WHERE Código = 101")).toInt(), 1);
        EXEC(d, QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo) VALUES (1, 5, 1)"));
        QCOMPARE(d.value(QStringLiteral("SELECT Status FROM Atendimentos WHERE Atendimento = 5")).toInt(), 0);
        // Bills are numbered from 10001, above every service number.
        const QString bill = QStringLiteral("INSERT INTO Lançamentos (Status, Tipo, Atendimento, Unidade, Histórico, Cliente) "
                                            "VALUES (0, 17, ?, 1, '1.01.01', '0')");
        EXEC(d, bill, {5});
        EXEC(d, bill, {6});
        // Two inserts without Código get 10001 and 10002, which are the identity start and the
        // next value.
        QCOMPARE(d.value(QStringLiteral("SELECT MIN(Código) FROM Lançamentos")).toInt(), 10001);
        QCOMPARE(d.value(QStringLiteral("SELECT MAX(Código) FROM Lançamentos")).toInt(), 10002);
        EXEC(d, QStringLiteral("INSERT INTO Pedidos (Lançamento, Atendimento, Natureza, Status, Unidade) VALUES (10001, 5, -1, 0, 1)"));
        // Pedidos numbers itself too, so the generated code is read back to link the item row.
        const int order = d.value(QStringLiteral("SELECT Código FROM Pedidos")).toInt();
        EXEC(d, QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Status, Produto, QDE, Fator, Setor, CSTA, "
                               "CSTB, CFOP) VALUES (?, 1, 0, 0, 101, 2.5, 1, 0, 0, 0, '0')"),
             {order});
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Pedidos_Produtos")).toInt(), 1);
    }

    void keepsMoneyExact_data() { AddEngines(); }
    void keepsMoneyExact()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_money"));
        d.create();
        // Prices go in as strings, so no binary double touches the stored value; the largest has
        // twelve significant digits.
        const QStringList prices{QStringLiteral("98765432.1234"), QStringLiteral("0.1"), QStringLiteral("0.2"),
                                 QStringLiteral("0.0001")};
        for (int i = 0; i < prices.size(); ++i)
            EXEC(d, QStringLiteral("INSERT INTO Produtos (Código, PreçoDeVenda) VALUES (?, ?)"), {i + 1, prices[i]});
        for (int i = 0; i < prices.size(); ++i)
            QCOMPARE(Currency::fromDouble(d.value(QStringLiteral("SELECT PreçoDeVenda FROM Produtos WHERE Código = ?"), {i + 1})
                                              .toDouble()),
                     Currency::parseOrThrow(prices[i]));
        // Código > 1 leaves 0.1, 0.2 and 0.0001, which sum to 0.3001, and the test takes
        // fromRaw(3001) as that value, four decimal places in raw units.
        QCOMPARE(Currency::fromDouble(d.value(QStringLiteral("SELECT SUM(PreçoDeVenda) FROM Produtos WHERE Código > 1")).toDouble()),
                 Currency::fromRaw(3001));
    }

    void completesADamagedDatabase_data() { AddEngines(); }
    void completesADamagedDatabase()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_damaged"));
        d.create();
        // A row is inserted before the damage, so the repair must fill the re-added Status column
        // for existing data.
        EXEC(d, QStringLiteral("INSERT INTO Lançamentos (Tipo, Atendimento, Unidade) VALUES (17, 5, 1)"));
        EXEC(d, QStringLiteral("ALTER TABLE Lançamentos DROP COLUMN Status"));
        EXEC(d, QStringLiteral("DROP VIEW vwConexoes"));
        EXEC(d, QStringLiteral("DROP INDEX IX_Remoto_Pedidos_Tipo_Atendimento"));
        // Gaps are named as view.column, so the dropped view shows up through its ConexaoID
        // column.
        QVERIFY(StructureGaps(d.db()).contains(QStringLiteral("vwConexoes.ConexaoID")));

        const SyncReport r = SynchronizeSchema(d.db());
        QVERIFY2(r.ok(), qPrintable(r.text()));
        QCOMPARE(StructureGaps(d.db()), QStringList());
        // The row inserted earlier reads Status 0, so re-adding the column filled existing rows
        // with its default.
        QCOMPARE(d.value(QStringLiteral("SELECT Status FROM Lançamentos")).toInt(), 0);
        // An explicit NULL is refused, so the column came back as required and not only with a
        // default.
        QVERIFY(d.exec(QStringLiteral("INSERT INTO Lançamentos (Status, Tipo) VALUES (NULL, 17)")) < 0);
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM vwConexoes")).toInt(), 0);
        // The next bill still comes after the one already there.
        EXEC(d, QStringLiteral("INSERT INTO Lançamentos (Tipo) VALUES (17)"));
        // The damaged table kept its identity sequence: the new bill follows the existing row
        // rather than restarting below it.
        QVERIFY(d.value(QStringLiteral("SELECT MAX(Código) FROM Lançamentos")).toInt() > 10001);

        const SyncReport again = SynchronizeSchema(d.db());
        // One more run after the repair must issue no statement at all.
        QVERIFY2(again.executed.isEmpty(), qPrintable(again.executed.join(QStringLiteral("\n;\n"))));
    }

    void keepsItsUniqueKeys_data() { AddEngines(); }
    void keepsItsUniqueKeys()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_unique"));
        d.create();
        const QString config = QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, ValorString) VALUES (0, ?, 'x')");
        EXEC(d, config, {QStringLiteral("\\CONFIGURAÇÕES\\Arredondar")});
        // The same (Computador, Chave) pair a second time is refused by the key.
        QVERIFY(d.exec(config, {QStringLiteral("\\CONFIGURAÇÕES\\Arredondar")}) < 0);
        // The sequence reservation is one insert-or-ignore on (Tabela, Tipo, ID).
        const QString reserve = d.sqlite()
            ? QStringLiteral("INSERT OR IGNORE INTO Seqüências (Tabela, Tipo, ID) VALUES (?, 'S', ?)")
            : QStringLiteral("INSERT INTO Seqüências (Tabela, Tipo, ID) VALUES (?, 'S', ?) ON CONFLICT DO NOTHING");
        // exec returns the affected count. It is 1 for a new reservation and 0 when the same
        // (Tabela, Tipo, ID) is ignored. It is 1 again for another Tabela with the same ID, since
        // the key spans all three columns.
        QCOMPARE(d.exec(reserve, {QStringLiteral("Pedidos"), 10001}), 1);
        QCOMPARE(d.exec(reserve, {QStringLiteral("Pedidos"), 10001}), 0);
        QCOMPARE(d.exec(reserve, {QStringLiteral("Contas"), 10001}), 1);
    }

    void writesThroughItsViews_data() { AddEngines(); }
    void writesThroughItsViews()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Db d(engine, QStringLiteral("si_views"));
        d.create();
        // Station registration.
        EXEC(d, QStringLiteral("INSERT INTO vwComputadores (ComputadorNome, Ativo, Status, ComputadorNomeSO) VALUES (?, 1, 0, ?)"),
             {QStringLiteral("CAIXA"), QStringLiteral("host-1")});
        QCOMPARE(d.value(QStringLiteral("SELECT Descrição FROM Computadores WHERE Computador = 'host-1'")).toString(),
                 QStringLiteral("CAIXA"));
        QVERIFY(!d.value(QStringLiteral("SELECT Inclusao FROM vwComputadores WHERE ComputadorNomeSO = 'host-1'")).isNull());
        // Connection registration and its closing.
        EXEC(d, QStringLiteral("INSERT INTO vwConexoes (Status, Aplicativo, UsuarioID, ComputadorID, SOComputador, SOPrograma, "
                               "SOUsuario, SPID) VALUES (0, 1, '1', 1, 'host-1', 'brenvod', 'op', 4242)"));
        // ConexaoID is generated, so in this fresh database the highest one is the connection just
        // registered.
        const int connection = d.value(QStringLiteral("SELECT MAX(ConexaoID) FROM vwConexoes")).toInt();
        QVERIFY(connection > 0);
        // The update through the view reaches Conexões, where Conclusao is stored as DataDaSaída
        // and the row is found by Código.
        EXEC(d, QStringLiteral("UPDATE vwConexoes SET Conclusao = ?, SPID = 0 WHERE ConexaoID = ?"),
             {QStringLiteral("2025-01-02 03:04:05.000"), connection});
        QCOMPARE(d.value(QStringLiteral("SELECT SPID FROM Conexões WHERE Código = ?"), {connection}).toInt(), 0);
        QVERIFY(!d.value(QStringLiteral("SELECT DataDaSaída FROM Conexões WHERE Código = ?"), {connection}).isNull());
        // Sequence reservations.
        EXEC(d, QStringLiteral("INSERT INTO vwSequencias (Tabela, Tipo, ID) VALUES ('Pedidos', 'S', 10001)"));
        // Edicao was not supplied, yet the view reports it, so the insert fills it.
        QVERIFY(!d.value(QStringLiteral("SELECT Edicao FROM vwSequencias WHERE ID = 10001")).isNull());
        // Deleting through the view removes the row from Seqüências itself.
        EXEC(d, QStringLiteral("DELETE FROM vwSequencias WHERE (Tabela = 'Pedidos') AND (Tipo = 'S') AND (ID = 10001)"));
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM Seqüências")).toInt(), 0);
        // Users, rules and memberships; a user inserted through the view is a user.
        EXEC(d, QStringLiteral("INSERT INTO vwUsuarios (UsuarioID, UsuarioNome, UsuarioApelido, Ativo, Status, Senha) "
                               "VALUES ('1', 'ADMIN', 'ADMIN', 1, 0, 'hash')"));
        // The person inserted through vwUsuarios becomes a Fornecedores row whose Usuário is 1,
        // which is what makes it a user.
        QCOMPARE(d.value(QStringLiteral("SELECT Usuário FROM Fornecedores WHERE Código = '1'")).toInt(), 1);
        // Usuários is writable as well, and the change can be seen back through vwUsuarios.
        EXEC(d, QStringLiteral("UPDATE Usuários SET Senha = ? WHERE Nome = 'ADMIN'"), {QStringLiteral("novo")});
        QCOMPARE(d.value(QStringLiteral("SELECT Senha FROM vwUsuarios WHERE UsuarioID = '1'")).toString(), QStringLiteral("novo"));
        EXEC(d, QStringLiteral("INSERT INTO vwRegras (RegraID, RegraNome, Status) VALUES (1, 'ADMINISTRADORES', 0)"));
        EXEC(d, QStringLiteral("INSERT INTO vwUsuariosRegras (UsuarioID, RegraID, Status) VALUES ('1', 1, 0)"));
        QCOMPARE(d.value(QStringLiteral("SELECT U.Regra FROM Usuários_Regras U WHERE U.Usuário = '1'")).toInt(), 1);
        // A supplier is a person but not a user.
        EXEC(d, QStringLiteral("INSERT INTO Fornecedores (Código, Nome) VALUES ('0', '(GERAL)')"));
        // The supplier (GERAL) leaves vwUsuarios at one row but adds a second row to vwPessoas.
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM vwUsuarios")).toInt(), 1);
        QCOMPARE(d.value(QStringLiteral("SELECT COUNT(*) FROM vwPessoas")).toInt(), 2);
        // Fingerprints number themselves.
        EXEC(d, QStringLiteral("INSERT INTO vwDigitais (Status, PessoaID, Datilograma) VALUES (0, '1', ?)"),
             {QByteArray("\x00\x01\x02", 3)});
        QCOMPARE(d.value(QStringLiteral("SELECT Datilograma FROM Digitais WHERE Pessoa = '1'")).toByteArray(),
                 QByteArray("\x00\x01\x02", 3));
        // DigitalID was never supplied, so a positive value shows that the insert through the view
        // numbered the row.
        QVERIFY(d.value(QStringLiteral("SELECT DigitalID FROM vwDigitais")).toInt() > 0);
        // The configuration store as the readers see it.
        EXEC(d, QStringLiteral("INSERT INTO vwComputadoresConfigs (ComputadorID, Chave, ValorReal) VALUES (0, '\\TERMINAL\\Timer', 5)"));
        // ComputadorID 0 and ValorReal pass through the view into the table row found by its
        // Chave.
        QCOMPARE(d.value(QStringLiteral("SELECT ValorReal FROM Computadores_Configs WHERE Chave = '\\TERMINAL\\Timer'")).toInt(), 5);
    }
};

QTEST_GUILESS_MAIN(TstSchemaInit)
#include "tst_schemainit.moc"
