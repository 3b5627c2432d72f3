// The application core: window life cycle, close and exit requests, plugin and
// URL-opener calls, and the IPC thread that runs queued invocations.
#include "app_core.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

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
    // The thread's own reference to the core can be the last one, and then this runs on that very
    // thread, which cannot join itself.
    if (ipc_thread.get_id() == std::this_thread::get_id()) {
      ipc_thread.detach();
    } else {
      ipc_thread.join();
    }
  }
}

// The plugins are handed one shared event in the order they were added, so a `prevented` set by
// one is seen by those after it and by the caller. It does not end the round.
void AppCore::fire(RunEvent& event) {
  App app = handle();
  for (auto& plugin : plugins) plugin->on_event(app, event);
}

// Without a code, as when the last window goes, the loop stops with 0; a code of 3 stops it with
// 3. A plugin that prevents the event keeps the loop running.
void AppCore::handle_exit_request(std::optional<int> code) {
  RunEvent event = ExitRequested{code};
  fire(event);
  if (std::get<ExitRequested>(event).prevented) return;
  loop.stop(code.value_or(0));
}

// The handlers are copied under the lock and run after its release: `mutex` is not recursive, so a
// handler that reached a method locking it again would deadlock.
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

// The window's own handlers hear of the request first, but only the plugins' event is checked for
// `prevented`. destroy_window_now looks the label up again, so a window destroyed in the meantime
// is skipped.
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

// The window and its webviews leave the maps before anyone is told, so the handlers and plugins
// called here find the label gone, and a second call returns early.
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
  // notify_window can no longer find the record, so the handlers are called directly. Moving them
  // out first leaves none in the record the plugins get.
  auto handlers = std::move(record.handlers);
  for (const auto& handler : handlers) handler(WindowEvent{WindowEvent::Kind::destroyed});
  RunEvent event = WindowDestroyed{label, record};
  fire(event);
  if (last) handle_exit_request(std::nullopt);
}

// Keeps at most one window focused. With `main` focused, a call for `settings` tells `main` false,
// then `settings` true; a window that already has the focus gets no event.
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

Result<Window> AppCore::create_window_now(const WindowSpec& spec) {
  auto url = page_url(context.origin, spec.url);
  if (!url) return std::unexpected(url.error());
  WindowRecord window;
  window.label = spec.label;
  window.title = spec.title;
  // A size below the minimum is raised to it: a width of 300 with a minimum of 400 becomes 400.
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
    if (spec.label.empty()) return fail(ShellError::failed("a window needs a label"));
    // The window's one webview is stored under the same label, so the label must be free in both
    // maps.
    if (windows.contains(spec.label) || webviews.contains(spec.label)) {
      return fail(ShellError::failed(
          fmt::format("a window with the label `{}` already exists", spec.label)));
    }
  }
  App app = handle();
  // Plugins are told before the backend makes the window and before its label can be looked up. If
  // the backend fails, nothing has been stored.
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

// Admission comes first, judged by the caller's origin, window and webview. A refused command is
// answered as not allowed, whether or not it exists; an admitted one that is not run here, as not
// available.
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
  // A payload that is not JSON, a missing key, a value that is not a string and an empty string
  // all end in this one answer.
  if (url.empty()) {
    request.responder.reject(json_string(
        "invalid args `url` for command `open_url`: command open_url missing required key url"));
    return;
  }
  if (!scope.url_allowed(url)) {
    request.responder.reject(json_string(fmt::format("Not allowed to open url {}", url)));
    return;
  }
  // The task can outlive this call, so it takes copies of the responder, the opener and the URL.
  // It goes to the blocking pool because it waits for the opening program's exit status.
  Responder responder = request.responder;
  auto opener = url_opener;
  (void)blocking_pool->spawn([responder, opener, url]() mutable {
    Result<void> done;
    if (opener) {
      done = opener(url);
    } else if (auto status = platform::open_with_default_handler(url); !status) {
      done = fail(ShellError::io(status.error().message()));
    } else if (!status->success()) {
      done = fail(
          ShellError::failed(status->kind == platform::ExitStatus::Kind::exited
                                 ? fmt::format("xdg-open exited with status {}", status->code)
                                 : fmt::format("xdg-open was ended by signal {}", status->signal)));
    }
    if (done) {
      responder.resolve_json("null");
    } else {
      responder.reject(json_string(done.error().message()));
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
      // Tested before the queue is touched, so requests still waiting at the stop are dropped
      // without being run.
      if (ipc_stopped) return;
      request = std::move(ipc_queue.front());
      ipc_queue.pop_front();
    }
    // Copied up front, so that the answers below do not depend on what the handler leaves of the
    // request.
    std::string name = request.cmd;
    Responder responder = request.responder;
    bool handled = false;
    try {
      handled = invoke_handler && invoke_handler(app, request);
    } catch (const std::exception& e) {
      // Counts the failed call as answered; otherwise the check below would reject it a second
      // time.
      handled = true;
      responder.reject(json_string(task_failed_text(e.what())));
    }
    if (!handled) responder.reject(json_string(command_not_found_text(name)));
  }
}

// Only the first call does the work, even with several threads calling. Plugins and exit hooks run
// while the IPC thread and the backend are still up.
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
  // exec_self ends in execv or _Exit, and neither writes out stdio buffers, so text still held in
  // them would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
}

// The pointers lead into the strings of `args`, which must stay unchanged until execv, and the
// array must end in a null pointer. execv returns only if it failed.
void AppCore::exec_self() {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "restarting the application failed: %s\n", std::strerror(errno));
  std::_Exit(1);
}

}  // namespace plotvane::shell
