/*
 * Prints the elements of a local drawing as lines, after handing a target that is not local to
 * remote_cat. A failed open or query returns its error before anything is printed.
 */
#include "arms/command_table.h"
#include "arms/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_cat(const CatArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_cat(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  // The three empty values stand where run_elements_list passes type, layer and search.
  auto elements = list_local_elements(*store, std::nullopt, std::nullopt, std::nullopt);
  if (!elements) return fail(std::move(elements).error());
  print_element_lines(*elements);
  return {};
}

}  // namespace plotvane::cli
