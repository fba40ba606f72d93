// Dialect detection, the dialect functions' text forms of the original engines, their
// working forms executed on SQLite and PostgreSQL, and the catalogue queries.
#include "dbfixture.h"
#include "testsupport.h"

#include "core/db/dataset.h"
#include "core/util/errors.h"

#include <QtTest>
#include <functional>

namespace {

// The 250 ms part of this moment shows up as ".250" in the date text forms.
const QDateTime kSample(QDate(2024, 3, 5), QTime(14, 7, 9, 250));

// Text forms: the key names the call, the provider the dialect.
QString textForm(const QString &key)
{
    // Each key calls one Srv function with fixed arguments, and the result depends on the dialect
    // of the DialectScope active at call time. An unknown key returns "?", which matches no
    // expected text.
    if (key == "iif") return SrvIIf("a = 1", "'x'", "'y'");
    if (key == "true") return SrvBoolean(true);
    if (key == "false") return SrvFalse();
    if (key == "now") return SrvNow();
    if (key == "isnull") return SrvIsNull("a", "0");
    if (key == "nullif") return SrvNullIf("a", "0");
    if (key == "bitand") return SrvBitAnd();
    if (key == "bitor") return SrvBitOr();
    if (key == "trunc") return SrvTrunc("x", 2);
    if (key == "castint") return SrvCast("x", varInteger);
    if (key == "caststr10") return SrvCast("expr", varString, 10);
    if (key == "castdate") return SrvCast("x", varDate);
    if (key == "cast99") return SrvCast("x", 99);
    if (key == "bittest") return SrvBitTest("Status", 1);
    // With the third argument true, the expected forms compare against the mask itself ("= mask")
    // instead of "> 0", and the SQL Server form wraps the mask in CONVERT(BIGINT, …).
    if (key == "bittestbig") return SrvBitTest("Status", 4294967296LL, true);
    if (key == "date") return SrvDateTime(kSample);
    // A whole-second time is written with ".997", so it covers that whole second. The next two
    // keys show that .999 is also written as .997, while .500 stays unchanged.
    if (key == "date1059") return SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 59, 59, 0)));
    if (key == "date1058999") return SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 58, 59, 999)));
    if (key == "date1058500") return SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 58, 59, 500)));
    // An invalid moment gives a time-only zero text when the flag is true and today's date when it
    // is false.
    if (key == "zerokeep") return SrvDateTime(QDateTime(), true);
    if (key == "zerotoday") return SrvDateTime(QDateTime(), false);
    // With the flag false, zero currency is written as 0 ($0 on SQL Server). With the flag true,
    // zero becomes NULL, and the integer form behaves the same way.
    if (key == "currency0") return SrvCurrencyOrNull(false, Currency());
    if (key == "currency0null") return SrvCurrencyOrNull(true, Currency());
    if (key == "currency") return SrvCurrencyOrNull(false, Currency::fromRaw(125000));
    if (key == "quoted") return SrvQuoted("O'Brien");
    if (key == "float") return SrvFloat(0.1);
    if (key == "intnull") return SrvIntegerOrNull(true, 0);
    // Values are written according to the field type: a boolean becomes the dialect's TRUE or 1, a
    // null string becomes '', "12,5" with a comma becomes 12.5, and non-numeric text for an
    // integer field raises an error.
    if (key == "valuebool") return SrvValue(true, ftBoolean, false);
    if (key == "valuestrnull") return SrvValue(QVariant(), ftString, false);
    if (key == "valuenum") return SrvValue(QStringLiteral("12,5"), ftFloat, false);
    if (key == "valuebad") return SrvValue(QStringLiteral("1; DROP TABLE x"), ftInteger, false);
    // '*' becomes '%', '?' becomes '_', and any other character is returned unchanged.
    if (key == "wild") return SrvLikeWildcard('*') + SrvLikeWildcard('?') + SrvLikeWildcard('a');
    return QStringLiteral("?");
}

} // namespace

