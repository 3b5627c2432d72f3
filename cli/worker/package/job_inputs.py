"""The job's inputs: the payload's files mounted in the workspace and the active drawing.

The drawing is parsed the first time the job reads its state (`DrawingState`); what the job
needs at the start (its protected issues, stored files and model modules) is read with plain
queries. Where a query fails the parsed drawing answers instead, so a damaged drawing fails
with the document package's message.
"""

import os
import sys
import threading
from collections.abc import Mapping

from job_events import dev
from job_workspace import empty_file, is_inside, link_or_copy, read_bytes, safe_name, sandbox_path
from sandbox_compat import remove_tree

EXTERNAL_FILES_DIR = "external-files"

_STORED_FILES_SQL = (
    "SELECT f.id, f.active_revision_id, r.id, r.size_bytes, r.source_name, r.mime_type "
    "FROM external_files f LEFT JOIN external_file_revisions r "
    "ON r.id = f.active_revision_id AND r.file_id = f.id")
_MODEL_ELEMENTS_SQL = (
    "SELECT e.id, e.label, e.custom_data, e.is_deleted, m.code FROM elements e "
    "JOIN element_model m ON m.element_id = e.id WHERE e.element_type = 'model' "
    "ORDER BY e.z_index ASC")


def _mount_external_files(workspace, descriptors):
    """Mount the payload's input files in external-files; returns the mounted file table."""
    import base64
    import shutil

    folder = os.path.join(workspace, EXTERNAL_FILES_DIR)
    os.makedirs(folder, exist_ok=True)
    table = {}
    for descriptor in descriptors or []:
        file_id = str(descriptor["id"])
        source_name = descriptor.get("sourceName") or file_id
        mount = os.path.join(folder, f"{safe_name(file_id, 'file')}__{safe_name(source_name, file_id)}")
        if os.path.lexists(mount):
            remove_tree(mount)
        locator = descriptor.get("locator")
        if isinstance(locator, dict):
            try:
                from jexpy.classes.locator import (ExternalFileLocator, ExternalFileResolutionStatus,
                                                   resolve_locator)

                resolution = resolve_locator(
                    ExternalFileLocator(locator.get("kind") or "absolute", locator.get("path") or "",
                                        locator.get("originalPath")),
                    owning_jex_path=descriptor.get("owningJexPath"), check_exists=True)
                if resolution.status == ExternalFileResolutionStatus.RESOLVED and resolution.resolved_path:
                    link_or_copy(resolution.resolved_path, mount)
                else:
                    dev(f"Failed to resolve external file locator: {resolution.error or resolution.status}")
                    empty_file(mount)
            except Exception as exc:
                dev(f"Failed to resolve external file locator: {exc}")
                if os.path.lexists(mount):
                    remove_tree(mount)
                empty_file(mount)
        elif descriptor.get("dataPath"):
            output_dir = os.environ.get("PLOTVANE_PYTHON_OUTPUT_DIR")
            source = os.path.realpath(descriptor["dataPath"])
            if not output_dir or not is_inside(source, os.path.realpath(output_dir)):
                raise PermissionError("Python input file is outside its native job directory")
            shutil.copyfile(source, mount)
        elif descriptor.get("localPath"):
            source = descriptor["localPath"]
            if os.path.exists(source):
                link_or_copy(source, mount)
            else:
                empty_file(mount)
        else:
            data = base64.b64decode(descriptor.get("dataBase64") or "", validate=True)
            with open(mount, "wb") as handle:
                handle.write(data)
        table[file_id] = {"path": mount, "name": source_name,
                          "mime_type": descriptor.get("mimeType") or "application/octet-stream"}
    return table


class DrawingState(Mapping):
    """The parsed active drawing (snake_case view), parsed on first read. An unreadable
    drawing raises the document package's error at every read."""

    def __init__(self, source=None):
        self.source = source
        self._state = None

    def load(self):
        if self._state is None:
            if self.source is None:
                self._state = {}
            else:
                import jexpy

                self._state = jexpy.parse_jex(self.source)
        return self._state

    @property
    def is_parsed(self):
        return self._state is not None

    def __getitem__(self, key):
        return self.load()[key]

    def __iter__(self):
        return iter(self.load())

    def __len__(self):
        return len(self.load())


