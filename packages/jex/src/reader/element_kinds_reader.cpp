// The kind readers: each takes its kind's own rows for one element from the rows read ahead
// table by table (read_element_kind_rows) and returns the finished element with the common
// part moved in. A kind's single-row table without a row fails the read ("Query returned no
// rows"); only the table kind falls back.
#include <fmt/format.h>

#include <unordered_map>

#include "reader/kind_rows.h"
#include "reader/parts.h"
#include "sqlite/exec.h"
#include "support/try.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::reader {

namespace {

// The decoder of a kind row read by its table's declaration alone.
template <class R>
auto declared(const tables::Table<R>& table) {
  // The lambda holds a reference, so the table must outlive the decoder. The second parameter, the
  // element's position, goes unused because these rows decode alike for every kind that shares the
  // table.
  return [&table](const Row& r, std::size_t) -> Result<R> {
    R out;
    JEX_TRY(table.read(r, out));
    return out;
  };
}

// The binding's head from columns b+7 to b+9; the type column is read and non-NULL.
JexHead binding_head(const Row& r, int b, std::int32_t type) {
  JexHead h;
  h.type = codes::line_head(type);
  // Lenient on purpose of the format: a block id that cannot be read becomes none and an
  // unreadable size becomes 1.0, while the binding itself survives.
  h.block_id = or_default(r.opt_text(b + 8), std::optional<std::string>{});
  h.size = or_default(r.real(b + 9), 1.0);
  return h;
}

// The binding rule for the ten columns starting at b.
Result<std::optional<JexPointBinding>> point_binding_from_row(const Row& r, int b) {
  using Out = std::optional<JexPointBinding>;
  // The columns from b are element id, focus, gap, fixed point x and y, point index and its second
  // value, then the three head columns. With b = 5 the gap is column 7 and the head starts at 12,
  // so the declaration must keep these ten together and in order. A NULL element id means no
  // binding, and the other nine are then not examined.
  JEX_TRY_ASSIGN(auto element_id, r.opt_text(b));
  if (!element_id) return Out{};
  JexPointBinding binding;
  binding.element_id = std::move(*element_id);
  // The fixed point, the point and the head are independent of each other, each present when its
  // own first column is not NULL. The companion value falls back to 0.0, but a first column that
  // cannot be read fails the binding.
  JEX_TRY_ASSIGN(auto fixed_x, r.opt_real(b + 3));
  if (fixed_x) binding.fixed_point = GeometricPoint{*fixed_x, or_default(r.real(b + 4), 0.0)};
  JEX_TRY_ASSIGN(auto point_index, r.opt_i32(b + 5));
  if (point_index) binding.point = PointBindingPoint{*point_index, or_default(r.real(b + 6), 0.0)};
  JEX_TRY_ASSIGN(auto head_type, r.opt_i32(b + 7));
  if (head_type) binding.head = binding_head(r, b, *head_type);
  // Focus and gap have no substitute: once there is an element id, a value that cannot be read
  // here fails the element. They are read last, so an error in an earlier strict column is
  // reported first.
  JEX_TRY_ASSIGN(binding.focus, r.f32(b + 1));
  JEX_TRY_ASSIGN(binding.gap, r.real(b + 2));
  return Out(std::move(binding));
}

// Takes three adjacent columns: the index, which must be readable, then handle x and y. A NULL x
// means no handle; with x present, an unreadable y counts as 0.0.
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
  // Ties one override row to everything that refers to it: `element` is the position in `lists`,
  // `id` matches the line indices, and `owner` is the same id as decimal text, 42 as "42", for the
  // style tables.
  struct Override {
    std::size_t element;
    std::int64_t id;
    std::string owner;  // the id as the styles' owner id
  };
  std::vector<Override> overrides;
  {
    // The sort order within an element matters: rows are collected in this order and the last loop
    // appends them in it, so no later sort is needed.
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(),
                                        "SELECT id, sort_order, element_id FROM main."
                                        "linear_path_overrides ORDER BY element_id, sort_order"));
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      // Rows of elements outside `linear` are skipped before their id is read, so a bad id there
      // does not fail the read.
      auto at = find_text_key(r, 2, linear);
      if (!at) return {};
      JEX_TRY_ASSIGN(std::int64_t id, r.i64(0));
      overrides.push_back(Override{*at, id, fmt::format("{}", id)});
      return {};
    }));
  }
  // Without overrides there is nothing for indices or styles to attach to, so those three reads
  // are left out.
  if (overrides.empty()) return {};
  std::unordered_map<std::int64_t, std::size_t> by_id;
  OwnerIndex by_owner;
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    // Both maps lead to a position in `overrides`, which `paths`, `backgrounds` and `strokes`
    // share. From here on the vector must not be reordered or shortened, or indices and styles
    // would end up on the wrong path.
    by_id.emplace(overrides[i].id, i);
    by_owner.emplace(overrides[i].owner, i);
  }
  std::vector<JexPath> paths(overrides.size());
  {
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(),
                                        "SELECT line_index, path_override_id FROM main."
                                        "linear_path_override_indices ORDER BY path_override_id, "
                                        "sort_order"));
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      // Only an integer key matches an override's id, as a query bound to that id would.
      if (r.storage_class(1) != SQLITE_INTEGER) return {};
      // The storage class has been checked above, so the raw column call involves no conversion.
      // An id that is not in the map belongs to an override that was not collected, and its row is
      // passed over.
      auto it = by_id.find(sqlite3_column_int64(r.statement(), 1));
      if (it == by_id.end()) return {};
      JEX_TRY_ASSIGN(std::int32_t index, r.i32(0));
      // Appending is enough to get the right sequence, since the query sorts by sort_order within
      // an override.
      paths[it->second].line_indices.push_back(index);
      return {};
    }));
  }
  JEX_TRY_ASSIGN(auto backgrounds,
                 read_backgrounds_of_all(ctx, tables::owner::kPathOverride, by_owner));
  JEX_TRY_ASSIGN(auto strokes, read_strokes_of_all(ctx, tables::owner::kPathOverride, by_owner));
  // Puts the parts together by position. If overrides 0 and 1 belong to element 3 and override 2
  // to element 7, lists[3] receives two paths and lists[7] one. Only the first background and
  // stroke of an override are used; without one, the path's field stays as constructed.
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    JexPath& path = paths[i];
    if (!backgrounds[i].empty()) path.background = std::move(backgrounds[i].front());
    if (!strokes[i].empty()) path.stroke = std::move(strokes[i].front());
    lists[overrides[i].element].path_overrides.push_back(std::move(path));
  }
  return {};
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
    JEX_TRY(has_column);
    if (!*has_column) return Out{};
  }
  JEX_TRY_ASSIGN(Statement q,
                 prepare(ctx.db(), "SELECT file_id FROM main.element_table WHERE element_id = ?1"));
  JEX_TRY(bind_checked(q, 1, element_id));
  JEX_TRY_ASSIGN(bool has_row, step(q));
  // A missing row and a NULL file id both come back as none, so the caller needs no separate case.
  if (!has_row) return Out{};
  return q.row().opt_text(0);
}

}  // namespace

