"""The module's row merge and element diff on their own: which inputs they leave to the full
merge, that the merge from a file to a file answers as the merge of bytes does, and that a
change kept in an interior cell of a table without rowids is seen."""

import gzip
import sqlite3
import struct
import zlib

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


def _member(plain, flags=0, fields=b"", trailer=None):
    """One gzip member of `plain` with header `flags` and the optional `fields` after the fixed
    header; `trailer` in place of the right one."""
    deflate = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = deflate.compress(plain) + deflate.flush()
    if trailer is None:
        trailer = struct.pack("<II", zlib.crc32(plain), len(plain) & 0xFFFFFFFF)
    return bytes([0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 0xFF]) + fields + body + trailer


def _header_crc(fields, good=True):
    head = bytes([0x1F, 0x8B, 8, 0x08 | 0x02, 0, 0, 0, 0, 0, 0xFF]) + fields
    crc = zlib.crc32(head) & 0xFFFF
    return fields + struct.pack("<H", crc if good else crc ^ 1)


def _plain_with(plain, at, value):
    return plain[:at] + value + plain[at + len(value):]


# Base files for both merges: the document itself in every form the library reads, and
# inputs that the in-memory merge leaves to the full merge.
BASES = {
    "gzip": lambda plain, gz: gz,
    "plain": lambda plain, gz: plain,
    "zlib member": lambda plain, gz: _member(plain),
    "named member": lambda plain, gz: _member(plain, 0x08, b"drawing.sqlite\0"),
    "header crc": lambda plain, gz: _member(plain, 0x0A, _header_crc(b"d\0")),
    "wrong header crc": lambda plain, gz: _member(plain, 0x0A, _header_crc(b"d\0", good=False)),
    "reserved flag": lambda plain, gz: _member(plain, 0x20),
    "byte after the member": lambda plain, gz: gz + b"\0",
    "two members": lambda plain, gz: gz + gz,
    "trailer cut": lambda plain, gz: gz[:-3],
    "deflate cut": lambda plain, gz: gz[:len(gz) // 2],
    "wrong checksum": lambda plain, gz: _member(plain, trailer=struct.pack("<II", zlib.crc32(plain) ^ 1, len(plain))),
    "wrong length": lambda plain, gz: _member(plain, trailer=struct.pack("<II", zlib.crc32(plain), len(plain) + 1)),
    "gzip of nothing": lambda plain, gz: gzip.compress(b""),
    "empty": lambda plain, gz: b"",
    "header only": lambda plain, gz: plain[:100],
    "wal form": lambda plain, gz: _plain_with(plain, 18, b"\x02\x02"),
    "other user version": lambda plain, gz: _plain_with(plain, 60, b"\0\0\0\x01"),
    "other application": lambda plain, gz: _plain_with(plain, 68, b"\0\0\0\x07"),
    "not a database": lambda plain, gz: b"SQLite format 3\0" + bytes(200),
    "damaged element": lambda plain, gz: documents.changed(
        plain, "UPDATE elements SET element_type = 'no-such-kind' WHERE rowid = 10"),
}


def _outcome(call):
    try:
        return call()
    except Exception as exc:  # noqa: BLE001 - the error is part of the answer compared
        return type(exc), str(exc)


@pytest.fixture(scope="module")
def patch(tmp_path_factory):
    """A document of one of the base's elements, relabelled."""
    doc = documents.make_document(7, elements=60)
    patch = {key: doc[key] for key in ("id", "version", "source", "type")}
    patch.update({key: [] for key, value in doc.items() if isinstance(value, list)},
                 dictionary={}, files={}, filesData={})
    patch["elements"] = [dict(doc["elements"][2], label="merged", version=500)]
    path = tmp_path_factory.mktemp("patch") / "patch.jex"
    jexpy_native.serialize_jex(patch, str(path))
    return path.read_bytes()


@pytest.mark.parametrize("name", sorted(BASES))
def test_the_merge_of_files_answers_as_the_merge_of_bytes(tmp_dir, monkeypatch, base, patch, name):
    data = BASES[name](expanded(base), base)
    work = tmp_dir / "work"
    work.mkdir()
    monkeypatch.setenv("TMPDIR", str(work))
    path = tmp_dir / "base.jex"
    path.write_bytes(data)
    for check in (True, False, "changed", "patch"):
        output = tmp_dir / "merged.jex"
        output.write_bytes(b"before")
        want = _outcome(lambda: jexpy_native._merge_element_rows(data, patch, check=check))
        got = _outcome(lambda: jexpy_native._merge_element_rows_to_path(str(path), patch, str(output),
                                                                        check=check))
        if isinstance(want, bytes):
            assert got is True, (name, check)
            # The same database, and the same member (an image this small takes one
            # compressor call either way).
            assert expanded(output.read_bytes()) == expanded(want), (name, check)
            assert output.read_bytes() == want, (name, check)
        else:
            assert got == want, (name, check)
            assert output.read_bytes() == b"before", (name, check)
    assert path.read_bytes() == data
    assert sorted(p.name for p in tmp_dir.iterdir()) == ["base.jex", "merged.jex", "work"]
    assert list(work.iterdir()) == []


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
