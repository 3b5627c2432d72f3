#include "plotvane/shell/control_channel.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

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
  std::mutex write_mutex;
  std::thread thread;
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

// One request as read from the socket: the message, its id and its body, if it has one.
struct Incoming {
  Json message;
  Json id;
  std::optional<std::vector<uint8_t>> body;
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

// The `size` bytes after the line: first those already buffered, then the socket's.
bool read_body(int fd, std::string& buffer, size_t size, std::vector<uint8_t>& body) {
  body.reserve(size);
  prefer_huge_pages(body.data(), size);
  const size_t from_buffer = std::min(size, buffer.size());
  body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from_buffer));
  buffer.erase(0, from_buffer);
  while (body.size() < size) {
    const size_t filled = body.size();
    const size_t block = std::min(kBodyBlock, size - filled);
    body.resize(filled + block);
    if (!read_exact(fd, body.data() + filled, block)) return false;
  }
  return true;
}

}  // namespace

std::expected<ControlMessage, ControlFault> read_control_message(int fd, std::string& buffer,
                                                                 uint64_t body_limit,
                                                                 size_t line_limit) {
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
  ControlMessage read{std::move(*parsed), std::nullopt};
  auto it = read.message.find("bodyLength");
  if (it == read.message.end()) return read;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > body_limit) {
    auto id = read.message.find("id");
    return std::unexpected(ControlFault{
        ControlFault::Kind::body_too_large, id != read.message.end() ? *id : Json(), {}});
  }
  if (!read_body(fd, buffer, it->get<size_t>(), read.body.emplace()))
    return std::unexpected(ControlFault{ControlFault::Kind::closed, {}, {}});
  return read;
}

namespace {

ReadResult read_request(int fd, std::string& buffer, uint64_t body_limit) {
  auto read = read_control_message(fd, buffer, body_limit);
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
  incoming.body = std::move(read->body);
  return {std::move(incoming), std::nullopt};
}

// Writes whole lines (and a body after one: bytes or a file's) to one connection, from
// any thread.
using LineWriter = std::function<void(std::string_view line, const std::vector<uint8_t>* body,
                                      const FileBody* file)>;

Responder invoke_responder(LineWriter write, const Json& id) {
  auto sink = [write = std::move(write), id](IpcAnswer answer) {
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

InvokeRequest invoke_request(Incoming& incoming, LineWriter write) {
  const Json& message = incoming.message;
  InvokeRequest request;
  request.cmd = text_member(message, "cmd");
  request.window = text_member(message, "window");
  request.webview = message.contains("webview") ? text_member(message, "webview") : request.window;
  if (incoming.body) {
    request.payload = RawPayload{std::move(*incoming.body)};
  } else if (auto it = message.find("args"); it != message.end()) {
    request.payload = JsonPayload{dump(*it)};
  } else {
    request.payload = JsonPayload{"{}"};
  }
  request.headers = headers_of(message);
  request.responder = invoke_responder(std::move(write), incoming.id);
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
  std::optional<uint64_t> body_limit;
  if (auto app = app_.lock()) body_limit = app->context().max_raw_body;
  while (body_limit) {
    ReadResult read = read_request(client->fd.get(), buffer, *body_limit);
    if (!read.request) {
      if (read.refusal) client->write(dump(*read.refusal) + "\n");
      break;
    }
    auto app = app_.lock();
    if (!app) break;
    Incoming& incoming = *read.request;
    std::string op = text_member(incoming.message, "op");
    if (op == "invoke") {
      app->invoke(invoke_request(incoming, write_later));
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
