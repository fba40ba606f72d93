// The main frame: its status bar, the menu pruned to the user, the close question, the
// unread-message check after a system message 50 from another process and the message
// box it offers (asked after the tick returned), the station messenger it owns, child
// forms, the end without questions, and the error boxes shown after their handler.
#include "securityfixture.h"

#include "core/db/connection.h"
#include "gui/messages/fmdlmensagemnet.h"
#include "gui/messages/fmdlmensagens.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messagebox.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "gui/shell/errorhandler.h"
#include "gui/shell/fmpr.h"
#include "gui/shell/statusbarpr.h"
#include "core/util/cmdline.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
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

void LogIn(const QString &name, bool sa, qint64 id = 1)
{
    AppState.User = TUser();
    AppState.User.ID = QString::number(id);
    AppState.User.Name = name;
    AppState.User.SA = sa;
    AppState.Connected = true;
    AppState.ConnectionID = 10;
    AppState.ProductName = QStringLiteral("Brenvo");
}

// One tick of the frame, then what it asked to run after it (the unread-message check).
void Tick(T_fmPR &f)
{
    f.tmPrincipalTimer();
    QCoreApplication::sendPostedEvents();
}

// An item is in the menu when one of the frame's menus (or the bar) holds it and it shows.
bool InMenu(const T_fmPR &f, const QString &name)
{
    QAction *a = f.item(name);
    return a && a->isVisible() && !a->associatedObjects().isEmpty();
}

quint16 FreePort()
{
    QUdpSocket s;
    return s.bind(QHostAddress::LocalHost, 0) ? s.localPort() : 0;
}

// A messenger on the loopback that reaches the given ports as "every station".
std::unique_ptr<TMessenger> LoopbackMessenger(const QString &computer, quint16 port, const QList<quint16> &all)
{
    auto m = std::make_unique<TMessenger>(computer);
    TMessengerNetwork net;
    net.bindAddress = QHostAddress::LocalHost;
    net.port = port;
    for (quint16 p : all)
        net.broadcastTargets << TMessengerEndpoint{QHostAddress::LocalHost, p};
    m->setNetwork(net);
    m->Activate();
    return m;
}

class TFilho : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int opened = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == kEventoFormularioAberto)
            ++opened;
        return QWidget::event(e);
    }
};

class TFilhoDerivado : public TFilho {
    Q_OBJECT
public:
    using TFilho::TFilho;
};

} // namespace

class TstFmPR : public QObject {
    Q_OBJECT
    Recorder *m_rec = nullptr;
    QTemporaryDir m_runtime;

    std::unique_ptr<T_fmPR> frame()
    {
        auto f = std::make_unique<T_fmPR>();
        f->tmPrincipal()->stop();   // the test ticks by hand
        return f;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QApplication::setApplicationName(QStringLiteral("Brenvo"));
        QApplication::setApplicationVersion(QStringLiteral("1.0"));
        QVERIFY(TSystemMessageHub::instance().startLocalBus(m_runtime.filePath(QStringLiteral("bus"))));
    }
    void init()
    {
        auto r = std::make_unique<Recorder>();
        m_rec = r.get();
        Interaction::install(std::move(r));
        ResetLoginState();
        LogIn(QStringLiteral("ADMIN"), true);
    }
    void cleanupTestCase() { Interaction::install(nullptr); }

