/*
 * Maps each part of a drawing element to its SQLite row: the shared base row, the ordered lists
 * and the rows of the single kinds. A table is declared as a name, an insert verb and a list of
 * columns, and a column reads its value from the record or takes it as a key from the caller. The
 * order of the columns matters, because readers that go by position count the selected ones. Each
 * function keeps its table in a local static, which C++ initialises once even when several threads
 * make the first call together. One element is spread over several tables, tied together by its
 * id.
 */
#include "tables/element_tables.h"

#include "sqlite/blob_codec.h"
#include "tables/codes.h"

namespace jex::tables {

namespace {

using E = JexElementBase;
using reader::codes::three_code;

// A text column of a list whose record is the text itself.
constexpr Column<std::string> text_item(std::string_view name) {
  return item<std::string, rule::Text>(name, Form::Text);
}

// The element id of a kind record (bound, not selected: the reader selects by it).
template <auto Base>
constexpr auto element_id() {
  // Base names the member that holds the JexElementBase, so this fits records that hold it
  // directly. Frames and plots keep it one level deeper, under stack, and spell out the longer
  // member path themselves.
  return col<rule::Text, Base, &E::id>("element_id", Form::Text).unselected();
}

// Three columns x, y, mirroring of an optional point; NULL without one.
template <class R>
struct OptPoint {
  template <std::optional<JexPoint> R::*M>
  static void x(Statement& s, int i, const R& r) {
    // The explicit std::optional<double> gives both arms of the conditional a common type; a plain
    // double and std::nullopt have none and would not compile.
    bind_value(s, i, (r.*M) ? std::optional<double>((r.*M)->x) : std::nullopt);
  }
  template <std::optional<JexPoint> R::*M>
  static void y(Statement& s, int i, const R& r) {
    bind_value(s, i, (r.*M) ? std::optional<double>((r.*M)->y) : std::nullopt);
  }
  template <std::optional<JexPoint> R::*M>
  static void mirroring(Statement& s, int i, const R& r) {
    // mirroring is itself optional, so NULL here means either no point or a point without
    // mirroring. The x and y columns tell the two apart: a point (3, 4) without mirroring gives 3,
    // 4, NULL, and a missing point gives NULL three times.
    bind_value(s, i, (r.*M) ? (r.*M)->mirroring : std::nullopt);
  }
};

// The ten columns of a point binding (start or end of a line).
template <std::optional<JexPointBinding> JexLinearElementBase::*M>
struct Binding {
  using R = JexLinearElementBase;
  // Shared guard of the ten columns: it binds NULL at i when the record has no binding and
  // otherwise hands the binding to f. After f returns nothing more is bound, so f has to bind
  // index i on each of its paths, including those where a nested optional is empty.
  template <class F>
  static void with(Statement& s, int i, const R& r, F&& f) {
    const auto& b = r.*M;
    if (!b) {
      s.bind_null(i);
      return;
    }
    f(*b);
  }
  // The lambdas capture nothing; which end they read comes from the template argument M, so one
  // definition serves both start and end. The names are matched by position and all have the same
  // type, so two swapped arguments would still compile and put values under the wrong column.
  static constexpr std::array<Column<R>, 10> columns(
      std::string_view element, std::string_view focus, std::string_view gap, std::string_view fx,
      std::string_view fy, std::string_view index, std::string_view offset,
      std::string_view head_type, std::string_view head_block, std::string_view head_size) {
    return {
        custom<R>(element, Form::Text,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r,
                         [&](const JexPointBinding& b) { bind_value(s, i, b.element_id); });
                  }),
        custom<R>(focus, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r, [&](const JexPointBinding& b) { bind_value(s, i, b.focus); });
                  }),
        custom<R>(gap, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r, [&](const JexPointBinding& b) { bind_value(s, i, b.gap); });
                  }),
        custom<R>(fx, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    // A binding may exist without a fixed point. Then fx and fy are NULL while the
                    // element, focus and gap columns of the same row still hold values, so a NULL
                    // here does not mean that the binding is missing.
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i,
                                 b.fixed_point ? std::optional(b.fixed_point->x) : std::nullopt);
                    });
                  }),
        custom<R>(fy, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i,
                                 b.fixed_point ? std::optional(b.fixed_point->y) : std::nullopt);
                    });
                  }),
        custom<R>(index, Form::Int32,
                  [](Statement& s, int i, const R& r) {
                    // point is a second optional inside the binding, separate from fixed_point.
                    // Its index and offset are filled together or are both NULL.
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i, b.point ? std::optional(b.point->index) : std::nullopt);
                    });
                  }),
        custom<R>(offset, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i, b.point ? std::optional(b.point->offset) : std::nullopt);
                    });
                  }),
        custom<R>(head_type, Form::Int32,
                  [](Statement& s, int i, const R& r) {
                    // The type is optional within an optional head, so NULL covers both a missing
                    // head and a head without a type. The size column separates these cases, since
                    // a head that exists supplies its size.
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i, b.head ? b.head->type : std::nullopt);
                    });
                  }),
        custom<R>(head_block, Form::Text,
                  [](Statement& s, int i, const R& r) {
                    // The conditional expression used by the neighbouring columns would create a
                    // temporary optional holding a copy of the string, gone before the statement
                    // is stepped. The plain if keeps the bound text inside the record, which must
                    // therefore stay alive and unchanged until the step.
                    with(s, i, r, [&](const JexPointBinding& b) {
                      // By reference: texts are bound without a copy.
                      if (b.head && b.head->block_id)
                        bind_value(s, i, *b.head->block_id);
                      else
                        s.bind_null(i);
                    });
                  }),
        custom<R>(head_size, Form::Real,
                  [](Statement& s, int i, const R& r) {
                    with(s, i, r, [&](const JexPointBinding& b) {
                      bind_value(s, i, b.head ? std::optional(b.head->size) : std::nullopt);
                    });
                  }),
    };
  }
};

