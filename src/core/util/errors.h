#pragma once
// Error conventions of the whole program: every error is an exception that carries
// a Portuguese message ready to be shown to the user.
#include <QString>
#include <exception>
#include <string>

// The program's exception: a message in the user's language.
class EBrenvo : public std::exception {
public:
    explicit EBrenvo(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The text a user error is raised with: "Desculpe, " in front, unless the text already
// begins with "Desculpe, " or "Perdão, ".
QString UserErrorText(const QString &text);

// Raises a user error with UserErrorText(text).
[[noreturn]] void RaiseUserError(const QString &text);

// The text of a fatal stop: the message, a blank line and the closing sentence.
QString FatalStopText(const QString &message);

// The application's "terminating" state (tag 18 of the original shell): once set,
// timers switch themselves off and creation and show steps return at once.
bool AppTerminating();
void SetAppTerminating(bool on = true);

// Fatal stop: marks the application as terminating, shows FatalStopText(message) through
// the current Interaction (an error box on the desktop, stderr in the service), and
// either ends the process at once with exit status 1 (halt) or throws an EAbortSilently
// so that the current operation is cancelled without a further message.
[[noreturn]] void FatalStop(const QString &message, bool halt = true);

// Cancels the current operation without showing anything (the original's silent abort).
class EAbortSilently : public std::exception {
public:
    const char *what() const noexcept override { return "operation aborted"; }
};

// A fatal start-up error: the message is shown with FatalStop (halt = end at once). Raised
// by the data module's start-up and by the registrations of the computer and the
// connection that it runs.
class EStartupFatal : public EBrenvo {
public:
    explicit EStartupFatal(const QString &message, bool halt = true) : EBrenvo(message), m_halt(halt) {}
    bool halt() const { return m_halt; }

private:
    bool m_halt;
};
