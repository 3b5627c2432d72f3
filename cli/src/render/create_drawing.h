// A new local drawing made by the renderer program: the job "create.json" in a work folder
// ".tmpXXXXXX" beside the output names "new.jex" there; the result is published at the
// output path without ever replacing anything. The work folder and the temporary file
// never outlive the call.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/cli_error.h"

namespace plotvane::cli {

// Result {name, path (canonical), sizeBytes, source "local"}. Errors: InvalidArgs "Drawing
// already exists: {}" for anything at the path; the renderer's whole error output
// (LocalFile) when it fails; Io for the work folder, job file, start, a missing new.jex and
// the temporary file; LocalFile "failed to persist temporary file: {}" when the final
// rename is refused.
CliResult<nlohmann::json> create_local_drawing(const std::string& output_path,
                                               const std::string& name,
                                               const std::optional<std::string>& description);

}  // namespace plotvane::cli
