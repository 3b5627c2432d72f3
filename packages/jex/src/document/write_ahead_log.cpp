// The log beside a plain document: its test, its checkpoint into the file and the backup
// that copies a document with its log.
#include "jex/write_ahead_log.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "jex/document.h"
#include "jex/document_connection.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "support/try.h"

namespace jex {

namespace {

// The 16-byte SQLite header at the start of a regular file; opened without blocking, so a
// FIFO at the path answers false at once.
bool is_plain_sqlite_file(const std::filesystem::path& path) {
  namespace platform = plotvane::platform;
  auto fd = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!fd) return false;
  auto status = platform::fd_status(fd->get());
  if (!status || status->kind != platform::FileKind::regular) return false;
  char head[sqlite_header::kMagicSize];
  auto got = platform::read_some_at(fd->get(), head, 0);
  return got && *got == sizeof head &&
         sqlite_header::has_magic({reinterpret_cast<const unsigned char*>(head), sizeof head});
}

Result<void> busy() {
  return std::unexpected(JexError::sqlite(SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY)));
}

// SQLite's error on `db` after `rc`: its extended code where that names the same failure,
// with its message.
JexError connection_error(sqlite3* db, int rc) {
  int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return JexError::sqlite(code, sqlite3_errmsg(db));
}

}  // namespace

bool has_nonempty_wal(const std::filesystem::path& document) {
  std::filesystem::path wal = document;
  wal += "-wal";
  auto status = plotvane::platform::file_status(wal);
  return status && status->size > 0;
}

Result<void> checkpoint_wal(const std::filesystem::path& document) {
  if (!plotvane::platform::is_usable_path_text(document.native())) return {};
  if (!has_nonempty_wal(document) || !is_plain_sqlite_file(document)) return {};
  auto opened = open_document_connection(
      document, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
  JEX_TRY(opened);
  Connection connection = std::move(*opened);
  sqlite3* db = connection.get();
  // A fresh connection learns that the file is in WAL mode only when it first reads it;
  // before that a checkpoint is a silent no-op. The header's cookie is read, not the schema.
  int rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  int log_frames = -1;
  int moved_frames = -1;
  if (rc == SQLITE_OK)
    rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames,
                                   &moved_frames);
  if (rc != SQLITE_OK) return std::unexpected(last_sqlite_error(db, rc));
  if (log_frames != moved_frames) return busy();
  connection.reset();
  // Another connection may still have written to the log after the checkpoint.
  if (has_nonempty_wal(document)) return busy();
  return {};
}

Result<void> back_up_plain_document(const std::filesystem::path& path,
                                    const std::filesystem::path& target) {
  auto source = open_document_connection(path, SQLITE_OPEN_READONLY);
  if (!source) {
    const int code = source.error().sqlite_code();
    return std::unexpected(JexError::sqlite(code, sqlite3_errstr(code)));
  }
  auto dest = open_document_connection(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!dest) {
    const int code = dest.error().sqlite_code();
    return std::unexpected(JexError::sqlite(code, sqlite3_errstr(code)));
  }
  sqlite3* db = dest->get();
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", source->get(), "main");
  if (backup == nullptr) return std::unexpected(connection_error(db, sqlite3_errcode(db)));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(connection_error(db, rc));
  // The copy is read as a plain file: no log of its own.
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  return {};
}

}  // namespace jex
