"""The wheel installs as the README says, in a plain venv without network, and imports
outside the source tree; building it leaves the source tree as it was."""

import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent.parent
BUILD = os.environ.get("JEX_CMAKE_BUILD_DIR")


def untracked_files():
    out = subprocess.check_output(
        ["git", "status", "--porcelain", "--untracked-files=all", "--ignored", "--", str(HERE)],
        cwd=HERE, text=True)
    return {line for line in out.splitlines() if line.startswith(("??", "!!"))}


@pytest.mark.skipif(not BUILD, reason="needs the CMake build tree (run through ctest)")
def test_wheel_installs_into_a_plain_venv_and_imports(tmp_dir):
    before = untracked_files()
    dist = tmp_dir / "dist"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    subprocess.check_call(["bash", str(HERE / "build_wheel.sh"), BUILD, str(dist)], env=env,
                          cwd=tmp_dir, stdout=subprocess.DEVNULL)
    wheels = sorted(dist.glob("jexpy-*.whl"))
    assert len(wheels) == 1 and wheels[0].name.startswith("jexpy-4.0.2-cp3")
    assert untracked_files() == before

    venv = tmp_dir / ".venv"
    subprocess.check_call([sys.executable, "-m", "venv", str(venv)], env=env, cwd=tmp_dir)
    subprocess.check_call([str(venv / "bin" / "pip"), "install", "-q", str(wheels[0])], env=env,
                          cwd=tmp_dir, timeout=300)
    out = subprocess.check_output(
        [str(venv / "bin" / "python"), "-c",
         "import jexpy, jexpy_native; print(jexpy.get_schema_version(), jexpy_native.__file__)"],
        env=env, cwd=tmp_dir, text=True)
    version, location = out.split()
    assert version == "4.0.2" and location.startswith(str(venv))
