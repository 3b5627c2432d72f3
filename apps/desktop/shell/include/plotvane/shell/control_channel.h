// The control channel of the headless backend: a Unix socket (mode 0600, peers of our
// own uid only) through which a test acts as the front end of every window and as the
// user. Every message is one line of compact JSON; a message with "bodyLength": N is
// followed by exactly N bytes (an answer sent from a file that shrank meanwhile cannot
// be, and ends the connection instead). A large invoke body is handed to its command as
// it arrives: what the command leaves unread is read past before the next request, and a
// request body that breaks off, or brings no byte for the context's body_stall_limit, ends
// the connection without an answer. An invoke with a body is answered before the next
// request of its connection is read, so what is sent after a write sees it. Requests carry
// "id" and "op"; answers echo "id" with "ok": true and the op's members, or "ok": false
// and "error" (a rejected invoke also "kind" when its layer names one). Every event delivered to a
// page is pushed to every client as
// {"event", "target", "payload"}. A stopping channel reads no further request but lets the
// answers being made go out first (waiting a short while for them).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plotvane/platform/unique_fd.h"
#include "plotvane/shell/app.h"
#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

namespace control {
class AnswerDone;
}

inline constexpr size_t kControlLineLimit = 64u << 20;

// One request of a control connection: its line as a JSON object, and its body when the
// line has "bodyLength".
struct ControlMessage {
  nlohmann::ordered_json message;
  std::optional<std::vector<uint8_t>> body;
};
struct ControlFault {
  enum class Kind {
    closed,          // end of stream, also inside a body: nothing to answer
    too_long,        // a line past the limit: "message too long"
    malformed,       // not one JSON object (or nested past the outside-text limit)
    body_too_large,  // "bodyLength" not an unsigned number up to the limit
  };
  Kind kind;
  nlohmann::ordered_json id;  // the request's "id", for body_too_large
  std::string reason;         // why the line is not JSON, for malformed (empty: not an object)
};

// Reads the next request from `fd` through `buffer` (which keeps what was read past it).
std::expected<ControlMessage, ControlFault> read_control_message(
    int fd, std::string& buffer, uint64_t body_limit, size_t line_limit = kControlLineLimit);

class ControlChannel {
 public:
  ControlChannel(const App& app, HeadlessBackend& backend);
  ~ControlChannel();

  Result<void> listen(const std::filesystem::path& path);
  void stop();

 private:
  struct Client;
  void accept_loop();
  void serve(std::shared_ptr<Client> client);
  static bool take_back_body(Client& client, std::vector<uint8_t>& skip);
  static bool wait_for_answer(const std::shared_ptr<Client>& client,
                              const std::function<void(std::function<void()>)>& invoke);
  static std::shared_ptr<control::AnswerDone> answer_out(const std::shared_ptr<Client>& client,
                                                         std::function<void()> then);
  void broadcast(const std::string& line);

  WeakApp app_;  // the app owns the backend, which owns this channel
  HeadlessBackend& backend_;
  std::filesystem::path path_;
  platform::UniqueFd listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<std::shared_ptr<Client>> clients_;
  int observer_ = 0;
  bool stopped_ = false;
};

}  // namespace plotvane::shell
