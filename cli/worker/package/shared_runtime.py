"""Job runtime of the worker: sandbox guards, drawing updates and job execution."""

import builtins
import importlib
import os
import sys
import tempfile
import threading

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
