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

}  // namespace

Result<std::optional<std::vector<std::string>>> changed_element_ids(
    std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
  auto before_image = plain_image(before);
  auto after_image = plain_image(after);
  if (!before_image || !after_image) return std::nullopt;
  auto db = open_memory();
  if (!db) return std::unexpected(std::move(db).error());
  sqlite3* c = db->get();
  auto loaded = load(c, "main", *before_image, false);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;
  loaded = load(c, "other", *after_image, false);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;

  auto names = table_names(c, "main");
  if (!names) return std::unexpected(std::move(names).error());
  auto other_names = table_names(c, "other");
  if (!other_names) return std::unexpected(std::move(other_names).error());
  if (*names != *other_names) return std::nullopt;

  // Only rows on leaves that differ between the images are compared.
  auto trees_a = pages::trees_of(c, "main");
  if (!trees_a) return std::unexpected(std::move(trees_a).error());
  auto trees_b = pages::trees_of(c, "other");
  if (!trees_b) return std::unexpected(std::move(trees_b).error());
  const pages::PageImages images(*before_image, *after_image);
  std::map<std::string, pages::Narrowing> narrowed;
  auto narrowed_of = [&](const std::string& table) -> const pages::Narrowing& {
    auto found = narrowed.find(table);
    if (found == narrowed.end())
      found =
          narrowed.emplace(table, pages::narrowing(images, (*trees_a)[table], (*trees_b)[table]))
              .first;
    return found->second;
  };

  // The rows `d` of `table` in one database (those `filter` keeps) that the other has not,
  // column for column; {S} names the database of `d`.
  std::map<std::string, std::vector<std::string>> columns;
  auto missing_rows = [&](const std::string& table, const std::string& filter, const char* from,
                          const char* to, const std::string& selected) -> Result<std::string> {
    auto found = columns.find(table);
    if (found == columns.end()) {
      auto listed_columns = column_names(c, table);
      if (!listed_columns) return std::unexpected(std::move(listed_columns).error());
      found = columns.emplace(table, std::move(*listed_columns)).first;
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
  };
  struct Part {
    std::string table;
    std::string filter;   // over `d`
    std::string element;  // the element id of `d`, over {S} and `d`
  };
  std::vector<Part> others;
  for (const std::string& name : *names) {
    if (derived(name) || listed(element_tables(), name) || listed(mixed_tables(), name)) continue;
    others.push_back({name, "", ""});
  }
  const std::string element_owned = "d." + std::string(kElementOwned);
  for (const char* table : {"backgrounds", "strokes"}) {
    others.push_back({table, "NOT (" + element_owned + ")", ""});
    others.push_back({"hatch_pattern_lines",
                      std::string("d.owner_type = '") +
                          (table[0] == 'b' ? "background" : "stroke") +
                          "' AND d.owner_id IN (SELECT id FROM {S}." + table + " WHERE NOT (" +
                          std::string(kElementOwned) + "))",
                      ""});
  }
  others.push_back({"model_viewer_state", "d.owner_type <> 'element'", ""});
  for (const Part& part : others) {
    for (auto [from, to] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      auto rows = missing_rows(part.table, part.filter, from, to, "1");
      if (!rows) return std::unexpected(std::move(rows).error());
      if (rows->empty()) continue;
      auto any = single(c, "SELECT EXISTS (" + *rows + ")");
      if (!any) return std::unexpected(std::move(any).error());
      if (*any) return std::nullopt;
    }
  }

  // Element ids of differing rows, looked up in the database each row comes from.
  JEX_TRY(exec(c, "CREATE TEMP TABLE changed (id TEXT PRIMARY KEY)"));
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
    keyed.push_back({table, element_owned,
                     "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.id)"});
    keyed.push_back(
        {"hatch_pattern_lines",
         std::string("d.owner_type = '") + (table[0] == 'b' ? "background" : "stroke") + "'",
         "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.owner_id AND b." +
             std::string(kElementOwned) + ")"});
  }
  for (const Part& part : keyed) {
    for (auto [from, to] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      auto rows = missing_rows(part.table, part.filter, from, to, part.element + " AS element_id");
      if (!rows) return std::unexpected(std::move(rows).error());
      if (rows->empty()) continue;
      JEX_TRY(exec(c, "INSERT OR IGNORE INTO temp.changed SELECT element_id FROM (" + *rows +
                          ") WHERE element_id IS NOT NULL"));
    }
  }
  auto q = prepared(c,
                    "SELECT e.id FROM other.elements e JOIN temp.changed USING (id) "
                    "ORDER BY e.z_index, e.rowid");
  if (!q) return std::unexpected(std::move(q).error());
  auto ids = text_column(*q);
  if (!ids) return std::unexpected(std::move(ids).error());
  return std::optional<std::vector<std::string>>(std::move(*ids));
}

}  // namespace jex::rows
