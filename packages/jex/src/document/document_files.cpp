// The whole-document calls by path: each opens the document through the door (or, to write
// one, an export session), runs one library step and lets the copy end (see jex/document.h).
#include <memory>
#include <utility>

#include "document/session_reads.h"
#include "jex/document.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "reader/document_reader.h"
#include "reader/external_files_reader.h"
#include "sqlite/exec.h"
#include "sqlite/savepoint.h"
#include "storage/chunks/payloads.h"
#include "storage/messages.h"
#include "storage/paths/locators.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/memory_export.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"
#include "support/try.h"

namespace jex {

namespace {

Result<sqlite3*> read_connection(const WorkingCopy& copy) {
  if (copy.connection() == nullptr) return std::unexpected(messages::session_closed());
  return copy.connection();
}

// Compressed inputs up to this size whose database is at most as large are read from
// memory; larger ones get the working file. The in-memory copy counts in the process's
// resident memory, but so do the pages of a working file that the read maps, and writing
// that file first costs more than the copy: documents up to tens of megabytes read faster
// and no larger from memory.
constexpr std::uint64_t kReadMemoryLimit = 64u << 20;

// The library's own read of an existing document, through the door.
Result<WorkingCopy> open_to_read(const std::filesystem::path& path,
                                 WorkingCopyOptions::Purpose purpose) {
  WorkingCopyOptions options;
  options.purpose = purpose;
  options.memory_limit = kReadMemoryLimit;
  return open_working_copy(path, options);
}

// The reads by path run under the door's work budget: an error that stems from a statement
// interrupted by it is reported as the budget's.
template <class T>
Result<T> within_budget(const WorkingCopy& copy, Result<T> result) {
  if (result) return result;
  return std::unexpected(copy.read_budget()->explain(std::move(result).error()));
}

Result<ExportedDataState> read_document_in(const WorkingCopy& copy);

}  // namespace

Result<WorkingCopy> open_document_to_read(const std::filesystem::path& path) {
  return open_to_read(path, WorkingCopyOptions::Purpose::Read);
}

Result<ExportedDataState> read_copy_document(const WorkingCopy& copy) {
  return within_budget(copy, read_document_in(copy));
}

Result<std::vector<ExternalFileMeta>> list_copy_external_files(const WorkingCopy& copy) {
  auto db = read_connection(copy);
  JEX_TRY(db);
  return within_budget(copy, list_external_file_metas(*db));
}

Result<ExportedDataState> read_document_file(const std::filesystem::path& path) {
  auto copy = open_document_to_read(path);
  JEX_TRY(copy);
  return read_copy_document(*copy);
}

namespace {

Result<ExportedDataState> read_document_in(const WorkingCopy& copy) {
  auto db = read_connection(copy);
  JEX_TRY(db);
  // One read transaction for the whole read: SQLite then takes its locks once instead of
  // around every one of the reader's statements. The copy is query-only; nothing to commit.
  sqlite::ReadTransaction transaction(*db);
  // The door's copy is private and nothing writes it while it is read: a second connection
  // on it may read part of the tables meanwhile.
  auto document = read_document(*db, second_connection_of(*db, *copy.read_budget()));
  JEX_TRY(document);
  auto files = read_external_files(*db);
  JEX_TRY(files);
  document->files.reset();
  if (!files->empty()) {
    JEX_TRY(read_external_file_locators(*db, *files));
    document->files = std::move(*files);
  }
  return document;
}

}  // namespace

namespace {

// Documents up to about this size are exported in memory, where the database then lies
// beside the model it is written from; larger ones take the working file, whose pages the
// system may write out instead of holding them.
constexpr std::size_t kInMemoryElements = 4096;
constexpr std::uint64_t kInMemoryPayloadBytes = 8u << 20;

bool exports_in_memory(const ExportedDataState& d) {
  if (d.elements.size() > kInMemoryElements) return false;
  std::uint64_t bytes = d.thumbnail ? d.thumbnail->size() : 0;
  if (d.files_data)
    for (const auto& [revision, data] : *d.files_data) bytes += data.size();
  if (d.version_graph) {
    for (const auto& c : d.version_graph->checkpoints) bytes += c.data.size();
    for (const auto& delta : d.version_graph->deltas) bytes += delta.payload.size();
  }
  return bytes <= kInMemoryPayloadBytes;
}

}  // namespace

Result<void> write_document_file(const ExportedDataState& document,
                                 const std::filesystem::path& output_path) {
  if (exports_in_memory(document)) {
    auto exported = export_in_memory(
        [&](sqlite3* db, std::size_t chunk_size) {
          return write_document(db, document, chunk_size);
        },
        output_path);
    JEX_TRY(exported);
    if (*exported) return {};
  }
  auto session = create_export_session();
  JEX_TRY(session);
  if (auto written = write_document(*session, document, session->chunk_size()); !written)
    return written;
  return finish_export(std::move(*session), output_path);
}

Result<std::vector<ExternalFileMeta>> list_external_files(const std::filesystem::path& path) {
  auto copy = open_document_to_read(path);
  JEX_TRY(copy);
  return list_copy_external_files(*copy);
}

namespace {

// An export session's working file is private and removed after the export: while the
// document is written, its rollback journal (a copy of every page of the empty schema that
// the write replaces) stays in memory instead of being written beside the file and deleted
// again. A failed write still rolls back; the stored pages are the same. The session's own
// mode comes back afterwards.
class JournalInMemory {
 public:
  explicit JournalInMemory(sqlite3* db) : db_(db) {
    on_ = exec_batch(db_, "PRAGMA journal_mode = MEMORY;").has_value();
  }
  JournalInMemory(const JournalInMemory&) = delete;
  JournalInMemory& operator=(const JournalInMemory&) = delete;
  ~JournalInMemory() {
    if (on_ && sqlite3_get_autocommit(db_)) (void)exec_batch(db_, "PRAGMA journal_mode = DELETE;");
  }

