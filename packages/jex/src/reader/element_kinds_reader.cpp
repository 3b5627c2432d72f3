// The kind readers: each reads its kind's own tables for one element and returns the
// finished element with the common part moved in. A kind's single-row table without a row
// fails the read ("Query returned no rows"); only the table kind falls back.
#include <fmt/format.h>

#include "reader/parts.h"
#include "sqlite/exec.h"

namespace jex::reader {

namespace {

// Runs the cached single-row statement `sql` for one element and maps its first row.
template <class T, class F>
Result<T> element_row(ReadContext& ctx, std::string_view sql, std::string_view element_id,
                      F&& map) {
  JEX_TRY_ASSIGN(Query q, ctx.cached(sql));
  JEX_TRY(q.bind_text(1, element_id));
  return first_row<T>(q, map);
}

// The binding's head from columns b+7 to b+9; the type column is read and non-NULL.
JexHead binding_head(const Row& r, int b, std::int32_t type) {
  JexHead h;
  h.type = codes::line_head(type);
  h.block_id = or_default(r.opt_text(b + 8), std::optional<std::string>{});
  h.size = or_default(r.real(b + 9), 1.0);
  return h;
}

// The binding rule for the ten columns starting at b.
Result<std::optional<JexPointBinding>> point_binding_from_row(const Row& r, int b) {
  using Out = std::optional<JexPointBinding>;
  JEX_TRY_ASSIGN(auto element_id, r.opt_text(b));
  if (!element_id) return Out{};
  JexPointBinding binding;
  binding.element_id = std::move(*element_id);
  JEX_TRY_ASSIGN(auto fixed_x, r.opt_real(b + 3));
  if (fixed_x) binding.fixed_point = GeometricPoint{*fixed_x, or_default(r.real(b + 4), 0.0)};
  JEX_TRY_ASSIGN(auto point_index, r.opt_i32(b + 5));
  if (point_index) binding.point = PointBindingPoint{*point_index, or_default(r.real(b + 6), 0.0)};
  JEX_TRY_ASSIGN(auto head_type, r.opt_i32(b + 7));
  if (head_type) binding.head = binding_head(r, b, *head_type);
  JEX_TRY_ASSIGN(binding.focus, r.f32(b + 1));
  JEX_TRY_ASSIGN(binding.gap, r.real(b + 2));
  return Out(std::move(binding));
}

Result<JexLineReference> line_reference(const Row& r, int b) {
  JexLineReference ref;
  JEX_TRY_ASSIGN(ref.index, r.i32(b));
  JEX_TRY_ASSIGN(auto hx, r.opt_real(b + 1));
  if (hx) ref.handle = GeometricPoint{*hx, or_default(r.real(b + 2), 0.0)};
  return ref;
}

Result<JexLine> line_from_row(const Row& r) {
  JexLine line;
  JEX_TRY_ASSIGN(line.start, line_reference(r, 0));
  JEX_TRY_ASSIGN(line.end, line_reference(r, 3));
  return line;
}

Result<std::vector<JexPath>> read_path_overrides(ReadContext& ctx, std::string_view element_id) {
  std::vector<std::int64_t> ids;
  {
    JEX_TRY_ASSIGN(Query q, ctx.cached("SELECT id, sort_order FROM linear_path_overrides WHERE "
                                       "element_id = ?1 ORDER BY sort_order"));
    JEX_TRY(q.bind_text(1, element_id));
    JEX_TRY_ASSIGN(ids, collect<std::int64_t>(q, [](const Row& r) { return r.i64(0); }));
  }
  std::vector<JexPath> paths;
  paths.reserve(ids.size());
  for (std::int64_t id : ids) {
    JexPath path;
    {
      JEX_TRY_ASSIGN(Query q,
                     ctx.cached("SELECT line_index FROM linear_path_override_indices WHERE "
                                "path_override_id = ?1 ORDER BY sort_order"));
      JEX_TRY(q.bind_i64(1, id));
      JEX_TRY_ASSIGN(path.line_indices,
                     collect<std::int32_t>(q, [](const Row& r) { return r.i32(0); }));
    }
    const std::string owner = fmt::format("{}", id);
    JEX_TRY_ASSIGN(auto backgrounds, read_backgrounds(ctx, "path_override", owner));
    JEX_TRY_ASSIGN(auto strokes, read_strokes(ctx, "path_override", owner));
    if (!backgrounds.empty()) path.background = std::move(backgrounds.front());
    if (!strokes.empty()) path.stroke = std::move(strokes.front());
    paths.push_back(std::move(path));
  }
  return paths;
}

Result<JexStackElementBase> read_stack_element_base(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(
      JexStackElementBase s,
      element_row<JexStackElementBase>(
          ctx,
          "SELECT label, description, is_collapsed, is_plot, is_visible, locked, opacity, "
          "clip, label_visible FROM element_stack_properties WHERE element_id = ?1",
          common.id, [](const Row& r) -> Result<JexStackElementBase> {
            JexStackElementBase s;
            JEX_TRY_ASSIGN(s.stack_base.label, r.text(0));
            JEX_TRY_ASSIGN(s.stack_base.description, r.opt_text(1));
            JEX_TRY_ASSIGN(s.stack_base.is_collapsed, r.flag32(2));
            JEX_TRY_ASSIGN(s.stack_base.is_plot, r.flag32(3));
            JEX_TRY_ASSIGN(s.stack_base.is_visible, r.flag32(4));
            JEX_TRY_ASSIGN(s.stack_base.locked, r.flag32(5));
            JEX_TRY_ASSIGN(s.stack_base.opacity, r.real(6));
            JEX_TRY_ASSIGN(s.clip, r.flag32(7));
            JEX_TRY_ASSIGN(s.label_visible, r.flag32(8));
            return s;
          }));
  s.base = std::move(common);
  return s;
}

struct GridRow {
  std::optional<std::string> file_id;
  DocumentGridConfig grid;
};

Result<GridRow> read_document_grid_config(ReadContext& ctx, std::string_view element_id) {
  return element_row<GridRow>(
      ctx,
      "SELECT file_id, grid_columns, grid_gap_x, grid_gap_y, grid_first_page_alone, grid_scale "
      "FROM document_grid_config WHERE element_id = ?1",
      element_id, [](const Row& r) -> Result<GridRow> {
        GridRow g;
        JEX_TRY_ASSIGN(g.file_id, r.opt_text(0));
        JEX_TRY_ASSIGN(g.grid.columns, r.i32(1));
        JEX_TRY_ASSIGN(g.grid.gap_x, r.real(2));
        JEX_TRY_ASSIGN(g.grid.gap_y, r.real(3));
        JEX_TRY_ASSIGN(g.grid.first_page_alone, r.flag32(4));
        JEX_TRY_ASSIGN(g.grid.scale, r.real(5));
        return g;
      });
}

// The file id an older layout kept in `element_table`; none in the current layout, whose
// table has no such column.
Result<std::optional<std::string>> legacy_table_file_id(ReadContext& ctx,
                                                        std::string_view element_id) {
  using Out = std::optional<std::string>;
  // A missing table stays the statement's own error; only the missing column means "none".
  JEX_TRY_ASSIGN(bool has_table, table_exists(ctx, "element_table"));
  if (has_table) {
    auto has_column = column_exists(ctx.db(), "element_table", "file_id");
    if (!has_column) return std::unexpected(JexError::sqlite(std::move(has_column).error()));
    if (!*has_column) return Out{};
  }
  JEX_TRY_ASSIGN(Stmt stmt,
                 prepare(ctx.db(), "SELECT file_id FROM element_table WHERE element_id = ?1"));
  Query q(ctx.db(), stmt.get());
  JEX_TRY(q.bind_text(1, element_id));
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return Out{};
  return q.row().opt_text(0);
}

}  // namespace

Result<JexElementEnum> read_polygon_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(
      std::int32_t sides,
      element_row<std::int32_t>(ctx, "SELECT sides FROM element_polygon WHERE element_id = ?1",
                                common.id, [](const Row& r) { return r.i32(0); }));
  return JexElementEnum(JexPolygonElement{std::move(common), sides});
}

