/*
 * Decides whether a path may be used, from files and folders granted one by one and from allow and
 * deny patterns. Grants, pattern variables' folders and the paths asked about go through the same
 * resolution, which follows links, so they are compared as real locations and not as written. A
 * pattern is split into a fixed base folder and a list of names below it, matched name by name.
 * The lists are shared under one mutex, and resolving is done before it is taken.
 */
#include "plotvane/shell/fs_scope.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/shell/capabilities.h"

namespace plotvane::shell {

namespace fs = std::filesystem;

namespace {

// The root and empty parts are dropped, so "/a/b/" gives a and b; "." and ".." are kept for the
// callers to handle.
std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string name = part.string();
    if (name.empty() || name == "/") continue;
    out.push_back(name);
  }
  return out;
}

// Matches pattern names from `p` on against path names from `n` on, and succeeds only when both
// run out together.
bool glob_names(const std::vector<std::string>& pattern, size_t p,
                const std::vector<std::string>& names, size_t n) {
  if (p == pattern.size()) return n == names.size();
  if (pattern[p] == "**") {
    // "**" may take no names, some or all that are left. For the pattern **, x and the path a, x:
    // k = 0 compares x with a and fails, k = 1 compares x with x and succeeds.
    for (size_t k = n; k <= names.size(); ++k) {
      if (glob_names(pattern, p + 1, names, k)) return true;
    }
    return false;
  }
  if (n == names.size()) return false;
  // With no flags, "*" also matches a leading dot, so hidden files are covered. Names hold no
  // slash, so a wildcard never spans folders.
  if (::fnmatch(pattern[p].c_str(), names[n].c_str(), 0) != 0) return false;
  return glob_names(pattern, p + 1, names, n + 1);
}

// Follows the links of `path` (absolute) name by name; names that do not exist are
// appended as they are. Depth bounds link loops.
fs::path resolve_names(const fs::path& path, int depth) {
  fs::path current = "/";
  std::vector<std::string> names = names_of(path);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == ".") continue;
    if (name == "..") {
      // Links before this name were already followed, so the parent is that of the target: with
      // /a/l linking to /x/y, /a/l/../z becomes /x/z. At the root the parent is the root itself.
      current = current.parent_path();
      continue;
    }
    fs::path next = current / name;
    struct stat st;
    // `lstat` looks at the link itself; `stat` would follow it and the link test below would never
    // hold.
    if (::lstat(next.c_str(), &st) != 0) {
      current = next;  // missing: lexical from here on
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (depth > 40) return next;
      char target[PATH_MAX];
      ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
      if (length < 0) {
        current = next;
        continue;
      }
      fs::path link(std::string(target, static_cast<size_t>(length)));
      fs::path joined = link.is_absolute() ? link : current / link;
      // The names still to come are carried along, because the recursive call starts again from
      // the root.
      for (size_t j = i + 1; j < names.size(); ++j) joined /= names[j];
      return resolve_names(joined, depth + 1);
    }
    current = next;
  }
  return current;
}

}  // namespace

// Expects a path already resolved. An empty `rest` matches just the base folder.
bool PathPattern::matches(const fs::path& canonical) const {
  if (!FsScope::is_within(canonical, base)) return false;
  std::vector<std::string> all = names_of(canonical);
  std::vector<std::string> base_names = names_of(base);
  // The check above ensures `all` starts with the base's names, so this offset stays in range.
  // Base /home/u and path /home/u/a/b.txt leave a and b.txt.
  std::vector<std::string> below(all.begin() + static_cast<std::ptrdiff_t>(base_names.size()),
                                 all.end());
  return glob_names(rest, 0, below, 0);
}

// An empty result means the path can't be used, and callers test for it.
fs::path FsScope::resolve(const fs::path& path) {
  if (path.empty()) return {};
  // A NUL byte names no file: no fallback to the names as written either.
  if (!platform::is_usable_path_text(path.native())) return {};
  if (auto canonical = platform::canonical_path(path)) return std::move(*canonical);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  // This lets a file that doesn't exist yet be judged by where its existing parent folders really
  // lie.
  return resolve_names(absolute, 0);
}

// Compares whole names, not characters, so /a/bc is not within /a/b. A folder is within itself.
bool FsScope::is_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::optional<PathPattern> FsScope::make_pattern(const std::string& pattern,
                                                 const VariableResolver& variables) {
  PathPattern out;
  std::string rest;
  if (pattern.starts_with("$")) {
    size_t slash = pattern.find('/');
    std::string_view name = std::string_view(pattern).substr(
        1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto folder = variables ? variables(name) : std::nullopt;
    if (!folder || folder->empty()) return std::nullopt;
    out.base = resolve(*folder);
    if (out.base.empty()) return std::nullopt;
    if (slash != std::string::npos) rest = pattern.substr(slash + 1);
  } else if (pattern.starts_with("/")) {
    out.base = "/";
    rest = pattern.substr(1);
  } else {
    return std::nullopt;
  }
  for (auto& name : names_of(fs::path(rest))) {
    if (name == "." || name == "..") return std::nullopt;
    out.rest.push_back(name);
  }
  return out;
}

// A path that can't be resolved adds nothing, and the caller isn't told.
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

void FsScope::allow_pattern(const std::string& pattern, const VariableResolver& variables) {
  auto made = make_pattern(pattern, variables);
  if (!made) return;
  std::lock_guard lock(mutex_);
  allow_patterns_.push_back(std::move(*made));
}

void FsScope::deny_pattern(const std::string& pattern, const VariableResolver& variables) {
  auto made = make_pattern(pattern, variables);
  if (!made) return;
  std::lock_guard lock(mutex_);
  deny_patterns_.push_back(std::move(*made));
}

// Adds to what is already there. Each entry takes the lock by itself, so a check running meanwhile
// can see a partly filled scope.
void FsScope::seed(const ScopeLists& lists, const VariableResolver& variables) {
  auto each = [&](const std::vector<ScopeValue>& entries, auto add) {
    for (const auto& entry : entries) {
      auto it = entry.find("path");
      if (it != entry.end() && it->is_string()) add(it->template get<std::string>());
    }
  };
  each(lists.allow, [&](const std::string& p) { allow_pattern(p, variables); });
  each(lists.deny, [&](const std::string& p) { deny_pattern(p, variables); });
}

bool FsScope::is_allowed(const fs::path& path) const {
  auto candidate = resolve(path);
  if (candidate.empty()) return false;
  std::lock_guard lock(mutex_);
  // Denials are tested first, so they also override a file or folder granted explicitly.
  for (const auto& pattern : deny_patterns_) {
    if (pattern.matches(candidate)) return false;
  }
  for (const auto& [kind, entry] : entries_) {
    // A file grant needs the exact path; a folder grant covers the folder and everything below it.
    if (kind == Entry::file ? candidate == entry : is_within(candidate, entry)) return true;
  }
  for (const auto& pattern : allow_patterns_) {
    if (pattern.matches(candidate)) return true;
  }
  // What no entry covers is refused, so an empty scope allows nothing.
  return false;
}

}  // namespace plotvane::shell
