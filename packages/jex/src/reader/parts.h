// The parts of the document reader, each reading its tables through the read context of one
// read_document call. Every function returns its part of the model or the first failure;
// nothing is written to the database.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jex/model/document.h"
#include "sqlite/statement.h"
#include "tables/codes.h"
#include "tables/table.h"

namespace jex::reader {

// ---- Charter and issues
Result<std::optional<JexCharter>> read_charter(ReadContext& ctx);
Result<std::vector<JexIssue>> read_issues(ReadContext& ctx);
// Exact, case-sensitive; any other text is intent / open.
CharterPhase charter_phase_from_stored(std::string_view text);
IssueStatus issue_status_from_stored(std::string_view text);

// ---- Styles of any owner
Result<std::vector<ElementBackground>> read_backgrounds(ReadContext& ctx,
                                                        std::string_view owner_type,
                                                        std::string_view owner_id);
Result<std::vector<ElementStroke>> read_strokes(ReadContext& ctx, std::string_view owner_type,
                                                std::string_view owner_id);
// The same for every owner of `owner_type` in `index` (owner id -> position) at once, by
// position; owners without rows get empty lists.
using OwnerIndex = std::unordered_map<std::string_view, std::size_t>;
// The position `index` gives the owner id in column `key_col` of `r`; only a text matches,
// as a query bound to the id would.
inline std::optional<std::size_t> find_text_key(const Row& r, int key_col,
                                                const OwnerIndex& index) {
  if (r.storage_class(key_col) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.statement(), key_col));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(r.statement(), key_col));
  auto it = index.find(std::string_view(text, size));
  if (it == index.end()) return std::nullopt;
  return it->second;
}
// One past the largest position in `index`.
inline std::size_t position_bound(const OwnerIndex& index) {
  std::size_t bound = 0;
  for (const auto& entry : index) bound = std::max(bound, entry.second + 1);
  return bound;
}
Result<std::vector<std::vector<ElementBackground>>> read_backgrounds_of_all(
    ReadContext& ctx, std::string_view owner_type, const OwnerIndex& index);
Result<std::vector<std::vector<ElementStroke>>> read_strokes_of_all(ReadContext& ctx,
                                                                    std::string_view owner_type,
                                                                    const OwnerIndex& index);
Result<std::optional<Viewer3DState>> read_viewer_state(ReadContext& ctx,
                                                       std::string_view owner_type,
                                                       std::string_view owner_id);

// ---- Elements
// A set of stored values of `elements.id`, each with its storage class (a text id and an
// integer of the same digits are different keys).
class ElementKeys {
 public:
  void add(sqlite3_value* value) { keys_.insert(key_of(value)); }
  bool contains(const Row& r, int col) const {
    return keys_.contains(key_of(sqlite3_column_value(r.statement(), col)));
  }
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  // The one key, when the set holds just one and it is a text.
  std::optional<std::string> single_text() const {
    if (keys_.size() != 1 || keys_.begin()->front() != '0' + SQLITE_TEXT) return std::nullopt;
    return keys_.begin()->substr(1);
  }

 private:
  static std::string key_of(sqlite3_value* value);
  std::unordered_set<std::string> keys_;
};
// Every element in z order, or with `only`, those whose id it holds: the other rows of
// `elements` and every row that belongs to them are skipped unread, so the read meets the
// same failures in the same order as a whole read among the kept elements.
Result<std::vector<JexElementEnum>> read_elements(ReadContext& ctx,
                                                  const ElementKeys* only = nullptr);
// For each owner whose rows a scan met out of sort order, the new place of each entry of
// its list, by the entry's place when the scan appended it.
using ListReorders = std::unordered_map<std::size_t, std::vector<std::size_t>>;

// Appends the rows of a list scan to their owners' lists, for the rows whose owner
// `find(row)` knows (a position below `owners`; other rows are skipped unread):
// `read(row, owner)` makes the value, `list_of(owner)` is the owner's std::vector, which
// stays where it is. Each list then holds the scan's rows in sort order (column
// `sort_col`), as a query ordered by sort order gives them, equal sort orders in scan
// order. The scan may so run in storage order, sparing the lookup of every row through an
// owner index that an ordered query makes; rows mostly come in order already, and are then
// put in place as they come. Returns the reorders made, or nullopt, having left every list
// as it was, when a kept row's sort order is not an integer: the caller then runs its
// ordered query, which orders such values its own way.
template <class Find, class Read, class ListOf>
Result<std::optional<ListReorders>> append_in_sort_order(Statement& q, int sort_col,
                                                         std::size_t owners, Find&& find,
                                                         Read&& read, ListOf&& list_of) {
  std::vector<std::int64_t> last(owners);
  std::vector<unsigned char> seen(owners, 0);                  // 1: has rows, 2: met out of order
  std::vector<std::pair<std::size_t, std::int64_t>> appended;  // (owner, sort order)
  bool integers = true;
  bool out_of_order = false;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    if (!integers) return {};
    std::optional<std::size_t> owner = find(r);
    if (!owner) return {};
    if (r.storage_class(sort_col) != SQLITE_INTEGER) {
      integers = false;
      return {};
    }
    const std::size_t o = *owner;
    const std::int64_t sort = sqlite3_column_int64(r.statement(), sort_col);
    JEX_TRY_ASSIGN(auto value, read(r, o));
    list_of(o).push_back(std::move(value));
    appended.emplace_back(o, sort);
    if (seen[o] != 0 && sort < last[o]) {
      seen[o] = 2;
      out_of_order = true;
    } else if (seen[o] == 0) {
      seen[o] = 1;
    }
    last[o] = sort;
    return {};
  }));
  if (!integers) {
    for (auto it = appended.rbegin(); it != appended.rend(); ++it) list_of(it->first).pop_back();
    return std::optional<ListReorders>{};
  }
  ListReorders reorders;
  if (!out_of_order) return std::optional<ListReorders>(std::move(reorders));
  // The sort orders of each list met out of order, in the order of appending.
  std::unordered_map<std::size_t, std::vector<std::int64_t>> sorts;
  for (const auto& [o, sort] : appended)
    if (seen[o] == 2) sorts[o].push_back(sort);
  for (auto& [o, keys] : sorts) {
    auto& list = list_of(o);
    const std::size_t first = list.size() - keys.size();
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::remove_reference_t<decltype(list)> tail;
    tail.reserve(keys.size());
    std::vector<std::size_t> place(list.size());
    std::iota(place.begin(), place.begin() + static_cast<std::ptrdiff_t>(first), std::size_t{0});
    for (std::size_t i = 0; i < order.size(); ++i) {
      place[first + order[i]] = first + i;
      tail.push_back(std::move(list[first + order[i]]));
    }
    std::move(tail.begin(), tail.end(), list.begin() + static_cast<std::ptrdiff_t>(first));
    reorders.emplace(o, std::move(place));
  }
  return std::optional<ListReorders>(std::move(reorders));
}

