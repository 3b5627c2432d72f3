// The shared inside of an App handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <typeindex>
#include <unordered_map>

#include "plotvane/shell/app.h"

namespace plotvane::shell {

struct AppCore : std::enable_shared_from_this<AppCore> {
  // Members are initialised in declaration order, so `context` must stay declared ahead of
  // `paths`, which reads it because `ctx` has been moved from by then.
  explicit AppCore(Context ctx) : context(std::move(ctx)), paths(context.identifier) {}
  ~AppCore();

  Context context;
  PathResolver paths;
  MainLoop loop;
  std::unique_ptr<WorkerPool> task_pool;
  std::unique_ptr<WorkerPool> blocking_pool;
  FsScope scope;
  PermissionAuthority authority;
  std::unique_ptr<Backend> backend;
  std::vector<std::string> args;
  std::vector<std::string> switches;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke_handler;
  Builder::UrlOpener url_opener;
  SetupHook setup;

  std::mutex state_mutex;
  // Holds one value per type: the builder fills it with emplace, so a second value for a type
  // already present is not stored.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  // Windows, webviews, listeners and the menu.
  std::mutex mutex;
  // Keyed by label, as is `webviews`; a record's own `webviews` list names the entries that go
  // when the window is destroyed.
  std::map<std::string, WindowRecord> windows;
  std::map<std::string, WebviewRecord> webviews;
  std::vector<std::tuple<int, std::string, EventListener>> listeners;
  int next_listener = 1;
  std::optional<Menu> menu;
  MenuEventHandler menu_handler;
  std::vector<std::function<void()>> exit_hooks;

  // The IPC thread.
  std::mutex ipc_mutex;
  std::condition_variable ipc_cv;
  std::deque<InvokeRequest> ipc_queue;
  // Guarded by ipc_mutex like the queue, and set before ipc_cv is notified, so that the waiting
  // thread sees it on waking.
  bool ipc_stopped = false;
  std::thread ipc_thread;

  std::atomic<bool> restart_requested{false};
  // Set by the first exit_cleanup, which makes later calls return at once.
  std::atomic<bool> cleaned_up{false};

  // Needs a shared_ptr that owns the core: shared_from_this throws std::bad_weak_ptr without one,
  // so neither the constructor nor the destructor may call this.
  App handle() { return App(shared_from_this()); }

  // Main-loop work.
  void fire(RunEvent& event);
  void handle_exit_request(std::optional<int> code);
  void handle_close_request(const std::string& label);
  void destroy_window_now(const std::string& label);
  void notify_window(const std::string& label, const WindowEvent& event);
  void focus_window(const std::string& label);
  Result<Window> create_window_now(const WindowSpec& spec);

  // Admission of a "plugin:" call at the IPC entry, and the one plugin command this
  // shell runs itself.
  void invoke_plugin(InvokeRequest request, const WebviewRecord& caller);
  void open_url(InvokeRequest request, const CallScope& scope);

  void start_ipc_thread();
  void ipc_loop();
  void exit_cleanup();
  [[noreturn]] void exec_self();
};

inline ShellError loop_ended() {
  return ShellError::failed("the event loop has ended");
}
inline ShellError window_not_found(const std::string& label) {
  return ShellError::not_found("window not found: " + label);
}

}  // namespace plotvane::shell
