#include "plotvane/shell/control_channel.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <optional>

#include "plotvane/platform/json/outside_text.h"
#include "plotvane/shell/local_socket.h"
#include "plotvane/shell/log.h"

namespace plotvane::shell {

namespace {

constexpr std::string_view kTarget = "shell";
using Json = nlohmann::ordered_json;

std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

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

ControlChannel::ControlChannel(App app, HeadlessBackend& backend) : app_(app), backend_(backend) {}

ControlChannel::~ControlChannel() {
  stop();
}

std::expected<void, std::string> ControlChannel::listen(const std::filesystem::path& path) {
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

namespace {

// Bodies are read in blocks of this size, so a large body is never zero-filled whole
// before the socket's bytes overwrite it.
constexpr size_t kBodyBlock = 1u << 20;

// Raw invoke bodies from this size on are handed to the command still in the socket
// (Client::Body), so it can take them block by block; smaller ones are read first.
constexpr uint64_t kStreamedBodyFrom = 1u << 20;

Json ok_answer(const Json& id) {
  return Json{{"id", id}, {"ok", true}};
}

Json error_answer(const Json& id, std::string_view error) {
  return Json{{"id", id}, {"ok", false}, {"error", error}};
}

Json window_json(const WindowRecord& window, const std::optional<WebviewRecord>& own) {
  Json j;
  j["label"] = window.label;
  j["url"] = own ? own->url : std::string();
  j["title"] = window.title;
  j["width"] = window.width;
  j["height"] = window.height;
  j["minWidth"] = window.min_width;
  j["minHeight"] = window.min_height;
  j["focused"] = window.focused;
  j["minimized"] = window.minimized;
  j["fullscreen"] = window.fullscreen;
  j["devtools"] = own ? own->devtools : false;
  j["scripts"] = own ? own->scripts : std::vector<std::string>{};
  j["webviews"] = window.webviews;
  return j;
}

std::string text_member(const Json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

// A large body is faulted in as a few huge pages where the system gives them (THP in
// madvise mode), not as thousands of small ones: that, not the copy, was most of the time
// of taking a 64 MiB body. Only the whole 2 MiB pages inside the buffer are marked.
void prefer_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The `size` bytes after the line: first those already buffered, then the socket's, each
// within `stall` of the last when one is given.
bool read_body(int fd, std::string& buffer, size_t size, std::vector<uint8_t>& body,
               std::optional<std::chrono::milliseconds> stall = std::nullopt) {
  body.reserve(size);
  prefer_huge_pages(body.data(), size);
  const size_t from_buffer = std::min(size, buffer.size());
  body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from_buffer));
  buffer.erase(0, from_buffer);
  while (body.size() < size) {
    const size_t filled = body.size();
    const size_t block = std::min(kBodyBlock, size - filled);
    body.resize(filled + block);
    if (!(stall ? read_exact(fd, body.data() + filled, block, *stall)
                : read_exact(fd, body.data() + filled, block)))
      return false;
  }
  return true;
}

// The line of the next request, and the length of the body it announced (unread).
struct ControlHead {
  Json message;
  std::optional<uint64_t> body_length;
};

std::expected<ControlHead, ControlFault> read_control_head(int fd, std::string& buffer,
                                                           uint64_t body_limit, size_t line_limit) {
  std::string line;
  LineStatus status = read_line(fd, buffer, line, line_limit);
  if (status == LineStatus::too_long)
    return std::unexpected(ControlFault{ControlFault::Kind::too_long, {}, {}});
  if (status != LineStatus::ok)
    return std::unexpected(ControlFault{ControlFault::Kind::closed, {}, {}});
  auto parsed = platform::json::parse_outside<Json>(line);
  if (!parsed) {
    return std::unexpected(
        ControlFault{ControlFault::Kind::malformed, {}, std::move(parsed.error().message)});
  }
  if (!parsed->is_object())
    return std::unexpected(ControlFault{ControlFault::Kind::malformed, {}, {}});
  ControlHead head{std::move(*parsed), std::nullopt};
  auto it = head.message.find("bodyLength");
  if (it == head.message.end()) return head;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > body_limit) {
    auto id = head.message.find("id");
    return std::unexpected(ControlFault{
        ControlFault::Kind::body_too_large, id != head.message.end() ? *id : Json(), {}});
  }
  head.body_length = it->get<uint64_t>();
  return head;
}

}  // namespace

std::expected<ControlMessage, ControlFault> read_control_message(int fd, std::string& buffer,
                                                                 uint64_t body_limit,
                                                                 size_t line_limit) {
  auto head = read_control_head(fd, buffer, body_limit, line_limit);
  if (!head) return std::unexpected(std::move(head.error()));
  ControlMessage read{std::move(head->message), std::nullopt};
  if (!head->body_length) return read;
  if (!read_body(fd, buffer, static_cast<size_t>(*head->body_length), read.body.emplace()))
    return std::unexpected(ControlFault{ControlFault::Kind::closed, {}, {}});
  return read;
}

namespace {

ReadResult read_request(int fd, std::string& buffer, uint64_t body_limit,
                        std::chrono::milliseconds stall) {
  auto read = read_control_head(fd, buffer, body_limit, kControlLineLimit);
  if (!read) {
    const ControlFault& fault = read.error();
    switch (fault.kind) {
      case ControlFault::Kind::closed:
        return {};
      case ControlFault::Kind::too_long:
        return {std::nullopt, error_answer(nullptr, "message too long")};
      case ControlFault::Kind::malformed:
        return {std::nullopt,
                error_answer(nullptr, fault.reason.empty()
                                          ? std::string("malformed message")
                                          : fmt::format("malformed message: {}", fault.reason))};
      case ControlFault::Kind::body_too_large:
        return {std::nullopt,
                error_answer(fault.id, fmt::format("the request body exceeds the limit of {} bytes",
                                                   body_limit))};
    }
    return {};
  }
  Incoming incoming;
  incoming.message = std::move(read->message);
  if (auto it = incoming.message.find("id"); it != incoming.message.end()) incoming.id = *it;
  if (const auto length = read->body_length) {
    if (*length >= kStreamedBodyFrom && text_member(incoming.message, "op") == "invoke") {
      incoming.streamed = *length;
    } else if (!read_body(fd, buffer, static_cast<size_t>(*length), incoming.body.emplace(),
                          stall)) {
      return {};
    }
  }
  return {std::move(incoming), std::nullopt};
}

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

Responder invoke_responder(LineWriter write, const Json& id, std::shared_ptr<AnswerDone> done) {
  auto sink = [write = std::move(write), id, done = std::move(done)](IpcAnswer answer) {
    std::string head = fmt::format("{{\"id\":{},", dump(id));
    switch (answer.kind) {
      case IpcAnswer::Kind::json:
        write(head + "\"ok\":true,\"value\":" + answer.json + "}\n", nullptr, nullptr);
        break;
      case IpcAnswer::Kind::raw:
        write(head + fmt::format("\"ok\":true,\"bodyLength\":{}}}\n", answer.raw.size()),
              &answer.raw, nullptr);
        break;
      case IpcAnswer::Kind::file:
        write(head + fmt::format("\"ok\":true,\"bodyLength\":{}}}\n", answer.file->size), nullptr,
              answer.file.get());
        break;
      case IpcAnswer::Kind::rejected:
        write(head + "\"ok\":false,\"error\":" + answer.json + "}\n", nullptr, nullptr);
        break;
    }
    if (done) done->run();
  };
  return Responder(std::move(sink), /*takes_files=*/true);
}

Headers headers_of(const Json& message) {
  Headers headers;
  auto it = message.find("headers");
  if (it == message.end()) return headers;
  if (it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_string()) headers.emplace_back(name, value.get<std::string>());
    }
  } else if (it->is_array()) {
    for (const auto& pair : *it) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }
  return headers;
}

