"""The job's model output artifact: declarations, inference, limits and the envelope."""

import base64
import hashlib
import json
import math
import platform

import pytest

from model_output import ModelOutputCollector, is_svg_text

STAMP = "2025-01-31T09:05:07.042Z"


@pytest.fixture
def workspace(tmp):
    folder = tmp / "ws"
    folder.mkdir()
    return folder


def collector(workspace, files=None, payload=None, limit=1000, preview_limit=None):
    return ModelOutputCollector(payload if payload is not None else {"code": "print(1)"}, files or {},
                                str(workspace), limit, preview_limit)


def test_declarations_are_checked(workspace):
    c = collector(workspace)
    with pytest.raises(ValueError, match="^Unsupported model output kind: gif$"):
        c.emit_output(b"x", kind="gif")
    c.emit_output("<svg/>", kind="svg")
    with pytest.raises(ValueError, match="^Declare exactly one model output artifact per execution$"):
        c.emit_output("<svg/>", kind="svg")


def test_kind_none_removes_outputs(workspace):
    events = [{"type": "stdout"}, {"type": "preview"}, {"type": "modelFile"}, {"type": "artifact"}]
    assert collector(workspace).collect(events, {}, "", "none", STAMP) is None
    assert events == [{"type": "stdout"}]


class _Frame:
    def __init__(self, records):
        self.records = records

    def to_dict(self, orient):
        assert orient == "records"
        return self.records


class _Dxf:
    def saveas(self, path):
        with open(path, "w") as handle:
            handle.write("0\nEOF\n")


@pytest.mark.parametrize("declare,kind,data", [
    (dict(value="<svg/>", kind="svg"), "svg", b"<svg/>"),
    (dict(value=None, kind="image", data=b"\x89PNG"), "image", b"\x89PNG"),
    (dict(value=_Frame([{"a": 1}]), kind="table"), "table", b'[{"a": 1}]'),
    (dict(value=[{"b": "\u00e9"}], kind="table"), "table", b'[{"b": "\\u00e9"}]'),
    (dict(value=_Dxf(), kind="dxf"), "dxf", b"0\nEOF\n"),
    (dict(value=None, kind="pdf", path="out/doc.pdf", filename="/x/report.pdf",
          mime_type="application/x-pdf"), "pdf", b"%PDF"),
])
def test_declared_outputs(workspace, declare, kind, data):
    (workspace / "out").mkdir()
    (workspace / "out" / "doc.pdf").write_bytes(b"%PDF")
    c = collector(workspace)
    c.emit_output(**declare)
    events = [{"type": "preview", "content": "{}"}]
    event = c.collect(events, {}, "", "parametric", STAMP)
    assert list(event) == ["type", "content", "timestamp", "envelope", "dataBase64"]
    assert event["content"] == "Model output" and base64.b64decode(event["dataBase64"]) == data
    envelope = event["envelope"]
    assert (envelope["kind"], envelope["renderer"], envelope["contentHash"]) == \
        (kind, kind, hashlib.sha256(data).hexdigest())
    if kind == "pdf":
        assert (envelope["filename"], envelope["mimeType"]) == ("report.pdf", "application/x-pdf")
    assert events == ([] if kind == "svg" else [{"type": "preview", "content": "{}"}])


@pytest.mark.parametrize("declare,error,text", [
    (dict(value=None, kind="pdf", path="/etc/hostname"), PermissionError,
     "Model output must be inside the execution workspace"),
    (dict(value=None, kind="pdf", path="../outside.pdf"), PermissionError,
     "Model output must be inside the execution workspace"),
    (dict(value=None, kind="pdf", path="big.pdf"), ValueError, "Model output exceeds the artifact size limit"),
    (dict(value="", kind="svg"), ValueError, "Model output is empty or exceeds the artifact size limit"),
    (dict(value="x" * 1001, kind="svg"), ValueError, "Model output is empty or exceeds the artifact size limit"),
    (dict(value=42, kind="image"), ValueError, "Model output requires bytes or a workspace file"),
    (dict(value=42, kind="ifc"), ValueError, "ifc output requires bytes, a path, or a writable model"),
    (dict(value=[math.nan], kind="table"), ValueError, "Out of range float values are not JSON compliant"),
])
def test_bad_declarations_fail(workspace, declare, error, text):
    (workspace / "big.pdf").write_bytes(b"x" * 1001)
    (workspace.parent / "outside.pdf").write_bytes(b"x")
    c = collector(workspace)
    c.emit_output(**declare)
    with pytest.raises(error) as caught:
        c.collect([], {}, "", "parametric", STAMP)
    assert str(caught.value).startswith(text)


