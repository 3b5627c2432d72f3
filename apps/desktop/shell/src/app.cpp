// The application handle: its parts, managed states, windows, events, menus, the
// invoke entry and the run loop.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "app_core.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/origin.h"

namespace plotvane::shell {

namespace {
// Serves the application through a light handle: App methods work on the shared core, so copies of
// an App see the same windows, menu and listeners. Records are read and changed under the core's
// mutex and handed out as copies, and the backend calls made directly here run on the main loop
// with that mutex released. A call from another thread posts its work to the loop, and waits for
// it only where a result or completion matters. Page commands pass through invoke, which either
// hands them to a plugin or queues them for the IPC thread. That thread is started by run, which
// also creates the configured windows and ends with the cleanup.
constexpr std::string_view kShellTarget = "shell";
}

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
  // The first value of a type stays: a second one for the same type is dropped and the call gives
  // false.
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

Plugin* App::plugin(std::string_view name) const {
  for (auto& plugin : core_->plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::optional<Window> App::get_window(const std::string& label) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->windows.contains(label)) return std::nullopt;
  // The handle carries only the core and the label, so it does not keep the window alive; the
  // window may be gone once the lock is released.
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
    // Only the copy loses its handlers; the live record keeps them.
    out.back().handlers.clear();
  }
  return out;
}

std::vector<WebviewRecord> App::webview_records() const {
  std::lock_guard lock(core_->mutex);
  std::vector<WebviewRecord> out;
  // The copied record still shares its resource table with the live webview, as the table is held
  // by shared_ptr.
  for (const auto& [label, record] : core_->webviews) out.push_back(record);
  return out;
}

std::optional<WebviewRecord> App::webview(const std::string& label) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->webviews.find(label);
  if (it == core_->webviews.end()) return std::nullopt;
  return it->second;
}

Result<Window> App::create_window(const WindowSpec& spec) const {
  auto core = core_;
  // The result is nested: an empty optional means the loop ended before the task ran, while a
  // failure inside it is the window creation's own error.
  auto made = core->loop.post_and_wait([core, spec] { return core->create_window_now(spec); });
  if (!made) return fail(loop_ended());
  return std::move(*made);
}

Result<void> App::create_webview(const std::string& window, const std::string& label) const {
  auto core = core_;
  auto made = core->loop.post_and_wait([core, window, label]() -> Result<void> {
    WebviewRecord webview;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(window);
      if (it == core->windows.end()) return fail(window_not_found(window));
      // Windows and webviews share one set of labels, so a webview cannot take the name of a
      // window either.
      if (core->webviews.contains(label) || core->windows.contains(label)) {
        return fail(
            ShellError::failed(fmt::format("a webview with the label `{}` already exists", label)));
      }
      webview.label = label;
      webview.window = window;
      // The new webview starts on the page of the webview labelled like its window. That entry
      // must exist, because at throws otherwise.
      webview.url = core->webviews.at(window).url;
    }
    // The backend is called without the lock, so the window is looked up again afterwards. The
    // webview is recorded only once the backend has made it, so a refusal leaves no record behind.
    if (auto r = core->backend->create_webview(webview); !r) return r;
    std::lock_guard lock(core->mutex);
    auto it = core->windows.find(window);
    if (it == core->windows.end()) return fail(window_not_found(window));
    it->second.webviews.push_back(label);
    core->webviews.emplace(label, webview);
    return {};
  });
  if (!made) return fail(loop_ended());
  return *made;
}

Result<void> App::emit_to(const std::string& label, const std::string& event,
                          const std::string& payload_json) const {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->webviews.contains(label)) {
      return fail(ShellError::not_found(fmt::format("no webview with the label `{}`", label)));
    }
  }
  auto core = core_;
  // The label is checked again at delivery, since the webview may go away while the task is
  // queued. Off the loop, success therefore means queued, not delivered.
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
  if (!core->loop.post(deliver)) return fail(loop_ended());
  return {};
}

