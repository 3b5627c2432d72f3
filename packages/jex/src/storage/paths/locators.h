// The locator table external_file_locators: one row per revision that has a native locator,
// (revision_id TEXT, locator TEXT holding the locator's compact JSON text form).
#pragma once

#include <sqlite3.h>

#include <optional>

#include "jex/error.h"
#include "jex/model/project.h"
#include "jex/model/value.h"

namespace jex {

// Attaches the stored locators to the revisions of an already read files map: every
// revision (in any file) whose map key equals a row's revision_id gets that locator,
// replacing any it had; rows naming no revision are skipped. A database without the table
// changes nothing. Errors (Sqlite kind): a column that is not valid text gives the column
// rule's type or conversion text; a locator that does not parse gives
// "Conversion error from type Text at index: 1, {parser message}". The first bad row ends
// the read; the map may then hold the locators of earlier rows.
Result<void> read_external_file_locators(sqlite3* db, TextMap<ExternalFile>& files);

// Replaces the table's content by the model's locators (creating the table when a database
// lacks it): one row per revision with a locator, keyed by the revision's own id. Runs in
// the caller's transaction. Errors: SQLite's, unchanged (a revision id shared by two
// located revisions fails the table's unique constraint).
Result<void> write_external_file_locators(sqlite3* db,
                                          const std::optional<TextMap<ExternalFile>>& files);

}  // namespace jex
