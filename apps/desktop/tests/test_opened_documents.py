"""Documents and sign-in links handed to the running app by second launches."""

import json
import os
import subprocess

from support.desktop import BINARY


def value(reply):
    assert reply["ok"], reply
    v = reply["value"]
    return json.loads(v) if isinstance(v, str) else v


def test_second_launches_queue_documents_for_main_and_links_for_sign_in(launch, home, tmp_path):
    first = launch()
    other = tmp_path / "other"
    other.mkdir()
    (other / "plan.jex").write_bytes(b"x")
    for arg in ["plan.jex", f"file://{other}/plan.jex", "/gone/a.jex", "plotvane://auth/callback?code=1"]:
        done = subprocess.run([BINARY, arg], env=home.env(), cwd=str(other), capture_output=True, timeout=10)
        assert done.returncode == 0
        if arg.startswith("plotvane://"):
            event = first.client.next_event("auth-callback", target="main")
        else:
            event = first.client.next_event("open-file", target="main")
        assert event["payload"] is None
    assert value(first.client.invoke("take_pending_auth_callbacks")) == ["plotvane://auth/callback?code=1"]
    plan = os.path.realpath(other / "plan.jex")
    # Another window gets nothing and leaves the queue to main.
    before = set(first.client.windows())
    assert first.client.invoke("create_new_window_command")["ok"]
    (extra,) = set(first.client.windows()) - before
    assert value(first.client.invoke("take_pending_open_files", window=extra)) == []
    assert value(first.client.invoke("take_pending_open_files")) == [plan, "/gone/a.jex"]
    assert value(first.client.invoke("take_pending_open_files")) == []
    # The opened document is in the scope now.
    read = first.client.invoke("fs_read_binary", {"filePath": plan})
    assert read["ok"] and read["body"] == b"x"


def test_a_link_named_like_a_document_that_leads_elsewhere_is_dropped(launch, home, tmp_path):
    first = launch()
    notes = tmp_path / "notes.txt"
    notes.write_bytes(b"private")
    (tmp_path / "x.jex").symlink_to(notes)
    done = subprocess.run([BINARY, "x.jex"], env=home.env(), cwd=str(tmp_path), capture_output=True, timeout=10)
    assert done.returncode == 0
    # A document handed over later shows the first one was taken in and dropped.
    (tmp_path / "real.jex").write_bytes(b"r")
    subprocess.run([BINARY, str(tmp_path / "real.jex")], env=home.env(), capture_output=True, timeout=10)
    first.client.next_event("open-file", target="main")
    assert value(first.client.invoke("take_pending_open_files")) == [os.path.realpath(tmp_path / "real.jex")]
    assert not [e for e in first.client.drain_events() if e["event"] == "open-file"]
    for path in (tmp_path / "x.jex", notes):
        read = first.client.invoke("fs_read_binary", {"filePath": str(path)})
        assert not read["ok"] and "outside the native filesystem scope" in read["error"], path
