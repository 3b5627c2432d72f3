// The answers of the control ops other than "invoke": the window ops, the window list,
// quit, the menu and the bundled assets (see control_parts.h).
#include <fmt/format.h>

#include "control_parts.h"
#include "plotvane/shell/menu.h"

namespace plotvane::shell::control {

// The ordered JSON type keeps members as inserted, so "id" and "ok" come first and whatever a
// caller adds follows them.
Json ok_answer(const Json& id) {
  return Json{{"id", id}, {"ok", true}};
}

Json error_answer(const Json& id, std::string_view error) {
  return Json{{"id", id}, {"ok", false}, {"error", error}};
}

namespace {

// `own` is the webview that carries the window's own label. Without one the members stay present
// with neutral values (an empty url, false, an empty list), so a reader finds the same keys for
// each window.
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

// The ops that act on one window, after the window was found.
Result<void> window_op(const App& app, const std::string& op, const std::string& label,
                       const Json& message) {
  // At most one of these tests holds, as `op` doesn't change. Only "navigate" and "createWebview"
  // can report a failure; the others fall through to the empty success at the end.
  if (op == "close") app.user_close(label);
  if (op == "focus") app.user_focus(label);
  if (op == "minimize") app.user_minimize(label);
  if (op == "resize")
    app.user_resize(label, message.value("width", 0.0), message.value("height", 0.0));
  if (op == "move") app.user_move(label, message.value("x", 0), message.value("y", 0));
  // Without "on" the op enters fullscreen; leaving it takes an explicit false.
  if (op == "fullscreen") app.user_fullscreen(label, message.value("on", true));
  if (op == "navigate") {
    // A window's own webview shares its label, so the window label is the default target.
    std::string webview = message.contains("webview") ? text_member(message, "webview") : label;
    return app.user_navigate(webview, text_member(message, "url"));
  }
  if (op == "createWebview") return app.create_webview(label, text_member(message, "label"));
  return {};
}

// Keep this list in step with `window_op`: a name added only here would be answered ok with
// nothing done, and one added only there would end as an unknown op.
bool is_window_op(std::string_view op) {
  for (std::string_view known : {"close", "focus", "minimize", "resize", "move", "fullscreen",
                                 "navigate", "createWebview"}) {
    if (op == known) return true;
  }
  return false;
}

}  // namespace

OpAnswer answer_op(const App& app, const std::string& op, const Json& message, const Json& id) {
  if (is_window_op(op)) {
    std::string label = text_member(message, "window");
    // The window is looked up before the op runs, so the calls below get a label that was just
    // found. A missing "window" member is looked up as the empty label.
    if (!app.get_window(label))
      return {error_answer(id, fmt::format("window not found: {}", label)), {}};
    auto done = window_op(app, op, label, message);
    return {done ? ok_answer(id) : error_answer(id, done.error().message()), {}};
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
    // `found` comes from `menu`, so the local is kept until its kind has been checked. An item
    // that exists but isn't custom gets the same error as an absent one.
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
    // With no menu set the member is JSON null, not left out.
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
    // The size has to be read before the next line moves the bytes into the answer's body.
    answer["bodyLength"] = bytes->size();
    return {std::move(answer), std::move(*bytes)};
  }
  return {error_answer(id, fmt::format("unknown op `{}`", op)), {}};
}

}  // namespace plotvane::shell::control
