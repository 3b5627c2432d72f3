// Copying one profile file into a folder of ours.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "plotvane/runtime/runtime_error.h"

namespace plotvane::runtime::detail {

// Copies `from` to `to` with its permission bits, creating the parent folders and
// replacing what stands at `to`. The old file is removed first: profile files are often
// read-only, and a read-only copy could not be opened for writing again. Error: io.
std::expected<void, RuntimeError> copy_replacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

}  // namespace plotvane::runtime::detail
