// The connections report on both engines: the filters reach the query as bound values,
// the groups by user, computer and day with their counted footers ("1 conexão",
// "3 conexões"), the grand total, a run without a recorded end, and the choices the
// dialog remembers.
#include "securityfixture.h"

#include "core/db/connection.h"
#include "core/security/auditquery.h"
#include "gui/audit/fmdlconexoes.h"
#include "gui/forms/formbehaviour.h"
#include "gui/reports/reportcanvas.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Seeds four connections. MARIA has two on CAIXA and one on BAR with no end; JOÃO has one on BAR.
// One row falls on the first day and three on the second, and the expected footer counts come from
// this split.
struct Fixture {
    explicit Fixture(const QString &engine) : db(engine, QStringLiteral("brenvo_tst_connectionsreport"))
    {
        InstallRecorder();
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("9"), QStringLiteral("JOÃO"), QStringLiteral("segredo"));
        const int caixa = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("caixa-host"));
        const int bar = AddComputer(QStringLiteral("BAR"), QStringLiteral("bar-host"));
        const QString cols = QStringLiteral("Código;Usuário;Computador;Aplicativo;DataDaInclusão;DataDaSaída");
        const QDateTime d1(QDate(2026, 12, 1), QTime(18, 0)), d2(QDate(2026, 12, 2), QTime(19, 30));
        InsertRecord(QStringLiteral("Conexões"), cols, {1, QStringLiteral("7"), caixa, 1, d1, d1.addSecs(3600)});
        InsertRecord(QStringLiteral("Conexões"), cols, {2, QStringLiteral("7"), caixa, 1, d2, d2.addSecs(600)});
        // The missing end is what the report prints as "<não registrada>", exactly once per
        // render.
        InsertRecord(QStringLiteral("Conexões"), cols, {3, QStringLiteral("7"), bar, 1, d2.addSecs(60), QVariant()});
        InsertRecord(QStringLiteral("Conexões"), cols, {4, QStringLiteral("9"), bar, 1, d2.addSecs(120), d2.addSecs(900)});
    }
    // Returns the trimmed text of every canvas draw, in drawing order. On a failed Prepare it
    // returns one marker line, so any later comparison fails visibly. rows, when given, receives
    // the report's row count.
    QStringList render(const TConnectionsFilter &f, int *rows = nullptr)
    {
        T_fmDLConexoes_RL report(BuildConnectionsQuery(db.conn()->dialect(), f), QString(), f.group);
        if (!report.Prepare())
            return {QStringLiteral("query failed")};
        TRecordingCanvas canvas;
        report.qrRelatorio().render(canvas);
        if (rows)
            *rows = report.qrRelatorio().rowCount();
        QStringList texts;
        for (const TCanvasCall &c : canvas.texts())
            texts << c.text.trimmed();
        return texts;
    }
    // Every query the fixture's helpers run goes to this database, and render takes its SQL
    // dialect from here.
    SchemaDb db;
};

} // namespace

class TstConnectionsReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Four rows per engine, one for each grouping. The footers are listed in key order, with
    // singular "conexão" for one and plural for more. No grouping gives no footers.
    void groupsAndCounts_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("group");
        QTest::addColumn<QStringList>("footers");
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QByteArray e(engine);
            QTest::newRow(e + " by user") << QString::fromLatin1(engine) << int(TConnectionsGroup::User)
                                          << QStringList{QStringLiteral("Total de JOÃO: 1 conexão"),
                                                         QStringLiteral("Total de MARIA: 3 conexões")};
            QTest::newRow(e + " by computer") << QString::fromLatin1(engine) << int(TConnectionsGroup::Computer)
                                              << QStringList{QStringLiteral("Total de BAR: 2 conexões"),
                                                             QStringLiteral("Total de CAIXA: 2 conexões")};
            QTest::newRow(e + " by day") << QString::fromLatin1(engine) << int(TConnectionsGroup::Date)
                                         << QStringList{QStringLiteral("Total de 01/12/2026: 1 conexão"),
                                                        QStringLiteral("Total de 02/12/2026: 3 conexões")};
            QTest::newRow(e + " not grouped") << QString::fromLatin1(engine) << int(TConnectionsGroup::None) << QStringList();
        }
    }
    void groupsAndCounts()
    {
        QFETCH(QString, engine);
        QFETCH(int, group);
        QFETCH(QStringList, footers);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        TConnectionsFilter f;
        f.group = static_cast<TConnectionsGroup>(group);
        int rows = 0;
        const QStringList texts = fx.render(f, &rows);
        // Grouping changes only the layout; all four connections are always listed.
        QCOMPARE(rows, 4);
        QStringList got;
        for (const QString &t : texts)
            if (t.startsWith(QStringLiteral("Total de ")))
                got << t;
        QCOMPARE(got, footers);
        QVERIFY2(texts.contains(QStringLiteral("Total Geral: 4 conexões")), qPrintable(texts.join(QLatin1Char('|'))));
        QCOMPARE(texts.count(QStringLiteral("<não registrada>")), 1);
        // The column headings must appear whatever the grouping.
        for (const char *header : {"Saída (logout)", "Usuário", "Computador", "Entrada (login)", "Conexão"})
            QVERIFY2(texts.contains(QString::fromUtf8(header)), header);
    }

    void filtersAreBound_data() { AddEngines(); }
    void filtersAreBound()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        TConnectionsFilter f;
        // The quote in this value would change the query's logic if pasted into the SQL. The
        // assertions check that it travels only as a bound parameter, so it matches no user and
        // the render yields zero rows.
        f.user = QStringLiteral("MARIA' OR '1' = '1");
        const TBoundQuery hostile = BuildConnectionsQuery(fx.db.conn()->dialect(), f);
        QVERIFY(!hostile.sql.contains(QStringLiteral("MARIA")));
        QCOMPARE(hostile.params, QVariantList{f.user});
        int rows = -1;
        fx.render(f, &rows);
        QCOMPARE(rows, 0);
        f.user = QStringLiteral("MARIA");
        // The computer filter matches the host name, not the display name. MARIA on "bar-host" is
        // only her connection without an end, so the count is 1.
        f.computer = QStringLiteral("bar-host");
        fx.render(f, &rows);
        QCOMPARE(rows, 1);
        f = TConnectionsFilter();
        // The window runs from the start of the second day to 23:59:59.997 and selects its three
        // connections.
        f.period = true;
        f.from = QDateTime(QDate(2026, 12, 2), QTime(0, 0));
        f.to = QDateTime(QDate(2026, 12, 2), QTime(23, 59, 59, 997));
        const QStringList texts = fx.render(f, &rows);
        QCOMPARE(rows, 3);
        QVERIFY(texts.contains(QStringLiteral("Total Geral: 3 conexões")));
    }

    void dialogRemembersItsChoices_data() { AddEngines(); }
    void dialogRemembersItsChoices()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Fixture fx(engine);
        TBoundQuery ran;
        QString description;
        {
            // Each engine's case starts from no remembered choice.
            T_fmDLConexoes clean;
            // Removes this dialog's saved section, so a choice stored by the other engine's run
            // cannot leak in.
            if (QSettings *s = clean.behaviour()->preferences()) {
                s->remove(clean.behaviour()->section());
                s->sync();
            }
        }
        {
            T_fmDLConexoes dlg;
            QVERIFY(dlg.ckEntre->isChecked());
            QCOMPARE(dlg.cbUsuario->itemText(0), QStringLiteral("(Todos)"));
            dlg.cbUsuario->setCurrentText(QStringLiteral("MARIA"));
            // Index 3 is the computer grouping, as the description checked below confirms.
            dlg.cbAgrupar->setCurrentIndex(3);
            dlg.ckEntre->setChecked(false);
            // Captures the query and description in place of opening a preview.
            dlg.previewer = [&](const TBoundQuery &q, const QString &d, TConnectionsGroup) {
                ran = q;
                description = d;
            };
            dlg.show();
            dlg.buOK->click();
            QVERIFY(dlg.isVisible());   // the dialog stays for the next choice
        }
        // Only the user is bound: with ckEntre off, the period adds no parameters.
        QCOMPARE(ran.params, QVariantList{QStringLiteral("MARIA")});
        QCOMPARE(description, QStringLiteral("Usuário: MARIA; Agrupado por Computador"));
        // A fresh dialog, created after the first one is gone, must come back with the user, the
        // grouping and the unchecked period chosen above.
        T_fmDLConexoes again;
        QVERIFY(!again.ckEntre->isChecked());
        QCOMPARE(again.cbUsuario->currentText(), QStringLiteral("MARIA"));
        QCOMPARE(again.cbAgrupar->currentIndex(), 3);
    }
};

QTEST_MAIN(TstConnectionsReport)
#include "tst_connectionsreport.moc"
