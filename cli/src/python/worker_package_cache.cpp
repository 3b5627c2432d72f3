#include "python/worker_package_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/child_process.h"
#include "plotvane/platform/file_owner.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/runtime/sandbox.h"
#include "process/work_folder.h"
#include "python/worker_package.h"

namespace plotvane::cli {

namespace {

namespace fs = std::filesystem;
using platform::FileKind;
using platform::FileStatus;

constexpr std::size_t kKeyDigits = 16;
constexpr std::string_view kDigestFile = "sha256";
constexpr std::string_view kByteCode = "__pycache__";
// Entries of other package versions unused this long are removed: far longer than a run of
// any tool may last, so that no run loses its package on the way.
constexpr std::int64_t kUnusedSeconds = 3600;

// Compiles the modules named after the package's folder (not the worker script, which the
// bootstrap compiles from its source in any case) beside their sources, as the interpreter
// names byte-code it looks for; the files writable by their owner only.
constexpr std::string_view kCompileScript =
    "import os, py_compile, sys\n"
    "os.umask(0o022)\n"
    "package = sys.argv[1]\n"
    "out = os.path.join(package, '__pycache__')\n"
    "os.mkdir(out, 0o700)\n"
    "for name in sys.argv[2:]:\n"
    "    cfile = os.path.join(out, name[:-3] + '.' + sys.implementation.cache_tag + '.pyc')\n"
    "    py_compile.compile(os.path.join(package, name), cfile=cfile, doraise=True,\n"
    "                       invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n";

// A name for bytes (64-bit FNV-1a), kKeyDigits lower-case hexadecimal digits: the keys name
// entries, they check nothing, and a run that finds its entry whole hashes nothing else, so
// it need not open the SHA-256 library at all.
std::string name_of(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3;
  return fmt::format("{:016x}", h);
}

// What the file system says of a file when its digest was taken: its size, modification and
// status-change times, device and inode. A file that shows the same since has not been
// written, so its digest holds without reading it again.
std::string stamp_of(const FileStatus& s) {
  return fmt::format("{}:{}.{}:{}.{}:{}:{}", s.size, s.modified_seconds, s.modified_nanoseconds,
                     s.changed_seconds, s.changed_nanoseconds, s.identity.device, s.identity.inode);
}

// Names the package's files and the entry's layout, so that an entry never outlives the
// package it was made from.
const std::string& package_key() {
  static const std::string key = [] {
    std::string all = "package with byte-code";
    for (const PackageFile& file : worker_package_files()) {
      all += '\0';
      all += file.name;
      all += '\0';
      all += std::to_string(file.bytes.size());
      all += '\0';
      all += file.bytes;
    }
    return name_of(all);
  }();
  return key;
}

bool is_module_source(std::string_view name) {
  return name.ends_with(".py") && name != "worker_main.py";
}

bool is_entry_name(std::string_view name) {
  if (name.size() != 2 * kKeyDigits + 1 || name[kKeyDigits] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i != kKeyDigits && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A folder or file of an entry as this user left it: of its kind (a link is not), this
// user's, writable by no one else. `s` is the status of `path` itself.
bool is_guarded(const fs::path& path, const FileStatus& s, FileKind kind) {
  return s.kind == kind && (s.mode & 022) == 0 &&
         platform::owned_by_current_user(path).value_or(false);
}

// The files of the entry at `entry` by their names in it ("x.py", "__pycache__/x....pyc"),
// each with its own status; nullopt when a folder is not guarded or holds anything but
// files and the one byte-code folder.
std::optional<std::map<std::string, FileStatus>> entry_files(const fs::path& entry) {
  auto self = platform::link_status(entry);
  if (!self || !is_guarded(entry, *self, FileKind::directory)) return std::nullopt;
  const auto all = [](std::string_view) { return true; };
  auto top = platform::list_folder_with_status(entry, all);
  if (!top) return std::nullopt;
  std::map<std::string, FileStatus> files;
  bool has_byte_code = false;
  for (auto& item : *top) {
    if (item.name == kByteCode && is_guarded(entry / kByteCode, item.status, FileKind::directory)) {
      has_byte_code = true;
      continue;
    }
    files.emplace(std::move(item.name), item.status);
  }
  if (!has_byte_code) return std::nullopt;
  auto compiled = platform::list_folder_with_status(entry / kByteCode, all);
  if (!compiled) return std::nullopt;
  for (auto& item : *compiled)
    files.emplace(fmt::format("{}/{}", kByteCode, item.name), item.status);
  return files;
}

// Whether the entry at `entry` is whole: every file it holds listed with its digest, and
// the package's every file among them.
bool entry_is_whole(const fs::path& entry) {
  auto files = entry_files(entry);
  if (!files) return false;
  auto listed = files->extract(std::string(kDigestFile));
  if (listed.empty() || !is_guarded(entry / kDigestFile, listed.mapped(), FileKind::regular))
    return false;
  auto listing = platform::read_whole_file(entry / kDigestFile);
  if (!listing) return false;
  std::size_t modules = 0, compiled = 0;
  for (const PackageFile& file : worker_package_files()) {
    if (!files->contains(std::string(file.name))) return false;
    if (is_module_source(file.name)) ++modules;
  }
  std::istringstream lines(*listing);
  std::string digest, name, stamp;
  while (lines >> digest >> name >> stamp) {
    auto found = files->find(name);
    if (found == files->end() || !is_guarded(entry / name, found->second, FileKind::regular))
      return false;
    if (stamp_of(found->second) != stamp) {
      auto bytes = platform::read_whole_file(entry / name);
      if (!bytes || platform::sha256_hex(*bytes) != digest) return false;
    }
    if (name.starts_with(kByteCode)) ++compiled;
    files->erase(found);
  }
  return files->empty() && compiled == modules;
}

// Entries of other package versions that no run has used for a while: no tool of this
// version reads them again.
void remove_unused_versions(const fs::path& root) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto entries = platform::list_folder_with_status(root, [](std::string_view name) {
    return is_entry_name(name) && !name.starts_with(package_key() + "-");
  });
  if (!entries) return;
  for (const auto& item : *entries) {
    if (item.status.kind == FileKind::directory &&
        now - item.status.accessed_seconds > kUnusedSeconds &&
        platform::owned_by_current_user(root / item.name).value_or(false))
      platform::remove_tree_quietly(root / item.name);
  }
}

// Writes the package into the new folder `made`, compiles it with `interpreter` and lists
// the digests there.
bool make_entry(const fs::path& interpreter, const fs::path& made) {
  if (!platform::make_folder(made, 0700)) return false;
  for (const PackageFile& file : worker_package_files()) {
    if (!write_new_file(made / file.name, file.bytes)) return false;
  }
  platform::ChildOptions options;
  options.program = interpreter.string();
  runtime::sandbox_child_environment(options);
  options.args = {"-I", "-B", "-c", std::string(kCompileScript), made.native()};
  for (const PackageFile& file : worker_package_files())
    if (is_module_source(file.name)) options.args.emplace_back(file.name);
  options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StreamMode::null;
  options.core_dumps = platform::CoreDumps::off;
  auto ran = platform::run(options, {}, std::chrono::seconds(60));
  if (!ran || ran->timed_out || !ran->status.success()) return false;

  // The entry is renamed into place whole, which leaves its files' stamps as they are here.
  auto files = entry_files(made);
  if (!files) return false;
  std::string listing;
  for (const auto& [name, status] : *files) {
    auto bytes = platform::read_whole_file(made / name);
    if (!bytes) return false;
    listing += platform::sha256_hex(*bytes) + " " + name + " " + stamp_of(status) + "\n";
  }
  return write_new_file(made / kDigestFile, listing).has_value();
}

// The cache's folder of entries, made on first use; nullopt where it is not this user's
// alone (another user could then swap an entry's folder for one of theirs).
std::optional<fs::path> entries_root() {
  const auto cache = platform::cache_dir();
  if (!cache) return std::nullopt;
  const fs::path root = *cache / "plotvane" / "worker-bytecode";
  auto status = platform::link_status(root);
  if (!status) {
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    (void)platform::make_folder(root, 0700);
    status = platform::link_status(root);
  }
  if (!status || status->kind != FileKind::directory ||
      !platform::owned_by_current_user(root).value_or(false))
    return std::nullopt;
  if ((status->mode & 022) != 0 && !platform::set_mode(root, status->mode & ~022u))
    return std::nullopt;
  return root;
}

std::optional<fs::path> find_or_make(const ReadyRuntime& runtime) {
  const auto root = entries_root();
  if (!root) return std::nullopt;
  const fs::path entry = *root / (package_key() + "-" + name_of(runtime.interpreter_path.native()));
  if (entry_is_whole(entry)) {
    (void)platform::mark_accessed(entry);
    return entry;
  }

  remove_unused_versions(*root);
  auto work = platform::TempDir::create_marked(*root, "plotvane_bytecode_XXXXXX");
  if (!work) return std::nullopt;
  const fs::path made = work->path() / "entry";
  if (!make_entry(runtime.interpreter_path, made)) return std::nullopt;
  if (!platform::rename_file(made, entry)) {
    // One that another run made meanwhile stays; a damaged one is moved aside (and removed
    // with the temporary folder), so that its path names the new entry at once.
    if (entry_is_whole(entry)) return entry;
    if (!platform::rename_file(entry, work->path() / "replaced") ||
        !platform::rename_file(made, entry))
      return std::nullopt;
  }
  if (!entry_is_whole(entry)) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<fs::path> cached_worker_package(const ReadyRuntime& runtime) {
  // Runs of one command that overlap (model previews) check or make it one at a time, and an
  // interpreter that could not compile is not asked again.
  static std::mutex mutex;
  static std::set<fs::path> failed;
  const std::lock_guard lock(mutex);
  if (failed.contains(runtime.interpreter_path)) return std::nullopt;
  auto found = find_or_make(runtime);
  if (!found) failed.insert(runtime.interpreter_path);
  return found;
}

}  // namespace plotvane::cli
