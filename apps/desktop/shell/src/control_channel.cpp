#include "plotvane/shell/control_channel.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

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

ControlChannel::ControlChannel(App app, HeadlessBackend& backend)
    : app_(std::move(app)), backend_(backend) {}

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

}  // namespace

void ControlChannel::serve(std::shared_ptr<Client> client) {
  std::weak_ptr<Client> weak = client;
  std::string buffer, line;
  const uint64_t body_limit = app_.context().max_raw_body;
  for (;;) {
    LineStatus status = read_line(client->fd.get(), buffer, line, kControlLineLimit);
    if (status != LineStatus::ok) {
      if (status == LineStatus::too_long) {
        client->write(dump(error_answer(nullptr, "message too long")) + "\n");
      }
      break;
    }
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
      client->write(dump(error_answer(nullptr, "malformed message")) + "\n");
      break;
    }
    Json id = message.contains("id") ? message["id"] : Json();
    std::optional<std::vector<uint8_t>> body;
    if (auto it = message.find("bodyLength"); it != message.end()) {
      if (!it->is_number_unsigned() || it->get<uint64_t>() > body_limit) {
        client->write(
            dump(error_answer(
                id, fmt::format("the request body exceeds the limit of {} bytes", body_limit))) +
            "\n");
        break;
      }
      size_t size = it->get<size_t>();
      body.emplace();
      size_t from_buffer = std::min(size, buffer.size());
      body->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(from_buffer));
      buffer.erase(0, from_buffer);
      body->resize(size);
      if (!read_exact(client->fd.get(), body->data() + from_buffer, size - from_buffer)) break;
    }
    std::string op = text_member(message, "op");
    auto reply = [&](const Json& answer) { client->write(dump(answer) + "\n"); };
    auto need_window = [&]() -> std::optional<std::string> {
      std::string label = text_member(message, "window");
      if (!app_.get_window(label)) {
        reply(error_answer(id, fmt::format("window not found: {}", label)));
        return std::nullopt;
      }
      return label;
    };

    if (op == "invoke") {
      InvokeRequest request;
      request.cmd = text_member(message, "cmd");
      request.window = text_member(message, "window");
      request.webview =
          message.contains("webview") ? text_member(message, "webview") : request.window;
      if (body) {
        request.payload = RawPayload{std::move(*body)};
      } else if (auto it = message.find("args"); it != message.end()) {
        request.payload = JsonPayload{dump(*it)};
      } else {
        request.payload = JsonPayload{"{}"};
      }
      if (auto it = message.find("headers"); it != message.end()) {
        if (it->is_object()) {
          for (const auto& [name, value] : it->items()) {
            if (value.is_string()) request.headers.emplace_back(name, value.get<std::string>());
          }
        } else if (it->is_array()) {
          for (const auto& pair : *it) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
              request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
            }
          }
        }
      }
      request.responder = Responder([weak, id](IpcAnswer answer) {
        auto target = weak.lock();
        if (!target) return;
        std::string head = fmt::format("{{\"id\":{},", dump(id));
        switch (answer.kind) {
          case IpcAnswer::Kind::json:
            target->write(head + "\"ok\":true,\"value\":" + answer.json + "}\n");
            break;
          case IpcAnswer::Kind::raw:
            target->write(
                head + fmt::format("\"ok\":true,\"bodyLength\":{}}}\n", answer.raw.size()),
                &answer.raw);
            break;
          case IpcAnswer::Kind::rejected:
            target->write(head + "\"ok\":false,\"error\":" + answer.json + "}\n");
            break;
        }
      });
      app_.invoke(std::move(request));
    } else if (op == "windows") {
      Json list = Json::array();
      for (const auto& window : app_.window_records()) {
        list.push_back(window_json(window, app_.webview(window.label)));
      }
      Json answer = ok_answer(id);
      answer["windows"] = std::move(list);
      reply(answer);
    } else if (op == "close" || op == "focus" || op == "minimize") {
      auto label = need_window();
      if (!label) continue;
      if (op == "close") app_.user_close(*label);
      if (op == "focus") app_.user_focus(*label);
      if (op == "minimize") app_.user_minimize(*label);
      reply(ok_answer(id));
    } else if (op == "resize") {
      auto label = need_window();
      if (!label) continue;
      app_.user_resize(*label, message.value("width", 0.0), message.value("height", 0.0));
      reply(ok_answer(id));
    } else if (op == "move") {
      auto label = need_window();
      if (!label) continue;
      app_.user_move(*label, message.value("x", 0), message.value("y", 0));
      reply(ok_answer(id));
    } else if (op == "fullscreen") {
      auto label = need_window();
      if (!label) continue;
      app_.user_fullscreen(*label, message.value("on", true));
      reply(ok_answer(id));
    } else if (op == "quit") {
      app_.request_exit(0);
      reply(ok_answer(id));
    } else if (op == "menu") {
      std::string item = text_member(message, "item");
      auto menu = app_.menu();
      const MenuItem* found = menu ? menu->find(item) : nullptr;
      if (found == nullptr || found->kind != MenuItem::Kind::custom) {
        reply(error_answer(id, fmt::format("no menu item `{}`", item)));
        continue;
      }
      app_.user_menu(item);
      reply(ok_answer(id));
    } else if (op == "menuModel") {
      auto menu = app_.menu();
      Json answer = ok_answer(id);
      answer["menu"] = menu ? menu->to_json() : Json();
      reply(answer);
    } else if (op == "pick") {
      app_.user_pick(text_member(message, "path"));
      reply(ok_answer(id));
    } else if (op == "navigate") {
      auto label = need_window();
      if (!label) continue;
      std::string webview = message.contains("webview") ? text_member(message, "webview") : *label;
      auto done = app_.user_navigate(webview, text_member(message, "url"));
      reply(done ? ok_answer(id) : error_answer(id, done.error()));
    } else if (op == "createWebview") {
      auto label = need_window();
      if (!label) continue;
      auto done = app_.create_webview(*label, text_member(message, "label"));
      reply(done ? ok_answer(id) : error_answer(id, done.error()));
    } else if (op == "asset") {
      auto bytes = app_.asset(text_member(message, "path"));
      if (!bytes) {
        reply(error_answer(id, "asset not found"));
        continue;
      }
      client->write(
          fmt::format("{{\"id\":{},\"ok\":true,\"bodyLength\":{}}}\n", dump(id), bytes->size()),
          &*bytes);
    } else {
      reply(error_answer(id, fmt::format("unknown op `{}`", op)));
    }
  }
  ::shutdown(client->fd.get(), SHUT_RDWR);
  std::lock_guard lock(mutex_);
  if (!stopped_) {
    clients_.remove(client);
    client->thread.detach();
  }
}

}  // namespace plotvane::shell
