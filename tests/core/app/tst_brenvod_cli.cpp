// brenvod as other tools and scripts call it: help, version and the fatal stop for a
// System.ini that names no database.
#include "core/startup/programargs.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TstBrenvodCli : public QObject {
    Q_OBJECT
    QString bin() const { return qEnvironmentVariable("BRENVO_BIN_DIR") + QStringLiteral("/brenvod"); }

    // code is -1 on timeout, with err "timeout"; the environment is inherited unchanged.
    struct Run { int code; QString out, err; };
    Run run(const QStringList &args)
    {
        QProcess p;
        p.start(bin(), args);
        if (!p.waitForFinished(30000))
            return {-1, {}, QStringLiteral("timeout")};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    // The passwords of "/P:" and "/K:" leave the process's argument memory once read
    // (what other users see in the process list); nothing else is touched.
    void passwordsLeaveTheArguments()
    {
        // "/k:" in lower case is scrubbed too, while "/Px" has no colon and stays as it is.
        QByteArray a0("brenvod"), a1("/U:ADMIN"), a2("/P:segredo"), a3("/k:outro"), a4("--cycles"), a5("/Px");
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
        // argc is 6, and two passwords are found.
        QCOMPARE(ScrubPasswordArguments(6, argv), 2);
        QCOMPARE(QByteArray(argv[1]), QByteArray("/U:ADMIN"));
        // The same length is kept: "segredo" has 7 characters, so 7 asterisks, and "outro" gets 5.
        QCOMPARE(QByteArray(argv[2]), QByteArray("/P:*******"));
        QCOMPARE(QByteArray(argv[3]), QByteArray("/k:*****"));
        QCOMPARE(QByteArray(argv[4]), QByteArray("--cycles"));
        QCOMPARE(QByteArray(argv[5]), QByteArray("/Px"));
    }

    void help()
    {
        const Run r = run({QStringLiteral("--help")});
        QCOMPARE(r.code, 0);
        // Every switch of the service must appear in the help text.
        for (const char *opt : {"--config", "--init-db", "--demo", "--cycles", "--print-test", "/U:", "/P:", "/K:", "/C:", "/D"})
            QVERIFY2(r.out.contains(QLatin1String(opt)), opt);
    }

    void version()
    {
        const Run r = run({QStringLiteral("--version")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("brenvod " BRENVO_VERSION "\n"));
    }

    void missingConnectionString_data()
    {
        // A null content means that no System.ini is written at all, unlike the empty key in the
        // third row.
        QTest::addColumn<QString>("content");
        QTest::newRow("no file") << QString();
        QTest::newRow("no key") << QStringLiteral("[AppInfo]\nNetFileDir=/tmp\n");
        QTest::newRow("empty key") << QStringLiteral("[ADOConnection]\nConnectionString=\n");
    }
    void missingConnectionString()
    {
        QFETCH(QString, content);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("System.ini"));
        // isNull, not isEmpty, tells the "no file" row from the others.
        if (!content.isNull()) {
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
        }
        const Run r = run({QStringLiteral("--config"), ini});
        QCOMPARE(r.code, 1);
        // The doubled backslashes stand for single ones, so the expected text reads
        // "<ini>"\[ADOConnection]\ConnectionString.
        QVERIFY2(r.err.contains(QStringLiteral("Perdão, não é possível encontrar a chave de conexão \"%1\"\\[ADOConnection]\\ConnectionString.").arg(ini)), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("O aplicativo será finalizado.")));
    }

    // An unknown switch ends with code 1 and names the switch on standard error.
    void unknownOptionFails()
    {
        const Run r = run({QStringLiteral("--nonsense")});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QStringLiteral("--nonsense")));
    }
};

QTEST_GUILESS_MAIN(TstBrenvodCli)
#include "tst_brenvod_cli.moc"
