"""Job runtime of the worker: sandbox guards, drawing updates and job execution."""

import builtins
import importlib
import os
import sys
import tempfile
import threading
import time

from sandbox_compat import remove_tree

IS_DEV = os.environ.get("PYTHON_SANDBOX_DEV", "").strip().lower() in ("1", "true", "yes")

# ---------------------------------------------------------------------------------------
# Sandbox guards. In-process patches: they keep well-behaved code away from the network,
# programs and host files, but the boundary is the child process the caller starts.

_BLOCKED_TEXT = "This operation is blocked in the remote Python sandbox."
_SOCKET_TEXT = "Network sockets are blocked in the remote Python sandbox."
_SENSITIVE_TEXT = "Reading sensitive host paths is blocked in the remote Python sandbox."

BLOCKED_IMPORT_ROOTS = frozenset({
    "aiohttp", "boto3", "botocore", "cffi", "curl_cffi", "httpx", "pty", "smtplib",
    "telnetlib", "websocket", "websockets"})

_SENSITIVE_ROOTS = tuple(os.path.realpath(p) for p in ("/proc", "/sys"))
_SENSITIVE_FILES = frozenset(os.path.realpath(p) for p in (
    "/etc/group", "/etc/gshadow", "/etc/hostid", "/etc/hostname", "/etc/hosts",
    "/etc/machine-id", "/etc/passwd", "/etc/resolv.conf", "/etc/shadow"))

# Saved before any patching: the guards themselves resolve paths through these.
_REAL_OS_OPEN = os.open
_REAL_READLINK = os.readlink
_checking = threading.local()


def _blocked(*args, **kwargs):
    raise PermissionError(_BLOCKED_TEXT)


def _socket_blocked(*args, **kwargs):
    raise PermissionError(_SOCKET_TEXT)


def _check_import(name):
    root = str(name or "").lstrip(".").split(".", 1)[0]
    if root in BLOCKED_IMPORT_ROOTS:
        raise ModuleNotFoundError(f"Importing {root} is blocked in the remote Python sandbox.",
                                  name=root)


def _install_import_guards():
    for loaded in list(sys.modules):
        if loaded.split(".", 1)[0] in BLOCKED_IMPORT_ROOTS:
            sys.modules.pop(loaded, None)
    original_import = builtins.__import__
    original_import_module = importlib.import_module

    def guarded_import(name, globals=None, locals=None, fromlist=(), level=0):
        _check_import(name)
        return original_import(name, globals, locals, fromlist, level)

    def guarded_import_module(name, package=None):
        _check_import(name)
        return original_import_module(name, package)

    builtins.__import__ = guarded_import
    importlib.import_module = guarded_import_module
    importlib.reload = _blocked


def _install_network_guards():
    import ftplib
    import socket

    ftplib.FTP.connect = _blocked
    ftplib.FTP_TLS.connect = _blocked
    socket.create_connection = _blocked
    socket.getaddrinfo = _blocked
    for method in ("connect", "connect_ex", "send", "sendall"):
        setattr(socket.socket, method, _socket_blocked)


def _install_sandbox_guards():
    import sandbox_compat
    import sandbox_processes

    sandbox_compat.guarded_library_modules(_blocked)
    _install_import_guards()
    _install_network_guards()
    sandbox_processes.install_process_guards(_blocked)


def _resolve(path):
    _checking.active = True
    try:
        return os.path.realpath(path)
    except (OSError, ValueError):
        return os.path.abspath(path)
    finally:
        _checking.active = False


def _is_sensitive_system_path(path):
    if isinstance(path, int):
        return False
    try:
        path = os.fsdecode(os.fspath(path))
    except TypeError:
        return False
    if getattr(_checking, "active", False):
        return False
    resolved = _resolve(path)
    if resolved in _SENSITIVE_FILES:
        return True
    return any(resolved == root or resolved.startswith(root + os.sep)
               for root in _SENSITIVE_ROOTS)


def _dir_fd_target(path, dir_fd):
    """The path a dir_fd-relative name stands for, or None when it cannot be told."""
    try:
        name = os.fsdecode(os.fspath(path))
    except TypeError:
        return None
    if os.path.isabs(name):
        return name
    try:
        folder = _REAL_READLINK(f"/proc/self/fd/{int(dir_fd)}")
    except (OSError, ValueError, TypeError):
        return None
    if not os.path.isabs(folder):
        return None
    return os.path.join(folder, name)


