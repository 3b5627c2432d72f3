#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app_core.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/launcher.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/origin.h"

namespace plotvane::shell {

namespace {
constexpr std::string_view kShellTarget = "shell";
}

AppCore::~AppCore() {
  {
    std::lock_guard lock(ipc_mutex);
    ipc_stopped = true;
  }
  ipc_cv.notify_all();
  if (ipc_thread.joinable()) {
    if (ipc_thread.get_id() == std::this_thread::get_id()) {
      ipc_thread.detach();
    } else {
      ipc_thread.join();
    }
  }
}

void AppCore::fire(RunEvent& event) {
  App app = handle();
  for (auto& plugin : plugins) plugin->on_event(app, event);
}

void AppCore::handle_exit_request(std::optional<int> code) {
  RunEvent event = ExitRequested{code};
  fire(event);
  if (std::get<ExitRequested>(event).prevented) return;
  loop.stop(code.value_or(0));
}

void AppCore::notify_window(const std::string& label, const WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    handlers = it->second.handlers;
  }
  for (const auto& handler : handlers) handler(event);
}

void AppCore::handle_close_request(const std::string& label) {
  {
    std::lock_guard lock(mutex);
    if (!windows.contains(label)) return;
  }
  notify_window(label, WindowEvent{WindowEvent::Kind::close_requested});
  RunEvent event = CloseRequested{label};
  fire(event);
  if (std::get<CloseRequested>(event).prevented) return;
  destroy_window_now(label);
}

void AppCore::destroy_window_now(const std::string& label) {
  WindowRecord record;
  std::vector<std::shared_ptr<ResourceTable>> tables;
  bool last;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    record = std::move(it->second);
    windows.erase(it);
    for (const auto& webview : record.webviews) {
      auto wv = webviews.find(webview);
      if (wv != webviews.end()) {
        tables.push_back(wv->second.resources);
        webviews.erase(wv);
      }
    }
    last = windows.empty();
  }
  backend->destroy_window(label);
  for (auto& table : tables) table->close_all();
  auto handlers = std::move(record.handlers);
  for (const auto& handler : handlers) handler(WindowEvent{WindowEvent::Kind::destroyed});
  RunEvent event = WindowDestroyed{label, record};
  fire(event);
  if (last) handle_exit_request(std::nullopt);
}

void AppCore::focus_window(const std::string& label) {
  std::string previous;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end() || it->second.focused) return;
    for (auto& [name, window] : windows) {
      if (window.focused) previous = name;
      window.focused = false;
    }
    it->second.focused = true;
    it->second.minimized = false;
  }
  if (!previous.empty()) notify_window(previous, WindowEvent{WindowEvent::Kind::focused, false});
  notify_window(label, WindowEvent{WindowEvent::Kind::focused, true});
}

