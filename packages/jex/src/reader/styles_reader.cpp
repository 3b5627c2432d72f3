// The style readers: the backgrounds and strokes of one owner with their custom hatch lines,
// and the 3D viewer state of one owner. The optional groups of a content row (tiling, hatch,
// custom pattern, image filter) are switched on by their leading column; the group's other
// columns then take the substitutes listed beside them instead of failing the read.
#include <fmt/format.h>

#include <unordered_map>

#include "reader/parts.h"
#include "sqlite/blob_codec.h"
#include "tables/owner_types.h"
#include "tables/style_tables.h"

namespace jex::reader {

namespace {

// Reads style rows into backgrounds and strokes, and viewer rows into 3D viewer states. Both style
// kinds share read_content_columns and pass through read_styles for one owner, or
// read_styles_of_all for many owners of one type. A style's row id is kept until its hatch lines
// are fetched, since those lines name it as their owner. The read for many owners scans in storage
// order and repeats with a sorted query if a kept row's sort order is not an integer. In both
// paths hatch lines come after all style rows, so a bad style row is reported first.
const std::string& background_query() {
  static const std::string sql =
      tables::backgrounds().select("WHERE owner_type = ?1 AND owner_id = ?2 ORDER BY sort_order");
  return sql;
}

// Takes the same two bindings in the same order as the backgrounds query, so read_styles can run
// either.
const std::string& stroke_query() {
  static const std::string sql =
      tables::strokes().select("WHERE owner_type = ?1 AND owner_id = ?2 ORDER BY sort_order");
  return sql;
}

// Positions of the content columns, the same in both tables (the strokes' own follow).
struct ContentPositions {
  // tiling, hatch, custom and filter each mark the first column of a group; the group's other
  // columns are reached by an offset from it.
  int id, preference, src, visible, opacity, tiling, hatch, custom, filter;
};
const ContentPositions& content_at() {
  // The names are looked up in backgrounds alone and the result is used for stroke rows too, so a
  // content column moved in only one of the tables would make the other read the wrong values.
  static const ContentPositions p = [] {
    const auto& t = tables::backgrounds();
    return ContentPositions{t.index_of("id"),
                            t.index_of("preference"),
                            t.index_of("src"),
                            t.index_of("visible"),
                            t.index_of("opacity"),
                            t.index_of("tiling_size_in_percent"),
                            t.index_of("hatch_style"),
                            t.index_of("hatch_custom_pattern_name"),
                            t.index_of("image_filter_brightness")};
  }();
  return p;
}

// Applies the code rule to a present value only, so "not set" stays distinct from whatever the
// rule gives for an unknown code.
std::optional<std::int32_t> code_or_absent(const std::optional<std::int32_t>& v,
                                           std::int32_t (*rule)(std::int64_t)) {
  if (!v) return std::nullopt;
  return rule(*v);
}

// NULL stays absent; a stored blob, empty or not, goes to the decoder.
std::optional<std::vector<double>> decode_optional_f64_blob(const std::optional<Bytes>& b) {
  if (!b) return std::nullopt;
  return blob::decode_f64(*b);
}

// The content columns of a backgrounds or strokes row; custom-pattern lines are left empty.
Result<ElementContentBase> read_content_columns(const Row& r) {
  const ContentPositions& at = content_at();
  ElementContentBase c;
  // Preference, src, visible and opacity have no substitutes: an error in one of them fails the
  // whole row.
  JEX_TRY_ASSIGN(auto preference, r.opt_i32(at.preference));
  c.preference = code_or_absent(preference, codes::content_preference);
  JEX_TRY_ASSIGN(c.src, r.text(at.src));
  JEX_TRY_ASSIGN(c.visible, r.flag32(at.visible));
  JEX_TRY_ASSIGN(c.opacity, r.real(at.opacity));

  JEX_TRY_ASSIGN(auto tiling_size, r.opt_f32(at.tiling));
  // For example, a size of 50 with an unreadable angle and a NULL spacing gives a tiling of 50
  // with angle 0.0 and no spacing. With a NULL size the other tiling columns are not even read.
  if (tiling_size) {
    TilingProperties t;
    t.size_in_percent = *tiling_size;
    t.angle = or_default(r.real(at.tiling + 1), 0.0);
    t.spacing = or_default(r.opt_real(at.tiling + 2), std::optional<double>{});
    t.offset_x = or_default(r.opt_real(at.tiling + 3), std::optional<double>{});
    t.offset_y = or_default(r.opt_real(at.tiling + 4), std::optional<double>{});
    c.tiling = t;
  }

  JEX_TRY_ASSIGN(auto hatch_code, r.opt_i32(at.hatch));
  if (hatch_code) {
    JexHatchStyle h;
    h.hatch_style = codes::hatch_style(*hatch_code);
    h.pattern_name = or_default(r.text(at.hatch + 1), std::string());
    h.pattern_scale = or_default(r.f32(at.hatch + 2), 1.0f);
    h.pattern_angle = or_default(r.real(at.hatch + 3), 0.0);
    h.pattern_origin.x = or_default(r.real(at.hatch + 4), 0.0);
    h.pattern_origin.y = or_default(r.real(at.hatch + 5), 0.0);
    // mirror is a result around an optional. An error and a NULL both end as an absent mirroring;
    // a present code goes through three_code.
    auto mirror = r.opt_i32(at.hatch + 6);
    h.pattern_origin.mirroring = mirror ? code_or_absent(*mirror, codes::three_code) : std::nullopt;
    auto dbl = r.opt_i32(at.hatch + 7);
    // True only for a value that is readable, not NULL and not zero.
    h.pattern_double = dbl && *dbl && **dbl != 0;
    auto custom_name = r.opt_text(at.custom);
    // The name switches the custom pattern on, and only within a hatch: a row with a pattern name
    // but a NULL hatch style gets neither. An unreadable name counts as no custom pattern.
    if (custom_name && *custom_name) {
      CustomHatchPattern p;
      p.name = std::move(**custom_name);
      p.description = or_default(r.opt_text(at.custom + 1), std::optional<std::string>{});
      h.custom_pattern = std::move(p);
    }
    c.hatch = std::move(h);
  }

  JEX_TRY_ASSIGN(auto brightness, r.opt_f32(at.filter));
  // The second filter value is read only when brightness is present, and then falls back to 1.0 if
  // it cannot be read.
  if (brightness)
    c.image_filter = JexImageFilter{*brightness, or_default(r.f32(at.filter + 1), 1.0f)};
  return c;
}

// Reads seven adjacent columns, from style_preference on, by their offset. None has a substitute:
// NULL leaves the field absent, and an error fails the stroke.
Result<StrokeStyle> read_stroke_style(const Row& r) {
  static const int b = tables::strokes().index_of("style_preference");
  StrokeStyle s;
  JEX_TRY_ASSIGN(auto preference, r.opt_i32(b));
  s.preference = code_or_absent(preference, codes::stroke_preference);
  JEX_TRY_ASSIGN(auto cap, r.opt_i32(b + 1));
  s.cap = code_or_absent(cap, codes::round_default);
  JEX_TRY_ASSIGN(auto join, r.opt_i32(b + 2));
  s.join = code_or_absent(join, codes::round_default);
  JEX_TRY_ASSIGN(auto dash, r.opt_bytes(b + 3));
  s.dash = decode_optional_f64_blob(dash);
  JEX_TRY_ASSIGN(s.dash_line_override, r.opt_text(b + 4));
  JEX_TRY_ASSIGN(auto dash_cap, r.opt_i32(b + 5));
  s.dash_cap = code_or_absent(dash_cap, codes::round_default);
  JEX_TRY_ASSIGN(s.miter_limit, r.opt_real(b + 6));
  return s;
}

// Keeps a style together with the value of its id column, which its hatch lines carry as owner id.
// The id is dropped once the style is placed in its list.
template <class Style>
struct RowStyle {
  std::int64_t row_id;
  Style style;
};

Result<RowStyle<ElementBackground>> background_from_row(const Row& r) {
  JEX_TRY_ASSIGN(std::int64_t id, r.i64(content_at().id));
  JEX_TRY_ASSIGN(ElementContentBase content, read_content_columns(r));
  return RowStyle<ElementBackground>{id, ElementBackground{std::move(content)}};
}

// The content positions come from the backgrounds table and the stroke's own from the strokes
// table, so both sets have to fit the strokes select list.
Result<RowStyle<ElementStroke>> stroke_from_row(const Row& r) {
  static const int width = tables::strokes().index_of("width");
  static const int placement_col = tables::strokes().index_of("placement");
  JEX_TRY_ASSIGN(std::int64_t id, r.i64(content_at().id));
  ElementStroke s;
  JEX_TRY_ASSIGN(s.content, read_content_columns(r));
  JEX_TRY_ASSIGN(s.width, r.real(width));
  JEX_TRY_ASSIGN(s.style, read_stroke_style(r));
  JEX_TRY_ASSIGN(auto placement, r.opt_i32(placement_col));
  s.placement = code_or_absent(placement, codes::round_default);
  JEX_TRY_ASSIGN(auto sides_preference, r.opt_i32(placement_col + 1));
  JEX_TRY_ASSIGN(auto sides_values, r.opt_bytes(placement_col + 2));
  // Either column alone is enough to create the sides, with the other half absent; only when both
  // are NULL does stroke_sides stay unset.
  if (sides_preference || sides_values)
    s.stroke_sides = StrokeSides{code_or_absent(sides_preference, codes::sides_preference),
                                 decode_optional_f64_blob(sides_values)};
  return RowStyle<ElementStroke>{id, std::move(s)};
}

Result<HatchPatternLine> hatch_pattern_line_from_row(const Row& r) {
  const auto& table = tables::hatch_pattern_lines();
  static const int offset = table.index_of("offset_x");
  static const int dash_col = table.index_of("dash_pattern");
  HatchPatternLine l;
  JEX_TRY(table.read(r, l));
  // The offset and the dash pattern are set by hand after the table read; offset_y must directly
  // follow offset_x in the select list.
  JEX_TRY_ASSIGN(double ox, r.real(offset));
  JEX_TRY_ASSIGN(double oy, r.real(offset + 1));
  l.offset = {ox, oy};
  JEX_TRY_ASSIGN(auto dash, r.opt_bytes(dash_col));
  if (dash) l.dash_pattern = blob::decode_f64(*dash);
  return l;
}

// Looks up the lines of a single style, for read_styles. The owner type is part of the key because
// a background and a stroke can have the same id number.
Result<std::vector<HatchPatternLine>> read_hatch_pattern_lines(ReadContext& ctx,
                                                               std::string_view owner_type,
                                                               std::int64_t owner_id) {
  static const std::string sql = tables::hatch_pattern_lines().select(
      "WHERE owner_type = ?1 AND owner_id = ?2 ORDER BY sort_order");
  JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
  JEX_TRY(bind_checked(q, 1, owner_type));
  JEX_TRY(bind_checked(q, 2, owner_id));
  return collect<HatchPatternLine>(q, hatch_pattern_line_from_row);
}

// The lines of every custom pattern in `targets` (one per style, each given by the row id of
// its style) at once, in sort order. Only an integer owner id matches a style row, as a
// query bound to that id would; rows of other owners are skipped unread.
Result<void> read_hatch_pattern_lines_of(
    ReadContext& ctx, std::string_view owner_type, const std::vector<CustomHatchPattern*>& targets,
    const std::unordered_map<std::int64_t, std::size_t>& position) {
  const auto& table = tables::hatch_pattern_lines();
  static const std::string select =
      "SELECT " + table.select_list() + ", sort_order, owner_id FROM main.hatch_pattern_lines";
  // sort_order and owner_id follow the declared columns: with 8 of those, sort_order is at 8 and
  // owner_id at 9.
  const int key_col = table.select_count() + 1;
  auto find = [&](const Row& r) -> std::optional<std::size_t> {
    // sqlite3_column_int64 converts what it is given, so without this test a text "12" would read
    // as 12 and match the style in row 12.
    if (r.storage_class(key_col) != SQLITE_INTEGER) return std::nullopt;
    auto it = position.find(sqlite3_column_int64(r.statement(), key_col));
    if (it == position.end()) return std::nullopt;
    return it->second;
  };
  // Hands out the line list inside the finished style itself, so nothing has to be copied back.
  // The style lists that targets points into must not grow while this runs.
  auto lines_of = [&](std::size_t at) -> std::vector<HatchPatternLine>& {
    return targets[at]->lines;
  };
  // A narrowed read looks up the lines of its few styles (their integer row ids), in the
  // order of a whole scan.
  std::string among;
  if (ctx.narrowed()) {
    // Ids 4 and 9 give " AND owner_id IN (4, 9)", in whatever order the map yields them. They are
    // integers printed as digits, so no quoting is needed, and the caller comes here only with at
    // least one target.
    for (const auto& [row_id, at] : position)
      among += fmt::format("{}{}", among.empty() ? "" : ", ", row_id);
    among = " AND owner_id IN (" + among + ")";
  }
  {
    static const std::string sql = select + " NOT INDEXED WHERE owner_type = ?1";
    // ORDER BY rowid gives the narrowed lookup the order of a plain table scan, so lines with
    // equal sort orders keep the same sequence either way.
    JEX_TRY_ASSIGN(Statement q,
                   prepare(ctx.db(), ctx.narrowed() ? select + " WHERE owner_type = ?1" + among +
                                                          " ORDER BY rowid"
                                                    : sql));
    JEX_TRY(bind_checked(q, 1, owner_type));
    auto read = [](const Row& r, std::size_t) { return hatch_pattern_line_from_row(r); };
    JEX_TRY_ASSIGN(auto reorders,
                   append_in_sort_order(q, key_col - 1, targets.size(), find, read, lines_of));
    // Only success matters here, since nothing has noted the places of single lines. An empty
    // optional means that a sort order was not an integer and the lists were put back as they
    // were, so the sorted query below can fill them from the start.
    if (reorders) return {};
  }
  static const std::string ordered =
      select + " WHERE owner_type = ?1 ORDER BY owner_id, sort_order";
  JEX_TRY_ASSIGN(Statement q,
                 prepare(ctx.db(), ctx.narrowed() ? select + " WHERE owner_type = ?1" + among +
                                                        " ORDER BY owner_id, sort_order"
                                                  : ordered));
  JEX_TRY(bind_checked(q, 1, owner_type));
  return each_row(q, [&](const Row& r) -> Result<void> {
    // The owner test is still needed: unless narrowed, the query returns every line of the owner
    // type, including those of styles that were not kept.
    auto at = find(r);
    if (!at) return {};
    JEX_TRY_ASSIGN(HatchPatternLine line, hatch_pattern_line_from_row(r));
    lines_of(*at).push_back(std::move(line));
    return {};
  });
}

// The shared steps of read_backgrounds and read_strokes.
template <class Style, class Map, class ContentOf>
Result<std::vector<Style>> read_styles(ReadContext& ctx, std::string_view sql,
                                       std::string_view owner_type, std::string_view owner_id,
                                       std::string_view hatch_owner, Map map,
                                       ContentOf content_of) {
  std::vector<RowStyle<Style>> rows;
  {
    // The style statement is confined to this block and all rows are collected first, so it is
    // gone before the hatch lines are queried.
    JEX_TRY_ASSIGN(Statement q, ctx.cached(sql));
    JEX_TRY(bind_checked(q, 1, owner_type));
    JEX_TRY(bind_checked(q, 2, owner_id));
    JEX_TRY_ASSIGN(rows, collect<RowStyle<Style>>(q, map));
  }
  std::vector<Style> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    ElementContentBase& content = content_of(row.style);
    // Only a style with a custom pattern costs a further query.
    if (content.hatch && content.hatch->custom_pattern) {
      JEX_TRY_ASSIGN(content.hatch->custom_pattern->lines,
                     read_hatch_pattern_lines(ctx, hatch_owner, row.row_id));
    }
    out.push_back(std::move(row.style));
  }
  return out;
}

// read_styles for every owner of one owner type at once: one scan of the table, the sort
// order and the owner id selected last; rows of owners not in `index` are skipped unread.
// `sql` selects the rows of the owner type bound to ?1 in storage order, `ordered_sql` the
// same in (owner id, sort order) order, for sort orders that are not integers. The hatch
// lines of custom patterns follow, row by row, as for one owner.
template <class Style, class Map, class ContentOf>
Result<std::vector<std::vector<Style>>> read_styles_of_all(
    ReadContext& ctx, std::string_view select, std::string_view sql, std::string_view ordered_sql,
    std::string_view owner_type, const OwnerIndex& index, std::string_view hatch_owner, Map map,
    ContentOf content_of) {
  const std::size_t owners = position_bound(index);
  // Sized once and never grown, so the references from list_of stay valid during the scan, and
  // positions without rows keep their empty lists.
  std::vector<std::vector<Style>> out(owners);
  // Styles with a custom hatch pattern, by row id, as (owner, place in the owner's list).
  std::vector<std::pair<std::int64_t, std::pair<std::size_t, std::size_t>>> custom;
  auto read = [&](const Row& r, std::size_t owner) -> Result<Style> {
    JEX_TRY_ASSIGN(RowStyle<Style> row, map(r));
    ElementContentBase& content = content_of(row.style);
    // read runs just before the style is appended, so the current size is the place it is about to
    // take: an owner's third style is noted at place 2.
    if (content.hatch && content.hatch->custom_pattern)
      custom.push_back({row.row_id, {owner, out[owner].size()}});
    return std::move(row.style);
  };
  auto list_of = [&](std::size_t owner) -> std::vector<Style>& { return out[owner]; };
  // find captures this by reference. The true position is known only when a statement has been
  // prepared, and it must be set before the first row is looked up.
  int key_col = 0;
  auto find = [&](const Row& r) { return find_text_key(r, key_col, index); };
  std::optional<ListReorders> reorders;
  // A read narrowed to one element looks up that element's styles through the owner index,
  // in the order of a whole scan (row id).
  std::optional<std::string_view> one;
  // The narrowing holds an element id, so it applies only when the owners are elements; styles of
  // other owner types are read with the full scan.
  if (ctx.narrowed() && owner_type == tables::owner::kElement) one = *ctx.narrowed();
  const std::string one_where = " WHERE owner_type = ?1 AND owner_id = ?2";
  {
    JEX_TRY_ASSIGN(Statement q,
                   prepare(ctx.db(), one ? std::string(select) + one_where + " ORDER BY rowid"
                                         : std::string(sql)));
    JEX_TRY(bind_checked(q, 1, owner_type));
    if (one) JEX_TRY(bind_checked(q, 2, *one));
    // The owner id is the last column and the sort order the one before it: of 30 columns, 29 is
    // the key and 28 the sort order.
    key_col = sqlite3_column_count(q.get()) - 1;
    JEX_TRY_ASSIGN(reorders, append_in_sort_order(q, key_col - 1, owners, find, read, list_of));
  }
  if (reorders) {
    // Places taken while the rows came in, moved with their lists' reorders.
    for (auto& [row_id, place] : custom) {
      // If an owner's rows arrived with sort orders 3, 1, 2, its reorder is {2, 0, 1}: a custom
      // pattern noted at place 0 now sits at place 2. Left at the old place, the entry would lead
      // to another style below, perhaps one without a hatch to dereference.
      auto it = reorders->find(place.first);
      if (it != reorders->end()) place.second = it->second[place.second];
    }
  } else {
    // The abandoned scan took its styles back out of the lists, but the entries noted by read
    // remain. The second query calls read again and notes each style anew, so keeping them would
    // list patterns twice.
    custom.clear();
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), one ? std::string(select) + one_where +
                                                            " ORDER BY owner_id, sort_order"
                                                      : std::string(ordered_sql)));
    JEX_TRY(bind_checked(q, 1, owner_type));
    if (one) JEX_TRY(bind_checked(q, 2, *one));
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      auto owner = find(r);
      if (!owner) return {};
      JEX_TRY_ASSIGN(Style style, read(r, *owner));
      // Rows arrive sorted within each owner, so the places noted by read are final and need no
      // reordering.
      list_of(*owner).push_back(std::move(style));
      return {};
    }));
  }
  // The custom patterns' lines, one scan of their table for all of them; the lists are
  // complete, so the patterns stay where they are.
  if (!custom.empty()) {
    std::vector<CustomHatchPattern*> targets;
    std::unordered_map<std::int64_t, std::size_t> position;
    targets.reserve(custom.size());
    for (const auto& [row_id, place] : custom) {
      ElementContentBase& content = content_of(out[place.first][place.second]);
      // The size before the push is the index the pattern is about to take, which keeps position
      // and targets in step.
      position.emplace(row_id, targets.size());
      targets.push_back(&*content.hatch->custom_pattern);
    }
    JEX_TRY(read_hatch_pattern_lines_of(ctx, hatch_owner, targets, position));
  }
  return out;
}

