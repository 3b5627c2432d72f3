#include "plotvane/shell/control_channel.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>

#include "control_parts.h"
#include "plotvane/shell/local_socket.h"
#include "plotvane/shell/log.h"

namespace plotvane::shell {

namespace {

constexpr std::string_view kTarget = "shell";
// How long a stopping channel waits for a connection to finish the answer it is writing,
// and then for the invokes it handed on: a call that answers as the exit begins (the
// approval that let it through) takes moments, one that runs on (a restart, which never
// returns) is not waited for long.
constexpr std::chrono::seconds kAnswerGrace{2};
constexpr std::chrono::milliseconds kInvokeGrace{250};

}  // namespace

using namespace control;

struct ControlChannel::Client {
  platform::UniqueFd fd;
  std::chrono::milliseconds stall{0};  // the longest wait for the next bytes of a body
  std::mutex write_mutex;
  std::thread thread;
  // A body handed on unread (Client::Body): the connection reads its next request only
  // once the body's holder has taken all of it or let go. Guarded by body_mutex.
  std::mutex body_mutex;
  std::condition_variable body_cv;
  bool body_out = false;
  bool closing = false;      // the channel stops: nobody waits for a body any more
  uint64_t body_left = 0;    // what the holder left unread in the socket when it let go
  bool body_broken = false;  // the body could not be read to its end
  // An invoke with a body (a write) is not answered yet: the next request waits for it.
  // Guarded by body_mutex.
  bool answer_out = false;
  bool served = false;       // the serve loop has ended; guarded by body_mutex
  unsigned answers_out = 0;  // invokes handed on and not yet answered or dropped; ditto
  bool write(std::string_view line, const std::vector<uint8_t>* body = nullptr) {
    std::lock_guard lock(write_mutex);
    if (!write_all(fd.get(), line)) return false;
    return body == nullptr || write_all(fd.get(), body->data(), body->size());
  }
  // The line, then the body its "bodyLength" announced, straight from the file. A file
  // that shrank meanwhile cannot fill it: the connection is shut then, so the peer sees
  // the answer cut off rather than bytes that were never in the file (or the next
  // message read as body). A file that grew is sent up to the announced length.
  void write(std::string_view line, const FileBody& body) {
    std::lock_guard lock(write_mutex);
    if (!write_all(fd.get(), line)) return;
    const uint64_t sent = send_file_bytes(fd.get(), body.fd.get(), body.size);
    if (sent == body.size) return;
    log_warn(kTarget, "a raw answer ended after {} of its {} bytes; closing the connection", sent,
             body.size);
    ::shutdown(fd.get(), SHUT_RDWR);
  }
  class Body;
};

// A request body still in the socket: first the bytes the line's read already took, then
// the socket's, never past the body's end (what follows is the next request's). Reaching
// the end, or being dropped, hands the connection back to its serve loop with what was
// left unread. A body the peer cut short is spent, and the connection is shut at once, so
// the call's answer goes nowhere and the peer sees the connection end as it did when a
// short body was read whole.
class ControlChannel::Client::Body final : public BodyStream {
 public:
  Body(std::shared_ptr<Client> client, std::string already_read, uint64_t size)
      : client_(std::move(client)), taken_(std::move(already_read)), size_(size), left_(size) {
    std::lock_guard lock(client_->body_mutex);
    client_->body_out = true;
  }
  ~Body() override { hand_back(); }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  uint64_t size() const override { return size_; }

  std::expected<size_t, int> read(std::span<uint8_t> into) override {
    if (broken_) return std::unexpected(ECONNRESET);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(into.size(), left_));
    size_t got = std::min(want, taken_.size() - taken_used_);
    std::copy_n(taken_.data() + taken_used_, got, into.data());
    taken_used_ += got;
    while (got < want) {
      // A sender that stops sending fails its request after the stall limit.
      const bool ready = wait_readable(client_->fd.get(), client_->stall);
      ssize_t n = ready ? ::recv(client_->fd.get(), into.data() + got, want - got, 0) : -1;
      if (n < 0 && ready && errno == EINTR) continue;
      if (n <= 0) {
        const int error = n == 0 ? ECONNRESET : errno;
        broken_ = true;
        ::shutdown(client_->fd.get(), SHUT_RDWR);
        hand_back();
        return std::unexpected(error);
      }
      got += static_cast<size_t>(n);
    }
    left_ -= got;
    if (left_ == 0) hand_back();
    return got;
  }

