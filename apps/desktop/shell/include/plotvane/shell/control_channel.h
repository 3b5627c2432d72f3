// The control channel of the headless backend: a Unix socket (mode 0600, peers of our
// own uid only) through which a test acts as the front end of every window and as the
// user. Every message is one line of compact JSON; a message with "bodyLength": N is
// followed by exactly N bytes. Requests carry "id" and "op"; answers echo "id" with
// "ok": true and the op's members, or "ok": false and "error". Every event delivered to
// a page is pushed to every client as {"event", "target", "payload"}.
#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plotvane/platform/unique_fd.h"
#include "plotvane/shell/app.h"

namespace plotvane::shell {

inline constexpr size_t kControlLineLimit = 64u << 20;

class ControlChannel {
 public:
  ControlChannel(App app, HeadlessBackend& backend);
  ~ControlChannel();

  std::expected<void, std::string> listen(const std::filesystem::path& path);
  void stop();

 private:
  struct Client;
  void accept_loop();
  void serve(std::shared_ptr<Client> client);
  void broadcast(const std::string& line);

  App app_;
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
