#include "commands/command_table.h"
#include "desktop/desktop_handover.h"
#include "desktop/desktop_printers.h"

namespace plotvane::cli {

// Without its own TARGET, open (and desktop open) takes the top-level one.
CliResult<void> run_open(const Open& args, Context& ctx) {
  const std::optional<std::string>& target = args.target ? args.target : ctx.cli.target;
  std::string message = open_in_desktop_app(target, args.view_only, args.element);
  print_desktop_open(ctx.output, message, target);
  return {};
}

}  // namespace plotvane::cli
