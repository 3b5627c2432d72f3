#include "plotvane/shell/ipc.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace plotvane::shell {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::send(IpcAnswer answer) {
  if (!state_ || state_->used.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

void Responder::resolve_json(std::string json_text) {
  send(IpcAnswer{IpcAnswer::Kind::json, std::move(json_text), {}});
}

void Responder::resolve_raw(std::vector<uint8_t> bytes) {
  send(IpcAnswer{IpcAnswer::Kind::raw, {}, std::move(bytes)});
}

void Responder::reject(std::string json_value_text) {
  send(IpcAnswer{IpcAnswer::Kind::rejected, std::move(json_value_text), {}});
}

bool Responder::answered() const {
  return state_ && state_->used.load();
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace plotvane::shell
