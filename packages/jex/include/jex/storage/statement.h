// Prepared statements as guards, and the per-connection cache of statements keyed by
// their SQL text that writers and readers use for statements run once per list item.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "jex/error.h"

namespace jex {

// Owns one prepared statement; finalizes it when it goes out of scope.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Prepares `sql` (one statement) on `db`; the SQLite error on failure.
  static std::expected<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql);

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Statements prepared once per connection and reused, keyed by their exact SQL text.
// The cache must be cleared (or destroyed) before its connection is closed; a JexSession
// does this itself for the cache it owns.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db = nullptr) : db_(db) {}
  StatementCache(StatementCache&&) noexcept = default;
  StatementCache& operator=(StatementCache&&) noexcept = default;

  // The cached statement for `sql`, prepared on first use, reset and with its bindings
  // cleared. The pointer stays owned by the cache; do not finalize it.
  std::expected<sqlite3_stmt*, SqliteError> get(std::string_view sql);
  // Finalizes every cached statement.
  void clear() { statements_.clear(); }
  void rebind(sqlite3* db) {
    clear();
    db_ = db;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, Statement, std::less<>> statements_;
};

}  // namespace jex
