/*
 * Prepares text for renderer jobs and puts finished results at the user's output path. Job text
 * comes in a strict form that reports invalid UTF-8 and a lenient form that replaces it. Both
 * publish functions share publish_with, which creates a temporary file beside the target, sets its
 * mode, lets a callback write the content, syncs, and renames last. That order matters: a failure
 * before the rename returns while the target still holds its old content. Platform errors become
 * CliError values on the way out.
 */
#include "renderer/render_support.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "renderer/render_messages.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

CliResult<std::string> job_path_text(const fs::path& path) {
  if (!platform::utf8::is_valid(path.native())) {
    return fail(render_messages::path_not_unicode(platform::utf8::decode_lossy(path.native())));
  }
  return path.native();
}

std::string json_string_literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

CliResult<std::string> compact_json_text(const json& value) {
  // dump() is strict here, so a string with invalid UTF-8 throws; the catch turns that into an
  // error value.
  try {
    return value.dump();
  } catch (const json::exception& e) {
    return fail(CliError::json_from_exception_text(e.what()));
  }
}

CliResult<void> write_job_file(const fs::path& path, const json& job) {
  auto text = compact_json_text(job);
  if (!text) return fail(std::move(text).error());
  // The text is complete before the file is touched, so a job that cannot be serialised leaves no
  // file behind.
  return write_new_file(path, *text);
}

namespace {

unsigned new_file_mode() {
  // The umask can be read only by setting it, so it is exchanged for 0 and put back at once. A
  // mask of 022 gives 0666 & ~022 = 0644.
  const unsigned mask = platform::exchange_umask(0);
  platform::exchange_umask(mask);
  return 0666u & ~mask;
}

fs::path folder_of(const fs::path& out) {
  fs::path parent = out.parent_path();
  // A bare name such as "a.png" has an empty parent, which stands for the working folder.
  return parent.empty() ? fs::path(".") : parent;
}

template <typename Fill>
CliResult<void> publish_with(const fs::path& out, RenameFailure rename_failure, Fill&& fill) {
  auto writer = platform::AtomicFileWriter::create(folder_of(out) / out.filename());
  if (!writer) return fail(io_error_of(writer.error()));
  std::error_code ec;
  // With the error code overload, a failed existence check does not throw; it reads as "not there"
  // and the new-file mode is used.
  auto mode = fs::exists(out, ec) ? writer->copy_mode_from(out) : writer->set_mode(new_file_mode());
  if (!mode) return fail(io_error_of(mode.error()));
  if (auto filled = fill(*writer); !filled) return filled;
  // Syncing before the rename gets the content to disk before the output name refers to it.
  if (auto synced = writer->sync(); !synced) return fail(io_error_of(synced.error()));
  if (auto committed = writer->commit_replace(); !committed) {
    // The choice affects the rename alone; failures in the earlier steps are reported the same way
    // for both values.
    if (rename_failure == RenameFailure::render_persist) {
      return fail(render_messages::persist_failed(committed.error().message()));
    }
    return fail(io_error_of(committed.error()));
  }
  return {};
}

}  // namespace

CliResult<void> publish_bytes(const fs::path& out, std::string_view bytes,
                              RenameFailure rename_failure) {
  return publish_with(out, rename_failure,
                      [&](platform::AtomicFileWriter& writer) -> CliResult<void> {
                        if (auto w = writer.write(bytes); !w) return fail(io_error_of(w.error()));
                        return {};
                      });
}

CliResult<void> publish_file_copy(const fs::path& out, const fs::path& source,
                                  RenameFailure rename_failure) {
  return publish_with(
      out, rename_failure, [&](platform::AtomicFileWriter& writer) -> CliResult<void> {
        // The callback returns nothing and so cannot stop the read. The first write error is kept
        // here and later pieces are skipped.
        std::optional<platform::PlatformError> write_error;
        auto read = platform::read_file_chunks(source, [&](std::span<const char> piece) {
          if (write_error) return;
          if (auto w = writer.write(std::string_view(piece.data(), piece.size())); !w)
            write_error = w.error();
        });
        if (!read) return fail(io_error_of(read.error()));
        if (write_error) return fail(io_error_of(*write_error));
        return {};
      });
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A start later than now would give a negative count, which would wrap to a huge unsigned
  // number, so it becomes 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace plotvane::cli
