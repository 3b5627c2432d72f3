"""The application menu, extra windows and the core commands over the control channel."""

import re
import time

import pytest

MENU = [
    ("File", [("custom", "new-window", "New Window", "CmdOrCtrl+Shift+N"),
              ("custom", "new", "New", "CmdOrCtrl+N"),
              ("custom", "open", "Open", "CmdOrCtrl+O"),
              ("custom", "save", "Save", "CmdOrCtrl+S"),
              ("custom", "save-as", "Save As", "CmdOrCtrl+Shift+S"),
              ("separator",),
              ("custom", "quit", "Quit", "Ctrl+Q")]),
    ("Edit", [("predefined", "undo", "Undo", "Ctrl+Z"),
              ("predefined", "redo", "Redo", "Ctrl+Y"),
              ("separator",),
              ("predefined", "cut", "Cu&t", "Ctrl+X"),
              ("predefined", "copy", "&Copy", "Ctrl+C"),
              ("predefined", "paste", "&Paste", "Ctrl+V"),
              ("predefined", "select-all", "Select &All", "Ctrl+A")]),
    ("View", [("custom", "reload", "Reload", "CmdOrCtrl+R"),
              ("custom", "force-reload", "Force Reload", "CmdOrCtrl+Shift+R"),
              ("separator",),
              ("custom", "zoom-in", "Zoom In", "CmdOrCtrl+="),
              ("custom", "zoom-out", "Zoom Out", "CmdOrCtrl+-"),
              ("custom", "reset-zoom", "Reset Zoom", "CmdOrCtrl+0"),
              ("separator",),
              ("custom", "toggle-devtools", "Toggle Developer Tools", "F12"),
              ("separator",),
              ("custom", "fullscreen", "Toggle Full Screen", "F11")]),
    ("Window", [("predefined", "minimize", "&Minimize", "Ctrl+M"),
                ("predefined", "close-window", "Close", "Alt+F4")]),
]


def flatten(item):
    if item["kind"] == "separator":
        return ("separator",)
    if item["kind"] == "predefined":
        return ("predefined", item["predefined"], item["label"], item["accelerator"])
    assert item["enabled"] is True
    return ("custom", item["id"], item["label"], item["accelerator"])


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def new_window(client):
    before = set(client.windows())
    assert client.invoke("create_new_window_command")["value"] is None
    (label,) = set(client.windows()) - before
    return label


def test_the_menu_model(launch):
    menu = launch().client.request("menuModel")["menu"]
    got = [(sub["label"], [flatten(i) for i in sub["items"]]) for sub in menu]
    assert [sub["kind"] for sub in menu] == ["submenu"] * 4
    assert got == MENU


def test_forwarded_commands_go_to_the_focused_window_else_main(launch):
    client = launch().client
    label = new_window(client)  # a new window takes the focus
    for item, event in [("new", "menu-new"), ("open", "menu-open"), ("save", "menu-save"),
                        ("save-as", "menu-save-as")]:
        client.request("menu", item=item)
        got = client.next_event(event)
        assert (got["target"], got["payload"]) == (label, None)
    client.request("minimize", window=label)  # nothing has the focus now
    client.request("menu", item="save")
    assert client.next_event("menu-save")["target"] == "main"


def test_reload_full_screen_and_developer_tools_act_on_the_target(launch):
    client = launch().client
    for item in ("reload", "force-reload"):
        client.request("menu", item=item)
    assert wait_until(lambda: len(client.windows()["main"]["scripts"]) == 2)
    assert client.windows()["main"]["scripts"] == ["window.location.reload()"] * 2
    for expected in (True, False):
        client.request("menu", item="fullscreen")
        assert wait_until(lambda: client.windows()["main"]["fullscreen"] is expected)
        client.request("menu", item="toggle-devtools")
        assert wait_until(lambda: client.windows()["main"]["devtools"] is expected)
    for item in ("zoom-in", "zoom-out", "reset-zoom"):
        assert client.request("menu", item=item)["ok"]
    assert client.request("menu", item="no-such-item")["ok"] is False


def test_new_window_and_quit_need_no_target(launch):
    desktop = launch()
    client = desktop.client
    client.request("menu", item="new-window")
    assert wait_until(lambda: len(client.windows()) == 2)
    assert client.invoke("register_close_guard")["ok"]
    client.request("menu", item="quit")
    event = client.next_event("plotvane-close-check")
    assert (event["target"], event["payload"]["phase"]) == ("main", "check")
    client.invoke("reply_to_close_check", {"id": event["payload"]["id"], "approved": False})
    assert client.next_event("plotvane-close-check")["payload"]["phase"] == "cancel"
    assert desktop.process.poll() is None


