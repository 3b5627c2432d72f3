/*
 * Prints a drawing's elements as lines. A target that is not local is handed to remote_cat; a
 * local one is opened for reading, and its elements go from the query to the printer through a
 * visitor.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_cat(const CatArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_cat(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto printer = element_lines_printer();
  return print_local_listing(*store, printer, [&](const RecordVisitor<ElementSummary>& visit) {
    return for_each_local_element(*store, std::nullopt, std::nullopt, std::nullopt, visit);
  });
}

}  // namespace plotvane::cli
