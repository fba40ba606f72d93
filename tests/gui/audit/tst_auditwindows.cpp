// The audit viewer, the active-connections window and the SQL console facing the audit
// trail, on the offscreen platform and both engines: the viewer's defaults, its procedure
// list with "(Todos)", the choices it remembers and the query its OK runs; the window
// that shows a second live process, offers to message it, and drops it once the process
// is killed; and a console UPDATE of an audit row that is refused.
#include "securityfixture.h"

#include "core/db/registration.h"
#include "core/security/audit.h"
#include "core/db/connection.h"
#include "gui/audit/fmconexoesativas.h"
#include "gui/audit/fmdlauditoria.h"
#include "gui/audit/fmdlauditoria_rl.h"
#include "gui/reports/reportcanvas.h"
#include "gui/forms/formbehaviour.h"
#include "gui/messages/fmdlmensagensnova.h"
#include "gui/shell/fmpr.h"
#include "gui/tools/fmdlsql.h"
#include "core/messaging/sysmessages.h"

#include <QAction>
#include <QApplication>
#include <QStandardPaths>
#include <QCheckBox>
#include <QDateEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

namespace {

QStringList CheckedProcedures(const T_fmDLAuditoria &dlg)
{
    QStringList out;
    for (int i = 0; i < dlg.clProcedimentos->count(); ++i)
        if (dlg.clProcedimentos->item(i)->checkState() == Qt::Checked)
            out << dlg.clProcedimentos->item(i)->text();
    return out;
}

QListWidgetItem *Procedure(const T_fmDLAuditoria &dlg, const QString &name)
{
    const auto found = dlg.clProcedimentos->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class TstAuditWindows : public QObject {
    Q_OBJECT
    QTemporaryDir m_runtime;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(TSystemMessageHub::instance().startLocalBus(m_runtime.filePath(QStringLiteral("bus"))));
    }

    // The main frame's items open the two windows, each behind its own right: a user
    // granted only "Conexões ativas" sees and opens that one; the viewer stays hidden
    // and, reached anyway, refuses with the rights model's message.
    void menuItems_data() { AddEngines(); }
    void menuItems()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditwindows"));
        RecordingInteraction *ri = InstallRecorder();
        ResetLoginState();
        AddRule(3, QStringLiteral("GERENTES"));
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddMembership(QStringLiteral("7"), 3);
        AddRight(3, QStringLiteral("meArqConexoes"));
        AppState.User = TUser();
        AppState.User.ID = QStringLiteral("7");
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.Connected = true;
        AppState.ConnectionID = 10;
        QStringList opened;
        auto closeModal = [&opened] {
            QWidget *w = QApplication::activeModalWidget();
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() && qobject_cast<T_fmConexoesAtivas *>(top))
                    w = top;
            if (!w)
                return;
            opened << QString::fromLatin1(w->metaObject()->className());
            w->close();
        };
        {
            T_fmPR f;
            f.tmPrincipal()->stop();
            QAction *conexoes = f.item(QStringLiteral("meArqConexoes"));
            QAction *auditoria = f.item(QStringLiteral("meArqSegAuditoria"));
            QVERIFY(conexoes->isVisible() && conexoes->isEnabled());
            QVERIFY(!auditoria->isVisible());
            QTimer::singleShot(0, this, closeModal);
            conexoes->trigger();
            QCOMPARE(opened, QStringList{QStringLiteral("T_fmConexoesAtivas")});
            // Reached without the right: refused, nothing opens.
            auditoria->setVisible(true);
            auditoria->setEnabled(true);
            ri->messages.clear();
            QTimer::singleShot(0, this, closeModal);
            auditoria->trigger();
            QCoreApplication::processEvents();
            QCOMPARE(opened.size(), 1);
            QCOMPARE(ri->messages, QStringList{SemPermissaoTexto(QStringLiteral("meArqSegAuditoria"))});
        }
        // An administrator opens the viewer.
        AppState.User.SA = true;
        T_fmPR f;
        f.tmPrincipal()->stop();
        QVERIFY(f.item(QStringLiteral("meArqSegAuditoria"))->isEnabled());
        QTimer::singleShot(0, this, closeModal);
        f.item(QStringLiteral("meArqSegAuditoria"))->trigger();
        QCOMPARE(opened.last(), QStringLiteral("T_fmDLAuditoria"));
    }

    void viewer_data() { AddEngines(); }
    void viewer()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditwindows"));
        InstallRecorder();
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        const int computer = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("caixa-host"));
        InsertRecord(QStringLiteral("Conexões"), QStringLiteral("Código;Usuário;Computador;Aplicativo"),
                     {1, QStringLiteral("7"), computer, 1});
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ConnectionID = 1;
        for (const char *p : {"Cancelamento", "Reimpressão", "Leitura X", "Cancelamento"})
            RegistrarAuditoria(QStringLiteral("Lançamentos"), QString::fromUtf8(p), QStringLiteral("Mesa 1"));
        QTemporaryDir dir;
        QSettings prefs(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);

        T_fmDLAuditoria dlg;
        dlg.behaviour()->setPreferences(&prefs);
        dlg.Carregar();
        const QDate today = QDate::currentDate();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Auditoria"));
        QCOMPARE(dlg.dtDe->date(), QDate(today.year(), today.month(), 1));
        QCOMPARE(dlg.tmDe->time(), QTime(0, 0));
        QCOMPARE(dlg.dtAte->date(), today);
        QCOMPARE(dlg.tmAte->time(), QTime(23, 59, 59, 997));
        QVERIFY(!dlg.dtDe->isEnabled());
        dlg.ckDe->setChecked(true);
        QVERIFY(dlg.dtDe->isEnabled() && dlg.tmAte->isEnabled());
        // "(Todos)" first, then each procedure once, by name; all checked.
        const QStringList all{QStringLiteral("(Todos)"), QStringLiteral("Cancelamento"), QStringLiteral("Leitura X"),
                              QStringLiteral("Reimpressão")};
        QCOMPARE(CheckedProcedures(dlg), all);
        // One unchecked: "(Todos)" too; checked again: "(Todos)" again.
        Procedure(dlg, QStringLiteral("Leitura X"))->setCheckState(Qt::Unchecked);
        QVERIFY(!CheckedProcedures(dlg).contains(QStringLiteral("(Todos)")));
        Procedure(dlg, QStringLiteral("Leitura X"))->setCheckState(Qt::Checked);
        QCOMPARE(CheckedProcedures(dlg), all);
        // "(Todos)" unchecks and checks every one.
        Procedure(dlg, QStringLiteral("(Todos)"))->setCheckState(Qt::Unchecked);
        QVERIFY(CheckedProcedures(dlg).isEmpty());
        Procedure(dlg, QStringLiteral("(Todos)"))->setCheckState(Qt::Checked);
        QCOMPARE(CheckedProcedures(dlg), all);

        // OK: the query has the checked procedures as values; the dialog stays open.
        Procedure(dlg, QStringLiteral("Cancelamento"))->setCheckState(Qt::Unchecked);
        dlg.dtDe->setDate(today.addDays(-3));
        dlg.tmDe->setTime(QTime(8, 30, 0));
        TBoundQuery ran;
        int previews = 0;
        dlg.previewer = [&](const TBoundQuery &q, const QString &) {
            ran = q;
            ++previews;
        };
        dlg.show();
        dlg.buOK->click();
        QCOMPARE(previews, 1);
        QVERIFY(dlg.isVisible());
        QVERIFY(ran.params.contains(QStringLiteral("Leitura X")));
        QVERIFY(ran.params.contains(QStringLiteral("Reimpressão")));
        QVERIFY(!ran.params.contains(QStringLiteral("Cancelamento")));
        QVERIFY(!ran.sql.contains(QStringLiteral("Leitura X")));
        auto rows = OpenRows(ran.sql, ran.params);
        QCOMPARE(rows->recordCount(), 2);
        dlg.close();

        // The next opening starts from the choices made.
        T_fmDLAuditoria again;
        again.behaviour()->setPreferences(&prefs);
        again.Carregar();
        QCOMPARE(again.dtDe->date(), today.addDays(-3));
        QCOMPARE(again.tmDe->time(), QTime(8, 30, 0));
        // The end keeps its fraction: rows of the day's last second stay in.
        QCOMPARE(again.tmAte->time(), QTime(23, 59, 59, 997));
        QCOMPARE(CheckedProcedures(again), (QStringList{QStringLiteral("Leitura X"), QStringLiteral("Reimpressão")}));
    }

    // The audit report: a 200-character message over three bands, its first band with the
    // row's columns and the others without; a reason on a band of its own; the counts on a
    // page after the rows, "TOTAL:" on their first line.
    void report_data() { AddEngines(); }
    void report()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditwindows"));
        InstallRecorder();
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("9"), QStringLiteral("CHEFE"), QStringLiteral("chefe"));
        const int computer = AddComputer(QStringLiteral("CAIXA"), QStringLiteral("caixa-host"));
        InsertRecord(QStringLiteral("Conexões"), QStringLiteral("Código;Usuário;Computador;Aplicativo"),
                     {1, QStringLiteral("7"), computer, 1});
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.ConnectionID = 1;
        QString longText;
        for (int i = 0; i < 20; ++i)
            longText += QStringLiteral("palavra%1 ").arg(i, 2, 10, QLatin1Char('0'));
        longText = longText.trimmed();   // 20 x 10 - 1 = 199 characters
        QCOMPARE(T_fmDLAuditoria_RL::MessageLines(longText).size(), 3);
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Reimpressão"), longText);
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento"), QStringLiteral("Mesa 5"),
                           QStringLiteral("CHEFE"), QStringLiteral("cliente desistiu"));
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Reimpressão"), QStringLiteral("Mesa 6"));

        T_fmDLAuditoria_RL report(BuildAuditQuery(db.conn()->dialect(), TAuditFilter()), QStringLiteral("Tudo"));
        QVERIFY(report.Prepare());
        TRecordingCanvas canvas;
        const int pages = report.qrRelatorio().render(canvas);
        QCOMPARE(pages, 2);
        const QList<TCanvasCall> first = canvas.texts(1);
        auto at = [&](const QString &text) {
            for (const TCanvasCall &c : first)
                if (c.text == text)
                    return c;
            return TCanvasCall();
        };
        const QStringList lines = T_fmDLAuditoria_RL::MessageLines(longText);
        for (const QString &l : lines)
            QVERIFY2(at(l).page == 1, qPrintable(l));
        // Three bands, one under the other; the row's columns on the first one only.
        QVERIFY(at(lines[0]).rect.top() < at(lines[1]).rect.top());
        QVERIFY(at(lines[1]).rect.top() < at(lines[2]).rect.top());
        int maria = 0, reimpressao = 0;
        for (const TCanvasCall &c : first) {
            maria += c.text == QStringLiteral("MARIA");
            reimpressao += c.text == QStringLiteral("Reimpressão");
        }
        QCOMPARE(maria, 2);          // the long message's row and "Mesa 6"
        QCOMPARE(reimpressao, 2);
        QCOMPARE(at(lines[0]).rect.top(), at(QStringLiteral("MARIA")).rect.top());
        // The reason on its own band, the authorising user as the row's user.
        QVERIFY(at(QStringLiteral("Motivo: cliente desistiu")).page == 1);
        QVERIFY(at(QStringLiteral("Motivo: cliente desistiu")).rect.top() > at(QStringLiteral("Mesa 5")).rect.top());
        QCOMPARE(at(QStringLiteral("CHEFE")).rect.top(), at(QStringLiteral("Mesa 5")).rect.top());
        // The counts: a page of their own, sorted by user, table and procedure.
        const QList<TCanvasCall> totals = canvas.texts(2);
        QStringList texts;
        for (const TCanvasCall &c : totals)
            texts << c.text.trimmed();
        QVERIFY2(texts.contains(QStringLiteral("TOTAL:")), qPrintable(texts.join(QLatin1Char('|'))));
        const int total = int(texts.indexOf(QStringLiteral("TOTAL:")));
        QCOMPARE(texts.mid(total - 2, 5), (QStringList{QStringLiteral("1"), QStringLiteral("CHEFE"), QStringLiteral("TOTAL:"),
                                                        QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento")}));
        QCOMPARE(texts.mid(total + 3, 4), (QStringList{QStringLiteral("2"), QStringLiteral("MARIA"), QStringLiteral("Lançamentos"),
                                                        QStringLiteral("Reimpressão")}));
        QVERIFY(!texts.contains(QStringLiteral("Mesa 6")));
    }

    // An UPDATE or DELETE of the audit trail typed in the SQL console is refused with the
    // trail's own message, and the row stays as it was.
    void sqlConsoleCannotRewrite_data() { AddEngines(); }
    void sqlConsoleCannotRewrite()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditwindows"));
        RecordingInteraction *ri = InstallRecorder();
        AppState.User.Name = QStringLiteral("ADMIN");
        AppState.User.SA = true;
        AppState.ConnectionID = 1;
        RegistrarAuditoria(QStringLiteral("Lançamentos"), QStringLiteral("Cancelamento"), QStringLiteral("Mesa 1"));
        QTemporaryDir dir;
        QSettings prefs(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        T_fmDLSQL dlg;
        dlg.behaviour()->setPreferences(&prefs);
        for (const QString &statement : {QStringLiteral("UPDATE Auditoria SET Mensagem = 'apagado'"),
                                         QStringLiteral("DELETE FROM Auditoria")}) {
            ri->messages.clear();
            dlg.meSQL->setPlainText(statement);
            dlg.buOK->click();
            QCOMPARE(ri->messages.size(), 1);
            QVERIFY2(ri->messages.first().contains(QStringLiteral("A auditoria não pode ser alterada nem excluída")),
                     qPrintable(ri->messages.first()));
        }
        QCOMPARE(DbToText(QueryValue(QStringLiteral("SELECT Mensagem FROM Auditoria WHERE Local2 = 'Lançamentos'"))),
                 QStringLiteral("Mesa 1"));
    }

    void liveConnections_data() { AddEngines(); }
    void liveConnections()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_auditwindows"));
        InstallRecorder();
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("9"), QStringLiteral("JOÃO"), QStringLiteral("segredo"));
        AppState.User = TUser();
        AppState.User.Name = QStringLiteral("MARIA");
        AppState.User.ID = QStringLiteral("7");
        const int computer = AddComputer(QStringLiteral("CAIXA"), ThisHostName());
        // This run, registered as the program does it.
        AppState.ConnectionID = RegisterConnection(QStringLiteral("7"), computer,
                                                   {QStringLiteral("brenvo"), QStringLiteral("maria"), ThisHostName()});
        // A dead run of JOÃO, and a second live process of his.
        QProcess dead;
        dead.start(QStringLiteral("sleep"), {QStringLiteral("0")});
        QVERIFY(dead.waitForFinished());
        auto addRow = [&](qint64 pid) {
            const QDateTime start = pid > 0 ? ProcessStartTime(pid) : QDateTime::currentDateTime();
            InsertRecord(QStringLiteral("Conexões"),
                         QStringLiteral("DataDaInclusão;Aplicativo;Usuário;Computador;Início;S_Computador;S_Programa;SPID"),
                         {QDateTime::currentDateTime(), 1, QStringLiteral("9"), computer,
                          start.isValid() ? QVariant(start) : QVariant(QDateTime::currentDateTime()), ThisHostName(),
                          QStringLiteral("brenvod"), pid > 0 ? pid : 4242});
            return DbToInt64(QueryValue(QStringLiteral("SELECT MAX(Código) FROM Conexões")));
        };
        addRow(dead.processId());
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (db.sqlite()) {
            other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
            QVERIFY(other.waitForStarted());
            addRow(other.processId());
        } else {
            const qint64 id = addRow(4243);
            // Another session that holds the liveness mark of that row and then waits idle, as
            // a station does (psql reading its commands from a pipe that stays open).
            other.start(QStringLiteral("psql"),
                        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), TestDb::pgHost(), QStringLiteral("-p"),
                         QString::number(TestDb::pgPort()), QStringLiteral("-U"), TestDb::pgUser(), QStringLiteral("-d"),
                         QStringLiteral("brenvo_tst_auditwindows")});
            other.write(QStringLiteral("SELECT pg_advisory_lock(%1);\n").arg(id).toLatin1());
            QVERIFY(other.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(ConnectionAlive(id), 20000);
        }

        T_fmConexoesAtivas w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Conexões Ativas"));
        QStringList messaged;
        w.compose = [&](const QString &user) { messaged << user; };
        w.show();
        QCOMPARE(w.grConexoes->rowCount(), 2);
        // By user name: JOÃO's run first, then this one, which is selected.
        QCOMPARE(w.grConexoes->item(0, T_fmConexoesAtivas::colUsuario)->text(), QStringLiteral("JOÃO"));
        QCOMPARE(w.grConexoes->item(0, T_fmConexoesAtivas::colAplicativo)->text(), QStringLiteral("brenvod"));
        QCOMPARE(w.grConexoes->item(0, T_fmConexoesAtivas::colLink)->text(), QStringLiteral("Enviar mensagem..."));
        QCOMPARE(w.grConexoes->item(1, T_fmConexoesAtivas::colLink)->text(), QStringLiteral("Conexão corrente"));
        QCOMPARE(w.grConexoes->item(1, T_fmConexoesAtivas::colConexao)->text(), ConnectionNumberText(AppState.ConnectionID));
        QCOMPARE(w.grConexoes->currentRow(), 1);
        // A click on the link cell messages JOÃO; on this run's own row nothing happens.
        emit w.grConexoes->cellClicked(0, T_fmConexoesAtivas::colLink);
        emit w.grConexoes->cellDoubleClicked(1, T_fmConexoesAtivas::colUsuario);
        emit w.grConexoes->cellClicked(0, T_fmConexoesAtivas::colUsuario);
        QCOMPARE(messaged, QStringList{QStringLiteral("JOÃO")});
        // The real compose form, with JOÃO as recipient.
        w.compose = nullptr;
        QString recipient;
        QTimer::singleShot(0, this, [&recipient] {
            auto *form = qobject_cast<T_fmDLMensagens_Nova *>(QApplication::activeModalWidget());
            if (form) {
                if (const auto d = form->destinatario())
                    recipient = d->Nome;
                form->reject();
            }
        });
        emit w.grConexoes->cellDoubleClicked(0, T_fmConexoesAtivas::colInicio);
        QCOMPARE(recipient, QStringLiteral("JOÃO"));

        // The process ends: "Atualizar" leaves this run alone.
        other.kill();
        QVERIFY(other.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT((w.buAtualizar->click(), w.grConexoes->rowCount() == 1), 20000);
        QCOMPARE(w.grConexoes->item(0, T_fmConexoesAtivas::colLink)->text(), QStringLiteral("Conexão corrente"));
        QCOMPARE(w.grConexoes->currentRow(), 0);
        w.close();
        CloseOwnConnection(AppState.ConnectionID);
    }
};

QTEST_MAIN(TstAuditWindows)
#include "tst_auditwindows.moc"
