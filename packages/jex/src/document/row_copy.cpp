// A document replaced in place by the rows of another one (see jex/row_copy.h).
#include "jex/row_copy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "document/document_images.h"
#include "jex/document.h"
#include "jex/document_connection.h"
#include "sqlite/exec.h"
#include "storage/schema/read_guard.h"
#include "support/try.h"

namespace jex::rows {

namespace {

// One object of a schema as sqlite_schema names it.
struct SchemaObject {
  std::string type, name, table, sql;
  bool operator==(const SchemaObject&) const = default;
};

// The objects of `schema` but SQLite's own, in the order they were made.
Result<std::vector<SchemaObject>> objects_of(sqlite3* db, const std::string& schema) {
  JEX_TRY_ASSIGN(Statement q,
                 prepared(db, "SELECT type, name, tbl_name, coalesce(sql, '') FROM " + schema +
                                  ".sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' "
                                  "ESCAPE '\\' ORDER BY rowid"));
  std::vector<SchemaObject> objects;
  for (;;) {
    auto more = step(q);
    JEX_TRY(more);
    if (!*more) break;
    objects.push_back({column_text(q, 0), column_text(q, 1), column_text(q, 2), column_text(q, 3)});
  }
  return objects;
}

// A table that holds rows of its own: not virtual, not a virtual table's shadow.
struct RowTable {
  std::string name;
  bool without_rowid = false;
};

Result<std::vector<RowTable>> row_tables(sqlite3* db, const std::string& schema) {
  JEX_TRY_ASSIGN(Statement q, prepared(db,
                                       "SELECT name, wr FROM pragma_table_list WHERE schema = ?1 "
                                       "AND type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
                                       "'\\' ORDER BY name"));
  q.bind_text(1, schema);
  std::vector<RowTable> tables;
  for (;;) {
    auto more = step(q);
    JEX_TRY(more);
    if (!*more) break;
    tables.push_back({column_text(q, 0), sqlite3_column_int(q.get(), 1) != 0});
  }
  return tables;
}

// The stored columns of a table of `schema` (generated ones left out) and, in key order, its
// primary key's.
struct Columns {
  std::vector<std::string> stored, key;
};

Result<Columns> columns_of(sqlite3* db, const std::string& schema, const std::string& table) {
  JEX_TRY_ASSIGN(Statement q, prepared(db,
                                       "SELECT name, hidden, pk FROM pragma_table_xinfo(?1, ?2) "
                                       "ORDER BY cid"));
  q.bind_text(1, table);
  q.bind_text(2, schema);
  Columns columns;
  std::vector<std::pair<int, std::string>> key;
  for (;;) {
    auto more = step(q);
    JEX_TRY(more);
    if (!*more) break;
    if (sqlite3_column_int(q.get(), 1) != 0) continue;
    columns.stored.push_back(column_text(q, 0));
    if (int pk = sqlite3_column_int(q.get(), 2); pk > 0) key.emplace_back(pk, column_text(q, 0));
  }
  std::sort(key.begin(), key.end());
  for (auto& [position, name] : key) columns.key.push_back(std::move(name));
  return columns;
}

std::string joined(const std::vector<std::string>& names, const std::string& prefix) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += prefix + quoted_identifier(name);
  }
  return text;
}

// The name of the row comparison below on the copying connection.
constexpr const char* kRowsDiffer = "jex_copy_rows_differ";

// Whether two values are the same in storage class and in value, as `m IS s COLLATE BINARY
// AND typeof(m) = typeof(s)` says: numbers as SQLite compares them, text and blobs by their
// bytes in the database's encoding.
bool same_value(sqlite3_value* m, sqlite3_value* s) {
  const int type = sqlite3_value_type(m);
  if (type != sqlite3_value_type(s)) return false;
  switch (type) {
    case SQLITE_NULL:
      return true;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(m) == sqlite3_value_int64(s);
    case SQLITE_FLOAT: {
      const double a = sqlite3_value_double(m), b = sqlite3_value_double(s);
      return !(a < b) && !(a > b);
    }
    default: {
      // Text read as a blob keeps its stored bytes, as the binary collation compares them.
      const void* a = sqlite3_value_blob(m);
      const int n = sqlite3_value_bytes(m);
      const void* b = sqlite3_value_blob(s);
      return n == sqlite3_value_bytes(s) && (n == 0 || std::memcmp(a, b, n) == 0);
    }
  }
}