Result<JexElementEnum> read_ellipse_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(
      JexEllipseElement e,
      element_row<JexEllipseElement>(
          ctx,
          "SELECT ratio, start_angle, end_angle, show_aux_crosshair FROM element_ellipse "
          "WHERE element_id = ?1",
          common.id, [](const Row& r) -> Result<JexEllipseElement> {
            JexEllipseElement e;
            JEX_TRY_ASSIGN(e.ratio, r.f32(0));
            JEX_TRY_ASSIGN(e.start_angle, r.real(1));
            JEX_TRY_ASSIGN(e.end_angle, r.real(2));
            JEX_TRY_ASSIGN(e.show_aux_crosshair, r.flag32(3));
            return e;
          }));
  e.base = std::move(common);
  return JexElementEnum(std::move(e));
}

Result<JexElementEnum> read_text_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(
      JexTextElement t,
      element_row<JexTextElement>(
          ctx,
          "SELECT text, original_text, auto_resize, container_id, is_ltr, font_family, "
          "big_font_family, text_align, vertical_align, line_height, line_spacing_value, "
          "line_spacing_type, oblique_angle, font_size, width_factor, is_upside_down, "
          "is_backwards FROM element_text WHERE element_id = ?1",
          common.id, [](const Row& r) -> Result<JexTextElement> {
            JexTextElement t;
            JEX_TRY_ASSIGN(t.text, r.text(0));
            JEX_TRY_ASSIGN(t.original_text, r.text(1));
            JEX_TRY_ASSIGN(t.auto_resize, r.flag32(2));
            JEX_TRY_ASSIGN(t.container_id, r.opt_text(3));
            JexTextStyle& s = t.style;
            JEX_TRY_ASSIGN(s.is_ltr, r.flag32(4));
            JEX_TRY_ASSIGN(s.font_family, r.text(5));
            JEX_TRY_ASSIGN(s.big_font_family, r.text(6));
            JEX_TRY_ASSIGN(std::int32_t align, r.i32(7));
            s.text_align = codes::three_code(align);
            JEX_TRY_ASSIGN(std::int32_t valign, r.i32(8));
            s.vertical_align = codes::three_code(valign);
            JEX_TRY_ASSIGN(s.line_height, r.f32(9));
            JEX_TRY_ASSIGN(s.line_spacing.value, r.real(10));
            JEX_TRY_ASSIGN(auto spacing_type, r.opt_i32(11));
            if (spacing_type) s.line_spacing.type = codes::three_code(*spacing_type);
            JEX_TRY_ASSIGN(s.oblique_angle, r.real(12));
            JEX_TRY_ASSIGN(s.font_size, r.real(13));
            JEX_TRY_ASSIGN(s.width_factor, r.f32(14));
            JEX_TRY_ASSIGN(s.is_upside_down, r.flag32(15));
            JEX_TRY_ASSIGN(s.is_backwards, r.flag32(16));
            return t;
          }));
  t.base = std::move(common);
  return JexElementEnum(std::move(t));
}