// Fills `lists` by the positions stored in `linear`, so it must already have an entry for each of
// them. The callbacks pick the destination list for a row's element. A failure ends the work with
// the lists partly filled; they are not to be used then.
Result<void> read_linear_lists(ReadContext& ctx, const OwnerIndex& linear,
                               std::vector<KindLists>& lists) {
  JEX_TRY(read_listed(ctx, tables::linear_points(), linear, point_from_row,
                      [&](std::size_t at) -> std::vector<JexPoint>& { return lists[at].points; }));
  JEX_TRY(read_listed(ctx, tables::linear_lines(), linear, line_from_row,
                      [&](std::size_t at) -> std::vector<JexLine>& { return lists[at].lines; }));
  return read_path_overrides(ctx, linear, lists);
}

namespace {

// The image row: the flattened crop and filter come first, each present when its first
// column is.
Result<JexImageElement> image_from_row(const Row& r, std::size_t) {
  const auto& table = tables::images();
  static const int crop = table.index_of("crop_x");
  static const int filter = table.index_of("filter_brightness");
  static const int scale = table.index_of("scale_x");
  JexImageElement img;
  JEX_TRY_ASSIGN(auto crop_x, r.opt_real(crop));
  if (crop_x) {
    // Once crop_x is present the crop exists, and any of the five columns after it that cannot be
    // read counts as 0.0. The columns are addressed by offset from crop_x, so their order in the
    // declaration matters.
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
  // Unlike the crop and filter companions, both scale columns are strict: an unreadable one fails
  // the image.
  JEX_TRY_ASSIGN(double sx, r.real(scale));
  JEX_TRY_ASSIGN(double sy, r.real(scale + 1));
  img.scale_flip = {sx, sy};
  return img;
}

// The linear row of a line (`line`) or an arrow.
Result<LinearRow> linear_from_row(const Row& r, bool line) {
  const auto& table = tables::linears();
  static const int last_x = table.index_of("last_committed_point_x");
  static const int start = table.index_of("start_binding_element_id");
  static const int end = table.index_of("end_binding_element_id");
  static const int wipeout = table.index_of("wipeout_below");
  static const int elbowed = table.index_of("elbowed");
  LinearRow out;
  // The x column decides whether there is a last committed point; its value is handed on so that
  // it is not read again.
  JEX_TRY_ASSIGN(auto x, r.opt_real(last_x));
  if (x) out.linear.last_committed_point = last_committed_point_from_row(r, *x, last_x);
  JEX_TRY_ASSIGN(out.linear.start_binding, point_binding_from_row(r, start));
  JEX_TRY_ASSIGN(out.linear.end_binding, point_binding_from_row(r, end));
  // Lines and arrows share the table and this one field, but each uses its own column. The other
  // column is not read, so a bad value in it does no harm.
  JEX_TRY_ASSIGN(out.flag, r.flag32(line ? wipeout : elbowed));
  return out;
}

// A file list of doc or model elements read for all of them at once; the read's failure is
// met by the first element that needs the list.
DeferredLists read_file_lists(ReadContext& ctx, const tables::Table<std::string>& table,
                              const WantedRows& wanted) {
  // Lookup takes two steps, position to slot and slot to list. For wanted positions 2 and 5 with
  // ids "a" and "b", slot_of becomes {0, 0, 0, 0, 0, 1} and there are two lists. The zeros at
  // positions 0, 1, 3 and 4 are filler, not answers, so take must be called with wanted positions.
  DeferredLists out;
  if (wanted.empty()) return out;
  OwnerIndex index;
  std::vector<std::size_t> slot_of;
  for (const auto& [position, id] : wanted) {
    // When an id occurs twice, emplace adds nothing and returns the existing entry, so both
    // positions share one slot and one list.
    auto [it, added] = index.emplace(id, index.size());
    if (slot_of.size() <= position) slot_of.resize(position + 1, 0);
    slot_of[position] = it->second;
  }
  out.slot_of = std::move(slot_of);
  out.lists.resize(index.size());
  auto read = read_listed(
      ctx, table, index,
      [&](const Row& r) -> Result<std::string> {
        std::string id;
        JEX_TRY(table.read(r, id));
        return id;
      },
      [&](std::size_t at) -> std::vector<std::string>& { return out.lists[at]; });
  // The error is stored, not returned, since this runs before any element is finished. Lists
  // filled before the failure remain, but take checks the failure first and does not hand them
  // out.
  if (!read) out.failure = std::move(read).error();
  return out;
}

// Shared by frames and plots. The row is taken first because it supplies the whole object; the
// common part is then put into it.
Result<JexStackElementBase> stack_element_base(ElementKindRows& rows, JexElementBase common,
                                               std::size_t at) {
  JEX_TRY_ASSIGN(JexStackElementBase s, rows.stacks.take(at));
  s.base = std::move(common);
  return s;
}

}  // namespace

// Returns a copy and leaves the list in place, because several positions with the same id may ask
// for it. The position must be one that was wanted when the lists were read: the index is not
// checked.
Result<std::vector<std::string>> DeferredLists::take(std::size_t position) const {
  if (failure) return std::unexpected(*failure);
  return lists[slot_of[position]];
}

// `kinds` and `ids` run in parallel, and an element's index in them is the `at` that the kind
// readers later pass to take. There is no error return: a failed read comes to light when an
// element takes its row, which keeps errors in element order instead of table order.
ElementKindRows read_element_kind_rows(ReadContext& ctx, const std::vector<int>& kinds,
                                       const std::vector<std::string_view>& ids) {
  // Wanted rows by table, from the kinds' tags (indices of kElementTags).
  WantedRows polygons, ellipses, texts, images, linears, stacks, plots, grids, docs, models;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::pair<std::size_t, std::string_view> at{i, ids[i]};
    // A kind can need more than one table: 12 is entered for stacks and plots, 13 for grids and
    // docs, while 4, 5 and 13 share the grid table. A new kind with rows of its own needs a case
    // here, or its reader will find nothing prefetched.
    switch (kinds[i]) {
      case 1:
        polygons.push_back(at);
        break;
      case 2:
        ellipses.push_back(at);
        break;
      case 4:
      case 5:
        grids.push_back(at);
        break;
      case 6:
        images.push_back(at);
        break;
      case 7:
        texts.push_back(at);
        break;
      case 8:
      case 9:
        linears.push_back(at);
        break;
      case 11:
        stacks.push_back(at);
        break;
      case 12:
        stacks.push_back(at);
        plots.push_back(at);
        break;
      case 13:
        grids.push_back(at);
        docs.push_back(at);
        break;
      case 14:
        models.push_back(at);
        break;
      default:
        break;
    }
  }
  ElementKindRows out;
  out.polygons = PrefetchedRows<JexPolygonElement>::read(ctx, tables::polygons(), polygons,
                                                         declared(tables::polygons()));
  out.ellipses = PrefetchedRows<JexEllipseElement>::read(ctx, tables::ellipses(), ellipses,
                                                         declared(tables::ellipses()));
  out.texts =
      PrefetchedRows<JexTextElement>::read(ctx, tables::texts(), texts, declared(tables::texts()));
  out.images = PrefetchedRows<JexImageElement>::read(ctx, tables::images(), images, image_from_row);
  // The decoder needs the element's position because the row alone does not say which flag column
  // applies: kind 8 reads the line's flag and kind 9 the arrow's.
  out.linears = PrefetchedRows<LinearRow>::read(
      ctx, tables::linears(), linears,
      [&](const Row& r, std::size_t at) { return linear_from_row(r, kinds[at] == 8); });
  out.stacks =
      PrefetchedRows<JexStackElementBase>::read(ctx, tables::element_stack_properties(), stacks,
                                                declared(tables::element_stack_properties()));
  out.plots =
      PrefetchedRows<JexPlotElement>::read(ctx, tables::plots(), plots, declared(tables::plots()));
  out.grids = PrefetchedRows<tables::GridRow>::read(ctx, tables::grid_configs(), grids,
                                                    declared(tables::grid_configs()));
  out.docs =
      PrefetchedRows<JexDocElement>::read(ctx, tables::docs(), docs, declared(tables::docs()));
  out.models = PrefetchedRows<JexModelElement>::read(ctx, tables::models(), models,
                                                     declared(tables::models()));
  // The probe has three outcomes. If it fails, the error is kept for the first doc element; if the
  // table is absent, doc_files_present stays false and docs keep their list as constructed; if it
  // exists, the lists are read. Without doc elements the probe is not made.
  if (!docs.empty()) {
    auto has_refs = table_exists(ctx, "doc_element_referenced_files");
    if (!has_refs) {
      out.doc_files.failure = std::move(has_refs).error();
    } else if (*has_refs) {
      out.doc_files = read_file_lists(ctx, tables::doc_files(), docs);
      out.doc_files_present = true;
    }
  }
  // No probe here, in contrast to the doc files: a missing table is a failure for model elements.
  // With no models the call returns before touching the database.
  out.model_files = read_file_lists(ctx, tables::model_files(), models);
  return out;
}