// Reports a failure through status and then returns a default plane, so the caller has to test
// status after each call, before the next one can overwrite it. On success status is left
// untouched.
Viewer3DClipPlane clip_plane(const Row& r, int b, Result<void>& status) {
  Viewer3DClipPlane p;
  auto enabled = r.flag32(b);
  auto value = r.real(b + 1);
  auto nx = r.opt_real(b + 2);
  if (!enabled || !value || !nx) {
    // When several of the three columns fail, the error of enabled is reported first, then that of
    // value, then that of the normal's x.
    status = std::unexpected(!enabled ? enabled.error() : !value ? value.error() : nx.error());
    return p;
  }
  p.enabled = *enabled;
  p.value = *value;
  // A NULL x means no normal. Once x is present, a y or z that cannot be read becomes 0.0 instead
  // of failing the read.
  if (*nx)
    p.normal =
        std::array<double, 3>{**nx, or_default(r.real(b + 3), 0.0), or_default(r.real(b + 4), 0.0)};
  return p;
}

// The declared columns, then the grid switch and the three clip planes by hand.
Result<Viewer3DState> viewer_state_from_row(const Row& r) {
  const auto& table = tables::viewer_states();
  static const int uniform_col = table.index_of("display_grid_uniform");
  static const int clip_x = table.index_of("clip_x_enabled");
  static const int clip_y = table.index_of("clip_y_enabled");
  static const int clip_z = table.index_of("clip_z_enabled");
  Viewer3DState v;
  JEX_TRY(table.read(r, v));

  auto& d = v.display;
  JEX_TRY_ASSIGN(auto uniform, r.opt_i32(uniform_col));
  // Any value in the uniform column makes the grid a single switch, and the three plane columns
  // are not read. A stored 0 therefore means a grid that is off, while NULL means that each plane
  // has its own flag.
  if (uniform) {
    d.grid = *uniform != 0;
  } else {
    Viewer3DGridPlanes planes;
    JEX_TRY_ASSIGN(planes.xy, r.flag32(uniform_col + 1));
    JEX_TRY_ASSIGN(planes.xz, r.flag32(uniform_col + 2));
    JEX_TRY_ASSIGN(planes.yz, r.flag32(uniform_col + 3));
    d.grid = planes;
  }

  // One status serves all three planes: it starts as success and changes only when a plane fails.
  Result<void> status;
  v.clipping.x = clip_plane(r, clip_x, status);
  JEX_TRY(status);
  v.clipping.y = clip_plane(r, clip_y, status);
  JEX_TRY(status);
  v.clipping.z = clip_plane(r, clip_z, status);
  JEX_TRY(status);
  return v;
}

}  // namespace