// jex_copy_rows_differ(m1, s1, m2, s2, ...): 1 when any pair of values differs. One call a
// row in place of a comparison and two typeof() texts a column, which made the copy's scans
// of large tables several times slower.
void rows_differ(sqlite3_context* context, int argc, sqlite3_value** argv) {
  for (int i = 0; i + 1 < argc; i += 2) {
    if (!same_value(argv[i], argv[i + 1])) {
      sqlite3_result_int(context, 1);
      return;
    }
  }
  sqlite3_result_int(context, 0);
}

// Rows of main's `table` that `source` holds as they are stay; the others are deleted and
// the source's rows that main then lacks are inserted. The number of rows deleted goes to
// `deleted`.
Result<void> copy_changed_rows(sqlite3* db, const std::string& source, const RowTable& table,
                               std::int64_t& deleted) {
  JEX_TRY_ASSIGN(Columns columns, columns_of(db, "main", table.name));
  const std::string m = "main." + quoted_identifier(table.name);
  const std::string s = quoted_identifier(source) + "." + quoted_identifier(table.name);
  std::vector<std::string> key = table.without_rowid ? columns.key : std::vector<std::string>{};
  std::string match, differs, key_list, values;
  if (table.without_rowid) {
    for (const std::string& k : key) {
      if (!match.empty()) match += " AND ";
      match += "s." + quoted_identifier(k) + " = m." + quoted_identifier(k);
    }
    key_list = joined(key, "");
    values = joined(columns.stored, "");
  } else {
    match = "s.rowid = m.rowid";
    key_list = "rowid";
    values = "rowid, " + joined(columns.stored, "");
  }
  // Values equal in type and bytes, whatever the columns' collations say: through the row
  // comparison when the pairs fit one call, else column by column in SQL.
  if (2 * columns.stored.size() <=
      static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, -1))) {
    std::string pairs;
    for (const std::string& c : columns.stored) {
      const std::string q = quoted_identifier(c);
      pairs += (pairs.empty() ? "m." : ", m.") + q + ", s." + q;
    }
    if (!pairs.empty()) differs = std::string(" OR ") + kRowsDiffer + "(" + pairs + ")";
  } else {
    for (const std::string& c : columns.stored) {
      const std::string q = quoted_identifier(c);
      differs += " OR NOT (m." + q + " IS s." + q + " COLLATE BINARY AND typeof(m." + q +
                 ") = typeof(s." + q + "))";
    }
  }
  const std::string missing =
      table.without_rowid ? "s." + quoted_identifier(key.front()) + " IS NULL" : "s.rowid IS NULL";
  const std::string selected = table.without_rowid ? joined(key, "m.") : "m.rowid";
  JEX_TRY(exec(db, "DELETE FROM " + m + " WHERE (" + key_list + ") IN (SELECT " + selected +
                       " FROM " + m + " AS m LEFT JOIN " + s + " AS s ON " + match + " WHERE " +
                       missing + differs + ")"));
  deleted += sqlite3_changes64(db);
  // Every row main keeps has its equal in the source under a key unique on both sides: when
  // the two hold as many rows, the source has none that main lacks, and the scan below,
  // which looks each source row up in main, would find nothing.
  JEX_TRY_ASSIGN(const std::int64_t kept, single(db, "SELECT count(*) FROM " + m));
  JEX_TRY_ASSIGN(const std::int64_t wanted, single(db, "SELECT count(*) FROM " + s));
  if (kept == wanted) return {};
  const std::string source_values = table.without_rowid
                                        ? joined(columns.stored, "s.")
                                        : "s.rowid, " + joined(columns.stored, "s.");
  return exec(db, "INSERT INTO " + m + " (" + values + ") SELECT " + source_values + " FROM " + s +
                      " AS s WHERE NOT EXISTS (SELECT 1 FROM " + m + " AS m WHERE " + match + ")");
}

Result<bool> has_triggers(sqlite3* db, const std::string& table) {
  JEX_TRY_ASSIGN(Statement q, prepared(db,
                                       "SELECT EXISTS (SELECT 1 FROM main.sqlite_schema WHERE "
                                       "type = 'trigger' AND tbl_name = ?1)"));
  q.bind_text(1, table);
  auto found = step(q);
  JEX_TRY(found);
  return sqlite3_column_int(q.get(), 0) != 0;
}

