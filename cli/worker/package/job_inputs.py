"""The job's inputs: the payload's files mounted in the workspace and the active drawing.

The drawing is opened when the job starts and read where the job first needs it: its bytes
(`get_drawing`, an update), its state (`DrawingState`, parsed on first read), the expanded
copy of a gzip drawing, its stored files (mounted when the file table is first read), its
protected issues and model elements (plain queries; where one fails the parsed drawing
answers instead, so a damaged drawing fails with the document package's message). A job
that never touches the drawing reads nothing of it past its first bytes.
"""

import _thread
import os
import sys
from _collections_abc import Mapping  # collections.abc's own, without importing collections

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
            import shutil

            shutil.copyfile(source, mount)
        elif descriptor.get("localPath"):
            source = descriptor["localPath"]
            if os.path.exists(source):
                link_or_copy(source, mount)
            else:
                empty_file(mount)
        else:
            import base64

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
            source = self.source() if callable(self.source) else self.source
            if source is None:
                self._state = {}
            else:
                import jexpy

                self._state = jexpy.parse_jex(source)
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


_SQLITE_MAGIC = b"SQLite format 3\x00"


def _active_drawing_path(payload):
    if payload.get("snapshotSqlMutation"):
        drawing = (payload.get("drawingFiles") or [None])[0]
    else:
        drawing = payload.get("drawingFile")
    return drawing.get("localPath") if isinstance(drawing, dict) else None


def _identity(status):
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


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


class ActiveDrawing:
    """The job's active drawing: the file is opened when the job starts and read on first use,
    so a job that never touches the drawing pays nothing for its size, and a later read still
    sees the file the job started with, also after a rename replaced it. A gzip drawing is
    expanded into "drawing-input.sqlite" when a read of its tables first needs it."""

    def __init__(self, local, workspace):
        self.local = local
        self.expanded_copy = os.path.join(workspace, _COPY_NAME)
        self._fd = None
        self._bytes = None
        self._source = None
        # The opened file's identity, size and modification time: while the path names that
        # file so, updates can merge into it where it lies.
        self._identity = None
        if local and os.path.isfile(local):
            try:
                self._fd = os.open(local, os.O_RDONLY | os.O_CLOEXEC)
            except OSError:
                self._bytes = read_bytes(local)  # fails as a read of the file does
            else:
                self._identity = _identity(os.fstat(self._fd))
        else:
            self._bytes = b""
        self.present = bool(self._head(1))

    def _head(self, size):
        if self._bytes is not None:
            return self._bytes[:size]
        return os.pread(self._fd, size, 0)

    def looks_readable(self):
        """Whether the drawing starts as a document does: the SQLite header, or a gzip stream
        whose first bytes expand to it. A drawing that does not is read in full at the start
        of the job, which reports it as it always has."""
        import zlib

        head = self._head(16)
        if head == _SQLITE_MAGIC:
            return True
        if head[:2] != b"\x1f\x8b":
            return False
        try:
            return zlib.decompressobj(31).decompress(self._head(65536), 16) == _SQLITE_MAGIC
        except zlib.error:
            return False

    def bytes(self):
        """The drawing's bytes as the job started (empty without a drawing)."""
        if self._bytes is None:
            with open(self._fd, "rb", closefd=False) as handle:
                self._bytes = handle.read()
            self.close()
        return self._bytes

    def sha256(self):
        """The SHA-256 of the drawing's bytes as the job started, read in pieces."""
        import hashlib

        digest = hashlib.sha256()
        if self._bytes is not None:
            digest.update(self._bytes)
            return digest.hexdigest()
        offset = 0
        while True:
            piece = os.pread(self._fd, 1 << 20, offset)
            if not piece:
                return digest.hexdigest()
            digest.update(piece)
            offset += len(piece)

    def as_file(self, results):
        """The drawing as a DocumentFile whose merges write into `results`, while its path
        still names the file the job started with, unchanged; None otherwise."""
        from drawing_patch import DocumentFile

        if self._identity is None or not self.present:
            return None
        try:
            now = _identity(os.stat(self.local))
        except OSError:
            return None
        return DocumentFile(self.local, results) if now == self._identity else None

    def source(self):
        """The SQLite file of the drawing: the file itself, or the expanded copy of a gzip one."""
        global _pending
        if _pending is self:
            _pending = None
        if self._source is None:
            data = self.bytes()
            if data[:2] == b"\x1f\x8b":
                fd = os.open(self.expanded_copy, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644)
                try:
                    done = _expand_checked(data, fd)
                finally:
                    os.close(fd)
                if not done:
                    import gzip

                    with open(self.expanded_copy, "wb") as handle:
                        handle.write(gzip.decompress(data))
                self._source = self.expanded_copy
            else:
                self._source = self.local
        return self._source

    def close(self):
        global _pending
        if _pending is self:
            _pending = None
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def expand_when_opened(self):
        """Has the expanded copy of a gzip drawing made when the job first opens it or connects
        to it by name, so that the job reads it there as if it had been made at the start."""
        global _pending
        if self.present and self._head(2) == b"\x1f\x8b":
            _pending = self
            if not _hooked:
                _hook_opens()


