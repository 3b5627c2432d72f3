// Finding and preparing the Python interpreter of a local run: the runtime profile the
// desktop application writes beside the installed tool, setup profiles shipped in
// resource folders or bootstrapped earlier, and the managed runtime's preparation with
// its progress lines on standard error and Ctrl-C as a cancellation.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "errors/cli_error.h"
#include "plotvane/runtime/config.h"
#include "plotvane/runtime/provision.h"

namespace plotvane::cli {

using ReadyRuntime = runtime::ReadyRuntime;

// The accepted "python-runtime.json" beside the running executable (schemaVersion the
// integer 2 or 3), or nothing.
std::optional<nlohmann::json> read_runtime_profile();
// Whether read_runtime_profile finds a profile.
bool has_runtime_profile();

// Tests of code that runs in-process stand a folder of their own in for the running
// executable's (where the runtime profile and shipped setup profiles are looked for);
// nullopt restores the real one.
void set_executable_dir_for_tests(std::optional<std::filesystem::path> folder);

// Finds and, for a managed runtime, prepares the interpreter of one Python run.
CliResult<ReadyRuntime> resolve_python_runtime();

// One resolution shared by the Python runs of one command that may overlap (the model
// previews of a render, two at a time): the first run that asks resolves, runs asking
// meanwhile wait for it, and every run gets the same outcome, an error included. Loading
// a managed runtime verifies its whole setup profile, so resolving once per run would
// repeat that work, one thread at a time. The leases stay in this value until it is
// destroyed: it must outlive every run started with its interpreter.
class SharedPythonRuntime {
 public:
  using Resolver = std::function<CliResult<ReadyRuntime>()>;
  // `resolve` stands in for resolve_python_runtime in tests.
  explicit SharedPythonRuntime(Resolver resolve = resolve_python_runtime);

  // The interpreter (a value without leases: they stay here), or the resolution's error.
  CliResult<ReadyRuntime> interpreter();

 private:
  Resolver resolve_;
  std::mutex mutex_;
  std::optional<CliResult<ReadyRuntime>> outcome_;
};

// Loads, prepares and leases the managed runtime of `config`, printing one progress line
// per phase change unless the runtime is ready already; Ctrl-C meanwhile cancels it.
// Afterwards an interrupt ends the tool with exit code 130.
CliResult<ReadyRuntime> ensure_python_runtime_ready(runtime::Config config);

// The tool's runtime data folder, or "Cannot locate the app's local data directory".
CliResult<std::filesystem::path> cli_runtime_data_dir();

}  // namespace plotvane::cli
