// The service window on a small restaurant: the first tick starts the service, "Parar"
// during a cycle lets it finish and no new cycle starts until "Iniciar"; orders are
// listed with their images and item numbers; closing hides (or, without a notification
// area, minimises) the window and only "Sair" ends it; the print queue's waiting tickets
// are listed, can be tried again at once and dropped; the list's layout is kept in the
// preferences file, the window's place is not. The intake goes on while a question of
// the frame waits for an answer; an order group that keeps failing stays visible in the
// cashier's words; the pop-up's first item follows the window.
#include "schemadb.h"

#include "core/db/appstate.h"
#include "core/db/connection.h"
#include "gui/forms/preferences.h"
#include "core/intake/intake.h"
#include "core/messaging/messagebox.h"
#include "core/messaging/sysmessages.h"
#include "gui/shell/errorhandler.h"
#include "core/printing/stays.h"
#include "core/printing/ticketqueue.h"
#include "core/records/config.h"
#include "core/records/lookups.h"
#include "core/records/writers.h"
#include "core/security/rights.h"
#include "gui/shell/fmpr.h"
#include "gui/tray/fmprbrenvo.h"
#include "gui/shell/fmaguarde.h"
#include "gui/tray/ticketview.h"
#include "core/ui/interaction.h"
#include "core/messaging/messenger.h"
#include "core/util/caches.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

class Recorder : public Interaction {
public:
    QStringList messages, questions;
    QList<bool> answers;   // taken in order; Yes when empty
    void message(const QString &text, Icon) override { messages << text; }
    bool question(const QString &text, bool) override
    {
        questions << text;
        return answers.isEmpty() ? true : answers.takeFirst();
    }
};

// Unit 1, this station (computer 5) with an intake interval of one second, tables 12 and
// 13, products 101 and 102 without printers, a waiter.
class Casa {
public:
    explicit Casa(const QString &engine) : db(engine, QStringLiteral("brenvo_tst_fmprbrenvo"))
    {
        ReleaseAllCaches();
        AppState.ComputerID = 5;
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"));
        exec(QStringLiteral("INSERT INTO Computadores (Código, Descrição, Unidade) VALUES (5, 'CAIXA', 1)"));
        exec(QStringLiteral("INSERT INTO Unidades (Código, Nome) VALUES (1, 'MATRIZ')"));
        exec(QStringLiteral("INSERT INTO Setores (Código, Descrição) VALUES (3, 'COZINHA')"));
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda) VALUES (?, ?, ?, ?, ?, ?)"),
             {101, QStringLiteral("PICANHA"), QStringLiteral("N"), QStringLiteral("KG"), 3, QStringLiteral("45.9")});
        exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda) VALUES (?, ?, ?, ?, ?, ?)"),
             {102, QStringLiteral("CHOPP"), QStringLiteral("N"), QStringLiteral("UN"), 3, QStringLiteral("8.5")});
        for (int s : {12, 13})
            exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, ?, 1, 0)"), {s});
        exec(QStringLiteral("INSERT INTO Fornecedores (Código, Nome, Comissão, Vendedor) VALUES ('7', 'JOÃO', 10, 1)"));
        exec(QStringLiteral("INSERT INTO Históricos (Código, Descrição, Tipo, Analítico) VALUES ('1.01.01', 'VENDAS', 16, 1)"));
        WriteConfigInteger(5, QStringLiteral("TERMINAL"), QStringLiteral("Timer"), 1);
    }
    ~Casa()
    {
        ReleaseAllCaches();
    }
    void exec(const QString &sql, const QVariantList &params = QVariantList()) { ExecSQL(db.conn(), sql, params, 0); }
    void row(int atendimento, int produto, double qde, int vendedor = 0, const QString &obs = QString())
    {
        exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor, Cliente,"
                            " Observacoes) VALUES (?, 0, 1, ?, ?, ?, '', ?)"),
             {atendimento, produto, qde, vendedor, obs.isNull() ? QVariant() : QVariant(obs)});
    }
    qint64 count(const QString &table)
    {
        return DbToInt64(QueryValues(QStringLiteral("SELECT COUNT(*) FROM ") + table, QVariantList()));
    }
    SchemaDb db;
};

