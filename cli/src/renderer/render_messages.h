// The failure texts of local rendering, model previews, the render cache and exports.
#pragma once

#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli::render_messages {

// Commands
CliError unsupported_render_format(std::string_view format);
// Each message here is built by a function that returns a finished CliError, so a caller passes it
// straight to fail() and the wording stays in one place.
CliError viewport_with_element();
CliError invalid_viewport();
CliError view_options_need_element();
CliError view_config_not_object();
CliError unknown_camera_preset();
CliError unknown_view_preset();

// Local render
CliError view_config_needs_model();
CliError unsupported_local_format(std::string_view format);
CliError renderer_no_output();
CliError renderer_empty_output();
// publish_with passes the system's text for the failed rename here, and does so only when its
// caller asked for RenameFailure::render_persist.
CliError persist_failed(std::string_view os_text);
// Takes a path that has already been decoded lossily, because the raw bytes are not valid UTF-8.
// job_path_text does that decoding before it calls this.
CliError path_not_unicode(std::string_view lossy_path);

// Thumbnails and the cache
CliError local_data_dir_unknown();
CliError render_worker_failed();
inline constexpr std::string_view kNoPreview = "Model code produced no preview";
CliError no_preview();

// Preview
CliError model_without_source(std::string_view element_id);
CliError unsupported_source_file(std::string_view file_id, std::string_view mime_type);

// Export
CliError mesh_options_not_stl();
CliError mesh_options_out_of_range();
CliError export_needs_element(std::string_view target_kind);
CliError export_needs_model();
CliError export_without_source();
CliError linked_mesh_with_tolerances();
CliError source_not_cad();
CliError export_produced_no_file();
CliError export_produced_empty_file();

// Labels of the renderer's runs
inline constexpr std::string_view kDrawingRenderer = "Drawing renderer";
// A label like this is what run_renderer_job puts in front of its failure text, which then starts
// "Model renderer failed (".
inline constexpr std::string_view kModelRenderer = "Model renderer";
inline constexpr std::string_view kExportCodeGenerator = "Export code generator";

}  // namespace plotvane::cli::render_messages
