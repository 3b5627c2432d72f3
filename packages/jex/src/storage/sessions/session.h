// Export sessions, the library's own: a fresh current-schema database in a working file of
// the temporary folder, with the one connection opened on it, behind write_document_file
// (jex/document.h). create_export_session() makes it; the writer fills it and
// finish_export(session, output) writes it gzip-compressed to the output. An existing
// document is never opened here: every way to one goes through the door (WorkingCopy).
//
// A session owns its connection and its working file; every way out of a session (drop,
// error path, end of finish_export) closes the connection and removes the working file and
// its "-wal", "-shm" and "-journal" companions.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/error.h"
#include "jex/statement_cache.h"

namespace jex {

// Bytes per stored chunk, and the copy buffer of the export.
inline constexpr std::size_t kSessionChunkSize = 8388608;

class JexSession {
 public:
  JexSession(JexSession&& other) noexcept;
  JexSession& operator=(JexSession&& other) noexcept;
  JexSession(const JexSession&) = delete;
  JexSession& operator=(const JexSession&) = delete;
  // Closes the connection (failures ignored) and removes the working files.
  ~JexSession();

  const std::filesystem::path& working_path() const { return working_path_; }
  std::size_t chunk_size() const { return chunk_size_; }
  // The connection, or nullptr once it was closed. Prefer session_connection(), which
  // reports a closed connection as the library's error.
  sqlite3* connection() const { return db_; }
  // Statements cached on this session's connection (cleared when it closes).
  StatementCache& statements() { return statements_; }

  // Closes the connection now (failures ignored); the working file stays until the
  // session ends.
  void close_connection();

  // Takes ownership of an open connection on `working_path`. Used by the session
  // constructors; exposed for tests that build sessions by hand.
  JexSession(std::filesystem::path working_path, sqlite3* db);

 private:
  friend std::expected<void, JexError> finish_export(JexSession session,
                                                     const std::filesystem::path& output_path);
  sqlite3* take_connection();

  std::filesystem::path working_path_;
  sqlite3* db_ = nullptr;
  std::size_t chunk_size_ = kSessionChunkSize;
  StatementCache statements_;
};

// Creates an export session on a fresh, empty current-schema database in journal mode
// DELETE. Errors: Io, Db, Sqlite; nothing is left behind on failure.
std::expected<JexSession, JexError> create_export_session();

// The open connection, or InvalidData "JexSession connection is already closed".
std::expected<sqlite3*, JexError> session_connection(const JexSession& session);

// Ends an export session: checkpoints and closes the connection (when still open) and
// writes the working database as one gzip member to `output_path`, through a temporary
// file in the output's folder that replaces the output by rename. The session ends inside
// this call whatever the outcome; on failure an existing file at `output_path` is left
// untouched and no temporary file remains. Errors: Sqlite (pragma batch), Io (file and
// codec failures).
std::expected<void, JexError> finish_export(JexSession session,
                                            const std::filesystem::path& output_path);

// Stores `document` into the fresh database of an export session (the step between
// create_export_session and finish_export), in one transaction, cutting payloads into chunks
// of `chunk_size` bytes (normally the session's own, 4194304..16777216). Fails first with
// InvalidData "JexSession connection is already closed" when the connection is gone;
// nothing is written then. Other errors as write_document_file's; on failure the transaction is
// rolled back.
Result<void> write_document(const JexSession& session, const ExportedDataState& document,
                            std::uint64_t chunk_size);

}  // namespace jex
