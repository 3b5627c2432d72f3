// run-sql on a local drawing: query mode runs the first statement of the text read-only
// and returns its rows; mutate mode runs the whole text as a batch under the mutation
// guard, all or nothing, then writes the drawing back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "local/drawing_store.h"
#include "output/records.h"

namespace plotvane::cli {

// Only the first statement is prepared. Refused before stepping, with the SQLite kind:
// placeholders ("Wrong number of parameters passed to query. Got 0, needed {}") and a
// statement that may write ("Only read-only statements run without --mutate"). It runs
// with the connection in query_only mode. Rows: keys in byte order, the later of two equal
// column names wins, REAL infinities null, TEXT decoded lossily, BLOB "<BLOB {} bytes>".
CliResult<SqlQueryResult> run_local_sql_query(LocalDrawingStore& store, std::string_view sql);

// The receiver of a query's rows as they are read: row() or statement_row() for each in
// order, then end() once with their number, only when every row was read.
class SqlRowSink {
 public:
  virtual ~SqlRowSink() = default;
  virtual CliResult<void> row(const nlohmann::json& row) = 0;
  // The current row of `stmt` (`columns` result columns, at least one): by default row()
  // of the object run_local_sql_query makes of it.
  virtual CliResult<void> statement_row(sqlite3_stmt* stmt, int columns);
  virtual CliResult<void> end(std::uint64_t rows_count) = 0;
};

// run_local_sql_query with the rows handed to `sink` as they are read, none held, in one
// pass; a failure of the statement comes back before end(). The refusals and errors are
// those of run_local_sql_query, and the sink's own.
CliResult<void> stream_local_sql_query(LocalDrawingStore& store, std::string_view sql,
                                       SqlRowSink& sink);

// Steps the batch statement by statement inside a savepoint of the tool, with the guard
// installed and SQLite's defensive mode on; the batch's BEGIN / COMMIT (END) / ROLLBACK
// become a nested savepoint, its release and its rollback. Any failure rolls the whole
// batch back and gives LocalFile "Failed to execute SQL mutate: {}"; nothing is written
// back then. On success the drawing is written back; change_count is the growth of
// SQLite's total-changes counter (trigger writes included).
CliResult<SqlMutateResult> run_local_sql_mutate(LocalDrawingStore& store, std::string_view sql);

enum class AuthorizerVerdict { allow, deny };

// The mutation guard, given SQLite's action code and its first two names: refuses adding,
// deleting, dropping or altering the issue and issue-message tables, re-pointing their
// id, issue_id or deletion columns, setting writable_schema, ATTACH and DETACH, creating
// a persistent trigger, and calling load_extension.
AuthorizerVerdict local_sql_mutate_authorizer(int action, std::optional<std::string_view> first,
                                              std::optional<std::string_view> second);

}  // namespace plotvane::cli
