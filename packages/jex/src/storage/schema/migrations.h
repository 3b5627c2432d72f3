// The registry of schema migration steps and the upgrade path that runs them.
//
// A document of an earlier schema version (3000000 to 4000001) is upgraded step by step:
// the chain check (nothing written), the legacy normalisation in the savepoint
// jex_legacy_normalization, then one registry script per step. Each script is a complete
// batch that opens and commits its own transaction and sets the step's target version, so
// a failed step leaves the database at the target of the last step that succeeded.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "jex/error.h"
#include "jex/schema.h"

namespace jex {

// Upgrades an open database whose user version is `user_version` (neither 0 nor current)
// to the current schema, then applies the connection settings and verifies the layout.
// Part of open_or_bootstrap_document; the caller closes the connection on failure.
// Messages: "unsupported schema version {}; expected 0 or {}", "invalid migration registry
// at schema version {}", the legacy normalisation's, "migration {}→{} failed: {}" (after
// ROLLBACK and the connection settings, both results ignored), "migration {}→{} set
// unexpected schema version {}", then those of verify_current_schema.
Result<void> upgrade_document(sqlite3* db, std::int64_t user_version);

// The same upgrade inside the caller's open transaction, to be rolled back: the scripts run
// without their own transaction lines (their foreign-key switches are then no-ops) and the
// connection settings stay as they are. Messages as above; on failure nothing is rolled back
// here.
Result<void> upgrade_in_transaction(sqlite3* db, std::int64_t user_version);

}  // namespace jex
