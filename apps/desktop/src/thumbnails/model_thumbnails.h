// Model thumbnails: each job gets a folder with the model's bytes ("input.bin"), a job
// description ("job.json") for the thumbnail worker program, and the worker's image
// ("thumbnail.png") and answer ("result.json"). The worker runs as a native job.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/desktop_error.h"
#include "ipc/call.h"
#include "jobs/native_jobs.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kInvalidThumbnailJobId = "Invalid thumbnail job id";
inline constexpr std::string_view kThumbnailWorkerMissing =
    "Desktop thumbnail worker is missing; prepare the native build artifacts";
inline constexpr std::string_view kUnsupportedThumbnailRenderer = "Unsupported thumbnail renderer";
inline constexpr std::string_view kThumbnailInputMissing = "Thumbnail input is missing";
inline constexpr std::string_view kThumbnailNoImage = "Thumbnail worker produced no image";
inline constexpr std::uint64_t kThumbnailSeconds = 120;
inline constexpr std::size_t kThumbnailErrorScalars = 4096;
// The worker program's file name, beside the executable or in the build tree's "binaries".
inline constexpr std::string_view kThumbnailWorkerName = "plotvane-thumbnail";
// Test override of the build-tree folder that holds "binaries/" and "thumbnail-renderer/".
inline constexpr std::string_view kThumbnailSourceDirVariable = "PLOTVANE_THUMBNAIL_SOURCE_DIR";

struct ThumbnailRequest {
  std::string job_id;
  std::string kind;
  std::optional<std::string> mime_type;
  std::optional<nlohmann::json> viewer_state;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ThumbnailResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> renderer;
  std::optional<bool> is_gpu;
  std::string output_path;
};

// The five members in order, none left out (null for no renderer or GPU flag).
std::string thumbnail_result_json(const ThumbnailResult& result);
// Reads "result.json": an object, or an array of two to five values.
Result<ThumbnailResult> read_thumbnail_result(std::string_view text);
// The job description, compact with its keys (and viewerState's) in byte order.
std::string thumbnail_job_json(const ThumbnailRequest& request,
                               const std::filesystem::path& job_dir);

// <app data>/thumbnail-jobs/<window label>/<job id>; nothing is created.
Result<std::filesystem::path> thumbnail_job_dir(const shell::App& app,
                                                std::string_view window_label,
                                                std::string_view job_id);

// Where the worker and its assets are looked for.
struct ThumbnailPlaces {
  std::filesystem::path assets_dir;
  std::filesystem::path worker;
};
// Assets: the resource folder's "thumbnail-renderer" when it holds "browser.js", else the
// build tree's. Worker: beside the executable when there, else the build tree's
// "binaries".
ThumbnailPlaces thumbnail_places(const std::filesystem::path& resource_dir,
                                 const std::optional<std::filesystem::path>& executable_dir,
                                 const std::filesystem::path& build_source_dir);
// The build-tree folder: fixed when the program is built, unless the test override names
// another.
std::filesystem::path thumbnail_build_source_dir();

Result<ThumbnailResult> render_thumbnail_task(const shell::App& app,
                                              const ThumbnailRequest& request,
                                              const std::filesystem::path& job_dir,
                                              NativeJobGuard guard);

Result<std::string> prepare_model_thumbnail(const shell::App& app, const std::string& window_label,
                                            const std::string& job_id);
Result<ThumbnailResult> render_model_thumbnail(const shell::App& app,
                                               const std::string& window_label,
                                               const ThumbnailRequest& request);
Result<void> dispose_model_thumbnail(const shell::App& app, const std::string& window_label,
                                     const std::string& job_id);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

Outcome prepare_model_thumbnail(const shell::App& app, const shell::Window& window,
                                const std::string& job_id);
Outcome render_model_thumbnail(const shell::App& app, const shell::Window& window,
                               const ThumbnailRequest& request);
Result<void> dispose_model_thumbnail(const shell::App& app, const shell::Window& window,
                                     const std::string& job_id);

}  // namespace plotvane::app::commands

template <>
struct plotvane::platform::json::Record<plotvane::app::ThumbnailRequest> {
  static constexpr std::string_view name = "ThumbnailRequest";
  static constexpr auto fields =
      std::tuple{field("jobId", &plotvane::app::ThumbnailRequest::job_id),
                 field("kind", &plotvane::app::ThumbnailRequest::kind),
                 field("mimeType", &plotvane::app::ThumbnailRequest::mime_type),
                 field("viewerState", &plotvane::app::ThumbnailRequest::viewer_state),
                 field("width", &plotvane::app::ThumbnailRequest::width),
                 field("height", &plotvane::app::ThumbnailRequest::height)};
};

template <>
struct plotvane::platform::json::Record<plotvane::app::ThumbnailResult> {
  static constexpr std::string_view name = "ThumbnailResult";
  static constexpr auto fields =
      std::tuple{field("width", &plotvane::app::ThumbnailResult::width),
                 field("height", &plotvane::app::ThumbnailResult::height),
                 field("renderer", &plotvane::app::ThumbnailResult::renderer),
                 field("isGpu", &plotvane::app::ThumbnailResult::is_gpu),
                 field_or_default("outputPath", &plotvane::app::ThumbnailResult::output_path)};
};
