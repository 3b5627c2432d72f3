/*
 * Carries out the front end's file commands on Linux and answers them as compact JSON, or as a
 * plain bool for the existence test. A command's path goes through a scope helper first, and the
 * system call then works on the path that came back. Writes, renames, removals and the save
 * command also pass it through writable, which refuses protected paths. A failure travels in the
 * Result up to the end, where it becomes the "error" field. Saving a drawing has a fixed order
 * under its lock: merge the log, check the existing file, replace it, remove the log.
 */
#include "files/fs_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "files/drawing_log.h"
#include "files/file_time.h"
#include "files/mounted_disks.h"
#include "files/regular_file.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/launcher.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/shell/log.h"

namespace plotvane::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kEmptyPayload = "Cannot save an empty drawing payload";
constexpr std::string_view kAlreadyExists = "The drawing already exists. Reopen it or choose Save As.";
constexpr std::string_view kChangedOnDisk = "The drawing changed on disk.";
constexpr std::string_view kNotADirectory = "Path does not exist or is not a directory";
constexpr std::string_view kNoDisk = "No matching disk found";
constexpr std::string_view kNoAppData = "Failed to resolve app data path";

std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string fs_result(const Result<void>& done) {
  Json out;
  out["success"] = done.has_value();
  if (!done) out["error"] = done.error().message();
  return dump(out);
}

std::string failure(const std::string& message) {
  return fs_result(fail(DesktopError::failed(message)));
}

// Reads errno, so it has to be called straight after the system call that failed, before anything
// else can change the value.
Result<void> last_os_error() {
  return fail(DesktopError::os(errno));
}

// The entry itself, not what a link at its place points to: the canonical parent with
// the last name appended. Used where the command acts on the name (remove, rename).
Result<fs::path> ensure_entry_in_fs_scope(const shell::App& app, const fs::path& path) {
  fs::path name = path.filename();
  struct stat st {};
  // A trailing slash leaves the last name empty, and "." and ".." name folders rather than
  // entries, so these go to the ordinary check, as does whatever lstat does not report as a link.
  bool is_link = !name.empty() && name != "." && name != ".." && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (!is_link) return ensure_in_fs_scope(app, path);
  fs::path parent = path.parent_path();
  // A bare name such as "link" has no parent part, and an empty path could not be resolved, so the
  // current folder stands in.
  if (parent.empty()) parent = ".";
  auto folder = canonicalize(parent);
  if (!folder) return fail_with(folder.error());
  // Only the parent is resolved. If /a/link points to /b/plan.jex, the path judged and returned is
  // /a/link, so a removal takes the link and leaves /b/plan.jex alone.
  return judge_in_fs_scope(app, *folder / name);
}

// Wraps a scope check: an error passes through unchanged, and a path that is in scope but
// protected turns into the same refusal as one outside it.
Result<fs::path> writable(const shell::App& app, Result<fs::path> path) {
  if (path && is_protected_path(app, *path))
    return fail(DesktopError::not_allowed(std::string(kOutsideScope)));
  return path;
}

struct FileTimes {
  std::string mtime;
  std::string ctime;
};

std::string byte_array(std::span<const uint8_t> bytes) {
  std::string out;
  // Three digits and a comma per byte at most, plus the two brackets.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char buffer[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    unsigned v = bytes[i];
    size_t n = 0;
    // The hundreds and tens are written only when the value reaches them, which keeps out leading
    // zeros: 7 gives "7", 105 gives "105".
    if (v >= 100) buffer[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buffer[n++] = static_cast<char>('0' + v / 10 % 10);
    buffer[n++] = static_cast<char>('0' + v % 10);
    out.append(buffer, n);
  }
  out.push_back(']');
  return out;
}

