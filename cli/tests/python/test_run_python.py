"""run-python on local drawings through the built tool, with the real worker package."""

import json
import os
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import drawings, wrapper
from cli_runner import hermetic_env

MISSING = ("Error: Python setup profile is missing. Install the Plotvane CLI with the bundled "
           "runtime profile.\n")


def labels(path):
    import jexpy
    return sorted(e["label"] for e in jexpy.parse_jex(str(path))["elements"])


def drawing(tmp, name="d.jex", **fields):
    return drawings.write(tmp / name, elements=[drawings.element("rectangle", "a", label="A", version=2, **fields)])


# --- resolution ---------------------------------------------------------------------------

def test_without_any_profile_the_setup_profile_is_missing(install, tmp):
    for profile in (None, "not json", {"schemaVersion": 4, "pythonPath": "/usr/bin/python3"},
                    {"schemaVersion": 3.0, "pythonPath": "/usr/bin/python3"}):
        if profile is not None:
            install.profile(profile)
        run = install.run(["run-python", str(drawing(tmp)), "print(1)"])
        assert (run.status, run.err_text) == (1, MISSING), profile


def test_a_drawing_that_cannot_be_copied_fails_the_run_before_its_runtime_does(install, tmp, venv_python):
    # The copy is made while the worker starts: its failure still comes first, as it did
    # when the copy was made before anything else.
    missing = f"Error: Not found: Local file not found: {tmp / 'missing.jex'}\n"
    for profile in (None, "not json", {"schemaVersion": 2, "pythonPath": str(venv_python)}):
        if profile is not None:
            install.profile(profile)
        run = install.run(["run-python", str(tmp / "missing.jex"), "print(1)"])
        assert (run.status, run.out_text, run.err_text) == (3, "", missing), profile


def test_a_schema_3_profile_with_a_broken_runtime_is_final(install, tmp, venv_python):
    install.profile({"schemaVersion": 3, "runtime": {"resourceDir": str(tmp)}, "pythonPath": str(venv_python)})
    run = install.run(["run-python", str(drawing(tmp)), "print(1)"])
    assert run.status == 1 and run.err_text.startswith("Error: JSON error: missing field `dataDir`"), run.err_text
    install.profile('{"schemaVersion": 3, "runtime": {"resourceDir": "/a", "dataDir": "/b", "dataDir": "/c"}}')
    run = install.run(["run-python", str(drawing(tmp)), "print(1)"])
    assert run.status == 1 and "duplicate field `dataDir`" in run.err_text, run.err_text


def test_a_runtime_without_manifest_falls_through_to_the_interpreter(install, tmp, venv_python):
    log = tmp / "log"
    python = wrapper(tmp / "py", venv_python, log, "profile")
    install.profile({"schemaVersion": 3, "runtime": {"resourceDir": str(tmp / "none"), "dataDir": str(tmp)},
                     "pythonPath": str(python)})
    run = install.run(["run-python", str(drawing(tmp)), "print(40 + 2)"])
    assert (run.status, run.out_text, run.err_text) == (0, "42\n", "")
    assert log.read_text() == "profile\n"


def test_shipped_and_bootstrapped_profiles_are_tried_in_order(install, tmp, venv_python):
    log = tmp / "log"

    def profile(folder, tag, schema=1):
        wrapper(folder / "python", venv_python, log, tag)
        (folder / "manifest.json").write_text(json.dumps({"schemaVersion": schema, "executable": "python"}))

    boots = install.data_home / "plotvane.com" / "python" / "bootstraps"
    for name in ("old", "new", ".stage-1"):
        profile(boots / name, name)
    os.utime(boots / "old" / "manifest.json", (1000, 1000))
    os.utime(boots / "new" / "manifest.json", (2000, 2000))
    os.utime(boots / ".stage-1" / "manifest.json", (3000, 3000))
    d = drawing(tmp)

    def ran():
        log.write_text("")
        run = install.run(["run-python", str(d), "print('ok')"])
        assert (run.status, run.out_text) == (0, "ok\n"), run.err_text
        return log.read_text().strip()

    assert ran() == "new"
    os.utime(boots / "old" / "manifest.json", (3000, 3000))
    assert ran() == "old"
    resources = install.root / "resources" / "python-runtime"
    profile(resources, "folder")
    assert ran() == "folder"
    profile(resources / "x86_64", "x86")
    assert ran() == "x86"
    (resources / "x86_64" / "manifest.json").write_text("{broken")
    run = install.run(["run-python", str(d), "print('ok')"])
    assert run.status == 1 and run.err_text.startswith("Error: JSON error: "), run.err_text


