// Batches, errors, one-value queries and host paths over the SQLite C API (see exec.h).
#include "sqlite/exec.h"

#include <optional>
#include <span>
#include <string>

#include "jex/statement_cache.h"
#include "support/try.h"

namespace jex {

// SQLite here is built to read "file:" names as URIs even without SQLITE_OPEN_URI, so a
// relative path gets a "./" in front: a host path never carries URI parameters.
std::string non_uri_path(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return "./" + path;
}

std::string quoted_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

JexError last_sqlite_error(sqlite3* db, int rc) {
  if (db == nullptr) return JexError::sqlite(rc, sqlite3_errstr(rc));
  int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_OK) code = rc;
  return JexError::sqlite(code, sqlite3_errmsg(db));
}

Result<void> exec_batch(sqlite3* db, std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_OK) code = rc;
  JexError error = JexError::sqlite(code, message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

namespace {

// Column 0 of the first row of a one-value query; no row is an error.
Result<std::int64_t> query_int64(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  JEX_TRY(stmt);
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt->get(), 0);
  if (rc == SQLITE_DONE)
    return std::unexpected(JexError::sqlite(SQLITE_DONE, "Query returned no rows"));
  return std::unexpected(last_sqlite_error(db, rc));
}

constexpr const char* kTableExists =
    "SELECT EXISTS(SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1)";

// The answer of an EXISTS query whose parameters are bound; no row is an error.
Result<bool> exists_answer(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt, 0) != 0;
  if (rc == SQLITE_DONE)
    return std::unexpected(JexError::sqlite(SQLITE_DONE, "Query returned no rows"));
  return std::unexpected(last_sqlite_error(db, rc));
}

Result<bool> query_exists(sqlite3* db, std::string_view sql, std::string_view first,
                          std::string_view second = {}) {
  auto stmt = Statement::prepare(db, sql);
  JEX_TRY(stmt);
  sqlite3_bind_text(stmt->get(), 1, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
  if (sqlite3_bind_parameter_count(stmt->get()) >= 2) {
    sqlite3_bind_text(stmt->get(), 2, second.data(), static_cast<int>(second.size()),
                      SQLITE_TRANSIENT);
  }
  return exists_answer(db, stmt->get());
}

}  // namespace

Result<std::int64_t> query_single_int64(sqlite3* db, std::string_view sql) {
  return query_int64(db, sql);
}

Result<bool> table_exists(sqlite3* db, std::string_view table) {
  return query_exists(db, kTableExists, table);
}

Result<std::optional<std::string_view>> first_missing_table(
    sqlite3* db, std::span<const std::string_view> tables) {
  // One compilation for the whole list: each costs about what the answer does.
  auto stmt = Statement::prepare(db, kTableExists);
  JEX_TRY(stmt);
  for (std::string_view table : tables) {
    sqlite3_reset(stmt->get());
    sqlite3_bind_text(stmt->get(), 1, table.data(), static_cast<int>(table.size()),
                      SQLITE_TRANSIENT);
    JEX_TRY_ASSIGN(bool exists, exists_answer(db, stmt->get()));
    if (!exists) return std::optional<std::string_view>(table);
  }
  return std::optional<std::string_view>{};
}

Result<bool> column_exists(sqlite3* db, std::string_view table, std::string_view column) {
  return query_exists(db,
                      "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2)",
                      table, column);
}

}  // namespace jex
