#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_cat(const CatArgs&, Context&) { return fail(messages::not_built_yet("cat")); }

}  // namespace plotvane::cli
