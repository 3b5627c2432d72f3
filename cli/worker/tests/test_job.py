"""run_python_job called directly, each job in a fresh interpreter (a job installs the
guards for its process)."""

import base64
import gzip
import hashlib
import json
import os

import pytest

import drawings
from conftest import run_child, run_worker

JOB = """
import json, sys, base64, os
from job_runner import run_python_job
payload = json.loads(sys.stdin.read())
cwd = os.getcwd()
out = run_python_job(payload, binary_drawing_output={binary})
out["cwd_restored"] = os.getcwd() == cwd
result = out["result"]
if "updatedDrawingBytes" in result:
    result["updatedDrawingBytes"] = base64.b64encode(result["updatedDrawingBytes"]).decode()
print(json.dumps(out))
"""


def run_job(tmp, payload, env=None, binary=False):
    got = run_child(JOB.format(binary=binary), tmp, input=json.dumps(payload), env=env, timeout=120)
    assert got.pop("cwd_restored")
    assert os.listdir(tmp / "tmp") == [], "the workspace is removed"
    return got


def types(out):
    return [e["type"] for e in out["events"]]


def test_a_job_prints_and_succeeds(tmp):
    out = run_job(tmp, {"code": "import os, sys\nprint('hello')\nprint('to err', file=sys.stderr)\n"
                                "print(os.environ['HOME'] == os.getcwd(), os.getcwd().split('/')[-1][:15])"})
    result = out["result"]
    assert list(result) == ["success", "duration", "timingsMs", "output"]
    assert result["success"] is True and isinstance(result["duration"], int)
    assert list(result["timingsMs"]) == ["prepareInputs", "initialize", "execute", "collectOutput"]
    assert all(round(v, 3) == v for v in result["timingsMs"].values())
    assert types(out) == ["stdout", "stderr", "stdout"]
    assert out["events"][2]["content"] == "True plotvane-python\n"
    assert list(out["events"][0]) == ["type", "timestamp", "content"]
    stamp = out["events"][0]["timestamp"]
    assert len(stamp) == 24 and stamp.endswith("Z") and stamp[19] == "."
    assert result["output"] == out["events"]


def test_the_start_imports_no_slow_library_a_job_does_not_use(tmp):
    # requests, urllib.request, ftplib, importlib.metadata, socket, subprocess and
    # multiprocessing are patched or read when the job first imports them; hashing, the
    # dataclass helpers, the IFC preview shims, the temporary files and tree removal (with
    # shutil, bz2, lzma and random), threading, signal's enums, linecache (with tokenize),
    # glob and the model modules load where they are used.
    drawings.write(tmp / "d.jex", elements=[drawings.element("model", "m1", code="A = 1\n")],
                   issues=[drawings.issue("i1", 1)])
    slow = ("requests", "urllib.request", "ftplib", "importlib.metadata", "importlib.abc", "socket",
            "subprocess", "multiprocessing", "hashlib", "dataclasses", "urllib.parse", "shim_ifc_preview",
            "tempfile", "shutil", "random", "threading", "signal", "linecache", "glob", "unicodedata",
            "model_modules")
    out = run_job(tmp, {"code": f"import sys\nprint([m for m in {slow!r} if m in sys.modules])",
                        "drawingFile": {"localPath": str(tmp / "d.jex")}, "mergeDrawingPatch": True})
    assert out["events"][0]["content"] == "[]\n"


def test_output_is_capped_and_coalesced(tmp):
    out = run_job(tmp, {"code": "for i in range(3000):\n    print('x' * 99)\n"})
    stdout = [e for e in out["events"] if e["type"] == "stdout"]
    assert sum(len(e["content"].encode()) for e in stdout) == 256000
    assert [e["content"] for e in out["events"] if e["type"] == "error"] == ["stdout output truncated."]
    assert all(len(e["content"]) <= 65536 for e in stdout) and len(stdout) < 3000 / 50
    out = run_job(tmp, {"code": "import sys\nsys.stdout.write('\\u00e9' * 130000)\nsys.stdout.write('more')\n"})
    text = "".join(e["content"] for e in out["events"] if e["type"] == "stdout")
    assert text == "\u00e9" * 128000  # cut on the byte limit; a later write is dropped
    assert [e["content"] for e in out["events"] if e["type"] == "error"] == ["stdout output truncated."]