Result<JexElementEnum> read_image_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(JexImageElement img,
                 element_row<JexImageElement>(
                     ctx,
                     "SELECT file_id, status, scale_x, scale_y, crop_x, crop_y, crop_width, "
                     "crop_height, crop_natural_width, crop_natural_height, filter_brightness, "
                     "filter_contrast FROM element_image WHERE element_id = ?1",
                     common.id, [](const Row& r) -> Result<JexImageElement> {
                       JexImageElement img;
                       JEX_TRY_ASSIGN(auto crop_x, r.opt_real(4));
                       if (crop_x) {
                         img.crop = ImageCrop{*crop_x,
                                              or_default(r.real(5), 0.0),
                                              or_default(r.real(6), 0.0),
                                              or_default(r.real(7), 0.0),
                                              or_default(r.real(8), 0.0),
                                              or_default(r.real(9), 0.0)};
                       }
                       JEX_TRY_ASSIGN(auto brightness, r.opt_f32(10));
                       if (brightness)
                         img.filter = JexImageFilter{*brightness, or_default(r.f32(11), 1.0f)};
                       JEX_TRY_ASSIGN(img.file_id, r.opt_text(0));
                       JEX_TRY_ASSIGN(std::int32_t status, r.i32(1));
                       img.status = codes::three_code(status);
                       JEX_TRY_ASSIGN(double sx, r.real(2));
                       JEX_TRY_ASSIGN(double sy, r.real(3));
                       img.scale_flip = {sx, sy};
                       return img;
                     }));
  img.base = std::move(common);
  return JexElementEnum(std::move(img));
}

