// Copies of plain documents: into a session's working file (SQLite's online backup, else the
// bytes under SQLite's shared lock with a dead writer's hot journal, or with the WAL
// companion), into a file of the caller's, and the roll-back of a hot journal in place; the
// last two on the document opened through the door for SQLite's upkeep.
#include "storage/sessions/plain_copy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "jex/document.h"
#include "jex/document_connection.h"
#include "plotvane/platform/files.h"
#include "storage/schema/database.h"
#include "storage/sessions/document_copy.h"
#include "support/try.h"

namespace jex {

namespace platform = plotvane::platform;

stream::IoResult copy_plain(stream::Source& in, stream::Writer& out) {
  // Left uninitialised: the loop fills it before reading, so a small document touches
  // only the pages it needs.
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(kReadCopySize);
  std::span<unsigned char> buffer(storage.get(), kReadCopySize);
  std::uint64_t total = 0;
  while (true) {
    auto n = in.read(buffer);
    JEX_TRY(n);
    if (*n == 0) return {};
    JEX_TRY(stream::count_bytes(total, *n));
    JEX_TRY(out.write(std::span(buffer).first(*n)));
  }
}

// Committed pages of a plain WAL-mode document may still sit in its "-wal" file; the
// companion is copied beside the working file so that opening the copy recovers them.
std::expected<void, JexError> copy_wal_companion(const std::filesystem::path& input,
                                                 const std::filesystem::path& working) {
  auto in = platform::open_for_reading(input.string() + "-wal");
  if (!in) {
    if (in.error().is_not_found()) return {};
    return std::unexpected(stream::os_failure(in.error().code()));
  }
  auto out = platform::open_for_writing(working.string() + "-wal",
                                        platform::WriteOpen::create_new_no_follow, 0600);
  if (!out) return std::unexpected(stream::os_failure(out.error().code()));
  stream::Source source({}, in->get());
  stream::Writer writer(out->get(), kReadCopySize);
  JEX_TRY(copy_plain(source, writer));
  JEX_TRY(writer.flush());
  return {};
}

namespace {

constexpr int kBackupBusyRetries = 50;
constexpr int kBackupBusySleepMs = 100;

bool falls_back_to_plain_copy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

}  // namespace

// Copies a plain document into the working file through SQLite's online backup from a
// read-only connection: the copy is one committed state of the source (its "-wal" content
// included), never a mix of two, however another process commits meanwhile. The working
// file keeps the mode and the exclusive creation it was made with.
// Returns false (nothing copied) where SQLite cannot open the source read-only (a WAL
// document in a folder where its "-shm" cannot be made, a hot journal only a writer may
// roll back): the caller then falls back to copying the bytes.
std::expected<bool, JexError> backup_plain(const std::filesystem::path& input,
                                           const std::filesystem::path& working) {
  auto source_guard = open_document_connection(
      input, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!source_guard) {
    if (falls_back_to_plain_copy(source_guard.error().sqlite_code())) return false;
    return std::unexpected(JexError::db(std::move(source_guard).error()));
  }
  sqlite3* source = source_guard->get();
  sqlite3_busy_timeout(source, 5000);
  sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  auto target_guard = open_document_connection(
      working, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!target_guard) return std::unexpected(JexError::db(std::move(target_guard).error()));
  sqlite3* target = target_guard->get();
  // The working file is private and rebuilt on every open: no journal, no flushes.
  JEX_TRY(exec_batch(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"));

  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr)
    return std::unexpected(JexError::db(last_sqlite_error(target, SQLITE_ERROR)));
  int busy = 0;
  int rc = SQLITE_OK;
  while (true) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_DONE) break;
    const int primary = rc & 0xFF;
    if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && busy++ < kBackupBusyRetries) {
      sqlite3_sleep(kBackupBusySleepMs);
      continue;
    }
    break;
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    if (falls_back_to_plain_copy(rc)) {
      // Leave the working file empty for the byte copy.
      target_guard->reset();
      if (auto emptied = platform::truncate_file(working, 0); !emptied)
        return std::unexpected(stream::os_failure(emptied.error().code()));
      return false;
    }
    return std::unexpected(JexError::db(JexError::sqlite(rc, sqlite3_errstr(rc))));
  }
  return true;
}

