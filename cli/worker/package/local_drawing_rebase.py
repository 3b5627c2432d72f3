"""Three-way rebase of a job's drawing changes onto a file that changed meanwhile.

When only elements changed between the job's base and its result, just those elements are
read from the three documents and the merged ones are applied to the current drawing row by
row; any other change takes the full rebase, which reads the three documents whole."""

import os
import random
import tempfile
import time

from sandbox_compat import remove_tree


class _Missing:
    __slots__ = ()

    def __repr__(self):
        return "MISSING"


MISSING = _Missing()
BOOKKEEPING_KEYS = ("version", "version_nonce", "versionNonce", "updated")
RECORD_COLLECTIONS = ("elements", "blocks", "block_instances", "block_collections", "groups",
                      "regions", "layers", "issues")
SINGLE_PARTS = ("global_state", "local_state", "charter")


def new_nonce():
    return random.randint(0, 2147483646)


def now_ms():
    return int(time.time() * 1000)


def _conflict(path):
    return ValueError(f"The drawing changed at {path} while Python was running. "
                      "Inspect that record and retry the update.")


def _merge(base, current, desired, path):
    """The three-way merge of one value; MISSING stands for an absent key or record."""
    if base == desired:
        return current
    if base == current or current == desired:
        return desired
    if all(isinstance(v, dict) for v in (base, current, desired)):
        merged = {}
        for key in dict.fromkeys([*base, *current, *desired]):
            value = _merge(base.get(key, MISSING), current.get(key, MISSING),
                           desired.get(key, MISSING), f"{path}.{key}")
            if value is not MISSING:
                merged[key] = value
        return merged
    raise _conflict(path)


def _strip(record):
    return {k: v for k, v in record.items() if k not in BOOKKEEPING_KEYS}


def _patch_records(base, current, desired, name):
    base_by_id = {r.get("id"): r for r in base or []}
    current_by_id = {r.get("id"): r for r in current or []}
    changes = []
    for record in desired or []:
        record_id = record.get("id")
        b = base_by_id.get(record_id, MISSING)
        c = current_by_id.get(record_id, MISSING)
        if b is not MISSING and record == b:
            continue
        path = f"{name}.{record_id}"
        if b is not MISSING and c is not MISSING and "version" in record:
            merged = _merge(_strip(b), _strip(c), _strip(record), path)
            if merged != _strip(c):
                merged = dict(merged)
                merged["version"] = max(c.get("version") or 0, record.get("version") or 0) + 1
                for key in ("version_nonce", "versionNonce"):
                    if key in record:
                        merged[key] = new_nonce()
                if "updated" in record:
                    merged["updated"] = now_ms()
                changes.append(merged)
        else:
            merged = _merge(b, c, record, path)
            if merged is not MISSING and merged != c:
                changes.append(merged)
    return changes


def _element_documents(folder, sources, ids):
    """The elements `ids` of each source document, read from a document holding only them;
    None when a source needs the full rebase."""
    import jexpy
    import jexpy_native

    empty = os.path.join(folder, "empty.jex")
    jexpy.serialize_jex(name="drawing", output_path=empty, validate_embedded_code=False)
    with open(empty, "rb") as handle:
        template = handle.read()
    records = {}
    for name, data in sources.items():
        try:
            rows = jexpy_native._merge_element_rows(template, data, element_ids=ids, gzip=False,
                                                     check=False)
        except ValueError:
            return None
        if rows is None:
            return None
        path = os.path.join(folder, f"{name}-elements.jex")
        with open(path, "wb") as handle:
            handle.write(rows)
        records[name] = jexpy.parse_jex(path).get("elements")
    return records


