#include "local/run_sql.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "errors/from_library.h"
#include "jex/document.h"
#include "jex/document_changes.h"
#include "jex/document_connection.h"
#include "local/local_messages.h"
#include "output/progress_notice.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace msg = local_messages;

namespace {

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_protected_table(std::optional<std::string_view> name) {
  if (!name) return false;
  for (std::string_view t : {"issues", "jex_issues", "issue_messages", "jex_issue_messages"}) {
    if (equals_ascii_ci(*name, t)) return true;
  }
  return false;
}

bool is_protected_column(std::optional<std::string_view> name) {
  if (!name) return false;
  for (std::string_view c : {"id", "issue_id", "deletedat", "deleted_at"}) {
    if (equals_ascii_ci(*name, c)) return true;
  }
  return false;
}

struct Step {
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt{nullptr, &sqlite3_finalize};
};

// ---- Query mode ------------------------------------------------------------------

nlohmann::json column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, col);
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      std::string_view bytes(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
      return platform::utf8::decode_lossy(bytes);
    }
    case SQLITE_BLOB:
      return fmt::format("<BLOB {} bytes>", sqlite3_column_bytes(stmt, col));
    default:
      return nullptr;
  }
}

// Restores the connection's query_only setting whatever happens.
class QueryOnlyScope {
 public:
  explicit QueryOnlyScope(sqlite3* db) : db_(db) {
    sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  }
  ~QueryOnlyScope() { sqlite3_exec(db_, "PRAGMA query_only = 0", nullptr, nullptr, nullptr); }
  QueryOnlyScope(const QueryOnlyScope&) = delete;
  QueryOnlyScope& operator=(const QueryOnlyScope&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace

CliResult<SqlQueryResult> run_local_sql_query(LocalDrawingStore& store, std::string_view sql) {
  sqlite3* db = store.db();
  QueryOnlyScope query_only(db);
  Step s;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  s.stmt.reset(raw);
  if (rc != SQLITE_OK) return fail(CliError::sqlite_prepare(db, rc, sql));
  SqlQueryResult result;
  if (!raw) return result;  // only comments or blanks
  if (int needed = sqlite3_bind_parameter_count(raw); needed > 0) {
    return fail(msg::wrong_parameter_count(0, needed));
  }
  if (!sqlite3_stmt_readonly(raw)) return fail(msg::only_read_only_statements());

  const int columns = sqlite3_column_count(raw);
  while (true) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(CliError::sqlite_failure(db, step));
    nlohmann::json row = nlohmann::json::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(raw, c);
      row[name ? name : ""] = column_value(raw, c);
    }
    result.rows.push_back(std::move(row));
  }
  result.rows_count = result.rows.size();
  return result;
}

namespace {

nlohmann::json row_object(sqlite3_stmt* stmt, int columns) {
  nlohmann::json row = nlohmann::json::object();
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    row[name ? name : ""] = column_value(stmt, c);
  }
  return row;
}

}  // namespace

CliResult<void> SqlRowSink::statement_row(sqlite3_stmt* stmt, int columns) {
  return row(row_object(stmt, columns));
}

CliResult<void> stream_local_sql_query(LocalDrawingStore& store, std::string_view sql,
                                       SqlRowSink& sink) {
  sqlite3* db = store.db();
  QueryOnlyScope query_only(db);
  Step s;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  s.stmt.reset(raw);
  if (rc != SQLITE_OK) return fail(CliError::sqlite_prepare(db, rc, sql));
  if (!raw) {  // only comments or blanks
    return sink.end(0);
  }
  if (int needed = sqlite3_bind_parameter_count(raw); needed > 0) {
    return fail(msg::wrong_parameter_count(0, needed));
  }
  if (!sqlite3_stmt_readonly(raw)) return fail(msg::only_read_only_statements());

  const int columns = sqlite3_column_count(raw);
  std::uint64_t count = 0;
  for (int step; (step = sqlite3_step(raw)) != SQLITE_DONE; ++count) {
    if (step != SQLITE_ROW) return fail(CliError::sqlite_failure(db, step));
    // A statement without result columns (transaction control too) gives empty objects.
    auto taken =
        columns == 0 ? sink.row(nlohmann::json::object()) : sink.statement_row(raw, columns);
    if (!taken) return taken;
  }
  return sink.end(count);
}