class DrawingQueries:
    """Plain reads of the active drawing's file, one read-only connection for all."""

    def __init__(self, source, state):
        self.source = source
        self.state = state
        self._connection = None

    def _connect(self):
        if self._connection is None:
            from issue_policy import connect_read_only

            self._connection = connect_read_only(self.source)
        return self._connection

    def close(self):
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def protected_issue_ids(self):
        import sqlite3

        from issue_policy import issue_ids

        try:
            return issue_ids(self._connect())
        except sqlite3.Error:
            self.state.load()  # a damaged drawing fails here with the package's message
            raise

    def stored_files(self):
        """The `files` part as the parsed drawing gives it, for the active revisions."""
        import sqlite3

        try:
            files = {}
            for file_id, active, revision_id, size, source_name, mime in self._connect().execute(
                    _STORED_FILES_SQL):
                revisions = {}
                if revision_id is not None:
                    revisions[revision_id] = {"size_bytes": size, "source_name": source_name,
                                              "mime_type": mime}
                files[file_id] = {"active_revision_id": active, "revisions": revisions}
            return files
        except sqlite3.Error:
            return self.state.get("files") or {}

    def model_elements(self):
        """The model elements with code, as far as model-module descriptors read them."""
        import sqlite3

        try:
            return [{"id": element_id, "type": "model", "label": label, "custom_data": custom_data,
                     "is_deleted": bool(deleted), "code": code}
                    for element_id, label, custom_data, deleted, code
                    in self._connect().execute(_MODEL_ELEMENTS_SQL)]
        except sqlite3.Error:
            return self.state.get("elements") or []


# Helper threads below spend their time in zlib and file calls, which release the GIL; a
# short switch interval hands it back to them soon after each of their few calls.
_SWITCH_INTERVAL = 0.0005


def _active_drawing_path(payload):
    if payload.get("snapshotSqlMutation"):
        drawing = (payload.get("drawingFiles") or [None])[0]
    else:
        drawing = payload.get("drawingFile")
    return drawing.get("localPath") if isinstance(drawing, dict) else None


def _expand_checked(data, fd):
    """Writes the gzip `data` expanded to `fd` and returns True, when it is one member whose
    trailer checks out (what gzip.decompress gives for it); returns False otherwise, having
    written nothing for a stream that cannot be read in one call."""
    import zlib

    size = int.from_bytes(data[-4:], "little")
    # The trailer names the size; deflate cannot grow data more than about 1032-fold.
    if size <= 0 or size > min(len(data) * 1032, 1 << 31):
        return False
    try:
        expanded = zlib.decompress(data, 31, size + 1)
    except (zlib.error, MemoryError):
        return False
    # The trailer at the end of the file must be that of the first member, else further
    # members follow (gzip.decompress would join them).
    if len(expanded) != size or int.from_bytes(data[-8:-4], "little") != zlib.crc32(expanded):
        return False
    view = memoryview(expanded)
    while view:
        view = view[os.write(fd, view):]
    return True


class _Expansion:
    """Expands a gzip drawing into `target` on a helper thread while the job goes on with its
    imports. The thread only ever leaves a complete, checked copy; on any doubt it leaves
    the work to `finish`, which expands the drawing the usual way, so a damaged drawing
    fails with the same error at the same step."""

    def __init__(self, data, target):
        self.data = data
        self.target = target
        self.done = False
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(min(self._interval, _SWITCH_INTERVAL))
        self._thread = threading.Thread(target=self._run, name="plotvane-drawing-expansion", daemon=True)
        self._thread.start()

    def _run(self):
        try:
            fd = os.open(self.target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644)
            try:
                self.done = _expand_checked(self.data, fd)
            finally:
                os.close(fd)
        except Exception:
            self.done = False
        finally:
            if not self.done:
                try:
                    os.unlink(self.target)
                except OSError:
                    pass

    def finish(self):
        """Waits for the thread; expands the drawing here when the thread did not."""
        self._thread.join()
        sys.setswitchinterval(self._interval)
        if not self.done:
            import gzip

            with open(self.target, "wb") as handle:
                handle.write(gzip.decompress(self.data))


class InputAhead:
    """The worker's standard input, read on a helper thread from the start of the process.
    The same thread parses the payload and, when its active drawing is a gzip file, reads
    it and expands it into a private temporary file, while the worker imports its job
    runtime; the prepare step of the job then takes the drawing's bytes and the expanded
    copy. Anything unexpected leaves the work to the usual steps, which fail as before."""

    def __init__(self, stream):
        self._stream = stream
        self._parsed = threading.Event()
        self._raw = self._error = self._payload = None
        self._path = self._data = self._expanded = None
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(min(self._interval, _SWITCH_INTERVAL))
        self._thread = threading.Thread(target=self._run, name="plotvane-input", daemon=True)
        self._thread.start()

    def _run(self):
        try:
            try:
                self._raw = self._stream.read()
            except BaseException as exc:
                self._error = exc
                return
            try:
                import json

                self._payload = json.loads(self._raw.decode("utf-8"))
            except Exception:
                return
            finally:
                self._parsed.set()
            self._read_drawing(self._payload)
        except Exception:
            pass
        finally:
            self._parsed.set()
            sys.setswitchinterval(self._interval)

    def _read_drawing(self, payload):
        local = _active_drawing_path(payload) if isinstance(payload, dict) else None
        if not local or not os.path.isfile(local):
            return
        self._data = read_bytes(local)
        self._path = local
        if self._data[:2] != b"\x1f\x8b":
            return
        import tempfile

        fd, target = tempfile.mkstemp(prefix="plotvane-python-", suffix=".sqlite")
        done = False
        try:
            done = _expand_checked(self._data, fd)
        finally:
            os.close(fd)
            if done:
                self._expanded = target
            else:
                os.unlink(target)

    def payload(self):
        """The parsed payload; raises what reading or parsing it raised."""
        self._parsed.wait()
        if self._error is not None:
            raise self._error
        if self._payload is None:
            import json

            return json.loads(self._raw.decode("utf-8"))
        return self._payload

    def take_drawing(self, local, target):
        """The bytes of the drawing at `local` as the thread read them, with the expanded copy
        moved to `target` (or None when there is none), when the thread read that drawing;
        else None. Waits for the thread first."""
        global _ahead
        self._thread.join()
        _ahead = None
        if self._path is None or self._path != local:
            self.discard()
            return None
        expanded, self._expanded = self._expanded, None
        if expanded is not None:
            try:
                os.replace(expanded, target)
            except OSError:
                os.unlink(expanded)
                expanded = None
        return self._data, expanded is not None

    def discard(self):
        """Removes an expanded copy that no job took (after the thread has ended)."""
        global _ahead
        _ahead = None
        self._thread.join()
        if self._expanded is not None:
            try:
                os.unlink(self._expanded)
            except OSError:
                pass
            self._expanded = None


