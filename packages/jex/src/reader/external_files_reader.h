// The external-file metadata readers: the full file records with their revisions (for
// parsing a document) and one summary row per file (for listing). Both read the split
// layout (external_files + external_file_revisions) and the older flat layout, in which
// external_files alone holds each file with its bytes in a `data` column. No file bytes are
// read and no locator is attached here.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jex/error.h"
#include "jex/model/external_file_meta.h"
#include "jex/model/project.h"
#include "jex/model/value.h"

namespace jex {

// Every file keyed by its id, each with its revisions keyed by revision id; revisions whose
// file_id names no file are dropped. Flat layout: one revision "<file id>_rev1" per file.
// An SQLite failure ("sqlite: {}") for a failing statement or rejected column value.
Result<TextMap<ExternalFile>> read_external_files(sqlite3* db);

// One summary per file in the order SQLite returns them; in the split layout a file whose
// active revision row is missing is left out. An SQLite failure as above.
Result<std::vector<ExternalFileMeta>> list_external_file_metas(sqlite3* db);

}  // namespace jex