std::expected<Window, std::string> AppCore::create_window_now(const WindowSpec& spec) {
  auto url = page_url(context.origin, spec.url);
  if (!url) return std::unexpected(url.error());
  WindowRecord window;
  window.label = spec.label;
  window.title = spec.title;
  window.width = std::max(spec.width, spec.min_width);
  window.height = std::max(spec.height, spec.min_height);
  window.min_width = spec.min_width;
  window.min_height = spec.min_height;
  window.fullscreen = spec.fullscreen;
  window.visible = spec.visible;
  window.decorations = spec.decorations;
  window.webviews = {spec.label};
  WebviewRecord webview;
  webview.label = spec.label;
  webview.window = spec.label;
  webview.url = *url;
  {
    std::lock_guard lock(mutex);
    if (spec.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (windows.contains(spec.label) || webviews.contains(spec.label)) {
      return std::unexpected(
          fmt::format("a window with the label `{}` already exists", spec.label));
    }
  }
  App app = handle();
  for (auto& plugin : plugins) plugin->on_window_created(app, window);
  if (auto made = backend->create_window(window, webview); !made)
    return std::unexpected(made.error());
  bool focus = spec.focus && window.visible;
  {
    std::lock_guard lock(mutex);
    windows.emplace(spec.label, window);
    webviews.emplace(spec.label, webview);
  }
  if (focus) focus_window(spec.label);
  return Window(shared_from_this(), spec.label);
}

void AppCore::invoke_plugin(InvokeRequest request, const WebviewRecord& caller) {
  Caller who;
  who.local = is_same_origin(caller.url, context.origin);
  if (!who.local) who.remote_url = caller.url;
  who.window = caller.window;
  who.webview = caller.label;
  auto scope = authority.admit(request.cmd, who);
  if (!scope) {
    if (!who.local) {
      log_warn(kShellTarget, "refused {} from the origin {}", request.cmd, origin_of(caller.url));
    }
    request.responder.reject(json_string(command_not_allowed_text(request.cmd)));
    return;
  }
  if (request.cmd == "plugin:opener|open_url") {
    open_url(std::move(request), *scope);
    return;
  }
  request.responder.reject(json_string(command_not_available_text(request.cmd)));
}

void AppCore::open_url(InvokeRequest request, const CallScope& scope) {
  std::string url;
  if (auto* json = std::get_if<JsonPayload>(&request.payload)) {
    auto args = platform::json::parse_outside(json->text);
    if (args && args->is_object() && args->contains("url") && (*args)["url"].is_string()) {
      url = (*args)["url"].get<std::string>();
    }
  }
  if (url.empty()) {
    request.responder.reject(json_string(
        "invalid args `url` for command `open_url`: command open_url missing required key url"));
    return;
  }
  if (!scope.url_allowed(url)) {
    request.responder.reject(json_string(fmt::format("Not allowed to open url {}", url)));
    return;
  }
  Responder responder = request.responder;
  auto opener = url_opener;
  (void)blocking_pool->spawn([responder, opener, url]() mutable {
    std::expected<void, std::string> done;
    if (opener) {
      done = opener(url);
    } else if (auto status = platform::open_with_default_handler(url); !status) {
      done = std::unexpected(status.error().message());
    } else if (!status->success()) {
      done = std::unexpected(status->kind == platform::ExitStatus::Kind::exited
                                 ? fmt::format("xdg-open exited with status {}", status->code)
                                 : fmt::format("xdg-open was ended by signal {}", status->signal));
    }
    if (done) {
      responder.resolve_json("null");
    } else {
      responder.reject(json_string(done.error()));
    }
  });
}

void AppCore::start_ipc_thread() {
  // The thread holds its own handle, so the core outlives it.
  ipc_thread = std::thread([self = shared_from_this()] { self->ipc_loop(); });
}

void AppCore::ipc_loop() {
  App app = handle();
  for (;;) {
    InvokeRequest request;
    {
      std::unique_lock lock(ipc_mutex);
      ipc_cv.wait(lock, [this] { return ipc_stopped || !ipc_queue.empty(); });
      if (ipc_stopped) return;
      request = std::move(ipc_queue.front());
      ipc_queue.pop_front();
    }
    std::string name = request.cmd;
    Responder responder = request.responder;
    bool handled = false;
    try {
      handled = invoke_handler && invoke_handler(app, request);
    } catch (const std::exception& e) {
      handled = true;
      responder.reject(json_string(task_failed_text(e.what())));
    }
    if (!handled) responder.reject(json_string(command_not_found_text(name)));
  }
}

void AppCore::exit_cleanup() {
  if (cleaned_up.exchange(true)) return;
  RunEvent event = Exiting{};
  fire(event);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex);
    hooks.swap(exit_hooks);
  }
  for (auto& hook : hooks) hook();
  {
    std::lock_guard lock(ipc_mutex);
    ipc_stopped = true;
    ipc_queue.clear();
  }
  ipc_cv.notify_all();
  backend->stopped();
  std::fflush(stdout);
  std::fflush(stderr);
}

