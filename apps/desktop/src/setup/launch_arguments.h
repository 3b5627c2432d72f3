// The rule that turns a launch argument into the text handed to the opened-path
// handler: URLs ("://" anywhere) and absolute paths pass unchanged, anything else is
// joined to the launch's working folder with one "/".
#pragma once

#include <string>
#include <string_view>

namespace plotvane::app {

bool launch_argument_needs_cwd(std::string_view argument);
std::string resolve_launch_argument(std::string_view argument, std::string_view cwd);

}  // namespace plotvane::app
