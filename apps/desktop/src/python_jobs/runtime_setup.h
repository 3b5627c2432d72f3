// The desktop side of the managed Python runtime: finding the shipped setup profile,
// preparing the environment with live progress for every window, cancelling it, and
// reporting its status.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "errors/desktop_error.h"
#include "ipc/call.h"
#include "plotvane/runtime/config.h"
#include "plotvane/runtime/progress.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kRuntimeProgressEvent = "python-runtime-progress";
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kProfileMissing =
    "Python setup profile is missing. Reinstall Plotvane; developers can run "
    "scripts/prepare-python-sandbox --development.";

// The two flags of a preparation. Kept apart from the last status because the
// preparation reads `cancelled` without a lock.
struct RuntimePreparationFlags {
  std::atomic<bool> running{false};
  std::atomic<bool> cancelled{false};
};

// The folder when it holds a "manifest.json" that is a file (links followed).
std::optional<std::filesystem::path> dir_has_manifest(const std::filesystem::path& folder);
// For each candidate: its "x86_64" sub-folder, then the candidate itself.
std::optional<std::filesystem::path> find_profile_dir(
    std::span<const std::filesystem::path> candidates);
// The shipped profile and the runtime data folder (<local app data>/python).
Result<runtime::Config> locate_setup_profile(const shell::App& app);

// Records the status as the last one and sends it to every window and listener.
void publish_setup_progress(const shell::App& app, const runtime::SetupProgress& progress);
// One whole preparation; runs on the blocking pool. Clears `running` itself.
runtime::SetupProgress prepare_runtime_task(const shell::App& app);

Result<runtime::SetupProgress> prepare_python_runtime(const shell::App& app);
void cancel_python_runtime(const shell::App& app);
Result<runtime::SetupProgress> python_runtime_status(const shell::App& app);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

Outcome prepare_python_runtime(const shell::App& app);
Outcome python_runtime_status(const shell::App& app);

}  // namespace plotvane::app::commands
