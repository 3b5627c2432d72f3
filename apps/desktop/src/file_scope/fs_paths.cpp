/*
 * Turns the path text a command receives into a canonical path and decides whether that path may
 * be used. The ensure functions first resolve links on disk, through the path itself when it
 * exists or through a folder above it when it does not, then hand the candidate to
 * judge_in_fs_scope. Callers must go on with the returned path, because that is the one that was
 * judged. Protection against writes is a separate step: is_protected_path expects an approved,
 * canonical path.
 */
#include "file_scope/fs_paths.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/file_url.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

bool has_nul(const fs::path& path) {
  return !platform::is_usable_path_text(path.native());
}

// False both for a missing path and for one whose status cannot be read, so callers handle the two
// alike.
bool metadata_readable(const fs::path& path) {
  return platform::file_status(path).has_value();
}

constexpr std::array<std::string_view, 3> kStateFiles = {
    "local-file-grants.json", "recent-documents.json", "dock-workspace.json"};

// The data folder canonicalised, also before it exists: its nearest existing ancestor
// resolved, the missing names appended.
std::optional<fs::path> resolved_data_folder(const shell::App& app) {
  auto data = data_folder(app);
  if (!data || data->empty() || has_nul(*data)) return std::nullopt;
  fs::path existing = *data;
  std::vector<fs::path> missing;
  // Climbs until something exists. For /home/u/a/b with only /home/u present, missing becomes b,
  // a.
  while (!metadata_readable(existing)) {
    if (!existing.has_parent_path() || existing.parent_path() == existing) return std::nullopt;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  auto folder = platform::canonical_path(existing);
  if (!folder) return std::nullopt;
  fs::path out = *folder;
  // The names were collected from the last one upwards, so they are appended in reverse: a, then
  // b.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A dot name after a missing folder cannot be resolved on disk, and left in it would spoil
    // later comparisons by prefix.
    if (*it == ".." || *it == ".") return std::nullopt;
    out /= *it;
  }
  return out;
}

}  // namespace

// The candidate must already be canonical, since a link or ".." left in it could pass the prefix
// test and lead elsewhere. When the data folder cannot be resolved, the shell's scope alone
// decides.
Result<fs::path> judge_in_fs_scope(const shell::App& app, fs::path candidate) {
  if (auto folder = resolved_data_folder(app)) {
    if (platform::has_path_prefix(candidate, *folder)) return candidate;
  }
  if (app.fs_scope().is_allowed(candidate)) return candidate;
  return fail(DesktopError::not_allowed(std::string(kOutsideScope)));
}

std::string normalize_fs_path(std::string_view text) {
  const std::string_view t = platform::utf8::trim_white_space(text);
  auto path = platform::file_url_to_path(t, platform::FileUrlReading::file_commands);
  return path ? std::move(*path) : std::string(t);
}

Result<fs::path> canonicalize(const fs::path& path) {
  if (has_nul(path)) return fail(DesktopError::io(EINVAL, std::string(kNulInPath)));
  auto canonical = platform::canonical_path(path);
  if (!canonical) return fail(DesktopError::of(canonical.error()));
  return *canonical;
}

std::string path_text(const fs::path& path) {
  return platform::utf8::decode_lossy(path.native());
}

Result<fs::path> data_folder(const shell::App& app) {
  return from_shell(app.path().app_data_dir());
}

// Has no result to report through, so empty text or a NUL byte is dropped silently.
void allow_path_in_fs_scope(const shell::App& app, std::string_view text) {
  fs::path path = normalize_fs_path(text);
  if (path.empty() || has_nul(path)) return;
  app.fs_scope().allow_file(path);
}