class TstDbDialect : public QObject {
    Q_OBJECT
private slots:
    // A provider is recognised without regard to case, either as the whole text or from the
    // Provider key of a connection string. A ';' inside a quoted Data Source does not break
    // parsing. An unlisted provider, or no Provider key at all, gives dbUnknown.
    void providerDialect_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dialect");
        QTest::newRow("jet lower case") << "microsoft.jet.oledb.4.0" << int(dbAccess);
        QTest::newRow("sqloledb.1") << "SQLOLEDB.1" << int(dbSQLServer);
        QTest::newRow("native client") << "SQLNCLI10" << int(dbUnknown);
        QTest::newRow("string") << "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=x" << int(dbSQLServer);
        QTest::newRow("sqlite") << "Provider=SQLite;Data Source=\"/tmp/a;b.db\"" << int(dbSQLite);
        QTest::newRow("postgres") << "Provider=PostgreSQL;Data Source=/run/pg:5433;Initial Catalog=b" << int(dbPostgreSQL);
        QTest::newRow("no provider") << "Data Source=x" << int(dbUnknown);
    }
    void providerDialect()
    {
        QFETCH(QString, text);
        QFETCH(int, dialect);
        QCOMPARE(int(ProviderDialect(text)), dialect);
    }

    void serverDialectFollowsConnectionObject()
    {
        // With no DialectScope in force the dialect is dbNone.
        QCOMPARE(int(ServerDialect()), int(dbNone));
        {
            DialectScope scope(QStringLiteral("SQLOLEDB.1"));
            QCOMPARE(int(ServerDialect()), int(dbSQLServer));
            // The same object keeps its cached dialect even when its string changes.
            DefaultConnection()->setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0"));
            QCOMPARE(int(ServerDialect()), int(dbSQLServer));
        }
        // The test expects a scope opened after the first one has ended to yield the new
        // provider's dialect, so the cached value does not carry over.
        DialectScope other(QStringLiteral("Microsoft.Jet.OLEDB.4.0"));
        QCOMPARE(int(ServerDialect()), int(dbAccess));
    }

    void textForms_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        // For example, "castdate" on Access expects the error "Tipo não suportado pela função
        // SrvCast" and no text at all.
        QTest::addColumn<QString>("expected");   // "!" + message: the call raises it
        const QString jet = "Microsoft.Jet.OLEDB.4.0", ms = "SQLOLEDB.1";
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        // access holds the expected text under the Jet provider, and sqlServer holds the expected
        // text under SQLOLEDB.1.
        struct Row { const char *key; QString access, sqlServer; };
        // Points worth noting: the CASE form ends with a space, SrvTrunc on Access returns the
        // expression untouched, a date cast is supported only on SQL Server, and type code 99 is
        // refused by both dialects.
        const QList<Row> rows = {
            {"iif", "IIf(a = 1, 'x', 'y')", "CASE WHEN a = 1 THEN 'x' ELSE 'y' END "},
            {"true", "TRUE", "1"},
            {"false", "FALSE", "0"},
            {"now", "Now()", "GETDATE()"},
            {"isnull", "IIf(a IS NULL, 0, a)", "ISNULL(a, 0)"},
            {"nullif", "IIf(a = 0, NULL, a)", "NULLIF(a, 0)"},
            {"bitand", " AND ", " & "},
            {"bitor", " OR ", " | "},
            {"trunc", "x", "ROUND(x, 2, 1)"},
            {"castint", "CINT(x)", "CONVERT(INT,x, 121)"},
            {"caststr10", "CSTR(expr)", "CONVERT(CHAR(10),expr, 121)"},
            {"castdate", "!Tipo não suportado pela função SrvCast", "CONVERT(DATETIME,x, 121)"},
            {"cast99", "!Tipo não suportado pela função SrvCast", "!Tipo não suportado pela função SrvCast"},
            {"bittest", "((Status  AND  1) > 0)", "((Status  &  1) > 0)"},
            {"bittestbig", "((Status  AND  4294967296) = 4294967296)",
             "((Status  &  CONVERT(BIGINT, 4294967296)) = 4294967296)"},
            {"date", "CDATE('2024-03-05 14:07:09.250')", "CONVERT(DATETIME, '2024-03-05 14:07:09.250', 121)"},
            {"date1059", "CDATE('2024-03-05 10:59:59.997')", "CONVERT(DATETIME, '2024-03-05 10:59:59.997', 121)"},
            {"date1058999", "CDATE('2024-03-05 10:58:59.997')", "CONVERT(DATETIME, '2024-03-05 10:58:59.997', 121)"},
            {"date1058500", "CDATE('2024-03-05 10:58:59.500')", "CONVERT(DATETIME, '2024-03-05 10:58:59.500', 121)"},
            {"zerokeep", "CDATE('00:00:00.000')", "CONVERT(DATETIME, '00:00:00.000', 121)"},
            {"zerotoday", "CDATE('" + today + "')", "CONVERT(DATETIME, '" + today + "', 121)"},
            {"currency0", "0", "$0"},
            {"currency0null", "NULL", "NULL"},
            {"currency", "12.5", "$12.5"},
            {"quoted", "'O''Brien'", "'O''Brien'"},
            {"float", "0.1", "0.1"},
            {"intnull", "NULL", "NULL"},
            {"valuebool", "TRUE", "1"},
            {"valuestrnull", "''", "''"},
            {"valuenum", "12.5", "12.5"},
            {"valuebad", "!Valor numérico inválido: \"1; DROP TABLE x\".", "!Valor numérico inválido: \"1; DROP TABLE x\"."},
            {"wild", "%_a", "%_a"},
        };
        // Each key yields two rows, named "access <key>" and "sqlserver <key>", one per provider.
        for (const Row &r : rows) {
            QTest::newRow(qPrintable(QStringLiteral("access ") + r.key)) << jet << r.key << r.access;
            QTest::newRow(qPrintable(QStringLiteral("sqlserver ") + r.key)) << ms << r.key << r.sqlServer;
        }
        // SQLNCLI10 is dbUnknown, yet it still gets the CASE form for IIf, while SrvDateTime
        // raises "Condição inválida." under it.
        QTest::newRow("unknown iif") << "SQLNCLI10" << "iif" << "CASE WHEN a = 1 THEN 'x' ELSE 'y' END ";
        QTest::newRow("unknown date") << "SQLNCLI10" << "date" << "!Condição inválida.";
    }
    void textForms()
    {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        DialectScope scope(provider);
        QString got;
        // ErrorOf returns the raised message, or an empty string when nothing is raised. got stays
        // empty if the call raises.
        const QString error = ErrorOf([&] { got = textForm(key); });
        if (expected.startsWith('!'))
            QCOMPARE(error, expected.mid(1));
        else {
            QCOMPARE(error, QString());
            QCOMPARE(got, expected);
        }
    }

    void serverVersionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("version");
        // Text naming 2005 gives 2005. Both the 2008 R2 text and unreadable text give 2000.
        QTest::newRow("2005") << "Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86)" << 2005;
        QTest::newRow("2008 R2") << "Microsoft SQL Server 2008 R2 (RTM) - 10.50.1600.1" << 2000;
        QTest::newRow("garbage") << "x" << 2000;
    }
    void serverVersionText()
    {
        QFETCH(QString, text);
        QFETCH(int, version);
        QCOMPARE(ParseSqlServerVersion(text), version);
    }

    void odbcConnectionString_data()
    {
        QTest::addColumn<QString>("ado");
        QTest::addColumn<QString>("odbc");
        // Data Source maps to DBQ, User ID to UID and the database password to PWD. Without a
        // password UID is left empty and PWD is omitted. Without a User ID, SQL Server uses
        // Trusted_Connection=Yes. A SQLite string gives the bare "ODBC".
        QTest::newRow("jet") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\d\\x.mdb;User ID=Admin;Jet OLEDB:Database Password=pw"
                             << "ODBC;DRIVER={Microsoft Access Driver (*.mdb)};DBQ=C:\\d\\x.mdb;UID=Admin;PWD=pw;DriverId=281;FIL=MS Access";
        QTest::newRow("jet without password") << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"
                                              << "ODBC;DRIVER={Microsoft Access Driver (*.mdb)};DBQ=x.mdb;UID=;DriverId=281;FIL=MS Access";
        QTest::newRow("sql trusted") << "Provider=SQLOLEDB.1;Persist Security Info=false;Data Source=srv;Initial Catalog=db"
                                     << "ODBC;DRIVER=SQL Server;SERVER=srv;DATABASE=db;WSID=PC01;Trusted_Connection=Yes";
        QTest::newRow("sql login") << "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=db;User ID=u;Password=p"
                                   << "ODBC;DRIVER=SQL Server;SERVER=srv;DATABASE=db;WSID=PC01;UID=u;PWD=p";
        QTest::newRow("sqlite") << "Provider=SQLite;Data Source=a.db" << "ODBC";
    }
    void odbcConnectionString()
    {
        QFETCH(QString, ado);
        QFETCH(QString, odbc);
        // WSID is taken from the computer name, so it is fixed here to make the expected text
        // stable.
        AppState.ComputerName = "PC01";
        QCOMPARE(ODBCConnectionString(ado), odbc);
    }

    void bindDataSetConnection()
    {
        // Under SQLite, datasets named "Default" or "SEGURANÇA", or with no name, are bound to the
        // default connection. Any other name raises an error, and a dataset built on its own
        // connection keeps that connection.
        DialectScope scope("SQLite");
        TDataSet a, b, c, d;
        a.connectionName = "Default";
        b.connectionName = "SEGURANÇA";
        c.connectionName = "Outra";
        BindDataSetConnection(&a);
        BindDataSetConnection(&b);
        BindDataSetConnection(&d);
        QCOMPARE(a.connection(), DefaultConnection());
        QCOMPARE(b.connection(), DefaultConnection());
        QCOMPARE(d.connection(), DefaultConnection());
        QCOMPARE(ErrorOf([&] { BindDataSetConnection(&c); }), QString("A conexão \"Outra\" não é reconhecida pelo sistema."));
        TConnection own("mine");
        TDataSet e(&own);
        BindDataSetConnection(&e);
        QCOMPARE(e.connection(), &own);
    }

    // Every dialect function's working form runs inside a real statement.
    void executedForms_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("key");
        const QStringList keys = {"iif", "boolean", "now", "isnull", "nullif", "bitand", "bitor", "trunc", "truncnoise",
                                  "castint", "castflag", "caststr", "castdouble", "castcurrency", "castdate", "castbool",
                                  "bittestbig", "bittestexact", "date997", "datedayonly", "timeonly", "quoted", "valuestring",
                                  "currency", "float", "intornull", "dateornull", "alwaystrue", "like", "valuedate", "valuebool"};
        // Every key is run against both engines. BRENVO_REQUIRE_ENGINE then handles an engine that
        // is not available.
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const QString &k : keys)
                QTest::newRow(qPrintable(QString::fromLatin1(engine) + ' ' + k)) << QString::fromLatin1(engine) << k;
    }
    void executedForms()
    {
        QFETCH(QString, engine);
        QFETCH(QString, key);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dialect_exec");
        ExecSQL(db.pick("CREATE TABLE t (id INTEGER PRIMARY KEY, Status BIGINT, Ativo BOOLEAN, d DATETIME, v NUMERIC(19,4),"
                        " s VARCHAR(40), n INTEGER)",
                        "CREATE TABLE t (id INTEGER PRIMARY KEY, Status BIGINT, Ativo SMALLINT, d TIMESTAMP(3), v NUMERIC(19,4),"
                        " s VARCHAR(40), n INTEGER)"));
        const QString ins = "INSERT INTO t (id, Status, Ativo, d, v, s, n) VALUES (:id, :st, :at, :d, :v, :s, :n)";
        // Row 1: Status 5, Ativo true, d 10:59:59.500, v 12.5, s abc, n null. Row 2: Status
        // 4294967297, Ativo false, d 11:00, v -1.159, s O'Brien, n 7. Row 3: Status 0, Ativo
        // false, d 6 March at midnight, v and n null, s x.
        ExecSQL(db.conn(), ins, {1, 5, true, QDateTime(QDate(2024, 3, 5), QTime(10, 59, 59, 500)),
                                 QVariant::fromValue(Currency::fromRaw(125000)), "abc", QVariant()});
        ExecSQL(db.conn(), ins, {2, 4294967297LL, false, QDateTime(QDate(2024, 3, 5), QTime(11, 0)),
                                 QVariant::fromValue(Currency::fromRaw(-11590)), "O'Brien", 7});
        ExecSQL(db.conn(), ins, {3, 0, false, QDateTime(QDate(2024, 3, 6), QTime(0, 0)), QVariant(), "x", QVariant()});

        // one reads a single expression from the row with the given id (row 1 by default). count
        // counts the rows that satisfy a condition.
        auto one = [](const QString &expr, int id = 1) {
            return QueryValue("SELECT " + expr + " FROM t WHERE id = " + QString::number(id));
        };
        auto count = [](const QString &where) { return DbToInt64(QueryValue("SELECT COUNT(*) FROM t WHERE " + where)); };

        // Worked results on row 1: 5 AND 4 is 4 and 5 OR 2 is 7. Row 2's -1.159 truncates to -1.15
        // rather than rounding to -1.16, and the literal 1.15 stays 1.15. Casting abc to 5
        // characters pads it to "abc  ". The boolean cast counts nonzero Status values, which are
        // rows 1 and 2. Only row 2 carries the 4294967296 bit.
        if (key == "iif") QCOMPARE(DbToText(one(SrvIIf("Status = 5", "'a'", "'b'"))), QString("a"));
        else if (key == "boolean") QCOMPARE(count("Ativo = " + SrvBoolean(true)), 1);
        else if (key == "now") {
            // The server's clock must be within five seconds of local time.
            const QDateTime now = DbToDateTime(one(SrvNow()));
            QVERIFY2(qAbs(now.msecsTo(QDateTime::currentDateTime())) < 5000, qPrintable(DbToText(now)));
        }
        else if (key == "isnull") QCOMPARE(DbToInt(one(SrvIsNull("n", "-1"))), -1);
        else if (key == "nullif") QVERIFY(DbIsNull(one(SrvNullIf("Status", "5"))));
        else if (key == "bitand") QCOMPARE(DbToInt(one("(Status" + SrvBitAnd() + "4)")), 4);
        else if (key == "bitor") QCOMPARE(DbToInt(one("(Status" + SrvBitOr() + "2)")), 7);
        else if (key == "trunc") QCOMPARE(DbToDouble(one(SrvTrunc("v", 2), 2)), -1.15);
        else if (key == "truncnoise") QCOMPARE(DbToDouble(one(SrvTrunc("1.15", 2))), 1.15);
        else if (key == "castint") QCOMPARE(DbToInt(one(SrvCast("'42'", varInteger))), 42);
        else if (key == "castflag") QCOMPARE(count(SrvCast("Ativo", varInteger) + " = 1"), 1);
        else if (key == "caststr") QCOMPARE(DbToText(one(SrvCast("s", varString, 5))), QString("abc  "));
        else if (key == "castdouble") QCOMPARE(DbToDouble(one(SrvCast("'2.5'", varDouble))), 2.5);
        else if (key == "castcurrency") QCOMPARE(DbToCurrency(one(SrvCast("v", varCurrency))), Currency::fromRaw(125000));
        else if (key == "castdate") QCOMPARE(DbToDateTime(one(SrvCast("d", varDate))), QDateTime(QDate(2024, 3, 5), QTime(10, 59, 59, 500)));
        else if (key == "castbool") QCOMPARE(count(SrvCast("Status", varBoolean) + " = 1"), 2);
        else if (key == "bittestbig") QCOMPARE(count(SrvBitTest("Status", 4294967296LL)), 1);
        else if (key == "bittestexact") {
            // With the exact flag, every bit of mask 5 must be set, which only row 1 has. Row 2's
            // 4294967297 & 5 gives 1.
            QCOMPARE(count(SrvBitTest("Status", 5, true)), 1);
            // Bit 1 is set in 5 and in the odd 4294967297, so the negated test leaves only row 3.
            QCOMPARE(count(SrvBitTest("Status", 1)), 2);
            QCOMPARE(count("NOT " + SrvBitTest("Status", 1)), 1);
        }
        else if (key == "date997") {
            // 10:59:59 reaches to the end of that second: .500 is inside, 11:00 is not.
            QCOMPARE(count("d <= " + SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 59, 59)))), 1);
            // No row lies before 10:59:58.
            QCOMPARE(count("d < " + SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(10, 59, 58)))), 0);
        }
        else if (key == "datedayonly") {
            // Midnight on 6 March matches row 3 exactly, and every row is on or after midnight of
            // 5 March.
            QCOMPARE(count("d = " + SrvDateTime(QDateTime(QDate(2024, 3, 6), QTime(0, 0)))), 1);
            QCOMPARE(count("d >= " + SrvDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0)))), 3);
        }
        else if (key == "timeonly")
            QCOMPARE(DbToDateTime(QueryValue("SELECT " + SrvDateTime(QDateTime(ZeroDate(), QTime(8, 30)), true))),
                     QDateTime(QDate(1900, 1, 1), QTime(8, 30)));
        else if (key == "quoted") QCOMPARE(count("s = " + SrvQuoted("O'Brien")), 1);
        else if (key == "valuestring") QCOMPARE(count("s = " + SrvValue(QString("O'Brien"), ftString, true)), 1);
        else if (key == "currency") QCOMPARE(count("v = " + SrvCurrencyOrNull(true, Currency::fromRaw(-11590))), 1);
        else if (key == "float") QCOMPARE(DbToDouble(one(SrvFloat(0.1) + " + 0")), 0.1);
        else if (key == "intornull") QCOMPARE(count("n IS " + SrvIntegerOrNull(true, 0)), 2);
        else if (key == "dateornull") QVERIFY(DbIsNull(one(SrvDateOrNull(true, QDateTime()))));
        else if (key == "alwaystrue") QCOMPARE(count(SrvAlwaysTrue()), 3);
        else if (key == "like") QCOMPARE(count("s LIKE 'O" + SrvLikeWildcard('?') + "B" + SrvLikeWildcard('*') + "'"), 1);
        else if (key == "valuedate") QCOMPARE(count("d = " + SrvValue(QDateTime(QDate(2024, 3, 5), QTime(11, 0)), ftDateTime, false)), 1);
        else if (key == "valuebool") QCOMPARE(count("Ativo = " + SrvValue(false, ftBoolean, false)), 2);
        else QFAIL("unknown case");
    }

    void catalogueQueries_data() { AddEngines(); }
    void catalogueQueries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dialect_catalog");
        // The identity column is AUTOINCREMENT on one engine and GENERATED BY DEFAULT AS IDENTITY,
        // starting at 10001, on the other, which is why the checks compare against MAX(Código)
        // rather than fixed numbers.
        ExecSQL(db.pick("CREATE TABLE Lançamentos (Código INTEGER PRIMARY KEY AUTOINCREMENT, Descrição VARCHAR(40))",
                        "CREATE TABLE Lançamentos (Código INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 10001) PRIMARY KEY,"
                        " Descrição VARCHAR(40))"));
        ExecSQL("CREATE TABLE Config (Chave VARCHAR(20) PRIMARY KEY, Valor INTEGER)");
        ExecSQL("CREATE VIEW vwLancamentos AS SELECT Código, Descrição FROM Lançamentos");
        ExecSQL("CREATE VIEW vwConfig AS SELECT Chave, Valor FROM Config");

        // Names are found without regard to case, views count as objects, and a name carrying
        // quotes and a statement is simply not found, after which Config still exists.
        QVERIFY(ObjectExists("Lançamentos"));
        QVERIFY(ObjectExists("vwLancamentos"));
        QVERIFY(ObjectExists("config"));
        QVERIFY(!ObjectExists("Nenhuma"));
        QVERIFY(!ObjectExists("x'; DROP TABLE Config; --"));
        QVERIFY(ObjectExists("Config"));

        // A "vw" view resolves to its base table, whose case may differ (hence the case folding).
        // Any other name, or a view that does not exist, comes back unchanged.
        QCOMPARE(ViewBaseTable("vwLancamentos").toCaseFolded(), QString("lançamentos"));
        QCOMPARE(ViewBaseTable("Config"), QString("Config"));      // not a "vw" name
        QCOMPARE(ViewBaseTable("vwNada"), QString("vwNada"));      // no such view

        // A view is judged by its base table.
        QVERIFY(IsIdentityTable("Lançamentos"));
        QVERIFY(IsIdentityTable("vwLancamentos"));
        QVERIFY(!IsIdentityTable("Config"));
        QVERIFY(!IsIdentityTable("vwConfig"));

        // IdentCurrent is 0 before any insert. After two inserts it equals the highest code,
        // whether read through the table or the view, and LastIdentity agrees.
        QCOMPARE(IdentCurrent("Lançamentos"), 0);
        InsertRecord("Lançamentos", "Descrição", {"a"});
        InsertRecord("Lançamentos", "Descrição", {"b"});
        const qint64 last = DbToInt64(QueryValue("SELECT MAX(Código) FROM Lançamentos"));
        QCOMPARE(IdentCurrent("Lançamentos"), last);
        QCOMPARE(IdentCurrent("vwLancamentos"), last);
        QCOMPARE(LastIdentity(), last);
        // With the second argument true, the call is refused outside a transaction and answers
        // normally inside one.
        QCOMPARE(ErrorOf([] { IdentCurrent("Lançamentos", true); }),
                 QString("Desculpe, é necessário uma transação para a consulta do identificador seqüencial da tabela 'Lançamentos'."));
        BeginNestedTrans();
        QCOMPARE(IdentCurrent("Lançamentos", true), last);
        RollbackNestedTrans();

        QVERIFY(qAbs(ServerDateTime().msecsTo(QDateTime::currentDateTime())) < 5000);
        // The server clock is expected within five seconds of local time, and the version number
        // is at least 3.
        QVERIFY(ServerVersion() >= 3);
    }

    void lastIdentityWithoutInsertKeepsTransactionUsable()
    {
        // This test runs only against PostgreSQL.
        if (!TestDb::postgresConfigured())
            QSKIP("PostgreSQL test cluster not configured");
        EngineDb db(TestDb::kPostgres, "h3_dialect_lastval");
        ExecSQL("CREATE TABLE k (a INTEGER)");
        BeginNestedTrans();
        // Inside a transaction, asking before any value has been generated returns 0 and leaves
        // the transaction able to insert and commit.
        QCOMPARE(LastIdentity(), 0);   // no value generated in this session
        InsertRecord("k", "a", {1});   // the transaction is still usable
        CommitNestedTrans();
        QCOMPARE(DbToInt(QueryValue("SELECT COUNT(*) FROM k")), 1);
    }

    void serverClockCheck_data() { AddEngines(); }
    void serverClockCheck()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        EngineDb db(engine, "h3_dialect_clock");
        QDateTime local = QDateTime::currentDateTime();
        // The lambda captures local by reference, so changing local moves the clock that
        // ServerClockCheck sees.
        SetLocalClockForTest([&local] { return local; });
        const int before = ServerClockQueryCount();
        ServerClockCheck();
        local = local.addSecs(20 * 60);
        ServerClockCheck();                      // 20 minutes later: no new query
        // SQLite issues no query. Otherwise the first check queries, a check 20 minutes later does
        // not, and one 31 minutes after the first queries again.
        const int queried = engine == TestDb::kSqlite ? 0 : 1;
        QCOMPARE(ServerClockQueryCount() - before, queried);
        local = local.addSecs(11 * 60);
        ServerClockCheck();                      // 31 minutes after the first: checks again
        QCOMPARE(ServerClockQueryCount() - before, 2 * queried);

        // A local clock two hours ahead: the server refuses it (SQLite always passes).
        ResetServerClockCheck();
        // With the clock two hours ahead, a server engine raises the error, and BeginWriteCheck
        // raises the same text afterwards because the failed check was not stored as passed.
        local = QDateTime::currentDateTime().addSecs(2 * 3600);
        const QString error = ErrorOf([] { ServerClockCheck(); });
        const QString again = ErrorOf([] { BeginWriteCheck(); });   // not recorded as passed
        // The real clock is restored before any comparison, because a failing QCOMPARE returns at
        // once and would otherwise leave the override in place.
        SetLocalClockForTest(nullptr);
        if (engine == TestDb::kSqlite) {
            QCOMPARE(error, QString());
            QCOMPARE(again, QString());
        } else {
            // The message names the connection's Data Source.
            QVERIFY2(error.startsWith("Desculpe, há uma diferença superior a 1 hora entre a data e hora deste computador e a do servidor '"
                                      + db.conn()->value("Data Source") + "' "), qPrintable(error));
            QVERIFY(error.endsWith(".\r\n\r\nPor favor, ajuste o horário do seu computador\r\n"
                                   "dando um duplo clique no relógio que aparece no canto inferior direito do monitor."));
            QCOMPARE(again, error);
        }
        // Resetting here keeps the recorded check state from reaching later tests.
        ResetServerClockCheck();
    }
};

QTEST_GUILESS_MAIN(TstDbDialect)
#include "tst_dbdialect.moc"
