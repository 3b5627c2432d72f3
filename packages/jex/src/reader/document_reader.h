// The document reader: turns an open document database into one in-memory document, table
// by table. It only reads: no transaction of its own, nothing written, nothing kept.
#pragma once

#include <sqlite3.h>

#include "jex/error.h"
#include "jex/model/document.h"
#include "sqlite/statement.h"

namespace jex {

// Reads the whole document through `db` (normally the query-only connection of a read
// session, already at the current schema; older table layouts are read as well). The
// result is complete or there is none: the first failure ends the read and is returned
// ("sqlite: {}" for SQLite failures and rejected column values, "db: {}" for the version
// graph, "invalid data: {}" for an unknown element type). `files` and `filesData` are left
// absent. The caller keeps ownership of the connection.
Result<ExportedDataState> read_document(sqlite3* db);

// read_document, with part of the read on a second connection where `second` gives one; the
// result is the same, failures included, and the first failure in the reading order of
// read_document is the one returned.
Result<ExportedDataState> read_document(sqlite3* db, const SecondConnection& second);

}  // namespace jex
