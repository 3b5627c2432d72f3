"""The three-way rebase of a job's changes onto a drawing that changed on disk."""

import os

import pytest

import jexpy

import drawings
import local_drawing_rebase as rebase
from local_drawing_rebase import MISSING, _merge, _patch_records, rebase_local_drawing

NOW = 1_700_000_000_000
NONCE = 4242
CONFLICT = "The drawing changed at {} while Python was running. Inspect that record and retry the update."


@pytest.fixture(autouse=True)
def fixed_clock(monkeypatch):
    monkeypatch.setattr(rebase, "new_nonce", lambda: NONCE)
    monkeypatch.setattr(rebase, "now_ms", lambda: NOW)


def rect(element_id, **fields):
    fields.setdefault("version", 2)
    return drawings.element("rectangle", element_id, **fields)


class Docs:
    def __init__(self, folder):
        self.folder = folder

    def write(self, name, **parts):
        parts.setdefault("layers", [drawings.layer("L1", "One")])
        path = self.folder / f"{name}.jex"
        drawings.write(path, name="shared", **parts)
        return path

    def run(self, base, current, desired):
        paths = [self.write(n, **p) for n, p in (("base", base), ("current", current), ("desired", desired))]
        result = rebase_local_drawing(*map(str, paths))
        out = self.folder / "result.jex"
        out.write_bytes(result)
        return result, jexpy.parse_jex(str(out)), paths[1].read_bytes()


@pytest.fixture
def docs(tmp):
    return Docs(tmp)


def by_id(doc):
    return {e["id"]: e for e in doc["elements"]}


def test_changes_to_different_elements_both_land(docs):
    a, b = rect("a", label="A"), rect("b", label="B")
    _, got, _ = docs.run({"elements": [a, b]}, {"elements": [a, dict(b, label="disk", version=3)]},
                         {"elements": [dict(a, label="job", version=3), b]})
    assert (by_id(got)["a"]["label"], by_id(got)["b"]["label"]) == ("job", "disk")
    assert by_id(got)["a"]["version"] == 4 and by_id(got)["a"]["version_nonce"] == NONCE


def test_different_properties_of_one_element_merge(docs):
    a = rect("a", label="A", width=10.0, version=5)
    _, got, _ = docs.run({"elements": [a]}, {"elements": [dict(a, width=20.0, version=7)]},
                         {"elements": [dict(a, label="job", version=6)]})
    merged = by_id(got)["a"]
    assert (merged["label"], merged["width"], merged["version"], merged["version_nonce"], merged["updated"]) == \
        ("job", 20.0, 8, NONCE, NOW)


@pytest.mark.parametrize("disk,job,conflict", [
    ({"label": "disk"}, {"label": "job"}, "elements.a.label"),
    ({"label": "same"}, {"label": "same"}, None),
    (None, {"label": "job"}, "elements.a"),
])
def test_conflicts_by_path(docs, disk, job, conflict):
    a = rect("a", label="A")
    current = [] if disk is None else [dict(a, **disk, version=3)]
    if conflict:
        with pytest.raises(ValueError) as caught:
            docs.run({"elements": [a]}, {"elements": current}, {"elements": [dict(a, **job, version=3)]})
        assert str(caught.value) == CONFLICT.format(conflict)
    else:
        _, got, _ = docs.run({"elements": [a]}, {"elements": current}, {"elements": [dict(a, **job, version=3)]})
        assert by_id(got)["a"]["label"] == "same"


def test_added_removed_and_soft_deleted_elements(docs):
    a, b, c = rect("a"), rect("b"), rect("c")
    _, got, _ = docs.run({"elements": [a, b, c]}, {"elements": [a, b, c, rect("disk")]},
                         {"elements": [a, dict(c, is_deleted=True, version=3), rect("new")]})
    # b was removed by the job: it stays; the soft delete of c carries; the new one is appended.
    assert [e["id"] for e in got["elements"]] == ["a", "b", "c", "disk", "new"]
    assert by_id(got)["c"]["is_deleted"] is True


@pytest.mark.parametrize("desired", ["same", "bookkeeping"])
def test_no_change_returns_the_current_bytes(docs, desired):
    a = rect("a")
    job = [a] if desired == "same" else [dict(a, version=9, version_nonce=77, updated=5)]
    result, _, current = docs.run({"elements": [a]}, {"elements": [a, rect("disk")]}, {"elements": job})
    assert result == current


