// The one way to open an SQLite connection on a document, an image of one or a copy of one,
// for the library and for the programs on top of it. A document comes from anywhere: the
// connection runs none of the SQL it carries. Defensive mode is on (no writable_schema, no
// raw shadow-table writes), views of the document never run, and triggers fire only where the
// caller has made the schema the library's own (LibraryTriggers below, or a database the
// library made itself), where the library's search and cleanup triggers must fire.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <utility>

#include "jex/error.h"

namespace jex {

struct ConnectionClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// An owned connection, closed (sqlite3_close_v2) when it goes.
using Connection = std::unique_ptr<sqlite3, ConnectionClose>;

// Whether the connection's triggers fire.
enum class Triggers {
  Off,      // none fires: the schema may hold objects of the document's own
  Library,  // the schema holds only the library's triggers: they fire
};

// Opens `file` (never read as a URI unless `flags` holds SQLITE_OPEN_URI, for a URI the
// library built itself; empty: a new in-memory database, for an image that
// sqlite3_deserialize loads) with SQLite's open `flags`, and applies the settings above.
// Library is for a database the library made itself; a document from outside is opened with
// Off and switched by LibraryTriggers once its foreign objects are gone. On failure no
// connection is left open and SQLite's error comes back (the extended code, its message).
Result<Connection> open_document_connection(const std::filesystem::path& file, int flags,
                                            Triggers triggers = Triggers::Off);

// Switches a connection between the two trigger settings.
void set_triggers(sqlite3* db, Triggers triggers);

// Drops from the main schema of `db` every index, trigger and view that the library does not
// create (same name and normalised text as one of its schema or migration texts), inside the
// caller's transaction when one is open, then lets the library's own triggers fire. For a
// private copy of a document and for a caller that writes a document through its own SQL and
// commits the drop with its change. SQLite failures come back as the Sqlite kind; the
// triggers then stay off.
Result<void> keep_library_schema(sqlite3* db);

// The library's triggers switched on for the life of the guard, for a caller that writes a
// document through its own SQL: first every index, trigger and view of the main schema that
// the library does not create is dropped, inside the caller's open transaction (the drop is
// committed with the caller's change, or rolled back with it), so that no write evaluates an
// expression of the document's. Off again when the guard goes. SQLite failures come back as
// the Sqlite kind.
class LibraryTriggers {
 public:
  static Result<LibraryTriggers> allow(sqlite3* db);
  LibraryTriggers(LibraryTriggers&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  LibraryTriggers& operator=(LibraryTriggers&&) = delete;
  LibraryTriggers(const LibraryTriggers&) = delete;
  LibraryTriggers& operator=(const LibraryTriggers&) = delete;
  ~LibraryTriggers() {
    if (db_ != nullptr) set_triggers(db_, Triggers::Off);
  }

 private:
  explicit LibraryTriggers(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace jex