// Three columns cap, taper, easing of one freehand end; NULL without it.
template <std::optional<JexFreeDrawEnds> JexFreeDrawElement::*M>
constexpr std::array<Column<JexFreeDrawElement>, 3> ends(std::string_view cap,
                                                         std::string_view taper,
                                                         std::string_view easing) {
  // M picks the start or the end of the stroke. The order cap, taper, easing is fixed here, so
  // callers pass the three names in that order.
  return {in_optional<M, &JexFreeDrawEnds::cap>(cap, Form::Flag),
          in_optional<M, &JexFreeDrawEnds::taper>(taper, Form::Real),
          in_optional<M, &JexFreeDrawEnds::easing>(easing, Form::Text)};
}

}  // namespace

// The base row that an element of any kind has. Several member pointers in one col form a path,
// which is how roundness, blending and opacity of the nested styles become flat columns. The rule
// goes with the type of the member and the Form with the column, so F32 and Real members both use
// Form::Real.
const Table<JexElementBase>& elements() {
  // element_type has null functions because the record does not carry the tag: the caller supplies
  // it as a key. The trailing true keeps it in the SELECT list, unlike columns made with key(), so
  // that the reader can learn the kind from the row.
  static const Table<E> t(
      "elements", Verb::Insert,
      {col<rule::Text, &E::id>("id", Form::Text),
       Column<E>{"element_type", Form::Text, nullptr, nullptr, true},
       col<rule::Real, &E::x>("x", Form::Real), col<rule::Real, &E::y>("y", Form::Real),
       col<rule::Real, &E::width>("width", Form::Real),
       col<rule::Real, &E::height>("height", Form::Real),
       col<rule::Real, &E::angle>("angle", Form::Real),
       col<rule::Text, &E::label>("label", Form::Text),
       col<rule::OptText, &E::description>("description", Form::Text),
       col<rule::Flag32, &E::is_visible>("is_visible", Form::Flag),
       col<rule::I32, &E::seed>("seed", Form::Int32),
       col<rule::I32, &E::version>("version", Form::Int32),
       col<rule::I32, &E::version_nonce>("version_nonce", Form::Int32),
       col<rule::I64, &E::updated>("updated", Form::Int64),
       col<rule::OptText, &E::index>("index", Form::Text),
       col<rule::Flag32, &E::is_plot>("is_plot", Form::Flag),
       col<rule::Flag32, &E::is_deleted>("is_deleted", Form::Flag),
       col<rule::Real, &E::styles, &JexElementStylesBase::roundness>("roundness", Form::Real),
       col<rule::OptCode<reader::codes::blending>, &E::styles, &JexElementStylesBase::blending>(
           "blending", Form::Int32),
       col<rule::Real, &E::styles, &JexElementStylesBase::opacity>("opacity", Form::Real),
       col<rule::OptText, &E::instance_id>("instance_id", Form::Text),
       col<rule::OptText, &E::layer_id>("layer_id", Form::Text),
       col<rule::OptText, &E::frame_id>("frame_id", Form::Text),
       col<rule::F32, &E::z_index>("z_index", Form::Real),
       col<rule::OptText, &E::link>("link", Form::Text),
       col<rule::Flag32, &E::locked>("locked", Form::Flag),
       // The JSON text is bound as TEXT exactly as the model holds it; the column's NUMERIC
       // affinity makes SQLite store a bare JSON number as INTEGER or REAL, which the reading
       // rule turns back into JSON text.
       col<rule::OptJson, &E::custom_data>("custom_data", Form::Json)});
  return t;
}

