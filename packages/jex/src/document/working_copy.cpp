// Working copies: a plain document opened in place, a compressed one expanded into a
// private working file (or, for reading, into memory) and compressed back on write_back,
// any file opened where it lies for SQLite's upkeep of it, and a private copy of the stored
// database; opened by the library's rules or a program's own (WorkingCopyOptions, see
// jex/document.h).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "files/atomic_output.h"
#include "jex/document.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "storage/messages.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/expansion_cache.h"
#include "storage/sessions/plain_copy.h"
#include "storage/sessions/plain_notes.h"
#include "storage/sessions/session_files.h"
#include "support/try.h"

namespace jex {

namespace {

// A connection on an existing file, read-write unless the options' read_only (Upkeep),
// waiting the options' busy timeout. The document's own triggers and views never run on it.
Result<sqlite3*> open_existing(const std::filesystem::path& path,
                               const WorkingCopyOptions& options) {
  const bool read_only =
      options.read_only && options.purpose == WorkingCopyOptions::Purpose::Upkeep;
  auto db = open_document_connection(
      path, (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX);
  JEX_TRY(db);
  sqlite3_busy_timeout(db->get(), options.busy_timeout_ms);
  return db->release();
}

// ---- Opening under WorkingCopyOptions

using Failed = std::unexpected<JexError>;

Failed failure(OpenStep step, int err, std::string text, const std::filesystem::path& path = {}) {
  return Failed(JexError::open_step(step, err, std::move(text), path.string()));
}

// SQLite's refusal of the file at `step`, with its code.
Failed sqlite_failure(OpenStep step, const JexError& refused) {
  return Failed(JexError::open_step(step, 0, refused.detail(), {}, refused.sqlite_code()));
}

Failed os_failure(OpenStep step, int err, const std::filesystem::path& path = {}) {
  return failure(step, err, std::strerror(err), path);
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
  return ec ? dir : absolute;
}

// The form by the options' rule, from one read of up to 16 bytes at the start of `fd`.
Result<DocumentForm> form_of(int fd, const WorkingCopyOptions& options) {
  std::array<unsigned char, sqlite_header::kMagicSize> head{};
  if (options.plain_test == FormRule::Prefix15) {
    auto n = plotvane::platform::read_some(
        fd, std::span(reinterpret_cast<char*>(head.data()), head.size()));
    return document_form(std::span(head).first(n ? *n : 0), FormRule::Prefix15);
  }
  std::size_t got = 0;
  auto form = read_document_form(fd, head, got);
  if (!form) {
    const int err = form.error().os_error();
    return failure(err != 0 ? OpenStep::OpenInput : OpenStep::Expand, err, form.error().detail());
  }
  return *form;
}

// The working file: named from the options' pattern (owned by `named`) or the library's.
Result<SessionTempFile> create_working_file(const WorkingCopyOptions& options,
                                            plotvane::platform::TempFile& named) {
  if (options.working_name.empty()) {
    auto working = allocate_session_temp_path(kWorkingCopyPrefix);
    if (!working) {
      const int err = working.error().os_error();
      return failure(OpenStep::CreateWorking, err, working.error().detail(),
                     temp_folder() / kWorkingCopyPrefix);
    }
    return *working;
  }
  const std::filesystem::path folder = temp_folder();
  auto made = plotvane::platform::TempFile::create_marked(folder, options.working_name);
  if (!made) {
    return failure(OpenStep::CreateWorking, made.error().code(), made.error().message(),
                   folder / options.working_name);
  }
  named = std::move(*made);
  // The descriptor stays with its owner, which closes it.
  return SessionTempFile{named.path(), named.fd()};
}

// Expands the compressed document read from `input` (at its start) into `working`.
Result<void> expand(int input, DocumentForm form, const SessionTempFile& working,
                    const WorkingCopyOptions& options) {
  stream::Writer writer(working.fd, kDecodeCopySize);
  stream::Source source({}, input);
  auto decoded = expand_document(
      input, source, form, working, writer,
      options.check_header ? ExpansionCheck::Document : ExpansionCheck::AsItIs,
      options.streaming_expansion ? ExpansionRead::Streaming : ExpansionRead::AtOnceWhereItFits);
  if (decoded) {
    if (auto flushed = writer.flush(); !flushed) decoded = std::unexpected(flushed.error());
  }
  if (!decoded) {
    // The input is a regular file read front to back; a system failure here is the working
    // file's write (a full disk), everything else the decoder's verdict on the input.
    if (const int err = decoded.error().os_error(); err != 0)
      return os_failure(OpenStep::WriteWorking, err, working.path);
    return failure(OpenStep::Expand, 0, std::move(decoded).error().detail());
  }
  if (options.check_header) {
    std::array<unsigned char, sqlite_header::kMagicSize> head{};
    auto n = plotvane::platform::read_some_at(
        working.fd, std::span(reinterpret_cast<char*>(head.data()), head.size()), 0);
    if (!n || *n != head.size() || !sqlite_header::has_magic(head)) {
      return failure(OpenStep::Expand, 0, std::string(gzip::kNotSqliteDatabase));
    }
  }
  return {};
}

// ---- A private copy (Purpose::Copy)

JexError io_failure(int err) {
  return JexError::io(stream::os_error_text(err), err);
}

Failed no_document() {
  return failure(OpenStep::NotDocument, 0, std::string(kNotADocument));
}

// The private copy's working file: made at the caller's target or in the temporary folder,
// closed when the copy is done, removed on failure unless the copy succeeded.
class CopyFile {
 public:
  static Result<CopyFile> create(const std::filesystem::path& target) {
    if (target.empty()) {
      auto allocated = allocate_session_temp_path(kWorkingCopyPrefix);
      if (!allocated) return Failed(std::move(allocated).error());
      return CopyFile(allocated->path, allocated->fd, false);
    }
    auto fd = plotvane::platform::create_new_read_write(target, 0600);
    if (!fd) return Failed(JexError::io(fd.error().message(), fd.error().code()));
    return CopyFile(target, fd->release(), true);
  }
  // The file is the moved-to value's alone.
  CopyFile(CopyFile&& other) noexcept
      : file_(std::move(other.file_)),
        fd_(std::move(other.fd_)),
        callers_(other.callers_),
        kept_(std::exchange(other.kept_, true)) {}
  CopyFile& operator=(CopyFile&&) = delete;
  CopyFile(const CopyFile&) = delete;
  CopyFile& operator=(const CopyFile&) = delete;
  ~CopyFile() {
    fd_.reset();
    if (kept_) return;
    if (callers_) {
      std::error_code ec;
      std::filesystem::remove(file_.path, ec);
    } else {
      remove_session_files(file_.path);
    }
  }
  const SessionTempFile& file() const { return file_; }
  // Closes the descriptor; the file stays from now on.
  void keep() {
    fd_.reset();
    kept_ = true;
  }

 private:
  CopyFile(std::filesystem::path path, int fd, bool callers)
      : file_{std::move(path), fd}, fd_(fd), callers_(callers) {}
  SessionTempFile file_;
  plotvane::platform::UniqueFd fd_;
  bool callers_ = false;
  bool kept_ = false;
};

// Writes the stored database of the file open at `input` (read from its start) into
// `working`: a gzip file by the sole-member rule, any other file byte for byte.
Result<void> store_copy(int input, DocumentForm form, const SessionTempFile& working) {
  const bool gzip = form == DocumentForm::Gzip;
  stream::Source source({}, input);
  stream::Writer writer(working.fd, gzip ? kDecodeCopySize : kReadCopySize);
  if (gzip) {
    JEX_TRY(expand_document(input, source, form, working, writer, ExpansionCheck::SoleMember,
                            ExpansionRead::Streaming));
  } else {
    JEX_TRY(copy_plain(source, writer));
  }
  return writer.flush();
}

}  // namespace

WorkingCopy::WorkingCopy(std::filesystem::path document, std::filesystem::path database,
                         sqlite3* db, DocumentForm form)
    : document_(std::move(document)),
      database_(std::move(database)),
      db_(db),
      form_(form),
      in_place_(database_ == document_),
      statements_(db) {}

WorkingCopy::WorkingCopy(WorkingCopy&& other) noexcept
    : document_(std::move(other.document_)),
      database_(std::move(other.database_)),
      db_(other.db_),
      form_(other.form_),
      in_place_(other.in_place_),
      statements_(std::move(other.statements_)),
      from_cache_(other.from_cache_),
      library_read_(other.library_read_),
      private_copy_(other.private_copy_),
      callers_file_(other.callers_file_),
      notes_folder_(std::move(other.notes_folder_)),
      notes_seen_(std::move(other.notes_seen_)),
      named_file_(std::move(other.named_file_)),
      budget_(std::move(other.budget_)) {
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
    in_place_ = other.in_place_;
    statements_ = std::move(other.statements_);
    from_cache_ = other.from_cache_;
    library_read_ = other.library_read_;
    private_copy_ = other.private_copy_;
    callers_file_ = other.callers_file_;
    notes_folder_ = std::move(other.notes_folder_);
    notes_seen_ = std::move(other.notes_seen_);
    named_file_ = std::move(other.named_file_);
    budget_ = std::move(other.budget_);
    other.db_ = nullptr;
    other.database_.clear();
  }
  return *this;
}

WorkingCopy::~WorkingCopy() {
  close();
  remove_working_files();
}

// The working file with its companions; the document itself stays, an in-memory copy has
// no file, and a private copy at the caller's target is the caller's.
void WorkingCopy::remove_working_files() {
  if (!in_place() && !from_cache_ && !callers_file_ && !database_.empty())
    remove_session_files(database_);
  named_file_.remove();
}

std::optional<std::string> WorkingCopy::cached_note(std::string_view name) const {
  if (from_cache_) return entry_note(database_, name);
  if (!in_place() || notes_folder_.empty()) return std::nullopt;
  auto state = plain_document_state(db_);
  notes_seen_ = state ? state->binding : std::string();
  if (!state) return std::nullopt;
  return plain_note(notes_folder_, *state, name);
}

bool WorkingCopy::keep_cached_note(std::string_view name, std::string_view value) const {
  if (from_cache_) return keep_entry_note(database_, name, value);
  if (!in_place() || notes_folder_.empty() || notes_seen_.empty()) return false;
  // The value was computed from the document as the last cached_note saw it only when the
  // document is still in that state.
  auto state = plain_document_state(db_);
  if (!state || state->binding != notes_seen_) return false;
  return keep_plain_note(notes_folder_, *state, name, value);
}

void WorkingCopy::close() {
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> WorkingCopy::write_back() {
  if (in_place()) return {};
  if (private_copy_) return std::unexpected(messages::private_copy_not_written());
  if (reading_only()) return std::unexpected(messages::in_memory_copy_not_written());
  if (db_ != nullptr) {
    if (sqlite3_get_autocommit(db_) == 0)
      return std::unexpected(messages::working_copy_in_transaction());
    JEX_TRY(exec_batch(db_, "PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  std::error_code ec;
  const std::filesystem::path document = std::filesystem::absolute(document_, ec);
  return write_back_working_file(database_, ec ? document_ : document);
}

namespace {

// The document opened for reading without blocking (a FIFO would otherwise wait for a writer
// forever) and refused unless it is a regular file or a folder.
Result<plotvane::platform::UniqueFd> open_input(const std::filesystem::path& path, bool& folder) {
  if (!plotvane::platform::is_usable_path_text(path.native()))
    return failure(OpenStep::OpenInput, EINVAL, "path contains a NUL byte");
  auto input =
      plotvane::platform::open_for_reading(path, plotvane::platform::ReadOpen::nonblocking);
  if (!input) return os_failure(OpenStep::OpenInput, input.error().code());
  auto st = plotvane::platform::fd_status(input->get());
  if (!st) return os_failure(OpenStep::OpenInput, st.error().code());
  folder = st->kind == plotvane::platform::FileKind::directory;
  if (st->kind != plotvane::platform::FileKind::regular && !folder)
    return failure(OpenStep::NotRegularFile, 0, "not a regular file");
  return std::move(*input);
}

}  // namespace

Result<DocumentForm> detect_working_copy_form(const std::filesystem::path& path,
                                              const WorkingCopyOptions& options) {
  bool folder = false;
  auto input = open_input(path, folder);
  if (!input) return Failed(std::move(input).error());
  return form_of(input->get(), options);
}

// The door's checks on the connection just opened: the library's verdict on the tables'
// own expressions, read from the schema table before any statement could evaluate one.
Result<WorkingCopy> WorkingCopy::checked_at_door(WorkingCopy copy,
                                                 const WorkingCopyOptions& options) {
  using enum WorkingCopyOptions::TableExpressions;
  if (options.table_expressions == AsStored) return copy;
  // The check the library's own open makes. A schema SQLite cannot read is no verdict: no
  // statement runs on it either, and the first one reports it in the caller's words.
  auto verdict = check_write_expressions(copy.db_);
  if (verdict || verdict.error().kind() != JexError::Kind::Bootstrap) return copy;
  if (options.table_expressions == Refuse)
    return failure(OpenStep::Refused, 0, JexError::db(std::move(verdict).error()).detail());
  copy.budget_ = std::make_unique<ReadBudget>();
  copy.budget_->arm(copy.db_);
  sqlite3_limit(copy.db_, SQLITE_LIMIT_LENGTH, kBoundedLengthLimit);
  return copy;
}

Result<WorkingCopy> open_working_copy(const std::filesystem::path& path,
                                      const WorkingCopyOptions& options) {
  using enum WorkingCopyOptions::Purpose;
  if (options.purpose == Read || options.purpose == ReadInPlace)
    return WorkingCopy::open_to_read(path, options);
  if (options.purpose == Upkeep) return WorkingCopy::open_for_upkeep(path, options);
  if (options.purpose == Copy) return WorkingCopy::open_private_copy(path, options);
  auto copy = WorkingCopy::open_by_form(path, options);
  if (!copy) return copy;
  return WorkingCopy::checked_at_door(std::move(*copy), options);
}

// No descriptor of the file is opened beside SQLite's own: closing one would drop the locks
// another connection of this process holds on it (a writer's, while its transaction lasts),
// so the status is read by name and the first bytes through SQLite's file.
Result<WorkingCopy> WorkingCopy::open_for_upkeep(const std::filesystem::path& path,
                                                 const WorkingCopyOptions& options) {
  if (!plotvane::platform::is_usable_path_text(path.native()))
    return failure(OpenStep::OpenInput, EINVAL, "path contains a NUL byte");
  auto st = plotvane::platform::file_status(path);
  if (!st) return os_failure(OpenStep::OpenInput, st.error().code());
  if (st->kind != plotvane::platform::FileKind::regular)
    return failure(OpenStep::NotRegularFile, 0, "not a regular file");
  auto db = open_existing(path, options);
  if (!db) {
    // A file this process may not read is said as such, as for every other purpose. The
    // probe's close could drop locks only where SQLite failed on a file the process can
    // read, which no connection of it then holds open.
    auto probe =
        plotvane::platform::open_for_reading(path, plotvane::platform::ReadOpen::nonblocking);
    if (!probe) return os_failure(OpenStep::OpenInput, probe.error().code());
    return sqlite_failure(OpenStep::OpenInPlace, db.error());
  }
  WorkingCopy copy(path, path, *db, DocumentForm::Plain);
  std::array<unsigned char, sqlite_header::kMagicSize> head{};
  std::size_t got = 0;
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_file_control(copy.db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
      file != nullptr && file->pMethods != nullptr &&
      file->pMethods->xFileSize(file, &size) == SQLITE_OK) {
    got = static_cast<std::size_t>(std::clamp<sqlite3_int64>(size, 0, head.size()));
    if (got > 0 && file->pMethods->xRead(file, head.data(), static_cast<int>(got), 0) != SQLITE_OK)
      return os_failure(OpenStep::OpenInput, EIO);
  }
  copy.form_ = document_form(std::span(head).first(got), options.plain_test);
  return copy;
}

// The working file is made first, then the input read; anything but a regular file holds
// no document for the copy and is not read from (a FIFO would wait for a writer).
Result<WorkingCopy> WorkingCopy::open_private_copy(const std::filesystem::path& path,
                                                   const WorkingCopyOptions& options) {
  namespace platform = plotvane::platform;
  auto made = CopyFile::create(options.copy_target);
  if (!made) return Failed(std::move(made).error());
  CopyFile working = std::move(*made);
  auto input = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!input) return Failed(io_failure(input.error().code()));
  auto st = platform::fd_status(input->get());
  if (!st) return Failed(io_failure(st.error().code()));
  if (st->kind != platform::FileKind::regular) return no_document();
  std::array<char, sqlite_header::kMagicSize> head{};
  auto got = platform::read_exact_at(input->get(), head, 0);
  if (!got) return Failed(io_failure(got.error().code()));
  if (*got == 0) return no_document();
  // Only a gzip file is expanded: every other form is stored as it is.
  const DocumentForm form =
      document_form(std::string_view(head.data(), *got), FormRule::Header) == DocumentForm::Gzip
          ? DocumentForm::Gzip
          : DocumentForm::Plain;
  if (auto stored = store_copy(input->get(), form, working.file()); !stored) {
    if (stored.error().is(stream::FailureKind::NotDocument)) return no_document();
    return Failed(std::move(stored).error());
  }
  auto db = open_existing(working.file().path, options);
  if (!db) return Failed(std::move(db).error());
  WorkingCopy copy(path, working.file().path, *db, form);
  copy.private_copy_ = true;
  copy.callers_file_ = !options.copy_target.empty();
  working.keep();
  return copy;
}

Result<WorkingCopy> WorkingCopy::open_by_form(const std::filesystem::path& path,
                                              const WorkingCopyOptions& options) {
  bool folder = false;
  auto opened = open_input(path, folder);
  if (!opened) return Failed(std::move(opened).error());
  const plotvane::platform::UniqueFd input = std::move(*opened);

  auto form = form_of(input.get(), options);
  if (!form) return Failed(std::move(form).error());
  if (*form == DocumentForm::Plain) {
    auto db = open_existing(path, options);
    if (!db) return sqlite_failure(OpenStep::OpenInPlace, db.error());
    WorkingCopy copy(path, path, *db, DocumentForm::Plain);
    if (options.expansion_cache.is_absolute()) copy.notes_folder_ = options.expansion_cache;
    return copy;
  }
  if (folder) return os_failure(OpenStep::Expand, EISDIR);

  if (!options.expansion_cache.empty() && *form == DocumentForm::Gzip) {
    const ExpansionCache cache{options.expansion_cache, options.expansion_cache_limit,
                               options.expansion_cache_above};
    if (auto entry = cached_expansion(cache, input.get())) {
      if (sqlite3* db = open_cached_expansion(*entry)) {
        WorkingCopy copy(path, *entry, db, DocumentForm::Gzip);
        copy.from_cache_ = true;
        return copy;
      }
    }
  }
  if (options.memory_limit > 0 && *form == DocumentForm::Gzip) {
    if (auto image = expand_into_memory(input.get(), options.memory_limit)) {
      if (sqlite3* db = open_memory_database(std::move(*image)))
        return WorkingCopy(path, {}, db, DocumentForm::Gzip);
    }
  }
  if (auto rewound = plotvane::platform::seek_to(input.get(), 0); !rewound)
    return os_failure(OpenStep::OpenInput, rewound.error().code());

  plotvane::platform::TempFile named;
  auto working = create_working_file(options, named);
  if (!working) return Failed(std::move(working).error());
  // The library's own working file is this call's to close and, on failure, to remove.
  const plotvane::platform::UniqueFd own_fd(named.path().empty() ? working->fd : -1);
  auto expanded = expand(input.get(), *form, *working, options);
  if (!expanded) {
    if (named.path().empty()) remove_session_files(working->path);
    return Failed(std::move(expanded).error());
  }
  named.close();
  auto db = open_existing(working->path, options);
  if (!db) {
    remove_session_files(working->path);
    return sqlite_failure(OpenStep::OpenWorking, db.error());
  }
  WorkingCopy copy(path, working->path, *db, *form);
  copy.named_file_ = std::move(named);
  return copy;
}

}  // namespace jex
