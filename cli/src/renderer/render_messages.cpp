/*
 * Builds the errors of rendering and export, so that each wording stands in one place. Choosing a
 * function also chooses the error's kind: invalid_args, render or io_message. The functions only
 * format text and keep no state; deciding when an error applies is left to the caller.
 */
#include "renderer/render_messages.h"

#include <fmt/format.h>

#include <string>

namespace plotvane::cli::render_messages {

// The formats are spelled out by hand, so a change to kRenderFormats needs one here too. jpg is
// accepted there without being named in this text.
CliError unsupported_render_format(std::string_view format) {
  return CliError::invalid_args(
      fmt::format("Unsupported render format: {}; use png, webp, jpeg, svg or pdf", format));
}
CliError viewport_with_element() {
  return CliError::invalid_args("Canvas --viewport cannot be combined with --element");
}
CliError invalid_viewport() {
  return CliError::invalid_args(
      "Viewport requires finite X Y WIDTH HEIGHT with positive dimensions");
}
CliError view_options_need_element() {
  return CliError::invalid_args("Model view options require --element");
}
CliError view_config_not_object() {
  return CliError::invalid_args("Model view configuration must be a JSON object");
}
// For a preset inside the view file; the next function is for one given by --view, so the user can
// tell which to correct.
CliError unknown_camera_preset() {
  return CliError::invalid_args("Unknown cameraPreset in model view configuration");
}
CliError unknown_view_preset() {
  return CliError::invalid_args("Unknown model view preset");
}

// Raised only after the element has been looked up, since its type is not known from the
// arguments.
CliError view_config_needs_model() {
  return CliError::invalid_args("Model view configuration requires a model element");
}
// A render error, unlike unsupported_render_format, which reports invalid arguments.
CliError unsupported_local_format(std::string_view format) {
  return CliError::render(fmt::format("Unsupported local render format: {}", format));
}
CliError renderer_no_output() {
  return CliError::render("Renderer produced no output");
}
CliError renderer_empty_output() {
  return CliError::render("Renderer produced empty output");
}
CliError persist_failed(std::string_view os_text) {
  return CliError::render(fmt::format("failed to persist temporary file: {}", os_text));
}
// Takes a path already converted to printable text, because the original cannot be shown as it is.
CliError path_not_unicode(std::string_view lossy_path) {
  return CliError::io_message(fmt::format("Path is not valid Unicode: {}", lossy_path));
}

CliError local_data_dir_unknown() {
  return CliError::render("Cannot locate the app's local data directory");
}
CliError render_worker_failed() {
  return CliError::render("Model render worker failed");
}
// The words live in the constant kNoPreview; change them there so that its other users stay in
// step.
CliError no_preview() {
  return CliError::render(std::string(kNoPreview));
}

CliError model_without_source(std::string_view element_id) {
  return CliError::render(
      fmt::format("Model {} has no Python code or linked source file", element_id));
}
CliError unsupported_source_file(std::string_view file_id, std::string_view mime_type) {
  return CliError::render(fmt::format("Unsupported source file {} ({})", file_id, mime_type));
}

CliError mesh_options_not_stl() {
  return CliError::invalid_args("Mesh tolerances apply only to STL exports");
}
// Names the unit as well as the limit: 15, meant as degrees, lies above pi, about 3.14.
CliError mesh_options_out_of_range() {
  return CliError::invalid_args(
      "STL tolerances must be finite and positive; angular tolerance is in radians, at most pi");
}
// `target_kind` opens the sentence, so pass it as it should be read there: STL gives "STL export
// requires --element".
CliError export_needs_element(std::string_view target_kind) {
  return CliError::invalid_args(fmt::format(
      "{} export requires --element when the drawing has multiple models", target_kind));
}
CliError export_needs_model() {
  return CliError::invalid_args("CAD export requires a model element");
}
CliError export_without_source() {
  return CliError::render("Model has no source");
}
CliError linked_mesh_with_tolerances() {
  return CliError::invalid_args(
      "A linked STL already contains tessellated triangles. Export its CAD source to set "
      "tessellation tolerances");
}
CliError source_not_cad() {
  return CliError::invalid_args("Source cannot be exported as CAD geometry");
}
// Separate from the empty-file error below, as with the renderer's two output errors: one means no
// file was found, the other a file of no bytes.
CliError export_produced_no_file() {
  return CliError::render("Model export did not produce a file");
}
CliError export_produced_empty_file() {
  return CliError::render("Model export produced an empty file");
}

}  // namespace plotvane::cli::render_messages
