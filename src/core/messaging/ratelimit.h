#pragma once
// A token bucket per source: each source may send `burst` items at once and then
// `perSecond` items a second. Used to keep a flood of datagrams from one address from
// taking over the station.
#include <QElapsedTimer>
#include <QHash>
#include <QString>

class TRateLimiter {
public:
    TRateLimiter();

    void configure(double burst, double perSecond);

    // True when an item from `key` may be handled now (and takes its token). When it is
    // refused, *firstRefusal tells whether this is the first refusal since the source
    // was last allowed, so that a flood is logged once and not once per item.
    bool allow(const QString &key, bool *firstRefusal = nullptr);

    void clear() { m_buckets.clear(); }

private:
    struct Bucket {
        double tokens = 0;
        qint64 stamp = 0;  // ms of the clock when tokens was last brought up to date
        bool refusing = false;
    };
    // Sources remembered at most; beyond it the full (idle) buckets are forgotten.
    static constexpr int kMaxSources = 4096;

    void prune(qint64 now);

    double m_burst = 60;
    double m_perSecond = 20;
    QHash<QString, Bucket> m_buckets;
    QElapsedTimer m_clock;
};

// At most `lines` log lines in each window of `windowMs`, whatever their source: a flood
// from many addresses cannot fill the log either. The lines held back are counted, and
// the count goes out with the next line let through (or from takeSuppressed()).
class TLogBudget {
public:
    explicit TLogBudget(int lines = 20, qint64 windowMs = 10000);

    // True when a line may be written now; *suppressed is then the number of lines held
    // back before it (usually 0), which the caller reports with it.
    bool allow(int *suppressed);
    // The lines held back so far once their window has ended (0 otherwise), for a
    // periodic report when the flood has stopped.
    int takeSuppressed();

private:
    void roll(qint64 now);

    int m_lines;
    qint64 m_windowMs;
    qint64 m_windowStart = 0;
    int m_used = 0;
    int m_suppressed = 0;
    QElapsedTimer m_clock;
};