@pytest.mark.parametrize("payload,error", [
    ({}, "'code'"),
    ({"code": "get_drawing()"}, "No active drawing bytes are available in this Python job."),
    ({"code": "get_external_files('a', 'zz')", "externalFiles": [{"id": "a", "dataBase64": ""}]},
     "\"External file 'zz' is not available in this Python job. Available IDs: a\""),
    ({"code": "resolve_external_file('q')"}, "'q'"),
    ({"code": "pass", "externalFiles": [{"id": "a", "dataBase64": "not*base64"}]}, None),
    ({"code": "pass", "externalFiles": [{"id": "a", "dataPath": "/etc/hostname"}]},
     "Python input file is outside its native job directory"),
    ({"code": "raise ValueError('own failure')"}, "own failure"),
])
def test_failures_are_answered(tmp, payload, error):
    out = run_job(tmp, payload)
    result = out["result"]
    assert result["success"] is False and list(result) == ["success", "duration", "timingsMs", "output", "error"]
    if error is not None:
        assert result["error"] == error
    assert [e["type"] for e in out["events"][:2]] == ["error", "stderr"]
    assert out["events"][1]["content"].startswith("Traceback")


def test_a_name_error_gets_the_hint(tmp):
    out = run_job(tmp, {"code": "print('before')\nundefined_thing()"})
    assert out["result"]["error"] == "name 'undefined_thing' is not defined"
    # The hint joins the traceback's stderr event (same stream, same second).
    assert out["events"][-1]["content"].endswith("is not defined\n" +
        "[sandbox] NameError: 'undefined_thing' is not defined. Available builtins: emit_output, "
        "get_svg_from_mermaid, show, get_drawing, update_drawing, get_external_files, resolve_external_file")
    assert [e["type"] for e in out["result"]["output"]] == ["stdout", "error", "stderr"]


def test_a_job_past_its_time_limit(tmp):
    out = run_job(tmp, {"code": "import time\ntime.sleep(30)\n"}, env={"PYTHON_SANDBOX_MAX_RUNTIME_SECONDS": "1"})
    assert out["result"]["error"] == "Python job exceeded the remote sandbox runtime limit."
    assert out["result"]["duration"] < 20000  # the alarm interrupts the sleep


def test_input_files_are_mounted(tmp):
    (tmp / "local.txt").write_text("local")
    outdir = tmp / "native"
    outdir.mkdir()
    (outdir / "data.bin").write_text("native data")
    code = ("import os, json\nprint(json.dumps({k: [os.path.basename(v['path']), open(v['path']).read(), "
            "v['name'], v['mime_type'], os.path.islink(v['path'])] for k, v in external_files.items()}))")
    files = [
        {"id": "a/b", "sourceName": "x y.txt", "dataBase64": base64.b64encode(b"first").decode()},
        {"id": "a/b", "sourceName": "later.txt", "dataBase64": base64.b64encode(b"second").decode(),
         "mimeType": "text/plain"},
        {"id": "loc", "locator": {"kind": "relative", "path": "nowhere.txt"},
         "owningJexPath": str(tmp / "d.jex")},
        {"id": "found", "locator": {"kind": "relative", "path": "local.txt"}, "owningJexPath": str(tmp / "d.jex")},
        {"id": "lp", "localPath": str(tmp / "local.txt")},
        {"id": "gone", "localPath": str(tmp / "missing.txt")},
        {"id": "dp", "dataPath": str(outdir / "data.bin")},
    ]
    out = run_job(tmp, {"code": code, "externalFiles": files}, env={"PLOTVANE_PYTHON_OUTPUT_DIR": str(outdir)})
    got = json.loads(out["events"][0]["content"])
    assert got == {
        "a/b": ["a_b__later.txt", "second", "later.txt", "text/plain", False],
        "loc": ["loc__loc", "", "loc", "application/octet-stream", False],
        "found": ["found__found", "local", "found", "application/octet-stream", True],
        "lp": ["lp__lp", "local", "lp", "application/octet-stream", True],
        "gone": ["gone__gone", "", "gone", "application/octet-stream", False],
        "dp": ["dp__dp", "native data", "dp", "application/octet-stream", False]}