// Two ids meet in this row: element_id is the owner and comes from the caller, while
// bound_element_id is the id held in the list entry. The entry does not know its place in the
// list, so sort_order is a key as well.
const Table<BoundElement>& bound_elements() {
  static const Table<BoundElement> t(
      "element_bound_elements", Verb::Insert,
      {key<BoundElement>("element_id", Form::Text),
       col<rule::Text, &BoundElement::id>("bound_element_id", Form::Text),
       col<rule::Text, &BoundElement::type>("bound_type", Form::Text),
       key<BoundElement>("sort_order", Form::Int64)});
  return t;
}

// The record is only the group id, so owner and position must both come from the caller. The
// position has to be stored because SQL rows have no order of their own.
const Table<std::string>& group_memberships() {
  static const Table<std::string> t(
      "element_group_memberships", Verb::Insert,
      {key<std::string>("element_id", Form::Text), text_item("group_id"),
       key<std::string>("sort_order", Form::Int64)});
  return t;
}

// Same layout as the group list, with the block id as the text. The verb is a plain Insert, so a
// repeated entry is not silently dropped as it is in the file lists of doc and model elements.
const Table<std::string>& block_memberships() {
  static const Table<std::string> t(
      "element_block_memberships", Verb::Insert,
      {key<std::string>("element_id", Form::Text), text_item("block_id"),
       key<std::string>("sort_order", Form::Int64)});
  return t;
}

// Same layout again, for region ids. The three membership tables differ in table name and text
// column only, so a change to how memberships are keyed belongs in all three.
const Table<std::string>& region_memberships() {
  static const Table<std::string> t(
      "element_region_memberships", Verb::Insert,
      {key<std::string>("element_id", Form::Text), text_item("region_id"),
       key<std::string>("sort_order", Form::Int64)});
  return t;
}

// The kind row adds what the base row lacks, here the number of sides. Position, size and angle
// stay in the elements table and are not repeated.
const Table<JexPolygonElement>& polygons() {
  using R = JexPolygonElement;
  static const Table<R> t(
      "element_polygon", Verb::Insert,
      {element_id<&R::base>(), col<rule::I32, &R::sides>("sides", Form::Int32)});
  return t;
}

