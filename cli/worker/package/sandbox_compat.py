"""Library guards of the job sandbox and the package's one tree removal.

requests sends and process-based multiprocessing are refused; thread pools keep working.
A library that is not installed skips only its own patch.
"""

import os
import shutil


def guarded_library_modules(blocked):
    try:
        import requests.sessions
    except ImportError:
        pass
    else:
        requests.sessions.Session.send = blocked

    import multiprocessing
    import multiprocessing.connection
    import multiprocessing.pool
    import multiprocessing.process

    multiprocessing.process.BaseProcess.start = blocked

    class _BlockedProcess(multiprocessing.Process):
        def start(self):
            blocked()

    multiprocessing.Process = _BlockedProcess
    multiprocessing.Pool = blocked
    multiprocessing.Manager = blocked
    multiprocessing.connection.Client = blocked
    multiprocessing.connection.Listener = blocked

    pool_class = multiprocessing.pool.Pool
    original_init = pool_class.__init__

    def _pool_init(self, *args, **kwargs):
        # ThreadPool runs its workers as threads (multiprocessing.dummy); only it may start.
        if not isinstance(self, multiprocessing.pool.ThreadPool):
            blocked()
        original_init(self, *args, **kwargs)

    pool_class.__init__ = _pool_init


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
    shutil.rmtree(path, ignore_errors=True)
