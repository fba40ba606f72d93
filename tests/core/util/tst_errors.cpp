// The raise helper, the fatal-stop text, the wait-window counting and the command line.
#include "core/ui/interaction.h"
#include "core/util/cmdline.h"
#include "core/util/errors.h"

#include <QtTest>

namespace {
// Records what the core would show, to check the wait window's redraw rule.
class RecordingInteraction : public Interaction {
public:
    // Collects message texts and wait-window redraws in call order, so one list comparison checks
    // what was shown and also that nothing extra was drawn.
    QStringList shown;
    void message(const QString &text, Icon) override { shown << text; }
    // Answers every question with the default it was given, so no test waits on a prompt.
    bool question(const QString &, bool d) override { return d; }

protected:
    // Each wait-window redraw lands here. The first argument is ignored, so an entry reads
    // "title|text", e.g. "T|m1".
    void displayWait(const QString &, const QString &title, const QString &text) override
    {
        shown << title + QLatin1Char('|') + text;
    }
};
} // namespace

class TstErrors : public QObject {
    Q_OBJECT
private slots:
    // What reaches the log can neither forge a line nor drive the terminal.
    void logText_data()
    {
        // Control characters become \xNN escapes. A newline is kept, but the line after it is
        // indented four spaces, so logged text cannot begin what looks like a new entry. Accented
        // letters pass through unchanged.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Pedido 12 impresso" << "Pedido 12 impresso";
        QTest::newRow("accents kept") << "Impressão de MARIA JOSÉ" << "Impressão de MARIA JOSÉ";
        QTest::newRow("continuation") << "linha 1\nlinha 2" << "linha 1\n    linha 2";
        QTest::newRow("escape sequence") << QString::fromUtf8("AD\x1b[2JMIN") << "AD\\x1b[2JMIN";
        // The carriage return becomes \x0d, so the dated text after it stays on the same log line
        // instead of reading as a separate entry.
        QTest::newRow("carriage return") << "ok\r2026-01-01 ERROR falso" << "ok\\x0d2026-01-01 ERROR falso";
        QTest::newRow("tab, DEL and C1") << QString::fromUtf8("a\tb\x7f\u009bc") << "a\\x09b\\x7f\\x9bc";
    }
    void logText()
    {
        QFETCH(QString, text);
        // QTEST fetches the "expected" column itself and compares it with the result.
        QTEST(LogText(text), "expected");
    }

