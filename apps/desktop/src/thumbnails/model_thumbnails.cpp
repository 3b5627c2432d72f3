/*
 * Renders model thumbnails by running a separate worker program over a per-job folder. The order
 * of calls is prepare, which makes the folder and returns where the input belongs, then render,
 * then dispose. Render registers a native job, writes the job description, runs the worker on the
 * blocking pool and reads back its answer and image. All three derive the folder from window label
 * and job id, so they meet in the same place without sharing any other state here.
 */
#include "thumbnails/model_thumbnails.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "file_scope/fs_paths.h"
#include "jobs/job_folder.h"
#include "jobs/job_process.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/messages.h"
#include "plotvane/platform/json/tree.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/sandbox.h"

namespace plotvane::app {

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// A request's kind must equal one of these exactly, including case; "IFC" is refused.
constexpr std::array<std::string_view, 7> kRenderers = {"ifc",   "dxf",   "svg",       "pdf",
                                                        "image", "table", "parametric"};
constexpr std::uint32_t kLargestSide = 2048;

// Keeps each side within 1 to 2048: 0 becomes 1 and 5000 becomes 2048. Width and height are
// clamped separately, so an oversized request can change its proportions: 4096 by 1024 becomes
// 2048 by 1024.
std::uint32_t clamp_side(std::uint32_t value) {
  return std::clamp<std::uint32_t>(value, 1, kLargestSide);
}

// Whether its metadata can be read (links followed).
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec)) && !ec;
}

Result<std::string> read_bytes(const fs::path& path) {
  auto fd = platform::open_for_reading(path);
  if (!fd) return fail_with(fd.error());
  std::string bytes;
  if (auto read = platform::read_to_end(fd->get(), bytes); !read) return fail_with(read.error());
  return bytes;
}

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  auto written = platform::write_file(path, bytes, platform::WriteOpen::truncate, 0644);
  if (!written) return fail_with(written.error());
  return {};
}

// Follows the kernel's link to the running program. When that fails the result is empty, and the
// worker is then looked for in the build tree only.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// Render registers the job under this id and dispose cancels by it, so both must build it here.
std::string thumbnail_id(std::string_view job_id) {
  return "thumbnail-" + std::string(job_id);
}

}  // namespace

