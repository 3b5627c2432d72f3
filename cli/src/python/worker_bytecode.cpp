#include "python/worker_bytecode.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/child_process.h"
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

constexpr std::size_t kKeyDigits = 16;
constexpr std::string_view kTagFile = "tag";
constexpr std::string_view kDigestFile = "sha256";
// Compiled by the bootstrap through runpy from its source in any case.
constexpr std::string_view kWorkerScript = "worker_main.py";

constexpr std::string_view kCompileScript =
    "import os, py_compile, sys\n"
    "src, out = sys.argv[1], sys.argv[2]\n"
    "for name in sorted(os.listdir(src)):\n"
    "    py_compile.compile(os.path.join(src, name), cfile=os.path.join(out, name[:-3] + '.pyc'),\n"
    "                       doraise=True,\n"
    "                       invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n"
    "with open(os.path.join(out, 'tag'), 'w') as tag:\n"
    "    tag.write(sys.implementation.cache_tag)\n";

bool is_module_source(std::string_view name) {
  return name.ends_with(".py") && name != kWorkerScript;
}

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
// written, so its digest holds without reading it again: the status-change time follows
// every write and no owner can set it.
std::string stamp_of(const platform::FileStatus& s) {
  return fmt::format("{}:{}.{}:{}.{}:{}:{}", s.size, s.modified_seconds, s.modified_nanoseconds,
                     s.changed_seconds, s.changed_nanoseconds, s.identity.device, s.identity.inode);
}

// Names the package's sources, so that an entry never outlives the package it was made from.
const std::string& package_key() {
  static const std::string key = [] {
    std::string all;
    for (const PackageFile& file : worker_package_files()) {
      if (!is_module_source(file.name)) continue;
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

bool is_entry_name(std::string_view name) {
  if (name.size() != 2 * kKeyDigits + 1 || name[kKeyDigits] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i != kKeyDigits && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The entry at `entry`, when every file its digest list names is there with its digest. A
// file whose stamp is the one listed beside its digest is taken as it is.
std::optional<WorkerBytecode> read_entry(const fs::path& entry) {
  auto listing = platform::read_whole_file(entry / kDigestFile);
  if (!listing) return std::nullopt;
  std::optional<std::string> tag;
  WorkerBytecode out;
  std::istringstream lines(*listing);
  std::string digest, name, stamp;
  while (lines >> digest >> name >> stamp) {
    if (!is_plain_name(name)) return std::nullopt;
    auto status = platform::file_status(entry / name);
    auto bytes = platform::read_whole_file(entry / name);
    if (!status || !bytes) return std::nullopt;
    const bool unchanged = stamp_of(*status) == stamp && status->size == bytes->size();
    if (!unchanged && platform::sha256_hex(*bytes) != digest) return std::nullopt;
    if (name == kTagFile) {
      tag = std::move(*bytes);
    } else if (name.ends_with(".pyc")) {
      out.modules.push_back(CompiledModule{name, std::move(*bytes)});
    }
  }
  if (!tag || !is_plain_name(*tag) || out.modules.empty()) return std::nullopt;
  out.cache_tag = std::move(*tag);
  return out;
}

// Entries of other package versions: no tool of this version reads them again.
void remove_other_versions(const fs::path& root) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    const std::string name = item.path().filename().string();
    if (is_entry_name(name) && !name.starts_with(package_key() + "-"))
      platform::remove_tree_quietly(item.path());
  }
}

// Compiles the package with `interpreter` into `out` and lists the digests there.
bool compile_into(const fs::path& interpreter, const fs::path& work, const fs::path& out) {
  const fs::path sources = work / "src";
  std::error_code ec;
  if (!fs::create_directory(sources, ec) || !fs::create_directory(out, ec)) return false;
  for (const PackageFile& file : worker_package_files()) {
    if (!is_module_source(file.name)) continue;
    if (!write_new_file(sources / file.name, file.bytes)) return false;
  }
  platform::ChildOptions options;
  options.program = interpreter.string();
  runtime::sandbox_child_environment(options);
  options.args = {"-I", "-B", "-c", std::string(kCompileScript), sources.native(), out.native()};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = platform::StreamMode::null;
  options.core_dumps = platform::CoreDumps::off;
  auto ran = platform::run(options, {}, std::chrono::seconds(60));
  if (!ran || ran->timed_out || !ran->status.success()) return false;

  // The entry is renamed into place whole, which leaves its files' stamps as they are here.
  std::string listing;
  for (const auto& item : fs::directory_iterator(out, ec)) {
    auto bytes = platform::read_whole_file(item.path());
    auto status = platform::file_status(item.path());
    if (!bytes || !status) return false;
    listing += platform::sha256_hex(*bytes) + " " + item.path().filename().string() + " " +
               stamp_of(*status) + "\n";
  }
  return !ec && write_new_file(out / kDigestFile, listing).has_value();
}

std::optional<WorkerBytecode> load_or_compile(const ReadyRuntime& runtime) {
  const auto cache = platform::cache_dir();
  if (!cache) return std::nullopt;
  const fs::path root = *cache / "plotvane" / "worker-bytecode";
  const std::string interpreter_key = name_of(runtime.interpreter_path.native());
  const fs::path entry = root / (package_key() + "-" + interpreter_key);
  if (auto found = read_entry(entry)) return found;

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::nullopt;
  remove_other_versions(root);
  auto work = platform::TempDir::create_marked(root, "plotvane_bytecode_XXXXXX");
  if (!work) return std::nullopt;
  const fs::path out = work->path() / "out";
  if (!compile_into(runtime.interpreter_path, work->path(), out)) return std::nullopt;
  // A damaged entry is replaced; one that another run made meanwhile stays.
  if (fs::exists(entry, ec) && !read_entry(entry)) platform::remove_tree_quietly(entry);
  fs::rename(out, entry, ec);
  return read_entry(entry);
}

}  // namespace

std::optional<WorkerBytecode> worker_bytecode(const ReadyRuntime& runtime) {
  // Runs of one command that overlap (model previews) read or compile it once.
  static std::mutex mutex;
  static std::map<fs::path, std::optional<WorkerBytecode>> known;
  const std::lock_guard lock(mutex);
  auto found = known.find(runtime.interpreter_path);
  if (found == known.end())
    found = known.emplace(runtime.interpreter_path, load_or_compile(runtime)).first;
  return found->second;
}

CliResult<void> write_worker_bytecode(const fs::path& package, const WorkerBytecode& bytecode) {
  const fs::path folder = package / "__pycache__";
  std::error_code ec;
  if (!fs::create_directory(folder, ec))
    return fail(CliError::io(ec.value() ? ec.value() : EEXIST));
  for (const CompiledModule& module : bytecode.modules) {
    const std::string stem = module.name.substr(0, module.name.size() - 4);
    if (auto r = write_new_file(folder / (stem + "." + bytecode.cache_tag + ".pyc"), module.bytes);
        !r)
      return r;
  }
  return {};
}

}  // namespace plotvane::cli