void AppCore::exec_self() {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restarting the application failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

// App -------------------------------------------------------------------------

const Context& App::context() const {
  return core_->context;
}
const PathResolver& App::path() const {
  return core_->paths;
}
MainLoop& App::loop() const {
  return core_->loop;
}
WorkerPool& App::task_pool() const {
  return *core_->task_pool;
}
WorkerPool& App::blocking_pool() const {
  return *core_->blocking_pool;
}
FsScope& App::fs_scope() const {
  return core_->scope;
}
const PermissionAuthority& App::authority() const {
  return core_->authority;
}
Backend& App::backend() const {
  return *core_->backend;
}
const std::vector<std::string>& App::args() const {
  return core_->args;
}
const std::vector<std::string>& App::browser_switches() const {
  return core_->switches;
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(core_->state_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

std::vector<std::string_view> App::plugin_names() const {
  std::vector<std::string_view> names;
  for (auto& plugin : core_->plugins) names.push_back(plugin->name());
  return names;
}

bool App::has_plugin(std::string_view name) const {
  return plugin(name) != nullptr;
}

Plugin* App::plugin(std::string_view name) const {
  for (auto& plugin : core_->plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::optional<Window> App::get_window(const std::string& label) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->windows.contains(label)) return std::nullopt;
  return Window(core_, label);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Window> out;
  for (const auto& [label, record] : core_->windows) out.emplace_back(core_, label);
  return out;
}

std::vector<WindowRecord> App::window_records() const {
  std::lock_guard lock(core_->mutex);
  std::vector<WindowRecord> out;
  for (const auto& [label, record] : core_->windows) {
    out.push_back(record);
    out.back().handlers.clear();
  }
  return out;
}

std::vector<WebviewRecord> App::webview_records() const {
  std::lock_guard lock(core_->mutex);
  std::vector<WebviewRecord> out;
  for (const auto& [label, record] : core_->webviews) out.push_back(record);
  return out;
}

std::optional<WebviewRecord> App::webview(const std::string& label) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(label);
  if (it == core_->webviews.end()) return std::nullopt;
  return it->second;
}

std::expected<Window, std::string> App::create_window(const WindowSpec& spec) const {
  auto core = core_;
  auto made = core->loop.post_and_wait([core, spec] { return core->create_window_now(spec); });
  if (!made) return std::unexpected(loop_ended_text());
  return std::move(*made);
}

std::expected<void, std::string> App::create_webview(const std::string& window,
                                                     const std::string& label) const {
  auto core = core_;
  auto made = core->loop.post_and_wait([core, window, label]() -> std::expected<void, std::string> {
    WebviewRecord webview;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(window);
      if (it == core->windows.end()) return std::unexpected(window_not_found_text(window));
      if (core->webviews.contains(label) || core->windows.contains(label)) {
        return std::unexpected(fmt::format("a webview with the label `{}` already exists", label));
      }
      webview.label = label;
      webview.window = window;
      webview.url = core->webviews.at(window).url;
    }
    if (auto r = core->backend->create_webview(webview); !r) return r;
    std::lock_guard lock(core->mutex);
    auto it = core->windows.find(window);
    if (it == core->windows.end()) return std::unexpected(window_not_found_text(window));
    it->second.webviews.push_back(label);
    core->webviews.emplace(label, webview);
    return {};
  });
  if (!made) return std::unexpected(loop_ended_text());
  return *made;
}

std::expected<void, std::string> App::emit_to(const std::string& label, const std::string& event,
                                              const std::string& payload_json) const {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->webviews.contains(label)) {
      return std::unexpected(fmt::format("no webview with the label `{}`", label));
    }
  }
  auto core = core_;
  auto deliver = [core, label, event, payload_json] {
    bool present;
    {
      std::lock_guard lock(core->mutex);
      present = core->webviews.contains(label);
    }
    if (present) core->backend->deliver_event(label, event, payload_json);
  };
  if (core->loop.on_loop_thread()) {
    deliver();
    return {};
  }
  if (!core->loop.post(deliver)) return std::unexpected(loop_ended_text());
  return {};
}

std::expected<void, std::string> App::emit(const std::string& event,
                                           const std::string& payload_json) const {
  auto core = core_;
  auto deliver = [core, event, payload_json] {
    std::vector<std::string> labels;
    std::vector<EventListener> listeners;
    {
      std::lock_guard lock(core->mutex);
      for (const auto& [label, record] : core->webviews) labels.push_back(label);
      for (const auto& [id, name, listener] : core->listeners) {
        if (name == event) listeners.push_back(listener);
      }
    }
    for (const auto& label : labels) core->backend->deliver_event(label, event, payload_json);
    for (const auto& listener : listeners) listener(payload_json);
  };
  if (core->loop.on_loop_thread()) {
    deliver();
    return {};
  }
  if (!core->loop.post(deliver)) return std::unexpected(loop_ended_text());
  return {};
}

int App::listen(const std::string& event, EventListener listener) const {
  std::lock_guard lock(core_->mutex);
  int id = core_->next_listener++;
  core_->listeners.emplace_back(id, event, std::move(listener));
  return id;
}

void App::unlisten(int id) const {
  std::lock_guard lock(core_->mutex);
  std::erase_if(core_->listeners, [id](const auto& entry) { return std::get<0>(entry) == id; });
}

void App::request_exit(std::optional<int> code) const {
  auto core = core_;
  core->loop.post([core, code] { core->handle_exit_request(code); });
}

void App::restart() const {
  auto core = core_;
  if (!core->loop.on_loop_thread()) {
    core->restart_requested = true;
    if (core->loop.post([core] { core->handle_exit_request(2147483647); })) {
      for (;;) ::pause();  // the main thread replaces the process
    }
  }
  core->exit_cleanup();
  core->exec_self();
}

