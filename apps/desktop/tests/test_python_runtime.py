"""The managed Python runtime over the control channel: status, preparation with live
progress in every window, a concurrent preparation, cancellation and profile lookup.
The setup profile uses the runtime's stand-in uv, which builds with Debian's Python."""

import hashlib
import json
import os

import pytest

from installed_app import write

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
STANDIN_UV = os.path.join(ROOT, "packages", "python-runtime", "tests", "stand_ins", "uv.py.in")
EVENT = "python-runtime-progress"
MISSING = ("Python setup profile is missing. Reinstall Plotvane; developers can run "
           "scripts/prepare-python-sandbox --development.")

VALIDATION = """import sys
args = sys.argv[1:]
if len(args) != 3 or not args[2].isdigit():
    sys.exit(3)
for done in range(1, 4):
    print("PLOTVANE_SETUP_PROGRESS {\\"completed\\": %d, \\"total\\": 3}" % done, flush=True)
"""


def status(phase, steps=0, checks=None, total=None, detail=None, error=None):
    return {"phase": phase, "completedSteps": steps, "completedChecks": checks, "totalChecks": total,
            "detail": detail, "error": error}


def make_profile(folder, faults=None):
    files = {"pyproject.toml": "[project]\nname = \"sandbox\"\nversion = \"1\"\n", "uv.lock": "version = 1\n",
             "verify-python-sandbox.py": VALIDATION, "desktop-sandbox-profile.py": "PROFILE = 'desktop'\n",
             "worker/worker_main.py": "print('worker')\n"}
    for name, text in files.items():
        write(os.path.join(folder, name), text)
    with open(STANDIN_UV, encoding="utf-8") as f:
        write(os.path.join(folder, "uv"), f.read().replace("@STANDIN_PYTHON@", "/usr/bin/python3"), 0o755)
    if faults is not None:
        write(os.path.join(folder, "uv-standin.json"), json.dumps(faults))
    manifest = {"schemaVersion": 2, "fingerprint": "b" * 64, "target": "x86_64-unknown-linux-gnu",
                "pythonVersion": "3.11", "expectedSchema": 7, "executable": "uv",
                "files": {n: hashlib.sha256(t.encode()).hexdigest() for n, t in files.items()}}
    write(os.path.join(folder, "manifest.json"), json.dumps(manifest, indent=2) + "\n")


@pytest.fixture
def resources(home):
    return os.path.join(home.root, "resources")


@pytest.fixture
def app(launch, resources):
    def start():
        return launch(env={"PLOTVANE_RESOURCE_DIR": resources})
    return start


def progress_events(client, target, until_final, timeout=90.0):
    out = []
    while True:
        event = client.next_event(EVENT, target=target, timeout=timeout)
        out.append(event["payload"])
        if until_final(out):
            return out


def test_status_before_any_preparation_is_checking_with_every_member_in_order(app, resources):
    make_profile(os.path.join(resources, "python-runtime"))
    answer = app().client.invoke("python_runtime_status")
    assert answer["ok"], answer
    assert list(answer["value"].items()) == list(status("checking").items())


def test_preparation_reaches_every_window_and_publishes_ready_twice(app, resources):
    make_profile(os.path.join(resources, "python-runtime"))
    desktop = app()
    client = desktop.client
    before = set(client.windows())
    assert client.invoke("create_new_window_command")["ok"]
    (second,) = set(client.windows()) - before

    answer = client.invoke("prepare_python_runtime", timeout=120)
    assert answer == {"id": answer["id"], "ok": True, "value": status("ready", 3)}

    def two_ready(seen):
        return [s["phase"] for s in seen].count("ready") == 2
    events = client.drain_events(settle=0.5)
    by_target = {}
    for event in events:
        if event["event"] == EVENT:
            by_target.setdefault(event["target"], []).append(event["payload"])
    assert set(by_target) >= {"main", second}
    assert by_target["main"] == by_target[second]
    phases = [s["phase"] for s in by_target["main"]]
    assert phases[0] == "checking" and phases[-2:] == ["ready", "ready"]
    assert {"python", "dependencies", "validating"} <= set(phases)
    assert status("validating", 2, 3, 3) in by_target["main"]
    assert two_ready(by_target["main"])
    assert client.invoke("python_runtime_status")["value"] == status("ready", 3)


def test_concurrent_prepare_answers_the_current_status_and_cancel_ends_with_uv_lines(app, resources):
    make_profile(os.path.join(resources, "python-runtime"),
                 {"only": "sync", "extra_lines": ["Installed 3 packages in 1ms"], "delay": 60})
    client = app().client
    first = client.send("invoke", cmd="prepare_python_runtime", window="main")
    # Wait until uv's sync step has spoken, then ask again while it sleeps.
    progress_events(client, "main", lambda seen: seen[-1].get("detail") == "Installed 3 packages in 1ms")
    second = client.invoke("prepare_python_runtime")
    assert second["ok"] and second["value"] == status("dependencies", 1, detail="Installed 3 packages in 1ms")

    assert client.invoke("cancel_python_runtime")["value"] is None
    final = client.wait(first, timeout=30)
    assert final["ok"], final
    assert final["value"]["phase"] == "cancelled" and final["value"]["completedSteps"] == 0
    assert final["value"]["error"].startswith("Python setup was cancelled\n")
    assert "Installed 3 packages in 1ms" in final["value"]["error"]
    # The final status stays the last one until the next preparation.
    assert client.invoke("python_runtime_status")["value"] == final["value"]


def test_cancel_while_idle_does_not_spoil_the_next_preparation(app, resources):
    make_profile(os.path.join(resources, "python-runtime"))
    client = app().client
    assert client.invoke("cancel_python_runtime")["value"] is None
    assert client.invoke("prepare_python_runtime", timeout=120)["value"] == status("ready", 3)


def test_profile_in_the_x86_64_folder_wins_and_a_missing_profile_is_reported(app, resources):
    base = os.path.join(resources, "python-runtime")
    # A folder named manifest.json is no profile.
    os.makedirs(os.path.join(base, "x86_64", "manifest.json"))
    client = app().client
    answer = client.invoke("python_runtime_status")
    assert answer == {"id": answer["id"], "ok": False, "error": MISSING, "kind": "failed"}
    prepared = client.invoke("prepare_python_runtime")["value"]
    assert prepared == status("error", error=MISSING)
    assert client.invoke("python_runtime_status")["error"] == MISSING

    # A broken profile directly in the folder loses to a sound one in "x86_64".
    write(os.path.join(base, "manifest.json"), "{broken")
    os.rmdir(os.path.join(base, "x86_64", "manifest.json"))
    make_profile(os.path.join(base, "x86_64"))
    answer = client.invoke("python_runtime_status")
    assert answer["ok"], answer
    assert answer["value"] == status("error", error=MISSING)
