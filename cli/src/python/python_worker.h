// One run of the embedded worker package in a fresh interpreter: the package from its
// checked copy in the cache (else written into the run's new temporary folder, which also
// holds the run's own temporary files and is its working folder), the payload on standard
// input, both output streams drained together, and the decision between the worker's
// response and a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "python/runtime_resolution.h"

namespace plotvane::cli {

// The worker's rebase shape: the job's snapshot, the drawing as it is now, the job's result.
struct RebasePaths {
  std::filesystem::path base;
  std::filesystem::path current;
  std::filesystem::path desired;
};

// Bounds of one run. The worker stops itself after its own limit (870 s); the tool
// stops the worker's group only when that failed, `timeout` after the start.
struct WorkerLimits {
  std::chrono::milliseconds timeout{std::chrono::seconds(870 + 30)};
  std::uint64_t max_stdout_bytes = 2147483648ull;
  std::size_t stderr_tail_bytes = 1048576;
};

// Runs the worker script as the main module, with the package first on the search path and
// the script's path in argv[0], as runpy.run_path would; runpy itself (with pkgutil, typing
// and re) costs about a third of the interpreter's own start.
inline constexpr std::string_view kWorkerBootstrap =
    "import sys; sys.path.insert(0, sys.argv[1]); p = sys.argv[0] = sys.argv[2]; "
    "m = sys.modules['__main__'] = type(sys)('__main__'); m.__file__ = p; "
    "exec(compile(open(p, 'rb').read(), p, 'exec'), m.__dict__)";

// What the payload names that is still being made while the worker starts (the job's
// base): waits for it. Its error is the run's, before any other the run meets.
using PayloadInputs = std::function<CliResult<void>()>;

// Runs the worker with `payload` under `runtime`'s interpreter (its leases are released
// when the run ends). Returns the worker's response. With `inputs`, the worker is started
// first and given its payload once `inputs` are ready, so that no job code runs before;
// when they fail, the worker is stopped.
CliResult<nlohmann::json> run_python_worker(
    const nlohmann::json& payload, ReadyRuntime runtime,
    const std::optional<std::filesystem::path>& drawing_output = std::nullopt,
    const std::optional<RebasePaths>& rebase = std::nullopt, const WorkerLimits& limits = {},
    const PayloadInputs& inputs = {});

// The worker's response in its standard output: one JSON value with nothing but white
// space around it, read through the one entry for outside JSON (so a hostile nesting depth
// is refused); nothing for any other text.
std::optional<nlohmann::json> parse_worker_response(std::string_view text);

}  // namespace plotvane::cli
