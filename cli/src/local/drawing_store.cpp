#include "local/drawing_store.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "jex/document.h"
#include "local/local_messages.h"
#include "output/progress_notice.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/product.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
namespace msg = local_messages;

namespace {

constexpr auto kLockPatience = std::chrono::seconds(1);
constexpr std::string_view kCopyPattern = "plotvane_local_XXXXXX.sqlite";

std::string os_text(int err) {
  return platform::os_error_text(err);
}

// `text` " at path " and the path as a quoted string, the form of errors while creating
// or writing one of the store's temporary files.
std::string at_path(std::string_view text, const fs::path& path) {
  std::string quoted;
  for (char c : path.string()) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return fmt::format("{} at path \"{}\"", text, quoted);
}

CliError io_at_path(std::string_view text, const fs::path& path) {
  return CliError::io(IoError{at_path(text, path), std::nullopt});
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// The tool's rules for its drawings: the 15-byte plain test, every other file gzip, its
// content not examined, its own copy names.
jex::WorkingCopyOptions store_options(std::uint64_t memory_limit) {
  jex::WorkingCopyOptions options;
  options.plain_test = jex::WorkingCopyOptions::PlainTest::Prefix15;
  options.check_header = false;
  options.working_name = std::string(kCopyPattern);
  options.memory_limit = memory_limit;
  // A read keeps the expansion of any but a small drawing for the next read.
  if (memory_limit > 0) {
    if (auto cache = platform::cache_dir()) {
      options.expansion_cache =
          *cache / std::string(platform::product::kAppIdentifier) / "expanded-drawings";
      options.expansion_cache_limit = kExpansionCacheLimit;
      options.expansion_cache_above = kExpansionCacheAbove;
    }
  }
  return options;
}

// SQLite opens paths up to its file system's limit (mxPathname, side files included): a
// longer one is named as such, not as SQLite's "unable to open database file".
std::optional<std::size_t> path_limit_exceeded(const std::string& path) {
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  const auto limit = static_cast<std::size_t>(vfs->mxPathname) - 2;
  return absolute_or_same(path).native().size() > limit ? std::optional(limit) : std::nullopt;
}

// The tool's wording of each failing step of the library's open.
CliError open_error(const std::string& path, const jex::JexError& f) {
  using enum jex::OpenStep;
  switch (*f.step<jex::OpenStep>()) {
    case OpenInput:
      return msg::failed_to_open(path, os_text(f.os_error()));
    case NotRegularFile:
      return msg::not_a_regular_file(path);
    case Expand:
      return msg::failed_to_decompress(path,
                                       f.os_error() != 0 ? os_text(f.os_error()) : f.detail());
    case CreateWorking:
      return msg::failed_to_create_temporary_file(at_path(os_text(f.os_error()), f.path()));
    case WriteWorking:
      return msg::failed_to_write_decompressed(at_path(os_text(f.os_error()), f.path()));
    case OpenInPlace:
      if (auto limit = path_limit_exceeded(path)) {
        return msg::failed_to_open_database(
            msg::path_too_long_text(absolute_or_same(path).native().size(), *limit));
      }
      return msg::failed_to_open_database(f.detail());
    case OpenWorking:
      break;
  }
  return msg::failed_to_open_decompressed(f.detail());
}

// A drawing is outside input: it may not reach other files through ATTACH (VACUUM INTO
// goes through the same door) nor load code.
void guard_connection(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

}  // namespace

std::optional<fs::path> LocalDrawingStore::expanded_copy() const {
  if (copy_.in_place() || copy_.in_memory()) return std::nullopt;
  return copy_.database_path();
}

CliResult<LocalDrawingStore> open_store(const std::string& path, std::uint64_t memory_limit) {
  auto status = platform::file_status(path);
  if (!status) {
    const int err = status.error().code();
    if (err == ENOENT || err == ENOTDIR) return fail(msg::local_file_not_found(path));
    return fail(CliError::io(err));
  }
  const jex::WorkingCopyOptions options = store_options(memory_limit);
  if (progress_enabled()) {
    // Through the library's own first steps, so a FIFO or device is refused before anything
    // waits on it.
    auto form = jex::detect_working_copy_form(path, options);
    if (!form) return fail(open_error(path, form.error()));
    if (*form != jex::DocumentForm::Plain) progress_step(expanding_step(path, status->size));
  }
  auto copy = jex::open_working_copy(path, options);
  if (!copy) return fail(open_error(path, copy.error()));
  guard_connection(copy->connection());
  progress_step(reading_step(path));
  return LocalDrawingStore(path, std::move(*copy));
}

CliResult<void> refuse_special_drawing(const std::string& path) {
  auto form = jex::detect_working_copy_form(path, store_options(0));
  if (!form && form.error().is(jex::OpenStep::NotRegularFile))
    return fail(msg::not_a_regular_file(path));
  return {};
}

CliResult<LocalDrawingStore> open_local_drawing(const std::string& path) {
  return open_store(path, 0);
}

CliResult<LocalDrawingStore> open_local_drawing_to_read(const std::string& path) {
  return open_store(path, kReadInMemoryLimit);
}

LockNotice lock_notice_for(OutputMode mode) {
  return mode == OutputMode::Human ? LockNotice::on_stderr : LockNotice::silent;
}

CliResult<LocalDrawingStore> open_local_drawing_locked(const std::string& path, LockNotice notice) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(CliError::io(ec.value()));
  auto say_waiting = [&] {
    if (notice == LockNotice::on_stderr) {
      std::fputs(msg::waiting_for_drawing_lock(canonical.string()).c_str(), stderr);
      std::fflush(stderr);
    }
  };
  auto lock = platform::acquire_drawing_lock(canonical, kLockPatience, say_waiting);
  if (!lock) {
    const auto& e = lock.error();
    return fail(CliError::io(IoError{e.message(), std::nullopt}));
  }
  auto store = open_local_drawing(canonical.string());
  if (!store) return fail(std::move(store).error());
  store->lock_ = std::move(*lock);
  return store;
}

namespace {

// The CLI's wording of each failing step of the library's write-back.
CliError write_back_error(const jex::JexError& f) {
  using enum jex::WriteBackStep;
  switch (*f.step<jex::WriteBackStep>()) {
    case ReadWorking:
      return msg::failed_to_read_modified(os_text(f.os_error()));
    case CreateOutput:
      return io_at_path(os_text(f.os_error()), f.path());
    case Compress:
      return f.os_error() != 0 ? io_at_path(os_text(f.os_error()), f.path())
                               : msg::failed_to_compress(f.detail());
    case Replace:
      return msg::failed_to_overwrite(os_text(f.os_error()));
    case SetMode:
    case Flush:
      break;
  }
  return CliError::io(f.os_error());
}

}  // namespace

// The library compresses the copy into a ".tmp" sibling of the drawing (named with this
// process's id, which also sweeps what killed writers left there), keeps the drawing's mode
// and renames it over the drawing.
CliResult<void> write_back_local_drawing(LocalDrawingStore& store) {
  sqlite3_exec(store.db(), "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  if (store.copy_.reading_only()) {
    // Only reading commands open a drawing in memory or from the expansion cache; a change
    // there has nowhere to go.
    auto refused = store.copy_.write_back();
    return fail(msg::failed_to_read_modified(refused ? "" : refused.error().detail()));
  }
  const auto copy = store.expanded_copy();
  if (!copy) return {};
  progress_step(writing_step(store.path_));
  auto written = jex::write_back_working_file(*copy, absolute_or_same(store.path_));
  if (!written) return fail(write_back_error(written.error()));
  return {};
}

namespace store_testing {
void fail_write_back_step(WriteBackStep step) {
  using enum jex::WriteBackStep;
  static constexpr jex::WriteBackStep kSteps[] = {ReadWorking, CreateOutput, SetMode,
                                                  Compress,    Flush,        Replace};
  const auto index = static_cast<std::size_t>(step);
  jex::write_back_testing::fail_write_back_step(
      index < std::size(kSteps) ? std::optional(kSteps[index]) : std::nullopt);
}
}  // namespace store_testing

}  // namespace plotvane::cli
