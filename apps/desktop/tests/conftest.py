import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from support.desktop import BINARY, Desktop, Home  # noqa: E402


@pytest.fixture
def home():
    if not BINARY:
        pytest.skip("PLOTVANE_DESKTOP_BINARY names no binary")
    # Socket paths must stay short, so the folders live in a short temporary root.
    root = tempfile.mkdtemp(prefix="pv-")
    yield Home(root)
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def launch(home):
    """Starts Plotvane; every process it started is killed at the end of the test."""
    started = []

    def start(*args, cwd=None, env=None, wait=True):
        desktop = Desktop(home, args, cwd=cwd, env=env)
        started.append(desktop)
        if wait:
            desktop.client = desktop.wait_ready()
        return desktop

    yield start
    for desktop in started:
        desktop.stop()
