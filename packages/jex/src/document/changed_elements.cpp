// The element rows that differ between two images of one document (see jex/row_merge.h).
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>

#include "document/document_images.h"
#include "document/element_tables.h"
#include "jex/row_merge.h"
#include "sqlite/exec.h"
#include "sqlite/page_diff.h"
#include "support/try.h"

namespace jex::rows {

namespace {

// `text` with every "{S}." naming `schema`.
std::string in_schema(const std::string& text, std::string_view schema) {
  std::string s = text;
  const std::string named = std::string(schema) + ".";
  for (std::size_t at = s.find("{S}."); at != std::string::npos;
       at = s.find("{S}.", at + named.size()))
    s.replace(at, 4, named);
  return s;
}

// Both images attached to `c` ("main" before, "other" after); their table names, or none
// when either image does not load or the two hold different tables.
Result<std::optional<std::vector<std::string>>> attach_images(sqlite3* c, const Bytes& before,
                                                              const Bytes& after) {
  auto loaded = load(c, "main", before, false);
  JEX_TRY(loaded);
  if (!*loaded) return std::nullopt;
  loaded = load(c, "other", after, false);
  JEX_TRY(loaded);
  if (!*loaded) return std::nullopt;

  auto names = table_names(c, "main");
  JEX_TRY(names);
  auto other_names = table_names(c, "other");
  JEX_TRY(other_names);
  if (*names != *other_names) return std::nullopt;
  return std::optional<std::vector<std::string>>(std::move(*names));
}

// The queries for rows of one database that the other has not. Only rows on leaves that
// differ between the images are compared.
class RowDifference {
 public:
  static Result<RowDifference> of(sqlite3* c, const Bytes& before, const Bytes& after) {
    auto trees_a = pages::trees_of(c, "main");
    JEX_TRY(trees_a);
    auto trees_b = pages::trees_of(c, "other");
    JEX_TRY(trees_b);
    return RowDifference(c, before, after, std::move(*trees_a), std::move(*trees_b));
  }

  sqlite3* connection() const { return c_; }

