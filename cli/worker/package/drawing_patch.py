"""Merging a patch document into a base document: records replaced by id, new ones
appended, files united, editor state and charter from the state patch, and the base's
history tables and document row kept.

A patch of elements alone is applied row by row in the library (the base's rows of each
patched id replaced in an in-memory copy, one gzip pass; for a base kept in a file, in a
working file, the result written to a file: neither is then held in memory); every other
patch takes the full merge below, which reads both documents and writes the merged one."""

import gzip
import os
import shutil
import sqlite3
import struct
import tempfile
import threading
import zlib

from sandbox_compat import remove_tree

RECORD_COLLECTIONS = ("elements", "blocks", "block_instances", "block_collections", "groups",
                      "regions", "layers")
# schema_migrations goes with the history: the version chains refer to its rows.
HISTORY_TABLES = ("jex_document", "schema_migrations", "version_graph", "version_chains",
                  "checkpoints", "checkpoint_data_chunks", "deltas", "delta_changeset_chunks")


# Keys of a state patch that bring the charter or an editor state from the patch.
CHARTER_KEYS = ("charter",)
LOCAL_STATE_KEYS = ("jex_local_state", "localState", "local_state")
GLOBAL_STATE_KEYS = ("jex_global_state", "globalState", "global_state")
STATE_KEYS = CHARTER_KEYS + LOCAL_STATE_KEYS + GLOBAL_STATE_KEYS


class DocumentFile:
    """A document kept in a file rather than in memory: the job's drawing, or the result of a
    row merge into it. Row merges into it write their results as files in `results`; its bytes
    are read whole only where a caller needs them (`bytes(document)`)."""

    def __init__(self, path, results, owned=False):
        self.path = path
        self.results = results
        # A file of the merge's own, which may be moved when it is handed on.
        self.owned = owned

    def __bytes__(self):
        return read_bytes(self.path)


