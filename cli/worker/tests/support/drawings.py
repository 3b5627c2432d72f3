"""Small real drawings for the worker's tests, written with jexpy's keyword serialize_jex."""

import copy
import functools
import os
import sys
import tempfile

import jexpy

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "..", "..", "..", "packages", "jexpy-native",
                                "tests", "support"))
import documents  # noqa: E402

_NEUTRAL = {"x": 0.0, "y": 0.0, "width": 10.0, "height": 10.0, "angle": 0.0, "label": "",
            "is_deleted": False, "is_visible": True, "version": 1, "version_nonce": 1,
            "updated": 1, "layer_id": None, "frame_id": None, "group_ids": [], "block_ids": [],
            "region_ids": [], "instance_id": None, "bound_elements": None, "custom_data": None,
            "locked": False, "link": None, "description": None}


@functools.lru_cache(maxsize=None)
def _templates():
    doc = documents.make_document(3, elements=15)
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "t.jex")
    jexpy_native = __import__("jexpy_native")
    jexpy_native.serialize_jex(doc, path)
    parsed = jexpy.parse_jex(path)
    os.unlink(path)
    os.rmdir(folder)
    kinds = {}
    for element in parsed["elements"]:
        kinds.setdefault(element["type"], element)
    return kinds, parsed


_z = [0]


def element(kind, element_id, **fields):
    """A valid element record (snake case) of `kind` with neutral values and `fields`;
    elements read back in the order they were made (rising z_index)."""
    record = copy.deepcopy(_templates()[0][kind])
    record.update(copy.deepcopy(_NEUTRAL))
    record["id"] = element_id
    _z[0] += 1
    record["z_index"] = _z[0]
    if kind == "model":
        record.update(model_type="python", code="", file_ids=[], viewer_state=None)
    record.update(fields)
    return record


def layer(layer_id, label="Layer", **fields):
    record = {"id": layer_id, "label": label, "description": None, "is_collapsed": False,
              "is_plot": False, "is_visible": True, "locked": False, "opacity": 1.0,
              "readonly": False, "overrides": None}
    record.update(fields)
    return record


def issue(issue_id, local_id, title="Issue", deleted_at=None, messages=None, **fields):
    record = {"id": issue_id, "local_id": local_id, "title": title, "status": "open",
              "dismissed_reason": None, "messages": messages or [], "author_id": "u1",
              "created_at": 1, "updated_at": 1, "deleted_at": deleted_at}
    record.update(fields)
    return record


def message(message_id, content="hello", deleted_at=None):
    return {"id": message_id, "author": {"identifier": "u1", "name": None}, "content": content,
            "reply_to_id": None, "reactions": None, "created_at": 1, "edited_at": None,
            "deleted_at": deleted_at}


@functools.lru_cache(maxsize=None)
def _charter():
    jexpy_native = __import__("jexpy_native")
    for seed in range(50):
        doc = documents.make_document(seed, elements=0)
        if doc.get("charter"):
            folder = tempfile.mkdtemp()
            path = os.path.join(folder, "c.jex")
            jexpy_native.serialize_jex(doc, path)
            charter = jexpy.parse_jex(path)["charter"]
            os.unlink(path)
            os.rmdir(folder)
            return charter
    raise RuntimeError("no generated charter")


def charter(**fields):
    """A valid charter (snake case)."""
    return dict(copy.deepcopy(_charter()), **fields)


def write(path, name="drawing", **parts):
    parts.setdefault("validate_embedded_code", False)
    jexpy.serialize_jex(name=name, output_path=str(path), **parts)
    return path


def drawing_bytes(folder, name="drawing", **parts):
    path = os.path.join(str(folder), f"drawing-{len(os.listdir(str(folder)))}.jex")
    write(path, name=name, **parts)
    with open(path, "rb") as handle:
        return handle.read()


def expanded_file(data, folder, stem):
    """Document bytes (gzip or plain) written plain to a new file in `folder`; its path."""
    import drawing_patch

    path = os.path.join(str(folder), f"{stem}-{len(os.listdir(str(folder)))}.sqlite")
    with open(path, "wb") as handle:
        handle.write(drawing_patch.expanded(data))
    return path


def parsed(data, folder):
    """jexpy's parse of document bytes, through a new file in `folder`."""
    path = os.path.join(str(folder), f"parsed-{len(os.listdir(str(folder)))}.jex")
    with open(path, "wb") as handle:
        handle.write(data)
    return jexpy.parse_jex(path)