def _check_path_call(path, dir_fd):
    if getattr(_checking, "active", False):
        return
    if dir_fd is not None:
        target = _dir_fd_target(path, dir_fd)
        if target is None or _is_sensitive_system_path(target):
            raise PermissionError(_SENSITIVE_TEXT)
    elif _is_sensitive_system_path(path):
        raise PermissionError(_SENSITIVE_TEXT)


def _guarded_os_open(path, flags, mode=0o777, *, dir_fd=None):
    _check_path_call(path, dir_fd)
    if dir_fd is None:
        return _REAL_OS_OPEN(path, flags, mode)
    return _REAL_OS_OPEN(path, flags, mode, dir_fd=dir_fd)


def _guarded_readlink(path, *, dir_fd=None):
    _check_path_call(path, dir_fd)
    if dir_fd is None:
        return _REAL_READLINK(path)
    return _REAL_READLINK(path, dir_fd=dir_fd)


def _sensitive_audit_hook(event, args):
    if event in ("open", "os.listdir", "os.scandir", "os.symlink"):
        if args and _is_sensitive_system_path(args[0]):
            raise PermissionError(_SENSITIVE_TEXT)


def _install_sensitive_path_guards():
    os.open = _guarded_os_open
    os.readlink = _guarded_readlink
    sys.addaudithook(_sensitive_audit_hook)


# ---------------------------------------------------------------------------------------
# Drawing updates

_PATCH_FIELD_ALIASES = {"block_instances": "blockInstances", "block_collections": "blockCollections",
                        "external_files": "files", "jex_global_state": "globalState",
                        "global_state": "globalState"}
_COLLECTION_KEYS = ("elements", "blocks", "block_instances", "block_collections", "groups",
                    "regions", "layers")


def update_mode(payload):
    """refused, merge, patch or replace, from the job's payload."""
    if payload.get("readOnly") is True or payload.get("operation") == "exportFile":
        return "refused"
    if payload.get("mergeDrawingPatch") is True:
        return "merge"
    if payload.get("emitDrawingPatch") is True:
        return "patch"
    return "replace"


def _first_key(state, *keys):
    for key in keys:
        if key in state:
            return state[key]
    return None


def _element_id(element):
    if isinstance(element, dict):
        value = element.get("id")
    else:
        value = getattr(element, "id", None)
        if value is None and hasattr(element, "element"):
            value = (getattr(element, "element") or {}).get("id")
    return "unknown" if value is None else value


