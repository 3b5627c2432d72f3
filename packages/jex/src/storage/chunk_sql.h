// Small SQLite helpers shared by the chunk, payload, locator and external-file code: an
// owning prepared statement and the conversion of column-rule failures into SQLite errors.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "jex/storage/database.h"

namespace jex::storage_sql {

// An owned prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      sqlite3_finalize(stmt_);
      stmt_ = o.stmt_;
      o.stmt_ = nullptr;
    }
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  // Prepares one statement; SQLite's error on failure.
  static std::expected<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql) {
    Statement s;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &s.stmt_, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
    return s;
  }

  sqlite3_stmt* get() const { return stmt_; }

  std::expected<void, SqliteError> bind_text(int i, std::string_view v) {
    return check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8));
  }
  // Binds without copying: the bytes must stay alive until the statement is stepped.
  std::expected<void, SqliteError> bind_blob_static(int i, std::span<const std::uint8_t> v) {
    static const std::uint8_t kEmpty = 0;
    return check(sqlite3_bind_blob64(stmt_, i, v.empty() ? &kEmpty : v.data(), v.size(),
                                     SQLITE_STATIC));
  }
  std::expected<void, SqliteError> bind_i64(int i, std::int64_t v) {
    return check(sqlite3_bind_int64(stmt_, i, v));
  }
  std::expected<void, SqliteError> bind_null(int i) { return check(sqlite3_bind_null(stmt_, i)); }

  // SQLITE_ROW or SQLITE_DONE; any other result is the connection's error.
  std::expected<int, SqliteError> step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
  }
  // Runs the statement to completion and makes it ready for the next bindings.
  std::expected<void, SqliteError> run() {
    auto r = step();
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  static SqliteError error_of(sqlite3* db, int rc) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return SqliteError{db != nullptr ? sqlite3_extended_errcode(db) : rc, msg ? msg : ""};
  }

 private:
  std::expected<void, SqliteError> check(int rc) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(error_of(sqlite3_db_handle(stmt_), rc));
  }
  sqlite3_stmt* stmt_ = nullptr;
};

// The SQLite error inside a column-rule failure of the reader (always the Sqlite kind).
inline SqliteError sqlite_part(const JexError& e) { return e.db_error().sqlite_error(); }

}  // namespace jex::storage_sql
