/*
 * Answers the desktop group's commands: status and focus call the desktop module and print the
 * outcome, while open hands its record to the arm of the top-level open command.
 */
#include "commands/command_table.h"
#include "desktop/desktop_handover.h"
#include "desktop/desktop_printers.h"

namespace plotvane::cli {

CliResult<void> run_desktop_status(const DesktopStatusArgs&, Context& ctx) {
  print_desktop_status(ctx.output, desktop_status());
  return {};
}

CliResult<void> run_desktop_focus(const DesktopFocusArgs&, Context& ctx) {
  focus_desktop_app();
  print_focus_result(ctx.output);
  return {};
}

CliResult<void> run_desktop_open(const Open& args, Context& ctx) {
  return run_open(args, ctx);
}

}  // namespace plotvane::cli
