// Finding, building and leasing the managed environment.
#include "plotvane/runtime/provision.h"

#include <system_error>
#include <thread>

#include "file_copy.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/constants.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/tree.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/collect.h"
#include "plotvane/runtime/messages.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/runtime/sandbox.h"

namespace plotvane::runtime {

namespace fs = std::filesystem;
namespace json = plotvane::platform::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kLockPoll = 150ms;

std::unexpected<RuntimeError> os_error(const std::error_code& ec) {
  return std::unexpected(RuntimeError::os(ec.value()));
}

std::unexpected<RuntimeError> cancelled() {
  return std::unexpected(RuntimeError::cancelled(std::string(messages::kCancelled)));
}

// Links are followed, and a path whose status cannot be read counts as not existing.
bool is_existing_non_directory(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// A folder that already exists is not an error, so repeated setup runs can call this freely.
std::expected<void, RuntimeError> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return os_error(ec);
  return {};
}

// Whether the name is one uv must not inherit.
bool is_stripped_for_uv(std::string_view name) {
  // UV_CACHE_DIR is the one UV_ variable that stays; a name such as UV_INDEX_URL is dropped. Names
  // of one or two bytes, or with invalid UTF-8, are kept.
  if (!platform::utf8::is_valid(name) || name.size() <= 2) return false;
  if (name.starts_with("UV_")) return name != "UV_CACHE_DIR";
  return name == "VIRTUAL_ENV" || name == "PYTHONHOME" || name == "PYTHONPATH";
}

std::vector<std::string> environment_without(bool (*drop)(std::string_view)) {
  std::vector<std::string> out;
  for (std::string& entry : platform::current_environment()) {
    // `drop` sees only the text before the first '='. An entry without '=' is passed whole,
    // because substr accepts npos as a length.
    if (!drop(std::string_view(entry).substr(0, entry.find('=')))) out.push_back(std::move(entry));
  }
  return out;
}

// Runs the copied check script with the new environment's own interpreter, so the result speaks
// for the files and packages that were just installed.
StepCommand validation_command(const LoadedRuntime& runtime, const fs::path& environment,
                               const fs::path& project) {
  StepCommand command;
  command.program = environment_python(environment).string();
  command.args = {"-I",
                  "-B",
                  (project / "verify-python-sandbox.py").string(),
                  (project / "pyproject.toml").string(),
                  (project / "worker/worker_main.py").string(),
                  std::to_string(runtime.manifest.expected_schema)};
  command.environment = environment_without(
      [](std::string_view name) { return name == "PYTHONHOME" || name == "PYTHONPATH"; });
  // "-I" makes Python ignore PYTHON* variables, so "-B" covers this process; the variable is for
  // Python processes it may start without those flags.
  set_environment_variable(command, "PYTHONDONTWRITEBYTECODE", "1");
  return command;
}

// Copies the listed files into the project folder, keeping their permission bits.
std::expected<void, RuntimeError> copy_project(const LoadedRuntime& runtime,
                                               const fs::path& project) {
  // Joining the keys is allowed here because load_runtime accepts a manifest only after
  // verify_setup_profile has checked each key to be a plain relative path or equal to the checked
  // executable.
  for (const auto& [key, digest] : runtime.manifest.files) {
    auto r = detail::copy_replacing(join_manifest_path(runtime.config.resource_dir, key),
                                    join_manifest_path(project, key));
    if (!r) return r;
  }
  return {};
}

// The setup lock, tried every 150 ms. "checking" goes out once the lock file could be
// opened; "waiting" at each attempt that finds the lock held.
std::expected<platform::FileLock, RuntimeError> take_setup_lock(const fs::path& data_dir,
                                                                const std::atomic<bool>& cancel,
                                                                const ProgressSink& sink) {
  // Returns with the lock, a cancellation or another lock error. `cancel` is read only after a
  // failed attempt, so a lock that was obtained is returned even if cancellation was requested;
  // ensure_runtime checks again.
  const fs::path path = data_dir / "setup.lock";
  bool announced = false;
  for (;;) {
    auto lock = platform::FileLock::acquire(path, platform::LockKind::exclusive,
                                            platform::LockWait::try_once);
    // A held lock also proves that the lock file could be opened. Other errors return below
    // without announcing anything.
    if (lock || lock.error().is_would_block()) {
      if (!announced && sink) sink(setup_progress("checking", 0));
      announced = true;
    }
    if (lock) return std::move(*lock);
    if (!lock.error().is_would_block()) return std::unexpected(RuntimeError::of(lock.error()));
    if (sink) sink(setup_progress("waiting", 0));
    // Checked before the sleep, so a request made during a sleep is seen after at most one more
    // attempt.
    if (cancel.load()) return cancelled();
    std::this_thread::sleep_for(kLockPoll);
  }
}

// Must run under the setup lock. ready.json is removed first and written last, so a build that
// fails, is cancelled or dies midway leaves no marker, and the next ensure_runtime call builds
// again.
std::expected<void, RuntimeError> build_environment(const LoadedRuntime& runtime,
                                                    const fs::path& environment,
                                                    const std::atomic<bool>& cancel,
                                                    const ProgressSink& sink) {
  std::error_code ec;
  fs::path ready = environment / "ready.json";
  // The link itself is examined, so a dangling link named ready.json is found and removed too.
  if (fs::exists(fs::symlink_status(ready, ec))) {
    // A false result without an error code means that the file was already gone, which is as good
    // as removing it.
    if (!fs::remove(ready, ec) && ec) return os_error(ec);
  }
  // uv_command takes the parent of this folder to place the virtual environment, so it must stay
  // directly below `environment`.
  fs::path project = environment / "project";
  if (auto r = create_folders(project); !r) return r;
  if (auto r = copy_project(runtime, project); !r) return r;

  const Manifest& m = runtime.manifest;
  if (sink) sink(setup_progress("python", 0));
  // The interpreter goes to the shared "pythons" folder set by uv_command, outside this
  // environment.
  StepCommand install = uv_command(runtime, project);
  install.args.insert(install.args.end(),
                      {"python", "install", m.python_version, "--no-bin", "--no-registry"});
  if (auto r = run_setup_step(std::move(install), cancel, {}, sink); !r) return r;

  if (sink) sink(setup_progress("dependencies", 1));
  StepCommand sync = uv_command(runtime, project);
  sync.args.push_back("sync");
  if (m.python_platform)
    sync.args.insert(sync.args.end(), {"--python-platform", *m.python_platform});
  // "--locked" makes uv fail when the lock file does not match the project instead of updating it,
  // and "--no-build" makes it refuse packages that would need building from source.
  sync.args.insert(sync.args.end(), {"--locked", "--no-dev", "--no-install-project", "--no-build",
                                     "--managed-python", "--python", m.python_version, "--project",
                                     project.string()});
  if (auto r = run_setup_step(std::move(sync), cancel, dependency_progress, sink); !r) return r;

  if (sink) sink(setup_progress("validating", 2));
  if (auto r = run_setup_step(validation_command(runtime, environment, project), cancel,
                              parse_setup_progress_line, sink);
      !r) {
    return r;
  }

  // The last point where cancelling has an effect: once the marker is written, the environment
  // counts as ready.
  if (cancel.load()) return cancelled();
  if (auto r = write_json_atomically(ready, {{"fingerprint", m.fingerprint}}); !r) return r;
  // Comes after the marker, so a failed build never reaches the collection of other environments.
  collect_stale_environments(runtime.config.data_dir, environment);
  return {};
}

}  // namespace