// The start and end angles belong to the ellipse alone and are separate from the angle column of
// the base row.
const Table<JexEllipseElement>& ellipses() {
  using R = JexEllipseElement;
  static const Table<R> t(
      "element_ellipse", Verb::Insert,
      {element_id<&R::base>(), col<rule::F32, &R::ratio>("ratio", Form::Real),
       col<rule::Real, &R::start_angle>("start_angle", Form::Real),
       col<rule::Real, &R::end_angle>("end_angle", Form::Real),
       col<rule::Flag32, &R::show_aux_crosshair>("show_aux_crosshair", Form::Flag)});
  return t;
}

// The row carries nothing but the element id, so its presence is all it records.
const Table<JexEmbeddableElement>& embeddables() {
  using R = JexEmbeddableElement;
  static const Table<R> t("element_embeddable", Verb::Insert, {element_id<&R::base>()});
  return t;
}

// Flattens the text and its nested style into one row. line_spacing is a record within the style
// and takes two columns, one for its value and one for its type, reached by three-step member
// paths. text and original_text are separate members, and both are written.
const Table<JexTextElement>& texts() {
  using R = JexTextElement;
  using S = JexTextStyle;
  static const Table<R> t(
      "element_text", Verb::Insert,
      {element_id<&R::base>(), col<rule::Text, &R::text>("text", Form::Text),
       col<rule::Text, &R::original_text>("original_text", Form::Text),
       col<rule::Flag32, &R::auto_resize>("auto_resize", Form::Flag),
       col<rule::OptText, &R::container_id>("container_id", Form::Text),
       col<rule::Flag32, &R::style, &S::is_ltr>("is_ltr", Form::Flag),
       col<rule::Text, &R::style, &S::font_family>("font_family", Form::Text),
       col<rule::Text, &R::style, &S::big_font_family>("big_font_family", Form::Text),
       col<rule::Code<three_code>, &R::style, &S::text_align>("text_align", Form::Int32),
       col<rule::Code<three_code>, &R::style, &S::vertical_align>("vertical_align", Form::Int32),
       col<rule::F32, &R::style, &S::line_height>("line_height", Form::Real),
       col<rule::Real, &R::style, &S::line_spacing, &LineSpacing::value>("line_spacing_value",
                                                                         Form::Real),
       col<rule::OptCode<three_code>, &R::style, &S::line_spacing, &LineSpacing::type>(
           "line_spacing_type", Form::Int32),
       col<rule::Real, &R::style, &S::oblique_angle>("oblique_angle", Form::Real),
       col<rule::Real, &R::style, &S::font_size>("font_size", Form::Real),
       col<rule::F32, &R::style, &S::width_factor>("width_factor", Form::Real),
       col<rule::Flag32, &R::style, &S::is_upside_down>("is_upside_down", Form::Flag),
       col<rule::Flag32, &R::style, &S::is_backwards>("is_backwards", Form::Flag)});
  return t;
}

// Flattens the image with its optional crop and filter. Without a crop all six crop columns are
// NULL, and without a filter both filter columns are NULL, so the two groups can be absent
// independently of each other.
const Table<JexImageElement>& images() {
  using R = JexImageElement;
  // Numbers of scaleFlip beyond the second have no column.
  static const Table<R> t(
      "element_image", Verb::Insert,
      {element_id<&R::base>(), col<rule::OptText, &R::file_id>("file_id", Form::Text),
       col<rule::Code<three_code>, &R::status>("status", Form::Int32),
       custom<R>("scale_x", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // A missing factor is written as 1.0, not NULL. An empty list gives 1 and 1,
                   // the list {-1} gives -1 and 1, and {-1, -1} gives -1 and -1. The stored row
                   // therefore cannot show whether the list was empty or held {1, 1}.
                   bind_value(s, i, !r.scale_flip.empty() ? r.scale_flip[0] : 1.0);
                 }),
       custom<R>("scale_y", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // The size test guards the index: with a single entry scale_flip[1] would be
                   // out of bounds.
                   bind_value(s, i, r.scale_flip.size() > 1 ? r.scale_flip[1] : 1.0);
                 }),
       in_optional<&R::crop, &ImageCrop::x>("crop_x", Form::Real),
       in_optional<&R::crop, &ImageCrop::y>("crop_y", Form::Real),
       in_optional<&R::crop, &ImageCrop::width>("crop_width", Form::Real),
       in_optional<&R::crop, &ImageCrop::height>("crop_height", Form::Real),
       in_optional<&R::crop, &ImageCrop::natural_width>("crop_natural_width", Form::Real),
       in_optional<&R::crop, &ImageCrop::natural_height>("crop_natural_height", Form::Real),
       in_optional<&R::filter, &JexImageFilter::brightness>("filter_brightness", Form::Real),
       in_optional<&R::filter, &JexImageFilter::contrast>("filter_contrast", Form::Real)});
  return t;
}

