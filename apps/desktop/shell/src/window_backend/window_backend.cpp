// The window backend on GTK 3 and its web view. Everything here runs on the main thread,
// which the toolkit's loop owns; other threads reach it through MainLoop::post, whose
// waker schedules the shell's queue as an idle callback of the toolkit's loop.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "plotvane/platform/launcher.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/percent_decode.h"
#include "plotvane/platform/random.h"
#include "plotvane/shell/app.h"
#include "plotvane/shell/backend.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/origin.h"
#include "plotvane/shell/window_backend_entry.h"
#include "window_backend/page_resources.h"
#include "window_backend/page_transport.h"

namespace plotvane::shell {

namespace {

using namespace webview;

constexpr std::string_view kTarget = "window_backend";
constexpr const char* kHandler = "plotvane";

// An asset request's path, percent escapes decoded; nothing for a malformed escape or a
// decoded NUL, which name no asset.
std::optional<std::string> asset_path(std::string_view text) {
  // Checks each escape before decoding. A text such as "a%2" or "%zz" is rejected; the search
  // resumes three characters on, so the "%25" in "%2541" is read once and the "41" stays literal.
  for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
  }
  std::string out = plotvane::platform::percent_decode(text);
  if (!plotvane::platform::is_usable_path_text(out)) return std::nullopt;
  return out;
}

// Text of a JavaScript string, "" for any other value. The copy is made through a C string, so it
// ends at the first NUL; raw bodies therefore take another route in on_message.
std::string js_text(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return {};
  gchar* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

class WindowBackend;

// Per-view state handed to the signal handlers as a raw pointer. It lives behind a unique_ptr in
// views_, so its address stays the same when the map changes.
struct View {
  WindowBackend* backend;
  std::string label;
  std::string window;
  std::string token;  // the top frame's transport proves itself with it
  WebKitWebView* view = nullptr;
};

// The widgets of one window and the last geometry reported for it, which on_configure compares
// against. The widgets are owned by the toolkit, not by this struct.
struct Win {
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  bool closing = false;  // destroyed by us: no close request
  int width = 0, height = 0, x = 0, y = 0;
};

class WindowBackend : public Backend {
 public:
  WindowBackend() = default;
  ~WindowBackend() override = default;
  std::string_view name() const override { return "window"; }

  // Must run before any window is created: it sets the app, the origin and the web context that
  // the other methods use. The scheme is the origin's part before the colon and is registered with
  // the context before a page can load from it.
  void attach(App& app) override {
    app_.emplace(app);
    origin_ = app.context().origin;
    scheme_ = origin_.substr(0, origin_.find(':'));
    std::string data = app.path().app_local_data_dir().value_or(std::filesystem::path()).string();
    std::string cache = app.path().app_cache_dir().value_or(std::filesystem::path()).string();
    // A directory that cannot be determined is passed as null, which leaves the web view's default
    // location. The temporary strings live until the end of this full expression, long enough for
    // the call.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.empty() ? nullptr : (data + "/webview").c_str(),
        "base-cache-directory", cache.empty() ? nullptr : (cache + "/webview").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so this one can go.
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context_, scheme_.c_str(),
                                           &WindowBackend::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Marks the custom scheme as a secure context and lets it take part in cross-origin requests,
    // which web engines otherwise reserve for schemes such as https.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
  }

  // Runs the toolkit's loop on the calling thread until drain() sees that the shell's loop has
  // ended, then returns that loop's exit code.
  int run_loop(MainLoop& loop) override {
    loop_ = &loop;
    loop.adopt_current_thread();
    main_ = g_main_loop_new(nullptr, FALSE);
    loop.set_waker([this] { wake(); });
    // Schedules a first drain by hand, since work queued before the waker was set would otherwise
    // wait for the next post.
    wake();
    g_main_loop_run(main_);
    // The waker captures this, so it is taken away before the timer and the loop object are
    // released.
    loop.set_waker(nullptr);
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    g_main_loop_unref(main_);
    main_ = nullptr;
    return loop.exit_code();
  }

  void stopped() override {
    for (auto& [label, win] : windows_) {
      // Set before the widget is destroyed, so a close request arriving in between is not passed
      // to the app.
      win.closing = true;
      if (win.window != nullptr) gtk_widget_destroy(win.window);
    }
    windows_.clear();
  }

  // Builds the window hidden, fills it with its web view and shows it last, if the record asks for
  // that. Size and title come from the record; transparency, resizing and maximizing come from the
  // configured spec of the same label.
  Result<void> create_window(const WindowRecord& record, const WebviewRecord& webview) override {
    Win win;
    win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(win.window);
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(record.width),
                                static_cast<int>(record.height));
    if (record.min_width > 0 || record.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(record.min_width);
      geometry.min_height = static_cast<int>(record.min_height);
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, record.decorations);
    const WindowSpec* spec = spec_of(record.label);
    bool transparent = spec != nullptr && spec->transparent;
    // A window without a spec, such as one created at run time, is resizable and opaque.
    gtk_window_set_resizable(window, spec == nullptr || spec->resizable);
    if (transparent) {
      // An alpha channel needs an RGBA visual, which must be chosen before the window is realized.
      // Without one on this screen the window keeps its default visual.
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win.window));
      if (visual != nullptr) gtk_widget_set_visual(win.window, visual);
      gtk_widget_set_app_paintable(win.window, TRUE);
    }
    if (const auto& icon = app_->context().default_window_icon; icon && !icon->rgba.empty()) {
      GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
      // Four bytes per pixel at 8 bits a channel, so a row is width * 4 bytes: 128 for a 32-pixel
      // icon. The pixbuf keeps its own reference to the bytes, which are a copy of the icon's
      // data.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                    icon->height, icon->width * 4);
      g_bytes_unref(bytes);
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
    win.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win.window), win.box);
    // The label travels with the widget, so one set of handlers serves all windows with this as
    // their data. The toolkit calls the deleter when the widget's data is cleared.
    auto* key = new std::string(record.label);
    g_object_set_data_full(G_OBJECT(win.window), "plotvane-label", key,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(win.window, "delete-event", G_CALLBACK(&WindowBackend::on_delete), this);
    g_signal_connect(win.window, "focus-in-event", G_CALLBACK(&WindowBackend::on_focus), this);
    g_signal_connect(win.window, "configure-event", G_CALLBACK(&WindowBackend::on_configure), this);
    // Stored before add_view, which packs the web view into windows_[window].box. On failure the
    // entry is removed again and the local copy still gives the widget to destroy.
    windows_[record.label] = win;
    if (auto made = add_view(record.label, webview, transparent); !made) {
      windows_.erase(record.label);
      gtk_widget_destroy(win.window);
      return made;
    }
    if (record.fullscreen) gtk_window_fullscreen(window);
    if (spec != nullptr && spec->maximized) gtk_window_maximize(window);
    if (record.visible) gtk_widget_show_all(win.window);
    return {};
  }

  // Adds a further view to an existing window, below those already packed in its vertical box.
  Result<void> create_webview(const WebviewRecord& webview) override {
    if (!windows_.contains(webview.window))
      return fail(ShellError::not_found("window not found: " + webview.window));
    auto made = add_view(webview.window, webview, false);
    if (made) gtk_widget_show_all(windows_[webview.window].window);
    return made;
  }

  void destroy_window(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    GtkWidget* widget = it->second.window;
    // Flagged before the destroy call, as in stopped(). The map entry is then erased by label, so
    // the code does not depend on the iterator after toolkit callbacks may have run.
    it->second.closing = true;
    if (widget != nullptr) gtk_widget_destroy(widget);
    windows_.erase(label);
    // Matches by owning window, not by view label, because one window can hold several views. They
    // go after the widget, as its signal handlers carry pointers to them.
    std::erase_if(views_, [&](const auto& entry) { return entry.second->window == label; });
  }

  Result<void> set_fullscreen(const std::string& label, bool on) override {
    GtkWindow* window = window_of(label);
    if (window == nullptr) return fail(ShellError::not_found("window not found: " + label));
    // A request to the window manager, which may carry it out later or not at all; success here
    // means only that the window was found.
    on ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
    return {};
  }
  Result<void> set_focus(const std::string& label) override {
    GtkWindow* window = window_of(label);
    if (window == nullptr) return fail(ShellError::not_found("window not found: " + label));
    gtk_window_present(window);
    return {};
  }
  Result<void> set_minimized(const std::string& label, bool on) override {
    GtkWindow* window = window_of(label);
    if (window == nullptr) return fail(ShellError::not_found("window not found: " + label));
    on ? gtk_window_iconify(window) : gtk_window_deiconify(window);
    return {};
  }
  Result<void> set_devtools(const std::string& webview, bool open) override {
    View* view = view_of(webview);
    if (view == nullptr) return fail(ShellError::not_found("webview not found: " + webview));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view->view);
    open ? webkit_web_inspector_show(inspector) : webkit_web_inspector_close(inspector);
    return {};
  }
  Result<void> eval_script(const std::string& webview, const std::string& script) override {
    View* view = view_of(webview);
    if (view == nullptr) return fail(ShellError::not_found("webview not found: " + webview));
    // Runs in the page's main script world with no callback, so neither the script's value nor an
    // exception it throws comes back. Success means the script was handed over.
    webkit_web_view_evaluate_javascript(view->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }
  Result<void> navigate(const std::string& webview, const std::string& url) override {
    View* view = view_of(webview);
    if (view == nullptr) return fail(ShellError::not_found("webview not found: " + webview));
    webkit_web_view_load_uri(view->view, url.c_str());
    return {};
  }

  // Events go only to pages of the application's own origin.
  void deliver_event(const std::string& webview, const std::string& event,
                     const std::string& payload_json) override {
    View* view = view_of(webview);
    if (view == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view->view);
    // Checked against the address the view shows now, so a page that has navigated elsewhere gets
    // no events.
    if (uri == nullptr || !is_same_origin(uri, origin_)) return;
    // The event name is quoted here, but the payload is inserted as it is and must already be
    // JSON. Event "tick" with {"n":1} runs dispatch("tick", {"n":1}). The && makes it a no-op on a
    // page without the internals object.
    std::string script = fmt::format(
        "window.__PLOTVANE_INTERNALS__ && window.__PLOTVANE_INTERNALS__.dispatch({}, {});",
        json_string(event), payload_json);
    (void)eval_script(webview, script);
  }

 private:
  // The configured spec for a label, or null for a window that is not in the configuration.
  const WindowSpec* spec_of(const std::string& label) const {
    for (const auto& spec : app_->context().windows) {
      if (spec.label == label) return &spec;
    }
    return nullptr;
  }
  GtkWindow* window_of(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second.window);
  }
  View* view_of(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
  }
  static std::string label_of(GtkWidget* widget) {
    auto* label = static_cast<std::string*>(g_object_get_data(G_OBJECT(widget), "plotvane-label"));
    return label != nullptr ? *label : std::string();
  }

  // Makes a web view in a window's box and starts loading its page. Scripts and the message
  // handler are set on the content manager first, then the view is created with it, the signals
  // are connected, the view is stored, and only then does loading begin.
  Result<void> add_view(const std::string& window, const WebviewRecord& webview, bool transparent) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](const std::string& source) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    auto view = std::make_unique<View>();
    // Two 64-bit values, each zero-padded to 16 hex digits, give a fixed 32-character token, new
    // for each view.
    view->token = fmt::format("{:016x}{:016x}", platform::random_u64(), platform::random_u64());
    std::string transport = kTransport;
    // The placeholder is 7 characters long and occurs once in the transport script.
    transport.replace(transport.find("@TOKEN@"), 7, view->token);
    // Scripts run in the order they are added, so the transport exists before the global scripts
    // and the view's own scripts look for it.
    add_script(transport);
    for (const auto& source : app_->context().global_scripts) add_script(source);
    for (const auto& source : webview.scripts) add_script(source);
    view->backend = this;
    view->label = webview.label;
    view->window = window;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                           nullptr);
    // The signal's detail must equal the registered handler name, or the page's messages never
    // reach on_message.
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                     G_CALLBACK(&WindowBackend::on_message), view.get());
    // The context and content manager can be given only at construction, hence g_object_new with
    // properties. The view then holds its own reference to the content manager.
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, nullptr));
    g_object_unref(content);
    view->view = WEBKIT_WEB_VIEW(widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view->view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view->view, &clear);
    }
    g_signal_connect(widget, "decide-policy", G_CALLBACK(&WindowBackend::on_policy), view.get());
    g_signal_connect(widget, "create", G_CALLBACK(&WindowBackend::on_create), view.get());
    g_signal_connect(widget, "load-changed", G_CALLBACK(&WindowBackend::on_load_changed),
                     view.get());
    gtk_box_pack_start(GTK_BOX(windows_[window].box), widget, TRUE, TRUE, 0);
    // Kept because the move below empties view, while the signal data and the load call still need
    // the object.
    View* raw = view.get();
    views_[webview.label] = std::move(view);
    // Last, so the first load-changed signal or message finds its handlers connected and the view
    // in the map.
    webkit_web_view_load_uri(raw->view, webview.url.c_str());
    return {};
  }

  // The shell's queue, run from the toolkit's loop.
  void wake() {
    if (pending_.exchange(true)) return;
    // Runs at default priority instead of idle priority, so redraws and other events do not hold
    // back the shell's queue.
    g_idle_add_full(G_PRIORITY_DEFAULT, &WindowBackend::on_wake, this, nullptr);
  }
  static gboolean on_wake(gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    // Cleared before draining: a task posted during the drain then queues another callback.
    // Cleared afterwards, that wake-up could be lost.
    self->pending_ = false;
    self->drain();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_timer(gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    // This source is removed by the return value. Forgetting its id first keeps drain() from
    // removing it a second time.
    self->timer_ = 0;
    self->drain();
    return G_SOURCE_REMOVE;
  }
  // Runs the tasks that are due, then arms one timer for the next deadline, if there is any. Each
  // drain replaces the old timer, so at most one is active.
  void drain() {
    auto deadline = loop_->run_pending();
    // A task may have ended the loop. Quitting the toolkit's loop lets run_loop return, and no new
    // timer is set.
    if (loop_->ended()) {
      if (main_ != nullptr) g_main_loop_quit(main_);
      return;
    }
    if (timer_ != 0) {
      g_source_remove(timer_);
      timer_ = 0;
    }
    if (deadline) {
      auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - MainLoop::Clock::now());
      // The cast drops fractions, so one millisecond is added to avoid waking early: 4.7 ms left
      // becomes 4, then 5. A deadline already past gives zero or less and is raised to 1, before
      // the conversion to unsigned.
      guint ms = static_cast<guint>(std::max<int64_t>(1, wait.count() + 1));
      timer_ = g_timeout_add(ms, &WindowBackend::on_timer, this);
    }
  }

  // The origin's pages, from the context's assets.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::vector<uint8_t>> bytes;
    std::string path;
    // The scheme alone is not enough: the request must match the full origin. A foreign host, a
    // malformed path and an unknown asset all end in the same 404.
    if (uri != nullptr && is_same_origin(uri, self->origin_) && raw_path != nullptr) {
      if (auto decoded = asset_path(raw_path)) {
        path = *decoded;
        bytes = self->app_->asset(path.empty() ? "/" : path);
      }
    }
    int status = 200;
    std::string type;
    if (!bytes) {
      status = 404;
      static constexpr std::string_view kMissing = "Not Found";
      bytes.emplace(kMissing.begin(), kMissing.end());
      type = "text/plain";
    } else {
      // The root path has no extension, so it is typed as "/index.html" and served as text/html.
      type = std::string(content_type(path.empty() || path == "/" ? "/index.html" : path));
    }
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The response, stream and body are reference counted, so the local references are dropped
    // once the request has taken the response.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // One IPC message of a page: {cmd, args | body, headers}; answered once.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<View*>(data);
    WindowBackend* self = view->backend;
    InvokeRequest request;
    bool bad_body = false;
    // The labels come from the view that received the message, not from its content, so a page
    // cannot speak for another view.
    request.webview = view->label;
    request.window = view->window;
    bool from_top = false;
    if (jsc_value_is_object(value)) {
      JSCValue* token = jsc_value_object_get_property(value, "token");
      // A missing or non-string token reads as "" and never equals the 32-character one. A message
      // that is not an object also leaves from_top false.
      from_top = js_text(token) == view->token;
      g_object_unref(token);
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      request.cmd = js_text(cmd);
      g_object_unref(cmd);
      JSCValue* body = jsc_value_object_get_property(value, "bodyBytes");
      JSCValue* args = jsc_value_object_get_property(value, "args");
      if (jsc_value_is_string(body)) {
        // Read with its length, since a body may contain zero bytes that would end a C string.
        // When both members are strings, the body wins over args.
        GBytes* text = jsc_value_to_string_as_bytes(body);
        gsize size = 0;
        auto* data = static_cast<const uint8_t*>(g_bytes_get_data(text, &size));
        auto bytes = text_as_bytes(data, size);
        g_bytes_unref(text);
        // Only noted here, because the responder that can reject the call does not exist yet.
        if (!bytes) bad_body = true;
        request.payload = RawPayload{bytes ? std::move(*bytes) : std::vector<uint8_t>()};
      } else if (jsc_value_is_string(args)) {
        request.payload = JsonPayload{js_text(args)};
      }
      g_object_unref(body);
      g_object_unref(args);
      JSCValue* headers = jsc_value_object_get_property(value, "headers");
      if (jsc_value_is_object(headers)) {
        // May be null for an object without properties; the loop tests for that and g_strfreev
        // accepts null.
        gchar** names = jsc_value_object_enumerate_properties(headers);
        for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
          JSCValue* header = jsc_value_object_get_property(headers, *name);
          if (jsc_value_is_string(header)) request.headers.emplace_back(*name, js_text(header));
          g_object_unref(header);
        }
        g_strfreev(names);
      }
      g_object_unref(headers);
    }
    // The page the call came from, as the view shows it now.
    if (const char* uri = webkit_web_view_get_uri(view->view))
      self->app_->page_committed(view->label, uri);

    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    // A shared_ptr runs its deleter even when it holds null. The responder and the posted task
    // share copies of it, so the context and reply stay alive until the last copy goes and are
    // released once.
    auto held = std::shared_ptr<void>(nullptr, [js, reply](void*) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
    MainLoop* loop = self->loop_;
    // May be called from any thread. The answer becomes {ok, value}, {ok, bodyBytes} or {ok,
    // error}, with kind added when there is one; the transport script turns bodyBytes back into an
    // array.
    request.responder = Responder([loop, js, reply, held](IpcAnswer answer) {
      auto deliver = [js, reply, held, answer = std::move(answer)] {
        JSCValue* result = jsc_value_new_object(js, nullptr, nullptr);
        JSCValue* ok = jsc_value_new_boolean(js, answer.kind != IpcAnswer::Kind::rejected);
        jsc_value_object_set_property(result, "ok", ok);
        g_object_unref(ok);
        JSCValue* member = nullptr;
        const char* name = "value";
        if (answer.kind == IpcAnswer::Kind::raw) {
          name = "bodyBytes";
          std::string text = bytes_as_text(answer.raw);
          // Passed with an explicit length for the same reason as on the way in: an answer may
          // hold zero bytes.
          GBytes* bytes = g_bytes_new(text.data(), text.size());
          member = jsc_value_new_string_from_bytes(js, bytes);
          g_bytes_unref(bytes);
        } else {
          if (answer.kind == IpcAnswer::Kind::rejected) name = "error";
          // The page receives the JSON as text, not as a parsed value.
          member = jsc_value_new_string(js, answer.json.c_str());
        }
        jsc_value_object_set_property(result, name, member);
        g_object_unref(member);
        if (!answer.error_kind.empty()) {
          JSCValue* kind = jsc_value_new_string(js, answer.error_kind.c_str());
          jsc_value_object_set_property(result, "kind", kind);
          g_object_unref(kind);
        }
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
      };
      // Script values and the reply belong to the main thread, so an answer from a worker is
      // posted there; on that thread it is delivered at once.
      if (loop->on_loop_thread()) {
        deliver();
      } else {
        loop->post(std::move(deliver));
      }
    });
    // Tested only after the responder is in place, so a refused call still gets an answer and the
    // page's promise does not hang.
    if (!from_top) {
      log_warn(kTarget, "refused an IPC call that did not come from the page's top frame");
      request.responder.reject(json_string("IPC is not allowed from this frame"));
      return TRUE;
    }
    if (bad_body) {
      request.responder.reject(json_string("the request body is not a byte string"));
      return TRUE;
    }
    self->app_->invoke(std::move(request));
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    // At commit the view's address is that of the new page; earlier stages may belong to a load
    // that is still redirected or fails.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (const char* uri = webkit_web_view_get_uri(web_view)) {
      view->backend->app_->page_committed(view->label, uri);
    }
  }

  // Links that leave for the system's handler: a primary click without Meta or Alt on a
  // link whose target is "_blank", or held Ctrl or Shift, to http, https, mailto or tel.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<View*>(data);
    // The cast below is valid only for these two types. Response decisions return FALSE and keep
    // the web view's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    // Script-driven navigation and form posts have another navigation type, so they never count as
    // a link here.
    bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                webkit_navigation_action_get_mouse_button(action) == 1 &&
                (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) == 0;
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool held = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // A Ctrl-click on an https link goes to the system. The same click on a link of the app's own
    // scheme falls through to the default, and a plain click without "_blank" navigates in place.
    if (link && (new_window || held) && opens_outside(target)) {
      webkit_policy_decision_ignore(decision);
      view->backend->open_outside(target);
      return TRUE;
    }
    if (new_window) {
      webkit_policy_decision_ignore(decision);  // this shell opens no windows for pages
      return TRUE;
    }
    return FALSE;
  }

  // Returning null refuses a new view for requests such as window.open.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  void open_outside(const std::string& uri) {
    (void)app_->blocking_pool().spawn([uri] {
      auto status = platform::open_with_default_handler(uri);
      if (!status) log_warn(kTarget, "opening a link failed: {}", status.error().message());
    });
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    std::string label = label_of(widget);
    auto it = self->windows_.find(label);
    // FALSE lets the toolkit destroy the window; TRUE below keeps it open until the app decides.
    if (it == self->windows_.end() || it->second.closing) return FALSE;
    self->app_->user_close(label);  // the close guard decides; it destroys the window or not
    return TRUE;
  }

  static gboolean on_focus(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    self->app_->user_focus(label_of(widget));
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<WindowBackend*>(data);
    std::string label = label_of(widget);
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return FALSE;
    Win& win = it->second;
    // One configure event serves both moves and resizes, so each part is compared with the last
    // one seen. Going from 800x600 at 10,10 to 800x600 at 40,10 reports only a move.
    if (event->width != win.width || event->height != win.height) {
      win.width = event->width;
      win.height = event->height;
      self->app_->user_resize(label, event->width, event->height);
    }
    // The stored position starts at 0,0, so a window first placed there reports no move.
    if (event->x != win.x || event->y != win.y) {
      win.x = event->x;
      win.y = event->y;
      self->app_->user_move(label, event->x, event->y);
    }
    return FALSE;
  }

  // Empty until attach(), because the backend is constructed before there is an app to refer to.
  std::optional<App> app_;
  MainLoop* loop_ = nullptr;
  GMainLoop* main_ = nullptr;
  guint timer_ = 0;
  // Atomic because wake() is called from other threads; the remaining members are used on the main
  // thread.
  std::atomic<bool> pending_{false};
  WebKitWebContext* context_ = nullptr;
  std::string origin_, scheme_;
  std::map<std::string, Win> windows_;
  std::map<std::string, std::unique_ptr<View>> views_;
};

}  // namespace

// Creates the backend only if the toolkit can be initialised, which must happen before any other
// toolkit call. On failure it returns null and fills why; on success why is untouched and the
// caller owns the object.
extern "C" Backend* plotvane_create_window_backend(std::string& why) {
  if (!gtk_init_check(nullptr, nullptr)) {
    why = "no display can be opened";
    return nullptr;
  }
  return new WindowBackend();
}

}  // namespace plotvane::shell
