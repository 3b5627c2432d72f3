/*
 * Builds the answer's JSON by hand in a fixed key order; without token and error, a success that
 * was not persisted gives {"success":true,"persisted":false}.
 */
#include "auth/token_command_result.h"

#include "plotvane/shell/ipc.h"

namespace plotvane::app {

std::string to_json(const TokenCommandResult& result) {
  std::string out = "{\"success\":";
  out += result.success ? "true" : "false";
  out += ",\"persisted\":";
  out += result.persisted ? "true" : "false";
  if (result.token) out += ",\"token\":" + shell::json_string(*result.token);
  if (result.error) out += ",\"error\":" + shell::json_string(*result.error);
  out += '}';
  return out;
}

}  // namespace plotvane::app
