// One digest of every value stored for each element (see jex/element_values.h).
#include "jex/element_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/document_images.h"
#include "document/element_tables.h"
#include "plotvane/platform/sha256.h"
#include "sqlite/exec.h"
#include "support/try.h"

namespace jex {

namespace {

// Rows of one table that belong to elements: which rows (`filter`, over `d`), the id of the
// element each belongs to (over `d`, NULL for a row no element owns), and the columns that
// hold keys the database makes: left out, or read through `replaced`.
struct Part {
  std::string table;
  std::string filter;
  std::string element;
  std::vector<std::string> dropped;
  std::map<std::string, std::string> replaced;
};

// A path override named by its key (`key`, over the row that names it): its element, and
// its place among that element's overrides.
std::string override_of(const std::string& key, const char* what) {
  return std::string("(SELECT p.") + what +
         " FROM main.linear_path_overrides p WHERE p.id = " + key + ")";
}

// A fill or stroke `s`: the element that owns it (directly or through a path override), or
// its owner and place among that owner's fills or strokes.
std::string style_element(const std::string& s) {
  return "CASE " + s + ".owner_type WHEN 'element' THEN " + s +
         ".owner_id WHEN 'path_override' THEN " +
         override_of("CAST(" + s + ".owner_id AS INTEGER)", "element_id") + " END";
}
std::string style_owner(const std::string& s) {
  return "CASE " + s + ".owner_type WHEN 'element' THEN " + s + ".owner_id ELSE " +
         override_of("CAST(" + s + ".owner_id AS INTEGER)", "sort_order") + " END";
}
std::string style_place(const std::string& s) {
  return s + ".owner_type || '/' || (" + style_owner(s) + ") || '/' || " + s + ".sort_order";
}

// A hatch line's fill or stroke, through its key: `what` of that row `s`.
std::string hatch_owner(std::string (*what)(const std::string&)) {
  std::string out = "CASE d.owner_type";
  for (const char* table : {"backgrounds", "strokes"}) {
    out += std::string(" WHEN '") + (table[0] == 'b' ? "background" : "stroke") +
           "' THEN (SELECT " + what("s") + " FROM main." + table +
           " s WHERE s.id = d.owner_id AND s." + std::string(rows::kElementOwned) + ")";
  }
  return out + " END";
}

// The tables whose rows mix element rows with others or are named by database keys: each
// read by its own rule.
std::optional<Part> mixed_part(std::string_view table) {
  const std::string name(table);
  if (name == "elements") return Part{name, "", "d.id", {}, {}};
  if (name == "linear_path_overrides") return Part{name, "", "d.element_id", {"id"}, {}};
  if (name == "linear_path_override_indices") {
    return Part{name,
                "",
                override_of("d.path_override_id", "element_id"),
                {},
                {{"path_override_id", override_of("d.path_override_id", "sort_order")}}};
  }
  if (name == "model_viewer_state")
    return Part{name, "d.owner_type = 'element'", "d.owner_id", {}, {}};
  if (name == "backgrounds" || name == "strokes") {
    return Part{name,
                "d." + std::string(rows::kElementOwned),
                style_element("d"),
                {"id"},
                {{"owner_id", style_owner("d")}}};
  }
  if (name == "hatch_pattern_lines") {
    return Part{name,
                "d.owner_type IN ('background', 'stroke')",
                hatch_owner(style_element),
                {"id"},
                {{"owner_id", hatch_owner(style_place)}}};
  }
  return std::nullopt;
}

// The element rows of every table, from the tables' declarations.
Result<std::vector<Part>> element_parts() {
  std::vector<Part> parts;
  for (std::string_view table : rows::mixed_tables()) {
    auto part = mixed_part(table);
    if (!part) {
      return std::unexpected(
          JexError::sqlite(SQLITE_INTERNAL, "no element rule for table " + std::string(table)));
    }
    parts.push_back(std::move(*part));
  }
  for (std::string_view table : rows::element_tables())
    parts.push_back(Part{std::string(table), "", "d.element_id", {}, {}});
  return parts;
}

void append_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Column i of the current row: its storage class and value.
void append_value(std::string& out, sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      out.push_back('I');
      append_u64(out, static_cast<std::uint64_t>(sqlite3_column_int64(s, i)));
      return;
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(s, i);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      out.push_back('R');
      append_u64(out, bits);
      return;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const bool text = sqlite3_column_type(s, i) == SQLITE_TEXT;
      const void* bytes =
          text ? static_cast<const void*>(sqlite3_column_text(s, i)) : sqlite3_column_blob(s, i);
      const int n = sqlite3_column_bytes(s, i);
      out.push_back(text ? 'T' : 'B');
      append_u64(out, static_cast<std::uint64_t>(n));
      if (n > 0) out.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
      return;
    }
    default:
      out.push_back('N');
  }
}

// Folds the rows of one part into the digests of the elements they belong to.
Result<void> fold_part(sqlite3* db, const Part& part,
                       std::unordered_map<std::string, plotvane::platform::Sha256>& digests) {
  JEX_TRY_ASSIGN(std::vector<std::string> columns, rows::column_names(db, part.table));
  if (columns.empty()) return {};
  std::string header = part.table;
  std::string sql = "SELECT " + part.element;
  for (const std::string& column : columns) {
    if (std::find(part.dropped.begin(), part.dropped.end(), column) != part.dropped.end()) continue;
    header += "\x1f" + column;
    auto replaced = part.replaced.find(column);
    sql += ", " + (replaced != part.replaced.end() ? "(" + replaced->second + ")"
                                                   : "d." + quoted_identifier(column));
  }
  sql += " FROM main." + quoted_identifier(part.table) + " d";
  if (!part.filter.empty()) sql += " WHERE " + part.filter;

  JEX_TRY_ASSIGN(Statement q, rows::prepared(db, sql));
  std::map<std::string, std::vector<std::string>> by_element;
  const int count = sqlite3_column_count(q.get());
  for (;;) {
    JEX_TRY_ASSIGN(bool more, rows::step(q));
    if (!more) break;
    if (sqlite3_column_type(q.get(), 0) == SQLITE_NULL) continue;
    std::string row;
    for (int i = 1; i < count; ++i) append_value(row, q.get(), i);
    by_element[rows::column_text(q, 0)].push_back(std::move(row));
  }
  for (auto& [element, rows_of] : by_element) {
    std::sort(rows_of.begin(), rows_of.end());
    std::string head = header;
    append_u64(head, rows_of.size());
    plotvane::platform::Sha256& digest = digests.try_emplace(element).first->second;
    digest.update(head);
    for (const std::string& row : rows_of) {
      std::string size;
      append_u64(size, row.size());
      digest.update(size);
      digest.update(row);
    }
  }
  return {};
}

}  // namespace

Result<std::unordered_map<std::string, std::string>> element_value_digests(sqlite3* db) {
  JEX_TRY_ASSIGN(std::vector<Part> parts, element_parts());
  std::unordered_map<std::string, plotvane::platform::Sha256> digests;
  for (const Part& part : parts) JEX_TRY(fold_part(db, part, digests));
  std::unordered_map<std::string, std::string> out;
  out.reserve(digests.size());
  for (auto& [element, digest] : digests) out.emplace(element, digest.hex());
  return out;
}

}  // namespace jex
