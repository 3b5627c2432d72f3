// The drawing elements: the fields every element shares, the fifteen element kinds and the
// geometry records they hold (linear paths with bindings, free-draw strokes, stack containers,
// page grids and image crops). JexElementEnum holds one element of any kind.
//
// Records are plain aggregates; members follow the document keys in declaration order, and a
// flattened group of keys is a member of the group's record type at the group's place.
// Indices stored here (line ends, path line indices, binding points) are kept as read: nothing
// checks them against the lists they point into, so every consumer must bound-check them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "jex/model/line_head.h"
#include "jex/model/point.h"
#include "jex/model/styles.h"
#include "jex/model/value.h"

namespace jex {

// ---------------------------------------------------------------------------------------------
// Common element fields

// Another element bound to this one (an arrow attached to a shape, a label in a container).
struct BoundElement {
  std::string id;
  std::string type;  // the bound element's kind tag ("arrow", ...); not checked against the kinds

  bool operator==(const BoundElement&) const = default;
};

// The fields every element carries, whatever its kind.
struct JexElementBase {
  std::string id;
  JexElementStylesBase styles;  // roundness, blending, background, stroke, opacity
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double angle = 0.0;
  std::string label;
  std::optional<std::string> description;
  bool is_visible = false;
  std::int32_t seed = 0;
  std::int32_t version = 0;
  std::int32_t version_nonce = 0;
  std::int64_t updated = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> index;
  bool is_plot = false;
  bool is_deleted = false;
  std::vector<std::string> group_ids;  // deepest group first
  std::vector<std::string> block_ids;
  std::vector<std::string> region_ids;  // deepest region first
  std::optional<std::string> instance_id;
  std::optional<std::string> layer_id;
  std::optional<std::string> frame_id;
  std::optional<std::vector<BoundElement>> bound_elements;
  float z_index = 0.0f;
  std::optional<std::string> link;
  bool locked = false;
  std::optional<std::string> custom_data;  // JSON text, carried unparsed

