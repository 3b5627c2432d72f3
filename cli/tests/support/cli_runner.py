"""Runs the built plotvane-cli as users do, for the pytest suites.

run_cli(args, env=None, cwd=None, stdin=None, tty=False, program=None) returns a
CliRun(out, err, status) with bytes outputs. The environment is hermetic: HOME and the
XDG folders point into a fresh temporary folder, PATH is kept, PLOTVANE_* are dropped
unless given. With tty=True the tool's standard input is a pseudo-terminal (stdin must
then be None).
"""

import os
import pty
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path


@dataclass
class CliRun:
    out: bytes
    err: bytes
    status: int

    @property
    def out_text(self):
        return self.out.decode("utf-8")

    @property
    def err_text(self):
        return self.err.decode("utf-8")


def cli_binary():
    return os.environ["PLOTVANE_CLI"]


def test_tmp_root():
    root = os.environ.get("PLOTVANE_CLI_TEST_TMP") or tempfile.gettempdir()
    os.makedirs(root, exist_ok=True)
    return root


def hermetic_env(home, extra=None):
    env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL")}
    env.update(
        HOME=str(home),
        XDG_CONFIG_HOME=str(Path(home) / ".config"),
        XDG_DATA_HOME=str(Path(home) / ".local/share"),
        XDG_CACHE_HOME=str(Path(home) / ".cache"),
        XDG_RUNTIME_DIR=str(Path(home) / "run"),
        TMPDIR=str(Path(home) / "tmp"),
    )
    for sub in (".config", ".local/share", ".cache", "run", "tmp"):
        (Path(home) / sub).mkdir(parents=True, exist_ok=True)
    if extra:
        env.update(extra)
    return env


def run_cli(args, env=None, cwd=None, stdin=None, tty=False, program=None, timeout=60):
    program = str(program or cli_binary())
    argv = [os.fsencode(a) if isinstance(a, str) else a for a in args]
    with tempfile.TemporaryDirectory(dir=test_tmp_root()) as home:
        full_env = hermetic_env(home, env)
        if tty:
            assert stdin is None
            leader, follower = pty.openpty()
            try:
                proc = subprocess.run(
                    [program, *argv], stdin=follower, capture_output=True, env=full_env, cwd=cwd,
                    timeout=timeout)
            finally:
                os.close(follower)
                os.close(leader)
        else:
            proc = subprocess.run(
                [program, *argv], input=stdin if stdin is not None else b"",
                capture_output=True, env=full_env, cwd=cwd, timeout=timeout)
    status = proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
    return CliRun(proc.stdout, proc.stderr, status)
