"""Whole documents through the module: generated documents of every element kind and record,
written with serialize_jex and read back with parse_jex, give their canonical form (the dict
the conversions build from the input); the payloads that parse_jex leaves in the file (file
bytes, checkpoint snapshots, delta changesets) come back through the stream functions; plain
and gzip files read alike; and no working copy is left in the temporary folder."""

import gzip
import os
import pathlib
import sys

import pytest

import jexpy_native as j

import _jexpy_testing as T

sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))
import documents  # noqa: E402

SEEDS = range(6)
ELEMENTS = 45  # three of each kind

# Dicts whose keys are data (hash maps in the model): compared as maps, order free.
MAP_KEYS = {"dictionary", "files", "revisions", "reactions"}


@pytest.fixture
def tmpdir_env(tmp_path, monkeypatch):
    """A fresh temporary folder for the library's working copies; checked empty at the end."""
    work = tmp_path / "tmp"
    work.mkdir()
    monkeypatch.setenv("TMPDIR", str(work))
    yield tmp_path
    assert sorted(os.listdir(work)) == []


def canonical(doc):
    return documents.expected_after_read(T.from_py("ExportedDataState", doc))


def key_order_faults(expected, got, path="$"):
    """Paths of records whose keys come in another order than in `expected`."""
    faults = []
    if isinstance(expected, dict) and isinstance(got, dict):
        name = path.rsplit(".", 1)[-1]
        if name not in MAP_KEYS and list(expected) != list(got):
            faults.append(f"{path}: {list(got)} != {list(expected)}")
        for k in expected.keys() & got.keys():
            faults += key_order_faults(expected[k], got[k], f"{path}.{k}")
    elif isinstance(expected, (list, tuple)) and isinstance(got, (list, tuple)):
        for i, (a, b) in enumerate(zip(expected, got)):
            faults += key_order_faults(a, b, f"{path}[{i}]")
    return faults


def first_difference(expected, got, path="$"):
    """The first path at which two trees differ, for a readable failure."""
    if isinstance(expected, dict) and isinstance(got, dict):
        for k in list(expected) + [k for k in got if k not in expected]:
            if k not in got or k not in expected:
                return f"{path}.{k}: only in {'expected' if k in expected else 'result'}"
            d = first_difference(expected[k], got[k], f"{path}.{k}")
            if d:
                return d
        return None
    if isinstance(expected, (list, tuple)) and isinstance(got, (list, tuple)) \
            and len(expected) == len(got):
        for i, (a, b) in enumerate(zip(expected, got)):
            d = first_difference(a, b, f"{path}[{i}]")
            if d:
                return d
        return None
    return None if expected == got else f"{path}: {got!r:.300} != {expected!r:.300}"


def assert_same_tree(expected, got):
    assert expected == got, first_difference(expected, got)
    assert key_order_faults(expected, got) == []


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    """Each seed's document, its canonical form and the file written from it."""
    folder = tmp_path_factory.mktemp("docs")
    out = {}
    for seed in SEEDS:
        doc = documents.make_document(seed, elements=ELEMENTS)
        path = folder / f"doc-{seed}.jex"
        j.serialize_jex(doc, str(path))
        out[seed] = (doc, canonical(doc), path)
    return out


def test_generator_covers_every_kind_and_optional_part():
    docs = [documents.make_document(seed, elements=ELEMENTS) for seed in SEEDS]
    seen = set().union(*(documents.present_paths(d) for d in docs))
    missing = [p for p in documents.COVERAGE if p not in seen]
    assert missing == []
    # The same seed gives the same document.
    assert documents.make_document(3, elements=20) == documents.make_document(3, elements=20)


@pytest.mark.parametrize("seed", SEEDS)
def test_written_document_reads_back_in_canonical_form(written, seed, tmpdir_env):
    doc, expected, path = written[seed]
    got = j.parse_jex(str(path))
    assert list(got) == list(expected)
    assert_same_tree(expected, got)