def _rebase_elements(base_bytes, current_bytes, desired_bytes, current_check=None):
    """The rebase when the job changed elements alone; None when it changed more (or a
    document needs the full rebase, which reports damage in its own words)."""
    import jexpy
    import jexpy_native

    from drawing_patch import merge_drawing_patch, read_bytes

    try:
        ids = jexpy_native._changed_element_ids(base_bytes, desired_bytes)
    except ValueError:
        return None
    if ids is None:
        return None
    folder = tempfile.mkdtemp(prefix="plotvane-rebase-")
    try:
        records = _element_documents(folder, {"base": base_bytes, "current": current_bytes,
                                              "desired": desired_bytes}, ids)
        if records is None:
            return None
        changes = _patch_records(records["base"], records["current"], records["desired"], "elements")
        if not changes:
            return current_bytes
        patch_path = os.path.join(folder, "patch.jex")
        jexpy.serialize_jex(name="drawing", output_path=patch_path, elements=changes,
                            validate_embedded_code=False)
        return merge_drawing_patch(current_bytes, read_bytes(patch_path), {"elements": changes},
                                   current_check)
    finally:
        remove_tree(folder)


def rebase_local_drawing(base_path, current_path, desired_path):
    """The current document with the job's changes (base -> desired) applied, as bytes."""
    from drawing_patch import BaseCheck, read_bytes

    current_bytes = read_bytes(current_path)
    # The current drawing, the merge base, is read while the changes are worked out.
    current_check = BaseCheck(current_bytes)
    rebased = _rebase_elements(read_bytes(base_path), current_bytes, read_bytes(desired_path),
                               current_check)
    if rebased is not None:
        return rebased
    return _rebase_documents(base_path, current_path, desired_path, current_bytes, current_check)


def _rebase_documents(base_path, current_path, desired_path, current_bytes, current_check=None):
    """The full rebase: the three documents read whole."""
    import jexpy

    from drawing_patch import merge_drawing_patch, read_bytes, stream_revision, write_expanded
    from jexpy.state_builder import FileWithData

    folder = tempfile.mkdtemp(prefix="plotvane-rebase-")
    try:
        paths = {}
        for name, source in (("base", base_path), ("current", current_path), ("desired", desired_path)):
            data = current_bytes if name == "current" else read_bytes(source)
            paths[name] = write_expanded(os.path.join(folder, f"{name}.sqlite"), data)
        base = jexpy.parse_jex(paths["base"])
        current = jexpy.parse_jex(paths["current"])
        desired = jexpy.parse_jex(paths["desired"])
        patch = {}
        for name in RECORD_COLLECTIONS:
            changes = _patch_records(base.get(name), current.get(name), desired.get(name), name)
            if changes:
                patch[name] = changes
        for name in SINGLE_PARTS:
            merged = _merge(base.get(name), current.get(name), desired.get(name), name)
            if merged is not MISSING and merged != current.get(name):
                patch[name] = merged
        kept = {}
        blobs = os.path.join(folder, "revisions")
        os.makedirs(blobs)
        base_files, current_files = base.get("files") or {}, current.get("files") or {}
        for file_id, entry in (desired.get("files") or {}).items():
            merged = _merge(base_files.get(file_id, MISSING), current_files.get(file_id, MISSING),
                            entry, f"files.{file_id}")
            if merged == current_files.get(file_id, MISSING):
                continue
            file = FileWithData(merged)
            file._data_blobs = {}
            for revision_id, revision in (entry.get("revisions") or {}).items():
                if revision.get("size_bytes") and not revision.get("locator"):
                    file._data_blobs[revision_id] = stream_revision(paths["desired"], revision_id, blobs)
            kept[file_id] = file
        if kept:
            patch["files"] = kept
        if not patch:
            return current_bytes
        patch_path = os.path.join(folder, "patch.jex")
        jexpy.serialize_jex(
            name=current.get("id") or "drawing", output_path=patch_path,
            **{name: patch[name] for name in RECORD_COLLECTIONS if name in patch},
            jex_global_state=patch.get("global_state"), jex_local_state=patch.get("local_state"),
            charter=patch.get("charter"), external_files=kept or None, validate_embedded_code=False)
        return merge_drawing_patch(current_bytes, read_bytes(patch_path), patch, current_check)
    finally:
        remove_tree(folder)
