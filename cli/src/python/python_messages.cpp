/*
 * Turns the failures of local Python runs and service jobs into CliError values. Each function
 * pairs its wording with the category set by the factory it calls: python, render, local_file or
 * general. Nothing is thrown or printed here; callers such as run_python_worker and
 * resolve_python_runtime wrap the value in fail and return it. Where a text has a variable part,
 * fmt::format builds a new string from the view passed in.
 */
#include "python/python_messages.h"

#include <fmt/format.h>

namespace plotvane::cli::python_messages {

CliError setup_profile_missing() {
  return CliError::python(
      "Python setup profile is missing. Install the Plotvane CLI with the bundled runtime "
      "profile.");
}
CliError local_data_dir_unknown() {
  return CliError::python("Cannot locate the app's local data directory");
}
CliError spawn_failed(std::string_view os_text) {
  return CliError::python(fmt::format("Failed to spawn Python sandbox worker: {}", os_text));
}
CliError execute_failed(std::string_view os_text) {
  return CliError::python(fmt::format("Failed to execute Python job: {}", os_text));
}
CliError job_failed(std::string_view error_text) {
  return CliError::python(fmt::format("Python job failed: {}", error_text));
}
CliError worker_timed_out() {
  return CliError::python("Python sandbox worker exceeded the maximum runtime and was terminated.");
}
// The figure is literal text equal to the default of WorkerLimits::max_stdout_bytes. A change to
// that default has to be repeated here, since the limit in force is not passed in.
CliError output_too_large() {
  return CliError::python("Python sandbox output exceeded 2147483648 bytes");
}
CliError unexpected_output_path() {
  return CliError::python("Sandbox returned an unexpected drawing output path");
}
CliError invalid_update(std::string_view detail) {
  return CliError::python(fmt::format("Invalid drawing update: {}", detail));
}
// Built with CliError::render, unlike invalid_update above, so the two differ in category as well
// as in wording.
CliError render_attempted_update() {
  return CliError::render("Rendering code attempted to update the drawing");
}
CliError commit_failed(std::string_view os_text) {
  return CliError::local_file(fmt::format("Failed to commit drawing update: {}", os_text));
}
CliError missing_job_id() {
  return CliError::general("Missing local sandbox job ID");
}
CliError missing_upload_url() {
  return CliError::general("Missing local job upload URL");
}
CliError missing_drawing_url() {
  return CliError::general("Missing drawing download URL");
}
CliError missing_sql_drawing_url() {
  return CliError::general("Missing SQL drawing download URL");
}
CliError missing_external_file_url() {
  return CliError::general("Missing external-file download URL");
}
CliError payload_mismatch() {
  return CliError::general("Local job payload does not match the submitted request");
}
// Says that the upload was not made, while upload_failed reports the status of one that was tried.
CliError upload_not_sent(std::string_view job_id) {
  return CliError::general(
      fmt::format("Cannot upload local job {} result. Check its status before retrying.", job_id));
}
CliError upload_failed(std::string_view job_id, std::string_view status) {
  return CliError::general(fmt::format("Local job {} result upload failed: {}", job_id, status));
}

}  // namespace plotvane::cli::python_messages
