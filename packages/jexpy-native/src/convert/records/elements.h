// How the drawing elements cross to and from Python. Every record is described once here
// (keys in declaration order, kinds, presence, flattened groups); only the element union,
// which picks its kind by the "type" key, has a reader of its own (elements.cpp).
//
// The common element fields are a flattened group of every kind (inside the linear group of
// lines and arrows and the stack group of frames and plots), and the style members are a
// flattened group inside them: each level reads its own keys first, then its own missing
// fields, and hands the rest on, so errors come kind first, common fields last, while the
// built dict has "type", the common keys and then the kind's own keys.
//
// Callers hold an element list as `ListOf<jexpy::elements::ElementKind>` and the stack base
// of groups, regions and layers as `flatten<&R::stack_base_member>()`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <tuple>

#include "convert/py_kinds.h"
#include "convert/py_record.h"
#include "convert/records/line_head.h"
#include "convert/records/point.h"
#include "convert/records/styles.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"
#include "jex/model/elements.h"

namespace jexpy::elements {

// One drawing element, told by its "type" key. Read from Python it walks the mapping's pairs
// in order, copying each into the element value as it goes, so a value that cannot be copied
// and a bad tag fail in pair order; the kind then reads the pairs without the tag.
struct ElementKind {
  using type = jex::JexElementEnum;
  // Together with type, from_value, from_py and to_py this gives the union the same shape as the
  // other kinds, which is what lets it stand inside ListOf like Text or a Rec.
  static constexpr std::string_view expected = "internally tagged enum JexElementEnum";
  // Takes an element that is already buffered as a jex::Value, while from_py starts from a Python
  // object. Both give either the element or a failure through Conv.
  static Conv<type> from_value(const jex::Value& v);
  static Conv<type> from_py(PyObject* o);
  // {"type": tag, common keys..., own keys...}: a new reference, or nullptr with an exception.
  static PyObject* to_py(const type& element);
};

}  // namespace jexpy::elements

