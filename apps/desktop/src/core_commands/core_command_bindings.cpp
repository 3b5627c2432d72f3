// Binds the desktop core's eight commands.
#include "core_commands/core_commands.h"
#include "desktop_close/close_guard.h"
#include "ipc/handler_registry.h"
#include "menu/app_menu.h"
#include "windows/app_windows.h"

namespace plotvane::app {

// Handlers read their arguments by position from the Call and hand the work to functions declared
// elsewhere. An Outcome is either an answer or the error made by fail_with.
void bind_core_commands(HandlerRegistry& registry) {
  registry.bind("create_new_window_command", [](Call& call) -> Outcome {
    // A failure becomes the command's rejection with its message kept. Success has no value to
    // report, hence the null answer.
    if (auto done = new_window_task(call.app(0)); !done) return fail_with(done.error());
    return null_answer();
  });
  registry.bind("get_safe_area_insets", [](Call& call) -> Outcome {
    return JsonAnswer{to_json(get_safe_area_insets(call.app(0)))};
  });
  registry.bind("is_fullscreen", [](Call& call) -> Outcome {
    // JsonAnswer takes finished JSON text, so the boolean is written out as a bare word.
    return JsonAnswer{is_fullscreen(call.window(0)) ? "true" : "false"};
  });
  registry.bind("register_close_guard", [](Call& call) -> Outcome {
    shell::Window& window = call.window(0);
    // register_close_guard takes the App by non-const reference, so the handle needs a named
    // local.
    shell::App app = window.app();
    register_close_guard(app, window);
    return null_answer();
  });
  registry.bind("reply_to_close_check", [](Call& call) -> Outcome {
    shell::Window& window = call.window(0);
    shell::App app = window.app();
    // A reply that matches no pending check is dropped inside, so the front end gets null for it
    // as well.
    reply_to_close_check(app, window, call.text(1), call.boolean(2));
    return null_answer();
  });
  registry.bind("restart_app", [](Call& call) -> Outcome {
    call.app(0).restart();  // never returns; the call stays unanswered
  });
  registry.bind("set_traffic_light_position", [](Call& call) -> Outcome {
    // Slot 1 holds the shared state, so the two coordinates start at slot 2.
    auto& state = call.get<std::shared_ptr<TrafficLightState>>(1);
    return JsonAnswer{to_json(
        store_traffic_light_position(call.window(0), *state, call.number(2), call.number(3)))};
  });
  registry.bind("set_update_menu_label", [](Call& call) -> Outcome {
    if (auto done = set_update_menu_label(call.app(0), call.text(1)); !done)
      return fail_with(done.error());
    return null_answer();
  });
}

}  // namespace plotvane::app
