// The e-mail queue and its worker: queueing with and without an attachment, the HTML
// wrapper, the column limits, an insert a trigger cancels, the sender settings with the
// encrypted password, and delivery to a real local SMTP server (what arrived, a refusing
// server retried, two workers sending each row once).
#include "recordinginteraction.h"
#include "smtpsink.h"
#include "schemadb.h"
#include "testsupport.h"

#include "core/db/appstate.h"
#include "core/mail/emailqueue.h"
#include "core/mail/maildelivery.h"
#include "core/records/config.h"
#include "core/security/secretbox.h"
#include "core/util/caches.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kPg = QStringLiteral("tst_mail");

// A synchronised database with computer 0, a work folder and an installation key.
class MailDb {
public:
    // Computer 0 is inserted because settingsRoundTrip writes its configuration under computer 0.
    // The work folder becomes the network folder, and a fresh installation key is created inside
    // it.
    explicit MailDb(const QString &engine) : db(engine, kPg)
    {
        ReleaseAllCaches();
        ExecSQL(db.conn(), QStringLiteral("INSERT INTO Computadores (Código, Descrição) VALUES (0, 'GLOBAL')"), 0);
        AppState.NetFileDir = work.path() + QLatin1Char('/');
        SetInstallationKeyPath(work.filePath(QStringLiteral("brenvo.key")));
        CreateInstallationKey(InstallationKeyPath());
    }
    // Undoes the constructor's global settings, so the next test cannot pick up this test's key
    // path, folder or cached values.
    ~MailDb()
    {
        SetInstallationKeyPath(QString());
        AppState.NetFileDir.clear();
        ReleaseAllCaches();
    }
    // Tests index the result by position: 0 Status, 1 Remetente, 2 URL_Anexo, 3 Assunto, 4
    // Destinatarios, 5 Mensagem, 6 Tentativas, 7 Erro, 8 PróximaTentativa.
    QVariantList row(qint64 code)
    {
        return QueryValues(QStringLiteral("SELECT Status, Remetente, URL_Anexo, Assunto, Destinatarios, Mensagem, "
                                          "Tentativas, Erro, PróximaTentativa FROM eMails WHERE Código = ?"),
                           {code})
            .toList();
    }
    // The where text is appended to the SQL as it is; the default 1 = 1 counts every row.
    int count(const QString &where = QStringLiteral("1 = 1"))
    {
        return QueryValue(QStringLiteral("SELECT COUNT(*) FROM eMails WHERE ") + where).toInt();
    }
    QStringList attachments() const
    {
        return QDir(EmailAttachmentFolder()).entryList(QDir::Files, QDir::Name);
    }
    // work is declared before db, so it is built first and removed last, after the database object
    // is gone.
    QTemporaryDir work;
    SchemaDb db;
};

// The name mixes quotes with a non-ASCII letter, and the password holds @, ; and a quote. These
// are the characters the tests check in the stored settings text and in the From header. The
// account and password are the same login that deliveryArrives gives the sink.
TEMail_Sender senderTo(quint16 port, bool auth = false)
{
    TEMail_Sender s;
    s.Valido = true;
    s.Remetente_Nome = QStringLiteral("Cantina São \"Bento\"");
    s.Remetente_Email = QStringLiteral("caixa@cantina.test");
    s.Servidor_SMTP = QStringLiteral("127.0.0.1");
    s.Servidor_SMTPPorta = port;
    s.Servidor_Conta = QStringLiteral("caixa");
    s.Servidor_Senha = QStringLiteral("s3nh@;\"x");
    s.Servidor_Autenticar = auth;
    s.security = esStartTlsWhenOffered;
    return s;
}

// Binary filler of 5009 bytes: the PDF header, then 5000 bytes that run through every value 0–255
// because 37 is odd. deliveryArrives compares the decoded attachment with it byte for byte.
QByteArray pdfBytes()
{
    QByteArray b("%PDF-1.4\n");
    for (int i = 0; i < 5000; ++i)
        b.append(char(i * 37 % 256));
    return b;
}

} // namespace