namespace jex::convert {

using ImageStatusCode = Code<image_status::kPending, image_status::kSaved, image_status::kError>;

// ----- common element fields -----

template <>
struct Record<jex::BoundElement> {
  using R = jex::BoundElement;
  // The name becomes part of the error phrases, after the word "struct", so changing it changes
  // text that Python callers see.
  static constexpr std::string_view name = "BoundElement";
  // Both members are plain Text: "type" is an ordinary key here and is not checked against a list
  // of codes, unlike the type of a line head.
  static constexpr auto fields =
      std::make_tuple(field<&R::id, Text>("id"), field<&R::type, Text>("type"));
};

// Shared by the kinds below, directly or through the linear and stack groups, so a key added here
// appears in the dict of every kind and can clash with a kind's own key of the same name.
template <>
struct Record<jex::JexElementBase> {
  using R = jex::JexElementBase;
  static constexpr std::string_view name = "JexElementBase";
  // The quoted string is the key Python sees and the member pointer is where the value lives, so a
  // member can be renamed freely but a key cannot. Tuple position sets the build order: "id", then
  // the style keys, then "x". The kinds differ in width: "updated" is 64-bit while "seed" and
  // "version" are 32-bit, and "zIndex" is single precision, which cannot hold 16777217 exactly.
  // "boundElements" keeps None apart from an empty list, but "groupIds" has no None form.
  static constexpr auto fields = std::make_tuple(
      field<&R::id, Text>("id"), flatten<&R::styles>(), field<&R::x, F64>("x"),
      field<&R::y, F64>("y"), field<&R::width, F64>("width"), field<&R::height, F64>("height"),
      field<&R::angle, F64>("angle"), field<&R::label, Text>("label"),
      field<&R::description, Opt<Text>>("description"), field<&R::is_visible, Bool>("isVisible"),
      field<&R::seed, LenientI32>("seed"), field<&R::version, LenientI32>("version"),
      field<&R::version_nonce, LenientI32>("versionNonce"), field<&R::updated, I64>("updated"),
      field<&R::index, Opt<Text>>("index"), field<&R::is_plot, Bool>("isPlot"),
      field<&R::is_deleted, Bool>("isDeleted"), field<&R::group_ids, ListOf<Text>>("groupIds"),
      field<&R::block_ids, ListOf<Text>>("blockIds"),
      field<&R::region_ids, ListOf<Text>>("regionIds"),
      field<&R::instance_id, Opt<Text>>("instanceId"), field<&R::layer_id, Opt<Text>>("layerId"),
      field<&R::frame_id, Opt<Text>>("frameId"),
      field<&R::bound_elements, Opt<ListOf<Rec<jex::BoundElement>>>>("boundElements"),
      field<&R::z_index, F32>("zIndex"), field<&R::link, Opt<Text>>("link"),
      field<&R::locked, Bool>("locked"), field<&R::custom_data, Opt<Text>>("customData"));
};

// ----- page grid and image crop -----

template <>
struct Record<jex::DocumentGridConfig> {
  using R = jex::DocumentGridConfig;
  static constexpr std::string_view name = "DocumentGridConfig";
  // Nested under "gridConfig" by the PDF, table and doc kinds, so a change here reaches three
  // element shapes. None of the five values is optional.
  static constexpr auto fields = std::make_tuple(
      field<&R::columns, LenientI32>("columns"), field<&R::gap_x, F64>("gapX"),
      field<&R::gap_y, F64>("gapY"), field<&R::first_page_alone, Bool>("firstPageAlone"),
      field<&R::scale, F64>("scale"));
};

// An image without a crop has None for the whole record. Once a crop is given, its rectangle and
// natural size belong together, since none of the six numbers is optional.
template <>
struct Record<jex::ImageCrop> {
  using R = jex::ImageCrop;
  static constexpr std::string_view name = "ImageCrop";
  static constexpr auto fields = std::make_tuple(
      field<&R::x, F64>("x"), field<&R::y, F64>("y"), field<&R::width, F64>("width"),
      field<&R::height, F64>("height"), field<&R::natural_width, F64>("naturalWidth"),
      field<&R::natural_height, F64>("naturalHeight"));
};

// ----- linear geometry -----

template <>
struct Record<jex::GeometricPoint> {
  using R = jex::GeometricPoint;
  static constexpr std::string_view name = "GeometricPoint";
  // Unlike JexPoint this has no "mirroring" key. It serves for line handles and for the fixed
  // point of a binding, where just a position is carried.
  static constexpr auto fields = std::make_tuple(field<&R::x, F64>("x"), field<&R::y, F64>("y"));
};

template <>
struct Record<jex::JexLineReference> {
  using R = jex::JexLineReference;
  static constexpr std::string_view name = "JexLineReference";
  // The handle is optional at each end of a line separately, with None for an end that has none.
  // For example, a line may have start {"index": 0, "handle": None} and end {"index": 1, "handle":
  // {"x": 5.0, "y": 2.0}}.
  static constexpr auto fields =
      std::make_tuple(field<&R::index, LenientI32>("index"),
                      field<&R::handle, Opt<Rec<jex::GeometricPoint>>>("handle"));
};

template <>
struct Record<jex::JexLine> {
  using R = jex::JexLine;
  static constexpr std::string_view name = "JexLine";
  // Neither end is optional, so a line with one open end cannot be expressed. Ends are nested
  // records, not flattened, because both use the same keys "index" and "handle".
  static constexpr auto fields =
      std::make_tuple(field<&R::start, Rec<jex::JexLineReference>>("start"),
                      field<&R::end, Rec<jex::JexLineReference>>("end"));
};

template <>
struct Record<jex::JexPath> {
  using R = jex::JexPath;
  static constexpr std::string_view name = "JexPath";
  // Background and stroke are optional independently of each other, so a path can carry one of
  // them and leave the other as None.
  static constexpr auto fields =
      std::make_tuple(field<&R::line_indices, LenientI32List>("lineIndices"),
                      field<&R::background, Opt<Rec<jex::ElementBackground>>>("background"),
                      field<&R::stroke, Opt<Rec<jex::ElementStroke>>>("stroke"));
};

template <>
struct Record<jex::PointBindingPoint> {
  using R = jex::PointBindingPoint;
  static constexpr std::string_view name = "PointBindingPoint";
  // An integer index plus a double offset, both needed. A binding without such a point sets its
  // whole "point" value to None instead.
  static constexpr auto fields =
      std::make_tuple(field<&R::index, LenientI32>("index"), field<&R::offset, F64>("offset"));
};

template <>
struct Record<jex::JexPointBinding> {
  using R = jex::JexPointBinding;
  static constexpr std::string_view name = "JexPointBinding";
  // "focus" is single precision while "gap" is double, and each kind has to go with the type of
  // its member. The fixed point, point and head are independent optionals. The head uses the
  // record in line_head.h, so its type is limited to the codes listed there.
  static constexpr auto fields =
      std::make_tuple(field<&R::element_id, Text>("elementId"), field<&R::focus, F32>("focus"),
                      field<&R::gap, F64>("gap"),
                      field<&R::fixed_point, Opt<Rec<jex::GeometricPoint>>>("fixedPoint"),
                      field<&R::point, Opt<Rec<jex::PointBindingPoint>>>("point"),
                      field<&R::head, Opt<Rec<jex::JexHead>>>("head"));
};

template <>
struct Record<jex::JexLinearElementBase> {
  using R = jex::JexLinearElementBase;
  static constexpr std::string_view name = "JexLinearElementBase";
  // Sits between a line or arrow and the common fields: its own keys are checked before those of
  // the flattened base, yet are built after them. The points use the JexPoint record, so inside
  // elements an item may be a dict or the list [x, y, mirroring].
  static constexpr auto fields = std::make_tuple(
      flatten<&R::base>(), field<&R::points, ListOf<Rec<jex::JexPoint>>>("points"),
      field<&R::lines, ListOf<Rec<jex::JexLine>>>("lines"),
      field<&R::path_overrides, ListOf<Rec<jex::JexPath>>>("pathOverrides"),
      field<&R::last_committed_point, Opt<Rec<jex::JexPoint>>>("lastCommittedPoint"),
      field<&R::start_binding, Opt<Rec<jex::JexPointBinding>>>("startBinding"),
      field<&R::end_binding, Opt<Rec<jex::JexPointBinding>>>("endBinding"));
};

// ----- free-draw geometry -----

template <>
struct Record<jex::JexFreeDrawEnds> {
  using R = jex::JexFreeDrawEnds;
  static constexpr std::string_view name = "JexFreeDrawEnds";
  // Describes one end of a free-draw stroke and is used for both "start" and "end" there. The
  // easing is plain text, so this table does not restrict it to known names.
  static constexpr auto fields =
      std::make_tuple(field<&R::cap, Bool>("cap"), field<&R::taper, F32>("taper"),
                      field<&R::easing, Text>("easing"));
};

// ----- stack containers -----

// The opacity is a group of its own, read after the six fields before it.
template <>
struct Record<jex::JexStackBase> {
  using R = jex::JexStackBase;
  static constexpr std::string_view name = "JexStackBase";
  // Used in two ways: flattened into groups, regions and layers, and nested under "stackBase" in
  // frames and plots. The opacity still appears as a plain "opacity" key beside the others, but
  // with both "locked" and "opacity" missing the failure names "locked".
  static constexpr auto fields = std::make_tuple(
      field<&R::label, Text>("label"), field<&R::description, Opt<Text>>("description"),
      field<&R::is_collapsed, Bool>("isCollapsed"), field<&R::is_plot, Bool>("isPlot"),
      field<&R::is_visible, Bool>("isVisible"), field<&R::locked, Bool>("locked"),
      flattened_field<&R::opacity, F64>("opacity"));
};

template <>
struct Record<jex::JexStackElementBase> {
  using R = jex::JexStackElementBase;
  static constexpr std::string_view name = "JexStackElementBase";
  // The stack base must stay nested here. Its "label", "description", "isPlot", "isVisible" and
  // "locked" keys also exist among the common element fields, so flattening both into one dict
  // would make two members compete for each of these keys.
  static constexpr auto fields = std::make_tuple(
      flatten<&R::base>(), field<&R::stack_base, Rec<jex::JexStackBase>>("stackBase"),
      field<&R::clip, Bool>("clip"), field<&R::label_visible, Bool>("labelVisible"));
};

template <>
struct Record<jex::Margins> {
  using R = jex::Margins;
  static constexpr std::string_view name = "Margins";
  // Listed clockwise from the top, which is also the key order of the built dict.
  static constexpr auto fields =
      std::make_tuple(field<&R::top, F64>("top"), field<&R::right, F64>("right"),
                      field<&R::bottom, F64>("bottom"), field<&R::left, F64>("left"));
};

template <>
struct Record<jex::PlotLayout> {
  using R = jex::PlotLayout;
  static constexpr std::string_view name = "PlotLayout";
  // A record with a single key, so the margins sit two levels down in a plot: {"layout":
  // {"margins": {"top": ...}}}.
  static constexpr auto fields = std::make_tuple(field<&R::margins, Rec<jex::Margins>>("margins"));
};

// ----- the fifteen kinds -----

template <>
struct Record<jex::JexRectangleElement> {
  using R = jex::JexRectangleElement;
  static constexpr std::string_view name = "JexRectangleElement";
  // No keys of its own, so the dict is "type" and the common keys. The separate record still
  // matters, because it ties the C++ type to its own name and field table.
  static constexpr auto fields = std::make_tuple(flatten<&R::base>());
};

template <>
struct Record<jex::JexPolygonElement> {
  using R = jex::JexPolygonElement;
  static constexpr std::string_view name = "JexPolygonElement";
  // The number of sides is converted as an integer, and no smallest value is stated in this table.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::sides, LenientI32>("sides"));
};

template <>
struct Record<jex::JexEllipseElement> {
  using R = jex::JexEllipseElement;
  static constexpr std::string_view name = "JexEllipseElement";
  // The ratio is single precision while the two angles are doubles, so equal inputs may be held
  // with different rounding.
  static constexpr auto fields = std::make_tuple(
      flatten<&R::base>(), field<&R::ratio, F32>("ratio"),
      field<&R::start_angle, F64>("startAngle"), field<&R::end_angle, F64>("endAngle"),
      field<&R::show_aux_crosshair, Bool>("showAuxCrosshair"));
};

template <>
struct Record<jex::JexEmbeddableElement> {
  using R = jex::JexEmbeddableElement;
  static constexpr std::string_view name = "JexEmbeddableElement";
  // Adds no keys. The "link" key of such an element comes from the common fields, where it is
  // optional for the other kinds too.
  static constexpr auto fields = std::make_tuple(flatten<&R::base>());
};

template <>
struct Record<jex::JexPdfElement> {
  using R = jex::JexPdfElement;
  static constexpr std::string_view name = "JexPdfElement";
  // The file is optional but the grid is not, so an element with no file yet still has to bring a
  // complete "gridConfig".
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::file_id, Opt<Text>>("fileId"),
                      field<&R::grid_config, Rec<jex::DocumentGridConfig>>("gridConfig"));
};

