"""Conversions of the document root and its member records: blocks, block collections and
instances, groups, regions, layers, the local and global editor state, and line heads.

Each table row is (record, input, expected): the expected value is the dict that the record's
builder gives after reading the input, or an Err with the exact error text.
"""
import collections.abc
import dataclasses
import math
import types
from typing import Any, ClassVar

import pytest
from pairs_mapping import PairsMapping

import _jexpy_testing as native


class Err:
    """An exact error text."""

    def __init__(self, text):
        self.text = text

    def check(self, got):
        assert got == self.text

    def __repr__(self):
        return f"Err({self.text!r})"


class PyErr:
    """A Python exception's text, whose message is the interpreter's own."""

    def __init__(self, type_name):
        self.type_name = type_name

    def check(self, got):
        assert got.startswith(self.type_name + ": ")

    def __repr__(self):
        return f"PyErr({self.type_name!r})"


def convert(record, value, mode="direct"):
    """Reads `value` as `record` (directly, or from the element value) and builds its dict."""
    if mode == "direct":
        return native.from_py(record, value)
    return native.from_value(record, value)


def convert_root(value):
    return convert("ExportedDataState", value)


NAN = float("nan")
LINE_HEAD_CODES = ", ".join(str(c) for c in range(10, 25))


def py_error(fn, *args):
    """The text the conversion reports for a Python exception: its type name and message."""
    try:
        fn(*args)
    except Exception as e:  # noqa: BLE001 - any exception is what we want to describe
        return f"{type(e).__name__}: {e}"
    raise AssertionError("expected an exception")


FLOAT_OF_STR = py_error(math.isfinite, "x")  # Python's float conversion of a str
INDEX_OF_FLOAT = py_error(math.factorial, 10.0)  # Python's integer conversion of a float


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth here")


# ---------------------------------------------------------------------------------------------
# Shared fixtures: the smallest valid style records, read directly.

CONTENT = {"src": "#000", "visible": True, "opacity": 1}
CONTENT_OUT = {"preference": None, "src": "#000", "visible": True, "opacity": 1.0,
               "tiling": None, "hatch": None, "imageFilter": None}
BACKGROUND = {"content": CONTENT}
BACKGROUND_OUT = {"content": CONTENT_OUT}
STYLE_OUT = {"preference": None, "cap": None, "join": None, "dash": None,
             "dashLineOverride": None, "dashCap": None, "miterLimit": None}
STROKE = {"content": CONTENT, "width": 2, "style": {}}
STROKE_OUT = {"content": CONTENT_OUT, "width": 2.0, "style": STYLE_OUT, "placement": None,
              "strokeSides": None}

STACK = {"label": "L", "isCollapsed": False, "isPlot": True, "isVisible": True, "locked": False,
         "opacity": 1}
STACK_OUT = {"label": "L", "description": None, "isCollapsed": False, "isPlot": True,
             "isVisible": True, "locked": False, "opacity": 1.0}


def without(d, *keys):
    return {k: v for k, v in d.items() if k not in keys}


def check(record, value, expected, mode="direct"):
    if isinstance(expected, (Err, PyErr)):
        with pytest.raises(ValueError) as info:
            convert(record, value, mode)
        expected.check(str(info.value))
    else:
        out = convert(record, value, mode)
        assert out == expected
        assert list(out) == list(expected)  # key order
        # What the builder gives reads back to the same dict.
        assert convert(record, out, mode) == expected


def run_table(table):
    return pytest.mark.parametrize("record,value,expected", table)


# ---------------------------------------------------------------------------------------------
# Line head

HEAD_OUT = {"type": None, "blockId": None, "size": 2.5}

