// The log beside a plain document: its test, its checkpoint into the file and the backup
// that copies a document with its log, each on the file opened through the door for
// SQLite's upkeep (WorkingCopyOptions::Purpose::Upkeep).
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

// The file where it lies, through the door, for SQLite's own work on it: waiting for no
// other connection unless `busy_timeout_ms`.
Result<WorkingCopy> open_for_upkeep(const std::filesystem::path& path, bool read_only,
                                    int busy_timeout_ms = 0) {
  WorkingCopyOptions options;
  options.purpose = WorkingCopyOptions::Purpose::Upkeep;
  options.read_only = read_only;
  options.busy_timeout_ms = busy_timeout_ms;
  return open_working_copy(path, options);
}

// SQLite's refusal of the file, as SQLite reported it.
JexError refused_by_sqlite(const JexError& failure) {
  return JexError::sqlite(failure.sqlite_code(), failure.detail());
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
  if (!has_nonempty_wal(document)) return {};
  auto opened = open_for_upkeep(document, false);
  if (!opened) {
    // A file that cannot be read, is no regular file or is empty has nothing to merge.
    if (opened.error().is(OpenStep::OpenInPlace))
      return std::unexpected(refused_by_sqlite(opened.error()));
    return {};
  }
  if (opened->form() != DocumentForm::Plain) return {};
  sqlite3* db = opened->connection();
  sqlite3_extended_result_codes(db, 1);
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
  opened->close();
  // Another connection may still have written to the log after the checkpoint.
  if (has_nonempty_wal(document)) return busy();
  return {};
}

Result<void> back_up_plain_document(const std::filesystem::path& path,
                                    const std::filesystem::path& target) {
  auto source = open_for_upkeep(path, true);
  if (!source) {
    // The door names what it could not open; SQLite's own open would have failed there too.
    const int code =
        source.error().is(OpenStep::OpenInPlace) ? source.error().sqlite_code() : SQLITE_CANTOPEN;
    return std::unexpected(JexError::sqlite(code, sqlite3_errstr(code)));
  }
  auto dest = open_document_connection(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!dest) {
    const int code = dest.error().sqlite_code();
    return std::unexpected(JexError::sqlite(code, sqlite3_errstr(code)));
  }
  sqlite3* db = dest->get();
  // A compressed file is no database: the backup's first step says so.
  sqlite3_backup* backup = sqlite3_backup_init(db, "main", source->connection(), "main");
  if (backup == nullptr) return std::unexpected(connection_error(db, sqlite3_errcode(db)));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(connection_error(db, rc));
  // The copy is read as a plain file: no log of its own.
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  return {};
}

}  // namespace jex
