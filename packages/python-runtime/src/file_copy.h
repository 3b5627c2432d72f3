// Copying one profile file into a folder of ours.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plotvane::runtime::detail {

// Copies `from` to `to` with its permission bits, creating the parent folders and
// replacing what stands at `to`. The old file is removed first: profile files are often
// read-only, and a read-only copy could not be opened for writing again. Error: the
// operating system's text.
std::expected<void, std::string> copy_replacing(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

}  // namespace plotvane::runtime::detail
