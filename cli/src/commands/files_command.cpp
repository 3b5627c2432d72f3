/*
 * Lists a drawing's external files or extracts one of them, sending remote targets to the remote
 * functions and opening local ones for reading. The listing passes print_local_listing a callback
 * that feeds records to the printer, so no list is built here.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_files_list(const FilesListArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_files_list(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto printer = file_list_printer(ctx.output);
  return print_local_listing(*store, printer, [&](const RecordVisitor<ExternalFileSummary>& visit) {
    return for_each_local_external_file(*store, visit);
  });
}

CliResult<void> run_files_extract(const FilesExtractArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_files_extract(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  // On success the result holds the number reported as "bytes"; a failure leaves before the result
  // line is printed.
  auto bytes = read_external_file_content(*store, args.file_id, args.out);
  if (!bytes) return fail(std::move(bytes).error());
  print_extract_result(ctx.output,
                       {{"bytes", *bytes}, {"file_id", args.file_id}, {"output", args.out}});
  return {};
}

}  // namespace plotvane::cli