template <>
struct Record<jex::JexTableElement> {
  using R = jex::JexTableElement;
  static constexpr std::string_view name = "JexTableElement";
  // Follows the PDF kind in "fileId" and "gridConfig" and puts a required table style before them,
  // so "style" precedes both in the built dict.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::style, Rec<jex::JexTableStyle>>("style"),
                      field<&R::file_id, Opt<Text>>("fileId"),
                      field<&R::grid_config, Rec<jex::DocumentGridConfig>>("gridConfig"));
};

template <>
struct Record<jex::JexImageElement> {
  using R = jex::JexImageElement;
  static constexpr std::string_view name = "JexImageElement";
  // The status must be one of the three codes in ImageStatusCode. "scaleFlip" is a list of doubles
  // whose length is not fixed by its kind, and crop and filter are None when the image has none.
  static constexpr auto fields = std::make_tuple(
      flatten<&R::base>(), field<&R::file_id, Opt<Text>>("fileId"),
      field<&R::status, ImageStatusCode>("status"), field<&R::scale_flip, ListOf<F64>>("scaleFlip"),
      field<&R::crop, Opt<Rec<jex::ImageCrop>>>("crop"),
      field<&R::filter, Opt<Rec<jex::JexImageFilter>>>("filter"));
};

template <>
struct Record<jex::JexTextElement> {
  using R = jex::JexTextElement;
  static constexpr std::string_view name = "JexTextElement";
  // "text" and "originalText" are separate required keys: neither is filled from the other here,
  // so a caller has to give both even when they are equal. The container is None for a text that
  // has none.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::style, Rec<jex::JexTextStyle>>("style"),
                      field<&R::text, Text>("text"), field<&R::auto_resize, Bool>("autoResize"),
                      field<&R::container_id, Opt<Text>>("containerId"),
                      field<&R::original_text, Text>("originalText"));
};

