// The audit viewer's query on both engines: each filter alone and combined finds the rows
// it should; the row's user is the authorising one or else the connection's; the text
// search ignores case and accents and takes "%", "_" and quotes as themselves; and every
// value the user chose reaches the statement as a bound value, never as SQL text.
#include "securityfixture.h"

#include "core/db/connection.h"
#include "core/security/auditquery.h"

#include <QtTest>

namespace {

// Describes one Auditoria row as Populate inserts it. Conn must be a code that Populate also puts
// in Conexões (100 or 200), and when is parsed with the format "yyyy-MM-dd HH:mm:ss".
struct Row {
    int conn;
    const char *user;   // the authorising user, or nullptr
    const char *place;
    const char *procedure;
    const char *message;
    const char *when;
};

// Each expected list in filters_data gives 1-based positions in this table, and the rows are
// already in date order. Row 2 alone has an authorising user ("9", JOÃO) while its connection 100
// is MARIA's, so the user filter can tell the two apart. Rows 4 and 5 ("campo_a" against
// "campoXa") and rows 2 and 3 ("50%" against "50 reais") differ only where an unescaped wildcard
// would also match the other row.
const Row kRows[] = {
    {100, nullptr, "Lançamentos", "Cancelamento", "Café com AÇÚCAR", "2026-01-10 10:00:00"},
    {100, "9", "Lançamentos", "Reimpressão", "desconto 50% aplicado", "2026-01-15 11:00:00"},
    {200, nullptr, "Impressoras", "Leitura X", "desconto 50 reais", "2026-02-01 12:00:00"},
    {200, nullptr, "SQL", "Execução", "campo_a = 1", "2026-02-02 13:00:00"},
    {100, nullptr, "SQL", "Execução", "campoXa = 1; O'Brien", "2026-02-03 14:00:00"},
};

// Builds the shared data. MARIA (7) owns connection 100 on computer CAIXA (host caixa-host, unit
// MATRIZ), and JOÃO (9) owns connection 200 on BAR (bar-host, unit FILIAL). The five audit rows
// follow, each with Status 0.
void Populate()
{
    AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
    AddUser(QStringLiteral("9"), QStringLiteral("JOÃO"), QStringLiteral("segredo"));
    InsertRecord(QStringLiteral("Unidades"), QStringLiteral("Código;Nome"), {1, QStringLiteral("MATRIZ")});
    InsertRecord(QStringLiteral("Unidades"), QStringLiteral("Código;Nome"), {2, QStringLiteral("FILIAL")});
    const int caixa = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("caixa-host"));
    const int bar = AddComputer(QStringLiteral("BAR"), QStringLiteral("bar-host"));
    // AddComputer returns the computer codes, so the unit can only be set afterwards, by code and
    // with bound values.
    ExecSQL(DefaultConnection(), QStringLiteral("UPDATE Computadores SET Unidade = :p1 WHERE Código = :p2"), {1, caixa});
    ExecSQL(DefaultConnection(), QStringLiteral("UPDATE Computadores SET Unidade = :p1 WHERE Código = :p2"), {2, bar});
    InsertRecord(QStringLiteral("Conexões"), QStringLiteral("Código;Usuário;Computador;Aplicativo"),
                 {100, QStringLiteral("7"), caixa, 1});
    InsertRecord(QStringLiteral("Conexões"), QStringLiteral("Código;Usuário;Computador;Aplicativo"),
                 {200, QStringLiteral("9"), bar, 1});
    // A nullptr user becomes a null QVariant, so the column is NULL and the query has to fall back
    // to the connection's user for that row.
    for (const Row &r : kRows)
        InsertRecord(QStringLiteral("Auditoria"), QStringLiteral("Status;Usuário;Conexão;Local2;Procedimento2;Mensagem;DataDaInclusão"),
                     {0, r.user ? QVariant(QString::fromUtf8(r.user)) : QVariant(), r.conn, QString::fromUtf8(r.place),
                      QString::fromUtf8(r.procedure), QString::fromUtf8(r.message),
                      QDateTime::fromString(QString::fromLatin1(r.when), QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
}

} // namespace

// Registers TAuditFilter with the meta-type system so it can be a QTest data column and a QFETCH
// target.
Q_DECLARE_METATYPE(TAuditFilter)

class TstAuditQuery : public QObject {
    Q_OBJECT
private slots:
    void filters_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<TAuditFilter>("filter");
        QTest::addColumn<QList<int>>("rows");   // 1-based positions in kRows, in date order
        auto text = [](const char *t) {
            TAuditFilter f;
            f.text = QString::fromUtf8(t);
            return f;
        };
        TAuditFilter procs;
        procs.procedures = {QStringLiteral("Cancelamento"), QStringLiteral("Reimpressão")};
        TAuditFilter injected;
        // Both names hold quotes and OR clauses that would match every row if they were pasted
        // into the SQL. As bound values they equal no stored procedure name, so the expected list
        // is empty.
        injected.procedures = {QStringLiteral("x') OR (1 = 1) --"), QStringLiteral("Execução' OR 'a' = 'a")};
        TAuditFilter joao;
        joao.user = QStringLiteral("JOÃO");
        TAuditFilter maria;
        maria.user = QStringLiteral("MARIA");
        TAuditFilter filial;
        filial.unit = QStringLiteral("FILIAL");
        TAuditFilter caixa;
        caixa.computer = QStringLiteral("caixa-host");
        TAuditFilter sql;
        sql.table = QStringLiteral("SQL");
        TAuditFilter period;
        period.period = true;
        period.from = QDateTime(QDate(2026, 1, 12), QTime(0, 0));
        period.to = QDateTime(QDate(2026, 2, 1), QTime(23, 59, 59, 997));
        TAuditFilter combined = sql;
        combined.user = QStringLiteral("MARIA");
        combined.procedures = {QStringLiteral("Execução")};
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString en = QString::fromLatin1(e);
            // Prefixes the engine to the row tag and streams the engine as the first column, so
            // each call only adds the filter and the expected positions.
            auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(en + QLatin1Char(' ') + QString::fromUtf8(name))) << en; };
            row("everything") << TAuditFilter() << QList<int>{1, 2, 3, 4, 5};
            row("text without case and accents") << text("cafe com acucar") << QList<int>{1};
            row("text with accents, other case") << text("CAFÉ COM açúcar") << QList<int>{1};
            row("a typed % is a percent sign") << text("50%") << QList<int>{2};
            // Row 2 is the only message with a percent sign, so a lone "%" must be treated as
            // text, not as a match-all.
            row("a % alone") << text("%") << QList<int>{2};
            row("a typed _ is an underscore") << text("campo_a") << QList<int>{4};
            row("a quote") << text("o'brien") << QList<int>{5};
            // No message contains a backslash, so this pattern must match nothing even after its
            // escaping.
            row("a backslash") << text("o\\b") << QList<int>{};
            row("procedures") << procs << QList<int>{1, 2};
            row("procedure names that look like SQL") << injected << QList<int>{};
            // Row 2 matches through its authorising user "9". Rows 3 and 4 have no authoriser, and
            // their connection 200 belongs to user 9.
            row("the authorising user, else the connection's") << joao << QList<int>{2, 3, 4};
            // Row 2 sits on MARIA's connection 100 but is left out, because an authorising user
            // takes the row.
            row("the connection's user") << maria << QList<int>{1, 5};
            row("unit") << filial << QList<int>{3, 4};
            row("computer") << caixa << QList<int>{1, 2, 5};
            row("table") << sql << QList<int>{4, 5};
            // From 2026-01-12 00:00 to 2026-02-01 23:59:59.997 keeps row 2 (Jan 15) and row 3 (Feb
            // 1, 12:00). It drops row 1 (Jan 10), row 4 (Feb 2) and row 5 (Feb 3).
            row("period") << period << QList<int>{2, 3};
            row("combined") << combined << QList<int>{5};
        }
    }
    // Checks the built statement before running it, then compares the messages it returns, in
    // order, with the expected kRows positions. The comparison therefore also needs the query to
    // sort by date.
    void filters()
    {
        QFETCH(QString, engine);
        QFETCH(TAuditFilter, filter);
        QFETCH(QList<int>, rows);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditquery"));
        Populate();
        const TBoundQuery q = BuildAuditQuery(db.conn()->dialect(), filter);
        // Every chosen value is a parameter: none stands in the text, one "?" per value.
        QCOMPARE(q.sql.count(QLatin1Char('?')), q.params.size());
        for (const QString &v : QStringList{filter.unit, filter.user, filter.computer, filter.table, filter.text} + filter.procedures)
            if (!v.isEmpty())
                QVERIFY2(!q.sql.contains(v), qPrintable(v));
        for (const QString &p : filter.procedures)
            QVERIFY(q.params.contains(p));
        auto found = OpenRows(q.sql, q.params);
        QStringList got, expected;
        for (int i = 0; i < found->recordCount(); ++i)
            got << DbToText(found->rowValue(i, 6));
        for (int r : rows)
            expected << QString::fromUtf8(kRows[r - 1].message);
        QCOMPARE(got, expected);
        // The user column shows who the row belongs to.
        if (filter.user == QStringLiteral("JOÃO"))
            for (int i = 0; i < found->recordCount(); ++i)
                QCOMPARE(DbToText(found->rowValue(i, 2)), QStringLiteral("JOÃO"));
    }

    // Each expected pattern lowercases and strips accents ("Café" gives "%cafe%"), puts a
    // backslash before "%", "_" and "\", and wraps the text in "%". "*" and "?" are left as typed.
    void pattern_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("plain") << "Café" << "%cafe%";
        QTest::newRow("wildcards escaped") << "5%_x" << "%5\\%\\_x%";
        QTest::newRow("backslash escaped") << "a\\b" << "%a\\\\b%";
        QTest::newRow("star and question mark are letters") << "a*?" << "%a*?%";
    }
    // Calls ContainsPattern directly, with no database, so this test runs once and not per engine.
    void pattern()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pattern);
        QCOMPARE(ContainsPattern(typed), pattern);
    }
};

// Builds a main that runs TstAuditQuery without a GUI application.
QTEST_GUILESS_MAIN(TstAuditQuery)
#include "tst_auditquery.moc"
