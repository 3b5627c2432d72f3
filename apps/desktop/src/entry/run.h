// Process entry of the desktop application: the role check and the application's run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plotvane::app {

// Whether the arguments make this process a browser helper: any argument, the first
// included, whose first 7 bytes are "--type=".
bool is_browser_helper(const std::vector<std::string>& args);

// The helper role: the window backend's sub-process work. This backend starts no helper
// processes, so there is nothing to do; nothing is created.
int run_browser_helper();

// Assembles the application and runs it; returns the exit code.
int run(std::vector<std::string> args);

}  // namespace plotvane::app
