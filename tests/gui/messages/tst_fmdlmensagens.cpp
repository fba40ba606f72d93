// The message forms on the offscreen platform: a message written in "Nova mensagem",
// read, ticked and deleted in the recipient's "Mensagens" (and still listed on the
// sender's "Enviadas"), and a "Mensagem via rede" from one station shown by another as
// plain text. Both engines. All three are base forms: Enter moves from field to field,
// the typing rules apply, the list's layout is kept.
#include "securityfixture.h"

#include "gui/messages/fmdlmensagemnet.h"
#include "gui/messages/fmdlmensagens.h"
#include "gui/messages/fmdlmensagensnova.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/util/mymessage.h"
#include "gui/forms/formbehaviour.h"
#include "gui/forms/preferences.h"
#include "gui/guiinteraction.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

namespace {

// Records every text instead of showing it. Each question is answered yes, so confirmations such
// as the delete prompt go ahead.
class Answering : public Interaction {
public:
    QStringList messages;
    QStringList questions;
    void message(const QString &text, Icon) override { messages << text; }
    bool question(const QString &text, bool) override
    {
        questions << text;
        return true;
    }
};

template <typename T>
T *Child(QWidget *w, const char *name)
{
    // A missing widget name stops the whole run with qFatal, instead of failing later on a null
    // pointer.
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("missing child %s", name);
    return c;
}

void LogInAs(qint64 id, const QString &name)
{
    // The user is reset as a whole, so no field of the previous login carries over.
    AppState.User = TUser();
    AppState.User.ID = QString::number(id);
    AppState.User.Name = name;
}

// Types `text` into the focused control, one key press per character.
void Type(const QString &text)
{
    for (const QChar c : text) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        // For ASCII characters the key code is the uppercase character's code and the event text
        // is the character itself. Any other character, such as "ã", goes as Key_unknown carrying
        // its text, so accented letters reach the widget only through the event text.
        const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, focus, key, QString(c), Qt::NoModifier);
    }
}

void Press(Qt::Key key)
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    // Keys go to whichever widget has the focus, so Enter's effect is tested as the form routes
    // it.
    QTest::keyClick(focus, key);
}

void ShowActive(QWidget *w)
{
    w->show();
    w->activateWindow();
    // focusWidget() is only set for the active window; without waiting for activation, Type and
    // Press would find no focus.
    QVERIFY(QTest::qWaitForWindowActive(w));
}

quint16 FreePort()
{
    QUdpSocket s;
    // Binding port 0 lets the system pick a port; the socket closes on return. The result is 0
    // when binding fails, and the caller checks for it.
    return s.bind(QHostAddress::LocalHost, 0) ? s.localPort() : 0;
}

} // namespace

