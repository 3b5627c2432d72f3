// The elements reader: every row of `elements` in z order with its styles, memberships and
// bound elements, completed by the reader of its kind. The freedraw kind is read here.
#include <fmt/format.h>

#include "reader/parts.h"
#include "sqlite/blob_codec.h"

namespace jex::reader {

namespace {

constexpr std::string_view kElementsQuery =
    "SELECT id, element_type, x, y, width, height, angle, label, description, is_visible, seed, "
    "version, version_nonce, updated, \"index\", is_plot, is_deleted, roundness, blending, "
    "opacity, instance_id, layer_id, frame_id, z_index, link, locked, custom_data FROM elements "
    "ORDER BY z_index ASC";

struct ElementRow {
  JexElementBase common;
  std::string element_type;
};

Result<ElementRow> element_from_row(const Row& r) {
  ElementRow out;
  JexElementBase& e = out.common;
  JEX_TRY_ASSIGN(e.id, r.text(0));
  JEX_TRY_ASSIGN(out.element_type, r.text(1));
  JEX_TRY_ASSIGN(e.x, r.real(2));
  JEX_TRY_ASSIGN(e.y, r.real(3));
  JEX_TRY_ASSIGN(e.width, r.real(4));
  JEX_TRY_ASSIGN(e.height, r.real(5));
  JEX_TRY_ASSIGN(e.angle, r.real(6));
  JEX_TRY_ASSIGN(e.label, r.text(7));
  JEX_TRY_ASSIGN(e.description, r.opt_text(8));
  JEX_TRY_ASSIGN(e.is_visible, r.flag32(9));
  JEX_TRY_ASSIGN(e.seed, r.i32(10));
  JEX_TRY_ASSIGN(e.version, r.i32(11));
  JEX_TRY_ASSIGN(e.version_nonce, r.i32(12));
  JEX_TRY_ASSIGN(e.updated, r.i64(13));
  JEX_TRY_ASSIGN(e.index, r.opt_text(14));
  JEX_TRY_ASSIGN(e.is_plot, r.flag32(15));
  JEX_TRY_ASSIGN(e.is_deleted, r.flag32(16));
  JEX_TRY_ASSIGN(e.styles.roundness, r.real(17));
  JEX_TRY_ASSIGN(auto blending, r.opt_i32(18));
  if (blending) e.styles.blending = codes::blending(*blending);
  JEX_TRY_ASSIGN(e.styles.opacity, r.real(19));
  JEX_TRY_ASSIGN(e.instance_id, r.opt_text(20));
  JEX_TRY_ASSIGN(e.layer_id, r.opt_text(21));
  JEX_TRY_ASSIGN(e.frame_id, r.opt_text(22));
  JEX_TRY_ASSIGN(e.z_index, r.f32(23));
  JEX_TRY_ASSIGN(e.link, r.opt_text(24));
  JEX_TRY_ASSIGN(e.locked, r.flag32(25));
  JEX_TRY_ASSIGN(e.custom_data, r.opt_json_text(26));
  return out;
}

Result<std::optional<std::vector<BoundElement>>> read_bound_elements(ReadContext& ctx,
                                                                     std::string_view id) {
  JEX_TRY_ASSIGN(Query q,
                 ctx.cached("SELECT bound_element_id, bound_type FROM element_bound_elements "
                            "WHERE element_id = ?1 ORDER BY sort_order"));
  JEX_TRY(q.bind_text(1, id));
  JEX_TRY_ASSIGN(auto list, collect<BoundElement>(q, [](const Row& r) -> Result<BoundElement> {
                   BoundElement b;
                   JEX_TRY_ASSIGN(b.id, r.text(0));
                   JEX_TRY_ASSIGN(b.type, r.text(1));
                   return b;
                 }));
  if (list.empty()) return std::optional<std::vector<BoundElement>>{};
  return std::optional<std::vector<BoundElement>>(std::move(list));
}

// The per-element lists that every kind carries.
Result<void> read_common_lists(ReadContext& ctx, JexElementBase& e) {
  JEX_TRY_ASSIGN(e.styles.background, read_backgrounds(ctx, "element", e.id));
  JEX_TRY_ASSIGN(e.styles.stroke, read_strokes(ctx, "element", e.id));
  JEX_TRY_ASSIGN(e.group_ids, text_list(ctx,
                                        "SELECT group_id FROM element_group_memberships WHERE "
                                        "element_id = ?1 ORDER BY sort_order",
                                        e.id));
  JEX_TRY_ASSIGN(e.block_ids, text_list(ctx,
                                        "SELECT block_id FROM element_block_memberships WHERE "
                                        "element_id = ?1 ORDER BY sort_order",
                                        e.id));
  JEX_TRY_ASSIGN(e.region_ids, text_list(ctx,
                                         "SELECT region_id FROM element_region_memberships WHERE "
                                         "element_id = ?1 ORDER BY sort_order",
                                         e.id));
  JEX_TRY_ASSIGN(e.bound_elements, read_bound_elements(ctx, e.id));
  return {};
}

// One end of a freedraw stroke from its cap, taper and easing columns starting at `b`.
Result<std::optional<JexFreeDrawEnds>> freedraw_ends(const Row& r, int b) {
  JEX_TRY_ASSIGN(auto cap, r.opt_i32(b));
  if (!cap) return std::optional<JexFreeDrawEnds>{};
  return std::optional<JexFreeDrawEnds>(JexFreeDrawEnds{*cap != 0, or_default(r.f32(b + 1), 0.0f),
                                                        or_default(r.text(b + 2), std::string())});
}

Result<JexElementEnum> read_freedraw_element(ReadContext& ctx, JexElementBase common) {
  JexFreeDrawElement f;
  {
    JEX_TRY_ASSIGN(Query q,
                   ctx.cached("SELECT size, thinning, smoothing, streamline, easing, "
                              "start_cap, start_taper, start_easing, end_cap, end_taper, "
                              "end_easing, pressures, simulate_pressure, "
                              "last_committed_point_x, last_committed_point_y, "
                              "last_committed_point_mirror, svg_path FROM element_freedraw "
                              "WHERE element_id = ?1"));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return std::unexpected(errors::query_returned_no_rows());
    Row r = q.row();
    JEX_TRY_ASSIGN(f.size, r.real(0));
    JEX_TRY_ASSIGN(f.thinning, r.f32(1));
    JEX_TRY_ASSIGN(f.smoothing, r.f32(2));
    JEX_TRY_ASSIGN(f.streamline, r.f32(3));
    JEX_TRY_ASSIGN(f.easing, r.text(4));
    JEX_TRY_ASSIGN(f.start, freedraw_ends(r, 5));
    JEX_TRY_ASSIGN(f.end, freedraw_ends(r, 8));
    JEX_TRY_ASSIGN(auto pressures, r.opt_bytes(11));
    if (pressures) f.pressures = blob::decode_f32(*pressures);
    JEX_TRY_ASSIGN(f.simulate_pressure, r.flag32(12));
    JEX_TRY_ASSIGN(auto last_x, r.opt_real(13));
    if (last_x) f.last_committed_point = last_committed_point_from_row(r, *last_x, 13);
    JEX_TRY_ASSIGN(f.svg_path, r.opt_text(16));
  }
  JEX_TRY_ASSIGN(Query points,
                 ctx.cached("SELECT x, y, mirroring FROM freedraw_element_points WHERE "
                            "element_id = ?1 ORDER BY sort_order"));
  JEX_TRY(points.bind_text(1, common.id));
  JEX_TRY_ASSIGN(f.points, collect<JexPoint>(points, point_from_row));
  f.base = std::move(common);
  return JexElementEnum(std::move(f));
}

Result<JexElementEnum> complete_kind(ReadContext& ctx, const std::string& type,
                                     JexElementBase common) {
  if (type == "rectangle") return JexElementEnum(JexRectangleElement{std::move(common)});
  if (type == "embeddable") return JexElementEnum(JexEmbeddableElement{std::move(common)});
  if (type == "polygon") return read_polygon_element(ctx, std::move(common));
  if (type == "ellipse") return read_ellipse_element(ctx, std::move(common));
  if (type == "text") return read_text_element(ctx, std::move(common));
  if (type == "image") return read_image_element(ctx, std::move(common));
  if (type == "line") return read_linear_element(ctx, std::move(common), LinearKind::Line);
  if (type == "arrow") return read_linear_element(ctx, std::move(common), LinearKind::Arrow);
  if (type == "freedraw") return read_freedraw_element(ctx, std::move(common));
  if (type == "frame") return read_frame_element(ctx, std::move(common));
  if (type == "plot") return read_plot_element(ctx, std::move(common));
  if (type == "table") return read_table_element(ctx, std::move(common));
  if (type == "doc") return read_doc_element(ctx, std::move(common));
  if (type == "pdf") return read_pdf_element(ctx, std::move(common));
  if (type == "model") return read_model_element(ctx, std::move(common));
  return std::unexpected(JexError::invalid_data(fmt::format("unknown element type: {}", type)));
}

}  // namespace

Result<JexPoint> point_from_row(const Row& r) {
  JexPoint p;
  JEX_TRY_ASSIGN(p.x, r.real(0));
  JEX_TRY_ASSIGN(p.y, r.real(1));
  JEX_TRY_ASSIGN(auto mirroring, r.opt_i32(2));
  if (mirroring) p.mirroring = codes::three_code(*mirroring);
  return p;
}

JexPoint last_committed_point_from_row(const Row& r, double x, int x_col) {
  JexPoint p;
  p.x = x;
  p.y = or_default(r.real(x_col + 1), 0.0);
  auto mirroring = r.opt_i32(x_col + 2);
  if (mirroring && *mirroring) p.mirroring = codes::three_code(**mirroring);
  return p;
}

Result<std::vector<JexElementEnum>> read_elements(ReadContext& ctx) {
  std::vector<ElementRow> rows;
  {
    // Read to the end (and reset) before any per-element statement runs.
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), kElementsQuery));
    Query q(ctx.db(), stmt.get());
    JEX_TRY_ASSIGN(rows, collect<ElementRow>(q, element_from_row));
  }
  std::vector<JexElementEnum> elements;
  elements.reserve(rows.size());
  for (auto& row : rows) {
    JEX_TRY(read_common_lists(ctx, row.common));
    JEX_TRY_ASSIGN(JexElementEnum e, complete_kind(ctx, row.element_type, std::move(row.common)));
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace jex::reader
