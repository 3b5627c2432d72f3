// Read and export sessions: the working copy in the temporary folder, its connection, and
// the export of a finished copy as one gzip member; the locked copy of a plain document.
// Longer than most files here: every way a document reaches its working file (backup,
// byte copy with its hot journal or WAL companion, bounded gzip expansion) shares the
// working file's guard and the session's error wording, and is read best beside the others.
#include "jex/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "files/atomic_output.h"
#include "jex/byte_stream.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/files.h"
#include "sqlite/file_header.h"
#include "storage/messages.h"
#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/gzip_blocks.h"
#include "support/try.h"

namespace jex {

namespace {

constexpr std::size_t kReadCopySize = 8388608;
// Decoded bytes pass through buffers of this size on their way into the working file: small
// enough to stay in the processor's cache between the decoder, the buffer and the write.
constexpr std::size_t kDecodeCopySize = 262144;
constexpr std::size_t kOutputBufferSize = 8192;

namespace platform = plotvane::platform;
using platform::UniqueFd;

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

std::expected<std::size_t, JexError> read_up_to(int fd, std::span<unsigned char> out) {
  std::size_t filled = 0;
  stream::Source source({}, fd);
  while (filled < out.size()) {
    auto n = source.read(out.subspan(filled));
    JEX_TRY(n);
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

// Deflate turns at most 258 bytes into one 2-bit code: no stream decodes to more than about
// 1032 times its size (plus the header and trailer).
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kRatioSlack = 65536;

std::optional<std::uint64_t> free_space_for_tests;

std::uint64_t free_space_of(int fd) {
  if (free_space_for_tests) return *free_space_for_tests;
  auto space = platform::fd_disk_space(fd);
  return space ? space->free : UINT64_MAX;
}

// Refuses, before a byte of it is written, a database larger than its compressed input can
// hold or than the temporary folder has room for.
gzip::DocumentChecks expansion_checks(int input_fd, const SessionTempFile& working,
                                      std::optional<JexError>& refused) {
  std::optional<std::uint64_t> compressed;
  if (auto st = platform::fd_status(input_fd); st && st->kind == platform::FileKind::regular)
    compressed = st->size;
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
    return std::unexpected(JexError::stream(stream::FailureKind::Refused, refused->text()));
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
        return std::unexpected(JexError::db(JexError::sqlite(locked, sqlite3_errstr(locked))));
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
  explicit SharedFileLock(sqlite3* db) : db_(db) {}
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

// Lets SQLite read the plain database at `path` with write access, which rolls back a hot
// journal beside it and removes the journal.
std::expected<void, JexError> roll_back_journal(const std::string& path) {
  auto opened = open_document_connection(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  if (!opened) return std::unexpected(JexError::db(std::move(opened.error())));
  sqlite3* db = opened->get();
  sqlite3_busy_timeout(db, 5000);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Reading the header page is what finds and plays back a hot journal.
  if (auto read = exec_batch(db, "PRAGMA schema_version;"); !read)
    return std::unexpected(JexError::db(std::move(read).error()));
  return {};
}

bool starts_with_sqlite_header(const std::string& path) {
  auto in = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!in) return false;
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  auto n = read_up_to(in->get(), header);
  return n && *n == header.size() && sqlite_header::has_magic(header);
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

  auto lock = SharedFileLock::take(non_uri_path(path.string()));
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
  if (rolled) {
    JEX_TRY(roll_back_journal(target.string()));
  }
  remove_on_failure.keep = true;
  return {};
}

Result<void> recover_hot_journal(const std::filesystem::path& path) {
  JEX_TRY(check_no_nul(path));
  if (!platform::file_status(path.string() + "-journal")) return {};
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
  JEX_TRY(n);
  if (*n == 0) return std::unexpected(messages::empty_document_stream());
  got = *n;
  return form_of_header(std::span<const unsigned char>(header.data(), *n));
}

std::expected<DocumentForm, JexError> copy_input(const std::filesystem::path& input_path,
                                                 int input_fd, const SessionTempFile& working) {
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  std::size_t got = 0;
  auto form = read_document_form(input_fd, header, got);
  JEX_TRY(form);

  const bool plain = *form == DocumentForm::Plain;
  const bool gzip = *form == DocumentForm::Gzip;
  bool copied_whole = false;
  if (plain) {
    auto backed_up = backup_plain(input_path, working.path);
    JEX_TRY(backed_up);
    if (*backed_up) return *form;
    auto with_journal = copy_with_journal(input_path, working);
    JEX_TRY(with_journal);
    copied_whole = *with_journal;
  }
  stream::Source source(std::span<const unsigned char>(header.data(), got), input_fd);
  stream::Writer writer(working.fd, plain ? kReadCopySize : kDecodeCopySize);
  if (copied_whole) {
    // Copied above, journal and all.
  } else if (plain) {
    if (auto copied = copy_plain(source, writer); !copied) {
      return std::unexpected(std::move(copied).error());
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
      if (decoded.error().is(stream::FailureKind::NotDocument))
        return std::unexpected(messages::missing_sqlite_header());
      return std::unexpected(std::move(decoded).error());
    }
  }
  JEX_TRY(writer.flush());

  auto check = platform::open_for_reading(working.path);
  if (!check) return std::unexpected(stream::os_failure(check.error().code()));
  std::array<unsigned char, sqlite_header::kMagicSize> copied_header{};
  auto back = read_up_to(check->get(), copied_header);
  JEX_TRY(back);
  if (*back < copied_header.size()) return std::unexpected(messages::working_file_too_short());
  if (!sqlite_header::has_magic(copied_header)) {
    return std::unexpected(messages::missing_sqlite_header());
  }
  if (plain && !copied_whole) {
    JEX_TRY(copy_wal_companion(input_path, working.path));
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
    JEX_TRY(n);
    if (*n == 0) break;
    filled += *n;
  }
  JEX_TRY(gzip::write_member(buffer.first(filled), out));
  return {};
}

// How a database of `size` bytes (nullopt: unknown) is compressed. With two threads or
// more a database of any size streams through the blocked compressor, a few blocks at a
// time; on one, the single call from memory is the faster one. The choice and the bytes are
// the same whether the database is read from its working file or lies in memory.
enum class Compression { Blocked, Whole, Streamed };
Compression compression_for(std::optional<std::uint64_t> size, unsigned threads) {
  if (threads >= 2 && size && *size > gzip::blocks::kParallelAbove) return Compression::Blocked;
  if (size && *size <= kWholeCompressLimit) return Compression::Whole;
  return Compression::Streamed;
}

stream::IoResult compress_blocked(stream::Source& source, unsigned threads, stream::Writer& out) {
  auto w = gzip::encode_member_in_pieces(
      source, threads, [&](std::span<const unsigned char> piece) { return out.write(piece); });
  JEX_TRY(w);
  return {};
}

std::expected<void, JexError> compress_streamed(stream::Source& source, std::size_t chunk_size,
                                                stream::Writer& out) {
  auto member = gzip::MemberWriter::start(out);
  JEX_TRY(member);
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  std::span<unsigned char> buffer(storage.get(), chunk_size);
  std::uint64_t total = 0;
  while (true) {
    auto n = source.read(buffer);
    JEX_TRY(n);
    if (*n == 0) break;
    JEX_TRY(stream::count_bytes(total, *n));
    JEX_TRY((*member)->write(std::span(buffer).first(*n)));
  }
  JEX_TRY((*member)->finish());
  return {};
}

}  // namespace

std::expected<void, JexError> compress_working_file(const std::filesystem::path& working,
                                                    std::size_t chunk_size, stream::Writer& out) {
  auto opened = platform::open_for_reading(working);
  if (!opened) return std::unexpected(stream::os_failure(opened.error().code()));
  const UniqueFd in = std::move(*opened);
  const auto st = platform::fd_status(in.get());
  const unsigned threads = gzip::blocks::usable_threads();
  stream::Source source({}, in.get());
  switch (compression_for(st ? std::optional<std::uint64_t>(st->size) : std::nullopt, threads)) {
    case Compression::Blocked:
      return compress_blocked(source, threads, out);
    case Compression::Whole:
      return compress_whole_file(in.get(), static_cast<std::size_t>(st->size), out);
    case Compression::Streamed:
      break;
  }
  return compress_streamed(source, chunk_size, out);
}

std::expected<void, JexError> compress_image(std::span<const unsigned char> image,
                                             std::size_t chunk_size, stream::Writer& out) {
  const unsigned threads = gzip::blocks::usable_threads();
  stream::Source source(image, -1);
  switch (compression_for(image.size(), threads)) {
    case Compression::Blocked:
      return compress_blocked(source, threads, out);
    case Compression::Whole:
      return gzip::write_member(image, out);
    case Compression::Streamed:
      break;
  }
  return compress_streamed(source, chunk_size, out);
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
  JEX_TRY(check_no_nul(path));
  auto opened = platform::open_for_reading(path);
  if (!opened)
    return std::unexpected(stream::os_failure(opened.error().code()).with_path(path.string()));
  UniqueFd input = std::move(*opened);
  if (allow_memory) {
    auto in_memory = open_in_memory(input.get(), budget);
    JEX_TRY(in_memory);
    if (*in_memory) return std::move(**in_memory);
  }
  auto working = allocate_session_temp_path(kImportPrefix);
  JEX_TRY(working);
  WorkingFilesGuard cleanup(working->path);
  UniqueFd working_fd(working->fd);

  JEX_TRY(copy_input(path, input.get(), *working));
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
  JEX_TRY(exec_batch(*db, "PRAGMA query_only = ON; PRAGMA mmap_size = 268435456;"));
  return session;
}

}  // namespace

std::expected<JexSession, JexError> create_export_session() {
  auto working = allocate_session_temp_path(kExportPrefix);
  JEX_TRY(working);
  WorkingFilesGuard cleanup(working->path);
  UniqueFd working_fd(working->fd);

  // A copy of the fresh database (the one the build embedded, else one made once per
  // process) saves compiling and running the schema texts for every export; the schema rows
  // are the bootstrap's own.
  const std::span<const unsigned char> image = fresh_document_image();
  std::expected<sqlite3*, JexError> db;
  if (!image.empty()) {
    JEX_TRY(stream::write_all(working_fd.get(), image));
    working_fd.reset();
    auto opened = open_fresh_image_copy(working->path.string());
    if (!opened) return std::unexpected(JexError::db(std::move(opened).error()));
    db = *opened;
  } else {
    working_fd.reset();
    db = open_session_database(working->path, JournalSwitch::ToWal);
    JEX_TRY(db);
  }
  JexSession session(working->path, *db, JexSessionMode::Export);
  cleanup.release();
  JEX_TRY(set_up_export_connection(*db));
  return session;
}

std::expected<void, JexError> set_up_export_connection(sqlite3* db) {
  // Temporary storage is memory from the start, as the write asks for it: changing it
  // later, once the connection has its temporary database, makes SQLite read the whole
  // schema again, twice per export.
  JEX_TRY(exec_batch(db,
                     "PRAGMA temp_store = MEMORY;\n"
                     "PRAGMA journal_mode = DELETE;\n"
                     "PRAGMA foreign_keys = ON;\n"
                     "PRAGMA synchronous = NORMAL;"));
  // The working file is private and removed after the export, which flushes its output:
  // flushing the working file and its journal on every commit would buy nothing.
  JEX_TRY(exec_batch(db, "PRAGMA synchronous = OFF;"));
  return {};
}

std::expected<void, JexError> end_export_connection(sqlite3* db) {
  auto pragmas = exec_batch(db,
                            "PRAGMA foreign_keys = ON;\n"
                            "PRAGMA wal_checkpoint(TRUNCATE);\n"
                            "PRAGMA optimize;");
  JEX_TRY(pragmas);
  return {};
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
  JEX_TRY(ensure_session_mode(session, JexSessionMode::Export));
  JEX_TRY(check_no_nul(output_path));

  const auto at_output = [&](JexError e) { return std::move(e).with_path(output_path.string()); };
  auto temp = files::open_output(output_path);
  if (!temp) return std::unexpected(at_output(std::move(temp).error()));

  if (sqlite3* db = session.take_connection(); db != nullptr) {
    auto ended = end_export_connection(db);
    sqlite3_close_v2(db);
    JEX_TRY(ended);
  }

  stream::Writer writer(temp->fd(), kOutputBufferSize);
  if (auto compressed = compress_working_file(session.working_path(), session.chunk_size(), writer);
      !compressed) {
    return std::unexpected(at_output(std::move(compressed).error()));
  }
  remove_session_files(session.working_path());
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(at_output(flushed.error()));
  if (auto committed = files::commit_output(*temp, stream::ErrorText::Plain); !committed)
    return std::unexpected(at_output(std::move(committed).error()));
  return {};
}

}  // namespace jex
