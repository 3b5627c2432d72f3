/*
 * Fails ls with a not_built_yet message; the arguments go unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_ls(const LsArgs&, Context&) { return fail(messages::not_built_yet("ls")); }

}  // namespace plotvane::cli
