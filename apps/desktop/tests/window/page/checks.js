// Runs once the page is loaded: calls native commands through the shell's script API,
// then writes every verdict into the data folder with fs_write_binary.
(function () {
  "use strict";
  var verdicts = {};
  function note(name, ok, detail) {
    verdicts[name] = { ok: !!ok, detail: detail === undefined ? null : detail };
    var li = document.createElement("li");
    li.className = ok ? "pass" : "fail";
    li.textContent = name + ": " + (ok ? "pass" : "fail") + (detail ? " (" + JSON.stringify(detail) + ")" : "");
    document.getElementById("verdicts").appendChild(li);
  }
  function settle(promise) {
    return promise.then(function (value) { return { ok: true, value: value }; },
                        function (error) { return { ok: false, error: error }; });
  }
  function writeBinary(path, bytes) {
    return invoke("fs_write_binary", bytes, { headers: { "x-plotvane-path": encodeURI(path) } });
  }
  var invoke;

  async function run() {
    var api = window.__PLOTVANE__;
    note("script_api_present", !!(api && api.core && api.opener && api.fs && api.windowState));
    invoke = api.core.invoke;

    var insets = await settle(invoke("get_safe_area_insets"));
    note("safe_area_insets", insets.ok && insets.value && typeof insets.value.top === "number" &&
         ["top", "left", "bottom", "right"].every(function (k) { return insets.value[k] === 0; }), insets);

    var unknown = await settle(invoke("no_such_command", {}));
    note("unknown_command", !unknown.ok && unknown.error === "Command no_such_command not found", unknown);

    var wrong = await settle(invoke("fs_stat", { filePath: 5 }));
    note("wrong_typed_argument", !wrong.ok && typeof wrong.error === "string" &&
         wrong.error.indexOf("invalid args `filePath` for command `fs_stat`") === 0, wrong);

    // The transport's answer carries a command error's kind beside its unchanged text.
    var typed = await window.__PLOTVANE_TRANSPORT__(
        { cmd: "fs_stat", args: JSON.stringify({ filePath: 5 }), headers: {} });
    note("rejection_kind", typed && typed.ok === false && typed.kind === "invalid_args" &&
         JSON.parse(typed.error).indexOf("invalid args `filePath` for command `fs_stat`") === 0, typed);

    var stat = await settle(invoke("plugin:fs|stat", { path: "/etc/passwd" }));
    note("plugin_fs_stat_refused", !stat.ok && stat.error === "Command plugin:fs|stat not allowed", stat);

    var exists = await settle(invoke("plugin:fs|exists", { path: "/" }));
    note("plugin_fs_exists_admitted_but_absent", !exists.ok &&
         exists.error === "Command plugin:fs|exists is not available in this shell", exists);

    var support = await invoke("get_app_support_path");
    var folder = support.path;
    await invoke("fs_mkdir", { dirPath: folder, options: { recursive: true } });
    var bytes = new Uint8Array(70000);
    for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 0xff;
    bytes[0] = 0; bytes[1] = 0xff;
    var written = await settle(writeBinary(folder + "/e2e.bin", bytes));
    note("raw_body_written", written.ok && written.value && written.value.success === true, written);
    var back = await settle(invoke("fs_read_binary", { filePath: folder + "/e2e.bin" }));
    var same = back.ok && back.value instanceof Uint8Array && back.value.length === bytes.length &&
               bytes.every(function (b, k) { return back.value[k] === b; });
    note("raw_body_read_back", same, back.ok ? { length: back.value.length } : back);

    // A frame of the page cannot reach native code past the top frame's transport.
    var frameAnswer = await new Promise(function (resolve) {
      window.addEventListener("message", function (e) { if (e.data && "frame" in e.data) resolve(e.data.frame); });
      var frame = document.createElement("iframe");
      frame.src = "/frame.html";
      frame.style.display = "none";
      document.body.appendChild(frame);
      setTimeout(function () { resolve("timed out"); }, 5000);
    });
    note("frame_refused", frameAnswer === "no handler" ||
         (frameAnswer && frameAnswer.ok === false &&
          JSON.parse(frameAnswer.error) === "IPC is not allowed from this frame"), frameAnswer);

    note("origin", location.protocol !== "http:" && location.protocol !== "https:" &&
         location.protocol !== "file:", location.origin);

    // Where the links are, for the test's clicks (the window sits at the screen's origin).
    var layout = {};
    ["blank", "held", "file"].forEach(function (id) {
      var r = document.getElementById(id).getBoundingClientRect();
      layout[id] = [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    });
    var text = JSON.stringify({ verdicts: verdicts, href: location.href, layout: layout });
    var done = await settle(writeBinary(folder + "/e2e-verdicts.json", new TextEncoder().encode(text)));
    document.title = done.ok ? "checks done" : "checks failed to save";
  }

  // An event from native code: a sign-in link handed to a second launch reaches "main".
  async function awaitEvent() {
    var api = window.__PLOTVANE__;
    var support = await api.core.invoke("get_app_support_path");
    var links = [];  // one hand-over may announce itself more than once
    await api.event.listen("auth-callback", async function (event) {
      var taken = await api.core.invoke("take_pending_auth_callbacks");
      links = links.concat(taken);
      var text = JSON.stringify({ event: event.event, payload: event.payload, links: links });
      await api.core.invoke("fs_write_binary", new TextEncoder().encode(text),
                            { headers: { "x-plotvane-path": encodeURI(support.path + "/e2e-event.json") } });
    });
  }

  window.addEventListener("load", function () {
    awaitEvent();
    run().catch(function (e) {
      note("page_error", false, String(e && e.stack || e));
      document.title = "checks crashed";
      try {
        writeBinary("/nonexistent", new Uint8Array(0));
      } catch (ignored) {}
    });
  });
})();
