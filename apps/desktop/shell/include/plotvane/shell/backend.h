// The window backend: what the shell needs of a window system. The shell keeps the
// records of windows and webviews and calls the backend, on the main loop, to make the
// native side follow; a backend reports what the user does through the App's user_*
// entry points. The headless backend has no native side: it records, and pushes every
// event delivered to a page to its observers (the control channel).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plotvane/shell/main_loop.h"
#include "plotvane/shell/menu.h"
#include "plotvane/shell/shell_error.h"
#include "plotvane/shell/window.h"

namespace plotvane::shell {

class App;
class ControlChannel;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;

  // Called once when the app is built, before any window.
  virtual void attach(App& app) { (void)app; }
  // Runs the main loop until it is stopped; a toolkit backend drives it from its own.
  virtual int run_loop(MainLoop& loop) { return loop.run(); }
  // After set-up succeeded and before the loop runs.
  virtual void started(App& app) { (void)app; }
  // After the loop ended.
  virtual void stopped() {}

  virtual Result<void> create_window(const WindowRecord& window, const WebviewRecord& webview) = 0;
  virtual Result<void> create_webview(const WebviewRecord& webview) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual Result<void> set_fullscreen(const std::string& label, bool on) = 0;
  virtual Result<void> set_focus(const std::string& label) = 0;
  virtual Result<void> set_minimized(const std::string& label, bool on) = 0;
  virtual Result<void> set_devtools(const std::string& webview, bool open) = 0;
  virtual Result<void> eval_script(const std::string& webview, const std::string& script) = 0;
  virtual Result<void> navigate(const std::string& webview, const std::string& url) = 0;
  // Hands an event to the page of one webview.
  virtual void deliver_event(const std::string& webview, const std::string& event,
                             const std::string& payload_json) = 0;
  virtual void set_menu(const Menu& menu) { (void)menu; }
};

// Real windows, each with a web view of its own label, on the desktop's toolkit; the
// toolkit's main loop drives the shell's. The application's origin is served from the
// context's assets, every page gets the context's scripts, and IPC reaches App::invoke.
// The backend is a module beside the executable, opened on this call only, so that a
// headless process never maps the toolkit. Nothing, with the reason in `why`, when this
// build has no such backend, its module cannot be loaded or no display can be opened.
std::unique_ptr<Backend> make_window_backend(std::string& why);

class HeadlessBackend : public Backend {
 public:
  using Observer = std::function<void(const std::string& webview, const std::string& event,
                                      const std::string& payload_json)>;

  HeadlessBackend();
  ~HeadlessBackend() override;
  std::string_view name() const override { return "headless"; }
  // Opens the control channel when PLOTVANE_SHELL_CONTROL names a socket path.
  void started(App& app) override;
  void stopped() override;
  Result<void> create_window(const WindowRecord&, const WebviewRecord&) override { return {}; }
  Result<void> create_webview(const WebviewRecord&) override { return {}; }
  void destroy_window(const std::string&) override {}
  Result<void> set_fullscreen(const std::string&, bool) override { return {}; }
  Result<void> set_focus(const std::string&) override { return {}; }
  Result<void> set_minimized(const std::string&, bool) override { return {}; }
  Result<void> set_devtools(const std::string&, bool) override { return {}; }
  Result<void> eval_script(const std::string&, const std::string&) override { return {}; }
  Result<void> navigate(const std::string&, const std::string&) override { return {}; }
  void deliver_event(const std::string& webview, const std::string& event,
                     const std::string& payload_json) override;

  int add_observer(Observer observer);
  void remove_observer(int id);

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, Observer>> observers_;
  int next_ = 1;
  std::unique_ptr<ControlChannel> control_;
};

}  // namespace plotvane::shell
