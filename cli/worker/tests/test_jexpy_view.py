"""jexpy as the worker's document view: snake_case parse, snake or camel serialise, the
keyword form, files with data, code validation, locators and StateBuilder."""

import gzip
import hashlib
import os
import pathlib

import pytest

import jexpy
import jexpy_native
from jexpy.classes import ElementWrapper
from jexpy.classes.locator import (ExternalFileLocator, ExternalFileLocatorKind,
                                   ExternalFileResolutionStatus, resolve_locator)
from jexpy.serialize import (_ELEMENT_CLASS_TO_TYPE, _convert_external_files, _element_to_camel,
                             _run_python_validation_in_process)

import drawings  # noqa: F401 (puts the generator of documents on the path)
import documents
from conftest import PACKAGE


@pytest.mark.parametrize("seed", range(4))
def test_round_trip_through_the_snake_view_equals_the_direct_one(tmp, seed):
    source = tmp / "source.jex"
    jexpy_native.serialize_jex(documents.make_document(seed, elements=45), str(source))
    direct, viewed = tmp / "direct.jex", tmp / "viewed.jex"
    jexpy_native.serialize_jex(jexpy_native.parse_jex(str(source)), str(direct))
    jexpy.serialize_jex(jexpy.parse_jex(str(source)), str(viewed))
    assert jexpy_native.parse_jex(str(viewed)) == jexpy_native.parse_jex(str(direct))


def test_parse_renames_parts_and_record_fields_but_not_nested_values(tmp):
    source = tmp / "source.jex"
    jexpy_native.serialize_jex(documents.make_document(1, elements=45), str(source))
    doc = jexpy.parse_jex(str(source))
    assert {"block_instances", "block_collections", "local_state", "global_state",
            "version_graph"} <= set(doc)
    text = next(e for e in doc["elements"] if e["type"] == "text")
    assert {"is_deleted", "version_nonce", "z_index", "original_text"} <= set(text)
    assert "fontSize" in text["style"]  # nested value keeps its keys
    issue = next(i for i in doc["issues"] if i["messages"])
    assert "local_id" in issue and "reply_to_id" in issue["messages"][0]
    file_id, file = next(iter(doc["files"].items()))
    assert file["id"] == file_id and "active_revision_id" in file
    revision_id, revision = next(iter(file["revisions"].items()))
    assert revision["id"] == revision_id and "size_bytes" in revision and "mime_type" in revision
    assert "view_background_color" in doc["global_state"]
    assert "closed_reason" in doc["charter"]


def test_parse_refuses_a_file_that_is_no_document(tmp):
    bad = tmp / "bad.jex"
    bad.write_bytes(b"not a drawing")
    with pytest.raises(ValueError):
        jexpy.parse_jex(str(bad))


def test_keyword_serialize_writes_the_document_row_and_mixed_case_records(tmp):
    out = tmp / "out.jex"
    snake = drawings.element("rectangle", "r1", label="snake")
    camel = _element_to_camel(drawings.element("rectangle", "r2"))
    jexpy.serialize_jex(name="My drawing", output_path=str(out),
                        elements=[snake,
                                  dict(camel, label="camel"),
                                  ElementWrapper(drawings.element("ellipse", "e1"))],
                        layers=[drawings.layer("L1")],
                        jex_global_state={"view_background_color": "#abcdef",
                                          "lock_background_color": False})
    assert gzip.decompress(out.read_bytes())[:16] == b"SQLite format 3\0"
    doc = jexpy.parse_jex(str(out))
    assert (doc["id"], doc["version"], doc["source"], doc["type"]) == \
        ("My drawing", "1", "plotvane", "drawing")
    assert [(e["id"], e["label"]) for e in doc["elements"]] == \
        [("r1", "snake"), ("r2", "camel"), ("e1", "")]
    assert doc["layers"][0]["id"] == "L1"
    assert doc["global_state"]["view_background_color"] == "#abcdef"


def test_files_with_data_are_stored_with_their_revision_bytes(tmp):
    file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"payload") \
        .with_mime_type("text/plain").build()
    digest = hashlib.sha256(b"payload").hexdigest()
    assert file["active_revision_id"] == f"f1_{digest}"
    assert isinstance(file, dict) and file._data_blobs == {f"f1_{digest}": b"payload"}
    out = tmp / "files.jex"
    jexpy.serialize_jex(name="d", output_path=str(out), external_files={"f1": file})
    stored = jexpy.parse_jex(str(out))["files"]["f1"]
    assert stored["revisions"][f"f1_{digest}"]["mime_type"] == "text/plain"
    jexpy.stream_external_file_revision_to_path(str(out), f"f1_{digest}", str(tmp / "back"))
    assert (tmp / "back").read_bytes() == b"payload"
    metadata, bodies = _convert_external_files({"f1": file})
    assert metadata["f1"]["activeRevisionId"] == f"f1_{digest}"
    assert bodies == {f"f1_{digest}": b"payload"}


