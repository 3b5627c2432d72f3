"""Python jobs over the control channel: the worker run in the prepared runtime with its
payload, environment, output folder, time limits and cancellation, and the result rules.
The profile is built by the runtime's stand-in uv with Debian's Python; its worker is a
stand-in script, except in the last test, which runs the real worker package."""

import hashlib
import json
import os
import time

import pytest

from installed_app import write

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
STANDIN_UV = os.path.join(ROOT, "packages", "python-runtime", "tests", "stand_ins", "uv.py.in")
WORKER_PACKAGE = os.path.join(ROOT, "cli", "worker", "package")
NEEDS_SETUP = "Local Python tools need setup. Choose Prepare Python tools in Plotvane."

VALIDATION = """import sys
for done in range(1, 4):
    print("PLOTVANE_SETUP_PROGRESS {\\"completed\\": %d, \\"total\\": 3}" % done, flush=True)
"""

# Answers by the payload's "mode".
STANDIN_WORKER = r'''import json, os, subprocess, sys, time
payload = json.loads(sys.stdin.buffer.read().decode("utf-8"))
mode = payload["mode"]
if mode == "echo":
    sys.stdout.buffer.write(bytes.fromhex(payload.get("out", "")))
    sys.stderr.buffer.write(bytes.fromhex(payload.get("err", "")))
    sys.exit(payload.get("code", 0))
if mode == "env":
    print(json.dumps({"env": dict(os.environ), "argv": sys.argv, "cwd": os.getcwd(), "path0": sys.path[0],
                      "isolated": sys.flags.isolated, "nice": os.nice(0),
                      "cmdline": open("/proc/self/cmdline").read().split("\0")[:-1]}))
if mode == "sleep":
    time.sleep(payload["seconds"])
    print("woke")
if mode == "hold":
    open(payload["marker"], "w").close()
    time.sleep(payload["seconds"])
    print("woke")
if mode == "tree":
    child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    with open(payload["pids"] + ".tmp", "w") as f:
        f.write(f"{os.getpid()} {child.pid}\n")
    os.rename(payload["pids"] + ".tmp", payload["pids"])
    time.sleep(60)
if mode == "output":
    with open(os.path.join(os.environ["PLOTVANE_PYTHON_OUTPUT_DIR"], "output-0.bin"), "w") as f:
        f.write("bulk")
    print("written")
'''


def make_profile(folder, worker_files):
    files = {"pyproject.toml": b"[project]\nname = \"sandbox\"\nversion = \"1\"\n", "uv.lock": b"version = 1\n",
             "verify-python-sandbox.py": VALIDATION.encode(), "desktop-sandbox-profile.py": b"PROFILE = 'desktop'\n"}
    files.update({"worker/" + name: data for name, data in worker_files.items()})
    for name, data in files.items():
        write(os.path.join(folder, name), data)
    with open(STANDIN_UV, encoding="utf-8") as f:
        write(os.path.join(folder, "uv"), f.read().replace("@STANDIN_PYTHON@", "/usr/bin/python3"), 0o755)
    manifest = {"schemaVersion": 2, "fingerprint": "c" * 64, "target": "x86_64-unknown-linux-gnu",
                "pythonVersion": "3.11", "expectedSchema": 7, "executable": "uv",
                "files": {n: hashlib.sha256(d).hexdigest() for n, d in files.items()}}
    write(os.path.join(folder, "manifest.json"), json.dumps(manifest, indent=2) + "\n")


def real_package():
    out = {}
    for name in sorted(os.listdir(WORKER_PACKAGE)):
        with open(os.path.join(WORKER_PACKAGE, name), "rb") as f:
            out[name] = f.read()
    return out


