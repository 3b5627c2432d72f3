// What a caller's own SQL changed in a document, recorded while it runs, so that the check
// of the changed document reads only what the change can have made unreadable.
//
// The record is kept by SQLite's pre-update hook on the connection: for every row written
// in the main database it notes the table, and for the tables that belong to elements the
// stored ids of the elements the row belonged to before and after the write (the row of
// `elements` itself, each kind, list and membership row by its `element_id`, a fill, stroke
// or viewer state of an element by its owner); a row found through another row's key (a
// hatch line by its fill's or stroke's key, a path override index by its override's) notes
// that key, and the check looks up the element owning that row as the document is then
// (the owning row may be written after its rows or before them). A row of the external
// files, their revisions or locators has the file tables read again whole. Rows the reader
// never reads (the search index, the stored bytes of file revisions) are not noted. Which
// table is which comes from the tables' declared owners. Anything else makes the record
// whole, and its check then reads the whole document: a row of any other table, a fill or
// stroke of an owner that is not an element, a hatch line of a fill or stroke that is not
// an element's or whose owner key or type is not one the reader matches, a schema change
// (the schema cookie moved), a new user version or application id, ANALYZE (note_analyze),
// a document at an older schema version.
//
// The contract of check_changed_document: for a document the library read whole before the
// recorded change (check_document succeeded), it succeeds or fails exactly as
// check_document does now, with the same error and text; it reads the schema's checks and
// then only the changed elements and their rows. For a document that did not read whole
// before, its answer says nothing: a caller who must know runs check_document on the
// document as it was.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jex/error.h"

namespace jex {

class DocumentChanges {
 public:
  // A record for `db` that is not yet recording. Reads where the key columns lie in the
  // tables of the current schema (a table laid out otherwise makes every record whole).
  // Errors: Sqlite, from those reads.
  static Result<DocumentChanges> prepare(sqlite3* db);

  DocumentChanges(DocumentChanges&&) noexcept;
  DocumentChanges& operator=(DocumentChanges&&) noexcept;
  ~DocumentChanges();

  // Installs the hook (replacing any other pre-update hook of the connection) and notes the
  // schema cookie, user version and application id. Errors: Sqlite, from those reads.
  Result<void> start();
  // Removes the hook and compares the header values with those at start. Errors: Sqlite.
  Result<void> stop();
  // Marks the record whole: for what the hook does not see (ANALYZE, from the caller's
  // authorizer).
  void mark_whole();
  // Tables of the main schema whose rows the change may not delete in any way (conflict
  // resolution's deletes included, which no authorizer sees); set before start().
  void guard_deletes(std::vector<std::string> tables);
  // The first guarded table a row was deleted from while recording.
  std::optional<std::string> guarded_delete() const;

  // Whether no row that the reader reads was written (and the record is not whole).
  bool untouched() const;
  bool whole() const;

  struct State;

 private:
  explicit DocumentChanges(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend Result<void> check_changed_document(sqlite3* db, const DocumentChanges& changes);
};

// Whether the database open on `db`, which `changes` recorded while it was changed, still
// reads: see the contract above. Only reads, inside whatever transaction the caller has
// open. Errors: check_document's.
Result<void> check_changed_document(sqlite3* db, const DocumentChanges& changes);

}  // namespace jex