 private:
  void hand_back() {
    {
      std::lock_guard lock(client_->body_mutex);
      if (handed_back_) return;
      handed_back_ = true;
      client_->body_out = false;
      client_->body_left = left_ - (taken_.size() - taken_used_);  // what is still in the socket
      client_->body_broken = broken_;
    }
    client_->body_cv.notify_all();
  }

  std::shared_ptr<Client> client_;
  std::string taken_;
  size_t taken_used_ = 0;
  uint64_t size_;
  uint64_t left_;
  bool broken_ = false;
  bool handed_back_ = false;
};

// HeadlessBackend's control channel ------------------------------------------

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::started(App& app) {
  const char* path = std::getenv("PLOTVANE_SHELL_CONTROL");
  if (path == nullptr || *path == '\0') return;
  control_ = std::make_unique<ControlChannel>(app, *this);
  if (auto ok = control_->listen(path); !ok) {
    log_error(kTarget, "the control channel cannot listen at {}: {}", path, ok.error());
    control_.reset();
  }
}

void HeadlessBackend::stopped() {
  if (control_) control_->stop();
}

// ControlChannel ---------------------------------------------------------------

ControlChannel::ControlChannel(const App& app, HeadlessBackend& backend)
    : app_(app), backend_(backend) {}

ControlChannel::~ControlChannel() {
  stop();
}

Result<void> ControlChannel::listen(const std::filesystem::path& path) {
  auto listener = listen_unix(path);
  if (!listener) return std::unexpected(listener.error());
  path_ = path;
  listener_ = std::move(*listener);
  observer_ = backend_.add_observer(
      [this](const std::string& webview, const std::string& event, const std::string& payload) {
        broadcast(fmt::format("{{\"event\":{},\"target\":{},\"payload\":{}}}\n", json_string(event),
                              json_string(webview), payload));
      });
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

void ControlChannel::stop() {
  std::list<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    clients.swap(clients_);
  }
  if (observer_ != 0) backend_.remove_observer(observer_);
  if (listener_) {
    ::shutdown(listener_.get(), SHUT_RDWR);
    ::unlink(path_.c_str());
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& client : clients) {
    {
      std::lock_guard lock(client->body_mutex);
      client->closing = true;
    }
    client->body_cv.notify_all();
    // No further request is read, but the answers being made go out first: the quit asked
    // for over this connection, or the approval that let the exit through, must still be
    // answered. A peer that reads nothing, or a call that does not end, is cut off after a
    // short wait.
    ::shutdown(client->fd.get(), SHUT_RD);
    if (client->thread.joinable() && client->thread.get_id() != std::this_thread::get_id()) {
      std::unique_lock lock(client->body_mutex);
      client->body_cv.wait_for(lock, kAnswerGrace, [&] { return client->served; });
      client->body_cv.wait_for(lock, kInvokeGrace, [&] { return client->answers_out == 0; });
    }
    ::shutdown(client->fd.get(), SHUT_RDWR);
    if (client->thread.joinable()) {
      if (client->thread.get_id() == std::this_thread::get_id()) {
        client->thread.detach();
      } else {
        client->thread.join();
      }
    }
  }
}

void ControlChannel::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peer_is_us(fd)) {
      auto uid = peer_uid(fd);
      log_warn(kTarget, "dropped a control connection from uid {}",
               uid ? std::to_string(*uid) : std::string("unknown"));
      ::close(fd);
      continue;
    }
    auto client = std::make_shared<Client>();
    client->fd.reset(fd);
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    clients_.push_back(client);
    client->thread = std::thread([this, client] { serve(client); });
  }
}

void ControlChannel::broadcast(const std::string& line) {
  std::list<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(mutex_);
    clients = clients_;
  }
  for (auto& client : clients) client->write(line);
}

// Waits until the body handed on with an invoke is taken or let go; reads past what its
// command left unread, so the next request is read where it starts. False when the
// connection ends here: the body broke off, the rest could not be read, or the channel
// stops.
bool ControlChannel::take_back_body(Client& client, std::vector<uint8_t>& skip) {
  uint64_t left = 0;
  {
    std::unique_lock lock(client.body_mutex);
    client.body_cv.wait(lock, [&] { return !client.body_out || client.closing; });
    if (client.body_out || client.body_broken) return false;
    left = client.body_left;
  }
  if (left > 0) skip.resize(kBodyBlock);
  while (left > 0) {
    const size_t block = static_cast<size_t>(std::min<uint64_t>(left, skip.size()));
    if (!read_exact(client.fd.get(), skip.data(), block, client.stall)) return false;
    left -= block;
  }
  return true;
}

