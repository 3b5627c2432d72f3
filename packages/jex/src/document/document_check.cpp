// Whether a database that a caller changed through SQL is still a document the library
// reads (see check_document in jex/document.h).
#include "document/document_check.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "jex/document.h"
#include "jex/document_connection.h"
#include "jex/statement_cache.h"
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
constexpr std::string_view kAsOpened = "jex_check_as_opened";

// What a whole read of a current document reads: the document, then its external files
// with their locators.
Result<void> check_read(sqlite3* db) {
  JEX_TRY(check_document_schema(db));
  // The open path refuses a table carrying an expression of the document's own.
  if (auto expressions = check_write_expressions(db); !expressions)
    return std::unexpected(JexError::db(expressions.error()));
  JEX_TRY(read_document(db));
  return check_external_files(db);
}

// Ends the savepoint (or transaction) of read_as_opened, undoing what it wrote.
Result<void> end_checked(sqlite3* db, bool own_transaction) {
  const std::string name(kAsOpened);
  auto undone =
      exec_batch(db, own_transaction ? "ROLLBACK" : "ROLLBACK TO " + name + "; RELEASE " + name);
  JEX_TRY(undone);
  return {};
}

// The connection's temp tables, views and triggers, which the upgrade's scripts (naming
// tables without their schema) would find before the document's own; the caller's
// savepoint brings them back.
Result<void> drop_temp_objects(sqlite3* db) {
  std::vector<std::pair<std::string, std::string>> objects;
  {
    auto q = Statement::prepare(db,
                                "SELECT type, name FROM temp.sqlite_schema WHERE type IN ('table', "
                                "'view', 'trigger') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    JEX_TRY(q);
    for (;;) {
      auto more = q->step();
      JEX_TRY(more);
      if (!*more) break;
      auto text = [&](int i) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(q->get(), i));
        return std::string(p ? p : "");
      };
      objects.emplace_back(text(0), text(1));
    }
  }
  for (const auto& [type, name] : objects) {
    std::string kind = type == "table" ? "TABLE" : type == "view" ? "VIEW" : "TRIGGER";
    // A trigger goes with its table when that is dropped first.
    JEX_TRY(exec_batch(db, "DROP " + kind + " IF EXISTS temp." + quoted_identifier(name)));
  }
  return {};
}

// An older document reads as the upgrade of a private copy reads: the same upgrade runs
// here inside a savepoint that is rolled back, so the database stays at its version.
Result<void> check_upgraded(sqlite3* db, std::int64_t version) {
  const bool own_transaction = sqlite3_get_autocommit(db) != 0;
  JEX_TRY(exec_batch(db, "SAVEPOINT " + std::string(kUpgradeCheck)));
  // The open path's steps, whose failures a read reports as the open's.
  Result<void> checked = [&]() -> Result<void> {
    JEX_TRY(drop_temp_objects(db));
    JEX_TRY(check_table_kinds(db));
    JEX_TRY(check_write_expressions(db));
    JEX_TRY(drop_foreign_objects(db, ForeignObjects::All));
    set_triggers(db, Triggers::Library);
    auto upgraded = upgrade_in_transaction(db, version);
    set_triggers(db, Triggers::Off);
    return upgraded;
  }();
  if (!checked)
    checked = std::unexpected(JexError::db(std::move(checked).error()));
  else
    checked = check_read(db);
  set_triggers(db, Triggers::Off);
  const std::string undo = own_transaction ? std::string("ROLLBACK")
                                           : "ROLLBACK TO " + std::string(kUpgradeCheck) +
                                                 "; RELEASE " + std::string(kUpgradeCheck);
  auto undone = exec_batch(db, undo);
  if (!checked) return checked;
  JEX_TRY(undone);
  return {};
}

}  // namespace

Result<void> read_as_opened(sqlite3* db, const std::function<Result<void>()>& read) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  if (*version != kCurrentSchemaVersion) return read();
  const bool own_transaction = sqlite3_get_autocommit(db) != 0;
  JEX_TRY(exec_batch(db, own_transaction ? "BEGIN" : "SAVEPOINT " + std::string(kAsOpened)));
  Result<void> checked = repair_version_chains(db);
  if (!checked)
    checked = std::unexpected(JexError::db(std::move(checked).error()));
  else
    checked = read();
  auto ended = end_checked(db, own_transaction);
  if (!checked) return checked;
  return ended;
}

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
  JEX_TRY(files);
  if (!files->empty()) JEX_TRY(read_external_file_locators(db, *files));
  return {};
}

Result<void> check_document(sqlite3* db) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  if (*version != kCurrentSchemaVersion && check_upgrade_chain(*version))
    return check_upgraded(db, *version);
  return read_as_opened(db, [&] { return check_read(db); });
}

}  // namespace jex
