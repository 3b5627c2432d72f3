#include "arms/arms.h"
#include "desktop/desktop_handover.h"
#include "desktop/desktop_printers.h"

namespace plotvane::cli {

// `args.target` already falls back to the top-level TARGET (run_command).
CliResult<void> run_open(const Open& args, Context& ctx) {
  std::string message = open_in_desktop_app(args.target, args.view_only, args.element);
  print_desktop_open(ctx.output, message, args.target);
  return {};
}

}  // namespace plotvane::cli