Result<std::int64_t> row_count(sqlite3* db, const std::string& schema, const std::string& table) {
  return single(db, "SELECT count(*) FROM " + schema + "." + quoted_identifier(table));
}

// The same schema on both sides: only the rows that differ are written, the library's
// triggers keeping the full-text indexes in step. Tables with triggers go first, so that the
// rows a trigger deletes elsewhere on a delete (the viewer state of an element) are put back
// when that table's turn comes; a table with triggers of its own that lost rows so after its
// turn (it then holds fewer rows than the source) is copied again.
Result<void> copy_changed(sqlite3* db, const std::string& source) {
  JEX_TRY_ASSIGN(std::vector<RowTable> tables, row_tables(db, "main"));
  std::vector<RowTable> triggered, plain;
  for (RowTable& table : tables) {
    JEX_TRY_ASSIGN(const bool has, has_triggers(db, table.name));
    (has ? triggered : plain).push_back(std::move(table));
  }
  set_triggers(db, Triggers::Library);
  std::int64_t deleted_with_triggers = 0;
  for (const RowTable& table : triggered)
    JEX_TRY(copy_changed_rows(db, source, table, deleted_with_triggers));
  std::int64_t deleted = 0;
  for (const RowTable& table : plain) JEX_TRY(copy_changed_rows(db, source, table, deleted));
  if (deleted_with_triggers == 0) return {};
  const std::string theirs = quoted_identifier(source);
  for (const RowTable& table : triggered) {
    JEX_TRY_ASSIGN(const std::int64_t mine, row_count(db, "main", table.name));
    JEX_TRY_ASSIGN(const std::int64_t wanted, row_count(db, theirs, table.name));
    if (mine != wanted) JEX_TRY(copy_changed_rows(db, source, table, deleted));
  }
  return {};
}

bool is_full_text(const SchemaObject& object) {
  std::string sql = object.sql;
  for (char& c : sql) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return object.type == "table" && sql.starts_with("create virtual table") &&
         sql.find("using fts5") != std::string::npos;
}

// Another schema: main is emptied and made again as the source.
Result<void> copy_everything(sqlite3* db, const std::string& source,
                             const std::vector<SchemaObject>& mine,
                             const std::vector<SchemaObject>& theirs) {
  set_triggers(db, Triggers::Off);
  JEX_TRY_ASSIGN(std::vector<RowTable> own_rows, row_tables(db, "main"));
  JEX_TRY_ASSIGN(std::vector<RowTable> source_rows, row_tables(db, source));
  auto holds_rows = [](const std::vector<RowTable>& tables, const std::string& name) {
    for (const RowTable& t : tables)
      if (t.name == name) return true;
    return false;
  };
  // Triggers and views first; a table takes its indexes with it, a virtual table its shadows.
  for (const char* type : {"trigger", "view"}) {
    for (const SchemaObject& o : mine) {
      if (o.type != type) continue;
      JEX_TRY(exec(db, std::string("DROP ") + (o.type == "view" ? "VIEW" : "TRIGGER") +
                           " IF EXISTS main." + quoted_identifier(o.name)));
    }
  }
  for (const SchemaObject& o : mine) {
    const bool virtual_table =
        o.type == "table" && !holds_rows(own_rows, o.name) && o.sql.starts_with("CREATE VIRTUAL");
    if (o.type == "table" && (virtual_table || holds_rows(own_rows, o.name)))
      JEX_TRY(exec(db, "DROP TABLE IF EXISTS main." + quoted_identifier(o.name)));
  }
  // Tables, empty; then their indexes, triggers and views, of which only the library's stay,
  // so that nothing of the source's own runs on the rows copied after.
  for (const SchemaObject& o : theirs) {
    if (o.type != "table" || !o.sql.starts_with("CREATE ")) continue;
    if (!holds_rows(source_rows, o.name) && !o.sql.starts_with("CREATE VIRTUAL")) continue;
    JEX_TRY(exec(db, o.sql));
  }
  for (const SchemaObject& o : theirs) {
    if (o.type == "table" || o.sql.empty()) continue;
    JEX_TRY(exec(db, o.sql));
  }
  JEX_TRY(keep_library_schema(db));
  set_triggers(db, Triggers::Off);
  for (const RowTable& table : source_rows) {
    JEX_TRY_ASSIGN(Columns columns, columns_of(db, source, table.name));
    const std::string list = (table.without_rowid ? "" : "rowid, ") + joined(columns.stored, "");
    JEX_TRY(exec(db, "INSERT INTO main." + quoted_identifier(table.name) + " (" + list +
                         ") SELECT " + list + " FROM " + quoted_identifier(source) + "." +
                         quoted_identifier(table.name)));
  }
  for (const SchemaObject& o : theirs) {
    if (!is_full_text(o)) continue;
    const std::string name = quoted_identifier(o.name);
    JEX_TRY(exec(db, "INSERT INTO main." + name + " (" + name + ") VALUES ('rebuild')"));
  }
  return {};
}