    void statusBar()
    {
        auto f = frame();
        TStatusBarPR *sb = f->sbStatus();
        QCOMPARE(sb->panelCount(), 6);
        QCOMPARE(sb->panelWidth(1), 50);
        QCOMPARE(sb->panelWidth(2), 40);
        QCOMPARE(sb->panelWidth(3), 40);
        QCOMPARE(sb->panelWidth(4), 50);
        QCOMPARE(sb->panelWidth(5), 10);
        QCOMPARE(static_cast<QFrame *>(sb->panel(5))->frameStyle(), int(QFrame::NoFrame));

        TEstadoDoTeclado keys;
        f->setKeyboardState([&keys] { return keys; });
        f->tmPrincipalTimer();
        QCOMPARE(sb->text(3), QString());
        QCOMPARE(sb->text(4), QString());
        QCOMPARE(sb->text(0), LinhaDeContato());
        QCOMPARE(sb->tag(), 21);
        keys.capsLock = keys.numLock = true;
        f->tmPrincipalTimer();
        QCOMPARE(sb->text(3), QStringLiteral("CAPS"));
        QCOMPARE(sb->text(4), QStringLiteral("NUM"));
        keys.capsLock = false;
        f->tmPrincipalTimer();
        QCOMPARE(sb->text(3), QString());
        QCOMPARE(sb->text(4), QStringLiteral("NUM"));

        // A hint: shown at once and by the next ticks with its image; an empty one gives
        // the contact line back.
        QStatusTipEvent tip(QStringLiteral("Sai do aplicativo."));
        QApplication::sendEvent(f.get(), &tip);
        QCOMPARE(sb->text(0), QStringLiteral("Sai do aplicativo."));
        f->tmPrincipalTimer();
        QCOMPARE(sb->text(0), QStringLiteral("Sai do aplicativo."));
        QCOMPARE(sb->tag(), 22);
        QVERIFY(f->lastHint().isValid());
        QStatusTipEvent leave{QString()};
        QApplication::sendEvent(f.get(), &leave);
        f->tmPrincipalTimer();
        QCOMPARE(sb->text(0), LinhaDeContato());
        QCOMPARE(sb->tag(), 21);
        // The hint is the QStatusBar's no more: its temporary message stays empty.
        QVERIFY(sb->currentMessage().isEmpty());
    }

