// Installs the bundled command-line tool for the user at every start: the tool and the
// renderer are copied into <local data>/Plotvane/bin as "plotvane" and
// "plotvane-render", "python-runtime.json" beside them tells the tool where the
// desktop's Python setup profile and runtime data lie, and ~/.local/bin/plotvane links
// to the installed tool. Nothing is compared first; every start copies again. The
// run stops at the first failing step with its text; the caller logs it and the next
// start tries again. Every replacement is one rename over the old file, so a reader
// (or a crash) sees the old or the new file, never none.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "errors/desktop_error.h"
#include "plotvane/runtime/config.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kCliInstallTarget = "native_lib::cli_install";

// The two services the installation needs from the Python side; tests put fakes in.
struct CliProfileServices {
  // Finds the shipped setup profile and names the runtime data folder.
  std::function<Result<runtime::Config>(const shell::App&)> locate_setup_profile;
  // Copies the profile into the data folder and returns where the copy lies.
  std::function<Result<runtime::Config>(const runtime::Config&)> bootstrap_profile;
};

// The real services.
CliProfileServices default_cli_profile_services();

// The whole installation for the running executable.
Result<void> install_cli(const shell::App& app);
// The same for an executable at `executable` (its folder is the application folder).
Result<void> install_cli_for(const shell::App& app, const std::filesystem::path& executable,
                             const CliProfileServices& services);

// Replaces `destination` with a copy of `source` (mode 0755) through
// ".plotvane-cli-<pid>.tmp" in the destination's folder, fsynced, then renamed over it.
Result<void> install_file_replacing(const std::filesystem::path& source,
                                    const std::filesystem::path& destination);

// The exact bytes of "python-runtime.json" for `config`, or "path contains invalid
// UTF-8 characters".
Result<std::string> runtime_profile_json(const runtime::Config& config);

// Makes <home>/.local/bin/plotvane a link to `tool`. A link into the tool's folder is
// replaced; any other file of that name is left alone and the step fails.
Result<void> add_cli_to_user_path(const std::filesystem::path& home,
                                  const std::filesystem::path& tool);

}  // namespace plotvane::app
