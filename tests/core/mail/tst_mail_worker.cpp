// brenvod --mail end to end: --init-db creates the owner-only installation key, the
// account's password stored encrypted with it, and one pass of the worker delivers a
// queued row to a local SMTP server with authentication, never writing the password to
// its log.
#include "smtpsink.h"
#include "testdb.h"
#include "testsupport.h"

#include "core/db/connection.h"
#include "core/db/dataset.h"
#include "core/mail/emailqueue.h"
#include "core/security/secretbox.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kAdminPassword = QStringLiteral("senha-do-admin-9");
const QString kSmtpPassword = QStringLiteral("c0nta;\"smtp\"");

// The path is BRENVO_BIN_DIR, then a slash, then the name. If the variable is unset,
// qEnvironmentVariable returns an empty string and the path becomes "/brenvod".
QString bin(const QString &name) { return qEnvironmentVariable("BRENVO_BIN_DIR") + QLatin1Char('/') + name; }

} // namespace

class TstMailWorker : public QObject {
    Q_OBJECT
private slots:
    // Clears the installation key path set during the test, so later tests in this process do not
    // encrypt with a key file that QTemporaryDir deletes when the test ends.
    void cleanup() { SetInstallationKeyPath(QString()); }

    void workerDelivers_data() { AddEngines(); }
    void workerDelivers()
    {
        QFETCH(QString, engine);
        BRENVO_REQUIRE_ENGINE(engine);
        // The sink is built with the mode "accept" and the account/password pair. The worker must
        // authenticate with this same pair, and the test later reads what the sink recorded, in
        // the files 1.auth and 1.rcpt.
        SmtpSink sink(QStringLiteral("accept"), {QStringLiteral("conta"), kSmtpPassword});
        REQUIRE_SINK(sink);

        QTemporaryDir dir;
        // SQLite gets a database file inside the temporary directory, so it is removed with the
        // directory. PostgreSQL gets a fresh database named for this test, so rows left by an
        // earlier run cannot be counted.
        const QString cs = engine == QLatin1String(TestDb::kSqlite)
                               ? QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("brenvo.db"))
                               : TestDb::freshPostgresDatabase(QStringLiteral("tst_mail_worker"));
        const QString ini = dir.filePath(QStringLiteral("System.ini"));
        {
            QSettings s(ini, QSettings::IniFormat);
            // The key file is expected inside NetFileDir: the test looks for it at dir/brenvo.key.
            s.setValue(QStringLiteral("AppInfo/NetFileDir"), dir.path());
            s.setValue(QStringLiteral("ADOConnection/ConnectionString"), cs);
        }
        // Starts from the current environment so the child keeps PATH and the like. The admin
        // password is set both as the admin password and as the password of user ADMIN.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRENVO_ADMIN_PASSWORD"), kAdminPassword);
        env.insert(QStringLiteral("BRENVO_USER"), QStringLiteral("ADMIN"));
        env.insert(QStringLiteral("BRENVO_PASSWORD"), kAdminPassword);
        // Runs brenvod with --config and the given arguments, waiting at most 120 s. On a timeout
        // the process is killed and reaped, and the lambda returns -1. A crash also gives -1, so
        // it can never compare equal to 0. Standard error comes first in the log, then standard
        // output.
        const auto run = [&](const QStringList &args, QString *err) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(bin(QStringLiteral("brenvod")), QStringList{QStringLiteral("--config"), ini} + args);
            if (!p.waitForFinished(120000)) {
                p.kill();
                p.waitForFinished();
                return -1;
            }
            *err = QString::fromUtf8(p.readAllStandardError()) + QString::fromUtf8(p.readAllStandardOutput());
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QString log;
        QCOMPARE(run({QStringLiteral("--init-db")}, &log), 0);
        const QString key = dir.filePath(QStringLiteral("brenvo.key"));
        // The message must name the key's full path, which ties the key's location to NetFileDir.
        QVERIFY2(log.contains(QStringLiteral("chave de instalação criada: ") + key), qPrintable(log));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(key).constData(), &st), 0);
        // Masking with 0777 keeps only the permission bits: 0600 means read and write for the
        // owner and nothing for group or others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // A second run keeps the key.
        QFile kf(key);
        QVERIFY(kf.open(QIODevice::ReadOnly));
        // The key bytes are read before the second --init-db, so the comparison after it shows the
        // file was reused and not recreated.
        const QByteArray keyBytes = kf.readAll();
        kf.close();
        QCOMPARE(run({QStringLiteral("--init-db")}, &log), 0);
        QVERIFY(kf.open(QIODevice::ReadOnly));
        QCOMPARE(kf.readAll(), keyBytes);
        kf.close();

        // The account, as the configuration dialog writes it, and one queued message.
        SetInstallationKeyPath(key);
        TEMail_Sender s;
        s.Remetente_Nome = QStringLiteral("Cantina");
        s.Remetente_Email = QStringLiteral("caixa@cantina.test");
        s.Servidor_SMTP = QStringLiteral("127.0.0.1");
        s.Servidor_SMTPPorta = sink.port;
        s.Servidor_Conta = QStringLiteral("conta");
        s.Servidor_Autenticar = true;
        TLookConnection look(cs);
        // Bound parameters carry the config path and value. The value holds the password only in
        // the form returned by EncryptSecret.
        QVERIFY(look.exec(QStringLiteral("INSERT INTO Computadores_Configs (Computador, Chave, Status, ValorString) "
                                         "VALUES (0, ?, 0, ?)"),
                          {QStringLiteral("\\CONFIGURAÇÕES\\EMAIL"), EmailConfigText(s, EncryptSecret(kSmtpPassword))}));
        // Status 0 marks the message as queued. The check at the end expects the worker to change
        // it to 2.
        QVERIFY(look.exec(QStringLiteral("INSERT INTO eMails (Status, Remetente, URL_Anexo, Assunto, Destinatarios, Mensagem) "
                                         "VALUES (0, ?, '', ?, ?, ?)"),
                          {s.Remetente_Email, QStringLiteral("Teste de mensagem"), QStringLiteral("gerente@cantina.test"),
                           EmailHtml(QStringLiteral("Teste de mensagem"), QString(), QStringLiteral("Em: CAIXA<br>"))}));

        // With --cycles 1 the worker makes one pass and exits, so run() returns instead of timing
        // out.
        QCOMPARE(run({QStringLiteral("--mail"), QStringLiteral("--cycles"), QStringLiteral("1")}, &log), 0);
        QVERIFY2(log.contains(QStringLiteral("e-mail: 1 mensagem(ns) enviada(s).")), qPrintable(log));
        // The combined stderr and stdout must not contain the plaintext password anywhere.
        QVERIFY(!log.contains(kSmtpPassword));
        QCOMPARE(sink.messages().size(), 1);
        // The sink recorded the account name used to authenticate, and the recipient followed by a
        // newline.
        QCOMPARE(sink.file(QStringLiteral("1.auth")), QByteArray("conta"));
        QCOMPARE(sink.file(QStringLiteral("1.rcpt")), QByteArray("gerente@cantina.test\n"));
        QCOMPARE(DbToInt(look.value(QStringLiteral("SELECT Status FROM eMails"))), 2);
    }
};

QTEST_GUILESS_MAIN(TstMailWorker)
#include "tst_mail_worker.moc"
