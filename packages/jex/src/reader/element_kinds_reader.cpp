// The kind readers: each reads its kind's own tables for one element and returns the
// finished element with the common part moved in. A kind's single-row table without a row
// fails the read ("Query returned no rows"); only the table kind falls back.
#include <fmt/format.h>

#include <unordered_map>

#include "reader/parts.h"
#include "sqlite/exec.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::reader {

namespace {

// The kind row of one element read by its table's declaration into `out`.
template <class R>
Result<void> declared_row(ReadContext& ctx, const tables::Table<R>& table,
                          std::string_view element_id, R& out) {
  JEX_TRY_ASSIGN(Query q, ctx.cached(table.select_by_element()));
  JEX_TRY(q.bind_text(1, element_id));
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return std::unexpected(errors::query_returned_no_rows());
  return table.read(q.row(), out);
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
  static const int start = tables::linear_lines().index_of("start_index");
  static const int end = tables::linear_lines().index_of("end_index");
  JexLine line;
  JEX_TRY_ASSIGN(line.start, line_reference(r, start));
  JEX_TRY_ASSIGN(line.end, line_reference(r, end));
  return line;
}

// The path overrides of the linear elements in `linear`, in each element's sort order, with
// their line indices, fill and stroke; each table is read once for all of them.
Result<void> read_path_overrides(ReadContext& ctx, const OwnerIndex& linear,
                                 std::vector<KindLists>& lists) {
  struct Override {
    std::size_t element;
    std::int64_t id;
    std::string owner;  // the id as the styles' owner id
  };
  std::vector<Override> overrides;
  {
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(),
                                      "SELECT id, sort_order, element_id FROM "
                                      "linear_path_overrides ORDER BY element_id, sort_order"));
    Query q(ctx.db(), stmt.get());
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      auto at = find_text_key(r, 2, linear);
      if (!at) return {};
      JEX_TRY_ASSIGN(std::int64_t id, r.i64(0));
      overrides.push_back(Override{*at, id, fmt::format("{}", id)});
      return {};
    }));
  }
  if (overrides.empty()) return {};
  std::unordered_map<std::int64_t, std::size_t> by_id;
  OwnerIndex by_owner;
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    by_id.emplace(overrides[i].id, i);
    by_owner.emplace(overrides[i].owner, i);
  }
  std::vector<JexPath> paths(overrides.size());
  {
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(),
                                      "SELECT line_index, path_override_id FROM "
                                      "linear_path_override_indices ORDER BY path_override_id, "
                                      "sort_order"));
    Query q(ctx.db(), stmt.get());
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      // Only an integer key matches an override's id, as a query bound to that id would.
      if (r.storage_class(1) != SQLITE_INTEGER) return {};
      auto it = by_id.find(sqlite3_column_int64(r.statement(), 1));
      if (it == by_id.end()) return {};
      JEX_TRY_ASSIGN(std::int32_t index, r.i32(0));
      paths[it->second].line_indices.push_back(index);
      return {};
    }));
  }
  JEX_TRY_ASSIGN(auto backgrounds,
                 read_backgrounds_of_all(ctx, tables::owner::kPathOverride, by_owner));
  JEX_TRY_ASSIGN(auto strokes, read_strokes_of_all(ctx, tables::owner::kPathOverride, by_owner));
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    JexPath& path = paths[i];
    if (!backgrounds[i].empty()) path.background = std::move(backgrounds[i].front());
    if (!strokes[i].empty()) path.stroke = std::move(strokes[i].front());
    lists[overrides[i].element].path_overrides.push_back(std::move(path));
  }
  return {};
}

Result<JexStackElementBase> read_stack_element_base(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::element_stack_properties();
  JexStackElementBase s;
  JEX_TRY(declared_row(ctx, table, common.id, s));
  s.base = std::move(common);
  return s;
}

