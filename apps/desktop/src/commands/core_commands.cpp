/*
 * Answers the small window and process commands and writes their records as JSON by hand. The
 * handlers return plain structs, and the to_json overloads fix the key order and the number
 * format. The only state touched is the shared traffic light table, under its own lock.
 */
#include "commands/core_commands.h"

#include <fmt/format.h>

#include "plotvane/shell/ipc.h"

namespace plotvane::app {

namespace {

// Floats are always written with a fraction, as 0.0 and 12.0.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  // A text with a point, an exponent, "nan" or "inf" is left as it is; 12 prints as "12" and
  // becomes "12.0".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string to_json(const CommandResult& result) {
  if (!result.error) return fmt::format("{{\"success\":{}}}", result.success);
  return fmt::format("{{\"success\":{},\"error\":{}}}", result.success,
                     shell::json_string(*result.error));
}

std::string to_json(const SafeAreaInsets& insets) {
  return fmt::format("{{\"top\":{},\"left\":{},\"bottom\":{},\"right\":{}}}",
                     float_text(insets.top), float_text(insets.left), float_text(insets.bottom),
                     float_text(insets.right));
}

SafeAreaInsets get_safe_area_insets(shell::App&) {
  return SafeAreaInsets{};
}

bool is_fullscreen(const shell::Window& window) {
  return window.is_fullscreen().value_or(false);
}

CommandResult store_traffic_light_position(const shell::Window& window, TrafficLightState& state,
                                           double x, double y) {
  auto guard = state.mutex.lock();
  // A broken lock skips the store, yet the command still answers success.
  if (!guard.broken()) state.positions[window.label()] = TrafficLightState::Position{x, y};
  return CommandResult{};
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

void restart_app(shell::App& app) {
  app.restart();
}

}  // namespace plotvane::app::commands
