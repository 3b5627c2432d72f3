/*
 * Flattens fills, strokes, hatch lines and 3D viewer states, with their nested, optional and
 * variant members, into flat lists of named columns. Small binding functions pick one value out of
 * a row and bind NULL where the part holding it is absent. Backgrounds and strokes start from one
 * shared list, to which strokes add their own columns; the viewer state is joined from three
 * pieces. Declaration order is part of the contract, because it is also the order of selection.
 * The tables use a plain Insert, so writing an owner again does not by itself replace its earlier
 * rows.
 */
#include "tables/style_tables.h"

#include "sqlite/blob_codec.h"
#include "tables/codes.h"

namespace jex::tables {

namespace {

using V = Viewer3DState;
using Cam = Viewer3DCamera;
using Disp = Viewer3DDisplay;
using Mat = Viewer3DMaterial;
using Clip = Viewer3DClipping;
using Plane = Viewer3DClipPlane;

// The grid is one switch for the whole grid (uniform) or one per plane: the uniform column
// holds the switch and the plane columns 0, or the uniform column is NULL.
void bind_uniform(Statement& s, int i, const V& v) {
  // get_if returns null when the variant holds the per-plane alternative, so the pointer doubles
  // as the test. A grid of plain true gives uniform true and xy, xz, yz false; planes with xy and
  // yz on give uniform NULL and true, false, true.
  if (const bool* uniform = std::get_if<bool>(&v.display.grid))
    bind_value(s, i, *uniform);
  else
    s.bind_null(i);
}
template <bool Viewer3DGridPlanes::*M>
void bind_plane(Statement& s, int i, const V& v) {
  const auto* planes = std::get_if<Viewer3DGridPlanes>(&v.display.grid);
  // False is bound both for a plane that is switched off and for a uniform grid, so the plane
  // columns mean nothing by themselves: a reader has to look first whether the uniform column is
  // NULL.
  bind_value(s, i, planes ? (*planes).*M : false);
}

// Component `I` of a clip plane's normal; NULL without a custom normal.
template <Plane Clip::*P, std::size_t I>
void bind_normal(Statement& s, int i, const V& v) {
  const auto& normal = (v.clipping.*P).normal;
  if (normal)
    bind_value(s, i, (*normal)[I]);
  else
    s.bind_null(i);
}

// P fixes at compile time which plane the five columns read, while their names arrive as ordinary
// arguments. Nothing ties the two together: passing the clip_y names with the x plane would
// compile and store x values under y. The result keeps the order enabled, value, then the normal's
// x, y and z.
template <Plane Clip::*P>
std::array<Column<V>, 5> clip_plane(std::string_view enabled, std::string_view value,
                                    std::string_view nx, std::string_view ny, std::string_view nz) {
  // Read by hand: a plane's three leading columns fail together, in their order.
  return {col<rule::Flag32, &V::clipping, P, &Plane::enabled>(enabled, Form::Flag).by_hand(),
          col<rule::Real, &V::clipping, P, &Plane::value>(value, Form::Real).by_hand(),
          custom<V>(nx, Form::Real, &bind_normal<P, 0>),
          custom<V>(ny, Form::Real, &bind_normal<P, 1>),
          custom<V>(nz, Form::Real, &bind_normal<P, 2>)};
}

// Binds the value of `expr` when `present` holds for the row's content, else NULL.
#define JEX_CONTENT_COLUMN(name, form, present, expr)         \
  custom<R>(name, form, [](Statement& s, int i, const R& r) { \
    const ElementContentBase& c = r.content;                  \
    if (present)                                              \
      bind_value(s, i, expr);                                 \
    else                                                      \
      s.bind_null(i);                                         \
  })

// The columns that backgrounds and strokes share, in SELECT order.
template <class R>
std::vector<Column<R>> content_columns() {
  // In each content column the value expression runs only in the branch where its condition holds,
  // so c.tiling->angle is not reached without a tiling. The custom pattern tests c.hatch first,
  // because reading custom_pattern through an absent hatch would be invalid. Columns with the
  // condition true are bound for every row. For a hatch without custom pattern, tiling or filter,
  // the hatch style, name, scale, angle, origin and double columns are bound from the hatch, and
  // the tiling, custom pattern and filter columns become NULL.
  return {
      generated<R>("id", Form::Int64),
      key<R>("owner_type", Form::Text),
      key<R>("owner_id", Form::Text),
      key<R>("sort_order", Form::Int64),
      JEX_CONTENT_COLUMN("preference", Form::Int32, true, c.preference),
      JEX_CONTENT_COLUMN("src", Form::Text, true, c.src),
      JEX_CONTENT_COLUMN("visible", Form::Flag, true, c.visible),
      JEX_CONTENT_COLUMN("opacity", Form::Real, true, c.opacity),
      JEX_CONTENT_COLUMN("tiling_size_in_percent", Form::Real, c.tiling, c.tiling->size_in_percent),
      JEX_CONTENT_COLUMN("tiling_angle", Form::Real, c.tiling, c.tiling->angle),
      JEX_CONTENT_COLUMN("tiling_spacing", Form::Real, c.tiling, c.tiling->spacing),
      JEX_CONTENT_COLUMN("tiling_offset_x", Form::Real, c.tiling, c.tiling->offset_x),
      JEX_CONTENT_COLUMN("tiling_offset_y", Form::Real, c.tiling, c.tiling->offset_y),
      JEX_CONTENT_COLUMN("hatch_style", Form::Int32, c.hatch, c.hatch->hatch_style),
      JEX_CONTENT_COLUMN("hatch_pattern_name", Form::Text, c.hatch, c.hatch->pattern_name),
      JEX_CONTENT_COLUMN("hatch_pattern_scale", Form::Real, c.hatch, c.hatch->pattern_scale),
      JEX_CONTENT_COLUMN("hatch_pattern_angle", Form::Real, c.hatch, c.hatch->pattern_angle),
      JEX_CONTENT_COLUMN("hatch_pattern_origin_x", Form::Real, c.hatch, c.hatch->pattern_origin.x),
      JEX_CONTENT_COLUMN("hatch_pattern_origin_y", Form::Real, c.hatch, c.hatch->pattern_origin.y),
      JEX_CONTENT_COLUMN("hatch_pattern_origin_mirror", Form::Int32, c.hatch,
                         c.hatch->pattern_origin.mirroring),
      JEX_CONTENT_COLUMN("hatch_pattern_double", Form::Flag, c.hatch, c.hatch->pattern_double),
      JEX_CONTENT_COLUMN("hatch_custom_pattern_name", Form::Text,
                         c.hatch && c.hatch->custom_pattern, c.hatch->custom_pattern->name),
      JEX_CONTENT_COLUMN("hatch_custom_pattern_desc", Form::Text,
                         c.hatch && c.hatch->custom_pattern, c.hatch->custom_pattern->description),
      JEX_CONTENT_COLUMN("image_filter_brightness", Form::Real, c.image_filter,
                         c.image_filter->brightness),
      JEX_CONTENT_COLUMN("image_filter_contrast", Form::Real, c.image_filter,
                         c.image_filter->contrast),
  };
}
#undef JEX_CONTENT_COLUMN

// A number list packed into a BLOB; an empty list is a zero-length BLOB, an absent one NULL.
void bind_f64_list(Statement& s, int i, const std::optional<std::vector<double>>& values) {
  if (values)
    bind_packed(s, i, blob::encode_f64(*values));
  else
    s.bind_null(i);
}

}  // namespace

// A fill has no columns beyond the shared ones, so a change made for fills in content_columns
// changes the strokes table as well.
const Table<ElementBackground>& backgrounds() {
  static const Table<ElementBackground> t("backgrounds", Verb::Insert,
                                          content_columns<ElementBackground>());
  return t;
}

// The shared list has 25 columns, which makes width the 26th one declared. Adding a shared column
// moves all of the stroke's own columns by one, which matters to code that reads them by position.
const Table<ElementStroke>& strokes() {
  using R = ElementStroke;
  // The lambda is called on the spot, which lets the list be put together in steps and still
  // initialise a const static exactly once.
  static const Table<R> t = [] {
    std::vector<Column<R>> c = content_columns<R>();
    const std::vector<Column<R>> own = {
        custom<R>("width", Form::Real,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.width); }),
        custom<R>("style_preference", Form::Int32,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.preference); }),
        custom<R>("style_cap", Form::Int32,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.cap); }),
        custom<R>("style_join", Form::Int32,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.join); }),
        custom<R>("style_dash", Form::F64Blob,
                  [](Statement& s, int i, const R& r) { bind_f64_list(s, i, r.style.dash); }),
        custom<R>(
            "style_dash_line_override", Form::Text,
            [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.dash_line_override); }),
        custom<R>("style_dash_cap", Form::Int32,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.dash_cap); }),
        custom<R>("style_miter_limit", Form::Real,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.style.miter_limit); }),
        custom<R>("placement", Form::Int32,
                  [](Statement& s, int i, const R& r) { bind_value(s, i, r.placement); }),
        custom<R>("sides_preference", Form::Int32,
                  [](Statement& s, int i, const R& r) {
                    // Both sides columns depend on the same optional. They differ when
                    // stroke_sides is present but its values are not: the preference is then bound
                    // and sides_values is NULL, so a NULL list alone does not show that the stroke
                    // has no sides setting.
                    if (r.stroke_sides)
                      bind_value(s, i, r.stroke_sides->preference);
                    else
                      s.bind_null(i);
                  }),
        custom<R>("sides_values", Form::F64Blob, [](Statement& s, int i, const R& r) {
          if (r.stroke_sides)
            bind_f64_list(s, i, r.stroke_sides->values);
          else
            s.bind_null(i);
        })};
    c.insert(c.end(), own.begin(), own.end());
    return Table<R>("strokes", Verb::Insert, c);
  }();
  return t;
}

