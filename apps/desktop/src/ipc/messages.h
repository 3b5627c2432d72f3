// The texts of the application's command surface, in one place.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace plotvane::app::messages {

// A lock whose holder failed inside it.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// Takes the key before the command, the reverse of bytes_payload and missing_key. All are string
// views, so swapped arguments still compile and only the text comes out wrong.
inline std::string invalid_args(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}
inline std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}
// The bound is part of the text: for kLongestPathText it reads "a path of more than 12304 bytes".
inline std::string path_too_long(size_t longest) {
  return fmt::format("a path of more than {} bytes", longest);
}
// Expects the name of the state's type, such as TrafficLightState, not a parameter key.
inline std::string state_not_managed(std::string_view type) {
  return fmt::format("state `{}` is not managed", type);
}

}  // namespace plotvane::app::messages