void App::set_menu(Menu menu) const {
  {
    std::lock_guard lock(core_->mutex);
    core_->menu = menu;
  }
  auto core = core_;
  core->loop.post_and_wait([core, menu] { core->backend->set_menu(menu); });
}

std::optional<Menu> App::menu() const {
  std::lock_guard lock(core_->mutex);
  return core_->menu;
}

std::expected<void, std::string> App::set_menu_item_text(const std::string& id,
                                                         const std::string& text) const {
  std::optional<Menu> updated;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->menu) return std::unexpected(std::string("no menu is installed"));
    MenuItem* item = core_->menu->find(id);
    if (item == nullptr) return std::unexpected(fmt::format("no menu item `{}`", id));
    if (item->kind != MenuItem::Kind::custom) {
      return std::unexpected(fmt::format("menu item `{}` takes no text", id));
    }
    item->label = text;
    updated = core_->menu;
  }
  auto core = core_;
  core->loop.post([core, menu = std::move(*updated)] { core->backend->set_menu(menu); });
  return {};
}

void App::on_menu_event(MenuEventHandler handler) const {
  std::lock_guard lock(core_->mutex);
  core_->menu_handler = std::move(handler);
}

void App::invoke(InvokeRequest request) const {
  std::optional<WebviewRecord> caller = webview(request.webview);
  if (!caller) {
    request.responder.reject(json_string(fmt::format("webview not found: {}", request.webview)));
    return;
  }
  if (request.cmd.starts_with(kPluginPrefix)) {
    core_->invoke_plugin(std::move(request), *caller);
    return;
  }
  if (!is_same_origin(caller->url, core_->context.origin)) {
    log_warn(kShellTarget, "refused an IPC call from the origin {}", origin_of(caller->url));
    request.responder.reject(
        json_string(fmt::format("IPC is not allowed from the origin {}", origin_of(caller->url))));
    return;
  }
  if (auto* raw = std::get_if<RawPayload>(&request.payload);
      raw != nullptr && raw->bytes.size() > core_->context.max_raw_body) {
    request.responder.reject(json_string(fmt::format(
        "the request body exceeds the limit of {} bytes", core_->context.max_raw_body)));
    return;
  }
  request.window = caller->window;
  {
    std::lock_guard lock(core_->ipc_mutex);
    if (core_->ipc_stopped) return;
    core_->ipc_queue.push_back(std::move(request));
  }
  core_->ipc_cv.notify_one();
}

void App::user_close(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] { core->handle_close_request(label); });
}

void App::user_focus(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] { core->focus_window(label); });
}

void App::user_resize(const std::string& label, double width, double height) const {
  auto core = core_;
  core->loop.post_and_wait([core, label, width, height] {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      it->second.width = std::max(width, it->second.min_width);
      it->second.height = std::max(height, it->second.min_height);
    }
    core->notify_window(label, WindowEvent{WindowEvent::Kind::resized});
  });
}

void App::user_move(const std::string& label, int x, int y) const {
  auto core = core_;
  core->loop.post_and_wait([core, label, x, y] {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      it->second.x = x;
      it->second.y = y;
    }
    core->notify_window(label, WindowEvent{WindowEvent::Kind::moved});
  });
}

void App::user_fullscreen(const std::string& label, bool on) const {
  if (auto window = get_window(label)) (void)window->set_fullscreen(on);
}

void App::user_minimize(const std::string& label) const {
  auto core = core_;
  core->loop.post_and_wait([core, label] {
    bool was_focused = false;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(label);
      if (it == core->windows.end()) return;
      it->second.minimized = true;
      was_focused = it->second.focused;
      it->second.focused = false;
    }
    (void)core->backend->set_minimized(label, true);
    if (was_focused) core->notify_window(label, WindowEvent{WindowEvent::Kind::focused, false});
  });
}

void App::user_menu(const std::string& id) const {
  auto core = core_;
  core->loop.post_and_wait([core, id] {
    MenuEventHandler handler;
    {
      std::lock_guard lock(core->mutex);
      handler = core->menu_handler;
    }
    App app = core->handle();
    if (handler) handler(app, id);
  });
}

void App::user_pick(const std::string& path) const {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    core_->scope.allow_folder(path);
  } else {
    core_->scope.allow_file(path);
  }
}