// owner_id is an integer here, unlike in the fill, stroke and viewer tables, because it names the
// generated key of a background or stroke row. That row has to be inserted first for its key to be
// known. Backgrounds and strokes are numbered separately, so a background 7 and a stroke 7 can
// both exist and owner_type is needed to tell their lines apart. sort_order keeps the lines of one
// owner in sequence.
const Table<HatchPatternLine>& hatch_pattern_lines() {
  using R = HatchPatternLine;
  static const Table<R> t(
      "hatch_pattern_lines", Verb::Insert,
      {key<R>("owner_type", Form::Text), key<R>("owner_id", Form::Int64),
       key<R>("sort_order", Form::Int64), col<rule::Real, &R::angle>("angle", Form::Real),
       col<rule::Real, &R::origin, &JexPoint::x>("origin_x", Form::Real),
       col<rule::Real, &R::origin, &JexPoint::y>("origin_y", Form::Real),
       col<rule::OptCode<reader::codes::three_code>, &R::origin, &JexPoint::mirroring>(
           "origin_mirroring", Form::Int32),
       custom<R>("offset_x", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // The size is tested before indexing, so a short list is filled up with zeros
                   // and not read past its end: an empty offset is stored as 0 and 0, and one
                   // holding just 3.5 as 3.5 and 0.
                   bind_value(s, i, r.offset.size() > 0 ? r.offset[0] : 0.0);
                 }),
       custom<R>("offset_y", Form::Real,
                 [](Statement& s, int i, const R& r) {
                   // This is the last element that gets a column; from an offset of 1, 2 and 3 the
                   // table keeps 1 and 2.
                   bind_value(s, i, r.offset.size() > 1 ? r.offset[1] : 0.0);
                 }),
       // Unlike a stroke's dash list, an empty dash pattern is stored as NULL.
       custom<R>("dash_pattern", Form::F64Blob, [](Statement& s, int i, const R& r) {
         // dash_pattern is a plain list with no absent state, so NULL can stand for empty without
         // losing a distinction. The optional dash list of a stroke has both states and needs both
         // encodings.
         if (r.dash_pattern.empty())
           s.bind_null(i);
         else
           bind_packed(s, i, blob::encode_f64(r.dash_pattern));
       })});
  return t;
}

