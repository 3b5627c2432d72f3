// One call as a handler sees it: the extracted parameters in table order, and what a
// handler answers.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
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

using Arg = std::variant<NotGiven, shell::App, shell::Window, shell::WebviewRecord,
                         std::shared_ptr<TrafficLightState>, RawRequest, std::string, bool, double,
                         uint32_t, std::vector<uint8_t>, shell::Headers, std::any>;

struct Call {
  std::string_view name;
  std::vector<Arg> args;
  // The caller's channel can send a raw answer from a file (RawAnswer::file).
  bool file_bodies = false;

  template <class T>
  T& get(size_t index) {
    return std::get<T>(args.at(index));
  }
  bool given(size_t index) const { return !std::holds_alternative<NotGiven>(args.at(index)); }
  shell::App& app(size_t index) { return get<shell::App>(index); }
  shell::Window& window(size_t index) { return get<shell::Window>(index); }
  const std::string& text(size_t index) { return get<std::string>(index); }
  std::optional<std::string> optional_text(size_t index) {
    if (!given(index)) return std::nullopt;
    return get<std::string>(index);
  }
  bool boolean(size_t index) { return get<bool>(index); }
  std::optional<bool> optional_boolean(size_t index) {
    if (!given(index)) return std::nullopt;
    return get<bool>(index);
  }
  double number(size_t index) { return get<double>(index); }
  // A record read by its decoder (see HandlerRegistry::bind_record).
  template <class T>
  const T* record(size_t index) {
    if (!given(index)) return nullptr;
    return std::any_cast<T>(&get<std::any>(index));
  }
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

// A handler's error becomes the call's rejection (see command_error).
using Outcome = Result<Answer>;
using Handler = std::function<Outcome(Call&)>;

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
