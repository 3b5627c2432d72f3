// Local or remote: how every command that takes a target decides.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli {

// True when `target` names a local drawing: the file system has an entry at that path
// (relative to the current folder, links followed; any failure to look it up counts as
// none), or else the text ends in ".jex" (case-sensitive). False: a remote drawing ID.
bool is_local_target(std::string_view target);

// The --out path of a local export, or InvalidArgs "Local exports require --out".
CliResult<std::string> local_export_out_error(const std::optional<std::string>& out);

}  // namespace plotvane::cli