@pytest.fixture
def desktop(home, launch):
    """Plotvane with a stand-in worker profile; prepared unless the test says otherwise."""
    resources = os.path.join(home.root, "resources")

    def start(prepared=True, worker=None):
        make_profile(os.path.join(resources, "python-runtime"), worker or {"worker_main.py": STANDIN_WORKER.encode()})
        app = launch(env={"PLOTVANE_RESOURCE_DIR": resources})
        if prepared:
            answer = app.client.invoke("prepare_python_runtime", timeout=120)
            assert answer["value"]["phase"] == "ready", answer
        return app.client
    return start


def job(job_id, payload, **extra):
    request = {"payload": payload if isinstance(payload, str) else json.dumps(payload), "job_id": job_id}
    request.update(extra)
    return {"request": request}


def jobs_dir(home, window="main"):
    return os.path.join(home.data_dir, "python-jobs", window)


def gone(pid, timeout=3.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


def test_a_job_before_preparation_needs_setup_and_requests_are_read_strictly(desktop, home):
    client = desktop(prepared=False)
    answer = client.invoke("execute_python_job", job("j1", {"mode": "echo"}))
    assert answer == {"id": answer["id"], "ok": False, "error": NEEDS_SETUP, "kind": "failed"}
    assert not os.path.exists(os.path.join(home.data_dir, "python-jobs"))
    # Before the runtime check, the job id is not looked at.
    assert client.invoke("execute_python_job", job("a/b", "{}"))["error"] == NEEDS_SETUP

    prefix = "invalid args `request` for command `execute_python_job`: "
    rows = [({"payload": "{}", "jobId": "j"}, "missing field `job_id`"),
            ({"payload": "{}", "job_id": "j", "timeout_seconds": -1}, "invalid value: integer `-1`, expected u64"),
            ({"payload": "{}", "job_id": "j", "timeout_seconds": 1.5}, "invalid type: floating point `1.5`, expected u64"),
            ({"payload": 5, "job_id": "j"}, "invalid type: integer `5`, expected a string"),
            (["{}", None], "invalid length 2, expected struct PythonJobRequest with 3 elements"),
            (True, "invalid type: boolean `true`, expected struct PythonJobRequest")]
    for request, reason in rows:
        assert client.invoke("execute_python_job", {"request": request})["error"] == prefix + reason, request
    # The array form is read too.
    assert client.invoke("execute_python_job", {"request": ["{}", None, "j"]})["error"] == NEEDS_SETUP


def test_the_worker_runs_isolated_in_the_sandbox_environment_with_its_output_folder(desktop, home):
    client = desktop()
    answer = client.invoke("execute_python_job", job("j-1", {"mode": "env"}))
    assert answer["ok"], answer
    value = answer["value"]
    assert list(value) == ["success", "result"] and value["success"] is True
    seen = json.loads(value["result"])
    folder = os.path.join(jobs_dir(home), "j-1")
    assert os.path.isdir(folder)
    environment = os.path.join(os.path.join(home.folders["XDG_DATA_HOME"], "com.harvolin.plotvane", "python",
                                            "environments", "c" * 64))
    worker_dir = os.path.join(environment, "project", "worker")
    # runpy puts the script's path in argv[0] in place of "-c".
    script = os.path.join(worker_dir, "worker_main.py")
    assert seen["argv"] == [script, worker_dir, script]
    assert seen["cmdline"] == [os.path.join(environment, "environment", "bin", "python"), "-I", "-B", "-u", "-c",
                               "import runpy, sys; sys.path.insert(0, sys.argv[1]); "
                               "runpy.run_path(sys.argv[2], run_name='__main__')", worker_dir, script]
    assert seen["cwd"] == worker_dir and seen["path0"] == worker_dir and seen["isolated"] == 1
    assert seen["nice"] == 10
    env = seen["env"]
    for name, expected in {"PYTHONUNBUFFERED": "1", "PYTHONDONTWRITEBYTECODE": "1", "PYTHON_SANDBOX_DEV": "1",
                           "PLOTVANE_PYTHON_OUTPUT_DIR": folder, "PYTHON_SANDBOX_CHILD": "1",
                           "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1",
                           "PYTHON_SANDBOX_MAX_RUNTIME_SECONDS": "870"}.items():
        assert env.get(name) == expected, name
    assert "HOME" not in env and "PLOTVANE_RESOURCE_DIR" not in env

    answer = client.invoke("execute_python_job", job("j-2", {"mode": "output"}))
    assert answer["value"] == {"success": True, "result": "written\n"}
    with open(os.path.join(jobs_dir(home), "j-2", "output-0.bin")) as f:
        assert f.read() == "bulk"


def test_results_follow_the_exit_code_and_the_blankness_of_each_stream(desktop):
    client = desktop()
    hexed = lambda text: text.encode().hex() if isinstance(text, str) else text.hex()  # noqa: E731
    rows = [({"out": "only out"}, {"success": True, "result": "only out"}),
            ({"out": "x", "err": "warning\n"}, {"success": True, "result": "x", "error": "warning\n"}),
            ({"err": " \n\u3000"}, {"success": True, "result": ""}),
            ({"code": 2}, {"success": False, "error": "Python process exited with error code: 2"}),
            ({"code": 3, "out": "\tmessage ", "err": " \u2028\n"}, {"success": False, "error": "\tmessage "}),
            ({"code": 1, "out": "o", "err": "trace"}, {"success": False, "error": "trace"}),
            ({"out": b"bad \xff byte"}, {"success": True, "result": "bad \ufffd byte"})]
    for number, (fields, expected) in enumerate(rows):
        payload = {"mode": "echo", "code": fields.get("code", 0),
                   "out": hexed(fields.get("out", "")), "err": hexed(fields.get("err", ""))}
        answer = client.invoke("execute_python_job", job(f"r{number}", payload))
        assert answer["ok"] and answer["value"] == expected, (fields, answer)
        assert list(answer["value"]) == list(expected)


def test_time_limits_and_cancellation_of_a_running_job(desktop, home):
    client = desktop()
    started = time.monotonic()
    answer = client.invoke("execute_python_job", job("slow", {"mode": "sleep", "seconds": 10}, timeout_seconds=0))
    assert answer["error"] == "Python job exceeded its execution timeout"
    assert 1.0 <= time.monotonic() - started < 4.0
    for extra in ({}, {"timeout_seconds": None}):
        answer = client.invoke("execute_python_job", job("nap", {"mode": "sleep", "seconds": 0.2}, **extra))
        assert answer["value"] == {"success": True, "result": "woke\n"}

    pids = os.path.join(home.root, "pids")
    running = client.send("invoke", cmd="execute_python_job", window="main",
                          args=job("tree", {"mode": "tree", "pids": pids}))
    deadline = time.monotonic() + 20
    while not os.path.exists(pids):
        assert time.monotonic() < deadline, "the worker did not start"
        time.sleep(0.05)
    # Registered: a second run of the key waits for nothing and is refused.
    assert client.invoke("execute_python_job", job("tree", {"mode": "echo"}))["error"] == "Python job is already running"
    assert client.invoke("cancel_python_job", {"jobId": "tree"})["value"] is None
    answer = client.wait(running, timeout=20)
    assert answer["value"] == {"success": False, "error": "Python process exited with error code: 137"}
    with open(pids) as f:
        worker, grandchild = map(int, f.read().split())
    assert gone(worker) and gone(grandchild)
    # The cancellation refuses exactly the next run of the key.
    assert client.invoke("execute_python_job", job("tree", {"mode": "echo"}))["error"] == "Native job was cancelled"
    assert client.invoke("execute_python_job", job("tree", {"mode": "echo"}))["value"] == {"success": True,
                                                                                         "result": ""}
    # Cancelling what does not exist succeeds; the id is not checked.
    assert client.invoke("cancel_python_job", {"jobId": "no/such"})["value"] is None


def test_a_job_waiting_for_admission_is_registered_cancellable_and_holds_no_other_command(desktop, home):
    client = desktop()
    markers = os.path.join(home.root, "started")
    os.mkdir(markers)
    ids = [f"hold{n}" for n in range(5)]  # at most four run at once: one or more wait
    sent = {i: client.send("invoke", cmd="execute_python_job", window="main",
                           args=job(i, {"mode": "hold", "marker": os.path.join(markers, i), "seconds": 5}))
            for i in ids}
    deadline = time.monotonic() + 20
    while not os.listdir(markers):
        assert time.monotonic() < deadline, "no job started"
        time.sleep(0.05)
    time.sleep(1.5)  # the admitted ones are running by now
    waiting = sorted(set(ids) - set(os.listdir(markers)))
    assert waiting
    # Admission goes in arrival order and may still take a waiting job while the machine is
    # busy; the one that arrived last waits until a running job ends.
    last = waiting[-1]

    for cmd, args in (("prepare_python_outputs", {"jobId": "other"}), ("python_runtime_status", None),
                      ("execute_python_job", job(last, {"mode": "echo"}))):
        started = time.monotonic()
        answer = client.invoke(cmd, args)
        assert time.monotonic() - started < 1.0, (cmd, "waited behind the running jobs")
        if cmd == "execute_python_job":
            assert answer["error"] == "Python job is already running", "a waiting job is registered"
        else:
            assert answer["ok"], answer

    started = time.monotonic()
    assert client.invoke("cancel_python_job", {"jobId": last})["value"] is None
    answer = client.wait(sent[last], timeout=5)
    assert answer["error"] == "Python job was cancelled"
    assert time.monotonic() - started < 1.0
    for i in ids:
        if i != last:
            assert client.wait(sent[i], timeout=60)["value"] == {"success": True, "result": "woke\n"}
    assert not os.path.exists(os.path.join(markers, last)), "a cancelled waiting job never starts"


def test_job_ids_and_the_output_folder_commands(desktop, home):
    client = desktop()
    for bad in ("a/b", "a.b", "", "x" * 65):
        for cmd, args in (("execute_python_job", job(bad, "{}")), ("prepare_python_outputs", {"jobId": bad}),
                          ("dispose_python_outputs", {"jobId": bad})):
            assert client.invoke(cmd, args)["error"] == "Invalid Python job id", (cmd, bad)
    good = "A-z0-9" + "x" * 58
    answer = client.invoke("prepare_python_outputs", {"jobId": good})
    folder = os.path.join(jobs_dir(home), good)
    assert answer["value"] == folder and os.path.isdir(folder)
    write(os.path.join(folder, "nested", "file"), "x")
    assert client.invoke("prepare_python_outputs", {"jobId": good})["value"] == folder
    assert os.path.exists(os.path.join(folder, "nested", "file"))
    assert client.invoke("dispose_python_outputs", {"jobId": good})["value"] is None
    assert not os.path.exists(folder)
    assert client.invoke("dispose_python_outputs", {"jobId": good})["value"] is None


def test_the_real_worker_package_answers_and_writes_bulk_output_into_the_job_folder(desktop, home):
    client = desktop(worker=real_package())
    code = ("print('hello')\n"
            "emit_output(kind='svg', data=b'<svg xmlns=\"http://www.w3.org/2000/svg\"/>')\n")
    answer = client.invoke("execute_python_job", job("real", {"code": code}), timeout=60)
    assert answer["ok"], answer
    value = answer["value"]
    assert value["success"] is True
    assert "[DEV] worker_main started" in value["error"]
    response = json.loads(value["result"])
    assert response["result"]["success"] is True
    events = response["events"]
    assert events[0]["type"] == "stdout" and events[0]["content"] == "hello\n"
    artifact = events[1]
    bulk = os.path.join(jobs_dir(home), "real", "output-1.bin")
    assert artifact["type"] == "artifact" and artifact["dataPath"] == bulk and "dataBase64" not in artifact
    with open(bulk, "rb") as f:
        assert f.read() == b'<svg xmlns="http://www.w3.org/2000/svg"/>'
