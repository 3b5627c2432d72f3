/*
 * Builds the JavaScript that gives a page its global API, as one core script followed by a guest
 * script for each feature group. The core sets up invoke and the event listeners and publishes
 * them on window.__PLOTVANE__; each guest adds its group to that object and sends its commands
 * through the core's invoke, named like "plugin:fs|exists". The core has to run first, because a
 * guest that does not find it returns silently and its group is then missing. Listeners live in
 * the page and are reached through dispatch, while emit sends the event out through invoke.
 */
#include "plotvane/shell/script_api.h"

namespace plotvane::shell {

namespace {

// The transport function is looked up on each call, so it may be installed after this script;
// until then invoke rejects. Bytes travel as a raw body and other arguments as JSON text, so
// invoke("plugin:app|version") sends args "{}" and empty headers. An answer carries ok with a raw
// body or JSON in value, or else JSON in error, which becomes the rejection. The internals
// property doubles as the mark that the core has run, so a second run changes nothing. dispatch
// walks a copy of the listeners, so handlers may unlisten meanwhile, and one that throws is logged
// without stopping the rest.
constexpr const char* kCore = R"js((function () {
  if (window.__PLOTVANE_INTERNALS__) return;
  var listeners = new Map();
  var nextListener = 1;
  function transport(message) {
    var send = window.__PLOTVANE_TRANSPORT__;
    if (typeof send !== "function") return Promise.reject("IPC is not available in this page");
    return Promise.resolve(send(message));
  }
  function invoke(cmd, args, options) {
    var message = { cmd: String(cmd), headers: (options && options.headers) || {} };
    if (args instanceof Uint8Array) message.body = args;
    else if (args instanceof ArrayBuffer) message.body = new Uint8Array(args);
    else if (ArrayBuffer.isView(args)) message.body = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    else message.args = JSON.stringify(args === undefined ? {} : args);
    return transport(message).then(function (answer) {
      if (!answer || !answer.ok) throw answer ? JSON.parse(answer.error) : "no answer";
      if (answer.body !== undefined) return answer.body;
      return JSON.parse(answer.value);
    });
  }
  function listen(event, handler) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function () { unlisten(event, id); });
  }
  function unlisten(event, id) {
    var set = listeners.get(event);
    if (set) set.delete(id);
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1]({ event: event, id: entry[0], payload: payload }); } catch (e) { console.error(e); }
    });
  }
  function once(event, handler) {
    var stop = null;
    return listen(event, function (e) { if (stop) stop(); handler(e); }).then(function (s) { stop = s; return s; });
  }
  Object.defineProperty(window, "__PLOTVANE_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, dispatch: dispatch, listen: listen, unlisten: unlisten }),
  });
  window.__PLOTVANE__ = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      once: once,
      emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
    },
    app: {
      getVersion: function () { return invoke("plugin:app|version"); },
      getName: function () { return invoke("plugin:app|name"); },
    },
  };
})();
)js";

// A guest script: `body` runs with `p` (the core's global) and `invoke`.
std::string guest(const char* body) {
  // The function wrapper keeps `p` and `invoke` out of the page's globals and lets the early
  // return work. `body` is pasted in as code without escaping, so it must be complete script text
  // and not data.
  return std::string(
             "(function () {\n  var p = window.__PLOTVANE__;\n  if (!p || !p.core) return;\n"
             "  var invoke = p.core.invoke;\n") +
         body + "\n})();\n";
}

}  // namespace

// Callers must run the scripts in the order returned as far as the core is concerned; guests use
// nothing from one another, so a new one can go anywhere after it.
std::vector<std::string> global_script_api() {
  // Some details the command side depends on: log levels run from 1 for trace to 5 for error. The
  // os functions are renamed for the page only, so exeExtension still invokes "exe_extension".
  // fs.writeFile sends its data as the raw body, which leaves no room for arguments, so the path
  // (percent-encoded) and the options (JSON) go in headers. In http.fetch the caller's init is
  // merged last and can replace the default "GET".
  return {
      kCore,
      guest(R"js(  p.deepLink = {
    getCurrent: function () { return invoke("plugin:deep-link|get_current"); },
    onOpenUrl: function (h) { return p.event.listen("deep-link://new-url", function (e) { h(e.payload); }); },
  };)js"),
      guest(R"js(  p.dialog = {
    message: function (text, options) { return invoke("plugin:dialog|message", Object.assign({ message: String(text) }, options || {})); },
    open: function (options) { return invoke("plugin:dialog|open", { options: options || {} }); },
    save: function (options) { return invoke("plugin:dialog|save", { options: options || {} }); },
  };)js"),
      guest(R"js(  p.fs = {
    exists: function (path, options) { return invoke("plugin:fs|exists", { path: path, options: options || {} }); },
    readFile: function (path, options) { return invoke("plugin:fs|read_file", { path: path, options: options || {} }); },
    readDir: function (path, options) { return invoke("plugin:fs|read_dir", { path: path, options: options || {} }); },
    mkdir: function (path, options) { return invoke("plugin:fs|mkdir", { path: path, options: options || {} }); },
    remove: function (path, options) { return invoke("plugin:fs|remove", { path: path, options: options || {} }); },
    writeFile: function (path, data, options) { return invoke("plugin:fs|write_file", data, { headers: { path: encodeURIComponent(path), options: JSON.stringify(options || {}) } }); },
  };)js"),
      guest(R"js(  p.http = {
    fetch: function (url, init) { return invoke("plugin:http|fetch", { clientConfig: Object.assign({ url: String(url), method: "GET" }, init || {}) }); },
  };)js"),
      guest(R"js(  p.log = {};
  ["trace", "debug", "info", "warn", "error"].forEach(function (name, i) {
    p.log[name] = function (message) { return invoke("plugin:log|log", { level: i + 1, message: String(message) }); };
  });)js"),
      guest(R"js(  p.opener = {
    openUrl: function (url, openWith) { return invoke("plugin:opener|open_url", { url: String(url), with: openWith }); },
    revealItemInDir: function (path) { return invoke("plugin:opener|reveal_items_in_dir", { paths: [].concat(path) }); },
  };)js"),
      guest(R"js(  p.os = {};
  ["arch", "exe_extension", "family", "locale", "os_type", "platform", "version"].forEach(function (name) {
    p.os[name.replace(/_(.)/g, function (m, c) { return c.toUpperCase(); })] = function () { return invoke("plugin:os|" + name); };
  });)js"),
      guest(R"js(  p.shell = {
    execute: function (program, args, options) { return invoke("plugin:shell|execute", { program: program, args: args || [], options: options || {} }); },
  };)js"),
      guest(R"js(  p.store = {
    load: function (path, options) { return invoke("plugin:store|load", Object.assign({ path: path }, options || {})); },
    get: function (rid, key) { return invoke("plugin:store|get", { rid: rid, key: key }); },
    set: function (rid, key, value) { return invoke("plugin:store|set", { rid: rid, key: key, value: value }); },
    save: function (rid) { return invoke("plugin:store|save", { rid: rid }); },
  };)js"),
      guest(R"js(  p.updater = {
    check: function (options) { return invoke("plugin:updater|check", options || {}); },
  };)js"),
      guest(R"js(  p.windowState = {
    saveWindowState: function (flags) { return invoke("plugin:window-state|save_window_state", { flags: flags }); },
    restoreStateCurrent: function (flags) { return invoke("plugin:window-state|restore_state", { label: "", flags: flags }); },
  };)js"),
  };
}

}  // namespace plotvane::shell
