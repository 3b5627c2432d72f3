/*
 * Fails export with a not_built_yet message; the arguments go unread.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_export(const ExportCliArgs&, Context&) { return fail(messages::not_built_yet("export")); }

}  // namespace plotvane::cli
