// The export of a whole document made in memory: the steps of an export session and
// finish_export on a database that never becomes a working file.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>

#include "jex/error.h"

namespace jex {

// Writes a new document to `output_path` as an export session and finish_export write it: a
// copy of the fresh image set up as an export session's connection, `write(db, chunk_size)`
// filling it, finish_export's statements, one gzip member of the image (compress_image), the
// output replaced atomically. The output bytes are the same; the database lies in memory
// instead of in a working file, which spares writing the file page by page and reading it
// back. Returns false, having done nothing, when the library has no fresh image to copy;
// otherwise the write's failure or finish_export's (the output untouched on failure).
std::expected<bool, JexError> export_in_memory(
    const std::function<Result<void>(sqlite3*, std::size_t)>& write,
    const std::filesystem::path& output_path);

}  // namespace jex