def _remove_file(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _merge_into_file(base, patch, check):
    """The row merge of a base kept in a file: a DocumentFile of the result, or None."""
    import jexpy_native

    os.makedirs(base.results, exist_ok=True)
    fd, output = tempfile.mkstemp(prefix=".merged-", suffix=".jex", dir=base.results)
    os.close(fd)
    try:
        merged = jexpy_native._merge_element_rows_to_path(base.path, bytes(patch), output, check=check)
    except BaseException:
        _remove_file(output)
        raise
    if merged is None:
        _remove_file(output)
        return None
    return DocumentFile(output, base.results, owned=True)


def discard_replaced(old, new):
    """Removes `old`, a merge's file that `new` took the place of."""
    if isinstance(old, DocumentFile) and old.owned and old is not new:
        _remove_file(old.path)


def same_document(base, patch):
    if isinstance(base, DocumentFile):
        return os.path.getsize(base.path) == len(patch) and bytes(base) == bytes(patch)
    return bytes(base) == bytes(patch)


class BaseCheck:
    """A whole read of a merge base on a thread of its own, started ahead of the merge: a row
    merge into that base then reads only the patch, and is kept when both documents read, as
    the full merge reads both."""

    def __init__(self, data):
        self.data = data
        self._reads = False
        # Not a daemon: a program that ends normally waits for the read, so it never runs
        # while the process's exit handlers take the library down. The worker leaves through
        # os._exit and does not wait.
        self._thread = threading.Thread(target=self._read, name="plotvane-base-check")
        self._thread.start()

    def _read(self):
        import jexpy_native

        try:
            self._reads = jexpy_native._check_document_image(self.data) is True
        except Exception:  # noqa: BLE001 - damage: the full merge reports it in its own words
            self._reads = False

    def reads(self):
        self._thread.join()
        return self._reads


class ChangedCheck:
    """In place of a BaseCheck: the row merge checks what it wrote (the schema's checks and the
    elements it replaced), as a change made by SQL is checked, and the base is not read whole."""

    def __init__(self, data):
        self.data = data

    def reads(self):
        return True


def merge_element_rows(base, patch, state_patch=None, base_check=None):
    """The merge of a patch of elements alone, row by row; None when the patch holds more (or
    the documents need the full merge). With a BaseCheck of `base` the merged document is not
    read again: the base's read and the patch's stand for it."""
    import jexpy_native

    if state_patch is not None and any(key in state_patch for key in STATE_KEYS):
        return None
    checked = base_check is not None and base_check.data is base
    if checked:
        check = "changed" if isinstance(base_check, ChangedCheck) else "patch"
    else:
        check = True
    try:
        if isinstance(base, DocumentFile):
            merged = _merge_into_file(base, patch, check)
        else:
            merged = jexpy_native._merge_element_rows(base, patch, check=check)
    except ValueError:
        # Damaged input: the full merge reports it in its own words.
        return None
    if checked and merged is not None and not base_check.reads():
        return None
    return merged


def gzip_bytes(data):
    """Gzip at level 6 with mtime 0: the header is always 1F 8B 08 00 00 00 00 00 00 FF."""
    data = bytes(data)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    body = deflate.compress(data) + deflate.flush()
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + body + trailer


def expanded(data):
    data = bytes(data)
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def write_expanded(path, data):
    with open(path, "wb") as handle:
        handle.write(expanded(data))
    return path


def _quote(name):
    return '"' + str(name).replace('"', '""') + '"'


def merge_by_id(base, patch):
    base, patch = list(base or []), list(patch or [])
    replacements = {r.get("id"): r for r in patch}
    seen = set()
    merged = []
    for record in base:
        rid = record.get("id")
        merged.append(replacements.get(rid, record))
        seen.add(rid)
    merged.extend(r for r in patch if r.get("id") not in seen)
    return merged


def stream_revision(document_path, revision_id, folder):
    import jexpy

    target = os.path.join(folder, f"revision-{len(os.listdir(folder))}.bin")
    jexpy.stream_external_file_revision_to_path(document_path, revision_id, target)
    try:
        with open(target, "rb") as handle:
            return handle.read()
    finally:
        os.unlink(target)


def _wants_bytes(revision):
    return bool(revision.get("size_bytes", revision.get("sizeBytes"))) and not revision.get("locator")


def merged_files(documents, folder):
    """Files of several parsed documents (earlier first), revisions united with the later
    document winning, each revision that lives in its document carrying its bytes."""
    from jexpy.state_builder import FileWithData

    blobs_folder = os.path.join(folder, "revisions")
    os.makedirs(blobs_folder, exist_ok=True)
    merged = {}
    for path, doc in documents:
        for file_id, entry in (doc.get("files") or {}).items():
            previous = merged.get(file_id)
            file = FileWithData(previous or {})
            file._data_blobs = dict(previous._data_blobs) if previous is not None else {}
            revisions = dict((previous or {}).get("revisions") or {})
            revisions.update(entry.get("revisions") or {})
            file.update({k: v for k, v in entry.items() if k != "revisions"})
            file["revisions"] = revisions
            for revision_id, revision in (entry.get("revisions") or {}).items():
                if _wants_bytes(revision):
                    file._data_blobs[revision_id] = stream_revision(path, revision_id, blobs_folder)
            merged[file_id] = file
    return merged


def _first_present(state, keys, fallback):
    for key in keys:
        if state is not None and key in state:
            return state[key]
    return fallback


def copy_history(merged_sqlite, base_sqlite):
    """Replace the merged document's history tables and document row by the base's."""
    connection = sqlite3.connect(merged_sqlite, isolation_level=None)
    try:
        connection.execute("ATTACH DATABASE ? AS original", (str(base_sqlite),))
        base_tables = {row[0] for row in connection.execute(
            "SELECT name FROM original.sqlite_master WHERE type = 'table'")}
        main_tables = {row[0] for row in connection.execute(
            "SELECT name FROM main.sqlite_master WHERE type = 'table'")}
        connection.execute("BEGIN")
        try:
            for table in HISTORY_TABLES:
                if table not in base_tables or table not in main_tables:
                    continue
                main_columns = {row[1] for row in connection.execute(f"PRAGMA main.table_info({_quote(table)})")}
                columns = [row[1] for row in connection.execute(f"PRAGMA original.table_info({_quote(table)})")
                           if row[1] in main_columns]
                listed = ", ".join(_quote(c) for c in columns)
                connection.execute(f"DELETE FROM main.{_quote(table)}")
                connection.execute(f"INSERT INTO main.{_quote(table)} ({listed}) "
                                   f"SELECT {listed} FROM original.{_quote(table)}")
            connection.execute("COMMIT")
        except BaseException:
            if connection.in_transaction:
                connection.execute("ROLLBACK")
            raise
    finally:
        connection.close()


def merge_drawing_patch(base, patch, state_patch=None, base_check=None, *, rows_only=None):
    """The base document with the patch document merged in, as gzip bytes (a DocumentFile for
    a row merge into a base kept in one, or the base itself when unchanged); `base_check`, a
    BaseCheck of the base started earlier, spares the row merge its read of the result. A
    list given as `rows_only` receives True when the result is the base with at most element
    rows replaced (every other row as in the base), else False."""
    import jexpy

    from stack_patch import apply_stack_patch

    if same_document(base, patch):
        if rows_only is not None:
            rows_only.append(True)
        return base
    merged = merge_element_rows(base, patch, state_patch, base_check)
    if rows_only is not None:
        rows_only.append(merged is not None)
    if merged is not None:
        return merged
    folder = tempfile.mkdtemp(prefix="plotvane-merge-")
    try:
        base_path = write_expanded(os.path.join(folder, "base.jex"), base)
        patch_path = write_expanded(os.path.join(folder, "patch.jex"), patch)
        if apply_stack_patch(base_path, patch_path, state_patch):
            with open(base_path, "rb") as handle:
                return gzip_bytes(handle.read())
        base_doc = jexpy.parse_jex(base_path)
        patch_doc = jexpy.parse_jex(patch_path)
        parts = {name: merge_by_id(base_doc.get(name), patch_doc.get(name))
                 for name in RECORD_COLLECTIONS}
        issues = merge_by_id(base_doc.get("issues"), patch_doc.get("issues"))
        files = merged_files([(base_path, base_doc), (patch_path, patch_doc)], folder)
        merged_path = os.path.join(folder, "merged.jex")
        jexpy.serialize_jex(
            name=base_doc.get("id") or "drawing", output_path=merged_path, **parts, issues=issues,
            dictionary=base_doc.get("dictionary"), external_files=files,
            charter=_first_present(state_patch, CHARTER_KEYS, base_doc.get("charter")),
            jex_local_state=_first_present(state_patch, LOCAL_STATE_KEYS, base_doc.get("local_state")),
            jex_global_state=_first_present(state_patch, GLOBAL_STATE_KEYS, base_doc.get("global_state")),
            validate_embedded_code=False)
        merged_sqlite = write_expanded(os.path.join(folder, "merged.sqlite"), read_bytes(merged_path))
        base_sqlite = os.path.join(folder, "base.sqlite")
        shutil.copyfile(base_path, base_sqlite)
        copy_history(merged_sqlite, base_sqlite)
        with open(merged_sqlite, "rb") as handle:
            return gzip_bytes(handle.read())
    finally:
        remove_tree(folder)
