"""Deferred font registration: fonts are scanned only once CAD code or font names are used."""

import builtins
import sys

_TRIGGERS = ("build123d", "OCP")


class _LoaderWrapper:
    def __init__(self, inner, name, on_loaded):
        self._inner = inner
        self._name = name
        self._on_loaded = on_loaded

    def create_module(self, spec):
        create = getattr(self._inner, "create_module", None)
        return create(spec) if create else None

    def exec_module(self, module):
        self._inner.exec_module(module)
        self._on_loaded(self._name)

    def __getattr__(self, name):
        return getattr(self._inner, name)


# A plain finder: the import system needs only find_spec (importlib.abc is slow to import).
class _FontFinder:
    def __init__(self, on_loaded):
        self._on_loaded = on_loaded

    def find_spec(self, name, path=None, target=None):
        if name not in _TRIGGERS:
            return None
        for finder in sys.meta_path:
            if finder is self or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(name, path, target)
            if spec is not None:
                if spec.loader is not None and hasattr(spec.loader, "exec_module"):
                    spec.loader = _LoaderWrapper(spec.loader, name, self._on_loaded)
                return spec
        return None


def _half_imported(name):
    module = sys.modules.get(name)
    spec = getattr(module, "__spec__", None)
    return module is not None and bool(getattr(spec, "_initializing", False))


class _FontsProxy:
    """Stands in for FONTS until the fonts are registered."""

    def __init__(self, initialise):
        object.__setattr__(self, "_initialise", initialise)

    def _real(self):
        self._initialise()
        return builtins.FONTS if builtins.FONTS is not self else ()

    def __iter__(self):
        return iter(self._real())

    def __len__(self):
        return len(self._real())

    def __getitem__(self, key):
        return self._real()[key]

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._real(), name)

    def __repr__(self):
        return repr(self._real())

    __str__ = __repr__


def install_lazy_fonts(files, install, font_enum):
    """Publish resolve_font, FontEnum and FONTS now; register fonts on first use. Returns the
    clean-up that removes the import hook."""
    state = {"done": False, "running": False}

    def remove_finder():
        if finder in sys.meta_path:
            sys.meta_path.remove(finder)

    def initialise(trigger=None):
        if state["done"] or state["running"]:
            return
        # OCP is imported while build123d is only half defined: wait for build123d itself.
        if trigger != "build123d" and _half_imported("build123d"):
            return
        state["running"] = True
        try:
            install(files)
            state["done"] = True
            remove_finder()
        finally:
            state["running"] = False

    def resolve_font(family="Arial"):
        initialise()
        return builtins.resolve_font(family) if builtins.resolve_font is not resolve_font \
            else _raise_unmounted(family)

    finder = _FontFinder(initialise)
    builtins.resolve_font = resolve_font
    builtins.FontEnum = font_enum
    builtins.FONTS = _FontsProxy(initialise)
    sys.meta_path.insert(0, finder)
    if any(name in sys.modules for name in _TRIGGERS):
        initialise("build123d" if "build123d" in sys.modules else "OCP")
    return remove_finder


def _raise_unmounted(family):
    raise ValueError(f"Font '{family}' is not mounted. Available fonts: none")
