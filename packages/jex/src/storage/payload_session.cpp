// The payload streams as methods of a read session (see jex/storage/payloads.h).
#include "jex/storage/payloads.h"

namespace jex {

namespace {

// Lets callers stream checkpoints, deltas and external file revisions through a session instead of
// a raw SQLite connection. Each public function wraps the overload that takes a connection in a
// lambda and passes it to one of two helpers. The helpers obtain the connection here, which
// requires the session to be in Read mode, and run the lambda only if that succeeds. Results and
// stream errors pass through unchanged.
Result<sqlite3*> read_connection(const JexSession& session) {
  if (auto m = ensure_session_mode(session, JexSessionMode::Read); !m)
    return std::unexpected(m.error());
  return session_connection(session);
}

template <class Stream>
Result<std::uint64_t> on_session(const JexSession& session, Stream&& stream) {
  auto db = read_connection(session);
  // Returning before the lambda runs means that a session in the wrong mode leaves the writer
  // untouched.
  if (!db) return std::unexpected(db.error());
  return stream(*db);
}

template <class Stream>
std::expected<std::uint64_t, StreamToPathError> to_path_on_session(const JexSession& session,
                                                                   Stream&& stream) {
  auto db = read_connection(session);
  // The path variants report StreamToPathError, so a session error is wrapped in that type; this
  // is why they need a helper of their own.
  if (!db) return std::unexpected(StreamToPathError(db.error()));
  return stream(*db);
}

}  // namespace

Result<std::uint64_t> stream_checkpoint_data(const JexSession& session,
                                             std::string_view checkpoint_id, ByteWriter& writer) {
  // Capturing by reference is sound because on_session calls the lambda before it returns. The
  // sqlite3* argument selects the connection overload, not this function again.
  return on_session(session,
                    [&](sqlite3* db) { return stream_checkpoint_data(db, checkpoint_id, writer); });
}

Result<std::uint64_t> stream_delta_changeset(const JexSession& session, std::string_view delta_id,
                                             ByteWriter& writer) {
  return on_session(session,
                    [&](sqlite3* db) { return stream_delta_changeset(db, delta_id, writer); });
}

Result<std::uint64_t> stream_external_file_revision(const JexSession& session,
                                                    std::string_view revision_id,
                                                    ByteWriter& writer) {
  return on_session(
      session, [&](sqlite3* db) { return stream_external_file_revision(db, revision_id, writer); });
}

std::expected<std::uint64_t, StreamToPathError> stream_checkpoint_data_to_path(
    const JexSession& session, std::string_view checkpoint_id,
    const std::filesystem::path& output_path) {
  // If the session check fails, the output path is not touched.
  return to_path_on_session(session, [&](sqlite3* db) {
    return stream_checkpoint_data_to_path(db, checkpoint_id, output_path);
  });
}

std::expected<std::uint64_t, StreamToPathError> stream_delta_changeset_to_path(
    const JexSession& session, std::string_view delta_id,
    const std::filesystem::path& output_path) {
  return to_path_on_session(session, [&](sqlite3* db) {
    return stream_delta_changeset_to_path(db, delta_id, output_path);
  });
}

std::expected<std::uint64_t, StreamToPathError> stream_external_file_revision_to_path(
    const JexSession& session, std::string_view revision_id,
    const std::filesystem::path& output_path) {
  return to_path_on_session(session, [&](sqlite3* db) {
    return stream_external_file_revision_to_path(db, revision_id, output_path);
  });
}

}  // namespace jex