def test_a_gzip_drawing_and_a_merge_update(tmp):
    file = __import__("jexpy").StateBuilder.build_external_file().with_key("stored").with_data(b"stored bytes") \
        .with_mime_type("text/plain").build()
    data = drawings.drawing_bytes(tmp, elements=[drawings.element("rectangle", "a"),
                                                 drawings.element("model", "m1", code="SIZE = 4\n")],
                                  external_files={"stored": file})
    (tmp / "d.jex").write_bytes(data)
    code = ("import hashlib\nfrom jex_model import m1\nd = get_drawing()\nprint(d[:2] == b'\\x1f\\x8b', "
            "hashlib.sha256(d).hexdigest())\nprint(get_external_files('stored'))\n"
            "update_drawing({'layers': [" + repr(drawings.layer("L2")) + "]})\n")
    out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")},
                        "mergeDrawingPatch": True})
    result = out["result"]
    assert result["success"], result
    digest = hashlib.sha256(data).hexdigest()
    # The stored files are mounted between the two prints, so the lines may come as two events.
    printed = "".join(e["content"] for e in out["events"] if e["type"] == "stdout")
    assert printed == f"True {digest}\n{{'stored': b'stored bytes'}}\n"
    assert list(result)[4:] == ["drawingBaseHash", "drawingReadModelIds", "updatedDrawingBase64"]
    assert result["drawingBaseHash"] == digest and result["drawingReadModelIds"] == ["m1"]
    updated = base64.b64decode(result["updatedDrawingBase64"])
    (tmp / "u.jex").write_bytes(updated)
    assert [layer["id"] for layer in __import__("jexpy").parse_jex(str(tmp / "u.jex"))["layers"]] == ["L2"]


def test_the_drawing_files_are_mounted_when_the_job_first_reads_the_table(tmp):
    builder = __import__("jexpy").StateBuilder
    stored = builder.build_external_file().with_key("stored").with_data(b"stored bytes") \
        .with_mime_type("text/plain").build()
    (tmp / "d.jex").write_bytes(drawings.drawing_bytes(
        tmp, elements=[drawings.element("rectangle", "a")], external_files={"stored": stored}))
    views = {"import json\nprint(json.dumps(external_files)[:10])": '{"stored":\n',
             "print(list(external_files), len(external_files), bool(external_files))": "['stored'] 1 True\n",
             "print('stored' in external_files, dict(external_files).keys(), {**external_files}.keys())":
                 "True dict_keys(['stored']) dict_keys(['stored'])\n",
             "print(open(resolve_external_file('stored'), 'rb').read())": "b'stored bytes'\n",
             "print(str(external_files).startswith(\"{'stored': {'path': \"))": "True\n",
             "external_files['mine'] = 1\nprint(sorted(external_files))": "['mine', 'stored']\n"}
    for code, printed in views.items():
        out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")}})
        assert out["result"]["success"], (code, out["result"])
        assert out["events"][0]["content"] == printed, code


def test_a_drawing_replaced_while_the_job_runs_is_read_as_it_started(tmp):
    builder = __import__("jexpy").StateBuilder

    def drawing(path, label, data):
        stored = builder.build_external_file().with_key("stored").with_data(data) \
            .with_mime_type("text/plain").build()
        return drawings.write(path, elements=[drawings.element("rectangle", "a", label=label)],
                              external_files={"stored": stored})

    drawing(tmp / "d.jex", "first", b"first bytes")
    digest = hashlib.sha256((tmp / "d.jex").read_bytes()).hexdigest()
    drawing(tmp / "other.jex", "second", b"second bytes")
    code = (f"import hashlib, os, sqlite3\nos.replace({str(tmp / 'other.jex')!r}, {str(tmp / 'd.jex')!r})\n"
            "print(hashlib.sha256(get_drawing()).hexdigest(), get_external_files('stored')['stored'],\n"
            "      sqlite3.connect('drawing-input.sqlite').execute('SELECT label FROM elements').fetchall())")
    out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")}, "readOnly": True})
    assert out["result"]["success"], out["result"]
    assert out["events"][0]["content"] == f"{digest} b'first bytes' [('first',)]\n"


