#pragma once
// The seam between the core and whoever sits in front of it. Everything the core would
// show or ask (message boxes, Yes/No questions, the wait window, splash texts, progress)
// goes through the current Interaction: dialogs on the desktop, log lines with each
// question's safe default answer in the headless service.
#include <QString>
#include <QDateTime>
#include <QElapsedTimer>
#include <memory>

class Interaction {
public:
    enum class Icon { Information, Warning, Error };

    virtual ~Interaction() = default;

    // A message box with the application title as caption.
    virtual void message(const QString &text, Icon icon = Icon::Information) = 0;
    // The error box of a fatal stop (the text already carries the closing sentence).
    virtual void fatalError(const QString &text) { message(text, Icon::Error); }
    // A Yes/No question; defaultYes is the answer given when nobody can answer.
    virtual bool question(const QString &text, bool defaultYes) = 0;

    // Splash window.
    virtual void splashMessage(const QString &) {}
    virtual void hideSplash() {}

    // Wait window: BeginWait before long work, ShowWait as often as wished, HideWait after.
    virtual void beginWait();
    virtual void showWait(const QString &animation, const QString &title, const QString &text);
    virtual void hideWait();
    int waitUsers() const { return m_waitUsers; }

    // Progress window; returns false once the user asked to cancel.
    virtual bool progress(const QString &title, const QString &text, qint64 position, qint64 maximum);
    virtual void closeProgress() {}

    static Interaction &current();
    // Installs the implementation for the process (takes ownership); nullptr restores
    // the headless one.
    static void install(std::unique_ptr<Interaction> impl);

protected:
    // Called by showWait when the window must really be (re)drawn.
    virtual void displayWait(const QString &, const QString &, const QString &) {}
    virtual void closeWait() {}

private:
    int m_waitUsers = 0;
    QString m_lastAnimation, m_lastTitle;
    QElapsedTimer m_lastShow;
};

// The service's implementation: every message and question becomes a log line on
// stderr with a time stamp; each question gets its safe default answer.
class HeadlessInteraction : public Interaction {
public:
    void message(const QString &text, Icon icon) override;
    bool question(const QString &text, bool defaultYes) override;
    void splashMessage(const QString &text) override;
    // Counted steps on one line of a terminal; nothing when stderr is not a terminal
    // (a pipe, a file, the journal).
    bool progress(const QString &title, const QString &text, qint64 position, qint64 maximum) override;
    void closeProgress() override;

protected:
    void displayWait(const QString &, const QString &title, const QString &text) override;
};

// Convenience wrappers with the names the rest of the program uses.
void BeginWait();
void ShowWait(const QString &animation, const QString &title, const QString &text);
void HideWait();
void SetSplashMessage(const QString &text);

// The level of a log line, written with one spelling each: INFO, WARNING, ERROR,
// QUESTION (a question answered with its default) and WAIT (a wait window's text).
enum class LogLevel { Info, Warning, Error, Question, Wait };
QString LogLevelName(LogLevel level);

// The text as a log line shows it: continuation lines indented by four blanks, every
// other control character written as "\xNN".
QString LogText(const QString &text);
// The syslog priority of a level: ERROR 3 (err), WARNING 4 (warning), QUESTION 5
// (notice), INFO and WAIT 6 (info).
int LogPriority(LogLevel level);
// True when stderr is the stream systemd connected to the journal (JOURNAL_STREAM names
// its device and inode). Decided once per process.
bool StderrIsJournal();
// True when stderr is a terminal (and not the journal): progress may be drawn there.
bool ProgressOnTerminal();
// The text LogLine writes: "yyyy-MM-dd hh:mm:ss.zzz LEVEL text" and a newline; for the
// journal, every line of it prefixed with "<priority>" instead of the time stamp, which
// the journal records itself.
QString FormatLogLine(LogLevel level, const QString &text, const QDateTime &when, bool journal);
// Writes one log line to stderr (FormatLogLine, journal or not as StderrIsJournal says).
void LogLine(LogLevel level, const QString &text);
// Qt's own messages (a warning of a Qt class) become log lines too: warnings WARNING,
// critical and fatal ERROR, the rest INFO; so they carry their priority in the journal.
void LogQtMessages();
