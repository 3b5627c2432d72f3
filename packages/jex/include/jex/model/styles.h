// Paint and view records of the drawing model: what fills and outlines an element (content,
// backgrounds, strokes, tiling, hatches, image adjustments), the text, table, document and plot
// styles, the style members every element carries, and the saved view of the 3D model viewer.
// Also the integer codes of the model's enumerations; every code field holds the code itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jex/model/point.h"

namespace jex {

// ---------------------------------------------------------------------------------------------
// Integer codes of the model's enumerations (as stored in the document). The bezier mirroring
// codes live with the point (point.h), the line-head codes with the head (line_head.h).

namespace vertical_align {
inline constexpr std::int32_t kTop = 10;
inline constexpr std::int32_t kMiddle = 11;
inline constexpr std::int32_t kBottom = 12;
}  // namespace vertical_align

namespace text_align {
inline constexpr std::int32_t kLeft = 10;
inline constexpr std::int32_t kCenter = 11;
inline constexpr std::int32_t kRight = 12;
}  // namespace text_align

namespace line_spacing_type {
inline constexpr std::int32_t kAtLeast = 10;
inline constexpr std::int32_t kExactly = 11;
inline constexpr std::int32_t kMultiple = 12;
}  // namespace line_spacing_type

namespace stroke_placement {
inline constexpr std::int32_t kInside = 10;
inline constexpr std::int32_t kCenter = 11;
inline constexpr std::int32_t kOutside = 12;
}  // namespace stroke_placement

namespace stroke_preference {
inline constexpr std::int32_t kSolid = 10;
inline constexpr std::int32_t kDashed = 11;
inline constexpr std::int32_t kDotted = 12;
inline constexpr std::int32_t kCustom = 13;
}  // namespace stroke_preference

namespace stroke_side_preference {
inline constexpr std::int32_t kTop = 10;
inline constexpr std::int32_t kBottom = 11;
inline constexpr std::int32_t kLeft = 12;
inline constexpr std::int32_t kRight = 13;
inline constexpr std::int32_t kCustom = 14;
inline constexpr std::int32_t kAll = 15;
}  // namespace stroke_side_preference

namespace stroke_cap {
inline constexpr std::int32_t kButt = 10;
inline constexpr std::int32_t kRound = 11;
inline constexpr std::int32_t kSquare = 12;
}  // namespace stroke_cap

namespace stroke_join {
inline constexpr std::int32_t kMiter = 10;
inline constexpr std::int32_t kRound = 11;
inline constexpr std::int32_t kBevel = 12;
}  // namespace stroke_join

// No code 10.
namespace blending {
inline constexpr std::int32_t kMultiply = 11;
inline constexpr std::int32_t kScreen = 12;
inline constexpr std::int32_t kOverlay = 13;
inline constexpr std::int32_t kDarken = 14;
inline constexpr std::int32_t kLighten = 15;
inline constexpr std::int32_t kDifference = 16;
inline constexpr std::int32_t kExclusion = 17;
}  // namespace blending

// No codes 10, 11 or 13.
namespace element_content_pref {
inline constexpr std::int32_t kSolid = 12;
inline constexpr std::int32_t kFill = 14;
inline constexpr std::int32_t kFit = 15;
inline constexpr std::int32_t kTile = 16;
inline constexpr std::int32_t kStretch = 17;
inline constexpr std::int32_t kHatch = 18;
}  // namespace element_content_pref

namespace hatch_style {
inline constexpr std::int32_t kNormal = 10;
inline constexpr std::int32_t kOuter = 11;
inline constexpr std::int32_t kIgnore = 12;
}  // namespace hatch_style

namespace image_status {
inline constexpr std::int32_t kPending = 10;
inline constexpr std::int32_t kSaved = 11;
inline constexpr std::int32_t kError = 12;
}  // namespace image_status

namespace boolean_operation {
inline constexpr std::int32_t kUnion = 10;
inline constexpr std::int32_t kSubtract = 11;
inline constexpr std::int32_t kIntersect = 12;
inline constexpr std::int32_t kExclude = 13;
}  // namespace boolean_operation

// ---------------------------------------------------------------------------------------------
// Content: one paint of a fill or a stroke.

// How a content source is repeated as tiles.
struct TilingProperties {
  float size_in_percent = 0.0f;  // 32-bit: the tile size in percent
  double angle = 0.0;
  std::optional<double> spacing;
  std::optional<double> offset_x;
  std::optional<double> offset_y;
  bool operator==(const TilingProperties&) const = default;
};

// One family of parallel, optionally dashed lines of a custom hatch pattern.
struct HatchPatternLine {
  double angle = 0.0;  // radians
  JexPoint origin;
  std::vector<double> offset;        // from one parallel copy to the next: x, then y
  std::vector<double> dash_pattern;  // empty: a solid line
  bool operator==(const HatchPatternLine&) const = default;
};

// A named hatch pattern defined by its own lines.
struct CustomHatchPattern {
  std::string name;
  std::optional<std::string> description;
  std::vector<HatchPatternLine> lines;
  bool operator==(const CustomHatchPattern&) const = default;
};

struct JexHatchStyle {
  std::int32_t hatch_style = hatch_style::kNormal;  // a hatch_style code
  std::string pattern_name;
  float pattern_scale = 0.0f;  // 32-bit
  double pattern_angle = 0.0;
  JexPoint pattern_origin;
  bool pattern_double = false;
  std::optional<CustomHatchPattern> custom_pattern;  // none: a predefined pattern
  bool operator==(const JexHatchStyle&) const = default;
};

// Brightness and contrast adjustment of image content; both 32-bit.
struct JexImageFilter {
  float brightness = 0.0f;
  float contrast = 0.0f;
  bool operator==(const JexImageFilter&) const = default;
};

struct ElementContentBase {
  std::optional<std::int32_t> preference;  // an element_content_pref code
  // A colour, gradient, image, file id, URL or "@el/<id>" reference; kept as opaque text.
  std::string src;
  bool visible = false;
  double opacity = 0.0;
  std::optional<TilingProperties> tiling;
  std::optional<JexHatchStyle> hatch;
  std::optional<JexImageFilter> image_filter;
  bool operator==(const ElementContentBase&) const = default;
};

// One background layer of an element.
struct ElementBackground {
  ElementContentBase content;
  bool operator==(const ElementBackground&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Strokes.

struct StrokeStyle {
  std::optional<std::int32_t> preference;         // a stroke_preference code
  std::optional<std::int32_t> cap;                // a stroke_cap code
  std::optional<std::int32_t> join;               // a stroke_join code
  std::optional<std::vector<double>> dash;        // empty and absent are different values
  std::optional<std::string> dash_line_override;  // id of a block instance drawn as the dash
  std::optional<std::int32_t> dash_cap;           // a stroke_cap code for the dash ends
  std::optional<double> miter_limit;
  bool operator==(const StrokeStyle&) const = default;
};

struct StrokeSides {
  std::optional<std::int32_t> preference;     // a stroke_side_preference code
  std::optional<std::vector<double>> values;  // [x, y] or [top, bottom, left, right]
  bool operator==(const StrokeSides&) const = default;
};

struct ElementStroke {
  ElementContentBase content;
  double width = 0.0;
  StrokeStyle style;
  std::optional<std::int32_t> placement;  // a stroke_placement code
  std::optional<StrokeSides> stroke_sides;
  bool operator==(const ElementStroke&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Style members of every element: a flattened group, its keys stand among the element's own.

struct JexElementStylesBase {
  double roundness = 0.0;
  std::optional<std::int32_t> blending;  // a blending code
  std::vector<ElementBackground> background;
  std::vector<ElementStroke> stroke;
  double opacity = 0.0;
  bool operator==(const JexElementStylesBase&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Text, table, document and plot styles.

struct LineSpacing {
  double value = 0.0;
  std::optional<std::int32_t> type;  // a line_spacing_type code; none: the default meaning
  bool operator==(const LineSpacing&) const = default;
};

struct JexTextStyle {
  bool is_ltr = true;
  std::string font_family;
  std::string big_font_family;  // fallback family for emoji and non-Latin characters
  std::int32_t text_align = text_align::kLeft;         // a text_align code
  std::int32_t vertical_align = vertical_align::kTop;  // a vertical_align code
  float line_height = 0.0f;                            // 32-bit multiplier of font_size
  LineSpacing line_spacing;
  double oblique_angle = 0.0;  // radians, positive leaning right
  double font_size = 0.0;
  float width_factor = 0.0f;  // 32-bit
  bool is_upside_down = false;
  bool is_backwards = false;
  bool operator==(const JexTextStyle&) const = default;
};

// The table, document and plot styles hold nothing in this model.
struct JexTableStyle {
  bool operator==(const JexTableStyle&) const = default;
};
struct JexDocStyle {
  bool operator==(const JexDocStyle&) const = default;
};
struct JexPlotStyle {
  bool operator==(const JexPlotStyle&) const = default;
};

// ---------------------------------------------------------------------------------------------
// The saved view of the 3D model viewer.

struct Viewer3DCamera {
  std::string control;  // "orbit" or "trackball"; not checked
  bool ortho = false;
  std::string up;                      // "Z" or "Y"; not checked
  std::array<double, 3> position{};    // x, y, z
  std::array<double, 4> quaternion{};  // x, y, z, w
  std::array<double, 3> target{};
  double zoom = 0.0;
  float pan_speed = 0.0f;
  float rotate_speed = 0.0f;
  float zoom_speed = 0.0f;
  bool holroyd = false;
  bool operator==(const Viewer3DCamera&) const = default;
};

struct Viewer3DGridPlanes {
  bool xy = false;
  bool xz = false;
  bool yz = false;
  bool operator==(const Viewer3DGridPlanes&) const = default;
};

// Tagged by "type": index 0 "uniform" (one switch for the whole grid), index 1 "perPlane".
using Viewer3DGrid = std::variant<bool, Viewer3DGridPlanes>;

struct Viewer3DDisplay {
  bool wireframe = false;
  bool transparent = false;
  bool black_edges = false;
  Viewer3DGrid grid{false};
  bool axes_visible = false;
  bool axes_at_origin = false;
  bool operator==(const Viewer3DDisplay&) const = default;
};

struct Viewer3DMaterial {
  float metalness = 0.0f;
  float roughness = 0.0f;
  float default_opacity = 0.0f;
  std::uint32_t edge_color = 0;  // packed RGB, e.g. 0xFFFFFF
  float ambient_intensity = 0.0f;
  float direct_intensity = 0.0f;
  bool operator==(const Viewer3DMaterial&) const = default;
};

struct Viewer3DClipPlane {
  bool enabled = false;
  double value = 0.0;
  std::optional<std::array<double, 3>> normal;  // none: no custom normal
  bool operator==(const Viewer3DClipPlane&) const = default;
};

struct Viewer3DClipping {
  Viewer3DClipPlane x;
  Viewer3DClipPlane y;
  Viewer3DClipPlane z;
  bool intersection = false;
  bool show_planes = false;
  bool object_color_caps = false;
  bool operator==(const Viewer3DClipping&) const = default;
};

struct Viewer3DExplode {
  bool active = false;
  double value = 0.0;
  bool operator==(const Viewer3DExplode&) const = default;
};

struct Viewer3DZebra {
  bool active = false;
  std::int32_t stripe_count = 0;  // lenient: a float is truncated and clamped
  double stripe_direction = 0.0;
  std::string color_scheme;  // "blackwhite", "colorful" or "grayscale"; not checked
  float opacity = 0.0f;
  std::string mapping_mode;  // "reflection" or "normal"; not checked
  bool operator==(const Viewer3DZebra&) const = default;
};

struct Viewer3DState {
  Viewer3DCamera camera;
  Viewer3DDisplay display;
  Viewer3DMaterial material;
  Viewer3DClipping clipping;
  Viewer3DExplode explode;
  Viewer3DZebra zebra;
  bool operator==(const Viewer3DState&) const = default;
};

}  // namespace jex
