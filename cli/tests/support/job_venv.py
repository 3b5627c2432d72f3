"""A throwaway venv of Debian's python3 for the suites that run Python jobs: it sees the
system's packages, the built jexpy_native, the jexpy package, and the stand-in folders a
suite names (in that order)."""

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
