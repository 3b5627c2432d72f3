// Writing a working database back into its document, step by step (see
// write_back_working_file in jex/document.h).
#include <cerrno>
#include <cstring>

#include "files/atomic_output.h"
#include "jex/document.h"
#include "plotvane/platform/files.h"
#include "storage/sessions/document_copy.h"

namespace jex {

namespace {

constexpr std::size_t kCompressBufferSize = 8388608;
constexpr std::size_t kOutputBufferSize = 8192;

std::unexpected<JexError> failed(WriteBackStep step, int err, const std::filesystem::path& temp) {
  return std::unexpected(JexError::write_back(step, err, std::strerror(err), temp.string()));
}

// A bare file name has an empty parent path, so the current folder stands in: "a.db" gives "." and
// "dir/a.db" gives "dir".
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

}  // namespace

Result<void> write_back_working_file(const std::filesystem::path& working,
                                     const std::filesystem::path& document) {
  using enum WriteBackStep;
  {
    // Opened and closed at once, so a working file that can't be read fails as ReadWorking before
    // any output is created beside the document.
    auto probe = plotvane::platform::open_for_reading(working);
    if (!probe) return failed(ReadWorking, probe.error().code(), {});
  }
  // If creating the output fails there is no temporary name to report yet, so the error carries
  // this pattern instead.
  const auto pattern_path = folder_of(document) / plotvane::platform::kAtomicTempPattern;
  auto out = files::open_output(document);
  if (!out) return failed(CreateOutput, out.error().os_error(), pattern_path);
  const std::filesystem::path temp = out->temp_path();

  // The mode is read from the writer's own target and set before the rename puts the new file in
  // its place. A target without a status has no mode to carry over, and one written in place keeps
  // its own.
  if (auto status = plotvane::platform::file_status(out->target()); status && !out->in_place()) {
    if (auto moded = out->set_mode(status->mode); !moded)
      return failed(SetMode, moded.error().code(), temp);
  }

  stream::Writer writer(out->fd(), kOutputBufferSize);
  auto compressed = compress_working_file(working, kCompressBufferSize, writer);
  if (compressed) {
    // Bytes still buffered must reach the descriptor before the sync below; a failed flush is
    // reported as a failure of the Compress step.
    if (auto flushed = writer.flush(); !flushed)
      compressed = std::unexpected(std::move(flushed).error());
  }
  if (!compressed) {
    const JexError& e = compressed.error();
    return std::unexpected(JexError::write_back(Compress, e.os_error(), e.detail(), temp.string()));
  }

  if (auto synced = out->sync(); !synced) return failed(Flush, synced.error().code(), temp);
  if (auto replaced = out->commit_replace(); !replaced)
    return failed(Replace, replaced.error().code(), temp);
  return {};
}

}  // namespace jex
