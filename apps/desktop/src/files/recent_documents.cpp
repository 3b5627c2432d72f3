/*
 * Keeps the recently used drawings, newest first, in shared app state and in a JSON file in the
 * data folder. Loading reads the file, allows each kept path in the file scope and publishes the
 * list. Recording moves a document to the front under the state's mutex and rewrites the file.
 * Both hold the list to kRecentLimit entries.
 */
#include "files/recent_documents.h"

#include <nlohmann/json.hpp>

#include "file_scope/fs_paths.h"
#include "files/dock_workspace.h"
#include "files/file_grants.h"
#include "files/fs_commands.h"
#include "files/state_files.h"
#include "files/temp_file_names.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotAJexFile = "Recent documents must be existing .jex files";

}  // namespace

std::string recent_documents_json(const std::vector<RecentDocument>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json item;
    item["path"] = entry.path;
    item["name"] = entry.name;
    list.push_back(std::move(item));
  }
  // The replace handler puts U+FFFD in place of invalid UTF-8; the library's default handler would
  // throw on such a path.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<RecentDocument> parse_recent_documents(std::string_view text) {
  // Text that cannot be parsed counts as an empty list, so a damaged file costs the history but
  // does not fail the load.
  auto list = platform::json::read<std::vector<RecentDocument>>(text);
  if (!list) return {};
  return std::move(*list);
}

Result<void> record_recent_document(const shell::App& app, std::string_view file_path) {
  // Resolving first gives two spellings of one file the same text, which the duplicate checks
  // below rely on.
  auto canonical = canonicalize(normalize_fs_path(file_path));
  if (!canonical) return fail_with(canonical.error());
  auto st = platform::file_status(*canonical);
  if (!st || st->kind != platform::FileKind::regular || !has_jex_extension(*canonical)) {
    return fail(DesktopError::failed(std::string(kNotAJexFile)));
  }
  std::string text = path_text(*canonical);
  // Comes before the early return below, so a document already at the front is still allowed and
  // granted again.
  allow_path_in_fs_scope(app, text);
  (void)grant_local_file(app, text);  // before our own lock: the two are never held together
  RecentDocument entry{text, path_text(canonical->filename())};

  // Two callers may both find no state. When manage refuses the later one, it takes the state that
  // won, so both lock the same mutex.
  auto state = app.state<RecentDocuments>();
  if (!state) {
    state = std::make_shared<RecentDocuments>();
    if (!app.manage(state)) state = app.state<RecentDocuments>();
  }
  std::lock_guard lock(state->mutex);
  auto& entries = state->entries;
  // Already the newest, so the order would not change and the file is not rewritten.
  if (!entries.empty() && entries.front().path == entry.path) return {};
  // Erasing before the insert turns a repeat into a move: with A, B, C in the list, recording C
  // gives C, A, B.
  std::erase_if(entries, [&](const RecentDocument& e) { return e.path == entry.path; });
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > kRecentLimit) entries.resize(kRecentLimit);

  // Still under the lock, so that concurrent recordings write the file in the order in which they
  // changed the list.
  auto folder = data_folder(app);
  if (!folder) return fail_with(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  if (auto written =
          platform::replace_file_atomically(*folder / kRecentFile, recent_documents_json(entries));
      !written) {
    return fail(DesktopError::of(written.error()));
  }
  return {};
}

Result<void> load_recent_documents(const shell::App& app) {
  auto folder = data_folder(app);
  if (!folder) return fail_with(folder.error());
  std::vector<RecentDocument> entries;
  // No readable file, as on a first run, leaves the list empty and is not an error.
  if (auto text = read_state_file(*folder / kRecentFile)) entries = parse_recent_documents(*text);
  // Cut before the loop, so entries past the limit are not allowed in the scope.
  if (entries.size() > kRecentLimit) entries.resize(kRecentLimit);
  for (const auto& entry : entries) {
    allow_path_in_fs_scope(app, entry.path);
    // What a save killed before this start left beside its drawing.
    remove_dead_writers_files(fs::path(entry.path));
  }
  auto state = std::make_shared<RecentDocuments>();
  state->entries = std::move(entries);
  // When state is already managed, its list is replaced in place under its lock, so holders of
  // that pointer see the loaded entries.
  if (!app.manage(state)) {
    auto existing = app.state<RecentDocuments>();
    std::lock_guard lock(existing->mutex);
    existing->entries = std::move(state->entries);
  }
  return {};
}

Result<void> load_document_lists(const shell::App& app) {
  // A failure here returns at once and leaves the dock workspace unloaded.
  if (auto recent = load_recent_documents(app); !recent) return recent;
  return load_dock_workspace(app);
}

}  // namespace plotvane::app
