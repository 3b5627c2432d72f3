"""The README's desktop section can be followed as written: its first command builds the
desktop program with the tool beside it, the program it then starts is where the build puts
it, and the software-rendering settings it names are those the window test runs with."""

import os
import re
import shlex
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]


def desktop_section():
    text = (REPO / "README.md").read_text(encoding="utf-8")
    start = text.index("## Running the desktop application")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def code_blocks(section):
    return [block.strip().replace("\\\n", " ").splitlines() for block in section.split("```")[1::2]]


def test_the_desktop_section_starts_with_the_command_that_builds_the_program_and_its_cli():
    blocks = code_blocks(desktop_section())
    build_command, program = blocks[0]
    assert build_command == "make desktop"
    dry_run = subprocess.run(["make", "-n", "-C", str(REPO), "desktop", "BUILD=build/release",
                              "JOBS=1"], capture_output=True, text=True, timeout=60)
    assert dry_run.returncode == 0, dry_run.stderr
    builds = [shlex.split(line) for line in dry_run.stdout.splitlines()
              if line.startswith("cmake --build build/release ")]
    assert len(builds) == 1
    targets = builds[0][builds[0].index("--target") + 1:]
    assert sorted(targets) == ["Plotvane", "plotvane_bundled_cli"]
    assert program == "build/release/apps/desktop/Plotvane"


def test_the_built_program_lies_where_the_section_says_with_the_tool_beside_it():
    if not os.environ.get("PLOTVANE_DESKTOP_BINARY"):
        pytest.skip("PLOTVANE_DESKTOP_BINARY names no binary")
    built = Path(os.environ["PLOTVANE_DESKTOP_BINARY"])
    assert built.parts[-3:] == ("apps", "desktop", "Plotvane")
    beside = built.parent / "plotvane-cli-x86_64-unknown-linux-gnu"
    assert beside.resolve().name == "plotvane-cli" and os.access(beside, os.X_OK)


def test_the_software_rendering_settings_are_those_the_window_test_uses():
    window_test = (REPO / "apps/desktop/tests/window/test_window_e2e.py").read_text()
    used = dict(re.findall(r"\b((?:LIBGL|WEBKIT_DISABLE)_[A-Z_]+)=\"(\w+)\"", window_test))
    used.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)  # only for the test's own runs
    named = {}
    for block in code_blocks(desktop_section()):
        for line in block:
            for word in shlex.split(line):
                if "=" in word and word.split("=")[0].startswith(("LIBGL_", "WEBKIT_")):
                    key, value = word.split("=", 1)
                    named[key] = value
    assert named == used and len(used) == 3
