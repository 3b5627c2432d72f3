// Prepared-statement guards and the per-connection statement cache.
#include "jex/storage/statement.h"

#include "jex/storage/database.h"

namespace jex {

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement is finalized before its pointer is overwritten, or it would leak; the
    // self-check keeps this from destroying the statement being kept.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

std::expected<Statement, SqliteError> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means `sql` needs no terminating null. Only its first statement is
  // compiled, since the tail pointer is not requested.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return std::unexpected(last_sqlite_error(db, rc));
  }
  return Statement(stmt);
}

std::expected<sqlite3_stmt*, SqliteError> StatementCache::get(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    auto prepared = Statement::prepare(db_, sql);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    it = statements_.emplace(std::string(sql), std::move(*prepared)).first;
  }
  sqlite3_stmt* stmt = it->second.get();
  // Callers asking for the same text share one statement, so this ends any run still in progress.
  // Reset keeps old bindings, hence the separate clear.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return stmt;
}

}  // namespace jex
