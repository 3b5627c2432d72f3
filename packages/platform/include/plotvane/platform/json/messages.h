// Every text the JSON reader produces, in one place. The parser's and the record
// reader's faults are worded here; the position suffix " at line L column C" is added by
// the caller for text input only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plotvane/platform/json/tree.h"

namespace plotvane::platform::json::messages {

// Syntax of the text.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListComma = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectComma = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Records.
// "invalid type: {what the node is}, expected {expected}".
std::string invalid_type(const Node& found, std::string_view expected);
// "invalid value: {what the node is}, expected {expected}" (a number outside the range).
std::string invalid_value(const Node& found, std::string_view expected);
// "invalid length {count}, expected {expected}".
std::string invalid_length(std::size_t count, std::string_view expected);
// "missing field `{key}`" and "duplicate field `{key}`".
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "struct {name}" and "struct {name} with {count} elements".
std::string record_expected(std::string_view name);
std::string record_with_elements(std::string_view name, std::size_t count);

// What a node is, as the type messages name it: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Node& node);

// " at line {line} column {column}".
std::string at(Position position);

}  // namespace plotvane::platform::json::messages
