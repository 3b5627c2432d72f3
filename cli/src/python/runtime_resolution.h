// Finding and preparing the Python interpreter of a local run: the runtime profile the
// desktop application writes beside the installed tool, setup profiles shipped in
// resource folders or bootstrapped earlier, and the managed runtime's preparation with
// its progress lines on standard error and Ctrl-C as a cancellation.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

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

// Loads, prepares and leases the managed runtime of `config`, printing one progress line
// per phase change unless the runtime is ready already; Ctrl-C meanwhile cancels it.
// Afterwards an interrupt ends the tool with exit code 130.
CliResult<ReadyRuntime> ensure_python_runtime_ready(runtime::Config config);

// The tool's runtime data folder, or "Cannot locate the app's local data directory".
CliResult<std::filesystem::path> cli_runtime_data_dir();

}  // namespace plotvane::cli
