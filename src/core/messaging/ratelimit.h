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