void LogInAdmin()
{
    AppState.User = TUser();
    AppState.User.ID = QStringLiteral("1");
    AppState.User.Name = QStringLiteral("ADMIN");
    AppState.User.SA = true;
    AppState.Connected = true;
    AppState.ConnectionID = 10;
    AppState.ProductName = QStringLiteral("Brenvo");
    AppState.Debug = false;
}

bool Maroon(QTreeWidget *lv) { return lv->palette().color(QPalette::Active, QPalette::Base) == QColor(128, 0, 0); }

// One tick of the intake after its interval (one second) has passed.
void TickAfterInterval(T_fmPRBrenvo &w)
{
    QTest::qWait(1050);
    w.tmPedidosTimer();
}

} // namespace

class TstFmPRBrenvo : public QObject {
    Q_OBJECT
    Recorder *m_rec = nullptr;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setApplicationName(QStringLiteral("Brenvo"));
        qRegisterMetaType<qint64>("qint64");
    }
    void init()
    {
        auto r = std::make_unique<Recorder>();
        m_rec = r.get();
        Interaction::install(std::move(r));
        LogInAdmin();
    }
    void cleanupTestCase() { Interaction::install(nullptr); }

    void startStop_data() { AddEngines(); }
    void startStop()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        TIntakeCycle intake;
        bool printersMade = false;
        T_fmPRBrenvo w(&intake, nullptr, [&] { printersMade = true; });
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        QVERIFY(printersMade);
        QCOMPARE(w.sbStatus() ? w.windowTitle() : QString(), QStringLiteral("Brenvo"));
        QCOMPARE(w.iconIndex(), 0);
        QVERIFY(w.miParar->isChecked());
        QVERIFY(!w.buIniciar->isChecked() && !w.buParar->isChecked());
        QCOMPARE(w.lvPedidos()->columnCount(), 5);
        QCOMPARE(w.lvPedidos()->headerItem()->text(4), QStringLiteral("Preço Total"));

        // The first tick starts the service by itself.
        w.tmPedidosTimer();
        QCOMPARE(w.iconIndex(), 2);
        QVERIFY(w.buIniciar->isChecked() && !w.buParar->isChecked());
        QVERIFY(w.miIniciar->isChecked());
        QVERIFY(!Maroon(w.lvPedidos()));

        // "Parar" while a cycle has rows in hand: the cycle finishes, the service stops.
        c.row(12, 101, 1.5, 7, QStringLiteral("ao ponto"));
        c.row(12, 102, 2, 7);
        QList<int> images;
        const QMetaObject::Connection stopper = connect(&intake, &TIntakeCycle::iconIndexChanged, &w, [&](int i) {
            images << i;
            if (i == TIntakeCycle::IconRowsFound)
                w.acParar->trigger();
        });
        TickAfterInterval(w);
        // Reading, rows found, stopped by "Parar"; the cycle's end leaves it stopped.
        QCOMPARE(images, (QList<int>{3, 4, 1}));
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(w.iconIndex(), 1);   // stopped, also after the cycle's end
        QVERIFY(w.buParar->isChecked() && !w.buIniciar->isChecked());
        QVERIFY(w.miParar->isChecked());
        QVERIFY(Maroon(w.lvPedidos()));

        // The order's lines: header (image 8), then the items (image 9) with their numbers.
        QTreeWidget *lv = w.lvPedidos();
        QCOMPARE(lv->topLevelItemCount(), 3);
        QVERIFY2(lv->topLevelItem(0)->text(0).endsWith(QStringLiteral(" JOÃO")), qPrintable(lv->topLevelItem(0)->text(0)));
        QCOMPARE(lv->topLevelItem(1)->text(0), QStringLiteral("101 PICANHA (ao ponto)"));
        QCOMPARE(lv->topLevelItem(1)->text(1), QStringLiteral("45,90"));
        QCOMPARE(lv->topLevelItem(1)->text(2), QStringLiteral("1,500"));
        QCOMPARE(lv->topLevelItem(1)->text(3), QStringLiteral("KG"));
        QCOMPARE(lv->topLevelItem(1)->text(4), QStringLiteral("68,85"));
        QCOMPARE(lv->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1);
        QCOMPARE(lv->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 2);
        QCOMPARE(lv->topLevelItem(0)->icon(0).cacheKey() != lv->topLevelItem(1)->icon(0).cacheKey(), true);

        // Stopped: no cycle starts.
        c.row(13, 102, 1);
        TickAfterInterval(w);
        TickAfterInterval(w);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(w.iconIndex(), 1);

        // "Iniciar" from the pop-up: the next due tick takes the row.
        disconnect(stopper);
        w.miIniciar->trigger();
        QCOMPARE(w.iconIndex(), 2);
        QVERIFY(!Maroon(w.lvPedidos()));
        TickAfterInterval(w);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(lv->topLevelItemCount(), 5);
        QCOMPARE(w.iconIndex(), 2);
        QVERIFY(m_rec->messages.isEmpty());
    }

    // Long work behind the progress window lets events through on this thread: the intake's
    // tick skips its turn meanwhile and takes the rows after the window closed.
    void intakeWaitsBehindTheProgressWindow_data() { AddEngines(); }
    void intakeWaitsBehindTheProgressWindow()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        Casa c(engine);
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake, nullptr, [] {});
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        w.tmPedidosTimer();
        QCOMPARE(w.iconIndex(), 2);
        c.row(12, 102, 1);
        QVERIFY(MostraProgresso(1, 3, QStringLiteral("Imprimindo a página 1 de 3")));
        TickAfterInterval(w);
        w.intakeWoken();
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        FechaProgresso();
        TickAfterInterval(w);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 1);
    }

    // A group that fails every cycle is shown once, not at every cycle.
    void failingGroupShownOnce()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        c.row(77, 102, 1);   // no such table
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake);
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        w.tmPedidosTimer();
        TickAfterInterval(w);
        QTRY_COMPARE(m_rec->messages.size(), 1);
        TickAfterInterval(w);
        QTest::qWait(50);
        QCOMPARE(m_rec->messages.size(), 1);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 1);
        QCOMPARE(w.iconIndex(), 2);
    }

    void closing()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake);
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        QSignalSpy closed(&w, &T_fmPR::closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString frameQuestion = QStringLiteral("Você realmente deseja encerrar o aplicativo Brenvo?");
        const QString exitQuestion = QStringLiteral("Você realmente deseja sair do sistema Brenvo?");

        // The close button: the frame's question, then the window only gets out of the way.
        QVERIFY(!w.close());
        QCOMPARE(m_rec->questions, QStringList{frameQuestion});
        QCOMPARE(closed.count(), 0);
        if (w.usesTray())
            QVERIFY(w.isHidden());
        else
            QTRY_VERIFY(w.isMinimized());
        QCOMPARE(w.miAbrir->text(), QStringLiteral("Abrir o Brenvo"));
        // Without a notification area it says so, once.
        const qsizetype said = m_rec->messages.size();
        QCOMPARE(said, w.usesTray() ? 0 : 1);
        QVERIFY(!w.close());
        QCOMPARE(m_rec->messages.size(), said);

        // The pop-up's order.
        QStringList popup;
        for (QAction *a : w.pmOpcoes()->actions())
            popup << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(popup, (QStringList{QStringLiteral("Abrir o Brenvo"), QStringLiteral("Configurações"), QStringLiteral("-"),
                                     QStringLiteral("Iniciar"), QStringLiteral("Parar"), QStringLiteral("-"),
                                     QStringLiteral("Sobre..."), QStringLiteral("Sair")}));
        w.miAbrir->trigger();
        QVERIFY(w.isVisible() && !w.isMinimized());
        QCOMPARE(w.miAbrir->text(), QStringLiteral("Fechar o Brenvo"));

        // "Sair" answered No: nothing; Yes: then the frame's question, and the end.
        m_rec->questions.clear();
        m_rec->answers = {false};
        w.miSair->trigger();
        QCOMPARE(m_rec->questions, QStringList{exitQuestion});
        QCOMPARE(closed.count(), 0);
        QVERIFY(!w.flagClose());
        m_rec->questions.clear();
        m_rec->answers = {true, false};   // the frame's question refuses
        w.miSair->trigger();
        QCOMPARE(m_rec->questions, (QStringList{exitQuestion, frameQuestion}));
        QCOMPARE(closed.count(), 0);
        QVERIFY(!w.flagClose());
        m_rec->questions.clear();
        m_rec->answers = {true, true};
        w.item(QStringLiteral("meArqSair"))->trigger();   // the menu's "Sair" is the pop-up's
        QCOMPARE(m_rec->questions, (QStringList{exitQuestion, frameQuestion}));
        QCOMPARE(closed.count(), 1);
        // Closed: the cycle no longer starts.
        QCOMPARE(intake.lastUpdate(), TIntakeCycle::kBlocked);
    }

    // The frame's unread-message question opens a modal loop (it waits for a person):
    // the intake keeps its own time and takes an order keyed meanwhile, the frame's timer
    // keeps ticking (the question runs after its tick), and a second check asked for
    // while the question is open runs once, after it was answered, not inside it.
    void intakeGoesOnUnderAQuestion()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake);
        QVERIFY(w.tmPrincipal()->isActive());
        QVERIFY(w.tmPedidos()->isActive());
        int frameTicks = 0;
        connect(w.tmPrincipal(), &QTimer::timeout, &w, [&frameTicks] { ++frameTicks; });
        int checks = 0, depth = 0, maxDepth = 0, ticksWhileOpen = 0;
        bool takenWhileOpen = false;
        w.setUnreadMessageCheck([&] {
            ++checks;
            maxDepth = std::max(maxDepth, ++depth);
            if (checks == 1) {
                // An order keyed while the question waits, and a new message for this
                // user announced by another connection (the check is asked for again).
                c.row(12, 102, 2);
                emit TSystemMessageHub::instance().newMessageStored(11, UsuarioAtualCodigo());
                const int ticksBefore = frameTicks;
                QDialog question(&w);
                question.setModal(true);
                QTimer poll;
                connect(&poll, &QTimer::timeout, &question, [&] {
                    ticksWhileOpen = frameTicks - ticksBefore;
                    if (c.count(QStringLiteral("Remoto_Pedidos")) == 0 && ticksWhileOpen >= 5) {
                        takenWhileOpen = true;
                        question.reject();
                    }
                });
                poll.start(50);
                QTimer::singleShot(15000, &question, &QDialog::reject);
                question.exec();
            }
            --depth;
        });
        QTRY_VERIFY_WITH_TIMEOUT(checks == 2, 30000);
        QVERIFY(takenWhileOpen);
        QVERIFY(ticksWhileOpen >= 5);
        QCOMPARE(maxDepth, 1);
        QCOMPARE(c.count(QStringLiteral("Pedidos")), 1);
        QCOMPARE(w.lvPedidos()->topLevelItemCount(), 2);
        QTest::qWait(200);
        QCOMPARE(checks, 2);
        QVERIFY(m_rec->messages.isEmpty());
    }

    // An order group that keeps failing: one marked line in the cashier's words that
    // counts the attempts, the tray's warning image and tooltip, one box; once the group
    // goes through, the line says so and the tray is back to normal.
    void failingGroupStaysVisible()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        c.row(77, 102, 1);   // no such table yet
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake);
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        w.tmPedidosTimer();
        QCOMPARE(w.trayImage(), 2);
        TickAfterInterval(w);
        const QString text = QStringLiteral("Atendimento 077 não cadastrado: 1 item não importado");
        QCOMPARE(w.currentFailures(), QStringList{text});
        QCOMPARE(w.iconIndex(), 2);
        QCOMPARE(w.trayImage(), T_fmPRBrenvo::kImagemFalha);
        QTreeWidget *lv = w.lvPedidos();
        QCOMPARE(lv->topLevelItemCount(), 1);
        QCOMPARE(lv->topLevelItem(0)->text(0), text);
        if (w.trayIcon())
            QVERIFY(w.trayIcon()->toolTip().contains(text));
        QTRY_COMPARE(m_rec->messages.size(), 1);
        QVERIFY2(m_rec->messages.first().startsWith(text + QStringLiteral(".\n\n")), qPrintable(m_rec->messages.first()));

        TickAfterInterval(w);
        QCOMPARE(lv->topLevelItemCount(), 1);
        QVERIFY2(lv->topLevelItem(0)->text(0).startsWith(text + QStringLiteral(" (2 tentativas, a última às ")),
                 qPrintable(lv->topLevelItem(0)->text(0)));
        QCOMPARE(w.trayImage(), T_fmPRBrenvo::kImagemFalha);

        // The table is registered: the order goes through, the failure is gone.
        c.exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, 77, 1, 0)"));
        ReleaseAllCaches();
        TickAfterInterval(w);
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), 0);
        QVERIFY(w.currentFailures().isEmpty());
        QCOMPARE(w.trayImage(), 2);
        QVERIFY2(lv->topLevelItem(0)->text(0).startsWith(text + QStringLiteral(" (resolvido às ")),
                 qPrintable(lv->topLevelItem(0)->text(0)));
        QCOMPARE(lv->topLevelItemCount(), 3);   // the failure's line, the order's header and item
        QTest::qWait(50);
        QCOMPARE(m_rec->messages.size(), 1);
    }

    // The rooms' stay charges run from the window's tick whether the intake runs or not,
    // once a minute at most; a charge is listed like an order.
    void stayChargesListed()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        c.exec(QStringLiteral("INSERT INTO Atendimentos (Unidade, Atendimento, Tipo, Status) VALUES (1, 201, 2, 0)"));
        c.exec(QStringLiteral("INSERT INTO Produtos (Código, Descrição, Tipo, UNE, Setor, PreçoDeVenda, Permanência,"
                              " Permanência_Tipo, Permanência_Intervalo, Permanência_Tolerância) VALUES (402, 'HORA DO APARTAMENTO',"
                              " 'S', 'HR', 3, 25, 1, 3, 1, '1899-12-30 00:15:00.000')"));
        c.exec(QStringLiteral("INSERT INTO Lançamentos (Código, Tipo, Atendimento, Unidade, Cliente, DataDaInclusão)"
                              " VALUES (10001, 18, 201, 1, '0', '2026-03-02 10:00:00.000')"));
        c.exec(QStringLiteral("INSERT INTO Pedidos (Código, Lançamento, Natureza, Unidade, Status) VALUES (1, 10001, -1, 1, 0)"));
        c.exec(QStringLiteral("INSERT INTO Pedidos_Produtos (Pedido, Item, SubItem, Produto, QDE, Fator, Setor, Status)"
                              " VALUES (1, 1, 0, 402, 1, 1, 3, 0)"));
        QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-02 12:15:00"), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        SetStayClockForTest([&now] { return now; });
        struct ClockBack {
            ~ClockBack()
            {
                SetStayClockForTest({});
                ResetStayCharges();
            }
        } clockBack;
        TIntakeCycle intake;
        {
            T_fmPRBrenvo w(&intake);
            w.tmPrincipal()->stop();
            w.tmPedidos()->stop();
            w.acPararExecute();
            w.tmPedidosTimer();
            QCOMPARE(c.count(QStringLiteral("Pedidos")), 2);
            QTreeWidget *lv = w.lvPedidos();
            QCOMPARE(lv->topLevelItemCount(), 2);
            QVERIFY2(lv->topLevelItem(0)->text(0).contains(QStringLiteral("permanência do atendimento 201")),
                     qPrintable(lv->topLevelItem(0)->text(0)));
            QCOMPARE(lv->topLevelItem(1)->text(0), QStringLiteral("402 HORA DO APARTAMENTO"));
            QCOMPARE(lv->topLevelItem(1)->text(4), QStringLiteral("25,00"));
            // Within the minute nothing more; an hour later the next unit.
            now = now.addSecs(3600);
            w.tmPedidosTimer();
            QCOMPARE(c.count(QStringLiteral("Pedidos")), 3);
            QCOMPARE(lv->topLevelItemCount(), 4);
            QVERIFY(m_rec->messages.isEmpty());
        }
    }

    void cashierText_data()
    {
        QTest::addColumn<int>("atendimento");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("text");
        QTest::newRow("names the service") << 999 << 1 << QStringLiteral("Desculpe, atendimento 999 não cadastrado.")
                                           << QStringLiteral("Atendimento 999 não cadastrado: 1 item não importado");
        QTest::newRow("zero padded") << 7 << 3 << QStringLiteral("Desculpe, atendimento 007 não cadastrado.")
                                     << QStringLiteral("Atendimento 007 não cadastrado: 3 itens não importados");
        QTest::newRow("does not name it") << 12 << 2 << QStringLiteral("Desculpe, atendimento inativo.")
                                          << QStringLiteral("Atendimento inativo: 2 itens do atendimento 12 não importados");
        QTest::newRow("another number only") << 12 << 1 << QStringLiteral("Produto 120 sem preço")
                                             << QStringLiteral("Produto 120 sem preço: 1 item do atendimento 12 não importado");
        QTest::newRow("first line only") << 5 << 1 << QStringLiteral("Perdão, falha no banco.\nSQL: ...")
                                         << QStringLiteral("Falha no banco: 1 item do atendimento 5 não importado");
    }
    void cashierText()
    {
        QFETCH(int, atendimento);
        QFETCH(int, rows);
        QFETCH(QString, reason);
        QFETCH(QString, text);
        QCOMPARE(CashierFailureText(atendimento, rows, reason), text);
    }

    // A messenger that could not start is said once, in a line of the orders list; the
    // tool buttons' tooltips say more than their captions; the pop-up's first item
    // follows the window, also when the error handler brought it back.
    void noticesTooltipsAndPopup()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        const QString problem = QStringLiteral("As mensagens entre as estações estão desligadas: a porta UDP 47201 ...");
        int starts = 0;
        T_fmPR::SetReportingMessengerStarter([&](QString *why) -> std::unique_ptr<TMessenger> {
            ++starts;
            *why = problem;
            return nullptr;
        });
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake);
        T_fmPR::SetMessengerStarter({});
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        QCOMPARE(starts, 1);
        QCOMPARE(w.messengerProblem(), problem);
        QCOMPARE(w.lvPedidos()->topLevelItemCount(), 0);
        w.tmPrincipalTimer();
        QCOMPARE(w.lvPedidos()->topLevelItemCount(), 1);
        QCOMPARE(w.lvPedidos()->topLevelItem(0)->text(0), problem);
        w.tmPrincipalTimer();
        QCOMPARE(w.lvPedidos()->topLevelItemCount(), 1);
        QVERIFY(m_rec->messages.isEmpty());

        for (QToolButton *b : {w.buIniciar, w.buParar, w.buConfiguracoes}) {
            QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));
            QVERIFY2(b->toolTip() != b->text(), qPrintable(b->objectName()));
        }

        QVERIFY(w.isHidden());
        QCOMPARE(w.miAbrir->text(), QStringLiteral("Abrir o Brenvo"));
        SetJanelaPrincipal(&w);
        TratarExcecao(QStringLiteral("Desculpe, algo falhou."));
        SetJanelaPrincipal(nullptr);
        QVERIFY(w.isVisible());
        QCOMPARE(m_rec->messages, QStringList{QStringLiteral("Desculpe, algo falhou.")});
        QCOMPARE(w.miAbrir->text(), QStringLiteral("Fechar o Brenvo"));
        w.hide();
        QCOMPARE(w.miAbrir->text(), QStringLiteral("Abrir o Brenvo"));
    }

    // The print queue page: a ticket its printer refused waits, listed; dropped, it goes.
    // A waiter's bill request whose print failed waits on the queue page beside the
    // tickets, and "Descartar" gives it up (its inbox row goes).
    void billRequestOnTheQueuePage()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        const TIntakeCycle::TRetryDelays delays = TIntakeCycle::billRetryDelays();
        TIntakeCycle::setBillRetryDelays({600000, 600000});
        c.row(12, 102, 1);
        c.exec(QStringLiteral("INSERT INTO Remoto_Pedidos (Atendimento, Localização, Tipo, Produto, Qde, Vendedor) "
                              "VALUES (12, 0, 9, 0, 0, 0)"));
        TIntakeCycle intake;
        intake.runCycle();
        QCOMPARE(intake.waitingBillRequests().size(), 1);
        TTicketView view;
        view.setIntake(&intake);
        view.refresh();
        QTreeWidget *lv = view.lvFila();
        QList<QTreeWidgetItem *> found = lv->findItems(QStringLiteral("Conta 12"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first()->text(2), QStringLiteral("Conta aguardando"));
        QVERIFY(view.findChild<QLabel *>(QStringLiteral("lbFila"))->text().contains(QStringLiteral("1 pedido de conta")));
        found.first()->setSelected(true);
        QVERIFY(view.findChild<QPushButton *>(QStringLiteral("buDescartar"))->isEnabled());
        QVERIFY(!view.findChild<QPushButton *>(QStringLiteral("buTentar"))->isEnabled());
        view.dropSelected();
        QVERIFY(intake.waitingBillRequests().isEmpty());
        QCOMPARE(c.count(QStringLiteral("Remoto_Pedidos")), qint64(0));
        QVERIFY(lv->findItems(QStringLiteral("Conta 12"), Qt::MatchExactly).isEmpty());
        TIntakeCycle::setBillRetryDelays(delays);
    }

    void printQueuePage()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        c.exec(QStringLiteral("INSERT INTO FilaDeImpressão (Status, Computador, Pedido, Impressora, Documento, Cópias,"
                              " Tentativas, Erro) VALUES (0, 5, 42, ?, ?, 1, 3, ?)"),
               {QStringLiteral("DEV:/nao/existe/lp0"), QByteArray("COZINHA\r\n"),
                QStringLiteral("Não foi possível abrir o dispositivo.")});
        c.exec(QStringLiteral("INSERT INTO FilaDeImpressão (Status, Computador, Pedido, Impressora, Documento, Cópias)"
                              " VALUES (0, 6, 43, 'MEM:', ?, 1)"),
               {QByteArray("BAR\r\n")});   // another station's
        TTicketQueue queue;
        TIntakeCycle intake;
        T_fmPRBrenvo w(&intake, &queue);
        w.tmPrincipal()->stop();
        w.tmPedidos()->stop();
        TTicketView *view = w.filaDeImpressao();
        QCOMPARE(view->count(), 1);
        QCOMPARE(w.paginas()->tabText(1), QStringLiteral("Impressão (1)"));
        QTreeWidgetItem *it = view->lvFila()->topLevelItem(0);
        QCOMPARE(it->text(0), QStringLiteral("42"));
        QCOMPARE(it->text(1), QStringLiteral("DEV:/nao/existe/lp0"));
        QCOMPARE(it->text(2), QStringLiteral("Falhou"));
        QCOMPARE(it->text(5), QStringLiteral("Não foi possível abrir o dispositivo."));

        // "Tentar agora": a ticket whose next attempt is an hour away goes to its printer
        // now, whole.
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("lp0"));
        {
            QFile f(device);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        c.exec(QStringLiteral("INSERT INTO FilaDeImpressão (Status, Computador, Pedido, Impressora, Documento, Cópias,"
                              " Tentativas, PróximaTentativa, Erro) VALUES (0, 5, 44, ?, ?, 1, 2, ?, 'Impressora desligada.')"),
               {QStringLiteral("DEV:") + device, QByteArray("BAR\r\nCHOPP\r\n"), QDateTime::currentDateTime().addSecs(3600)});
        view->refresh();
        QCOMPARE(view->count(), 2);
        QTreeWidgetItem *later = view->lvFila()->topLevelItem(1);
        QCOMPARE(later->text(0), QStringLiteral("44"));
        QCOMPARE(later->text(2), QStringLiteral("Falhou"));
        later->setSelected(true);
        view->retrySelected();
        QCOMPARE(view->count(), 1);
        {
            QFile f(device);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("BAR\r\nCHOPP\r\n"));
        }
        QVERIFY(m_rec->messages.isEmpty());

        it = view->lvFila()->topLevelItem(0);
        it->setSelected(true);
        m_rec->answers = {false};
        view->dropSelected();
        QCOMPARE(view->count(), 1);
        m_rec->answers = {true};
        view->dropSelected();
        QCOMPARE(view->count(), 0);
        QCOMPARE(w.paginas()->tabText(1), QStringLiteral("Impressão"));
        QCOMPARE(DbToInt(QueryValues(QStringLiteral("SELECT Status FROM FilaDeImpressão WHERE Pedido = 42"), QVariantList())),
                 int(tsDescartado));
    }

    // The orders list keeps the widths a person gave its columns; a window never shown
    // writes nothing, and the window's place is not kept (the frame does not restore it).
    void listLayoutKept()
    {
        Casa c(QString::fromLatin1(TestDb::kSqlite));
        QTemporaryDir dir;
        QSettings *prefs = AbrirPreferencias(DefaultConnection()->connectionString(), dir.path());
        QVERIFY(prefs);
        const QString section = QStringLiteral("fmPRBrenvo");
        {
            TIntakeCycle intake;
            T_fmPRBrenvo w(&intake);
            w.tmPrincipal()->stop();
            w.tmPedidos()->stop();
            QCOMPARE(w.objectName(), section);
        }
        QVERIFY(!prefs->childGroups().contains(section));
        {
            TIntakeCycle intake;
            T_fmPRBrenvo w(&intake);
            w.tmPrincipal()->stop();
            w.tmPedidos()->stop();
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.lvPedidos()->setColumnWidth(1, 101);
            w.lvPedidos()->setColumnWidth(4, 93);
            w.hide();   // what closing the window does
        }
        QVERIFY(prefs->childGroups().contains(section));
        QVERIFY(ReadConfigText(prefs, section, QStringLiteral("Window")).isEmpty());
        {
            TIntakeCycle intake;
            T_fmPRBrenvo w(&intake);
            w.tmPrincipal()->stop();
            w.tmPedidos()->stop();
            QCOMPARE(w.lvPedidos()->columnWidth(1), 64);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QCOMPARE(w.lvPedidos()->columnWidth(1), 101);
            QCOMPARE(w.lvPedidos()->columnWidth(4), 93);
        }
        FecharPreferencias();
    }
};

QTEST_MAIN(TstFmPRBrenvo)
#include "tst_fmprbrenvo.moc"