// Reads a list table of all owners at once: appends `read(row)` to `list_of(position)` for
// each row whose element is in `index`, in (element id, sort order) order per element.
// Rows of other ids (which a per-element query would never meet) are skipped unread.
template <class R, class Read, class ListOf>
Result<void> read_listed(ReadContext& ctx, const tables::Table<R>& table, const OwnerIndex& index,
                         Read&& read, ListOf&& list_of) {
  const std::string select = "SELECT " + table.select_list() +
                             ", sort_order, element_id FROM main." + std::string(table.name());
  const int sort_col = table.select_count();
  const int key_col = sort_col + 1;
  auto find = [&](const Row& r) { return find_text_key(r, key_col, index); };
  auto read_row = [&](const Row& r, std::size_t) { return read(r); };
  // Every list table is keyed by (element id, ...) without a rowid: its scan and the lookup
  // of one element's rows both follow that key.
  const auto& one = ctx.narrowed();
  const std::string where = one ? " WHERE element_id = ?1" : "";
  {
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), select + (one ? where : " NOT INDEXED")));
    if (one) JEX_TRY(bind_checked(q, 1, *one));
    JEX_TRY_ASSIGN(auto reorders, append_in_sort_order(q, sort_col, position_bound(index), find,
                                                       read_row, list_of));
    if (reorders) return {};
  }
  JEX_TRY_ASSIGN(Statement q,
                 prepare(ctx.db(), select + where + " ORDER BY element_id, sort_order"));
  if (one) JEX_TRY(bind_checked(q, 1, *one));
  return each_row(q, [&](const Row& r) -> Result<void> {
    auto at = find(r);
    if (!at) return {};
    JEX_TRY_ASSIGN(auto value, read(r));
    list_of(*at).push_back(std::move(value));
    return {};
  });
}
// x, y, mirroring in columns 0 to 2 (mirroring by the mirroring rule).
Result<JexPoint> point_from_row(const Row& r);
// The point of a last-committed-point group whose x (already read) is at column x_col; y and
// mirroring follow it and take their substitutes when they cannot be read.
JexPoint last_committed_point_from_row(const Row& r, double x, int x_col);

// ---- Lists of the element kinds, read table by table for all elements of those kinds
// The lists of one element (its position in the elements' z order).
struct KindLists {
  std::vector<JexPoint> points;  // linear and freedraw points
  std::vector<JexLine> lines;
  std::vector<JexPath> path_overrides;
};
// The points, lines and path overrides (with their indices, fills and strokes) of the
// linear elements in `linear` (element id -> position in `lists`).
Result<void> read_linear_lists(ReadContext& ctx, const OwnerIndex& linear,
                               std::vector<KindLists>& lists);

// ---- Element kinds (the common part is moved into the finished element; each takes its
// kind rows from the rows read ahead for the element at z-order position `at`)
struct ElementKindRows;
Result<JexElementEnum> read_polygon_element(ReadContext& ctx, JexElementBase common,
                                            ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_ellipse_element(ReadContext& ctx, JexElementBase common,
                                            ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_text_element(ReadContext& ctx, JexElementBase common,
                                         ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_image_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at);
enum class LinearKind { Line, Arrow };
// The linear kinds take their lists from read_linear_lists.
Result<JexElementEnum> read_linear_element(ReadContext& ctx, JexElementBase common, KindLists lists,
                                           LinearKind kind, ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_frame_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_plot_element(ReadContext& ctx, JexElementBase common,
                                         ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_pdf_element(ReadContext& ctx, JexElementBase common,
                                        ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_table_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_doc_element(ReadContext& ctx, JexElementBase common,
                                        ElementKindRows& rows, std::size_t at);
Result<JexElementEnum> read_model_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at);

// ---- Layers, regions, groups
Result<std::vector<JexLayer>> read_layers(ReadContext& ctx);
Result<std::vector<JexRegion>> read_regions(ReadContext& ctx);
Result<JexStackBase> read_stack_properties(ReadContext& ctx, std::string_view id);

// ---- Blocks
struct BlockLists {
  std::vector<JexBlock> blocks;
  std::vector<JexBlockInstance> instances;
  std::vector<JexBlockCollection> collections;
};
Result<BlockLists> read_blocks(ReadContext& ctx);

// Whether a table of that name exists.
Result<bool> table_exists(ReadContext& ctx, std::string_view name);
// The number of rows of the library's table `name`: room to reserve for what is read from it.
Result<std::size_t> row_count(ReadContext& ctx, std::string_view name);

}  // namespace jex::reader
