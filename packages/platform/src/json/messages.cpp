// The JSON reader's texts.
#include "plotvane/platform/json/messages.h"

#include <fmt/format.h>

namespace plotvane::platform::json::messages {

namespace {
// False for an empty text, so a lone "-" is not called an integer.
bool plain_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

// A number is quoted from its literal text, not from a converted value, so the message shows it
// digit for digit.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::null:
      return "null";
    case Node::Kind::boolean:
      return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case Node::Kind::number: {
      // The minus is dropped for the test only: -12 is an integer, while 1.0 and 1e3 count as
      // floating point because of the '.' and the 'e'.
      std::string_view digits = node.text;
      if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
      if (plain_digits(digits)) return fmt::format("integer `{}`", node.text);
      return fmt::format("floating point `{}`", node.text);
    }
    case Node::Kind::string:
      return fmt::format("string \"{}\"", node.text);
    case Node::Kind::array:
      return "sequence";
    case Node::Kind::object:
      return "map";
  }
  // Reached only by a kind outside the cases above.
  return "value";
}

std::string invalid_type(const Node& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Node& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

// Holds no "expected" of its own, so it can be passed as that argument to the functions above.
std::string record_expected(std::string_view name) {
  return fmt::format("struct {}", name);
}

std::string record_with_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} elements", name, count);
}

// The leading space lets a caller append this straight to a finished message.
std::string at(Position position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

}  // namespace plotvane::platform::json::messages
