/*
 * Leaves one input for the renderer in the caller's work folder, as model.bin plus a descriptor
 * naming its path and kind. Code on the element wins; otherwise a linked file is chosen by score
 * and classified, either as a CAD file that gets generated loader code or as one copied without
 * running Python. Own and generated code then take the same path: one read-only worker job, the
 * first usable event of its answer, and the bytes of that event. An error ends the work at the
 * step where it occurs.
 */
#include "render/model_preview.h"

#include <fmt/format.h>

#include <system_error>

#include "local/drawing_store.h"
#include "local/local_queries.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "python/local_python.h"
#include "python/python_worker.h"
#include "python/runtime_resolution.h"
#include "renderer/render_messages.h"
#include "renderer/render_support.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The dot is part of the match: "part.step" has the extension "step", while "footstep" does not.
// The comparison is exact, so the name must already be lowered.
bool name_has_extension(std::string_view lowered_name, std::string_view extension) {
  return ends_with(lowered_name, fmt::format(".{}", extension));
}

// Scores run from 0 to 3: two points for agreeing with the element's model type, one for being a
// known CAD file. With the type "step" and no MIME types, "Part.STEP" scores 2 + 1 = 3, "part.stl"
// scores 1 and "notes.txt" scores 0.
int source_score(const ExternalFileSummary& file, const std::string& lowered_type) {
  const std::string mime = file.mime_type.value_or("");
  const std::string name = ascii_lower(file.source_name.value_or(""));
  int score = 0;
  // An empty type has to be ruled out first, because every string ends with the empty one and
  // would earn the two points.
  if (!lowered_type.empty() &&
      (ends_with(mime, lowered_type) || name_has_extension(name, lowered_type))) {
    score += 2;
  }
  for (std::string_view extension : kKnownCadExtensions) {
    if (ends_with(mime, extension) || name_has_extension(name, extension)) {
      score += 1;
      break;
    }
  }
  return score;
}

// How a chosen linked file is previewed.
struct Classified {
  std::optional<LoaderKind> loader;
  std::string direct_kind;  // "svg", "pdf" or "image" when taken directly
};

// CAD formats are tested first, by MIME type or by name; SVG, PDF and images are recognised by
// MIME type alone. A file stored as "image/vnd.dxf" therefore gets the DXF loader rather than
// being taken as a picture. Without a match the result is nullopt, which the caller reports as an
// unsupported file.
std::optional<Classified> classify_source(const ExternalFileSummary& file) {
  const std::string mime = file.mime_type.value_or("");
  const std::string name = ascii_lower(file.source_name.value_or(""));
  if (contains(mime, "ifc") || name_has_extension(name, "ifc"))
    return Classified{LoaderKind::ifc, {}};
  if (contains(mime, "dxf") || name_has_extension(name, "dxf"))
    return Classified{LoaderKind::dxf, {}};
  if (contains(mime, "step") || name_has_extension(name, "step") ||
      name_has_extension(name, "stp")) {
    return Classified{LoaderKind::step, {}};
  }
  if (contains(mime, "stl") || name_has_extension(name, "stl"))
    return Classified{LoaderKind::stl, {}};
  // Must come before the "image/" test, which "image/svg+xml" would also pass and so lose its own
  // kind.
  if (contains(mime, "svg")) return Classified{std::nullopt, "svg"};
  if (contains(mime, "pdf")) return Classified{std::nullopt, "pdf"};
  if (mime.starts_with("image/")) return Classified{std::nullopt, "image"};
  return std::nullopt;
}

// Null for a missing key and also for a value that is no object, so worker output of an unexpected
// shape can be probed without an exception. The pointer refers into `object` and must not outlive
// it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