def test_the_package_runs_from_byte_code_compiled_once_per_interpreter(install, tmp, venv_python):
    log = tmp / "log"
    python = tmp / "py"
    python.write_text(f"#!/bin/sh\necho python >> '{log}'\nexec '{venv_python}' \"$@\"\n")
    python.chmod(0o755)
    install.profile({"schemaVersion": 2, "pythonPath": str(python)})
    cache = tmp / "cache"
    d = drawing(tmp)
    # The job lists the package modules it loaded whose compiled form is not beside them.
    code = ("import os, sys, job_runner\n"
            "package = os.path.dirname(job_runner.__file__)\n"
            "names = [f[:-3] for f in os.listdir(package) if f.endswith('.py') and f != 'worker_main.py']\n"
            "loaded = [n for n in names if n in sys.modules]\n"
            "print(len(loaded) > 5, sorted(n for n in loaded if not os.path.isfile(sys.modules[n].__cached__)))\n")

    def run_job(starts):
        run = install.run(["run-python", str(d), code], env={"XDG_CACHE_HOME": str(cache)})
        assert (run.status, run.out_text) == (0, "True []\n"), run.err_text
        assert log.read_text().split() == ["python"] * starts

    # Entries of other package versions go once no run has used them for an hour.
    root = cache / "plotvane" / "worker-bytecode"
    stale, recent = root / ("0" * 16 + "-" + "1" * 16), root / ("0" * 16 + "-" + "2" * 16)
    for other in (stale, recent):
        other.mkdir(parents=True)
        (other / "f").write_text("x")
    os.utime(stale, (time.time() - 7200, time.time() - 7200))
    run_job(2)  # compiled, then run
    assert sorted(p.name for p in root.iterdir() if p.name.startswith("0")) == [recent.name]
    run_job(3)
    entry, = (p for p in root.iterdir() if p != recent)

    def compiled(module):
        pyc, = (entry / "__pycache__").glob(f"{module}.*.pyc")
        return pyc

    compiled("job_runner").write_bytes(b"damaged")
    run_job(5)  # a damaged entry is compiled again, never loaded
    # So is damage that keeps the file's size and modification time.
    pyc = compiled("job_runner")
    before = pyc.stat()
    pyc.write_bytes(bytes(before.st_size))
    os.utime(pyc, ns=(before.st_atime_ns, before.st_mtime_ns))
    run_job(7)
    run_job(8)
    # A module the package does not have would shadow the standard library's; a file that
    # others may write could be changed after the check.
    (entry / "json.py").write_text("raise SystemExit('planted')\n")
    run_job(10)
    (entry / "job_runner.py").chmod(0o664)
    run_job(12)
    (entry / "__pycache__").chmod(0o770)
    run_job(14)
    run_job(15)


# --- runs and commits -------------------------------------------------------------------------

def test_a_run_without_update_keeps_the_drawing_and_prints_its_streams(installed, tmp):
    d = drawing(tmp)
    before = (d.read_bytes(), d.stat().st_mtime_ns)
    time.sleep(0.01)
    run = installed.run(["run-python", str(d), "import sys; print('out'); print('err', file=sys.stderr)"])
    assert (run.status, run.out_text, run.err_text) == (0, "out\n", "err\n")
    assert (d.read_bytes(), d.stat().st_mtime_ns) == before
    assert not Path(str(d) + ".plotvane-lock").exists()
    run = installed.run(["--raw", "run-python", str(d), "print(1)"])
    value = json.loads(run.out_text)
    assert run.status == 0 and [e for e in value["events"] if e.get("type") == "stdout"][0]["content"] == "1\n"
    assert list(value) == sorted(value) and "mutated" not in value["result"]


def test_code_comes_from_the_file_stdin_or_the_argument(installed, tmp):
    d = drawing(tmp)
    script = tmp / "s.py"
    script.write_text("print('file')\n")
    assert installed.run(["run-python", str(d), "print('arg')", "--file", str(script)]).out_text == "file\n"
    assert installed.run(["run-python", str(d), "-"], stdin=b"print('piped')\n").out_text == "piped\n"
    run = installed.run(["run-python", "nope.jex", "   "])
    assert (run.status, run.err_text) == (
        4, "Error: Invalid arguments: Must provide either Python code, --file <path>, or pipe via stdin\n")
    run = installed.run(["run-python", "--server", str(d), "print(1)"])
    assert run.status == 4 and "--server requires a remote drawing ID" in run.err_text


