/*
 * Finds the setup profile shipped with the app, prepares the Python environment from it on the
 * blocking pool and reports the progress. Two atomic flags steer this: running admits one
 * preparation at a time, and cancelled is handed to the runtime while it works. Each progress
 * report is stored under a lock as the last status and then emitted. That stored status answers
 * callers who ask for a preparation while one is running, or for the status while the environment
 * is not ready.
 */
#include "python_jobs/runtime_setup.h"

#include <array>
#include <utility>
#include <vector>

#include "errors/from_layers.h"
#include "ipc/messages.h"
#include "plotvane/platform/files.h"
#include "plotvane/runtime/provision.h"
#include "state/managed_states.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

RuntimeStatus to_status(const runtime::SetupProgress& p) {
  RuntimeStatus s;
  s.phase = p.phase;
  s.completed_steps = p.completed_steps;
  s.completed_checks = p.completed_checks;
  s.total_checks = p.total_checks;
  s.detail = p.detail;
  s.error = p.error;
  return s;
}

runtime::SetupProgress to_progress(const RuntimeStatus& s) {
  runtime::SetupProgress p;
  p.phase = s.phase;
  p.completed_steps = s.completed_steps;
  // The stored counts are narrowed to 32 bits; counts that to_status put there came from a
  // SetupProgress and fit.
  if (s.completed_checks) p.completed_checks = static_cast<std::uint32_t>(*s.completed_checks);
  if (s.total_checks) p.total_checks = static_cast<std::uint32_t>(*s.total_checks);
  p.detail = s.detail;
  p.error = s.error;
  return p;
}

// The flags live in their own managed state, made on first use; the first caller's
// object wins when two race.
std::shared_ptr<RuntimePreparationFlags> flags_of(const shell::App& app) {
  if (auto flags = app.state<RuntimePreparationFlags>()) return flags;
  app.manage(std::make_shared<RuntimePreparationFlags>());
  return app.state<RuntimePreparationFlags>();
}

Result<runtime::SetupProgress> read_last_status(const shell::App& app) {
  auto setup = app.state<PythonRuntimeSetup>();
  if (!setup) return fail(DesktopError::failed(messages::state_not_managed("PythonRuntimeSetup")));
  auto guard = setup->mutex.lock();
  if (guard.broken()) return fail(DesktopError::failed(std::string(kPoisonedLock)));
  return to_progress(setup->last_status);
}

// The cancelled flag picks the phase, whatever the error was, and the error's message is kept in
// both cases.
runtime::SetupProgress final_failure(const RuntimePreparationFlags& flags, std::string message) {
  runtime::SetupProgress out =
      runtime::setup_progress(flags.cancelled.load() ? "cancelled" : "error", 0);
  out.error = std::move(message);
  return out;
}

}  // namespace

std::optional<fs::path> dir_has_manifest(const fs::path& folder) {
  auto st = platform::file_status(folder / "manifest.json");
  if (!st || st->kind != platform::FileKind::regular) return std::nullopt;
  return folder;
}

std::optional<fs::path> find_profile_dir(std::span<const fs::path> candidates) {
  // The first match ends the search, so the order of the candidates is their priority.
  for (const fs::path& candidate : candidates) {
    if (auto found = dir_has_manifest(candidate / "x86_64")) return found;
    if (auto found = dir_has_manifest(candidate)) return found;
  }
  return std::nullopt;
}

Result<runtime::Config> locate_setup_profile(const shell::App& app) {
  std::vector<fs::path> candidates;
  // A missing resource folder is not reported as such: the list stays empty and the search below
  // ends in kProfileMissing.
  if (auto resources = app.path().resource_dir())
    candidates.push_back(*resources / "python-runtime");
  auto profile = find_profile_dir(candidates);
  if (!profile) return fail(DesktopError::failed(std::string(kProfileMissing)));
  auto data = app.path().app_local_data_dir();
  if (!data) return fail_with(data.error());
  return runtime::Config{*profile, *data / "python"};
}

