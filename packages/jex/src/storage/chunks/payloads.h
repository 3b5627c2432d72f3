// Stored payloads read whole or streamed out: the checkpoint and delta payload readers the
// document reader uses, the streams of one revision, checkpoint or delta into a byte sink,
// and the streams into a file on disk that the Python module's stream functions call.
//
// Every stream checks the payload as the readers do: chunk indexes, offsets and declared
// chunk sizes, then the total against the owner's size_bytes (and, for a checkpoint, that
// the bytes are not kept in external storage only). A damaged payload is an error, never
// a short stream reported as success.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "jex/model/value.h"
#include "storage/chunks/chunks.h"

namespace jex {

// The snapshot bytes of a checkpoint.
// With the table checkpoint_data_chunks: the checked chunks, then
//   InvalidData "checkpoint {} does not exist" when the checkpoint row is missing,
//   InvalidData "checkpoint {} payload is stored externally and is not locally available"
//     when it has no chunk rows but a storage_key,
//   InvalidData "checkpoint {} declares {} payload bytes but stores {}" when size_bytes is
//     set and differs from the bytes read;
//   the chunk failures (see chunks.h), other SQLite failures as Sqlite.
// Without that table (older layouts): the checkpoint's `data` column, NULL giving an empty
// payload; every SQLite failure (no row, a value that is not a BLOB) is a Db error carrying
// the SQLite error; a checkpoints table without a `data` column is InvalidData
// "checkpoint {} payload is not stored in this document".
Result<Bytes> read_checkpoint_payload(sqlite3* db, std::string_view checkpoint_id);

// The changeset bytes of a delta; as read_checkpoint_payload with delta_changeset_chunks,
// the size check against deltas.size_bytes (deltas have no storage key) and the messages
// naming "delta". In the older layout the `changeset` column must hold a BLOB: NULL fails
// like any other storage class.
Result<Bytes> read_delta_changeset(sqlite3* db, std::string_view delta_id);

// Streams over an open connection; each returns the number of bytes written to `writer`.
// Unknown ids fail before anything is written: InvalidData "checkpoint {} does not exist",
// "delta {} does not exist", "external file revision {} was not found". A failing check
// after the first chunk leaves the bytes already written in the writer (use the *_to_path
// forms for an all-or-nothing file). Writer failures are Io errors with the writer's text.
Result<std::uint64_t> stream_checkpoint_data(sqlite3* db, std::string_view checkpoint_id,
                                             ByteWriter& writer);
Result<std::uint64_t> stream_delta_changeset(sqlite3* db, std::string_view delta_id,
                                             ByteWriter& writer);
// From external_file_revision_chunks with the chunk checks and the size check against
// external_file_revisions.size_bytes ("external file revision {} declares {} payload bytes
// but stores {}"); without that table from the older single-value storage, no bytes
// giving 0.
Result<std::uint64_t> stream_external_file_revision(sqlite3* db, std::string_view revision_id,
                                                    ByteWriter& writer);

// Streams one payload into the file `output_path`. The id is checked first, so an unknown
// id creates nothing. The bytes go to a new temporary file in the output's folder, which is
// flushed to disk and then replaces `output_path` by rename; on any failure the temporary
// file is removed and an existing file at `output_path` is left untouched.
// The OutputFile kind when the output's folder is missing or not writable, `output_path`
// names a folder, or an existing file there is not writable; otherwise the errors of the
// streams above, Io for flush, close and rename failures, and Io "path contains a NUL byte"
// for an output path that holds one.
Result<std::uint64_t> stream_checkpoint_data_to_path(sqlite3* db, std::string_view checkpoint_id,
                                                     const std::filesystem::path& output_path);
Result<std::uint64_t> stream_delta_changeset_to_path(sqlite3* db, std::string_view delta_id,
                                                     const std::filesystem::path& output_path);
Result<std::uint64_t> stream_external_file_revision_to_path(
    sqlite3* db, std::string_view revision_id, const std::filesystem::path& output_path);

}  // namespace jex
