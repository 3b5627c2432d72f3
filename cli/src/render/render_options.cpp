/*
 * Checks command arguments against fixed lists and number rules, and merges a view file with a
 * preset option into one JSON object. The parsing functions have three outcomes: an error for bad
 * input, an empty optional when the option was not given, and a value. No state is kept between
 * calls, and only the view file is read from disk.
 */
#include "render/render_options.h"

#include <algorithm>
#include <cmath>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "renderer/render_messages.h"

namespace plotvane::cli {

using nlohmann::json;

namespace {

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Keep the array size equal to the number of names: a larger size compiles but adds empty entries,
// and an empty format would then be accepted. dxf, py and python, which render_local handles, are
// refused by this list.
constexpr std::array<std::string_view, 6> kRenderFormats{"png",  "jpg", "jpeg",
                                                         "webp", "svg", "pdf"};
constexpr std::array<std::string_view, 8> kModelExportFormats{"stp", "stl",  "ifc",  "3mf",
                                                              "glb", "step", "brep", "gltf"};
// Used for both the --view option and the file's cameraPreset, so the two accept the same names.
constexpr std::array<std::string_view, 7> kCameraPresets{"iso",  "top",  "bottom", "front",
                                                         "rear", "left", "right"};

}  // namespace

bool check_render_format(std::string_view format) {
  return one_of(format, kRenderFormats);
}

bool check_model_export_format(std::string_view format) {
  return one_of(format, kModelExportFormats);
}

bool is_camera_preset(std::string_view name) {
  return one_of(name, kCameraPresets);
}

CliResult<std::optional<Viewport>> parse_viewport(
    const std::optional<std::vector<double>>& values) {
  if (!values) return std::optional<Viewport>();
  const std::vector<double>& v = *values;
  // The size test must stay first, as it guards the reads of v[2] and v[3]. 0 0 100 50 passes, 0 0
  // 0 50 fails on its width, and NaN or infinity fails anywhere. X and Y may be negative.
  const bool valid = v.size() == 4 &&
                     std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); }) &&
                     v[2] > 0 && v[3] > 0;
  if (!valid) return fail(render_messages::invalid_viewport());
  return std::optional<Viewport>(Viewport{v[0], v[1], v[2], v[3]});
}

// Converts to a vector so that both overloads apply the same rules; the size test then holds by
// type.
CliResult<std::optional<Viewport>> parse_viewport(
    const std::optional<std::array<double, 4>>& values) {
  if (!values) return std::optional<Viewport>();
  return parse_viewport(
      std::optional<std::vector<double>>(std::vector<double>(values->begin(), values->end())));
}

CliResult<std::optional<json>> parse_model_view_options(
    const std::optional<std::string>& view_config, const std::optional<std::string>& view,
    const std::optional<std::string>& element) {
  if (!view_config && !view) return std::optional<json>();
  // Tested before the file is opened, so a forgotten --element is reported even when the file is
  // unreadable.
  if (!element) return fail(render_messages::view_options_need_element());
  json options = json::object();
  if (view_config) {
    auto bytes = read_file_bytes(*view_config);
    if (!bytes) return fail(std::move(bytes).error());
    if (!platform::utf8::is_valid(*bytes)) {
      return fail(CliError::io_message("stream did not contain valid UTF-8"));
    }
    auto parsed = platform::json::parse_outside(*bytes);
    if (!parsed) return fail(CliError::json_from_exception_text(parsed.error().message));
    options = std::move(*parsed);
    // Must precede the assignment of cameraPreset below, since indexing a JSON array or number by
    // key throws.
    if (!options.is_object()) return fail(render_messages::view_config_not_object());
    if (auto it = options.find("cameraPreset"); it != options.end()) {
      // The type is tested first because get_ref throws on a non-string. A bad preset in the file
      // fails even when --view would replace it.
      if (!it->is_string() || !is_camera_preset(it->get_ref<const std::string&>())) {
        return fail(render_messages::unknown_camera_preset());
      }
    }
  }
  if (view) {
    if (!is_camera_preset(*view)) return fail(render_messages::unknown_view_preset());
    options["cameraPreset"] = *view;
  }
  return std::optional<json>(std::move(options));
}

// An absent option gives no list at all, not an empty one.
std::optional<std::vector<std::string>> element_ids_from_option(
    const std::optional<std::string>& element) {
  if (!element) return std::nullopt;
  return std::vector<std::string>{*element};
}

}  // namespace plotvane::cli
