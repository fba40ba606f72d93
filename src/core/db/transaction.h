#pragma once
// One write transaction on a connection: begins it, runs the work, commits, and rolls
// back (re-throwing) when the work or the commit fails. A failed rollback never hides
// the error that caused it.
#include <exception>
#include <type_traits>
#include <utility>

#include "core/db/connection.h"

template <typename Fn>
decltype(auto) RunInTransaction(TConnection *connection, Fn &&work)
{
    connection->beginTrans();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            std::forward<Fn>(work)();
            connection->commitTrans();
        } else {
            auto result = std::forward<Fn>(work)();
            connection->commitTrans();
            return result;
        }
    } catch (...) {
        // The work's own error is what the caller needs; a rollback that fails too
        // (connection lost) adds nothing to it.
        try {
            if (connection->inTransaction())
                connection->rollbackTrans();
        } catch (...) {
        }
        throw;
    }
}
