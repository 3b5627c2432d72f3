// The door's reads for the library (WorkingCopyOptions::Purpose::Read and ReadInPlace): the
// document copied or expanded into a private working file (copy_input) or into memory,
// opened with the library's checks and upgrade under the read's work budget, query-only.
// The plain copies live in plain_copy.cpp, the expansion in expansion.cpp.
#include <array>
#include <memory>
#include <span>
#include <utility>

#include "jex/byte_stream.h"
#include "jex/document.h"
#include "plotvane/platform/files.h"
#include "sqlite/exec.h"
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

namespace platform = plotvane::platform;
using platform::UniqueFd;

// The library's read options on an open connection: its checks, repair or upgrade under the
// budget. The copy is private: its journal mode is kept (no WAL switch).
constexpr OpenOptions read_open_options(ReadBudget& budget) {
  return OpenOptions{JournalSwitch::Keep, &budget, Ownership::PrivateCopy};
}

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

Result<WorkingCopy> WorkingCopy::open_to_read(const std::filesystem::path& path,
                                              const WorkingCopyOptions& options) {
  auto budget = std::make_unique<ReadBudget>();
  auto copy = read_steps(path, options, *budget);
  if (!copy) return std::unexpected(budget->explain(std::move(copy).error()));
  copy->library_read_ = true;
  copy->budget_ = std::move(budget);
  return copy;
}

Result<WorkingCopy> WorkingCopy::read_steps(const std::filesystem::path& path,
                                            const WorkingCopyOptions& options, ReadBudget& budget) {
  JEX_TRY(check_no_nul(path));
  if (options.purpose == WorkingCopyOptions::Purpose::ReadInPlace) {
    JEX_TRY_ASSIGN(sqlite3 * where_it_lies, open_plain_in_place(path, budget));
    if (where_it_lies != nullptr)
      return WorkingCopy(path, path, where_it_lies, DocumentForm::Plain);
  }
  auto opened = platform::open_for_reading(path);
  if (!opened)
    return std::unexpected(stream::os_failure(opened.error().code()).with_path(path.string()));
  UniqueFd input = std::move(*opened);

  // A small gzip document read from memory; any other form or shape takes the working file,
  // which reports its errors as always.
  if (auto image = options.memory_limit > 0 ? expand_into_memory(input.get(), options.memory_limit)
                                            : std::nullopt) {
    if (sqlite3* db = open_memory_database(std::move(*image))) {
      auto prepared = prepare_opened_document(db, read_open_options(budget));
      if (!prepared) return std::unexpected(JexError::db(std::move(prepared).error()));
      WorkingCopy copy(path, {}, *prepared, DocumentForm::Gzip);
      JEX_TRY(exec_batch(*prepared, "PRAGMA query_only = ON;"));
      return copy;
    }
  }

  auto working = allocate_session_temp_path(kImportPrefix);
  JEX_TRY(working);
  WorkingFilesGuard cleanup(working->path);
  UniqueFd working_fd(working->fd);
  JEX_TRY_ASSIGN(const DocumentForm form, copy_input(path, input.get(), *working));
  working_fd.reset();
  input.reset();

  auto db = open_or_bootstrap_document(working->path.string(), read_open_options(budget));
  if (!db) return std::unexpected(JexError::db(std::move(db).error()));
  WorkingCopy copy(path, working->path, *db, form);
  cleanup.release();  // the copy owns the files from here
  // Nobody else writes the private copy: SQLite may read its pages through a mapping
  // instead of copying each one in (the document's own file is never mapped).
  JEX_TRY(exec_batch(*db, "PRAGMA query_only = ON; PRAGMA mmap_size = 268435456;"));
  return copy;
}

Result<WorkingCopy> open_for_read(const std::filesystem::path& path) {
  WorkingCopyOptions options;
  options.purpose = WorkingCopyOptions::Purpose::Read;
  auto copy = open_working_copy(path, options);
  // The caller runs its own SQL on the copy: the budget bounded the open only.
  if (copy) ReadBudget::disarm(copy->connection());
  return copy;
}

}  // namespace jex
