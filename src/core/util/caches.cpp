/*
 * Keeps a process-wide list of named release functions, each with the table identifiers it covers,
 * guarded by one mutex. RegisterCache edits the list under the lock. The two release calls copy
 * the list under the lock and call the functions after it is released, so a release function may
 * register a cache without deadlocking.
 */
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
    QList<int> tables;
};
// Function-local statics are built on first use, so a registration from another file's static
// initialiser still finds them constructed.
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

// A copy of the entries: they are released outside the lock, since a release function
// may itself register a cache.
QList<Entry> entries()
{
    QMutexLocker lock(&registryMutex());
    return registry();
}
}   // namespace

bool RegisterCache(const char *name, std::function<void()> release, std::initializer_list<int> tables)
{
    QMutexLocker lock(&registryMutex());
    // A name already present keeps its place in the list, so the release order stays that of first
    // registration.
    for (Entry &e : registry())
        if (e.name == name) {
            e.release = std::move(release);
            e.tables = QList<int>(tables);
            return true;
        }
    registry().append({QByteArray(name), std::move(release), QList<int>(tables)});
    return true;
}

void ReleaseAllCaches()
{
    for (const Entry &e : entries())
        if (e.release)
            e.release();
}

int ReleaseTableCaches(int tableId)
{
    int released = 0;
    for (const Entry &e : entries())
        if (e.release && e.tables.contains(tableId)) {
            e.release();
            ++released;
        }
    return released;
}
