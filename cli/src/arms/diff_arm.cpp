#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_diff(const DiffArgs&, Context&) { return fail(messages::not_built_yet("diff")); }

}  // namespace plotvane::cli
