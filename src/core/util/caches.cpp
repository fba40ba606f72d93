#include "core/util/caches.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <utility>

namespace {
struct Entry {
    QByteArray name;
    std::function<void()> release;
};
QMutex &registryMutex()
{
    static QMutex m;
    return m;
}
QList<Entry> &registry()
{
    static QList<Entry> r;
    return r;
}
}   // namespace

bool RegisterCache(const char *name, std::function<void()> release)
{
    QMutexLocker lock(&registryMutex());
    for (Entry &e : registry())
        if (e.name == name) {
            e.release = std::move(release);
            return true;
        }
    registry().append({QByteArray(name), std::move(release)});
    return true;
}

void ReleaseAllCaches()
{
    QList<Entry> entries;
    {
        QMutexLocker lock(&registryMutex());
        entries = registry();
    }
    // Released outside the lock: a release function may itself register a cache.
    for (const Entry &e : entries)
        if (e.release)
            e.release();
}
