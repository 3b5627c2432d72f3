// The front end's Python jobs: the worker of the managed runtime run on a payload with a
// time limit, cancelled by key, and the job's output folder made and removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "errors/desktop_error.h"
#include "ipc/call.h"
#include "jobs/job_folder.h"
#include "jobs/job_process.h"
#include "jobs/native_jobs.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kRuntimeNeedsSetup =
    "Local Python tools need setup. Choose Prepare Python tools in Plotvane.";
inline constexpr std::string_view kInvalidPythonJobId = "Invalid Python job id";
inline constexpr std::uint64_t kDefaultJobSeconds = 900;

struct PythonJobRequest {
  std::string payload;
  std::optional<std::uint64_t> timeout_seconds;
  std::string job_id;
};

struct PythonJobResult {
  bool success = false;
  std::optional<std::string> result;
  std::optional<std::string> error;
};

// {"success":..,"result":..,"error":..}, absent members left out.
std::string python_job_result_json(const PythonJobResult& result);
// What a finished worker process means for the front end.
PythonJobResult python_job_result(const JobProcessOutput& output);

// <app data>/python-jobs/<window label>/<job id>; nothing is created.
Result<std::filesystem::path> python_job_dir(const shell::App& app, std::string_view window_label,
                                             std::string_view job_id);

// The worker process of a job, before the runner adds priority and thread caps.
platform::ChildOptions python_worker_command(const std::filesystem::path& interpreter,
                                             const std::filesystem::path& worker_script,
                                             const std::filesystem::path& output_dir);

// One job on the blocking pool; the guard is released when it returns.
Result<PythonJobResult> run_python_job(const shell::App& app, const std::string& window_label,
                                       const PythonJobRequest& request, NativeJobGuard guard);

Result<PythonJobResult> execute_python_job(const shell::App& app, const std::string& window_label,
                                           const PythonJobRequest& request);
void cancel_python_job(const std::string& window_label, const std::string& job_id);
Result<std::string> prepare_python_outputs(const shell::App& app, const std::string& window_label,
                                           const std::string& job_id);
Result<void> dispose_python_outputs(const shell::App& app, const std::string& window_label,
                                    const std::string& job_id);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

Outcome execute_python_job(const shell::App& app, const shell::Window& window,
                           const PythonJobRequest& request);
void cancel_python_job(const shell::Window& window, const std::string& job_id);
Outcome prepare_python_outputs(const shell::App& app, const shell::Window& window,
                               const std::string& job_id);
Result<void> dispose_python_outputs(const shell::App& app, const shell::Window& window,
                                    const std::string& job_id);

}  // namespace plotvane::app::commands

template <>
struct plotvane::platform::json::Record<plotvane::app::PythonJobRequest> {
  static constexpr std::string_view name = "PythonJobRequest";
  static constexpr auto fields =
      std::tuple{field("payload", &plotvane::app::PythonJobRequest::payload),
                 field("timeout_seconds", &plotvane::app::PythonJobRequest::timeout_seconds),
                 field("job_id", &plotvane::app::PythonJobRequest::job_id)};
};
