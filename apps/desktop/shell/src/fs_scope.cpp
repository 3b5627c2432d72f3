#include "plotvane/shell/fs_scope.h"

#include <climits>
#include <cstdlib>

namespace plotvane::shell {

namespace fs = std::filesystem;

fs::path FsScope::resolve(const fs::path& path) {
  if (path.empty()) return {};
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) != nullptr) return fs::path(buffer);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal();
}

bool FsScope::is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

void FsScope::allow_file(const fs::path& path) {
  auto resolved = resolve(path);
  if (resolved.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.emplace_back(Entry::file, std::move(resolved));
}

void FsScope::allow_folder(const fs::path& path) {
  auto resolved = resolve(path);
  if (resolved.empty()) return;
  std::lock_guard lock(mutex_);
  entries_.emplace_back(Entry::folder, std::move(resolved));
}

bool FsScope::is_allowed(const fs::path& path) const {
  auto candidate = resolve(path);
  if (candidate.empty()) return false;
  std::lock_guard lock(mutex_);
  for (const auto& [kind, entry] : entries_) {
    if (kind == Entry::file ? candidate == entry : is_within(candidate, entry)) return true;
  }
  return false;
}

}  // namespace plotvane::shell