std::string thumbnail_result_json(const ThumbnailResult& result) {
  // ordered_json keeps insertion order, so the assignments below fix the order of the members in
  // the text.
  nlohmann::ordered_json out;
  out["width"] = result.width;
  out["height"] = result.height;
  out["renderer"] =
      result.renderer ? nlohmann::ordered_json(*result.renderer) : nlohmann::ordered_json(nullptr);
  out["isGpu"] =
      result.is_gpu ? nlohmann::ordered_json(*result.is_gpu) : nlohmann::ordered_json(nullptr);
  out["outputPath"] = result.output_path;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<ThumbnailResult> read_thumbnail_result(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return fail_with(tree.error());
  const json::Source source(text);
  ThumbnailResult result;
  // Anything but an array goes to the record reader, which produces the error for a value of the
  // wrong kind.
  if (tree->kind != json::Node::Kind::array) {
    auto read = json::decode(*tree, result, source);
    if (!read) return fail_with(read.error());
    return result;
  }
  // The array form may leave trailing values out: they take their defaults.
  const auto& items = tree->items;
  // Width and height are required. [640, 480] is accepted, while [640] and a six-value array are
  // refused with a length error placed at the end of the array.
  if (items.size() < 2 || items.size() > 5) {
    return fail(DesktopError::failed(
        source
            .fail(json::messages::invalid_length(
                      items.size(), json::messages::record_with_elements("ThumbnailResult", 5)),
                  tree->end)
            .message));
  }
  // Values are matched by position, and each step runs only if the ones before it succeeded, so
  // the first error is the one reported. [640, 480, "svg"] sets the size and renderer and leaves
  // the GPU flag empty and the output path blank.
  std::expected<void, json::Error> read = json::decode(items[0], result.width, source);
  if (read) read = json::decode(items[1], result.height, source);
  if (read && items.size() > 2) read = json::decode(items[2], result.renderer, source);
  if (read && items.size() > 3) read = json::decode(items[3], result.is_gpu, source);
  if (read && items.size() > 4) read = json::decode(items[4], result.output_path, source);
  if (!read) return fail_with(read.error());
  return result;
}

std::string thumbnail_job_json(const ThumbnailRequest& request, const fs::path& job_dir) {
  // nlohmann::json keeps its members in a std::map: ascending byte order, nested too.
  nlohmann::json job;
  job["height"] = clamp_side(request.height);
  // Both paths come from the job folder and never from the request, which therefore cannot point
  // the worker at other files.
  job["inputPath"] = path_text(job_dir / "input.bin");
  job["jobId"] = request.job_id;
  job["kind"] = request.kind;
  job["mimeType"] =
      request.mime_type ? nlohmann::json(*request.mime_type) : nlohmann::json(nullptr);
  job["outputPath"] = path_text(job_dir / "thumbnail.png");
  job["viewerState"] = request.viewer_state ? *request.viewer_state : nlohmann::json(nullptr);
  job["width"] = clamp_side(request.width);
  return job.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<fs::path> thumbnail_job_dir(const shell::App& app, std::string_view window_label,
                                   std::string_view job_id) {
  return job_folder(app, {"thumbnail-jobs", kInvalidThumbnailJobId}, window_label, job_id);
}

// Assets and worker are chosen independently, so one may be the shipped copy and the other from
// the build tree. The build-tree fallbacks are returned without a check; render_thumbnail_task
// tests both before using them.
ThumbnailPlaces thumbnail_places(const fs::path& resource_dir,
                                 const std::optional<fs::path>& exe_dir,
                                 const fs::path& build_source_dir) {
  ThumbnailPlaces places;
  const fs::path shipped_assets = resource_dir / "thumbnail-renderer";
  places.assets_dir = exists_at(shipped_assets / "browser.js")
                          ? shipped_assets
                          : build_source_dir / "thumbnail-renderer";
  if (exe_dir && exists_at(*exe_dir / kThumbnailWorkerName)) {
    places.worker = *exe_dir / kThumbnailWorkerName;
  } else {
    places.worker = build_source_dir / "binaries" / kThumbnailWorkerName;
  }
  return places;
}

fs::path thumbnail_build_source_dir() {
  // data() can serve as a C string because the constant views a whole string literal. A variable
  // that is set but empty counts as unset.
  if (const char* override_dir = std::getenv(kThumbnailSourceDirVariable.data());
      override_dir && *override_dir) {
    return override_dir;
  }
  // This file lies in <application source>/src/thumbnails/.
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

// Runs on a blocking-pool thread. It takes the guard by value, so the guard lives until the task
// returns, on the error paths too.
Result<ThumbnailResult> render_thumbnail_task(const shell::App& app,
                                              const ThumbnailRequest& request,
                                              const fs::path& job_dir, NativeJobGuard guard) {
  auto resources = app.path().resource_dir();
  if (!resources) return fail_with(resources.error());
  const ThumbnailPlaces places =
      thumbnail_places(*resources, executable_dir(), thumbnail_build_source_dir());
  if (!exists_at(places.worker) || !exists_at(places.assets_dir / "browser.js")) {
    return fail(DesktopError::not_found(std::string(kThumbnailWorkerMissing)));
  }
  // The cheap checks on kind and input come before job.json is written, so a refused request
  // leaves the folder unchanged.
  if (std::find(kRenderers.begin(), kRenderers.end(), request.kind) == kRenderers.end()) {
    return fail(DesktopError::failed(std::string(kUnsupportedThumbnailRenderer)));
  }
  if (!is_file(job_dir / "input.bin"))
    return fail(DesktopError::not_found(std::string(kThumbnailInputMissing)));

  const fs::path job_file = job_dir / "job.json";
  if (auto written = write_bytes(job_file, thumbnail_job_json(request, job_dir)); !written) {
    return fail_with(written.error());
  }

  platform::ChildOptions command;
  command.program = places.worker.string();
  // The job file's path is the worker's sole argument; everything else about the job is in that
  // file, apart from the assets folder, which goes through the environment.
  command.args = {job_file.string()};
  runtime::set_environment_variable(command, "PLOTVANE_THUMBNAIL_ASSETS",
                                    places.assets_dir.string());
  auto output = run_job_process(guard, std::move(command), {}, kThumbnailSeconds);
  if (!output) return fail_with(output.error());
  // On a non-zero exit the worker's stderr becomes the error message, cut to its first 4096
  // Unicode scalars. Decoding comes before the cut, so no multi-byte character is split.
  if (output->exit_code != 0) {
    const std::string text = platform::utf8::decode_lossy(output->stderr_bytes);
    return fail(DesktopError::failed(
        std::string(platform::utf8::first_scalars(text, kThumbnailErrorScalars))));
  }

  auto bytes = read_bytes(job_dir / "result.json");
  if (!bytes) return fail_with(bytes.error());
  auto result = read_thumbnail_result(*bytes);
  // The prefix tells an unreadable answer apart from a failure of the worker itself.
  if (!result)
    return fail(
        DesktopError::failed("Invalid thumbnail worker response: " + result.error().message()));
  const fs::path image = job_dir / "thumbnail.png";
  // A successful exit and a valid answer are not enough: the image must exist as a regular file.
  if (!is_file(image)) return fail(DesktopError::failed(std::string(kThumbnailNoImage)));
  // Replaces whatever path the worker reported, which is why its answer may leave outputPath out.
  result->output_path = path_text(image);
  return result;
}

// The caller has to put the model's bytes at the returned path before asking for a render, which
// otherwise fails with the missing-input error.
Result<std::string> prepare_model_thumbnail(const shell::App& app, const std::string& window_label,
                                            const std::string& job_id) {
  auto folder = thumbnail_job_dir(app, window_label, job_id);
  if (!folder) return fail_with(folder.error());
  if (auto made = make_job_folder(*folder); !made) return fail_with(made.error());
  return path_text(*folder / "input.bin");
}

Result<ThumbnailResult> render_model_thumbnail(const shell::App& app,
                                               const std::string& window_label,
                                               const ThumbnailRequest& request) {
  auto folder = thumbnail_job_dir(app, window_label, request.job_id);
  if (!folder) return fail_with(folder.error());
  // The job is registered before the task is queued, so a dispose can find it by id even while it
  // waits for a pool thread.
  auto guard = native_job_registry().begin(window_label, thumbnail_id(request.job_id));
  if (!guard) return fail_with(guard.error());
  // Shared so the task can own it; a task dropped unrun releases it all the same.
  auto owned = std::make_shared<NativeJobGuard>(std::move(*guard));
  // Blocks the calling thread until the task ends. The lambda holds its own copies of the app,
  // request and folder.
  return joined(app.blocking_pool()
                    .spawn([app, request, path = *folder, owned] {
                      return render_thumbnail_task(app, request, path, std::move(*owned));
                    })
                    .wait());
}

Result<void> dispose_model_thumbnail(const shell::App& app, const std::string& window_label,
                                     const std::string& job_id) {
  // Cancelling comes first because the worker reads and writes in the folder that is removed
  // below. It also happens when the folder cannot be worked out.
  native_job_registry().cancel(window_label, thumbnail_id(job_id));
  auto folder = thumbnail_job_dir(app, window_label, job_id);
  if (!folder) return fail_with(folder.error());
  return remove_job_folder(*folder);
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

Outcome prepare_model_thumbnail(const shell::App& app, const shell::Window& window,
                                const std::string& job_id) {
  // The label comes from the calling window and not from its arguments, so a window names only its
  // own jobs.
  return text_answer(app::prepare_model_thumbnail(app, window.label(), job_id));
}

Outcome render_model_thumbnail(const shell::App& app, const shell::Window& window,
                               const ThumbnailRequest& request) {
  auto result = app::render_model_thumbnail(app, window.label(), request);
  if (!result) return fail_with(result.error());
  // The result is already serialised, with its member order fixed, so it is passed on as JSON
  // text.
  return JsonAnswer{thumbnail_result_json(*result)};
}

Result<void> dispose_model_thumbnail(const shell::App& app, const shell::Window& window,
                                     const std::string& job_id) {
  return app::dispose_model_thumbnail(app, window.label(), job_id);
}

}  // namespace plotvane::app::commands
