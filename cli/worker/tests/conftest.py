import json
import os
import pathlib
import subprocess
import sys
import tempfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = HERE.parent / "package"
STAND_INS = HERE / "stand_ins"
JEXPY_TESTS = HERE.parents[2] / "packages" / "jexpy-native" / "tests"

sys.path.insert(0, str(HERE / "support"))
sys.path.insert(0, str(PACKAGE))
sys.path.append(str(STAND_INS))  # the CAD libraries and typst as stand-ins


def child_env(tmp, stand_ins=True, extra=None):
    """An environment for a fresh interpreter: the package, the stand-ins (optional) and
    the caller's jexpy path; HOME and the temporary folder inside `tmp`."""
    paths = [str(PACKAGE)] + ([str(STAND_INS)] if stand_ins else [])
    paths += [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    home = pathlib.Path(tmp) / "home"
    temp = pathlib.Path(tmp) / "tmp"
    home.mkdir(exist_ok=True)
    temp.mkdir(exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": os.pathsep.join(paths),
           "HOME": str(home), "TMPDIR": str(temp), "PYTHONDONTWRITEBYTECODE": "1",
           "LANG": "C.UTF-8"}
    env.update(extra or {})
    return env


def run_child(code, tmp, stand_ins=True, env=None, cwd=None, timeout=60):
    """Run `code` in a fresh interpreter; its last stdout line is JSON and is returned."""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=child_env(tmp, stand_ins, env), cwd=cwd or tmp, timeout=timeout)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture
def tmp(tmp_path):
    base = os.environ.get("WORKER_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=base) as d:
            yield pathlib.Path(d)
    else:
        yield tmp_path
