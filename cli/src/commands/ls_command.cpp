/*
 * Lists the elements of a local drawing, optionally of one type, through a visitor that feeds the
 * printer. Other calls, including those without a target, go to remote_ls.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_ls(const LsArgs& args, Context& ctx) {
  // The missing target is tested first because is_local_target needs the dereferenced value.
  if (!args.target || !is_local_target(*args.target)) return remote_ls(args, ctx);
  auto store = open_local_drawing_to_read(*args.target);
  if (!store) return fail(std::move(store).error());
  auto printer = ls_elements_printer(ctx.output);
  return print_local_listing(*store, printer, [&](const RecordVisitor<ElementSummary>& visit) {
    return for_each_local_element(*store, args.element_type, std::nullopt, std::nullopt, visit);
  });
}

}  // namespace plotvane::cli
