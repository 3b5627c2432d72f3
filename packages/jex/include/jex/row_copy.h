// A document replaced in place by another one's rows, for a writer that must change a plain
// document inside SQLite's own write transaction: other SQLite clients then wait on SQLite's
// locks and their commits before and after stay, where a new file renamed over the document
// would lose whatever they committed since it was read, and the document keeps its form.
#pragma once

#include <sqlite3.h>

#include <filesystem>

#include "jex/error.h"

namespace jex::rows {

// Makes the main database of `db` hold what the database file `source` holds, inside the write
// transaction the caller has open (and commits or rolls back). The source's tables must be
// ones a document may hold, with none of their own expressions (the open path's refusals,
// "current schema is missing required table {}" and "table {} has an expression the library
// does not define", as Db errors, before anything is written): the copy evaluates them. The
// source is
// attached as "jex_copy_source" (never read as a URI) and stays so until the connection
// closes, since SQLite detaches nothing inside a transaction.
// Main first keeps only the library's own indexes, triggers and views (as keep_library_schema).
// When the two then hold the same schema, only the rows that differ are written: a row of main
// that the source lacks, or holds otherwise (by rowid, or by primary key without one), is
// deleted and the source's rows main lacks are inserted, with the library's triggers firing
// so that the full-text indexes follow. Otherwise every object of main is dropped and the
// source's tables are made again with their rows, then the library's indexes, triggers and
// views among the source's, the full-text indexes rebuilt. The user version and application
// id become the source's; virtual tables other than the full-text ones keep no rows. The
// connection's triggers are off afterwards, as the opener leaves them. Errors: InvalidData
// "no write transaction is open" without one (nothing is done), else the Sqlite kind; the
// caller's rollback then undoes what was written.
Result<void> copy_rows_from(sqlite3* db, const std::filesystem::path& source);

// Writes the database of the document file `document` (plain, or a gzip file of one member and
// nothing after it whose checksum and length match) to the new file `target` (created
// exclusively, mode 0600) as it is decoded, never holding it whole: for a caller that opens a
// compressed document's database without the memory of a whole expansion. The door's private
// copy at `target` (WorkingCopyOptions::Purpose::Copy, jex/document.h). false, with `target`
// removed, for any other input and an empty one. Errors: Io (`target` removed).
Result<bool> expand_document_file(const std::filesystem::path& document,
                                  const std::filesystem::path& target);

}  // namespace jex::rows
