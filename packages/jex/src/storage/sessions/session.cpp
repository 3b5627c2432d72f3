// Export sessions: a fresh database in a working file of the temporary folder, its
// connection, and the export of the finished database as one gzip member. The compression
// lives in working_compress.cpp; existing documents are opened through the door
// (document/working_copy.cpp).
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
#include "storage/sessions/session_files.h"
#include "support/try.h"

namespace jex {

namespace {

constexpr std::size_t kOutputBufferSize = 8192;

namespace platform = plotvane::platform;
using platform::UniqueFd;

}  // namespace

namespace {

std::expected<sqlite3*, JexError> open_session_database(const std::filesystem::path& path,
                                                        JournalSwitch journal) {
  auto db = open_or_bootstrap_document(path.string(), journal);
  if (!db) return std::unexpected(JexError::db(std::move(db).error()));
  return *db;
}

}  // namespace

JexSession::JexSession(std::filesystem::path working_path, sqlite3* db)
    : working_path_(std::move(working_path)), db_(db), statements_(db) {}

JexSession::JexSession(JexSession&& other) noexcept
    : working_path_(std::move(other.working_path_)),
      db_(other.db_),
      chunk_size_(other.chunk_size_),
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
  JexSession session(working->path, *db);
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

std::expected<sqlite3*, JexError> session_connection(const JexSession& session) {
  if (session.connection() == nullptr) {
    return std::unexpected(messages::session_closed());
  }
  return session.connection();
}

std::expected<void, JexError> finish_export(JexSession session,
                                            const std::filesystem::path& output_path) {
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
