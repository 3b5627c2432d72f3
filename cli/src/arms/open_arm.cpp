#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_open(const Open&, Context&) { return fail(messages::not_built_yet("open")); }

}  // namespace plotvane::cli