def without_version_sizes(doc):
    """A read document as it reads after being written again: the graph read from a file has
    no payloads, so the writer stores no declared sizes for them (read as 0) and the total
    is recomputed from the versions."""
    graph = doc["versionGraph"]
    if graph is None:
        return doc
    graph = {**graph, "checkpoints": [{**c, "sizeBytes": 0} for c in graph["checkpoints"]],
             "deltas": [{**d, "sizeBytes": 0} for d in graph["deltas"]],
             "metadata": {**graph["metadata"], "totalSize": 0}}
    return {**doc, "versionGraph": graph}


@pytest.mark.parametrize("seed", SEEDS[:3])
def test_read_write_read_is_stable(written, seed, tmpdir_env):
    first = j.parse_jex(str(written[seed][2]))
    again = tmpdir_env / "again.jex"
    j.serialize_jex(first, str(again))
    second = j.parse_jex(str(again))
    assert_same_tree(without_version_sizes(first), second)
    j.serialize_jex(second, str(again))
    assert_same_tree(second, j.parse_jex(str(again)))


@pytest.mark.parametrize("seed", SEEDS[:2])
def test_plain_and_gzip_copies_read_alike(written, seed, tmpdir_env):
    path = written[seed][2]
    raw = path.read_bytes()
    assert raw[:2] == b"\x1f\x8b"  # the writer compresses
    plain = tmpdir_env / "plain.jex"
    plain.write_bytes(gzip.decompress(raw))
    assert plain.read_bytes()[:16] == b"SQLite format 3\x00"
    from_plain = j.parse_jex(str(plain))
    assert from_plain == j.parse_jex(str(path))
    assert j.list_external_files(str(plain)) == j.list_external_files(str(path))
    rev, data = next(iter(written[seed][0]["filesData"].items()))
    out = tmpdir_env / "rev.bin"
    assert j.stream_external_file_revision_to_path(str(plain), rev, str(out)) == len(data)
    assert out.read_bytes() == data


def test_a_document_of_hundreds_of_elements_reads_back_in_canonical_form_from_both_forms(
        tmpdir_env):
    # Large enough for the read to share its tables out between two connections, on the
    # copy in memory (gzip form) and on the working file (plain form).
    doc = documents.make_document(9, elements=300)
    path = tmpdir_env / "large.jex"
    j.serialize_jex(doc, str(path))
    plain = tmpdir_env / "large-plain.jex"
    plain.write_bytes(gzip.decompress(path.read_bytes()))
    expected = canonical(doc)
    for form in (path, plain):
        assert_same_tree(expected, j.parse_jex(str(form)))


@pytest.mark.parametrize("seed", SEEDS[:3])
def test_payloads_come_back_through_the_stream_functions(written, seed, tmpdir_env):
    doc, _, path = written[seed]
    out = tmpdir_env / "payload.bin"
    for rev, data in doc["filesData"].items():
        assert j.stream_external_file_revision_to_path(str(path), rev, str(out)) == len(data)
        assert out.read_bytes() == data, rev
    graph = doc["versionGraph"]
    for cp in graph["checkpoints"]:
        assert j.stream_checkpoint_data_to_path(str(path), cp["id"], str(out)) == len(cp["data"])
        assert out.read_bytes() == cp["data"], cp["id"]
    for d in graph["deltas"]:
        assert j.stream_delta_changeset_to_path(str(path), d["id"], str(out)) == len(d["payload"])
        assert out.read_bytes() == d["payload"], d["id"]


