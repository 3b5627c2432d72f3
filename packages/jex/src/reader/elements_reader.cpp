// The elements reader: every row of `elements` in z order with its styles, memberships and
// bound elements, completed by the reader of its kind. The freedraw kind is read here.
#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "reader/parts.h"
#include "sqlite/blob_codec.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::reader {

namespace {

struct ElementRow {
  JexElementBase common;
  std::string element_type;
};

Result<ElementRow> element_from_row(const Row& r) {
  static const int type_col = tables::elements().index_of("element_type");
  ElementRow out;
  JEX_TRY(tables::elements().read(r, out.common));
  // The declared columns read in order; the kind tag is the second of them and is read
  // in its place.
  JEX_TRY_ASSIGN(out.element_type, r.text(type_col));
  return out;
}

// Positions of the elements by id, for the lists that are read table by table.
using ElementIndex = OwnerIndex;

// Reads a list table of all elements at once, in (element id, sort order) order, with the
// element id as the last selected column; calls `add(position, row)` for each row whose
// element is in `index`. Rows of other ids (which a per-element query would never meet) are
// skipped without reading their values.
template <class R, class F>
Result<void> read_listed(ReadContext& ctx, const tables::Table<R>& table, const ElementIndex& index,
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

// The lists of the elements that are read table by table: fills, strokes, memberships and
// bound elements.
Result<void> read_listed_lists(ReadContext& ctx, std::vector<ElementRow>& rows) {
  ElementIndex index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].common.id, i);
  {
    JEX_TRY_ASSIGN(auto fills, read_backgrounds_of_all(ctx, tables::owner::kElement, index));
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].common.styles.background = std::move(fills[i]);
  }
  {
    JEX_TRY_ASSIGN(auto strokes, read_strokes_of_all(ctx, tables::owner::kElement, index));
    for (std::size_t i = 0; i < rows.size(); ++i)
      rows[i].common.styles.stroke = std::move(strokes[i]);
  }
  auto ids = [&](const tables::Table<std::string>& table,
                 std::vector<std::string> JexElementBase::*list) {
    return read_listed(ctx, table, index, [&](std::size_t at, const Row& r) -> Result<void> {
      std::string id;
      JEX_TRY(table.read(r, id));
      (rows[at].common.*list).push_back(std::move(id));
      return {};
    });
  };
  JEX_TRY(ids(tables::group_memberships(), &JexElementBase::group_ids));
  JEX_TRY(ids(tables::block_memberships(), &JexElementBase::block_ids));
  JEX_TRY(ids(tables::region_memberships(), &JexElementBase::region_ids));
  return read_listed(ctx, tables::bound_elements(), index,
                     [&](std::size_t at, const Row& r) -> Result<void> {
                       BoundElement b;
                       JEX_TRY(tables::bound_elements().read(r, b));
                       auto& list = rows[at].common.bound_elements;
                       if (!list) list.emplace();
                       list->push_back(std::move(b));
                       return {};
                     });
}

// One end of a freedraw stroke from its cap, taper and easing columns starting at `b`.
Result<std::optional<JexFreeDrawEnds>> freedraw_ends(const Row& r, int b) {
  JEX_TRY_ASSIGN(auto cap, r.opt_i32(b));
  if (!cap) return std::optional<JexFreeDrawEnds>{};
  return std::optional<JexFreeDrawEnds>(JexFreeDrawEnds{*cap != 0, or_default(r.f32(b + 1), 0.0f),
                                                        or_default(r.text(b + 2), std::string())});
}

Result<JexElementEnum> read_freedraw_element(ReadContext& ctx, JexElementBase common) {
  const auto& table = tables::freedraws();
  static const int start_cap = table.index_of("start_cap");
  static const int end_cap = table.index_of("end_cap");
  static const int pressures_col = table.index_of("pressures");
  static const int last_x = table.index_of("last_committed_point_x");
  JexFreeDrawElement f;
  {
    JEX_TRY_ASSIGN(Query q, ctx.cached(table.select_by_element()));
    JEX_TRY(q.bind_text(1, common.id));
    JEX_TRY_ASSIGN(bool has_row, q.step());
    if (!has_row) return std::unexpected(errors::query_returned_no_rows());
    Row r = q.row();
    // Declared columns up to the ends, then the hand-read groups in column order.
    JEX_TRY(table.read(r, f));
    JEX_TRY_ASSIGN(f.start, freedraw_ends(r, start_cap));
    JEX_TRY_ASSIGN(f.end, freedraw_ends(r, end_cap));
    JEX_TRY_ASSIGN(auto pressures, r.opt_bytes(pressures_col));
    if (pressures) f.pressures = blob::decode_f32(*pressures);
    JEX_TRY_ASSIGN(auto x, r.opt_real(last_x));
    if (x) f.last_committed_point = last_committed_point_from_row(r, *x, last_x);
  }
  static const std::string points_sql =
      tables::freedraw_points().select("WHERE element_id = ?1 ORDER BY sort_order");
  JEX_TRY_ASSIGN(Query points, ctx.cached(points_sql));
  JEX_TRY(points.bind_text(1, common.id));
  JEX_TRY_ASSIGN(f.points, collect<JexPoint>(points, point_from_row));
  f.base = std::move(common);
  return JexElementEnum(std::move(f));
}

Result<JexElementEnum> read_rectangle_element(ReadContext&, JexElementBase common) {
  return JexElementEnum(JexRectangleElement{std::move(common)});
}
Result<JexElementEnum> read_embeddable_element(ReadContext&, JexElementBase common) {
  return JexElementEnum(JexEmbeddableElement{std::move(common)});
}
Result<JexElementEnum> read_line_element(ReadContext& ctx, JexElementBase common) {
  return read_linear_element(ctx, std::move(common), LinearKind::Line);
}
Result<JexElementEnum> read_arrow_element(ReadContext& ctx, JexElementBase common) {
  return read_linear_element(ctx, std::move(common), LinearKind::Arrow);
}

// The kind readers, indexed like kElementTags (and the alternatives of JexElementEnum).
using KindReader = Result<JexElementEnum> (*)(ReadContext&, JexElementBase);
constexpr std::array<KindReader, kElementTags.size()> kKindReaders = {
    read_rectangle_element, read_polygon_element, read_ellipse_element,  read_embeddable_element,
    read_pdf_element,       read_table_element,   read_image_element,    read_text_element,
    read_line_element,      read_arrow_element,   read_freedraw_element, read_frame_element,
    read_plot_element,      read_doc_element,     read_model_element};

Result<JexElementEnum> complete_kind(ReadContext& ctx, const std::string& type,
                                     JexElementBase common) {
  for (std::size_t i = 0; i < kElementTags.size(); ++i) {
    if (kElementTags[i] == type) return kKindReaders[i](ctx, std::move(common));
  }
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
  static const std::string elements_sql = tables::elements().select("ORDER BY z_index ASC");
  std::vector<ElementRow> rows;
  {
    // Read to the end (and reset) before any per-element statement runs.
    JEX_TRY_ASSIGN(Stmt stmt, prepare(ctx.db(), elements_sql));
    Query q(ctx.db(), stmt.get());
    JEX_TRY_ASSIGN(rows, collect<ElementRow>(q, element_from_row));
  }
  JEX_TRY(read_listed_lists(ctx, rows));
  std::vector<JexElementEnum> elements;
  elements.reserve(rows.size());
  for (auto& row : rows) {
    JEX_TRY_ASSIGN(JexElementEnum e, complete_kind(ctx, row.element_type, std::move(row.common)));
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace jex::reader