class TstMail : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function, so the recording interaction and the shorter retry delays
    // that two tests install do not carry into the next test.
    void cleanup()
    {
        Interaction::install(nullptr);
        TMailDelivery::setRetryDelays({});
    }

    // ---- queue ----

    void queueWithAndWithoutAttachment_data() { AddEngines(); }
    void queueWithAndWithoutAttachment()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        MailDb f(engine);
        const QString source = f.work.filePath(QStringLiteral("relatorio.pdf"));
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(pdfBytes());
        out.close();

        TEMail_Sender s = senderTo(25);
        QString result;
        // Two reports within one second never share a file.
        QVERIFY(GravaEmail(s, QStringLiteral("a@x.test, b@x.test"), QStringLiteral("Relatório: <Vendas>"), false, true,
                           source, result, EmailBodyFromLines({QStringLiteral("Olá & até")})));
        QCOMPARE(result, QStringLiteral("e-Mail gravado com sucesso."));
        QVERIFY(GravaEmail(s, QStringLiteral("a@x.test"), QStringLiteral("Outro"), false, false, source, result,
                           QStringLiteral("x")));
        QVERIFY(GravaEmail(s, QStringLiteral("c@x.test"), QStringLiteral("Sem anexo"), false, false, QString(), result,
                           QStringLiteral("y")));
        // Three rows but only two copies: the row without an attachment makes none, and the two
        // rows sharing one source get separate files.
        QCOMPARE(f.count(), 3);
        QCOMPARE(f.attachments().size(), 2);

        const QVariantList r1 = f.row(1);
        QCOMPARE(r1.at(0).toInt(), 0);
        QCOMPARE(DbToText(r1.at(1)), s.Remetente_Email);
        const QString copy = DbToText(r1.at(2));
        QVERIFY(copy.startsWith(EmailAttachmentFolder() + QLatin1Char('/')));
        QFile c(copy);
        QVERIFY(c.open(QIODevice::ReadOnly));
        QCOMPARE(c.readAll(), pdfBytes());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
        // The copy is readable and writable by its owner only.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(DbToText(r1.at(3)), QStringLiteral("Relatório: <Vendas>"));
        QCOMPARE(DbToText(r1.at(4)), QStringLiteral("a@x.test, b@x.test"));
        // The body is stored already wrapped, with its HTML escaped: "Olá & até" becomes "Olá
        // &amp; até<br>" inside the page titled by the subject.
        QCOMPARE(DbToText(r1.at(5)), EmailHtml(QStringLiteral("Relatório: <Vendas>"), QString(),
                                                QStringLiteral("Olá &amp; até<br>")));
        QVERIFY(DbToText(f.row(2).at(2)) != copy);
        // Without an attachment the path is empty text, not NULL.
        const QVariant none = f.row(3).at(2);
        QVERIFY(!DbIsNull(none));
        QCOMPARE(DbToText(none), QString());
    }

    void wrapperText()
    {
        // The subject goes into the title with <, >, & and " escaped, and every line of the page
        // ends in CRLF except the last.
        QCOMPARE(EmailHtml(QStringLiteral("A <b> & \"c\""), QString(), QStringLiteral("corpo")),
                 QStringLiteral("<html>\r\n<head>\r\n<title>A &lt;b&gt; &amp; &quot;c&quot;</title>\r\n</head>\r\n"
                                "<body style=\"width: 100%; font-family: Tahoma; font-size: medium;\">\r\ncorpo\r\n"
                                "</body>\r\n</html>"));
        QCOMPARE(EmailHtml(QStringLiteral("t"), QStringLiteral("<style>p{}</style>"), QStringLiteral("b"))
                     .split(QStringLiteral("\r\n"))
                     .at(3),
                 QStringLiteral("<style>p{}</style>"));
        // Each line is escaped and followed by <br>, with a newline only between lines, so an
        // empty last line yields a bare <br>.
        QCOMPARE(EmailBodyFromLines({QStringLiteral("um"), QStringLiteral("<script>"), QString()}),
                 QStringLiteral("um<br>\n&lt;script&gt;<br>\n<br>"));
    }

    // A 240-character recipient list is the longest accepted, and 241 is refused with the count in
    // the message. A 130-character subject is cut to 120 rather than refused.
    void limits_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("recipients");
        QTest::addColumn<int>("subject");
        QTest::addColumn<QString>("error");   // empty: queued
        for (const char *e : {TestDb::kSqlite, TestDb::kPostgres}) {
            const QString eng = QString::fromLatin1(e);
            QTest::addRow("%s fits", e) << eng << 240 << 120 << QString();
            QTest::addRow("%s long subject cut", e) << eng << 20 << 130 << QString();
            QTest::addRow("%s recipients too long", e) << eng << 241 << 10 << QStringLiteral("a lista de destinatários tem 241 caracteres; o máximo é 240.");
        }
    }
    void limits()
    {
        QFETCH(QString, engine);
        QFETCH(int, recipients);
        QFETCH(int, subject);
        QFETCH(QString, error);
        BRENVO_REQUIRE_ENGINE(engine);
        MailDb f(engine);
        const QString source = f.work.filePath(QStringLiteral("r.pdf"));
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("%PDF");
        out.close();
        const QString to = QStringLiteral("a@x.test,") + QString(recipients - 9, QLatin1Char('b'));
        // Each ç is two bytes in UTF-8, so 130 of them are 260 bytes; the check below expects the
        // cut at 120 characters, not bytes.
        const QString subj = QString(subject, QChar(0x00E7));
        QString result;
        const QString raised = ErrorOf([&] {
            GravaEmail(senderTo(25), to, subj, false, false, source, result, QStringLiteral("x"));
        });
        if (!error.isEmpty()) {
            QVERIFY2(raised.contains(error), qPrintable(raised));
            // A refused list leaves neither a row nor an attachment copy behind.
            QCOMPARE(f.count(), 0);
            QVERIFY(f.attachments().isEmpty());
            return;
        }
        QCOMPARE(raised, QString());
        const QVariantList r = f.row(1);
        QCOMPARE(DbToText(r.at(4)), to);
        QCOMPARE(DbToText(r.at(3)), subj.left(120));
    }

    void refusedInsert_data() { AddEngines(); }
    void refusedInsert()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        MailDb f(engine);
        // Both triggers drop the insert without raising an error: RAISE(IGNORE) in SQLite, and a
        // BEFORE row trigger returning NULL in PostgreSQL. GravaEmail is expected to notice that
        // no row was stored.
        if (f.db.sqlite()) {
            ExecSQL(f.db.conn(), QStringLiteral("CREATE TRIGGER tr_recusa BEFORE INSERT ON eMails BEGIN SELECT RAISE(IGNORE); END"), 0);
        } else {
            ExecSQL(f.db.conn(), QStringLiteral("CREATE FUNCTION fn_recusa() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$"), 0);
            ExecSQL(f.db.conn(), QStringLiteral("CREATE TRIGGER tr_recusa BEFORE INSERT ON eMails FOR EACH ROW EXECUTE FUNCTION fn_recusa()"), 0);
        }
        const QString source = f.work.filePath(QStringLiteral("r.pdf"));
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("%PDF");
        out.close();
        auto *rec = new RecordingInteraction;
        // install takes ownership. rec stays as a raw pointer for reading the shown messages, and
        // cleanup installs nullptr afterwards.
        Interaction::install(std::unique_ptr<Interaction>(rec));
        QString result;
        QVERIFY(!GravaEmail(senderTo(25), QStringLiteral("a@x.test"), QStringLiteral("Teste"), true, true, source, result,
                            QStringLiteral("x")));
        QCOMPARE(result, QStringLiteral("e-mail send exception."));
        // Exactly one message is shown: the failure reason followed by the sender's details.
        QCOMPARE(rec->messages.size(), 1);
        QVERIFY(rec->messages.first().startsWith(QStringLiteral("O envio do e-mail falhou pelo seguinte motivo: \r\n\r\n"
                                                                "  *e-mail send exception.\r\n\r\nRemetente: ")));
        // With Servidor_Autenticar false, the report marks the account as without authentication.
        QVERIFY(rec->messages.first().contains(QStringLiteral("Conta: caixa (sem autenticação)")));
        QCOMPARE(f.count(), 0);
        QVERIFY(f.attachments().isEmpty());   // the copy went with the row
    }

    // ---- settings ----

    void portFallback_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("port");
        // A missing, non-numeric, zero or above-65535 port falls back to 25; a quoted number is
        // read as a number.
        QTest::newRow("missing") << QString() << 25;
        QTest::newRow("abc") << QStringLiteral("Servidor_SMTP_Porta=\"abc\"") << 25;
        QTest::newRow("zero") << QStringLiteral("Servidor_SMTP_Porta=0") << 25;
        QTest::newRow("too big") << QStringLiteral("Servidor_SMTP_Porta=70000") << 25;
        QTest::newRow("587") << QStringLiteral("Servidor_SMTP_Porta=\"587\"") << 587;
    }
    void portFallback()
    {
        QFETCH(QString, item);
        QFETCH(int, port);
        const TEMail_Sender s = EmailSenderFromConfig(QStringLiteral("Remetente_Email=\"a@b\";Servidor_SMTP=\"smtp.b\";") + item);
        QCOMPARE(int(s.Servidor_SMTPPorta), port);
        QVERIFY(s.Valido);
    }

    void settingsRoundTrip_data() { AddEngines(); }
    void settingsRoundTrip()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        MailDb f(engine);
        // Nothing stored: the presets, not valid, and a message still queues.
        TEMail_Sender s;
        LeRemetenteDeEmail(s);
        QVERIFY(!s.Valido);
        QCOMPARE(s.Remetente_Email, kEmailPresetEmail);
        QCOMPARE(int(s.Servidor_SMTPPorta), 25);
        QString result;
        QVERIFY(GravaEmail(s, QStringLiteral("a@x.test"), QStringLiteral("t"), false, false, QString(), result, QStringLiteral("b")));

        TEMail_Sender w = senderTo(587, true);
        w.Auditoria_Email = QStringLiteral("auditoria@x.test");
        w.eMailEmCache = true;
        w.security = esStartTls;
        const QString stored = EncryptSecret(w.Servidor_Senha);
        WriteConfigText(0, kSecConfiguracoes, QStringLiteral("EMAIL"), EmailConfigText(w, stored));
        const QString text = ReadConfigText(0, kSecConfiguracoes, QStringLiteral("EMAIL"), QString());
        // Quotes inside a quoted value are doubled, so "Bento" is stored as ""Bento"", and the
        // flags are written as 1.
        QVERIFY(text.startsWith(QStringLiteral("Remetente_Nome=\"Cantina São \"\"Bento\"\"\";Remetente_Email=")));
        QVERIFY(!text.contains(QStringLiteral("s3nh@")));   // never in clear
        QVERIFY(text.contains(QStringLiteral(";Servidor_Autenticar=1;Auditoria_Email=\"auditoria@x.test\";eMail_Cache=1;")));
        // Caches are dropped so the second read starts without anything cached by the first.
        ReleaseAllCaches();
        LeRemetenteDeEmail(s);
        QVERIFY(s.Valido);
        QCOMPARE(s.Remetente_Nome, w.Remetente_Nome);
        QCOMPARE(s.Servidor_Senha, w.Servidor_Senha);
        QCOMPARE(int(s.Servidor_SMTPPorta), 587);
        QVERIFY(s.Servidor_Autenticar && s.eMailEmCache);
        QCOMPARE(s.Auditoria_Email, w.Auditoria_Email);
        QCOMPARE(s.security, int(esStartTls));
        QCOMPARE(s.passwordError, QString());

        // The key file is the owner's alone; another installation's key cannot read it.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(InstallationKeyPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QTemporaryDir other;
        // A new key file holds a different key, so the stored password no longer decrypts. It
        // reads back empty, and passwordError gives the reason.
        SetInstallationKeyPath(other.filePath(QStringLiteral("k")));
        QVERIFY(CreateInstallationKey(InstallationKeyPath()));
        QVERIFY(!CreateInstallationKey(InstallationKeyPath()));   // never replaced
        LeRemetenteDeEmail(s);
        QCOMPARE(s.Servidor_Senha, QString());
        QVERIFY(s.passwordError.contains(QStringLiteral("não pode ser decifrada")));
    }

    // ---- delivery ----

    void deliveryArrives_data() { AddEngines(); }
    void deliveryArrives()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // The sink is given the account and password that senderTo sets, and it records the
        // account it received in 1.auth.
        SmtpSink sink(QStringLiteral("accept"), {QStringLiteral("caixa"), QStringLiteral("s3nh@;\"x")});
        REQUIRE_SINK(sink);
        MailDb f(engine);
        const QString source = f.work.filePath(QStringLiteral("relatorio.pdf"));
        QFile out(source);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(pdfBytes());
        out.close();
        const TEMail_Sender s = senderTo(sink.port, true);
        QString result;
        // Recipients queued with "; " are expected as one address per line in 1.rcpt, and joined
        // by ", " in the To header.
        QVERIFY(GravaEmail(s, QStringLiteral("um@x.test; dois@x.test"), QStringLiteral("Relatório de vendas ç"), false,
                           false, source, result, EmailBodyFromLines({QStringLiteral("Segue <anexo>.")})));

        TMailDelivery worker;
        const TMailDelivery::Result r = worker.sendPending(s);
        QCOMPARE(r.sent, 1);
        QCOMPARE(r.failed, 0);
        QCOMPARE(sink.messages(), QStringList{QStringLiteral("1.eml")});
        QCOMPARE(sink.file(QStringLiteral("1.rcpt")), QByteArray("um@x.test\ndois@x.test\n"));
        QCOMPARE(sink.file(QStringLiteral("1.auth")), QByteArray("caixa"));
        // The non-ASCII name and subject are expected as UTF-8 base64 encoded words. parseMessage
        // base64-decodes the attachment part before it is compared with pdfBytes().
        const Received m = parseMessage(sink.file(QStringLiteral("1.eml")));
        QVERIFY2(m.headers.contains("From: =?UTF-8?B?" + QStringLiteral("Cantina São \"Bento\"").toUtf8().toBase64() +
                                    "?= <caixa@cantina.test>"),
                 m.headers.constData());
        QVERIFY(m.headers.contains("To: um@x.test, dois@x.test"));
        QVERIFY(m.headers.contains("Subject: =?UTF-8?B?" + QStringLiteral("Relatório de vendas ç").toUtf8().toBase64() + "?="));
        QVERIFY(m.headers.contains("Message-ID: <"));
        QCOMPARE(m.parts.size(), 2);
        QVERIFY(m.parts.at(0).first.contains("text/html"));
        QVERIFY(QString::fromUtf8(m.parts.at(0).second).contains(QStringLiteral("Segue &lt;anexo&gt;.<br>")));
        QVERIFY(m.parts.at(1).first.contains("application/pdf"));
        QVERIFY(m.parts.at(1).first.contains("filename="));
        QCOMPARE(m.parts.at(1).second, pdfBytes());
        // The sent row's status becomes emEnviado, and the second pass below skips it.
        QCOMPARE(f.row(1).at(0).toInt(), int(emEnviado));

        // Sent rows are not sent again.
        QCOMPARE(worker.sendPending(s).sent, 0);
        QCOMPARE(sink.messages().size(), 1);
    }

    void refusingServerRetries_data() { AddEngines(); }
    void refusingServerRetries()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SmtpSink sink(QStringLiteral("refuse"));
        REQUIRE_SINK(sink);
        MailDb f(engine);
        const TEMail_Sender s = senderTo(sink.port);
        QString result;
        QVERIFY(GravaEmail(s, QStringLiteral("a@x.test"), QStringLiteral("t"), false, false, QString(), result, QStringLiteral("b")));
        // Going by the checks below, the first retry waits 60 s and the second 120 s, attempt 10
        // is held at 600 s, and the third failure is the last.
        TMailDelivery::setRetryDelays({60000, 600000, 3});
        TMailDelivery worker;
        QCOMPARE(worker.sendPending(s).failed, 1);
        QVariantList r = f.row(1);
        QCOMPARE(r.at(0).toInt(), int(emAguardando));
        QCOMPARE(r.at(6).toInt(), 1);
        // The refusing server's 451 reply ends up in the row's Erro column.
        QVERIFY2(DbToText(r.at(7)).contains(QStringLiteral("451")), qPrintable(DbToText(r.at(7))));
        const QDateTime next = DbToDateTime(r.at(8));
        // The comparison uses 50 s rather than 60 s to leave room for the time the pass itself
        // took.
        QVERIFY(next > QDateTime::currentDateTime().addSecs(50));
        // Not due yet: the next pass leaves it alone.
        QCOMPARE(worker.sendPending(s).failed, 0);
        QCOMPARE(f.row(1).at(6).toInt(), 1);
        // The delay grows with each failure; the last allowed failure gives up.
        QCOMPARE(TMailDelivery::retryDelayMs(2), 120000);
        QCOMPARE(TMailDelivery::retryDelayMs(10), 600000);
        for (int attempt = 2; attempt <= 3; ++attempt) {
            // Clearing PróximaTentativa makes the row due at once, so each pass counts as the next
            // attempt without waiting out the delay.
            ExecSQL(f.db.conn(), QStringLiteral("UPDATE eMails SET PróximaTentativa = NULL"), 0);
            QCOMPARE(worker.sendPending(s).failed, 1);
        }
        r = f.row(1);
        // After the third failure the row is given up on rather than retried, and nothing was
        // delivered.
        QCOMPARE(r.at(0).toInt(), int(emDesistido));
        QCOMPARE(r.at(6).toInt(), 3);
        QVERIFY(sink.messages().isEmpty());
        // The password never reaches the row's error.
        QVERIFY(!DbToText(r.at(7)).contains(s.Servidor_Senha));
    }

    void twoWorkersSendEachRowOnce_data() { AddEngines(); }
    void twoWorkersSendEachRowOnce()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        SmtpSink sink(QStringLiteral("accept"));
        REQUIRE_SINK(sink);
        MailDb f(engine);
        const TEMail_Sender s = senderTo(sink.port);
        const int n = 24;
        QString result;
        for (int i = 1; i <= n; ++i)
            QVERIFY(GravaEmail(s, QStringLiteral("a@x.test"), QStringLiteral("msg %1").arg(i), false, false, QString(), result,
                               QStringLiteral("b")));
        const QString cs = f.db.connectionString();
        std::atomic<int> sent{0};
        QStringList errors;
        QMutex errorsMutex;
        // Each thread opens its own connection from the same connection string. Errors are caught
        // inside the thread because an exception escaping a thread function ends the program. They
        // are collected under a mutex, and sent is atomic, since both threads write to them.
        const auto work = [&](int id) {
            try {
                TConnection conn(QStringLiteral("cnWorker%1").arg(id));
                conn.setConnectionString(cs);
                conn.open();
                TMailDelivery worker(&conn);
                for (int pass = 0; pass < 3; ++pass)
                    sent += worker.sendPending(s).sent;
            } catch (const EBrenvo &e) {
                QMutexLocker lock(&errorsMutex);
                errors << e.message();
            }
        };
        std::unique_ptr<QThread> a(QThread::create(work, 1));
        std::unique_ptr<QThread> b(QThread::create(work, 2));
        a->start();
        b->start();
        QVERIFY(a->wait(120000));
        QVERIFY(b->wait(120000));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        // The sent count, the saved files and the distinct subjects all equal 24, which shows no
        // row was sent twice or skipped. Every row also ends with Status 2.
        QCOMPARE(sent.load(), n);
        QCOMPARE(sink.messages().size(), n);
        QSet<QByteArray> subjects;
        for (const QString &m : sink.messages()) {
            const QByteArray h = parseMessage(sink.file(m)).headers;
            // Takes the Subject line up to its LF; parseMessage has already turned CRLF into LF.
            const qsizetype at = h.indexOf("Subject: ");
            subjects.insert(h.mid(at, h.indexOf('\n', at) - at));
        }
        QCOMPARE(subjects.size(), n);
        QCOMPARE(f.count(QStringLiteral("Status = 2")), n);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstMail)
#include "tst_mail.moc"