AuthorizerVerdict local_sql_mutate_authorizer(int action, std::optional<std::string_view> first,
                                              std::optional<std::string_view> second) {
  switch (action) {
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
    case SQLITE_INSERT:
      return is_protected_table(first) ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
    case SQLITE_UPDATE:
      return is_protected_table(first) && is_protected_column(second) ? AuthorizerVerdict::deny
                                                                      : AuthorizerVerdict::allow;
    case SQLITE_ALTER_TABLE:
      return is_protected_table(second) ? AuthorizerVerdict::deny : AuthorizerVerdict::allow;
    case SQLITE_PRAGMA:
      return second && first && equals_ascii_ci(*first, "writable_schema")
                 ? AuthorizerVerdict::deny
                 : AuthorizerVerdict::allow;
    // Other files stay out of reach (VACUUM INTO arrives as ATTACH).
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    // A stored trigger would outlive the guard and fire later in writers without it; a
    // stored index or view would run its expressions in later writes and reads.
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
      return AuthorizerVerdict::deny;
    // The indexes of a table's own keys come with the table.
    case SQLITE_CREATE_INDEX:
      return first && first->starts_with("sqlite_autoindex_") ? AuthorizerVerdict::allow
                                                              : AuthorizerVerdict::deny;
    case SQLITE_FUNCTION:
      return second && equals_ascii_ci(*second, "load_extension") ? AuthorizerVerdict::deny
                                                                  : AuthorizerVerdict::allow;
    default:
      return AuthorizerVerdict::allow;
  }
}

namespace {

// ---- Mutate mode -----------------------------------------------------------------

constexpr std::string_view kBatchSavepoint = "plotvane_mutate_batch";
constexpr std::string_view kUserSavepoint = "plotvane_mutate_transaction";
// SQLite's text for a statement the authorizer refuses.
constexpr std::string_view kNotAuthorized = "not authorized";

enum class TransactionControl { none, begin, commit, rollback };

struct GuardState {
  bool internal = false;  // the tool's own savepoint statements are being prepared
  bool checking = false;  // the library reads the changed drawing (its own statements)
  TransactionControl control = TransactionControl::none;
  jex::DocumentChanges* changes = nullptr;  // the record of the run, while it runs
};

std::optional<std::string_view> name_of(const char* s) {
  if (!s) return std::nullopt;
  return std::string_view(s);
}

// Whether a pragma leaves the record of written rows whole: one without a value only reads
// (the search index asks "data_version" inside the user's statements), and so do those that
// take a table or index name; key enforcement changes no row, and the header values it may
// set are compared when the record stops.
bool keeps_the_record(std::string_view pragma, const char* value) {
  if (!value) return true;
  for (std::string_view name :
       {"application_id", "foreign_key_check", "foreign_key_list", "foreign_keys", "index_info",
        "index_list", "index_xinfo", "integrity_check", "quick_check", "schema_version",
        "table_info", "table_list", "table_xinfo", "user_version"}) {
    if (equals_ascii_ci(pragma, name)) return true;
  }
  return false;
}

int guard_callback(void* data, int action, const char* a, const char* b, const char*, const char*) {
  auto* state = static_cast<GuardState*>(data);
  if (state->checking) return SQLITE_OK;
  // Statistics and settings can change how the drawing's rows are found, which the record
  // of written rows does not see.
  if (state->changes &&
      (action == SQLITE_ANALYZE || (action == SQLITE_PRAGMA && !(a && keeps_the_record(a, b))))) {
    state->changes->mark_whole();
  }
  if (action == SQLITE_TRANSACTION && a) {
    if (std::string_view(a) == "BEGIN")
      state->control = TransactionControl::begin;
    else if (std::string_view(a) == "COMMIT")
      state->control = TransactionControl::commit;
    else if (std::string_view(a) == "ROLLBACK")
      state->control = TransactionControl::rollback;
    return SQLITE_OK;
  }
  if (action == SQLITE_SAVEPOINT && !state->internal && b &&
      (equals_ascii_ci(b, kBatchSavepoint) || equals_ascii_ci(b, kUserSavepoint))) {
    return SQLITE_DENY;
  }
  return local_sql_mutate_authorizer(action, name_of(a), name_of(b)) == AuthorizerVerdict::deny
             ? SQLITE_DENY
             : SQLITE_OK;
}

// Installs the guard and defensive mode for the batch; removes both on every way out.
class GuardScope {
 public:
  explicit GuardScope(sqlite3* db) : db_(db) {
    sqlite3_set_authorizer(db_, guard_callback, &state_);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  }
  ~GuardScope() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;
  GuardState& state() { return state_; }