    // "Procedimentos" for ADMIN in any case of letters only; the rights govern the rest,
    // and items without their window yet stay disabled.
    void menuOfUser_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("sa");
        QTest::addColumn<bool>("procedimentos");
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QByteArray e(engine);
            QTest::newRow(e + " admin") << QString::fromLatin1(engine) << QStringLiteral("admin") << true << true;
            QTest::newRow(e + " Admin") << QString::fromLatin1(engine) << QStringLiteral("Admin") << true << true;
            QTest::newRow(e + " ADMIN") << QString::fromLatin1(engine) << QStringLiteral("ADMIN") << true << true;
            QTest::newRow(e + " MARIA") << QString::fromLatin1(engine) << QStringLiteral("MARIA") << false << false;
            // An administrator by rule 1 but not named ADMIN: no procedures.
            QTest::newRow(e + " GERENTE") << QString::fromLatin1(engine) << QStringLiteral("GERENTE") << true << false;
        }
    }
    void menuOfUser()
    {
        QFETCH(QString, engine);
        QFETCH(QString, user);
        QFETCH(bool, sa);
        QFETCH(bool, procedimentos);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_fmpr"));
        AddRule(1, QStringLiteral("ADMINISTRADORES"));
        AddRule(3, QStringLiteral("GARCONS"));
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddMembership(QStringLiteral("7"), 3);
        AddRight(3, QStringLiteral("meArqSegPermissoes"));
        AddRight(3, QStringLiteral("meArqSegAudConfiguracoes"));
        LogIn(user, sa, 7);

        auto f = frame();
        QCOMPARE(InMenu(*f, QStringLiteral("meArqProcedimentos")), procedimentos);
        QCOMPARE(InMenu(*f, QStringLiteral("meArqProSQL")), procedimentos);
        // The SQL console is usable exactly where the item is present.
        QCOMPARE(f->item(QStringLiteral("meArqProSQL"))->isEnabled(), procedimentos);
        QCOMPARE(f->item(QStringLiteral("meUsuario"))->text(), user);
        QCOMPARE(f->item(QStringLiteral("meArqEfetuarLogoff"))->text(),
                 QStringLiteral("Efetuar &logoff de ") + user + QStringLiteral("..."));
        QCOMPARE(f->item(QStringLiteral("meAjuSobre"))->text(), QStringLiteral("Sobre o Brenvo..."));
        // No help file: no help item.
        QVERIFY(!InMenu(*f, QStringLiteral("meAjuAjuda")));

        // Always permitted, and working.
        for (const char *name : {"meArqSair", "meArqEfetuarLogoff", "meAjuSobre", "meUsuario"}) {
            QVERIFY2(InMenu(*f, QString::fromLatin1(name)), name);
            QVERIFY2(f->item(QString::fromLatin1(name))->isEnabled(), name);
        }
        // Granted (or administrator) but without its window yet: shown, disabled, says so.
        QAction *conexoes = f->item(QStringLiteral("meArqSegAudConfiguracoes"));
        QVERIFY(InMenu(*f, QStringLiteral("meArqSeguranca")));
        QVERIFY(conexoes->isVisible());
        QVERIFY(!conexoes->isEnabled());
        QCOMPARE(conexoes->toolTip(), TextoNaoDisponivel());
        // The security administration now opens its dialog: granted, it is usable.
        QAction *perm = f->item(QStringLiteral("meArqSegPermissoes"));
        QVERIFY(perm->isVisible());
        QVERIFY(perm->isEnabled());
        QCOMPARE(f->item(QStringLiteral("meArqBackups"))->isVisible(), sa);
        QCOMPARE(f->item(QStringLiteral("meArqConGerais"))->isVisible(), sa);
        // "Configurações" opens its dialog.
        if (sa)
            QVERIFY(f->item(QStringLiteral("meArqConGerais"))->isEnabled());
        // The message box: always permitted, it opens the user's box, one per process.
        QAction *msgs = f->item(QStringLiteral("meArqMensagens"));
        QVERIFY(InMenu(*f, QStringLiteral("meArqMensagens")));
        QVERIFY(msgs->isEnabled());
        msgs->trigger();
        QPointer<T_fmDLMensagens> box = T_fmDLMensagens::instance();
        QVERIFY(box && box->isVisible());
        msgs->trigger();
        QCOMPARE(T_fmDLMensagens::instance(), box.data());
        delete box.data();
        // An item whose window comes later gets its command then, and works.
        int opened = 0;
        f->setMenuCommand(QStringLiteral("meArqSegPermissoes"), [&opened] { ++opened; });
        QVERIFY(perm->isEnabled());
        perm->trigger();
        QCOMPARE(opened, 1);
        // A command for an item the user may not use leaves it unusable.
        f->setMenuCommand(QStringLiteral("meArqBackups"), [&opened] { ++opened; });
        QCOMPARE(f->item(QStringLiteral("meArqBackups"))->isEnabled(), sa);
    }

    void closeQuestion_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no") << QString() << false << true << false;
        QTest::newRow("yes") << QString() << true << true << true;
        QTest::newRow("/d") << QStringLiteral("/d") << false << false << true;
        QTest::newRow("/Depurar") << QStringLiteral("/Depurar") << false << false << true;
        QTest::newRow("/x") << QStringLiteral("/x") << false << true << false;
    }
    void closeQuestion()
    {
        QFETCH(QString, argument);
        QFETCH(bool, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closes);
        AppState.Debug = CommandLine::parse(argument.isEmpty() ? QStringList() : QStringList{argument}).debug;
        auto f = frame();
        QSignalSpy closed(f.get(), &T_fmPR::closed);
        f->show();
        m_rec->answers = {answer};
        QCOMPARE(f->close(), closes);
        QCOMPARE(m_rec->questions,
                 asked ? QStringList{QStringLiteral("Você realmente deseja encerrar o aplicativo Brenvo?")} : QStringList());
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(f->isVisible(), !closes);
        AppState.Debug = false;
    }

    // A system message 50 from another process on this computer, through the local bus.
    void newMessageRecheck_data()
    {
        QTest::addColumn<quint32>("connection");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("recheck");
        QTest::newRow("another connection, this user") << quint32(11) << QStringLiteral("7") << true;
        QTest::newRow("this connection") << quint32(10) << QStringLiteral("7") << false;
        QTest::newRow("another user") << quint32(11) << QStringLiteral("8") << false;
        QTest::newRow("another user, longer code") << quint32(11) << QStringLiteral("77") << false;
    }
    void newMessageRecheck()
    {
        QFETCH(quint32, connection);
        QFETCH(QString, user);
        QFETCH(bool, recheck);
        LogIn(QStringLiteral("MARIA"), true, 7);
        auto f = frame();
        int checks = 0;
        f->setUnreadMessageCheck([&checks] { ++checks; });
        QList<TMyMessage> seen;
        f->setOnMessage([&seen](const TMyMessage &m) { seen << m; });
        // The check runs once, after the third tick.
        for (int i = 0; i < 6; ++i) {
            Tick(*f);
            QCOMPARE(checks, i >= 2 ? 1 : 0);
        }

        TLocalBus other(m_runtime.filePath(QStringLiteral("bus")));
        QVERIFY(other.start());
        TMyMessage m;
        m.iMessage = kMsgNovaMensagem;
        m.iParam = connection;
        m.sParam = user;
        QVERIFY(other.send(m, QStringLiteral("T_fm")) >= 1);
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen.first().iMessage, kMsgNovaMensagem);
        QCOMPARE(f->messageTicks(), recheck ? 0 : 3);
        Tick(*f);
        Tick(*f);
        QCOMPARE(checks, 1);
        Tick(*f);
        QCOMPARE(checks, recheck ? 2 : 1);
        Tick(*f);
        QCOMPARE(checks, recheck ? 2 : 1);
    }

    // Without a check of its own the frame runs the message box's: on the third tick
    // the question, whose Yes opens the box over the frame; a tick inside a transaction
    // does not count.
    void unreadMessagesOpenTheBox_data() { AddEngines(); }
    void unreadMessagesOpenTheBox()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("brenvo_tst_fmpr"));
        AddUser(QStringLiteral("7"), QStringLiteral("MARIA"), QStringLiteral("segredo"));
        AddUser(QStringLiteral("8"), QStringLiteral("JOSE"), QStringLiteral("segredo"));
        LogIn(QStringLiteral("MARIA"), false, 7);
        QCOMPARE(EnviaMensagemPara(QStringLiteral("JOSE"), QStringLiteral("Mesa 5"), QStringLiteral("Trocar a toalha")), 1);
        LogIn(QStringLiteral("JOSE"), false, 8);

        auto f = frame();
        m_rec->answers = {true};
        DefaultConnection()->beginTrans();
        for (int i = 0; i < 4; ++i)
            Tick(*f);
        QCOMPARE(f->messageTicks(), 0);
        DefaultConnection()->commitTrans();
        Tick(*f);
        Tick(*f);
        QVERIFY(m_rec->questions.isEmpty());
        QVERIFY(!T_fmDLMensagens::instance());
        // The third tick asks for the check; the question comes after the tick returned.
        f->tmPrincipalTimer();
        QVERIFY(m_rec->questions.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_rec->questions, QStringList{PerguntaDeMensagensNaoLidas(1)});
        QPointer<T_fmDLMensagens> box = T_fmDLMensagens::instance();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->parentWidget(), f.get());
        QCOMPARE(box->mensagens().size(), 1);
        QCOMPARE(box->mensagens().first().Assunto, QStringLiteral("Mesa 5"));
        delete box.data();
    }

    // The frame's messenger is the process's: the hub broadcasts through it, texts from
    // other stations are shown as plain text, "Mensagem via rede" lists the stations
    // online, and the frame's end takes the station offline.
    void messengerOfTheFrame()
    {
        const quint16 pa = FreePort(), pb = FreePort();
        QVERIFY(pa && pb && pa != pb);
        std::unique_ptr<TMessenger> other = LoopbackMessenger(QStringLiteral("BAR"), pb, {pa, pb});
        QVERIFY(other->isActive());
        T_fmPR::SetMessengerStarter([pa, pb] {
            auto m = LoopbackMessenger(QStringLiteral("CAIXA"), pa, {pa, pb});
            TSystemMessageHub::instance().setMessenger(m.get());
            return m;
        });
        auto f = frame();
        T_fmPR::SetMessengerStarter({});
        QVERIFY(f->msMensagens());
        QCOMPARE(TSystemMessageHub::instance().messenger(), f->msMensagens());
        QTRY_VERIFY(other->userList().contains(QStringLiteral("CAIXA")));
        QTRY_VERIFY(f->msMensagens()->userList().contains(QStringLiteral("BAR")));

        other->SendLine(QStringLiteral("CAIXA"), QStringLiteral("<b>Mesa 5</b> quer a conta"));
        QMessageBox *shown = nullptr;
        QTRY_VERIFY((shown = f->findChild<QMessageBox *>(QStringLiteral("mbMensagemNET"))));
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        QCOMPARE(shown->text(), QStringLiteral("<b>Mesa 5</b> quer a conta"));
        delete shown;

        QStringList listed;
        QTimer::singleShot(0, this, [&listed] {
            if (auto *d = qobject_cast<T_fmDLMensagemNET *>(QApplication::activeModalWidget())) {
                listed = d->computadores();
                d->reject();
            }
        });
        f->meNetSendClick();
        QCOMPARE(listed, QStringList{QStringLiteral("BAR")});

        f.reset();
        QVERIFY(!TSystemMessageHub::instance().messenger());
        QTRY_VERIFY(!other->userList().contains(QStringLiteral("CAIXA")));
    }

    // No menu item shows a tooltip that only repeats its caption.
    void noTooltipRepeatsItsCaption()
    {
        auto f = frame();
        f->setMenuCommand(QStringLiteral("meArqSegPermissoes"), [] {});
        int seen = 0, tips = 0;
        for (QMenu *menu : f->findChildren<QMenu *>()) {
            if (!menu->toolTipsVisible())
                continue;
            for (QAction *a : menu->actions()) {
                if (a->isSeparator() || !a->isVisible())
                    continue;
                const QRect r = menu->actionGeometry(a);
                QHelpEvent help(QEvent::ToolTip, r.center(), menu->mapToGlobal(r.center()));
                QApplication::sendEvent(menu, &help);
                const QString caption = QString(a->text()).remove(QLatin1Char('&'));
                if (QToolTip::isVisible()) {
                    QVERIFY2(QToolTip::text() != caption, qPrintable(a->objectName()));
                    ++tips;
                }
                QToolTip::hideText();
                ++seen;
            }
        }
        QVERIFY(seen > 10);
        QVERIFY(tips > 0);   // the items not available yet say so
    }

    // An error met inside a timer's handler comes up after the handler returned; one whose
    // box is open or waiting is not shown again; boxes come one at a time.
    void errorBoxesAfterTheHandler()
    {
        struct Nested : Interaction {
            QStringList shown;
            int depth = 0, maxDepth = 0;
            void message(const QString &text, Icon) override
            {
                shown << text;
                maxDepth = std::max(maxDepth, ++depth);
                if (text == QLatin1String("A")) {
                    // While A is open: A again and a new one; the box's own loop runs.
                    TratarExcecaoDepois(QStringLiteral("A"));
                    TratarExcecaoDepois(QStringLiteral("C"));
                    QCoreApplication::processEvents();
                }
                --depth;
            }
            bool question(const QString &, bool d) override { return d; }
        };
        auto owned = std::make_unique<Nested>();
        Nested *ui = owned.get();
        Interaction::install(std::move(owned));
        QTimer timer;
        timer.setSingleShot(true);
        int shownInside = -1;
        connect(&timer, &QTimer::timeout, this, [&] {
            TratarExcecaoDepois(QStringLiteral("A"));
            TratarExcecaoDepois(QStringLiteral("B"));
            TratarExcecaoDepois(QStringLiteral("A"));
            shownInside = int(ui->shown.size());
        });
        timer.start(0);
        QTRY_COMPARE(ui->shown, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        QCOMPARE(shownInside, 0);
        QCOMPARE(ui->maxDepth, 1);
        QCOMPARE(WaitingErrorCount(), 0);
    }

    // EndSession: an open dialog is answered No, then the frame closes without its
    // question, once the handler that opened the dialog returned.
    void endSessionWithoutQuestions()
    {
        auto f = frame();
        QSignalSpy closed(f.get(), &T_fmPR::closed);
        f->show();
        bool returned = false;
        int closedWhileOpen = -1;
        QTimer::singleShot(0, f.get(), [&] {
            QDialog d(f.get());
            d.setModal(true);
            QTimer::singleShot(50, f.get(), [&f] { f->EndSession(); });
            d.exec();
            closedWhileOpen = int(closed.count());
            returned = true;
        });
        QTRY_VERIFY(returned);
        QCOMPARE(closedWhileOpen, 0);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(m_rec->questions.isEmpty());
        QVERIFY(!f->isVisible());
    }

    void childForms()
    {
        auto f = frame();
        f->show();
        QVERIFY(!f->item(QStringLiteral("meJanFecharTodas"))->isEnabled());
        TFilho *a = nullptr;
        f->CreateChildForm(a);
        QVERIFY(a);
        QCOMPARE(a->opened, 1);
        a->setWindowTitle(QStringLiteral("Mensagens"));
        QVERIFY(f->item(QStringLiteral("meJanFecharTodas"))->isEnabled());
        QVERIFY(!f->item(QStringLiteral("meJanProximaJanela"))->isEnabled());

        // The open one is brought forward, also for a derived class already open.
        TFilho *again = nullptr;
        f->CreateChildForm(again);
        QCOMPARE(again, a);
        QCOMPARE(f->childForms().size(), 1);
        QCOMPARE(a->opened, 1);
        TFilhoDerivado *derived = nullptr;
        f->CreateChildForm(derived);
        QVERIFY(derived && derived != a);
        TFilho *base = nullptr;
        f->CreateChildForm(base);
        QVERIFY(base == a || base == derived);
        QCOMPARE(f->childForms().size(), 2);
        // A new one when asked.
        TFilho *second = nullptr;
        f->CreateChildForm(second, true);
        QVERIFY(second && second != a && second != derived);
        QCOMPARE(f->childForms().size(), 3);
        QVERIFY(f->item(QStringLiteral("meJanProximaJanela"))->isEnabled());

        // The window list names the children.
        QMenu *janelas = f->item(QStringLiteral("meJanelas"))->menu();
        emit janelas->aboutToShow();
        QStringList entries;
        for (QAction *act : janelas->actions())
            if (act->text().startsWith(QLatin1Char('&')))
                entries << act->text();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.first(), QStringLiteral("&1 Mensagens"));

        // "Fechar todas" closes every child.
        f->item(QStringLiteral("meJanFecharTodas"))->trigger();
        QTRY_COMPARE(f->childForms().size(), 0);
        QTRY_VERIFY(!f->item(QStringLiteral("meJanFecharTodas"))->isEnabled());
        RemoveMenuItemDisablesBranch(*f);
    }

private:
    // RemoveMenuItem takes an item and everything below it out of use.
    void RemoveMenuItemDisablesBranch(T_fmPR &f)
    {
        QAction *seg = f.item(QStringLiteral("meArqSeguranca"));
        QAction *perm = f.item(QStringLiteral("meArqSegPermissoes"));
        T_fmPR::RemoveMenuItem(seg);
        QVERIFY(!seg->isEnabled());
        QVERIFY(!perm->isEnabled());
        QVERIFY(!f.item(QStringLiteral("meArquivo"))->menu()->actions().contains(seg));
    }
};

QTEST_MAIN(TstFmPR)
#include "tst_fmpr.moc"
