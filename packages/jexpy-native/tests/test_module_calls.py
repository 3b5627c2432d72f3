"""The module's surface: function table, call convention and exception mapping."""

import pathlib

import pytest

import jexpy_native as j

NAMES = [
    "normalize_host_path", "normalize_path_segments", "get_owning_jex_directory",
    "resolve_locator_path", "resolve_locator", "parse_jex", "serialize_jex",
    "list_external_files", "stream_external_file_revision_to_path",
    "stream_checkpoint_data_to_path", "stream_delta_changeset_to_path", "get_schema_version",
    "get_schema_version_int", "get_jex_schema_sql", "get_version_control_schema_sql",
    "get_search_schema_sql", "get_migrations",
]


PRIVATE = ["_merge_element_rows", "_merge_element_rows_to_path", "_changed_element_ids",
           "_check_document_image"]


def test_functions_are_listed_in_table_order():
    assert j.__all__ == NAMES
    for name in NAMES:
        assert getattr(j, name).__module__ == "jexpy_native"
    public = sorted(n for n in dir(j) if not n.startswith("_") and callable(getattr(j, n)))
    assert public == sorted(NAMES)
    for name in PRIVATE:
        assert getattr(j, name).__module__ == "jexpy_native"


def test_doc_strings_follow_the_signature_convention():
    assert j.parse_jex.__text_signature__ == "(path)"
    assert j.parse_jex.__doc__ == "Parse a `.jex` file path into a Python dict (ExportedDataState)."
    assert j.normalize_host_path.__doc__ is None
    assert j.resolve_locator.__text_signature__ == \
        "(kind, path, original_path=None, owning_jex_path=None, check_exists=False)"
    assert j.__doc__ == "Native jex file format operations."