// One row holds what lines and arrows have in common. The order is the id, three columns for the
// last committed point, ten for the start binding, ten for the end binding and two flags, 26 in
// all. Moving or inserting a column shifts everything behind it for a reader that counts
// positions.
const Table<JexLinearElementBase>& linears() {
  using R = JexLinearElementBase;
  using P = OptPoint<R>;
  // The lambda is called at once to build the static. It is needed because an initialiser list
  // cannot take in the arrays returned by columns(); they have to be appended to a vector.
  static const Table<R> t = [] {
    std::vector<Column<R>> c = {
        col<rule::Text, &R::base, &E::id>("element_id", Form::Text).unselected(),
        custom<R>("last_committed_point_x", Form::Real, &P::x<&R::last_committed_point>),
        custom<R>("last_committed_point_y", Form::Real, &P::y<&R::last_committed_point>),
        custom<R>("last_committed_point_mirror", Form::Int32,
                  &P::mirroring<&R::last_committed_point>)};
    // Both loops pass their ten names in the same order, the one in which columns() declares its
    // parameters. The start group has to stay ahead of the end group for readers that go by
    // position.
    for (const auto& b : Binding<&R::start_binding>::columns(
             "start_binding_element_id", "start_binding_focus", "start_binding_gap",
             "start_binding_fixed_point_x", "start_binding_fixed_point_y",
             "start_binding_point_index", "start_binding_point_offset", "start_binding_head_type",
             "start_binding_head_block_id", "start_binding_head_size"))
      c.push_back(b);
    for (const auto& b : Binding<&R::end_binding>::columns(
             "end_binding_element_id", "end_binding_focus", "end_binding_gap",
             "end_binding_fixed_point_x", "end_binding_fixed_point_y", "end_binding_point_index",
             "end_binding_point_offset", "end_binding_head_type", "end_binding_head_block_id",
             "end_binding_head_size"))
      c.push_back(b);
    // The record has no value for either flag, hence the null functions. The caller passes them as
    // keys in the order of these two lines, wipeout_below before elbowed, so swapping the lines
    // would swap the values without any error.
    c.push_back(Column<R>{"wipeout_below", Form::Flag, nullptr, nullptr, true});
    c.push_back(Column<R>{"elbowed", Form::Flag, nullptr, nullptr, true});
    return Table<R>("element_linear", Verb::Insert, c);
  }();
  return t;
}

namespace {
// x, y and mirroring lead the SELECT list: point_from_row reads them at 0 to 2.
std::vector<Column<JexPoint>> point_columns() {
  // Both point tables take their layout from here, so they cannot drift apart. The two keys are
  // bound but not selected, which is why x is third in this list yet at index 0 when read. A new
  // selected column has to go after mirroring, or point_from_row would read the wrong values.
  return {key<JexPoint>("element_id", Form::Text), key<JexPoint>("sort_order", Form::Int64),
          col<rule::Real, &JexPoint::x>("x", Form::Real),
          col<rule::Real, &JexPoint::y>("y", Form::Real),
          col<rule::OptCode<three_code>, &JexPoint::mirroring>("mirroring", Form::Int32)};
}
}  // namespace