Result<tables::GridRow> read_document_grid_config(ReadContext& ctx, std::string_view element_id) {
  const auto& table = tables::grid_configs();
  tables::GridRow g;
  JEX_TRY(declared_row(ctx, table, element_id, g));
  return g;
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

Result<void> read_linear_lists(ReadContext& ctx, const OwnerIndex& linear,
                               std::vector<KindLists>& lists) {
  JEX_TRY(read_listed(ctx, tables::linear_points(), linear, point_from_row,
                      [&](std::size_t at) -> std::vector<JexPoint>& { return lists[at].points; }));
  JEX_TRY(read_listed(ctx, tables::linear_lines(), linear, line_from_row,
                      [&](std::size_t at) -> std::vector<JexLine>& { return lists[at].lines; }));
  return read_path_overrides(ctx, linear, lists);
}

Result<JexElementEnum> read_polygon_element(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::polygons();
  JexPolygonElement e;
  JEX_TRY(declared_row(ctx, table, common.id, e));
  e.base = std::move(common);
  return JexElementEnum(std::move(e));
}

Result<JexElementEnum> read_ellipse_element(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::ellipses();
  JexEllipseElement e;
  JEX_TRY(declared_row(ctx, table, common.id, e));
  e.base = std::move(common);
  return JexElementEnum(std::move(e));
}

Result<JexElementEnum> read_text_element(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::texts();
  JexTextElement t;
  JEX_TRY(declared_row(ctx, table, common.id, t));
  t.base = std::move(common);
  return JexElementEnum(std::move(t));
}

Result<JexElementEnum> read_image_element(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::images();
  static const int crop = table.index_of("crop_x");
  static const int filter = table.index_of("filter_brightness");
  static const int scale = table.index_of("scale_x");
  JEX_TRY_ASSIGN(Query q, ctx.cached(table.select_by_element()));
  JEX_TRY(q.bind_text(1, common.id));
  JEX_TRY_ASSIGN(bool has_row, q.step());
  if (!has_row) return std::unexpected(errors::query_returned_no_rows());
  const Row r = q.row();
  JexImageElement img;
  // The flattened crop and filter come first, each present when its first column is.
  JEX_TRY_ASSIGN(auto crop_x, r.opt_real(crop));
  if (crop_x) {
    img.crop = ImageCrop{*crop_x,
                         or_default(r.real(crop + 1), 0.0),
                         or_default(r.real(crop + 2), 0.0),
                         or_default(r.real(crop + 3), 0.0),
                         or_default(r.real(crop + 4), 0.0),
                         or_default(r.real(crop + 5), 0.0)};
  }
  JEX_TRY_ASSIGN(auto brightness, r.opt_f32(filter));
  if (brightness) img.filter = JexImageFilter{*brightness, or_default(r.f32(filter + 1), 1.0f)};
  JEX_TRY(table.read(r, img));
  JEX_TRY_ASSIGN(double sx, r.real(scale));
  JEX_TRY_ASSIGN(double sy, r.real(scale + 1));
  img.scale_flip = {sx, sy};
  img.base = std::move(common);
  return JexElementEnum(std::move(img));
}

Result<JexElementEnum> read_linear_element(ReadContext& ctx, JexElementBase common, KindLists lists,
                                           LinearKind kind) {
  JexLinearElementBase linear;
  bool flag = false;
  {
    const auto& table = tables::linears();
    static const int last_x = table.index_of("last_committed_point_x");
    static const int start = table.index_of("start_binding_element_id");
    static const int end = table.index_of("end_binding_element_id");
    static const int wipeout = table.index_of("wipeout_below");
    static const int elbowed = table.index_of("elbowed");
    JEX_TRY_ASSIGN(Query q, ctx.cached(table.select_by_element()));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return std::unexpected(errors::query_returned_no_rows());
    Row r = q.row();
    JEX_TRY_ASSIGN(auto x, r.opt_real(last_x));
    if (x) linear.last_committed_point = last_committed_point_from_row(r, *x, last_x);
    JEX_TRY_ASSIGN(linear.start_binding, point_binding_from_row(r, start));
    JEX_TRY_ASSIGN(linear.end_binding, point_binding_from_row(r, end));
    JEX_TRY_ASSIGN(flag, r.flag32(kind == LinearKind::Line ? wipeout : elbowed));
  }
  linear.points = std::move(lists.points);
  linear.lines = std::move(lists.lines);
  linear.path_overrides = std::move(lists.path_overrides);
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
  JEX_TRY(declared_row(ctx, tables::plots(), plot.stack.base.id, plot));
  return JexElementEnum(std::move(plot));
}

Result<JexElementEnum> read_pdf_element(ReadContext& ctx, JexElementBase common) {
  JEX_TRY_ASSIGN(tables::GridRow g, read_document_grid_config(ctx, common.id));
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
  JEX_TRY_ASSIGN(tables::GridRow g, read_document_grid_config(ctx, common.id));
  d.file_id = std::move(g.file_id);
  d.grid_config = g.grid;
  JEX_TRY(declared_row(ctx, tables::docs(), common.id, d));
  JEX_TRY_ASSIGN(bool has_refs, table_exists(ctx, "doc_element_referenced_files"));
  if (has_refs) {
    static const std::string sql =
        tables::doc_files().select("WHERE element_id = ?1 ORDER BY sort_order");
    JEX_TRY_ASSIGN(d.referenced_file_ids, text_list(ctx, sql, common.id));
  }
  d.base = std::move(common);
  return JexElementEnum(std::move(d));
}

Result<JexElementEnum> read_model_element(ReadContext& ctx, JexElementBase common) {
  JexModelElement m;
  JEX_TRY(declared_row(ctx, tables::models(), common.id, m));
  static const std::string files_sql =
      tables::model_files().select("WHERE element_id = ?1 ORDER BY sort_order");
  JEX_TRY_ASSIGN(m.file_ids, text_list(ctx, files_sql, common.id));
  JEX_TRY_ASSIGN(m.viewer_state, read_viewer_state(ctx, tables::owner::kElement, common.id));
  m.base = std::move(common);
  return JexElementEnum(std::move(m));
}

}  // namespace jex::reader
