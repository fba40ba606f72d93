#include "core/ui/interaction.h"

#include <QDateTime>
#include <QMutex>
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::unique_ptr<Interaction> &slot()
{
    static std::unique_ptr<Interaction> impl = std::make_unique<HeadlessInteraction>();
    return impl;
}
QMutex g_logMutex;

// The end of a progress line still on the terminal (closed before the next log line).
bool g_progressOpen = false;
} // namespace

Interaction &Interaction::current() { return *slot(); }

void Interaction::install(std::unique_ptr<Interaction> impl)
{
    slot() = impl ? std::move(impl) : std::make_unique<HeadlessInteraction>();
}

void Interaction::beginWait()
{
    m_waitUsers = std::max(1, m_waitUsers + 1);
    m_lastShow.invalidate();
}

void Interaction::showWait(const QString &animation, const QString &title, const QString &text)
{
    // The same window shown again within half a second is not redrawn.
    if (m_lastShow.isValid() && animation == m_lastAnimation && title == m_lastTitle
        && m_lastShow.elapsed() < 500)
        return;
    m_lastAnimation = animation;
    m_lastTitle = title;
    displayWait(animation, title, text);
    m_lastShow.start();
}

void Interaction::hideWait()
{
    if (m_waitUsers > 0)
        --m_waitUsers;
    if (m_waitUsers == 0) {
        m_lastAnimation.clear();
        m_lastTitle.clear();
        m_lastShow.invalidate();
        closeWait();
    }
}

bool Interaction::progress(const QString &, const QString &, qint64, qint64) { return true; }

bool HeadlessInteraction::progress(const QString &title, const QString &text, qint64 position, qint64 maximum)
{
    if (!ProgressOnTerminal())
        return true;
    // One line rewritten in place: "[ 12/180] title: text", cut to a terminal's width so
    // that it never wraps (a wrapped line could not be rewritten).
    const int width = QString::number(std::max<qint64>(maximum, 1)).size();
    QString line = QStringLiteral("[%1/%2] ").arg(position, width).arg(maximum);
    if (!title.isEmpty())
        line += title + QStringLiteral(": ");
    line += LogText(text).section(QLatin1Char('\n'), 0, 0);
    if (line.size() > 79)
        line = line.left(78) + QChar(0x2026);
    QMutexLocker lock(&g_logMutex);
    std::fputs(("\r" + line.leftJustified(79)).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    g_progressOpen = true;
    return true;
}

void HeadlessInteraction::closeProgress()
{
    QMutexLocker lock(&g_logMutex);
    if (!g_progressOpen)
        return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    g_progressOpen = false;
}

void HeadlessInteraction::message(const QString &text, Icon icon)
{
    LogLine(icon == Icon::Error ? LogLevel::Error : icon == Icon::Warning ? LogLevel::Warning : LogLevel::Info, text);
}

bool HeadlessInteraction::question(const QString &text, bool defaultYes)
{
    LogLine(LogLevel::Question, text + (defaultYes ? QStringLiteral(" [answered: Sim]")
                                                           : QStringLiteral(" [answered: Não]")));
    return defaultYes;
}

void HeadlessInteraction::splashMessage(const QString &text) { LogLine(LogLevel::Info, text); }

void HeadlessInteraction::displayWait(const QString &, const QString &title, const QString &text)
{
    LogLine(LogLevel::Wait, title + QStringLiteral(": ") + text);
}

void BeginWait() { Interaction::current().beginWait(); }
void ShowWait(const QString &a, const QString &t, const QString &m) { Interaction::current().showWait(a, t, m); }
void HideWait() { Interaction::current().hideWait(); }
void SetSplashMessage(const QString &text) { Interaction::current().splashMessage(text); }

QString LogText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\n') {
            out += QStringLiteral("\n    ");
        } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            // A name or a datagram may carry an escape sequence or a carriage return
            // that would rewrite the terminal or forge a line: shown, never obeyed.
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

QString LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Question:
        return QStringLiteral("QUESTION");
    case LogLevel::Wait:
        return QStringLiteral("WAIT");
    }
    return QStringLiteral("INFO");
}

int LogPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return 3;
    case LogLevel::Warning:
        return 4;
    case LogLevel::Question:
        return 5;
    case LogLevel::Info:
    case LogLevel::Wait:
        return 6;
    }
    return 6;
}

bool StderrIsJournal()
{
    // systemd puts "device:inode" of the stream it connected to stdout and stderr into
    // JOURNAL_STREAM; a child whose stderr was redirected elsewhere inherits the variable
    // but not the stream, hence the comparison.
    static const bool journal = [] {
        const QByteArray value = qgetenv("JOURNAL_STREAM");
        const qsizetype colon = value.indexOf(':');
        if (colon <= 0)
            return false;
        bool okDev = false, okIno = false;
        const qulonglong dev = value.left(colon).toULongLong(&okDev);
        const qulonglong ino = value.mid(colon + 1).toULongLong(&okIno);
        struct stat st = {};
        if (!okDev || !okIno || ::fstat(STDERR_FILENO, &st) != 0)
            return false;
        return qulonglong(st.st_dev) == dev && qulonglong(st.st_ino) == ino;
    }();
    return journal;
}

bool ProgressOnTerminal()
{
    static const bool terminal = ::isatty(STDERR_FILENO) == 1 && !StderrIsJournal();
    return terminal;
}

QString FormatLogLine(LogLevel level, const QString &text, const QDateTime &when, bool journal)
{
    const QString body = LogLevelName(level) + QLatin1Char(' ') + LogText(text);
    if (!journal)
        return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + body + QLatin1Char('\n');
    // The journal keeps its own time stamp; every line of the text (continuation lines
    // included) carries the priority, so that "journalctl -p err" shows the whole text.
    const QString prefix = QStringLiteral("<%1>").arg(LogPriority(level));
    QString out;
    for (const QString &line : body.split(QLatin1Char('\n')))
        out += prefix + line + QLatin1Char('\n');
    return out;
}

void LogLine(LogLevel level, const QString &text)
{
    const bool journal = StderrIsJournal();
    const QString line = FormatLogLine(level, text, QDateTime::currentDateTime(), journal);
    QMutexLocker lock(&g_logMutex);
    if (g_progressOpen) {
        std::fputs("\n", stderr);
        g_progressOpen = false;
    }
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void LogQtMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        switch (type) {
        case QtWarningMsg:
            LogLine(LogLevel::Warning, text);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            LogLine(LogLevel::Error, text);
            break;
        case QtDebugMsg:
        case QtInfoMsg:
            LogLine(LogLevel::Info, text);
            break;
        }
    });
}