_ahead = None


def read_input_ahead(stream):
    """Starts reading the worker's input (InputAhead); the job's prepare step takes it."""
    global _ahead
    _ahead = InputAhead(stream)
    return _ahead


def _import_ahead():
    """Loads what the later steps import, while the drawing expands. A module that fails to
    load here fails again where a step imports it, which reports it in its own words."""
    try:
        import sqlite3  # noqa: F401

        import drawing_inputs  # noqa: F401
        import issue_policy  # noqa: F401
        import runtime_modules

        runtime_modules.import_runtime_modules()
        import jexpy  # noqa: F401
    except Exception:
        pass


class JobInputs:
    """What the later steps of a job take from its payload and workspace."""

    def __init__(self, payload, workspace):
        self.workspace = workspace
        self.kind = payload.get("modelOutputKind") or "parametric"
        self.default_output = os.path.join(workspace, f"plotvane-python-output.{self.kind}")
        self.is_export = payload.get("operation") == "exportFile"
        self.export_target = None
        self.patch_flag = payload.get("emitDrawingPatch") is True
        self.files = {}
        self.active_bytes = b""
        self.given_base_hash = None
        self.state = DrawingState()
        self.protected = set()
        self.model_elements = []

    @property
    def base_hash(self):
        """The payload's `drawingBaseHash`, else the SHA-256 of the active drawing's bytes
        (worked out when first asked for: most jobs never report it)."""
        if self.given_base_hash is None and self.active_bytes:
            import hashlib

            self.given_base_hash = hashlib.sha256(self.active_bytes).hexdigest()
        return self.given_base_hash


def prepare_inputs(payload, workspace):
    """Mount the payload's files, read the active drawing and mount its stored files."""
    inputs = JobInputs(payload, workspace)
    inputs.files = files = _mount_external_files(workspace, payload.get("externalFiles") or [])
    if inputs.is_export:
        export_spec = payload.get("export") or {}
        inputs.export_target = sandbox_path(export_spec.get("outputPath") or inputs.default_output,
                                             workspace)
        os.makedirs(os.path.dirname(inputs.export_target), exist_ok=True)

    local = _active_drawing_path(payload)
    expanded_copy = os.path.join(workspace, "drawing-input.sqlite")
    ahead = None
    if _ahead is not None:
        if local:
            _import_ahead()  # while the helper thread may still be expanding the drawing
        ahead = _ahead.take_drawing(local, expanded_copy)
    if ahead is not None:
        active_bytes, expanded = ahead
    else:
        active_bytes = read_bytes(local) if local and os.path.isfile(local) else b""
        expanded = False
    inputs.active_bytes = active_bytes
    inputs.given_base_hash = payload.get("drawingBaseHash") or None
    if active_bytes:
        source = local
        if active_bytes[:2] == b"\x1f\x8b":
            source = expanded_copy
            if not expanded:
                expansion = _Expansion(active_bytes, source)
                try:
                    _import_ahead()
                finally:
                    expansion.finish()
        from drawing_inputs import embedded_drawing_inputs

        inputs.state = DrawingState(source)
        if payload.get("expectedElementVersions"):
            from drawing_update_input import assert_element_versions

            assert_element_versions(inputs.state, payload.get("expectedElementVersions"))
        queries = DrawingQueries(source, inputs.state)
        try:
            inputs.protected = queries.protected_issue_ids()
            stored = {"files": queries.stored_files()}
            inputs.model_elements = queries.model_elements()
        finally:
            queries.close()
        found = embedded_drawing_inputs(source, stored, workspace, files)
        files.update(_mount_external_files(workspace, found))
    return inputs
