/*
 * Per-source token buckets and a log budget shared by all sources, each timed by its own monotonic
 * clock started at construction. allow() refills a bucket from the time elapsed since its last
 * use, so no timer is needed, and prune() runs only when a new source arrives while the table is
 * at kMaxSources. TLogBudget counts lines in fixed windows and passes the held-back count on with
 * the next line let through, or through takeSuppressed().
 */
#include "core/messaging/ratelimit.h"

#include <algorithm>
#include <utility>

TRateLimiter::TRateLimiter() { m_clock.start(); }

void TRateLimiter::configure(double burst, double perSecond)
{
    // A burst of at least 1 lets a new source's first item through; clearing drops buckets filled
    // under the old limits.
    m_burst = std::max(1.0, burst);
    m_perSecond = std::max(0.0, perSecond);
    m_buckets.clear();
}

bool TRateLimiter::allow(const QString &key, bool *firstRefusal)
{
    const qint64 now = m_clock.elapsed();
    if (firstRefusal)
        *firstRefusal = false;
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= kMaxSources)
            prune(now);
        it = m_buckets.insert(key, Bucket{m_burst, now, false});
    }
    Bucket &b = it.value();
    // Refill, capped at burst: with perSecond 20, an empty bucket 150 ms later holds 0 + 150 * 20
    // / 1000 = 3 tokens.
    b.tokens = std::min(m_burst, b.tokens + double(now - b.stamp) * m_perSecond / 1000.0);
    b.stamp = now;
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        b.refusing = false;
        return true;
    }
    if (firstRefusal)
        *firstRefusal = !b.refusing;
    b.refusing = true;
    return false;
}

void TRateLimiter::prune(qint64 now)
{
    // A bucket that has filled up again holds nothing worth remembering.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        // The same refill as allow(), only computed, so a bucket is forgotten once it would be
        // full again.
        const double tokens = it->tokens + double(now - it->stamp) * m_perSecond / 1000.0;
        if (tokens >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    // Still full of sources that keep sending: start over rather than grow without end.
    if (m_buckets.size() >= kMaxSources)
        m_buckets.clear();
}

TLogBudget::TLogBudget(int lines, qint64 windowMs) : m_lines(std::max(1, lines)), m_windowMs(std::max<qint64>(1, windowMs))
{
    m_clock.start();
}

void TLogBudget::roll(qint64 now)
{
    if (now - m_windowStart >= m_windowMs) {
        m_windowStart = now;
        m_used = 0;
    }
}

bool TLogBudget::allow(int *suppressed)
{
    roll(m_clock.elapsed());
    *suppressed = 0;
    if (m_used >= m_lines) {
        ++m_suppressed;
        return false;
    }
    ++m_used;
    *suppressed = m_suppressed;
    m_suppressed = 0;
    return true;
}

int TLogBudget::takeSuppressed()
{
    const qint64 now = m_clock.elapsed();
    if (m_suppressed == 0 || now - m_windowStart < m_windowMs)
        return 0;
    roll(now);
    // The report counts as the first line of the new window, so the window still holds at most
    // m_lines.
    ++m_used;   // the report is a line of the new window
    return std::exchange(m_suppressed, 0);
}
