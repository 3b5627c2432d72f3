// A per-connection cache of prepared statements, and the borrowed statement handle it hands
// out. Writers and readers that run the same statement text many times (one row per list
// item) take it from the cache, so each text is compiled once per cache; the handle resets
// the statement and clears its bindings when it is released, ready for the next use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "jex/error.h"

namespace jex {

namespace reader {
class Row;
}

// A statement borrowed from a StatementCache (or owning a one-off statement). Move-only.
// Binding indexes are 1-based as in SQLite. Text and BLOB values are bound without a copy:
// the caller keeps the bound bytes alive until the statement has been stepped. On release
// the statement is reset and its bindings cleared; a one-off statement is finalised.
class Statement {
 public:
  Statement() = default;
  // Takes ownership of a statement compiled by the caller; finalised on release.
  explicit Statement(sqlite3_stmt* stmt)
      : db_(stmt ? sqlite3_db_handle(stmt) : nullptr), stmt_(stmt) {}
  // Compiles `sql` (one statement) for one use; the handle finalises it on release.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }
  // The current row after a step that gave one, read by the column rules (jex/column_rules.h).
  reader::Row row() const;

  Statement& bind_null(int index);
  Statement& bind_int(int index, std::int64_t value);
  Statement& bind_bool(int index, bool value) { return bind_int(index, value ? 1 : 0); }
  // Single-precision values are widened to double: SQLite stores REAL as 64-bit.
  Statement& bind_double(int index, double value);
  Statement& bind_text(int index, std::string_view value);
  // An empty span binds a zero-length BLOB, never NULL.
  Statement& bind_blob(int index, std::span<const std::uint8_t> value);

  // Optional values bind NULL when absent.
  Statement& bind_opt_int(int index, const std::optional<std::int32_t>& value);
  Statement& bind_opt_int(int index, const std::optional<std::int64_t>& value);
  Statement& bind_opt_double(int index, const std::optional<double>& value);
  Statement& bind_opt_double(int index, const std::optional<float>& value);
  Statement& bind_opt_text(int index, const std::optional<std::string>& value);

  // Steps once and expects the statement to finish (an INSERT, UPDATE, DELETE). The
  // statement is reset afterwards so that it can be bound again.
  Result<void> run();
  // Steps once: true when a row is ready to read, false when the statement finished.
  Result<bool> step();
  // Resets the statement (bindings are kept) so that it can be stepped again.
  void reset();

 private:
  friend class StatementCache;
  // `in_use` is the cache's flag for a borrowed statement, null for a one-off statement.
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use)
      : db_(db), stmt_(stmt), in_use_(in_use) {}
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;
};

// Owns the prepared statements of one connection, keyed by their exact SQL text. The cache
// must be destroyed before the connection is closed; handles must not outlive the cache.
// One handle per statement text may be outstanding at a time: taking the same text again
// while a handle is live gives a fresh one-off statement instead of the shared one.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db = nullptr) : db_(db) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Moving keeps outstanding handles valid (the entries are moved, not copied).
  StatementCache(StatementCache&& other) noexcept;
  StatementCache& operator=(StatementCache&& other) noexcept;
  ~StatementCache();

  // Finalises every cached statement; no handle may be outstanding.
  void clear();
  // Clears the cache and serves `db` from now on.
  void rebind(sqlite3* db) {
    clear();
    db_ = db;
  }

  sqlite3* db() const { return db_; }

  // The cached statement for `sql`, compiled on first use. On failure nothing is cached
  // and the SQLite error (with the connection's message) is returned.
  Result<Statement> get(std::string_view sql);

  // A statement compiled for one use and finalised when the handle is released.
  static Result<Statement> prepare_once(sqlite3* db, std::string_view sql);

  // Number of distinct statement texts compiled so far (for tests and benchmarks).
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_;
  // Node-based: an entry's address stays valid while the map grows.
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
};

}  // namespace jex
