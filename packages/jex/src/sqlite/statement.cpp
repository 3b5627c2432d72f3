// Statements of the reader: preparing, binding, stepping, and the per-read cache.
#include "sqlite/statement.h"

namespace jex::reader {

Result<Stmt> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(errors::sqlite_call(db, rc));
  }
  return Stmt(raw);
}

Result<void> Query::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                             SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(errors::sqlite_call(db_, rc));
  return {};
}

Result<void> Query::bind_i64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(errors::sqlite_call(db_, rc));
  return {};
}

Result<bool> Query::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(errors::sqlite_call(db_, rc));
}

Result<Query> ReadContext::cached(std::string_view sql) {
  auto handle = cache_.get(sql);
  if (!handle) return std::unexpected(JexError::sqlite(std::move(handle.error())));
  return Query(db_, std::move(*handle));
}

Result<std::vector<std::string>> text_list(ReadContext& ctx, std::string_view sql,
                                           std::string_view parent) {
  JEX_TRY_ASSIGN(Query q, ctx.cached(sql));
  JEX_TRY(q.bind_text(1, parent));
  return collect<std::string>(q, [](const Row& r) { return r.text(0); });
}

}  // namespace jex::reader
