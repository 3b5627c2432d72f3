"""CAD shims: the model-dependency test, flattening and tessellation, the viewer module,
model files, output captures, the IFC preview and the snippet constants."""

import base64
import json
import os
import sys
import types

import pytest

from conftest import STAND_INS, run_child

sys.path.insert(0, str(STAND_INS))
import plotvane_shims as shims  # noqa: E402


def test_model_dependency_call_sees_jex_model_frames():
    module = types.ModuleType("jex_model.part")
    exec("def probe(f):\n    return f()\n", module.__dict__)
    module.__dict__["__name__"] = "jex_model.part"
    exec("def probe(f):\n    return f()\n", module.__dict__)
    assert shims.plotvane_is_model_dependency_call() is False
    assert module.probe(shims.plotvane_is_model_dependency_call) is True


def test_flatten_candidates():
    assert shims.plotvane_flatten_candidates(1, [2, (3, None, [4])], None, "ab") == [1, 2, 3, 4, "ab"]
    assert shims.plotvane_flatten_candidates({5}) == [5]


def test_tessellation_defaults_name_and_colour():
    text = shims.plotvane_tessellate_to_buffer_json("box", name="Box")
    got = json.loads(text)
    assert got["shapes"] == {"parts": ["'box'"], "names": ["Box"], "color": "#2650fe"}
    assert json.loads(shims.plotvane_tessellate_to_buffer_json("b", default_color="#fff"))["shapes"]["color"] == "#fff"


def test_the_viewer_module_is_replaced():
    calls = []
    job = {}
    shims.plotvane_install_ocp_vscode_shim(lambda *a, **k: calls.append(a), job)
    import ocp_vscode
    from ocp_vscode.show import show_object

    assert ocp_vscode.__version__ == "plotvane-cloud-shim"
    assert (ocp_vscode.Camera.RESET, ocp_vscode.Camera.CENTER, ocp_vscode.Camera.KEEP) == \
        ("reset", "center", "keep")
    ocp_vscode.show(1)
    show_object(2)
    job["show"](3)
    assert calls == [(1,), (2,), (3,)]


class _FakeDxf:
    __module__ = "ezdxf.document"

    def modelspace(self):
        return None

    def saveas(self, path):
        with open(path, "w") as handle:
            handle.write("0\nEOF\n")


@pytest.mark.parametrize("kind,setup,expected", [
    ("dxf", "none", "DXF Python script did not produce an output file."),
    ("dxf", "empty", "DXF Python script produced an empty file."),
    ("ifc", "large", "IFC Python script produced a file that exceeds the remote sandbox limit."),
    ("dxf", "global", None),
    ("dxf", "file", None),
])
def test_collect_model_file(tmp, kind, setup, expected):
    out = tmp / f"out.{kind}"
    job = {"unrelated": 1}
    if setup == "empty":
        out.write_bytes(b"")
    elif setup == "large":
        out.write_bytes(b"x" * 11)
    elif setup == "file":
        out.write_bytes(b"0\nEOF\n")
    elif setup == "global":
        job["doc"] = _FakeDxf()
    if expected:
        with pytest.raises(RuntimeError) as caught:
            shims.plotvane_collect_model_file(job, kind, str(out), 10, lambda: "T")
        assert str(caught.value) == expected
        return
    event = shims.plotvane_collect_model_file(job, kind, str(out), 0, lambda: "T")
    assert list(event) == ["type", "timestamp", "format", "mimeType", "filename", "content", "dataBase64"]
    assert event["filename"] == "python-model.dxf" and event["mimeType"] == "application/dxf"
    assert event["content"] == "Generated DXF file (6 bytes)"
    assert base64.b64decode(event["dataBase64"]) == b"0\nEOF\n"


CAPTURE = """
import json, os, ezdxf, plotvane_shims as s
out = os.path.join(os.getcwd(), "plotvane-python-output.dxf")
root = os.getcwd()
def mapper(p):
    p = os.fspath(p)
    return os.path.join(root, p.lstrip("/")) if os.path.isabs(p) else os.path.join(root, p)
s.plotvane_install_dxf_output_capture(out, mapper)
s.plotvane_install_dxf_output_capture(out, mapper)  # once only
doc = ezdxf.new()
writes = []
real = doc.__class__.__dict__["saveas"]
doc.saveas({target!r})
found = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
               if f.endswith(".dxf"))
print(json.dumps(found))
"""


