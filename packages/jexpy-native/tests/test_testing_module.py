"""The conversion tests stand on the test-only module _jexpy_testing: when it cannot be
imported (not built, not on the path, failing to load), every file that tests through it
must fail, never pass by skipping."""

import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).parent
DEPENDENT = ["test_document.py", "test_elements.py", "test_kernel.py", "test_plain_elements.py",
             "test_project.py", "test_roundtrip.py", "test_styles.py"]

# pytest in a child interpreter whose import of the test module fails as a missing one does.
WITHOUT_MODULE = """
import sys

class Hide:
    def find_spec(self, name, path=None, target=None):
        if name == "_jexpy_testing":
            raise ModuleNotFoundError("No module named '_jexpy_testing'", name=name)
        return None

sys.meta_path.insert(0, Hide())
import pytest
sys.exit(pytest.main(sys.argv[1:]))
"""


def test_every_conversion_test_file_fails_without_the_testing_module():
    run = subprocess.run(
        [sys.executable, "-c", WITHOUT_MODULE, "-q", "-p", "no:cacheprovider", "--collect-only",
         "-rE", *DEPENDENT],
        cwd=HERE, capture_output=True, text=True, timeout=300)
    assert run.returncode == 2, run.stdout + run.stderr  # errors during collection
    for name in DEPENDENT:
        assert f"ImportError while importing test module '{HERE / name}'" in run.stdout, run.stdout
    assert run.stdout.count("No module named '_jexpy_testing'") >= len(DEPENDENT), run.stdout
    assert f"{len(DEPENDENT)} errors" in run.stdout, run.stdout
    assert "skipped" not in run.stdout
