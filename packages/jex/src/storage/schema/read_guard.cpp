// Table-kind checks, foreign-trigger removal and the work budget of the read path (see
// read_guard.h).
#include "storage/schema/read_guard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jex/document_connection.h"
#include "jex/schema.h"
#include "jex/statement_cache.h"
#include "sqlite/exec.h"
#include "sqlite/sql_tokens.h"
#include "storage/messages.h"
#include "support/try.h"

namespace jex {

namespace {

// Tables the reader probes for older layouts that no schema text names any more.
constexpr std::string_view kLegacyReadTables[] = {"element_table", "doc_element_referenced_files",
                                                  "external_file_revision_data"};
// The shadow tables of an FTS5 table "x" are "x_data", "x_idx", ...
constexpr std::string_view kFtsShadowSuffixes[] = {"_data", "_idx", "_content", "_docsize",
                                                   "_config"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The names of an SQL text (keywords and identifiers, lower case, quotes removed), in order.
std::vector<std::string> names_of(std::string_view sql) {
  std::vector<std::string> names;
  for (SqlToken& token : sql_tokens(sql)) {
    if (token.kind == SqlTokenKind::Word)
      names.push_back(std::move(token.text));
    else if (token.kind == SqlTokenKind::QuotedName)
      names.push_back(lower(token.text));
  }
  return names;
}

struct LibraryTables {
  std::set<std::string> read;      // every table name the library's SQL touches
  std::set<std::string> virtual_;  // the library's own FTS5 tables
};

}  // namespace

std::vector<std::string_view> library_texts() {
  std::vector<std::string_view> texts = {jex_schema_sql(), version_control_schema_sql(),
                                         search_schema_sql()};
  for (const MigrationStep& step : migration_registry()) texts.push_back(step.script);
  return texts;
}

namespace {

LibraryTables collect_library_tables() {
  LibraryTables out;
  static constexpr std::string_view kBefore[] = {"table", "from", "join", "into", "update"};
  for (std::string_view text : library_texts()) {
    const std::vector<std::string> words = names_of(text);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (std::find(std::begin(kBefore), std::end(kBefore), words[i]) == std::end(kBefore))
        continue;
      std::size_t j = i + 1;
      if (words[j] == "if" && j + 2 < words.size()) j += 3;  // IF NOT EXISTS
      if (j >= words.size()) continue;
      out.read.insert(words[j]);
      if (i > 0 && words[i] == "table" && words[i - 1] == "virtual") {
        out.virtual_.insert(words[j]);
        for (std::string_view suffix : kFtsShadowSuffixes)
          out.read.insert(words[j] + std::string(suffix));
      }
    }
  }
  for (std::string_view legacy : kLegacyReadTables) out.read.insert(std::string(legacy));
  return out;
}

const LibraryTables& library_tables() {
  static const LibraryTables tables = collect_library_tables();
  return tables;
}

// Runs of white space as one space; "IF NOT EXISTS" after "CREATE TRIGGER" removed, as
// SQLite stores the statement.
std::string normalized_sql(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  static constexpr std::string_view kIfNotExists = " IF NOT EXISTS ";
  for (std::string_view created : {"CREATE TRIGGER", "CREATE INDEX", "CREATE UNIQUE INDEX"}) {
    const std::string form = std::string(created) + std::string(kIfNotExists);
    for (std::size_t at = out.find(form); at != std::string::npos; at = out.find(form, at)) {
      out.erase(at + created.size(), kIfNotExists.size() - 1);
    }
  }
  return out;
}

const std::string& library_sql_normalized() {
  static const std::string text = [] {
    std::string all;
    for (std::string_view t : library_texts()) {
      all += normalized_sql(t);
      all.push_back('\n');
    }
    return all;
  }();
  return text;
}

struct SchemaRow {
  std::string type;
  std::string name;
  std::string sql;
};

Result<std::vector<SchemaRow>> schema_rows(sqlite3* db, std::string_view where) {
  auto stmt = Statement::prepare(
      db,
      fmt::format("SELECT type, name, COALESCE(sql, '') FROM main.sqlite_schema WHERE {}", where));
  JEX_TRY(stmt);
  std::vector<SchemaRow> rows;
  while (true) {
    auto more = stmt->step();
    JEX_TRY(more);
    if (!*more) break;
    auto text = [&](int col) {
      const unsigned char* p = sqlite3_column_text(stmt->get(), col);
      return p == nullptr
                 ? std::string()
                 : std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), col)));
    };
    rows.push_back(SchemaRow{text(0), text(1), text(2)});
  }
  return rows;
}

