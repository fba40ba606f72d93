#include "core/ui/interaction.h"

#include <QDateTime>
#include <QMutex>
#include <algorithm>
#include <cstdio>

namespace {
std::unique_ptr<Interaction> &slot()
{
    static std::unique_ptr<Interaction> impl = std::make_unique<HeadlessInteraction>();
    return impl;
}
QMutex g_logMutex;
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

void LogLine(LogLevel level, const QString &text)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz "))
                         + LogLevelName(level) + QLatin1Char(' ') + LogText(text) + QLatin1Char('\n');
    QMutexLocker lock(&g_logMutex);
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
