/*
 * Finds a Python interpreter by trying sources in a fixed order: the managed runtime of the
 * profile beside the executable, that profile's plain interpreter, shipped setup folders, then
 * bootstrapped ones. An absent source lets the search go on, while a malformed one that was found
 * ends it with an error. Managed runtimes pass through ensure_python_runtime_ready, which loads,
 * prepares and reports progress; plain interpreters are returned as a bare path.
 * SharedPythonRuntime keeps the outcome of one such search for several runs.
 */
#include "python/runtime_resolution.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "errors/from_runtime.h"
#include "output/stdout_writer.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/interrupt_watcher.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/platform/process_list.h"
#include "plotvane/platform/utf8.h"
#include "python/python_messages.h"

namespace plotvane::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds the one part of a version 3 profile that is read as a typed record; the Record
// specialisation below maps it to the "runtime" member.
struct ProfileRuntime {
  runtime::Config runtime;
};

}  // namespace
}  // namespace plotvane::cli

// Must stand at namespace scope outside plotvane::cli, which is why that namespace is closed above
// and reopened below.
template <>
struct plotvane::platform::json::Record<plotvane::cli::ProfileRuntime> {
  using T = plotvane::cli::ProfileRuntime;
  static constexpr std::string_view name = "RuntimeProfile";
  static constexpr auto fields = std::tuple{field("runtime", &T::runtime)};
};

