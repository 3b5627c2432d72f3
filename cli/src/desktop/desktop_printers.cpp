/*
 * Prints the results of the desktop commands in machine or human form. Each printer offers its
 * data to an output helper, and the human text goes out through the shared stdout_writer.
 */
#include "desktop/desktop_printers.h"

#include <fmt/format.h>

#include "output/printers.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

namespace {

// full separates the two status printers: without it the path and scheme lines are left out. Both
// printers still pass the whole record on for machine output.
void status_lines(const DesktopStatus& status, bool full) {
  auto& out = stdout_writer();
  out.line(fmt::format("Plotvane Desktop App: {}", status.is_running ? "Running" : "Not Running"));
  if (status.pid) out.line(fmt::format("Process ID: {}", *status.pid));
  if (!full) return;
  if (status.executable_path) out.line(fmt::format("Executable: {}", *status.executable_path));
  out.line(fmt::format("Deep Link Scheme: {}", status.deep_link_scheme));
}

}  // namespace

void print_desktop_open(OutputMode mode, const std::string& message,
                        const std::optional<std::string>& target) {
  // target starts as null, so the key is present even when no target was given.
  nlohmann::json result{{"message", message}, {"opened", true}, {"target", nullptr}};
  if (target) result["target"] = *target;
  if (!print_machine_form(mode, result)) stdout_writer().line(message);
}

void print_focus_result(OutputMode mode) {
  if (!print_machine_form(mode, nlohmann::json{{"focused", true}})) {
    stdout_writer().line("Plotvane desktop window brought to front.");
  }
}

void print_desktop_status(OutputMode mode, const DesktopStatus& status) {
  print_record_result(mode, status, [&] { status_lines(status, true); });
}

void print_ps_status(OutputMode mode, const DesktopStatus& status) {
  print_record_result(mode, status, [&] { status_lines(status, false); });
}

}  // namespace plotvane::cli
