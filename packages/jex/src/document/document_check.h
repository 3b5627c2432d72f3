// Parts of check_document (jex/document.h): the checks of the open path, without the read of
// the rows, and the read of the external files.
#pragma once

#include <sqlite3.h>

#include <functional>

#include "jex/error.h"

namespace jex {

// The header values and the schema: for the current schema version its tables, columns and
// kinds; for an older one, that an upgrade to the current one exists. Errors: Db
// ("bootstrap error: {}").
Result<void> check_document_schema(sqlite3* db);

// The external files with their revisions and locators, as a whole read reads them after
// the document. Errors: the reader's.
Result<void> check_external_files(sqlite3* db);

// Runs `read` on a current document as the open of an existing document leaves it for the
// reader: after the repair of its version chains, made inside a savepoint (or a transaction
// of its own) that is rolled back afterwards; an older document's `read` runs as it is.
// Errors: the repair's (Db), `read`'s.
Result<void> read_as_opened(sqlite3* db, const std::function<Result<void>()>& read);

}  // namespace jex