# The drawing whose expanded copy is still to be made, for the audit hook below.
_pending = None
_hooked = False
_COPY_NAME = "drawing-input.sqlite"


def _hook_opens():
    global _hooked

    def hook(event, args):
        global _pending
        drawing = _pending
        if drawing is None or event not in ("open", "sqlite3.connect"):
            return
        target = args[0] if args else None
        if isinstance(target, bytes):
            target = os.fsdecode(target)
        if not isinstance(target, str) or not target.endswith(_COPY_NAME):
            return
        if os.path.abspath(target) == drawing.expanded_copy:
            _pending = None  # the expansion opens the copy itself
            try:
                drawing.source()
            except BaseException:
                _pending = drawing
                raise

    sys.addaudithook(hook)
    _hooked = True


class InputAhead:
    """The worker's standard input, read and parsed on a helper thread from the start of the
    process while the worker imports its job runtime."""

    def __init__(self, stream):
        self._stream = stream
        self._raw = self._error = self._payload = None
        # A plain thread (threading is slow to import): `_done` is held until it has ended.
        self._done = _thread.allocate_lock()
        self._done.acquire()
        _thread.start_new_thread(self._run, ())

    def _run(self):
        try:
            self._read()
        finally:
            self._done.release()

    def _read(self):
        try:
            self._raw = self._stream.read()
        except BaseException as exc:
            self._error = exc
            return
        try:
            from worker_json import loads

            self._payload = loads(self._raw.decode("utf-8"))
        except Exception:
            pass

    def _join(self):
        with self._done:
            pass

    def payload(self):
        """The parsed payload; raises what reading or parsing it raised."""
        self._join()
        if self._error is not None:
            raise self._error
        if self._payload is None:
            import json

            return json.loads(self._raw.decode("utf-8"))
        return self._payload

    def discard(self):
        """Waits for the thread (nothing is kept beside the payload)."""
        self._join()


def read_input_ahead(stream):
    """Starts reading the worker's input (InputAhead)."""
    return InputAhead(stream)


_UNFILLED = object()


class MountedFiles(dict):
    """The mounted file table: the payload's files, mounted at the start, and the drawing's
    stored files, mounted by `fill` when the table is first read or changed."""

    def __init__(self, files, fill):
        super().__init__(files)
        self._fill = fill
        # Until filled the table is never empty underneath, so that code reading its size
        # straight from the dictionary (json's encoder) goes on to ask for its items.
        dict.__setitem__(self, _UNFILLED, None)

    def _ready(self):
        fill, self._fill = self._fill, None
        if fill is not None:
            dict.pop(self, _UNFILLED, None)
            try:
                fill(self)
            except BaseException:
                self._fill = fill
                dict.__setitem__(self, _UNFILLED, None)
                raise


def _filled(name):
    method = getattr(dict, name)

    def call(self, *args, **kwargs):
        self._ready()
        return method(self, *args, **kwargs)

    call.__name__ = name
    return call