Result<std::vector<ElementBackground>> read_backgrounds(ReadContext& ctx,
                                                        std::string_view owner_type,
                                                        std::string_view owner_id) {
  // Two owner types are in play: owner_type says who owns the background, while kBackground marks
  // hatch lines owned by the background itself. The lambda lets the shared code reach the content
  // of either style kind.
  return read_styles<ElementBackground>(
      ctx, background_query(), owner_type, owner_id, tables::owner::kBackground,
      background_from_row, [](ElementBackground& b) -> ElementContentBase& { return b.content; });
}

Result<std::vector<ElementStroke>> read_strokes(ReadContext& ctx, std::string_view owner_type,
                                                std::string_view owner_id) {
  return read_styles<ElementStroke>(
      ctx, stroke_query(), owner_type, owner_id, tables::owner::kStroke, stroke_from_row,
      [](ElementStroke& s) -> ElementContentBase& { return s.content; });
}

Result<std::vector<std::vector<ElementBackground>>> read_backgrounds_of_all(
    ReadContext& ctx, std::string_view owner_type, const OwnerIndex& index) {
  // The two additional columns go last, where read_styles_of_all looks for them, so they do not
  // shift the positions that index_of gives for the declared ones.
  static const std::string select = "SELECT " + tables::backgrounds().select_list() +
                                    ", sort_order, owner_id FROM main.backgrounds";
  // NOT INDEXED keeps SQLite from walking an index, so rows come in the order they are stored.
  static const std::string sql = select + " NOT INDEXED WHERE owner_type = ?1";
  static const std::string ordered =
      select + " WHERE owner_type = ?1 ORDER BY owner_id, sort_order";
  return read_styles_of_all<ElementBackground>(
      ctx, select, sql, ordered, owner_type, index, tables::owner::kBackground, background_from_row,
      [](ElementBackground& b) -> ElementContentBase& { return b.content; });
}

