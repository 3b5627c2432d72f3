// Single instance: the first process listens on a Unix socket in a private runtime
// folder; a later one connects, hands over {argv, cwd} and exits 0 before its set-up.
// A flock around check-and-bind keeps two launches from both becoming the first, and a
// socket left by a killed instance is taken over.
#include <errno.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/unique_fd.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/local_socket.h"
#include "plotvane/shell/plugins.h"

namespace plotvane::shell {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

constexpr std::string_view kTarget = "shell";
constexpr std::string_view kSocketName = "single-instance.sock";
constexpr std::string_view kLockName = "single-instance.lock";

// The limits apply to each socket call, not to the whole exchange. A call that times out fails
// with EAGAIN, which write_all(), read_line() and the plain read_exact() report as failure.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string current_dir_text() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  // The path need not be valid UTF-8, but the JSON message must be; an unreadable directory
  // becomes an empty string.
  return ec ? std::string() : platform::utf8::decode_lossy(cwd.native());
}

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  ~SingleInstancePlugin() override { stop(); }

  std::string_view name() const override { return "single-instance"; }

  // Trouble with the folder, lock or listener is logged and setup still succeeds, so the
  // application starts without the single-instance check.
  Result<void> setup(App& app) override {
    fs::path dir = single_instance_dir(app.context().identifier);
    if (auto ok = ensure_private_dir(dir); !ok) {
      log_warn(kTarget, "single instance is off: {}", ok.error());
      return {};
    }
    socket_path_ = dir / kSocketName;
    UniqueFd lock(::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The lock lasts until setup() returns and closes it. A launch waiting here therefore finds
    // either a listening socket or none, never one half made.
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
      log_warn(kTarget, "single instance is off: cannot lock {}", (dir / kLockName).native());
      return {};
    }
    if (auto peer = connect_unix(socket_path_)) {
      // The arguments go only to a process of the same user.
      if (peer_is_us(peer->get()) && hand_over(peer->get(), app.args())) {
        // _Exit() runs no destructors or exit handlers and need not flush streams, so buffered
        // output is written first.
        std::fflush(stdout);
        std::_Exit(0);
      }
      log_warn(kTarget, "the instance socket answered wrongly; taking it over");
    }
    auto listener = listen_unix(socket_path_);
    if (!listener) {
      log_warn(kTarget, "single instance is off: {}", listener.error());
      return {};
    }
    // The accept thread reads listener_, so it must be set before the thread starts.
    listener_ = std::move(*listener);
    app.on_exit_cleanup([this] { stop(); });
    thread_ = std::thread([this, handle = app] { accept_loop(handle); });
    return {};
  }

 private:
  bool hand_over(int fd, const std::vector<std::string>& args) {
    nlohmann::json message;
    message["argv"] = args;
    message["cwd"] = current_dir_text();
    std::string line =
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (line.size() > kSecondInstanceMessageLimit) return false;
    set_timeouts(fd, 5);
    if (!write_all(fd, line)) return false;
    char ack = 0;
    // The launch counts as handed over only once the first instance has sent its newline back.
    return read_exact(fd, &ack, 1) && ack == '\n';
  }

  void accept_loop(App app) {
    for (;;) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listener was shut down
      }
      // stop() sets the flag before it shuts the listener down, so a connection accepted in
      // between is closed unread.
      if (stopping_) {
        ::close(fd);
        return;
      }
      UniqueFd client(fd);
      // Clients are served one after another on this thread; the time limits in receive() keep a
      // silent one from holding it for good.
      receive(app, client.get());
    }
  }

  void receive(App& app, int fd) {
    if (!peer_is_us(fd)) {
      auto uid = peer_uid(fd);
      log_warn(kTarget, "dropped a second-instance connection from uid {}",
               uid ? std::to_string(*uid) : std::string("unknown"));
      return;
    }
    set_timeouts(fd, 5);
    std::string buffer, line;
    if (read_line(fd, buffer, line, kSecondInstanceMessageLimit) != LineStatus::ok) {
      log_warn(kTarget, "dropped a second-instance message that was too long or incomplete");
      return;
    }
    // With exceptions turned off, bad JSON gives a discarded value; an exception leaving this
    // thread would end the process.
    auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("argv") ||
        !message["argv"].is_array() || !message.contains("cwd") || !message["cwd"].is_string()) {
      log_warn(kTarget, "dropped a malformed second-instance message");
      return;
    }
    std::vector<std::string> args;
    for (const auto& arg : message["argv"]) {
      // get<std::string>() throws on other types, so each element is checked first.
      if (!arg.is_string()) {
        log_warn(kTarget, "dropped a malformed second-instance message");
        return;
      }
      args.push_back(arg.get<std::string>());
    }
    std::string cwd = message["cwd"].get<std::string>();
    // Confirms that the message was accepted, not that the callback has run; the other process can
    // exit without waiting for it.
    write_all(fd, "\n");
    App handle = app;
    // Moves the callback from the accept thread to the loop thread. The task owns copies, since it
    // runs after this function's variables are gone.
    app.loop().post([this, handle, args = std::move(args), cwd = std::move(cwd)]() mutable {
      if (callback_) callback_(handle, std::move(args), std::move(cwd));
    });
  }

  void stop() {
    // Both the exit cleanup and the destructor call this; the second call does nothing.
    if (stopping_.exchange(true)) return;
    if (listener_) {
      ::shutdown(listener_.get(), SHUT_RDWR);
      if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    }
    if (thread_.joinable()) {
      // A thread cannot join itself, so it is detached if stop() runs on it.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    // Closed only after the join, so that the accept loop cannot use a descriptor number that has
    // been given to something else.
    listener_.reset();
  }

  SecondInstanceCallback callback_;
  fs::path socket_path_;
  UniqueFd listener_;
  std::thread thread_;
  // Atomic because stop() writes it while the accept thread reads it.
  std::atomic<bool> stopping_{false};
};

}  // namespace

fs::path single_instance_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path is ignored, as it would depend on the current directory and launches could
  // miss each other.
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / identifier;
  // The user id keeps users apart in a shared temporary folder: identifier "demo" and user 1000
  // give "demo-1000".
  return platform::temp_dir() / fmt::format("{}-{}", identifier, ::geteuid());
}

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace plotvane::shell