def test_damage_past_the_start_of_a_gzip_drawing_fails_the_first_read_that_needs_it(tmp):
    data = drawings.drawing_bytes(tmp, elements=[drawings.element("model", "m1", code="A = 1\n")])
    (tmp / "d.jex").write_bytes(data[:-100])
    with pytest.raises(EOFError) as caught:
        gzip.decompress(data[:-100])
    cases = [("pass", None), ("print(len(get_drawing()))", None),
             ("print(len(external_files))", str(caught.value)),
             ("import jex_model.m1", str(caught.value)),
             ("update_drawing({'elements': []})", str(caught.value))]
    for code, error in cases:
        out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")},
                            "mergeDrawingPatch": True})
        assert out["result"].get("error") == error, code


@pytest.mark.parametrize("payload_extra,code,error", [
    ({"expectedElementVersions": {"a": 7}}, "pass",
     "The drawing changed at elements.a: expected version 7, found 1. Inspect that record and submit a fresh update."),
    ({}, "update_drawing({'issues': []})",
     "Issue deletion is not available to automation. Close or dismiss the Issue instead."),
    ({"readOnly": True}, "update_drawing(b'x')", "Rendering and exports cannot update drawings."),
])
def test_drawing_checks(tmp, payload_extra, code, error):
    drawings.write(tmp / "d.jex", elements=[drawings.element("rectangle", "a")],
                   issues=[drawings.issue("i1", 1)])
    out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")}, **payload_extra})
    assert out["result"]["error"] == error


def test_a_damaged_drawing_fails_at_the_first_read_with_the_package_message(tmp):
    import sqlite3

    import jexpy

    def parse_error(path):
        with pytest.raises(ValueError) as caught:
            jexpy.parse_jex(str(path))
        return str(caught.value)

    # Not a database: the start's queries fail, so the job fails at the start.
    (tmp / "garbage.jex").write_bytes(b"garbage" * 100)
    # A database the document package refuses: the job fails where it reads the drawing.
    (tmp / "plain.jex").write_bytes(gzip.decompress(drawings.drawing_bytes(
        tmp, elements=[drawings.element("rectangle", "a")])))
    connection = sqlite3.connect(tmp / "plain.jex")
    connection.execute("UPDATE elements SET element_type = 'bogus'")
    connection.commit()
    connection.close()
    update = "update_drawing({'elements': [%r]})" % drawings.element("rectangle", "b")
    # An update is checked as a change by SQL is: damage outside the elements it writes stays
    # the drawing's own.
    cases = [("garbage.jex", "pass", parse_error(tmp / "garbage.jex")),
             ("plain.jex", "pass", None),
             ("plain.jex", "print(len(get_drawing()) > 0)", None),
             ("plain.jex", update, None)]
    for name, code, error in cases:
        out = run_job(tmp, {"code": code, "drawingFile": {"localPath": str(tmp / name)},
                            "mergeDrawingPatch": True})
        assert out["result"].get("error") == error, (name, code)
        assert out["result"]["success"] is (error is None)


