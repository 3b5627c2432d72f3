"""Fixtures of the render and export tests: the built tool installed into a folder of its
own with a runtime profile naming a test venv (jexpy, the CAD stand-ins, and importers for
linked STEP and STL files), the stand-in renderer, and small real drawings."""

import json
import tempfile
from pathlib import Path

import pytest

from cli_paths import BUILD_DIR, SOURCE_DIR, WORKER_TESTS  # noqa: F401 (also sets sys.path)

RENDER_TESTS = SOURCE_DIR / "tests" / "render"
STAND_IN_RENDERER = SOURCE_DIR / "tests" / "stand_ins" / "plotvane-render"

import drawings  # noqa: E402
from cli_runner import run_cli, test_tmp_root  # noqa: E402,F401
from job_venv import install_tool, job_venv  # noqa: E402


@pytest.fixture
def tmp():
    with tempfile.TemporaryDirectory(dir=test_tmp_root()) as d:
        yield Path(d)


@pytest.fixture(scope="session")
def venv_python():
    with job_venv([RENDER_TESTS / "stand_ins", WORKER_TESTS / "stand_ins"]) as python:
        yield python


class Install:
    """The tool in <root>/bin with a profile naming an interpreter that logs each start,
    the stand-in renderer logging each job, and a data folder of its own (the cache)."""

    def __init__(self, root, python):
        self.root = root
        self.bin, self.program, self.data_home = install_tool(root)
        self.tmpdir = root / "tmp"
        self.tmpdir.mkdir(exist_ok=True)
        self.job_log = root / "renderer-jobs.log"
        self.python_log = root / "python-starts.log"
        interpreter = root / "python"
        # Worker runs only: the package's one-time compilation is not one.
        interpreter.write_text(f"#!/bin/sh\ncase \"$*\" in *worker_main.py*) echo start >> '{self.python_log}';; esac\n"
                               f"exec '{python}' \"$@\"\n")
        interpreter.chmod(0o755)
        self.profile = {"schemaVersion": 2, "pythonPath": str(interpreter)}
        (self.bin / "python-runtime.json").write_text(json.dumps(self.profile))

    def env(self, **extra):
        env = {"XDG_DATA_HOME": str(self.data_home), "TMPDIR": str(self.tmpdir),
               "PLOTVANE_RENDERER_PATH": str(STAND_IN_RENDERER), "PLOTVANE_STAND_IN_LOG": str(self.job_log)}
        env.update(extra)
        return env

    def run(self, args, env=None, **kw):
        return run_cli([str(a) for a in args], env=self.env(**(env or {})), program=self.program, **kw)

    def jobs(self):
        """The renderer jobs so far, as text, and forget them."""
        if not self.job_log.exists():
            return []
        lines = self.job_log.read_text().splitlines()
        self.job_log.unlink()
        return lines

    def python_starts(self):
        if not self.python_log.exists():
            return 0
        count = len(self.python_log.read_text().splitlines())
        self.python_log.unlink()
        return count

    def cache_dir(self):
        found = list(self.data_home.glob("**/render-cache"))
        return found[0] if found else None

    def leftovers(self):
        return sorted(p.name for p in self.tmpdir.iterdir())


@pytest.fixture
def install(tmp, venv_python):
    return Install(tmp / "install", venv_python)


SVG = "<svg xmlns='http://www.w3.org/2000/svg'/>"
SVG_CODE = f'emit_output({SVG!r}, kind="svg")\n'


def external_file(file_id, data, mime="application/octet-stream", name=None):
    import jexpy

    builder = jexpy.StateBuilder.build_external_file().with_key(file_id).with_data(data).with_mime_type(mime)
    if name is not None:
        builder = builder.with_source_name(name)
    return builder.build()


def model(element_id, code="", file_ids=(), **fields):
    return drawings.element("model", element_id, code=code, file_ids=list(file_ids), **fields)


def write_drawing(path, elements, files=None, name="drawing"):
    parts = {"elements": elements}
    if files:
        parts["external_files"] = {f["id"]: f for f in files}
    return drawings.write(path, name=name, **parts)