InvokeRequest invoke_request(Incoming& incoming, std::shared_ptr<BodyStream> stream,
                             LineWriter write, std::shared_ptr<AnswerDone> done) {
  const Json& message = incoming.message;
  InvokeRequest request;
  request.cmd = text_member(message, "cmd");
  request.window = text_member(message, "window");
  request.webview = message.contains("webview") ? text_member(message, "webview") : request.window;
  if (stream) {
    request.payload = RawPayload{{}, std::move(stream)};
  } else if (incoming.body) {
    request.payload = RawPayload{std::move(*incoming.body), nullptr};
  } else if (auto it = message.find("args"); it != message.end()) {
    request.payload = JsonPayload{dump(*it)};
  } else {
    request.payload = JsonPayload{"{}"};
  }
  request.headers = headers_of(message);
  request.responder = invoke_responder(std::move(write), incoming.id, std::move(done));
  return request;
}

// The ops that act on one window, after the window was found.
std::expected<void, std::string> window_op(const App& app, const std::string& op,
                                           const std::string& label, const Json& message) {
  if (op == "close") app.user_close(label);
  if (op == "focus") app.user_focus(label);
  if (op == "minimize") app.user_minimize(label);
  if (op == "resize")
    app.user_resize(label, message.value("width", 0.0), message.value("height", 0.0));
  if (op == "move") app.user_move(label, message.value("x", 0), message.value("y", 0));
  if (op == "fullscreen") app.user_fullscreen(label, message.value("on", true));
  if (op == "navigate") {
    std::string webview = message.contains("webview") ? text_member(message, "webview") : label;
    return app.user_navigate(webview, text_member(message, "url"));
  }
  if (op == "createWebview") return app.create_webview(label, text_member(message, "label"));
  return {};
}

