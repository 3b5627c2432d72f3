"""The README's run-python commit runs as written and commits what it says."""

import os
import shutil
import subprocess
from pathlib import Path

import jexpy
import pytest

from conftest import BUILD_DIR, SOURCE_DIR, drawings
from cli_runner import hermetic_env


def readme_section():
    """The set-up commands, the commit and its shown output of the README's example commit."""
    text = (SOURCE_DIR.parent / "README.md").read_text(encoding="utf-8")
    blocks = text[text.index("A commit, on the drawing"):].split("```")
    return blocks[1].lstrip("\n"), blocks[3].lstrip("\n"), blocks[5].strip("\n").split("\n")


def readme_commit():
    """The snippet and the command line of the README's example commit."""
    block = readme_section()[1]
    head, rest = block.split("<<'SNIPPET'\n", 1)
    snippet, command = rest.split("\nSNIPPET\n", 1)
    assert head.strip() == "cat > rename.py"
    return snippet + "\n", command.split()


def plan(path):
    return drawings.write(path, elements=[
        drawings.element("rectangle", "rect-1", label="rect-1", version=1),
        drawings.element("ellipse", "ellipse-1", label="ellipse-1", version=1)])


def test_the_readme_commit_renames_the_element_and_saves_the_drawing(installed, tmp):
    snippet, command = readme_commit()
    assert command == ["plotvane-cli", "run-python", "examples/out/plan.jex", "--file", "rename.py"]
    d = plan(tmp / "plan.jex")
    script = tmp / "rename.py"
    script.write_text(snippet)
    run = installed.run(["run-python", str(d), "--file", str(script)])
    assert (run.status, run.out_text, run.err_text) == (
        0, "renamed rect-1\n", "[plotvane] Drawing was updated and saved successfully.\n")
    after = {e["id"]: e for e in jexpy.parse_jex(str(d))["elements"]}
    assert (after["rect-1"]["label"], after["rect-1"]["version"]) == ("Wall", 2)
    assert after["ellipse-1"]["label"] == "ellipse-1"


def checkout_after_make_run(root):
    """A checkout as `make run` leaves it, in `root`: this one's Makefile, scripts and jexpy
    package, the built module, the built tool (a hard link, so that what is written beside it
    stays out of the real build) and a drawing with the main job's rect-1."""
    for name in ("Makefile", "scripts"):
        (root / name).symlink_to(SOURCE_DIR.parent / name)
    (root / "packages" / "jexpy-native").mkdir(parents=True)
    (root / "packages" / "jexpy-native" / "python").symlink_to(
        SOURCE_DIR.parent / "packages" / "jexpy-native" / "python")
    build = root / "build" / "release"
    (build / "cli").mkdir(parents=True)
    (build / "python").symlink_to(BUILD_DIR / "python")
    try:
        os.link(os.environ["PLOTVANE_CLI"], build / "cli" / "plotvane-cli")
    except OSError:
        shutil.copy2(os.environ["PLOTVANE_CLI"], build / "cli" / "plotvane-cli")
    (root / "examples" / "out").mkdir(parents=True)
    return plan(root / "examples" / "out" / "plan.jex")


# The README's commands run as a user types them, without the sanitizer's runtime preloaded,
# which the system's python3 needs to load an address-sanitized module.
@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="a user's shell does not preload the address sanitizer's runtime")
def test_the_readme_commit_runs_verbatim_after_its_set_up_with_nothing_else_prepared(tmp):
    setup, commit, shown = readme_section()
    root = tmp / "checkout"
    root.mkdir()
    drawing = checkout_after_make_run(root)
    home = tmp / "home"
    home.mkdir()
    # One shell, as a user types both blocks; a marker line parts the two blocks' output.
    script = setup + "echo @@@\necho @@@ >&2\n" + commit
    run = subprocess.run(["bash", "-e", "-c", script], cwd=root, env=hermetic_env(home),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    setup_out, commit_out = run.stdout.split("@@@\n")
    setup_err, commit_err = run.stderr.split("@@@\n")
    assert (commit_out, commit_err) == (shown[0] + "\n", shown[1] + "\n")

    build = (root / "build" / "release").resolve()
    written = [Path(line.removeprefix("wrote ").split(" (")[0]).resolve() for line in setup_out.splitlines()]
    assert setup_err == ""
    assert written[0] == build / "python-runtime" and written[2] == build / "cli" / "python-runtime.json"
    assert written[1].name == "plotvane.pth" and written[1].is_relative_to(written[0])
    after = {e["id"]: e for e in jexpy.parse_jex(str(drawing))["elements"]}
    assert (after["rect-1"]["label"], after["rect-1"]["version"]) == ("Wall", 2)
