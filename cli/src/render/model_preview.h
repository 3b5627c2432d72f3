// A model element of a local drawing turned into one preview input for the renderer: its
// Python code run in the worker, a generated loader for a linked CAD file, or a linked
// SVG, PDF or image file copied straight out of the drawing.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.h"
#include "output/records.h"
#include "python/runtime_resolution.h"

namespace plotvane::cli {

// The file types a model element's linked files are recognised by, in scoring order.
inline constexpr std::string_view kKnownCadExtensions[] = {"step", "stp", "stl", "ifc", "dxf"};

// The linked file to preview or export: among the element's file ids (in order) that name
// an external file, the best scored; a tie goes to the later one. None only without any
// candidate.
const ExternalFileSummary* find_model_source_file(const std::vector<std::string>& file_ids,
                                                  const std::vector<ExternalFileSummary>& files,
                                                  const std::optional<std::string>& model_type);

enum class LoaderKind { ifc, dxf, step, stl };

// The generated code that loads external file `file_id` and declares it as the job's
// model output: three lines joined by LF, none at the end.
std::string model_loader_code(LoaderKind kind, std::string_view file_id);

// The worker's output kind for `code`: "ifc" when it mentions ifcopenshell, else "dxf"
// when it mentions ezdxf, else "parametric".
std::string preview_output_kind(std::string_view code);

// Writes "model.bin" in `work_folder` and returns the preview descriptor {inputPath,
// kind, and mimeType for files taken directly}. A worker run takes its interpreter from
// `runtime` when given (previews of one render share one resolution), else resolves it.
CliResult<nlohmann::json> preview_model_element(const std::string& drawing_path,
                                                const ElementSummary& element,
                                                const std::filesystem::path& work_folder,
                                                SharedPythonRuntime* runtime = nullptr);

// run_python_worker with the interpreter of `runtime`, or of a resolution of its own
// without one. Resolution (and a preparation it may start) happens one thread at a time
// for a shared runtime; the runs themselves overlap.
CliResult<nlohmann::json> run_model_worker_job(const nlohmann::json& payload,
                                               SharedPythonRuntime* runtime = nullptr);

// The drawing's path made absolute against the current folder (links not resolved), as
// job text.
CliResult<std::string> absolute_drawing_text(const std::string& drawing_path);

}  // namespace plotvane::cli