// The checks of a save, under the drawing lock: the log merged into the drawing first, then
// existence, and the stale-copy hash or the overwrite flag.
Result<void> check_save(const fs::path& target, const std::optional<std::string>& expected_hash,
                        bool allow_overwrite) {
  // Merging comes first because it can change the drawing file, and the hash below has to cover
  // the merged contents. If the merge fails, the save ends here.
  if (auto merged = checkpoint_drawing_log(target); !merged) return merged;
  struct stat st {};
  // With no file to stat there is nothing to overwrite or compare, so the save passes whatever
  // hash or flag came with it.
  if (::stat(target.c_str(), &st) != 0) return {};
  // The flag counts only when no hash was given. With a hash, matching contents are what permits
  // the overwrite, even if allow_overwrite is false.
  if (!expected_hash) {
    if (!allow_overwrite) return fail(DesktopError::failed(std::string(kAlreadyExists)));
    return {};
  }
  auto current = read_regular_file(target);
  if (!current) return fail_with(current.error());
  const std::string_view bytes(reinterpret_cast<const char*>(current->data()), current->size());
  // The comparison is of exact text, so the caller's hash has to be in the form that sha256_hex
  // writes.
  if (platform::sha256_hex(bytes) != *expected_hash)
    return fail(DesktopError::failed(std::string(kChangedOnDisk)));
  return {};
}

}  // namespace

// The common end of the save paths, for a payload in memory or one that is still arriving as a
// stream. It makes no scope check; save_native_drawing_command does that before it calls.
std::string save_native_drawing_at(const fs::path& path, const WriteSource& payload,
                                   const std::optional<std::string>& expected_hash,
                                   bool allow_overwrite) {
  if (payload.size() == 0) return failure(std::string(kEmptyPayload));
  // The system calls take C strings, which would end at an embedded NUL and name a different file.
  if (path.native().find('\0') != std::string::npos) return failure(std::string(kNulInPath));
  fs::path target = path;
  // A drawing that does not exist yet may not resolve, and then the path stays as given. From here
  // on the lock, the log, the checks and the write all use this one target, so a save through a
  // link replaces the file behind it and not the link.
  if (auto canonical = canonicalize(path)) target = *canonical;
  // A body still arriving goes to its temporary file before the lock is taken, so a sender
  // that stalls holds up no other writer of the drawing. The checks run under the lock
  // before it too, so a refused save reads nothing of the body; they run again once it is
  // in, against what another writer may have saved meanwhile.
  std::optional<platform::AtomicFileWriter> staged;
  if (payload.stream != nullptr) {
    {
      // This lock lives only to the end of the inner block, so it is free again while the body is
      // being staged.
      auto lock = platform::acquire_drawing_lock(target);
      if (!lock) return failure(lock.error().message());
      if (auto verdict = check_save(target, expected_hash, allow_overwrite); !verdict)
        return fs_result(verdict);
    }
    auto written = stage_file(target, payload);
    if (!written) return fs_result(fail_with(written.error()));
    staged.emplace(std::move(*written));
  }
  auto lock = platform::acquire_drawing_lock(target);
  if (!lock) return failure(lock.error().message());
  // For a payload in memory this is the only run of the checks; for a stream it is the second, and
  // the one that decides.
  if (auto verdict = check_save(target, expected_hash, allow_overwrite); !verdict)
    return fs_result(verdict);
  // A staged body only has to be moved into place, which keeps the time under the lock short. A
  // payload in memory is written here in full.
  Result<void> done = staged ? put_in_place(*staged) : write_file_atomically(target, payload);
  // The old drawing's log would be replayed over the new one at its next open.
  if (done) remove_drawing_log(target);
  return fs_result(done);  // the lock is released after the write
}

// Normalizes the path but does not ask the scope; save_native_drawing_command is the form that
// does.
std::string save_native_drawing(std::string_view path_text, std::span<const uint8_t> payload,
                                const std::optional<std::string>& expected_hash, bool allow_overwrite) {
  if (payload.empty()) return failure(std::string(kEmptyPayload));
  return save_native_drawing_at(fs::path(normalize_fs_path(path_text)), WriteSource{payload, nullptr}, expected_hash,
                                allow_overwrite);
}

std::string save_native_drawing_command(const shell::App& app, std::string_view file_path,
                                        std::span<const uint8_t> payload,
                                        const std::optional<std::string>& expected_hash, bool allow_overwrite) {
  if (payload.empty()) return failure(std::string(kEmptyPayload));
  // The scope and the protected paths are settled before any lock is taken or the drawing is
  // looked at.
  auto path = writable(app, ensure_path_in_fs_scope(app, file_path));
  if (!path) return fs_result(fail_with(path.error()));
  return save_native_drawing_at(*path, WriteSource{payload, nullptr}, expected_hash, allow_overwrite);
}

