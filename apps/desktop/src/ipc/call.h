// One call as the dispatcher extracts it: the parameters in the row's order, and what a
// handler answers.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"
#include "state/managed_states.h"

namespace plotvane::app {

struct NotGiven {};

// The body and headers of a call, whatever its payload.
struct RawRequest {
  bool is_raw = false;
  std::vector<uint8_t> body;  // the raw body, when is_raw
  // Set instead of `body` only for a command whose row takes streamed bodies: a large raw
  // body still arriving, to be read once (see shell::BodyStream).
  std::shared_ptr<shell::BodyStream> stream = nullptr;
  std::string json_text;  // the JSON payload, otherwise
  shell::Headers headers;

  // The first header of that name (compared exactly).
  std::optional<std::string> header(std::string_view name) const;
};

// Whether the caller's channel can send a raw answer from a file (RawAnswer::file).
struct FileBodies {
  bool taken = false;
};

using Arg = std::variant<NotGiven, shell::App, shell::Window, shell::WebviewRecord,
                         std::shared_ptr<TrafficLightState>, RawRequest, FileBodies, std::string,
                         bool, double, uint32_t, std::vector<uint8_t>, shell::Headers, std::any>;

// The parameters as extracted, in the row's order; the row's handler takes them out
// by their types (ipc/handler.h).
struct Call {
  std::string_view name;
  std::vector<Arg> args;
};

// A record read by its decoder. The std::any is wrapped, in a type that converts from
// nothing else, because clang cannot compile std::expected<std::any, E> against libstdc++
// 12: std::any converts from anything, so the check of expected's converting constructors
// depends on itself.
class DecodedRecord {
 public:
  DecodedRecord() = default;
  template <class T>
  static DecodedRecord of(T record) {
    DecodedRecord decoded;
    decoded.value = std::move(record);
    return decoded;
  }
  std::any value;
};

// What a handler answers: a JSON value (as compact text), a raw body, or nothing at all
// (the call stays unanswered, as for a restart).
struct JsonAnswer {
  std::string text;
};
struct RawAnswer {
  std::vector<uint8_t> bytes;
  // Set instead of `bytes` only for a call with `file_bodies`: the body is sent from the file.
  std::shared_ptr<const shell::FileBody> file;
};
struct NoAnswer {};
using Answer = std::variant<JsonAnswer, RawAnswer, NoAnswer>;

inline Answer null_answer() {
  return JsonAnswer{"null"};
}

// A handler's error becomes the call's rejection (see reject_call).
using Outcome = Result<Answer>;

// A text result as a JSON string, or its error.
template <class E>
Outcome text_answer(std::expected<std::string, E> text) {
  if (!text) return fail_with(text.error());
  return JsonAnswer{
      nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Null for a done step, or its error.
template <class E>
Outcome null_or_error(std::expected<void, E> done) {
  if (!done) return fail_with(done.error());
  return null_answer();
}

}  // namespace plotvane::app
