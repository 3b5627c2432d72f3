/*
 * Runs one Python job in a child interpreter and turns what comes back into a JSON response or a
 * CliError. Everything that can fail locally (work folder, package, payload text) is done before
 * the child is spawned; then the inputs are awaited, the payload is fed and the output is
 * collected. The way the child ended is judged first, then its standard output is parsed, and last
 * the exit status and the response's own success flag are weighed together.
 */
#include "python/python_worker.h"

#include "plotvane/platform/child_subreaper.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/sandbox.h"
#include "process/child_failure.h"
#include "process/child_io.h"
#include "process/work_folder.h"
#include "python/python_messages.h"
#include "python/worker_package.h"
#include "python/worker_package_cache.h"

namespace plotvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Prefers the worker's own explanation: {"result":{"error":"x"}} gives "Python job failed: x".
// When the response is no object, or has no string there, the standard error text is used instead.
CliError job_failure(const json& response, const std::string& stderr_text) {
  const json* result =
      response.is_object() && response.contains("result") ? &response["result"] : nullptr;
  if (result != nullptr && result->is_object()) {
    auto it = result->find("error");
    if (it != result->end() && it->is_string())
      return python_messages::job_failed(it->get<std::string>());
  }
  return python_messages::job_failed(stderr_text);
}

// Only a literal false in result.success counts as a failure. A missing flag, a non-boolean one or
// a response of another shape returns false here, which leaves the verdict to the exit status.
bool reports_failure(const json& response) {
  if (!response.is_object()) return false;
  auto result = response.find("result");
  if (result == response.end() || !result->is_object()) return false;
  auto success = result->find("success");
  return success != result->end() && success->is_boolean() && !success->get<bool>();
}

}  // namespace

std::optional<json> parse_worker_response(std::string_view text) {
  std::string_view trimmed = platform::utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto value = platform::json::parse_outside(trimmed);
  if (!value) return std::nullopt;
  return std::move(*value);
}

