// Statements of the reader: preparing, checked binds and steps, and the per-read cache.
#include "sqlite/statement.h"

#include "support/try.h"

namespace jex::reader {

// Turns SQLite statement calls into Results that callers can pass up with JEX_TRY. A query goes
// from a prepared or cached Statement through bind_checked to step, which the row helpers repeat
// until it reports false. text_list runs that whole path, and its borrowed statement goes back to
// the cache when q is destroyed, on failure as well.
Result<Statement> prepare(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  JEX_TRY(stmt);
  return std::move(*stmt);
}

Result<void> bind_checked(Statement& q, int index, std::string_view value) {
  int rc = sqlite3_bind_text(q.get(), index, value.data(), static_cast<int>(value.size()),
                             SQLITE_TRANSIENT);
  // The connection is recovered from the statement itself, so callers need not pass it along for
  // the error.
  if (rc != SQLITE_OK) return std::unexpected(errors::sqlite_call(sqlite3_db_handle(q.get()), rc));
  return {};
}

Result<void> bind_checked(Statement& q, int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(q.get(), index, value);
  if (rc != SQLITE_OK) return std::unexpected(errors::sqlite_call(sqlite3_db_handle(q.get()), rc));
  return {};
}

Result<bool> step(Statement& q) {
  auto has_row = q.step();
  JEX_TRY(has_row);
  return *has_row;
}

Result<Statement> ReadContext::cached(std::string_view sql) {
  auto handle = cache_.get(sql);
  JEX_TRY(handle);
  return std::move(*handle);
}

Result<std::vector<std::string>> text_list(ReadContext& ctx, std::string_view sql,
                                           std::string_view parent) {
  JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
  JEX_TRY(bind_checked(q, 1, parent));
  return collect<std::string>(q, [](const Row& r) { return r.text(0); });
}

}  // namespace jex::reader