class DrawingJob:
    """The drawing side of one job: how updates apply and what they produced so far."""

    def __init__(self, mode, active_bytes=None, mounted_files=None, job_globals=None,
                 drawing_state=None):
        self.mode = mode
        self.active_bytes = active_bytes or None
        self.updated = None
        self.patch_fields = set()  # None once raw bytes were passed: unknown
        self.mounted_files = mounted_files if mounted_files is not None else {}
        self.job_globals = job_globals if job_globals is not None else {}
        self.drawing_state = drawing_state or {}

    @property
    def was_updated(self):
        return self.updated is not None

    def _install_models(self, state):
        from model_modules import drawing_model_modules
        from plotvane_shims import plotvane_install_model_modules

        from jexpy.serialize import _element_to_camel

        elements = {}
        for element in self.drawing_state.get("elements") or []:
            elements[element.get("id")] = element
        for element in state.get("elements") or []:
            record = element if isinstance(element, dict) else _element_to_camel(element)
            elements[record.get("id")] = record
        plotvane_install_model_modules(drawing_model_modules(list(elements.values())), self.job_globals)

    def update_drawing(self, data):
        """Change the job's drawing with document bytes or a state object."""
        from drawing_patch import merge_drawing_patch

        if self.mode == "refused":
            raise PermissionError("Rendering and exports cannot update drawings.")
        previous_updated = self.updated
        previous = previous_updated if previous_updated is not None else self.active_bytes
        if isinstance(data, (bytes, bytearray, memoryview)):
            data = bytes(data)
            if not data:
                raise ValueError("update_drawing data cannot be empty.")
            self.patch_fields = None
            if self.mode == "merge" and self.active_bytes:
                result = merge_drawing_patch(previous, data)
            elif self.mode == "patch" and previous_updated is not None:
                result = merge_drawing_patch(previous_updated, data)
            else:
                result = data
            self.updated = result
            return None
        try:
            import jexpy
        except ImportError as exc:
            raise RuntimeError("update_drawing(dict) requires jexpy to be installed. "
                               "Pass pre-serialized .jex bytes instead.") from exc
        from drawing_update_input import external_files_with_data, normalize_drawing_update
        from patch_validation import validate_patch_sources

        state = normalize_drawing_update(data)
        fields = None
        if self.patch_fields is not None:
            fields = set(self.patch_fields) | {_PATCH_FIELD_ALIASES.get(k, k) for k in state}
        folder = os.environ.get("PLOTVANE_SANDBOX_TMP") or "/tmp"
        handle = tempfile.NamedTemporaryFile(suffix=".jex", dir=folder, delete=False)
        handle.close()
        try:
            self._install_models(state)
            arguments = {"name": state.get("name") or "plotvane-drawing", "output_path": handle.name}
            for key in _COLLECTION_KEYS:
                arguments[key] = state.get(key) or []
            for key in ("dictionary", "charter", "issues"):
                arguments[key] = state.get(key)
            arguments["jex_local_state"] = _first_key(state, "jex_local_state", "localState")
            arguments["jex_global_state"] = _first_key(state, "jex_global_state", "globalState")
            arguments["version_graph"] = _first_key(state, "version_graph", "versionGraph")
            try:
                arguments["external_files"] = external_files_with_data(state)
                jexpy.serialize_jex(**arguments, validate_embedded_code=False)
                validate_patch_sources(arguments, self.mounted_files)
                if arguments["external_files"] and fields is not None:
                    fields.add("files")
                jexpy.serialize_jex(**arguments)
            except (ValueError, TypeError) as exc:
                ids = [_element_id(e) for e in state.get("elements") or []]
                raise ValueError(f"Invalid drawing patch elements {ids}: {exc}") from exc
            with open(handle.name, "rb") as output:
                produced = output.read()
        finally:
            remove_tree(handle.name)
        if not produced:
            raise ValueError("update_drawing serialization produced empty output.")
        base = previous if self.mode == "merge" else (previous_updated if self.mode == "patch" else None)
        result = merge_drawing_patch(base, produced, state) if base else produced
        self.updated = result
        if fields is not None:
            self.patch_fields = fields
        return None


# ---------------------------------------------------------------------------------------
# Job execution

MAX_STDIO_BYTES = 256000
MAX_PREVIEW_BYTES = int(os.environ.get("PYTHON_SANDBOX_MAX_PREVIEW_BYTES") or 1073741824)
MAX_MODEL_FILE_BYTES = 52428800
MAX_STREAMED_EXPORT_BYTES = 1073741824
EXTERNAL_FILES_DIR = "external-files"
_COALESCE_CHARS = 65536
_TIMEOUT_TEXT = "Python job exceeded the remote sandbox runtime limit."
_NAME_HINT = ("[sandbox] NameError: '{}' is not defined. Available builtins: emit_output, "
              "get_svg_from_mermaid, show, get_drawing, update_drawing, get_external_files, "
              "resolve_external_file")
_SKIPPED_INPUT_PREFIXES = ("model_output_", "model_preview_", "model_python_", "dwg_dxf_cache_")


class _JobTimeout(TimeoutError):
    """The job's alarm: never taken for a failed guard installation."""


def _dev(text):
    if IS_DEV:
        try:
            sys.__stderr__.write(f"[DEV] {text}\n")
            sys.__stderr__.flush()
        except Exception:
            pass