namespace plotvane::cli {

namespace {

std::atomic<bool> setup_in_progress{false};
// Shared by the whole process, so each preparation has to clear it before it starts.
std::atomic<bool> cancel_requested{false};

std::optional<fs::path>& executable_dir_override() {
  static std::optional<fs::path> folder;
  return folder;
}

std::optional<fs::path> executable_dir() {
  if (executable_dir_override()) return executable_dir_override();
  auto exe = platform::own_executable_path();
  // With no known folder there is neither a profile nor a shipped setup folder to look at, but
  // bootstrapped profiles can still be found.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// schemaVersion as an integer literal (3.0 is not one).
std::optional<std::int64_t> integer_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above the signed range wraps: 18446744073709551615 becomes -1, which matches
  // none of the schema versions compared in this code.
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return it->get<std::int64_t>();
}

std::optional<std::string> profile_text() {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  return read_text(*dir / "python-runtime.json");
}

// Unparsable text and an unaccepted version both give nothing, so resolve_python_runtime treats
// such a profile as absent instead of failing.
std::optional<json> accepted_profile(const std::string& text) {
  auto parsed = platform::json::parse_outside(text);
  if (!parsed) return std::nullopt;
  json value = std::move(*parsed);
  auto version = integer_member(value, "schemaVersion");
  if (!version || (*version != 2 && *version != 3)) return std::nullopt;
  return value;
}

ReadyRuntime direct_interpreter(fs::path path) {
  ReadyRuntime ready;
  ready.interpreter_path = std::move(path);
  return ready;
}

// A path that cannot be examined counts as missing, because the error code is dropped and no
// exception is thrown.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

struct Bootstrap {
  fs::path folder;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// Bootstrapped profiles, newest manifest first; equal times in descending path order.
std::vector<fs::path> bootstrap_candidates() {
  std::vector<Bootstrap> found;
  auto data = runtime::default_runtime_data_dir();
  if (!data) return {};
  std::error_code ec;
  fs::directory_iterator it(*data / "bootstraps", ec);
  if (ec) return {};
  // An error midway ends the listing but keeps the entries already found.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    std::string name = platform::utf8::decode_lossy(entry.filename().native());
    if (name.starts_with(".")) continue;
    auto manifest = platform::file_status(entry / "manifest.json");
    // The manifest's modification time is the sort key, so a folder without a readable status for
    // manifest.json is left out.
    if (!manifest) continue;
    found.push_back({entry, manifest->modified_seconds, manifest->modified_nanoseconds});
  }
  // For example, 100 s 5 ns comes before 100 s 2 ns, and both before 99 s 9 ns. The path
  // comparison has its operands swapped to give descending order, and makes the result independent
  // of the order in which the folder is listed.
  std::stable_sort(found.begin(), found.end(), [](const Bootstrap& a, const Bootstrap& b) {
    if (a.seconds != b.seconds) return a.seconds > b.seconds;
    if (a.nanoseconds != b.nanoseconds) return a.nanoseconds > b.nanoseconds;
    return b.folder < a.folder;  // path comparison is component by component
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& b : found) out.push_back(std::move(b.folder));
  return out;
}

CliError json_error_from(const std::string& message) {
  return CliError::json(JsonError{message});
}

}  // namespace

std::optional<json> read_runtime_profile() {
  auto text = profile_text();
  if (!text) return std::nullopt;
  return accepted_profile(*text);
}

void set_executable_dir_for_tests(std::optional<fs::path> folder) {
  executable_dir_override() = std::move(folder);
}

bool has_runtime_profile() {
  return read_runtime_profile().has_value();
}

CliResult<fs::path> cli_runtime_data_dir() {
  auto dir = runtime::default_runtime_data_dir();
  if (!dir) return fail(python_messages::local_data_dir_unknown());
  return *dir;
}

CliResult<ReadyRuntime> ensure_python_runtime_ready(runtime::Config config) {
  // A failed load returns before the interrupt mode below is changed.
  auto loaded = runtime::load_runtime(std::move(config));
  if (!loaded) return fail(from_runtime(loaded.error()));

  // The frame started the interrupt watcher at entry; from the first preparation on, an
  // interrupt outside a preparation ends the tool with 130 after its cleanup.
  platform::InterruptWatcher::start().set_exit_mode(platform::InterruptExit::code_130);

  // Cleared before it is registered: a request left from an earlier preparation would cancel this
  // one, and clearing it after registration could erase an interrupt that has just arrived.
  cancel_requested.store(false);
  setup_in_progress.store(true);
  struct Reset {
    ~Reset() { setup_in_progress.store(false); }
  } reset;
  auto registration = platform::InterruptWatcher::start().register_cancel(cancel_requested);

  std::string last_phase;
  const runtime::LoadedRuntime& runtime_ref = *loaded;
  auto report = [&](runtime::SetupProgress progress) {
    // Nothing is shown for a runtime that needs no preparation.
    if (runtime::is_runtime_ready(runtime_ref)) return;
    // Repeated reports of one phase print once: phases a, a, b give two lines. The phase is moved
    // into last_phase only after the line has been formatted from it.
    if (progress.phase == last_phase) return;
    write_stderr_line(fmt::format("Preparing Plotvane Python: {}", progress.phase));
    last_phase = std::move(progress.phase);
  };
  auto ready = runtime::ensure_runtime(*loaded, cancel_requested, report);
  if (!ready) return fail(from_runtime(ready.error()));
  return std::move(*ready);
}

CliResult<ReadyRuntime> resolve_python_runtime() {
  // The text is kept beside the parsed profile because the managed case reads it again as a typed
  // ProfileRuntime.
  const auto text = profile_text();
  const auto profile = text ? accepted_profile(*text) : std::nullopt;

  // 1. The profile's managed runtime.
  if (profile && integer_member(*profile, "schemaVersion") == 3) {
    auto parsed = platform::json::read<ProfileRuntime>(*text);
    if (!parsed) return fail(json_error_from(parsed.error().message));
    // Without a manifest in the resource folder a version 3 profile falls through to its
    // pythonPath. With one, the result of the preparation is final, an error included.
    if (path_exists(parsed->runtime.resource_dir / "manifest.json")) {
      return ensure_python_runtime_ready(std::move(parsed->runtime));
    }
  }
  // 2. The profile's plain interpreter.
  if (profile) {
    auto it = profile->find("pythonPath");
    if (it != profile->end() && it->is_string()) {
      fs::path python = it->get<std::string>();
      if (path_exists(python)) return direct_interpreter(std::move(python));
    }
  }
  // 3. Setup profiles shipped with the tool, then bootstrapped ones.
  std::vector<fs::path> candidates;
  // From a bin folder this looks in bin/../Resources/python-runtime/x86_64, then in python-runtime
  // itself, then in the same two under the lower-case resources, which is a different folder where
  // file names are case-sensitive.
  if (auto dir = executable_dir()) {
    for (const char* resources : {"../Resources/python-runtime", "../resources/python-runtime"}) {
      fs::path base = *dir / resources;
      candidates.push_back(base / "x86_64");
      candidates.push_back(base);
    }
  }
  for (auto& b : bootstrap_candidates()) candidates.push_back(std::move(b));

  // The first usable folder wins. One without a readable manifest is skipped, but a manifest that
  // is not valid JSON stops the search, so later candidates are not tried.
  for (const fs::path& folder : candidates) {
    auto manifest_text = read_text(folder / "manifest.json");
    if (!manifest_text) continue;
    auto parsed = platform::json::parse_outside(*manifest_text);
    if (!parsed) return fail(CliError::json_from_exception_text(parsed.error().message));
    json manifest = std::move(*parsed);
    // Version 2 marks a managed setup profile, and its preparation result is returned even when it
    // is an error. Other manifests count only if their "executable" exists.
    if (integer_member(manifest, "schemaVersion") == 2) {
      auto data = cli_runtime_data_dir();
      if (!data) return fail(std::move(data).error());
      return ensure_python_runtime_ready(runtime::Config{folder, std::move(*data)});
    }
    if (manifest.is_object()) {
      auto it = manifest.find("executable");
      if (it != manifest.end() && it->is_string()) {
        // A relative executable is taken from the manifest's folder; with std::filesystem an
        // absolute one replaces the folder altogether.
        fs::path python = folder / it->get<std::string>();
        if (path_exists(python)) return direct_interpreter(std::move(python));
      }
    }
  }
  return fail(python_messages::setup_profile_missing());
}

// Only stores the resolver; nothing is searched or prepared until interpreter() is first called.
SharedPythonRuntime::SharedPythonRuntime(Resolver resolve) : resolve_(std::move(resolve)) {}

CliResult<ReadyRuntime> SharedPythonRuntime::interpreter() {
  std::lock_guard lock(mutex_);
  // The lock is held while resolve_ runs, which is what makes overlapping callers wait. A returned
  // error is stored like a success and not tried again.
  if (!outcome_) outcome_.emplace(resolve_());
  if (!*outcome_) return fail(outcome_->error());
  const ReadyRuntime& resolved = **outcome_;
  // Copies the two paths by name and leaves the leases in outcome_. Another field of ReadyRuntime
  // that runs come to need has to be added here as well.
  ReadyRuntime named;
  named.interpreter_path = resolved.interpreter_path;
  named.worker_path = resolved.worker_path;
  return named;
}

}  // namespace plotvane::cli
