// The printers of run-python, and the check of a finished remote Python job.
#pragma once

#include <nlohmann/json.hpp>

#include "errors/cli_error.h"
#include "output/output_mode.h"

namespace plotvane::cli {

// A local run's response: JSON and raw as every printer; human mode writes the job's
// standard output and standard error as collected, then the saved-drawing line.
void print_python_result(OutputMode mode, const nlohmann::json& value);
// The same for a remote job record, without the saved-drawing line.
void print_python_job_output(OutputMode mode, const nlohmann::json& record);

// A finished job failed: status "failed", "expired" or "cancelled", or result.success false.
bool python_job_failed(const nlohmann::json& record);
// General: the record's error, else its result's error, else "Python execution failed".
CliError python_job_error(const nlohmann::json& record);

}  // namespace plotvane::cli