Result<void> copy_header_values(sqlite3* db, const std::string& source) {
  for (const char* pragma : {"user_version", "application_id"}) {
    JEX_TRY_ASSIGN(const std::int64_t value,
                   single(db, "PRAGMA " + quoted_identifier(source) + "." + pragma));
    JEX_TRY_ASSIGN(const std::int64_t own, single(db, std::string("PRAGMA main.") + pragma));
    if (value != own)
      JEX_TRY(exec(db, std::string("PRAGMA main.") + pragma + " = " + std::to_string(value)));
  }
  return {};
}

// The source's tables are those a document may hold, with the library's expressions alone:
// the writes below evaluate them on main.
Result<void> check_source_schema(const std::filesystem::path& source_file) {
  auto own = open_document_connection(source_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  JEX_TRY(own);
  if (auto kinds = check_table_kinds(own->get()); !kinds)
    return std::unexpected(JexError::db(kinds.error()));
  if (auto expressions = check_write_expressions(own->get()); !expressions)
    return std::unexpected(JexError::db(expressions.error()));
  return {};
}

}  // namespace

Result<bool> expand_document_file(const std::filesystem::path& document,
                                  const std::filesystem::path& target) {
  WorkingCopyOptions door;
  door.purpose = WorkingCopyOptions::Purpose::Copy;
  door.copy_target = target;
  auto copy = open_working_copy(document, door);
  if (copy) return true;
  if (copy.error().is(OpenStep::NotDocument)) return false;
  return std::unexpected(std::move(copy).error());
}

Result<void> copy_rows_from(sqlite3* db, const std::filesystem::path& source_file) {
  if (sqlite3_get_autocommit(db) != 0)
    return std::unexpected(JexError::invalid_data("no write transaction is open"));
  const std::string source = "jex_copy_source";
  JEX_TRY(check_source_schema(source_file));
  Result<void> copied = [&]() -> Result<void> {
    {
      const std::string path = non_uri_path(source_file.string());
      JEX_TRY_ASSIGN(Statement attach, prepared(db, "ATTACH DATABASE ?1 AS " + source));
      attach.bind_text(1, path);
      JEX_TRY(run(attach));
    }
    JEX_TRY(keep_library_schema(db));
    JEX_TRY_ASSIGN(std::vector<SchemaObject> mine, objects_of(db, "main"));
    JEX_TRY_ASSIGN(std::vector<SchemaObject> theirs, objects_of(db, quoted_identifier(source)));
    auto sorted = [](std::vector<SchemaObject> objects) {
      std::sort(objects.begin(), objects.end(), [](const SchemaObject& a, const SchemaObject& b) {
        return std::tie(a.type, a.name, a.table, a.sql) < std::tie(b.type, b.name, b.table, b.sql);
      });
      return objects;
    };
    if (sorted(mine) == sorted(theirs)) {
      // Direct use only: no trigger or view of either schema can call it.
      if (sqlite3_create_function_v2(db, kRowsDiffer, -1,
                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                     nullptr, rows_differ, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(JexError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
      auto changed = copy_changed(db, source);
      sqlite3_create_function_v2(db, kRowsDiffer, -1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
      JEX_TRY(changed);
    } else {
      JEX_TRY(copy_everything(db, source, mine, theirs));
    }
    return copy_header_values(db, source);
  }();
  set_triggers(db, Triggers::Off);
  return copied;
}

}  // namespace jex::rows
