// The tables of a document by what a merge of element rows does with them, from the
// declared owners of the tables (tables/owners.h): the tables whose rows belong to one
// element, the tables that mix element rows with rows of other owners or whose rows others
// name by key, and the tables a merge never takes from a patch.
#pragma once

#include <string_view>
#include <vector>

#include "tables/owners.h"

namespace jex::rows {

namespace detail {
template <class Keep>
std::vector<std::string_view> declared_where(Keep keep) {
  std::vector<std::string_view> names;
  for (const tables::OwnedTable& t : tables::owned_tables())
    if (keep(t.owner)) names.push_back(t.name);
  return names;
}
}  // namespace detail

// The tables whose rows belong to one element through an `element_id` column, in the order
// the writer fills them.
inline const std::vector<std::string_view>& element_tables() {
  static const std::vector<std::string_view> names =
      detail::declared_where([](const tables::Owner& o) {
        return o.by == tables::Owned::Element && o.key == "element_id" && !o.keyed_rows;
      });
  return names;
}

// Tables with element rows beside rows of other owners, or rows that other rows name by key,
// handled one by one.
inline const std::vector<std::string_view>& mixed_tables() {
  static const std::vector<std::string_view> names =
      detail::declared_where([](const tables::Owner& o) {
        return (o.by == tables::Owned::Element && (o.key != "element_id" || o.keyed_rows)) ||
               o.by == tables::Owned::TypedOwner || o.by == tables::Owned::Row;
      });
  return names;
}

// What a merge never takes from a patch: the document row, the dictionary, the editor states
// and the charter (the caller decides about those) and the history tables.
inline const std::vector<std::string_view>& base_tables() {
  static const std::vector<std::string_view> names =
      detail::declared_where([](const tables::Owner& o) {
        return o.by == tables::Owned::State || o.by == tables::Owned::History;
      });
  return names;
}

// Owners whose fills and strokes belong to an element: the element and its path overrides.
inline constexpr std::string_view kElementOwned = "owner_type IN ('element', 'path_override')";

inline bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// SQLite's own tables and the search indexes with their shadow tables follow the rows.
inline bool derived(std::string_view name) {
  if (name.starts_with("sqlite_")) return true;
  const tables::Owner* owner = tables::owner_of(name);
  return owner != nullptr && owner->by == tables::Owned::SearchIndex;
}

}  // namespace jex::rows
