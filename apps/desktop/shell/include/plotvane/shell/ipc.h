// One IPC call from a page: the command name, its payload (JSON text of the arguments
// or a raw body), the request headers, the calling webview and the window holding it,
// and a one-shot responder that resolves or rejects the page's pending call.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plotvane/platform/unique_fd.h"

namespace plotvane::shell {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct JsonPayload {
  std::string text;  // one JSON value
};
// A raw request body that is still arriving when the call starts: size() bytes, taken
// once, in order, by whoever holds it. A holder that lets go before the end leaves the
// rest to the channel, which reads it past (or closes the connection after a failed read).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual uint64_t size() const = 0;
  // The next bytes of the body into `into` (at least one while any are left, at most
  // into.size()); 0 once everything arrived. An errno when the body cannot be read to its
  // end (the peer went away or ended it early); the stream is spent then.
  virtual std::expected<size_t, int> read(std::span<uint8_t> into) = 0;
};

// The rest of a stream's body in memory.
std::expected<std::vector<uint8_t>, int> read_whole(BodyStream& stream);

struct RawPayload {
  std::vector<uint8_t> bytes;
  std::shared_ptr<BodyStream> stream =
      nullptr;  // set instead of bytes: a large body still arriving
};
using Payload = std::variant<JsonPayload, RawPayload>;

// A raw answer that stays in its file until it is sent: the answer announces `size` bytes
// and the channel sends them from the start of `fd`.
struct FileBody {
  platform::UniqueFd fd;
  uint64_t size = 0;
};

struct IpcAnswer {
  enum class Kind { json, raw, rejected, file };
  Kind kind = Kind::json;
  std::string json;  // the value (json) or the rejection value (rejected), as JSON text
  std::vector<uint8_t> raw;
  std::shared_ptr<const FileBody> file;  // kind file
  // Kind rejected: the class of the failure as the rejecting layer names it ("not_found"),
  // sent beside the rejection value; empty when it names none.
  std::string error_kind;
};

// Answers a call once; later answers are ignored. Copies share the one-shot state.
class Responder {
 public:
  using Sink = std::function<void(IpcAnswer)>;
  Responder() = default;
  // `takes_files`: the sink can send a raw answer from a file (kind file).
  explicit Responder(Sink sink, bool takes_files = false);

  void resolve_json(std::string json_text);
  void resolve_raw(std::vector<uint8_t> bytes);
  // Only where takes_files(); elsewhere the call is rejected, never answered short.
  void resolve_file(std::shared_ptr<const FileBody> body);
  // `error_kind`: see IpcAnswer::error_kind.
  void reject(std::string json_value_text, std::string error_kind = {});
  bool answered() const;
  bool takes_files() const;

 private:
  void send(IpcAnswer answer);
  struct State {
    Sink sink;
    bool takes_files = false;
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
