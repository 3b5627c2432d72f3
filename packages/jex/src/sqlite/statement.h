// How the reader uses jex::Statement: one-off statements finalised on every path, statements
// borrowed from the read's cache (reset with their bindings cleared when the use ends), the
// checked binds and steps that report an SQLite failure as the "sqlite: {}" kind, and the
// reader's context (the connection and its cache of prepared statements keyed by their text).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jex/error.h"
#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "support/try.h"

namespace jex {

// A second connection for one document read: `open()` is called on a thread of the read's
// own and returns a connection that sees exactly the database the read's own connection sees
// for as long as the read lasts (the same bytes of a private copy), or nullptr when it cannot
// make one. The read closes it on that thread. Documents of at least `min_elements` elements
// then read their fills and strokes there while the other tables are read on.
struct SecondConnection {
  // Below this, starting a thread and a connection costs about what it saves.
  static constexpr std::size_t kFromElements = 256;
  std::function<sqlite3*()> open;
  std::size_t min_elements = kFromElements;
};

}  // namespace jex

namespace jex::reader {

// Compiles one statement for one use; an SQLite failure comes back as the "sqlite: {}" kind.
Result<Statement> prepare(sqlite3* db, std::string_view sql);

// Binds with the failure reported (a text is copied, so it need not outlive the bind).
Result<void> bind_checked(Statement& q, int index, std::string_view value);
Result<void> bind_checked(Statement& q, int index, std::int64_t value);
// Steps once: true when a row is ready (q.row()), false when the statement is done.
Result<bool> step(Statement& q);

// The connection the reader works on and the statements it keeps for per-row queries.
// Nothing is written through it.
class ReadContext {
 public:
  explicit ReadContext(sqlite3* db) : db_(db), cache_(db) {}
  sqlite3* db() const { return db_; }
  // The cached statement for `sql`, compiled at its first use.
  Result<Statement> cached(std::string_view sql);
  std::size_t cached_count() const { return cache_.size(); }

  // A read narrowed to the rows of one element, by its stored text id: the scans of tables
  // of element rows then look up that element's rows, which come in the order a whole scan
  // meets them, instead of reading every row and skipping the others.
  void narrow_to(std::string element_id) { narrowed_ = std::move(element_id); }
  const std::optional<std::string>& narrowed() const { return narrowed_; }

  // Whether the read may open a second connection for part of its tables, and how (the
  // reader's SecondConnection, kept by the caller for the length of the read).
  void allow_second(const SecondConnection* second) { second_ = second; }
  const SecondConnection* second() const { return second_; }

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
  std::optional<std::string> narrowed_;
  const SecondConnection* second_ = nullptr;
};

// Steps the query to its end, calling `f(const Row&) -> Result<void>` for every row.
template <class F>
Result<void> each_row(Statement& q, F&& f) {
  for (;;) {
    JEX_TRY_ASSIGN(bool has_row, step(q));
    if (!has_row) return {};
    JEX_TRY(f(q.row()));
  }
}

// Maps every row with `map(const Row&) -> Result<T>`, in query order.
template <class T, class F>
Result<std::vector<T>> collect(Statement& q, F&& map) {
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
Result<T> first_row(Statement& q, F&& map) {
  JEX_TRY_ASSIGN(bool has_row, step(q));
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
