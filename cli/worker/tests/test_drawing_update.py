"""update_drawing on real documents: modes, the merge and its fast path, validation, files,
the issue policy, and a failing step leaving everything as it was."""

import gzip
import hashlib
import os
import sqlite3
import tempfile

import pytest

import jexpy
import jexpy_native

import drawings
import documents  # noqa: I100 (put on the path by drawings)
from drawings import parsed
import drawing_patch
from drawing_patch import merge_drawing_patch
from drawing_update_input import assert_element_versions, external_files_with_data
from issue_policy import assert_issues_preserved, issue_ids, issue_ids_of_file
from drawing_job import DrawingJob, update_mode

GZIP_HEADER = bytes.fromhex("1f8b08000000000000ff")


@pytest.fixture
def temp(tmp, monkeypatch):
    """A private temporary folder for everything the update writes; checked empty after."""
    folder = tmp / "temp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    monkeypatch.setenv("PLOTVANE_SANDBOX_TMP", str(folder))
    yield tmp
    assert os.listdir(folder) == []


def tables(data, folder):
    connection = sqlite3.connect(drawings.expanded_file(data, folder, "inspect"))
    try:
        names = [r[0] for r in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")]
        return {n: sorted(map(repr, connection.execute(f'SELECT * FROM "{n}"'))) for n in names}
    finally:
        connection.close()


def base_drawing(folder, **parts):
    parts.setdefault("elements", [drawings.element("rectangle", "a", label="A"),
                                  drawings.element("rectangle", "b", label="B")])
    parts.setdefault("layers", [drawings.layer("L1", "One")])
    return drawings.drawing_bytes(folder, **parts)


@pytest.mark.parametrize("payload,mode", [
    ({"readOnly": True, "mergeDrawingPatch": True}, "refused"), ({"operation": "exportFile"}, "refused"),
    ({"mergeDrawingPatch": True, "emitDrawingPatch": True}, "merge"), ({"emitDrawingPatch": True}, "patch"),
    ({"emitDrawingPatch": 1}, "replace"), ({}, "replace")])
def test_update_modes(payload, mode):
    assert update_mode(payload) == mode


@pytest.mark.parametrize("mode,data,error,text", [
    ("refused", b"x", PermissionError, "Rendering and exports cannot update drawings."),
    ("replace", b"", ValueError, "update_drawing data cannot be empty."),
    ("replace", 42, TypeError, "update_drawing() expected bytes, dict, or a jexpy object, got int"),
])
def test_refused_updates(mode, data, error, text):
    job = DrawingJob(mode, b"drawing")
    with pytest.raises(error) as caught:
        job.update_drawing(data)
    assert str(caught.value) == text and job.updated is None


def test_raw_bytes(temp):
    base = base_drawing(temp)
    other = base_drawing(temp, elements=[drawings.element("ellipse", "c")])
    job = DrawingJob("replace", base)
    job.update_drawing(b"unchecked bytes")
    assert job.updated == b"unchecked bytes" and job.patch_fields is None
    merge = DrawingJob("merge", base)
    merge.update_drawing(other)
    assert [e["id"] for e in parsed(merge.updated, temp)["elements"]] == ["a", "b", "c"]
    merge.update_drawing({"layers": [drawings.layer("L2")]})
    assert merge.patch_fields is None  # unknown for the rest of the job


def test_a_new_layer_takes_the_fast_path(temp):
    base = base_drawing(temp)
    job = DrawingJob("merge", base)
    job.update_drawing({"layers": [drawings.layer("L2", "Two")]})
    assert job.updated[:10] == GZIP_HEADER
    before, after = tables(base, temp), tables(job.updated, temp)
    changed = {n for n in before if before[n] != after[n]}
    assert changed == {"layers", "stack_properties"}
    assert [layer["id"] for layer in parsed(job.updated, temp)["layers"]] == ["L1", "L2"]
    assert job.patch_fields == {"layers"}


def test_an_existing_layer_takes_the_full_merge(temp, monkeypatch):
    base = base_drawing(temp)
    calls = []
    real = drawing_patch.copy_history
    monkeypatch.setattr(drawing_patch, "copy_history", lambda *a: calls.append(a) or real(*a))
    job = DrawingJob("merge", base)
    job.update_drawing({"layers": [drawings.layer("L1", "Renamed")]})
    assert calls and [layer["label"] for layer in parsed(job.updated, temp)["layers"]] == ["Renamed"]


def test_a_full_merge_replaces_records_whole_and_keeps_the_history(temp):
    source = temp / "generated.jex"
    jexpy_native.serialize_jex(documents.make_document(5, elements=15), str(source))
    base = source.read_bytes()
    doc = jexpy.parse_jex(str(source))
    first = doc["elements"][0]
    replaced = dict(first, label="replaced", z_index=first["z_index"])
    added = drawings.element("rectangle", "zz-new", z_index=10**6)
    job = DrawingJob("merge", base)
    job.update_drawing({"elements": [replaced, added]})
    merged = parsed(job.updated, temp)
    assert [e["id"] for e in merged["elements"]] == [e["id"] for e in doc["elements"]] + ["zz-new"]
    assert merged["elements"][0] == replaced
    assert merged["elements"][1:-1] == doc["elements"][1:]
    before, after = tables(base, temp), tables(job.updated, temp)
    for table in drawing_patch.HISTORY_TABLES:
        if table in before:
            assert after[table] == before[table], table
    assert merged["charter"] == doc["charter"] and merged["issues"] == doc["issues"]
    assert merged["files"].keys() == doc["files"].keys()


def test_charter_and_editor_state_come_from_a_state_patch(temp):
    base = base_drawing(temp, charter=drawings.charter(),
                        jex_global_state={"view_background_color": "#111111", "lock_background_color": False})
    job = DrawingJob("merge", base)
    job.update_drawing({"charter": None, "global_state": {"view_background_color": "#222222",
                                                          "lock_background_color": True}})
    merged = parsed(job.updated, temp)
    assert merged.get("charter") is None and merged["global_state"]["view_background_color"] == "#222222"
    raw = DrawingJob("merge", base)
    raw.update_drawing(base_drawing(temp))
    assert parsed(raw.updated, temp)["charter"] == parsed(base, temp)["charter"]


def test_patch_mode_merges_later_updates_into_the_first(temp):
    job = DrawingJob("patch", base_drawing(temp))
    job.update_drawing({"elements": [drawings.element("ellipse", "c")]})
    job.update_drawing({"block_instances": [], "jex_global_state": {"view_background_color": "#333333",
                                                                    "lock_background_color": False}})
    merged = parsed(job.updated, temp)
    assert [e["id"] for e in merged["elements"]] == ["c"]
    assert merged["global_state"]["view_background_color"] == "#333333"
    assert job.patch_fields == {"elements", "blockInstances", "globalState"}


def test_merge_without_an_active_drawing(temp):
    job = DrawingJob("merge", None)
    job.update_drawing({"elements": [drawings.element("ellipse", "c")]})
    job.update_drawing({"elements": [drawings.element("ellipse", "d")]})
    assert [e["id"] for e in parsed(job.updated, temp)["elements"]] == ["c", "d"]


def test_updates_merge_into_the_drawing_file_only_while_it_is_the_one_the_job_opened(temp):
    """A drawing replaced or touched since the job opened it is merged as the bytes the job
    started with, as get_drawing() gives them."""
    from job_inputs import ActiveDrawing

    first = drawings.element("rectangle", "a", label="A", version=2)
    update = {"elements": [dict(first, label="job", version=3)]}
    cases = {
        "kept": lambda path: None,
        "replaced": lambda path: os.replace(drawings.write(temp / "other.jex", elements=[
            drawings.element("ellipse", "other")]), path),
        "touched": lambda path: os.utime(path, ns=(10**9, 10**9)),
    }
    for name, change in cases.items():
        path = drawings.write(temp / f"{name}.jex", elements=[first, drawings.element("ellipse", "b")])
        started = path.read_bytes()
        drawing = ActiveDrawing(str(path), str(temp))
        results = temp / f"{name}-results"
        results.mkdir()
        change(path)
        job = DrawingJob("merge", drawing.bytes, active_file=lambda: drawing.as_file(str(results)))
        job.update_drawing(update)
        on_file = isinstance(job.updated, drawing_patch.DocumentFile)
        assert on_file == (name == "kept"), name
        want = DrawingJob("merge", started)
        want.update_drawing(update)
        assert bytes(job.updated) == want.updated, name
        assert os.listdir(results) == ([os.path.basename(job.updated.path)] if on_file else []), name
        drawing.close()


def test_files_data_gives_revision_bytes(temp):
    file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"old").build()
    revision = file["active_revision_id"]
    plain = dict(file)
    state = {"files": {"f1": plain}, "filesData": {revision: b"new bytes"}}
    with_data = external_files_with_data(state)
    assert with_data["f1"]._data_blobs == {revision: b"new bytes"}
    job = DrawingJob("replace", None)
    job.update_drawing(state)
    doc = parsed(job.updated, temp)
    ((file_id, stored),) = doc["files"].items()
    digest = hashlib.sha256(b"new bytes").hexdigest()
    assert stored["active_revision_id"] == f"f1_{digest}"  # content addressed
    assert job.patch_fields == {"files", "filesData"}