def test_a_gzip_drawing_expands_as_gzip_decompress_gives_it_and_fails_with_its_words(tmp, worker_python):
    """The expansion runs beside the start (on the worker's input thread, or in the prepare
    step for a direct call): the copy and every damage report stay those of gzip.decompress."""
    data = drawings.drawing_bytes(tmp, elements=[drawings.element("rectangle", "a")])
    crc_broken = data[:-8] + bytes([data[-8] ^ 1]) + data[-7:]
    middle = len(data) // 2
    cases = {"one member": data, "NUL padding": data + b"\0" * 9,
             "a second member": data + gzip.compress(b"tail"),
             "truncated": data[:-100], "checksum": crc_broken,
             "deflate damage": data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:],
             "trailer naming a huge size": data[:-4] + (2 ** 32 - 1).to_bytes(4, "little")}
    code = ("import hashlib, sys\nprint(hashlib.sha256(open('drawing-input.sqlite', 'rb').read()).hexdigest(),"
            " sys.getswitchinterval())")
    for name, given in cases.items():
        (tmp / "d.jex").write_bytes(given)
        try:
            want = (f"{hashlib.sha256(gzip.decompress(given)).hexdigest()} 0.005\n", None)
        except Exception as exc:
            want = (None, str(exc))
        payload = {"code": code, "drawingFile": {"localPath": str(tmp / "d.jex")}}
        worker = run_worker(worker_python, tmp, payload)
        assert worker.code == 0, worker.stderr
        assert os.listdir(tmp / "tmp") == [], "no expanded copy is left behind"
        for result, events in ((r["result"], r["events"]) for r in (run_job(tmp, payload), worker.response)):
            printed = events[0]["content"] if result["success"] else None
            assert (printed, result.get("error")) == want, name


def test_the_start_queries_read_what_the_parse_reads(tmp):
    import jexpy
    from drawing_inputs import embedded_drawing_inputs
    from issue_policy import issue_ids_of_file
    from job_inputs import DrawingQueries, DrawingState
    from model_modules import drawing_model_modules

    def stored(name, data, mime):
        return jexpy.StateBuilder.build_external_file().with_key(name).with_data(data) \
            .with_mime_type(mime).build()

    elements = [drawings.element("rectangle", "r"),
                drawings.element("model", "m1", label="Bracket Part", code="A = 1\n"),
                drawings.element("model", "2x", code="B = 2\n", custom_data='{"pythonModuleName": "two"}'),
                drawings.element("model", "a-b", label="Bracket Part", code="C = 3\n"),
                drawings.element("model", "gone", code="D = 4\n", is_deleted=True),
                drawings.element("model", "empty", code="")]
    cases = {"nothing stored": {},
             "models, files and issues": {
                 "elements": elements,
                 "external_files": {"f1": stored("f1", b"one", "text/plain"),
                                    "f2": stored("f2", b"two bytes", "application/octet-stream")},
                 "issues": [drawings.issue("i1", 1), drawings.issue("i2", 2, deleted_at=5)]}}
    for name, parts in cases.items():
        path = tmp / f"{len(os.listdir(tmp))}.sqlite"  # the expanded copy a job reads
        path.write_bytes(gzip.decompress(drawings.drawing_bytes(tmp, **parts)))
        parsed = jexpy.parse_jex(str(path))
        queries = DrawingQueries(str(path), DrawingState(str(path)))
        try:
            assert drawing_model_modules(queries.model_elements()) == \
                drawing_model_modules(parsed["elements"]), name
            assert queries.protected_issue_ids() == issue_ids_of_file(str(path)), name
            from_queries, from_parse = tmp / f"q-{name}", tmp / f"p-{name}"
            from_queries.mkdir()
            from_parse.mkdir()
            got = embedded_drawing_inputs(str(path), {"files": queries.stored_files()}, str(from_queries), {})
            want = embedded_drawing_inputs(str(path), parsed, str(from_parse), {})
            assert [{**d, "localPath": os.path.relpath(d["localPath"], from_queries)} for d in got] == \
                [{**d, "localPath": os.path.relpath(d["localPath"], from_parse)} for d in want], name
            if parts:  # the fixture reaches every path: three modules, two stored files, one live issue
                assert (len(drawing_model_modules(parsed["elements"])), len(got)) == (3, 2)
                assert queries.protected_issue_ids() == {("jex_issues", "i1")}
        finally:
            queries.close()
        assert queries.state.is_parsed is False, name


def test_patch_mode_reports_fields_and_raw_bytes_as_binary(tmp):
    drawings.write(tmp / "d.jex", elements=[drawings.element("rectangle", "a")])
    layer = repr(drawings.layer("L2"))
    out = run_job(tmp, {"code": f"update_drawing({{'layers': [{layer}]}})\nupdate_drawing({{'groups': []}})",
                        "drawingFile": {"localPath": str(tmp / "d.jex")}, "emitDrawingPatch": True,
                        "drawingBaseHash": "given"}, binary=True)
    result = out["result"]
    assert result["drawingBaseHash"] == "given" and result["drawingPatchFields"] == ["groups", "layers"]
    assert "updatedDrawingBytes" in result and "updatedDrawingBase64" not in result
    assert result["drawingReadModelIds"] == []