bool is_virtual_table(const std::vector<SqlToken>& tokens) {
  return tokens.size() >= 3 && is_word(tokens[0], "create") && is_word(tokens[1], "virtual") &&
         is_word(tokens[2], "table");
}

bool is_virtual_table(const SchemaRow& row) {
  return is_virtual_table(sql_tokens(row.sql, 3));
}

bool uses_fts5(const SchemaRow& row) {
  const std::vector<SqlToken> tokens = sql_tokens(row.sql);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (is_word(tokens[i], "using")) {
      const SqlToken& module = tokens[i + 1];
      return (module.kind == SqlTokenKind::Word || module.kind == SqlTokenKind::QuotedName) &&
             lower(module.text) == "fts5";
    }
  }
  return false;
}

}  // namespace

Result<void> check_table_kinds(sqlite3* db) {
  auto rows = schema_rows(db, "type IN ('table', 'view')");
  JEX_TRY(rows);
  const LibraryTables& library = library_tables();
  for (const SchemaRow& row : *rows) {
    const std::string name = lower(row.name);
    if (!library.read.contains(name)) continue;
    bool foreign = row.type != "table";
    if (!foreign && is_virtual_table(row))
      foreign = !library.virtual_.contains(name) || !uses_fts5(row);
    if (foreign) {
      return std::unexpected(messages::missing_required_table(row.name));
    }
  }
  return {};
}

namespace {

bool is_library_text(const SchemaRow& row) {
  const std::string text = normalized_sql(row.sql);
  return !text.empty() && library_sql_normalized().find(text) != std::string::npos;
}

// The library's index statements, normalised and without their ";".
const std::set<std::string>& library_index_texts() {
  static const std::set<std::string> texts = [] {
    std::set<std::string> out;
    const std::string& all = library_sql_normalized();
    for (std::string_view created : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
      for (std::size_t at = all.find(created); at != std::string::npos;
           at = all.find(created, at + 1)) {
        const std::size_t end = all.find(';', at);
        out.insert(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
      }
    }
    return out;
  }();
  return texts;
}

// The expressions of a table's tokens that SQLite evaluates on every write: each
// parenthesised group after the keyword CHECK, DEFAULT or AS (a generated column), keyword
// included, nested ones too. Each comes back as one key: its tokens' kinds and texts, so
// that two keys are equal exactly when the token sequences are.
std::vector<std::string> write_expressions(const std::vector<SqlToken>& tokens) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at + 1 < tokens.size(); ++at) {
    if (!(is_word(tokens[at], "check") || is_word(tokens[at], "default") ||
          is_word(tokens[at], "as")) ||
        !is_punct(tokens[at + 1], "("))
      continue;
    std::string key;
    int depth = 0;
    for (std::size_t i = at; i < tokens.size(); ++i) {
      key.push_back(static_cast<char>(tokens[i].kind));
      key += tokens[i].text;
      key.push_back('\0');  // no token holds a NUL: the tokens end at the first one
      if (is_punct(tokens[i], "(")) ++depth;
      if (is_punct(tokens[i], ")") && --depth == 0) break;
    }
    found.push_back(std::move(key));
  }
  return found;
}

// Every write expression of the library's texts.
const std::set<std::string>& library_write_expressions() {
  static const std::set<std::string> expressions = [] {
    std::set<std::string> out;
    for (std::string_view text : library_texts()) {
      for (std::string& e : write_expressions(sql_tokens(text))) out.insert(std::move(e));
    }
    return out;
  }();
  return expressions;
}

bool is_library_object(const SchemaRow& row) {
  if (row.type == "index") return library_index_texts().contains(normalized_sql(row.sql));
  if (row.type == "trigger") return is_library_text(row);
  return false;  // the library defines no views
}

}  // namespace