def _now():
    import datetime

    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S") + f".{now.microsecond // 1000:03d}Z"


def _event(event_type, **fields):
    return {"type": event_type, "timestamp": _now(), **fields}


def _emit(events, event):
    if event.get("type") in ("stdout", "stderr") and events:
        last = events[-1]
        if (last.get("type") == event["type"] and last["timestamp"][:19] == event["timestamp"][:19]
                and len(last["content"]) + len(event["content"]) <= _COALESCE_CHARS):
            last["content"] += event["content"]
            return
    events.append(event)


def _safe_name(value, fallback):
    import re

    text = str(value) if value not in (None, "") else str(fallback)
    text = text.replace("/", "_").replace("\\", "_")
    text = re.sub(r"[^A-Za-z0-9._-]+", "_", text).strip("._")[:160]
    return text or fallback


def _sandbox_path(path, workspace):
    path = os.fspath(path)
    if not os.path.isabs(path):
        return os.path.join(workspace, path)
    rest = os.path.splitdrive(path)[1].lstrip("/\\")
    return os.path.join(workspace, rest)


class _BoundedStream:
    """A text stream that turns writes into events, capped per stream in UTF-8 bytes."""

    encoding = "utf-8"
    errors = "replace"

    def __init__(self, event_type, emit):
        self.event_type = event_type
        self.emit = emit
        self.total = 0
        self.truncated = False

    def _truncation(self):
        if not self.truncated:
            self.truncated = True
            self.emit(_event("error", content=f"{self.event_type} output truncated."))

    def write(self, text):
        if not text:
            return 0
        text = str(text)
        if self.total >= MAX_STDIO_BYTES:
            self._truncation()
            return len(text)
        data = text.encode("utf-8", errors="replace")
        remaining = MAX_STDIO_BYTES - self.total
        cut = len(data) > remaining
        if cut:
            data = data[:remaining]
        self.total += len(data)
        self.emit(_event(self.event_type, content=data.decode("utf-8", errors="replace")))
        if cut:
            self._truncation()
        return len(text)

    def writelines(self, lines):
        for line in lines:
            self.write(line)

    def flush(self):
        pass

    def isatty(self):
        return False

    def writable(self):
        return True

    def readable(self):
        return False


def _link_or_copy(source, mount):
    try:
        os.symlink(source, mount)
        return
    except OSError:
        pass
    try:
        import shutil

        shutil.copyfile(source, mount)
        return
    except OSError:
        pass
    _empty_file(mount)


def _empty_file(path):
    with open(path, "wb"):
        pass


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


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
        mount = os.path.join(folder, f"{_safe_name(file_id, 'file')}__{_safe_name(source_name, file_id)}")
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
                    _link_or_copy(resolution.resolved_path, mount)
                else:
                    _dev(f"Failed to resolve external file locator: {resolution.error or resolution.status}")
                    _empty_file(mount)
            except Exception as exc:
                _dev(f"Failed to resolve external file locator: {exc}")
                if os.path.lexists(mount):
                    remove_tree(mount)
                _empty_file(mount)
        elif descriptor.get("dataPath"):
            output_dir = os.environ.get("PLOTVANE_PYTHON_OUTPUT_DIR")
            source = os.path.realpath(descriptor["dataPath"])
            if not output_dir or not _inside(source, os.path.realpath(output_dir)):
                raise PermissionError("Python input file is outside its native job directory")
            shutil.copyfile(source, mount)
        elif descriptor.get("localPath"):
            source = descriptor["localPath"]
            if os.path.exists(source):
                _link_or_copy(source, mount)
            else:
                _empty_file(mount)
        else:
            data = base64.b64decode(descriptor.get("dataBase64") or "", validate=True)
            with open(mount, "wb") as handle:
                handle.write(data)
        table[file_id] = {"path": mount, "name": source_name,
                          "mime_type": descriptor.get("mimeType") or "application/octet-stream"}
    return table


def _verify_jexpy():
    module = sys.modules.get("jexpy")
    if module is not None and hasattr(module, "__path__"):
        return
    if module is not None:
        del sys.modules["jexpy"]
    try:
        import jexpy  # noqa: F401
    except ModuleNotFoundError as exc:
        if exc.name == "jexpy":
            return
        raise RuntimeError(f"jexpy failed to import a required dependency: {exc}") from exc
    except ImportError as exc:
        raise RuntimeError(f"jexpy is installed but failed to import: {exc}") from exc


def _runtime_limit():
    try:
        return float(os.environ.get("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS") or 870)
    except ValueError:
        return 870.0


def _read(path):
    with open(path, "rb") as handle:
        return handle.read()


def run_python_job(payload, *, binary_drawing_output=False):
    """Run one job payload; returns {events, result}. Never raises for the job's own failure."""
    import base64
    import hashlib
    import math
    import shutil
    import signal
    import traceback

    events = []

    def emit(event):
        _emit(events, event)

    limit = _runtime_limit()
    started = time.monotonic()
    from runtime_timing import PhaseTimings

    timings = PhaseTimings()
    timings.begin("prepareInputs")
    workspace = tempfile.mkdtemp(prefix="plotvane-python-")
    previous_cwd = os.getcwd()
    os.environ["HOME"] = workspace
    os.environ["USERPROFILE"] = workspace
    saved_streams = (sys.stdout, sys.stderr)
    cleanups = []
    has_alarm = hasattr(signal, "SIGALRM")
    _dev(f"run_python_job started | operation={payload.get('operation') or 'execute'} | "
         f"modelOutputKind={payload.get('modelOutputKind') or 'parametric'} | jobId={payload.get('jobId') or 'N/A'}")
    try:
        try:
            if has_alarm:
                def on_alarm(signum, frame):
                    raise _JobTimeout(_TIMEOUT_TEXT)

                signal.signal(signal.SIGALRM, on_alarm)
                signal.alarm(max(1, int(math.ceil(limit))))
            os.chdir(workspace)
            for name in ("PYVISTA_OFF_SCREEN", "ALLOW_PLOTTING", "PYBAMM_DISABLE_TELEMETRY"):
                os.environ[name] = "true"
            files = _mount_external_files(workspace, payload.get("externalFiles") or [])
            kind = payload.get("modelOutputKind") or "parametric"
            default_output = os.path.join(workspace, f"plotvane-python-output.{kind}")
            is_export = payload.get("operation") == "exportFile"
            export_spec = payload.get("export") or {}
            export_target = None
            if is_export:
                export_target = _sandbox_path(export_spec.get("outputPath") or default_output, workspace)
                os.makedirs(os.path.dirname(export_target), exist_ok=True)

            if payload.get("snapshotSqlMutation"):
                drawing = (payload.get("drawingFiles") or [None])[0]
            else:
                drawing = payload.get("drawingFile")
            local = drawing.get("localPath") if isinstance(drawing, dict) else None
            active_bytes = _read(local) if local and os.path.isfile(local) else b""
            patch_flag = payload.get("emitDrawingPatch") is True
            base_hash = payload.get("drawingBaseHash") or (
                hashlib.sha256(active_bytes).hexdigest() if active_bytes else None)
            state, protected = {}, set()
            if active_bytes:
                import jexpy

                from drawing_inputs import embedded_drawing_inputs
                from drawing_update_input import assert_element_versions
                from issue_policy import issue_ids_of_file

                source = local
                if active_bytes[:2] == b"\x1f\x8b":
                    import gzip

                    source = os.path.join(workspace, "drawing-input.sqlite")
                    with open(source, "wb") as handle:
                        handle.write(gzip.decompress(active_bytes))
                state = jexpy.parse_jex(source)
                assert_element_versions(state, payload.get("expectedElementVersions"))
                protected = issue_ids_of_file(source)
                inputs = embedded_drawing_inputs(source, state, workspace, files)
                files.update(_mount_external_files(workspace, inputs))

            timings.begin("initialize")
            import lazy_fonts
            import plotvane_shims as shims
            from mermaid_render import get_svg_from_mermaid
            from model_modules import drawing_model_modules
            from model_output import ModelOutputCollector

            if is_export:
                output_path = export_target
            else:
                output_path = default_output if kind in ("ifc", "dxf") else ""
            job_globals = {}
            collector = ModelOutputCollector(payload, files, workspace, MAX_MODEL_FILE_BYTES, MAX_PREVIEW_BYTES)
            drawing_job = DrawingJob(update_mode(payload), active_bytes or None, files, job_globals, state)

            def get_drawing():
                if not active_bytes:
                    raise RuntimeError("No active drawing bytes are available in this Python job.")
                return bytes(active_bytes)

            def resolve_external_file(file_id):
                entry = files.get(str(file_id))
                if entry is None:
                    raise KeyError(file_id)
                return entry["path"]

            def get_external_files(*file_ids):
                out = {}
                for file_id in file_ids:
                    entry = files.get(str(file_id))
                    if entry is None:
                        available = ", ".join(sorted(files)) or "none"
                        raise KeyError(f"External file '{file_id}' is not available in this Python job. "
                                       f"Available IDs: {available}")
                    out[str(file_id)] = _read(entry["path"])
                return out

            def show(*objects, **options):
                if shims.plotvane_is_model_dependency_call():
                    return None
                if job_globals.get("PLOTVANE_MODEL_OUTPUT_KIND") == "ifc":
                    job_globals["__plotvane_ifc_show_candidates__"] = shims.plotvane_flatten_candidates(*objects)
                    return None
                text = shims.plotvane_tessellate_to_buffer_json(*objects, **options)
                size = len(text.encode("utf-8"))
                if size > MAX_PREVIEW_BYTES:
                    emit(_event("stderr", content=f"Preview omitted ({size} bytes exceeds the remote "
                                                  f"sandbox {MAX_PREVIEW_BYTES} byte limit)."))
                    return None
                emit(_event("preview", content=text))
                return None

            job_globals.update({
                "__name__": "__main__", "__builtins__": builtins, "external_files": files,
                "drawing_files": payload.get("drawingFiles", []),
                "PLOTVANE_MODEL_OUTPUT_PATH": output_path, "PLOTVANE_MODEL_OUTPUT_KIND": kind,
                "resolve_external_file": resolve_external_file, "get_external_files": get_external_files,
                "get_drawing": get_drawing, "update_drawing": drawing_job.update_drawing,
                "__plotvane_ifc_show_candidates__": [], "emit_output": collector.emit_output,
                "get_svg_from_mermaid": get_svg_from_mermaid, "show": show})
            for name in ("resolve_external_file", "emit_output", "get_svg_from_mermaid",
                         "get_external_files", "get_drawing", "update_drawing", "show"):
                setattr(builtins, name, job_globals[name])
            if output_path:
                os.environ["PLOTVANE_MODEL_OUTPUT_PATH"] = output_path

            try:
                _install_sandbox_guards()
            except _JobTimeout:
                raise
            except Exception as exc:
                emit(_event("stderr", content=f"Warning: sandbox guard installation failed: {exc}"))
            _verify_jexpy()
            shims.plotvane_install_optional_shims()
            cleanups.append(lazy_fonts.install_lazy_fonts(files, shims.plotvane_install_fonts, shims.FontEnum))

            def mapper(path):
                return _sandbox_path(path, workspace)

            shims.plotvane_install_ifc_output_capture(output_path, mapper)
            shims.plotvane_install_dxf_output_capture(output_path, mapper)
            shims.plotvane_install_ocp_vscode_shim(show, job_globals)
            derived = drawing_model_modules(state.get("elements") or [])
            given = payload.get("modelModules")
            shims.plotvane_install_model_modules(given if given is not None else derived, job_globals)
            _install_sensitive_path_guards()

            timings.begin("execute")
            code = compile(payload["code"], "<plotvane-python-job>", "exec")
            sys.stdout = _BoundedStream("stdout", emit)
            sys.stderr = _BoundedStream("stderr", emit)
            try:
                exec(code, job_globals)
            finally:
                sys.stdout, sys.stderr = saved_streams

            timings.begin("collectOutput")
            if drawing_job.was_updated and not patch_flag:
                from issue_policy import assert_issues_preserved

                assert_issues_preserved(protected, drawing_job.updated)
            if "modelModules" not in payload:
                imported = set(shims.plotvane_imported_model_ids())
                payload["modelModules"] = sorted((d for d in derived if d["elementId"] in imported),
                                                 key=lambda d: d["moduleName"])
            if payload.get("modelElementId"):
                owners = {str(payload["modelElementId"])} | {
                    str(d.get("elementId")) for d in payload.get("modelModules") or []}
                wanted = set()
                for element in state.get("elements") or []:
                    if str(element.get("id")) in owners:
                        wanted.update(str(i) for i in (element.get("file_ids") or element.get("fileIds") or []))
                collector.files = {k: v for k, v in files.items()
                                   if k in wanted and not k.startswith(_SKIPPED_INPUT_PREFIXES)}
            if time.monotonic() - started > limit:
                raise TimeoutError(_TIMEOUT_TEXT)

            file_export = None
            if is_export:
                requested = export_target
                alternate = job_globals.get("PLOTVANE_MODEL_OUTPUT_PATH") or default_output
                if os.path.isabs(alternate):
                    alternate = _sandbox_path(alternate, workspace)
                if not os.path.exists(requested) and os.path.exists(alternate):
                    requested = alternate
                if kind in ("ifc", "dxf") and not os.path.exists(requested):
                    shims.plotvane_collect_model_file(job_globals, kind, requested, 0, _now)
                export_ref = payload.get("fileExportRef") or {}
                target = export_ref.get("localPath")
                export_limit = MAX_STREAMED_EXPORT_BYTES if target else MAX_MODEL_FILE_BYTES
                size = os.path.getsize(requested)
                if size > export_limit:
                    raise RuntimeError("Exported file exceeds the remote sandbox limit.")
                filename = os.path.basename(requested)
                if target:
                    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
                    shutil.copyfile(requested, target)
                    file_export = {"success": True, "filename": filename, "sizeBytes": size, "localPath": target}
                else:
                    file_export = {"success": True, "dataBase64": base64.b64encode(_read(requested)).decode("ascii"),
                                   "filename": filename, "sizeBytes": size}
            else:
                if collector.declaration is None:
                    if kind == "ifc":
                        preview = shims.plotvane_collect_ifc_preview(job_globals, default_output, MAX_PREVIEW_BYTES)
                        if preview is None:
                            emit(_event("stderr", content="IFC preview omitted (exceeds the remote sandbox "
                                                          f"{MAX_PREVIEW_BYTES} byte limit)."))
                        else:
                            emit(_event("preview", content=preview))
                    elif kind == "dxf":
                        emit(shims.plotvane_collect_model_file(job_globals, "dxf", default_output,
                                                               MAX_MODEL_FILE_BYTES, _now))
                artifact = collector.collect(events, job_globals, default_output, kind, _now())
                if artifact is not None:
                    emit(artifact)

            result = {"success": True, "duration": int((time.monotonic() - started) * 1000),
                      "timingsMs": timings.finish(),
                      "output": [e for e in events if e.get("type") in
                                 ("stdout", "stderr", "error", "modelFile", "preview", "artifact")]}
            if drawing_job.was_updated:
                if base_hash:
                    result["drawingBaseHash"] = base_hash
                if patch_flag and drawing_job.patch_fields is not None:
                    result["drawingPatchFields"] = sorted(drawing_job.patch_fields)
                result["drawingReadModelIds"] = sorted(
                    str(d.get("elementId")) for d in payload.get("modelModules") or [] if isinstance(d, dict))
                if binary_drawing_output:
                    result["updatedDrawingBytes"] = bytes(drawing_job.updated)
                else:
                    result["updatedDrawingBase64"] = base64.b64encode(drawing_job.updated).decode("ascii")
            if file_export is not None:
                result["fileExport"] = file_export
            _dev(f"job succeeded | duration={result['duration']}ms | output_events={len(result['output'])} | "
                 f"preview_events={sum(1 for e in events if e.get('type') == 'preview')} | "
                 f"updated_drawing={drawing_job.was_updated}")
        except BaseException as exc:  # the job's own failure: answered, never raised
            sys.stdout, sys.stderr = saved_streams
            if has_alarm:
                signal.alarm(0)
            text = str(exc)
            emit(_event("error", content=text))
            emit(_event("stderr", content="".join(traceback.format_exception(type(exc), exc, exc.__traceback__))))
            if isinstance(exc, NameError):
                import re

                found = re.search(r"name '([^']+)' is not defined", text)
                emit(_event("stderr", content=_NAME_HINT.format(found.group(1) if found else getattr(exc, "name", ""))))
            duration = int((time.monotonic() - started) * 1000)
            result = {"success": False, "duration": duration, "timingsMs": timings.finish(),
                      "output": [e for e in events if e.get("type") in
                                 ("stdout", "stderr", "error", "modelFile", "preview")],
                      "error": text}
            _dev(f"job FAILED | duration={duration}ms | error={text}")
    finally:
        sys.stdout, sys.stderr = saved_streams
        for cleanup in cleanups:
            try:
                cleanup()
            except Exception:
                pass
        if has_alarm:
            signal.alarm(0)
        try:
            os.chdir(previous_cwd)
        except OSError:
            pass
        remove_tree(workspace)
    return {"events": events, "result": result}
