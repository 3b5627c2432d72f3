"""Module and plugin commands ("plugin:...") as the real binary admits them at its IPC
entry, driven over the control channel."""

import os
import time

NOT_ALLOWED = "Command {} not allowed"
NOT_AVAILABLE = "Command {} is not available in this shell"


def rejection(client, cmd, args=None, window="main"):
    answer = client.invoke(cmd, args if args is not None else {}, window=window)
    assert answer["ok"] is False, answer
    return answer["error"]


def new_window(client):
    before = set(client.windows())
    assert client.invoke("create_new_window_command")["ok"]
    (label,) = set(client.windows()) - before
    return label


def test_plugin_calls_are_admitted_by_key_and_window(launch):
    client = launch().client
    extra = new_window(client)
    assert extra.startswith("window-")
    for window in ("main", extra):
        assert rejection(client, "plugin:fs|exists", {"path": "/"}, window) == NOT_AVAILABLE.format("plugin:fs|exists")
        for refused in ("plugin:fs|stat", "plugin:window|maximize", "plugin:os|hostname",
                        "plugin:opener|open_path", "plugin:app|exit", "plugin:shell|execute",
                        "plugin:window-state|save_window_state", "plugin:nothing|here"):
            assert rejection(client, refused, window=window) == NOT_ALLOWED.format(refused)
    # Application commands are never looked up: they answer as before.
    assert client.invoke("get_safe_area_insets")["ok"]


def test_a_remote_page_is_refused_every_plugin_command(launch):
    client = launch().client
    assert client.request("navigate", window="main", url="https://evil.test/")["ok"]
    for cmd in ("plugin:fs|exists", "plugin:opener|open_url", "plugin:app|version"):
        assert rejection(client, cmd, {"url": "https://example.test/"}) == NOT_ALLOWED.format(cmd)
    # Back on the application's own page, the grants apply again.
    assert client.request("navigate", window="main", url="plotvane-app://localhost/index.html")["ok"]
    assert rejection(client, "plugin:app|version") == NOT_AVAILABLE.format("plugin:app|version")


def test_the_opener_opens_only_urls_of_its_scope(launch, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "opened.txt"
    opener = bin_dir / "xdg-open"
    opener.write_text('#!/bin/sh\nprintf "%s|%s\\n" "$#" "$1" >> "' + str(record) + '"\nexit 0\n')
    opener.chmod(0o755)
    client = launch(env={"PATH": str(bin_dir) + ":" + os.environ.get("PATH", "")}).client
    urls = ["https://example.test/a?b=c d", "mailto:a@example.test", "tel:+49 1", "http://localhost:8/x"]
    for url in urls:
        answer = client.invoke("plugin:opener|open_url", {"url": url})
        if " " in url:
            assert answer == {"id": answer["id"], "ok": False, "error": "Not allowed to open url " + url}
        else:
            assert answer["ok"] and answer["value"] is None, answer
    for url in ("file:///etc/passwd", "plotvane://auth/callback", "javascript:alert(1)"):
        assert rejection(client, "plugin:opener|open_url", {"url": url}) == "Not allowed to open url " + url
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and (not record.exists() or len(record.read_text().splitlines()) < 2):
        time.sleep(0.05)
    assert record.read_text().splitlines() == ["1|mailto:a@example.test", "1|http://localhost:8/x"]
