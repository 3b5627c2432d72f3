/*
 * Turns one request into one output file by one of three routes. An element's stored code is
 * copied straight out for py or python, Python code run on the drawing writes dxf, and the other
 * formats go through a JSON job file handed to the renderer. The last two routes write to "output"
 * in a work folder, from which the bytes are read back, checked and published to args.out.
 * Resources, previews and the job file share that folder, so it must exist until the renderer has
 * finished. An error before publishing leaves args.out as it was.
 */
#include "render/render_local.h"

#include <cmath>
#include <string>

#include "local/drawing_store.h"
#include "local/local_queries.h"
#include "local/sql_transaction.h"
#include "output/record_json.h"
#include "plotvane/platform/canonical_path.h"
#include "process/work_folder.h"
#include "python/local_python.h"
#include "python/runtime_resolution.h"
#include "render/model_preview.h"
#include "render/render_cache.h"
#include "renderer/render_messages.h"
#include "renderer/render_support.h"
#include "renderer/renderer_binary.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Must not exceed the two elements that render_model_previews takes per call, since it starts one
// thread for each.
constexpr std::size_t kThumbnailChunk = 2;

// Exact, case-sensitive match. py and python are absent because render_local deals with them
// before asking; for an element without stored code they get this far and are refused.
bool is_local_render_format(const std::string& format) {
  return format == "svg" || format == "pdf" || format == "dxf" || format == "png" ||
         format == "jpg" || format == "webp" || format == "jpeg";
}

// Decides whether a single model element is previewed directly for the job. svg and pdf are not
// raster, so a model drawn to them goes through the thumbnails instead.
bool is_raster_format(const std::string& format) {
  return format == "png" || format == "jpg" || format == "jpeg" || format == "webp";
}

// Turns an absent value into JSON null, so the job keeps the key whether or not the option was
// given.
template <typename T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Reads the clock when called, so call it after publishing if the time is to include the write.
// Width and height are the requested ones, not measured from the output, and stay empty when none
// were asked for.
RenderResult result_of(const RemoteRenderArgs& args, std::uint64_t size, const char* source,
                       RenderClock::time_point started) {
  RenderResult result;
  result.target = args.target;
  result.format = args.format;
  result.output_path = args.out;
  result.size_bytes = size;
  result.width = args.width;
  result.height = args.height;
  result.source = source;
  result.time_ms = elapsed_ms(started);
  return result;
}

// Whether a model at (x, y) with radius r can reach into the viewport; a comparison with
// NaN never rules it out.
bool may_overlap(const ElementSummary& element, const Viewport& viewport) {
  // The whole diagonal serves as radius, which covers the element at any rotation, whether (x, y)
  // is its corner or its centre. A 30 by 40 model at x = 100 has r = 50: a viewport starting at x
  // = 150 keeps it, one starting at 151 drops it.
  const double r = std::hypot(element.width, element.height);
  const double x = element.x, y = element.y;
  return !(viewport.x > x + r || viewport.y > y + r || x - r > viewport.x + viewport.width ||
           y - r > viewport.y + viewport.height);
}

CliResult<RenderResult> copy_element_code(const RemoteRenderArgs& args, const std::string& code,
                                          RenderClock::time_point started) {
  // Published like every other result, so a failed write leaves an earlier file whole.
  if (auto published = publish_bytes(args.out, code, RenameFailure::io); !published) {
    return fail(std::move(published).error());
  }
  // result_of copies the requested size, which means nothing for a text file, so both values are
  // cleared again.
  RenderResult result = result_of(args, code.size(), "local-element-code", started);
  result.width.reset();
  result.height.reset();
  return result;
}

// Has the script write the file at `output` itself. Only a failed run is reported here; a file
// that is absent or empty after a successful run is found when render_local reads it back.
CliResult<void> export_dxf(const RemoteRenderArgs& args, const fs::path& output) {
  auto output_text = job_path_text(output);
  if (!output_text) return fail(std::move(output_text).error());
  // Becomes a Python list or None: id a1 gives ["a1"]. Ids and paths are inserted as JSON string
  // literals, so quotes and backslashes in them stay part of the text.
  const std::string element_argument =
      args.element ? "[" + json_string_literal(*args.element) + "]" : std::string("None");
  const std::string code =
      "from drawing_dxf import export_drawing_dxf\nexport_drawing_dxf(get_drawing(), " +
      json_string_literal(*output_text) + ", " + element_argument + ")";
  auto ran = run_local_python(args.target, code, "none", false);
  if (!ran) return fail(std::move(ran).error());
  return {};
}

