// The small commands of the desktop core and their answer records.
#pragma once

#include <optional>
#include <string>

#include "plotvane/shell/app.h"
#include "state/managed_states.h"

namespace plotvane::app {

struct CommandResult {
  bool success = true;
  std::optional<std::string> error;
};
// {"success":true} / {"success":false,"error":"..."}
std::string to_json(const CommandResult& result);

struct SafeAreaInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
};
// {"top":0.0,"left":0.0,"bottom":0.0,"right":0.0}
std::string to_json(const SafeAreaInsets& insets);

SafeAreaInsets get_safe_area_insets(shell::App& app);
// False when the window's state cannot be read.
bool is_fullscreen(const shell::Window& window);
CommandResult store_traffic_light_position(const shell::Window& window, TrafficLightState& state,
                                           double x, double y);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

// Restarts the process; never returns, so the call stays unanswered.
void restart_app(shell::App& app);

}  // namespace plotvane::app::commands