@pytest.mark.parametrize("target,expected", [
    ("sub/part.dxf", ["plotvane-python-output.dxf", "sub/part.dxf"]),
    ("plotvane-python-output.dxf", ["plotvane-python-output.dxf"]),
    ("ABS", None),
])
def test_dxf_capture_writes_the_mapped_file_and_the_output_file(tmp, target, expected):
    work = tmp / "work"
    work.mkdir()
    if target == "ABS":
        target = str(work / "plotvane-python-output.dxf")
        expected = ["plotvane-python-output.dxf",
                    os.path.relpath(str(work) + target, str(work))]
    assert run_child(CAPTURE.format(target=target), tmp, cwd=work) == sorted(expected)


def test_ifc_capture_sends_a_nameless_write_to_the_output_path(tmp):
    code = """
import json, os, ifcopenshell, plotvane_shims as s
s.plotvane_install_ifc_output_capture(os.path.abspath("out/model.ifc"))
model = ifcopenshell.file()
model.write()
model.write("copy.ifc")
print(json.dumps(sorted(os.listdir(".")) + sorted(os.listdir("out"))))
"""
    assert run_child(code, tmp) == ["copy.ifc", "home", "out", "tmp", "model.ifc"]


# ---- IFC preview -------------------------------------------------------------------------

import ifcopenshell  # noqa: E402  (stand-in)
from ifcopenshell.geom import Geometry  # noqa: E402


class Colour:
    def __init__(self, r, g, b):
        self.Red, self.Green, self.Blue = r, g, b


class Material:
    def __init__(self, name, colour, transparency=None):
        self.Name = name
        self.diffuse = colour
        if transparency is not None:
            self.Transparency = transparency


def ifc_model():
    model = ifcopenshell.file()
    model.create("IfcProject", Name="Tower")
    wall = model.create("IfcWall", Name="Wall A", GlobalId="G1", Description="", Tag="T9")
    slab = model.create("IfcSlab", Name=None)
    model.create("IfcOpeningElement", Name="hole")
    quad = [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1]
    model.shapes[wall.id()] = Geometry(
        quad, [0, 1, 2, 0, 2, 3, 3, 4, 5], material_ids=[0, 1, 2],
        materials=[Material("Red", Colour(255, 0, 0)), Material("Green", [0.0, 1.0, 0.0], 0.25),
                   Material("Blue", Colour(0, 0, 128))])
    model.shapes[slab.id()] = Geometry(quad[:9], [0, 1, 2])
    model.shapes[4] = Geometry(quad[:9], [0, 1, 2])
    return model


def test_ifc_preview_scene_parts_and_metadata():
    scene = shims.plotvane_collect_ifc_preview({"model": ifc_model()}, None, 0)
    assert scene == json.dumps(json.loads(scene), separators=(",", ":"))
    got = json.loads(scene)
    assert list(got) == ["version", "name", "id", "loc", "parts", "metadata"]
    assert (got["name"], got["id"], got["loc"]) == ("Tower", "ifc-model", [[0, 0, 0], [0, 0, 0, 1]])
    names = [p["name"] for p in got["parts"]]
    assert names == ["Wall A (IfcWall) [mat 1]", "Wall A (IfcWall) [mat 2]", "Wall A (IfcWall) [mat 3]",
                     "IfcSlab #3"]
    first, second, third, slab = got["parts"]
    assert [p["id"] for p in got["parts"]] == ["ifc/IfcWall/2/m0", "ifc/IfcWall/2/m1",
                                              "ifc/IfcWall/2/m2", "ifc/IfcSlab/3"]
    assert first["shape"]["edges"] and not second["shape"]["edges"] and not third["shape"]["edges"]
    assert (first["color"], second["color"], third["color"]) == ("#ff0000", "#00ff00", "#000080")
    assert second["alpha"] == 0.75
    assert list(first["ifc"]) == ["expressID", "globalId", "type", "name", "tag", "color", "alpha", "material"]
    assert first["ifc"]["material"] == "Red" and slab["ifc"]["globalId"] == "3"
    assert slab["color"] == "#2650fe" and slab["shape"]["triangles_per_face"] == [1]
    assert slab["shape"]["segments_per_edge"] == [1, 1, 1] and len(slab["shape"]["edges"]) == 18
    assert list(first) == ["version", "name", "id", "loc", "type", "subtype", "color", "alpha",
                           "state", "ifc", "shape"]
    assert got["metadata"] == {"source": "ifcopenshell", "elementCount": 4, "schema": "IFC4",
                               "textLiteralCount": 0, "hasRenderableGeometry": True}


