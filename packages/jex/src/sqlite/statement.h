// Statements as the reader uses them: owned statements that are finalised on every path,
// borrowed statements that are reset when their use ends, and the reader's context (the
// connection and its cache of prepared statements keyed by the statement text).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jex/error.h"
#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "support/try.h"

namespace jex::reader {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Compiles one statement; an SQLite failure comes back as the "sqlite: {}" kind.
Result<Stmt> prepare(sqlite3* db, std::string_view sql);

// One use of a statement: binds, steps and reads rows. When the use ends the statement is
// reset with its bindings cleared (a borrowed one), or handed back to the cache it came from.
class Query {
 public:
  // A statement owned elsewhere (a Stmt of the caller).
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A statement borrowed from the connection's cache.
  Query(sqlite3* db, Statement handle) : db_(db), stmt_(handle.get()), handle_(std::move(handle)) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query(Query&& o) noexcept
      : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), handle_(std::move(o.handle_)) {}
  ~Query() {
    if (stmt_ != nullptr && !handle_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_i64(int index, std::int64_t value);
  // true: a row is ready (row()); false: the statement is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  sqlite3_stmt* statement() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Statement handle_;
};

// The connection the reader works on and the statements it keeps for per-row queries.
// Nothing is written through it.
class ReadContext {
 public:
  explicit ReadContext(sqlite3* db) : db_(db), cache_(db) {}
  sqlite3* db() const { return db_; }
  // The cached statement for `sql`, compiled at its first use.
  Result<Query> cached(std::string_view sql);
  std::size_t cached_count() const { return cache_.size(); }

  // The answer of a layout probe (does a table or a column exist?) under `key`, asked of
  // `ask() -> Result<bool>` once per read: the reader writes nothing, so the layout stays
  // what it was while the read lasts. A failed probe is not kept.
  template <class F>
  Result<bool> probe(std::string_view key, F&& ask) {
    for (const auto& [k, answer] : probes_)
      if (k == key) return answer;
    JEX_TRY_ASSIGN(bool answer, ask());
    probes_.emplace_back(std::string(key), answer);
    return answer;
  }

 private:
  sqlite3* db_;
  StatementCache cache_;
  std::vector<std::pair<std::string, bool>> probes_;
};

// Steps the query to its end, calling `f(const Row&) -> Result<void>` for every row.
template <class F>
Result<void> each_row(Query& q, F&& f) {
  for (;;) {
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return {};
    JEX_TRY(f(q.row()));
  }
}

// Maps every row with `map(const Row&) -> Result<T>`, in query order.
template <class T, class F>
Result<std::vector<T>> collect(Query& q, F&& map) {
  std::vector<T> out;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    JEX_TRY_ASSIGN(T v, map(r));
    out.push_back(std::move(v));
    return {};
  }));
  return out;
}

// The first row of the query mapped by `map`, or the "Query returned no rows" failure.
template <class T, class F>
Result<T> first_row(Query& q, F&& map) {
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return std::unexpected(errors::query_returned_no_rows());
  return map(q.row());
}

// Column 0 of every row as required text, with `parent` bound as text to ?1.
Result<std::vector<std::string>> text_list(ReadContext& ctx, std::string_view sql,
                                           std::string_view parent);

// The value of a read with a substitute: the read's value, or `fallback` when it fails.
template <class T>
T or_default(const Result<T>& r, T fallback) {
  return r ? *r : std::move(fallback);
}

}  // namespace jex::reader
