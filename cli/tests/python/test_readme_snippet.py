"""The README's run-python commit runs as written and commits what it says."""

import jexpy

from conftest import SOURCE_DIR, drawings


def readme_commit():
    """The snippet and the command line of the README's example commit."""
    text = (SOURCE_DIR.parent / "README.md").read_text(encoding="utf-8")
    block = text[text.index("A commit, on the drawing"):].split("```")[1]
    head, rest = block.split("<<'SNIPPET'\n", 1)
    snippet, command = rest.split("\nSNIPPET\n", 1)
    assert head.strip() == "cat > rename.py"
    return snippet + "\n", command.split()


def test_the_readme_commit_renames_the_element_and_saves_the_drawing(installed, tmp):
    snippet, command = readme_commit()
    assert command == ["plotvane-cli", "run-python", "examples/out/plan.jex", "--file", "rename.py"]
    d = drawings.write(tmp / "plan.jex", elements=[
        drawings.element("rectangle", "rect-1", label="rect-1", version=1),
        drawings.element("ellipse", "ellipse-1", label="ellipse-1", version=1)])
    script = tmp / "rename.py"
    script.write_text(snippet)
    run = installed.run(["run-python", str(d), "--file", str(script)])
    assert (run.status, run.out_text, run.err_text) == (
        0, "renamed rect-1\n", "[plotvane] Drawing was updated and saved successfully.\n")
    after = {e["id"]: e for e in jexpy.parse_jex(str(d))["elements"]}
    assert (after["rect-1"]["label"], after["rect-1"]["version"]) == ("Wall", 2)
    assert after["ellipse-1"]["label"] == "ellipse-1"