// Writes the drawing's image and PDF files into the work folder and lists them for the job. Files
// of other types, or with no type, are passed over without an error.
CliResult<json> collect_resources(LocalDrawingStore& store, const fs::path& folder) {
  auto files = list_local_external_files(store);
  if (!files) return fail(std::move(files).error());
  json resources = json::array();
  for (const ExternalFileSummary& file : *files) {
    if (!file.mime_type) continue;
    const std::string& mime = *file.mime_type;
    if (!mime.starts_with("image/") && mime != "application/pdf") continue;
    // Numbered by entries kept, not files seen: if the second of three images yields 0 bytes, the
    // third is also given resource-1, and the list has no gaps.
    const fs::path path = folder / ("resource-" + std::to_string(resources.size()));
    auto written = read_external_file_content(store, file.id, path.native());
    if (!written) return fail(std::move(written).error());
    if (*written == 0) continue;
    auto path_text = job_path_text(path);
    if (!path_text) return fail(std::move(path_text).error());
    resources.push_back(json{{"fileId", file.id},
                             {"revisionId", optional_value(file.revision_id)},
                             {"path", *path_text}});
  }
  return resources;
}

// The model elements of step 10 that need a cache entry, in list order.
CliResult<std::vector<ElementSummary>> models_needing_thumbnails(LocalDrawingStore& store,
                                                                 const RemoteRenderArgs& args) {
  auto models = list_local_elements(store, std::string("model"), std::nullopt, std::nullopt);
  if (!models) return fail(std::move(models).error());
  std::vector<ElementSummary> kept;
  for (ElementSummary& model : *models) {
    // This runs a statement for each model, which is why the caller wraps the whole function in
    // one transaction.
    auto has_thumbnail = local_element_has_thumbnail(store, model.id);
    if (!has_thumbnail) return fail(std::move(has_thumbnail).error());
    if (*has_thumbnail) continue;
    if (args.element && model.id != *args.element) continue;
    if (args.viewport && !may_overlap(model, *args.viewport)) continue;
    kept.push_back(std::move(model));
  }
  return kept;
}

CliResult<json> collect_model_thumbnails(LocalDrawingStore& store, const RemoteRenderArgs& args,
                                         const fs::path& folder, SharedPythonRuntime& python) {
  // One read transaction for the listing and every check: the file is locked once, not
  // once per statement.
  auto kept = in_transaction(store, [&] { return models_needing_thumbnails(store, args); });
  if (!kept) return fail(std::move(kept).error());
  // Computed once, outside the transaction, and used for every model of this render.
  auto cache = model_render_cache_key(args.target);
  if (!cache) return fail(std::move(cache).error());
  // All or nothing: a single miss sends the whole list through the loop below, where models
  // already cached are hits again and cost no preview.
  if (auto cached = cached_thumbnail_entries(*kept, *cache)) return std::move(*cached);
  json entries = json::array();
  for (std::size_t start = 0; start < kept->size(); start += kThumbnailChunk) {
    // The minimum shortens the last chunk: five models give the ranges 0 to 2, 2 to 4 and 4 to 5.
    const std::size_t end = std::min(kept->size(), start + kThumbnailChunk);
    std::vector<ElementSummary> chunk(kept->begin() + static_cast<std::ptrdiff_t>(start),
                                      kept->begin() + static_cast<std::ptrdiff_t>(end));
    // Chunks run one after another and append to the same array, so entries keep list order. An
    // error discards those gathered so far.
    if (auto rendered = render_model_previews(chunk, *cache, folder, args.target, entries, &python);
        !rendered) {
      return fail(std::move(rendered).error());
    }
  }
  return entries;
}

}  // namespace