def test_data_blobs_that_are_not_bytes_are_refused(tmp):
    file = jexpy.StateBuilder.build_external_file().with_key("f1").with_data(b"x").build()
    file._data_blobs[file["active_revision_id"]] = "text"
    with pytest.raises(TypeError, match="must be bytes"):
        jexpy.serialize_jex(name="d", output_path=str(tmp / "x.jex"), external_files={"f1": file})


@pytest.mark.parametrize("validate", [True, False])
def test_embedded_model_code_is_compiled_not_run(tmp, validate):
    out = tmp / "model.jex"
    broken = drawings.element("model", "m1", code="def broken(:\n")
    runs = drawings.element("model", "m2", code="raise SystemExit('ran')\n")
    if validate:
        with pytest.raises(ValueError) as caught:
            jexpy.serialize_jex(name="d", output_path=str(out), elements=[runs, broken])
        assert str(caught.value).startswith("model m1: Python validation failed\n")
        assert "SyntaxError" in str(caught.value)
        assert not out.exists()
    else:
        jexpy.serialize_jex(name="d", output_path=str(out), elements=[broken],
                            validate_embedded_code=False)
        assert jexpy.parse_jex(str(out))["elements"][0]["code"] == "def broken(:\n"


def test_validation_in_process_reports_one_exception_text():
    assert _run_python_validation_in_process("x = 1\n", "model a", "/tmp", {}) is None
    text = _run_python_validation_in_process("x = (\n", "model a", "/tmp", {})
    assert text.startswith("model a: Python validation failed\n") and not text.endswith("\n")
    assert _ELEMENT_CLASS_TO_TYPE == {}


def test_a_failing_keyword_serialize_leaves_nothing_at_the_output_path(tmp):
    out = tmp / "fail.jex"
    bad = drawings.element("rectangle", "r1", x="not a number")
    with pytest.raises((ValueError, TypeError)):
        jexpy.serialize_jex(name="d", output_path=str(out), elements=[bad])
    assert os.listdir(tmp) == []
    out.write_bytes(b"previous")
    with pytest.raises((ValueError, TypeError)):
        jexpy.serialize_jex(name="d", output_path=str(out), elements=[bad])
    assert out.read_bytes() == b"previous" and os.listdir(tmp) == ["fail.jex"]


def test_locators_resolve_against_the_owning_document(tmp):
    (tmp / "part.step").write_bytes(b"step")
    owner = str(tmp / "drawing.jex")
    cases = [(ExternalFileLocator(ExternalFileLocatorKind.RELATIVE, "part.step"), True,
              ExternalFileResolutionStatus.RESOLVED, str(tmp / "part.step")),
             (ExternalFileLocator("relative", "missing.step"), True,
              ExternalFileResolutionStatus.MISSING, str(tmp / "missing.step")),
             (ExternalFileLocator("absolute", str(tmp / "part.step")), True,
              ExternalFileResolutionStatus.RESOLVED, str(tmp / "part.step"))]
    for locator, check, status, path in cases:
        got = resolve_locator(locator, owning_jex_path=owner, check_exists=check)
        assert (got.status, got.resolved_path) == (status, path)


def test_key_renames_are_the_same_when_remembered():
    from jexpy import _names

    class Key(str):
        pass

    cases = [(_names.to_snake, "blockInstances", "block_instances"), (_names.to_snake, "x", "x"),
             (_names.to_snake, "HTTPProxy", "HTTPProxy"), (_names.to_snake, "a1B", "a1_b"),
             (_names.to_camel, "block_instances", "blockInstances"), (_names.to_camel, "a_1", "a1"),
             (_names.to_snake, Key("fontSize"), "font_size")]
    for _ in range(2):  # the second round answers from the cache
        for rename, key, expected in cases:
            assert rename(key) == expected, key
        for rename in (_names.to_snake, _names.to_camel):
            # Other keys pass unchanged; 1 and True stay apart.
            assert [rename(k) for k in (1, True, None, 2.5)] == [1, True, None, 2.5]
            assert type(rename(True)) is bool


def test_the_tessellate_shims_are_a_copy_of_the_worker_shims():
    try:
        import jexpy.tessellate.shims as shims
    except ImportError:
        pytest.skip("jexpy.tessellate.shims is copied by the build (run through ctest)")
    assert pathlib.Path(shims.__file__).read_bytes() == (PACKAGE / "plotvane_shims.py").read_bytes()
    families = sorted(p.name for p in PACKAGE.glob("shim_*.py"))
    assert families == sorted(m + ".py" for m in shims.FAMILIES)
    for name in families:
        copy = pathlib.Path(shims.__file__).with_name(name)
        assert copy.read_bytes() == (PACKAGE / name).read_bytes(), name
    assert shims.plotvane_flatten_candidates([1, [2]]) == [1, 2]