// The pattern of the simple kinds: take the prefetched row at `at`, returning its error if there
// is one, then move in the common part. The order matters, as the taken row supplies the whole
// element, base included.
Result<JexElementEnum> read_polygon_element(ReadContext&, JexElementBase common,
                                            ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexPolygonElement e, rows.polygons.take(at));
  e.base = std::move(common);
  return JexElementEnum(std::move(e));
}

Result<JexElementEnum> read_ellipse_element(ReadContext&, JexElementBase common,
                                            ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexEllipseElement e, rows.ellipses.take(at));
  e.base = std::move(common);
  return JexElementEnum(std::move(e));
}

Result<JexElementEnum> read_text_element(ReadContext&, JexElementBase common, ElementKindRows& rows,
                                         std::size_t at) {
  JEX_TRY_ASSIGN(JexTextElement t, rows.texts.take(at));
  t.base = std::move(common);
  return JexElementEnum(std::move(t));
}

Result<JexElementEnum> read_image_element(ReadContext&, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexImageElement img, rows.images.take(at));
  img.base = std::move(common);
  return JexElementEnum(std::move(img));
}

// `lists` holds what read_linear_lists gathered for this element and is consumed here. `kind` must
// agree with the tag given to read_element_kind_rows: the row's flag was read for that tag, and a
// mismatch would store an arrow's flag in a line.
Result<JexElementEnum> read_linear_element(ReadContext&, JexElementBase common, KindLists lists,
                                           LinearKind kind, ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(LinearRow row, rows.linears.take(at));
  JexLinearElementBase linear = std::move(row.linear);
  linear.points = std::move(lists.points);
  linear.lines = std::move(lists.lines);
  linear.path_overrides = std::move(lists.path_overrides);
  linear.base = std::move(common);
  if (kind == LinearKind::Line)
    return JexElementEnum(JexLinearElement{std::move(linear), row.flag});
  return JexElementEnum(JexArrowElement{std::move(linear), row.flag});
}

