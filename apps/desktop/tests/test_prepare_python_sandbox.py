"""scripts/prepare-python-sandbox --development: without uv it stops naming uv; with a
stand-in uv on PATH it writes a profile that the desktop verifies, prepares (running the
profile's own validation script) and runs a job from through the real worker package."""

import hashlib
import json
import os
import subprocess

from installed_app import write

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SCRIPT = os.path.join(ROOT, "scripts", "prepare-python-sandbox")
RUNTIME_UV = os.path.join(ROOT, "packages", "python-runtime", "tests", "stand_ins", "uv.py.in")
WORKER_PACKAGE = os.path.join(ROOT, "cli", "worker", "package")

# Locks like uv ("lock" writes uv.lock); everything else goes to the runtime's stand-in.
LOCKING_UV = r'''#!/usr/bin/python3
import os, sys
args = sys.argv[1:]
if args[:2] == ["--no-config", "lock"] and args[2] == "--python" and args[4] == "--project" and len(args) == 6:
    with open(os.path.join(args[5], "uv.lock"), "w") as f:
        f.write("version = 1\nrequires-python = \">=%s\"\n" % args[3])
    print("Resolved 1 package in 1ms")
    sys.exit(0)
'''


def make_uv(folder):
    with open(RUNTIME_UV, encoding="utf-8") as f:
        runtime = f.read().replace("@STANDIN_PYTHON@", "/usr/bin/python3")
    # The runtime's stand-in follows, without its own first line.
    write(os.path.join(folder, "uv"), LOCKING_UV + runtime.split("\n", 1)[1], 0o755)


def run_script(home, path, *extra):
    env = home.env(PATH=path)
    return subprocess.run(["/usr/bin/python3", SCRIPT, "--development", *extra], env=env,
                          capture_output=True, text=True, timeout=60)


def test_without_uv_the_script_stops_and_names_uv(home):
    output = os.path.join(home.root, "resources", "python-runtime")
    empty = os.path.join(home.root, "no-uv")
    os.makedirs(empty)
    done = run_script(home, empty, "--output", output)
    assert done.returncode == 1
    assert "uv was not found on PATH" in done.stderr
    assert not os.path.exists(output)


def test_the_development_profile_is_verified_prepared_and_runs_the_real_worker(home, launch):
    tools = os.path.join(home.root, "tools")
    make_uv(tools)
    resources = os.path.join(home.root, "resources")
    output = os.path.join(resources, "python-runtime")
    write(os.path.join(output, "stale-file"), "from an earlier profile")
    done = run_script(home, tools + ":/usr/bin:/bin", "--output", output)
    assert done.returncode == 0, done.stderr
    assert not os.path.exists(os.path.join(output, "stale-file"))
    assert [n for n in os.listdir(resources) if n != "python-runtime"] == []

    with open(os.path.join(output, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    assert manifest["schemaVersion"] == 2 and manifest["executable"] == "uv"
    files = manifest["files"]
    for name in ("pyproject.toml", "uv.lock", "verify-python-sandbox.py", "desktop-sandbox-profile.py"):
        assert name in files
    assert sorted(k for k in files if k.startswith("worker/")) == sorted("worker/" + n for n in os.listdir(WORKER_PACKAGE))
    for key, digest in files.items():
        with open(os.path.join(output, key), "rb") as f:
            assert hashlib.sha256(f.read()).hexdigest() == digest, key
    with open(os.path.join(output, "worker", "mermaid.wasm"), "rb") as f, \
            open(os.path.join(WORKER_PACKAGE, "mermaid.wasm"), "rb") as g:
        assert f.read() == g.read()

    client = launch(env={"PLOTVANE_RESOURCE_DIR": resources}).client
    assert client.invoke("python_runtime_status")["value"]["phase"] == "checking"
    answer = client.invoke("prepare_python_runtime", timeout=120)
    assert answer["value"]["phase"] == "ready", answer
    payload = json.dumps({"code": "import ezdxf\nprint(ezdxf.new().dxfversion)"})
    answer = client.invoke("execute_python_job", {"request": {"payload": payload, "job_id": "dev"}}, timeout=60)
    assert answer["ok"] and answer["value"]["success"], answer
    events = json.loads(answer["value"]["result"])["events"]
    assert events[0]["type"] == "stdout" and events[0]["content"].startswith("AC10")
