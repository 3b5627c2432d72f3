// The SQLite calls every layer of the library shares: running a batch, the connection's
// last error as a value, one-value queries, and a host path as SQLite must be given it. Errors are
// JexError values of the Sqlite kind carrying SQLite's extended result code and its message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "jex/error.h"

namespace jex {

// `path` as SQLite must be given it so that it is never read as a URI.
std::string non_uri_path(const std::string& path);
// `name` as an SQL identifier in double quotes (a double quote in it doubled).
std::string quoted_identifier(std::string_view name);
// Runs a batch of SQL statements; an SQLite failure comes back as its error.
Result<void> exec_batch(sqlite3* db, std::string_view sql);
// The last error of the connection as a JexError of the Sqlite kind (`rc` when the connection has
// none).
JexError last_sqlite_error(sqlite3* db, int rc);
// Column 0 of the first row of `sql`; no row is the error "Query returned no rows".
Result<std::int64_t> query_single_int64(sqlite3* db, std::string_view sql);
// Whether sqlite_master has a table of that name / the table has that column (bound names).
Result<bool> table_exists(sqlite3* db, std::string_view table);
Result<bool> column_exists(sqlite3* db, std::string_view table, std::string_view column);
// The first of `tables` that table_exists would find missing (nullopt: none is), asked in
// order through one compiled statement; its first failure as table_exists reports it.
Result<std::optional<std::string_view>> first_missing_table(
    sqlite3* db, std::span<const std::string_view> tables);

}  // namespace jex