template <>
struct Record<jex::JexLinearElement> {
  using R = jex::JexLinearElement;
  static constexpr std::string_view name = "JexLinearElement";
  // The nesting is three groups deep: linear, then base, then styles. A line that lacks
  // "wipeoutBelow", "points" and "id" therefore fails on "wipeoutBelow" first, then on "points"
  // once that is given, and on "id" last.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::linear>(), field<&R::wipeout_below, Bool>("wipeoutBelow"));
};

template <>
struct Record<jex::JexArrowElement> {
  using R = jex::JexArrowElement;
  static constexpr std::string_view name = "JexArrowElement";
  // Differs from the line kind by one key. There is no head key at this level: heads travel inside
  // "startBinding" and "endBinding".
  static constexpr auto fields =
      std::make_tuple(flatten<&R::linear>(), field<&R::elbowed, Bool>("elbowed"));
};

template <>
struct Record<jex::JexFreeDrawElement> {
  using R = jex::JexFreeDrawElement;
  static constexpr std::string_view name = "JexFreeDrawElement";
  // Flattens the common base directly, not the linear group, so it has no lines, path overrides or
  // bindings and declares "points" and "lastCommittedPoint" itself. A change to those two in the
  // linear group does not carry over here. "start" and "end" are optional end shapes, not line
  // references.
  static constexpr auto fields = std::make_tuple(
      flatten<&R::base>(), field<&R::points, ListOf<Rec<jex::JexPoint>>>("points"),
      field<&R::size, F64>("size"), field<&R::thinning, F32>("thinning"),
      field<&R::smoothing, F32>("smoothing"), field<&R::streamline, F32>("streamline"),
      field<&R::easing, Text>("easing"), field<&R::start, Opt<Rec<jex::JexFreeDrawEnds>>>("start"),
      field<&R::end, Opt<Rec<jex::JexFreeDrawEnds>>>("end"),
      field<&R::pressures, ListOf<F32>>("pressures"),
      field<&R::simulate_pressure, Bool>("simulatePressure"),
      field<&R::last_committed_point, Opt<Rec<jex::JexPoint>>>("lastCommittedPoint"),
      field<&R::svg_path, Opt<Text>>("svgPath"));
};