@pytest.mark.parametrize("call,message", [
    (lambda: j.normalize_host_path(), "normalize_host_path() missing 1 required argument: 'path'"),
    (lambda: j.resolve_locator_path(), "resolve_locator_path() missing 2 required arguments: 'kind' and 'path'"),
    (lambda: j.normalize_host_path("a", "b"),
     "normalize_host_path() takes 1 positional argument but 2 were given"),
    (lambda: j.normalize_host_path("a", path="b"),
     "normalize_host_path() got multiple values for argument 'path'"),
    (lambda: j.normalize_host_path(p="b"),
     "normalize_host_path() got an unexpected keyword argument 'p'"),
    (lambda: j.normalize_host_path(pathlib.Path("a")),
     "normalize_host_path() argument 'path' must be str, not PosixPath"),
    (lambda: j.stream_delta_changeset_to_path("a", 5, "b"),
     "stream_delta_changeset_to_path() argument 'delta_id' must be str, not int"),
    (lambda: j.resolve_locator("absolute", "/x", check_exists=1),
     "resolve_locator() argument 'check_exists' must be bool, not int"),
    (lambda: j._merge_element_rows("base", b""),
     "_merge_element_rows() argument 'base' must be a bytes-like object, not str"),
    (lambda: j._merge_element_rows(b"", b"", element_ids=[1]),
     "_merge_element_rows() argument 'element_ids' must be str, not int"),
    (lambda: j._merge_element_rows_to_path("base", "patch", "out"),
     "_merge_element_rows_to_path() argument 'patch' must be a bytes-like object, not str"),
    (lambda: j._merge_element_rows_to_path(b"base", b"", "out"),
     "_merge_element_rows_to_path() argument 'base' must be str, not bytes"),
    (lambda: j._changed_element_ids(b"", None),
     "_changed_element_ids() argument 'after' must be a bytes-like object, not NoneType"),
    (lambda: j.get_schema_version(1), None),
])
def test_bad_calls_raise_type_error(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message:
        assert str(info.value) == message


def test_keyword_and_positional_calls_agree():
    assert j.normalize_host_path("a\\b") == j.normalize_host_path(path="a\\b")
    assert j.resolve_locator_path("relative", "a", None) == j.resolve_locator_path("relative", "a")


def test_pathlib_is_refused_before_any_file_is_touched(tmp_dir):
    out = tmp_dir / "out.bin"
    with pytest.raises(TypeError):
        j.stream_checkpoint_data_to_path(str(tmp_dir / "missing.jex"), "c", out)
    assert not out.exists()


def test_lone_surrogate_argument_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        j.normalize_host_path("\ud800")


def test_schema_functions():
    assert j.get_schema_version() == "4.0.2"
    assert j.get_schema_version_int() == 4000002
    for text in (j.get_jex_schema_sql(), j.get_version_control_schema_sql(), j.get_search_schema_sql()):
        assert isinstance(text, str) and "CREATE TABLE" in text
    migrations = j.get_migrations()
    assert isinstance(migrations, list) and migrations is not j.get_migrations()
    assert all(isinstance(m, tuple) and len(m) == 3 for m in migrations)


@pytest.mark.parametrize("kwargs,status,error", [
    (dict(kind="relative", path="a/b"), "unresolved",
     "Owning .jex file location is required to resolve relative locators"),
    (dict(kind="relative", path="a/b", check_exists=True), "unresolved",
     "Owning .jex file location is required to resolve relative locators"),
    (dict(kind="absolute", path="/definitely/not/here"), "resolved", None),
    (dict(kind="absolute", path="/definitely/not/here", check_exists=True), "missing",
     "External file not found at /definitely/not/here"),
])
def test_resolve_locator_statuses(kwargs, status, error):
    r = j.resolve_locator(**kwargs)
    assert list(r) == ["status", "resolvedPath", "error", "locator"]
    assert r["status"] == status and r["error"] == error


def test_resolve_locator_on_a_folder_is_inaccessible(tmp_dir):
    r = j.resolve_locator("absolute", str(tmp_dir), check_exists=True)
    assert r["status"] == "inaccessible"
    assert r["error"] == f"External file at {tmp_dir} is not accessible"
    f = tmp_dir / "f.txt"
    f.write_text("x")
    assert j.resolve_locator("absolute", str(f), check_exists=True)["status"] == "resolved"


def test_resolve_locator_keeps_the_locator_as_given():
    r = j.resolve_locator("absolute", " file:///C:/a%20b\\c ", original_path=None)
    assert r["locator"] == {"kind": "absolute", "path": " file:///C:/a%20b\\c "}
    r = j.resolve_locator("absolute", "/a", original_path="/orig")
    assert r["locator"] == {"kind": "absolute", "path": "/a", "originalPath": "/orig"}


def test_unsupported_kind():
    with pytest.raises(ValueError) as info:
        j.resolve_locator("Absolute", "/a")
    assert str(info.value) == "Unsupported locator kind: Absolute"
    assert j.resolve_locator_path("Absolute", "/a") == (None, "Unsupported locator kind: Absolute")
    assert j.resolve_locator_path("absolute", "  ") == (None, "Locator path is missing or empty")


def test_stream_output_errors(tmp_dir):
    doc = tmp_dir / "d.jex"
    j.serialize_jex(document_with_file(), str(doc))
    with pytest.raises(OSError) as info:
        j.stream_external_file_revision_to_path(str(doc), "r1", str(tmp_dir / "nope" / "out"))
    assert not isinstance(info.value, ValueError)
    assert str(info.value).endswith("(os error 2)")
    # An unknown id is the library's error and creates nothing.
    out = tmp_dir / "out.bin"
    with pytest.raises(ValueError) as info:
        j.stream_checkpoint_data_to_path(str(doc), "c", str(out))
    assert str(info.value) == "invalid data: checkpoint c does not exist"
    assert not out.exists()
    # A document that cannot be opened creates nothing at the output either.
    with pytest.raises(ValueError):
        j.stream_external_file_revision_to_path(str(tmp_dir / "missing.jex"), "r1", str(out))
    assert not out.exists()
    assert j.stream_external_file_revision_to_path(str(doc), "r1", str(out)) == 3
    assert out.read_bytes() == b"abc"


def minimal_document():
    return {"version": "1", "source": "test", "type": "drawing", "issues": [], "elements": [],
            "blocks": [], "blockInstances": [], "blockCollections": [], "groups": [],
            "regions": [], "layers": []}


def document_with_file():
    revision = {"id": "r1", "sizeBytes": 3, "mimeType": "text/plain", "created": 1}
    return {**minimal_document(),
            "files": {"f1": {"id": "f1", "activeRevisionId": "r1", "updated": 1,
                             "revisions": {"r1": revision}}},
            "filesData": {"r1": b"abc"}}


def test_internal_fault_is_the_panic_exception():
    import _jexpy_testing as t
    with pytest.raises(BaseException) as info:
        try:
            t.internal_fault()
        except Exception:  # must not catch it
            pytest.fail("the panic exception was caught as an Exception")
    assert not isinstance(info.value, Exception)
    assert str(info.value) == "index out of range"
    assert type(info.value).__name__ == "PanicException"


def test_a_daemon_thread_inside_a_call_when_the_interpreter_ends_lets_it_end(tmp_dir):
    # The row calls run without the interpreter lock. A daemon thread still inside one when
    # the program ends comes back while the interpreter shuts down (here: while an object
    # torn down at the end waits); the process must end normally, not crash on the thread.
    # The object waits until the thread rests in pause(2), so that nothing still reads the
    # library while the process runs its exit handlers.
    import subprocess
    import sys
    import textwrap

    from documents import make_document

    path = tmp_dir / "big.jex"
    j.serialize_jex(make_document(7, elements=1500), str(path))
    script = textwrap.dedent("""
        import os, sys, threading, time, types
        import jexpy_native as j
        data = open(sys.argv[1], "rb").read()
        entered = threading.Event()

        def check(data=data, entered=entered, check=j._check_document_image,
                  changed=j._changed_element_ids):
            while True:
                entered.set()
                check(data)
                changed(data, data)

        def paused(tid, read=lambda p: open(p).read()):
            task = f"/proc/self/task/{tid}/"
            return "pause" in read(task + "wchan") or read(task + "syscall").split()[0] == "34"

        class SlowEnd:
            def __init__(self, thread):
                self.thread = thread

            def __del__(self, sleep=time.sleep, now=time.monotonic, write=os.write, paused=paused):
                deadline = now() + 60
                while not paused(self.thread.native_id) and now() < deadline:
                    sleep(0.01)
                write(1, b"paused\\n" if paused(self.thread.native_id) else b"running\\n")

        thread = threading.Thread(target=check, daemon=True)
        thread.start()
        entered.wait()
        # Held by a module of its own, which the shutdown clears after it has begun.
        holder = types.ModuleType("slow_end")
        holder.value = SlowEnd(thread)
        sys.modules["slow_end"] = holder
        del holder, thread
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (0, "paused\n", "")
