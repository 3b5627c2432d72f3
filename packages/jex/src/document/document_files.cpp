// The whole-document calls by path: each opens its session, runs one library step and
// lets the session end (see jex/document.h).
#include "jex/document.h"

#include <utility>

#include "jex/reader/document_reader.h"
#include "jex/reader/external_files.h"
#include "jex/storage/locators.h"
#include "jex/storage/payloads.h"
#include "jex/storage/writer.h"
#include "sqlite/savepoint.h"

namespace jex {

namespace {

Result<sqlite3*> read_connection(const JexSession& session) {
  if (auto mode = ensure_session_mode(session, JexSessionMode::Read); !mode)
    return std::unexpected(mode.error());
  return session_connection(session);
}

Result<std::uint64_t> from_stream_error(std::expected<std::uint64_t, StreamToPathError> r) {
  if (r) return *r;
  if (const auto* e = std::get_if<JexError>(&r.error())) return std::unexpected(*e);
  const auto& os = std::get<OutputFileError>(r.error());
  return std::unexpected(JexError::output_file(os.os_error, os.message));
}

}  // namespace

Result<ExportedDataState> read_document_file(const std::filesystem::path& path) {
  auto session = open_for_read(path);
  if (!session) return std::unexpected(session.error());
  auto db = read_connection(*session);
  if (!db) return std::unexpected(db.error());
  // One read transaction for the whole read: SQLite then takes its locks once instead of
  // around every one of the reader's statements. The copy is query-only; nothing to commit.
  sqlite::ReadTransaction transaction(*db);
  auto document = read_document(*db);
  if (!document) return std::unexpected(document.error());
  auto files = read_external_files(*db);
  if (!files) return std::unexpected(files.error());
  document->files.reset();
  if (!files->empty()) {
    if (auto r = read_external_file_locators(*db, *files); !r) return std::unexpected(r.error());
    document->files = std::move(*files);
  }
  return document;
}

Result<void> write_document_file(const ExportedDataState& document,
                                 const std::filesystem::path& output_path) {
  auto session = create_export_session();
  if (!session) return std::unexpected(session.error());
  if (auto written = write_document(*session, document, session->chunk_size()); !written)
    return written;
  return finish_export(std::move(*session), output_path);
}

Result<std::vector<ExternalFileMeta>> list_external_files(const std::filesystem::path& path) {
  auto session = open_for_read(path);
  if (!session) return std::unexpected(session.error());
  auto db = read_connection(*session);
  if (!db) return std::unexpected(db.error());
  return list_external_file_metas(*db);
}

Result<std::uint64_t> stream_payload_to_path(const JexSession& session, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path) {
  switch (kind) {
    case PayloadKind::ExternalFileRevision:
      return from_stream_error(stream_external_file_revision_to_path(session, id, output_path));
    case PayloadKind::Checkpoint:
      return from_stream_error(stream_checkpoint_data_to_path(session, id, output_path));
    case PayloadKind::Delta:
      return from_stream_error(stream_delta_changeset_to_path(session, id, output_path));
  }
  return std::unexpected(JexError::invalid_data("unknown payload kind"));
}

Result<std::uint64_t> stream_payload(const JexSession& session, PayloadKind kind,
                                     std::string_view id, ByteWriter& writer) {
  switch (kind) {
    case PayloadKind::ExternalFileRevision:
      return stream_external_file_revision(session, id, writer);
    case PayloadKind::Checkpoint: return stream_checkpoint_data(session, id, writer);
    case PayloadKind::Delta: return stream_delta_changeset(session, id, writer);
  }
  return std::unexpected(JexError::invalid_data("unknown payload kind"));
}

Result<std::uint64_t> stream_payload_to_path(const std::filesystem::path& path, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path) {
  auto session = open_for_read(path);
  if (!session) return std::unexpected(session.error());
  return stream_payload_to_path(*session, kind, id, output_path);
}

Result<std::uint64_t> stream_payload(const std::filesystem::path& path, PayloadKind kind,
                                     std::string_view id, ByteWriter& writer) {
  auto session = open_for_read(path);
  if (!session) return std::unexpected(session.error());
  return stream_payload(*session, kind, id, writer);
}

}  // namespace jex