@pytest.mark.parametrize("seed", SEEDS[:3])
def test_external_file_listing_follows_the_active_revisions(written, seed, tmpdir_env):
    doc, _, path = written[seed]
    listed = {m["id"]: m for m in j.list_external_files(str(path))}
    expected = {}
    for fid, f in doc["files"].items():
        active = f["revisions"][f["activeRevisionId"]]
        expected[fid] = {"id": fid, "activeRevisionId": f["activeRevisionId"],
                         "mimeType": active["mimeType"], "created": active["created"],
                         "lastRetrieved": active["lastRetrieved"], "version": f["version"]}
    assert listed == expected
    assert all(list(m) == ["id", "activeRevisionId", "mimeType", "created", "lastRetrieved",
                           "version"] for m in listed.values())


def test_small_and_empty_documents_round_trip(tmpdir_env):
    path = tmpdir_env / "small.jex"
    for doc in (documents.make_document(11, elements=1), documents.make_document(12, elements=0)):
        j.serialize_jex(doc, str(path))
        assert_same_tree(canonical(doc), j.parse_jex(str(path)))
    bare = {"version": "1", "source": "", "type": "", "elements": [], "blocks": [],
            "blockInstances": [], "blockCollections": [], "groups": [], "regions": [],
            "layers": []}
    j.serialize_jex(bare, str(path))
    got = j.parse_jex(str(path))
    assert got == canonical(bare)
    assert "thumbnail" not in got and "charter" not in got and got["files"] is None
    assert j.list_external_files(str(path)) == []


def test_failed_calls_leave_no_working_copy(tmpdir_env):
    doc = documents.make_document(5, elements=15)
    with pytest.raises(ValueError, match="^io: "):
        j.serialize_jex(doc, str(tmpdir_env / "missing" / "out.jex"))
    broken = dict(doc, elements=[*doc["elements"], {"type": "nope"}])
    with pytest.raises(ValueError):
        j.serialize_jex(broken, str(tmpdir_env / "out.jex"))
    assert not (tmpdir_env / "out.jex").exists()
    junk = tmpdir_env / "junk.jex"
    junk.write_bytes(b"not a database" * 10)
    with pytest.raises(ValueError):
        j.parse_jex(str(junk))
    good = tmpdir_env / "good.jex"
    j.serialize_jex(doc, str(good))
    with pytest.raises(ValueError, match="was not found"):
        j.stream_external_file_revision_to_path(str(good), "no-such-rev",
                                                str(tmpdir_env / "x.bin"))


# ---------------------------------------------------------------------------------------------
# What the file format cannot hold yet


def _one_block(**block):
    return {"version": "1", "source": "", "type": "", "elements": [], "blockInstances": [],
            "groups": [], "regions": [], "layers": [], "blocks": [
                {"id": "b1", "label": "Door", "version": 1, **block}],
            "blockCollections": [{"id": "c1", "label": "Doors", "children": [], **block}]}


def test_thumbnail_without_metadata_is_refused_not_dropped(tmpdir_env):
    # The thumbnail has its place in the metadata row only.
    path = tmpdir_env / "thumb.jex"
    doc = _one_block(thumbnail=b"\x89PNG")
    cases = [(doc, "invalid data: block b1 has a thumbnail but no metadata to store it with"),
             ({**doc, "blocks": []},
              "invalid data: block collection c1 has a thumbnail but no metadata to store it "
              "with")]
    for value, text in cases:
        with pytest.raises(ValueError) as e:
            j.serialize_jex(value, str(path))
        assert str(e.value) == text
        assert not path.exists()


ELEMENT = {"type": "rectangle", "id": "e1", "roundness": 0, "background": [], "stroke": [],
           "opacity": 1, "x": 0, "y": 0, "width": 1, "height": 1, "angle": 0, "label": "",
           "isVisible": True, "seed": 1, "version": 1, "versionNonce": 1, "updated": 0,
           "isPlot": False, "isDeleted": False, "groupIds": [], "blockIds": [], "regionIds": [],
           "zIndex": 0, "locked": False}


@pytest.mark.xfail(strict=True, reason="custom_data and localization are JSONB columns (numeric "
                   "affinity): number-like text is stored as a number and read back reformatted")
