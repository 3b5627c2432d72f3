// The parts of the document reader, each reading its tables through the read context of one
// read_document call. Every function returns its part of the model or the first failure;
// nothing is written to the database.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
// Reads a list table of all owners at once, in (element id, sort order) order, with the
// element id as the last selected column; calls `add(position, row)` for each row whose
// element is in `index`. Rows of other ids (which a per-element query would never meet) are
// skipped without reading their values.
template <class R, class F>
Result<void> read_listed(ReadContext& ctx, const tables::Table<R>& table, const OwnerIndex& index,
                         F&& add) {
  const std::string sql = "SELECT " + table.select_list() + ", element_id FROM " +
                          std::string(table.name()) + " ORDER BY element_id, sort_order";
  JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), sql));
  Query q(ctx.db(), stmt.get());
  const int key_col = table.select_count();
  return each_row(q, [&](const Row& r) -> Result<void> {
    if (r.storage_class(key_col) != SQLITE_TEXT) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(r.statement(), key_col));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(r.statement(), key_col));
    auto it = index.find(std::string_view(text, size));
    if (it == index.end()) return {};
    return add(it->second, r);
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

}  // namespace jex::reader