namespace {

// Holds SQLite's shared lock on a document through SQLite's own file (so that the lock is
// the one every SQLite connection of this and other processes honours, and no descriptor of
// ours drops it) while the document is copied byte for byte.
class SharedFileLock {
 public:
  // On a connection of its own, opened read-only on `name`.
  static std::expected<std::optional<SharedFileLock>, JexError> take(
      const std::filesystem::path& name) {
    auto db = open_document_connection(
        name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
    if (!db) return std::optional<SharedFileLock>();
    return take_on(std::move(*db));
  }
  // On the connection of a document opened where it lies, which outlives the lock.
  static std::expected<std::optional<SharedFileLock>, JexError> take(const WorkingCopy& copy) {
    return take_on(Connection(), copy.connection());
  }
  SharedFileLock(SharedFileLock&& other) noexcept
      : own_(std::move(other.own_)),
        db_(std::exchange(other.db_, nullptr)),
        file_(std::exchange(other.file_, nullptr)),
        locked_(std::exchange(other.locked_, false)) {}
  SharedFileLock& operator=(SharedFileLock&&) = delete;
  ~SharedFileLock() {
    if (locked_) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
  }

  // Whether a live writer holds the reserved lock: its journal is then not hot.
  bool writer_active() const {
    int reserved = 0;
    return file_->pMethods->xCheckReservedLock(file_, &reserved) == SQLITE_OK && reserved != 0;
  }

  // Copies the whole database file into `out`.
  stream::IoResult copy_to(stream::Writer& out) const {
    sqlite3_int64 size = 0;
    if (int rc = file_->pMethods->xFileSize(file_, &size); rc != SQLITE_OK)
      return std::unexpected(JexError::stream(stream::FailureKind::System, sqlite3_errstr(rc)));
    auto storage = std::make_unique_for_overwrite<unsigned char[]>(kDecodeCopySize);
    for (sqlite3_int64 at = 0; at < size;) {
      const int n = static_cast<int>(std::min<sqlite3_int64>(kDecodeCopySize, size - at));
      if (int rc = file_->pMethods->xRead(file_, storage.get(), n, at); rc != SQLITE_OK)
        return std::unexpected(JexError::stream(stream::FailureKind::System, sqlite3_errstr(rc)));
      const std::span<const unsigned char> piece(storage.get(), static_cast<std::size_t>(n));
      JEX_TRY(out.write(piece));
      at += n;
    }
    return {};
  }

 private:
  SharedFileLock(Connection own, sqlite3* db) : own_(std::move(own)), db_(db) {}

  static std::expected<std::optional<SharedFileLock>, JexError> take_on(Connection own,
                                                                        sqlite3* db = nullptr) {
    if (db == nullptr) db = own.get();
    SharedFileLock lock(std::move(own), db);
    if (sqlite3_file_control(lock.db_, "main", SQLITE_FCNTL_FILE_POINTER, &lock.file_) !=
            SQLITE_OK ||
        lock.file_ == nullptr || lock.file_->pMethods == nullptr) {
      return std::optional<SharedFileLock>();
    }
    for (int busy = 0;; ++busy) {
      const int locked = lock.file_->pMethods->xLock(lock.file_, SQLITE_LOCK_SHARED);
      if (locked == SQLITE_OK) break;
      if ((locked & 0xFF) != SQLITE_BUSY || busy >= kBackupBusyRetries) {
        return std::unexpected(JexError::db(JexError::sqlite(locked, sqlite3_errstr(locked))));
      }
      sqlite3_sleep(kBackupBusySleepMs);
    }
    lock.locked_ = true;
    return std::optional<SharedFileLock>(std::move(lock));
  }

  // Closed after the lock is let go (members go in reverse order; the destructor unlocks
  // first).
  Connection own_;
  sqlite3* db_ = nullptr;
  sqlite3_file* file_ = nullptr;
  bool locked_ = false;
};

// Copies a file byte for byte into a new file `to` (exclusive, mode 0600); false where
// `from` does not exist.
std::expected<bool, JexError> copy_file_bytes(const std::string& from, const std::string& to) {
  auto in = platform::open_for_reading(from);
  if (!in && in.error().is_not_found()) return false;
  if (!in) return std::unexpected(stream::os_failure(in.error().code()));
  auto out = platform::open_for_writing(to, platform::WriteOpen::create_new_no_follow, 0600);
  if (!out) return std::unexpected(stream::os_failure(out.error().code()));
  stream::Source source({}, in->get());
  stream::Writer writer(out->get(), kDecodeCopySize);
  JEX_TRY(copy_plain(source, writer));
  JEX_TRY(writer.flush());
  return true;
}

}  // namespace

// A plain document in rollback mode whose writer died mid-transaction has a hot "-journal"
// beside it, and its file may already hold pages that were never committed. Only a writer
// may roll that back, and the document is never written: the file and its journal are
// copied under SQLite's shared lock, with the names SQLite expects, so that the first open
// of the copy rolls the copy back to the committed state. Returns false (nothing copied)
// where the document has no journal.
std::expected<bool, JexError> copy_with_journal(const std::filesystem::path& input,
                                                const SessionTempFile& working) {
  const std::string journal = input.string() + "-journal";
  if (!platform::file_status(journal)) return false;
  auto lock = SharedFileLock::take(input);
  JEX_TRY(lock);
  if (!*lock) return false;
  stream::Writer writer(working.fd, kDecodeCopySize);
  JEX_TRY((*lock)->copy_to(writer));
  JEX_TRY(writer.flush());
  if ((*lock)->writer_active()) return true;
  // A journal gone by now was rolled back by a writer before the lock was ours.
  auto copied = copy_file_bytes(journal, working.path.string() + "-journal");
  JEX_TRY(copied);
  return true;
}

namespace {

constexpr int kRollBackBusyMs = 5000;

// Lets SQLite read the plain database open on `db` with write access, which rolls back a hot
// journal beside it and removes the journal.
std::expected<void, JexError> roll_back_on(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Reading the header page is what finds and plays back a hot journal.
  if (auto read = exec_batch(db, "PRAGMA schema_version;"); !read)
    return std::unexpected(JexError::db(std::move(read).error()));
  return {};
}

// The same on the copy at `path` that this file made.
std::expected<void, JexError> roll_back_journal(const std::string& path) {
  auto opened = open_document_connection(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!opened) return std::unexpected(JexError::db(std::move(opened.error())));
  sqlite3_busy_timeout(opened->get(), kRollBackBusyMs);
  return roll_back_on(opened->get());
}

// The document at `path` where it lies, through the door for SQLite's upkeep (nullopt when
// it is no regular file SQLite can open).
std::optional<WorkingCopy> upkeep_copy(const std::filesystem::path& path, bool read_only,
                                       int busy_timeout_ms, std::optional<JexError>& refused) {
  WorkingCopyOptions options;
  options.purpose = WorkingCopyOptions::Purpose::Upkeep;
  options.read_only = read_only;
  options.busy_timeout_ms = busy_timeout_ms;
  auto opened = open_working_copy(path, options);
  if (opened) return std::move(*opened);
  if (opened.error().is(OpenStep::OpenInPlace))
    refused = JexError::sqlite(opened.error().sqlite_code(), opened.error().detail());
  return std::nullopt;
}

}  // namespace

Result<void> copy_plain_document(const std::filesystem::path& path,
                                 const std::filesystem::path& target) {
  JEX_TRY(check_no_nul(path));
  JEX_TRY(check_no_nul(target));
  const std::string journal = path.string() + "-journal";
  const std::string target_journal = target.string() + "-journal";
  auto out = platform::open_for_writing(target, platform::WriteOpen::create_new_no_follow, 0600);
  if (!out) return std::unexpected(stream::os_failure(out.error().code()));
  struct RemoveOnFailure {
    const std::filesystem::path& target;
    const std::string& journal;
    bool keep = false;
    ~RemoveOnFailure() {
      if (keep) return;
      (void)platform::remove_file(target);
      (void)platform::remove_file(journal);
    }
  } remove_on_failure{target, target_journal};

  std::optional<JexError> refused;
  std::optional<WorkingCopy> document = upkeep_copy(path, true, 0, refused);
  auto lock = document ? SharedFileLock::take(*document)
                       : std::expected<std::optional<SharedFileLock>, JexError>();
  JEX_TRY(lock);
  if (!*lock) {
    return std::unexpected(
        JexError::db(JexError::sqlite(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN))));
  }
  stream::Writer writer(out->get(), kDecodeCopySize);
  JEX_TRY((*lock)->copy_to(writer));
  JEX_TRY(writer.flush());
  if (auto closed = platform::close_fd(std::move(*out)); !closed)
    return std::unexpected(stream::os_failure(closed.error().code()));
  // A live writer's journal is not hot: the file holds the committed state then.
  bool rolled = false;
  if (!(*lock)->writer_active()) {
    auto copied = copy_file_bytes(journal, target_journal);
    JEX_TRY(copied);
    rolled = *copied;
  }
  lock->reset();
  document.reset();
  if (rolled) {
    JEX_TRY(roll_back_journal(target.string()));
  }
  remove_on_failure.keep = true;
  return {};
}

Result<void> recover_hot_journal(const std::filesystem::path& path) {
  JEX_TRY(check_no_nul(path));
  if (!platform::file_status(path.string() + "-journal")) return {};
  std::optional<JexError> refused;
  std::optional<WorkingCopy> document = upkeep_copy(path, false, kRollBackBusyMs, refused);
  if (refused) return std::unexpected(JexError::db(std::move(*refused)));
  if (!document || document->form() != DocumentForm::Plain) return {};
  return roll_back_on(document->connection());
}

}  // namespace jex