@pytest.mark.parametrize("text", ["007", "1.50", "1e3", "-0"])
def test_number_like_json_text_is_kept(tmpdir_env, text):
    meta = {"usageCount": 0, "createdAt": 1, "updatedAt": 2, "localization": text}
    doc = {**_one_block(metadata=meta), "elements": [{**ELEMENT, "customData": text}]}
    path = tmpdir_env / "json.jex"
    j.serialize_jex(doc, str(path))
    got = j.parse_jex(str(path))
    assert got["elements"][0]["customData"] == text
    assert got["blocks"][0]["metadata"]["localization"] == text


def test_json_text_that_is_not_a_number_is_kept(tmpdir_env):
    texts = ['{"a": 1.50, "b": "007"}', "[1, 2]", '"x"', "true", "null", "not json", "123"]
    meta = {"usageCount": 0, "createdAt": 1, "updatedAt": 2}
    path = tmpdir_env / "json.jex"
    for text in texts:
        doc = {**_one_block(metadata={**meta, "localization": text}),
               "elements": [{**ELEMENT, "customData": text}]}
        j.serialize_jex(doc, str(path))
        got = j.parse_jex(str(path))
        assert got["elements"][0]["customData"] == text
        assert got["blocks"][0]["metadata"]["localization"] == text


# ---------------------------------------------------------------------------------------------
# A document of an older schema


def downgrade_to_4000000(path):
    """Turns a plain document of the current schema into the layout of schema 4000000: the
    scope columns of the global state, local state, elements and issue anchors are back and
    the global state has no background lock."""
    import sqlite3

    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.executescript("""
            BEGIN;
            CREATE TABLE old_global_state (
                id INTEGER PRIMARY KEY CHECK (id = 1),
                view_background_color TEXT NOT NULL, main_scope TEXT NOT NULL,
                scope_exponent_threshold INTEGER NOT NULL DEFAULT 3);
            INSERT INTO old_global_state SELECT id, view_background_color, 'mm', 4
                FROM jex_global_state;
            DROP TABLE jex_global_state;
            ALTER TABLE old_global_state RENAME TO jex_global_state;
            ALTER TABLE jex_local_state ADD COLUMN scope TEXT;
            ALTER TABLE elements ADD COLUMN scope TEXT;
            CREATE INDEX idx_elements_scope ON elements(scope);
            UPDATE elements SET scope = 'mm';
            ALTER TABLE jex_issue_anchors ADD COLUMN canvas_scope TEXT;
            PRAGMA user_version = 4000000;
            COMMIT;
        """)
        assert db.execute("PRAGMA user_version").fetchone() == (4000000,)
    finally:
        db.close()


def test_older_schema_document_reads_through_an_upgraded_copy(written, tmpdir_env):
    doc, expected, path = written[0]
    old_plain = tmpdir_env / "old.jex"
    old_plain.write_bytes(gzip.decompress(path.read_bytes()))
    downgrade_to_4000000(str(old_plain))
    old_gzip = tmpdir_env / "old-gz.jex"
    old_gzip.write_bytes(gzip.compress(old_plain.read_bytes()))
    expected = {**expected, "globalState": {**expected["globalState"],
                                            "lockBackgroundColor": False}}
    for old in (old_plain, old_gzip):
        os.utime(old, (1_000_000_000, 1_000_000_000))
        before = old.read_bytes()
        assert_same_tree(expected, j.parse_jex(str(old)))
        assert len(j.list_external_files(str(old))) == len(doc["files"])
        rev, data = next(iter(doc["filesData"].items()))
        out = tmpdir_env / "rev.bin"
        assert j.stream_external_file_revision_to_path(str(old), rev, str(out)) == len(data)
        assert out.read_bytes() == data
        # Reading never touches the file itself.
        assert old.read_bytes() == before
        assert os.stat(old).st_mtime == 1_000_000_000