// The owner is the line element. An element's points share its id and are told apart by
// sort_order.
const Table<JexPoint>& linear_points() {
  static const Table<JexPoint> t("linear_element_points", Verb::Insert, point_columns());
  return t;
}
// Differs from linear_points in the table name only, so code that reads or writes a JexPoint row
// works for both.
const Table<JexPoint>& freedraw_points() {
  static const Table<JexPoint> t("freedraw_element_points", Verb::Insert, point_columns());
  return t;
}

// A line refers to its two ends by index and may have a handle at each. The index columns are
// present in each row, while the handle columns depend on the optional handle of that end.
const Table<JexLine>& linear_lines() {
  using R = JexLine;
  static const Table<R> t(
      "linear_element_lines", Verb::Insert,
      {key<R>("element_id", Form::Text), key<R>("sort_order", Form::Int64),
       col<rule::I32, &R::start, &JexLineReference::index>("start_index", Form::Int32).by_hand(),
       custom<R>("start_handle_x", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // A start handle at (5, 7) gives 5 and 7; without a handle both columns are
                   // NULL. The pair has to be tested as a whole when read, since one coordinate
                   // alone makes no point.
                   bind_value(s, i,
                              r.start.handle ? std::optional(r.start.handle->x) : std::nullopt);
                 }),
       custom<R>("start_handle_y", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   bind_value(s, i,
                              r.start.handle ? std::optional(r.start.handle->y) : std::nullopt);
                 }),
       col<rule::I32, &R::end, &JexLineReference::index>("end_index", Form::Int32).by_hand(),
       custom<R>("end_handle_x", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // The end handle is independent of the start handle, so a row may have one,
                   // both or neither.
                   bind_value(s, i, r.end.handle ? std::optional(r.end.handle->x) : std::nullopt);
                 }),
       custom<R>("end_handle_y", Form::Real, [](Statement& s, int i, const R& r) {
         bind_value(s, i, r.end.handle ? std::optional(r.end.handle->y) : std::nullopt);
       })});
  return t;
}

// No column takes a value from the JexPath itself; its indices go to their own table. The insert
// has to come first, because the id that SQLite returns for the new row is the path_override_id of
// those index rows. A statement with RETURNING yields a result row, and the id must be read from
// it before the statement is reset.
const Table<JexPath>& path_overrides() {
  static const Table<JexPath> t(
      "linear_path_overrides", Verb::Insert,
      {key<JexPath>("element_id", Form::Text), key<JexPath>("sort_order", Form::Int64)},
      " RETURNING id");
  return t;
}

// Keyed by the returned id of the override row and not by the element, since one element can have
// several overrides. The record is the bare integer, and sort_order keeps its place within the
// override.
const Table<std::int32_t>& path_override_indices() {
  static const Table<std::int32_t> t("linear_path_override_indices", Verb::Insert,
                                     {key<std::int32_t>("path_override_id", Form::Int64),
                                      key<std::int32_t>("sort_order", Form::Int64),
                                      item<std::int32_t, rule::I32>("line_index", Form::Int32)});
  return t;
}