std::string fs_stat(const shell::App& app, std::string_view file_path, bool canonicalize_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  struct statx sx {};
  // The flags are 0, so a link at the end of the path is followed and the stats describe its
  // target. A failed call replaces the path with the error, which leaves one failure branch for
  // both the scope and statx.
  if (path && ::statx(AT_FDCWD, path->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    path = fail(DesktopError::os(errno));
  }
  Json out;
  if (!path) {
    log_fs_error("Error getting file stats: {}", path.error().message());
    out["success"] = false;
    out["error"] = path.error().message();
    return dump(out);
  }
  bool is_dir = S_ISDIR(sx.stx_mode);
  bool is_link = S_ISLNK(sx.stx_mode);
  // Not every file system records a birth time. The returned mask tells whether the field was
  // filled; without it the change time is used.
  auto birth = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime;
  Json stats;
  stats["size"] = static_cast<uint64_t>(sx.stx_size);
  stats["isDirectory"] = is_dir && !is_link;
  stats["isFile"] = !is_dir && !is_link;
  stats["mtime"] = format_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  stats["ctime"] = format_file_time(birth.tv_sec, birth.tv_nsec);
  if (canonicalize_path) {
    // A path that cannot be resolved only loses this field, and the stats still count as a
    // success.
    if (auto canonical = canonicalize(*path)) stats["canonicalPath"] = path_text(*canonical);
  }
  out["success"] = true;
  out["stats"] = std::move(stats);
  return dump(out);
}

// A refusal by the scope and a failed stat both read as false, so the answer does not tell them
// apart. Links are followed, so one whose target is gone counts as absent.
bool fs_exists(const shell::App& app, std::string_view file_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  struct stat st {};
  return path && ::stat(path->c_str(), &st) == 0;
}

std::string fs_readdir(const shell::App& app, std::string_view dir_path) {
  auto path = ensure_path_in_fs_scope(app, dir_path);
  DIR* dir = path ? ::opendir(path->c_str()) : nullptr;
  if (path && dir == nullptr) path = fail(DesktopError::os(errno));
  if (!path) return fs_result(fail_with(path.error()));
  // Closes the folder on every way out, including an exception while the list is built.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  Json items = Json::array();
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems do not fill in the entry type. The entry itself is then looked up without
    // following links, and one that fails, for instance because it was just removed, is left out.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    Json item;
    item["name"] = platform::utf8::decode_lossy(name);
    item["isDirectory"] = type == DT_DIR;
    // Whatever is neither a folder nor a link counts as a file, so sockets and pipes do too.
    item["isFile"] = type != DT_DIR && type != DT_LNK;
    items.push_back(std::move(item));
  }
  Json out;
  out["success"] = true;
  out["items"] = std::move(items);
  return dump(out);
}

std::string fs_mkdir(const shell::App& app, std::string_view dir_path, bool recursive) {
  fs::path normalized = normalize_fs_path(dir_path);
  // With recursive set, several levels of the path may not exist yet, so a separate check for new
  // trees is used instead of the one for a single folder.
  auto path = recursive ? ensure_new_tree_in_fs_scope(app, normalized)
                        : ensure_in_fs_scope(app, normalized);
  if (!path) return fs_result(fail_with(path.error()));
  if (recursive) {
    std::error_code ec;
    // A folder that is already there is no error here, whereas the plain mkdir below fails with
    // EEXIST.
    fs::create_directories(*path, ec);
    if (ec) return fs_result(fail(DesktopError::os(ec.value())));
    return fs_result({});
  }
  if (::mkdir(path->c_str(), 0777) != 0) return fs_result(last_os_error());
  return fs_result({});
}

std::string fs_read_file(const shell::App& app, std::string_view file_path) {
  auto path = ensure_path_in_fs_scope(app, file_path);
  Result<std::vector<uint8_t>> bytes =
      path ? read_regular_file(*path) : Result<std::vector<uint8_t>>(fail_with(path.error()));
  if (!bytes) {
    // A missing file still fails the answer but is not logged; other errors are.
    if (!(bytes.error().os_code() == ENOENT))
      log_fs_error("Error reading file: {}", bytes.error().message());
    return fs_result(fail_with(bytes.error()));
  }
  return "{\"success\":true,\"data\":" + byte_array(*bytes) + "}";
}

