// Files read whole for the front end and for the stale-copy hash: only regular files, checked
// on an open that cannot block (a FIFO would wait for a writer, a device never ends), and a
// bound on what is read of a file whose size is not known ahead (those of /proc and /sys
// report 0).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::app {

inline constexpr std::string_view kNotARegularFile =
    "Not a regular file: a FIFO, device or socket is not read";
// Far above what a file of /proc or /sys holds.
inline constexpr std::uint64_t kUnsizedReadLimit = 16u << 20;
// "The file reports no size and holds more than {limit} bytes".
std::string unsized_file_too_large(std::uint64_t limit);

struct RegularFile {
  platform::UniqueFd fd;
  platform::FileStatus status;
};

// `path` open for reading (links followed), with its fstat. Errors: the open's or fstat's
// system error, EISDIR's for a folder, kNotARegularFile for anything else that is not a
// regular file.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The rest of the open file, into one buffer reserved at the size fstat gave and filled a
// block at a time (never zero-filled whole first); a file that grew meanwhile is read to its
// end. A file that reports the size 0 is read up to `unsized_limit` bytes; one holding more
// fails with unsized_file_too_large. Errors: the read's system error.
Result<std::vector<uint8_t>> read_regular_file(const RegularFile& file,
                                               std::uint64_t unsized_limit = kUnsizedReadLimit);

// Both steps: the whole content of the regular file at `path`.
Result<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path);

}  // namespace plotvane::app
