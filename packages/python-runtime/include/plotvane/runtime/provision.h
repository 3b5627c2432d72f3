// Provisioning the managed Python environment: one real venv per profile fingerprint
// under the data folder, built with uv under the cross-process setup lock and handed out
// with a shared lease that keeps it from being collected while it is used.
//
// Data folder (Config::data_dir):
//   setup.lock                    empty; only ever locked (exclusive, tried every 150 ms)
//   environments/<fingerprint>/   one environment:
//     ready.json                  {"fingerprint":"..."} once the build succeeded
//     .lease                      shared-locked by every user of the environment
//     project/                    copies of the profile's listed files
//     environment/                uv's venv; environment/bin/python is its interpreter
//   pythons/                      uv's interpreter store (cpython-* folders)
//   bootstraps/                   verified profile copies for the command-line tool
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "plotvane/platform/file_lock.h"
#include "plotvane/runtime/config.h"
#include "plotvane/runtime/runtime_error.h"
#include "plotvane/runtime/setup_step.h"

namespace plotvane::runtime {

// A shared lock on a bootstrapped profile copy's ".lease", held until the last holder of
// the reference lets it go.
using BootstrapLease = std::shared_ptr<const platform::FileLock>;

struct LoadedRuntime {
  Config config;
  Manifest manifest;
  BootstrapLease bootstrap_lease;  // null unless the profile lies under "bootstraps"
};

struct ReadyRuntime {
  // The shared lock on the environment's ".lease"; absent for a value that names only an
  // interpreter (the command-line tool makes such values for a plain interpreter).
  std::optional<platform::FileLock> environment_lease;
  std::filesystem::path interpreter_path;
  std::filesystem::path worker_path;  // empty when there is none
  BootstrapLease bootstrap_lease;
};

// dataDir / "environments" / fingerprint.
std::filesystem::path environment_dir(const LoadedRuntime& runtime);
// The environment folder's interpreter: "environment/bin/python".
std::filesystem::path environment_python(const std::filesystem::path& environment_folder);

// Takes the bootstrap lease when the profile lies under dataDir / "bootstraps" (waiting
// for it), then verifies the profile. Errors: the operating system's (io), or the
// verification's.
std::expected<LoadedRuntime, RuntimeError> load_runtime(Config config);

// Whether the environment for the profile is complete: "ready.json" names the
// fingerprint exactly, and the interpreter and worker script exist. Never fails, takes
// no lock.
bool is_runtime_ready(const LoadedRuntime& runtime);

// uv with the base arguments and its environment: this process's variables minus every
// UV_* other than UV_CACHE_DIR and minus VIRTUAL_ENV, PYTHONHOME and PYTHONPATH (exact,
// case-sensitive names), plus UV_PYTHON_INSTALL_DIR, UV_PROJECT_ENVIRONMENT,
// UV_HTTP_TIMEOUT=30 and UV_HTTP_RETRIES=2. The caller appends the subcommand.
StepCommand uv_command(const LoadedRuntime& runtime, const std::filesystem::path& project_dir);

// Writes `value` compactly to "<stem>.tmp-<pid>" beside `path`, flushes it, renames it
// over `path` and flushes the folder. Errors: the serialiser's (json) or the operating
// system's (io); `path` is then unchanged.
std::expected<void, RuntimeError> write_json_atomically(const std::filesystem::path& path,
                                                        const nlohmann::ordered_json& value);

// Builds the environment when it is not ready (under the setup lock, sending progress to
// `sink`), then leases it. Blocks the calling thread. Errors: cancelled ("Python setup
// was cancelled"), the setup steps' errors, or the operating system's (io).
std::expected<ReadyRuntime, RuntimeError> ensure_runtime(const LoadedRuntime& runtime,
                                                         const std::atomic<bool>& cancel,
                                                         const ProgressSink& sink);

// The command-line tool's own data folder: the local application-data folder, the maker's
// web-site host, "python". Error: no_data_dir, "Cannot locate the app's local data
// directory".
std::expected<std::filesystem::path, RuntimeError> default_runtime_data_dir();
// The maker's web-site host, a build setting shared with the command-line tool's service
// settings.
std::string_view site_host();

}  // namespace plotvane::runtime
