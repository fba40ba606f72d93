#pragma once
// The one registry of the process-wide caches (lookups, printers, layouts, prepared
// statements kept between cycles). Each cache registers how it is emptied, once, where
// it is defined; log-off, a reconnection and the tests release them all with one call,
// so that no cache can be forgotten. A cache that holds rows of reference tables also
// names those tables (their identifiers of InvalidaCache), so that the "reference data
// changed" message of a table empties every cache that holds its rows.
//
// Only caches belong here: what is dropped must be read again on demand without anyone
// noticing. State that must survive (a running ticket queue, the logged-in user, the
// cash-register printer with its session) is not registered.
#include <functional>
#include <initializer_list>

// Registers `release` under `name` (a name registered again replaces the earlier
// function and tables). `tables` are the table identifiers whose change empties the
// cache. Returns true, so that a cache can register itself from a static initialiser:
// `const bool registered = RegisterCache("x", [] { ... });`.
bool RegisterCache(const char *name, std::function<void()> release, std::initializer_list<int> tables = {});

// Empties every registered cache, in the order they were registered.
void ReleaseAllCaches();

// Empties the caches registered for `tableId`, in the order they were registered;
// returns how many there were.
int ReleaseTableCaches(int tableId);
