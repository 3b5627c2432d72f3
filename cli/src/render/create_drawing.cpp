/*
 * Creates a drawing by having the renderer program write it into a work folder and then copying
 * the bytes to the requested path. create_local_drawing writes a JSON job file, runs the renderer
 * on it, reads the new document back whole and passes it to publish. The output path is touched
 * only in that last step, so earlier failures leave nothing there. The work folder object must
 * stay alive until the document has been read.
 */
#include "render/create_drawing.h"

#include <filesystem>

#include "local/local_messages.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/platform/utf8.h"
#include "renderer/renderer_binary.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
namespace msg = local_messages;

namespace {

CliResult<std::string> read_whole(const fs::path& path) {
  auto fd = platform::open_for_reading(path);
  if (!fd) return fail(CliError::io(fd.error().code()));
  std::string bytes;
  if (auto r = platform::read_to_end(fd->get(), bytes); !r)
    return fail(CliError::io(r.error().code()));
  return bytes;
}

// The mask can only be read by setting another, so it is set to 0 and put back at once; the two
// calls must stay together. A mask of 022 gives 0666 & ~022 = 0644, the usual mode of a newly
// created file.
unsigned new_file_mode() {
  const unsigned mask = platform::exchange_umask(0);
  platform::exchange_umask(mask);
  return 0666u & ~mask;
}

// The commit comes last, after mode, content and sync have succeeded, so the output name does not
// appear before its data is complete.
CliResult<void> publish(const fs::path& output, const std::string& bytes) {
  auto out = platform::AtomicFileWriter::create(output);
  if (!out) return fail(msg::io_from(out.error()));
  if (auto m = out->set_mode(new_file_mode()); !m) return fail(msg::io_from(m.error()));
  if (auto w = out->write(std::string_view(bytes)); !w) return fail(msg::io_from(w.error()));
  if (auto s = out->sync(); !s) return fail(msg::io_from(s.error()));
  if (auto c = out->commit_new(); !c) return fail(msg::persist_failed(c.error().message()));
  return {};
}

}  // namespace

CliResult<nlohmann::json> create_local_drawing(const std::string& output_path,
                                               const std::string& name,
                                               const std::optional<std::string>& description) {
  // This early test spares a renderer run. It cannot cover a file that appears while the renderer
  // works, which is why publish ends in commit_new.
  if (platform::file_status(output_path)) return fail(msg::drawing_already_exists(output_path));

  fs::path folder = fs::path(output_path).parent_path();
  // A bare name such as "plan.jex" has no parent path, so the current folder is used.
  if (folder.empty()) folder = ".";
  auto work = platform::TempDir::create(folder, ".tmpXXXXXX");
  if (!work) return fail(msg::io_from(work.error()));

  const fs::path new_document = work->path() / "new.jex";
  nlohmann::json job = {{"operation", "create"},
                        {"outputPath", new_document.string()},
                        {"name", name},
                        {"description", description ? nlohmann::json(*description) : nullptr}};
  const fs::path job_file = work->path() / "create.json";
  std::string job_text;
  // dump throws when the name or description is not valid UTF-8; the exception is turned into an
  // ordinary error result here.
  try {
    job_text = job.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(CliError::json_from_exception_text(e.what()));
  }
  if (auto written = platform::replace_file_atomically(
          job_file, job_text, {.mode = platform::FileModeSource::temp_default});
      !written) {
    return fail(msg::io_from(written.error()));
  }

  auto renderer = find_renderer_binary();
  if (!renderer) return fail(std::move(renderer).error());
  auto outcome = run_renderer(*renderer, job_file);
  if (!outcome) return fail(std::move(outcome).error());
  if (!outcome->status.success()) {
    return fail(CliError::local_file(platform::utf8::decode_lossy(outcome->stderr_text)));
  }

  auto bytes = read_whole(new_document);
  if (!bytes) return fail(std::move(bytes).error());
  if (auto published = publish(output_path, *bytes); !published) {
    return fail(std::move(published).error());
  }
  std::error_code ec;
  // canonical needs an existing file, so it runs after publishing. If it fails, the error is
  // returned although the drawing is already in place.
  const fs::path canonical = fs::canonical(output_path, ec);
  if (ec) return fail(CliError::io(ec.value()));
  return nlohmann::json{{"name", name},
                        {"path", canonical.string()},
                        {"sizeBytes", bytes->size()},
                        {"source", "local"}};
}

}  // namespace plotvane::cli
