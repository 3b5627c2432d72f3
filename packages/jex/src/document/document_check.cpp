// Whether a database that a caller changed through SQL is still a document the library
// reads (see check_document in jex/document.h).
#include "document/document_check.h"

#include "jex/document.h"
#include "jex/document_connection.h"
#include "reader/document_reader.h"
#include "reader/external_files_reader.h"
#include "sqlite/exec.h"
#include "storage/paths/locators.h"
#include "storage/schema/database.h"
#include "storage/schema/migrations.h"
#include "storage/schema/read_guard.h"
#include "support/try.h"

namespace jex {

namespace {

constexpr std::string_view kUpgradeCheck = "jex_upgrade_check";

// What a whole read of a current document reads: the document, then its external files
// with their locators.
Result<void> check_current(sqlite3* db) {
  JEX_TRY(check_document_schema(db));
  if (auto read = read_document(db); !read) return std::unexpected(std::move(read).error());
  return check_external_files(db);
}

// An older document reads as the upgrade of a private copy reads: the same upgrade runs
// here inside a savepoint that is rolled back, so the database stays at its version.
Result<void> check_upgraded(sqlite3* db, std::int64_t version) {
  const bool own_transaction = sqlite3_get_autocommit(db) != 0;
  if (auto begun = exec_batch(db, "SAVEPOINT " + std::string(kUpgradeCheck)); !begun)
    return std::unexpected(JexError::sqlite(std::move(begun).error()));
  Result<void> checked = [&]() -> Result<void> {
    JEX_TRY(check_table_kinds(db));
    JEX_TRY(check_write_expressions(db));
    JEX_TRY(drop_foreign_objects(db, ForeignObjects::All));
    set_triggers(db, Triggers::Library);
    auto upgraded = upgrade_in_transaction(db, version);
    set_triggers(db, Triggers::Off);
    JEX_TRY(upgraded);
    return check_current(db);
  }();
  set_triggers(db, Triggers::Off);
  const std::string undo = own_transaction ? std::string("ROLLBACK")
                                           : "ROLLBACK TO " + std::string(kUpgradeCheck) +
                                                 "; RELEASE " + std::string(kUpgradeCheck);
  auto undone = exec_batch(db, undo);
  if (!checked) return checked;
  if (!undone) return std::unexpected(JexError::sqlite(std::move(undone).error()));
  return {};
}

}  // namespace

Result<void> check_document_schema(sqlite3* db) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  auto schema =
      *version == kCurrentSchemaVersion ? verify_current_schema(db) : check_upgrade_chain(*version);
  if (!schema) return std::unexpected(JexError::db(std::move(schema).error()));
  if (auto kinds = check_table_kinds(db); !kinds)
    return std::unexpected(JexError::db(kinds.error()));
  return {};
}

Result<void> check_external_files(sqlite3* db) {
  auto files = read_external_files(db);
  if (!files) return std::unexpected(std::move(files).error());
  if (!files->empty()) JEX_TRY(read_external_file_locators(db, *files));
  return {};
}

Result<void> check_document(sqlite3* db) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  if (*version != kCurrentSchemaVersion && check_upgrade_chain(*version))
    return check_upgraded(db, *version);
  return check_current(db);
}

}  // namespace jex