 private:
  sqlite3* db_;
  GuardState state_;
};

class Batch {
 public:
  Batch(sqlite3* db, GuardState& state) : db_(db), state_(state) {}

  // Every statement ran, or the batch's failure ("Failed to execute SQL mutate: {}").
  CliResult<void> run(std::string_view sql) {
    if (auto begun = internal(fmt::format("SAVEPOINT {}", kBatchSavepoint)); !begun) return begun;
    CliResult<void> done = run_recorded(sql);
    if (!done && unreadable_) {
      // Only a drawing the library could read before must stay readable: one it already
      // refuses is the user's to mend through SQL. The drawing as it was is read whole
      // only now, in the same transaction, and the statements run again on it unchecked.
      done = internal(fmt::format("ROLLBACK TO {}", kBatchSavepoint));
      if (done) {
        user_open_ = false;
        const bool was_readable =
            as_library([&] { return static_cast<bool>(jex::check_document(db_)); });
        if (was_readable) {
          done = std::unexpected(std::move(*unreadable_));
        } else {
          auto record = as_library([&] { return jex::DocumentChanges::prepare(db_); });
          done = record ? run_unchecked(sql, *record) : refused(record.error());
        }
      }
    }
    if (done) done = internal(fmt::format("RELEASE {}", kBatchSavepoint));
    // The batch's savepoint opened the transaction, so a plain ROLLBACK ends it without
    // the empty commit that ROLLBACK TO and RELEASE would write to the file header.
    if (!done && !sqlite3_get_autocommit(db_)) (void)internal("ROLLBACK");
    return done;
  }

  // The rows the statements of the run that stays changed (their triggers' included).
  sqlite3_int64 change_count() const { return changes_; }

 private:
  // The batch's failure with `text`: SQLite's words, the library's, or the batch's own.
  static std::unexpected<CliError> refused(std::string_view text) {
    return fail(msg::failed_to_execute_mutate(text));
  }
  static std::unexpected<CliError> refused(const jex::JexError& error) {
    return refused(from_library::text(error));
  }

  // Runs `f` as the library's own work, which the guard lets through.
  template <class F>
  std::invoke_result_t<F&> as_library(F&& f) {
    state_.checking = true;
    auto result = f();
    state_.checking = false;
    return result;
  }

  // The statements under a record of what they write, then the check of what they wrote:
  // a changed drawing that the library could no longer read is never committed.
  CliResult<void> run_recorded(std::string_view sql) {
    auto record = as_library([&] { return jex::DocumentChanges::prepare(db_); });
    if (!record) return refused(record.error());
    state_.changes = &*record;
    auto done = run_unchecked(sql, *record);
    state_.changes = nullptr;
    if (!done) return done;
    auto checked = as_library([&] { return jex::check_changed_document(db_, *record); });
    if (checked) return {};
    unreadable_ = msg::failed_to_execute_mutate(
        msg::changed_drawing_unreadable(from_library::text(checked.error())));
    return fail(*unreadable_);
  }

  // The user's SQL runs with the library's own triggers (the search index follows), never
  // the drawing's indexes, triggers or views: those go with the change. Issues and their
  // messages lose no row, whichever way it would go.
  CliResult<void> run_unchecked(std::string_view sql, jex::DocumentChanges& record) {
    auto triggers = as_library([&] { return jex::LibraryTriggers::allow(db_); });
    if (!triggers) return refused(triggers.error());
    const sqlite3_int64 start = sqlite3_total_changes64(db_);
    record.guard_deletes({"jex_issues", "jex_issue_messages"});
    auto started = as_library([&] { return record.start(); });
    if (!started) return refused(started.error());
    CliResult<void> done = run_statements(sql);
    auto stopped = as_library([&] { return record.stop(); });
    if (done && !stopped) done = refused(stopped.error());
    if (done && record.guarded_delete()) done = refused(kNotAuthorized);
    changes_ = sqlite3_total_changes64(db_) - start;
    if (done && user_open_) done = refused(msg::kTransactionLeftOpen);
    return done;
  }

