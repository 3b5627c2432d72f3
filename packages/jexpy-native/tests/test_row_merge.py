"""The module's row merge and element diff on their own: which inputs they leave to the full
merge, and that a change kept in an interior cell of a table without rowids is seen."""

import gzip
import sqlite3

import pytest

import jexpy_native

import documents


def expanded(data):
    data = bytes(data)
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    path = tmp_path_factory.mktemp("base") / "generated.jex"
    jexpy_native.serialize_jex(documents.make_document(7, elements=60), str(path))
    return path.read_bytes()


@pytest.mark.parametrize("data,reason", [(b"SQLite format 3\0" + bytes(200), "not a document"),
                                         (b"\x1f\x8b not gzip", "not gzip")])
def test_inputs_for_the_full_merge_give_none(base, data, reason):
    assert jexpy_native._merge_element_rows(data, base) is None, reason
    assert jexpy_native._merge_element_rows(base, data) is None, reason
    assert jexpy_native._merge_element_rows(base, data, check="patch") is None, reason
    assert jexpy_native._changed_element_ids(base, data) is None, reason
    assert jexpy_native._check_document_image(data) is False, reason
    assert jexpy_native._check_document_image(base) is True


def _varint(data, at):
    value = 0
    for i in range(9):
        byte = data[at]
        at += 1
        if i == 8:
            return (value << 8) | byte, at
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            break
    return value, at


def interior_keys(plain, table):
    """The first column (text) of every row that a table without rowids keeps in an interior
    cell of its b-tree."""
    connection = sqlite3.connect(":memory:")
    connection.deserialize(plain)
    pages = [p for (p,) in connection.execute(
        "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'internal'", (table,))]
    size = connection.execute("PRAGMA page_size").fetchone()[0]
    connection.close()
    keys = []
    for number in pages:
        page = plain[(number - 1) * size:number * size]
        head = 100 if number == 1 else 0
        for i in range(int.from_bytes(page[head + 3:head + 5], "big")):
            at = int.from_bytes(page[head + 12 + 2 * i:head + 14 + 2 * i], "big") + 4
            _, at = _varint(page, at)
            header, column = _varint(page, at)
            serial, _ = _varint(page, column)
            keys.append(page[at + header:at + header + (serial - 13) // 2].decode())
    return keys


@pytest.mark.parametrize("kind,count", [("groups", 400), ("regions", 600)])
def test_a_change_kept_in_an_interior_cell_is_not_an_element_change(tmp_dir, kind, count):
    doc = documents.make_document(5, elements=20)
    doc[kind] = doc[kind] + documents.stack_rows(kind, count)
    path = tmp_dir / "stacked.jex"
    jexpy_native.serialize_jex(doc, str(path))
    plain = expanded(path.read_bytes())
    keys = interior_keys(plain, "stack_properties")
    assert keys
    for key in keys + [f"{kind[:-1]}-x0001"]:
        after = documents.changed(plain, "UPDATE stack_properties SET locked = 1 - locked WHERE id = ?", key)
        assert jexpy_native._changed_element_ids(plain, after) is None, key
    assert jexpy_native._changed_element_ids(plain, plain) == []