std::string fs_write_file(const shell::App& app, std::string_view file_path, std::span<const uint8_t> data) {
  auto path = writable(app, ensure_path_in_fs_scope(app, file_path));
  Result<void> done;
  if (!path)
    done = fail_with(path.error());
  else
    done = write_file_atomically(*path, data);
  if (!done) log_fs_error("Error writing file: {}", done.error().message());
  return fs_result(done);
}

// Both names are judged before anything moves, and the new one is not looked at if the old one is
// refused. An existing file at the new name is replaced, as rename does, and a move to another
// file system fails.
std::string fs_rename(const shell::App& app, std::string_view old_path, std::string_view new_path) {
  auto from = writable(app, ensure_entry_in_fs_scope(app, normalize_fs_path(old_path)));
  Result<void> done;
  if (!from) {
    done = fail_with(from.error());
  } else {
    auto to = writable(app, ensure_entry_in_fs_scope(app, normalize_fs_path(new_path)));
    if (!to)
      done = fail_with(to.error());
    else if (::rename(from->c_str(), to->c_str()) != 0)
      done = last_os_error();
  }
  if (!done) log_fs_error("Error renaming: {}", done.error().message());
  return fs_result(done);
}

std::string fs_rmdir(const shell::App& app, std::string_view dir_path) {
  auto path = writable(app, ensure_entry_in_fs_scope(app, normalize_fs_path(dir_path)));
  Result<void> done;
  struct stat st {};
  if (!path) {
    // lstat looks at the name itself, so a link to a folder is caught by the next branch before
    // remove_all could be reached.
    done = fail_with(path.error());
  } else if (::lstat(path->c_str(), &st) != 0) {
    done = last_os_error();
  } else if (S_ISLNK(st.st_mode)) {
    // The link goes, its target stays.
    if (::unlink(path->c_str()) != 0) done = last_os_error();
  } else if (!S_ISDIR(st.st_mode)) {
    done = fail(DesktopError::os(ENOTDIR));
  } else {
    std::error_code ec;
    // Links inside the tree are removed without being followed. The removal is not undone on an
    // error, so whatever went before it stays gone.
    fs::remove_all(*path, ec);
    if (ec) done = fail(DesktopError::os(ec.value()));
  }
  if (!done) log_fs_error("Error removing directory: {}", done.error().message());
  return fs_result(done);
}

// The entry check keeps a link's own name, so unlink takes the link and not its target. A folder
// is refused by the system call and has to go through fs_rmdir.
std::string fs_unlink(const shell::App& app, std::string_view file_path) {
  auto path = writable(app, ensure_entry_in_fs_scope(app, normalize_fs_path(file_path)));
  Result<void> done;
  if (!path)
    done = fail_with(path.error());
  else if (::unlink(path->c_str()) != 0)
    done = last_os_error();
  if (!done) log_fs_error("Error deleting file: {}", done.error().message());
  return fs_result(done);
}

std::string fs_read_drawings_metadata(const shell::App& app, std::string_view drawings_path) {
  // Builds both outcomes, so "drawings" is an array even when there is an error.
  auto drawings_answer = [](const Json& drawings, const std::optional<std::string>& error) {
    Json out;
    out["success"] = !error.has_value();
    out["drawings"] = drawings;
    if (error) out["error"] = *error;
    return dump(out);
  };
  auto path = ensure_in_fs_scope(app, fs::path(std::string(drawings_path)));
  if (!path) {
    // A path that is not there gets the same message as one that is not a folder; other refusals
    // keep their own text.
    bool missing = path.error().os_code() == ENOENT || path.error().os_code() == ENOTDIR;
    return drawings_answer(Json::array(),
                           missing ? std::string(kNotADirectory) : path.error().message());
  }
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return drawings_answer(Json::array(), std::string(kNotADirectory));
  }
  DIR* dir = ::opendir(path->c_str());
  if (dir == nullptr) return drawings_answer(Json::array(), DesktopError::os(errno).message());
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  Json drawings = Json::array();
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry_stat {};
    if (::fstatat(::dirfd(dir), entry->d_name, &entry_stat, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(entry_stat.st_mode)) continue;  // links and files are skipped
    fs::path meta = *path / entry->d_name / "meta.json";
    auto bytes = read_regular_file(meta);
    // From here on a record that is absent, unreadable, blank or malformed costs only its own
    // entry, and the scan goes on. The array follows the order in which readdir returns the
    // folders, which is not sorted.
    if (!bytes) continue;
    const std::string text(bytes->begin(), bytes->end());
    if (!platform::utf8::is_valid(text) || platform::utf8::is_blank(text)) continue;
    // Another program's file: one nested past the outside-text limit is skipped like a
    // malformed one, before anything walks it.
    auto value = platform::json::parse_outside<Json>(text);
    if (!value) continue;
    drawings.push_back(std::move(*value));
  }
  return drawings_answer(drawings, std::nullopt);
}

