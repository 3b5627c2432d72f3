// The upgrade path of an older document: legacy normalisation in its own savepoint, then
// one registry script per step (each script commits its own transaction), then the
// connection settings and the check of the current layout.
#include <string>

#include "storage/messages.h"
#include "storage/schema/blob_chunks_function.h"
#include "storage/schema/database.h"
#include "storage/schema/legacy_normalization.h"
#include "storage/schema/migrations.h"
#include "support/try.h"

namespace jex {

namespace {

const MigrationStep* step_from(std::int64_t version) {
  for (const MigrationStep& step : migration_registry()) {
    if (step.from_version == version) return &step;
  }
  return nullptr;
}

// Runs one script. A failed script is rolled back and the connection settings restored
// (script 2 may have left foreign keys off); both results are ignored.
Result<void> run_step(sqlite3* db, const MigrationStep& step) {
  if (auto ran = exec_batch(db, step.script); !ran) {
    (void)exec_batch(db, "ROLLBACK");
    (void)exec_batch(db, kConnectionPragmas);
    return std::unexpected(
        messages::migration_failed(step.from_version, step.to_version, ran.error().detail()));
  }
  auto version = read_user_version(db);
  JEX_TRY(version);
  if (*version != step.to_version) {
    return std::unexpected(
        messages::migration_set_unexpected_version(step.from_version, step.to_version, *version));
  }
  return {};
}

}  // namespace

namespace {

// A script without its own transaction lines, for a run inside the caller's transaction.
std::string without_transaction(std::string_view script) {
  std::string out;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string_view::npos) end = script.size();
    const std::string_view line = script.substr(at, end - at);
    if (line != "BEGIN IMMEDIATE;" && line != "COMMIT;") {
      out.append(line);
      out.push_back('\n');
    }
    at = end + 1;
  }
  return out;
}

// The checks before an upgrade and its steps from `user_version` to the current version,
// each run by `run`; the two upgrades differ only in how a step runs and what follows.
template <class RunStep>
Result<void> run_steps(sqlite3* db, std::int64_t user_version, RunStep&& run) {
  JEX_TRY(check_upgrade_chain(user_version));
  JEX_TRY(run_legacy_normalization(db, user_version));
  JEX_TRY(register_blob_chunks_function(db));
  for (std::int64_t current = user_version; current != kCurrentSchemaVersion;) {
    const MigrationStep* step = step_from(current);
    if (step == nullptr) {
      return std::unexpected(messages::unsupported_schema_version(user_version));
    }
    JEX_TRY(run(*step));
    current = step->to_version;
  }
  return {};
}

}  // namespace

Result<void> upgrade_in_transaction(sqlite3* db, std::int64_t user_version) {
  auto ran = run_steps(db, user_version, [db](const MigrationStep& step) -> Result<void> {
    if (auto r = exec_batch(db, without_transaction(step.script)); !r) {
      return std::unexpected(
          messages::migration_failed(step.from_version, step.to_version, r.error().detail()));
    }
    return {};
  });
  if (!ran) return ran;
  return verify_current_schema(db);
}

Result<void> upgrade_document(sqlite3* db, std::int64_t user_version) {
  auto ran =
      run_steps(db, user_version, [db](const MigrationStep& step) { return run_step(db, step); });
  if (!ran) return ran;
  JEX_TRY(apply_connection_pragmas(db));
  return verify_current_schema(db);
}

}  // namespace jex
