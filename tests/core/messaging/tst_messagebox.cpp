// The message box on SQLite and PostgreSQL: who a message reaches (a user, a group,
// "(Todos)", never the sender, only active users through active memberships), the
// subject required, one announcement per row, read marks written back, deletion on one
// side only, the unread question in singular and plural, the list's sorting and the
// trigger of the check on the main timer.
#include "securityfixture.h"

#include "core/messaging/messagebox.h"
#include "core/messaging/localbus.h"
#include "core/messaging/messenger.h"
#include "core/messaging/sysmessages.h"
#include "core/util/mymessage.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Users: 1 ADMIN, 7 MARIA (the sender), 8 JOAO (his membership of GARCONS removed),
// 9 INATIVO (inactive), 10 PEDRO, 11 REMOVIDO (row removed), 12 CARLOS (a waiter, not a
// user). Groups: 1 ADMINISTRADORES, 3 GARCONS (MARIA, JOAO, INATIVO, PEDRO, REMOVIDO),
// 5 VAZIO (removed; PEDRO).
void Populate()
{
    // Wraps AddPerson with the defaults active, status 0 and user, so each call passes only the
    // values that differ.
    const auto person = [](const QString &code, const QString &name, bool active = true, int status = 0, bool user = true) {
        AddPerson({code, name, QString(), active, status, user});
    };
    person(QStringLiteral("1"), QStringLiteral("ADMIN"));
    person(QStringLiteral("7"), QStringLiteral("MARIA"));
    person(QStringLiteral("8"), QStringLiteral("JOAO"));
    person(QStringLiteral("9"), QStringLiteral("INATIVO"), false);
    person(QStringLiteral("10"), QStringLiteral("PEDRO"));
    person(QStringLiteral("11"), QStringLiteral("REMOVIDO"), true, 1);
    person(QStringLiteral("12"), QStringLiteral("CARLOS"), true, 0, false);
    AddRule(1, QStringLiteral("ADMINISTRADORES"));
    AddRule(3, QStringLiteral("GARCONS"));
    AddRule(5, QStringLiteral("VAZIO"), 1);
    AddMembership(QStringLiteral("1"), 1);
    // CARLOS is given a GARCONS membership too, so the group rows show that a non-user is skipped
    // even when he is a member.
    for (const char *u : {"7", "9", "10", "11", "12"})
        AddMembership(QString::fromLatin1(u), 3);
    // JOAO's membership row is added with status 1.
    AddMembership(QStringLiteral("8"), 3, 1);
    AddMembership(QStringLiteral("10"), 5);
}

// Resets the whole TUser before setting ID and name, so no field from the previous login carries
// over.
void LogInAs(qint64 id, const QString &name)
{
    AppState.User = TUser();
    AppState.User.ID = QString::number(id);
    AppState.User.Name = name;
}

struct Row {
    QString remetente, destinatario, assunto, mensagem;
    int status = -1;
    bool lida = true;
    // Holds only whether DataDaInclusão read back as a valid date time.
    bool datada = false;
};

QList<Row> Rows()
{
    QList<Row> rows;
    TDataSet ds(DefaultConnection());
    ds.setSQL(QStringLiteral("SELECT Remetente, Destinatário, Assunto, Mensagem, Status, Lida, DataDaInclusão FROM Mensagens "
                             "ORDER BY Destinatário"));
    ds.open();
    for (ds.first(); !ds.eof(); ds.next())
        rows << Row{DbToText(ds.value(0)), DbToText(ds.value(1)), DbToText(ds.value(2)), DbToText(ds.value(3)),
                    DbToInt(ds.value(4)), DbToBool(ds.value(5)), DbToDateTime(ds.value(6)).isValid()};
    return rows;
}

// Takes the list by value and sorts the copy. Codes sort as text, so {"1", "10", "8"} stays in
// that order.
QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