def test_new_windows_and_their_full_screen_events(launch):
    client = launch().client
    label = new_window(client)
    assert re.fullmatch(r"window-(0|[1-9][0-9]{0,9})", label) and int(label[7:]) < 2**32
    window = client.windows()[label]
    assert (window["width"], window["height"], window["minWidth"], window["minHeight"]) == (1400, 900, 800, 600)
    assert window["title"] == "" and window["url"].endswith("/")
    client.drain_events(0.1)
    client.request("fullscreen", window=label, on=True)
    assert client.next_event("fullscreen-changed", label)["payload"] is True
    client.request("move", window=label, x=5, y=6)
    assert client.next_event("fullscreen-changed", label)["payload"] is True
    client.request("fullscreen", window=label, on=False)
    client.request("focus", window="main")  # main gains, the new window loses: only main tells
    client.request("focus", window=label)
    events = [(e["target"], e["payload"]) for e in client.drain_events(0.3) if e["event"] == "fullscreen-changed"]
    assert events == [(label, False), ("main", False), (label, False)]
    client.request("resize", window=label, width=100, height=100)
    assert client.windows()[label]["width"] == 800


def test_core_commands_answer_their_exact_records(launch):
    client = launch().client
    answer = client.invoke("get_safe_area_insets")
    assert answer["value"] == {"top": 0.0, "left": 0.0, "bottom": 0.0, "right": 0.0}
    assert client.invoke("set_traffic_light_position", {"x": 12, "y": 7.5})["value"] == {"success": True}
    assert client.invoke("is_fullscreen")["value"] is False
    client.request("fullscreen", window="main", on=True)
    assert client.invoke("is_fullscreen")["value"] is True
    assert client.invoke("set_update_menu_label", {"label": "Update now"})["value"] is None
    # The shell's own rejection names no kind.
    answer = client.invoke("FS_EXISTS")
    assert answer == {"id": answer["id"], "ok": False, "error": "Command FS_EXISTS not found"}


def test_a_webview_that_is_not_a_windows_own_is_refused_first(launch):
    client = launch().client
    assert client.request("createWebview", window="main", label="side")["ok"]
    answer = client.invoke("cancel_python_job", {}, webview="side")
    assert answer == {"id": answer["id"], "ok": False, "error": "current webview is not a WebviewWindow",
                      "kind": "failed"}
    answer = client.invoke("reply_to_close_check", {}, webview="main")
    assert answer == {"id": answer["id"], "ok": False, "kind": "invalid_args",
                      "error": "invalid args `id` for command `reply_to_close_check`: "
                               "command reply_to_close_check missing required key id"}


def test_a_raw_body_reaches_a_json_command_as_a_bytes_payload(launch):
    client = launch().client
    answer = client.request("invoke", cmd="fs_stat", window="main", body=b"\x00\x01")
    assert answer["error"] == ("invalid args `filePath` for command `fs_stat`: command fs_stat expected a value "
                               "for key filePath but the IPC call used a bytes payload")


def test_a_page_off_the_origin_cannot_call_commands(launch):
    client = launch().client
    assert client.request("navigate", window="main", url="https://evil.test/")["ok"]
    answer = client.invoke("get_safe_area_insets")
    assert answer["ok"] is False and "not allowed" in answer["error"]


def test_assets_are_served_from_the_build(launch):
    client = launch().client
    answer = client.request("asset", path="/index.html")
    assert answer["ok"] and b"<html" in answer["body"]
    assert client.request("asset", path="/missing.js")["ok"] is False


def test_a_raw_body_above_the_limit_is_refused_before_it_is_read(launch):
    client = launch(env={"PLOTVANE_SHELL_MAX_RAW_BODY": "1024"}).client
    message_id = client.send("invoke", cmd="fs_write_binary", window="main", bodyLength=1 << 40)
    answer = client.wait(message_id)
    assert answer["ok"] is False
    assert answer["error"] == "the request body exceeds the limit of 1024 bytes"
    assert wait_until(lambda: client.closed)


@pytest.mark.parametrize("member", ["args", "id"])
def test_a_message_nested_past_the_limit_is_refused_and_the_app_keeps_serving(launch, member):
    desktop = launch()
    client = desktop.client
    deep = "[" * 100_000 + "]" * 100_000
    message_id, args = (7, '{"filePath":"a","more":%s}' % deep) if member == "args" else (deep, '{"filePath":"a"}')
    line = '{"id":%s,"op":"invoke","cmd":"fs_exists","window":"main","args":%s}\n' % (message_id, args)
    client.sock.sendall(line.encode())
    answer = client.wait(None)
    assert answer == {"id": None, "ok": False, "error": "malformed message: JSON nested deeper than 512 levels"}
    assert wait_until(lambda: client.closed)
    assert desktop.process.poll() is None
    assert desktop.connect().invoke("fs_exists", {"filePath": "a", "more": [[[1]]]})["ok"]
