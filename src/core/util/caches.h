#pragma once
// The one registry of the process-wide caches (lookups, printers, layouts, prepared
// statements kept between cycles). Each cache registers how it is emptied, once, where
// it is defined; log-off, a reconnection, the "reference data changed" message and the
// tests release them all with one call, so that no cache can be forgotten.
#include <functional>

// Registers `release` under `name` (a name registered again replaces the earlier
// function). Returns true, so that a cache can register itself from a static
// initialiser: `static const bool registered = RegisterCache("x", [] { ... });`.
bool RegisterCache(const char *name, std::function<void()> release);

// Empties every registered cache, in the order they were registered.
void ReleaseAllCaches();