def test_an_update_is_written_as_is_when_nobody_else_saved(installed, tmp):
    d = drawing(tmp)
    os.chmod(d, 0o640)
    code = "update_drawing({'layers': [%r]})" % drawings.layer("L2")
    run = installed.run(["--json", "run-python", str(d), code])
    assert run.status == 0, run.err_text
    result = json.loads(run.out_text)["data"]["result"]
    assert result["mutated"] is True and result["drawingPath"] == str(d.resolve())
    assert result["savedBytes"] == d.stat().st_size
    assert "updatedDrawingPath" not in result and "updatedDrawingBase64" not in result
    import jexpy
    assert [layer["id"] for layer in jexpy.parse_jex(str(d))["layers"]] == ["L2"]
    assert oct(d.stat().st_mode & 0o777) == oct(0o640)
    run = installed.run(["run-python", str(d), code])
    assert run.err_text == "[plotvane] Drawing was updated and saved successfully.\n"
    assert [p.name for p in tmp.iterdir() if p.name.startswith(".tmp")] == []


def test_a_file_saved_meanwhile_is_rebased_with_both_changes(installed, tmp):
    a = drawings.element("rectangle", "a", label="A", version=2)
    d = drawings.write(tmp / "d.jex", elements=[a])
    other = drawings.write(tmp / "other.jex", elements=[a, drawings.element("rectangle", "disk", label="disk")])
    # The job's code plays the other program: it saves the drawing while the job runs.
    code = ("import shutil; shutil.copyfile(%r, %r)\n"
            "update_drawing({'elements': [%r]})") % (str(other), str(d), dict(a, label="job", version=3))
    run = installed.run(["run-python", str(d), code])
    assert run.status == 0, run.err_text
    assert labels(d) == ["disk", "job"]


def test_a_conflicting_save_fails_and_keeps_the_other_content(installed, tmp):
    a = drawings.element("rectangle", "a", label="A", version=2)
    d = drawings.write(tmp / "d.jex", elements=[a])
    other = drawings.write(tmp / "other.jex", elements=[dict(a, label="theirs", version=3)])
    code = ("import shutil; shutil.copyfile(%r, %r)\n"
            "update_drawing({'elements': [%r]})") % (str(other), str(d), dict(a, label="mine", version=3))
    saved = other.read_bytes()
    run = installed.run(["run-python", str(d), code])
    assert run.status == 1 and run.err_text.startswith("Error: Python job failed: "), run.err_text
    assert d.read_bytes() == saved


def test_a_drawing_is_read_where_the_job_first_needs_it(installed, tmp):
    garbage = tmp / "garbage.jex"
    garbage.write_bytes(b"garbage" * 100)
    truncated = tmp / "truncated.jex"
    truncated.write_bytes(drawing(tmp).read_bytes()[:-100])
    ended = "Error: Python job failed: Compressed file ended before the end-of-stream marker was reached\n"
    cases = [(garbage, "pass", 1, "Error: Python job failed: io: corrupt deflate stream\n"),
             (truncated, "pass", 0, ""),
             (truncated, "print(len(external_files))", 1, ended),
             (truncated, "print(get_drawing()[:2])", 0, "")]
    for path, code, status, err in cases:
        before = path.read_bytes()
        run = installed.run(["run-python", str(path), code])
        assert (run.status, run.err_text) == (status, err), (path.name, code)
        assert path.read_bytes() == before


