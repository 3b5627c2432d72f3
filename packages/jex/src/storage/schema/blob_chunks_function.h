// The table function jex_blob_chunks(payload, chunk_size) that the migration scripts use to
// cut legacy payloads into the chunk rows of the chunk tables, reading each payload once.
//
//   column        meaning
//   chunk_index   0, 1, 2, ...
//   offset_bytes  chunk_index * chunk_size
//   size_bytes    length of data: chunk_size, the last one the remainder
//   data          the chunk's bytes
//
// A NULL payload gives no rows; an empty payload gives exactly one row (0, 0, 0, X'').
// Text payloads are cut as their UTF-8 bytes. A chunk size below 1 gives no rows.
#pragma once

#include <sqlite3.h>

#include <expected>

#include "jex/error.h"

namespace jex {

// Registers the function on the connection (usable in top-level statements only, not in
// triggers or views). Registering again is harmless.
Result<void> register_blob_chunks_function(sqlite3* db);

}  // namespace jex