  bool operator==(const JexElementBase&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Page grid and image crop

// How the pages of a pdf, table or doc element are laid out on the canvas.
struct DocumentGridConfig {
  std::int32_t columns = 0;
  double gap_x = 0.0;
  double gap_y = 0.0;
  bool first_page_alone = false;
  double scale = 0.0;  // drawing units per real unit

  bool operator==(const DocumentGridConfig&) const = default;
};

// The rectangle cut out of an image, with the image's natural size.
struct ImageCrop {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double natural_width = 0.0;
  double natural_height = 0.0;

  bool operator==(const ImageCrop&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Linear geometry (line and arrow kinds)

struct GeometricPoint {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const GeometricPoint&) const = default;
};

// One end of a line: a position in the element's points, with an optional bezier handle.
struct JexLineReference {
  std::int32_t index = 0;  // not bound-checked against points
  std::optional<GeometricPoint> handle;

  bool operator==(const JexLineReference&) const = default;
};

struct JexLine {
  JexLineReference start;
  JexLineReference end;

  bool operator==(const JexLine&) const = default;
};

// A group of lines drawn with their own background or stroke in place of the element's.
struct JexPath {
  std::vector<std::int32_t> line_indices;  // positions in lines; not bound-checked
  std::optional<ElementBackground> background;
  std::optional<ElementStroke> stroke;

  bool operator==(const JexPath&) const = default;
};

struct PointBindingPoint {
  std::int32_t index = 0;  // not bound-checked
  double offset = 0.0;     // -1 to 1, not checked

  bool operator==(const PointBindingPoint&) const = default;
};

// The binding of one end of a linear element to another element.
struct JexPointBinding {
  std::string element_id;
  float focus = 0.0f;  // position along the bound edge, -1 to 1
  double gap = 0.0;
  std::optional<GeometricPoint> fixed_point;  // normalised 0..1; overrides focus when present
  std::optional<PointBindingPoint> point;
  std::optional<JexHead> head;

  bool operator==(const JexPointBinding&) const = default;
};

// The geometry shared by lines and arrows, with the common element fields.
struct JexLinearElementBase {
  JexElementBase base;
  std::vector<JexPoint> points;
  std::vector<JexLine> lines;
  std::vector<JexPath> path_overrides;
  std::optional<JexPoint> last_committed_point;
  std::optional<JexPointBinding> start_binding;
  std::optional<JexPointBinding> end_binding;

  bool operator==(const JexLinearElementBase&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Free-draw geometry

// The taper of one end of a free-draw stroke.
struct JexFreeDrawEnds {
  bool cap = false;
  float taper = 0.0f;
  std::string easing;

  bool operator==(const JexFreeDrawEnds&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Stack containers (frame and plot kinds; flattened into groups, regions and layers)

// Display properties shared by groups, regions, layers, frames and plots.
struct JexStackBase {
  std::string label;
  std::optional<std::string> description;
  bool is_collapsed = false;
  bool is_plot = false;
  bool is_visible = false;
  bool locked = false;
  // Read as a group of its own after the fields above (checked last, keyed only by name).
  double opacity = 0.0;

  bool operator==(const JexStackBase&) const = default;
};

// The part shared by the frame and plot kinds.
struct JexStackElementBase {
  JexElementBase base;
  JexStackBase stack_base;
  bool clip = false;
  bool label_visible = false;

  bool operator==(const JexStackElementBase&) const = default;
};

struct Margins {
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double left = 0.0;

  bool operator==(const Margins&) const = default;
};

struct PlotLayout {
  Margins margins;

  bool operator==(const PlotLayout&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The fifteen element kinds, in the order of JexElementEnum

struct JexRectangleElement {
  JexElementBase base;

  bool operator==(const JexRectangleElement&) const = default;
};

struct JexPolygonElement {
  JexElementBase base;
  std::int32_t sides = 0;

  bool operator==(const JexPolygonElement&) const = default;
};

struct JexEllipseElement {
  JexElementBase base;
  float ratio = 0.0f;
  double start_angle = 0.0;  // radians
  double end_angle = 0.0;    // radians
  bool show_aux_crosshair = false;

  bool operator==(const JexEllipseElement&) const = default;
};

struct JexEmbeddableElement {
  JexElementBase base;

  bool operator==(const JexEmbeddableElement&) const = default;
};

struct JexPdfElement {
  JexElementBase base;
  std::optional<std::string> file_id;
  DocumentGridConfig grid_config;

  bool operator==(const JexPdfElement&) const = default;
};

struct JexTableElement {
  JexElementBase base;
  JexTableStyle style;
  std::optional<std::string> file_id;
  DocumentGridConfig grid_config;

  bool operator==(const JexTableElement&) const = default;
};

struct JexImageElement {
  JexElementBase base;
  std::optional<std::string> file_id;
  std::int32_t status = image_status::kPending;  // an image_status code (styles.h)
  std::vector<double> scale_flip;                // x, then y; any length
  std::optional<ImageCrop> crop;
  std::optional<JexImageFilter> filter;

  bool operator==(const JexImageElement&) const = default;
};

struct JexTextElement {
  JexElementBase base;
  JexTextStyle style;
  std::string text;
  bool auto_resize = false;
  std::optional<std::string> container_id;
  std::string original_text;

  bool operator==(const JexTextElement&) const = default;
};

// Kind "line".
struct JexLinearElement {
  JexLinearElementBase linear;
  bool wipeout_below = false;

  bool operator==(const JexLinearElement&) const = default;
};

// Kind "arrow".
struct JexArrowElement {
  JexLinearElementBase linear;
  bool elbowed = false;

  bool operator==(const JexArrowElement&) const = default;
};

struct JexFreeDrawElement {
  JexElementBase base;
  std::vector<JexPoint> points;
  double size = 0.0;
  float thinning = 0.0f;
  float smoothing = 0.0f;
  float streamline = 0.0f;
  std::string easing;
  std::optional<JexFreeDrawEnds> start;
  std::optional<JexFreeDrawEnds> end;
  std::vector<float> pressures;  // independent of the number of points
  bool simulate_pressure = false;
  std::optional<JexPoint> last_committed_point;
  std::optional<std::string> svg_path;

  bool operator==(const JexFreeDrawElement&) const = default;
};

struct JexFrameElement {
  JexStackElementBase stack;

  bool operator==(const JexFrameElement&) const = default;
};

struct JexPlotElement {
  JexStackElementBase stack;
  JexPlotStyle style;
  PlotLayout layout;

  bool operator==(const JexPlotElement&) const = default;
};

struct JexDocElement {
  JexElementBase base;
  JexDocStyle style;
  std::string text;  // the document's source markup
  DocumentGridConfig grid_config;
  std::optional<std::string> file_id;
  std::vector<std::string> referenced_file_ids;  // empty when not given

  bool operator==(const JexDocElement&) const = default;
};

struct JexModelElement {
  JexElementBase base;
  std::optional<std::string> model_type;  // PYTHON, DXF, IFC, STL, OBJ, STEP, ...
  std::optional<std::string> code;        // Python source that builds the model
  std::optional<Bytes> thumbnail;         // the one key left out of the dict when absent
  std::vector<std::string> file_ids;
  std::optional<Viewer3DState> viewer_state;

  bool operator==(const JexModelElement&) const = default;
};

// One drawing element; the alternative tells its kind (see kElementTags).
using JexElementEnum =
    std::variant<JexRectangleElement, JexPolygonElement, JexEllipseElement, JexEmbeddableElement,
                 JexPdfElement, JexTableElement, JexImageElement, JexTextElement, JexLinearElement,
                 JexArrowElement, JexFreeDrawElement, JexFrameElement, JexPlotElement,
                 JexDocElement, JexModelElement>;

// The "type" tag of each kind, indexed like the alternatives of JexElementEnum.
inline constexpr std::array<std::string_view, 15> kElementTags = {
    "rectangle", "polygon", "ellipse",  "embeddable", "pdf",  "table", "image", "text",
    "line",      "arrow",   "freedraw", "frame",      "plot", "doc",   "model"};
static_assert(kElementTags.size() == std::variant_size_v<JexElementEnum>);

// The "type" tag of an element.
inline std::string_view element_tag(const JexElementEnum& element) {
  return kElementTags[element.index()];
}

// The common fields of an element of any kind.
inline const JexElementBase& element_base(const JexElementEnum& element) {
  return std::visit(
      [](const auto& kind) -> const JexElementBase& {
        if constexpr (requires { kind.linear; })
          return kind.linear.base;
        else if constexpr (requires { kind.stack; })
          return kind.stack.base;
        else
          return kind.base;
      },
      element);
}

inline JexElementBase& element_base(JexElementEnum& element) {
  return const_cast<JexElementBase&>(element_base(std::as_const(element)));
}

}  // namespace jex
