"""Set-up for the suites that run Python jobs: a throwaway venv of Debian's python3 that sees
the system's packages, the built jexpy_native, the jexpy package and the stand-in folders a
suite names (in that order), and the built tool installed into a folder of its own."""

import os
import shutil
import subprocess
import tempfile
from contextlib import contextmanager
from pathlib import Path

from cli_paths import BUILD_DIR, SOURCE_DIR
from cli_runner import test_tmp_root


@contextmanager
def job_venv(stand_ins):
    """Yields the venv's python; the venv is removed afterwards."""
    root = Path(tempfile.mkdtemp(dir=test_tmp_root(), prefix="venv-"))
    try:
        venv = root / "venv"
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
                       check=True)
        python = venv / "bin" / "python"
        site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              capture_output=True, text=True, check=True).stdout.strip()
        paths = [BUILD_DIR / "python", SOURCE_DIR.parent / "packages" / "jexpy-native" / "python", *stand_ins]
        Path(site, "plotvane-test.pth").write_text("".join(f"{p}\n" for p in paths))
        yield python
    finally:
        shutil.rmtree(root, ignore_errors=True)


def install_tool(root):
    """The built tool in <root>/bin (a hard link where it can be, so that a runtime profile
    can lie beside it) and an empty data folder <root>/data; returns (bin, program, data)."""
    bin_dir = root / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    program = bin_dir / "plotvane-cli"
    try:
        os.link(os.environ["PLOTVANE_CLI"], program)
    except OSError:
        shutil.copy2(os.environ["PLOTVANE_CLI"], program)
    data_home = root / "data"
    data_home.mkdir(exist_ok=True)
    return bin_dir, program, data_home
