// The checks the render and export commands make on their arguments before any work.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.h"
#include "output/records.h"

namespace plotvane::cli {

// The formats `render` accepts: png, jpg, jpeg, webp, svg, pdf (exact, case-sensitive).
bool check_render_format(std::string_view format);

// The formats a local export hands to the model exporter: stp, stl, ifc, 3mf, glb, step,
// brep, gltf (exact, case-sensitive).
bool check_model_export_format(std::string_view format);

// `--viewport`: none stays none; four finite values with positive width and height give
// the viewport; anything else is InvalidArgs.
CliResult<std::optional<Viewport>> parse_viewport(const std::optional<std::vector<double>>& values);
CliResult<std::optional<Viewport>> parse_viewport(
    const std::optional<std::array<double, 4>>& values);

// The seven camera presets.
bool is_camera_preset(std::string_view name);

// The model view configuration from `--view-config` (a JSON object file) and `--view`
// (its cameraPreset, replacing the file's); none without either. Either one without
// `--element` is InvalidArgs.
CliResult<std::optional<nlohmann::json>> parse_model_view_options(
    const std::optional<std::string>& view_config, const std::optional<std::string>& view,
    const std::optional<std::string>& element);

// `--element` as the list the service expects.
std::optional<std::vector<std::string>> element_ids_from_option(
    const std::optional<std::string>& element);

}  // namespace plotvane::cli
