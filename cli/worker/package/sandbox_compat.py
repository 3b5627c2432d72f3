"""Library guards of the job sandbox and the package's one tree removal.

requests sends and process-based multiprocessing are refused; thread pools keep working.
A library that is not installed skips only its own patch. Modules that are slow to import
and that most jobs never use (requests, ftplib, multiprocessing) are patched when they are
imported.
"""

import importlib
import os
import sys


def find_spec(name):
    """importlib.util.find_spec(name) of a top-level module name, without importing
    importlib.util for a module not loaded yet (it is slow to import, with contextlib,
    functools and collections): the import system's own search, which find_spec runs."""
    search = getattr(getattr(importlib, "_bootstrap", None), "_find_spec", None)
    if name in sys.modules or search is None:
        from importlib.util import find_spec as public_find_spec

        return public_find_spec(name)
    return search(name, None)


def _block_requests_sends(sessions, blocked):
    sessions.Session.send = blocked


class _PatchOnImport:
    """Runs `patch(module)` right after the module `name` is executed by its own loader."""

    def __init__(self, name, patch):
        self.name = name
        self.patch = patch

    def find_spec(self, fullname, path=None, target=None):
        if fullname != self.name:
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(fullname, path, target)
            if spec is None:
                continue
            loader = spec.loader
            real_exec = getattr(loader, "exec_module", None)
            if real_exec is None:
                return spec
            patch = self.patch

            class _Patching:
                def create_module(self, spec):
                    return loader.create_module(spec)

                def exec_module(self, module):
                    real_exec(module)
                    patch(module)

                def __getattr__(self, name):  # get_source, is_package and the like
                    return getattr(loader, name)

            spec.loader = _Patching()
            return spec
        return None


def patch_on_import(name, patch):
    """`patch(module)` now when the module is loaded, else as soon as it is imported."""
    module = sys.modules.get(name)
    if module is not None:
        patch(module)
    else:
        sys.meta_path.insert(0, _PatchOnImport(name, patch))


def _block_processes(process, blocked):
    process.BaseProcess.start = blocked


def _block_package(multiprocessing, blocked):
    class _BlockedProcess(multiprocessing.Process):
        def start(self):
            blocked()

    multiprocessing.Process = _BlockedProcess
    multiprocessing.Pool = blocked
    multiprocessing.Manager = blocked


def _block_connections(connection, blocked):
    connection.Client = blocked
    connection.Listener = blocked


def _block_process_pools(pool, blocked):
    original_init = pool.Pool.__init__

    def _pool_init(self, *args, **kwargs):
        # ThreadPool runs its workers as threads (multiprocessing.dummy); only it may start.
        if not isinstance(self, pool.ThreadPool):
            blocked()
        original_init(self, *args, **kwargs)

    pool.Pool.__init__ = _pool_init


def guarded_library_modules(blocked):
    patch_on_import("requests.sessions", lambda module: _block_requests_sends(module, blocked))
    # multiprocessing is slow to import and most jobs never use it: each part is patched
    # when it is loaded (the package loads multiprocessing.process before it finishes).
    patch_on_import("multiprocessing.process", lambda module: _block_processes(module, blocked))
    patch_on_import("multiprocessing", lambda module: _block_package(module, blocked))
    patch_on_import("multiprocessing.connection", lambda module: _block_connections(module, blocked))
    patch_on_import("multiprocessing.pool", lambda module: _block_process_pools(module, blocked))


def _remove_empty_folders(path):
    """Removes `path` when it holds nothing but empty folders; False (having removed some of
    them, perhaps) when it holds anything else."""
    try:
        with os.scandir(path) as entries:
            for entry in entries:
                if not entry.is_dir(follow_symlinks=False):
                    return False
                os.rmdir(entry.path)
        os.rmdir(path)
    except OSError:
        return False
    return True


def remove_tree(path):
    """Remove a file, link or folder tree; errors are ignored (clean-up on every path)."""
    if not path:
        return
    try:
        if os.path.islink(path) or not os.path.isdir(path):
            os.unlink(path)
            return
    except FileNotFoundError:
        return
    except OSError:
        pass
    # A job's workspace often ends as empty folders: removed without shutil, slow to import.
    if _remove_empty_folders(path):
        return
    import shutil

    shutil.rmtree(path, ignore_errors=True)
