// The application's set-up hook and the single-instance callback: both hand launch
// arguments and deep links to the opened-path handler.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"
#include "setup/neighbours.h"

namespace plotvane::app {

inline constexpr std::string_view kEntryTarget = "native_lib";

Result<void> setup_app(shell::App& app, const Neighbours& neighbours);

void on_second_instance(shell::App& app, const Neighbours& neighbours,
                        const std::vector<std::string>& args, const std::string& cwd);

// The listener of "deep-link://new-url": a JSON array of strings, each handed over.
void forward_deep_link_urls(shell::App& app, const Neighbours& neighbours,
                            const std::string& payload_json);

}  // namespace plotvane::app