namespace {

// drop_foreign_objects, counting the objects it drops in `dropped`.
Result<void> drop_foreign_objects_counted(sqlite3* db, ForeignObjects which, int& dropped) {
  auto rows = schema_rows(
      db, which == ForeignObjects::All ? "type IN ('index', 'trigger', 'view') AND sql IS NOT NULL"
          : which == ForeignObjects::Triggers ? "type = 'trigger' AND sql IS NOT NULL"
                                              : "type IN ('index', 'view') AND sql IS NOT NULL");
  JEX_TRY(rows);
  for (const SchemaRow& row : *rows) {
    if (is_library_object(row)) continue;
    const std::string drop = row.type == "index"     ? "DROP INDEX main."
                             : row.type == "trigger" ? "DROP TRIGGER main."
                                                     : "DROP VIEW main.";
    JEX_TRY(exec_batch(db, drop + quoted_identifier(row.name)));
    ++dropped;
  }
  return {};
}

}  // namespace

Result<void> drop_foreign_objects(sqlite3* db, ForeignObjects which) {
  int dropped = 0;
  return drop_foreign_objects_counted(db, which, dropped);
}

Result<void> keep_library_schema(sqlite3* db) {
  set_triggers(db, Triggers::Off);
  JEX_TRY(drop_foreign_objects(db, ForeignObjects::All));
  set_triggers(db, Triggers::Library);
  return {};
}

Result<LibraryTriggers> LibraryTriggers::allow(sqlite3* db) {
  set_triggers(db, Triggers::Off);
  JEX_TRY(drop_foreign_objects(db, ForeignObjects::All));
  set_triggers(db, Triggers::Library);
  return LibraryTriggers(db);
}

namespace {

constexpr std::string_view kCreateTable = "CREATE TABLE ";

// What follows "CREATE TABLE " in SQLite's stored text of each library table, by the name as
// written: the library's statement from its name to its last token, as SQLite stores it.
using TableTails = std::unordered_map<std::string_view, std::vector<std::string_view>>;

std::string_view table_name_of(std::string_view tail) {
  return tail.substr(0, std::min(tail.find_first_of(" \t\n\r\f("), tail.size()));
}

const TableTails& library_table_tails() {
  static const TableTails tails = [] {
    TableTails out;
    static constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    for (std::string_view text : library_texts()) {
      for (std::string_view statement : sql_statements(text)) {
        if (!statement.starts_with(kCreateTable)) continue;
        std::string_view tail = statement.substr(kCreateTable.size());
        if (tail.starts_with(kIfNotExists)) tail.remove_prefix(kIfNotExists.size());
        out[table_name_of(tail)].push_back(tail);
      }
    }
    return out;
  }();
  return tails;
}

}  // namespace

bool is_library_table_text(std::string_view create_table_sql) {
  if (!create_table_sql.starts_with(kCreateTable)) return false;
  const std::string_view tail = create_table_sql.substr(kCreateTable.size());
  const TableTails& tails = library_table_tails();
  auto found = tails.find(table_name_of(tail));
  if (found == tails.end()) return false;
  return std::find(found->second.begin(), found->second.end(), tail) != found->second.end();
}

std::vector<std::string> library_table_texts() {
  std::vector<std::string> texts;
  for (const auto& [name, list] : library_table_tails()) {
    for (std::string_view tail : list)
      texts.push_back(std::string(kCreateTable) + std::string(tail));
  }
  return texts;
}

