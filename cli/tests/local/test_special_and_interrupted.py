"""Drawing paths that are no regular file, with standard error on a terminal (where the
progress notice is on), and changes interrupted by a signal: what is refused at once and
what is left behind."""

import json
import os
import pty
import re
import resource
import signal
import subprocess
import time
from pathlib import Path

import pytest

from cli_runner import cli_binary, hermetic_env, run_cli
from conftest import build_drawing


def run_on_a_terminal(args, env, home, deadline=10):
    """Runs the tool with standard error on a pseudo-terminal; returns (status, stderr) or
    fails when it has not ended by the deadline."""
    main, side = pty.openpty()
    try:
        proc = subprocess.Popen([cli_binary(), *args], env=hermetic_env(home, env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=side)
        try:
            out, _ = proc.communicate(timeout=deadline)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            pytest.fail(f"{args[:2]} still waits after {deadline} s")
        os.set_blocking(main, False)
        err = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            err += chunk
    finally:
        os.close(side)
        os.close(main)
    return proc.returncode, out, err.replace(b"\r\n", b"\n").decode()


FIFO_COMMANDS = [
    ["drawing", "get", "{d}"],
    ["elements", "list", "{d}"],
    ["elements", "get", "{d}", "wall"],
    ["cat", "{d}"],
    ["ls", "{d}"],
    ["files", "list", "{d}"],
    ["files", "extract", "{d}", "f1", "--out", "{work}/out.bin"],
    ["charter", "get", "{d}"],
    ["issues", "list", "{d}"],
    ["diff", "{d}", "{plan}"],
    ["run-sql", "{d}", "SELECT 1"],
    ["run-sql", "--mutate", "{d}", "UPDATE jex_charter SET title = 'x'"],
    ["issues", "create", "{d}", "--title", "t"],
    ["issues", "close", "{d}", "issue-1"],
    ["charter", "rename", "{d}", "Later"],
    ["run-python", "{d}", "print(1)"],
    ["render", "{d}", "--out", "{work}/out.svg"],
    ["export", "{d}", "--format", "dxf", "--out", "{work}/out.dxf"],
]


@pytest.mark.parametrize("command", FIFO_COMMANDS,
                         ids=lambda c: " ".join(w for w in c[:3] if "{" not in w))
def test_a_fifo_drawing_is_refused_at_once_with_standard_error_on_a_terminal(command, sample, work,
                                                                            env):
    fifo = work / "pipe.jex"
    os.mkfifo(fifo)
    args = [a.replace("{d}", str(fifo)).replace("{work}", str(work)).replace("{plan}", str(sample))
            for a in command]
    status, out, err = run_on_a_terminal(args, env, work / "home")
    assert (status, out) == (1, b"")
    assert err == (f"Error: Local .jex file error: Failed to open {fifo}: not a regular file "
                   "(a FIFO, device or socket is no drawing)\n")
    # Nothing written but the writers' lock file.
    made = {p.name for p in work.iterdir()} - {"home", "pipe.jex", "plan.jex", "tmp"}
    assert made <= {"pipe.jex.plotvane-lock"}


def pids_in(folder):
    """The owner ids named by the tool's working files (and their side files) in `folder`."""
    found = set()
    for p in folder.iterdir():
        if p.name.startswith("plotvane_local_"):
            found.add(p.name.split("-")[1].split(".")[0])
    return found


def test_an_interrupted_change_leaves_nothing_in_the_temporary_folder(work, env):
    """SIGINT (and SIGTERM) at several moments of a one-label change of a gzip drawing: the
    drawing is the old or the new one, and after the next command nothing of the run is left."""
    rounds = int(os.environ.get("PLOTVANE_KILL_ROUNDS", "6"))
    rows = ",".join(f"('e{i}', 'text', '{'x' * 200}', {i})" for i in range(40000))
    drawing = build_drawing(work / "big.jex", f"INSERT INTO elements (id, element_type, label, z_index) "
                            f"VALUES {rows};", compressed=True)
    tmp = work / "tmp"
    labels = {"x" * 200, "new"}
    home = work / "home"
    full_env = hermetic_env(home, env)
    # How long one change takes here, so the signals land throughout it.
    started = time.monotonic()
    assert run_cli(["run-sql", "--mutate", str(drawing), "UPDATE elements SET label = 'new' WHERE id = 'e7'"],
                   env=env).status == 0
    span = time.monotonic() - started
    runs = []
    for i in range(rounds):
        sig = signal.SIGTERM if i % 3 == 2 else signal.SIGINT
        label = f"r{i}"
        labels.add(label)
        proc = subprocess.Popen(
            [cli_binary(), "run-sql", "--mutate", str(drawing),
             f"UPDATE elements SET label = '{label}' WHERE id = 'e7'"],
            env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(span * (0.15 + 0.7 * i / max(rounds - 1, 1)))
        proc.send_signal(sig)
        proc.wait(timeout=60)
        runs.append(str(proc.pid))
        # A reading command on this drawing makes no working file, so sweeps nothing.
        got = run_cli(["--raw", "elements", "get", str(drawing), "e7"], env=env)
        assert got.status == 0, got.err_text
        assert json.loads(got.out)["label"] in labels
        assert str(proc.pid) not in pids_in(tmp), (sig, sorted(os.listdir(tmp)))
    # The next change sweeps what a run that ended in the middle of its own clean-up left.
    assert run_cli(["run-sql", "--mutate", str(drawing), "UPDATE elements SET label = 'last' WHERE id = 'e7'"],
                   env=env).status == 0
    assert pids_in(tmp) & set(runs) == set()
    assert [p.name for p in work.iterdir() if p.name.startswith(".tmp")] == []


def test_a_write_past_the_file_size_limit_fails_and_leaves_the_drawing(work, env):
    """Under a file-size limit below the drawing's size a change fails with its write's error
    instead of dying of SIGXFSZ half-way: the drawing reads as before, nothing of the run is
    left in the temporary folder, and a plain drawing's journal is rolled back by the next
    open (the limit keeps the failed run from writing the rollback itself)."""
    rows = ",".join(f"('e{i}', 'text', '{os.urandom(100).hex()}', {i})" for i in range(3000))
    # Issues written after the elements: their pages lie past the limit.
    issues = ";".join(f"INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at) "
                      f"VALUES ('i{i}', {i + 1}, '{'t' * 300}', 'open', 'u', 1, 1)" for i in range(20))
    limit = 1 << 20
    tmp = work / "tmp"
    cases = [
        (False, re.escape("Error: SQLite error: disk I/O error\n")),
        (True, re.escape(f'Error: Local .jex file error: Failed to write decompressed database: File too large '
                         f'(os error 27) at path "{tmp}/plotvane_local_') + r'[A-Za-z0-9]{6}-\d+\.sqlite"\n'),
    ]
    for compressed, error in cases:
        drawing = build_drawing(work / f"big-{compressed}.jex", f"INSERT INTO elements (id, element_type, label, z_index) "
                                f"VALUES {rows};{issues};", compressed=compressed)
        before = drawing.read_bytes()
        assert len(before) > limit
        listed = run_cli(["--json", "issues", "list", str(drawing)], env=env)
        run = subprocess.run([cli_binary(), "issues", "create", str(drawing), "--title", "t"],
                             env=hermetic_env(work / "home", env), capture_output=True, text=True, timeout=60,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        assert run.returncode == 1 and re.fullmatch(error, run.stderr), (compressed, run.returncode, run.stderr)
        assert list(tmp.iterdir()) == [], compressed
        assert run_cli(["--json", "issues", "list", str(drawing)], env=env).out == listed.out
        assert drawing.read_bytes() == before, compressed
        assert not Path(str(drawing) + "-journal").exists(), compressed
