"""Sandbox guards of a job: in-process patches installed before the job's code runs. They
keep well-behaved code away from the network, programs and host files; the boundary is the
child process the caller starts."""

import builtins
import importlib
import os
import sys
from _thread import _local  # threading.local, without importing threading

import sandbox_compat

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
_checking = _local()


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


def _block_ftp(ftplib):
    ftplib.FTP.connect = _blocked
    ftplib.FTP_TLS.connect = _blocked


def _block_sockets(socket):
    socket.create_connection = _blocked
    socket.getaddrinfo = _blocked
    for method in ("connect", "connect_ex", "send", "sendall"):
        setattr(socket.socket, method, _socket_blocked)


def _install_network_guards():
    sandbox_compat.patch_on_import("ftplib", _block_ftp)
    # socket takes milliseconds to import: patched when the job or a library loads it.
    sandbox_compat.patch_on_import("socket", _block_sockets)


def install_sandbox_guards():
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


def is_sensitive_system_path(path):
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
        if target is None or is_sensitive_system_path(target):
            raise PermissionError(_SENSITIVE_TEXT)
    elif is_sensitive_system_path(path):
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
        if args and is_sensitive_system_path(args[0]):
            raise PermissionError(_SENSITIVE_TEXT)


def install_sensitive_path_guards():
    os.open = _guarded_os_open
    os.readlink = _guarded_readlink
    sys.addaudithook(_sensitive_audit_hook)
