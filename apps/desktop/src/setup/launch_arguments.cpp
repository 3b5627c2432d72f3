/*
 * Makes one launch argument into UTF-8 text, putting the launch folder in front of relative paths
 * only.
 */
#include "setup/launch_arguments.h"

#include "plotvane/platform/utf8.h"

namespace plotvane::app {

bool launch_argument_needs_cwd(std::string_view argument) {
  return argument.find("://") == std::string_view::npos && !argument.starts_with('/');
}

std::string resolve_launch_argument(std::string_view argument, std::string_view cwd) {
  if (!launch_argument_needs_cwd(argument)) return platform::utf8::decode_lossy(argument);
  // "/tmp" and "a.ifc" give "/tmp/a.ifc"; a cwd ending in "/" gets no second one.
  std::string joined(cwd);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(argument);
  return platform::utf8::decode_lossy(joined);
}

}  // namespace plotvane::app
