// The intake inbox under abuse: one bad row of Remoto_Pedidos per case (NULL columns,
// absurd quantities, hostile notes and customer codes, unknown products, services and
// waiters, types above 9) between two good orders of the same cycle. For every case the
// cycle keeps running, the good orders are taken and printed, the bad row is taken,
// consumed, removed, or reported and kept exactly as it was, nothing else in the database
// changes, and no byte of the data reaches the kitchen printer as a printer command.
#include "schemadb.h"

#include "core/intake/intake.h"
#include "core/printing/printercodes.h"
#include "core/printing/routing.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/ui/interaction.h"
#include "core/util/caches.h"
#include "core/util/text.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kPg = QStringLiteral("tst_inbox_abuse");

// What the cycle must do with the bad row.
enum Outcome {
    Taken,      // an order with its item on the bill of the row's service
    Consumed,   // an order without items (unknown product); the row is deleted
    Removed,    // a bill-print request without an open bill: deleted, no order
    Kept,       // reported; the row stays as it was and nothing of it is written
    Untouched,  // never read (types above 9): stays, nothing reported
    Refused,    // a number beyond its column: reported as such, the row stays untouched
};

class QuietInteraction : public Interaction {
public:
    void message(const QString &, Icon) override {}
    bool question(const QString &, bool defaultYes) override { return defaultYes; }
};

const QStringList kInboxColumns{QStringLiteral("DataDaInclusão"), QStringLiteral("Status"),
                                QStringLiteral("Atendimento"),    QStringLiteral("Localização"),
                                QStringLiteral("Tipo"),           QStringLiteral("Produto"),
                                QStringLiteral("Qde"),            QStringLiteral("Vendedor"),
                                QStringLiteral("Cliente"),        QStringLiteral("Observacoes")};

// Reference and movement tables whose row counts are compared before and after a cycle.
const QStringList kWatchedTables{QStringLiteral("Computadores"), QStringLiteral("Unidades"),
                                 QStringLiteral("Setores"),      QStringLiteral("Produtos"),
                                 QStringLiteral("Atendimentos"), QStringLiteral("Fornecedores"),
                                 QStringLiteral("Históricos"),   QStringLiteral("Impressoras"),
                                 QStringLiteral("Computadores_Configs")};