def test_a_job_that_updates_nothing_reports_no_drawing_keys(tmp):
    drawings.write(tmp / "d.jex", elements=[drawings.element("rectangle", "a")])
    out = run_job(tmp, {"code": "pass", "drawingFile": {"localPath": str(tmp / "d.jex")}})
    assert list(out["result"]) == ["success", "duration", "timingsMs", "output"]


def test_show_in_a_parametric_job_becomes_the_artifact(tmp):
    out = run_job(tmp, {"code": "show('first')\nimport ocp_vscode\nocp_vscode.show_object('second', name='Part')"})
    assert types(out) == ["artifact"]
    artifact = out["events"][0]
    assert list(artifact) == ["type", "content", "timestamp", "envelope"]
    assert json.loads(artifact["content"])["shapes"]["names"] == ["Part"]
    assert out["result"]["output"] == out["events"]


def test_kind_none_keeps_no_outputs(tmp):
    out = run_job(tmp, {"code": "show('x')\nprint('y')", "modelOutputKind": "none"})
    assert types(out) == ["stdout"]


def test_a_dxf_job(tmp):
    code = "import ezdxf\ndoc = ezdxf.new()\ndoc.modelspace().add_line((0, 0), (1, 1))\n"
    out = run_job(tmp, {"code": code, "modelOutputKind": "dxf"})
    assert types(out) == ["modelFile", "artifact"]
    model_file, artifact = out["events"]
    assert artifact["dataBase64"] == model_file["dataBase64"] and artifact["envelope"]["kind"] == "dxf"


@pytest.mark.parametrize("code, kind", [
    ("import ifcopenshell\nm = ifcopenshell.file()\nm.create('IfcWall', Name='w')\nemit_output(m, kind='ifc')",
     "ifc"),
    ("import ezdxf\nd = ezdxf.new()\nd.modelspace().add_line((0, 0), (1, 1))\nemit_output(d, kind='dxf')", "dxf"),
], ids=["ifc", "dxf"])
def test_a_declared_model_object_is_written_once_into_the_workspace(tmp, code, kind):
    out = run_job(tmp, {"code": code, "modelOutputKind": kind})
    assert out["result"]["success"], out["result"]
    artifact = [e for e in out["events"] if e["type"] == "artifact"][-1]
    assert artifact["envelope"]["kind"] == kind and base64.b64decode(artifact["dataBase64"])


def test_exports(tmp):
    code = "import ezdxf\nezdxf.new().saveas(PLOTVANE_MODEL_OUTPUT_PATH)\n"
    out = run_job(tmp, {"code": code, "operation": "exportFile", "modelOutputKind": "dxf"})
    export = out["result"]["fileExport"]
    assert list(export) == ["success", "dataBase64", "filename", "sizeBytes"]
    assert export["filename"] == "plotvane-python-output.dxf" and base64.b64decode(export["dataBase64"])[:1] == b" "
    big = "open(PLOTVANE_MODEL_OUTPUT_PATH, 'wb').write(b'x' * (60 * 1024 * 1024))"
    payload = {"code": big, "operation": "exportFile", "modelOutputKind": "bin", "export": {"outputPath": "/out/big.bin"}}
    out = run_job(tmp, payload)
    assert out["result"]["error"] == "Exported file exceeds the remote sandbox limit."
    payload["fileExportRef"] = {"localPath": str(tmp / "exported" / "big.bin")}
    out = run_job(tmp, payload)
    assert out["result"]["fileExport"] == {"success": True, "filename": "big.bin", "sizeBytes": 60 * 1024 * 1024,
                                           "localPath": str(tmp / "exported" / "big.bin")}
    assert os.path.getsize(tmp / "exported" / "big.bin") == 60 * 1024 * 1024
    out = run_job(tmp, {"code": "update_drawing(b'x')", "operation": "exportFile"})
    assert out["result"]["error"] == "Rendering and exports cannot update drawings."


