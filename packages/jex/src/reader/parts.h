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
Result<std::vector<std::vector<ElementBackground>>> read_backgrounds_of_all(
    ReadContext& ctx, std::string_view owner_type, const OwnerIndex& index);
Result<std::vector<std::vector<ElementStroke>>> read_strokes_of_all(ReadContext& ctx,
                                                                    std::string_view owner_type,
                                                                    const OwnerIndex& index);
Result<std::optional<Viewer3DState>> read_viewer_state(ReadContext& ctx,
                                                       std::string_view owner_type,
                                                       std::string_view owner_id);

// ---- Elements
Result<std::vector<JexElementEnum>> read_elements(ReadContext& ctx);
// Hands the rows of a list scan to `add(owner, value)` owner list by owner list in sort
// order, for the rows whose owner `find(row)` knows (others are skipped unread); `read(row)`
// makes the value. Rows of one owner come out as a query ordered by sort order gives them,
// equal sort orders in scan order. The scan may then run in storage order, sparing the
// lookup of every row through an owner index that an ordered query makes. Returns false,
// having added nothing, when a kept row's sort order (column `sort_col`) is not an
// integer: the caller then runs its ordered query, which orders such values its own way.
// `expected` is the number of rows the scan may keep, reserved ahead.
template <class T, class Find, class Read, class Add>
Result<bool> add_in_sort_order(Query& q, int sort_col, std::size_t expected, Find&& find,
                               Read&& read, Add&& add) {
  using Owner = typename std::invoke_result_t<Find&, const Row&>::value_type;
  struct Kept {
    std::int64_t sort;
    Owner owner;
    T value;
  };
  std::vector<Kept> kept;
  kept.reserve(expected);
  bool integers = true;
  JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
    if (!integers) return {};
    auto owner = find(r);
    if (!owner) return {};
    if (r.storage_class(sort_col) != SQLITE_INTEGER) {
      integers = false;
      return {};
    }
    JEX_TRY_ASSIGN(T value, read(r));
    kept.push_back(Kept{sqlite3_column_int64(r.statement(), sort_col), *owner, std::move(value)});
    return {};
  }));
  if (!integers) return false;
  // Only the order within one owner matters: one stable sort by sort order gives it to all.
  std::vector<std::uint32_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0u);
  auto by_sort = [&](std::uint32_t a, std::uint32_t b) { return kept[a].sort < kept[b].sort; };
  if (!std::is_sorted(order.begin(), order.end(), by_sort))
    std::stable_sort(order.begin(), order.end(), by_sort);
  for (std::uint32_t i : order) add(kept[i].owner, std::move(kept[i].value));
  return true;
}

// Reads a list table of all owners at once: calls `add(position, value)` with `read(row)`
// for each row whose element is in `index`, in (element id, sort order) order per element.
// Rows of other ids (which a per-element query would never meet) are skipped unread.
template <class T, class R, class Read, class Add>
Result<void> read_listed(ReadContext& ctx, const tables::Table<R>& table, const OwnerIndex& index,
                         Read&& read, Add&& add) {
  const std::string select = "SELECT " + table.select_list() + ", sort_order, element_id FROM " +
                             std::string(table.name());
  const int sort_col = table.select_count();
  const int key_col = sort_col + 1;
  auto find = [&](const Row& r) -> std::optional<std::size_t> {
    if (r.storage_class(key_col) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.statement(), key_col));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(r.statement(), key_col));
    auto it = index.find(std::string_view(text, size));
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  {
    JEX_TRY_ASSIGN(std::size_t rows, row_count(ctx, table.name()));
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), select + " NOT INDEXED"));
    Query q(ctx.db(), stmt.get());
    JEX_TRY_ASSIGN(bool added, add_in_sort_order<T>(q, sort_col, rows, find, read, add));
    if (added) return {};
  }
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), select + " ORDER BY element_id, sort_order"));
  Query q(ctx.db(), stmt.get());
  return each_row(q, [&](const Row& r) -> Result<void> {
    auto at = find(r);
    if (!at) return {};
    JEX_TRY_ASSIGN(T value, read(r));
    add(*at, std::move(value));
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

// ---- Element kinds (the common part is moved into the finished element)
Result<JexElementEnum> read_polygon_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_ellipse_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_text_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_image_element(ReadContext& ctx, JexElementBase common);
enum class LinearKind { Line, Arrow };
// The linear kinds take their lists from read_linear_lists.
Result<JexElementEnum> read_linear_element(ReadContext& ctx, JexElementBase common, KindLists lists,
                                           LinearKind kind);
Result<JexElementEnum> read_frame_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_plot_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_pdf_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_table_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_doc_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_model_element(ReadContext& ctx, JexElementBase common);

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
