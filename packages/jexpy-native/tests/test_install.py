"""The package installs like any Python package and imports outside the build tree."""

import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent.parent
BUILD = os.environ.get("JEX_CMAKE_BUILD_DIR")


@pytest.mark.skipif(not BUILD, reason="needs the CMake build tree (run through ctest)")
def test_pip_install_into_a_venv_and_import(tmp_dir):
    venv = tmp_dir / "venv"
    subprocess.check_call([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    py = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["JEXPY_CMAKE_BUILD_DIR"] = BUILD
    subprocess.check_call([py, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
                           "--no-index", str(HERE)], env=env, cwd=tmp_dir)
    out = subprocess.check_output(
        [py, "-c", "import jexpy, jexpy_native; print(jexpy.get_schema_version(), jexpy_native.__file__)"],
        env=env, cwd=tmp_dir, text=True)
    version, location = out.split()
    assert version == "4.0.2" and str(venv) in location
