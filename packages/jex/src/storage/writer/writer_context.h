// What the table-group writers of the document writer share: the connection with its
// statement cache, early-return helpers for Result values, and a binder that turns a list
// of model values into the positional parameters of one statement.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "jex/error.h"
#include "jex/model/value.h"
#include "jex/statement_cache.h"
#include "support/try.h"
#include "tables/table.h"

namespace jex::writer {

using Status = Result<void>;

// One write: the connection, its statement cache and the session's chunk size. Every
// statement of the writer comes from the cache, so each text is compiled once per write.
struct Context {
  Context(sqlite3* connection, std::uint64_t chunk)
      : db(connection), cache(connection), chunk_size(chunk) {}
  sqlite3* db;
  StatementCache cache;
  std::uint64_t chunk_size;
};

// The cached statement for `sql`.
inline Result<Statement> statement(Context& ctx, std::string_view sql) {
  auto stmt = ctx.cache.get(sql);
  JEX_TRY(stmt);
  return std::move(*stmt);
}

using tables::bind_value;

// Binds `args` to the parameters first, first + 1, ...
template <class... Args>
void bind_all_from(Statement& stmt, int first, const Args&... args) {
  int index = first;
  (bind_value(stmt, index++, args), ...);
}

// Binds `args` to the parameters ?1, ?2, ...
template <class... Args>
void bind_all(Statement& stmt, const Args&... args) {
  bind_all_from(stmt, 1, args...);
}

// Steps a bound statement to its end.
inline Status run(Statement& stmt) {
  auto done = stmt.run();
  JEX_TRY(done);
  return {};
}

// Runs the cached statement `sql` once with `args` as its parameters ?1, ?2, ...
template <class... Args>
Status exec(Context& ctx, std::string_view sql, const Args&... args) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, sql));
  bind_all(stmt, args...);
  return run(stmt);
}

// Runs the cached statement `sql`, which must give one row whose first column is an integer
// (a RETURNING id, last_insert_rowid()); returns that integer.
template <class... Args>
Result<std::int64_t> query_int(Context& ctx, std::string_view sql, const Args&... args) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, sql));
  bind_all(stmt, args...);
  auto row = stmt.step();
  JEX_TRY(row);
  if (!*row) return std::unexpected(JexError::sqlite(SQLITE_DONE, "Query returned no rows"));
  const std::int64_t value = sqlite3_column_int64(stmt.get(), 0);
  // Finish the statement so that a RETURNING insert is complete before the next one.
  auto rest = stmt.step();
  JEX_TRY(rest);
  return value;
}

// Inserts one row of the declared table `t` from `record`, binding the table's key columns
// from `keys` in their declared order.
template <class R>
Status insert(Context& ctx, const tables::Table<R>& t, const R& record,
              std::initializer_list<tables::KeyValue> keys = {}) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, t.insert_text()));
  t.bind(stmt, record, std::span<const tables::KeyValue>(keys.begin(), keys.size()));
  return run(stmt);
}

// The same for a table whose insert returns the new row's integer key (RETURNING id).
template <class R>
Result<std::int64_t> insert_returning(Context& ctx, const tables::Table<R>& t, const R& record,
                                      std::initializer_list<tables::KeyValue> keys = {}) {
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, t.insert_text()));
  t.bind(stmt, record, std::span<const tables::KeyValue>(keys.begin(), keys.size()));
  auto row = stmt.step();
  JEX_TRY(row);
  if (!*row) return std::unexpected(JexError::sqlite(SQLITE_DONE, "Query returned no rows"));
  const std::int64_t value = sqlite3_column_int64(stmt.get(), 0);
  // Finish the statement so that the insert is complete before the next one.
  auto rest = stmt.step();
  JEX_TRY(rest);
  return value;
}

}  // namespace jex::writer
