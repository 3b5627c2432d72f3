// The per-connection prepared-statement cache and its borrowed statement handles.
#include "jex/statement_cache.h"

#include <string_view>
#include <utility>

#include "jex/column_rules.h"
#include "support/try.h"

namespace jex {

namespace {

// SQLite binds NULL for a null pointer even with length 0; these stand in for empty values.
constexpr char kEmptyText[] = "";
constexpr std::uint8_t kEmptyBlob[1] = {0};

// With a connection, the code and message describe its latest failed call, so this must run before
// another SQLite call replaces them. Without one, only the generic text for rc is available.
JexError statement_error(sqlite3* db, int rc) {
  return JexError::sqlite(db ? sqlite3_extended_errcode(db) : rc,
                          db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// The library names the main schema in every statement so that no temp object can stand in
// for a document table; a missing table is still reported by its own name, as a statement
// without the schema reports it.
JexError compile_error(sqlite3* db, int rc) {
  JexError error = statement_error(db, rc);
  constexpr std::string_view kMissing = "no such table: ";
  constexpr std::string_view kMain = "main.";
  std::string_view message = error.detail();
  if (!message.starts_with(kMissing) || !message.substr(kMissing.size()).starts_with(kMain))
    return error;
  // Only the schema prefix is cut out: "no such table: main.items" becomes "no such table: items",
  // with the error code unchanged.
  std::string unqualified(message);
  unqualified.erase(kMissing.size(), kMain.size());
  return JexError::sqlite(error.sqlite_code(), std::move(unqualified));
}

Result<sqlite3_stmt*> compile(sqlite3* db, std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare stmt is null, and finalizing null does nothing, so the connection's
    // error is still there for compile_error to read.
    sqlite3_finalize(stmt);
    return std::unexpected(compile_error(db, rc));
  }
  return stmt;
}

}  // namespace

// The source is left with a null stmt_, so its destructor releases nothing and the statement keeps
// a single holder.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-move would release the very statement it is about to keep.
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    in_use_ = std::exchange(other.in_use_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (!stmt_) return;
  // A non-null in_use_ marks a statement that belongs to the cache: it is made ready for the next
  // borrower instead of being finalized.
  if (in_use_) {
    sqlite3_reset(stmt_);
    // A reset keeps the bound values, so without this the next borrower could run with old
    // parameters, or with pointers to text that is already gone.
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  in_use_ = nullptr;
  db_ = nullptr;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind_double(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

// SQLITE_STATIC means SQLite keeps the pointer and makes no copy: the text must stay alive and
// unchanged until it is rebound, cleared or the statement is finalized.
Statement& Statement::bind_text(int index, std::string_view value) {
  const char* data = value.data() ? value.data() : kEmptyText;
  sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // An empty span may carry a null pointer, which would store NULL where a zero-length blob is
  // meant.
  const void* data = value.empty() ? static_cast<const void*>(kEmptyBlob) : value.data();
  sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_STATIC);
  return *this;
}

Statement& Statement::bind_opt_int(int index, const std::optional<std::int32_t>& value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

Statement& Statement::bind_opt_int(int index, const std::optional<std::int64_t>& value) {
  return value ? bind_int(index, *value) : bind_null(index);
}

Statement& Statement::bind_opt_double(int index, const std::optional<double>& value) {
  return value ? bind_double(index, *value) : bind_null(index);
}

// Widening to double is exact, so 0.1f is bound as about 0.1000000015, not as 0.1.
Statement& Statement::bind_opt_double(int index, const std::optional<float>& value) {
  return value ? bind_double(index, static_cast<double>(*value)) : bind_null(index);
}

// The bound pointer leads into the caller's optional, which must therefore outlive the execution.
Statement& Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<void> Statement::run() {
  const int rc = sqlite3_step(stmt_);
  // A statement that yields a row also counts as success; the row is dropped. The reset lets the
  // statement be bound and run again.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    sqlite3_reset(stmt_);
    return {};
  }
  // The error is captured before the reset, while the connection still describes the failed step.
  JexError error = statement_error(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

// Unlike run, this does not reset, so the current row stays readable through row() until the next
// step or reset.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(statement_error(db_, rc));
}

reader::Row Statement::row() const {
  return reader::Row(stmt_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  return StatementCache::prepare_once(db, sql);
}

StatementCache::StatementCache(StatementCache&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), entries_(std::move(other.entries_)) {
  // A moved-from container need not be empty; any entry left behind would be finalized a second
  // time by the other cache.
  other.entries_.clear();
}

StatementCache& StatementCache::operator=(StatementCache&& other) noexcept {
  if (this != &other) {
    clear();
    db_ = std::exchange(other.db_, nullptr);
    entries_ = std::move(other.entries_);
    other.entries_.clear();
  }
  return *this;
}

StatementCache::~StatementCache() {
  clear();
}

// Handles borrowed from this cache must be gone by now, since releasing one later would touch a
// finalized statement and a destroyed flag.
void StatementCache::clear() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
  entries_.clear();
}

Result<Statement> StatementCache::get(std::string_view sql) {
  auto it = entries_.find(sql);
  if (it == entries_.end()) {
    auto stmt = compile(db_, sql, SQLITE_PREPARE_PERSISTENT);
    JEX_TRY(stmt);
    // An entry is added only after a successful compile, so a failed text is compiled afresh at
    // the next request.
    it = entries_.emplace(std::string(sql), Entry{*stmt, false}).first;
  }
  Entry& entry = it->second;
  // If the same text is requested while its statement is still borrowed, as in a nested query, the
  // second caller gets a separate one-off statement and the first keeps its position and bindings.
  if (entry.in_use) return prepare_once(db_, sql);
  entry.in_use = true;
  return Statement(db_, entry.stmt, &entry.in_use);
}

// The null flag makes the returned Statement the owner, so its release finalizes it.
Result<Statement> StatementCache::prepare_once(sqlite3* db, std::string_view sql) {
  auto stmt = compile(db, sql, 0);
  JEX_TRY(stmt);
  return Statement(db, *stmt, nullptr);
}

}  // namespace jex
