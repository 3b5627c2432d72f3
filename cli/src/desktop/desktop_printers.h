// The printers of open, desktop and ps.
#pragma once

#include <optional>
#include <string>

#include "output/output_mode.h"
#include "output/records.h"

namespace plotvane::cli {

// {message, opened: true, target}; human: the message.
void print_desktop_open(OutputMode mode, const std::string& message,
                        const std::optional<std::string>& target);
// {focused: true}; human: "Plotvane desktop window brought to front."
void print_focus_result(OutputMode mode);
// All four members; human: the running line, the process id and executable when
// present, the deep-link scheme.
void print_desktop_status(OutputMode mode, const DesktopStatus& status);
// The whole record in JSON and raw mode; human: the running line and the process id.
void print_ps_status(OutputMode mode, const DesktopStatus& status);

}  // namespace plotvane::cli
