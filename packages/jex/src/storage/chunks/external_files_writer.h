// Writing the external-file tables of a document: external_files (one row per logical
// file), external_file_revisions (one row per revision, metadata only) and the revisions'
// bytes as chunk rows of external_file_revision_chunks. The locator rows are written by
// write_external_file_locators (storage/paths/locators.h) in the step after this one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>

#include "jex/error.h"
#include "jex/model/project.h"
#include "jex/model/value.h"

namespace jex {

// Stores the root's `files` and `filesData` into empty tables, inside the caller's
// transaction (the document writer runs it with foreign keys off). Without a files map
// nothing is written and `files_data` is not looked at. Each file row is stored under the
// file's own id and followed by its revisions under their own ids; then every files-data
// entry is cut into chunks of `chunk_size` bytes under its key (active revision or not,
// named by a revision or not; empty bytes give no rows). size_bytes, checksum and
// mime_type are stored as given, not derived from the bytes.
// Errors: InvalidData "duplicate external file id {}" or "duplicate external file revision
// id {}" when two records share an id (one row would silently replace the other); the
// chunk writer's InvalidData (chunk size outside 4194304..16777216); Sqlite for a failed
// statement. The first failure ends the step; the caller rolls the write back.
Result<void> write_external_files(sqlite3* db, const std::optional<TextMap<ExternalFile>>& files,
                                  const std::optional<TextMap<Bytes>>& files_data,
                                  std::uint64_t chunk_size);

}  // namespace jex