def test_layers_take_the_full_merge_or_the_fast_path(docs, monkeypatch):
    import drawing_patch

    full = []
    real = drawing_patch.copy_history
    monkeypatch.setattr(drawing_patch, "copy_history", lambda *a: full.append(1) or real(*a))
    base = {"layers": [drawings.layer("L1", "One")]}
    current = {"layers": [drawings.layer("L1", "One")], "elements": [rect("disk")]}
    _, got, _ = docs.run(base, current, {"layers": [drawings.layer("L1", "Renamed")]})
    assert [layer["label"] for layer in got["layers"]] == ["Renamed"] and full == [1]
    _, got, _ = docs.run(base, current, {"layers": [drawings.layer("L1", "One"), drawings.layer("L2", "Two")]})
    assert [layer["id"] for layer in got["layers"]] == ["L1", "L2"] and full == [1]
    assert [e["id"] for e in got["elements"]] == ["disk"]


def test_charter_by_the_job_and_global_state_on_disk(docs):
    state = {"view_background_color": "#ffffff", "lock_background_color": False}
    charter = drawings.charter()
    _, got, _ = docs.run({"charter": charter, "jex_global_state": state},
                         {"charter": charter, "jex_global_state": dict(state, view_background_color="#000000")},
                         {"charter": dict(charter, title="Job title"), "jex_global_state": state})
    assert got["charter"]["title"] == "Job title"
    assert got["global_state"]["view_background_color"] == "#000000"


def test_files_added_by_the_job_carry_their_bytes(docs):
    file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"job bytes").build()
    result, got, _ = docs.run({}, {"elements": [rect("disk")]}, {"external_files": {"f1": file}})
    revision = got["files"]["f1"]["active_revision_id"]
    out = docs.folder / "f1.bin"
    jexpy.stream_external_file_revision_to_path(str(docs.folder / "result.jex"), revision, str(out))
    assert out.read_bytes() == b"job bytes"


def test_a_document_that_cannot_be_read(docs, tmp):
    good = docs.write("good")
    bad = tmp / "bad.jex"
    bad.write_bytes(b"not a document")
    with pytest.raises(ValueError):
        rebase_local_drawing(str(good), str(bad), str(good))
    with pytest.raises(OSError):
        rebase_local_drawing(str(good), str(tmp / "missing.jex"), str(good))


def test_merge_of_values():
    assert _merge({"a": 1, "b": 2}, {"b": 3, "a": 1, "c": 4}, {"a": 5, "b": 2, "d": 6}, "x") == \
        {"a": 5, "b": 3, "c": 4, "d": 6}
    assert list(_merge({"a": 1, "b": 2}, {"b": 3, "a": 1, "c": 4}, {"a": 5, "b": 2, "d": 6}, "x")) == \
        ["a", "b", "c", "d"]
    assert _merge({"a": 1}, {"a": 1}, {}, "x") == {}  # the job removed a key
    assert _merge([1, 2], [1, 2], [2, 1], "x") == [2, 1]
    with pytest.raises(ValueError, match="at x.k while"):
        _merge({"k": [1]}, {"k": [2]}, {"k": [3]}, "x")
    assert _merge(MISSING, MISSING, {"id": "n"}, "x") == {"id": "n"}


def test_records_without_a_version_merge_plainly():
    base = [{"id": "i", "title": "T", "status": "open"}]
    got = _patch_records(base, [dict(base[0], title="disk")], [dict(base[0], status="closed")], "issues")
    assert got == [{"id": "i", "title": "disk", "status": "closed"}]


def test_a_failing_patch_serialise_leaves_nothing_behind(docs, tmp, monkeypatch):
    import tempfile

    folder = tmp / "temp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    a = rect("a")
    paths = [docs.write(n, elements=e) for n, e in (("b", [a]), ("c", [a, rect("d")]),
                                                      ("d", [dict(a, label="x", version=3)]))]
    monkeypatch.setattr(jexpy, "serialize_jex", lambda *a, **k: (_ for _ in ()).throw(OSError("disk full")))
    with pytest.raises(OSError, match="disk full"):
        rebase_local_drawing(*map(str, paths))
    assert os.listdir(folder) == []
