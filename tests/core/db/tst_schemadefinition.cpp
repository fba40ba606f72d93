// The schema definition: the program's own file parses and holds what the program
// relies on; a definition with an error is refused with a message that names the
// table (or view, or script) and the statement; the SQL writer's engine forms.
#include "core/db/schema/schemadefinition.h"
#include "core/db/schema/schemasql.h"
#include "core/util/errors.h"

#include <QtTest>

using namespace Schema;

class TstSchemaDefinition : public QObject {
    Q_OBJECT
private slots:
    void builtinHoldsWhatTheProgramUses()
    {
        // table() and view() return pointers, which the loops below test for null, so a missing
        // name fails with that name as its message.
        const Definition &def = BuiltinDefinition();
        // Names are checked as written, accents included; Usuários and Usuários_Regras are in the
        // view list even though they carry no vw prefix.
        const QStringList views{"vwComputadores",     "vwConexoes",       "vwSequencias",     "vwSessoes",
                                "vwUsuarios",         "vwRegras",         "vwUsuariosRegras", "vwRegrasDireitos",
                                "vwDigitais",         "vwPessoas",        "vwComputadoresConfigs", "vwPublicacoes",
                                "vwReplicacoes",      "vwSessoesConexoes", "vwSessoesValores", "Usuários",
                                "Usuários_Regras"};
        for (const QString &v : views)
            QVERIFY2(def.view(v), qPrintable(v));
        const QStringList tables{"Auditoria", "Edições", "Publicações", "Replicações", "Conexões", "Regras",
                                 "Regras_Direitos", "Remoto_Pedidos", "Lançamentos", "Pedidos", "Pedidos_Produtos",
                                 "Produtos", "Atendimentos", "Seqüências", "Computadores_Configs", "Parâmetros",
                                 "Fornecedores", "Mensagens", "eMails", "lançamentos_notasfiscais"};
        for (const QString &t : tables)
            QVERIFY2(def.table(t), qPrintable(t));

        // Código in Lançamentos must be an identity that starts at 10001, the same start that
        // tst_schemainit relies on when it expects bills 10001 and 10002.
        const Column *code = def.table("Lançamentos")->column("Código");
        QVERIFY(code && code->identity);
        QCOMPARE(code->identityStart, 10001);
        // The key fields are compared in order, not just for membership, because QStringList
        // equality is positional.
        QCOMPARE(def.table("Computadores_Configs")->primaryKey->fields, QStringList({"Computador", "Chave"}));
        QCOMPARE(def.table("Seqüências")->primaryKey->fields, QStringList({"Tabela", "Tipo", "ID"}));
        // The names are UTF-8 byte literals, so fromUtf8 turns each one into a QString before the
        // lookup, and the raw literal serves as the failure message.
        for (const char *t : {"Conexões", "Computadores", "Digitais", "Remoto_Pedidos", "Pedidos", "Auditoria"})
            QVERIFY2(def.table(QString::fromUtf8(t))->identityColumn(), t);
        // A money column must come out as Decimal with precision 19 and scale 4, the same
        // NUMERIC(19, 4) that engineForms expects in the PostgreSQL text.
        const Column *price = def.table("Produtos")->column("PreçoDeVenda");
        QCOMPARE(int(price->type.kind), int(TypeKind::Decimal));
        QCOMPARE(price->type.precision, 19);
        QCOMPARE(price->type.scale, 4);

        // Other programs insert with the columns they know: whatever is required and has
        // no default is part of the key.
        for (const Table &t : def.tables)
            for (const Column &c : t.columns)
                if (c.required && !c.defaultValue.isSet() && !c.identity)
                    QVERIFY2(t.primaryKey && t.primaryKey->fields.contains(c.name),
                             qPrintable(t.name + QLatin1Char('.') + c.name));
    }

