"""CAD tessellation helpers; `jexpy.tessellate.shims` is the worker's shim module, copied
beside the package when it is built or installed."""

import os
import sys


def _search_path():
    # A package by its search path: every jexpy/tessellate folder on sys.path with the copy.
    found = []
    for entry in sys.path:
        folder = os.path.join(entry or os.curdir, "jexpy", "tessellate")
        if os.path.isfile(os.path.join(folder, "shims.py")) and folder not in found:
            found.append(folder)
    return found


__path__ = _search_path()
