// The document writer: stores one whole in-memory document into the fresh database of an
// export session, table group by table group, in one transaction.
//
// Order of the table groups (each later group may refer to rows of earlier ones):
//   document row, charter, issues, global state, local state, dictionary,
//   layers/groups/regions, blocks, elements, external files, external-file locators,
//   version graph.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "jex/error.h"
#include "jex/model/document.h"

namespace jex {

// Stores `document` into the database of `db`, which must be a freshly bootstrapped
// current-schema document with no transaction open (an export session's connection).
// Every document table is cleared first. The write runs inside one transaction with
// foreign-key enforcement switched off; before committing it checks that the version-control
// tables would pass the checks that opening and reading the document run.
//
// On success the transaction is committed and foreign keys are switched on again. On failure
// the transaction is rolled back, foreign keys stay off and the first error is returned:
//   - `InvalidData` for a chunk size outside 4194304..16777216 (nothing is run), for model
//     contents the tables cannot hold without silently dropping data (duplicate ids or keys,
//     map keys that differ from their records' ids) and for a version graph that the
//     written document could not be opened or read with;
//   - `Sqlite` for a failed statement, with SQLite's own message (for example
//     "UNIQUE constraint failed: elements.id" for two elements with one id).
// `document` is only read. The caller owns `db`.
//
// The schema's non-unique indexes are dropped before the rows go in and created again from
// their own SQL texts, in their order, once the rows are in (IndexFill::AfterRows): one sort
// per index costs less than inserting into every index row by row, and gives the same
// indexes. sqlite_schema then holds the same objects with the same texts, the indexes after
// the tables. Unique indexes stay in place, so that a duplicate fails at its own insert.
// IndexFill::PerRow keeps every index in place throughout.
enum class IndexFill { AfterRows, PerRow };
Result<void> write_document(sqlite3* db, const ExportedDataState& document,
                            std::uint64_t chunk_size, IndexFill fill = IndexFill::AfterRows);

}  // namespace jex
