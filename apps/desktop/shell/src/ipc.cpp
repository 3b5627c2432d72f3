/*
 * Carries one answer from a command back to its caller, as JSON, raw bytes, a file body or a
 * rejection. The resolve and reject methods build an IpcAnswer and pass it to send(), which gives
 * it to the sink. The shared state holds a flag that lets the first answer through and drops later
 * ones.
 */
#include "plotvane/shell/ipc.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace plotvane::shell {

Responder::Responder(Sink sink, bool takes_files) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->takes_files = takes_files;
}

std::expected<std::vector<uint8_t>, int> read_whole(BodyStream& stream) {
  // Block by block, so the buffer is never zero-filled whole before the bytes land.
  constexpr size_t kBlock = 1u << 20;
  const auto size = static_cast<size_t>(stream.size());
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const size_t filled = bytes.size();
    bytes.resize(filled + std::min(kBlock, size - filled));
    auto n = stream.read(std::span(bytes).subspan(filled));
    if (!n) return std::unexpected(n.error());
    // A short read trims the block to what arrived; a read of 0 ends early, so a stream of size 10
    // that yields 4 bytes and then 0 returns 4 bytes, not an error.
    bytes.resize(filled + *n);
    if (*n == 0) break;
  }
  return bytes;
}

void Responder::send(IpcAnswer answer) {
  // The atomic exchange picks one winner when threads answer at once.
  if (!state_ || state_->used.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

void Responder::resolve_json(std::string json_text) {
  send(IpcAnswer{IpcAnswer::Kind::json, std::move(json_text), {}, {}, {}});
}

void Responder::resolve_raw(std::vector<uint8_t> bytes) {
  send(IpcAnswer{IpcAnswer::Kind::raw, {}, std::move(bytes), {}, {}});
}

void Responder::resolve_file(std::shared_ptr<const FileBody> body) {
  if (!takes_files()) {
    // This rejection uses up the single answer.
    reject(json_string("this channel cannot send a file's body"));
    return;
  }
  IpcAnswer answer{IpcAnswer::Kind::file, {}, {}, std::move(body), {}};
  send(std::move(answer));
}

void Responder::reject(std::string json_value_text, std::string error_kind) {
  send(IpcAnswer{
      IpcAnswer::Kind::rejected, std::move(json_value_text), {}, {}, std::move(error_kind)});
}

bool Responder::answered() const {
  return state_ && state_->used.load();
}

bool Responder::takes_files() const {
  return state_ && state_->takes_files;
}

std::string json_string(std::string_view text) {
  // Invalid UTF-8 becomes the replacement character; the default handler would throw.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace plotvane::shell
