// The check that an open database has the current layout, and the registry check that an
// older version leads to it before the upgrade writes anything.
#include <array>

#include "storage/messages.h"
#include "storage/schema/database.h"
#include "storage/schema/migrations.h"
#include "support/try.h"

namespace jex {

namespace {

// The size is written out, so an eighth name does not compile until it is raised, while removing a
// name without lowering it leaves an empty name at the end that would still be looked up.
constexpr std::array<std::string_view, 7> kRequiredTables = {
    "version_graph",         "schema_migrations",      "version_chains",
    "checkpoints",           "checkpoint_data_chunks", "deltas",
    "delta_changeset_chunks"};

// Foreign-key violations of the five version-control tables that carry references.
constexpr std::string_view kVersionControlForeignKeyCount =
    "SELECT (SELECT COUNT(*) FROM pragma_foreign_key_check('version_chains', 'main'))"
    " + (SELECT COUNT(*) FROM pragma_foreign_key_check('checkpoints', 'main'))"
    " + (SELECT COUNT(*) FROM pragma_foreign_key_check('checkpoint_data_chunks', 'main'))"
    " + (SELECT COUNT(*) FROM pragma_foreign_key_check('deltas', 'main'))"
    " + (SELECT COUNT(*) FROM pragma_foreign_key_check('delta_changeset_chunks', 'main'))";

}  // namespace

// Only reads, and stops at the first failed check. The order matters: the two header numbers tell
// whether this is a current document at all, and the table check comes before the queries that
// name those tables.
Result<void> verify_current_schema(sqlite3* db) {
  auto app_id = read_application_id(db);
  JEX_TRY(app_id);
  if (*app_id != kApplicationId) {
    return std::unexpected(messages::unexpected_application_id(*app_id));
  }
  auto version = read_user_version(db);
  JEX_TRY(version);
  if (*version != kCurrentSchemaVersion) {
    return std::unexpected(messages::unexpected_schema_version(*version));
  }
  auto missing = first_missing_table(db, kRequiredTables);
  JEX_TRY(missing);
  if (*missing) return std::unexpected(messages::missing_required_table(**missing));
  auto rows = query_single_int64(db, "SELECT COUNT(*) FROM main.version_graph");
  JEX_TRY(rows);
  // An empty version_graph passes; only a second row is refused.
  if (*rows > 1) {
    return std::unexpected(messages::version_graph_rows(*rows));
  }
  auto violations = query_single_int64(db, kVersionControlForeignKeyCount);
  JEX_TRY(violations);
  if (*violations != 0) {
    return std::unexpected(messages::version_control_foreign_keys(*violations));
  }
  return {};
}

Result<void> check_upgrade_chain(std::int64_t user_version) {
  return check_upgrade_chain(migration_registry(), user_version);
}

// Follows the registry from user_version, one step per round, until a step lands on the current
// version. With a current version of 5 and the steps 3 to 4 and 4 to 5, a document at 3 passes in
// two rounds. A document already at the current version is not accepted at once: the loop first
// looks for a step that leaves it.
Result<void> check_upgrade_chain(std::span<const MigrationStep> registry,
                                 std::int64_t user_version) {
  std::int64_t current = user_version;
  int steps = 0;
  while (true) {
    // Twelve steps may be followed; a chain that needs a thirteenth is refused. The error names
    // the version the document started with, not the one reached.
    if (current > kCurrentSchemaVersion || steps > 11)
      return std::unexpected(messages::unsupported_schema_version(user_version));
    const MigrationStep* entry = nullptr;
    int sources = 0;
    for (const MigrationStep& step : registry) {
      // The scan does not stop at the first match, because a second step from the same version has
      // to be counted to be noticed.
      if (step.from_version != current) continue;
      if (entry == nullptr) entry = &step;
      ++sources;
    }
    if (entry == nullptr)
      return std::unexpected(messages::unsupported_schema_version(user_version));
    // Each step must raise the version. A step from 4 to 4 or back to 2 would send the walk round
    // in a circle.
    if (sources > 1 || entry->to_version <= current) {
      return std::unexpected(messages::invalid_migration_registry(current));
    }
    ++steps;
    current = entry->to_version;
    if (current == kCurrentSchemaVersion) return {};
  }
}

}  // namespace jex