namespace {

// Whether the bytes of `sql` hold, in any case, a word an expression starts with (CHECK,
// DEFAULT, AS): without one no token can start an expression. Bytes, not tokens, so a
// match inside a name or a comment only sends the text on to the tokens.
bool may_hold_write_expression(std::string_view sql) {
  auto is = [&](std::size_t at, std::string_view word) {
    if (at + word.size() > sql.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if ((sql[at + i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  for (std::size_t at = 0; at < sql.size(); ++at) {
    switch (sql[at] | 0x20) {
      case 'a':
        if (is(at, "as")) return true;
        break;
      case 'c':
        if (is(at, "check")) return true;
        break;
      case 'd':
        if (is(at, "default")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool has_foreign_write_expression(std::string_view create_table_sql) {
  if (!may_hold_write_expression(create_table_sql)) return false;
  const std::vector<SqlToken> tokens = sql_tokens(create_table_sql);
  if (is_virtual_table(tokens)) return false;
  const std::set<std::string>& known = library_write_expressions();
  for (const std::string& expression : write_expressions(tokens)) {
    if (!known.contains(expression)) return true;
  }
  return false;
}

Result<void> check_write_expressions(sqlite3* db) {
  auto rows = schema_rows(db, "type = 'table' AND sql IS NOT NULL");
  JEX_TRY(rows);
  for (const SchemaRow& row : *rows) {
    // The cheap answers first: the library's own text, or no expression keyword at all.
    if (is_library_table_text(row.sql) || !may_hold_write_expression(row.sql)) continue;
    if (!library_tables().read.contains(lower(row.name))) continue;
    if (has_foreign_write_expression(row.sql))
      return std::unexpected(messages::foreign_table_expression(row.name));
  }
  return {};
}

namespace {

// Every row of the schema table, in its order, as one text: type, name and text of each
// object (a missing text told apart from an empty one), each part preceded by its length.
Result<std::string> schema_image(sqlite3* db) {
  auto stmt = Statement::prepare(db, "SELECT type, name, sql FROM main.sqlite_schema");
  JEX_TRY(stmt);
  std::string image;
  while (true) {
    auto more = stmt->step();
    JEX_TRY(more);
    if (!*more) break;
    for (int col = 0; col < 3; ++col) {
      const unsigned char* p = sqlite3_column_text(stmt->get(), col);
      const auto size = p == nullptr
                            ? std::size_t{0}
                            : static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), col));
      const std::uint64_t length = p == nullptr ? ~std::uint64_t{0} : size;
      image.append(reinterpret_cast<const char*>(&length), sizeof length);
      if (size != 0) image.append(reinterpret_cast<const char*>(p), size);
    }
  }
  return image;
}

// The last schema that passed both checks and had no index or view to drop. The checks
// read the schema table only, so the same rows pass them again: documents written by the
// library share their schema, and a process that reads many of them checks it once.
std::mutex passed_schema_mutex;
std::string passed_schema;

}  // namespace

Result<void> check_current_schema_objects(sqlite3* db, bool drop_indexes_and_views) {
  JEX_TRY_ASSIGN(std::string image, schema_image(db));
  {
    const std::lock_guard<std::mutex> lock(passed_schema_mutex);
    if (!passed_schema.empty() && passed_schema == image) return {};
  }
  JEX_TRY(check_table_kinds(db));
  JEX_TRY(check_write_expressions(db));
  if (!drop_indexes_and_views) return {};
  int dropped = 0;
  JEX_TRY(drop_foreign_objects_counted(db, ForeignObjects::IndexesAndViews, dropped));
  if (dropped == 0) {
    const std::lock_guard<std::mutex> lock(passed_schema_mutex);
    passed_schema = std::move(image);
  }
  return {};
}

namespace {

// A valid document uses far less: reading one of 100k elements (27k pages) takes about
// 37 million instructions against the 2.8 billion allowed.
constexpr int kProgressInterval = 1000;       // instructions between calls
constexpr std::uint64_t kBaseTicks = 50'000;  // 50 million instructions
constexpr std::uint64_t kTicksPerPage = 100;  // 100,000 instructions a page

}  // namespace

std::uint64_t ReadBudget::budget_for_pages(std::uint64_t pages) {
  return kBaseTicks + kTicksPerPage * pages;
}

void ReadBudget::arm(sqlite3* db) {
  std::uint64_t pages = 0;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA main.page_count", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const sqlite3_int64 n = sqlite3_column_int64(stmt, 0);
    pages = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  sqlite3_finalize(stmt);
  allowed_ = budget_for_pages(pages);
  remaining_.store(allowed_, std::memory_order_relaxed);
  exceeded_.store(false, std::memory_order_relaxed);
  sqlite3_progress_handler(db, kProgressInterval, &ReadBudget::on_progress, this);
}

void ReadBudget::share(sqlite3* db) {
  sqlite3_progress_handler(db, kProgressInterval, &ReadBudget::on_progress, this);
}

void ReadBudget::disarm(sqlite3* db) {
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

int ReadBudget::on_progress(void* self) {
  auto* budget = static_cast<ReadBudget*>(self);
  std::uint64_t left = budget->remaining_.load(std::memory_order_relaxed);
  do {
    if (left == 0) {
      budget->exceeded_.store(true, std::memory_order_relaxed);
      return 1;
    }
  } while (!budget->remaining_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed));
  return 0;
}

JexError ReadBudget::explain(JexError error) const {
  if (!exceeded()) return error;
  return messages::read_budget_exceeded();
}

}  // namespace jex
