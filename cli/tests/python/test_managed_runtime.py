"""The managed runtime's road through the built tool: a shipped setup profile prepared
with the stand-in uv, its progress lines, and Ctrl-C during the preparation."""

import hashlib
import json
import shutil
import signal
import subprocess
import time
from pathlib import Path

from conftest import BUILD_DIR, drawing_path
from cli_runner import hermetic_env

STANDIN_UV = BUILD_DIR / "packages" / "python-runtime" / "stand_ins" / "uv"
VALIDATION = """import sys
for done in range(1, 4):
    print("PLOTVANE_SETUP_PROGRESS {\\"completed\\": %d, \\"total\\": 3}" % done, flush=True)
"""


def setup_profile(folder):
    files = {"pyproject.toml": "[project]\nname = \"sandbox\"\nversion = \"1\"\n", "uv.lock": "version = 1\n",
             "verify-python-sandbox.py": VALIDATION, "desktop-sandbox-profile.py": "PROFILE = 'desktop'\n",
             "worker/worker_main.py": "print('worker')\n"}
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    shutil.copy(STANDIN_UV, folder / "uv")
    manifest = {"schemaVersion": 2, "fingerprint": "b" * 64, "target": "x86_64-unknown-linux-gnu",
                "pythonVersion": "3.11", "expectedSchema": 7, "executable": "uv",
                "files": {k: hashlib.sha256(v.encode()).hexdigest() for k, v in sorted(files.items())}}
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=2) + "\n")


def paths_wheel(folder):
    """A wheel whose only content is a .pth file reaching jexpy and the CAD stand-ins, for
    the stand-in uv to install into the managed environment."""
    import base64
    import zipfile
    from conftest import BUILD_DIR, SOURCE_DIR, WORKER_TESTS
    paths = [BUILD_DIR / "python", SOURCE_DIR.parent / "packages" / "jexpy-native" / "python", WORKER_TESTS / "stand_ins"]
    files = {"plotvane_test_paths.pth": "".join(f"{p}\n" for p in paths),
             "plotvane_test_paths-1.dist-info/METADATA": "Metadata-Version: 2.1\nName: plotvane-test-paths\nVersion: 1\n",
             "plotvane_test_paths-1.dist-info/WHEEL":
                 "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n"}
    record = []
    for name, text in files.items():
        digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
        record.append(f"{name},sha256={digest},{len(text.encode())}")
    record.append("plotvane_test_paths-1.dist-info/RECORD,,")
    files["plotvane_test_paths-1.dist-info/RECORD"] = "\n".join(record) + "\n"
    (folder / "wheels").mkdir()
    with zipfile.ZipFile(folder / "wheels" / "plotvane_test_paths-1-py3-none-any.whl", "w") as wheel:
        for name, text in files.items():
            wheel.writestr(name, text)


def descendants(pid):
    """The cmdlines of every process below `pid`, by pid."""
    found = {}
    todo = [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = list(Path(f"/proc/{parent}/task").iterdir())
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                children = (task / "children").read_text().split()
            except FileNotFoundError:
                continue
            for child in map(int, children):
                try:
                    found[child] = Path(f"/proc/{child}/cmdline").read_bytes().split(b"\0")
                except FileNotFoundError:
                    continue
                todo.append(child)
    return found


def wait_until(condition, what, timeout=60):
    deadline = time.time() + timeout
    while not condition():
        assert time.time() < deadline, f"timed out waiting for {what}"
        time.sleep(0.02)


def gone(pid):
    stat = Path(f"/proc/{pid}/stat")
    try:
        return stat.read_text().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def preparing(err):
    return [line for line in err.splitlines() if line.startswith("Preparing Plotvane Python: ")]


def test_preparation_prints_each_phase_once_and_ctrl_c_cancels_it(install, tmp):
    profile = install.root / "resources" / "python-runtime"
    profile.mkdir(parents=True)
    setup_profile(profile)
    d = drawing_path(tmp)
    (profile / "uv-standin.json").write_text(json.dumps({"delay": 60, "only": "sync"}))
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(install.data_home)})
    proc = subprocess.Popen([str(install.program), "run-python", str(d), "print(1)"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seen = []
    deadline = time.time() + 60
    while True:
        line = proc.stderr.readline().decode()
        assert line and time.time() < deadline, seen
        seen.append(line)
        if line == "Preparing Plotvane Python: dependencies\n":
            break
    # Interrupt while the dependency step's program runs.
    wait_until(lambda: any(b"sync" in cmdline for cmdline in descendants(proc.pid).values()),
               "the dependency step to start")
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    seen.append(err.decode())
    assert proc.returncode == 1, seen
    assert "Error: Python setup was cancelled\n" in "".join(seen), seen
    assert len(preparing("".join(seen))) == len(set(preparing("".join(seen))))

    (profile / "uv-standin.json").unlink()
    first = install.run(["run-python", str(d), "print(1)"], timeout=120)
    phases = preparing(first.err_text)
    assert phases[0] == "Preparing Plotvane Python: checking" and len(phases) == len(set(phases)), first.err_text
    assert "Preparing Plotvane Python: dependencies" in phases
    again = install.run(["run-python", str(d), "print(1)"], timeout=120)
    assert preparing(again.err_text) == [], again.err_text


def test_after_a_preparation_ctrl_c_during_the_run_ends_with_130(install, tmp):
    profile = install.root / "resources" / "python-runtime"
    profile.mkdir(parents=True)
    setup_profile(profile)
    paths_wheel(profile)
    d = drawing_path(tmp)
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(install.data_home)})
    started = tmp / "started"
    code = f"import pathlib, time; pathlib.Path({str(started)!r}).touch(); time.sleep(60)"
    proc = subprocess.Popen([str(install.program), "run-python", str(d), code], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    workers = []

    def worker_started():
        assert proc.poll() is None
        workers.extend(pid for pid, cmdline in descendants(proc.pid).items()
                       if b"-I" in cmdline and any(arg.endswith(b"worker_main.py") for arg in cmdline))
        return bool(workers)

    # The preparation runs a worker of its own: interrupt once the run's code has begun.
    wait_until(lambda: started.exists(), "the run's code to begin")
    wait_until(worker_started, "the worker to start")
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=30)
    assert proc.returncode == 130, err
    wait_until(lambda: all(gone(worker) for worker in workers), "the worker to end", timeout=10)
    assert list((tmp / "home" / "tmp").iterdir()) == []
