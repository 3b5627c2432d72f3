// Small helpers shared by the chunk, payload, locator and external-file code.
#pragma once

#include "jex/error.h"
#include "jex/statement_cache.h"

namespace jex::storage_sql {

// The SQLite error inside a column-rule failure of the reader (always the Sqlite kind).
inline SqliteError sqlite_part(const JexError& e) {
  return e.db_error().sqlite_error();
}

}  // namespace jex::storage_sql
