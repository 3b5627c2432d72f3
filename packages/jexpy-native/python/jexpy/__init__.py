"""Python access to Plotvane drawing documents (.jex).

`parse_jex` gives the worker's snake_case view of a document; `serialize_jex` takes records
in snake or camel case. Everything else is jexpy_native's, unchanged.

The modules behind `serialize_jex` and `StateBuilder` load when those names are first used:
a job that only reads its drawing never pays for them.
"""

from jexpy_native import *  # noqa: F401,F403
from jexpy_native import __all__ as _native_all

import jexpy_native as _native

__all__ = [*_native_all, "StateBuilder"]  # noqa: F405 (StateBuilder loads on first use)

del serialize_jex  # noqa: F821  (jexpy_native's: the wrapper below takes the name)

_LAZY = {"serialize_jex": "jexpy.serialize", "StateBuilder": "jexpy.state_builder"}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def parse_jex(path):
    """The document at `path` (plain or gzip) with snake_case parts and record fields."""
    from jexpy import _names

    return _names.rename_document(_native.parse_jex(path), _names.to_snake)


def parse_jex_exchange(path):
    """The document in jexpy_native's camelCase exchange form."""
    return _native.parse_jex(path)
