/*
 * Fails run-sql with a not_built_yet message; no query is run.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_run_sql(const RunSqlArgs&, Context&) { return fail(messages::not_built_yet("run-sql")); }

}  // namespace plotvane::cli