def test_colour_from_bytes_and_fractions_agree():
    assert shims._hex_color((38, 80, 254)) == shims._hex_color((38 / 255, 80 / 255, 254 / 255)) == "#2650fe"


def test_ifc_preview_limits_candidates_and_fallback(tmp):
    model = ifc_model()
    assert shims.plotvane_collect_ifc_preview({"m": model}, None, 100) is None
    shown = ifcopenshell.file()
    shown.create("IfcProject", Name="Shown")
    got = shims.plotvane_collect_ifc_preview({"m": model, "__plotvane_ifc_show_candidates__": [shown]})
    assert json.loads(got)["name"] == "Shown"
    with pytest.raises(RuntimeError, match="^IFC Python script did not produce an ifcopenshell model.$"):
        shims.plotvane_collect_ifc_preview({}, str(tmp / "missing.ifc"), 0)
    model.write(str(tmp / "saved.ifc"))
    got = json.loads(shims.plotvane_collect_ifc_preview({}, str(tmp / "saved.ifc"), 0))
    assert got["name"] == "Tower" and got["metadata"]["elementCount"] == 4


def test_ifc_text_literals_become_outline_parts():
    model = ifcopenshell.file()
    font = model.create("IfcTextStyleFontModel", FontFamily=["Sans"], FontSize=2.0)
    style = model.create("IfcTextStyle", TextFontStyle=font)
    direction = types.SimpleNamespace(DirectionRatios=[0, 2])
    location = types.SimpleNamespace(Coordinates=[10, 20])
    model.create("IfcTextLiteral", Literal="AB", StyledByItem=[types.SimpleNamespace(Styles=[style])],
                 Placement=types.SimpleNamespace(Location=location, RefDirection=direction))
    got = json.loads(shims.plotvane_collect_ifc_preview({"m": model}))
    (part,) = got["parts"]
    assert part["name"] == "AB (Sans)" and part["id"] == "ifc/IfcTextLiteral/3"
    assert part["ifc"] == {"expressID": 3, "type": "IfcTextLiteral", "name": "AB", "fontFamily": "Sans",
                           "fontSize": 2.0}
    assert len(part["shape"]["edges"]) == 14 and part["shape"]["edge_types"] == [0] * 14
    # The first character's edge starts at the origin of the literal, turned a quarter.
    assert part["shape"]["edges"][0][0] == [10.0, 20.0, 0.0]
    assert got["metadata"]["textLiteralCount"] == 1


# ---- snippets ----------------------------------------------------------------------------

SNIPPETS = ["FLATTEN_CANDIDATES_SNIPPET", "TESSELLATE_TO_BUFFER_JSON_SNIPPET",
            "OCP_VSCODE_SHIM_MODULE_SNIPPET", "OCP_VSCODE_COMMS_MODULE_SNIPPET",
            "IPYTHON_STUB_SNIPPET", "IFC_OUTPUT_CAPTURE_SNIPPET", "DXF_OUTPUT_CAPTURE_SNIPPET"]


