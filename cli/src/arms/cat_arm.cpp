#include "arms/arms.h"
#include "common/targets.h"
#include "errors/messages.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"

namespace plotvane::cli {

CliResult<void> run_cat(const CatArgs& args, Context&) {
  if (!is_local_target(args.target)) return fail(messages::not_built_yet("cat"));
  auto store = open_local_drawing(args.target);
  if (!store) return fail(std::move(store).error());
  auto elements = list_local_elements(*store, std::nullopt, std::nullopt, std::nullopt);
  if (!elements) return fail(std::move(elements).error());
  print_element_lines(*elements);
  return {};
}

}  // namespace plotvane::cli
