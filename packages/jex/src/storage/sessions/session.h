// Document sessions, the library's own: a private working copy of one drawing document as an
// SQLite file in the temporary folder, with the one connection opened on it, behind the
// calls by path of jex/document.h (programs reach documents through those and WorkingCopy).
//
//   Read    open_for_read(path): the document (plain, gzip or raw deflate) is copied and
//           expanded into the working file, opened (older schemas are upgraded in the copy
//           only) and made query-only. The input file is only read.
//   Export  create_export_session(): a fresh current-schema database; the writer fills it
//           and finish_export(session, output) writes it gzip-compressed to the output.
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

enum class JexSessionMode { Export, Read };

// "Export" or "Read".
std::string_view session_mode_text(JexSessionMode mode);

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

  JexSessionMode mode() const { return mode_; }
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
  JexSession(std::filesystem::path working_path, sqlite3* db, JexSessionMode mode);

 private:
  friend std::expected<void, JexError> finish_export(JexSession session,
                                                     const std::filesystem::path& output_path);
  sqlite3* take_connection();

  std::filesystem::path working_path_;
  sqlite3* db_ = nullptr;
  std::size_t chunk_size_ = kSessionChunkSize;
  JexSessionMode mode_ = JexSessionMode::Read;
  StatementCache statements_;
};

// Opens a read session on a working copy of the document at `path` (plain SQLite, gzip or
// raw deflate). Errors: Io (unreadable input, copy or codec failures), InvalidData ("empty
// .jex stream", "decoded .jex payload does not start with SQLite header"), Db (open,
// bootstrap or upgrade of the copy), Sqlite (query-only pragma). On failure nothing is
// left in the temporary folder.
std::expected<JexSession, JexError> open_for_read(const std::filesystem::path& path);

// Creates an export session on a fresh, empty current-schema database in journal mode
// DELETE. Errors: Io, Db, Sqlite; nothing is left behind on failure.
std::expected<JexSession, JexError> create_export_session();

// Fails with InvalidData "JexSession is in {} mode, expected {}" when the modes differ.
std::expected<void, JexError> ensure_session_mode(const JexSession& session,
                                                  JexSessionMode expected);

// The open connection, or InvalidData "JexSession connection is already closed".
std::expected<sqlite3*, JexError> session_connection(const JexSession& session);

// Ends an export session: checkpoints and closes the connection (when still open) and
// writes the working database as one gzip member to `output_path`, through a temporary
// file in the output's folder that replaces the output by rename. The session ends inside
// this call whatever the outcome; on failure an existing file at `output_path` is left
// untouched and no temporary file remains. Errors: InvalidData (wrong mode), Sqlite
// (pragma batch), Io (file and codec failures).
std::expected<void, JexError> finish_export(JexSession session,
                                            const std::filesystem::path& output_path);

// Stores `document` into the fresh database of an export session (the step between
// create_export_session and finish_export), in one transaction, cutting payloads into chunks
// of `chunk_size` bytes (normally the session's own, 4194304..16777216). Fails first with
// InvalidData "JexSession is in {} mode, expected Export" for a session of another mode and
// "JexSession connection is already closed" when the connection is gone; nothing is written
// then. Other errors as write_document_file's; on failure the transaction is rolled back.
Result<void> write_document(const JexSession& session, const ExportedDataState& document,
                            std::uint64_t chunk_size);

// The two streams on an open read session (after its mode and connection checks).
Result<std::uint64_t> stream_payload_to_path(const JexSession& session, PayloadKind kind,
                                             std::string_view id,
                                             const std::filesystem::path& output_path);
Result<std::uint64_t> stream_payload(const JexSession& session, PayloadKind kind,
                                     std::string_view id, ByteWriter& writer);
}  // namespace jex
