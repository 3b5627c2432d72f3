/*
 * Creates the extra application windows and attaches the event handlers of extra and main windows.
 * create_app_window checks the page, draws a free label, creates the window and then hands it to
 * watch_app_window. The handlers keep a weak app and a label, and report the fullscreen state to
 * the window's page. new_window_task runs the creation on the blocking pool and waits for it.
 */
#include "windows/app_windows.h"

#include <fmt/format.h>

#include "plotvane/platform/random.h"
#include "plotvane/shell/origin.h"

namespace plotvane::app {

namespace fs = std::filesystem;

// The cast keeps the low 32 bits of the random number. Labels can repeat, so the caller has to
// check that one is free.
std::string new_window_label() {
  return fmt::format("window-{}", static_cast<uint32_t>(platform::random_u64()));
}

namespace {

// If the state cannot be read, nothing is sent. A failed send is ignored.
void send_fullscreen_state(const shell::Window& window) {
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return;
  (void)window.app().emit_to(window.label(), std::string(kFullscreenChangedEvent),
                             *fullscreen ? "true" : "false");
}

// The state is sent again on these events even when it has not changed. Losing the focus does not
// count.
bool reports_fullscreen(const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  return event.kind == Kind::resized || event.kind == Kind::moved ||
         (event.kind == Kind::focused && event.focused);
}

// The app holds a window's handlers, so they reach the window through a weak reference:
// a Window kept in them would keep the app alive for good.
std::optional<shell::Window> window_of(const shell::WeakApp& app, const std::string& label) {
  auto alive = app.lock();
  if (!alive) return std::nullopt;
  return shell::Window(alive->core(), label);
}

}  // namespace

Result<shell::Window> create_app_window(shell::App& app, const std::string& page_path,
                                        std::optional<fs::path> temp_path) {
  // A page outside the application's origin would get the "window-*" grants.
  if (auto url = shell::page_url(app.context().origin, page_path); !url) {
    return fail_with(url.error());
  }
  shell::WindowSpec spec;
  spec.url = page_path;
  spec.title = "";
  spec.width = 1400;
  spec.height = 900;
  spec.min_width = 800;
  spec.min_height = 600;
  // A label already taken is drawn again (the shell refuses duplicates).
  Result<shell::Window> window = fail(DesktopError::failed(std::string()));
  for (int attempt = 0; attempt < 16; ++attempt) {
    spec.label = new_window_label();
    // A label can be held by a window or by a webview, so both are looked up.
    if (app.get_window(spec.label) || app.webview(spec.label)) continue;
    window = from_shell(app.create_window(spec));
    // A failure with the label now in use means another creation took it after the check, so a new
    // one is drawn. With the label still free, another draw would not help.
    if (window || !app.get_window(spec.label)) break;
  }
  if (!window) return fail_with(window.error());
  watch_app_window(*window, std::move(temp_path));
  return window;
}

void watch_app_window(const shell::Window& window, std::optional<fs::path> temp_path) {
  shell::WeakApp app(window.app());
  (void)window.on_window_event([app, label = window.label(),
                                temp_path = std::move(temp_path)](const shell::WindowEvent& event) {
    if (reports_fullscreen(event)) {
      if (auto own = window_of(app, label)) send_fullscreen_state(*own);
    } else if (event.kind == shell::WindowEvent::Kind::destroyed && temp_path) {
      // The error_code overload keeps a failed removal from throwing out of the event handler.
      std::error_code ec;
      fs::remove_all(*temp_path, ec);  // removes links themselves, never their targets
    }
  });
}

void watch_main_window(const shell::Window& window, MainFocusHook on_focus) {
  shell::WeakApp app(window.app());
  (void)window.on_window_event([app, label = window.label(),
                                on_focus = std::move(on_focus)](const shell::WindowEvent& event) {
    auto own = window_of(app, label);
    if (!own) return;
    // The hook runs on a gained focus and before the fullscreen state is sent. An empty hook is
    // skipped, since calling an empty std::function throws.
    if (event.kind == shell::WindowEvent::Kind::focused && event.focused && on_focus) {
      shell::App focused = own->app();
      on_focus(focused, own->label());
    }
    if (reports_fullscreen(event)) send_fullscreen_state(*own);
  });
}

Result<void> new_window_task(shell::App& app) {
  // The task captures its own copy of the app handle instead of the caller's reference.
  shell::App task_app = app;
  auto made = app.blocking_pool()
                  .spawn([task_app]() mutable -> Result<void> {
                    auto window = create_app_window(task_app, "");
                    if (!window) return fail_with(window.error());
                    return {};
                  })
                  .wait();
  // Two results are nested: the outer one tells whether the task ran to its end, the inner one
  // whether the window was made.
  if (!made) return fail_with(made.error());
  return *made;
}

}  // namespace plotvane::app
