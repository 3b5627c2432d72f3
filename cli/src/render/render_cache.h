// Model thumbnails for a local render, kept in a cache folder shared by every run of the
// tool: one PNG per model element and fingerprint of drawing and tools. Entries appear
// only by renames of complete files and go only by pruning, which keeps the newest 128
// entries within 256 MiB (and always the entry just written). No lock is taken: several
// processes may fill and prune the cache at once.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "errors/cli_error.h"
#include "output/records.h"
#include "python/runtime_resolution.h"

namespace plotvane::cli {

struct ModelRenderCache {
  std::filesystem::path dir;
  std::string key;  // 64 lowercase hexadecimal characters
};

inline constexpr std::size_t kRenderCacheMaxEntries = 128;
inline constexpr std::uint64_t kRenderCacheMaxBytes = 268435456;  // 256 MiB

// The cache folder ("render-cache" in the runtime data folder, created when missing) and
// the key: SHA-256 over the drawing file as stored, the worker package files, the runtime
// profile (compact, sorted keys) when there is one, and the renderer file's last-write
// time and size.
CliResult<ModelRenderCache> model_render_cache_key(const std::string& drawing_path);

// "SystemTime { intervals: N }:{size}:v2", N the last-write time in 100 ns since 1601.
CliResult<std::string> renderer_identity(const std::filesystem::path& renderer);

// The entry of `element_id`: <dir>/<sha256(key ":" id)>.png.
std::filesystem::path render_cache_entry_path(const ModelRenderCache& cache,
                                              const std::string& element_id);

// The element's cache entry: a hit (8 bytes or more beginning with the PNG signature)
// runs nothing; otherwise the model is previewed in a work folder inside `render_temp`
// (Python from `runtime` when given), drawn by the renderer, published into the cache and
// the cache pruned.
CliResult<std::filesystem::path> render_cached_model_thumbnail(
    const ModelRenderCache& cache, const std::string& drawing_path, const ElementSummary& element,
    const std::filesystem::path& render_temp, SharedPythonRuntime* runtime = nullptr);

// The thumbnail entries of `elements`, in order, when every one of them is a cache hit
// (as render_cached_model_thumbnail sees one); nullopt as soon as one is not.
std::optional<nlohmann::json> cached_thumbnail_entries(const std::vector<ElementSummary>& elements,
                                                       const ModelRenderCache& cache);

// Renders `chunk` (at most two elements) on one thread each and appends {id, path} in
// chunk order; a model without a preview gets no entry; the first other error is returned
// once every thread has finished. The threads take Python from `runtime`, which a render
// shares among all its chunks; without one, the chunk's threads share a resolution.
CliResult<void> render_model_previews(const std::vector<ElementSummary>& chunk,
                                      const ModelRenderCache& cache,
                                      const std::filesystem::path& render_temp,
                                      const std::string& drawing_path, nlohmann::json& entries,
                                      SharedPythonRuntime* runtime = nullptr);

// Deletes what is over the limits; failures are ignored.
void prune_render_cache(const std::filesystem::path& dir,
                        const std::filesystem::path& just_written);

}  // namespace plotvane::cli
