// Opening, creating and verifying document databases: the header values, the connection
// settings, the schema texts and the checks every open runs.
//
// A document database carries application_id 1246058591 ("JEX_") and user_version
// 4000002 for the current schema (0: no schema yet; 3000000..4000001: upgraded by the
// migration chain). Every connection runs kConnectionPragmas (WAL, foreign keys, NORMAL).
//
// The calls below fail with the Bootstrap kind (a failed check or step, texts in
// storage/messages.h) or the Sqlite kind; sessions report both through JexError::db
// ("db: bootstrap error: ..." / "db: sqlite error: ...").
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jex/error.h"
#include "jex/schema.h"
#include "sqlite/exec.h"

namespace jex {

// The settings batch of every document connection; the journal-mode row is discarded.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA foreign_keys  = ON;\n"
    "PRAGMA synchronous   = NORMAL;";

Result<std::int64_t> read_user_version(sqlite3* db);
Result<std::int64_t> read_application_id(sqlite3* db);
// Whether opening switches the database to WAL (every document connection) or keeps the
// journal mode its header names (the door's read copy, private and query-only: the switch
// would only rewrite and flush the copy).
enum class JournalSwitch { ToWal, Keep };

// Applies kConnectionPragmas (without the journal-mode line for Keep); failure: Bootstrap
// "pragma apply failed: {}".
Result<void> apply_connection_pragmas(sqlite3* db, JournalSwitch journal = JournalSwitch::ToWal);
// Checks header values, the version-control tables, the singleton version_graph row and
// foreign keys of the version-control tables; the first failure as a Bootstrap error.
Result<void> verify_current_schema(sqlite3* db);
// normalize_version_chains under the open path's length limit, as the open of an existing
// current document runs it.
Result<void> repair_version_chains(sqlite3* db);
// Repairs the chain assignment of checkpoints and deltas (no-op without the tables).
// Opens no transaction: the caller owns it and rolls back on failure.
Result<void> normalize_version_chains(sqlite3* db);

// The text without its "PRAGMA journal_mode", "PRAGMA foreign_keys" and
// "PRAGMA synchronous" lines (leading white space skipped), lines joined by "\n".
std::string schema_lines_without_connection_pragmas(std::string_view text);

// Bootstraps the current schema into an empty database (user version 0) inside the
// savepoint jex_fresh_bootstrap; on failure the savepoint is rolled back.
Result<void> bootstrap_fresh_document(sqlite3* db);

// Checks, writing nothing, that `user_version` leads through the migration registry to
// the current version. Messages: "unsupported schema version {}; expected 0 or {}" and
// "invalid migration registry at schema version {}".
Result<void> check_upgrade_chain(std::int64_t user_version);
// The same check against a given registry (the library's own is migration_registry()).
Result<void> check_upgrade_chain(std::span<const MigrationStep> registry,
                                 std::int64_t user_version);

// Opens (creating when missing) and bootstraps or upgrades the database at `path`. With
// JournalSwitch::Keep a current-schema database keeps its journal mode.
// The path is never read as a URI. On success the caller owns the returned connection
// (close with sqlite3_close_v2); it has kConnectionPragmas in force and no open
// transaction. On failure no connection is left open.
Result<sqlite3*> open_or_bootstrap_document(const std::string& path,
                                            JournalSwitch journal = JournalSwitch::ToWal);

class ReadBudget;
// Whether the database is the library's own private copy (the door's read copy), from which
// the open path may drop the document's indexes and views before it writes, or a file of the
// caller's, which keeps them.
enum class Ownership { Caller, PrivateCopy };
struct OpenOptions {
  JournalSwitch journal = JournalSwitch::ToWal;
  // Armed on the connection before anything is read (the door's reads): see read_guard.h.
  ReadBudget* budget = nullptr;
  Ownership ownership = Ownership::Caller;
};
// The database file of a fresh, empty current-schema document (what the fresh bootstrap
// leaves, in rollback-journal form): the copy the build made with this library and embedded
// in it, or, where that is missing or not of the current schema, one made once per process
// in memory; empty where neither exists. An export starts from a copy of it instead of
// running the schema texts again. The bytes live as long as the process.
std::span<const unsigned char> fresh_document_image();
// The fresh bootstrap run once per process in memory and serialised (the build's tool makes
// the embedded image with it); empty where it failed.
const std::vector<unsigned char>& bootstrap_fresh_document_image();
// Opens the copy of fresh_document_image() at `path` with the settings of every document
// connection except the journal switch (no check, repair or bootstrap runs: the image is the
// library's own). On failure no connection is left open.
Result<sqlite3*> open_fresh_image_copy(const std::string& path);
// The same on a copy of fresh_document_image() in memory (freed with the connection, grown
// as the database grows).
Result<sqlite3*> open_fresh_image_in_memory();

// The same with the options of the door's read. Before the repair or upgrade of an existing
// document, objects in place of the library's tables fail the open and the document's own
// triggers are kept from firing (see read_guard.h).
Result<sqlite3*> open_or_bootstrap_document(const std::string& path, const OpenOptions& options);
// The steps after the open on a connection the caller opened (an in-memory copy): the same
// settings, checks, repair, bootstrap or upgrade. On failure the connection is closed.
Result<sqlite3*> prepare_opened_document(sqlite3* db, const OpenOptions& options);

}  // namespace jex
