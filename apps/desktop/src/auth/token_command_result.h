// The answer of the sign-in workers and of the three token commands.
#pragma once

#include <optional>
#include <string>

namespace plotvane::app {

struct TokenCommandResult {
  bool success = false;
  bool persisted = false;
  std::optional<std::string> token;
  std::optional<std::string> error;

  bool operator==(const TokenCommandResult&) const = default;
};

// Compact JSON with the keys success, persisted, token, error in this order; an absent
// token or error has no key at all (never null).
std::string to_json(const TokenCommandResult& result);

}  // namespace plotvane::app
