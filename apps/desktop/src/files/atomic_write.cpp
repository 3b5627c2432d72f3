/*
 * Replaces a file by filling a temporary one and renaming it over the target. stage_file returns
 * the writer filled and synced, and put_in_place commits it, so a caller can work between the two
 * while the old file still stands. Errors after the writer is created return without a commit, and
 * dropping the writer cleans up.
 */
#include "files/atomic_write.h"

#include <memory>

#include "files/temp_file_names.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// The body into the file as it arrives, through one buffer that is never zero-filled.
Result<void> copy_body(platform::AtomicFileWriter& writer, shell::BodyStream& body) {
  constexpr size_t kBlock = 1u << 20;
  auto block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  for (;;) {
    auto n = body.read(std::span(block.get(), kBlock));
    if (!n) return fail(DesktopError::os(n.error()));
    // Only a read of 0 bytes ends the body; a short read is written as it is and the loop goes on.
    if (*n == 0) return {};
    if (auto r = writer.write(std::as_bytes(std::span(block.get(), *n))); !r)
      return fail(DesktopError::of(r.error()));
  }
}

}  // namespace

Result<platform::AtomicFileWriter> stage_file(const fs::path& path, const WriteSource& source) {
  const fs::path temp = new_temp_file_name(path);
  remove_dead_writers_files(path);
  auto writer =
      platform::AtomicFileWriter::create_at(path, temp, platform::FileModeSource::keep_existing);
  if (!writer) return fail(DesktopError::of(writer.error()));
  // When a stream is set, source.bytes is ignored.
  if (source.stream != nullptr) {
    if (auto r = copy_body(*writer, *source.stream); !r) return fail_with(r.error());
  } else if (auto r = writer->write(std::as_bytes(source.bytes)); !r) {
    return fail(DesktopError::of(r.error()));
  }
  // Must precede the rename: otherwise a crash could leave the target's name on data that never
  // reached the disk.
  if (auto r = writer->sync(); !r) return fail(DesktopError::of(r.error()));
  return std::move(*writer);
}

Result<void> put_in_place(platform::AtomicFileWriter& staged) {
  if (auto r = staged.commit_replace(); !r) return fail(DesktopError::of(r.error()));
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::span<const uint8_t> bytes) {
  return write_file_atomically(path, WriteSource{bytes, nullptr});
}

Result<void> write_file_atomically(const fs::path& path, const WriteSource& source) {
  auto staged = stage_file(path, source);
  if (!staged) return fail_with(staged.error());
  return put_in_place(*staged);
}

}  // namespace plotvane::app
