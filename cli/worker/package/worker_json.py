"""The JSON of the worker's protocol (its payload in, its response out) without importing
the json package, which compiles its regular expressions as it loads: the C scanner and
encoder that json itself uses, set up as json.loads and json.dumps(separators=(",", ":"))
set them up. Whatever they do not take (malformed text, a value json cannot write) goes to
json itself, which answers as it always does."""

import _json

_WHITE = " \t\n\r"


class _Decoding:
    """The settings json.loads gives its scanner."""

    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    parse_constant = {"-Infinity": float("-inf"), "Infinity": float("inf"), "NaN": float("nan")}.__getitem__


_scan = _json.make_scanner(_Decoding())


class _Unwritable(Exception):
    pass


def _unwritable(value):
    raise _Unwritable


def loads(text):
    """json.loads(text) for a str."""
    try:
        value, end = _scan(text, len(text) - len(text.lstrip(_WHITE)))
        if not text[end:].strip(_WHITE):
            return value
    except Exception:
        pass
    import json

    return json.loads(text)


def dumps(value):
    """json.dumps(value, separators=(",", ":"))."""
    try:
        if isinstance(value, str):
            return _json.encode_basestring_ascii(value)
        encode = _json.make_encoder({}, _unwritable, _json.encode_basestring_ascii, None, ":", ",",
                                    False, False, True)
        return "".join(encode(value, 0))
    except Exception:
        pass
    import json

    return json.dumps(value, separators=(",", ":"))
