"""Import shims for libraries with optional dependencies: PyNite under its older name, an
empty questionary and an IPython stub so that build123d imports without IPython.

The IPython stub exists once, as the source text `IPYTHON_STUB_SNIPPET` that generated
preludes embed; `plotvane_install_ipython_stub` runs that text.
"""

import importlib
import sys
import types

if __package__:  # the copy beside jexpy (jexpy.tessellate)
    from .shim_ocp import run_source
else:
    from shim_ocp import run_source

IPYTHON_STUB_SNIPPET = '''\
if "IPython" not in sys.modules:
    class RepresentationPrinter:
        def __init__(self, output=None, verbose=False, max_width=79, newline="\\n", *args, **kwargs):
            self.output = output
            self.verbose = verbose
            self.max_width = max_width
            self.newline = newline
            self.indentation = 0
            self.buffer = []

        def text(self, obj):
            self.buffer.append(str(obj))

        def breakable(self, sep=" "):
            self.buffer.append(sep)

        def begin_group(self, indent=0, open=""):
            self.indentation += indent
            if open:
                self.buffer.append(open)

        def end_group(self, dedent=0, close=""):
            self.indentation -= dedent
            if close:
                self.buffer.append(close)

        def flush(self):
            pass

        def getvalue(self):
            return "".join(self.buffer)

    _ipython = types.ModuleType("IPython")
    _ipython.version_info = (0, 0, 0)
    _ipython.__path__ = []
    _ipython.get_ipython = lambda: None
    _ipython_lib = types.ModuleType("IPython.lib")
    _ipython_lib.__path__ = []
    _ipython_pretty = types.ModuleType("IPython.lib.pretty")
    _ipython_pretty.pretty = repr
    _ipython_pretty.RepresentationPrinter = RepresentationPrinter
    _ipython.lib = _ipython_lib
    _ipython_lib.pretty = _ipython_pretty
    _ensure_module("IPython", _ipython)
    _ensure_module("IPython.lib", _ipython_lib)
    _ensure_module("IPython.lib.pretty", _ipython_pretty)
'''


def _register_module(name, module):
    sys.modules[name] = module


def plotvane_install_ipython_stub():
    scope = {"__name__": __name__, "sys": sys, "types": types, "_ensure_module": _register_module}
    run_source(IPYTHON_STUB_SNIPPET, "IPYTHON_STUB_SNIPPET", scope)


def _found(name):
    """Whether the top-level module `name`, not loaded, can be found, as
    importlib.util.find_spec tells, without importing importlib.util (slow to import): the
    import system's own search, which find_spec runs."""
    search = getattr(getattr(importlib, "_bootstrap", None), "_find_spec", None)
    if search is None:
        from importlib.util import find_spec

        return find_spec(name) is not None
    return search(name, None) is not None


def plotvane_install_optional_shims():
    """Module names that libraries look for under older or optional spellings."""
    if "PyNite" not in sys.modules and not _found("PyNite"):
        alias = types.ModuleType("PyNite")

        def _from_current(name):
            import Pynite
            return getattr(Pynite, name)

        alias.__getattr__ = _from_current
        sys.modules["PyNite"] = alias
    if "questionary" not in sys.modules:
        sys.modules["questionary"] = types.ModuleType("questionary")
    plotvane_install_ipython_stub()