// One row per freehand drawing, without its points, which go to freedraw_points. The order is the
// id, five stroke settings, three columns for each end, the pressures, the simulate flag, three
// columns for the last committed point and the path, 18 in all.
const Table<JexFreeDrawElement>& freedraws() {
  using R = JexFreeDrawElement;
  using P = OptPoint<R>;
  static const Table<R> t = [] {
    std::vector<Column<R>> c = {element_id<&R::base>(),
                                col<rule::Real, &R::size>("size", Form::Real),
                                col<rule::F32, &R::thinning>("thinning", Form::Real),
                                col<rule::F32, &R::smoothing>("smoothing", Form::Real),
                                col<rule::F32, &R::streamline>("streamline", Form::Real),
                                col<rule::Text, &R::easing>("easing", Form::Text)};
    // The ends have their own easing columns, so a row holds up to three easings: the stroke's
    // own, which is a required text, and one for each end, which is NULL when that end is absent.
    for (const auto& e : ends<&R::start>("start_cap", "start_taper", "start_easing"))
      c.push_back(e);
    for (const auto& e : ends<&R::end>("end_cap", "end_taper", "end_easing")) c.push_back(e);
    // Unlike a stroke's dash list, an empty pressure list is stored as NULL.
    c.push_back(custom<R>("pressures", Form::F32Blob, [](Statement& s, int i, const R& r) {
      // The early return is needed: a second bind at the same index would replace the NULL with
      // the encoded list.
      if (r.pressures.empty()) {
        s.bind_null(i);
        return;
      }
      bind_packed(s, i, blob::encode_f32(r.pressures));
    }));
    c.push_back(col<rule::Flag32, &R::simulate_pressure>("simulate_pressure", Form::Flag));
    // The same three-column scheme as in linears, here instantiated for the freehand record
    // through OptPoint.
    c.push_back(custom<R>("last_committed_point_x", Form::Real, &P::x<&R::last_committed_point>));
    c.push_back(custom<R>("last_committed_point_y", Form::Real, &P::y<&R::last_committed_point>));
    c.push_back(custom<R>("last_committed_point_mirror", Form::Int32,
                          &P::mirroring<&R::last_committed_point>));
    c.push_back(col<rule::OptText, &R::svg_path>("svg_path", Form::Text));
    return Table<R>("element_freedraw", Verb::Insert, c);
  }();
  return t;
}

// Holds the stack part of a frame or plot. label, description, is_plot, is_visible, locked and
// opacity also exist as columns of elements, but here they are read from stack_base and there from
// the base record or its styles. The two sets are separate values, so writing one row does not
// update the other.
const Table<JexStackElementBase>& element_stack_properties() {
  using R = JexStackElementBase;
  using S = JexStackBase;
  static const Table<R> t(
      "element_stack_properties", Verb::Insert,
      {element_id<&R::base>(), col<rule::Text, &R::stack_base, &S::label>("label", Form::Text),
       col<rule::OptText, &R::stack_base, &S::description>("description", Form::Text),
       col<rule::Flag32, &R::stack_base, &S::is_collapsed>("is_collapsed", Form::Flag),
       col<rule::Flag32, &R::stack_base, &S::is_plot>("is_plot", Form::Flag),
       col<rule::Flag32, &R::stack_base, &S::is_visible>("is_visible", Form::Flag),
       col<rule::Flag32, &R::stack_base, &S::locked>("locked", Form::Flag),
       col<rule::Real, &R::stack_base, &S::opacity>("opacity", Form::Real),
       col<rule::Flag32, &R::clip>("clip", Form::Flag),
       col<rule::Flag32, &R::label_visible>("label_visible", Form::Flag)});
  return t;
}

// A frame adds no data of its own here. Its content is split between this row, the base row and
// element_stack_properties, all found by the same element id.
const Table<JexFrameElement>& frames() {
  using R = JexFrameElement;
  static const Table<R> t(
      "element_frame", Verb::Insert,
      {col<rule::Text, &R::stack, &JexStackElementBase::base, &E::id>("element_id", Form::Text)
           .unselected()});
  return t;
}

// Adds the four margins to what plots share with frames. They lie three members deep, under layout
// and margins, and each gets a plain column.
const Table<JexPlotElement>& plots() {
  using R = JexPlotElement;
  static const Table<R> t(
      "element_plot", Verb::Insert,
      {col<rule::Text, &R::stack, &JexStackElementBase::base, &E::id>("element_id", Form::Text)
           .unselected(),
       col<rule::Real, &R::layout, &PlotLayout::margins, &Margins::top>("margin_top", Form::Real),
       col<rule::Real, &R::layout, &PlotLayout::margins, &Margins::right>("margin_right",
                                                                          Form::Real),
       col<rule::Real, &R::layout, &PlotLayout::margins, &Margins::bottom>("margin_bottom",
                                                                           Form::Real),
       col<rule::Real, &R::layout, &PlotLayout::margins, &Margins::left>("margin_left",
                                                                         Form::Real)});
  return t;
}