Result<JexElementEnum> read_frame_element(ReadContext&, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexStackElementBase stack, stack_element_base(rows, std::move(common), at));
  return JexElementEnum(JexFrameElement{std::move(stack)});
}

// The stack row is taken before the plot row, so when both are missing the error comes from the
// stack.
Result<JexElementEnum> read_plot_element(ReadContext&, JexElementBase common, ElementKindRows& rows,
                                         std::size_t at) {
  JEX_TRY_ASSIGN(JexStackElementBase stack, stack_element_base(rows, std::move(common), at));
  // The plot row's declaration leaves the stack part alone.
  JEX_TRY_ASSIGN(JexPlotElement plot, rows.plots.take(at));
  plot.stack = std::move(stack);
  return JexElementEnum(std::move(plot));
}

Result<JexElementEnum> read_pdf_element(ReadContext&, JexElementBase common, ElementKindRows& rows,
                                        std::size_t at) {
  JEX_TRY_ASSIGN(tables::GridRow g, rows.grids.take(at));
  return JexElementEnum(JexPdfElement{std::move(common), std::move(g.file_id), g.grid});
}

Result<JexElementEnum> read_table_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at) {
  JexTableElement t;
  auto g = rows.grids.take(at);
  // Three ways on: a grid row supplies file id and grid; a missing row means an older layout or no
  // settings, so the file id is looked up there and a fixed default grid is used; any other error
  // is passed on, so a damaged row is not mistaken for a missing one.
  if (g) {
    t.file_id = std::move(g->file_id);
    t.grid_config = g->grid;
  } else if (errors::is_query_returned_no_rows(g.error())) {
    // Uses common.id, so it has to run before the common part is moved into the element below.
    JEX_TRY_ASSIGN(t.file_id, legacy_table_file_id(ctx, common.id));
    t.grid_config = DocumentGridConfig{1, 0.0, 0.0, false, 1.0};
  } else {
    return std::unexpected(g.error());
  }
  t.base = std::move(common);
  return JexElementEnum(std::move(t));
}

