"""The document library's main job: build a drawing, write it, read it back, and use its
external file, printing a short summary."""

import os
import shlex
import sys
import subprocess
import tempfile

import jexpy


def element(kind, eid, x, **own):
    return {
        "type": kind, "id": eid, "roundness": 0, "opacity": 1,
        "background": [{"content": {"preference": 12, "src": "#d0e4ff", "visible": True,
                                    "opacity": 1, "tiling": None, "hatch": None,
                                    "imageFilter": None}}],
        "stroke": [],
        "x": x, "y": 0, "width": 100, "height": 60, "angle": 0, "label": eid,
        "isVisible": True, "seed": 7, "version": 1, "versionNonce": 1, "updated": 1700000000000,
        "isPlot": False, "isDeleted": False, "groupIds": [], "blockIds": [], "regionIds": [],
        "zIndex": 0, "locked": False, "layerId": "layer-1", **own,
    }


def drawing():
    text_style = {
        "isLtr": True, "fontFamily": "Sans", "bigFontFamily": "Sans", "textAlign": 10,
        "verticalAlign": 10, "lineHeight": 1.25, "lineSpacing": {"value": 1, "type": None},
        "obliqueAngle": 0, "fontSize": 20, "widthFactor": 1, "isUpsideDown": False,
        "isBackwards": False,
    }
    payload = b"solid part\n" * 1000
    return {
        "id": "doc-1", "version": "1", "source": "plotvane-example", "type": "drawing",
        "dictionary": {"project": "example"},
        "charter": {"title": "Bracket", "objective": "Design a wall bracket", "phase": "intent",
                    "requirements": [], "constraints": [], "decisions": [],
                    "updatedAt": 1700000000000},
        "issues": [{"id": "issue-1", "localId": 1, "title": "Check hole spacing",
                    "status": "open", "authorId": "u1", "createdAt": 1700000000000,
                    "updatedAt": 1700000000000,
                    "messages": [{"id": "m1", "author": {"identifier": "u1", "name": "Ada"},
                                  "content": "Spacing looks tight.",
                                  "createdAt": 1700000000000}]}],
        "elements": [
            element("rectangle", "rect-1", 0),
            element("ellipse", "ellipse-1", 150, ratio=1, startAngle=0, endAngle=6.283,
                    showAuxCrosshair=False),
            element("text", "text-1", 300, style=text_style, text="Bracket", autoResize=True,
                    originalText="Bracket"),
            element("line", "line-1", 450, points=[{"x": 0, "y": 0}, {"x": 100, "y": 60}],
                    lines=[], pathOverrides=[], wipeoutBelow=False),
        ],
        "blocks": [{"id": "block-1", "label": "Bolt", "version": 1}],
        "blockInstances": [], "blockCollections": [], "groups": [], "regions": [],
        "layers": [{"id": "layer-1", "label": "Main", "isCollapsed": False, "isPlot": False,
                    "isVisible": True, "locked": False, "opacity": 1, "readonly": False}],
        "files": {"file-1": {"id": "file-1", "activeRevisionId": "rev-1", "updated": 1,
                             "revisions": {"rev-1": {"id": "rev-1", "sizeBytes": len(payload),
                                                     "mimeType": "model/step",
                                                     "created": 1700000000000}}}},
        "filesData": {"rev-1": payload},
    }


# The drawing stays here after the job, for trying the command-line tool on.
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    path = os.path.join(OUT_DIR, "plan.jex")
    if os.path.exists(path):
        os.remove(path)
    with tempfile.TemporaryDirectory() as tmp:
        source = drawing()
        jexpy.serialize_jex(source, path)
        doc = jexpy.parse_jex(path)
        files = jexpy.list_external_files(path)
        out = os.path.join(tmp, "part.step")
        written = jexpy.stream_external_file_revision_to_path(path, "rev-1", out)
        with open(out, "rb") as f:
            same = f.read() == source["filesData"]["rev-1"]
        kinds = ", ".join(e["type"] for e in doc["elements"])
        print(f"wrote {os.path.relpath(path)} ({os.path.getsize(path)} bytes, schema {jexpy.get_schema_version()})")
        print(f"elements: {len(doc['elements'])} ({kinds})")
        print(f"layers: {len(doc['layers'])}, blocks: {len(doc['blocks'])}, "
              f"issues: {len(doc['issues'])} with {len(doc['issues'][0]['messages'])} message")
        print(f"charter: {doc['charter']['title']!r} in phase {doc['charter']['phase']!r}")
        print(f"external files: {[f['id'] for f in files]}; streamed {written} bytes, "
              f"{'identical' if same else 'DIFFERENT'}")
        ok = same and len(doc["elements"]) == 4
        cli = os.environ.get("PLOTVANE_CLI")
        if cli:
            ok = run_cli(cli, path) and ok
            print_next_steps(cli, path)
        return 0 if ok else 1


def run_cli(cli, path):
    """The same drawing through the command-line tool, as a user would query it."""
    steps = [
        ["drawing", "get", path],
        ["elements", "list", path],
        ["--json", "run-sql", path, "SELECT element_type, COUNT(*) AS n FROM elements GROUP BY element_type"],
        ["issues", "list", path],
    ]
    ok = True
    for args in steps:
        shown = [os.path.relpath(a) if a == path else a for a in args]
        # The program by the name it was built under, so a copied line runs as shown.
        print("$ " + " ".join(shlex.quote(a) for a in [os.path.basename(cli), *shown]))
        done = subprocess.run([cli, *args], capture_output=True, text=True)
        sys.stdout.write(done.stdout)
        if done.returncode != 0:
            sys.stdout.write(done.stderr)
            ok = False
    return ok


def print_next_steps(cli, path):
    folder = os.path.dirname(os.path.abspath(cli))
    drawing = os.path.relpath(path)
    print(f"\nThe drawing is kept at {drawing}. To try the tool on it:")
    print(f'  export PATH="{folder}:$PATH"')
    for step in (f"plotvane-cli elements list {drawing}",
                 f'plotvane-cli --json run-sql {drawing} "SELECT id, label FROM elements"',
                 f'plotvane-cli issues create {drawing} --title "Check the hole spacing"',
                 f"plotvane-cli issues list {drawing}"):
        print("  " + step)


if __name__ == "__main__":
    sys.exit(main())
