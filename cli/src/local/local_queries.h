// The read operations on an open local drawing: the summary, the charter, elements,
// model files and thumbnails, external files and the extraction of one file's bytes.
// None of them writes to the drawing, takes the lock or writes back. Ids and filters are
// bound as parameters, never spliced into the SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.h"
#include "local/drawing_store.h"
#include "local/local_listing.h"
#include "output/records.h"

namespace plotvane::cli {

// Missing tables or rows give defaults (id "local-document", version "unknown", source
// "plotvane", counts 0, no colour, the id as name). A file that is not a database, or a
// corrupt one, fails with that SQLite error.
CliResult<DrawingSummary> read_local_drawing_summary(LocalDrawingStore& store);

// The charter row's four texts are absent when the row cannot be read; a failing list
// (requirements, constraints, decisions) is the SQLite error.
CliResult<CharterSummary> read_local_charter(LocalDrawingStore& store);

// Finds deleted elements too; every failure is NotFound "Element with id '{}' not found".
CliResult<ElementSummary> get_local_element(LocalDrawingStore& store, const std::string& id);

// Live elements, lowest z-index first; the type, layer and LIKE pattern "%{search}%" are
// bound (the search's own % and _ stay wildcards). Each row goes to `visit` as it is read;
// the first bad row ends the reading with the SQLite error. Returns the number of rows.
CliResult<std::uint64_t> for_each_local_element(LocalDrawingStore& store,
                                                const std::optional<std::string>& element_type,
                                                const std::optional<std::string>& layer_id,
                                                const std::optional<std::string>& search,
                                                const RecordVisitor<ElementSummary>& visit);
// The same rows, each handed to `visit` as the statement stepped onto it, whose columns are
// ElementSummary's members in their declared order, read under the same column rules by
// the visitor (local/element_rows_printer.h); the first failure, of a step or of `visit`,
// ends the reading. Returns the number of rows.
using StatementRowVisitor = std::function<CliResult<void>(sqlite3_stmt*)>;
CliResult<std::uint64_t> for_each_local_element_row(LocalDrawingStore& store,
                                                    const std::optional<std::string>& element_type,
                                                    const std::optional<std::string>& layer_id,
                                                    const std::optional<std::string>& search,
                                                    const StatementRowVisitor& visit);
// The same rows collected.
CliResult<std::vector<ElementSummary>> list_local_elements(
    LocalDrawingStore& store, const std::optional<std::string>& element_type,
    const std::optional<std::string>& layer_id, const std::optional<std::string>& search);

CliResult<std::vector<std::string>> list_model_element_files(LocalDrawingStore& store,
                                                             const std::string& element_id);

// False for a NULL or empty thumbnail; an element without a model row is an SQLite error.
CliResult<bool> local_element_has_thumbnail(LocalDrawingStore& store,
                                            const std::string& element_id);

// Every external file with its active revision's metadata, each handed to `visit` as it is
// read (see for_each_local_element), or collected.
CliResult<std::uint64_t> for_each_local_external_file(
    LocalDrawingStore& store, const RecordVisitor<ExternalFileSummary>& visit);
CliResult<std::vector<ExternalFileSummary>> list_local_external_files(LocalDrawingStore& store);

// Streams the chunks of the file's active revision, in chunk order, to `output_path`;
// returns the bytes written. A regular file or a new path gets a temporary file beside it
// that replaces it once complete (an existing file keeps its permission bits); a link is
// followed and the file it names written; a FIFO or a device is written where it is. An
// unknown file (or one without a readable active revision) is NotFound "External file
// '{}' not found" and creates nothing; a folder or a socket fails as Io before anything is
// written; other failures leave an existing regular output unchanged. The library checks
// the chunks and the revision's size as they are streamed: stored bytes that disagree with
// what they declare are LocalFile with the library's text, and no output is published.
CliResult<std::uint64_t> read_external_file_content(LocalDrawingStore& store,
                                                    const std::string& file_id,
                                                    const std::string& output_path);

// Column 0 of the first row of `sql`, under the column rules; no row is the SQLite error
// "Query returned no rows", and every failure comes back.
CliResult<std::string> query_local_text(LocalDrawingStore& store, std::string_view sql);
CliResult<std::int64_t> query_local_integer(LocalDrawingStore& store, std::string_view sql);

}  // namespace plotvane::cli