void publish_setup_progress(const shell::App& app, const runtime::SetupProgress& progress) {
  // The status is stored before the event goes out, so a listener that asks at once reads this
  // status or a newer one. The lock ends with this block and is not held while emitting. The event
  // is sent even when the status could not be stored.
  if (auto setup = app.state<PythonRuntimeSetup>()) {
    auto guard = setup->mutex.lock();
    if (!guard.broken()) setup->last_status = to_status(progress);
  }
  (void)app.emit(std::string(kRuntimeProgressEvent), runtime::setup_progress_json(progress));
}

namespace {

// Locates, verifies and provisions; the loaded runtime is released before this returns.
Result<runtime::ReadyRuntime> run_preparation(const shell::App& app,
                                              RuntimePreparationFlags& flags) {
  auto config = locate_setup_profile(app);
  if (!config) return fail_with(config.error());
  auto loaded = runtime::load_runtime(*config);
  if (!loaded) return fail_with(loaded.error());
  // The flag itself is passed, not its value, so a cancel raised during the work can be seen.
  return from_layer(runtime::ensure_runtime(
      *loaded, flags.cancelled,
      [&app](const runtime::SetupProgress& p) { publish_setup_progress(app, p); }));
}

}  // namespace

runtime::SetupProgress prepare_runtime_task(const shell::App& app) {
  auto flags = flags_of(app);
  // Held until this returns, after `running` is cleared: the preparation keeps no lease
  // once it has ended.
  const auto outcome = run_preparation(app, *flags);
  runtime::SetupProgress final_status = outcome ? runtime::setup_progress("ready", 3)
                                                : final_failure(*flags, outcome.error().message());
  // The final status is published while running is still true. In the other order a new
  // preparation could start in between, and this old result would overwrite its first progress.
  publish_setup_progress(app, final_status);
  flags->running.store(false);
  return final_status;
}

Result<runtime::SetupProgress> prepare_python_runtime(const shell::App& app) {
  auto flags = flags_of(app);
  // The exchange tests and sets in one step, so of two simultaneous callers only one sees false
  // and goes on. The other gets the last status without waiting.
  if (flags->running.exchange(true)) return read_last_status(app);
  // Only the caller that starts a preparation clears the flag; clearing it before the exchange
  // would let a second call undo a cancel meant for the running one.
  flags->cancelled.store(false);
  auto joined = app.blocking_pool().spawn([app] { return prepare_runtime_task(app); }).wait();
  if (!joined) {
    // A failed task may not have reached its own clearing of running. Left true, the flag would
    // make later calls return the last status and never start a preparation.
    flags->running.store(false);
    return fail_with(joined.error());
  }
  return *joined;
}

void cancel_python_runtime(const shell::App& app) {
  // With no preparation running this has no lasting effect, because the next one clears the flag
  // before it starts.
  flags_of(app)->cancelled.store(true);
}

Result<runtime::SetupProgress> python_runtime_status(const shell::App& app) {
  auto config = locate_setup_profile(app);
  if (!config) return fail_with(config.error());
  bool ready = false;
  {
    // The loaded runtime lives only in this block and is released before the status is put
    // together.
    auto loaded = runtime::load_runtime(*config);
    if (!loaded) return fail_with(loaded.error());
    ready = runtime::is_runtime_ready(*loaded);
  }
  // Readiness is checked anew here, so a prepared environment is reported as ready even if no
  // progress was published since the app started.
  if (ready) return runtime::setup_progress("ready", 3);
  return read_last_status(app);
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

namespace {

Outcome progress_answer(Result<runtime::SetupProgress> status) {
  if (!status) return fail_with(status.error());
  return JsonAnswer{runtime::setup_progress_json(*status)};
}

}  // namespace

Outcome prepare_python_runtime(const shell::App& app) {
  return progress_answer(app::prepare_python_runtime(app));
}

Outcome python_runtime_status(const shell::App& app) {
  return progress_answer(app::python_runtime_status(app));
}

}  // namespace plotvane::app::commands