// GridRow carries no element id, so element_id is a key given by the caller. That lets pdf, table
// and doc elements share one table although their records are of different types.
const Table<GridRow>& grid_configs() {
  using R = GridRow;
  using G = DocumentGridConfig;
  static const Table<R> t(
      "document_grid_config", Verb::Insert,
      {key<R>("element_id", Form::Text), col<rule::OptText, &R::file_id>("file_id", Form::Text),
       col<rule::I32, &R::grid, &G::columns>("grid_columns", Form::Int32),
       col<rule::Real, &R::grid, &G::gap_x>("grid_gap_x", Form::Real),
       col<rule::Real, &R::grid, &G::gap_y>("grid_gap_y", Form::Real),
       col<rule::Flag32, &R::grid, &G::first_page_alone>("grid_first_page_alone", Form::Flag),
       col<rule::Real, &R::grid, &G::scale>("grid_scale", Form::Real)});
  return t;
}

// Only the id is stored here; the file and the page grid of a pdf element are in
// document_grid_config.
const Table<JexPdfElement>& pdfs() {
  using R = JexPdfElement;
  static const Table<R> t("element_pdf", Verb::Insert, {element_id<&R::base>()});
  return t;
}

// Like the pdf row, this holds the id alone, and the grid and file are written through
// grid_configs.
const Table<JexTableElement>& table_elements() {
  using R = JexTableElement;
  static const Table<R> t("element_table", Verb::Insert, {element_id<&R::base>()});
  return t;
}

// Only the text is kept in the kind row. The grid goes to grid_configs and the list of referenced
// files to doc_files.
const Table<JexDocElement>& docs() {
  using R = JexDocElement;
  static const Table<R> t("element_doc", Verb::Insert,
                          {element_id<&R::base>(), col<rule::Text, &R::text>("text", Form::Text)});
  return t;
}

// With a, b, a, c at positions 0 to 3 the rows are a 0, b 1 and c 3. This relies on a uniqueness
// constraint covering element and file, since OR IGNORE acts only on conflicts. SQLite also skips
// a row that breaks a NOT NULL constraint under this verb, so such a row would vanish without an
// error.
const Table<std::string>& doc_files() {
  // A file id listed twice is stored once, at its first position; later positions keep
  // their own index, so sort_order may have gaps.
  static const Table<std::string> t(
      "doc_element_referenced_files", Verb::InsertOrIgnore,
      {key<std::string>("element_id", Form::Text), text_item("file_id"),
       key<std::string>("sort_order", Form::Int64)});
  return t;
}

// The thumbnail is stored as a blob within the row, while the files of the model are only
// referenced, through model_files.
const Table<JexModelElement>& models() {
  using R = JexModelElement;
  static const Table<R> t(
      "element_model", Verb::Insert,
      {element_id<&R::base>(), col<rule::OptText, &R::model_type>("model_type", Form::Text),
       col<rule::OptText, &R::code>("code", Form::Text),
       col<rule::OptBytes, &R::thumbnail>("thumbnail", Form::Blob)});
  return t;
}

// Uses the same verb as doc_files, so a repeated file id follows the same rule: the first row
// stays and later ones are skipped.
const Table<std::string>& model_files() {
  static const Table<std::string> t(
      "model_element_files", Verb::InsertOrIgnore,
      {key<std::string>("element_id", Form::Text), text_item("file_id"),
       key<std::string>("sort_order", Form::Int64)});
  return t;
}

}  // namespace jex::tables
