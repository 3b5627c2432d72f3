/*
 * Opens a drawing's database and ties the raw handle to the cache of statements prepared on it.
 * The opener sets the timeout and limits before wrapping the handle, so callers get it already
 * restricted; destruction and move assignment both release it through close().
 */
#include "local/sqlite_connection.h"

#include <utility>

namespace plotvane::cli {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}

SqliteConnection::SqliteConnection(sqlite3* db)
    : db_(db), statements_(std::make_unique<jex::StatementCache>(db)) {}

// The source is left with a null handle and no cache, so its close() does nothing, but
// statements() must not be called on it.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Self-assignment would otherwise close the very connection being kept.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive while any remain unfinalised.
  // Nulling both members makes a second call harmless.
  if (statements_) statements_->clear();
  statements_.reset();
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

std::expected<SqliteConnection, std::string> open_sqlite_connection(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which owns the message, so the text is copied
    // before closing.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(message));
  }
  // Result codes now carry detail in the higher bits: a busy snapshot is 517, and 517 & 0xff gives
  // plain SQLITE_BUSY, 5.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A drawing is outside input: it may not reach other files through ATTACH (VACUUM INTO
  // goes through the same door) nor load code.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return SqliteConnection(db);
}

}  // namespace plotvane::cli