 private:
  sqlite3* db_;
  bool on_ = false;
};

}  // namespace

Result<void> write_document(const JexSession& session, const ExportedDataState& document,
                            std::uint64_t chunk_size) {
  JEX_TRY_ASSIGN(sqlite3 * db, session_connection(session));
  const JournalInMemory journal(db);
  return write_document(db, document, chunk_size);
}

namespace {

// The stream calls of each payload kind, in the order of PayloadKind.
struct PayloadStreams {
  Result<std::uint64_t> (*to_path)(sqlite3*, std::string_view, const std::filesystem::path&);
  Result<std::uint64_t> (*to_writer)(sqlite3*, std::string_view, ByteWriter&);
};
constexpr PayloadStreams kPayloadStreams[] = {
    {stream_external_file_revision_to_path, stream_external_file_revision},  // revision
    {stream_checkpoint_data_to_path, stream_checkpoint_data},                // checkpoint
    {stream_delta_changeset_to_path, stream_delta_changeset},                // delta
};
static_assert(static_cast<std::size_t>(PayloadKind::ExternalFileRevision) == 0 &&
              static_cast<std::size_t>(PayloadKind::Checkpoint) == 1 &&
              static_cast<std::size_t>(PayloadKind::Delta) == 2);

const PayloadStreams* streams_of(PayloadKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kPayloadStreams) ? &kPayloadStreams[index] : nullptr;
}

Result<std::uint64_t> stream_from(sqlite3* db, PayloadKind kind, std::string_view id,
                                  const std::filesystem::path& output_path) {
  const PayloadStreams* streams = streams_of(kind);
  if (streams == nullptr) return std::unexpected(messages::unknown_payload_kind());
  return streams->to_path(db, id, output_path);
}

Result<std::uint64_t> stream_from(sqlite3* db, PayloadKind kind, std::string_view id,
                                  ByteWriter& writer) {
  const PayloadStreams* streams = streams_of(kind);
  if (streams == nullptr) return std::unexpected(messages::unknown_payload_kind());
  return streams->to_writer(db, id, writer);
}

}  // namespace

Result<std::uint64_t> stream_payload_to_path(const WorkingCopy& copy, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path) {
  JEX_TRY_ASSIGN(sqlite3 * db, read_connection(copy));
  return stream_from(db, kind, id, output_path);
}

Result<std::uint64_t> stream_payload(const WorkingCopy& copy, PayloadKind kind, std::string_view id,
                                     ByteWriter& writer) {
  JEX_TRY_ASSIGN(sqlite3 * db, read_connection(copy));
  return stream_from(db, kind, id, writer);
}

Result<std::uint64_t> stream_payload_to_path(const std::filesystem::path& path, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path) {
  // Replacing the document with one of its own payloads would lose the document.
  if (plotvane::platform::is_usable_path_text(path.native()) &&
      plotvane::platform::is_usable_path_text(output_path.native())) {
    auto in = plotvane::platform::file_status(path);
    if (in) {
      auto out = plotvane::platform::file_status(output_path);
      if (out && in->identity == out->identity) return std::unexpected(messages::output_is_input());
    }
  }
  // A plain document is streamed from where it lies when nothing about opening it would
  // write (no copy of the whole document before the first byte).
  auto copy = open_to_read(path, WorkingCopyOptions::Purpose::ReadInPlace);
  JEX_TRY(copy);
  return within_budget(*copy, stream_payload_to_path(*copy, kind, id, output_path));
}

Result<std::uint64_t> stream_payload(sqlite3* db, PayloadKind kind, std::string_view id,
                                     ByteWriter& writer) {
  return stream_from(db, kind, id, writer);
}

Result<std::uint64_t> stream_payload(const std::filesystem::path& path, PayloadKind kind,
                                     std::string_view id, ByteWriter& writer) {
  auto copy = open_to_read(path, WorkingCopyOptions::Purpose::ReadInPlace);
  JEX_TRY(copy);
  return within_budget(*copy, stream_payload(*copy, kind, id, writer));
}

}  // namespace jex
