// One read-write SQLite connection on a drawing database (never created), with the
// statement cache the local operations prepare their fixed statements through.
//
// Every connection waits up to 5000 ms on a busy database, allows no ATTACH (limit 0)
// and never loads extensions. No pragma is set: foreign keys stay off and the journal
// mode is whatever the file records.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <memory>
#include <string>

#include "jex/statement_cache.h"

namespace plotvane::cli {

class SqliteConnection {
 public:
  SqliteConnection() = default;
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  // Finalises the cached statements, then closes the connection.
  ~SqliteConnection();

  sqlite3* db() const { return db_; }
  jex::StatementCache& statements() { return *statements_; }
  void close();

 private:
  friend std::expected<SqliteConnection, std::string> open_sqlite_connection(
      const std::string& path);
  explicit SqliteConnection(sqlite3* db);

  sqlite3* db_ = nullptr;
  std::unique_ptr<jex::StatementCache> statements_;
};

// Opens `path` read-write without create (never as a URI). Failure: SQLite's message;
// nothing stays open.
std::expected<SqliteConnection, std::string> open_sqlite_connection(const std::string& path);

}  // namespace plotvane::cli
