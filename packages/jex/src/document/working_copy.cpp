// Working copies: a plain document opened in place, a compressed one expanded into a
// private working file and compressed back on write_back (see jex/document.h).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "files/atomic_output.h"
#include "jex/document.h"
#include "sqlite/exec.h"
#include "storage/messages.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session_files.h"

namespace jex {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// SQLite may read "file:" names as URIs; a relative path gets a "./" in front.
std::string non_uri_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.empty() || s.front() == '/') return s;
  return "./" + s;
}

Result<sqlite3*> open_read_write(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(non_uri_path(path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError e = last_sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(JexError::sqlite(std::move(e)));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

Result<DocumentForm> form_of_open_file(int fd) {
  std::array<unsigned char, 16> header{};
  std::size_t got = 0;
  return read_document_form(fd, header, got);
}

}  // namespace

WorkingCopy::WorkingCopy(std::filesystem::path document, std::filesystem::path database,
                         sqlite3* db, DocumentForm form)
    : document_(std::move(document)),
      database_(std::move(database)),
      db_(db),
      form_(form),
      statements_(db) {}

WorkingCopy::WorkingCopy(WorkingCopy&& other) noexcept
    : document_(std::move(other.document_)),
      database_(std::move(other.database_)),
      db_(other.db_),
      form_(other.form_),
      statements_(std::move(other.statements_)),
      named_file_(std::move(other.named_file_)) {
  other.db_ = nullptr;
  other.database_.clear();
}

WorkingCopy& WorkingCopy::operator=(WorkingCopy&& other) noexcept {
  if (this != &other) {
    close();
    remove_working_files();
    document_ = std::move(other.document_);
    database_ = std::move(other.database_);
    db_ = other.db_;
    form_ = other.form_;
    statements_ = std::move(other.statements_);
    named_file_ = std::move(other.named_file_);
    other.db_ = nullptr;
    other.database_.clear();
  }
  return *this;
}

WorkingCopy::~WorkingCopy() {
  close();
  remove_working_files();
}

// The working file with its companions; the document itself stays, and an in-memory copy
// has no file.
void WorkingCopy::remove_working_files() {
  if (!in_place() && !database_.empty()) remove_session_files(database_);
  named_file_.remove();
}

void WorkingCopy::close() {
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> WorkingCopy::write_back() {
  if (in_place()) return {};
  if (in_memory()) return std::unexpected(messages::in_memory_copy_not_written());
  if (db_ != nullptr) {
    if (sqlite3_get_autocommit(db_) == 0)
      return std::unexpected(messages::working_copy_in_transaction());
    if (auto r = exec_batch(db_, "PRAGMA wal_checkpoint(TRUNCATE);"); !r)
      return std::unexpected(JexError::sqlite(std::move(r).error()));
  }
  auto written = write_back_working_file(database_, document_);
  if (written) return {};
  const WriteBackFailure& f = written.error();
  if (f.step == WriteBackStep::CreateOutput)
    return std::unexpected(JexError::output_file(f.os_error, f.text));
  return std::unexpected(JexError::io(f.text));
}

Result<DocumentForm> detect_document_form(const std::filesystem::path& path) {
  if (auto checked = check_no_nul(path); !checked) return std::unexpected(checked.error());
  FdCloser input{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) return std::unexpected(JexError::io(stream::os_error_text(errno)));
  return form_of_open_file(input.fd);
}

Result<WorkingCopy> open_working_copy(const std::filesystem::path& path) {
  if (auto checked = check_no_nul(path); !checked) return std::unexpected(checked.error());
  FdCloser input{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) return std::unexpected(JexError::io(stream::os_error_text(errno)));
  auto form = form_of_open_file(input.fd);
  if (!form) return std::unexpected(form.error());
  if (*form == DocumentForm::Plain) {
    auto db = open_read_write(path);
    if (!db) return std::unexpected(db.error());
    return WorkingCopy(path, path, *db, DocumentForm::Plain);
  }
  if (::lseek(input.fd, 0, SEEK_SET) != 0)
    return std::unexpected(JexError::io(stream::os_error_text(errno)));
  auto working = allocate_session_temp_path(kWorkingCopyPrefix);
  if (!working) return std::unexpected(working.error());
  FdCloser working_fd{working->fd};
  auto copied = copy_input(path, input.fd, *working);
  if (!copied) {
    remove_session_files(working->path);
    return std::unexpected(copied.error());
  }
  auto db = open_read_write(working->path);
  if (!db) {
    remove_session_files(working->path);
    return std::unexpected(db.error());
  }
  return WorkingCopy(path, working->path, *db, *form);
}

}  // namespace jex
