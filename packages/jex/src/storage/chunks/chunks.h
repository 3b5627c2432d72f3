// Chunked payload storage. Large payloads (an external-file revision's bytes, a checkpoint's
// snapshot, a delta's changeset) are stored as ordered rows of one chunk table each:
//
//   column        type     meaning
//   <owner>       TEXT     id of the owning revision, checkpoint or delta
//   chunk_index   INTEGER  0, 1, 2, ... without gaps
//   offset_bytes  INTEGER  sum of size_bytes of all earlier chunks of the owner
//   size_bytes    INTEGER  length of data
//   data          BLOB     the chunk's bytes; the payload is their concatenation by index
//
// Written payloads have every chunk `chunk_size` bytes long except the last; an empty
// payload has no rows. Older documents upgraded by the migrations may hold one chunk of
// size 0 for an empty but present payload.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "jex/byte_stream.h"
#include "jex/error.h"
#include "jex/model/value.h"
#include "tables/chunk_tables.h"

namespace jex {

// One chunk table: its name, its owner column, the owner's kind as messages name it, and
// its declaration (the INSERT, the SELECT list and the row reader).
struct ChunkTable {
  std::string_view table;
  std::string_view key_column;
  std::string_view kind;
  const tables::Table<tables::ChunkRow>& (*declared)();
};

inline constexpr ChunkTable CHECKPOINT_CHUNKS{tables::kCheckpointDataChunks.table,
                                              tables::kCheckpointDataChunks.owner_column,
                                              "checkpoint", tables::checkpoint_data_chunks};
inline constexpr ChunkTable DELTA_CHUNKS{tables::kDeltaChangesetChunks.table,
                                         tables::kDeltaChangesetChunks.owner_column, "delta",
                                         tables::delta_changeset_chunks};
inline constexpr ChunkTable REVISION_CHUNKS{
    tables::kExternalFileRevisionChunks.table, tables::kExternalFileRevisionChunks.owner_column,
    "external file revision", tables::external_file_revision_chunks};

inline constexpr std::uint64_t kMinChunkSize = 4194304;
inline constexpr std::uint64_t kMaxChunkSize = 16777216;

// The chunk operations fail with the Sqlite kind (a failed statement, a column that breaks
// the column rules), the Io kind (a writer's failure, with its text) or the InvalidData kind
// (rows that break the layout above).

// Nothing when `chunk_size` lies in 4194304..16777216, else InvalidData
// "external file chunk size must be between 4194304 and 16777216 bytes, got {}".
Result<void> validate_chunk_size(std::uint64_t chunk_size);

// Replaces the owner's rows by `payload` cut into chunks of `chunk_size` bytes and returns
// the number of bytes written. Runs in the caller's transaction: on failure rows already
// written stay until the caller rolls back. An invalid chunk size writes nothing.
Result<std::uint64_t> write_chunks(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                   std::span<const std::uint8_t> payload, std::uint64_t chunk_size);

// Appends the owner's payload to `out` after checking each row (index sequence, running
// offset, declared size) and returns its length; no rows give 0. On failure the bytes of
// the rows before the bad one stay appended.
Result<std::uint64_t> read_chunks(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                                  Bytes& out);

// The streaming twin of read_chunks: the same checks, each chunk written whole to `writer`
// with one chunk in memory at a time. Returns the number of bytes written.
Result<std::uint64_t> copy_chunks_to_writer(sqlite3* db, const ChunkTable& table,
                                            std::string_view owner_id, ByteWriter& writer);

// A revision's chunks joined in chunk_index order without any row checks (the legacy
// normalisation uses it on rows it is about to rebuild).
Result<Bytes> concat_revision_chunks(sqlite3* db, std::string_view revision_id);
// The same, written chunk by chunk to `writer`; returns the number of bytes written.
Result<std::uint64_t> copy_revision_chunks_to_writer(sqlite3* db, std::string_view revision_id,
                                                     ByteWriter& writer);

// The bytes of a revision in a pre-chunk layout: from `external_file_revision_data` when
// that table exists, else from the `data` column of `external_file_revisions`. None when
// the revision has no row there. Errors: the Sqlite kind.
Result<std::optional<Bytes>> read_revision_bytes(sqlite3* db, std::string_view revision_id);

}  // namespace jex
