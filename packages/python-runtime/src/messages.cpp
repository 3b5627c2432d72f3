/*
 * Builds the setup error texts that have a variable part: each function appends the caller's text
 * unchanged to a fixed English prefix and returns a new string.
 */
#include "plotvane/runtime/messages.h"

namespace plotvane::runtime::messages {

std::string profile_missing(std::string_view os_text) {
  return "Python setup profile is missing: " + std::string(os_text);
}
std::string checksum_failed(std::string_view path) {
  return "Python setup file failed its checksum: " + std::string(path);
}
std::string cannot_start(std::string_view os_text) {
  return "Cannot start Python setup: " + std::string(os_text);
}
std::string exited_with(std::string_view exit_text) {
  return "Python setup exited with " + std::string(exit_text);
}

}  // namespace plotvane::runtime::messages