class TstMessageBox : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The connection ID 77 set here shows up later as the iParam of each announcement.
        AppState.ConnectionID = 77;
        LogInAs(7, QStringLiteral("MARIA"));
        // Clears any opener left by checkNewMessages, whose lambda captures a local that no longer
        // exists.
        SetMessageBoxOpener(nullptr);
    }
    // Removes the Asking instance installed in checkNewMessages.
    void cleanup() { Interaction::install(nullptr); }

    void sending_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("para");
        QTest::addColumn<QStringList>("recipients");
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString e = QString::fromLatin1(engine);
            QTest::newRow(qPrintable(e + QStringLiteral(" todos"))) << e << kTodos << QStringList{QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("8")};
            QTest::newRow(qPrintable(e + QStringLiteral(" vazio = todos"))) << e << QString() << QStringList{QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("8")};
            // The group reaches only PEDRO: MARIA is the sender, JOAO's membership is removed,
            // INATIVO is inactive, REMOVIDO's row is removed and CARLOS is not a user.
            QTest::newRow(qPrintable(e + QStringLiteral(" grupo"))) << e << QStringLiteral("*GARCONS") << QStringList{QStringLiteral("10")};
            // The name matches in any case: "joao" reaches JOAO.
            QTest::newRow(qPrintable(e + QStringLiteral(" usuario"))) << e << QStringLiteral("joao") << QStringList{QStringLiteral("8")};
            QTest::newRow(qPrintable(e + QStringLiteral(" a si mesmo"))) << e << QStringLiteral("MARIA") << QStringList();
            QTest::newRow(qPrintable(e + QStringLiteral(" inativo"))) << e << QStringLiteral("INATIVO") << QStringList();
            // A removed group reaches no one, even though PEDRO is an active member of it.
            QTest::newRow(qPrintable(e + QStringLiteral(" grupo removido"))) << e << QStringLiteral("*VAZIO") << QStringList();
            QTest::newRow(qPrintable(e + QStringLiteral(" nao usuario"))) << e << QStringLiteral("CARLOS") << QStringList();
        }
    }
    void sending()
    {
        QFETCH(QString, engine);
        QFETCH(QString, para);
        QFETCH(QStringList, recipients);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_mbox_send"));
        Populate();
        QSignalSpy spy(&TSystemMessageHub::instance(), &TSystemMessageHub::systemMessage);
        // A text that would break a pasted statement, with accents and line breaks.
        const QString text = QStringLiteral("Olá, 'pedido' \"urgente\"; DROP TABLE Mensagens; --\r\nSegunda linha: ação");
        // With no recipient, sending must throw before storing a row or announcing anything.
        if (recipients.isEmpty()) {
            try {
                EnviaMensagemPara(para, QStringLiteral("Assunto"), text);
                QFAIL("no recipient, but the message was sent");
            } catch (const EBrenvo &e) {
                QCOMPARE(e.message(), QStringLiteral("Por favor, escolha um destinatário da lista."));
            }
            QCOMPARE(Rows().size(), 0);
            QCOMPARE(spy.count(), 0);
            return;
        }
        // The return value is the number of rows stored, one per recipient.
        QCOMPARE(EnviaMensagemPara(para, QStringLiteral("Cardápio de sábado"), text), int(recipients.size()));
        const QList<Row> rows = Rows();
        QStringList got;
        for (const Row &r : rows) {
            got << r.destinatario;
            QCOMPARE(r.remetente, QStringLiteral("7"));
            QCOMPARE(r.assunto, QStringLiteral("Cardápio de sábado"));
            QCOMPARE(r.mensagem, text);
            QCOMPARE(r.status, 0);
            QVERIFY(!r.lida);
            QVERIFY(r.datada);
        }
        // Rows come back ordered by Destinatário as text, so both sides are sorted before
        // comparing.
        QCOMPARE(Sorted(got), Sorted(recipients));
        // One announcement per row: message 50, this connection, the recipient.
        QStringList announced;
        for (const QList<QVariant> &args : std::as_const(spy)) {
            const TMyMessage m = args.at(0).value<TMyMessage>();
            QCOMPARE(m.iMessage, kMsgNovaMensagem);
            QCOMPARE(m.iParam, 77u);
            announced << m.sParam;
        }
        QCOMPARE(Sorted(announced), Sorted(recipients));
    }

    void recipientListAndSelf_data() { AddEngines(); }
    void recipientListAndSelf()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_mbox_list"));
        Populate();
        QStringList names;
        for (const TDestinatario &d : ListaDeDestinatarios())
            names << d.Nome;
        // The expected list is exactly this, in this order: groups with their "*" prefix, then
        // users. It leaves out MARIA (logged in), INATIVO, REMOVIDO, CARLOS and the removed group
        // VAZIO.
        QCOMPARE(names, (QStringList{QStringLiteral("*ADMINISTRADORES"), QStringLiteral("*GARCONS"), QStringLiteral("ADMIN"),
                                     QStringLiteral("JOAO"), QStringLiteral("PEDRO")}));
        // Users never write to themselves.
        StoreMessage(QStringLiteral("7"), QStringLiteral("Nota"), QStringLiteral("para mim"));
        QCOMPARE(Rows().size(), 0);
        // StoreMessage writes to a single user code directly, without resolving a group.
        StoreMessage(QStringLiteral("10"), QStringLiteral("Nota"), QStringLiteral("para o Pedro"));
        QCOMPARE(Rows().size(), 1);
    }

    void subjectRequired_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("error");
        const QString required = QStringLiteral("Por favor, informe o assunto desta mensagem.");
        for (const char *engine : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString e = QString::fromLatin1(engine);
            QTest::newRow(qPrintable(e + QStringLiteral(" vazio"))) << e << QString() << required;
            // A subject made only of spaces and a tab counts as empty.
            QTest::newRow(qPrintable(e + QStringLiteral(" brancos"))) << e << QStringLiteral(" \t ") << required;
            QTest::newRow(qPrintable(e + QStringLiteral(" longo"))) << e << QString(kMaxAssunto + 1, QLatin1Char('x'))
                                                                   << QStringLiteral("Por favor, informe um assunto de até 120 caracteres.");
        }
    }
    void subjectRequired()
    {
        QFETCH(QString, engine);
        QFETCH(QString, subject);
        QFETCH(QString, error);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_mbox_subj"));
        Populate();
        QSignalSpy spy(&TSystemMessageHub::instance(), &TSystemMessageHub::systemMessage);
        for (const QString &para : {kTodos, QStringLiteral("PEDRO")}) {
            try {
                EnviaMensagemPara(para, subject, QStringLiteral("texto"));
                QFAIL("sent without a valid subject");
            } catch (const EBrenvo &e) {
                QCOMPARE(e.message(), error);
            }
        }
        try {
            StoreMessage(QStringLiteral("10"), subject, QStringLiteral("texto"));
            QFAIL("stored without a valid subject");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), error);
        }
        QCOMPARE(Rows().size(), 0);
        QCOMPARE(spy.count(), 0);
    }

    void readMarksAndDeletionPerSide_data() { AddEngines(); }
    void readMarksAndDeletionPerSide()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_mbox_box"));
        Populate();
        StoreMessage(QStringLiteral("10"), QStringLiteral("Primeira"), QStringLiteral("um"));
        // The short wait gives the second message a later DataDaInclusão, so "newest first" has
        // one possible order.
        QTest::qWait(5);
        // The 600-character body is longer than the preview, so PreviaDaMensagem must cut it to
        // kPreviaDaMensagem characters.
        StoreMessage(QStringLiteral("10"), QStringLiteral("Segunda"), QString(600, QLatin1Char('z')));

        LogInAs(10, QStringLiteral("PEDRO"));
        QList<TMensagem> in = CarregaMensagens(TLadoDaCaixa::Recebidas);
        QCOMPARE(in.size(), 2);
        QCOMPARE(in.at(0).Assunto, QStringLiteral("Segunda"));   // newest first
        QCOMPARE(in.at(0).Usuario, QStringLiteral("MARIA"));
        QCOMPARE(PreviaDaMensagem(in.at(0).Mensagem).size(), kPreviaDaMensagem);
        QVERIFY(!TextoDoMomento(in.at(0).Inclusao).isEmpty());
        // The codes are kept so messages can be addressed after each reload, whatever order it
        // returns.
        const qint64 segunda = in.at(0).Codigo, primeira = in.at(1).Codigo;
        QCOMPARE(ContaMensagensNaoLidas(), 2);
        // PEDRO sent nothing, so his Enviadas is empty.
        QVERIFY(CarregaMensagens(TLadoDaCaixa::Enviadas).isEmpty());

        // Ticked, then unticked again: the check counts it once more.
        QCOMPARE(GravaLidas({{primeira, true}}), 1);
        QCOMPARE(ContaMensagensNaoLidas(), 1);
        // The first message sits at index 1 because the list is newest first.
        QVERIFY(CarregaMensagens(TLadoDaCaixa::Recebidas).at(1).Lida);
        QCOMPARE(GravaLidas({{primeira, false}}), 1);
        QCOMPARE(ContaMensagensNaoLidas(), 2);

        // Deleted by the recipient: gone from his Recebidas, still in the sender's Enviadas.
        QCOMPARE(ExcluiMensagens(TLadoDaCaixa::Recebidas, {primeira}), 1);
        in = CarregaMensagens(TLadoDaCaixa::Recebidas);
        QCOMPARE(in.size(), 1);
        QCOMPARE(in.at(0).Codigo, segunda);
        QCOMPARE(ContaMensagensNaoLidas(), 1);

        LogInAs(7, QStringLiteral("MARIA"));
        QList<TMensagem> out = CarregaMensagens(TLadoDaCaixa::Enviadas);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).Usuario, QStringLiteral("PEDRO"));
        // The sender neither marks the recipient's messages read nor deletes them for him.
        QCOMPARE(GravaLidas({{segunda, true}}), 0);
        QCOMPARE(ExcluiMensagens(TLadoDaCaixa::Recebidas, {segunda}), 0);
        // She can delete on her own side, Enviadas, which removes it from her list only.
        QCOMPARE(ExcluiMensagens(TLadoDaCaixa::Enviadas, {segunda}), 1);
        out = CarregaMensagens(TLadoDaCaixa::Enviadas);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.at(0).Codigo, primeira);
        try {
            // An empty selection throws instead of returning 0.
            ExcluiMensagens(TLadoDaCaixa::Enviadas, {});
            QFAIL("deleted with no message selected");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), QStringLiteral("Por favor, selecione a mensagem a ser excluída."));
        }

        LogInAs(10, QStringLiteral("PEDRO"));
        in = CarregaMensagens(TLadoDaCaixa::Recebidas);
        QCOMPARE(in.size(), 1);
        QCOMPARE(in.at(0).Codigo, segunda);
        // After MARIA's mark and deletion attempts, PEDRO still has the second message, and it is
        // still unread.
        QVERIFY(!in.at(0).Lida);
    }

    void unreadQuestion_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("singular") << qint64(1)
                                  << QStringLiteral("Existe 1 mensagem não lida em sua caixa de mensagens.\r\n\r\nVocê quer vê-la agora?");
        QTest::newRow("plural") << qint64(3)
                                << QStringLiteral("Existem 3 mensagens não lidas em sua caixa de mensagens.\r\n\r\nVocê quer vê-las agora?");
        // Counts are written with a dot as the thousands separator: 1500 becomes "1.500".
        QTest::newRow("milhares") << qint64(1500)
                                  << QStringLiteral("Existem 1.500 mensagens não lidas em sua caixa de mensagens.\r\n\r\nVocê quer vê-las agora?");
    }
    void unreadQuestion()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(PerguntaDeMensagensNaoLidas(count), text);
    }

    void checkNewMessages_data() { AddEngines(); }
    void checkNewMessages()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SchemaDb db(engine, QStringLiteral("h10_mbox_check"));
        Populate();
        struct Asking : Interaction {
            QStringList asked;
            QList<bool> defaults;
            bool answer = true;
            void message(const QString &, Icon) override {}
            bool question(const QString &text, bool defaultYes) override
            {
                asked << text;
                defaults << defaultYes;
                return answer;
            }
        };
        // Ownership passes to Interaction::install. ui stays usable until cleanup installs
        // nullptr.
        auto owned = std::make_unique<Asking>();
        Asking *ui = owned.get();
        Interaction::install(std::move(owned));
        int opened = 0;
        SetMessageBoxOpener([&opened] { ++opened; });

        LogInAs(10, QStringLiteral("PEDRO"));
        // With nothing unread, the check asks no question and returns false.
        QVERIFY(!CheckNewMessages());
        QVERIFY(ui->asked.isEmpty());

        LogInAs(7, QStringLiteral("MARIA"));
        StoreMessage(QStringLiteral("10"), QStringLiteral("Uma"), QStringLiteral("texto"));
        LogInAs(10, QStringLiteral("PEDRO"));
        // One unread message: the question is asked with yes as the default. Answering yes calls
        // the opener once, and the check returns true.
        QVERIFY(CheckNewMessages());
        QCOMPARE(ui->asked.value(0), PerguntaDeMensagensNaoLidas(1));
        QCOMPARE(ui->defaults.value(0), true);
        QCOMPARE(opened, 1);

        LogInAs(7, QStringLiteral("MARIA"));
        EnviaMensagemPara(QStringLiteral("*GARCONS"), QStringLiteral("Duas"), QStringLiteral("texto"));
        EnviaMensagemPara(kTodos, QStringLiteral("Três"), QStringLiteral("texto"));
        LogInAs(10, QStringLiteral("PEDRO"));
        ui->answer = false;
        // Answering no makes the check return false, and the opener is not called again.
        QVERIFY(!CheckNewMessages());
        QCOMPARE(ui->asked.value(1), PerguntaDeMensagensNaoLidas(3));
        QCOMPARE(opened, 1);
    }

    void sorting()
    {
        auto m = [](qint64 code, const QString &user, const QString &subject, int day, bool read) {
            TMensagem x;
            x.Codigo = code;
            x.Usuario = user;
            x.Assunto = subject;
            x.Mensagem = subject;
            // The days are 9, 10 and 2 of March, all at the same hour.
            x.Inclusao = QDateTime(QDate(2024, 3, day), QTime(10, 0));
            x.Lida = read;
            return x;
        };
        const QList<TMensagem> base{m(1, QStringLiteral("pedro"), QStringLiteral("b"), 9, true),
                                    m(2, QStringLiteral("Ana"), QStringLiteral("C"), 10, false),
                                    m(3, QStringLiteral("MARIA"), QStringLiteral("a"), 2, true)};
        auto codes = [&](int column, bool asc) {
            QList<TMensagem> l = base;
            OrdenaMensagens(l, column, asc);
            QList<qint64> c;
            for (const TMensagem &x : l)
                c << x.Codigo;
            return c;
        };
        // Users compare regardless of case: Ana, MARIA, pedro gives 2, 3, 1.
        QCOMPARE(codes(ccUsuario, true), (QList<qint64>{2, 3, 1}));
        // Subjects also ignore case: a, b, C gives 3, 1, 2.
        QCOMPARE(codes(ccAssunto, true), (QList<qint64>{3, 1, 2}));
        // Dates compare as dates, not as their "dd/mm/yyyy" text (10/03 after 09/03 and 02/03).
        QCOMPARE(codes(ccEm, true), (QList<qint64>{3, 1, 2}));
        QCOMPARE(codes(ccEm, false), (QList<qint64>{2, 1, 3}));
        // Ascending by Lida puts the unread message 2 first, then the read ones, 1 before 3.
        QCOMPARE(codes(ccLida, true), (QList<qint64>{2, 1, 3}));
    }

    void newMessageWatch()
    {
        // A local hub keeps these announcements away from the shared TSystemMessageHub instance.
        TSystemMessageHub hub;
        TNewMessageWatch watch(&hub);
        int checks = 0;
        watch.setCheck([&checks] { ++checks; });
        AppState.ConnectionID = 77;
        LogInAs(10, QStringLiteral("PEDRO"));
        // About three seconds after start; a tick inside a transaction does not count.
        QVERIFY(!watch.tick(false));
        QVERIFY(!watch.tick(true));
        // Counting only the ticks outside a transaction, the third one fires the check and returns
        // true. Later ticks stay false until an announcement arrives.
        QVERIFY(!watch.tick(false));
        QVERIFY(watch.tick(false));
        QCOMPARE(checks, 1);
        QVERIFY(!watch.tick(false));
        // Announcements: for another user, or from this very connection, change nothing.
        hub.AvisaJanelas(nullptr, kMsgNovaMensagem, 78, false, QString(), 0, QStringLiteral("9"));
        hub.AvisaJanelas(nullptr, kMsgNovaMensagem, 77, false, QString(), 0, QStringLiteral("10"));
        // Four quiet ticks show that neither announcement scheduled a check.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!watch.tick(false));
        QCOMPARE(checks, 1);
        // For this user from another connection: the check runs three ticks later.
        hub.AvisaJanelas(nullptr, kMsgNovaMensagem, 78, false, QString(), 0, QStringLiteral("10"));
        QCOMPARE(watch.tag(), 0);
        QVERIFY(!watch.tick(false));
        QVERIFY(!watch.tick(false));
        // The third tick after the announcement runs the check, which brings checks to 2.
        QVERIFY(watch.tick(false));
        QCOMPARE(checks, 2);
    }
};

QTEST_GUILESS_MAIN(TstMessageBox)
#include "tst_messagebox.moc"