Result<fs::path> ensure_in_fs_scope(const shell::App& app, const fs::path& path) {
  if (has_nul(path)) return fail(DesktopError::io(EINVAL, std::string(kNulInPath)));
  fs::path candidate;
  // An existing path is judged by where its links lead, not by where the link lies.
  if (metadata_readable(path)) {
    auto canonical = canonicalize(path);
    if (!canonical) return fail_with(canonical.error());
    candidate = std::move(*canonical);
  } else {
    fs::path parent = path.parent_path();
    fs::path name = path.filename();
    // "/" is its own parent and "dir/" has an empty last name, so neither names a file to create.
    if (path.empty() || name.empty() || parent == path)
      return fail(DesktopError::failed(std::string(kNoParent)));
    if (parent.empty()) return fail(DesktopError::os(ENOENT));  // a bare name: its parent is ""
    auto canonical = canonicalize(parent);
    if (!canonical) return fail_with(canonical.error());
    candidate = *canonical / name;
  }
  return judge_in_fs_scope(app, std::move(candidate));
}

Result<fs::path> ensure_path_in_fs_scope(const shell::App& app, std::string_view text) {
  return ensure_in_fs_scope(app, fs::path(normalize_fs_path(text)));
}

Result<fs::path> ensure_new_tree_in_fs_scope(const shell::App& app, const fs::path& path) {
  if (has_nul(path)) return fail(DesktopError::io(EINVAL, std::string(kNulInPath)));
  if (path.empty()) return fail(DesktopError::failed(std::string(kNoParent)));
  if (metadata_readable(path)) return ensure_in_fs_scope(app, path);
  std::vector<fs::path> missing;
  fs::path ancestor = path;
  // For /d/a/b/ with only /d present, the trailing slash gives an empty name, which is skipped,
  // and missing becomes b, a.
  while (!ancestor.empty() && !metadata_readable(ancestor)) {
    fs::path name = ancestor.filename();
    fs::path parent = ancestor.parent_path();
    if (!name.empty()) missing.push_back(name);
    if (parent == ancestor) break;
    ancestor = parent;
  }
  // A relative path with no existing part climbs to "", which stands for the current folder.
  if (ancestor.empty()) ancestor = ".";
  for (const auto& name : missing) {
    if (name == "..") return fail(DesktopError::not_allowed(std::string(kOutsideScope)));
  }
  auto canonical = canonicalize(ancestor);
  if (!canonical) return fail_with(canonical.error());
  fs::path candidate = *canonical;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (*it != ".") candidate /= *it;
  }
  return judge_in_fs_scope(app, std::move(candidate));
}

bool is_protected_path(const shell::App& app, const fs::path& canonical) {
  auto resolved = resolved_data_folder(app);
  if (!resolved) return false;
  const fs::path& folder = *resolved;
  // The arguments are the reverse of the scope test: with the data folder /h/u/app, this matches
  // /h/u and /h/u/app but not /h/u/app/x.
  if (platform::has_path_prefix(folder, canonical)) return true;  // the folder or one above it
  // The state files count only directly in the data folder; the same name in a subfolder is not
  // protected.
  if (canonical.parent_path() == folder) {
    for (auto name : kStateFiles) {
      if (canonical.filename() == name) return true;
    }
  }
  return false;
}

Result<fs::path> ensure_entry_in_fs_scope(const shell::App& app, const fs::path& path) {
  fs::path name = path.filename();
  bool is_link = false;
  // These names stand for a folder rather than an entry in one, so they take the full resolution
  // below.
  if (!name.empty() && name != "." && name != "..") {
    auto st = platform::link_status(path);
    is_link = st && st->kind == platform::FileKind::symlink;
  }
  if (!is_link) return ensure_in_fs_scope(app, path);
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto folder = canonicalize(parent);
  if (!folder) return fail_with(folder.error());
  // Only the parent is resolved; resolving the whole path would hand back the link's target, and a
  // remove would hit that instead.
  return judge_in_fs_scope(app, *folder / name);
}

Result<fs::path> writable_in_fs_scope(const shell::App& app, Result<fs::path> path) {
  if (path && is_protected_path(app, *path))
    return fail(DesktopError::not_allowed(std::string(kOutsideScope)));
  return path;
}

bool has_jex_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The extension includes its dot, hence 4 characters and a loop from 1. A file named just ".jex"
  // has no extension and gives false.
  if (ext.size() != 4) return false;
  for (size_t i = 1; i < 4; ++i)
    ext[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
  return ext == ".jex";
}

}  // namespace plotvane::app
