// Process entry of the desktop application: the role check and the application's run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"
#include "plotvane/shell/plugins.h"
#include "setup/neighbours.h"

namespace plotvane::app {

// Whether the arguments make this process a browser helper: any argument, the first
// included, whose first 7 bytes are "--type=".
bool is_browser_helper(const std::vector<std::string>& args);

// The helper role: the window backend's sub-process work. This backend starts no helper
// processes, so there is nothing to do; nothing is created.
int run_browser_helper();

// Info by default; the six library targets (the HTTP client, its HTTP/1 and HTTP/2
// layers, the worker pools, the shell and the window backend) held to Warn; standard
// output and "Plotvane.log" in the log folder.
shell::LogOptions desktop_log_options();

// The builder with its thirteen plugins, invoke handler, four managed states and set-up
// hook, and the context built on its own thread, ready to build.
struct Assembly {
  shell::Builder builder;
  shell::Context context;
};
// A context that cannot be built is the error.
Result<Assembly> assemble(std::vector<std::string> args, const Neighbours& neighbours);

// Writes the error as one line to standard error; the process's exit code, 101.
int report_failed_start(const DesktopError& error);

// Assembles the application and runs it; returns the exit code.
int run(std::vector<std::string> args);

}  // namespace plotvane::app
