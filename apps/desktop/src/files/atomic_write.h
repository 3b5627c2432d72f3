// Replacing a file whole: the bytes go to a temporary file beside the target (named as in
// temp_file_names.h), are flushed and renamed over it, keeping the target's mode (a new file
// takes the umask's). The old bytes stay on any failure and the temporary file is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "errors/desktop_error.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// What a write takes: bytes in memory, or a request body still arriving, which goes to
// the temporary file block by block as it comes. A body that breaks off fails the write
// (with the system's error) like a failed disk write: the old file stays.
struct WriteSource {
  std::span<const uint8_t> bytes;
  shell::BodyStream* stream = nullptr;
  uint64_t size() const { return stream != nullptr ? stream->size() : bytes.size(); }
};

// Both steps below; first removes the temporary files that killed writers left for the
// same target.
Result<void> write_file_atomically(const std::filesystem::path& path,
                                   std::span<const uint8_t> bytes);
Result<void> write_file_atomically(const std::filesystem::path& path, const WriteSource& source);

// The bytes in a new temporary file beside `path`, flushed, not yet in place; dropping the
// writer removes the file.
Result<platform::AtomicFileWriter> stage_file(const std::filesystem::path& path,
                                              const WriteSource& source);
// The staged file renamed over its target.
Result<void> put_in_place(platform::AtomicFileWriter& staged);

}  // namespace plotvane::app
