// The JSON document tree that the typed record reader walks, and the strict text parser
// that makes it.
//
// Text input is parsed in full before any record is read: exactly one value, only
// spaces, tabs, carriage returns and line feeds around it, UTF-8 throughout, nesting at
// most 128 deep. Unlike a general-purpose value, the tree keeps every member of an object
// in document order (a repeated key is kept twice, so a record reader can refuse it),
// numbers as they were written (so an unsigned field can refuse "2.0", "-0" and "1e2"),
// and each node's place in the text, for the " at line L column C" of the messages.
//
// An already parsed value (the desktop's IPC arguments) is turned into the same tree
// without places; messages about it carry no position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::platform::json {

// A reader failure. `message` is the whole text to show (position included).
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

// A line and column as the messages give them: the line (from 1) and the byte column
// (from 1) of the last byte read when the fault was seen; column 0 means nothing of the
// line was read yet.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  bool operator==(const Position&) const = default;
};

// The position after `consumed` bytes of `text`.
Position position_after(std::string_view text, std::size_t consumed);

struct Node {
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  static constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);

  Kind kind = Kind::null;
  bool boolean = false;
  // A string's decoded value, or a number exactly as written ("-12", "2.0", "1e2").
  std::string text;
  // Array elements, or object member values in document order.
  std::vector<Node> items;
  // Object member keys, parallel to `items`, with the bytes consumed through each key.
  std::vector<std::string> keys;
  std::vector<std::size_t> key_ends;
  // Bytes consumed through the node's first byte and through its last byte; kNoPlace
  // for a tree made from a parsed value.
  std::size_t start = kNoPlace;
  std::size_t end = kNoPlace;
};

// Parses `text` into a tree (the whole text must be one value).
std::expected<Node, Error> parse_tree(std::string_view text);

// The tree of an already parsed value (no places). A float is kept in the writer's form
// (always with a fraction or an exponent), so unsigned fields refuse it.
Node tree_of(const nlohmann::json& value);
Node tree_of(const nlohmann::ordered_json& value);

// A general value from a tree or from text, members in document order; a repeated key
// keeps its first place and its last value.
nlohmann::ordered_json value_of(const Node& node);
nlohmann::json plain_value_of(const Node& node);
std::expected<nlohmann::ordered_json, Error> parse(std::string_view text);

}  // namespace plotvane::platform::json