Result<JexElementEnum> read_doc_element(ReadContext&, JexElementBase common, ElementKindRows& rows,
                                        std::size_t at) {
  JEX_TRY_ASSIGN(tables::GridRow g, rows.grids.take(at));
  // The doc row's declaration leaves the file and the grid alone.
  JEX_TRY_ASSIGN(JexDocElement d, rows.docs.take(at));
  d.file_id = std::move(g.file_id);
  d.grid_config = g.grid;
  // A failed probe or list read is reported here, after the grid and doc rows, so an error in
  // either of those takes precedence.
  if (rows.doc_files.failure) return std::unexpected(*rows.doc_files.failure);
  if (rows.doc_files_present) {
    JEX_TRY_ASSIGN(d.referenced_file_ids, rows.doc_files.take(at));
  }
  d.base = std::move(common);
  return JexElementEnum(std::move(d));
}

Result<JexElementEnum> read_model_element(ReadContext& ctx, JexElementBase common,
                                          ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexModelElement m, rows.models.take(at));
  JEX_TRY_ASSIGN(m.file_ids, rows.model_files.take(at));
  // The viewer state is queried per element through the context instead of being read ahead. It
  // needs common.id, so it must stay above the move of the common part.
  JEX_TRY_ASSIGN(m.viewer_state, read_viewer_state(ctx, tables::owner::kElement, common.id));
  m.base = std::move(common);
  return JexElementEnum(std::move(m));
}

}  // namespace jex::reader
