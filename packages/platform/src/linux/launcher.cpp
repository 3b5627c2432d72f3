#include "plotvane/platform/launcher.h"

namespace plotvane::platform {

std::expected<ExitStatus, PlatformError> open_with_default_handler(std::string_view target) {
  ChildOptions options;
  options.program = "xdg-open";
  options.args = {std::string(target)};
  options.stdin_mode = StreamMode::null;
  options.stdout_mode = StreamMode::null;
  options.stderr_mode = StreamMode::null;
  // The handler's programs (a browser, a file manager, the desktop program) are the
  // user's, not ours: they outlive the opener and us.
  options.descendants = Descendants::handed_over;
  auto child = ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

}  // namespace plotvane::platform
