#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_elements_list(const ElementsListArgs&, Context&) { return fail(messages::not_built_yet("elements list")); }

CliResult<void> run_elements_get(const ElementsGetArgs&, Context&) { return fail(messages::not_built_yet("elements get")); }

}  // namespace plotvane::cli
