"""Where the CLI's pytest suites find the sources and the build. Importing this puts the
worker tests' helpers, the built Python module and the jexpy package on sys.path, so that
a suite's conftest can import `drawings` and jexpy."""

import os
import sys
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("PLOTVANE_CLI_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ["PLOTVANE_CLI"]).resolve().parents[1]
WORKER_TESTS = SOURCE_DIR / "worker" / "tests"

for folder in (WORKER_TESTS / "support", BUILD_DIR / "python", SOURCE_DIR.parent / "packages" / "jexpy-native" / "python"):
    sys.path.insert(0, str(folder))