def test_parametric_preview_becomes_the_artifact(workspace):
    events = [{"type": "preview", "content": '{"first": 1}'}, {"type": "stdout", "content": "x"},
              {"type": "preview", "content": '{"last": 2}'}]
    event = collector(workspace).collect(events, {}, "", "parametric", STAMP)
    assert list(event) == ["type", "content", "timestamp", "envelope"]
    assert event["content"] == '{"last": 2}' and event["envelope"]["kind"] == "parametric"
    assert event["envelope"]["filename"] == "model-output.json"
    assert events == [{"type": "stdout", "content": "x"}]


def test_svg_preview_and_the_preview_limit(workspace):
    events = [{"type": "preview", "content": "\ufeff \n<?xml version='1.0'?>\n<svg></svg>"}]
    assert collector(workspace).collect(events, {}, "", "parametric", STAMP)["envelope"]["kind"] == "svg"
    events = [{"type": "preview", "content": "x" * 20}]
    with pytest.raises(ValueError):
        collector(workspace, limit=1000, preview_limit=10).collect(events, {}, "", "parametric", STAMP)


def test_a_dxf_model_file_stays_and_the_artifact_carries_its_bytes(workspace):
    data = base64.b64encode(b"0\nEOF\n").decode()
    events = [{"type": "modelFile", "format": "dxf", "dataBase64": data}]
    event = collector(workspace).collect(events, {}, "", "dxf", STAMP)
    assert event["dataBase64"] == data and event["envelope"]["mimeType"] == "application/dxf"
    assert [e["type"] for e in events] == ["modelFile"]


def test_an_ifc_default_output_file_is_found(workspace):
    (workspace / "plotvane-python-output.ifc").write_bytes(b"ISO-10303-21;")
    event = collector(workspace).collect([], {}, str(workspace / "plotvane-python-output.ifc"), "ifc", STAMP)
    assert event["envelope"]["format"] == "ifc"
    assert collector(workspace).collect([], {}, "", "parametric", STAMP) is None


def test_declared_ifc_bytes_add_a_preview(workspace):
    import sys

    from conftest import STAND_INS

    sys.path.insert(0, str(STAND_INS))
    import ifcopenshell

    model = ifcopenshell.file()
    model.create("IfcProject", Name="Declared")
    model.write(str(workspace / "m.ifc"))
    c = collector(workspace, limit=10**6)
    c.emit_output(None, kind="ifc", path="m.ifc")
    events = []
    event = c.collect(events, {}, "", "parametric", STAMP)
    assert [list(e) for e in events] == [["type", "content", "timestamp"]]
    assert json.loads(events[0]["content"])["name"] == "Declared"
    assert event["envelope"]["kind"] == "ifc"


def test_fingerprints(workspace):
    (workspace / "a.bin").write_bytes(b"a" * 3_000_000)
    (workspace / "b.bin").write_bytes(b"b")
    files = {"fa": {"path": str(workspace / "a.bin")}, "fb": {"path": str(workspace / "b.bin")}}
    payload = {"code": "ü = 1", "modelModules": [{"moduleName": "m", "code": "é"}]}
    first = collector(workspace, files, payload).envelope("svg", b"<svg/>")
    assert list(first) == ["version", "kind", "renderer", "mimeType", "format", "filename", "contentHash",
                           "sourceFingerprint", "inputFingerprints", "runtime", "status"]
    text = '{"code":"ü = 1","modules":[{"code":"é","moduleName":"m"}]}'
    assert first["sourceFingerprint"] == hashlib.sha256(text.encode()).hexdigest()
    assert first["inputFingerprints"] == {"fa": hashlib.sha256(b"a" * 3_000_000).hexdigest(),
                                          "fb": hashlib.sha256(b"b").hexdigest()}
    assert first["runtime"] == {"python": platform.python_version(), "contractVersion": 1}
    assert first["status"] == "fresh" and first["version"] == 1
    (workspace / "b.bin").write_bytes(b"changed")
    second = collector(workspace, files, payload).envelope("svg", b"<svg/>")
    assert second["sourceFingerprint"] == first["sourceFingerprint"]
    assert second["inputFingerprints"]["fa"] == first["inputFingerprints"]["fa"]
    assert second["inputFingerprints"]["fb"] != first["inputFingerprints"]["fb"]


@pytest.mark.parametrize("text,svg", [("<svg/>", True), ("\ufeff\r\n\t <svg>", True),
                                      ("<?xml version='1.0'?>" + " " * 400 + "<svg>", True),
                                      ("<?xml version='1.0'?>" + " " * 600 + "<svg>", False),
                                      ("<html><svg>", False), ('{"svg": 1}', False)])
def test_svg_text(text, svg):
    assert is_svg_text(text) is svg
