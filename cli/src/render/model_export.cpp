/*
 * Exports one model element of a local drawing to a CAD or mesh file. export_model_element picks
 * the element, and choose_source decides where the model comes from: the element's own code, a
 * linked file copied as it is, or loader code for a linked file. Unless a copy was made,
 * generate_and_run has the renderer turn that code into an export program and the model worker run
 * it. Both routes leave the result at the same model file in a work folder, which is checked for
 * size and only then published to the output path.
 */
#include "render/model_export.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>

#include "local/drawing_store.h"
#include "local/local_queries.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "render/model_preview.h"
#include "renderer/render_messages.h"
#include "renderer/render_support.h"
#include "renderer/renderer_binary.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last "." of the lower-cased name (the whole name without a dot).
std::string extension_of(const std::optional<std::string>& source_name) {
  if (!source_name) return {};
  const std::string lowered = ascii_lower(*source_name);
  const auto dot = lowered.rfind('.');
  return dot == std::string::npos ? lowered : lowered.substr(dot + 1);
}

// "stp" and "step" name one format. The extension arrives in lower case, while `format` is
// compared as given.
bool same_format(const std::string& extension, const std::string& format) {
  return extension == format || (format == "stp" && extension == "step") ||
         (format == "step" && extension == "stp");
}

// Returns null both for a missing key and for a value that is not an object, so lookups can be
// chained without throwing. The pointer refers into `object` and is valid only while that lives.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only a boolean true at result.fileExport.success counts. A missing level, or the string "true",
// is taken as failure.
bool export_succeeded(const json& response) {
  const json* result = member(response, "result");
  const json* file_export = result ? member(*result, "fileExport") : nullptr;
  const json* success = file_export ? member(*file_export, "success") : nullptr;
  return success != nullptr && success->is_boolean() && success->get<bool>();
}

// When `copied` is true, `code` stays empty and nothing has to be run; otherwise `code` and
// `runtime_kind` are what generate_and_run needs.
struct ExportSource {
  std::string code;
  std::string runtime_kind = "parametric";
  bool copied = false;  // the linked file was copied into the model file
};

CliResult<ExportSource> choose_source(LocalDrawingStore& store, const ElementSummary& element,
                                      const std::string& format,
                                      const std::optional<MeshOptions>& mesh,
                                      const fs::path& model_file) {
  ExportSource source;
  // The element's own code takes precedence over linked files; blank code counts as none and falls
  // through to them.
  if (element.code && !platform::utf8::is_blank(*element.code)) {
    source.code = *element.code;
    // Either sign is enough for the ifc runtime: the recorded model type, or code that imports
    // ifcopenshell. An unset model type simply compares unequal.
    if (element.model_type == std::optional<std::string>("ifc") ||
        contains(*element.code, "import ifcopenshell")) {
      source.runtime_kind = "ifc";
    }
    return source;
  }
  auto file_ids = list_model_element_files(store, element.id);
  if (!file_ids) return fail(std::move(file_ids).error());
  auto files = list_local_external_files(store);
  if (!files) return fail(std::move(files).error());
  const ExternalFileSummary* linked = find_model_source_file(*file_ids, *files, element.model_type);
  if (linked == nullptr) return fail(render_messages::export_without_source());
  const std::string mime = linked->mime_type.value_or("");
  const std::string extension = extension_of(linked->source_name);
  // A linked file already in the wanted format needs no conversion. "Part.STEP" exported as "stp"
  // has the extension "step", matches, and is copied straight to `model_file`.
  if (same_format(extension, format)) {
    // A copied file is not meshed again, so tolerances could have no effect; they are refused
    // instead of being silently ignored.
    if (mesh) return fail(render_messages::linked_mesh_with_tolerances());
    auto written = read_external_file_content(store, linked->id, model_file.native());
    if (!written) return fail(std::move(written).error());
    source.copied = true;
    return source;
  }
  // MIME type or extension may identify the file, with ifc tested first, then step, then stl. With
  // no MIME type, "bracket.stp" gets the step loader and keeps the "parametric" runtime; only ifc
  // changes it.
  if (contains(mime, "ifc") || extension == "ifc") {
    source.code = model_loader_code(LoaderKind::ifc, linked->id);
    source.runtime_kind = "ifc";
  } else if (contains(mime, "step") || extension == "step" || extension == "stp") {
    source.code = model_loader_code(LoaderKind::step, linked->id);
  } else if (contains(mime, "stl") || extension == "stl") {
    source.code = model_loader_code(LoaderKind::stl, linked->id);
  } else {
    return fail(render_messages::source_not_cad());
  }
  return source;
}