Result<std::vector<std::vector<ElementStroke>>> read_strokes_of_all(ReadContext& ctx,
                                                                    std::string_view owner_type,
                                                                    const OwnerIndex& index) {
  // select must stay free of a WHERE clause, because a narrowed read appends its own to it.
  static const std::string select =
      "SELECT " + tables::strokes().select_list() + ", sort_order, owner_id FROM main.strokes";
  static const std::string sql = select + " NOT INDEXED WHERE owner_type = ?1";
  static const std::string ordered =
      select + " WHERE owner_type = ?1 ORDER BY owner_id, sort_order";
  return read_styles_of_all<ElementStroke>(
      ctx, select, sql, ordered, owner_type, index, tables::owner::kStroke, stroke_from_row,
      [](ElementStroke& s) -> ElementContentBase& { return s.content; });
}

Result<std::optional<Viewer3DState>> read_viewer_state(ReadContext& ctx,
                                                       std::string_view owner_type,
                                                       std::string_view owner_id) {
  using Out = std::optional<Viewer3DState>;
  // The layout probe is asked once per read, not for every model element and anchor.
  auto ask = [&]() -> Result<bool> {
    JEX_TRY_ASSIGN(
        Statement q,
        ctx.cached("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1, 'main') WHERE name = ?2)"));
    JEX_TRY(bind_checked(q, 1, "model_viewer_state"));
    JEX_TRY(bind_checked(q, 2, "owner_type"));
    JEX_TRY_ASSIGN(auto n, first_row<std::int64_t>(q, [](const Row& r) { return r.i64(0); }));
    return n != 0;
  };
  JEX_TRY_ASSIGN(const bool has_owner_type, ctx.probe("column model_viewer_state.owner_type", ask));
  static const std::string by_owner =
      tables::viewer_states().select("WHERE owner_type = ?1 AND owner_id = ?2");
  static const std::string by_element = tables::viewer_states().select("WHERE element_id = ?1");
  // Older layouts key viewer states by element id alone; other owners have none there.
  if (!has_owner_type && owner_type != tables::owner::kElement) return Out{};
  // Only the text that fits the layout is prepared; a query naming owner_type would not prepare on
  // a table without that column.
  JEX_TRY_ASSIGN(Statement q, ctx.cached(has_owner_type ? by_owner : by_element));
  if (has_owner_type) {
    JEX_TRY(bind_checked(q, 1, owner_type));
    JEX_TRY(bind_checked(q, 2, owner_id));
  } else {
    // In this layout the single parameter is the element id, which owner_id is here, because other
    // owner types have already returned above.
    JEX_TRY(bind_checked(q, 1, owner_id));
  }
  JEX_TRY_ASSIGN(bool has_row, step(q));
  if (!has_row) return Out{};
  JEX_TRY_ASSIGN(Viewer3DState v, viewer_state_from_row(q.row()));
  return Out(std::move(v));
}

}  // namespace jex::reader
