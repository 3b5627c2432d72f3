// The repairs an older document gets before its first migration script runs: version
// chains, revision bytes from layouts the scripts cannot read, and the model thumbnail
// column. Runs inside the savepoint jex_legacy_normalization.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>

#include "jex/error.h"

namespace jex {

// Repairs the database at `user_version` in one savepoint; on failure the savepoint is
// rolled back and the database is exactly as it was. Messages begin "legacy
// normalization"; failures of the chain repair, of existence checks, of the empty-blob
// update and of the count pass their SQLite error on.
Result<void> run_legacy_normalization(sqlite3* db, std::int64_t user_version);

}  // namespace jex