Result<JexElementEnum> read_linear_element(ReadContext& ctx, JexElementBase common,
                                           LinearKind kind) {
  JexLinearElementBase linear;
  bool flag = false;
  {
    JEX_TRY_ASSIGN(
        Query q,
        ctx.cached("SELECT last_committed_point_x, last_committed_point_y, "
                   "last_committed_point_mirror, start_binding_element_id, start_binding_focus, "
                   "start_binding_gap, start_binding_fixed_point_x, start_binding_fixed_point_y, "
                   "start_binding_point_index, start_binding_point_offset, "
                   "start_binding_head_type, start_binding_head_block_id, start_binding_head_size, "
                   "end_binding_element_id, end_binding_focus, end_binding_gap, "
                   "end_binding_fixed_point_x, end_binding_fixed_point_y, end_binding_point_index, "
                   "end_binding_point_offset, end_binding_head_type, end_binding_head_block_id, "
                   "end_binding_head_size, wipeout_below, elbowed FROM element_linear WHERE "
                   "element_id = ?1"));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return std::unexpected(errors::query_returned_no_rows());
    Row r = q.row();
    JEX_TRY_ASSIGN(auto last_x, r.opt_real(0));
    if (last_x) linear.last_committed_point = last_committed_point_from_row(r, *last_x, 0);
    JEX_TRY_ASSIGN(linear.start_binding, point_binding_from_row(r, 3));
    JEX_TRY_ASSIGN(linear.end_binding, point_binding_from_row(r, 13));
    JEX_TRY_ASSIGN(flag, r.flag32(kind == LinearKind::Line ? 23 : 24));
  }
  {
    JEX_TRY_ASSIGN(Query q, ctx.cached("SELECT x, y, mirroring FROM linear_element_points WHERE "
                                       "element_id = ?1 ORDER BY sort_order"));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(linear.points, collect<JexPoint>(q, point_from_row));
  }
  {
    JEX_TRY_ASSIGN(Query q, ctx.cached("SELECT start_index, start_handle_x, start_handle_y, "
                                       "end_index, end_handle_x, end_handle_y FROM "
                                       "linear_element_lines WHERE element_id = ?1 ORDER BY "
                                       "sort_order"));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(linear.lines, collect<JexLine>(q, line_from_row));
  }
  JEX_TRY_ASSIGN(linear.path_overrides, read_path_overrides(ctx, common.id));
  linear.base = std::move(common);
  if (kind == LinearKind::Line) return JexElementEnum(JexLinearElement{std::move(linear), flag});
  return JexElementEnum(JexArrowElement{std::move(linear), flag});
}

Result<JexElementEnum> read_frame_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(JexStackElementBase stack, read_stack_element_base(ctx, std::move(common)));
  return JexElementEnum(JexFrameElement{std::move(stack)});
}