@pytest.mark.parametrize("state,text", [
    ({"files": {}, "filesData": {"nope": b"x"}},
     "Invalid drawing patch elements []: filesData references an unknown external-file revision"),
    ("non-bytes", "Invalid drawing patch elements []: filesData revision values must be bytes"),
    ("climbing", "Invalid drawing patch elements ['a']: Invalid external file ID: ../x"),
    ("bad code", "Invalid drawing patch elements ['m1']: model m1: Python validation failed\n"),
    ("bad field", "Invalid drawing patch elements ['a', 'unknown']: missing field `id`"),
])
def test_invalid_updates_are_wrapped(temp, state, text):
    file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"old").build()
    if state == "non-bytes":
        state = {"files": {"f1": dict(file)}, "filesData": {file["active_revision_id"]: "text"}}
    elif state == "climbing":
        climbing = jexpy.StateBuilder.build_external_file().with_key("../x").with_data(b"x").build()
        state = {"elements": [drawings.element("rectangle", "a")], "external_files": {"../x": climbing}}
    elif state == "bad code":
        state = {"elements": [drawings.element("model", "m1", code="def (:\n")]}
    elif state == "bad field":
        nameless = drawings.element("rectangle", "x")
        del nameless["id"]
        state = {"elements": [drawings.element("rectangle", "a"), nameless]}
    job = DrawingJob("merge", base_drawing(temp))
    before = job.updated
    with pytest.raises(ValueError) as caught:
        job.update_drawing(state)
    assert str(caught.value).startswith(text) and job.updated is before