std::expected<void, std::string> App::user_navigate(const std::string& webview,
                                                    const std::string& url) const {
  auto core = core_;
  auto done = core->loop.post_and_wait([core, webview, url]() -> std::expected<void, std::string> {
    {
      std::lock_guard lock(core->mutex);
      auto it = core->webviews.find(webview);
      if (it == core->webviews.end()) return std::unexpected(window_not_found_text(webview));
      it->second.url = url;
    }
    return core->backend->navigate(webview, url);
  });
  if (!done) return std::unexpected(loop_ended_text());
  return *done;
}

void App::page_committed(const std::string& webview, const std::string& url) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(webview);
  if (it != core_->webviews.end()) it->second.url = url;
}

std::optional<std::vector<uint8_t>> App::asset(const std::string& path) const {
  if (!core_->context.assets) return std::nullopt;
  return core_->context.assets(path);
}

void App::on_exit_cleanup(std::function<void()> hook) const {
  std::lock_guard lock(core_->mutex);
  core_->exit_hooks.push_back(std::move(hook));
}

int App::run() const {
  auto core = core_;
  auto setup_error = std::make_shared<std::optional<std::string>>();
  core->start_ipc_thread();
  core->loop.post([core, setup_error] {
    for (const auto& spec : core->context.windows) {
      if (auto made = core->create_window_now(spec); !made) {
        *setup_error = made.error();
        core->loop.stop(101);
        return;
      }
    }
    RunEvent ready = Ready{};
    core->fire(ready);
    if (core->setup) {
      App app = core->handle();
      if (auto done = core->setup(app); !done) {
        *setup_error = done.error();
        core->loop.stop(101);
        return;
      }
    }
    App app = core->handle();
    core->backend->started(app);
  });
  int code = core->backend->run_loop(core->loop);
  core->exit_cleanup();
  if (*setup_error) {
    log_error(kShellTarget, "setting up the application failed: {}", **setup_error);
    std::fprintf(stderr,
                 "error while running the application: setting up the application failed: %s\n",
                 (*setup_error)->c_str());
    std::fflush(stderr);
    return 101;
  }
  if (core->restart_requested) core->exec_self();
  return code;
}

// Builder ---------------------------------------------------------------------

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::browser_switch(std::string name) {
  switches_.push_back(std::move(name));
  return *this;
}
Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}
Builder& Builder::args(std::vector<std::string> args) {
  args_ = std::move(args);
  return *this;
}
Builder& Builder::url_opener(UrlOpener opener) {
  url_opener_ = std::move(opener);
  return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
  auto core = std::make_shared<AppCore>(std::move(context));
  // A command task that waits (for a job, an upload, the blocking pool) keeps its thread,
  // so the pool grows past its four rather than let waiting tasks hold back the next
  // command: a job is registered, and a cheap command answered, at once.
  core->task_pool = std::make_unique<WorkerPool>("tasks", 4, 508);
  core->blocking_pool = std::make_unique<WorkerPool>("blocking", 0, 512);
  core->backend = backend_ ? std::move(backend_) : std::make_unique<HeadlessBackend>();
  core->args = std::move(args_);
  core->switches = std::move(switches_);
  core->invoke_handler = std::move(invoke_handler_);
  core->setup = std::move(setup_);
  core->url_opener = std::move(url_opener_);
  if (core->context.build_runtime_authority) {
    core->authority = core->context.build_runtime_authority();
  }
  if (auto fs = core->authority.capabilities().plugin_scopes.find("fs");
      fs != core->authority.capabilities().plugin_scopes.end()) {
    const PathResolver& paths = core->paths;
    core->scope.seed(fs->second, [&paths](std::string_view name) -> std::optional<std::filesystem::path> {
      std::expected<std::filesystem::path, std::string> folder = std::unexpected(std::string());
      if (name == "APPCONFIG" || name == "APPDATA") folder = paths.app_data_dir();
      else if (name == "APPLOCALDATA") folder = paths.app_local_data_dir();
      else if (name == "APPCACHE") folder = paths.app_cache_dir();
      else if (name == "APPLOG") folder = paths.app_log_dir();
      else if (name == "TEMP") folder = paths.temp_dir();
      if (!folder) return std::nullopt;
      return *folder;
    });
  }
  for (auto& [type, value] : states_) core->states.emplace(type, std::move(value));
  core->plugins = std::move(plugins_);
  App app = core->handle();
  core->backend->attach(app);
  for (auto& plugin : core->plugins) {
    if (auto done = plugin->setup(app); !done) {
      return std::unexpected(
          fmt::format("plugin {} failed to initialise: {}", plugin->name(), done.error()));
    }
  }
  return app;
}

}  // namespace plotvane::shell