class TstFmDLMensagens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup()
    {
        // Runs after every test: removes the installed Interaction and restores the typing flags
        // that some tests switch on.
        Interaction::install(nullptr);
        ResetTypingFlags();
    }

    void writeReadTickDelete_data() { AddEngines(); }
    void writeReadTickDelete()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_gui_mbox"));
        AddPerson({QStringLiteral("7"), QStringLiteral("MARIA"), QString(), true, 0, true});
        AddPerson({QStringLiteral("10"), QStringLiteral("PEDRO"), QString(), true, 0, true});
        auto owned = std::make_unique<Answering>();
        Answering *ui = owned.get();
        Interaction::install(std::move(owned));
        AppState.ConnectionID = 5;

        // MARIA writes to PEDRO; markup in a message is only text.
        LogInAs(7, QStringLiteral("MARIA"));
        const QString text = QStringLiteral("<b>negrito</b> & <a href=\"x\">link</a>\nsegunda linha");
        {
            T_fmDLMensagens_Nova nova;
            nova.show();
            // A new message starts addressed to kTodos.
            QCOMPARE(Child<QComboBox>(&nova, "cbPara")->currentText(), kTodos);
            Child<QPushButton>(&nova, "buOK")->click();
            QCOMPARE(ui->messages.value(0), QStringLiteral("Por favor, informe o assunto desta mensagem."));
            // With an empty subject, the click only warns and the dialog stays unaccepted.
            QCOMPARE(nova.result(), int(QDialog::Rejected));
            nova.setDestinatario(QStringLiteral("PEDRO"));
            Child<QLineEdit>(&nova, "edAssunto")->setText(QStringLiteral("Reunião"));
            Child<QPlainTextEdit>(&nova, "meMensagem")->setPlainText(text);
            Child<QPushButton>(&nova, "buOK")->click();
            QCOMPARE(nova.result(), int(QDialog::Accepted));
            QCOMPARE(nova.enviadas(), 1);
        }

        // PEDRO reads it: the list and the memo show the text as it was written.
        LogInAs(10, QStringLiteral("PEDRO"));
        {
            T_fmDLMensagens box;
            box.show();
            auto *lv = Child<QTreeWidget>(&box, "lvMensagens");
            QCOMPARE(lv->topLevelItemCount(), 1);
            QTreeWidgetItem *item = lv->topLevelItem(0);
            QCOMPARE(lv->headerItem()->text(1), QStringLiteral("Remetente"));
            QCOMPARE(item->text(1), QStringLiteral("MARIA"));
            QCOMPARE(item->text(2), QStringLiteral("Reunião"));
            QCOMPARE(item->checkState(0), Qt::Unchecked);
            // Markup and the line break come back verbatim, since the memo shows plain text.
            QCOMPARE(Child<QPlainTextEdit>(&box, "meMensagem")->toPlainText(), text);
            // Ticking the "Lida" column marks the message as read, so no unread messages remain
            // after the form closes.
            item->setCheckState(0, Qt::Checked);
            box.close();
        }
        QCOMPARE(ContaMensagensNaoLidas(), 0);

        // Deleted from PEDRO's box ...
        {
            T_fmDLMensagens box;
            box.show();
            auto *lv = Child<QTreeWidget>(&box, "lvMensagens");
            // The tick made in the previous box was stored and is loaded again.
            QCOMPARE(lv->topLevelItem(0)->checkState(0), Qt::Checked);
            lv->topLevelItem(0)->setSelected(true);
            // Asks PerguntaDeExclusao(); Answering says yes, so the row goes and the memo is
            // emptied.
            box.acExcluirExecute();
            QCOMPARE(ui->questions.value(0), PerguntaDeExclusao());
            QCOMPARE(lv->topLevelItemCount(), 0);
            QVERIFY(Child<QPlainTextEdit>(&box, "meMensagem")->toPlainText().isEmpty());
            // A second delete with nothing selected only warns.
            box.acExcluirExecute();
            QCOMPARE(ui->messages.last(), QStringLiteral("Por favor, selecione a mensagem a ser excluída."));
        }
        // ... it stays on MARIA's Enviadas, with its read mark.
        LogInAs(7, QStringLiteral("MARIA"));
        {
            T_fmDLMensagens box;
            box.show();
            // Tab 1 lists sent messages: the second column becomes the recipient, and the read
            // tick is shown but cannot be changed there.
            Child<QTabBar>(&box, "tbAbas")->setCurrentIndex(1);
            auto *lv = Child<QTreeWidget>(&box, "lvMensagens");
            QCOMPARE(lv->headerItem()->text(1), QStringLiteral("Destinatário"));
            QCOMPARE(lv->topLevelItemCount(), 1);
            QCOMPARE(lv->topLevelItem(0)->text(1), QStringLiteral("PEDRO"));
            QCOMPARE(lv->topLevelItem(0)->checkState(0), Qt::Checked);
            QVERIFY(!(lv->topLevelItem(0)->flags() & Qt::ItemIsUserCheckable));
        }
    }

    // "Nova mensagem": Enter goes from "Assunto" to the text (never sends), the typing
    // rules apply, and an empty subject asks, with the warning icon, before Enter leaves it.
    void composeIsABaseForm()
    {
        SchemaDb db(QString::fromLatin1(TestDb::kSqlite), QStringLiteral("h10_gui_mbox"));
        AddPerson({QStringLiteral("7"), QStringLiteral("MARIA"), QString(), true, 0, true});
        auto owned = std::make_unique<Answering>();
        Answering *ui = owned.get();
        Interaction::install(std::move(owned));
        LogInAs(7, QStringLiteral("MARIA"));
        SetTypingFlags({true, true});
        T_fmDLMensagens_Nova nova;
        ShowActive(&nova);
        auto *assunto = Child<QLineEdit>(&nova, "edAssunto");
        auto *memo = Child<QPlainTextEdit>(&nova, "meMensagem");
        assunto->setFocus();
        // With both flags on, typing upper-cases and drops accents: "Reunião às 3" becomes
        // "REUNIAO AS 3".
        Type(QStringLiteral("Reunião às 3"));
        QCOMPARE(assunto->text(), QStringLiteral("REUNIAO AS 3"));
        Press(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), memo);
        // Enter moved the focus but did not close the dialog, so its result is still 0.
        QCOMPARE(nova.result(), 0);
        QVERIFY(nova.isVisible());
        Type(QStringLiteral("ação"));
        // Inside the memo, Enter is not taken as moving to the next field.
        Press(Qt::Key_Return);   // a new line of the text
        Type(QStringLiteral("b"));
        QCOMPARE(memo->toPlainText(), QStringLiteral("ACAO\nB"));
        QVERIFY(ui->messages.isEmpty() && ui->questions.isEmpty());

        // The required subject, asked with the warning icon; No keeps the focus there.
        assunto->clear();
        assunto->setFocus();
        // A real message box is needed to check the icon. The single shot is scheduled before
        // Press because Press blocks in the box's modal loop until a button is clicked.
        Interaction::install(std::make_unique<GuiInteraction>());
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString asked;
        QTimer::singleShot(50, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                icon = box->icon();
                asked = box->text();
                box->button(QMessageBox::No)->click();
            }
        });
        Press(Qt::Key_Return);
        QCOMPARE(asked, QStringLiteral("Perdão, o campo \"Assunto\" deve ser preenchido.\n\nVocê deseja prosseguir?"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(nova.focusWidget(), assunto);
    }

    // "Mensagem via rede": Enter goes from the station to the text, which follows the
    // typing rules.
    void networkFormIsABaseForm()
    {
        Interaction::install(std::make_unique<Answering>());
        LogInAs(7, QStringLiteral("MARIA"));
        SetTypingFlags({true, true});
        // Built with no messenger; only key handling is checked.
        T_fmDLMensagemNET form(nullptr);
        ShowActive(&form);
        auto *cb = Child<QComboBox>(&form, "cbComputador");
        cb->setFocus();
        Press(Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), Child<QPlainTextEdit>(&form, "meMensagem"));
        Type(QStringLiteral("olá"));
        QCOMPARE(Child<QPlainTextEdit>(&form, "meMensagem")->toPlainText(), QStringLiteral("OLA"));
    }

    // "Mensagens": no sort arrow before a column is clicked; the column widths a person
    // gave are there the next time.
    void messageListLayout()
    {
        SchemaDb db(QString::fromLatin1(TestDb::kSqlite), QStringLiteral("h10_gui_mbox"));
        AddPerson({QStringLiteral("7"), QStringLiteral("MARIA"), QString(), true, 0, true});
        Interaction::install(std::make_unique<Answering>());
        LogInAs(7, QStringLiteral("MARIA"));
        QTemporaryDir dir;
        // Preferences go to a temporary directory so the column widths saved on close do not touch
        // real settings; FecharPreferencias closes them at the end.
        QSettings *prefs = AbrirPreferencias(DefaultConnection()->connectionString(), dir.path());
        QVERIFY(prefs);
        {
            T_fmDLMensagens box;
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            auto *lv = Child<QTreeWidget>(&box, "lvMensagens");
            QVERIFY(!lv->header()->isSortIndicatorShown());
            QCOMPARE(lv->headerItem()->text(0), QStringLiteral("Lida"));
            // Emitting the click signal directly is enough to turn the sort arrow on for that
            // column.
            emit lv->header()->sectionClicked(2);
            QVERIFY(lv->header()->isSortIndicatorShown());
            QCOMPARE(lv->header()->sortIndicatorSection(), 2);
            lv->setColumnWidth(1, 133);
            lv->setColumnWidth(2, 222);
            box.close();
        }
        {
            T_fmDLMensagens box;
            auto *lv = Child<QTreeWidget>(&box, "lvMensagens");
            // Before show, the list still has its default width; saved widths are applied only
            // when the form is shown.
            QCOMPARE(lv->columnWidth(2), 190);
            box.show();
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            QCOMPARE(lv->columnWidth(1), 133);
            QCOMPARE(lv->columnWidth(2), 222);
            // Widths are restored, but the sort arrow starts hidden again.
            QVERIFY(!lv->header()->isSortIndicatorShown());
        }
        FecharPreferencias();
    }

    void networkMessageIsPlainText()
    {
        auto owned = std::make_unique<Answering>();
        Answering *ui = owned.get();
        Interaction::install(std::move(owned));
        const quint16 pa = FreePort(), pb = FreePort();
        // Two distinct free ports; a repeated port would leave one messenger unable to bind.
        QVERIFY(pa && pb && pa != pb);
        const QList<TMessengerEndpoint> all{{QHostAddress::LocalHost, pa}, {QHostAddress::LocalHost, pb}};
        TMessenger a(QStringLiteral("CAIXA")), b(QStringLiteral("BAR"));
        // Each messenger binds its own port and broadcasts to both endpoints, which is how each
        // one comes to see the other.
        for (auto [m, port] : {std::pair{&a, pa}, std::pair{&b, pb}}) {
            TMessengerNetwork net;
            net.bindAddress = QHostAddress::LocalHost;
            net.port = port;
            net.broadcastTargets = all;
            m->setNetwork(net);
            m->Activate();
            QVERIFY(m->isActive());
        }
        // Discovery is asynchronous, so this waits until each station lists the other.
        QTRY_VERIFY(a.userList().contains(QStringLiteral("BAR")) && b.userList().contains(QStringLiteral("CAIXA")));
        TMensagemNETReceiver receiver(&b);
        // QPointer turns null if a box is deleted elsewhere, which the check on the first entry
        // relies on.
        QList<QPointer<QMessageBox>> shown;
        connect(&receiver, &TMensagemNETReceiver::mostrada, this, [&shown](QMessageBox *box) { shown << box; });

        T_fmDLMensagemNET form(&a);
        form.show();
        // The list holds only the other station, never the sender itself.
        QCOMPARE(form.computadores(), QStringList{QStringLiteral("BAR")});
        auto *cb = Child<QComboBox>(&form, "cbComputador");
        auto *memo = Child<QPlainTextEdit>(&form, "meMensagem");
        Child<QPushButton>(&form, "buOK")->click();
        QCOMPARE(ui->messages.value(0), QStringLiteral("Por favor, especifique um computador para a mensagem."));
        // Index 1 is "BAR"; a memo holding only whitespace still counts as empty.
        cb->setCurrentIndex(1);
        memo->setPlainText(QStringLiteral("  \n "));
        Child<QPushButton>(&form, "buOK")->click();
        QCOMPARE(ui->messages.value(1), QStringLiteral("Por favor, especifique uma mensagem."));

        const QString text = QStringLiteral("<h1>Mesa 5</h1> pediu a conta\nsem <i>pressa</i>");
        memo->setPlainText(text);
        cb->setCurrentIndex(0);   // "(Todos)": every station listed
        Child<QPushButton>(&form, "buOK")->click();
        QCOMPARE(ui->messages.value(2), QStringLiteral("Mensagem enviada com sucesso."));
        // A successful send reports it and leaves the form open for another message.
        QVERIFY(form.isVisible());
        QTRY_COMPARE(shown.size(), 1);
        QVERIFY(shown.at(0));
        QCOMPARE(shown.at(0)->textFormat(), Qt::PlainText);
        QCOMPARE(shown.at(0)->text(), text);
        QCOMPARE(shown.at(0)->windowTitle(), QStringLiteral("Mensagem de CAIXA"));
        // A system-message broadcast is not a text for the user.
        a.Broadcast(TSystemMessageHub::BroadcastLine(QStringLiteral("CAIXA"), TMyMessage(), QString()));
        a.SendLine(QStringLiteral("BAR"), QStringLiteral("linha simples"));
        QTRY_COMPARE(shown.size(), 2);
        QCOMPARE(shown.at(1)->text(), QStringLiteral("linha simples"));
        // Each box is deleted once; data() is null for one already gone, and deleting null does
        // nothing.
        for (const auto &box : std::as_const(shown))
            delete box.data();
    }
};

QTEST_MAIN(TstFmDLMensagens)
#include "tst_fmdlmensagens.moc"
