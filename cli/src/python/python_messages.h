// The failure texts of local Python execution and of service jobs run on this machine.
#pragma once

#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli::python_messages {

CliError setup_profile_missing();
CliError local_data_dir_unknown();
// The text views here and below are read only during the call, while the message is being
// formatted.
CliError spawn_failed(std::string_view os_text);
CliError execute_failed(std::string_view os_text);
CliError job_failed(std::string_view error_text);
CliError worker_timed_out();
CliError output_too_large();
CliError unexpected_output_path();
CliError invalid_update(std::string_view detail);
// A plain text rather than a CliError. It fits the detail of invalid_update, which then reads
// "Invalid drawing update: not a drawing document".
inline constexpr std::string_view kNotADocument = "not a drawing document";
CliError render_attempted_update();
CliError commit_failed(std::string_view os_text);
CliError missing_job_id();
CliError missing_upload_url();
CliError missing_drawing_url();
CliError missing_sql_drawing_url();
CliError missing_external_file_url();
CliError payload_mismatch();
// The job id comes first in both upload errors; swapping it with status in upload_failed would
// still compile.
CliError upload_not_sent(std::string_view job_id);
CliError upload_failed(std::string_view job_id, std::string_view status);

}  // namespace plotvane::cli::python_messages