def test_model_element_inputs_leave_out_preview_files(tmp):
    data = drawings.drawing_bytes(tmp, elements=[drawings.element("model", "m1", code="x = 1\n",
                                                                  file_ids=["part", "model_preview_1"])])
    (tmp / "d.jex").write_bytes(data)
    files = [{"id": i, "dataBase64": base64.b64encode(i.encode()).decode()}
             for i in ("part", "model_preview_1", "other")]
    out = run_job(tmp, {"code": "emit_output('<svg/>', kind='svg')", "drawingFile": {"localPath": str(tmp / "d.jex")},
                        "externalFiles": files, "modelElementId": "m1"})
    assert list(out["events"][0]["envelope"]["inputFingerprints"]) == ["part"]


def test_show_and_emit_output_inside_a_model_module_do_nothing(tmp):
    drawings.write(tmp / "d.jex", elements=[drawings.element(
        "model", "dep", code="show('from the model')\nemit_output('<svg/>', kind='svg')\n")])
    out = run_job(tmp, {"code": "import jex_model.dep\nprint('done')", "drawingFile": {"localPath": str(tmp / "d.jex")}})
    assert types(out) == ["stdout"] and out["result"]["success"]


def test_temp_folders_are_made_as_tempfile_makes_them(tmp, monkeypatch):
    import stat
    import tempfile

    from job_workspace import make_temp_folder

    (tmp / "rel").mkdir()
    monkeypatch.chdir(tmp)
    for given, parent in ((tmp, tmp), ("rel", tmp / "rel"),
                          (tmp / "missing", None), ("", None)):
        monkeypatch.setenv("TMPDIR", str(given))
        tempfile.tempdir = None  # gettempdir() as a fresh process finds it
        folder = make_temp_folder("plotvane-x-")
        expected = parent or tempfile.gettempdir()
        assert os.path.dirname(folder) == str(expected), given
        assert os.path.basename(folder).startswith("plotvane-x-") and len(os.path.basename(folder)) == 19
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
        os.rmdir(folder)
    tempfile.tempdir = None


def test_a_tree_is_removed_whole_and_never_through_a_link(tmp):
    from sandbox_compat import remove_tree

    outside = tmp / "outside"
    (outside / "kept").mkdir(parents=True)
    (outside / "file").write_text("x")

    def empty_folders(root):
        (root / "a" / "b").mkdir(parents=True)
        (root / "c").mkdir()

    def a_file_deep(root):
        empty_folders(root)
        (root / "a" / "b" / "f").write_text("x")

    def links_out(root):
        empty_folders(root)
        (root / "a" / "to-folder").symlink_to(outside)
        (root / "to-file").symlink_to(outside / "file")

    for make in (empty_folders, a_file_deep, links_out):
        root = tmp / make.__name__
        root.mkdir()
        make(root)
        remove_tree(str(root))
        assert not os.path.lexists(root), make.__name__
        assert sorted(os.listdir(outside)) == ["file", "kept"] and os.listdir(outside / "kept") == []
    (tmp / "lone").write_text("x")
    remove_tree(str(tmp / "lone"))
    remove_tree(str(tmp / "never-made"))
    assert not os.path.lexists(tmp / "lone")


def test_safe_names_and_sandbox_paths():
    from job_workspace import safe_name, sandbox_path

    cases = [(("a/b\\c", "f"), "a_b_c"), (("..hidden..", "f"), "hidden"), (("sp ace*&x", "f"), "sp_ace_x"),
             (("", "fb"), "fb"), ((None, "fb"), "fb"), (("...", "fb"), "fb"), (("x" * 200, "f"), "x" * 160)]
    for args, expected in cases:
        assert safe_name(*args) == expected
    assert sandbox_path("out/a.dxf", "/ws") == "/ws/out/a.dxf"
    assert sandbox_path("/abs/a.dxf", "/ws") == "/ws/abs/a.dxf"
    assert sandbox_path("/ws/inner.dxf", "/ws") == "/ws/ws/inner.dxf"  # re-rooted too: nested