// The element is looked up before the format is checked, because its stored code decides whether
// py is possible. After that the job is filled step by step and written once, when complete.
CliResult<RenderResult> render_local(const RemoteRenderArgs& args,
                                     RenderClock::time_point started) {
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());

  std::optional<ElementSummary> element;
  if (args.element) {
    auto found = get_local_element(*store, *args.element);
    // `found` is tested first because its fields can be read only after a successful lookup; a
    // failed one falls through to the next check.
    if (found && args.view_config && found->element_type != "model") {
      return fail(render_messages::view_config_needs_model());
    }
    if (!found) return fail(std::move(found).error());
    element = std::move(*found);
    if (element->code && (args.format == "py" || args.format == "python")) {
      return copy_element_code(args, *element->code, started);
    }
  }
  if (!is_local_render_format(args.format))
    return fail(render_messages::unsupported_local_format(args.format));

  auto temp = create_work_folder();
  if (!temp) return fail(std::move(temp).error());
  const fs::path output = temp->path() / "output";
  const bool dxf = args.format == "dxf";
  // The worker fills `output` here, so the renderer is skipped further down, though the job is
  // still built and written.
  if (dxf) {
    if (auto exported = export_dxf(args, output); !exported)
      return fail(std::move(exported).error());
  }

  auto canonical = platform::canonical_path(args.target);
  if (!canonical) return fail(io_error_of(canonical.error()));
  auto canonical_text = job_path_text(*canonical);
  if (!canonical_text) return fail(std::move(canonical_text).error());
  auto output_text = job_path_text(output);
  if (!output_text) return fail(std::move(output_text).error());
  json job = {{"inputPath", *canonical_text},
              {"outputPath", *output_text},
              {"format", args.format},
              {"width", optional_value(args.width)},
              {"height", optional_value(args.height)},
              {"background", optional_value(args.background)},
              {"elementId", optional_value(args.element)},
              {"viewport", args.viewport ? json(record_generic(*args.viewport)) : json(nullptr)},
              {"viewConfig", args.view_config ? *args.view_config : json(nullptr)}};

  // Every model preview of this render runs with one resolution of the runtime; its
  // leases are held until the render ends.
  SharedPythonRuntime python;
  auto resources = collect_resources(*store, temp->path());
  if (!resources) return fail(std::move(resources).error());
  job["resources"] = std::move(*resources);

  // A lone model in a raster format is drawn from its own preview: the descriptor's three fields
  // go into the job, with null for one it lacks.
  if (element && is_raster_format(args.format) && element->element_type == "model") {
    auto descriptor = preview_model_element(args.target, *element, temp->path(), &python);
    if (!descriptor) return fail(std::move(descriptor).error());
    for (const char* key : {"inputPath", "kind", "mimeType"}) {
      auto it = descriptor->find(key);
      job[key] = it != descriptor->end() ? *it : json(nullptr);
    }
    job["drawingPath"] = *canonical_text;
  }

  const auto kind = job.find("kind");
  // Text in "kind" means the preview above supplied what is to be drawn, so no thumbnails are
  // needed. The key is absent for other requests, and a null kind counts as no preview.
  const bool kind_is_text = kind != job.end() && kind->is_string();
  if (!kind_is_text && !dxf) {
    auto thumbnails = collect_model_thumbnails(*store, args, temp->path(), python);
    if (!thumbnails) return fail(std::move(thumbnails).error());
    job["modelThumbnails"] = std::move(*thumbnails);
  }

  // Written last, since the renderer gets nothing but this file's path and needs every field in
  // it.
  if (auto written = write_job_file(temp->path() / "job.json", job); !written) {
    return fail(std::move(written).error());
  }
  if (!dxf) {
    if (auto ran = run_renderer_job(temp->path() / "job.json", render_messages::kDrawingRenderer);
        !ran) {
      return fail(std::move(ran).error());
    }
  }

  // Both checks come before publishing, so a renderer that reports success without usable output
  // cannot replace an earlier file with nothing.
  auto bytes = platform::read_whole_file(output);
  if (!bytes) return fail(render_messages::renderer_no_output());
  if (bytes->empty()) return fail(render_messages::renderer_empty_output());
  if (auto published = publish_bytes(args.out, *bytes, RenameFailure::render_persist); !published) {
    return fail(std::move(published).error());
  }
  return result_of(args, bytes->size(), "local-document-renderer", started);
}

// Stores the probe without calling it, so the profile is looked for when the dispatcher asks, not
// when this is built.
RenderNeighbours local_render_neighbours() {
  RenderNeighbours neighbours;
  neighbours.has_runtime_profile = has_runtime_profile;
  return neighbours;
}

}  // namespace plotvane::cli
