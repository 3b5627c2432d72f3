/*
 * Lists the elements of a drawing or shows one of them. Both commands take the same path: a
 * non-local target goes to its remote counterpart with the arguments untouched, otherwise the
 * store is opened for reading, queried and printed. An error from the open or the query is moved
 * into the result, and nothing is printed.
 */
#include "arms/command_table.h"
#include "arms/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_elements_list(const ElementsListArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_elements_list(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  // The filters are optional and passed on as parsed; an absent one arrives as nullopt.
  auto elements = list_local_elements(*store, args.element_type, args.layer, args.search);
  if (!elements) return fail(std::move(elements).error());
  print_element_list(ctx.output, *elements);
  return {};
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
