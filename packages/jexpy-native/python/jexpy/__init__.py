"""Python access to Plotvane drawing documents (.jex).

`parse_jex` gives the worker's snake_case view of a document; `serialize_jex` takes records
in snake or camel case. Everything else is jexpy_native's, unchanged.
"""

from jexpy_native import *  # noqa: F401,F403
from jexpy_native import __all__ as _native_all

import jexpy_native as _native

from jexpy import _names
from jexpy.serialize import serialize_jex
from jexpy.state_builder import StateBuilder

__all__ = [*_native_all, "StateBuilder"]


def parse_jex(path):
    """The document at `path` (plain or gzip) with snake_case parts and record fields."""
    return _names.rename_document(_native.parse_jex(path), _names.to_snake)


def parse_jex_exchange(path):
    """The document in jexpy_native's camelCase exchange form."""
    return _native.parse_jex(path)
