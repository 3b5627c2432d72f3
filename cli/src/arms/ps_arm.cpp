/*
 * Fails ps with a not_built_yet message; the context goes unused.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_ps(const PsArgs&, Context&) { return fail(messages::not_built_yet("ps")); }

}  // namespace plotvane::cli