  // The rows `d` of `table` in `from` (those `filter` keeps) that `to` has not, column for
  // column, as `selected`; {S} names `from`. Empty when the table's leaves are the same.
  Result<std::string> missing_rows(const std::string& table, const std::string& filter,
                                   const char* from, const char* to, const std::string& selected) {
    auto found = columns_.find(table);
    if (found == columns_.end()) {
      auto listed_columns = column_names(c_, table);
      JEX_TRY(listed_columns);
      found = columns_.emplace(table, std::move(*listed_columns)).first;
    }
    const pages::Narrowing& where = narrowed_of(table);
    if (where.same) return std::string();
    std::string kept = filter.empty() ? std::string("1") : filter;
    if (where.ranges) {
      std::string any;
      for (const auto& [lo, hi] : *where.ranges) {
        if (!any.empty()) any += " OR ";
        any += "d.rowid BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      }
      kept = "(" + kept + ") AND (" + (any.empty() ? std::string("0") : any) + ")";
    }
    std::string same;
    for (const std::string& column : found->second) {
      if (!same.empty()) same += " AND ";
      same += "o." + quoted_identifier(column) + " IS d." + quoted_identifier(column);
    }
    return in_schema("SELECT " + selected + " FROM {S}." + quoted_identifier(table) + " d WHERE " +
                         kept + " AND NOT EXISTS (SELECT 1 FROM " + to + "." +
                         quoted_identifier(table) + " o WHERE " + same + ")",
                     from);
  }

 private:
  RowDifference(sqlite3* c, const Bytes& before, const Bytes& after,
                std::map<std::string, pages::Tree> trees_a,
                std::map<std::string, pages::Tree> trees_b)
      : c_(c), images_(before, after), trees_a_(std::move(trees_a)), trees_b_(std::move(trees_b)) {}

  const pages::Narrowing& narrowed_of(const std::string& table) {
    auto found = narrowed_.find(table);
    if (found == narrowed_.end())
      found = narrowed_.emplace(table, pages::narrowing(images_, trees_a_[table], trees_b_[table]))
                  .first;
    return found->second;
  }

  sqlite3* c_;
  pages::PageImages images_;
  std::map<std::string, pages::Tree> trees_a_;
  std::map<std::string, pages::Tree> trees_b_;
  std::map<std::string, pages::Narrowing> narrowed_;
  std::map<std::string, std::vector<std::string>> columns_;
};

// Rows of one table, some of them (`filter`), with the element each belongs to.
struct Part {
  std::string table;
  std::string filter;   // over `d`
  std::string element;  // the element id of `d`, over {S} and `d`
};

const std::string& element_owned() {
  static const std::string owned = "d." + std::string(kElementOwned);
  return owned;
}

// The rows no element owns: the document's other tables, and the styles, hatch lines and
// viewer state that are not an element's.
std::vector<Part> unowned_parts(const std::vector<std::string>& names) {
  std::vector<Part> others;
  for (const std::string& name : names) {
    if (derived(name) || listed(element_tables(), name) || listed(mixed_tables(), name)) continue;
    others.push_back({name, "", ""});
  }
  for (const char* table : {"backgrounds", "strokes"}) {
    others.push_back({table, "NOT (" + element_owned() + ")", ""});
    others.push_back({"hatch_pattern_lines",
                      std::string("d.owner_type = '") +
                          (table[0] == 'b' ? "background" : "stroke") +
                          "' AND d.owner_id IN (SELECT id FROM {S}." + table + " WHERE NOT (" +
                          std::string(kElementOwned) + "))",
                      ""});
  }
  others.push_back({"model_viewer_state", "d.owner_type <> 'element'", ""});
  return others;
}

// The rows an element owns, each with the way to its element's id.
std::vector<Part> element_parts() {
  std::vector<Part> keyed;
  keyed.push_back({"elements", "", "d.id"});
  for (std::string_view table : element_tables())
    keyed.push_back({std::string(table), "", "d.element_id"});
  keyed.push_back({"linear_path_overrides", "", "d.element_id"});
  keyed.push_back({"model_viewer_state", "d.owner_type = 'element'", "d.owner_id"});
  keyed.push_back({"linear_path_override_indices", "",
                   "(SELECT p.element_id FROM {S}.linear_path_overrides p WHERE p.id = "
                   "d.path_override_id)"});
  const std::string style_owner =
      "CASE b.owner_type WHEN 'element' THEN b.owner_id ELSE (SELECT p.element_id FROM "
      "{S}.linear_path_overrides p WHERE CAST(p.id AS TEXT) = b.owner_id) END";
  for (const char* table : {"backgrounds", "strokes"}) {
    keyed.push_back({table, element_owned(),
                     "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.id)"});
    keyed.push_back(
        {"hatch_pattern_lines",
         std::string("d.owner_type = '") + (table[0] == 'b' ? "background" : "stroke") + "'",
         "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.owner_id AND b." +
             std::string(kElementOwned) + ")"});
  }
  return keyed;
}

constexpr std::pair<const char*, const char*> kDirections[] = {{"main", "other"},
                                                               {"other", "main"}};

// Whether a row of `parts` differs between the images in either direction.
Result<bool> any_differs(RowDifference& rows, const std::vector<Part>& parts) {
  for (const Part& part : parts) {
    for (auto [from, to] : kDirections) {
      auto missing = rows.missing_rows(part.table, part.filter, from, to, "1");
      JEX_TRY(missing);
      if (missing->empty()) continue;
      auto any = single(rows.connection(), "SELECT EXISTS (" + *missing + ")");
      JEX_TRY(any);
      if (*any) return true;
    }
  }
  return false;
}

// Element ids of the differing rows of `parts`, looked up in the database each row comes
// from, into temp.changed.
Result<void> collect_changed(RowDifference& rows, const std::vector<Part>& parts) {
  sqlite3* c = rows.connection();
  JEX_TRY(exec(c, "CREATE TEMP TABLE changed (id TEXT PRIMARY KEY)"));
  for (const Part& part : parts) {
    for (auto [from, to] : kDirections) {
      auto missing =
          rows.missing_rows(part.table, part.filter, from, to, part.element + " AS element_id");
      JEX_TRY(missing);
      if (missing->empty()) continue;
      JEX_TRY(exec(c, "INSERT OR IGNORE INTO temp.changed SELECT element_id FROM (" + *missing +
                          ") WHERE element_id IS NOT NULL"));
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::vector<std::string>>> changed_element_ids(
    std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
  auto before_image = plain_image(before);
  auto after_image = plain_image(after);
  if (!before_image || !after_image) return std::nullopt;
  auto db = open_memory();
  JEX_TRY(db);
  sqlite3* c = db->get();
  auto names = attach_images(c, *before_image, *after_image);
  JEX_TRY(names);
  if (!*names) return std::nullopt;

  auto rows = RowDifference::of(c, *before_image, *after_image);
  JEX_TRY(rows);
  // A change outside the elements' rows is not an element change.
  auto others_differ = any_differs(*rows, unowned_parts(**names));
  JEX_TRY(others_differ);
  if (*others_differ) return std::nullopt;

  JEX_TRY(collect_changed(*rows, element_parts()));
  auto q = prepared(c,
                    "SELECT e.id FROM other.elements e JOIN temp.changed USING (id) "
                    "ORDER BY e.z_index, e.rowid");
  JEX_TRY(q);
  auto ids = text_column(*q);
  JEX_TRY(ids);
  return std::optional<std::vector<std::string>>(std::move(*ids));
}

}  // namespace jex::rows
