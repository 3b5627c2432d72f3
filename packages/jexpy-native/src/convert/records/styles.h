// How the paint, style and 3D viewer records cross to and from Python: one description per
// record (keys in declaration order, kinds, presence), which drives the reader from the element
// value, the direct reader and the dict builder alike.
//
// Callers nest these records with the kernel's kinds, for example
// `Opt<Rec<jex::ElementStroke>>` for an optional stroke, `ListOf<Rec<jex::ElementBackground>>`
// for a list of fills, `Opt<Rec<jex::Viewer3DState>>` for a saved 3D view and `flatten<...>()`
// for the element style members. Only the 3D grid, a union tagged by a key beside its value,
// has a reader of its own.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <tuple>

#include "convert/py_kinds.h"
#include "convert/py_record.h"
#include "convert/records/point.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"
#include "jex/model/styles.h"

namespace jexpy::styles {

namespace jc = jex::convert;

// Code lists of the enumerations held by these records.
using ContentPreferenceCode = jc::Code<12, 14, 15, 16, 17, 18>;
using Code10To12 = jc::Code<10, 11, 12>;  // placement, cap, join, dash cap, alignments, ...
using StrokePreferenceCode = jc::Code<10, 11, 12, 13>;
using StrokeSidePreferenceCode = jc::Code<10, 11, 12, 13, 14, 15>;
using BlendingCode = jc::Code<11, 12, 13, 14, 15, 16, 17>;

// The display's grid: {"type": "uniform" | "perPlane", "value": ...} or [tag, value]. The tag
// and value keys may come in either order; the value is read once the tag is known.
struct GridKind {
  using type = jex::Viewer3DGrid;
  // Shown in place of a type name when a value of another shape turns up, so it names the tagging
  // style along with the type.
  static constexpr std::string_view expected = "adjacently tagged enum Viewer3DGrid";
  // Takes an element value already held in memory, which is what lets the tag follow its value, as
  // in {"value": ..., "type": "uniform"}: nothing has to be decided about the value until the tag
  // has been found.
  static Conv<type> from_value(const jex::Value& v);
  static PyObject* to_py(const type& grid);  // new reference, or nullptr with an exception
};

}  // namespace jexpy::styles