  CliResult<void> internal(const std::string& sql) {
    state_.internal = true;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    state_.internal = false;
    if (rc != SQLITE_OK) return refused(sqlite3_errmsg(db_));
    return {};
  }

  CliResult<void> run_statements(std::string_view sql) {
    const char* next = sql.data();
    const char* end = sql.data() + sql.size();
    while (next < end) {
      state_.control = TransactionControl::none;
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      const int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &raw, &tail);
      Step s;
      s.stmt.reset(raw);
      if (rc != SQLITE_OK) return refused(sqlite3_errmsg(db_));
      // A text SQLite reads nothing of would be prepared again for ever.
      if (tail == nullptr || tail <= next)
        return refused(msg::sql_text_stuck(static_cast<std::size_t>(next - sql.data())));
      next = tail;
      if (!raw) continue;
      if (auto done = run_one(raw); !done) return done;
      // The batch's transaction must outlive every statement: were it gone, the rest of the
      // batch would be committed statement by statement, past the check of what it wrote.
      if (sqlite3_get_autocommit(db_)) return refused(msg::kBatchTransactionEnded);
    }
    return {};
  }

  // The batch's own transaction control maps onto a nested savepoint, so the tool's
  // savepoint around the whole batch stays in charge.
  CliResult<void> run_one(sqlite3_stmt* stmt) {
    switch (state_.control) {
      case TransactionControl::begin:
        if (user_open_) return refused("cannot start a transaction within a transaction");
        user_open_ = true;
        return internal(fmt::format("SAVEPOINT {}", kUserSavepoint));
      case TransactionControl::commit:
        if (!user_open_) return refused("cannot commit - no transaction is active");
        user_open_ = false;
        return internal(fmt::format("RELEASE {}", kUserSavepoint));
      case TransactionControl::rollback:
        if (!user_open_) return refused("cannot rollback - no transaction is active");
        user_open_ = false;
        return internal(fmt::format("ROLLBACK TO {0}; RELEASE {0}", kUserSavepoint));
      case TransactionControl::none:
        break;
    }
    // A statement that writes is done only at its end: its RETURNING rows are read and
    // dropped. One that only reads is stepped once, so a query that never ends (a recursive
    // SELECT) does not hold the batch.
    const bool writes = sqlite3_stmt_readonly(stmt) == 0;
    int rc = sqlite3_step(stmt);
    while (writes && rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return refused(sqlite3_errmsg(db_));
    return {};
  }

  sqlite3* db_;
  GuardState& state_;
  bool user_open_ = false;
  // The check's failure when the statements left the drawing unreadable.
  std::optional<CliError> unreadable_;
  sqlite3_int64 changes_ = 0;
};

}  // namespace

CliResult<SqlMutateResult> run_local_sql_mutate(LocalDrawingStore& store, std::string_view sql) {
  // SQLite reads a text only up to a NUL byte: the rest of the batch would never run.
  if (sql.find('\0') != std::string_view::npos)
    return fail(msg::failed_to_execute_mutate(msg::kSqlHasNul));
  sqlite3* db = store.db();
  CliResult<void> done;
  sqlite3_int64 changed = 0;
  progress_step(checking_step(store.path()));
  {
    GuardScope guard(db);
    Batch batch(db, guard.state());
    done = batch.run(sql);
    changed = batch.change_count();
  }
  if (!done) return fail(std::move(done).error());
  if (auto written = write_back_local_drawing(store); !written)
    return fail(std::move(written).error());
  SqlMutateResult result;
  result.change_count = changed > 0 ? static_cast<std::uint64_t>(changed) : 0;
  result.mutated = true;
  return result;
}

}  // namespace plotvane::cli