Result<void> App::emit(const std::string& event, const std::string& payload_json) const {
  auto core = core_;
  auto deliver = [core, event, payload_json] {
    // Labels and listeners are copied under the lock and called after it is released, so a
    // listener may itself call listen, unlisten or emit. One removed during a delivery still gets
    // that event.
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
  if (!core->loop.post(deliver)) return fail(loop_ended());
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
  // Posted even when called on the loop, so the request is handled after the current task and the
  // caller carries on first.
  core->loop.post([core, code] { core->handle_exit_request(code); });
}

void App::restart() const {
  auto core = core_;
  if (!core->loop.on_loop_thread()) {
    // Set before the post, so that run finds the flag once the loop has ended and replaces the
    // process after its cleanup.
    core->restart_requested = true;
    if (core->loop.post([core] { core->handle_exit_request(2147483647); })) {
      // This call must not return to its caller. pause comes back after a handled signal, hence
      // the endless loop.
      for (;;) ::pause();  // the main thread replaces the process
    }
  }
  // Reached on the loop thread itself, or when the loop has already ended and took no task; no one
  // else would do the restart then.
  core->exit_cleanup();
  core->exec_self();
}

void App::set_menu(const Menu& menu) const {
  {
    std::lock_guard lock(core_->mutex);
    core_->menu = menu;
  }
  auto core = core_;
  // Waits until the backend has the menu, unlike set_menu_item_text, which only posts the change.
  core->loop.post_and_wait([core, menu] { core->backend->set_menu(menu); });
}

std::optional<Menu> App::menu() const {
  std::lock_guard lock(core_->mutex);
  return core_->menu;
}

Result<void> App::set_menu_item_text(const std::string& id, const std::string& text) const {
  std::optional<Menu> updated;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->menu) return fail(ShellError::failed("no menu is installed"));
    MenuItem* item = core_->menu->find(id);
    if (item == nullptr) return fail(ShellError::not_found(fmt::format("no menu item `{}`", id)));
    if (item->kind != MenuItem::Kind::custom) {
      return fail(ShellError::failed(fmt::format("menu item `{}` takes no text", id)));
    }
    item->label = text;
    // The item pointer is valid only under the lock, so the whole changed menu is copied for the
    // backend to use later.
    updated = core_->menu;
  }
  auto core = core_;
  core->loop.post([core, menu = std::move(*updated)] { core->backend->set_menu(menu); });
  return {};
}

void App::on_menu_event(MenuEventHandler handler) const {
  std::lock_guard lock(core_->mutex);
  // There is one handler; a later call replaces it.
  core_->menu_handler = std::move(handler);
}

void App::invoke(InvokeRequest request) const {
  std::optional<WebviewRecord> caller = webview(request.webview);
  if (!caller) {
    request.responder.reject(json_string(fmt::format("webview not found: {}", request.webview)));
    return;
  }
  // Plugin commands branch off here with the caller's record; the origin and size checks below
  // apply to the other commands.
  if (request.cmd.starts_with(kPluginPrefix)) {
    core_->invoke_plugin(std::move(request), *caller);
    return;
  }
  // Judged on the page address in the webview's record, not on anything the request says about
  // itself.
  if (!is_same_origin(caller->url, core_->context.origin)) {
    log_warn(kShellTarget, "refused an IPC call from the origin {}", origin_of(caller->url));
    request.responder.reject(
        json_string(fmt::format("IPC is not allowed from the origin {}", origin_of(caller->url))));
    return;
  }
  // A streamed body counts by its stream's size, else by its bytes. The limit itself is allowed:
  // with a limit of 10, a body of 10 bytes passes and 11 is refused.
  if (auto* raw = std::get_if<RawPayload>(&request.payload);
      raw != nullptr &&
      (raw->stream ? raw->stream->size() : raw->bytes.size()) > core_->context.max_raw_body) {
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
  // Queued before the loop starts. The order is windows, Ready event, setup hook, then the
  // backend's started call, so the hook finds the configured windows made. The first failure stops
  // the loop and skips the rest: if the second of three windows fails, the third is not made and
  // Ready is not fired.
  core->loop.post([core, setup_error] {
    for (const auto& spec : core->context.windows) {
      if (auto made = core->create_window_now(spec); !made) {
        *setup_error = made.error().message();
        core->loop.stop(101);
        return;
      }
    }
    RunEvent ready = Ready{};
    core->fire(ready);
    if (core->setup) {
      App app = core->handle();
      if (auto done = core->setup(app); !done) {
        *setup_error = done.error().message();
        core->loop.stop(101);
        return;
      }
    }
    App app = core->handle();
    core->backend->started(app);
  });
  int code = core->backend->run_loop(core->loop);
  // Cleanup comes before all three ways out: the setup error, the restart and the plain exit code.
  core->exit_cleanup();
  if (*setup_error) {
    log_error(kShellTarget, "setting up the application failed: {}", **setup_error);
    std::fprintf(stderr,
                 "error while running the application: setting up the application failed: %s\n",
                 (*setup_error)->c_str());
    std::fflush(stderr);
    return 101;
  }
  // Comes after the error check, so a failed setup ends with 101 even if a restart was requested.
  if (core->restart_requested) core->exec_self();
  return code;
}

}  // namespace plotvane::shell