def test_doc_text_compiles_to_a_pdf_file(temp):
    mounted = temp / "intro.typ"
    mounted.write_text("Mounted text")
    files = {"inc": {"path": str(mounted), "name": "intro.typ", "mime_type": "text/plain"}}
    job = DrawingJob("replace", None, files)
    doc = drawings.element("doc", "d1", text='Hello\n#include "plotvane-files/inc/intro.typ"\n')
    job.update_drawing({"elements": [doc]})
    result = parsed(job.updated, temp)
    assert result["elements"][0]["file_id"] == "doc_output_d1"
    stored = result["files"]["doc_output_d1"]
    revision = stored["revisions"][stored["active_revision_id"]]
    assert revision["mime_type"] == "application/pdf"
    out = temp / "pdf"
    path = temp / "result.jex"
    path.write_bytes(job.updated)
    jexpy.stream_external_file_revision_to_path(str(path), stored["active_revision_id"], str(out))
    assert out.read_bytes() == b"%PDF-1.7 stand-in created 0\nHello\nMounted text"
    with pytest.raises(ValueError) as caught:
        job.update_drawing({"elements": [drawings.element("doc", "d2", text="#error: bad token\n")]})
    assert str(caught.value) == ("Invalid drawing patch elements ['d2']: doc d2: Typst validation failed\n"
                                 "error: bad token\n  at main.typ:1")


def test_element_versions(temp):
    state = {"elements": [{"id": "a", "version": 3}, {"id": "b", "version": 1}]}
    assert_element_versions(state, {"a": 3, "missing": 9})
    with pytest.raises(ValueError) as caught:
        assert_element_versions(state, {"b": 2})
    assert str(caught.value) == ("The drawing changed at elements.b: expected version 2, found 1. "
                                 "Inspect that record and submit a fresh update.")


def test_issue_policy(temp):
    issues = [drawings.issue("i1", 1, messages=[drawings.message("m1"), drawings.message("m0", deleted_at=5)]),
              drawings.issue("i2", 2), drawings.issue("gone", 3, deleted_at=7)]
    base = base_drawing(temp, issues=issues)
    path = temp / "base.jex"
    path.write_bytes(gzip.decompress(base))
    protected = issue_ids_of_file(str(path))
    assert protected == {("jex_issues", "i1"), ("jex_issues", "i2"), ("jex_issue_messages", "m1")}
    lost = "Issue deletion is not available to automation. Close or dismiss the Issue instead."
    kept = [dict(issues[0], status="closed"), issues[1]]  # the deleted one may go
    assert_issues_preserved(protected, base_drawing(temp, issues=kept))
    for changed in ([issues[0]],
                    [dict(issues[0], messages=[]), issues[1]],
                    [issues[0], dict(issues[1], deleted_at=9)]):
        with pytest.raises(PermissionError, match=f"^{lost}$"):
            assert_issues_preserved(protected, base_drawing(temp, issues=changed))
    assert_issues_preserved(set(), b"anything")


def test_issue_ids_by_camel_column_or_every_row(tmp):
    connection = sqlite3.connect(":memory:")
    connection.executescript("CREATE TABLE issues (id TEXT, deletedAt INTEGER);"
                             "INSERT INTO issues VALUES ('a', NULL), ('b', 4);"
                             "CREATE TABLE issue_messages (id TEXT); INSERT INTO issue_messages VALUES ('m');")
    assert issue_ids(connection) == {("issues", "a"), ("issue_messages", "m")}