bool is_window_op(std::string_view op) {
  for (std::string_view known : {"close", "focus", "minimize", "resize", "move", "fullscreen",
                                 "navigate", "createWebview"}) {
    if (op == known) return true;
  }
  return false;
}

// The answer of an op other than "invoke", with the body that follows it, if any.
struct OpAnswer {
  Json answer;
  std::optional<std::vector<uint8_t>> body;
};

OpAnswer answer_op(const App& app, const std::string& op, const Json& message, const Json& id) {
  if (is_window_op(op)) {
    std::string label = text_member(message, "window");
    if (!app.get_window(label))
      return {error_answer(id, fmt::format("window not found: {}", label)), {}};
    auto done = window_op(app, op, label, message);
    return {done ? ok_answer(id) : error_answer(id, done.error()), {}};
  }
  if (op == "windows") {
    Json list = Json::array();
    for (const auto& window : app.window_records()) {
      list.push_back(window_json(window, app.webview(window.label)));
    }
    Json answer = ok_answer(id);
    answer["windows"] = std::move(list);
    return {std::move(answer), {}};
  }
  if (op == "quit") {
    app.request_exit(0);
    return {ok_answer(id), {}};
  }
  if (op == "menu") {
    std::string item = text_member(message, "item");
    auto menu = app.menu();
    const MenuItem* found = menu ? menu->find(item) : nullptr;
    if (found == nullptr || found->kind != MenuItem::Kind::custom) {
      return {error_answer(id, fmt::format("no menu item `{}`", item)), {}};
    }
    app.user_menu(item);
    return {ok_answer(id), {}};
  }
  if (op == "menuModel") {
    auto menu = app.menu();
    Json answer = ok_answer(id);
    answer["menu"] = menu ? menu->to_json() : Json();
    return {std::move(answer), {}};
  }
  if (op == "pick") {
    app.user_pick(text_member(message, "path"));
    return {ok_answer(id), {}};
  }
  if (op == "asset") {
    auto bytes = app.asset(text_member(message, "path"));
    if (!bytes) return {error_answer(id, "asset not found"), {}};
    Json answer = ok_answer(id);
    answer["bodyLength"] = bytes->size();
    return {std::move(answer), std::move(*bytes)};
  }
  return {error_answer(id, fmt::format("unknown op `{}`", op)), {}};
}

}  // namespace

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
        app->invoke(invoke_request(incoming, nullptr, write_later, nullptr));
        continue;
      }
      bool body_taken = true;
      const bool answered = wait_for_answer(client, [&](std::function<void()> answered_now) {
        auto done = std::make_shared<AnswerDone>(std::move(answered_now));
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
  std::lock_guard lock(mutex_);
  if (!stopped_) {
    clients_.remove(client);
    client->thread.detach();
  }
}

}  // namespace plotvane::shell