std::string open_folder(const shell::App& app, std::string_view folder_path) {
  auto path = ensure_in_fs_scope(app, fs::path(std::string(folder_path)));
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) != 0) path = fail(DesktopError::os(errno));
  // Runs only if the stat above succeeded, since a failure there has already turned path into an
  // error and st holds nothing useful.
  if (path && !S_ISDIR(st.st_mode)) path = fail(DesktopError::os(ENOTDIR));
  if (!path) return fs_result(fail_with(path.error()));
  auto opened = platform::open_with_default_handler(path->native());
  // Two separate failures: the opener could not be started, or it ran and ended badly. The second
  // message names the exit status or the signal.
  if (!opened) return failure(opened.error().message());
  if (!opened->success()) {
    return failure(opened->kind == platform::ExitStatus::Kind::exited
                       ? fmt::format("xdg-open exited with status {}", opened->code)
                       : fmt::format("xdg-open was ended by signal {}", opened->signal));
  }
  return fs_result({});
}

std::string show_item_in_folder(const shell::App& app, std::string_view file_path) {
  auto path = ensure_in_fs_scope(app, fs::path(std::string(file_path)));
  struct stat st {};
  if (path && ::stat(path->c_str(), &st) != 0) path = fail(DesktopError::os(errno));
  if (!path) return fs_result(fail_with(path.error()));
  // The opener gets the folder, not the item: /a/b/plan.jex opens /a/b.
  fs::path folder = path->has_parent_path() ? path->parent_path() : *path;
  auto opened = platform::open_with_default_handler(folder.native());
  if (!opened) return failure(opened.error().message());
  return fs_result({});  // the opener's exit code does not matter here
}

std::string get_disk_space(const shell::App& app, const std::optional<std::string>& path) {
  // Kept as the caller wrote it for the "path" field, while probe holds the checked form used for
  // matching.
  std::string text = path.value_or("/");
  std::string probe = "/";
  if (path) {
    auto checked = ensure_in_fs_scope(app, fs::path(*path));
    if (!checked) {
      Json out;
      out["success"] = false;
      out["path"] = text;
      out["platform"] = "linux";
      out["error"] = checked.error().message();
      return dump(out);
    }
    probe = checked->native();
    // The closing slash lets a mount point that is written with one, such as "/mnt/a/", match the
    // folder /mnt/a itself.
    if (!probe.ends_with('/')) probe.push_back('/');
  }
  const MountedDisk* best = nullptr;
  // Has to stay alive until the sizes are read, because best points into it.
  auto disks = mounted_disks();
  for (const auto& disk : disks) {
    if (!probe.starts_with(disk.mount_point)) continue;
    // Mount points nest, and the longest match is the innermost one: for "/home/u/", "/home/" with
    // 6 characters wins over "/" with 1. Between equal lengths the first stays.
    if (best == nullptr || disk.mount_point.size() > best->mount_point.size()) best = &disk;
  }
  Json out;
  out["success"] = best != nullptr;
  out["path"] = text;
  out["platform"] = "linux";
  if (best == nullptr) {
    out["error"] = kNoDisk;
    return dump(out);
  }
  out["freeBytes"] = best->free;
  out["totalBytes"] = best->total;
  // Integer division drops the remainder, so anything under 1048576 bytes shows as 0.
  out["freeMB"] = best->free / 1048576;
  out["totalMB"] = best->total / 1048576;
  return dump(out);
}

std::string get_app_support_path(const shell::App& app) {
  auto data = data_folder(app);
  Json out;
  out["success"] = data.has_value();
  if (!data) {
    out["error"] = kNoAppData;
  } else {
    // Only puts the path together; nothing is created or tested on disk, so a success does not
    // mean that the folder exists.
    out["path"] = path_text(*data / "user-storage" / "Plotvane");
  }
  return dump(out);
}

}  // namespace plotvane::app
