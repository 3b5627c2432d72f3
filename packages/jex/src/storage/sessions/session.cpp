// Read and export sessions: a document copied or expanded into a working file in the
// temporary folder (copy_input), its connection, and the export of a finished copy as one
// gzip member. The plain copies live in plain_copy.cpp, the compression in
// working_compress.cpp, the form of a document in document_form.cpp.
#include "storage/sessions/session.h"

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
#include "storage/sessions/plain_copy.h"
#include "support/try.h"

namespace jex {

namespace {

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

}  // namespace

std::expected<DocumentForm, JexError> copy_input(const std::filesystem::path& input_path,
                                                 int input_fd, const SessionTempFile& working) {
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  std::size_t got = 0;
  auto form = read_document_form(input_fd, header, got);
  JEX_TRY(form);

  const bool plain = *form == DocumentForm::Plain;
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
    JEX_TRY(expand_document(input_fd, source, *form, working, writer, ExpansionCheck::Document));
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

}  // namespace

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
