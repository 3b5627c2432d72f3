"""Values from outside: numbers a written document could not be read back with, texts where
lists belong, nesting deeper than the C stack, error texts quoting bytes that are not UTF-8,
and locator paths with a NUL byte."""
import math
import sqlite3
import subprocess
import sys
import textwrap

import pytest

import jexpy_native as j
from test_elements import el
from test_module_calls import document_with_file, minimal_document

ISSUE = {"id": "i1", "localId": 1, "title": "t", "status": "open", "messages": [],
         "authorId": "a", "createdAt": 10, "updatedAt": 20}


def serialize_error(doc, out):
    with pytest.raises(ValueError) as info:
        j.serialize_jex(doc, str(out))
    assert not out.exists(), "nothing may be written for a refused value"
    return str(info.value)


@pytest.mark.parametrize("kind", ["line", "arrow"])
@pytest.mark.parametrize("binding,key", [
    ({"elementId": "r", "focus": math.nan, "gap": 1}, "focus"),
    ({"elementId": "r", "focus": 0.5, "gap": float("nan")}, "gap"),
])
def test_nan_in_a_binding_is_refused_before_anything_is_written(tmp_dir, kind, binding, key):
    doc = {**minimal_document(), "elements": [el(kind, startBinding=binding)]}
    assert serialize_error(doc, tmp_dir / "out.jex") == (
        f"invalid value: floating point `NaN`, expected a number for `{key}`")


def test_nan_in_an_element_position_is_refused_and_infinity_still_round_trips(tmp_dir):
    doc = {**minimal_document(), "elements": [el("rectangle", x=math.nan)]}
    assert serialize_error(doc, tmp_dir / "nan.jex") == (
        "invalid value: floating point `NaN`, expected a number for `x`")
    out = tmp_dir / "inf.jex"
    j.serialize_jex({**minimal_document(), "elements": [el("rectangle", x=math.inf)]}, str(out))
    assert j.parse_jex(str(out))["elements"][0]["x"] == math.inf


@pytest.mark.parametrize("value,phrase", [
    ("u1,u2", 'string "u1,u2"'),
    (b"u1", "byte array"),
    (bytearray(b"u1"), "byte array"),
])
def test_a_text_where_a_list_of_texts_belongs_is_refused(tmp_dir, value, phrase):
    doc = {**minimal_document(), "issues": [{**ISSUE, "assigneeIds": value}]}
    assert serialize_error(doc, tmp_dir / "out.jex") == (
        f"invalid type: {phrase}, expected a sequence")


def test_deep_nesting_fails_with_recursion_error_whatever_the_recursion_limit():
    # In a child: a failure here would be the C stack overflowing.
    script = textwrap.dedent("""
        import sys, tempfile, os
        import jexpy_native as j
        sys.path[:0] = sys.argv[1:]
        from test_elements import el
        from test_module_calls import document_with_file, minimal_document
        sys.setrecursionlimit(1_000_000)
        cyclic = []
        cyclic.append(cyclic)
        deep = []
        for _ in range(200_000):
            deep = [deep]
        for value in (cyclic, deep):
            doc = {**minimal_document(), "elements": [el("rectangle", customData={"k": value})]}
            with tempfile.TemporaryDirectory() as d:
                try:
                    j.serialize_jex(doc, os.path.join(d, "out.jex"))
                except ValueError as e:
                    print(e)
    """)
    tests = str(__import__("pathlib").Path(__file__).parent)
    done = subprocess.run([sys.executable, "-c", script, tests, tests + "/support"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [
        "RecursionError: maximum recursion depth exceeded while converting a value"] * 2


def test_an_error_quoting_bytes_that_are_not_utf8_keeps_its_text(tmp_dir):
    path = tmp_dir / "damaged.jex"
    out = tmp_dir / "ok.jex"
    j.serialize_jex(minimal_document(), str(out))
    import gzip
    path.write_bytes(gzip.decompress(out.read_bytes()))
    db = sqlite3.connect(path)
    db.execute("PRAGMA journal_mode = DELETE")
    db.execute("CREATE TABLE victim(x)")
    db.execute("PRAGMA writable_schema = ON")
    db.execute("UPDATE sqlite_schema SET name = CAST(x'ff41' AS TEXT), sql = 'CREATE TABLE ('"
               " WHERE name = 'victim'")
    db.commit()
    db.close()
    with pytest.raises(ValueError) as info:
        j.parse_jex(str(path))
    text = str(info.value)
    assert "malformed database schema (\ufffdA)" in text, text


NUL_CALLS = [
    ("parse_jex", "path", lambda p: j.parse_jex(p)),
    ("list_external_files", "path", lambda p: j.list_external_files(p)),
    ("serialize_jex", "output_path", lambda p: j.serialize_jex({}, p)),
    ("stream_checkpoint_data_to_path", "path",
     lambda p: j.stream_checkpoint_data_to_path(p, "c1", "/tmp/never-written")),
    ("stream_delta_changeset_to_path", "output_path",
     lambda p: j.stream_delta_changeset_to_path("/tmp/no-such.jex", "d1", p)),
    ("normalize_host_path", "path", lambda p: j.normalize_host_path(p)),
    ("normalize_path_segments", "path", lambda p: j.normalize_path_segments(p)),
    ("get_owning_jex_directory", "path", lambda p: j.get_owning_jex_directory(p)),
    ("resolve_locator_path", "path", lambda p: j.resolve_locator_path("absolute", p)),
    ("resolve_locator_path", "owning_jex_path",
     lambda p: j.resolve_locator_path("relative", "a", p)),
    ("resolve_locator", "path", lambda p: j.resolve_locator("absolute", p, check_exists=True)),
    ("resolve_locator", "owning_jex_path", lambda p: j.resolve_locator("relative", "a", None, p)),
]


@pytest.mark.parametrize("function,argument,call", NUL_CALLS)
def test_a_path_holding_nul_is_refused_with_one_error(tmp_dir, function, argument, call):
    real = tmp_dir / "a"
    real.write_text("x")
    with pytest.raises(ValueError) as info:
        call(str(real) + "\0tail")
    assert str(info.value) == f"{function}() argument '{argument}' contains a NUL byte"
    assert j.resolve_locator("absolute", str(real), check_exists=True)["status"] == "resolved"


def test_an_unsupported_kind_is_named_whole():
    with pytest.raises(ValueError) as info:
        j.resolve_locator("rel\0ative", "a")
    assert str(info.value) == "Unsupported locator kind: rel\0ative"


def test_os_errors_of_the_module_name_their_path(tmp_dir):
    missing = tmp_dir / "missing.jex"
    nowhere = tmp_dir / "nowhere" / "out.jex"
    doc = tmp_dir / "d.jex"
    j.serialize_jex(document_with_file(), str(doc))
    cases = [
        (lambda: j.parse_jex(str(missing)), ValueError,
         f"io: No such file or directory: '{missing}'"),
        (lambda: j.list_external_files(str(missing)), ValueError,
         f"io: No such file or directory: '{missing}'"),
        (lambda: j.stream_checkpoint_data_to_path(str(missing), "c", str(tmp_dir / "o")),
         ValueError, f"io: No such file or directory: '{missing}'"),
        (lambda: j.serialize_jex(minimal_document(), str(nowhere)), ValueError,
         f"io: No such file or directory: '{nowhere}'"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as info:
            call()
        assert str(info.value) == text
    with pytest.raises(OSError) as info:
        j.stream_external_file_revision_to_path(str(doc), "r1", str(nowhere))
    assert not isinstance(info.value, ValueError)
    assert str(info.value) == f"No such file or directory: '{nowhere}' (os error 2)"
