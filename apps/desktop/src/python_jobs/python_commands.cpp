/*
 * Runs the managed runtime's worker as one process per job and turns its output into a result. A
 * job is registered under its window label and job id, then moved to the blocking pool, where the
 * runtime is leased, the output folder made and the worker run with the payload. Cancelling goes
 * through the same registry with the same pair, so it needs no handle to the job. The output
 * folder's path is derived from that pair too, which lets separate calls make it beforehand or
 * remove it later.
 */
#include "python_jobs/python_commands.h"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "errors/from_layers.h"
#include "file_scope/fs_paths.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/provision.h"
#include "plotvane/runtime/sandbox.h"
#include "python_jobs/runtime_setup.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// Runs the worker script as the main module with its folder first on the search path.
constexpr std::string_view kWorkerBootstrap =
    "import runpy, sys; sys.path.insert(0, sys.argv[1]); runpy.run_path(sys.argv[2], "
    "run_name='__main__')";

}  // namespace

std::string python_job_result_json(const PythonJobResult& result) {
  // The ordered type keeps the members in the order they are added here; the plain json type would
  // sort them by name.
  nlohmann::ordered_json out;
  out["success"] = result.success;
  if (result.result) out["result"] = *result.result;
  if (result.error) out["error"] = *result.error;
  // dump throws on invalid UTF-8; texts from python_job_result have been through the lossy decoder
  // first.
  return out.dump();
}

// The exit code alone decides success. Exit 0 with a warning on stderr gives success true, stdout
// as the result and the warning as the error, so a reader must test success and not whether an
// error is present.
PythonJobResult python_job_result(const JobProcessOutput& output) {
  std::string out = platform::utf8::decode_lossy(output.stdout_bytes);
  std::string err = platform::utf8::decode_lossy(output.stderr_bytes);
  PythonJobResult result;
  if (output.exit_code == 0) {
    result.success = true;
    if (!platform::utf8::is_blank(err)) result.error = std::move(err);
    result.result = std::move(out);
    return result;
  }
  result.success = false;
  // The error text is stderr, else stdout, else a sentence with the code: exit 3 with both streams
  // blank gives "Python process exited with error code: 3".
  if (!platform::utf8::is_blank(err)) {
    result.error = std::move(err);
  } else if (!platform::utf8::is_blank(out)) {
    result.error = std::move(out);
  } else {
    result.error = "Python process exited with error code: " + std::to_string(output.exit_code);
  }
  return result;
}

Result<fs::path> python_job_dir(const shell::App& app, std::string_view window_label,
                                std::string_view job_id) {
  return job_folder(app, {"python-jobs", kInvalidPythonJobId}, window_label, job_id);
}

platform::ChildOptions python_worker_command(const fs::path& interpreter,
                                             const fs::path& worker_script,
                                             const fs::path& output_dir) {
  const fs::path worker_dir = worker_script.parent_path();
  platform::ChildOptions command;
  command.program = interpreter.string();
  // -I makes Python ignore PYTHON* variables and keeps the script's folder off the search path,
  // which is why the bootstrap adds that folder itself. With -c, sys.argv[0] is "-c", so the
  // worker's folder is argv[1] and the script argv[2]; the order of the last two arguments must
  // match the bootstrap.
  command.args = {"-I",
                  "-B",
                  "-u",
                  "-c",
                  std::string(kWorkerBootstrap),
                  worker_dir.string(),
                  worker_script.string()};
  command.working_dir = worker_dir;
  runtime::sandbox_child_environment(command);
  // Under -I the interpreter itself ignores this variable and the next; -u and -B above have the
  // effect for the worker, while the variables remain readable in its environment.
  runtime::set_environment_variable(command, "PYTHONUNBUFFERED", "1");
  runtime::set_environment_variable(command, "PYTHONDONTWRITEBYTECODE", "1");
  runtime::set_environment_variable(command, "PYTHON_SANDBOX_DEV", "1");
  runtime::set_environment_variable(command, "PLOTVANE_PYTHON_OUTPUT_DIR", output_dir.string());
  // Stdout and stderr are piped because python_job_result builds the result from their bytes.
  command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::StreamMode::pipe;
  return command;
}