Result<JexElementEnum> read_plot_element(ReadContext& ctx, JexElementBase common) {
  JexPlotElement plot;
  JEX_TRY_ASSIGN(plot.stack, read_stack_element_base(ctx, std::move(common)));
  JEX_TRY_ASSIGN(plot.layout.margins,
                 element_row<Margins>(ctx,
                                      "SELECT margin_top, margin_right, margin_bottom, margin_left "
                                      "FROM element_plot WHERE element_id = ?1",
                                      plot.stack.base.id, [](const Row& r) -> Result<Margins> {
                                        Margins m;
                                        JEX_TRY_ASSIGN(m.top, r.real(0));
                                        JEX_TRY_ASSIGN(m.right, r.real(1));
                                        JEX_TRY_ASSIGN(m.bottom, r.real(2));
                                        JEX_TRY_ASSIGN(m.left, r.real(3));
                                        return m;
                                      }));
  return JexElementEnum(std::move(plot));
}

Result<JexElementEnum> read_pdf_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(GridRow g, read_document_grid_config(ctx, common.id));
  return JexElementEnum(JexPdfElement{std::move(common), std::move(g.file_id), g.grid});
}

Result<JexElementEnum> read_table_element(ReadContext& ctx, JexElementBase common) {
  JexTableElement t;
  auto g = read_document_grid_config(ctx, common.id);
  if (g) {
    t.file_id = std::move(g->file_id);
    t.grid_config = g->grid;
  } else if (errors::is_query_returned_no_rows(g.error())) {
    JEX_TRY_ASSIGN(t.file_id, legacy_table_file_id(ctx, common.id));
    t.grid_config = DocumentGridConfig{1, 0.0, 0.0, false, 1.0};
  } else {
    return std::unexpected(g.error());
  }
  t.base = std::move(common);
  return JexElementEnum(std::move(t));
}

Result<JexElementEnum> read_doc_element(ReadContext& ctx, JexElementBase common) {
  JexDocElement d;
  JEX_TRY_ASSIGN(GridRow g, read_document_grid_config(ctx, common.id));
  d.file_id = std::move(g.file_id);
  d.grid_config = g.grid;
  JEX_TRY_ASSIGN(d.text,
                 element_row<std::string>(ctx, "SELECT text FROM element_doc WHERE element_id = ?1",
                                          common.id, [](const Row& r) { return r.text(0); }));
  JEX_TRY_ASSIGN(bool has_refs, table_exists(ctx, "doc_element_referenced_files"));
  if (has_refs) {
    JEX_TRY_ASSIGN(d.referenced_file_ids,
                   text_list(ctx,
                             "SELECT file_id FROM doc_element_referenced_files "
                             "WHERE element_id = ?1 ORDER BY sort_order",
                             common.id));
  }
  d.base = std::move(common);
  return JexElementEnum(std::move(d));
}

Result<JexElementEnum> read_model_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(
      JexModelElement m,
      element_row<JexModelElement>(
          ctx, "SELECT model_type, code, thumbnail FROM element_model WHERE element_id = ?1",
          common.id, [](const Row& r) -> Result<JexModelElement> {
            JexModelElement m;
            JEX_TRY_ASSIGN(m.model_type, r.opt_text(0));
            JEX_TRY_ASSIGN(m.code, r.opt_text(1));
            JEX_TRY_ASSIGN(m.thumbnail, r.opt_bytes(2));
            return m;
          }));
  JEX_TRY_ASSIGN(m.file_ids,
                 text_list(ctx,
                           "SELECT file_id FROM model_element_files WHERE element_id = ?1 "
                           "ORDER BY sort_order",
                           common.id));
  JEX_TRY_ASSIGN(m.viewer_state, read_viewer_state(ctx, "element", common.id));
  m.base = std::move(common);
  return JexElementEnum(std::move(m));
}

}  // namespace jex::reader