def test_bad_updates_are_refused_and_leave_the_drawing(install, tmp):
    d = drawing(tmp)
    before = d.read_bytes()
    script = tmp / "forged-python"

    def answer(result):
        # A stand-in interpreter that reads its payload and answers with `result`.
        script.write_text("#!/bin/sh\ncat >/dev/null\necho '%s'\n" % json.dumps({"result": result}))
        script.chmod(0o755)
        install.profile({"schemaVersion": 2, "pythonPath": str(script)})
        return install.run(["run-python", str(d), "pass"])

    cases = [
        ({"updatedDrawingBase64": "  aGVsbG8  "}, "Error: Invalid drawing update: "),
        ({"updatedDrawingBase64": " aGVsbG8= "}, "Error: Invalid drawing update: not a drawing document\n"),
        ({"updatedDrawingPath": "/etc/passwd"}, "Error: Sandbox returned an unexpected drawing output path\n"),
        ({"updatedDrawingPath": str(tmp / "missing.jex")}, "Error: Sandbox returned an unexpected drawing output path\n"),
    ]
    for result, expected in cases:
        run = answer(result)
        assert run.status == 1 and run.err_text.startswith(expected), (result, run.err_text)
        assert d.read_bytes() == before
    install.run(["--raw", "run-python", str(d), "pass"])
    answer({"updatedDrawingBase64": "", "other": 1})
    run = install.run(["--raw", "run-python", str(d), "pass"])
    assert run.status == 0 and json.loads(run.out_text) == {"result": {"other": 1}}
    assert d.read_bytes() == before


def running(pid):
    try:
        return "Z" not in Path(f"/proc/{pid}/stat").read_text().split(")")[-1].split()[0]
    except FileNotFoundError:
        return False