CliResult<json> run_python_worker(const json& payload, ReadyRuntime runtime,
                                  const std::optional<fs::path>& drawing_output,
                                  const std::optional<RebasePaths>& rebase,
                                  const WorkerLimits& limits, const PayloadInputs& inputs) {
  // A failure before the worker has its payload comes after the inputs' own.
  auto failed = [&](CliError error) -> CliResult<json> {
    // An empty std::function tests false, so a run without inputs reports its own error at once.
    // Each use of this helper returns, which keeps inputs() to one call per run.
    if (inputs) {
      if (auto ready = inputs(); !ready) return fail(std::move(ready).error());
    }
    return fail(std::move(error));
  };
  // Declared before the child, so it is destroyed after it: the child's working folder and package
  // stay in place for as long as the child object exists.
  auto folder = create_python_work_folder();
  if (!folder) return failed(std::move(folder).error());
  // The checked copy in the cache, else one written into the run's folder.
  fs::path package;
  if (auto cached = cached_worker_package(runtime)) {
    package = std::move(*cached);
  } else {
    package = folder->path();
    // The package goes into the root of the run's folder, so the names in it must not clash with
    // the "tmp" folder created next.
    for (const PackageFile& file : worker_package_files()) {
      auto written = write_new_file(package / file.name, file.bytes);
      if (!written) return failed(std::move(written).error());
    }
  }
  // The worker's own temporary files stay inside the run's folder, so removing the folder
  // removes them too, also after the worker was killed.
  const fs::path worker_tmp = folder->path() / "tmp";
  std::error_code ec;
  // create_directory returns false with no error code when the folder already exists, so EEXIST is
  // reported for that case.
  if (!fs::create_directory(worker_tmp, ec))
    return failed(CliError::io(ec.value() ? ec.value() : EEXIST));

  std::string input;
  try {
    // The strict handler throws on text that is not valid UTF-8. Doing this before the spawn means
    // that such a payload never starts an interpreter.
    input = payload.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return failed(CliError::json_from_exception_text(e.what()));
  }

  platform::ChildOptions options;
  options.program = runtime.interpreter_path.string();
  runtime::sandbox_child_environment(options);
  if (drawing_output)
    runtime::set_environment_variable(options, "PLOTVANE_PYTHON_DRAWING_OUTPUT",
                                      drawing_output->native());
  runtime::set_environment_variable(options, "PYTHONUNBUFFERED", "1");
  runtime::set_environment_variable(options, "PYTHONDONTWRITEBYTECODE", "1");
  runtime::set_environment_variable(options, "PYTHON_SANDBOX_DEV", "1");
  runtime::set_environment_variable(options, "TMPDIR", worker_tmp.native());
  // The worker's drawing updates serialise through files of their own folder variable.
  runtime::set_environment_variable(options, "PLOTVANE_SANDBOX_TMP", worker_tmp.native());
  // In isolated mode (-I) Python ignores the PYTHON* variables, so -B and -u repeat for this
  // interpreter what two of the variables above ask for. After -c, the package folder is
  // sys.argv[1] and the script sys.argv[2], the positions kWorkerBootstrap reads.
  options.args = {"-I",
                  "-B",
                  "-u",
                  "-c",
                  std::string(kWorkerBootstrap),
                  package.native(),
                  (package / "worker_main.py").native()};
  // These follow the package and script paths, so the flag is sys.argv[3] and the three drawings
  // are [4] to [6], in the order base, current, desired.
  if (rebase) {
    options.args.insert(options.args.end(), {"--rebase-local-drawing", rebase->base.native(),
                                             rebase->current.native(), rebase->desired.native()});
  }
  options.working_dir = folder->path();
  options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StreamMode::pipe;
  options.core_dumps = platform::CoreDumps::off;

  // What the job starts comes back to us even when it kills or stops its keeper.
  platform::ChildSubreaper subreaper;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return failed(python_messages::spawn_failed(child.error().message()));
  // Returns directly instead of through failed, which would call inputs() a second time. The group
  // is killed before the wait, since the worker has had no payload and might not end by itself;
  // the results of both calls are dropped in favour of the inputs' error.
  if (inputs) {
    if (auto ready = inputs(); !ready) {
      (void)child->kill_group();
      (void)child->wait();
      return fail(std::move(ready).error());
    }
  }

  ChildBounds bounds;
  bounds.timeout = limits.timeout;
  bounds.max_stdout_bytes = limits.max_stdout_bytes;
  bounds.stderr_tail_bytes = limits.stderr_tail_bytes;
  ChildOutcome outcome = feed_and_collect(*child, input, bounds);
  // Only a child that exited by itself goes on to have its output read; with the other endings,
  // even a complete response in the output is ignored.
  switch (outcome.end) {
    case ChildOutcome::End::exited:
      break;
    case ChildOutcome::End::timed_out:
      return fail(python_messages::worker_timed_out());
    case ChildOutcome::End::stdout_overflow:
      return fail(python_messages::output_too_large());
    case ChildOutcome::End::input_failed:
      return fail(CliError::io(outcome.os_error));
    case ChildOutcome::End::wait_failed:
      return fail(python_messages::execute_failed(
          platform::PlatformError::from_errno(outcome.os_error).message()));
    case ChildOutcome::End::keeper_killed:
      return fail(CliError::python(
          process_failure_message("Python sandbox", outcome.status, outcome.stderr_tail)));
  }

  std::string out_text = platform::utf8::decode_lossy(outcome.stdout_bytes);
  std::string err_text = platform::utf8::decode_lossy(outcome.stderr_tail);
  std::optional<json> response = parse_worker_response(out_text);
  const bool exited_ok = outcome.status.success();
  // Without a parsable response the exit status decides. A worker that prints hello and exits with
  // 0 succeeds, with "hello" under raw_stdout; the same output with exit code 1 is a failure.
  if (!response) {
    if (!exited_ok)
      return fail(CliError::python(
          process_failure_message("Python sandbox", outcome.status, outcome.stderr_tail)));
    return json{{"raw_stderr", std::move(err_text)}, {"raw_stdout", std::move(out_text)}};
  }
  // Both signs must be good: {"result":{"success":true}} with exit code 1 still fails, and as it
  // holds no error string the message carries the standard error text.
  if (!exited_ok || reports_failure(*response)) return fail(job_failure(*response, err_text));
  return std::move(*response);
}

}  // namespace plotvane::cli
