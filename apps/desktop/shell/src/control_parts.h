// The pieces of the control channel that its other files hold: the JSON of messages and
// answers, a request read off the socket (control_requests.cpp), the invoke call made of one
// (control_invoke.cpp) and the answers of the other ops (control_ops.cpp). The channel
// itself, its clients and their serve loops are control_channel.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plotvane/shell/app.h"
#include "plotvane/shell/ipc.h"

namespace plotvane::shell::control {

using Json = nlohmann::ordered_json;

// Bodies are read in blocks of this size, so a large body is never zero-filled whole
// before the socket's bytes overwrite it.
constexpr size_t kBodyBlock = 1u << 20;

// Compact JSON text; bytes that are not UTF-8 are replaced.
std::string dump(const Json& j);
// The member `key` if it is a string, else empty.
std::string text_member(const Json& message, const char* key);

// {"id":...,"ok":true} and {"id":...,"ok":false,"error":...}.
Json ok_answer(const Json& id);
Json error_answer(const Json& id, std::string_view error);

// One request as read from the socket: the message, its id and its body, if it has one:
// read, or, for a large invoke body, its length with the bytes still to come.
struct Incoming {
  Json message;
  Json id;
  std::optional<std::vector<uint8_t>> body;
  std::optional<uint64_t> streamed;
};

// What reading a request gave: a request, or the answer to send before the connection
// closes (none when the peer went away).
struct ReadResult {
  std::optional<Incoming> request;
  std::optional<Json> refusal;
};

// The next request on `fd` (`buffer` holds what was read past the last one); a body's bytes
// each within `stall` of the last.
ReadResult read_request(int fd, std::string& buffer, uint64_t body_limit,
                        std::chrono::milliseconds stall);

// Writes whole lines (and a body after one: bytes or a file's) to one connection, from
// any thread.
using LineWriter = std::function<void(std::string_view line, const std::vector<uint8_t>* body,
                                      const FileBody* file)>;

// Runs `done` once: when the answer was written, or when the call is dropped unanswered.
class AnswerDone {
 public:
  explicit AnswerDone(std::function<void()> done) : done_(std::move(done)) {}
  ~AnswerDone() { run(); }
  AnswerDone(const AnswerDone&) = delete;
  AnswerDone& operator=(const AnswerDone&) = delete;
  void run() {
    if (auto done = std::exchange(done_, nullptr)) done();
  }

 private:
  std::function<void()> done_;
};

// The call of an invoke request: its body (`stream` for one still in the socket), and a
// responder that writes the answer through `write`, then runs `done`.
InvokeRequest invoke_request(Incoming& incoming, std::shared_ptr<BodyStream> stream,
                             LineWriter write, std::shared_ptr<AnswerDone> done);

// The answer of an op other than "invoke", with the body that follows it, if any.
struct OpAnswer {
  Json answer;
  std::optional<std::vector<uint8_t>> body;
};

// Answers the op `op`, one of the window ops, "windows", "quit", "menu", "menuModel",
// "pick" and "asset"; any other is "unknown op".
OpAnswer answer_op(const App& app, const std::string& op, const Json& message, const Json& id);

}  // namespace plotvane::shell::control