for _name in ("__getitem__", "__contains__", "__iter__", "__len__", "__repr__", "__eq__", "__ne__",
              "__or__", "__ror__", "__ior__", "__reversed__", "__setitem__", "__delitem__", "get",
              "keys", "values", "items", "copy", "setdefault", "pop", "popitem", "update", "clear",
              "__reduce_ex__", "__sizeof__"):
    setattr(MountedFiles, _name, _filled(_name))
MountedFiles.__hash__ = None
del _name


class JobInputs:
    """What the later steps of a job take from its payload and workspace. The drawing's part
    (its bytes, state, protected issues, model elements and stored files) is read on first use."""

    def __init__(self, payload, workspace):
        self.workspace = workspace
        self.kind = payload.get("modelOutputKind") or "parametric"
        self.default_output = os.path.join(workspace, f"plotvane-python-output.{self.kind}")
        self.is_export = payload.get("operation") == "exportFile"
        self.export_target = None
        self.patch_flag = payload.get("emitDrawingPatch") is True
        self.files = {}
        self.drawing = ActiveDrawing(None, workspace)
        self.given_base_hash = None
        self.state = DrawingState()
        self._protected = None
        self._model_elements = None

    @property
    def active_bytes(self):
        return self.drawing.bytes()

    def _queries(self):
        return DrawingQueries(self.drawing.source(), self.state)

    @property
    def protected(self):
        """The ids of the drawing's live issues (empty without a drawing)."""
        if self._protected is None:
            if not self.drawing.present:
                self._protected = set()
            else:
                queries = self._queries()
                try:
                    self._protected = queries.protected_issue_ids()
                finally:
                    queries.close()
        return self._protected

    @property
    def model_elements(self):
        """The drawing's model elements with code, as model-module descriptors read them."""
        if self._model_elements is None:
            if not self.drawing.present:
                self._model_elements = []
            else:
                queries = self._queries()
                try:
                    self._model_elements = queries.model_elements()
                finally:
                    queries.close()
        return self._model_elements

    def mount_drawing_files(self, files):
        """Mounts the drawing's stored files that `files` does not hold yet into it."""
        if not self.drawing.present:
            return
        from drawing_inputs import embedded_drawing_inputs

        queries = self._queries()
        try:
            stored = {"files": queries.stored_files()}
        finally:
            queries.close()
        found = embedded_drawing_inputs(self.drawing.source(), stored, self.workspace, files)
        dict.update(files, _mount_external_files(self.workspace, found))

    @property
    def base_hash(self):
        """The payload's `drawingBaseHash`, else the SHA-256 of the active drawing's bytes
        (worked out when first asked for: most jobs never report it)."""
        if self.given_base_hash is None and self.drawing.present:
            self.given_base_hash = self.drawing.sha256()
        return self.given_base_hash

    def close(self):
        self.drawing.close()


def prepare_inputs(payload, workspace):
    """Mount the payload's files and open the active drawing; the drawing's part is read when
    the job first uses it."""
    inputs = JobInputs(payload, workspace)
    given = _mount_external_files(workspace, payload.get("externalFiles") or [])
    if inputs.is_export:
        export_spec = payload.get("export") or {}
        inputs.export_target = sandbox_path(export_spec.get("outputPath") or inputs.default_output,
                                             workspace)
        os.makedirs(os.path.dirname(inputs.export_target), exist_ok=True)

    inputs.drawing = drawing = ActiveDrawing(_active_drawing_path(payload), workspace)
    inputs.given_base_hash = payload.get("drawingBaseHash") or None
    inputs.files = MountedFiles(given, inputs.mount_drawing_files)
    if drawing.present:
        drawing.expand_when_opened()
        inputs.state = DrawingState(drawing.source)
        if payload.get("expectedElementVersions"):
            from drawing_update_input import assert_element_versions

            assert_element_versions(inputs.state, payload.get("expectedElementVersions"))
        if not drawing.looks_readable():
            # Not a document: read it whole now, which fails the job as it always has.
            inputs.protected  # noqa: B018
            inputs.files._ready()
            inputs.model_elements  # noqa: B018
    return inputs
