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
    assert value(first.client.invoke("take_pending_open_files")) == [plan, "/gone/a.jex"]
    assert value(first.client.invoke("take_pending_open_files")) == []