const ExternalFileSummary* find_model_source_file(const std::vector<std::string>& file_ids,
                                                  const std::vector<ExternalFileSummary>& files,
                                                  const std::optional<std::string>& model_type) {
  const std::string lowered_type = ascii_lower(model_type.value_or(""));
  const ExternalFileSummary* best = nullptr;
  // Below the lowest possible score, so a file that scores 0 can still be chosen when nothing
  // better is linked.
  int best_score = -1;
  for (const std::string& id : file_ids) {
    const ExternalFileSummary* candidate = nullptr;
    for (const ExternalFileSummary& file : files) {
      if (file.id == id) {
        candidate = &file;
        break;
      }
    }
    if (candidate == nullptr) continue;
    const int score = source_score(*candidate, lowered_type);
    if (score >= best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

std::string model_loader_code(LoaderKind kind, std::string_view file_id) {
  // Encoded as a quoted literal, so quotes or backslashes in the id stay inside the Python string
  // instead of ending it.
  const std::string id = json_string_literal(file_id);
  switch (kind) {
    case LoaderKind::ifc:
      return fmt::format(
          "import ifcopenshell\nmodel=ifcopenshell.open(resolve_external_file({}))\n"
          "emit_output(model, kind=\"ifc\")",
          id);
    case LoaderKind::dxf:
      return fmt::format(
          "import ezdxf\nmodel=ezdxf.readfile(resolve_external_file({}))\n"
          "emit_output(model, kind=\"dxf\")",
          id);
    case LoaderKind::step:
      return fmt::format(
          "from build123d import import_step\nmodel=import_step(resolve_external_file({}))\n"
          "emit_output(model, kind=\"parametric\")",
          id);
    case LoaderKind::stl:
      return fmt::format(
          "from build123d import import_stl\nmodel=import_stl(resolve_external_file({}))\n"
          "emit_output(model, kind=\"parametric\")",
          id);
  }
  return {};
}

// A plain substring search over the whole text, so a mention in a comment or string counts too.
// preview_model_element uses the answer as a first assumption that the worker's envelope can
// replace.
std::string preview_output_kind(std::string_view code) {
  if (contains(code, "ifcopenshell")) return "ifc";
  if (contains(code, "ezdxf")) return "dxf";
  return "parametric";
}

// Without a runtime it calls itself once with a local one, which keeps interpreter lookup and
// error handling in a single branch.
CliResult<json> run_model_worker_job(const json& payload, SharedPythonRuntime* runtime) {
  if (runtime == nullptr) {
    SharedPythonRuntime own;
    return run_model_worker_job(payload, &own);
  }
  auto interpreter = runtime->interpreter();
  if (!interpreter) return fail(std::move(interpreter).error());
  return run_python_worker(payload, std::move(*interpreter));
}

CliResult<std::string> absolute_drawing_text(const std::string& drawing_path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(drawing_path, ec);
  if (ec) return fail(CliError::io(ec.value()));
  return job_path_text(absolute);
}

CliResult<json> preview_model_element(const std::string& drawing_path,
                                      const ElementSummary& element, const fs::path& work_folder,
                                      SharedPythonRuntime* runtime) {
  const fs::path model_bin = work_folder / "model.bin";
  auto model_bin_text = job_path_text(model_bin);
  if (!model_bin_text) return fail(std::move(model_bin_text).error());

  std::string code;
  // Blank code counts as no code, so an element holding only white space falls back to its linked
  // files.
  if (element.code && !platform::utf8::is_blank(*element.code)) {
    code = *element.code;
  } else {
    auto store = open_local_drawing_to_read(drawing_path);
    if (!store) return fail(std::move(store).error());
    auto file_ids = list_model_element_files(*store, element.id);
    if (!file_ids) return fail(std::move(file_ids).error());
    auto files = list_local_external_files(*store);
    if (!files) return fail(std::move(files).error());
    const ExternalFileSummary* source =
        find_model_source_file(*file_ids, *files, element.model_type);
    if (source == nullptr) return fail(render_messages::model_without_source(element.id));
    auto classified = classify_source(*source);
    if (!classified) {
      return fail(
          render_messages::unsupported_source_file(source->id, source->mime_type.value_or("")));
    }
    // Direct files need no worker: the stored content goes to model.bin, and the descriptor
    // carries the MIME type that the worker path leaves out.
    if (!classified->loader) {
      auto written = read_external_file_content(*store, source->id, model_bin.native());
      if (!written) return fail(std::move(written).error());
      return json{{"inputPath", *model_bin_text},
                  {"kind", classified->direct_kind},
                  {"mimeType", source->mime_type.value_or("")}};
    }
    code = model_loader_code(*classified->loader, source->id);
    // The store closes here, before the worker reads the drawing itself.
  }

  const std::string output_kind = preview_output_kind(code);
  auto drawing_text = absolute_drawing_text(drawing_path);
  if (!drawing_text) return fail(std::move(drawing_text).error());
  const json payload = {{"operation", "execute"},
                        {"readOnly", true},
                        {"code", code},
                        {"modelOutputKind", output_kind},
                        {"modelElementId", element.id},
                        {"drawingFile", {{"localPath", *drawing_text}}}};
  auto response = run_model_worker_job(payload, runtime);
  if (!response) return fail(std::move(response).error());

  const json* events = member(*response, "events");
  const json* preview = nullptr;
  if (events != nullptr && events->is_array()) {
    // The first artifact or preview event is taken and later ones are ignored; events without a
    // string type are skipped.
    for (const json& event : *events) {
      const json* type = member(event, "type");
      if (type != nullptr && type->is_string() && (*type == "artifact" || *type == "preview")) {
        preview = &event;
        break;
      }
    }
  }
  if (preview == nullptr) return fail(render_messages::no_preview());

  std::string bytes;
  // Base64 data takes precedence over text content when an event has both. Data that does not
  // decode fails the preview as a render error.
  if (const json* data = member(*preview, "dataBase64"); data != nullptr && data->is_string()) {
    auto decoded = decode_base64_strict(data->get_ref<const std::string&>());
    if (!decoded) return fail(CliError::render(decoded.error().message));
    bytes = std::move(*decoded);
  } else if (const json* content = member(*preview, "content");
             content != nullptr && content->is_string()) {
    bytes = content->get<std::string>();
  }
  if (auto written = write_new_file(model_bin, bytes); !written)
    return fail(std::move(written).error());

  // The kind guessed from the code holds unless the envelope declares one as a string. Code that
  // merely mentions ezdxf is guessed as "dxf", yet ends as "parametric" if the envelope says so.
  std::string kind = output_kind;
  if (const json* envelope = member(*preview, "envelope")) {
    if (const json* declared = member(*envelope, "kind");
        declared != nullptr && declared->is_string()) {
      kind = declared->get<std::string>();
    }
  }
  return json{{"inputPath", *model_bin_text}, {"kind", kind}};
}

}  // namespace plotvane::cli