HEAD_DIRECT = [
    ("JexHead", {"size": 2.5}, HEAD_OUT),
    ("JexHead", {"size": 1, "blockId": "b", "type": 24},
     {"type": 24, "blockId": "b", "size": 1.0}),
    ("JexHead", {"type": 10, "blockId": ""}, Err("missing field `size`")),
    ("JexHead", {"type": 25, "size": 1},
     Err(f"invalid value: 25, expected one of: {LINE_HEAD_CODES}")),
    ("JexHead", {"type": 9, "size": 1},
     Err(f"invalid value: 9, expected one of: {LINE_HEAD_CODES}")),
    ("JexHead", {"type": True, "size": 1},
     Err(f"invalid value: 1, expected one of: {LINE_HEAD_CODES}")),
    ("JexHead", {"type": 10.0, "size": 1}, Err(INDEX_OF_FLOAT)),
    ("JexHead", {"type": None, "blockId": None, "size": True}, {**HEAD_OUT, "size": 1.0}),
    ("JexHead", {"blockId": 3, "size": 1},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexHead", {"size": "x"}, Err(FLOAT_OF_STR)),
    ("JexHead", [10, None, 2.5],
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexHead", {1: 2}, Err("dict keys must have type str")),
    ("JexHead", {"Size": 1}, Err("missing field `size`")),
    ("JexHead", PairsMapping([("size", 1), ("size", 2)]), Err("duplicate field `size`")),
    ("JexHead", {"blockId": "", "size": 0.5}, {"type": None, "blockId": "", "size": 0.5}),
]

# Inside an element (read from the element value).
HEAD_BUFFERED = [
    ("JexHead", [10, None, 2.5], {"type": 10, "blockId": None, "size": 2.5}),
    ("JexHead", (None, b"blk", 3), {"type": None, "blockId": "blk", "size": 3.0}),
    ("JexHead", [10, None],
     Err("invalid length 2, expected struct JexHead with 3 elements")),
    ("JexHead", [], Err("invalid length 0, expected struct JexHead with 3 elements")),
    ("JexHead", [10, None, 1, 4], Err("invalid length 4, expected 3 elements in sequence")),
    ("JexHead", [10.0, None, 1], Err("invalid type: floating point `10.0`, expected i32")),
    ("JexHead", {"type": True, "size": 1}, Err("invalid type: boolean `true`, expected i32")),
    ("JexHead", {"type": 2147483648, "size": 1},
     Err("invalid value: integer `2147483648`, expected i32")),
    ("JexHead", {"type": 25, "size": 1},
     Err(f"invalid value: 25, expected one of: {LINE_HEAD_CODES}")),
    ("JexHead", {"size": True}, Err("invalid type: boolean `true`, expected f64")),
    ("JexHead", {"blockId": 5, "size": 1}, Err("invalid type: integer `5`, expected a string")),
    ("JexHead", {0: 11, 2: 1.5}, {"type": 11, "blockId": None, "size": 1.5}),
    ("JexHead", {b"size": 1.5}, {**HEAD_OUT, "size": 1.5}),
    ("JexHead", {300: 1, "size": 1}, Err("invalid type: integer `300`, expected field identifier")),
    ("JexHead", {"type": 10}, Err("missing field `size`")),
    ("JexHead", "arrow", Err('invalid type: string "arrow", expected struct JexHead')),
    ("JexHead", 5, Err("invalid type: integer `5`, expected struct JexHead")),
]


@run_table(HEAD_DIRECT)
def test_line_head_direct(record, value, expected):
    check(record, value, expected)


@run_table(HEAD_BUFFERED)
def test_line_head_in_element(record, value, expected):
    check(record, value, expected, mode="buffered")


# ---------------------------------------------------------------------------------------------
# Blocks

META = {"usageCount": 3, "createdAt": 1, "updatedAt": 2}
META_OUT = {"source": None, "usageCount": 3, "createdAt": 1, "updatedAt": 2, "localization": None}
BLOCK = {"id": "b1", "label": "Door", "version": 3}
BLOCK_OUT = {"id": "b1", "label": "Door", "description": None, "version": 3, "metadata": None}


def block_version(v):
    return {**BLOCK_OUT, "version": v}


BLOCKS = [
    ("JexBlock", BLOCK, BLOCK_OUT),
    ("JexBlock", {**BLOCK, "thumbnail": b"\x89PNG"}, {**BLOCK_OUT, "thumbnail": b"\x89PNG"}),
    ("JexBlock", {**BLOCK, "thumbnail": b""}, {**BLOCK_OUT, "thumbnail": b""}),
    ("JexBlock", {**BLOCK, "thumbnail": None}, BLOCK_OUT),
    ("JexBlock", {**BLOCK, "thumbnail": bytearray(b"x")},
     Err("unexpected type: 'bytearray' object is not an instance of 'bytes'")),
    ("JexBlock", {**BLOCK, "thumbnail": memoryview(b"x")},
     Err("unexpected type: 'memoryview' object is not an instance of 'bytes'")),
    ("JexBlock", {"label": "x"}, Err("missing field `id`")),
    ("JexBlock", {"id": "b", "label": "x"}, Err("missing field `version`")),
    ("JexBlock", {**BLOCK, "label": None},
     Err("unexpected type: 'None' is not an instance of 'str'")),
    ("JexBlock", {**BLOCK, "description": None}, BLOCK_OUT),
    ("JexBlock", {**BLOCK, "description": 5},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexBlock", {**BLOCK, "version": 2.9}, block_version(2)),
    ("JexBlock", {**BLOCK, "version": -2.9}, block_version(-2)),
    ("JexBlock", {**BLOCK, "version": NAN}, block_version(0)),
    ("JexBlock", {**BLOCK, "version": 1e12}, block_version(2147483647)),
    ("JexBlock", {**BLOCK, "version": 2147483648}, Err("number too large to fit in target type")),
    ("JexBlock", {**BLOCK, "version": True},
     Err("invalid type: boolean `true`, expected integer or float representable as i32")),
    ("JexBlock", {**BLOCK, "metadata": {}}, Err("missing field `usageCount`")),
    ("JexBlock", {**BLOCK, "metadata": META}, {**BLOCK_OUT, "metadata": META_OUT}),
    ("JexBlock", {**BLOCK, "metadata": {**META, "source": "lib", "localization": "{not json"}},
     {**BLOCK_OUT, "metadata": {**META_OUT, "source": "lib", "localization": "{not json"}}),
    ("JexBlock", {**BLOCK, "metadata": {**META, "createdAt": 1.5}}, Err(INDEX_OF_FLOAT)),
    ("JexBlock", {**BLOCK, "metadata": {**META, "createdAt": True}},
     {**BLOCK_OUT, "metadata": {**META_OUT, "createdAt": 1}}),
    ("JexBlock", {**BLOCK, "metadata": {**META, "updatedAt": 2**63}}, PyErr("OverflowError")),
    ("JexBlock", {**BLOCK, "metadata": {**META, "usageCount": 1.7}},
     {**BLOCK_OUT, "metadata": {**META_OUT, "usageCount": 1}}),
    ("JexBlock", {**BLOCK, "metadata": [1, 2, 3]},
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexBlock", {**BLOCK, "foo": object()}, BLOCK_OUT),
    ("JexBlock", {**BLOCK, 1: "x"}, Err("dict keys must have type str")),
    ("JexBlock", PairsMapping([*BLOCK.items(), ("thumbnail", None), ("thumbnail", b"")]),
     Err("duplicate field `thumbnail`")),
    ("JexBlock", [1, 2], Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
]


@run_table(BLOCKS)
def test_blocks(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Block collections

COLL = {"id": "c1", "label": "Doors", "children": []}
COLL_OUT = {"id": "c1", "label": "Doors", "children": [], "metadata": None}


def entry(i, flag):
    return {"id": i, "isCollection": flag}


COLLECTIONS = [
    ("JexBlockCollection", COLL, COLL_OUT),
    ("JexBlockCollection", {"label": "x"}, Err("missing field `id`")),
    ("JexBlockCollection", {"id": "c", "label": "x"}, Err("missing field `children`")),
    ("JexBlockCollection", {**COLL, "children": None},
     Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    ("JexBlockCollection", {**COLL, "children": {}},
     Err("unexpected type: 'dict' object is not an instance of 'Sequence'")),
    ("JexBlockCollection", {**COLL, "children": [{"id": "b"}]},
     Err("missing field `isCollection`")),
    ("JexBlockCollection",
     {**COLL, "children": (entry("a", 1), entry("b", 0), entry("c", None), entry("d", ""),
                           entry("e", "false"), entry("a", [0]))},
     {**COLL_OUT, "children": [entry("a", True), entry("b", False), entry("c", False),
                               entry("d", False), entry("e", True), entry("a", True)]}),
    ("JexBlockCollection", {**COLL, "children": [entry(1, True)]},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexBlockCollection", {**COLL, "children": [entry("a", BadBool())]},
     Err("RuntimeError: no truth here")),
    ("JexBlockCollection", {**COLL, "thumbnail": b"img"}, {**COLL_OUT, "thumbnail": b"img"}),
    ("JexBlockCollection", {**COLL, "thumbnail": bytearray(b"img")},
     Err("unexpected type: 'bytearray' object is not an instance of 'bytes'")),
    ("JexBlockCollection", {**COLL, "metadata": {}}, Err("missing field `usageCount`")),
    ("JexBlockCollection", {**COLL, "metadata": META, "foo": 1},
     {**COLL_OUT, "metadata": META_OUT}),
    ("JexBlockCollection", {**COLL, "children": [{**entry("a", False), "foo": 2}]},
     {**COLL_OUT, "children": [entry("a", False)]}),
]


@run_table(COLLECTIONS)
def test_block_collections(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Block instances

INST = {"id": "i1", "blockId": "b1", "version": 3}
INST_OUT = {"id": "i1", "blockId": "b1", "version": 3, "elementOverrides": None,
            "duplicationArray": None}
ARRAY = {"rows": 2, "cols": 3, "rowSpacing": 10, "colSpacing": 12.5}
ARRAY_OUT = {"rows": 2, "cols": 3, "rowSpacing": 10.0, "colSpacing": 12.5}


def kv(k, v):
    return {"key": k, "value": v}


INSTANCES = [
    ("JexBlockInstance", INST, INST_OUT),
    ("JexBlockInstance", {**INST, "elementOverrides": []}, {**INST_OUT, "elementOverrides": []}),
    ("JexBlockInstance", {**INST, "elementOverrides": None}, INST_OUT),
    ("JexBlockInstance", {**INST, "elementOverrides": (kv("a", "1"), kv("a", "2"))},
     {**INST_OUT, "elementOverrides": [kv("a", "1"), kv("a", "2")]}),
    ("JexBlockInstance", {**INST, "elementOverrides": {}},
     Err("unexpected type: 'dict' object is not an instance of 'Sequence'")),
    ("JexBlockInstance", {**INST, "elementOverrides": ""},
     Err('invalid type: string "", expected a sequence')),
    ("JexBlockInstance", {**INST, "elementOverrides": "ab"},
     Err('invalid type: string "ab", expected a sequence')),
    ("JexBlockInstance", {**INST, "elementOverrides": [kv("a", 1)]},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexBlockInstance", {**INST, "elementOverrides": [{"key": "a"}]},
     Err("missing field `value`")),
    ("JexBlockInstance", {**INST, "elementOverrides": [{"value": "a"}]},
     Err("missing field `key`")),
    ("JexBlockInstance", {**INST, "version": -2.9}, {**INST_OUT, "version": -2}),
    ("JexBlockInstance", {**INST, "version": -2147483649},
     Err("number too small to fit in target type")),
    ("JexBlockInstance", {**INST, "version": 2**64},
     Err("invalid type: integer `18446744073709551616` as u128, "
         "expected integer or float representable as i32")),
    ("JexBlockInstance", {**INST, "version": None},
     Err("invalid type: unit value, expected integer or float representable as i32")),
    ("JexBlockInstance", {**INST, "version": "3"},
     Err('invalid type: string "3", expected integer or float representable as i32')),
    ("JexBlockInstance", {"version": 1}, Err("missing field `id`")),
    ("JexBlockInstance", {"id": "i"}, Err("missing field `blockId`")),
    ("JexBlockInstance", {**INST, "duplicationArray": ARRAY},
     {**INST_OUT, "duplicationArray": ARRAY_OUT}),
    ("JexBlockInstance", {**INST, "duplicationArray": without(ARRAY, "colSpacing")},
     Err("missing field `colSpacing`")),
    ("JexBlockInstance", {**INST, "duplicationArray": {**ARRAY, "rowSpacing": "x"}},
     Err(FLOAT_OF_STR)),
    ("JexBlockInstance", {**INST, "duplicationArray": {**ARRAY, "rows": 0, "cols": -4}},
     {**INST_OUT, "duplicationArray": {**ARRAY_OUT, "rows": 0, "cols": -4}}),
    ("JexBlockInstance", {**INST, "duplicationArray": (2, 3, 1.0, 1.0)},
     Err("unexpected type: 'tuple' object is not an instance of 'Mapping'")),
    ("JexBlockInstance", {**INST, "foo": 1, "duplicationArray": {**ARRAY, "foo": 2}},
     {**INST_OUT, "duplicationArray": ARRAY_OUT}),
    ("JexBlockInstance", {**INST, 2: 1}, Err("dict keys must have type str")),
]


@run_table(INSTANCES)
def test_block_instances(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Groups and regions (the stack base stands flattened beside the record's own keys)

GROUP = {"id": "g1", **STACK}
GROUP_OUT = {"id": "g1", **STACK_OUT}
REGION = {**GROUP, "booleanOperation": 12}
REGION_OUT = {**GROUP_OUT, "booleanOperation": 12}


def bool_op(v):
    return ("JexRegion", {**REGION, "booleanOperation": v})


GROUPS = [
    ("JexGroup", GROUP, GROUP_OUT),
    ("JexGroup", {**STACK, "description": "d", "id": "g1"}, {**GROUP_OUT, "description": "d"}),
    ("JexGroup", without(GROUP, "id", "label"), Err("missing field `id`")),
    ("JexGroup", without(GROUP, "label"), Err("missing field `label`")),
    ("JexGroup", without(GROUP, "opacity", "isPlot"), Err("missing field `isPlot`")),
    ("JexGroup", {**GROUP, "booleanOperation": 12}, GROUP_OUT),
    ("JexGroup", {**GROUP, "foo": [1, {"a": None}]}, GROUP_OUT),
    ("JexGroup", {**GROUP, "foo": types.SimpleNamespace()},
     Err("unsupported type SimpleNamespace")),
    ("JexGroup", {**GROUP, "foo": bytearray(b"x")},
     Err("unexpected type: 'bytearray' object is not an instance of 'bytes'")),
    ("JexGroup", {"id": "g1", "stackBase": STACK}, Err("missing field `label`")),
    ("JexGroup", {**GROUP, 1: 1}, Err("dict keys must have type str")),
    ("JexGroup", list(GROUP.values()),
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexGroup", None, Err("unexpected type: 'None' is not an instance of 'Mapping'")),
    # The stack base reads from element values: only True and False are booleans there.
    ("JexGroup", {**GROUP, "isVisible": 1}, Err("invalid type: integer `1`, expected a boolean")),
    ("JexGroup", {**GROUP, "label": 5}, Err("invalid type: integer `5`, expected a string")),
    ("JexGroup", {**GROUP, "opacity": True}, Err("invalid type: boolean `true`, expected f64")),
    ("JexGroup", {**GROUP, "label": b"bytes"}, {**GROUP_OUT, "label": "bytes"}),
    ("JexGroup", {**GROUP, "id": 5},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexGroup", PairsMapping([*GROUP.items(), ("id", "again")]), Err("duplicate field `id`")),
    ("JexRegion", REGION, REGION_OUT),
    ("JexRegion", dict(reversed(list(REGION.items()))), REGION_OUT),
    ("JexRegion", without(REGION, "booleanOperation", "label"),
     Err("missing field `booleanOperation`")),
    ("JexRegion", without(REGION, "id", "label"), Err("missing field `id`")),
    bool_op(9) + (Err("invalid value: 9, expected one of: 10, 11, 12, 13"),),
    bool_op(14) + (Err("invalid value: 14, expected one of: 10, 11, 12, 13"),),
    bool_op(-1) + (Err("invalid value: -1, expected one of: 10, 11, 12, 13"),),
    bool_op(True) + (Err("invalid value: 1, expected one of: 10, 11, 12, 13"),),
    bool_op(10.0) + (Err(INDEX_OF_FLOAT),),
    bool_op("10") + (PyErr("TypeError"),),
    bool_op(None) + (PyErr("TypeError"),),
    bool_op(2147483658) + (PyErr("OverflowError"),),
    ("JexRegion", PairsMapping([*REGION.items(), ("booleanOperation", 10)]),
     Err("duplicate field `booleanOperation`")),
]


@run_table(GROUPS)
def test_groups_and_regions(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Layers

LAYER = {"id": "l1", **STACK, "readonly": False}
LAYER_OUT = {"id": "l1", **STACK_OUT, "readonly": False, "overrides": None}
OVERRIDES = {"stroke": STROKE, "background": BACKGROUND}
OVERRIDES_OUT = {"stroke": STROKE_OUT, "background": BACKGROUND_OUT}


def readonly(v, out):
    return ("JexLayer", {**LAYER, "readonly": v}, {**LAYER_OUT, "readonly": out})


LAYERS = [
    ("JexLayer", LAYER, LAYER_OUT),
    readonly(1, True), readonly("no", True), readonly([0], True), readonly({"a": 1}, True),
    readonly(0, False), readonly("", False), readonly([], False), readonly(None, False),
    ("JexLayer", {**LAYER, "readonly": BadBool()}, Err("RuntimeError: no truth here")),
    ("JexLayer", without(LAYER, "readonly"), Err("missing field `readonly`")),
    ("JexLayer", {**LAYER, "readonly": 1, "isVisible": 1},
     Err("invalid type: integer `1`, expected a boolean")),
    ("JexLayer", without(LAYER, "id", "readonly", "label"), Err("missing field `id`")),
    ("JexLayer", without(LAYER, "readonly", "label"), Err("missing field `readonly`")),
    ("JexLayer", without(LAYER, "label"), Err("missing field `label`")),
    ("JexLayer", {**LAYER, "overrides": None}, LAYER_OUT),
    ("JexLayer", {**LAYER, "overrides": {}}, Err("missing field `stroke`")),
    ("JexLayer", {**LAYER, "overrides": {"stroke": STROKE}}, Err("missing field `background`")),
    ("JexLayer", {**LAYER, "overrides": {"stroke": None, "background": BACKGROUND}},
     Err("unexpected type: 'None' is not an instance of 'Mapping'")),
    ("JexLayer", {**LAYER, "overrides": [STROKE, BACKGROUND]},
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexLayer", {**LAYER, "overrides": {**OVERRIDES, "extra": types.SimpleNamespace()}},
     {**LAYER_OUT, "overrides": OVERRIDES_OUT}),
    ("JexLayer", {**LAYER, "extra": types.SimpleNamespace()},
     Err("unsupported type SimpleNamespace")),
    ("JexLayer", {**LAYER, "overrides": OVERRIDES}, {**LAYER_OUT, "overrides": OVERRIDES_OUT}),
    # The override stroke is read directly: True is a number there.
    ("JexLayer", {**LAYER, "overrides": {**OVERRIDES, "stroke": {**STROKE, "width": True}}},
     {**LAYER_OUT, "overrides": {**OVERRIDES_OUT, "stroke": {**STROKE_OUT, "width": 1.0}}}),
    ("JexLayer", {**LAYER, "overrides": {**OVERRIDES, "background": {"content": [1, 2]}}},
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexLayer", PairsMapping([*LAYER.items(), ("overrides", None), ("overrides", None)]),
     Err("duplicate field `overrides`")),
    ("JexLayer", PairsMapping([*LAYER.items(), ("readonly", True)]),
     Err("duplicate field `readonly`")),
    ("JexLayer", {**LAYER, "overrides": PairsMapping([*OVERRIDES.items(), ("stroke", STROKE)])},
     Err("duplicate field `stroke`")),
]


@run_table(LAYERS)
def test_layers(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Local editor state

LOCAL = {
    "scrollX": 1, "scrollY": -2.5, "zoom": 1.25, "isBindingEnabled": True,
    "currentItemOpacity": 0.1, "currentItemFontFamily": "Mono", "currentItemFontSize": 12,
    "currentItemTextAlign": 11, "currentItemRoundness": 0, "penMode": False,
    "viewModeEnabled": False, "objectsSnapModeEnabled": True, "gridModeEnabled": False,
    "outlineModeEnabled": False, "manualSaveMode": True, "decimalPlaces": 2,
}
LOCAL_OUT = {
    "scrollX": 1.0, "scrollY": -2.5, "zoom": 1.25, "isBindingEnabled": True,
    "currentItemStroke": None, "currentItemBackground": None,
    "currentItemOpacity": 0.10000000149011612, "currentItemFontFamily": "Mono",
    "currentItemFontSize": 12.0, "currentItemTextAlign": 11,
    "currentItemStartLineHead": None, "currentItemEndLineHead": None,
    "currentItemRoundness": 0.0, "penMode": False, "viewModeEnabled": False,
    "objectsSnapModeEnabled": True, "gridModeEnabled": False, "outlineModeEnabled": False,
    "manualSaveMode": True, "decimalPlaces": 2,
}


def local(change, out_change):
    return ("JexLocalState", {**LOCAL, **change}, {**LOCAL_OUT, **out_change})


LOCAL_STATES = [
    ("JexLocalState", LOCAL, LOCAL_OUT),
    ("JexLocalState", dict(reversed(list(LOCAL.items()))), LOCAL_OUT),
    local({"currentItemStroke": None, "currentItemBackground": None}, {}),
    local({"currentItemStroke": STROKE, "currentItemBackground": BACKGROUND},
          {"currentItemStroke": STROKE_OUT, "currentItemBackground": BACKGROUND_OUT}),
    local({"currentItemStartLineHead": {"size": 2.5}, "currentItemEndLineHead": None},
          {"currentItemStartLineHead": HEAD_OUT}),
    local({"currentItemEndLineHead": {"type": 23, "blockId": "b", "size": 1}},
          {"currentItemEndLineHead": {"type": 23, "blockId": "b", "size": 1.0}}),
    ("JexLocalState", {**LOCAL, "currentItemEndLineHead": [10, None, 1]},
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexLocalState", without(LOCAL, "zoom", "scrollX"), Err("missing field `scrollX`")),
    ("JexLocalState", without(LOCAL, "decimalPlaces"), Err("missing field `decimalPlaces`")),
    ("JexLocalState", {**without(LOCAL, "scrollX"), "ScrollX": 1}, Err("missing field `scrollX`")),
    local({"extra": object()}, {}),
    local({"penMode": "no", "gridModeEnabled": [], "viewModeEnabled": None},
          {"penMode": True, "gridModeEnabled": False, "viewModeEnabled": False}),
    ("JexLocalState", {**LOCAL, "penMode": BadBool()}, Err("RuntimeError: no truth here")),
    local({"zoom": 2}, {"zoom": 2.0}),
    ("JexLocalState", {**LOCAL, "zoom": "2"}, Err(FLOAT_OF_STR)),
    local({"decimalPlaces": 2.9}, {"decimalPlaces": 2}),
    local({"decimalPlaces": -2.9}, {"decimalPlaces": -2}),
    local({"decimalPlaces": 1e12}, {"decimalPlaces": 2147483647}),
    local({"decimalPlaces": NAN}, {"decimalPlaces": 0}),
    ("JexLocalState", {**LOCAL, "decimalPlaces": True},
     Err("invalid type: boolean `true`, expected integer or float representable as i32")),
    ("JexLocalState", {**LOCAL, "currentItemTextAlign": 13},
     Err("invalid value: 13, expected one of: 10, 11, 12")),
    ("JexLocalState", {**LOCAL, "currentItemTextAlign": None}, PyErr("TypeError")),
    ("JexLocalState", {**LOCAL, "currentItemFontFamily": 1},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("JexLocalState", {**LOCAL, "currentItemFontFamily": None},
     Err("unexpected type: 'None' is not an instance of 'str'")),
    local({"zoom": -3, "currentItemOpacity": 7}, {"zoom": -3.0, "currentItemOpacity": 7.0}),
    ("JexLocalState", list(LOCAL.values()),
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexLocalState", PairsMapping([*LOCAL.items(), ("zoom", 1)]), Err("duplicate field `zoom`")),
    ("JexLocalState", {**LOCAL, None: 1}, Err("dict keys must have type str")),
]


@run_table(LOCAL_STATES)
def test_local_state(record, value, expected):
    check(record, value, expected)


def test_local_state_from_dataclass():
    fields = [(name, Any) for name in LOCAL]
    cls = dataclasses.make_dataclass("LocalState", fields)
    assert convert("JexLocalState", cls(**LOCAL)) == LOCAL_OUT


# ---------------------------------------------------------------------------------------------
# Global editor state

GLOBAL_OUT = {"viewBackgroundColor": "#fff", "lockBackgroundColor": False}

GLOBAL_STATES = [
    ("JexGlobalState", {"viewBackgroundColor": "#fff"}, GLOBAL_OUT),
    ("JexGlobalState", {"lockBackgroundColor": "yes", "viewBackgroundColor": "#fff"},
     {**GLOBAL_OUT, "lockBackgroundColor": True}),
    ("JexGlobalState", {"viewBackgroundColor": "#fff", "lockBackgroundColor": None}, GLOBAL_OUT),
    ("JexGlobalState", {"viewBackgroundColor": "#fff", "lockBackgroundColor": 0}, GLOBAL_OUT),
    ("JexGlobalState", {}, Err("missing field `viewBackgroundColor`")),
    ("JexGlobalState", {"viewBackgroundColor": None},
     Err("unexpected type: 'None' is not an instance of 'str'")),
    ("JexGlobalState", {"viewBackgroundColor": "not a colour", "extra": object()},
     {**GLOBAL_OUT, "viewBackgroundColor": "not a colour"}),
    ("JexGlobalState", ["#fff", True],
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ("JexGlobalState", {"viewBackgroundColor": "#fff", "lockBackgroundColor": BadBool()},
     Err("RuntimeError: no truth here")),
    ("JexGlobalState",
     PairsMapping([("viewBackgroundColor", "a"), ("lockBackgroundColor", 1),
                   ("lockBackgroundColor", 0)]),
     Err("duplicate field `lockBackgroundColor`")),
]


@run_table(GLOBAL_STATES)
def test_global_state(record, value, expected):
    check(record, value, expected)


# ---------------------------------------------------------------------------------------------
# Document root

REQUIRED = {"version": "1", "source": "", "type": "", "elements": [], "blocks": [],
            "blockInstances": [], "blockCollections": [], "groups": [], "regions": [],
            "layers": []}
ROOT_17 = ["id", "version", "source", "type", "dictionary", "issues", "elements", "blocks",
           "blockInstances", "blockCollections", "groups", "regions", "layers", "localState",
           "globalState", "versionGraph", "files"]
ROOT_20 = ["id", "version", "source", "type", "dictionary", "thumbnail", "charter", "issues",
           "elements", "blocks", "blockInstances", "blockCollections", "groups", "regions",
           "layers", "localState", "globalState", "versionGraph", "files", "filesData"]
MINIMAL_OUT = {"id": None, "version": "1", "source": "", "type": "", "dictionary": None,
               "issues": [], "elements": [], "blocks": [], "blockInstances": [],
               "blockCollections": [], "groups": [], "regions": [], "layers": [],
               "localState": None, "globalState": None, "versionGraph": None, "files": None}

CHARTER = {"title": "T", "objective": "O", "phase": "intent", "requirements": [],
           "constraints": [], "decisions": [], "updatedAt": 5}
ISSUE = {"id": "is1", "localId": 1, "title": "Fix", "status": "open", "messages": [],
         "authorId": "u1", "createdAt": 1, "updatedAt": 2}
VERSION_GRAPH = {"userCheckpointVersionId": "", "latestVersionId": "", "chains": [],
                 "checkpoints": [], "deltas": [],
                 "metadata": {"currentVersion": 0, "currentSchemaVersion": 1, "chainCount": 0,
                              "totalSize": 0}}
EXTERNAL_FILE = {"id": "other", "activeRevisionId": "r1", "updated": 3, "revisions": {}}
ELEMENT = {"type": "rectangle", "id": "e1", "roundness": 0, "background": [], "stroke": [],
           "opacity": 1, "x": 0, "y": 0, "width": 10, "height": 5, "angle": 0, "label": "",
           "isVisible": True, "seed": 1, "version": 1, "versionNonce": 1, "updated": 0,
           "isPlot": False, "isDeleted": False, "groupIds": [], "blockIds": [], "regionIds": [],
           "zIndex": 0, "locked": False}


def full_root():
    return {
        "id": "doc", "version": "4", "source": "app", "type": "drawing",
        "dictionary": {"k": "v", "k2": ""}, "thumbnail": b"png", "charter": CHARTER,
        "issues": [ISSUE], "elements": [ELEMENT], "blocks": [BLOCK], "blockInstances": [INST],
        "blockCollections": [COLL], "groups": [GROUP], "regions": [REGION], "layers": [LAYER],
        "localState": LOCAL, "globalState": {"viewBackgroundColor": "#fff"},
        "versionGraph": VERSION_GRAPH, "files": {"k1": EXTERNAL_FILE},
        "filesData": {"r1": b"", "r2": b"abc"},
    }


def test_minimal_root_gives_the_17_keys_in_order():
    out = convert_root(REQUIRED)
    assert list(out) == ROOT_17
    assert out == MINIMAL_OUT


def test_full_root_gives_the_20_keys_in_order():
    out = convert_root(full_root())
    assert list(out) == ROOT_20
    assert out["dictionary"] == {"k": "v", "k2": ""}
    assert out["thumbnail"] == b"png"
    assert out["filesData"] == {"r1": b"", "r2": b"abc"}
    assert out["blocks"] == [BLOCK_OUT] and out["blockInstances"] == [INST_OUT]
    assert out["blockCollections"] == [COLL_OUT]
    assert out["groups"] == [GROUP_OUT] and out["regions"] == [REGION_OUT]
    assert out["layers"] == [LAYER_OUT] and out["localState"] == LOCAL_OUT
    assert out["globalState"] == GLOBAL_OUT
    assert out["charter"] == convert("JexCharter", CHARTER)
    assert out["issues"] == [convert("JexIssue", ISSUE)]
    assert out["elements"] == [convert("JexElementEnum", ELEMENT)]
    assert out["versionGraph"] == convert("VersionGraph", VERSION_GRAPH)
    assert out["files"] == {"k1": convert("ExternalFile", EXTERNAL_FILE)}
    # What the builder gives reads back the same.
    assert convert_root(out) == out
    # A dataclass instance with the twenty fields reads like the dict.
    cls = dataclasses.make_dataclass("Document", [(k, Any) for k in full_root()])
    assert convert_root(cls(**full_root())) == out


def root(**change):
    return {**REQUIRED, **change}


@dataclasses.dataclass
class RootClass:
    version: str
    source: str
    type: str
    elements: list
    blocks: list
    blockInstances: list
    blockCollections: list
    groups: list
    regions: list
    layers: list
    id: Any = None
    localState: Any = None


@dataclasses.dataclass
class RootWithClassVar(RootClass):
    schema: ClassVar[int] = 3


@dataclasses.dataclass(slots=True)
class SlotsRoot:
    version: str
    source: str
    type: str


def root_dataclass(**change):
    return RootClass(**{**REQUIRED, **change})


def dataclass_missing_dict_entry():
    obj = root_dataclass()
    del obj.__dict__["blocks"]
    return obj


def slots_error():
    return py_error(lambda: SlotsRoot("1", "", "").__dict__)


ROOTS = [
    (root(), MINIMAL_OUT),
    (types.MappingProxyType(root()), MINIMAL_OUT),
    (root(dictionary={}, files={}), {**MINIMAL_OUT, "dictionary": {}, "files": {}}),
    (root(filesData={}), {**MINIMAL_OUT, "filesData": {}}),
    (root(id=None, dictionary=None, thumbnail=None, charter=None, localState=None,
          globalState=None, versionGraph=None, files=None, filesData=None), MINIMAL_OUT),
    (root(issues=None), Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(issues=()), MINIMAL_OUT),
    (without(root(), "version", "elements"), Err("missing field `version`")),
    (without(root(), "blocks", "layers"), Err("missing field `blocks`")),
    (without(root(elements=None), "version"),
     Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(extra=object(), Version=1), MINIMAL_OUT),
    (root(**{"1": 1}), MINIMAL_OUT),
    ({**root(), 1: "x"}, Err("dict keys must have type str")),
    ([], Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    ((), Err("unexpected type: 'tuple' object is not an instance of 'Mapping'")),
    (None, Err("unexpected type: 'None' is not an instance of 'Mapping'")),
    (root(version=4), Err("unexpected type: 'int' object is not an instance of 'str'")),
    (root(id=4), Err("unexpected type: 'int' object is not an instance of 'str'")),
    (root(version="\ud800"), PyErr("UnicodeEncodeError")),
    (root(thumbnail=bytearray(b"x")),
     Err("unexpected type: 'bytearray' object is not an instance of 'bytes'")),
    ({**without(root(), "blockInstances"), "block_instances": []},
     Err("missing field `blockInstances`")),
    ({**without(root(), "layers"), "Layers": []}, Err("missing field `layers`")),
    (PairsMapping([*root().items(), ("version", "2")]), Err("duplicate field `version`")),
    (PairsMapping([*root().items(), ("foo", 1), ("foo", 2)]), MINIMAL_OUT),
    (root(dictionary={"a": 1}), Err("unexpected type: 'int' object is not an instance of 'str'")),
    (root(dictionary={1: "a"}), Err("unexpected type: 'int' object is not an instance of 'str'")),
    (root(dictionary={"a": None}),
     Err("unexpected type: 'None' is not an instance of 'str'")),
    (root(dictionary=[("a", "b")]),
     Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    (root(dictionary=PairsMapping([("a", "x"), ("a", "y")])),
     {**MINIMAL_OUT, "dictionary": {"a": "y"}}),
    (root(filesData={"r1": bytearray(b"x")}),
     Err("unexpected type: 'bytearray' object is not an instance of 'bytes'")),
    (root(filesData={"r1": None}), Err("unexpected type: 'None' is not an instance of 'bytes'")),
    (root(filesData={"r1": b""}), {**MINIMAL_OUT, "filesData": {"r1": b""}}),
    (root(files=[]), Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    (root(files={"k": None}), Err("unexpected type: 'None' is not an instance of 'Mapping'")),
    (root(files={1: {}}), Err("unexpected type: 'int' object is not an instance of 'str'")),
    (root(files={"k1": {**EXTERNAL_FILE, "updated": "x"}, "k2": 1}), PyErr("TypeError")),
    (root(elements={}), Err("unexpected type: 'dict' object is not an instance of 'Sequence'")),
    (root(blocks=None), Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(blocks=(BLOCK, {**BLOCK, "label": "again"})),
     {**MINIMAL_OUT, "blocks": [BLOCK_OUT, {**BLOCK_OUT, "label": "again"}]}),
    (root(blocks=[BLOCK, BLOCK, {"id": "x"}]), Err("missing field `label`")),
    (root(groups=[GROUP, GROUP]), {**MINIMAL_OUT, "groups": [GROUP_OUT, GROUP_OUT]}),
    (root(groups={}), Err("unexpected type: 'dict' object is not an instance of 'Sequence'")),
    (root(regions=[REGION, without(REGION, "id")]), Err("missing field `id`")),
    (root(layers=None), Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(blockInstances=None), Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(blockCollections=None),
     Err("unexpected type: 'None' is not an instance of 'Sequence'")),
    (root(localState=[]), Err("unexpected type: 'list' object is not an instance of 'Mapping'")),
    (root(globalState={}), Err("missing field `viewBackgroundColor`")),
    (root(localState=LOCAL, globalState={"viewBackgroundColor": "#fff"}),
     {**MINIMAL_OUT, "localState": LOCAL_OUT, "globalState": GLOBAL_OUT}),
    (root_dataclass(), MINIMAL_OUT),
    (root_dataclass(id="doc", localState=LOCAL),
     {**MINIMAL_OUT, "id": "doc", "localState": LOCAL_OUT}),
    (dataclass_missing_dict_entry(), Err("KeyError: 'blocks'")),
    (RootWithClassVar(**REQUIRED), Err("KeyError: 'schema'")),
    (SlotsRoot("1", "", ""), Err(slots_error())),
]


@pytest.mark.parametrize("value,expected", ROOTS)
def test_document_root(value, expected):
    if isinstance(expected, (Err, PyErr)):
        with pytest.raises(ValueError) as info:
            convert_root(value)
        expected.check(str(info.value))
    else:
        out = convert_root(value)
        assert out == expected
        assert list(out) == list(expected)
        assert convert_root(out) == expected


class Refuses(collections.abc.Mapping):
    """A mapping whose protocol raises."""

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0

    def keys(self):
        raise RuntimeError("keys refused")


class FieldsNotDict:
    __dataclass_fields__ = ["version"]


def test_root_access_path_errors():
    with pytest.raises(ValueError) as info:
        convert_root(Refuses())
    assert str(info.value) == "RuntimeError: keys refused"
    with pytest.raises(ValueError) as info:
        convert_root(FieldsNotDict())
    assert str(info.value) == "unexpected type: 'list' object is not an instance of 'dict'"


def test_root_error_in_elements_beats_a_missing_version():
    with pytest.raises(ValueError) as element_error:
        convert("JexElementEnum", {"type": "nope"})
    value = without(root(elements=[ELEMENT, {"type": "nope"}]), "version")
    with pytest.raises(ValueError) as info:
        convert_root(value)
    assert str(info.value) == str(element_error.value)
