// Document images loaded into a private in-memory connection, for the row merge and the
// element comparison: decoding one (plain bytes or one gzip member), loading it as a schema
// of the connection, and the few statements both run over it, on jex::Statement with errors
// of the Sqlite kind.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jex/document_connection.h"
#include "jex/error.h"
#include "jex/model/value.h"
#include "jex/statement_cache.h"

namespace jex::rows {

// A database image in memory: the bytes as they are, or decoded from one gzip member;
// nullopt for a gzip stream that does not decode in one piece here.
std::optional<Bytes> plain_image(std::span<const std::uint8_t> data);

// A database image in memory from SQLite's allocator, which a connection can take over.
struct SqliteImage {
  std::unique_ptr<std::uint8_t, decltype(&sqlite3_free)> data;
  std::size_t size = 0;
};

// plain_image decoded straight into SQLite's memory (nullopt also for an empty image), so that
// loading it makes no second copy.
std::optional<SqliteImage> sqlite_image(std::span<const std::uint8_t> data);

// Whether `image` (its 100 header bytes at least) begins as a current document image in
// rollback-journal form (both version bytes 1).
bool current_form(std::span<const unsigned char> image);

// Whether schema `name` of `db` holds a document at the current schema version (its user
// version and application id); false also where SQLite cannot read them.
Result<bool> at_current_version(sqlite3* db, std::string_view name);

// A private in-memory connection through the library's opener (triggers off). Only one
// thread uses it at a time, so it runs without SQLite's per-call locking.
Result<Connection> open_memory();

// Loads `image` as schema `name` of `db` (attaching it unless it is main; writable or read
// only); false when it is not a document at the current schema version in rollback-journal
// form.
Result<bool> load(sqlite3* db, const char* name, const Bytes& image, bool writable);
// The same for an image the connection takes over.
Result<bool> load(sqlite3* db, const char* name, SqliteImage image, bool writable);

// Whether `image` is a current document that reads whole (check_document), in a connection
// of its own.
Result<bool> check_loaded(const Bytes& image);

Result<void> exec(sqlite3* db, std::string_view sql);
// Column 0 of the first row of `sql` as an integer.
Result<std::int64_t> single(sqlite3* db, const std::string& sql);

Result<Statement> prepared(sqlite3* db, std::string_view sql);
// true while a row is there.
Result<bool> step(Statement& s);
// Steps the statement once (it must finish) and resets it for new parameters.
Result<void> run(Statement& s);
std::string column_text(const Statement& s, int i);
// Column 0 of every row `s` gives, as text or as integers; `s` is reset after, ready for
// new parameters.
Result<std::vector<std::string>> text_column(Statement& s);
Result<std::vector<std::int64_t>> integer_column(Statement& s);

// The table names of `schema` in name order, and the columns of a table of main in order.
Result<std::vector<std::string>> table_names(sqlite3* db, std::string_view schema);
Result<std::vector<std::string>> column_names(sqlite3* db, std::string_view table);

}  // namespace jex::rows
