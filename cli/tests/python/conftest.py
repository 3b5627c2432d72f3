"""Fixtures of the local Python tests: a venv that reaches jexpy and the CAD stand-ins,
the tool installed into a folder of its own (a hard link of the built binary, so that
python-runtime.json can lie beside it), and small real drawings."""

import json
import tempfile
from pathlib import Path

import pytest

from cli_paths import BUILD_DIR, SOURCE_DIR, WORKER_TESTS  # noqa: F401 (also sets sys.path)

import drawings  # noqa: E402
from cli_runner import run_cli, test_tmp_root  # noqa: E402,F401
from job_venv import install_tool, job_venv  # noqa: E402


@pytest.fixture
def tmp():
    with tempfile.TemporaryDirectory(dir=test_tmp_root()) as d:
        yield Path(d)


@pytest.fixture(scope="session")
def venv_python():
    with job_venv([WORKER_TESTS / "stand_ins"]) as python:
        yield python


class Install:
    """The tool in <root>/bin with an optional runtime profile beside it."""

    def __init__(self, root):
        self.root = root
        self.bin, self.program, self.data_home = install_tool(root)

    def profile(self, value):
        text = value if isinstance(value, str) else json.dumps(value)
        (self.bin / "python-runtime.json").write_text(text)

    def run(self, args, env=None, **kw):
        full = {"XDG_DATA_HOME": str(self.data_home)}
        full.update(env or {})
        return run_cli(args, env=full, program=self.program, **kw)


@pytest.fixture
def install(tmp):
    return Install(tmp / "install")


@pytest.fixture
def installed(install, venv_python):
    """The tool with a profile naming the test venv's interpreter."""
    install.profile({"schemaVersion": 2, "pythonPath": str(venv_python)})
    return install


def wrapper(path, python, log, tag):
    """An interpreter that notes `tag` in `log` for each worker run and then runs `python`
    (the package's one-time compilation is not a run)."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f"#!/bin/sh\ncase \"$*\" in *worker_main.py*) echo {tag} >> '{log}';; esac\n"
                    f"exec '{python}' \"$@\"\n")
    path.chmod(0o755)
    return path


def drawing_path(tmp, name="d.jex"):
    return drawings.write(tmp / name, elements=[drawings.element("rectangle", "a", label="A", version=2)])
