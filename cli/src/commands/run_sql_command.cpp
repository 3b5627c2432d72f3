/*
 * Runs SQL against a drawing after reading the text and refusing blank input. Remote targets go to
 * remote_run_sql; local ones open under a lock with --mutate and for reading without it. A
 * mutation is printed once it has finished, while a query hands its rows to the printer as it
 * runs.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/stdin_text.h"
#include "common/targets.h"
#include "jobs/local_jobs.h"
#include "local/drawing_store.h"
#include "local/local_messages.h"
#include "local/local_printers.h"
#include "local/run_sql.h"
#include "local/sql_rows_printer.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace {

CliResult<std::string> sql_text(const RunSqlArgs& args) {
  // A missing query and "-" both mean standard input; no piped text gives an empty string, refused
  // by the caller.
  if (args.query && *args.query != "-") return *args.query;
  auto piped = read_stdin_text();
  if (!piped) return fail(std::move(piped).error());
  return piped->value_or(std::string());
}

}  // namespace

CliResult<void> run_run_sql(const RunSqlArgs& args, Context& ctx) {
  auto sql = sql_text(args);
  if (!sql) return fail(std::move(sql).error());
  if (platform::utf8::is_blank(*sql)) return fail(local_messages::sql_query_required());
  if (!is_local_target(args.target)) {
    // Passed as a callback so that the remote function decides whether the job runs here; it is
    // called only without --server.
    return remote_run_sql(args, *sql, ctx, [](ApiClient& client, const nlohmann::json& body) {
      return run_local_execution_job(client, kSqlitePrepareLocalEndpoint, body);
    });
  }
  // Reached only for local targets, so --server is refused before the drawing is opened.
  if (args.server) return fail(local_messages::sql_server_requires_remote());
  if (args.mutate) {
    // The user's way to mend a drawing through SQL: it opens whatever its tables carry, under
    // the door's bound.
    auto store = open_local_drawing_locked(args.target, lock_notice_for(ctx.output),
                                           DoorCheck::bound_foreign_expressions);
    if (!store) return fail(std::move(store).error());
    auto result = run_local_sql_mutate(*store, *sql);
    if (!result) return fail(std::move(result).error());
    print_sql_mutate_result(ctx.output, *result);
    return {};
  }
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  SqlRowsPrinter printer(ctx.output);
  return stream_local_sql_query(*store, *sql, printer);
}

}  // namespace plotvane::cli
