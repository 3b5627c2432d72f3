"""Key names of the document view: snake_case for the worker scripts, camelCase for the
exchange form of jexpy_native.

One table says where record fields are renamed; the same table drives both directions.
Everything else nested inside a record (styles, points, viewer state, locators, the
dictionary, custom data) keeps its keys, and maps keyed by ids keep their ids.
"""

import re
from collections.abc import Mapping

LIST, RECORD, MAP = "list", "record", "map"

# Top-level part (camelCase) -> (shape, sub-parts holding records in their turn).
PARTS = {
    "elements": (LIST, {}),
    "blocks": (LIST, {}),
    "blockInstances": (LIST, {}),
    "blockCollections": (LIST, {}),
    "groups": (LIST, {}),
    "regions": (LIST, {}),
    "layers": (LIST, {}),
    "issues": (LIST, {"messages": (LIST, {})}),
    "charter": (RECORD, {"requirements": (LIST, {}), "constraints": (LIST, {}),
                         "decisions": (LIST, {}), "stakeholders": (LIST, {})}),
    "localState": (RECORD, {}),
    "globalState": (RECORD, {}),
    "files": (MAP, {"revisions": (MAP, {})}),
}

_UPPER = re.compile(r"(?<=[a-z0-9])([A-Z])")
_UNDERSCORE = re.compile(r"_([a-z0-9])")


# A document has some hundred distinct keys but hundreds of thousands of records: each key
# is renamed once per process. Only text keys are kept (1 and True must not share an entry),
# and the caches stop growing at a bound, so odd inputs cannot grow them.
_CACHE_BOUND = 4096
_SNAKE = {}
_CAMEL = {}


def to_snake(key):
    if type(key) is str:
        found = _SNAKE.get(key)
        if found is not None:
            return found
    elif not isinstance(key, str):
        return key
    found = _UPPER.sub(lambda m: "_" + m.group(1).lower(), key)
    if len(_SNAKE) < _CACHE_BOUND and type(key) is str:
        _SNAKE[key] = found
    return found


def to_camel(key):
    if type(key) is str:
        found = _CAMEL.get(key)
        if found is not None:
            return found
    elif not isinstance(key, str):
        return key
    found = _UNDERSCORE.sub(lambda m: m.group(1).upper(), key)
    if len(_CAMEL) < _CACHE_BOUND and type(key) is str:
        _CAMEL[key] = found
    return found


SNAKE_PARTS = {to_snake(k): k for k in PARTS}


def _as_mapping(value):
    if type(value) is dict or isinstance(value, Mapping):
        return value
    import dataclasses  # only records given as package objects need it

    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {f.name: getattr(value, f.name) for f in dataclasses.fields(value)}
    return None


def _rename_record(record, subs, rename):
    mapping = _as_mapping(record)
    if mapping is None:
        return record  # left to jexpy_native, which names the bad type
    if not subs:  # most records: nothing nested to rename
        return {rename(key): value for key, value in mapping.items()}
    out = {}
    for key, value in mapping.items():
        camel = to_camel(key)
        if camel in subs:
            value = _rename_part(value, subs[camel], rename)
        out[rename(key)] = value
    return out


def _rename_part(value, spec, rename):
    shape, subs = spec
    if value is None:
        return None
    if shape == RECORD:
        return _rename_record(value, subs, rename)
    if shape == MAP:
        mapping = _as_mapping(value)
        if mapping is None:
            return value
        return {k: _rename_record(v, subs, rename) for k, v in mapping.items()}
    if isinstance(value, (list, tuple)):
        return [_rename_record(v, subs, rename) for v in value]
    return value


def rename_document(doc, rename):
    """The document with its parts and record fields renamed by `rename` (to_snake or
    to_camel)."""
    out = {}
    for key, value in doc.items():
        camel = to_camel(key)
        if camel in PARTS:
            value = _rename_part(value, PARTS[camel], rename)
        out[rename(key)] = value
    return out


def rename_records(part, records, rename):
    """One part's value (camelCase part name) renamed by `rename`."""
    return _rename_part(records, PARTS[part], rename)
