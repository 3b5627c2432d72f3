/*
 * Keeps PNG thumbnails of model elements on disk, so that an unchanged drawing need not run its
 * models again. A key hashed from the drawing and the tools that render it is combined with the
 * element id to name each file; changed inputs lead to new names, and the old files are left to
 * pruning. A miss goes through preview_model_element, then the renderer, then publication into the
 * cache folder. A chunk is rendered with one thread per element, all sharing one Python runtime.
 */
#include "render/render_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/runtime/provision.h"
#include "process/work_folder.h"
#include "python/runtime_resolution.h"
#include "python/worker_package.h"
#include "render/model_preview.h"
#include "renderer/render_messages.h"
#include "renderer/render_support.h"
#include "renderer/renderer_binary.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffsetSeconds = 11644473600;

bool is_png_entry(const std::string& bytes) {
  return bytes.size() >= kPngSignature.size() &&
         std::string_view(bytes).substr(0, 8) == kPngSignature;
}

}  // namespace

// Identifies the binary by modification time and size, without reading its content. The time is
// counted in 100-nanosecond steps from 1601: 0 seconds and 250 nanoseconds after 1970 give
// 11644473600 * 10000000 + 2 = 116444736000000002. The doubled braces in the format print as
// single ones. A change to this text changes the cache keys.
CliResult<std::string> renderer_identity(const fs::path& renderer) {
  auto st = platform::file_status(renderer);
  if (!st) return fail(CliError::io(st.error().code()));
  const std::int64_t intervals =
      (st->modified_seconds + kEpochOffsetSeconds) * 10'000'000 + st->modified_nanoseconds / 100;
  return fmt::format("SystemTime {{ intervals: {} }}:{}:v2", intervals, st->size);
}

CliResult<ModelRenderCache> model_render_cache_key(const std::string& drawing_path) {
  auto data = runtime::default_runtime_data_dir();
  if (!data) return fail(render_messages::local_data_dir_unknown());
  ModelRenderCache cache{*data / "render-cache", {}};
  std::error_code ec;
  fs::create_directories(cache.dir, ec);
  if (ec) return fail(CliError::io(ec.value()));

  platform::Sha256 digest;
  auto fed = platform::read_file_chunks(drawing_path, [&](std::span<const char> piece) {
    digest.update({piece.data(), piece.size()});
  });
  if (!fed) return fail(io_error_of(fed.error()));
  // The worker package, the profile and the renderer belong in the key because a thumbnail depends
  // on them too; without them an updated tool would keep serving pictures made by the old one. An
  // absent profile adds nothing and is no error.
  for (const PackageFile& file : worker_package_files()) digest.update(file.bytes);
  if (auto profile = read_runtime_profile()) {
    auto text = compact_json_text(*profile);
    if (!text) return fail(std::move(text).error());
    digest.update(*text);
  }
  auto renderer = find_renderer_binary();
  if (!renderer) return fail(std::move(renderer).error());
  auto identity = renderer_identity(*renderer);
  if (!identity) return fail(std::move(identity).error());
  digest.update(*identity);
  cache.key = digest.hex();
  return cache;
}

// Hashing gives a name of 64 hex digits whatever characters the element id holds, so an id with a
// slash cannot change the folder.
fs::path render_cache_entry_path(const ModelRenderCache& cache, const std::string& element_id) {
  return cache.dir / (platform::sha256_hex(cache.key + ":" + element_id) + ".png");
}

namespace {

// An unreadable file or one without the PNG signature is a miss, so it gets rendered again. Only
// the signature is checked, not the picture behind it.
bool is_cache_hit(const fs::path& entry) {
  auto cached = platform::read_whole_file(entry);
  return cached && is_png_entry(*cached);
}

}  // namespace

// All or nothing: one missing thumbnail gives nullopt, even if the others are there. An empty
// element list gives an empty array.
std::optional<json> cached_thumbnail_entries(const std::vector<ElementSummary>& elements,
                                             const ModelRenderCache& cache) {
  json entries = json::array();
  for (const ElementSummary& element : elements) {
    const fs::path entry = render_cache_entry_path(cache, element.id);
    if (!is_cache_hit(entry)) return std::nullopt;
    auto path_text = job_path_text(entry);
    if (!path_text) return std::nullopt;
    entries.push_back(json{{"id", element.id}, {"path", *path_text}});
  }
  return entries;
}

