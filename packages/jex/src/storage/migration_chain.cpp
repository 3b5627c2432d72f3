// Placeholder until the migration chain lands: every older version is unsupported.
#include <fmt/format.h>

#include "jex/storage/database.h"
#include "jex/storage/migrations.h"

namespace jex {

std::span<const MigrationStep> migration_registry() { return {}; }

std::expected<void, JexDbError> upgrade_document(sqlite3*, std::int64_t user_version) {
  return std::unexpected(JexDbError::bootstrap(fmt::format(
      "unsupported schema version {}; expected 0 or {}", user_version, kCurrentSchemaVersion)));
}

}  // namespace jex
