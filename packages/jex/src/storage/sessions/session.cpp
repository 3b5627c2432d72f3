// Read and export sessions: the working copy in the temporary folder, its connection, and
// the export of a finished copy as one gzip member; the locked copy of a plain document.
// Longer than most files here: every way a document reaches its working file (backup,
// byte copy with its hot journal or WAL companion, bounded gzip expansion) shares the
// working file's guard and the session's error wording, and is read best beside the others.
#include "jex/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "files/atomic_output.h"
#include "jex/byte_stream.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/unique_fd.h"
#include "sqlite/file_header.h"
#include "storage/messages.h"
#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/gzip_blocks.h"

namespace jex {

namespace {

constexpr std::size_t kReadCopySize = 8388608;
// Decoded bytes pass through buffers of this size on their way into the working file: small
// enough to stay in the processor's cache between the decoder, the buffer and the write.
constexpr std::size_t kDecodeCopySize = 262144;
constexpr std::size_t kOutputBufferSize = 8192;

using plotvane::platform::UniqueFd;

// Removes the session's working files unless released.
class WorkingFilesGuard {
 public:
  explicit WorkingFilesGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkingFilesGuard() {
    if (!path_.empty()) remove_session_files(path_);
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// A stream's failure at the library's edge: Io with its text and system error number.
JexError io_error(stream::Failure failure) {
  JexError e = JexError::io(std::move(failure.message), failure.os_error);
  return failure.path.empty() ? e : std::move(e).with_path(failure.path);
}

std::expected<std::size_t, stream::Failure> read_up_to(int fd, std::span<unsigned char> out) {
  std::size_t filled = 0;
  stream::Source source({}, fd);
  while (filled < out.size()) {
    auto n = source.read(out.subspan(filled));
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

stream::IoResult copy_plain(stream::Source& in, stream::Writer& out) {
  // Left uninitialised: the loop fills it before reading, so a small document touches
  // only the pages it needs.
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(kReadCopySize);
  std::span<unsigned char> buffer(storage.get(), kReadCopySize);
  std::uint64_t total = 0;
  while (true) {
    auto n = in.read(buffer);
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) return {};
    if (auto counted = stream::count_bytes(total, *n); !counted) return counted;
    if (auto w = out.write(std::span(buffer).first(*n)); !w) return w;
  }
}

// Committed pages of a plain WAL-mode document may still sit in its "-wal" file; the
// companion is copied beside the working file so that opening the copy recovers them.
std::expected<void, JexError> copy_wal_companion(const std::filesystem::path& input,
                                                 const std::filesystem::path& working) {
  const std::string wal_in = input.string() + "-wal";
  UniqueFd in(::open(wal_in.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io_error(stream::os_failure(errno)));
  }
  const std::string wal_out = working.string() + "-wal";
  UniqueFd out(::open(wal_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  stream::Source source({}, in.get());
  stream::Writer writer(out.get(), kReadCopySize);
  if (auto copied = copy_plain(source, writer); !copied) {
    return std::unexpected(io_error(std::move(copied).error()));
  }
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(io_error(flushed.error()));
  return {};
}

constexpr int kBackupBusyRetries = 50;
constexpr int kBackupBusySleepMs = 100;

bool falls_back_to_plain_copy(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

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
    if (falls_back_to_plain_copy(source_guard.error().code)) return false;
    return std::unexpected(JexError::db(JexError::sqlite(std::move(source_guard).error())));
  }
  sqlite3* source = source_guard->get();
  sqlite3_busy_timeout(source, 5000);
  sqlite3_db_config(source, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  auto target_guard = open_document_connection(
      working, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!target_guard)
    return std::unexpected(JexError::db(JexError::sqlite(std::move(target_guard).error())));
  sqlite3* target = target_guard->get();
  // The working file is private and rebuilt on every open: no journal, no flushes.
  if (auto r = exec_batch(target, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"); !r)
    return std::unexpected(JexError::sqlite(std::move(r).error()));

  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (backup == nullptr)
    return std::unexpected(JexError::db(JexError::sqlite(last_sqlite_error(target, SQLITE_ERROR))));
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
      if (::truncate(working.c_str(), 0) != 0)
        return std::unexpected(io_error(stream::os_failure(errno)));
      return false;
    }
    return std::unexpected(JexError::db(JexError::sqlite(SqliteError{rc, sqlite3_errstr(rc)})));
  }
  return true;
}

// Deflate turns at most 258 bytes into one 2-bit code: no stream decodes to more than about
// 1032 times its size (plus the header and trailer).
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kRatioSlack = 65536;

std::optional<std::uint64_t> free_space_for_tests;

std::uint64_t free_space_of(int fd) {
  if (free_space_for_tests) return *free_space_for_tests;
  struct statvfs vfs {};
  if (::fstatvfs(fd, &vfs) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Refuses, before a byte of it is written, a database larger than its compressed input can
// hold or than the temporary folder has room for.
gzip::DocumentChecks expansion_checks(int input_fd, const SessionTempFile& working,
                                      std::optional<JexError>& refused) {
  std::optional<std::uint64_t> compressed;
  struct stat st {};
  if (::fstat(input_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    compressed = static_cast<std::uint64_t>(st.st_size);
  const int working_fd = working.fd;
  const std::string folder = working.path.parent_path().string();
  return gzip::DocumentChecks{[=, &refused](std::uint64_t declared) -> stream::IoResult {
    if (compressed && declared > *compressed * kMaxDeflateRatio + kRatioSlack) {
      refused = messages::declared_size_beyond_input(declared, *compressed);
    } else if (const std::uint64_t free = free_space_of(working_fd); declared > free) {
      refused = messages::declared_size_beyond_free_space(declared, free, folder);
    } else {
      return {};
    }
    return std::unexpected(stream::Failure::of(stream::FailureKind::Refused, refused->text()));
  }};
}

// Holds SQLite's shared lock on a document through SQLite's own file (so that the lock is
// the one every SQLite connection of this and other processes honours, and no descriptor of
// ours drops it) while the document is copied byte for byte.
class SharedFileLock {
 public:
  static std::expected<std::optional<SharedFileLock>, JexError> take(
      const std::filesystem::path& name) {
    auto db = open_document_connection(
        name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
    if (!db) return std::optional<SharedFileLock>();
    SharedFileLock lock(db->release());
    if (sqlite3_file_control(lock.db_, "main", SQLITE_FCNTL_FILE_POINTER, &lock.file_) !=
            SQLITE_OK ||
        lock.file_ == nullptr || lock.file_->pMethods == nullptr) {
      return std::optional<SharedFileLock>();
    }
    for (int busy = 0;; ++busy) {
      const int locked = lock.file_->pMethods->xLock(lock.file_, SQLITE_LOCK_SHARED);
      if (locked == SQLITE_OK) break;
      if ((locked & 0xFF) != SQLITE_BUSY || busy >= kBackupBusyRetries) {
        return std::unexpected(
            JexError::db(JexError::sqlite(SqliteError{locked, sqlite3_errstr(locked)})));
      }
      sqlite3_sleep(kBackupBusySleepMs);
    }
    lock.locked_ = true;
    return std::optional<SharedFileLock>(std::move(lock));
  }
  SharedFileLock(SharedFileLock&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        file_(std::exchange(other.file_, nullptr)),
        locked_(std::exchange(other.locked_, false)) {}
  SharedFileLock& operator=(SharedFileLock&&) = delete;
  ~SharedFileLock() {
    if (locked_) file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE);
    if (db_ != nullptr) sqlite3_close_v2(db_);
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
      return std::unexpected(stream::Failure::of(stream::FailureKind::System, sqlite3_errstr(rc)));
    auto storage = std::make_unique_for_overwrite<unsigned char[]>(kDecodeCopySize);
    for (sqlite3_int64 at = 0; at < size;) {
      const int n = static_cast<int>(std::min<sqlite3_int64>(kDecodeCopySize, size - at));
      if (int rc = file_->pMethods->xRead(file_, storage.get(), n, at); rc != SQLITE_OK)
        return std::unexpected(
            stream::Failure::of(stream::FailureKind::System, sqlite3_errstr(rc)));
      const std::span<const unsigned char> piece(storage.get(), static_cast<std::size_t>(n));
      if (auto w = out.write(piece); !w) return w;
      at += n;
    }
    return {};
  }

 private:
  explicit SharedFileLock(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  sqlite3_file* file_ = nullptr;
  bool locked_ = false;
};

// Copies a file byte for byte into a new file `to` (exclusive, mode 0600); false where
// `from` does not exist.
std::expected<bool, JexError> copy_file_bytes(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0 && errno == ENOENT) return false;
  if (in.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  stream::Source source({}, in.get());
  stream::Writer writer(out.get(), kDecodeCopySize);
  if (auto copied = copy_plain(source, writer); !copied)
    return std::unexpected(io_error(std::move(copied).error()));
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(io_error(flushed.error()));
  return true;
}

// A plain document in rollback mode whose writer died mid-transaction has a hot "-journal"
// beside it, and its file may already hold pages that were never committed. Only a writer
// may roll that back, and the document is never written: the file and its journal are
// copied under SQLite's shared lock, with the names SQLite expects, so that the first open
// of the copy rolls the copy back to the committed state. Returns false (nothing copied)
// where the document has no journal.
std::expected<bool, JexError> copy_with_journal(const std::filesystem::path& input,
                                                const SessionTempFile& working) {
  const std::string journal = input.string() + "-journal";
  struct stat st {};
  if (::stat(journal.c_str(), &st) != 0) return false;
  auto lock = SharedFileLock::take(input);
  if (!lock) return std::unexpected(std::move(lock).error());
  if (!*lock) return false;
  stream::Writer writer(working.fd, kDecodeCopySize);
  if (auto copied = (*lock)->copy_to(writer); !copied)
    return std::unexpected(io_error(std::move(copied).error()));
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(io_error(flushed.error()));
  if ((*lock)->writer_active()) return true;
  // A journal gone by now was rolled back by a writer before the lock was ours.
  auto copied = copy_file_bytes(journal, working.path.string() + "-journal");
  if (!copied) return std::unexpected(std::move(copied).error());
  return true;
}

// Lets SQLite read the plain database at `path` with write access, which rolls back a hot
// journal beside it and removes the journal.
std::expected<void, JexError> roll_back_journal(const std::string& path) {
  auto opened = open_document_connection(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!opened) return std::unexpected(JexError::db(JexError::sqlite(std::move(opened.error()))));
  sqlite3* db = opened->get();
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Reading the header page is what finds and plays back a hot journal.
  if (auto read = exec_batch(db, "PRAGMA schema_version;"); !read)
    return std::unexpected(JexError::db(JexError::sqlite(std::move(read).error())));
  return {};
}

bool starts_with_sqlite_header(const std::string& path) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return false;
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  auto n = read_up_to(in.get(), header);
  return n && *n == header.size() && sqlite_header::has_magic(header);
}

}  // namespace

Result<void> copy_plain_document(const std::filesystem::path& path,
                                 const std::filesystem::path& target) {
  if (auto checked = check_no_nul(path); !checked) return checked;
  if (auto checked = check_no_nul(target); !checked) return checked;
  const std::string journal = path.string() + "-journal";
  const std::string target_journal = target.string() + "-journal";
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  struct RemoveOnFailure {
    const std::filesystem::path& target;
    const std::string& journal;
    bool keep = false;
    ~RemoveOnFailure() {
      if (keep) return;
      ::unlink(target.c_str());
      ::unlink(journal.c_str());
    }
  } remove_on_failure{target, target_journal};

  auto lock = SharedFileLock::take(non_uri_path(path.string()));
  if (!lock) return std::unexpected(std::move(lock).error());
  if (!*lock) {
    return std::unexpected(JexError::db(
        JexError::sqlite(SqliteError{SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)})));
  }
  stream::Writer writer(out.get(), kDecodeCopySize);
  if (auto copied = (*lock)->copy_to(writer); !copied)
    return std::unexpected(io_error(std::move(copied).error()));
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(io_error(flushed.error()));
  if (::close(out.release()) != 0) return std::unexpected(io_error(stream::os_failure(errno)));
  // A live writer's journal is not hot: the file holds the committed state then.
  bool rolled = false;
  if (!(*lock)->writer_active()) {
    auto copied = copy_file_bytes(journal, target_journal);
    if (!copied) return std::unexpected(std::move(copied).error());
    rolled = *copied;
  }
  lock->reset();
  if (rolled) {
    if (auto back = roll_back_journal(target.string()); !back) return back;
  }
  remove_on_failure.keep = true;
  return {};
}

Result<void> recover_hot_journal(const std::filesystem::path& path) {
  if (auto checked = check_no_nul(path); !checked) return checked;
  struct stat st {};
  if (::stat((path.string() + "-journal").c_str(), &st) != 0) return {};
  if (!starts_with_sqlite_header(path.string())) return {};
  return roll_back_journal(path.string());
}

void set_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  free_space_for_tests = bytes;
}

std::expected<void, JexError> check_no_nul(const std::filesystem::path& path) {
  if (path.native().find('\0') == std::string::npos) return {};
  return std::unexpected(messages::path_contains_nul());
}

DocumentForm form_of_header(std::span<const unsigned char> header) {
  if (header.size() == sqlite_header::kMagicSize && sqlite_header::has_magic(header))
    return DocumentForm::Plain;
  if (header.size() >= 2 && header[0] == 0x1F && header[1] == 0x8B) return DocumentForm::Gzip;
  return DocumentForm::RawDeflate;
}

std::expected<DocumentForm, JexError> read_document_form(
    int fd, std::array<unsigned char, sqlite_header::kMagicSize>& header, std::size_t& got) {
  auto n = read_up_to(fd, header);
  if (!n) return std::unexpected(io_error(std::move(n).error()));
  if (*n == 0) return std::unexpected(messages::empty_document_stream());
  got = *n;
  return form_of_header(std::span<const unsigned char>(header.data(), *n));
}

std::expected<DocumentForm, JexError> copy_input(const std::filesystem::path& input_path,
                                                 int input_fd, const SessionTempFile& working) {
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  std::size_t got = 0;
  auto form = read_document_form(input_fd, header, got);
  if (!form) return std::unexpected(form.error());

  const bool plain = *form == DocumentForm::Plain;
  const bool gzip = *form == DocumentForm::Gzip;
  bool copied_whole = false;
  if (plain) {
    auto backed_up = backup_plain(input_path, working.path);
    if (!backed_up) return std::unexpected(std::move(backed_up).error());
    if (*backed_up) return *form;
    auto with_journal = copy_with_journal(input_path, working);
    if (!with_journal) return std::unexpected(std::move(with_journal).error());
    copied_whole = *with_journal;
  }
  stream::Source source(std::span<const unsigned char>(header.data(), got), input_fd);
  stream::Writer writer(working.fd, plain ? kReadCopySize : kDecodeCopySize);
  if (copied_whole) {
    // Copied above, journal and all.
  } else if (plain) {
    if (auto copied = copy_plain(source, writer); !copied) {
      return std::unexpected(io_error(std::move(copied).error()));
    }
  } else {
    // A member may hold far more than the database it carries (zeros after it): the
    // header is checked as soon as it is decoded, and decoding stops at the size it
    // declares, once that size was found possible.
    std::optional<JexError> refused;
    const gzip::DocumentChecks checks = expansion_checks(input_fd, working, refused);
    auto at_once = gzip ? gzip::decode_gzip_file_at_once(input_fd, writer, checks) : std::nullopt;
    auto decoded = at_once ? std::move(*at_once)
                   : gzip  ? gzip::decode_gzip_member(source, writer, kDecodeCopySize, checks)
                           : gzip::decode_raw_deflate(source, writer, kDecodeCopySize, checks);
    if (!decoded) {
      if (refused) return std::unexpected(std::move(*refused));
      if (decoded.error().kind == stream::FailureKind::NotDocument)
        return std::unexpected(messages::missing_sqlite_header());
      return std::unexpected(io_error(std::move(decoded).error()));
    }
  }
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(io_error(flushed.error()));

  UniqueFd check(::open(working.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (check.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  std::array<unsigned char, sqlite_header::kMagicSize> copied_header{};
  auto back = read_up_to(check.get(), copied_header);
  if (!back) return std::unexpected(io_error(std::move(back).error()));
  if (*back < copied_header.size()) return std::unexpected(messages::working_file_too_short());
  if (!sqlite_header::has_magic(copied_header)) {
    return std::unexpected(messages::missing_sqlite_header());
  }
  if (plain && !copied_whole) {
    if (auto wal = copy_wal_companion(input_path, working.path); !wal)
      return std::unexpected(wal.error());
  }
  return *form;
}

namespace {

std::expected<sqlite3*, JexError> open_session_database(const std::filesystem::path& path,
                                                        JournalSwitch journal) {
  auto db = open_or_bootstrap_document(path.string(), journal);
  if (!db) return std::unexpected(JexError::db(std::move(db).error()));
  return *db;
}

// Working files up to this size are compressed in one call from memory; larger ones stream.
constexpr std::uint64_t kWholeCompressLimit = 134217728;

std::expected<void, JexError> compress_whole_file(int fd, std::size_t size, stream::Writer& out) {
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(size == 0 ? 1 : size);
  std::span<unsigned char> buffer(storage.get(), size);
  stream::Source source({}, fd);
  std::size_t filled = 0;
  while (filled < size) {
    auto n = source.read(buffer.subspan(filled));
    if (!n) return std::unexpected(io_error(std::move(n).error()));
    if (*n == 0) break;
    filled += *n;
  }
  if (auto w = gzip::write_member(buffer.first(filled), out); !w)
    return std::unexpected(io_error(w.error()));
  return {};
}

}  // namespace

std::expected<void, JexError> compress_working_file(const std::filesystem::path& working,
                                                    std::size_t chunk_size, stream::Writer& out) {
  UniqueFd in(::open(working.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(io_error(stream::os_failure(errno)));
  struct stat st {};
  const bool sized = ::fstat(in.get(), &st) == 0 && st.st_size >= 0;
  // With two threads or more a file of any size streams through the blocked compressor, a
  // few blocks at a time; on one, the single call from memory is the faster one.
  const unsigned threads = gzip::blocks::usable_threads();
  if (threads >= 2 && sized &&
      static_cast<std::uint64_t>(st.st_size) > gzip::blocks::kParallelAbove) {
    stream::Source source({}, in.get());
    auto w = gzip::encode_member_in_pieces(
        source, threads, [&](std::span<const unsigned char> piece) { return out.write(piece); });
    if (!w) return std::unexpected(io_error(w.error()));
    return {};
  }
  if (sized && static_cast<std::uint64_t>(st.st_size) <= kWholeCompressLimit) {
    return compress_whole_file(in.get(), static_cast<std::size_t>(st.st_size), out);
  }
  auto member = gzip::MemberWriter::start(out);
  if (!member) return std::unexpected(io_error(std::move(member).error()));
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  std::span<unsigned char> buffer(storage.get(), chunk_size);
  stream::Source source({}, in.get());
  std::uint64_t total = 0;
  while (true) {
    auto n = source.read(buffer);
    if (!n) return std::unexpected(io_error(std::move(n).error()));
    if (*n == 0) break;
    if (auto counted = stream::count_bytes(total, *n); !counted) {
      return std::unexpected(io_error(counted.error()));
    }
    if (auto w = (*member)->write(std::span(buffer).first(*n)); !w) {
      return std::unexpected(io_error(w.error()));
    }
  }
  if (auto finished = (*member)->finish(); !finished)
    return std::unexpected(io_error(finished.error()));
  return {};
}

std::string_view session_mode_text(JexSessionMode mode) {
  return mode == JexSessionMode::Export ? "Export" : "Read";
}

JexSession::JexSession(std::filesystem::path working_path, sqlite3* db, JexSessionMode mode)
    : working_path_(std::move(working_path)), db_(db), mode_(mode), statements_(db) {}

JexSession::JexSession(JexSession&& other) noexcept
    : working_path_(std::move(other.working_path_)),
      db_(other.db_),
      chunk_size_(other.chunk_size_),
      mode_(other.mode_),
      statements_(std::move(other.statements_)) {
  other.working_path_.clear();
  other.db_ = nullptr;
}

JexSession& JexSession::operator=(JexSession&& other) noexcept {
  if (this != &other) {
    close_connection();
    remove_session_files(working_path_);
    working_path_ = std::move(other.working_path_);
    db_ = other.db_;
    chunk_size_ = other.chunk_size_;
    mode_ = other.mode_;
    statements_ = std::move(other.statements_);
    other.working_path_.clear();
    other.db_ = nullptr;
  }
  return *this;
}

JexSession::~JexSession() {
  close_connection();
  remove_session_files(working_path_);
}

void JexSession::close_connection() {
  sqlite3* db = take_connection();
  if (db != nullptr) sqlite3_close_v2(db);
}

sqlite3* JexSession::take_connection() {
  statements_.clear();
  sqlite3* db = db_;
  db_ = nullptr;
  return db;
}

namespace {
std::expected<JexSession, JexError> open_guarded(const std::filesystem::path& path,
                                                 ReadBudget& budget, bool allow_memory);
}  // namespace

std::expected<JexSession, JexError> open_for_read(const std::filesystem::path& path) {
  ReadBudget budget;
  // The caller may look at the working file: always make one.
  auto session = open_guarded(path, budget, false);
  if (!session) return std::unexpected(budget.explain(std::move(session).error()));
  // The caller runs its own SQL on the session: the budget bounded the open only.
  ReadBudget::disarm(session->connection());
  return session;
}

std::expected<JexSession, JexError> open_for_read(const std::filesystem::path& path,
                                                  ReadBudget& budget) {
  auto session = open_guarded(path, budget, true);
  if (!session) return std::unexpected(budget.explain(std::move(session).error()));
  return session;
}

namespace {

std::expected<JexSession, JexError> open_guarded(const std::filesystem::path& path,
                                                 ReadBudget& budget, bool allow_memory) {
  if (auto checked = check_no_nul(path); !checked) return std::unexpected(checked.error());
  UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0)
    return std::unexpected(io_error(stream::os_failure(errno)).with_path(path.string()));
  if (allow_memory) {
    auto in_memory = open_in_memory(input.get(), budget);
    if (!in_memory) return std::unexpected(std::move(in_memory).error());
    if (*in_memory) return std::move(**in_memory);
  }
  auto working = allocate_session_temp_path(kImportPrefix);
  if (!working) return std::unexpected(std::move(working).error());
  WorkingFilesGuard cleanup(working->path);
  UniqueFd working_fd(working->fd);

  if (auto copied = copy_input(path, input.get(), *working); !copied) {
    return std::unexpected(std::move(copied).error());
  }
  working_fd.reset();
  input.reset();

  // The copy is private and query-only: its journal mode is kept (no WAL switch).
  auto db = open_or_bootstrap_document(
      working->path.string(), OpenOptions{JournalSwitch::Keep, &budget, Ownership::PrivateCopy});
  if (!db) return std::unexpected(JexError::db(std::move(db).error()));
  JexSession session(working->path, *db, JexSessionMode::Read);
  cleanup.release();  // the session owns the files from here
  // Nobody else writes the private copy: SQLite may read its pages through a mapping
  // instead of copying each one in (the document's own file is never mapped).
  if (auto ro = exec_batch(*db, "PRAGMA query_only = ON; PRAGMA mmap_size = 268435456;"); !ro) {
    return std::unexpected(JexError::sqlite(std::move(ro).error()));
  }
  return session;
}

}  // namespace

std::expected<JexSession, JexError> create_export_session() {
  auto working = allocate_session_temp_path(kExportPrefix);
  if (!working) return std::unexpected(std::move(working).error());
  WorkingFilesGuard cleanup(working->path);
  UniqueFd working_fd(working->fd);

  // A copy of the fresh database (the one the build embedded, else one made once per
  // process) saves compiling and running the schema texts for every export; the schema rows
  // are the bootstrap's own.
  const std::span<const unsigned char> image = fresh_document_image();
  std::expected<sqlite3*, JexError> db;
  if (!image.empty()) {
    if (auto written = stream::write_all(working_fd.get(), image); !written)
      return std::unexpected(io_error(std::move(written).error()));
    working_fd.reset();
    auto opened = open_fresh_image_copy(working->path.string());
    if (!opened) return std::unexpected(JexError::db(std::move(opened).error()));
    db = *opened;
  } else {
    working_fd.reset();
    db = open_session_database(working->path, JournalSwitch::ToWal);
    if (!db) return std::unexpected(std::move(db).error());
  }
  JexSession session(working->path, *db, JexSessionMode::Export);
  cleanup.release();
  // Temporary storage is memory from the start, as the write asks for it: changing it
  // later, once the connection has its temporary database, makes SQLite read the whole
  // schema again, twice per export.
  if (auto pragmas = exec_batch(*db,
                                "PRAGMA temp_store = MEMORY;\n"
                                "PRAGMA journal_mode = DELETE;\n"
                                "PRAGMA foreign_keys = ON;\n"
                                "PRAGMA synchronous = NORMAL;");
      !pragmas) {
    return std::unexpected(JexError::sqlite(std::move(pragmas).error()));
  }
  // The working file is private and removed after the export, which flushes its output:
  // flushing the working file and its journal on every commit would buy nothing.
  if (auto unflushed = exec_batch(*db, "PRAGMA synchronous = OFF;"); !unflushed)
    return std::unexpected(JexError::sqlite(std::move(unflushed).error()));
  return session;
}

std::expected<void, JexError> ensure_session_mode(const JexSession& session,
                                                  JexSessionMode expected) {
  if (session.mode() == expected) return {};
  return std::unexpected(messages::session_mode_mismatch(session_mode_text(session.mode()),
                                                         session_mode_text(expected)));
}

std::expected<sqlite3*, JexError> session_connection(const JexSession& session) {
  if (session.connection() == nullptr) {
    return std::unexpected(messages::session_closed());
  }
  return session.connection();
}

std::expected<void, JexError> finish_export(JexSession session,
                                            const std::filesystem::path& output_path) {
  if (auto mode = ensure_session_mode(session, JexSessionMode::Export); !mode) return mode;
  if (auto checked = check_no_nul(output_path); !checked) return checked;

  const auto at_output = [&](JexError e) { return std::move(e).with_path(output_path.string()); };
  auto temp = files::open_output(output_path);
  if (!temp) return std::unexpected(at_output(io_error(stream::os_failure(temp.error()))));

  if (sqlite3* db = session.take_connection(); db != nullptr) {
    auto pragmas = exec_batch(db,
                              "PRAGMA foreign_keys = ON;\n"
                              "PRAGMA wal_checkpoint(TRUNCATE);\n"
                              "PRAGMA optimize;");
    sqlite3_close_v2(db);
    if (!pragmas) return std::unexpected(JexError::sqlite(std::move(pragmas).error()));
  }

  stream::Writer writer(temp->fd(), kOutputBufferSize);
  if (auto compressed = compress_working_file(session.working_path(), session.chunk_size(), writer);
      !compressed) {
    return std::unexpected(at_output(std::move(compressed).error()));
  }
  remove_session_files(session.working_path());
  if (auto flushed = writer.flush(); !flushed)
    return std::unexpected(at_output(io_error(flushed.error())));
  if (auto committed = files::commit_output(*temp, stream::ErrorText::Plain); !committed)
    return std::unexpected(at_output(std::move(committed).error()));
  return {};
}

}  // namespace jex
