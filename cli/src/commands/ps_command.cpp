/*
 * Prints what desktop_status returns and reports success whatever that status is.
 */
#include "commands/command_table.h"
#include "desktop/desktop_handover.h"
#include "desktop/desktop_printers.h"

namespace plotvane::cli {

CliResult<void> run_ps(const PsArgs&, Context& ctx) {
  print_ps_status(ctx.output, desktop_status());
  return {};
}

}  // namespace plotvane::cli