namespace jex::convert {

template <>
struct Record<jex::TilingProperties> {
  using R = jex::TilingProperties;
  static constexpr std::string_view name = "TilingProperties";
  // Size and angle are required, while spacing and both offsets may be missing and are then kept
  // as absent, not as 0. A reader of the built dict can thus tell an offset of 0 from one that was
  // never set.
  static constexpr auto fields = std::make_tuple(
      field<&R::size_in_percent, F32>("sizeInPercent"), field<&R::angle, F64>("angle"),
      field<&R::spacing, Opt<F64>>("spacing"), field<&R::offset_x, Opt<F64>>("offsetX"),
      field<&R::offset_y, Opt<F64>>("offsetY"));
};

template <>
struct Record<jex::HatchPatternLine> {
  using R = jex::HatchPatternLine;
  static constexpr std::string_view name = "HatchPatternLine";
  // Offset is a list of free length, unlike the camera's FixedArray members, so this description
  // sets no number of entries. An empty dashPattern is accepted where a missing one is not.
  static constexpr auto fields = std::make_tuple(
      field<&R::angle, F64>("angle"), field<&R::origin, Rec<jex::JexPoint>>("origin"),
      field<&R::offset, ListOf<F64>>("offset"),
      field<&R::dash_pattern, ListOf<F64>>("dashPattern"));
};

template <>
struct Record<jex::CustomHatchPattern> {
  using R = jex::CustomHatchPattern;
  static constexpr std::string_view name = "CustomHatchPattern";
  // The lines key must be present even when the pattern has no lines; only the description may be
  // left out.
  static constexpr auto fields = std::make_tuple(
      field<&R::name, Text>("name"), field<&R::description, Opt<Text>>("description"),
      field<&R::lines, ListOf<Rec<jex::HatchPatternLine>>>("lines"));
};

template <>
struct Record<jex::JexHatchStyle> {
  using R = jex::JexHatchStyle;
  static constexpr std::string_view name = "JexHatchStyle";
  // patternName is required even when customPattern is given: both are carried and no choice
  // between them is made here. The same holds for patternAngle and patternOrigin, which are kept
  // apart from the angle and origin of each custom line and are not combined with them.
  static constexpr auto fields = std::make_tuple(
      field<&R::hatch_style, jexpy::styles::Code10To12>("hatchStyle"),
      field<&R::pattern_name, Text>("patternName"), field<&R::pattern_scale, F32>("patternScale"),
      field<&R::pattern_angle, F64>("patternAngle"),
      field<&R::pattern_origin, Rec<jex::JexPoint>>("patternOrigin"),
      field<&R::pattern_double, Bool>("patternDouble"),
      field<&R::custom_pattern, Opt<Rec<jex::CustomHatchPattern>>>("customPattern"));
};

template <>
struct Record<jex::JexImageFilter> {
  using R = jex::JexImageFilter;
  static constexpr std::string_view name = "JexImageFilter";
  // Neither value has a default, so a filter naming just its brightness fails. Having no filter at
  // all is expressed one level up, by the Opt around this record.
  static constexpr auto fields = std::make_tuple(field<&R::brightness, F32>("brightness"),
                                                 field<&R::contrast, F32>("contrast"));
};

template <>
struct Record<jex::ElementContentBase> {
  using R = jex::ElementContentBase;
  static constexpr std::string_view name = "ElementContentBase";
  // The preference does not steer the reader: tiling, hatch and imageFilter are each optional by
  // themselves, and a content may carry several of them whatever its code. Fills and strokes share
  // this description, so a key added here appears in both.
  static constexpr auto fields = std::make_tuple(
      field<&R::preference, Opt<jexpy::styles::ContentPreferenceCode>>("preference"),
      field<&R::src, Text>("src"), field<&R::visible, Bool>("visible"),
      field<&R::opacity, F64>("opacity"),
      field<&R::tiling, Opt<Rec<jex::TilingProperties>>>("tiling"),
      field<&R::hatch, Opt<Rec<jex::JexHatchStyle>>>("hatch"),
      field<&R::image_filter, Opt<Rec<jex::JexImageFilter>>>("imageFilter"));
};

template <>
struct Record<jex::ElementBackground> {
  using R = jex::ElementBackground;
  static constexpr std::string_view name = "ElementBackground";
  // The wrapper adds a level that must be kept: a fill is {"content": {...}}, not the content's
  // keys directly.
  static constexpr auto fields =
      std::make_tuple(field<&R::content, Rec<jex::ElementContentBase>>("content"));
};

template <>
struct Record<jex::StrokeStyle> {
  using R = jex::StrokeStyle;
  static constexpr std::string_view name = "StrokeStyle";
  // Every member is optional, so {} is a complete style; it is built back with all seven keys set
  // to None. For dash, None means that no list was given and [] means a list without entries.
  static constexpr auto fields =
      std::make_tuple(field<&R::preference, Opt<jexpy::styles::StrokePreferenceCode>>("preference"),
                      field<&R::cap, Opt<jexpy::styles::Code10To12>>("cap"),
                      field<&R::join, Opt<jexpy::styles::Code10To12>>("join"),
                      field<&R::dash, Opt<ListOf<F64>>>("dash"),
                      field<&R::dash_line_override, Opt<Text>>("dashLineOverride"),
                      field<&R::dash_cap, Opt<jexpy::styles::Code10To12>>("dashCap"),
                      field<&R::miter_limit, Opt<F64>>("miterLimit"));
};

template <>
struct Record<jex::StrokeSides> {
  using R = jex::StrokeSides;
  static constexpr std::string_view name = "StrokeSides";
  // The number of values is not fixed here nor checked against the preference. Since the stroke
  // also makes this record optional, "strokeSides": None and "strokeSides": {} are two different
  // states.
  static constexpr auto fields = std::make_tuple(
      field<&R::preference, Opt<jexpy::styles::StrokeSidePreferenceCode>>("preference"),
      field<&R::values, Opt<ListOf<F64>>>("values"));
};

template <>
struct Record<jex::ElementStroke> {
  using R = jex::ElementStroke;
  static constexpr std::string_view name = "ElementStroke";
  // The smallest stroke has three keys: content, width and style. Style has no Opt although all of
  // its own members do, so a stroke with nothing to say about it must still give "style": {}.
  static constexpr auto fields = std::make_tuple(
      field<&R::content, Rec<jex::ElementContentBase>>("content"), field<&R::width, F64>("width"),
      field<&R::style, Rec<jex::StrokeStyle>>("style"),
      field<&R::placement, Opt<jexpy::styles::Code10To12>>("placement"),
      field<&R::stroke_sides, Opt<Rec<jex::StrokeSides>>>("strokeSides"));
};

// A flattened group: its keys stand among the element's own.
template <>
struct Record<jex::JexElementStylesBase> {
  using R = jex::JexElementStylesBase;
  static constexpr std::string_view name = "JexElementStylesBase";
  // As these keys share the element's dict, none may repeat a key of the element itself. The
  // opacity here is a separate value from the opacity inside each background or stroke content,
  // one or more levels down; neither is folded into the other. Background and stroke are required
  // lists, empty when there is nothing to paint.
  static constexpr auto fields =
      std::make_tuple(field<&R::roundness, F64>("roundness"),
                      field<&R::blending, Opt<jexpy::styles::BlendingCode>>("blending"),
                      field<&R::background, ListOf<Rec<jex::ElementBackground>>>("background"),
                      field<&R::stroke, ListOf<Rec<jex::ElementStroke>>>("stroke"),
                      field<&R::opacity, F64>("opacity"));
};

template <>
struct Record<jex::LineSpacing> {
  using R = jex::LineSpacing;
  static constexpr std::string_view name = "LineSpacing";
  // The type may be missing, so {"value": 1.5} reads and is built back with "type": None.
  static constexpr auto fields = std::make_tuple(
      field<&R::value, F64>("value"), field<&R::type, Opt<jexpy::styles::Code10To12>>("type"));
};

template <>
struct Record<jex::JexTextStyle> {
  using R = jex::JexTextStyle;
  static constexpr std::string_view name = "JexTextStyle";
  // All twelve keys are required, down to the flags, so a partial style fails on its first gap
  // instead of being filled with defaults. lineHeight and lineSpacing are both carried, with no
  // rule here about which one applies. The two alignments accept the same code list, so a
  // horizontal code put under verticalAlign is not noticed.
  static constexpr auto fields = std::make_tuple(
      field<&R::is_ltr, Bool>("isLtr"), field<&R::font_family, Text>("fontFamily"),
      field<&R::big_font_family, Text>("bigFontFamily"),
      field<&R::text_align, jexpy::styles::Code10To12>("textAlign"),
      field<&R::vertical_align, jexpy::styles::Code10To12>("verticalAlign"),
      field<&R::line_height, F32>("lineHeight"),
      field<&R::line_spacing, Rec<jex::LineSpacing>>("lineSpacing"),
      field<&R::oblique_angle, F64>("obliqueAngle"), field<&R::font_size, F64>("fontSize"),
      field<&R::width_factor, F32>("widthFactor"), field<&R::is_upside_down, Bool>("isUpsideDown"),
      field<&R::is_backwards, Bool>("isBackwards"));
};

// The table, document and plot styles have no fields: a mapping's entries are all skipped, a
// list form must be empty.
template <>
struct Record<jex::JexTableStyle> {
  static constexpr std::string_view name = "JexTableStyle";
  // With no fields nothing can be missing, and nothing is kept either: a mapping with entries is
  // read like {} and built back as {}.
  static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<jex::JexDocStyle> {
  static constexpr std::string_view name = "JexDocStyle";
  static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<jex::JexPlotStyle> {
  static constexpr std::string_view name = "JexPlotStyle";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<jex::Viewer3DCamera> {
  using R = jex::Viewer3DCamera;
  static constexpr std::string_view name = "Viewer3DCamera";
  // Position and target take three numbers and the quaternion four, so a list of another length
  // fails instead of being padded or cut. Up is a text, not a vector like its neighbours.
  static constexpr auto fields = std::make_tuple(
      field<&R::control, Text>("control"), field<&R::ortho, Bool>("ortho"),
      field<&R::up, Text>("up"), field<&R::position, FixedArray<3>>("position"),
      field<&R::quaternion, FixedArray<4>>("quaternion"),
      field<&R::target, FixedArray<3>>("target"), field<&R::zoom, F64>("zoom"),
      field<&R::pan_speed, F32>("panSpeed"), field<&R::rotate_speed, F32>("rotateSpeed"),
      field<&R::zoom_speed, F32>("zoomSpeed"), field<&R::holroyd, Bool>("holroyd"));
};

template <>
struct Record<jex::Viewer3DGridPlanes> {
  using R = jex::Viewer3DGridPlanes;
  static constexpr std::string_view name = "Viewer3DGridPlanes";
  // Each plane needs its own flag: {"xy": True} fails, with "xz" the first missing key, rather
  // than taking the other planes as off.
  static constexpr auto fields = std::make_tuple(
      field<&R::xy, Bool>("xy"), field<&R::xz, Bool>("xz"), field<&R::yz, Bool>("yz"));
};

template <>
struct Record<jex::Viewer3DDisplay> {
  using R = jex::Viewer3DDisplay;
  static constexpr std::string_view name = "Viewer3DDisplay";
  // The grid needs GridKind because the shape of its value depends on a tag, which a fixed tuple
  // of kinds cannot express; the other five members are plain flags. It is required, so a display
  // with no grid key fails.
  static constexpr auto fields = std::make_tuple(
      field<&R::wireframe, Bool>("wireframe"), field<&R::transparent, Bool>("transparent"),
      field<&R::black_edges, Bool>("blackEdges"), field<&R::grid, jexpy::styles::GridKind>("grid"),
      field<&R::axes_visible, Bool>("axesVisible"),
      field<&R::axes_at_origin, Bool>("axesAtOrigin"));
};

template <>
struct Record<jex::Viewer3DMaterial> {
  using R = jex::Viewer3DMaterial;
  static constexpr std::string_view name = "Viewer3DMaterial";
  // The edge color is one unsigned 32-bit number, from 0 to 4294967295, not a text or a list of
  // channels; a negative number has no place in it.
  static constexpr auto fields = std::make_tuple(
      field<&R::metalness, F32>("metalness"), field<&R::roughness, F32>("roughness"),
      field<&R::default_opacity, F32>("defaultOpacity"), field<&R::edge_color, U32>("edgeColor"),
      field<&R::ambient_intensity, F32>("ambientIntensity"),
      field<&R::direct_intensity, F32>("directIntensity"));
};

template <>
struct Record<jex::Viewer3DClipPlane> {
  using R = jex::Viewer3DClipPlane;
  static constexpr std::string_view name = "Viewer3DClipPlane";
  // A disabled plane still needs its value, so switching it off does not lose the setting. The
  // normal may be absent, but when present it must have three numbers.
  static constexpr auto fields =
      std::make_tuple(field<&R::enabled, Bool>("enabled"), field<&R::value, F64>("value"),
                      field<&R::normal, Opt<FixedArray<3>>>("normal"));
};

template <>
struct Record<jex::Viewer3DClipping> {
  using R = jex::Viewer3DClipping;
  static constexpr std::string_view name = "Viewer3DClipping";
  // The three planes share one description and all must be present, including those not enabled.
  // In the list form a member is known by its place alone, so changing the order of x, y and z
  // would silently swap planes.
  static constexpr auto fields = std::make_tuple(
      field<&R::x, Rec<jex::Viewer3DClipPlane>>("x"),
      field<&R::y, Rec<jex::Viewer3DClipPlane>>("y"),
      field<&R::z, Rec<jex::Viewer3DClipPlane>>("z"), field<&R::intersection, Bool>("intersection"),
      field<&R::show_planes, Bool>("showPlanes"),
      field<&R::object_color_caps, Bool>("objectColorCaps"));
};

template <>
struct Record<jex::Viewer3DExplode> {
  using R = jex::Viewer3DExplode;
  static constexpr std::string_view name = "Viewer3DExplode";
  // Active and value are independent: the value is kept and written while active is False.
  static constexpr auto fields =
      std::make_tuple(field<&R::active, Bool>("active"), field<&R::value, F64>("value"));
};

template <>
struct Record<jex::Viewer3DZebra> {
  using R = jex::Viewer3DZebra;
  static constexpr std::string_view name = "Viewer3DZebra";
  // colorScheme and mappingMode are plain texts with no list of names behind them, so an unknown
  // word is accepted here and passed on unchanged. Stripe count is the one whole number; direction
  // and opacity take fractions.
  static constexpr auto fields = std::make_tuple(
      field<&R::active, Bool>("active"), field<&R::stripe_count, LenientI32>("stripeCount"),
      field<&R::stripe_direction, F64>("stripeDirection"),
      field<&R::color_scheme, Text>("colorScheme"), field<&R::opacity, F32>("opacity"),
      field<&R::mapping_mode, Text>("mappingMode"));
};

template <>
struct Record<jex::Viewer3DState> {
  using R = jex::Viewer3DState;
  static constexpr std::string_view name = "Viewer3DState";
  // Every part is required, so a saved view is complete or refused, and an empty mapping is
  // reported for "camera". Having no saved view is for the caller to express with Opt around the
  // whole record. A new part added without Opt would make states saved earlier fail to read.
  static constexpr auto fields =
      std::make_tuple(field<&R::camera, Rec<jex::Viewer3DCamera>>("camera"),
                      field<&R::display, Rec<jex::Viewer3DDisplay>>("display"),
                      field<&R::material, Rec<jex::Viewer3DMaterial>>("material"),
                      field<&R::clipping, Rec<jex::Viewer3DClipping>>("clipping"),
                      field<&R::explode, Rec<jex::Viewer3DExplode>>("explode"),
                      field<&R::zebra, Rec<jex::Viewer3DZebra>>("zebra"));
};

}  // namespace jex::convert
