/*
 * Keeps a list of files the front end may reach beyond a single run, and decides whether a file
 * that a drawing links to may be opened. A grant goes through the file scope first and then into
 * the list in the data folder; on restore the list is read back and each entry that still resolves
 * is allowed in the scope again. Paths are compared and stored in canonical form. The linked-file
 * check reads the recent documents as well, and its allowance goes to the scope only, not to the
 * list.
 */
#include "files/file_grants.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "file_scope/fs_paths.h"
#include "files/recent_documents.h"
#include "files/state_files.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/record_reader.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickFirst =
    "Select the file in the native picker before granting access";
constexpr std::string_view kSelectLinked = "Select the linked file to grant native access";

// Held around each read-modify-write of the grant list, never with another lock.
std::mutex& grant_lock() {
  static std::mutex mutex;
  return mutex;
}

// A missing file and text that does not read as a list of strings both give an empty list, so
// callers have no error to handle.
std::vector<std::string> read_grants(const fs::path& folder) {
  auto text = read_state_file(folder / kGrantsFile);
  if (!text) return {};
  auto list = platform::json::read<std::vector<std::string>>(*text);
  if (!list) return {};
  return std::move(*list);
}

// Bytes that are not valid UTF-8 become replacement characters; the library's default handler
// would throw on them.
std::string dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Result<void> grant_local_file(const shell::App& app, std::string_view path_text_in) {
  std::lock_guard lock(grant_lock());
  auto canonical = canonicalize(normalize_fs_path(path_text_in));
  if (!canonical) return fail_with(canonical.error());
  auto st = platform::file_status(*canonical);
  // A folder, a device or a path whose status cannot be read is refused with the same message as a
  // file outside the scope.
  if (!st || st->kind != platform::FileKind::regular)
    return fail(DesktopError::not_allowed(std::string(kPickFirst)));
  if (!app.fs_scope().is_allowed(*canonical))
    return fail(DesktopError::not_allowed(std::string(kPickFirst)));
  auto folder = data_folder(app);
  if (!folder) return fail_with(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  std::vector<std::string> list = read_grants(*folder);
  std::string text = path_text(*canonical);
  // The canonical text is compared, so a second spelling of the same file finds the first entry
  // and returns without a write.
  for (const auto& entry : list) {
    if (entry == text) return {};
  }
  list.push_back(std::move(text));
  std::string bytes = dump(nlohmann::ordered_json(list));
  // Replaced whole through a temporary file, so a kill mid-write keeps the old list.
  if (auto written = platform::replace_file_atomically(*folder / kGrantsFile, bytes); !written) {
    return fail(DesktopError::of(written.error()));
  }
  return {};
}

Result<void> restore_local_file_grants(const shell::App& app) {
  auto folder = data_folder(app);
  if (!folder) return fail_with(folder.error());
  for (const auto& entry : read_grants(*folder)) {
    auto canonical = canonicalize(entry);
    if (!canonical) continue;  // gone for now; kept in the list
    app.fs_scope().allow_file(*canonical);
  }
  return {};
}

// Failures are part of the answer: "unresolved" concerns the owning drawing, "missing" and
// "inaccessible" the linked file. Only "resolved" carries a path, and the others carry an error
// text.
JsonAnswer read_local_external_file(const shell::App& app, std::string_view file_path,
                                    std::string_view owning_jex_path) {
  auto answer = [](std::string_view status, const std::optional<std::string>& path,
                   const std::optional<std::string>& error) {
    nlohmann::ordered_json out;
    out["status"] = status;
    out["path"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr);
    out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    return JsonAnswer{dump(out)};
  };
  auto owning = canonicalize(normalize_fs_path(owning_jex_path));
  if (!owning) return answer("unresolved", std::nullopt, owning.error().message());
  auto linked = canonicalize(normalize_fs_path(file_path));
  if (!linked) {
    bool missing = linked.error().os_code() == ENOENT || linked.error().os_code() == ENOTDIR;
    return answer(missing ? "missing" : "inaccessible", std::nullopt, linked.error().message());
  }
  bool recent = false;
  // The lock covers just this search and is released before the scope is asked.
  if (auto state = app.state<RecentDocuments>()) {
    std::lock_guard lock(state->mutex);
    for (const auto& entry : state->entries) {
      if (fs::path(entry.path) == *owning) {
        recent = true;
        break;
      }
    }
  }
  // With /a/plan.jex among the recent documents, /a/img/x.png qualifies through the folder /a.
  // Both paths are canonical here, so a link in /a that leads elsewhere is judged by its target.
  bool beside = recent && owning->has_parent_path() &&
                platform::has_path_prefix(*linked, owning->parent_path());
  if (beside || app.fs_scope().is_allowed(*linked)) {
    app.fs_scope().allow_file(*linked);
    return answer("resolved", path_text(*linked), std::nullopt);
  }
  return answer("inaccessible", std::nullopt, std::string(kSelectLinked));
}

}  // namespace plotvane::app
