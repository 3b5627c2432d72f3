// The one entry for JSON text that comes from outside the process: service answers,
// control-channel and page IPC lines, files other programs wrote. It is nlohmann's parser
// with a nesting limit, so a hostile text of a hundred thousand open brackets is refused
// at the first bracket past the limit instead of being built and then walked (or
// destroyed) recursively by whoever reads it.
//
//   auto value = json::parse_outside(text);            // nlohmann::json
//   auto ordered = json::parse_outside<nlohmann::ordered_json>(text);
//
// On failure the error says which of the two faults it is; a syntax fault carries
// nlohmann's own description (without its "[json.exception.parse_error.N] " id) and the
// byte offset, so callers keep the texts they showed before.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace plotvane::platform::json {

// Deep enough for every document, answer and IPC argument the programs exchange.
inline constexpr std::size_t kOutsideNestingLimit = 512;

struct OutsideTextError {
  enum class Kind { syntax, too_deep };
  Kind kind = Kind::syntax;
  // For syntax: nlohmann's description without its id; for too_deep: the limit's text.
  std::string message;
  // The byte at which a syntax fault was seen (0 for too_deep).
  std::size_t byte = 0;
};

// "JSON nested deeper than {limit} levels".
std::string too_deep_message(std::size_t limit);

// nlohmann's description of a parse error without the "[json.exception...] " prefix.
std::string parse_error_description(const nlohmann::json::exception& error);

namespace detail_outside {
struct TooDeep {};
}  // namespace detail_outside

// Parses exactly one JSON value (whitespace around it allowed). Never throws.
template <typename BasicJson = nlohmann::json>
std::expected<BasicJson, OutsideTextError> parse_outside(
    std::string_view text, std::size_t max_depth = kOutsideNestingLimit) {
  using Event = typename BasicJson::parse_event_t;
  // The callback sees every container start with the number of containers around it.
  auto guard = [max_depth](int around, Event event, BasicJson&) -> bool {
    if ((event == Event::object_start || event == Event::array_start) &&
        static_cast<std::size_t>(around) + 1 > max_depth) {
      throw detail_outside::TooDeep{};
    }
    return true;
  };
  try {
    return BasicJson::parse(text.begin(), text.end(), guard);
  } catch (const detail_outside::TooDeep&) {
    return std::unexpected(
        OutsideTextError{OutsideTextError::Kind::too_deep, too_deep_message(max_depth), 0});
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(OutsideTextError{OutsideTextError::Kind::syntax,
                                            parse_error_description(error), error.byte});
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(
        OutsideTextError{OutsideTextError::Kind::syntax, parse_error_description(error), 0});
  }
}

}  // namespace plotvane::platform::json
