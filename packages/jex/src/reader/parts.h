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
// x, y, mirroring in columns 0 to 2 (mirroring by the mirroring rule).
Result<JexPoint> point_from_row(const Row& r);
// The point of a last-committed-point group whose x (already read) is at column x_col; y and
// mirroring follow it and take their substitutes when they cannot be read.
JexPoint last_committed_point_from_row(const Row& r, double x, int x_col);

// ---- Element kinds (the common part is moved into the finished element)
Result<JexElementEnum> read_polygon_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_ellipse_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_text_element(ReadContext& ctx, JexElementBase common);
Result<JexElementEnum> read_image_element(ReadContext& ctx, JexElementBase common);
enum class LinearKind { Line, Arrow };
Result<JexElementEnum> read_linear_element(ReadContext& ctx, JexElementBase common,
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
