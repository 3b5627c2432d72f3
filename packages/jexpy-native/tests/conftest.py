import os
import pathlib
import sys
import tempfile

import pytest

# Shared helpers of the tests (generated documents, odd mappings) live in support/.
sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))


@pytest.fixture
def tmp_dir():
    base = os.environ.get("JEX_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=base) as d:
        yield pathlib.Path(d)