def gone_soon(pid, seconds=10):
    deadline = time.time() + seconds
    while running(pid):
        if time.time() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_an_interrupt_during_the_run_stops_the_worker_and_removes_its_folders(installed, tmp):
    d = drawing(tmp)
    before = d.read_bytes()
    marker = tmp / "started"
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    proc = subprocess.Popen([str(installed.program), "run-python", str(d),
                             "import time, os\nopen(%r, 'w').write(str(os.getpid()))\ntime.sleep(60)" % str(marker)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while not marker.exists() or not marker.read_text():
        assert time.time() < deadline and proc.poll() is None
        time.sleep(0.05)
    worker = int(marker.read_text())
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=30)
    # No managed runtime was prepared: the tool dies of the signal after its cleanup.
    assert proc.returncode == -signal.SIGINT
    assert gone_soon(worker), "the worker outlived the interrupted tool"
    assert list((tmp / "home" / "tmp").iterdir()) == []
    assert d.read_bytes() == before


def test_a_killed_run_leaves_no_worker_and_the_next_run_removes_its_folders(installed, tmp):
    d = drawing(tmp)
    marker = tmp / "started"
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    temp = tmp / "home" / "tmp"
    proc = subprocess.Popen([str(installed.program), "run-python", str(d),
                             "import time, os\nopen(%r, 'w').write(str(os.getpid()))\ntime.sleep(60)" % str(marker)],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + 60
    while not marker.exists() or not marker.read_text():
        assert time.time() < deadline and proc.poll() is None
        time.sleep(0.05)
    worker = int(marker.read_text())
    proc.kill()
    proc.communicate(timeout=30)
    assert gone_soon(worker), "the worker outlived its killed tool"
    left = sorted(p.name for p in temp.iterdir())
    dead = proc.pid
    assert len(left) == 2 and all(re.fullmatch(r"plotvane_python_[A-Za-z0-9]{6}-%d" % dead, n) for n in left), left
    # Folders of a live owner and of other naming schemes stay, and so does anything that is
    # not a folder of this user's, whatever its name.
    keep = [f"plotvane_python_abcDEF-{os.getpid()}", f".tmpabcdef-{dead}", f"plotvane_python_abc-{dead}",
            f"plotvane_python_abcdef-{dead}.x", f"other_abcdef-{dead}"]
    for name in keep:
        (temp / name).mkdir()
        (temp / name / "f").write_text("x")
    (temp / f"plotvane_python_file00-{dead}").write_text("x")
    (tmp / "target").mkdir()
    (tmp / "target" / "f").write_text("x")
    (temp / f"plotvane_python_link00-{dead}").symlink_to(tmp / "target")
    keep += [f"plotvane_python_file00-{dead}", f"plotvane_python_link00-{dead}"]
    run = subprocess.run([str(installed.program), "run-python", str(d), "print(1)"], env=env,
                         capture_output=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, b"1\n"), run.stderr
    assert sorted(p.name for p in temp.iterdir()) == sorted(keep)
    assert (tmp / "target" / "f").exists()


def test_a_killed_tool_ends_every_process_its_job_started(installed, tmp):
    # The job starts two sleepers in its group and one in a session of its own through the C
    # library, then waits; each notes its pid.
    d = drawing(tmp)
    notes = tmp / "pids"
    notes.mkdir()
    script = tmp / "start.sh"
    script.write_text(f"sleep 600 & echo $! > {notes}/a\nsleep 601 & echo $! > {notes}/b\n"
                      f"(setsid sh -c 'echo $$ > {notes}/c; exec sleep 602' &)\n"
                      f"while [ ! -s {notes}/c ]; do sleep 0.01; done\nexit 0\n")
    code = (f"import ctypes, os, time\nctypes.CDLL(None).system(b'sh {script} </dev/null >/dev/null 2>&1')\n"
            f"open({str(notes / 'job')!r}, 'w').write(str(os.getpid()))\ntime.sleep(600)")
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    proc = subprocess.Popen([str(installed.program), "run-python", str(d), code], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 60
        while not (notes / "job").exists() or not (notes / "job").read_text():
            assert time.time() < deadline and proc.poll() is None
            time.sleep(0.05)
        pids = [int((notes / name).read_text()) for name in ("job", "a", "b", "c")]
        proc.kill()
        deadline = time.time() + 2
        while any(running(pid) for pid in pids) and time.time() < deadline:
            time.sleep(0.02)
        assert [pid for pid in pids if running(pid)] == [], "still running 2 s after the kill"
        proc.wait(timeout=30)
    finally:
        proc.kill()
        for name in ("job", "a", "b", "c"):
            try:
                os.kill(int((notes / name).read_text()), signal.SIGKILL)
            except (OSError, ValueError):
                pass


# A parent for the tool that takes back whatever of the run outlives the tool (a subreaper:
# nothing escapes to init), sends the tool SIGINT once the marker file argv[3] exists (unless
# it is "-"), and prints the tool's status and the command lines of what was left.
UNDER_SUBREAPER = """import ctypes, json, os, signal, subprocess, sys, time
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
with open(sys.argv[1], "wb") as out, open(sys.argv[2], "wb") as err:
    tool = subprocess.Popen(sys.argv[4:], stdin=subprocess.DEVNULL, stdout=out, stderr=err)
deadline = time.time() + 60
while sys.argv[3] != "-" and not os.path.exists(sys.argv[3]) and time.time() < deadline:
    time.sleep(0.02)
if sys.argv[3] != "-":
    tool.send_signal(signal.SIGINT)
try:
    status = tool.wait(timeout=60)
except subprocess.TimeoutExpired:
    tool.kill()
    status = "hung"
left = []
for task in os.listdir("/proc/self/task"):
    for pid in map(int, open(f"/proc/self/task/{task}/children").read().split()):
        try:
            left.append(open(f"/proc/{pid}/cmdline", "rb").read().replace(bytes(1), b" ").decode().strip())
        except OSError:
            left.append("?")
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
print(json.dumps({"status": status, "left": sorted(left)}))
"""


def test_a_job_that_stops_or_kills_its_keeper_leaves_no_process_of_the_run(installed, tmp):
    # The job's keeper is its parent. Before that, the job starts two sleepers in sessions of
    # their own through the C library, one of them holding the job's output streams; each
    # notes its pid.
    d = drawing(tmp)
    before = d.read_bytes()
    notes = tmp / "pids"
    marker = tmp / "stopped"
    script = tmp / "start.sh"
    script.write_text(f"setsid sleep 600 & echo $! > {notes}/held\n"
                      f"setsid sleep 601 </dev/null >/dev/null 2>&1 & echo $! > {notes}/free\n")
    start = f"import ctypes, os, signal, time\nctypes.CDLL(None).system(b'sh {script}')\n"
    failed = "Error: Python sandbox failed (exit code: 137): "
    cases = [
        ("stops its keeper and ends", "import os, signal\nos.kill(os.getppid(), signal.SIGSTOP)", "-", 1),
        ("kills its keeper", start + "os.kill(os.getppid(), signal.SIGKILL)\ntime.sleep(600)", "-", 1),
        ("stops its keeper, then the tool is interrupted",
         start + f"os.kill(os.getppid(), signal.SIGSTOP)\nopen({str(marker)!r}, 'w').close()\ntime.sleep(600)",
         str(marker), -signal.SIGINT),
    ]
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    for name, code, interrupt, status in cases:
        notes.mkdir()
        marker.unlink(missing_ok=True)
        run = subprocess.run(["/usr/bin/python3", "-c", UNDER_SUBREAPER, str(tmp / "out"), str(tmp / "err"), interrupt,
                              str(installed.program), "run-python", str(d), code],
                             env=env, capture_output=True, text=True, timeout=120)
        report = json.loads(run.stdout)
        pids = [int(p.read_text()) for p in notes.iterdir()]
        try:
            assert report == {"status": status, "left": []}, name
            assert [pid for pid in pids if running(pid)] == [], name
            err = (tmp / "err").read_text()
            assert err.startswith(failed) if status == 1 else err == "", (name, err)
            assert d.read_bytes() == before, name
            assert list((tmp / "home" / "tmp").iterdir()) == [], name
        finally:
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(notes)


KILL_ROUNDS = int(os.environ.get("PLOTVANE_KILL_ROUNDS", "3"))


def children(pid):
    out = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            out += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return out


def test_a_killed_worker_leaves_the_drawing_unchanged_and_the_lock_free(installed, tmp):
    d = drawing(tmp)
    before = d.read_bytes()
    code = "import time; time.sleep(%s)\nupdate_drawing({'layers': [%r]})"
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    for round in range(KILL_ROUNDS):
        proc = subprocess.Popen([str(installed.program), "run-python", str(d), code % (0.2 * round, drawings.layer("L2"))],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 30
        while not children(proc.pid):
            assert time.time() < deadline and proc.poll() is None
            time.sleep(0.01)
        time.sleep(0.1 * round)
        for child in children(proc.pid):
            os.kill(child, signal.SIGKILL)
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0:
            # The first child is the worker's keeper: killed before it has told the tool the
            # worker's pid, the worker never started as far as the tool can tell.
            assert err.decode().startswith(("Error: Python sandbox failed (exit code: 137)",
                                            "Error: Failed to spawn Python sandbox worker: No child processes")), err
            assert d.read_bytes() == before
        assert [p.name for p in tmp.iterdir() if p.name.startswith(".tmp")] == []
        assert list((tmp / "home" / "tmp").iterdir()) == []
        d.write_bytes(before)
    # The lock is free: a later commit goes through.
    assert installed.run(["run-python", str(d), "update_drawing({'layers': [%r]})" % drawings.layer("L3")]).status == 0


# A small parent for the tool: a child's own peak starts at the size of the process it was
# forked from, so the figure is taken from a bare interpreter rather than from this one. The
# tool runs on two CPUs, so that the compressor's pieces (two per thread) have one size.
PEAK_OF = """import os, sys
pid = os.fork()
if pid == 0:
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def rectangles(tmp, count):
    """A gzip drawing of `count` labelled rectangles, the first one "a" as drawing() makes it,
    at z index 0 below the others."""
    import gzip
    import sqlite3

    plain = tmp / f"r{count}.sqlite"
    plain.write_bytes(gzip.decompress(drawing(tmp, f"r{count}.jex", z_index=0).read_bytes()))
    connection = sqlite3.connect(plain)
    with connection:
        connection.execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO elements (id, element_type, label, z_index) "
            "SELECT 'element-' || i, 'rectangle', 'label of element ' || i, i FROM n", (count,))
    connection.close()
    path = tmp / f"r{count}.jex"
    path.write_bytes(gzip.compress(plain.read_bytes(), 6))
    return path


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer keeps freed memory in quarantine")
def test_a_one_element_commit_peaks_the_same_on_a_small_and_a_large_drawing(installed, tmp):
    """The commit merges into the drawing where it lies and writes the result as it goes: on
    100k rectangles it holds no more than on 5k (holding the drawing took about 45 MiB more)."""
    # At its own z index: an element moved to another one renumbers every element row, and the
    # check of the change then reads them all.
    element = drawings.element("rectangle", "a", label="mine", version=3, z_index=0)
    code = "update_drawing({'elements': [%r]})" % element
    env = hermetic_env(tmp / "home", {"XDG_DATA_HOME": str(installed.data_home)})
    peaks = {}
    for count in (5_000, 100_000):
        path = rectangles(tmp, count)
        run = subprocess.run(["/usr/bin/python3", "-c", PEAK_OF, str(installed.program), "run-python",
                              str(path), code], env=env, capture_output=True, text=True, timeout=300)
        status, peak = map(int, run.stdout.split())
        assert status == 0, run.stderr
        assert "mine" in labels(path)
        peaks[count] = peak
    assert peaks[100_000] - peaks[5_000] < 12 * 1024, peaks