// Each fingerprint has its own folder, so a changed profile is built beside the old environment
// and not over it.
fs::path environment_dir(const LoadedRuntime& runtime) {
  return runtime.config.data_dir / "environments" / runtime.manifest.fingerprint;
}

// The "environment" component must match the UV_PROJECT_ENVIRONMENT value in uv_command, or uv
// would install where nobody looks.
fs::path environment_python(const fs::path& environment_folder) {
  return environment_folder / "environment" /
         std::string(platform::constants::kVirtualEnvInterpreter);
}

std::expected<LoadedRuntime, RuntimeError> load_runtime(Config config) {
  LoadedRuntime out;
  // Only profiles below "bootstraps" are leased; for others bootstrap_lease stays null. The shared
  // lock is taken before verification, so the collector, which needs that lease exclusively,
  // cannot remove the profile while it is being hashed.
  if (platform::has_path_prefix(config.resource_dir, config.data_dir / "bootstraps")) {
    auto lease = platform::FileLock::acquire(config.resource_dir / ".lease",
                                             platform::LockKind::shared, platform::LockWait::wait);
    if (!lease) return std::unexpected(RuntimeError::of(lease.error()));
    out.bootstrap_lease = std::make_shared<const platform::FileLock>(std::move(*lease));
  }
  auto manifest = verify_setup_profile(config.resource_dir);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // `config` may be moved only now, since the lease and the verification above still read it.
  out.config = std::move(config);
  out.manifest = std::move(*manifest);
  return out;
}

// Every failure, from a missing or malformed marker to a different fingerprint, gives false and so
// leads to a rebuild, not an error. The interpreter and worker are only checked to exist; their
// contents are not hashed again.
bool is_runtime_ready(const LoadedRuntime& runtime) {
  const fs::path environment = environment_dir(runtime);
  auto text = platform::read_whole_file(environment / "ready.json");
  if (!text) return false;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return false;
  auto fingerprint = value->find("fingerprint");
  if (fingerprint == value->end() || !fingerprint->is_string() ||
      fingerprint->get_ref<const std::string&>() != runtime.manifest.fingerprint) {
    return false;
  }
  return is_existing_non_directory(environment_python(environment)) &&
         is_existing_non_directory(environment / "project" / "worker" / "worker_main.py");
}

