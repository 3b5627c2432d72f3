// The document reader: turns an open document database into one in-memory document, table
// by table. It only reads: no transaction of its own, nothing written, nothing kept.
#pragma once

#include <sqlite3.h>

#include "jex/error.h"
#include "jex/model/document.h"

namespace jex {

// Reads the whole document through `db` (normally the query-only connection of a read
// session, already at the current schema; older table layouts are read as well). The
// result is complete or there is none: the first failure ends the read and is returned
// ("sqlite: {}" for SQLite failures and rejected column values, "db: {}" for the version
// graph, "invalid data: {}" for an unknown element type). `files` and `filesData` are left
// absent. The caller keeps ownership of the connection.
Result<ExportedDataState> read_document(sqlite3* db);

}  // namespace jex