def test_equal_bytes_merge_to_the_base_itself(temp):
    base = base_drawing(temp)
    assert merge_drawing_patch(base, bytes(base)) is base


@pytest.mark.parametrize("fault", ["second serialise", "history copy", "stack copy", "row merge"])
def test_a_failing_step_leaves_the_previous_update(temp, monkeypatch, fault):
    base = base_drawing(temp)
    job = DrawingJob("merge", base)
    job.update_drawing({"elements": [drawings.element("ellipse", "c")]})
    previous = job.updated
    if fault == "second serialise":
        real = jexpy.serialize_jex
        calls = []

        def failing(*args, **kwargs):
            calls.append(1)
            if len(calls) == 2:
                raise OSError("disk full")
            return real(*args, **kwargs)

        monkeypatch.setattr(jexpy, "serialize_jex", failing)
        # A file's revision is renamed by its content before the second write.
        file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"x").build()
        update = {"elements": [drawings.element("ellipse", "d")], "files": {"f1": file}}
    elif fault == "history copy":
        monkeypatch.setattr(drawing_patch, "copy_history", lambda *a: (_ for _ in ()).throw(OSError("io")))
        update = {"layers": [drawings.layer("L1", "Renamed")]}  # an existing layer: the full merge
    elif fault == "row merge":
        monkeypatch.setattr(jexpy_native, "_merge_element_rows", lambda *a, **k: (_ for _ in ()).throw(OSError("io")))
        update = {"elements": [drawings.element("ellipse", "d")]}
    else:
        import stack_patch

        monkeypatch.setattr(stack_patch, "_OWNED", (("no_such_table", "x"),))
        update = {"layers": [drawings.layer("L9")]}
    with pytest.raises(Exception):
        job.update_drawing(update)
    assert job.updated is previous


def test_doc_text_without_typst_carries_the_import_error(tmp):
    from conftest import HERE, run_child

    code = f"""
import json, sys
sys.path.insert(0, {str(HERE / 'support')!r})
import drawings
from drawing_job import DrawingJob
try:
    DrawingJob("replace", None).update_drawing({{"elements": [drawings.element("doc", "d1", text="Hi")]}})
except ValueError as exc:
    print(json.dumps(str(exc)))
"""
    assert run_child(code, tmp, stand_ins=False) == (
        "Invalid drawing patch elements ['d1']: doc d1: Typst validation failed\nNo module named 'typst'")


def test_the_fast_path_copies_the_fills_strokes_and_hatch_lines_of_new_layers(temp):
    source = temp / "styled.jex"
    jexpy_native.serialize_jex(documents.make_document(7, elements=0), str(source))
    styled = next(layer for layer in jexpy.parse_jex(str(source))["layers"] if layer.get("overrides"))
    new_layer = dict(styled, id="zz-new-layer")
    base = base_drawing(temp, layers=[drawings.layer("L1", "One", overrides=styled["overrides"])])
    job = DrawingJob("merge", base)
    job.update_drawing({"layers": [new_layer]})
    before, after = tables(base, temp), tables(job.updated, temp)
    assert {n for n in before if before[n] != after[n]} >= {"layers", "stack_properties", "backgrounds"}
    layers = {layer["id"]: layer for layer in parsed(job.updated, temp)["layers"]}
    assert layers["zz-new-layer"]["overrides"] == styled["overrides"]
    assert layers["L1"]["overrides"] == styled["overrides"]  # the base's rows kept their owners


def test_a_merge_unites_file_revisions_with_the_later_document_winning(temp):
    builder = jexpy.StateBuilder.build_external_file
    old = builder().with_key("f1").with_data(b"old bytes").with_mime_type("text/plain").build()
    new = builder().with_key("f1").with_data(b"new bytes").with_mime_type("text/csv").build()
    base = base_drawing(temp, external_files={"f1": old})
    patch = drawings.drawing_bytes(temp, external_files={"f1": new})
    merged = merge_drawing_patch(base, patch)
    path = temp / "merged.jex"
    path.write_bytes(merged)
    file = jexpy.parse_jex(str(path))["files"]["f1"]
    assert set(file["revisions"]) == {old["active_revision_id"], new["active_revision_id"]}
    assert file["active_revision_id"] == new["active_revision_id"]
    for revision, data in ((old["active_revision_id"], b"old bytes"), (new["active_revision_id"], b"new bytes")):
        jexpy.stream_external_file_revision_to_path(str(path), revision, str(temp / "r.bin"))
        assert (temp / "r.bin").read_bytes() == data
    os.unlink(path)
    os.unlink(temp / "r.bin")
