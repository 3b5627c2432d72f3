import os
import pathlib
import tempfile

import pytest


@pytest.fixture
def tmp_dir():
    base = os.environ.get("JEX_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=base) as d:
        yield pathlib.Path(d)