    void userErrorText_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // UserErrorText adds "Desculpe, " unless the text already opens with "Desculpe," or
        // "Perdão,". The comma is part of that check, so "Desculpe não deu." is prefixed again.
        // Empty input yields only the prefix.
        QTest::newRow("plain") << "o valor é inválido." << "Desculpe, o valor é inválido.";
        QTest::newRow("already sorry") << "Desculpe, não deu." << "Desculpe, não deu.";
        QTest::newRow("pardon") << "Perdão, não deu." << "Perdão, não deu.";
        QTest::newRow("sorry without comma") << "Desculpe não deu." << "Desculpe, Desculpe não deu.";
        QTest::newRow("empty") << "" << "Desculpe, ";
    }
    void userErrorText()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(UserErrorText(in), out);
        // RaiseUserError must throw and never return. Its EBrenvo carries the same text through
        // message() and, as UTF-8, through what(), so accents survive both paths.
        try {
            RaiseUserError(in);
            QFAIL("RaiseUserError returned");
        } catch (const EBrenvo &e) {
            QCOMPARE(e.message(), out);
            QCOMPARE(QString::fromUtf8(e.what()), out);
        }
    }

    void fatalStopText()
    {
        // The closing sentence is appended after a blank line.
        QCOMPARE(FatalStopText(QStringLiteral("Falhou.")), QStringLiteral("Falhou.\n\nO aplicativo será finalizado."));
    }

    void fatalStopWithoutHaltAbortsSilently()
    {
        auto rec = std::make_unique<RecordingInteraction>();
        RecordingInteraction *r = rec.get();
        // install takes ownership of the recorder, so r is kept as a plain pointer to read what
        // was shown.
        Interaction::install(std::move(rec));
        SetAppTerminating(false);
        // With halt false, FatalStop shows the final text once, sets the terminating flag and
        // throws EAbortSilently instead of ending the process.
        QVERIFY_THROWS_EXCEPTION(EAbortSilently, FatalStop(QStringLiteral("X."), false));
        QVERIFY(AppTerminating());
        QCOMPARE(r->shown, QStringList{QStringLiteral("X.\n\nO aplicativo será finalizado.")});
        // The interaction and the terminating flag are both reset, so later tests do not inherit
        // the recorder or a set flag.
        Interaction::install(nullptr);
        SetAppTerminating(false);
    }

    void waitWindowRedrawRule()
    {
        auto rec = std::make_unique<RecordingInteraction>();
        RecordingInteraction *r = rec.get();
        Interaction::install(std::move(rec));
        // BeginWait counts one user of the wait window. The three ShowWait calls below add none,
        // as the later count of 1 shows.
        BeginWait();
        ShowWait(QStringLiteral("a.avi"), QStringLiteral("T"), QStringLiteral("m1"));
        // The same file and title within 0.5 s are not redrawn, even though the text changed. The
        // test relies on these calls running inside that window.
        ShowWait(QStringLiteral("a.avi"), QStringLiteral("T"), QStringLiteral("m2")); // same, within 0.5 s
        // A different title is drawn at once.
        ShowWait(QStringLiteral("a.avi"), QStringLiteral("U"), QStringLiteral("m3")); // other title
        QCOMPARE(r->shown, (QStringList{QStringLiteral("T|m1"), QStringLiteral("U|m3")}));
        QCOMPARE(Interaction::current().waitUsers(), 1);
        HideWait();
        // A HideWait with no user left keeps the count at zero rather than going negative.
        HideWait(); // one too many stays at zero
        QCOMPARE(Interaction::current().waitUsers(), 0);
        Interaction::install(nullptr);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("debug");
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("cycles");
        QTest::addColumn<int>("errors");
        // Switch letters match in either case (/u here, /U below). Surrounding double quotes are
        // removed from the value after the colon. /dx on its own sets debug.
        QTest::newRow("switches") << QStringList{"/u:ana", "/K:\"se cret\"", "/C:.", "/dx"}
                                  << "ana" << "se cret" << "." << true << "" << 0 << 0;
        // A long option takes its value as the next argument or after "=".
        QTest::newRow("contract") << QStringList{"--config", "/etc/b.ini", "--cycles=3"}
                                  << "" << "" << "" << false << "/etc/b.ini" << 3 << 0;
        // A value that is a single double quote has no pair to strip, so it is kept as it is.
        QTest::newRow("lone quote kept") << QStringList{"/U:\""} << "\"" << "" << "" << false << "" << 0 << 0;
        // Bad input is counted in errors, one per problem, rather than thrown. A negative cycle
        // count leaves cycles at 0.
        QTest::newRow("bad cycles") << QStringList{"--cycles", "-1"} << "" << "" << "" << false << "" << 0 << 1;
        QTest::newRow("missing value") << QStringList{"--config"} << "" << "" << "" << false << "" << 0 << 1;
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << "" << "" << "" << false << "" << 0 << 1;
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        const CommandLine cl = CommandLine::parse(args);
        QFETCH(QString, user);
        QFETCH(QString, clear);
        QFETCH(QString, profile);
        QFETCH(bool, debug);
        QFETCH(QString, config);
        QFETCH(int, cycles);
        QFETCH(int, errors);
        // value_or(QString()) makes an absent option compare equal to an empty column.
        QCOMPARE(cl.user.value_or(QString()), user);
        QCOMPARE(cl.clearPassword.value_or(QString()), clear);
        QCOMPARE(cl.profile.value_or(QString()), profile);
        QCOMPARE(cl.debug, debug);
        QCOMPARE(cl.configPath, config);
        QCOMPARE(cl.cycles, cycles);
        QCOMPARE(cl.errors.size(), errors);
    }
};

QTEST_GUILESS_MAIN(TstErrors)
#include "tst_errors.moc"