template <>
struct Record<jex::JexFrameElement> {
  using R = jex::JexFrameElement;
  static constexpr std::string_view name = "JexFrameElement";
  // Gets everything from the stack group: the common keys, then "stackBase", "clip" and
  // "labelVisible".
  static constexpr auto fields = std::make_tuple(flatten<&R::stack>());
};

template <>
struct Record<jex::JexPlotElement> {
  using R = jex::JexPlotElement;
  static constexpr std::string_view name = "JexPlotElement";
  // Shares the stack group with frames, then adds a style and a layout that are both required.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::stack>(), field<&R::style, Rec<jex::JexPlotStyle>>("style"),
                      field<&R::layout, Rec<jex::PlotLayout>>("layout"));
};

template <>
struct Record<jex::JexDocElement> {
  using R = jex::JexDocElement;
  static constexpr std::string_view name = "JexDocElement";
  // "referencedFileIds" may be missing on input and then takes its default, so dicts without the
  // key still load. "gridConfig" comes before "fileId" here, the reverse of the PDF and table
  // kinds. Reordering them would change the order of built keys and of missing-field errors.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::style, Rec<jex::JexDocStyle>>("style"),
                      field<&R::text, Text>("text"),
                      field<&R::grid_config, Rec<jex::DocumentGridConfig>>("gridConfig"),
                      field<&R::file_id, Opt<Text>>("fileId"),
                      defaulted<&R::referenced_file_ids, ListOf<Text>>("referencedFileIds"));
};

template <>
struct Record<jex::JexModelElement> {
  using R = jex::JexModelElement;
  static constexpr std::string_view name = "JexModelElement";
  // Absence has two forms here. "modelType", "code" and "viewerState" are built as None, while
  // "thumbnail" is left out of the dict altogether, so Python code must test for that key before
  // indexing. The thumbnail is a byte string, not text.
  static constexpr auto fields =
      std::make_tuple(flatten<&R::base>(), field<&R::model_type, Opt<Text>>("modelType"),
                      field<&R::code, Opt<Text>>("code"),
                      omit_when_absent<&R::thumbnail, Opt<ByteString>>("thumbnail"),
                      field<&R::file_ids, ListOf<Text>>("fileIds"),
                      field<&R::viewer_state, Opt<Rec<jex::Viewer3DState>>>("viewerState"));
};

}  // namespace jex::convert
