#include "local/drawing_store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "errors/from_library.h"
#include "jex/document.h"
#include "local/local_messages.h"
#include "output/progress_notice.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/product.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
namespace msg = local_messages;

namespace {

constexpr auto kLockPatience = std::chrono::seconds(1);
constexpr std::string_view kCopyPattern = "plotvane_local_XXXXXX.sqlite";

// The tool's rules for its drawings: the 15-byte plain test, every other file gzip, its
// content not examined, its own copy names.
jex::WorkingCopyOptions store_options(std::uint64_t memory_limit, DoorCheck check) {
  using enum jex::WorkingCopyOptions::TableExpressions;
  jex::WorkingCopyOptions options;
  options.plain_test = jex::FormRule::Prefix15;
  options.table_expressions = check == DoorCheck::refuse_foreign_expressions  ? Refuse
                              : check == DoorCheck::bound_foreign_expressions ? Bound
                                                                              : AsStored;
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

namespace {

// The one test that a local drawing is there, for every command that opens one: NotFound
// "Local file not found: {}" with the path as given (ENOENT, ENOTDIR), Io for other failures.
CliResult<platform::FileStatus> local_drawing_status(const std::string& path) {
  auto status = platform::file_status(path);
  if (!status) {
    const int err = status.error().code();
    if (err == ENOENT || err == ENOTDIR) return fail(msg::local_file_not_found(path));
    return fail(CliError::io(err));
  }
  return *status;
}

}  // namespace

CliResult<LocalDrawingStore> open_store(const std::string& path, std::uint64_t memory_limit,
                                        DoorCheck check) {
  auto status = local_drawing_status(path);
  if (!status) return fail(std::move(status).error());
  const jex::WorkingCopyOptions options = store_options(memory_limit, check);
  if (progress_enabled()) {
    // Through the library's own first steps, so a FIFO or device is refused before anything
    // waits on it.
    auto form = jex::detect_working_copy_form(path, options);
    if (!form) return fail(from_library::open_failure(path, form.error()));
    if (*form != jex::DocumentForm::Plain) progress_step(expanding_step(path, status->size));
  }
  auto copy = jex::open_working_copy(path, options);
  if (!copy) return fail(from_library::open_failure(path, copy.error()));
  guard_connection(copy->connection());
  progress_step(reading_step(path));
  return LocalDrawingStore(path, std::move(*copy));
}

CliResult<void> refuse_special_drawing(const std::string& path) {
  if (auto status = local_drawing_status(path); !status) return fail(std::move(status).error());
  auto form = jex::detect_working_copy_form(path, store_options(0, DoorCheck::none));
  if (!form && from_library::is_special_file(form.error()))
    return fail(from_library::open_failure(path, form.error()));
  return {};
}

CliResult<LocalDrawingStore> open_local_drawing(const std::string& path) {
  return open_store(path, 0, DoorCheck::none);
}

CliResult<LocalDrawingStore> open_local_drawing_to_read(const std::string& path) {
  return open_store(path, kReadInMemoryLimit, DoorCheck::none);
}

LockNotice lock_notice_for(OutputMode mode) {
  return mode == OutputMode::Human ? LockNotice::on_stderr : LockNotice::silent;
}

CliResult<LocalDrawingStore> open_local_drawing_locked(const std::string& path, LockNotice notice,
                                                       DoorCheck check) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(CliError::io(ec.value()));
  // The lock file is never deleted: a drawing that is not there gets none.
  if (auto status = local_drawing_status(path); !status) return fail(std::move(status).error());
  auto say_waiting = [&] {
    if (notice == LockNotice::on_stderr) {
      std::fputs(msg::waiting_for_drawing_lock(absolute.string()).c_str(), stderr);
      std::fflush(stderr);
    }
  };
  auto lock = platform::acquire_drawing_lock(absolute, kLockPatience, say_waiting);
  if (!lock) {
    const auto& e = lock.error();
    return fail(CliError::io(IoError{e.message(), std::nullopt}));
  }
  auto store = open_store(absolute.string(), 0, check);
  // Removed while the lock was awaited: named as the command was given it.
  if (!store && store.error().kind() == CliError::Kind::NotFound)
    return fail(msg::local_file_not_found(path));
  if (!store) return fail(std::move(store).error());
  store->lock_ = std::move(*lock);
  return store;
}

// The library compresses the copy into a ".tmp" sibling of the drawing (named with this
// process's id, which also sweeps what killed writers left there), keeps the drawing's mode
// and renames it over the drawing.
CliResult<void> write_back_local_drawing(LocalDrawingStore& store) {
  sqlite3_exec(store.db(), "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  if (store.copy_.reading_only()) {
    // Only reading commands open a drawing in memory or from the expansion cache; a change
    // there has nowhere to go.
    return fail(from_library::reading_copy_not_written(store.copy_.write_back()));
  }
  if (store.copy_.in_place()) return {};
  progress_step(writing_step(store.path_));
  auto written = store.copy_.write_back();
  if (!written) return fail(from_library::write_back_failure(written.error()));
  return {};
}

}  // namespace plotvane::cli