    void errorNamesTableAndStatement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString head = QStringLiteral("layout \"x\"\n");
        QTest::newRow("unknown type") << head + "table Pedidos\n  Código integr\nend\n"
                                      << QStringList{"linha 3", "Tabela: Pedidos", "Instrução: Código integr", "integr"};
        QTest::newRow("index column") << head + "table T\n  A integer\n  index (B)\nend\n"
                                      << QStringList{"Tabela: T", "Instrução: index (B)", "\"B\""};
        // Nome and nome differ only in case, and the row expects them to count as the same column.
        QTest::newRow("duplicate column") << head + "table T\n  Nome text(10)\n  nome integer\nend\n"
                                          << QStringList{"Tabela: T", "Instrução: nome integer", "repetida"};
        // CURRENT_TIMESTAMP is refused, while now is accepted on a datetime column as engineForms
        // shows; the next row refuses now on an integer column.
        QTest::newRow("default vocabulary") << head + "table T\n  A datetime default CURRENT_TIMESTAMP\nend\n"
                                            << QStringList{"Tabela: T", "default CURRENT_TIMESTAMP", "vocabulário"};
        QTest::newRow("now on integer") << head + "table T\n  A integer default now\nend\n"
                                        << QStringList{"Tabela: T", "A integer default now", "datetime"};
        QTest::newRow("text too long") << head + "table T\n  A text(2) default 'abc'\nend\n"
                                       << QStringList{"Tabela: T", "maior"};
        // A name holding a semicolon is refused, and the message quotes the offending character.
        QTest::newRow("injected name") << head + "table T\n  A;DROP integer\nend\n"
                                       << QStringList{"Tabela: T", "Instrução: A;DROP integer", "\";\""};
        QTest::newRow("reserved word") << head + "table T\n  select integer\nend\n"
                                       << QStringList{"Tabela: T", "reservada"};
        QTest::newRow("identity on text") << head + "table T\n  A text(5) identity\nend\n"
                                          << QStringList{"Tabela: T", "A text(5) identity", "identity"};
        // The identity column A is not in the declared key (B), so the error points at the primary
        // key statement.
        QTest::newRow("identity not key") << head + "table T\n  A integer identity\n  B integer\n  primary key (B)\nend\n"
                                          << QStringList{"Tabela: T", "primary key (B)", "identity"};
        QTest::newRow("foreign table") << head + "table T\n  A integer\n  foreign key (A) references X (Y)\nend\n"
                                       << QStringList{"Tabela: T", "references X (Y)", "\"X\""};
        // Unlike the previous row, X and its column Y exist here, but Y is not X's key, so the
        // reference is refused with a message about the key.
        QTest::newRow("foreign not key") << head + "table X\n  Y integer\nend\ntable T\n  A integer\n"
                                                   "  foreign key (A) references X (Y)\nend\n"
                                         << QStringList{"Tabela: T", "chave"};
        // Each view line maps an alias to a table column: X B names B, which T lacks, so the
        // message quotes B.
        QTest::newRow("view column") << head + "table T\n  A integer\nend\nview vwT on T stamp 2025-01-01\n  X B\nend\n"
                                     << QStringList{"Visão: vwT", "Instrução: X B", "\"B\""};
        QTest::newRow("view table") << head + "view vwT on T stamp 2025-01-01\n  A\nend\n"
                                    << QStringList{"Visão: vwT", "\"T\""};
        // Month 13 makes the stamp an invalid date, and the message repeats the stamp as written.
        QTest::newRow("bad stamp") << head + "table T\n  A integer\nend\nview vwT on T stamp 2025-13-01\n  A\nend\n"
                                   << QStringList{"Visão: vwT", "2025-13-01"};
        // A block cut off by the end of the text is still reported against its table, with the
        // missing end named; scripts must close with end script instead.
        QTest::newRow("table without end") << head + "table T\n  A integer\n"
                                           << QStringList{"Tabela: T", "end"};
        QTest::newRow("script without end") << head + "script S engine all stamp 2025-01-01\nSELECT 1\n"
                                            << QStringList{"Script: S", "end script"};
        QTest::newRow("script engine") << head + "script S engine oracle stamp 2025-01-01\nSELECT 1\nend script\n"
                                       << QStringList{"Script: S", "oracle"};
        // A misspelt keyword is reported with its line, which is 2 because the layout line comes
        // first, and with its text as the statement.
        QTest::newRow("unknown statement") << head + "tabel T\n" << QStringList{"linha 2", "Instrução: tabel T"};
    }

    void errorNamesTableAndStatement()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        try {
            // The file name passed here is what the message must quote after the fixed prefix; the
            // other slots parse without one.
            Definition::parse(text, QStringLiteral("teste.schema"));
            // Reaching this line means parse returned normally, which fails the row. Only an
            // EBrenvo counts as the expected outcome; any other exception escapes the catch.
            QFAIL("the definition was accepted");
        } catch (const EBrenvo &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Desculpe, erro na definição do esquema \"teste.schema\"")),
                     qPrintable(e.message()));
            // Fragments are matched with contains, so the message may order them freely and
            // surround them with any wording.
            for (const QString &part : expected)
                QVERIFY2(e.message().contains(part), qPrintable(e.message() + QStringLiteral("\n-- missing: ") + part));
        }
    }

    void textDefaultsAreLiterals()
    {
        // A quote inside a default stays inside the literal.
        const Definition def = Definition::parse(QStringLiteral("table T\n  A text(40) default 'O''Brien''); DROP TABLE T; --'\nend\n"));
        const QString sql = Sql::columnDefinition(Engine::PostgreSQL, def.tables[0].columns[0], true, true);
        // The doubled quotes are written back doubled, so everything after O'Brien stays inside
        // one quoted DEFAULT literal instead of ending it.
        QCOMPARE(sql, QStringLiteral("A VARCHAR(40) DEFAULT 'O''Brien''); DROP TABLE T; --'"));
    }

    void engineForms()
    {
        // One table covers an identity with a start, money, a now default, a boolean default and a
        // required text with a default. Its view renames Código and Ativo, shows Ativo twice and
        // filters on it.
        const Definition def = Definition::parse(QStringLiteral(
            "table Contas\n  Código integer identity start 10001\n  Valor money\n  Quando datetime default now\n"
            "  Ativo boolean default 1\n  Nome text(20) required default '?'\nend\n"
            "view vwContas on Contas stamp 2025-01-01\n  ContaID Código\n  Valor\n  Situacao Ativo\n  Ativo\n"
            "  filter Ativo = 1\nend\n"));
        const Table &t = def.tables[0];
        // PK_Contas is the constraint name handed in. PostgreSQL writes it as a named constraint,
        // while SQLite folds the key into the identity column, which is why the SQLite text has no
        // CONSTRAINT PK_ clause.
        const QString pg = Sql::createTable(Engine::PostgreSQL, t, QStringLiteral("PK_Contas"));
        QVERIFY2(pg.contains(QStringLiteral("Código INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 10001) NOT NULL")), qPrintable(pg));
        QVERIFY(pg.contains(QStringLiteral("Valor NUMERIC(19, 4)")));
        // now becomes LOCALTIMESTAMP(3) on PostgreSQL and a strftime call with %f and localtime on
        // SQLite, so both keep milliseconds in local time.
        QVERIFY(pg.contains(QStringLiteral("Quando TIMESTAMP(3) DEFAULT LOCALTIMESTAMP(3)")));
        // boolean is written as SMALLINT, so its default stays the number 1.
        QVERIFY(pg.contains(QStringLiteral("Ativo SMALLINT DEFAULT 1")));
        QVERIFY(pg.contains(QStringLiteral("CONSTRAINT PK_Contas PRIMARY KEY (Código)")));
        const QString lite = Sql::createTable(Engine::SQLite, t, QStringLiteral("PK_Contas"));
        QVERIFY2(lite.contains(QStringLiteral("Código INTEGER PRIMARY KEY AUTOINCREMENT")), qPrintable(lite));
        QVERIFY(lite.contains(QStringLiteral("Quando DATETIME DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'))")));
        QVERIFY(!lite.contains(QStringLiteral("CONSTRAINT PK_")));

        // The SQLite form returns the CREATE VIEW first and then its triggers, in the order that
        // the indexes below assume.
        const QStringList liteView = Sql::createView(Engine::SQLite, def.views[0], t);
        QCOMPARE(liteView.size(), 4); // the view and its three triggers
        QVERIFY2(liteView[0].contains(QStringLiteral("WHERE Ativo = 1")), qPrintable(liteView[0]));
        // An omitted column takes the table's default; Ativo shown twice takes either.
        QVERIFY2(liteView[1].contains(QStringLiteral("COALESCE(NEW.Situacao, NEW.Ativo, 1)")), qPrintable(liteView[1]));
        // ContaID is the view's alias of Código, so rows are located by translating OLD.ContaID
        // back to the table column.
        QVERIFY2(liteView[2].contains(QStringLiteral("WHERE Código = OLD.ContaID")), qPrintable(liteView[2]));
        const QStringList pgView = Sql::createView(Engine::PostgreSQL, def.views[0], t);
        // PostgreSQL gets no triggers here. Instead, Situacao and Ativo, which both show the
        // filtered column, each receive default 1 through ALTER VIEW, giving two statements after
        // the view.
        QCOMPARE(pgView.size(), 3); // the view and the filter default of its two Ativo columns
        QVERIFY(pgView[1].contains(QStringLiteral("ALTER VIEW vwContas ALTER COLUMN Situacao SET DEFAULT 1")));
    }
};

// QTEST_GUILESS_MAIN builds a main that runs every private slot without a GUI application, and
// each _data slot feeds the rows of its namesake.
QTEST_GUILESS_MAIN(TstSchemaDefinition)
#include "tst_schemadefinition.moc"
