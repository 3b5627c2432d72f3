// A model element of a local drawing written as a CAD or mesh file: a linked file of the
// requested format copied out as stored, or an export program that the renderer generates
// from the model's code (or a loader for its linked file) run by the worker. The output
// path is replaced in one rename once the file is complete.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/cli_error.h"
#include "output/records.h"

namespace plotvane::cli {

// STL tessellation settings; each member only when given.
struct MeshOptions {
  std::optional<double> tolerance;
  std::optional<double> angular_tolerance;
};

// {"tolerance", "angularTolerance"}, each only when present.
nlohmann::json mesh_options_json(const MeshOptions& options);

// None without either value; otherwise the format must be exactly "stl" and each given
// value finite and positive (the angular one at most pi).
CliResult<std::optional<MeshOptions>> validate_mesh_options(
    const std::string& format, std::optional<double> tolerance,
    std::optional<double> angular_tolerance);

CliResult<RenderResult> export_model_element(const std::string& drawing_path,
                                             const std::string& out, const std::string& format,
                                             const std::string& target_kind,
                                             const std::optional<std::string>& element_id,
                                             const std::optional<MeshOptions>& mesh_options);

}  // namespace plotvane::cli
