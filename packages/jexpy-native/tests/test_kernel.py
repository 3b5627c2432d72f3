"""The conversion rules every record shares, on synthetic records of the test module."""

import collections.abc
import dataclasses
import datetime
import math

import pytest
from pairs_mapping import PairsMapping


import _jexpy_testing as t


def value(name, obj):
    return t.from_value(name, obj)


def direct(name, obj):
    return t.from_py(name, obj)


def error_text(fn, name, obj):
    with pytest.raises(ValueError) as info:
        fn(name, obj)
    return str(info.value)


class Num:
    """A number type deriving from neither int nor float."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        return float(self.v)

    def __index__(self):
        return int(self.v)


# (probe, input, expected output or exact error text) read from the element value.
VALUE_CASES = [
    ("probe_f64", 3, 3.0),
    ("probe_f64", 1.5, 1.5),
    ("probe_f64", True, "invalid type: boolean `true`, expected f64"),
    ("probe_f64", "1", 'invalid type: string "1", expected f64'),
    ("probe_f32", 0.1, 0.10000000149011612),
    ("probe_f32", 33.3, 33.29999923706055),
    ("probe_f32", 1e300, math.inf),
    ("probe_i32", 2.5, "invalid type: floating point `2.5`, expected i32"),
    ("probe_i32", 3000000000, "invalid value: integer `3000000000`, expected i32"),
    ("probe_i32", -5, -5),
    ("probe_i64", 2**63, "invalid value: integer `9223372036854775808`, expected i64"),
    ("probe_u8", 256, "invalid value: integer `256`, expected u8"),
    ("probe_u32", -1, "invalid value: integer `-1`, expected u32"),
    ("probe_u32", 4294967295, 4294967295),
    ("probe_lenient_i32", 2.9, 2),
    ("probe_lenient_i32", -2.9, -2),
    ("probe_lenient_i32", -0.5, 0),
    ("probe_lenient_i32", 1e20, 2147483647),
    ("probe_lenient_i32", -math.inf, -2147483648),
    ("probe_lenient_i32", math.nan, 0),
    ("probe_lenient_i32", 3000000000, "number too large to fit in target type"),
    ("probe_lenient_i32", -3000000000, "number too small to fit in target type"),
    ("probe_lenient_i32", True,
     "invalid type: boolean `true`, expected integer or float representable as i32"),
    ("probe_lenient_i32", None,
     "invalid type: unit value, expected integer or float representable as i32"),
    ("probe_lenient_i32_list", [1, 2.5], [1, 2]),
    ("probe_lenient_i32_list", 5,
     "invalid type: integer `5`, expected a sequence of integers or floats representable as i32"),
    ("probe_bool", 1, "invalid type: integer `1`, expected a boolean"),
    ("probe_text", None, "invalid type: unit value, expected a string"),
    ("probe_text", "a".encode(), "a"),
    ("probe_text", b"\xff", "invalid value: byte array, expected a string"),
    ("probe_text", 'q"\\\n', 'q"\\\n'),
    ("probe_text", ['x'], "invalid type: sequence, expected a string"),
    ("probe_text", {'x': 1}, "invalid type: map, expected a string"),
    ("probe_opt_text", None, None),
    ("probe_bytes", b"ab", b"ab"),
    ("probe_bytes", "ab", b"ab"),
    ("probe_bytes", [1, 255], b"\x01\xff"),
    ("probe_bytes", [256], "invalid value: integer `256`, expected u8"),
    ("probe_bytes", [1.0], "invalid type: floating point `1.0`, expected u8"),
    ("probe_bytes", 5, "invalid type: integer `5`, expected byte array"),
    ("probe_list_f64", (1, 2.5), [1.0, 2.5]),
    ("probe_list_f64", {3}, [3.0]),
    ("probe_list_f64", 3, "invalid type: integer `3`, expected a sequence"),
    ("probe_code", 11, 11),
    ("probe_code", 9, "invalid value: 9, expected one of: 10, 11, 12"),
    ("probe_code", 1.0, "invalid type: floating point `1.0`, expected i32"),
    ("probe_opt_code", None, None),
    ("probe_array3", [1, 2, 3], (1.0, 2.0, 3.0)),
    ("probe_array3", [1, 2], "invalid length 2, expected an array of length 3"),
    ("probe_array3", [1, 2, 3, 4], "invalid length 4, expected 3 elements in sequence"),
    ("probe_array3", 1, "invalid type: integer `1`, expected an array of length 3"),
]


@pytest.mark.parametrize("probe,given,expected", VALUE_CASES)
def test_fields_read_from_the_element_value(probe, given, expected):
    if isinstance(expected, str) and probe not in ("probe_text", "probe_opt_text"):
        assert error_text(value, probe, {"v": given}) == expected
    elif isinstance(expected, str) and expected.startswith("invalid"):
        assert error_text(value, probe, {"v": given}) == expected
    else:
        assert value(probe, {"v": given}) == {"v": expected}


DIRECT_CASES = [
    ("probe_f64", True, 1.0),
    ("probe_f64", Num(2.5), 2.5),
    ("probe_f64", "1", "TypeError: must be real number, not str"),
    ("probe_f32", 0.1, 0.10000000149011612),
    ("probe_i32", True, 1),
    ("probe_i32", Num(7), 7),
    ("probe_i32", 2.5, "TypeError: 'float' object cannot be interpreted as an integer"),
    ("probe_i32", 2**31, "OverflowError: Python int too large to convert to C long"),
    ("probe_i32", -(2**31) - 1, "OverflowError: Python int too large to convert to C long"),
    ("probe_lenient_i32", 2**64,
     "invalid type: integer `18446744073709551616` as u128, "
     "expected integer or float representable as i32"),
    ("probe_lenient_i32", -(2**63) - 1,
     "invalid type: integer `-9223372036854775809` as i128, "
     "expected integer or float representable as i32"),
    ("probe_lenient_i32", 2**63, "number too large to fit in target type"),
    ("probe_lenient_i32", Num(1), "unsupported type Num"),
    ("probe_bool", 1, True),
    ("probe_bool", "", False),
    ("probe_text", 5, "unexpected type: 'int' object is not an instance of 'str'"),
    ("probe_text", None, "unexpected type: 'None' is not an instance of 'str'"),
    ("probe_bytes", bytearray(b"a"), "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
    ("probe_list_text", "ab", 'invalid type: string "ab", expected a sequence'),
    ("probe_list_f64", frozenset([2]), [2.0]),
    ("probe_list_f64", 5, "unexpected type: 'int' object is not an instance of 'Sequence'"),
    ("probe_code", 13, "invalid value: 13, expected one of: 10, 11, 12"),
    ("probe_array3", [1, 2], "expected sequence of length 3, got 2"),
    ("probe_array3", ["x", 2], "expected sequence of length 3, got 2"),
]


@pytest.mark.parametrize("probe,given,expected", DIRECT_CASES)
def test_fields_read_directly(probe, given, expected):
    if isinstance(expected, str):
        assert error_text(direct, probe, {"v": given}) == expected
    else:
        assert direct(probe, {"v": given}) == {"v": expected}


def test_lone_surrogate_fails_with_the_encoding_error():
    text = error_text(direct, "probe_text", {"v": "\ud800"})
    assert text.startswith("UnicodeEncodeError: 'utf-8' codec can't encode character")


@pytest.mark.parametrize("given,expected", [
    (3.0, "3.0"), (1e20, "100000000000000000000.0"), (1e300, "1" + "0" * 300 + ".0"),
    (5e-324, "0." + "0" * 323 + "5"), (-0.0, "-0.0"), (0.1, "0.1"), (123.456, "123.456"),
    (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"), (1.5e-7, "0.00000015"),
])
def test_float_phrase_lays_out_shortest_digits_without_exponent(given, expected):
    assert t.format_float(given) == expected


@pytest.mark.parametrize("given,expected", [
    (0, ("u8", 0)), (255, ("u8", 255)), (256, ("u16", 256)), (2**32, ("u64", 2**32)),
    (-1, ("i8", -1)), (-129, ("i16", -129)), (-(2**31) - 1, ("i64", -(2**31) - 1)),
    (True, ("bool", True)), (None, ("null", None)), (1.5, ("f64", 1.5)),
    ((1,), ("list", [("u8", 1)])), ({"a": 1}, ("map", [(("text", "a"), ("u8", 1))])),
])
def test_element_value_keeps_integer_width_classes(given, expected):
    assert t.to_value(given) == expected


@dataclasses.dataclass
class DC:
    a: float
    b: str = None


class Seq(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


# Reading a record (Pair: a f64 required, b optional text, c i32 defaulted to 7).
RECORD_CASES = [
    # (mode, input, expected dict or error text)
    ("both", {"a": 1}, {"a": 1.0, "b": None, "c": 7}),
    ("both", {"b": "x"}, "missing field `a`"),
    ("both", {"a": 1, "b": None}, {"a": 1.0, "b": None, "c": 7}),
    ("both", {"b": 5, "zz": object()}, None),  # value error in pair order: see below
    ("both", DC(2.0, "q"), {"a": 2.0, "b": "q", "c": 7}),
    ("both", PairsMapping([("a", 1), ("a", 2)]), "duplicate field `a`"),
    ("value", [1, None], {"a": 1.0, "b": None, "c": 7}),
    ("value", [1, "x", 3], {"a": 1.0, "b": "x", "c": 3}),
    ("value", [1], "invalid length 1, expected struct Pair with 3 elements"),
    ("value", [1, None, 3, 4], "invalid length 4, expected 3 elements in sequence"),
    ("value", ["x"], 'invalid type: string "x", expected f64'),
    ("value", Seq([1, "y"]), {"a": 1.0, "b": "y", "c": 7}),
    ("value", {0: 5}, {"a": 5.0, "b": None, "c": 7}),
    ("value", {2**32 + 1: 5, "a": 1}, {"a": 1.0, "b": None, "c": 7}),
    ("value", {300: 5}, "invalid type: integer `300`, expected field identifier"),
    ("value", {-1: 5}, "invalid type: integer `-1`, expected field identifier"),
    ("value", {None: 5}, "invalid type: unit value, expected field identifier"),
    ("value", {b"a": 2}, {"a": 2.0, "b": None, "c": 7}),
    ("value", {"a": 1, b"a": 2}, "duplicate field `a`"),
    ("value", {"a": 1, "x": datetime.date(2020, 1, 1)}, "unsupported type date"),
    ("value", 5, "invalid type: integer `5`, expected struct Pair"),
    ("value", {"a": 1, "b": bytearray()},
     "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
    ("value", {"a": 2**64}, "invalid type: integer `18446744073709551616` as u128, expected any value"),
    ("direct", {"a": 1, "x": datetime.date(2020, 1, 1)}, {"a": 1.0, "b": None, "c": 7}),
    ("direct", {1: 1}, "dict keys must have type str"),
    ("direct", [1], "unexpected type: 'list' object is not an instance of 'Mapping'"),
    ("direct", None, "unexpected type: 'None' is not an instance of 'Mapping'"),
]


@pytest.mark.parametrize("mode,given,expected", RECORD_CASES)
def test_record_forms(mode, given, expected):
    if expected is None:
        given, expected = {"b": 5, "a": 1}, None
        assert error_text(value, "Pair", given) == "invalid type: integer `5`, expected a string"
        assert error_text(direct, "Pair", given) == \
            "unexpected type: 'int' object is not an instance of 'str'"
        return
    fns = {"both": [value, direct], "value": [value], "direct": [direct]}[mode]
    for fn in fns:
        if isinstance(expected, str):
            assert error_text(fn, "Pair", given) == expected, fn
        else:
            out = fn("Pair", given)
            assert out == expected and list(out) == ["a", "b", "c"]


def test_value_errors_come_before_missing_fields():
    assert error_text(direct, "Holder", {"pairs": [{"a": "x"}]}) == \
        "TypeError: must be real number, not str"
    assert error_text(value, "Holder", {"pairs": [[1, None], [2]]}) == \
        "invalid length 1, expected struct Pair with 3 elements"


def test_nested_records_and_lists():
    given = {"pair": {"a": 1}, "pairs": ({"a": 2, "c": 1}, [3, None])}
    expected = {"pair": {"a": 1.0, "b": None, "c": 7},
                "pairs": [{"a": 2.0, "b": None, "c": 1}, {"a": 3.0, "b": None, "c": 7}]}
    assert value("Holder", given) == expected
    given["pairs"] = [{"a": 2, "c": 1}, {"a": 3}]
    assert direct("Holder", given) == expected


# Outer: id, [Mid: [Core: flag, name], x], readonly; own fields checked first.
FLATTENED_CASES = [
    ("both", {"id": "o", "x": 1, "flag": True, "readonly": True},
     {"id": "o", "flag": True, "name": None, "x": 1.0, "readonly": True}),
    ("both", {"x": 1, "flag": True}, "missing field `id`"),
    ("both", {"id": "o", "readonly": False, "flag": True}, "missing field `x`"),
    ("both", {"id": "o", "readonly": False, "x": 2}, "missing field `flag`"),
    ("both", {"id": "o", "readonly": 0, "x": 2, "flag": 1}, None),
    ("value", {"id": "o", "readonly": True, "x": 2, "flag": True, 0: "ignored"},
     {"id": "o", "flag": True, "name": None, "x": 2.0, "readonly": True}),
    ("value", [1, 2], "invalid type: sequence, expected struct Outer"),
    ("direct", {"id": "o", "readonly": 1, "x": 2, "flag": True, "q": datetime.date(2020, 1, 1)},
     "unsupported type date"),
    ("both", {"id": "o", "readonly": True, "x": 2, "flag": True, "flag2": 1, "name": 5},
     "invalid type: integer `5`, expected a string"),
]


@pytest.mark.parametrize("mode,given,expected", FLATTENED_CASES)
def test_flattened_groups(mode, given, expected):
    if expected is None:
        # A bool of the record itself reads a truth value directly; the group's does not.
        assert error_text(direct, "Outer", given) == "invalid type: integer `1`, expected a boolean"
        assert error_text(value, "Outer", given) == "invalid type: integer `0`, expected a boolean"
        return
    fns = {"both": [value, direct], "value": [value], "direct": [direct]}[mode]
    for fn in fns:
        if isinstance(expected, str):
            assert error_text(fn, "Outer", given) == expected, fn
        else:
            out = fn("Outer", given)
            assert out == expected and list(out) == list(expected)


def test_dataclass_missing_dict_entry_fails_with_key_error():
    d = DC(1.0)
    del d.__dict__["b"]
    assert error_text(direct, "Pair", d) == "KeyError: 'b'"


def test_cyclic_value_fails_with_recursion_error():
    cyc = []
    cyc.append(cyc)
    text = error_text(value, "Pair", {"a": 1, "x": cyc})
    assert text.startswith("RecursionError: maximum recursion depth exceeded")


def test_interrupts_propagate_unchanged():
    class Bad:
        def __float__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        direct("probe_f64", {"v": Bad()})

    class Probe:
        def __getattr__(self, name):
            raise SystemExit(3)

    with pytest.raises(SystemExit):
        direct("Pair", Probe())


def test_list_mutated_during_walk_is_read_safely():
    items = [1.0, 2.0, 3.0]

    class Shrinks:
        def __float__(self):
            items.clear()
            return 9.0

    items.insert(1, Shrinks())
    assert direct("probe_list_f64", {"v": items}) == {"v": [1.0, 9.0]}