// Unit 1 with this station (computer 5), sector 3, tables 11 to 14 and the inactive table
// 50, products 101 (PICANHA, KG) and 102 (CHOPP), both produced on the kitchen printer 20
// (an EPSON command set writing into a file), the waiter 7 and the analytic history of
// type 16.
class Casa {
public:
    explicit Casa(const QString &engine) : db(engine, kPg)
    {
        Interaction::install(std::make_unique<QuietInteraction>());
        ReleaseAllCaches();
        TTicketQueue::releaseDefault();
        AppState.ComputerID = 5;
        AppState.ComputerName = QStringLiteral("CAIXA01");
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Impressoras (Código, Descrição, Configuração) VALUES (20, 'COZINHA', ?)"),
             {QStringLiteral("DEV:") + ticketPath() + QStringLiteral(";DRIVER=EPSON;COLUNAS=40")});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda, Impressora)"
                            " VALUES (?, ?, ?, ?, ?, ?, 20)"),
             {101, QStringLiteral("PICANHA"), QStringLiteral("N"), QStringLiteral("KG"), 3, QStringLiteral("45.9")});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda, Impressora)"
                            " VALUES (?, ?, ?, ?, ?, ?, 20)"),
             {102, QStringLiteral("CHOPP"), QStringLiteral("N"), QStringLiteral("UN"), 3, QStringLiteral("8.5")});
        for (const QVariantList &s : {QVariantList{11, 0}, QVariantList{12, 0}, QVariantList{13, 0},
                                      QVariantList{14, 0}, QVariantList{50, 1}})
            exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, ?, 1, ?)"), s);
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Comissão, Vendedor) VALUES ('7', 'JOÃO', 10, 1)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS', 16, 1)"));
    }
    ~Casa()
    {
        TTicketQueue::releaseDefault();
        ReleaseAllCaches();
        Interaction::install(nullptr);
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    qint64 count(const QString &table, const QString &where = QStringLiteral("1 = 1"), const QVariantList &params = {})
    {
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ") + where, params));
    }
    // A good order row: a service, CHOPP, quantity 2.
    void goodRow(int atendimento)
    {
        exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor)"
                            " VALUES (?, 0, 1, 102, 2, 0)"),
             {atendimento});
    }
    // Inserts a row with every column given (a null QVariant is NULL) and returns its code.
    qint64 insertRow(const QVariantMap &values)
    {
        QStringList marks;
        QVariantList params;
        for (const QString &column : kInboxColumns) {
            marks << QStringLiteral("?");
            params << values.value(column);
        }
        exec(QStringLiteral("INSERT INTO Remoto_Pedidos (") + kInboxColumns.join(QStringLiteral(", ")) +
                 QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
             params);
        return DbToInt64(QueryValues(QStringLiteral("SELECT MAX(Código) FROM Remoto_Pedidos"), QVariantList()));
    }
    // The row as stored, every column as text (NULL as "<NULL>").
    QStringList storedRow(qint64 codigo)
    {
        TDataSet ds(db.conn());
        ds.setSQL(QStringLiteral("SELECT ") + kInboxColumns.join(QStringLiteral(", ")) +
                  QStringLiteral(" FROM Remoto_Pedidos WHERE Código = :p1"));
        ds.setParamValues({codigo});
        ds.open();
        QStringList out;
        if (ds.eof())
            return out;
        for (int i = 0; i < kInboxColumns.size(); ++i)
            out << (DbIsNull(ds.value(i)) ? QStringLiteral("<NULL>") : DbToText(ds.value(i)));
        return out;
    }
    QString ticketPath() const { return db.dir().filePath(QStringLiteral("cozinha.prn")); }
    QByteArray tickets() const
    {
        QFile f(ticketPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    SchemaDb db;
};

// The printer's own command sequences, longest first.
QList<QByteArray> PrinterCommands(const TPrinterCode &c)
{
    QList<QByteArray> list{c.BeginCmd, c.EndCmd, c.CutCmd, c.LineFeed, c.BeginRes, c.EndRes, c.MarkQuota,
                           c.EndPage, c.EjectChar, c.BelChar, c.OpenBin};
    for (const auto &b : c.Compress)
        list << b;
    for (const auto &b : c.Expand2)
        list << b;
    for (const auto &b : c.Bold)
        list << b;
    for (const auto &b : c.Italic)
        list << b;
    list.removeAll(QByteArray());
    std::sort(list.begin(), list.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    return list;
}

bool IsControl(char ch)
{
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
}

QString Hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// Hostile texts. The printer sequences: reset, cut, cash drawer, raster image, code page
// switch, bell, form feed, and a sequence of another command set.
const QString kEscapes = QStringLiteral("\x1B@\x1Bi\x1Bp\x30\x19\xFA\x1Dv0\x1Bt\x10\x07\x0C\x1B\x21\x38\x1D\x56\x41");
const QString kControls = [] {
    QString s;
    for (ushort c = 1; c < 0x20; ++c)
        s += QChar(c);
    return s + QChar(0x7F);
}();
const QString kInjection = QStringLiteral("'; DROP TABLE Produtos; --");
const QString kComment = QStringLiteral("/* x */ -- # \" ' \\ ;");

} // namespace

class TstInboxAbuse : public QObject {
    Q_OBJECT
private slots:
    void badRow_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QVariantMap>("row");      // columns that differ from the standard row
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("note");         // the note expected on the item, when checked

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const QString longNote = QString(10000, QLatin1Char('x'));
        const QString markedEscapes = QStringLiteral("<<") + kEscapes + QStringLiteral(">>");
        const QString markedControls = QStringLiteral("<<") + kControls + QStringLiteral(">>");
        struct Case {
            const char *name;
            QVariantMap row;
            Outcome outcome;
            QString note;
        };
        const QList<Case> cases{
            // NULL in every column in turn (Status is NOT NULL in the inbox; Código is its key).
            {"null DataDaInclusão", {{QStringLiteral("DataDaInclusão"), QVariant()}}, Taken, {}},
            {"null Atendimento", {{QStringLiteral("Atendimento"), QVariant()}}, Taken, {}},
            {"null Localização", {{QStringLiteral("Localização"), QVariant()}}, Taken, {}},
            // A NULL type reads as the column's default 0, as every other NULL number does: an
            // order, never a row that no filter selects and that waits unreported forever.
            {"null Tipo", {{QStringLiteral("Tipo"), QVariant()}}, Taken, {}},
            {"null Produto", {{QStringLiteral("Produto"), QVariant()}}, Consumed, {}},
            {"null Qde", {{QStringLiteral("Qde"), QVariant()}}, Taken, {}},
            {"null Vendedor", {{QStringLiteral("Vendedor"), QVariant()}}, Taken, {}},
            {"null Cliente", {{QStringLiteral("Cliente"), QVariant()}}, Taken, {}},
            {"null Observacoes", {{QStringLiteral("Observacoes"), QVariant()}}, Taken, {}},
            // Quantities.
            {"negative Qde", {{QStringLiteral("Qde"), -2.0}}, Taken, {}},
            {"zero Qde", {{QStringLiteral("Qde"), 0.0}}, Taken, {}},
            {"huge Qde", {{QStringLiteral("Qde"), 1e300}}, Kept, {}},
            {"Qde beyond money", {{QStringLiteral("Qde"), 3e15}}, Kept, {}},
            {"infinite Qde", {{QStringLiteral("Qde"), inf}}, Kept, {}},
            {"NaN Qde", {{QStringLiteral("Qde"), nan}}, Kept, {}},
            // Notes and customer codes.
            {"10000-character note", {{QStringLiteral("Observacoes"), longNote}}, Taken, longNote.left(250)},
            {"note with SQL", {{QStringLiteral("Observacoes"), kInjection}}, Taken, kInjection},
            {"note with comments and quotes", {{QStringLiteral("Observacoes"), kComment}}, Taken, kComment},
            {"note with printer escapes", {{QStringLiteral("Observacoes"), markedEscapes}}, Taken, {}},
            {"note with control bytes", {{QStringLiteral("Observacoes"), markedControls}}, Taken, {}},
            {"customer with SQL", {{QStringLiteral("Cliente"), QStringLiteral("'; DELETE FROM x;--")}}, Taken, {}},
            {"customer with quotes", {{QStringLiteral("Cliente"), QStringLiteral("\"'`/*#;")}}, Taken, {}},
            {"customer with escapes", {{QStringLiteral("Cliente"), QStringLiteral("\x1B@\x1Bi\x07\x0C")}}, Taken, {}},
            // Unknown references.
            {"unknown product", {{QStringLiteral("Produto"), 999}}, Consumed, {}},
            {"negative product", {{QStringLiteral("Produto"), -101}}, Consumed, {}},
            {"unknown service", {{QStringLiteral("Atendimento"), 77}}, Kept, {}},
            {"negative service", {{QStringLiteral("Atendimento"), -12}}, Kept, {}},
            {"unknown place", {{QStringLiteral("Localização"), 77}}, Kept, {}},
            {"inactive service", {{QStringLiteral("Atendimento"), 50}}, Kept, {}},
            {"unknown waiter", {{QStringLiteral("Vendedor"), 999}}, Taken, {}},
            {"negative waiter", {{QStringLiteral("Vendedor"), -7}}, Taken, {}},
            {"bill request for unknown service",
             {{QStringLiteral("Tipo"), 9}, {QStringLiteral("Atendimento"), 77}}, Removed, {}},
            // Types above 9 are never touched.
            {"type 10", {{QStringLiteral("Tipo"), 10}}, Untouched, {}},
            {"type 32767", {{QStringLiteral("Tipo"), 32767}}, Untouched, {}},
            // Numbers beyond their columns (SQLite stores what it is given; PostgreSQL
            // refuses them on insert): never cut to 32 bits into another row's meaning.
            {"type beyond 32 bits", {{QStringLiteral("Tipo"), QVariant(qlonglong(4294967297LL))}}, Untouched, {}},
            {"type below smallint", {{QStringLiteral("Tipo"), QVariant(qlonglong(-4294967295LL))}}, Refused, {}},
            {"service beyond 32 bits",
             {{QStringLiteral("Atendimento"), QVariant(qlonglong(4294967301LL))}, {QStringLiteral("Produto"), QVariant(qlonglong(4294967497LL))}},
             Refused, {}},
            {"product beyond 32 bits", {{QStringLiteral("Produto"), QVariant(qlonglong(4294967397LL))}}, Refused, {}},
            {"place beyond 32 bits", {{QStringLiteral("Localização"), QVariant(qlonglong(-4294967284LL))}}, Refused, {}},
            {"waiter beyond 32 bits", {{QStringLiteral("Vendedor"), QVariant(qlonglong(4294967303LL))}}, Refused, {}},
        };
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres})
            for (const Case &c : cases)
                QTest::newRow(qPrintable(QString::fromLatin1(engine) + QLatin1Char(':') + QString::fromUtf8(c.name)))
                    << QString::fromLatin1(engine) << c.row << int(c.outcome) << c.note;
    }

    void badRow()
    {
        QFETCH(QString, engine);
        QFETCH(QVariantMap, row);
        QFETCH(int, outcome);
        QFETCH(QString, note);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);

        QVariantMap values{{QStringLiteral("DataDaInclusão"), QDateTime::currentDateTime()},
                           {QStringLiteral("Status"), 0},
                           {QStringLiteral("Atendimento"), 12},
                           {QStringLiteral("Localização"), 0},
                           {QStringLiteral("Tipo"), 1},
                           {QStringLiteral("Produto"), 101},
                           {QStringLiteral("Qde"), 1.0},
                           {QStringLiteral("Vendedor"), 0},
                           {QStringLiteral("Cliente"), QString()},
                           {QStringLiteral("Observacoes"), QString()}};
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            values[it.key()] = it.value();

        c.goodRow(11);
        qint64 bad = 0;
        try {
            bad = c.insertRow(values);
        } catch (const EBrenvo &e) {
            // PostgreSQL keeps the declared widths and ranges: the terminals cannot write a
            // longer note or a number beyond its column, so the row never reaches the inbox
            // and the cycle sees the good ones only.
            const QString obs = values.value(QStringLiteral("Observacoes")).toString();
            QVERIFY2(!c.db.sqlite() && (obs.size() > 250 || outcome == Refused || outcome == Untouched), qPrintable(e.message()));
            QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
            outcome = Removed;
        }
        c.goodRow(14);
        const QStringList before = bad ? c.storedRow(bad) : QStringList();
        QVERIFY(!bad || !before.isEmpty());
        // SQLite keeps a NaN as NULL: such a row is a row without quantity.
        if (bad && values.value(QStringLiteral("Qde")).typeId() == QMetaType::Double &&
            std::isnan(values.value(QStringLiteral("Qde")).toDouble()) &&
            before.at(kInboxColumns.indexOf(QStringLiteral("Qde"))) == QStringLiteral("<NULL>"))
            outcome = Taken;
        QHash<QString, qint64> watched;
        for (const QString &t : kWatchedTables)
            watched[t] = c.count(t);

        TIntakeCycle cycle;
        QSignalSpy listed(&cycle, &TIntakeCycle::orderListed);
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        int orders = -1;
        try {
            orders = cycle.runCycle();
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("exceção escapou do ciclo: ") + QString::fromUtf8(e.what())));
        }
        QVERIFY(!c.db.conn()->inTransaction());

        // The good orders of tables 11 and 14 are always taken, one item each.
        for (int table : {11, 14}) {
            QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Atendimento = ?"), {table}), 1);
            QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos P JOIN Pedidos O ON O.Código = P.Pedido JOIN Lançamentos L"
                                            " ON L.Código = O.Lançamento"),
                             QStringLiteral("L.Atendimento = ? AND P.Produto = 102 AND P.QDE = 2"), {table}),
                     1);
        }
        // Nothing else changed: reference tables keep their rows.
        for (const QString &t : kWatchedTables)
            QVERIFY2(c.count(t) == watched.value(t), qPrintable(t));

        const int badOrders = outcome == Taken || outcome == Consumed ? 1 : 0;
        const int badItems = outcome == Taken ? 1 : 0;
        const bool rowStays = outcome == Kept || outcome == Untouched || outcome == Refused;
        QCOMPARE(orders, 2 + badOrders);
        QCOMPARE(listed.count(), 2 + badOrders);
        QCOMPARE(c.count(QStringLiteral("Lançamentos")), 2 + badOrders);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 2 + badOrders);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 2 + badItems);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), rowStays ? 1 : 0);
        if (rowStays)
            QCOMPARE(c.storedRow(bad), before);   // kept as it was, not half-written
        if (outcome == Kept) {
            QCOMPARE(failed.count(), 1);
            QVERIFY2(failed.at(0).at(0).toString().startsWith(QStringLiteral("Pedido do atendimento")),
                     qPrintable(failed.at(0).at(0).toString()));
        } else if (outcome == Refused) {
            QCOMPARE(failed.count(), 1);
            QVERIFY2(failed.at(0).at(0).toString().startsWith(QStringLiteral("Linha %1 de Remoto_Pedidos recusada: ").arg(bad))
                         && failed.at(0).at(0).toString().endsWith(QStringLiteral("está fora do intervalo da coluna.")),
                     qPrintable(failed.at(0).at(0).toString()));
            // Reported once, not on every cycle.
            cycle.runCycle();
            QCOMPARE(failed.count(), 1);
        } else {
            QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        }
        if (outcome == Taken) {
            TDataSet item(c.db.conn());
            item.setSQL(QStringLiteral("SELECT QDE, Observações FROM Pedidos_Produtos WHERE Produto = 101"));
            item.open();
            QVERIFY(!item.eof());
            const double qde = values.value(QStringLiteral("Qde")).isNull() || std::isnan(values.value(QStringLiteral("Qde")).toDouble())
                                   ? 0.0
                                   : values.value(QStringLiteral("Qde")).toDouble();
            QCOMPARE(DbToDouble(item.value(0)), qde);
            if (!note.isNull())
                QCOMPARE(DbToText(item.value(1)), note);   // stored as typed: the text was a value, not SQL
            const QString cliente = values.value(QStringLiteral("Cliente")).toString();
            if (!cliente.trimmed().isEmpty())
                QCOMPARE(c.count(QStringLiteral("Lançamentos"), QStringLiteral("Cliente = ?"), {cliente.left(20)}), 1);
        }

        // The kitchen printer: every good order printed, no command from the data.
        const QByteArray printed = c.tickets();
        QCOMPARE(printed.count("CHOPP"), 2);
        QCOMPARE(printed.count("PICANHA"), badItems);
        QByteArray rest = printed;
        for (const QByteArray &command : PrinterCommands(PrinterCodeOf(pmEPSON)))
            rest.replace(command, QByteArray());
        for (char ch : std::as_const(rest))
            QVERIFY2(!IsControl(ch) || ch == '\r' || ch == '\n',
                     qPrintable(QStringLiteral("byte de controle 0x%1 no cupom: %2")
                                    .arg(uchar(ch), 2, 16, QLatin1Char('0'))
                                    .arg(Hex(printed))));
        // Between the markers of a hostile note only text (and the ticket's own line breaks).
        const qsizetype open = printed.indexOf("<<");
        if (open >= 0) {
            const qsizetype close = printed.indexOf(">>", open);
            QVERIFY(close > open);
            for (char ch : printed.mid(open, close - open))
                QVERIFY2(!IsControl(ch) || ch == '\r' || ch == '\n',
                         qPrintable(QStringLiteral("byte 0x%1 da observação chegou à impressora: %2")
                                        .arg(uchar(ch), 2, 16, QLatin1Char('0'))
                                        .arg(Hex(printed.mid(open, close - open + 2)))));
        }
        const QString obs = values.value(QStringLiteral("Observacoes")).toString();
        if (badItems && obs.startsWith(QStringLiteral("<<")))
            QVERIFY2(open >= 0, "a observação do item não foi impressa");
    }

    // Several bad groups and good ones in one cycle, in every order the sort gives them:
    // each bad group is reported once, every good one is taken, and a second cycle
    // reports the kept rows again without taking anything twice.
    void mixedCycle_data() { AddEngines(); }
    void mixedCycle()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        const QDateTime now = QDateTime::currentDateTime();
        auto row = [&](int atendimento, int tipo, int produto, double qde, const QString &obs = QString()) {
            c.insertRow({{QStringLiteral("DataDaInclusão"), now}, {QStringLiteral("Status"), 0},
                         {QStringLiteral("Atendimento"), atendimento}, {QStringLiteral("Localização"), 0},
                         {QStringLiteral("Tipo"), tipo}, {QStringLiteral("Produto"), produto},
                         {QStringLiteral("Qde"), qde}, {QStringLiteral("Vendedor"), 0},
                         {QStringLiteral("Cliente"), QString()}, {QStringLiteral("Observacoes"), obs}});
        };
        row(11, 0, 102, 1);                  // good, sorted first
        row(77, 0, 102, 1);                  // unknown service
        row(12, 1, 101, 1e300);              // quantity beyond money
        row(12, 1, 102, 1);                  // same group as the bad quantity: held with it
        row(13, 1, 101, 0.5, kEscapes);      // good, hostile note
        row(50, 1, 102, 1);                  // inactive service
        row(14, 2, 102, 3);                  // good, sorted after the bad ones
        row(14, 10, 102, 1);                 // never touched
        TIntakeCycle cycle;
        QSignalSpy failed(&cycle, &TIntakeCycle::groupFailed);
        QCOMPARE(cycle.runCycle(), 3);
        QCOMPARE(failed.count(), 3);
        QCOMPARE(c.count(QStringLiteral("Pedidos_Produtos")), 3);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 5);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos"), QStringLiteral("Atendimento = 12")), 2);
        QCOMPARE(cycle.runCycle(), 0);
        QCOMPARE(failed.count(), 6);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 5);
        QByteArray printed = c.tickets();
        QCOMPARE(printed.count("PICANHA"), 1);
        for (const QByteArray &command : PrinterCommands(PrinterCodeOf(pmEPSON)))
            printed.replace(command, QByteArray());
        for (char ch : std::as_const(printed))
            QVERIFY2(!IsControl(ch) || ch == '\r' || ch == '\n', qPrintable(Hex(printed)));
    }
};

QTEST_GUILESS_MAIN(TstInboxAbuse)
#include "tst_inbox_abuse.moc"