// One row holds a complete viewer state in 61 columns: 35 for keys, camera, display and material,
// 15 for the three clip planes and 11 for the remaining settings. The two owner keys come from
// outside the state, which lets elements and issue anchors use the same table.
const Table<Viewer3DState>& viewer_states() {
  static const Table<V> t = [] {
    // The index given to element_of has to agree with the suffix of the column name; the
    // quaternion is laid out as x, y, z, w, so w is index 3. The edge colour is an unsigned 32-bit
    // value stored in a 64-bit form, since a value such as 4294967295 does not fit a signed 32-bit
    // integer.
    std::vector<Column<V>> c = {
        key<V>("owner_type", Form::Text),
        key<V>("owner_id", Form::Text),
        col<rule::Text, &V::camera, &Cam::control>("camera_control", Form::Text),
        col<rule::Flag32, &V::camera, &Cam::ortho>("camera_ortho", Form::Flag),
        col<rule::Text, &V::camera, &Cam::up>("camera_up", Form::Text),
        element_of<rule::Real, 0, &V::camera, &Cam::position>("camera_position_x", Form::Real),
        element_of<rule::Real, 1, &V::camera, &Cam::position>("camera_position_y", Form::Real),
        element_of<rule::Real, 2, &V::camera, &Cam::position>("camera_position_z", Form::Real),
        element_of<rule::Real, 0, &V::camera, &Cam::quaternion>("camera_quaternion_x", Form::Real),
        element_of<rule::Real, 1, &V::camera, &Cam::quaternion>("camera_quaternion_y", Form::Real),
        element_of<rule::Real, 2, &V::camera, &Cam::quaternion>("camera_quaternion_z", Form::Real),
        element_of<rule::Real, 3, &V::camera, &Cam::quaternion>("camera_quaternion_w", Form::Real),
        element_of<rule::Real, 0, &V::camera, &Cam::target>("camera_target_x", Form::Real),
        element_of<rule::Real, 1, &V::camera, &Cam::target>("camera_target_y", Form::Real),
        element_of<rule::Real, 2, &V::camera, &Cam::target>("camera_target_z", Form::Real),
        col<rule::Real, &V::camera, &Cam::zoom>("camera_zoom", Form::Real),
        col<rule::F32, &V::camera, &Cam::pan_speed>("camera_pan_speed", Form::Real),
        col<rule::F32, &V::camera, &Cam::rotate_speed>("camera_rotate_speed", Form::Real),
        col<rule::F32, &V::camera, &Cam::zoom_speed>("camera_zoom_speed", Form::Real),
        col<rule::Flag32, &V::camera, &Cam::holroyd>("camera_holroyd", Form::Flag),
        col<rule::Flag32, &V::display, &Disp::wireframe>("display_wireframe", Form::Flag),
        col<rule::Flag32, &V::display, &Disp::transparent>("display_transparent", Form::Flag),
        col<rule::Flag32, &V::display, &Disp::black_edges>("display_black_edges", Form::Flag),
        custom<V>("display_grid_uniform", Form::Flag, &bind_uniform),
        custom<V>("display_grid_xy", Form::Flag, &bind_plane<&Viewer3DGridPlanes::xy>),
        custom<V>("display_grid_xz", Form::Flag, &bind_plane<&Viewer3DGridPlanes::xz>),
        custom<V>("display_grid_yz", Form::Flag, &bind_plane<&Viewer3DGridPlanes::yz>),
        col<rule::Flag32, &V::display, &Disp::axes_visible>("display_axes_visible", Form::Flag),
        col<rule::Flag32, &V::display, &Disp::axes_at_origin>("display_axes_at_origin", Form::Flag),
        col<rule::F32, &V::material, &Mat::metalness>("material_metalness", Form::Real),
        col<rule::F32, &V::material, &Mat::roughness>("material_roughness", Form::Real),
        col<rule::F32, &V::material, &Mat::default_opacity>("material_default_opacity", Form::Real),
        col<rule::U32, &V::material, &Mat::edge_color>("material_edge_color", Form::Int64),
        col<rule::F32, &V::material, &Mat::ambient_intensity>("material_ambient_intensity",
                                                              Form::Real),
        col<rule::F32, &V::material, &Mat::direct_intensity>("material_direct_intensity",
                                                             Form::Real)};
    // Each call returns an array by value, which the loop keeps alive until it ends, and copies
    // its five columns into the list. The x plane takes positions 36 to 40, followed by y and z,
    // so swapping these loops would change the order of selection.
    for (const auto& p : clip_plane<&Clip::x>("clip_x_enabled", "clip_x_value", "clip_x_normal_x",
                                              "clip_x_normal_y", "clip_x_normal_z"))
      c.push_back(p);
    for (const auto& p : clip_plane<&Clip::y>("clip_y_enabled", "clip_y_value", "clip_y_normal_x",
                                              "clip_y_normal_y", "clip_y_normal_z"))
      c.push_back(p);
    for (const auto& p : clip_plane<&Clip::z>("clip_z_enabled", "clip_z_value", "clip_z_normal_x",
                                              "clip_z_normal_y", "clip_z_normal_z"))
      c.push_back(p);
    // These columns have to follow the planes, hence a second list instead of a longer first one.
    // The first three belong to the clipping as a whole and not to a single plane.
    const std::vector<Column<V>> rest = {
        col<rule::Flag32, &V::clipping, &Clip::intersection>("clip_intersection", Form::Flag),
        col<rule::Flag32, &V::clipping, &Clip::show_planes>("clip_show_planes", Form::Flag),
        col<rule::Flag32, &V::clipping, &Clip::object_color_caps>("clip_object_color_caps",
                                                                  Form::Flag),
        col<rule::Flag32, &V::explode, &Viewer3DExplode::active>("explode_active", Form::Flag),
        col<rule::Real, &V::explode, &Viewer3DExplode::value>("explode_value", Form::Real),
        col<rule::Flag32, &V::zebra, &Viewer3DZebra::active>("zebra_active", Form::Flag),
        col<rule::I32, &V::zebra, &Viewer3DZebra::stripe_count>("zebra_stripe_count", Form::Int32),
        col<rule::Real, &V::zebra, &Viewer3DZebra::stripe_direction>("zebra_stripe_direction",
                                                                     Form::Real),
        col<rule::Text, &V::zebra, &Viewer3DZebra::color_scheme>("zebra_color_scheme", Form::Text),
        col<rule::F32, &V::zebra, &Viewer3DZebra::opacity>("zebra_opacity", Form::Real),
        col<rule::Text, &V::zebra, &Viewer3DZebra::mapping_mode>("zebra_mapping_mode", Form::Text)};
    c.insert(c.end(), rest.begin(), rest.end());
    return Table<V>("model_viewer_state", Verb::Insert, c);
  }();
  return t;
}

}  // namespace jex::tables
