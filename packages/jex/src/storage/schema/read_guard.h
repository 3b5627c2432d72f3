// Guards of the read path against a document's own SQL. A document comes from anywhere, and
// SQLite would otherwise run what it carries: a view standing where the reader expects a
// table, a trigger firing on the writes of the open path's repair and upgrade, a statement
// that never ends.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "jex/error.h"

namespace jex {

// Fails with "current schema is missing required table {}" where an object the library
// reads, repairs or upgrades by that name is a view, or a virtual table that is not the
// library's own full-text table. Reads the schema table only.
Result<void> check_table_kinds(sqlite3* db);

// Drops the indexes, triggers and views `which` names that are not the library's own (same
// name and text as in its schema or migration texts), so that none of the document's
// expressions runs on the open path's writes (where triggers stay switched off, they may be
// kept). Indexes and views only from a private working copy.
enum class ForeignObjects { Triggers, IndexesAndViews, All };
Result<void> drop_foreign_objects(sqlite3* db, ForeignObjects which);

// Whether the CREATE TABLE text `create_table_sql` (as SQLite stores it in its schema table)
// carries a CHECK, DEFAULT or generated-column expression that none of the library's schema
// or migration texts has. The text is read as SQLite's tokens, and each expression compared
// as a token sequence: comments, white space and the case of keywords and bare names change
// nothing, a literal or a quoted name is one token whatever it holds, and a quoted name is
// never the bare word it spells. A virtual table's arguments are none. Any text, a
// malformed one included, gives an answer.
bool has_foreign_write_expression(std::string_view create_table_sql);

// The library's schema texts and its migration scripts, in order.
std::vector<std::string_view> library_texts();

// Whether `create_table_sql` is, byte for byte, the text SQLite stores for one of the
// library's own CREATE TABLE statements (schema or migration texts). Such a table holds only
// the library's expressions, so check_write_expressions passes it without reading its
// tokens; any other text (one SQLite changed through ALTER TABLE included) goes through
// has_foreign_write_expression.
bool is_library_table_text(std::string_view create_table_sql);

// The texts is_library_table_text accepts, in no particular order (for tests).
std::vector<std::string> library_table_texts();

// Fails with "table {} has an expression the library does not define" where a table the
// library writes has a foreign write expression (has_foreign_write_expression). Reads the
// schema table only.
Result<void> check_write_expressions(sqlite3* db);

// check_table_kinds and check_write_expressions, then with `drop_indexes_and_views`
// drop_foreign_objects(db, ForeignObjects::IndexesAndViews). A schema table whose rows are
// those of the last one that passed all three with nothing to drop passes at once.
Result<void> check_current_schema_objects(sqlite3* db, bool drop_indexes_and_views);

// A bound on the virtual-machine work of a read: a progress handler on the connection
// interrupts any statement once the read has used up a budget that grows with the
// document's page count. Must outlive the connection's use (the handler points at it).
// The connections of one read may share it (`share`), each on its own thread: their work
// counts against the one budget.
class ReadBudget {
 public:
  ReadBudget() = default;
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;
  // Budget for a database of `pages` pages.
  static std::uint64_t budget_for_pages(std::uint64_t pages);
  // Arms the handler on `db` with the budget for its page count (read from the header).
  void arm(sqlite3* db);
  // Arms the handler on another connection of the same read, on what is left of the budget.
  void share(sqlite3* db);
  // Removes the handler from `db`.
  static void disarm(sqlite3* db);
  bool exceeded() const { return exceeded_.load(std::memory_order_relaxed); }
  // Progress calls (of 1000 instructions each) the budget allowed, and those used so far.
  std::uint64_t allowed() const { return allowed_; }
  std::uint64_t used() const { return allowed_ - remaining_.load(std::memory_order_relaxed); }
  // `error`, or the invalid-data error of an exceeded budget (the statement that hit the
  // bound then failed with "interrupted").
  JexError explain(JexError error) const;

 private:
  static int on_progress(void* self);
  std::uint64_t allowed_ = 0;
  std::atomic<std::uint64_t> remaining_ = 0;
  std::atomic<bool> exceeded_ = false;
};

}  // namespace jex
