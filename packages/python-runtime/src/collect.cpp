// Stale environment and interpreter collection.
#include "plotvane/runtime/collect.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/utf8.h"
#include "removal_candidates.h"

namespace plotvane::runtime {

namespace fs = std::filesystem;

namespace detail {

// Removes folders that are no longer used, for both environments and bootstrapped copies.
// Candidates are listed without the current folder, dated by the caller, sorted newest first, and
// removed only if their lease can be locked exclusively at once. Environments are handled before
// interpreters, because each environment that remains names the interpreter it still needs.
// Failures inside are not reported; they leave the entry in place or end the step.
void remove_without_following(const fs::path& path) {
  // remove_all looks at the path itself without following it: a link goes as a link, and
  // links met inside a folder are removed, not entered.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void remove_contents_except_lease(const fs::path& candidate) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(candidate, ec))) return;
  fs::directory_iterator it(candidate, ec);
  if (ec) return;
  // The entries are gathered first, so that nothing is deleted from the folder while it is being
  // listed.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() != ".lease") entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) remove_without_following(entry);
}

std::optional<fs::file_time_type> modification_time(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// `listed` tells a folder that could not be opened from an empty one. The comparison with
// `current` is by spelling, so the caller must build that path from the same folder path. Links to
// folders count as candidates too, since is_directory follows them.
std::vector<Candidate> list_candidates(const fs::path& folder, const fs::path& current,
                                       bool& listed) {
  std::vector<Candidate> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  listed = !ec;
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_directory(it->path(), entry_ec) || it->path() == current) continue;
    out.push_back({it->path(), std::nullopt});
  }
  return out;
}

// Undated candidates go last: none, 10:00, 12:00 becomes 12:00, 10:00, none. Equal times keep
// their listing order.
void sort_newest_first(std::vector<Candidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.time && b.time) return *a.time > *b.time;
                     return a.time.has_value() && !b.time.has_value();
                   });
}

// Returns false when the lease could not be taken; true means removal was attempted, not that it
// fully succeeded.
bool remove_if_unleased(const fs::path& candidate) {
  std::error_code ec;
  const bool is_link = fs::is_symlink(fs::symlink_status(candidate, ec));
  const fs::path lease_path = candidate / ".lease";
  // A planted link never gets a lease file created in the folder it points to; one that
  // is there already is still honoured.
  if (is_link && !fs::exists(fs::symlink_status(lease_path, ec))) {
    remove_without_following(candidate);
    return true;
  }
  auto lease = platform::FileLock::acquire(lease_path, platform::LockKind::exclusive,
                                           platform::LockWait::try_once);
  if (!lease) return false;
  // The content goes while the exclusive lock is held, and ".lease" stays until the lock is
  // released; then the folder goes with it.
  remove_contents_except_lease(candidate);
  { auto released = std::move(*lease); }
  remove_without_following(candidate);
  return true;
}

}  // namespace detail

namespace {

// The canonical folder of the base interpreter an environment was made from, from the
// "home = " line of its pyvenv.cfg; nullopt when that cannot be told.
std::optional<fs::path> interpreter_reference(const fs::path& environment) {
  auto text = platform::read_whole_file(environment / "environment" / "pyvenv.cfg");
  if (!text || !platform::utf8::is_valid(*text)) return std::nullopt;
  std::string_view all = *text;
  // The bound includes all.size(), so a last line without a newline is read and an empty file ends
  // after one pass.
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t nl = all.find('\n', start);
    std::string_view line = all.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The prefix is 7 characters long, so "home = /data/pythons/cpython-x/bin" gives
    // "/data/pythons/cpython-x/bin". The first such line decides, even if its path cannot be
    // resolved.
    if (line.size() >= 7 && line.starts_with("home = ")) {
      auto home =
          platform::canonical_path(std::string(platform::utf8::trim_white_space(line.substr(7))));
      if (!home) return std::nullopt;
      return *home;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

// Collects every reference before looking at the store. An environment without a readable
// pyvenv.cfg therefore stops the whole step, and no installation is removed.
void collect_interpreters(const fs::path& data_dir) {
  std::error_code ec;
  std::vector<fs::path> references;
  fs::directory_iterator environments(data_dir / "environments", ec);
  if (ec) return;
  for (; environments != fs::directory_iterator(); environments.increment(ec)) {
    if (ec) return;
    auto reference = interpreter_reference(environments->path());
    if (!reference) return;  // one unknown reference protects every installation
    references.push_back(std::move(*reference));
  }

  fs::directory_iterator store(data_dir / "pythons", ec);
  if (ec) return;
  std::vector<fs::path> unused;
  for (; store != fs::directory_iterator(); store.increment(ec)) {
    if (ec) break;
    const fs::path& entry = store->path();
    // Both sides are compared in canonical form, but the entry as listed is what gets removed, so
    // a link in the store goes as a link.
    auto canonical = platform::canonical_path(entry);
    if (!canonical) continue;
    std::string name = platform::utf8::decode_lossy(entry.filename().native());
    if (name.size() <= 7 || !name.starts_with("cpython-")) continue;
    std::error_code dir_ec;
    if (!fs::is_directory(entry, dir_ec)) continue;
    // The reference is a folder inside the installation, so ".../cpython-x/bin" marks
    // ".../cpython-x" as used.
    bool used = std::any_of(references.begin(), references.end(), [&](const fs::path& r) {
      return platform::has_path_prefix(r, *canonical);
    });
    if (!used) unused.push_back(entry);
  }
  for (const fs::path& entry : unused) detail::remove_without_following(entry);
}

}  // namespace

void collect_stale_environments(const fs::path& data_dir, const fs::path& current_environment) {
  bool listed = false;
  auto candidates = detail::list_candidates(data_dir / "environments", current_environment, listed);
  if (!listed) return;
  // A missing "ready.json" leaves the time empty, which marks a build that never completed.
  for (auto& c : candidates) c.time = detail::modification_time(c.path / "ready.json");
  detail::sort_newest_first(candidates);

  bool spare_kept = false;
  for (const auto& c : candidates) {
    // With completed environments from 12:00 and 11:00 and one unfinished, the 12:00 one is spared
    // and the other two go unless leased.
    if (c.time && !spare_kept) {
      spare_kept = true;
      continue;
    }
    detail::remove_if_unleased(c.path);
  }
  // This must follow the removals: an environment kept by its lease still protects its
  // interpreter, while a removed one no longer does.
  collect_interpreters(data_dir);
}

}  // namespace plotvane::runtime