def test_the_snippets_run_against_a_minimal_prelude(tmp):
    code = """
import json, plotvane_shims as s
names = %r
prelude = '''
import json, types, sys, os, builtins
def _ensure_module(name, module):
    sys.modules[name] = module
PLOTVANE_MODEL_OUTPUT_PATH = os.path.abspath("model.dxf")
shown = []
def _plotvane_show(*objects, **options):
    shown.append(objects)
sent = []
builtins.send_data_to_js = lambda data, channel: sent.append([data, channel])
'''
scope = {}
exec(prelude, scope)
for name in names:
    text = getattr(s, name)
    assert text.endswith("\\n"), name
    exec(compile(text, name, "exec"), scope)
import os, sys, ezdxf, ocp_vscode, ocp_vscode.comms as comms
from IPython.lib.pretty import RepresentationPrinter
ocp_vscode.show(1)
scope["show"](2)
printer = RepresentationPrinter(None)
ezdxf.new().saveas("sub/a.dxf")
print(json.dumps({"flat": scope["_plotvane_flatten_candidates"]([1, [2]], None),
                  "tess": json.loads(scope["_plotvane_tessellate_to_buffer_json"]("b"))["shapes"]["color"],
                  "shown": scope["shown"], "shim": ocp_vscode.__plotvane_shim__,
                  "camera": ocp_vscode.Camera.KEEP, "comms": comms.send_command({"a": 1}),
                  "sent": scope["sent"], "printer": [printer.max_width, printer.newline],
                  "files": sorted(os.listdir(".")), "sub": os.listdir("sub")}))
""" % SNIPPETS
    got = run_child(code, tmp)
    assert got == {"flat": [1, 2], "tess": "#2650fe", "shown": [[1], [2]], "shim": True,
                   "camera": "keep", "comms": {"status": "ok"}, "sent": [['{"a": 1}', "COMMAND"]],
                   "printer": [79, "\n"], "files": ["home", "model.dxf", "sub", "tmp"], "sub": ["a.dxf"]}


def test_the_live_helpers_are_their_snippets(tmp):
    # Each helper is written once: the live function is compiled from the snippet text.
    import inspect

    for live, snippet in ((shims.plotvane_flatten_candidates, "FLATTEN_CANDIDATES_SNIPPET"),
                          (shims.plotvane_tessellate_to_buffer_json, "TESSELLATE_TO_BUFFER_JSON_SNIPPET")):
        assert inspect.getsource(live) == getattr(shims, snippet)
        assert live.__code__.co_filename == f"<plotvane shim {snippet}>"
    # The texts are kept before linecache is loaded (by the first traceback or inspect), by
    # each copy of the shims (the worker's, jexpy's when the build copied it): all reach it.
    code = """
import json, plotvane_shims as s
try:
    import jexpy.tessellate.shims as copy
except ImportError:
    copy = s
s.plotvane_install_ipython_stub()
import inspect, traceback
from IPython.lib.pretty import RepresentationPrinter as P
methods = [getattr(P, name) for name in ("__init__", "text", "breakable", "begin_group", "end_group",
                                         "flush", "getvalue")]
class Unprintable:
    def __str__(self):
        raise ValueError
try:
    P(None).text(Unprintable())
except ValueError:
    shown = traceback.format_exc()
print(json.dumps([sorted({m.__code__.co_filename for m in methods}),
                  all(inspect.getsource(m) in s.IPYTHON_STUB_SNIPPET for m in methods),
                  "self.buffer.append(str(obj))" in shown,
                  inspect.getsource(copy.plotvane_flatten_candidates) == copy.FLATTEN_CANDIDATES_SNIPPET]))
"""
    assert run_child(code, tmp) == [["<plotvane shim IPYTHON_STUB_SNIPPET>"], True, True, True]


def test_optional_dependency_shims(tmp):
    code = """
import json, sys, plotvane_shims as s
s.plotvane_install_optional_shims()
import IPython, IPython.lib.pretty as pretty, questionary
p = pretty.RepresentationPrinter()
p.begin_group(2, "("); p.text("a"); p.breakable(); p.text("b"); p.end_group(2, ")"); p.flush()
print(json.dumps([IPython.version_info, IPython.get_ipython(), pretty.pretty([1]), p.getvalue(),
                  "PyNite" in sys.modules, questionary.__name__]))
"""
    assert run_child(code, tmp) == [[0, 0, 0], None, "[1]", "(a b)", True, "questionary"]