// Gives the common start of a uv call; the caller appends the subcommand and its arguments.
// `project_dir` must be the "project" folder of an environment: for E/project the virtual
// environment becomes E/environment.
StepCommand uv_command(const LoadedRuntime& runtime, const fs::path& project_dir) {
  StepCommand command;
  command.program =
      join_manifest_path(runtime.config.resource_dir, runtime.manifest.executable).string();
  command.args = {"--no-config", "--no-progress", "--color", "never"};
  // Inherited UV_ settings are stripped before the fixed ones are added, so the user's shell
  // cannot redirect the install folders.
  command.environment = environment_without(is_stripped_for_uv);
  set_environment_variable(command, "UV_PYTHON_INSTALL_DIR",
                           (runtime.config.data_dir / "pythons").string());
  set_environment_variable(command, "UV_PROJECT_ENVIRONMENT",
                           (project_dir.parent_path() / "environment").string());
  set_environment_variable(command, "UV_HTTP_TIMEOUT", "30");
  set_environment_variable(command, "UV_HTTP_RETRIES", "2");
  return command;
}

// Writes a temporary file beside the target and then replaces the target, so a reader sees either
// the old content or the complete new one.
std::expected<void, RuntimeError> write_json_atomically(const fs::path& path,
                                                        const nlohmann::ordered_json& value) {
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8. Serializing first means such a failure
    // leaves the disk untouched.
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(RuntimeError::json(e.what()));
  }
  fs::path temp = path;
  // The last extension is replaced, not extended: with process id 42, "ready.json" gives
  // "ready.tmp-42" in the same folder.
  temp.replace_extension("tmp-" + std::to_string(platform::current_process_id()));
  // A file of this name can only be left by a dead process that had our pid.
  std::error_code ignored;
  fs::remove(temp, ignored);
  auto writer = platform::AtomicFileWriter::create_at(path, temp);
  if (!writer) return std::unexpected(RuntimeError::of(writer.error()));
  if (auto r = writer->write(text); !r) return std::unexpected(RuntimeError::of(r.error()));
  // The content must be flushed before the replacement, or a crash could leave the final name on
  // incomplete data.
  if (auto r = writer->sync(); !r) return std::unexpected(RuntimeError::of(r.error()));
  if (auto r = writer->commit_replace(); !r) return std::unexpected(RuntimeError::of(r.error()));
  return {};
}

// Creates the data folder, waits for the setup lock, builds if needed and returns paths together
// with the leases that keep them in place. The data folder must come first because the lock file
// lies in it.
std::expected<ReadyRuntime, RuntimeError> ensure_runtime(const LoadedRuntime& runtime,
                                                         const std::atomic<bool>& cancel,
                                                         const ProgressSink& sink) {
  const fs::path& data_dir = runtime.config.data_dir;
  if (auto r = create_folders(data_dir); !r) return std::unexpected(r.error());
  auto setup_lock = take_setup_lock(data_dir, cancel, sink);
  if (!setup_lock) return std::unexpected(std::move(setup_lock.error()));
  // From here to the return the setup lock is held; it is released when `setup_lock`
  // goes out of scope, after the lease below is taken.
  if (cancel.load()) return cancelled();

  const fs::path environment = environment_dir(runtime);
  if (auto r = create_folders(environment); !r) return std::unexpected(r.error());
  // Asked only under the lock: a process that waited while another one built the same environment
  // finds it ready and skips the build.
  if (!is_runtime_ready(runtime)) {
    if (auto r = build_environment(runtime, environment, cancel, sink); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // Taken while the setup lock is still held, so a build in another process, which needs that
  // lock, cannot start its collection between the readiness check and this lease.
  auto lease = platform::FileLock::acquire(environment / ".lease", platform::LockKind::shared,
                                           platform::LockWait::wait);
  if (!lease) return std::unexpected(RuntimeError::of(lease.error()));
  if (sink) sink(setup_progress("ready", 3));
  ReadyRuntime ready;
  // The lease moves into the result, so the caller must keep the ReadyRuntime for as long as it
  // uses the paths.
  ready.environment_lease = std::move(*lease);
  ready.interpreter_path = environment_python(environment);
  ready.worker_path = environment / "project" / "worker" / "worker_main.py";
  ready.bootstrap_lease = runtime.bootstrap_lease;
  return ready;
}

std::expected<fs::path, RuntimeError> default_runtime_data_dir() {
  auto local = platform::local_app_data_dir();
  if (!local)
    return std::unexpected(RuntimeError::no_data_dir(std::string(messages::kNoLocalDataDir)));
  // The host name is a path component, so builds with different hosts keep separate data folders.
  return *local / std::string(site_host()) / "python";
}

std::string_view site_host() {
  return PLOTVANE_SITE_HOST;
}

}  // namespace plotvane::runtime
