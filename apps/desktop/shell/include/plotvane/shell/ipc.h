// One IPC call from a page: the command name, its payload (JSON text of the arguments
// or a raw body), the request headers, the calling webview and the window holding it,
// and a one-shot responder that resolves or rejects the page's pending call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plotvane::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct JsonPayload {
  std::string text;  // one JSON value
};
struct RawPayload {
  std::vector<uint8_t> bytes;
};
using Payload = std::variant<JsonPayload, RawPayload>;

struct IpcAnswer {
  enum class Kind { json, raw, rejected };
  Kind kind = Kind::json;
  std::string json;  // the value (json) or the rejection value (rejected), as JSON text
  std::vector<uint8_t> raw;
};

// Answers a call once; later answers are ignored. Copies share the one-shot state.
class Responder {
 public:
  using Sink = std::function<void(IpcAnswer)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve_json(std::string json_text);
  void resolve_raw(std::vector<uint8_t> bytes);
  void reject(std::string json_value_text);
  bool answered() const;

 private:
  void send(IpcAnswer answer);
  struct State {
    Sink sink;
    std::atomic<bool> used{false};
  };
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string cmd;
  Payload payload = JsonPayload{"{}"};
  Headers headers;
  std::string webview;  // label of the calling webview
  std::string window;   // label of the window that holds it
  Responder responder;
};

// JSON string literal of `text` (quotes and escapes added).
std::string json_string(std::string_view text);
// The rejection of a name the application does not handle: "Command {} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace plotvane::shell