// The guard is taken by value, so its lifetime ends with this call on every path, early errors
// included.
Result<PythonJobResult> run_python_job(const shell::App& app, const std::string& window_label,
                                       const PythonJobRequest& request, NativeJobGuard guard) {
  auto config = locate_setup_profile(app);
  if (!config) return fail_with(config.error());
  auto loaded = runtime::load_runtime(*config);
  if (!loaded) return fail_with(loaded.error());
  // Checked before ensure_runtime, so a job on an unprepared runtime ends with the setup message
  // instead of starting to build the environment.
  if (!runtime::is_runtime_ready(*loaded))
    return fail(DesktopError::failed(std::string(kRuntimeNeedsSetup)));
  // Never set: a job does not build the environment, it only leases it.
  const std::atomic<bool> never_cancelled{false};
  // Holds the environment's lease until the job has ended.
  auto ready = runtime::ensure_runtime(*loaded, never_cancelled, {});
  if (!ready) return fail_with(ready.error());

  auto folder = python_job_dir(app, window_label, request.job_id);
  if (!folder) return fail_with(folder.error());
  // The folder is made before the worker starts, because the worker is given its path in
  // PLOTVANE_PYTHON_OUTPUT_DIR.
  if (auto made = make_job_folder(*folder); !made) return fail_with(made.error());

  auto command = python_worker_command(ready->interpreter_path, ready->worker_path, *folder);
  // A request without a time limit gets 900 seconds, which is 15 minutes.
  auto output = run_job_process(guard, std::move(command), request.payload,
                                request.timeout_seconds.value_or(kDefaultJobSeconds));
  if (!output) return fail_with(output.error());
  return python_job_result(*output);
}

Result<PythonJobResult> execute_python_job(const shell::App& app, const std::string& window_label,
                                           const PythonJobRequest& request) {
  // Registered before the task is spawned, so a cancel that comes while the job still waits for a
  // pool thread finds it in the registry. If registration is refused, nothing is spawned.
  auto guard = native_job_registry().begin(window_label, request.job_id);
  if (!guard) return fail_with(guard.error());
  // Shared so the job can own it; a job dropped unrun releases it all the same.
  auto owned = std::make_shared<NativeJobGuard>(std::move(*guard));
  // The caller blocks here until the job ends; joined folds a failure of the pool task and the
  // job's own error into one result.
  return joined(app.blocking_pool()
                    .spawn([app, window_label, request, owned] {
                      return run_python_job(app, window_label, request, std::move(*owned));
                    })
                    .wait());
}

void cancel_python_job(const std::string& window_label, const std::string& job_id) {
  native_job_registry().cancel(window_label, job_id);
}

Result<std::string> prepare_python_outputs(const shell::App& app, const std::string& window_label,
                                           const std::string& job_id) {
  auto folder = python_job_dir(app, window_label, job_id);
  if (!folder) return fail_with(folder.error());
  // run_python_job makes the same folder for the same label and id, so the front end can place
  // files there before the job starts.
  if (auto made = make_job_folder(*folder); !made) return fail_with(made.error());
  return path_text(*folder);
}

Result<void> dispose_python_outputs(const shell::App& app, const std::string& window_label,
                                    const std::string& job_id) {
  // The path is derived again from label and id, so the caller names a job and never passes a path
  // to delete.
  auto folder = python_job_dir(app, window_label, job_id);
  if (!folder) return fail_with(folder.error());
  return remove_job_folder(*folder);
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

Outcome execute_python_job(const shell::App& app, const shell::Window& window,
                           const PythonJobRequest& request) {
  // The app:: prefix selects the function that takes a label; the bare name would find the command
  // itself first.
  auto result = app::execute_python_job(app, window.label(), request);
  if (!result) return fail_with(result.error());
  return JsonAnswer{python_job_result_json(*result)};
}

void cancel_python_job(const shell::Window& window, const std::string& job_id) {
  app::cancel_python_job(window.label(), job_id);
}

Outcome prepare_python_outputs(const shell::App& app, const shell::Window& window,
                               const std::string& job_id) {
  return text_answer(app::prepare_python_outputs(app, window.label(), job_id));
}

Result<void> dispose_python_outputs(const shell::App& app, const shell::Window& window,
                                    const std::string& job_id) {
  return app::dispose_python_outputs(app, window.label(), job_id);
}

}  // namespace plotvane::app::commands
