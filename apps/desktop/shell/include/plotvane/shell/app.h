// The application handle, its builder and plugins. The handle is cheap to copy and
// safe to use from any thread; window work is carried out on the main loop.
//
// Threads: the main loop runs run events, window events and the set-up hook; one IPC
// thread delivers page calls to the invoke handler (never the main loop, so a handler
// that waits for a lock freezes no window); a task pool runs command tasks and a
// growing blocking pool runs work that waits.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "plotvane/shell/backend.h"
#include "plotvane/shell/context.h"
#include "plotvane/shell/fs_scope.h"
#include "plotvane/shell/ipc.h"
#include "plotvane/shell/main_loop.h"
#include "plotvane/shell/menu.h"
#include "plotvane/shell/paths.h"
#include "plotvane/shell/pools.h"
#include "plotvane/shell/run_event.h"
#include "plotvane/shell/shell_error.h"
#include "plotvane/shell/window.h"

namespace plotvane::shell {

class App;
struct AppCore;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs while the app is built, in registration order; an error fails the build.
  virtual Result<void> setup(App& app) {
    (void)app;
    return {};
  }
  virtual void on_event(App& app, RunEvent& event) {
    (void)app;
    (void)event;
  }
  // Before a window is handed to the backend; may adjust its record.
  virtual void on_window_created(App& app, WindowRecord& window) {
    (void)app;
    (void)window;
  }
};

// Returns true when it took the call (and then owns its answer).
using InvokeHandler = std::function<bool(App& app, InvokeRequest& request)>;
using SetupHook = std::function<Result<void>(App& app)>;
using MenuEventHandler = std::function<void(App& app, const std::string& id)>;
using EventListener = std::function<void(const std::string& payload_json)>;

// A window and the webview of the same label.
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App app() const;

  Result<bool> is_fullscreen() const;
  Result<void> set_fullscreen(bool on) const;
  Result<bool> is_focused() const;
  Result<void> set_focus() const;
  Result<void> unminimize() const;
  Result<bool> is_devtools_open() const;
  Result<void> open_devtools() const;
  Result<void> close_devtools() const;
  Result<void> eval(const std::string& script) const;
  // Destroys without a close request.
  Result<void> destroy() const;
  // Adds a handler of this window's events (run on the main loop).
  Result<void> on_window_event(WindowEventHandler handler) const;
  Result<std::string> url() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const Context& context() const;
  const PathResolver& path() const;
  MainLoop& loop() const;
  WorkerPool& task_pool() const;
  WorkerPool& blocking_pool() const;
  FsScope& fs_scope() const;
  const PermissionAuthority& authority() const;
  Backend& backend() const;
  const std::vector<std::string>& args() const;  // the process's arguments, program first
  const std::vector<std::string>& browser_switches() const;

  // Type-indexed managed state: one object per type.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  std::vector<std::string_view> plugin_names() const;  // in registration order
  Plugin* plugin(std::string_view name) const;

  // Windows by label, in label order.
  std::optional<Window> get_window(const std::string& label) const;
  std::vector<Window> windows() const;
  std::vector<WindowRecord> window_records() const;
  std::vector<WebviewRecord> webview_records() const;
  std::optional<WebviewRecord> webview(const std::string& label) const;
  Result<Window> create_window(const WindowSpec& spec) const;
  // A further webview inside an existing window (not the window's own).
  Result<void> create_webview(const std::string& window, const std::string& label) const;

  // Events to the page of every webview with that label.
  Result<void> emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) const;
  // To every webview of every window and every native listener of the event.
  Result<void> emit(const std::string& event, const std::string& payload_json) const;
  int listen(const std::string& event, EventListener listener) const;
  void unlisten(int id) const;

  // Posts an exit request; run events may prevent it.
  void request_exit(std::optional<int> code) const;
  // Runs the exit clean-up and starts the program again in this process (same pid,
  // same arguments). From another thread: posts an exit request with code 2147483647
  // and blocks for good. Never returns.
  [[noreturn]] void restart() const;

  void set_menu(const Menu& menu) const;
  std::optional<Menu> menu() const;
  // An error for an item that cannot take a text.
  Result<void> set_menu_item_text(const std::string& id, const std::string& text) const;
  void on_menu_event(MenuEventHandler handler) const;

  // Entry for page calls (from any thread): checks the caller and hands the call to
  // the IPC thread.
  void invoke(InvokeRequest request) const;

  // What the user does, as a backend reports it; each runs on the main loop.
  void user_close(const std::string& label) const;
  void user_focus(const std::string& label) const;
  void user_resize(const std::string& label, double width, double height) const;
  void user_move(const std::string& label, int x, int y) const;
  void user_fullscreen(const std::string& label, bool on) const;
  void user_minimize(const std::string& label) const;
  void user_menu(const std::string& id) const;
  void user_pick(const std::string& path) const;
  Result<void> user_navigate(const std::string& webview, const std::string& url) const;
  std::optional<std::vector<uint8_t>> asset(const std::string& path) const;
  // A backend reports the URL its page committed to (after a redirect or a link).
  void page_committed(const std::string& webview, const std::string& url) const;

  // Runs the set-up hook and the event loop; returns the exit code.
  int run() const;

  // Hooks run by the exit clean-up (after the loop, before restart or return).
  void on_exit_cleanup(std::function<void()> hook) const;

  std::shared_ptr<AppCore> core() const { return core_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;

  std::shared_ptr<AppCore> core_;
};

// A reference to an app that does not keep it alive. What the app holds itself (window
// handlers, event listeners, its backend's parts) refers back to it through this: an App
// kept there would hold the app in a cycle that is never released.
class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const App& app) : core_(app.core()) {}
  // The app, while anything else still holds it.
  std::optional<App> lock() const {
    if (auto core = core_.lock()) return App(std::move(core));
    return std::nullopt;
  }

 private:
  std::weak_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states_.emplace_back(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& browser_switch(std::string name);
  Builder& backend(std::unique_ptr<Backend> backend);
  Builder& args(std::vector<std::string> args);
  // Runs "xdg-open <url>" for the opener; tests replace it.
  using UrlOpener = std::function<Result<void>(const std::string& url)>;
  Builder& url_opener(UrlOpener opener);

  // Builds the app and initialises the plugins in registration order.
  Result<App> build(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states_;
  SetupHook setup_;
  std::vector<std::string> switches_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::string> args_;
  UrlOpener url_opener_;
};

}  // namespace plotvane::shell
