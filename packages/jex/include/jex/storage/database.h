// Opening, creating and verifying document databases: the header values, the connection
// settings, the schema texts and the checks every open runs.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "jex/error.h"

namespace jex {

inline constexpr std::int64_t kApplicationId = 1246058591;
inline constexpr std::int64_t kCurrentSchemaVersion = 4000002;

// Runs a batch of SQL statements; an SQLite failure comes back as its error.
std::expected<void, SqliteError> exec_batch(sqlite3* db, std::string_view sql);
// The last error of the connection as an SqliteError.
SqliteError last_sqlite_error(sqlite3* db, int rc);

std::expected<std::int64_t, JexDbError> read_user_version(sqlite3* db);
std::expected<bool, SqliteError> table_exists(sqlite3* db, std::string_view table);
std::expected<bool, SqliteError> column_exists(sqlite3* db, std::string_view table,
                                               std::string_view column);
// Applies the connection settings batch every document connection runs.
std::expected<void, JexDbError> apply_connection_pragmas(sqlite3* db);
std::expected<void, JexDbError> verify_current_schema(sqlite3* db);
// Repairs version chains of a current (or freshly upgraded) database.
std::expected<void, JexDbError> normalize_version_chains(sqlite3* db);

// Opens (creating when missing) and bootstraps or upgrades the database at `path`.
// On success the caller owns the returned connection (close with sqlite3_close_v2);
// on failure no connection is left open.
std::expected<sqlite3*, JexDbError> open_or_bootstrap_document(const std::string& path);

}  // namespace jex