// Works in two stages: the renderer writes an export program from the source code, then the model
// worker runs that program to produce `model_file`. The order is fixed, because the second payload
// carries the text the first stage wrote.
CliResult<void> generate_and_run(const std::string& drawing_path, const ElementSummary& element,
                                 const std::string& format, const ExportSource& source,
                                 const std::optional<MeshOptions>& mesh, const fs::path& folder,
                                 const fs::path& model_file) {
  const fs::path program = folder / "export.py";
  auto program_text = job_path_text(program);
  if (!program_text) return fail(std::move(program_text).error());
  // The generator is given "step" even when the caller asked for "stp". `outputPath` is where the
  // program goes, not the model.
  const json job = {{"operation", "export-code"},
                    {"userCode", source.code},
                    {"format", format == "stp" ? std::string("step") : format},
                    {"runtimeKind", source.runtime_kind},
                    {"outputPath", *program_text},
                    {"meshOptions", mesh ? mesh_options_json(*mesh) : json(nullptr)}};
  const fs::path job_file = folder / "job.json";
  if (auto written = write_job_file(job_file, job); !written)
    return fail(std::move(written).error());
  if (auto ran = run_renderer_job(job_file, render_messages::kExportCodeGenerator); !ran) {
    return fail(std::move(ran).error());
  }
  auto code = read_file_bytes(program);
  if (!code) return fail(std::move(code).error());
  // The program text is about to become a JSON string, which has to be valid UTF-8, so other bytes
  // are rejected here with a clear error.
  if (!platform::utf8::is_valid(*code))
    return fail(CliError::io_message("stream did not contain valid UTF-8"));

  auto drawing_text = absolute_drawing_text(drawing_path);
  if (!drawing_text) return fail(std::move(drawing_text).error());
  auto model_text = job_path_text(model_file);
  if (!model_text) return fail(std::move(model_text).error());
  // File names keep the caller's spelling of the format: for "stp" the target is model.stp, the
  // name export_model_element looks for afterwards, although the generator was told "step".
  const json payload = {{"operation", "exportFile"},
                        {"readOnly", true},
                        {"code", *code},
                        {"modelOutputKind", source.runtime_kind},
                        {"modelElementId", element.id},
                        {"drawingFile", {{"localPath", *drawing_text}}},
                        {"export", {{"outputPath", "model." + format}}},
                        {"fileExportRef", {{"localPath", *model_text}}}};
  auto response = run_model_worker_job(payload);
  if (!response) return fail(std::move(response).error());
  // An answer from the worker is not yet success; the export must also be confirmed inside it.
  if (!export_succeeded(*response)) return fail(render_messages::export_produced_no_file());
  return {};
}

}  // namespace

json mesh_options_json(const MeshOptions& options) {
  // Starting from an empty object keeps the result an object even when neither value is set. With
  // only a tolerance of 0.1 it is {"tolerance": 0.1}, with no null entry for the angle.
  json out = json::object();
  if (options.tolerance) out["tolerance"] = *options.tolerance;
  if (options.angular_tolerance) out["angularTolerance"] = *options.angular_tolerance;
  return out;
}

// Success with an empty optional means that no mesh options were asked for, so callers have to
// look inside the result as well as test it for failure.
CliResult<std::optional<MeshOptions>> validate_mesh_options(
    const std::string& format, std::optional<double> tolerance,
    std::optional<double> angular_tolerance) {
  if (!tolerance && !angular_tolerance) return std::optional<MeshOptions>();
  if (format != "stl") return fail(render_messages::mesh_options_not_stl());
  // An absent value passes; a present one must be finite and above 0. The angle may be at most pi,
  // inclusive, so 3.14 is accepted and 3.15 refused.
  const bool tolerance_ok = !tolerance || (std::isfinite(*tolerance) && *tolerance > 0);
  const bool angular_ok =
      !angular_tolerance || (std::isfinite(*angular_tolerance) && *angular_tolerance > 0 &&
                             *angular_tolerance <= std::numbers::pi);
  if (!tolerance_ok || !angular_ok) return fail(render_messages::mesh_options_out_of_range());
  return std::optional<MeshOptions>(MeshOptions{tolerance, angular_tolerance});
}

CliResult<RenderResult> export_model_element(const std::string& drawing_path,
                                             const std::string& out, const std::string& format,
                                             const std::string& target_kind,
                                             const std::optional<std::string>& element_id,
                                             const std::optional<MeshOptions>& mesh_options) {
  // A steady clock is used so that a change of the system time cannot distort the reported
  // duration.
  const auto started = std::chrono::steady_clock::now();
  auto store = open_local_drawing_to_read(drawing_path);
  if (!store) return fail(std::move(store).error());
  auto models = list_local_elements(*store, std::string("model"), std::nullopt, std::nullopt);
  if (!models) return fail(std::move(models).error());

  std::string id;
  // An explicit ID wins. Without one, the choice is made only if the drawing has exactly one
  // model; none or several is an error asking for an element.
  if (element_id) {
    id = *element_id;
  } else if (models->size() == 1) {
    id = models->front().id;
  } else {
    return fail(render_messages::export_needs_element(target_kind));
  }
  auto element = get_local_element(*store, id);
  if (!element) return fail(std::move(element).error());
  // An ID given by the caller may name an element of another type, so the type is checked after
  // the lookup.
  if (element->element_type != "model") return fail(render_messages::export_needs_model());

  // The folder object has to stay in scope until publish_file_copy has read the model from it.
  auto folder = create_work_folder();
  if (!folder) return fail(std::move(folder).error());
  const fs::path model_file = folder->path() / ("model." + format);

  auto source = choose_source(*store, *element, format, mesh_options, model_file);
  if (!source) return fail(std::move(source).error());
  std::error_code ec;
  if (!source->copied && !fs::exists(model_file, ec)) {
    if (auto ran = generate_and_run(drawing_path, *element, format, *source, mesh_options,
                                    folder->path(), model_file);
        !ran) {
      return fail(std::move(ran).error());
    }
  }

  // This one call catches two cases before `out` is touched: a missing model file sets `ec`, and
  // an empty one gives size 0.
  const auto size = fs::file_size(model_file, ec);
  if (ec) return fail(CliError::io(ec.value()));
  if (size == 0) return fail(render_messages::export_produced_empty_file());
  if (auto published = publish_file_copy(out, model_file, RenameFailure::io); !published) {
    return fail(std::move(published).error());
  }
  RenderResult result;
  result.target = drawing_path;
  result.format = format;
  result.output_path = out;
  result.size_bytes = size;
  result.source = "local-python-export";
  result.time_ms = elapsed_ms(started);
  return result;
}

}  // namespace plotvane::cli