CliResult<fs::path> render_cached_model_thumbnail(const ModelRenderCache& cache,
                                                  const std::string& drawing_path,
                                                  const ElementSummary& element,
                                                  const fs::path& render_temp,
                                                  SharedPythonRuntime* runtime) {
  const fs::path entry = render_cache_entry_path(cache, element.id);
  if (is_cache_hit(entry)) return entry;

  // A folder for this call alone, since threads rendering other elements use the same file names:
  // model.bin, thumbnail.png and job.json.
  auto work = platform::TempDir::create(render_temp, ".tmpXXXXXX");
  if (!work) return fail(io_error_of(work.error()));
  auto descriptor = preview_model_element(drawing_path, element, work->path(), runtime);
  if (!descriptor) return fail(std::move(descriptor).error());

  // The preview descriptor becomes the renderer job: its input path and kind stay, and the output
  // and drawing fields are added.
  json job = *descriptor;
  const fs::path thumbnail = work->path() / "thumbnail.png";
  auto thumbnail_text = job_path_text(thumbnail);
  if (!thumbnail_text) return fail(std::move(thumbnail_text).error());
  auto canonical = platform::canonical_path(drawing_path);
  if (!canonical) return fail(io_error_of(canonical.error()));
  auto canonical_text = job_path_text(*canonical);
  if (!canonical_text) return fail(std::move(canonical_text).error());
  job["outputPath"] = *thumbnail_text;
  job["format"] = "png";
  job["elementId"] = element.id;
  job["drawingPath"] = *canonical_text;
  const fs::path job_file = work->path() / "job.json";
  if (auto written = write_job_file(job_file, job); !written)
    return fail(std::move(written).error());
  if (auto ran = run_renderer_job(job_file, render_messages::kModelRenderer); !ran)
    return fail(std::move(ran).error());

  if (auto published = publish_file_copy(entry, thumbnail, RenameFailure::io); !published) {
    return fail(std::move(published).error());
  }
  // Runs after publication, so the new file counts towards the limits, and is given its path so
  // that it survives them.
  prune_render_cache(cache.dir, entry);
  return entry;
}

CliResult<void> render_model_previews(const std::vector<ElementSummary>& chunk,
                                      const ModelRenderCache& cache, const fs::path& render_temp,
                                      const std::string& drawing_path, json& entries,
                                      SharedPythonRuntime* runtime) {
  std::optional<SharedPythonRuntime> own;
  // One runtime for the whole chunk, so the threads do not each resolve an interpreter.
  if (runtime == nullptr) runtime = &own.emplace();
  struct Slot {
    std::optional<CliResult<fs::path>> outcome;  // empty: the worker ended abnormally
  };
  // Sized before a thread starts and not resized afterwards, so the references stay valid; each
  // thread writes only its own slot and needs no lock.
  std::vector<Slot> slots(chunk.size());
  std::vector<std::thread> workers;
  bool start_failed = false;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    try {
      workers.emplace_back([&, i] {
        try {
          slots[i].outcome.emplace(
              render_cached_model_thumbnail(cache, drawing_path, chunk[i], render_temp, runtime));
        } catch (...) {
          slots[i].outcome.reset();
        }
      });
    } catch (const std::system_error&) {
      start_failed = true;
      break;
    }
  }
  // Must come before any return, also when a thread failed to start: the threads use this
  // function's locals by reference, and destroying a joinable std::thread terminates the process.
  for (std::thread& worker : workers) worker.join();
  if (start_failed) return fail(render_messages::render_worker_failed());

  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (!slots[i].outcome) return fail(render_messages::render_worker_failed());
    CliResult<fs::path>& outcome = *slots[i].outcome;
    if (!outcome) {
      const CliError& error = outcome.error();
      // An element without a preview is left out, so `entries` can grow by fewer items than the
      // chunk has. Any other error fails the call, and the first in chunk order is reported, not
      // the first in time.
      if (error.kind() == CliError::Kind::Render && error.message() == render_messages::kNoPreview)
        continue;
      return fail(error);
    }
    auto path_text = job_path_text(*outcome);
    if (!path_text) return fail(std::move(path_text).error());
    entries.push_back(json{{"id", chunk[i].id}, {"path", *path_text}});
  }
  return {};
}

void prune_render_cache(const fs::path& dir, const fs::path& just_written) {
  struct Entry {
    fs::path path;
    std::uint64_t size;
    fs::file_time_type modified;
  };
  std::vector<Entry> listed;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".png") continue;
    std::error_code size_ec, time_ec;
    const auto size = it->file_size(size_ec);
    const auto modified = it->last_write_time(time_ec);
    // A file whose size or time cannot be read is neither counted nor removed.
    if (size_ec || time_ec) continue;
    listed.push_back(Entry{path, static_cast<std::uint64_t>(size), modified});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  std::uint64_t total = 0;
  for (std::size_t position = 0; position < listed.size(); ++position) {
    const Entry& entry = listed[position];
    // The total runs from newest to oldest and includes files that are removed. With a limit of
    // 100 bytes and sizes 60, 50 and 10 it reads 60, 110 and 120, so only the first stays,
    // although the third would have fit. The file just written is exempt from both limits.
    total += entry.size;
    const bool keep = entry.path.filename() == just_written.filename() ||
                      (position < kRenderCacheMaxEntries && total <= kRenderCacheMaxBytes);
    if (!keep) {
      std::error_code remove_ec;
      fs::remove(entry.path, remove_ec);
    }
  }
}

}  // namespace plotvane::cli
