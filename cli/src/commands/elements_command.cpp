/*
 * Lists the elements of a drawing or shows one of them. Remote targets are handed over whole;
 * local ones are opened for reading and queried here, with rows going to the printer one by one.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/element_rows_printer.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_elements_list(const ElementsListArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_elements_list(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  ElementRowsPrinter printer(ctx.output);
  // The row is a live SQLite statement, valid only during the callback, so the printer must take
  // what it needs before returning.
  auto rows = for_each_local_element_row(*store, args.element_type, args.layer, args.search,
                                         [&](sqlite3_stmt* row) { return printer.row(row); });
  if (!rows) return fail(std::move(rows).error());
  // Runs for an empty list too, and its failure becomes the command's.
  return printer.end();
}

CliResult<void> run_elements_get(const ElementsGetArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_elements_get(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto element = get_local_element(*store, args.element_id);
  if (!element) return fail(std::move(element).error());
  print_element_details(ctx.output, *element);
  return {};
}

}  // namespace plotvane::cli