// An invoke with a body is a write: `invoke` runs it with the call that marks it answered,
// and this waits for that before the connection's next request is read, so that a request
// sent after a write (a read of the same file) sees what it wrote. False when the channel
// stops meanwhile.
bool ControlChannel::wait_for_answer(const std::shared_ptr<Client>& client,
                                     const std::function<void(std::function<void()>)>& invoke) {
  {
    std::lock_guard lock(client->body_mutex);
    client->answer_out = true;
  }
  std::weak_ptr<Client> weak = client;
  invoke([weak] {
    auto target = weak.lock();
    if (!target) return;
    {
      std::lock_guard lock(target->body_mutex);
      target->answer_out = false;
    }
    target->body_cv.notify_all();
  });
  std::unique_lock lock(client->body_mutex);
  client->body_cv.wait(lock, [&] { return !client->answer_out || client->closing; });
  return !client->answer_out;
}

// Counts an invoke of `client` as out until its answer was written or the call dropped,
// then runs `then`.
std::shared_ptr<AnswerDone> ControlChannel::answer_out(const std::shared_ptr<Client>& client,
                                                       std::function<void()> then) {
  {
    std::lock_guard lock(client->body_mutex);
    ++client->answers_out;
  }
  std::weak_ptr<Client> weak = client;
  return std::make_shared<AnswerDone>([weak, then = std::move(then)] {
    if (then) then();
    auto target = weak.lock();
    if (!target) return;
    {
      std::lock_guard lock(target->body_mutex);
      --target->answers_out;
    }
    target->body_cv.notify_all();
  });
}

void ControlChannel::serve(std::shared_ptr<Client> client) {
  std::weak_ptr<Client> weak = client;
  LineWriter write_later = [weak](std::string_view line, const std::vector<uint8_t>* body,
                                  const FileBody* file) {
    auto target = weak.lock();
    if (!target) return;
    if (file != nullptr) {
      target->write(line, *file);
    } else {
      target->write(line, body);
    }
  };
  std::string buffer;
  std::vector<uint8_t> skip;  // the bytes of a body its command left unread go through here
  std::optional<uint64_t> body_limit;
  if (auto app = app_.lock()) {
    body_limit = app->context().max_raw_body;
    client->stall = app->context().body_stall_limit;
  }
  while (body_limit) {
    ReadResult read = read_request(client->fd.get(), buffer, *body_limit, client->stall);
    if (!read.request) {
      if (read.refusal) client->write(dump(*read.refusal) + "\n");
      break;
    }
    auto app = app_.lock();
    if (!app) break;
    Incoming& incoming = *read.request;
    std::string op = text_member(incoming.message, "op");
    if (op == "invoke") {
      std::shared_ptr<BodyStream> stream;
      if (incoming.streamed) {
        const size_t taken =
            static_cast<size_t>(std::min<uint64_t>(*incoming.streamed, buffer.size()));
        stream =
            std::make_shared<Client::Body>(client, buffer.substr(0, taken), *incoming.streamed);
        buffer.erase(0, taken);
      }
      if (!incoming.streamed && !incoming.body) {
        app->invoke(invoke_request(incoming, nullptr, write_later, answer_out(client, {})));
        continue;
      }
      bool body_taken = true;
      const bool answered = wait_for_answer(client, [&](std::function<void()> answered_now) {
        auto done = answer_out(client, std::move(answered_now));
        app->invoke(invoke_request(incoming, std::move(stream), write_later, std::move(done)));
        if (incoming.streamed) body_taken = take_back_body(*client, skip);
      });
      if (!body_taken || !answered) break;
      continue;
    }
    OpAnswer answered = answer_op(*app, op, incoming.message, incoming.id);
    client->write(dump(answered.answer) + "\n", answered.body ? &*answered.body : nullptr);
  }
  ::shutdown(client->fd.get(), SHUT_RDWR);
  {
    std::lock_guard lock(client->body_mutex);
    client->served = true;
  }
  client->body_cv.notify_all();
  std::lock_guard lock(mutex_);
  if (!stopped_) {
    clients_.remove(client);
    client->thread.detach();
  }
}

}  // namespace plotvane::shell
