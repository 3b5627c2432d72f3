// The registry of schema migration steps and the upgrade path that runs them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "jex/error.h"

namespace jex {

struct MigrationStep {
  std::int64_t from_version;
  std::int64_t to_version;
  std::string_view script;
};

// The fixed, ordered registry of migration steps.
std::span<const MigrationStep> migration_registry();

// Upgrades an open database whose user version is `user_version` (neither 0 nor current)
// to the current schema. Part of open_or_bootstrap_document; the caller closes the
// connection on failure.
std::expected<void, JexDbError> upgrade_document(sqlite3* db, std::int64_t user_version);

}  // namespace jex
