"""Job runtime of the worker: `run_python_job` runs one job through its steps, and the
sandbox guards it installs before the code runs.

The steps live beside it: the workspace (job_workspace), the inputs and the active drawing
(job_inputs), initialising and executing the code (job_execution), drawing updates
(drawing_job) and collecting the output (job_outputs); events and diagnostics are in
job_events. The names callers import from here stay importable from here.
"""

import builtins
import importlib
import os
import sys
import tempfile
import threading
import time

from drawing_job import DrawingJob, update_mode  # noqa: F401  (callers import them from here)
from job_events import _TIMEOUT_TEXT, IS_DEV, _dev, _emit, _event  # noqa: F401  (IS_DEV too)
from job_workspace import _safe_name, _sandbox_path  # noqa: F401  (callers import them from here)
from sandbox_compat import remove_tree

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


def _block_ftp(ftplib):
    ftplib.FTP.connect = _blocked
    ftplib.FTP_TLS.connect = _blocked


def _block_sockets(socket):
    socket.create_connection = _blocked
    socket.getaddrinfo = _blocked
    for method in ("connect", "connect_ex", "send", "sendall"):
        setattr(socket.socket, method, _socket_blocked)


def _install_network_guards():
    from sandbox_compat import patch_on_import

    patch_on_import("ftplib", _block_ftp)
    # socket takes milliseconds to import: patched when the job or a library loads it.
    patch_on_import("socket", _block_sockets)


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
# Job execution

_NAME_HINT = ("[sandbox] NameError: '{}' is not defined. Available builtins: emit_output, "
              "get_svg_from_mermaid, show, get_drawing, update_drawing, get_external_files, "
              "resolve_external_file")


class _JobTimeout(TimeoutError):
    """The job's alarm: never taken for a failed guard installation."""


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


def run_python_job(payload, *, binary_drawing_output=False):
    """Run one job payload; returns {events, result}. Never raises for the job's own failure."""
    import math
    import signal

    from job_execution import execute_job, initialize_job
    from job_inputs import prepare_inputs
    from job_outputs import FAILED_OUTPUT_EVENT_TYPES, collect_output
    from runtime_timing import PhaseTimings

    events = []

    def emit(event):
        _emit(events, event)

    limit = _runtime_limit()
    started = time.monotonic()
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
            inputs = prepare_inputs(payload, workspace)

            timings.begin("initialize")
            job = initialize_job(payload, inputs, emit, cleanups)

            timings.begin("execute")
            execute_job(payload, job.job_globals, emit, saved_streams)

            timings.begin("collectOutput")
            result = collect_output(payload, inputs, job, events, emit, started, limit, timings,
                                    binary_drawing_output)
            _dev(f"job succeeded | duration={result['duration']}ms | output_events={len(result['output'])} | "
                 f"preview_events={sum(1 for e in events if e.get('type') == 'preview')} | "
                 f"updated_drawing={job.drawing_job.was_updated}")
        except BaseException as exc:  # the job's own failure: answered, never raised
            import traceback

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
                      "output": [e for e in events if e.get("type") in FAILED_OUTPUT_EVENT_TYPES],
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
