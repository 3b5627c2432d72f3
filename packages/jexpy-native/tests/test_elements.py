"""Drawing elements through the conversions: the element union and its fifteen kinds, the
common element fields, linear and free-draw geometry, stack containers, page grids, image
crops and points.

Each case reads one Python value as an element (from the element value, as the document root
hands its items over) and checks either the exact error text or keys of the dict that to_py
builds from the record read. A seeded generator then round-trips valid elements of every kind.
"""

import collections.abc
import dataclasses
import datetime
import math
import random

import pytest
from pairs_mapping import PairsMapping


import _jexpy_testing as T

ELEMENT = "element"
DIRECT = "direct"


def read_record(name, value, mode):
    """The dict that to_py builds from the record `name` read from `value`."""
    return (T.from_value if mode == ELEMENT else T.from_py)(name, value)


def record_error(name, value, mode):
    with pytest.raises(ValueError) as e:
        read_record(name, value, mode)
    return str(e.value)


# An element is read from the Python object itself: its pairs are copied into the element
# value one by one while the tag is looked for.
def read_element(value):
    return read_record("JexElementEnum", value, DIRECT)


def element_error(value):
    return record_error("JexElementEnum", value, DIRECT)


def element_roundtrip(value):
    """Reading back the dict built from the element read from `value` gives an equal record."""
    return T.from_py("JexElementEnum round trip", value)


# ---------------------------------------------------------------------------------------------
# Valid building blocks

BASE_KEYS = [
    "id", "roundness", "blending", "background", "stroke", "opacity", "x", "y", "width",
    "height", "angle", "label", "description", "isVisible", "seed", "version", "versionNonce",
    "updated", "index", "isPlot", "isDeleted", "groupIds", "blockIds", "regionIds", "instanceId",
    "layerId", "frameId", "boundElements", "zIndex", "link", "locked", "customData",
]


def base():
    return {
        "id": "e1", "roundness": 0, "background": [], "stroke": [], "opacity": 1,
        "x": 1, "y": 2, "width": 3, "height": 4, "angle": 0, "label": "",
        "isVisible": True, "seed": 1, "version": 2, "versionNonce": 3, "updated": 0,
        "isPlot": False, "isDeleted": False, "groupIds": [], "blockIds": [], "regionIds": [],
        "zIndex": 0, "locked": False,
    }


GRID = {"columns": 1, "gapX": 0, "gapY": 0, "firstPageAlone": False, "scale": 1}
TEXT_STYLE = {
    "isLtr": True, "fontFamily": "Sans", "bigFontFamily": "Emoji", "textAlign": 10,
    "verticalAlign": 10, "lineHeight": 1.25, "lineSpacing": {"value": 1, "type": None},
    "obliqueAngle": 0, "fontSize": 20, "widthFactor": 1, "isUpsideDown": False,
    "isBackwards": False,
}
STACK = {"label": "F", "isCollapsed": False, "isPlot": True, "isVisible": True, "locked": False,
         "opacity": 1}

OWN = {
    "rectangle": {},
    "polygon": {"sides": 5},
    "ellipse": {"ratio": 1, "startAngle": 0, "endAngle": 1, "showAuxCrosshair": False},
    "embeddable": {},
    "pdf": {"gridConfig": GRID},
    "table": {"style": {}, "gridConfig": GRID},
    "image": {"status": 10, "scaleFlip": [1, 1]},
    "text": {"style": TEXT_STYLE, "text": "t", "autoResize": True, "originalText": "t"},
    "line": {"points": [], "lines": [], "pathOverrides": [], "wipeoutBelow": False},
    "arrow": {"points": [], "lines": [], "pathOverrides": [], "elbowed": False},
    "freedraw": {"points": [], "size": 1, "thinning": 0.5, "smoothing": 0.5, "streamline": 0.5,
                 "easing": "linear", "pressures": [], "simulatePressure": False},
    "frame": {"stackBase": STACK, "clip": False, "labelVisible": True},
    "plot": {"stackBase": STACK, "clip": False, "labelVisible": True, "style": {},
             "layout": {"margins": [0, 0, 0, 0]}},
    "doc": {"style": {}, "text": "", "gridConfig": GRID},
    "model": {"fileIds": []},
}
KINDS = list(OWN)

UNKNOWN_VARIANT = (
    "unknown variant `{}`, expected one of `rectangle`, `polygon`, `ellipse`, `embeddable`, "
    "`pdf`, `table`, `image`, `text`, `line`, `arrow`, `freedraw`, `frame`, `plot`, `doc`, "
    "`model`"
)
LENIENT = "expected integer or float representable as i32"

_MISSING = object()


def el(kind, drop=(), **over):
    """A valid element of `kind`; `over` replaces values in place or appends keys (a value of
    _MISSING removes the key); `drop` removes keys."""
    d = {"type": kind, **base(), **OWN[kind]}
    for k in drop:
        d.pop(k)
    for k, v in over.items():
        if v is _MISSING:
            d.pop(k, None)
        else:
            d[k] = v
    return d


def with_keys(kind, pairs, drop=()):
    """A valid element of `kind` with extra pairs whose keys are not identifiers."""
    d = el(kind, drop=drop)
    for k, v in pairs:
        d[k] = v
    return d


@dataclasses.dataclass
class RectangleDC:
    type: str
    id: str
    roundness: float
    background: list
    stroke: list
    opacity: float
    x: float
    y: float
    width: float
    height: float
    angle: float
    label: str
    isVisible: bool
    seed: int
    version: int
    versionNonce: int
    updated: int
    isPlot: bool
    isDeleted: bool
    groupIds: list
    blockIds: list
    regionIds: list
    zIndex: float
    locked: bool


class Tag(str):
    pass


# ---------------------------------------------------------------------------------------------
# The union: forms, tag and conversion failures


def _dup_type_mapping():
    return PairsMapping([("type", "rectangle"), *el("rectangle").items()])


UNION_ERRORS = [
    ("no type", el("rectangle", drop=["type"]), "missing field `type`"),
    ("type twice as str and bytes", {**el("rectangle"), b"type": "rectangle"},
     "duplicate field `type`"),
    ("type twice from keys()", _dup_type_mapping(), "duplicate field `type`"),
    ("int tag", el("rectangle", type=1), "dict keys must have type str"),
    ("bytes tag", el("rectangle", type=b"rectangle"), "dict keys must have type str"),
    ("None tag", el("rectangle", type=None), "dict keys must have type str"),
    ("unknown tag", el("rectangle", type="Rectangle"), UNKNOWN_VARIANT.format("Rectangle")),
    ("empty tag", el("rectangle", type=""), UNKNOWN_VARIANT.format("")),
    ("None", None, "invalid type: unit value, expected internally tagged enum JexElementEnum"),
    ("bare valid tag", "rectangle",
     'invalid type: string "rectangle", expected internally tagged enum JexElementEnum'),
    ("int", 5, "invalid type: integer `5`, expected internally tagged enum JexElementEnum"),
    ("bool", True, "invalid type: boolean `true`, expected internally tagged enum JexElementEnum"),
    ("float", 1.5,
     "invalid type: floating point `1.5`, expected internally tagged enum JexElementEnum"),
    ("bytes", b"ab", "invalid type: byte array, expected internally tagged enum JexElementEnum"),
    ("bytearray", bytearray(b"ab"),
     "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
    ("object", object(), "unsupported type object"),
    ("unconvertible before the tag", {"x": datetime.datetime.now(), "type": "nope"},
     "unsupported type datetime"),
    ("bad tag before an unconvertible value", {"type": "nope", "x": datetime.datetime.now()},
     UNKNOWN_VARIANT.format("nope")),
    ("unconvertible under an unknown key", el("rectangle", extra=datetime.date(2020, 1, 1)),
     "unsupported type date"),
    ("bytearray under an unknown key", el("polygon", extra=bytearray(b"x")),
     "unexpected type: 'bytearray' object is not an instance of 'bytes'"),
    ("int of 2**64 under an unknown key", el("rectangle", extra=[2**64]),
     "invalid type: integer `18446744073709551616` as u128, expected any value"),
    ("int below -2**63", el("rectangle", extra=-(2**63) - 1),
     "invalid type: integer `-9223372036854775809` as i128, expected any value"),
    ("unconvertible value hides missing own field", el("polygon", drop=["sides"],
                                                       extra=datetime.time()),
     "unsupported type time"),
    ("list form", ["rectangle"], "invalid type: sequence, expected struct JexRectangleElement"),
    ("list form with pairs", ("polygon", {"sides": 3}),
     "invalid type: sequence, expected struct JexPolygonElement"),
    ("list form of a linear kind", ["arrow"], "invalid type: sequence, expected struct JexArrowElement"),
    ("empty list", [], "missing field `type`"),
    ("list with unknown tag", ["nope"], UNKNOWN_VARIANT.format("nope")),
    ("list with non-text tag", [5, 1], "dict keys must have type str"),
]


@pytest.mark.parametrize("value,text", [c[1:] for c in UNION_ERRORS],
                         ids=[c[0] for c in UNION_ERRORS])
def test_union_errors(value, text):
    assert element_error(value) == text


UNION_READS = [
    ("bytes type key", {**el("polygon", drop=["type"]), b"type": "polygon"}, "polygon"),
    ("str subclass tag", el("ellipse", type=Tag("ellipse")), "ellipse"),
    ("dict subclass", collections.OrderedDict(el("doc")), "doc"),
    ("other Mapping", PairsMapping(list(el("frame").items())), "frame"),
    ("dataclass", RectangleDC(**el("rectangle")), "rectangle"),
]


@pytest.mark.parametrize("value,tag", [c[1:] for c in UNION_READS],
                         ids=[c[0] for c in UNION_READS])
def test_union_reads(value, tag):
    assert read_element(value)["type"] == tag


@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_reads_with_type_first(kind):
    out = read_element(el(kind))
    assert next(iter(out)) == "type"
    assert out["type"] == kind
    assert list(out)[1:33] == BASE_KEYS


def test_element_list_keeps_order_and_stops_at_first_failure():
    elements = [el(kind, id=f"e{i}") for i, kind in enumerate(reversed(KINDS))]
    out = T.from_py("element list", elements)
    assert [(e["type"], e["id"]) for e in out] == [(k, f"e{i}") for i, k in enumerate(reversed(KINDS))]
    assert T.from_py("element list", ()) == []
    bad = [el("rectangle"), el("polygon", sides=None), el("image", status=1)]
    assert record_error("element list", bad, DIRECT) == f"invalid type: unit value, {LENIENT}"


# ---------------------------------------------------------------------------------------------
# Keys that are not texts


KEY_CASES = [
    ("bool key", "rectangle", [(True, 1)], "invalid type: boolean `true`, expected field identifier"),
    ("bool key in a line", "line", [(False, 1)],
     "invalid type: boolean `false`, expected field identifier"),
    ("int 300 key", "polygon", [(300, 1)], "invalid type: integer `300`, expected field identifier"),
    ("negative key", "frame", [(-1, 1)], "invalid type: integer `-1`, expected field identifier"),
    ("float key", "freedraw", [(1.5, 1)],
     "invalid type: floating point `1.5`, expected field identifier"),
    ("None key", "model", [(None, 1)], "invalid type: unit value, expected field identifier"),
    ("tuple key", "doc", [((1, 2), 1)], "invalid type: sequence, expected field identifier"),
]


@pytest.mark.parametrize("kind,pairs,text", [c[1:] for c in KEY_CASES], ids=[c[0] for c in KEY_CASES])
def test_bad_keys(kind, pairs, text):
    assert element_error(with_keys(kind, pairs)) == text


def test_bad_key_is_reported_before_missing_own_field():
    value = with_keys("polygon", [(True, 1)], drop=["sides"])
    assert element_error(value) == "invalid type: boolean `true`, expected field identifier"


@pytest.mark.parametrize("kind", ["rectangle", "polygon", "line", "freedraw", "plot", "image"])
def test_position_keys_are_ignored_in_elements(kind):
    # An int key selects nothing in a record with flattened groups: kept and dropped.
    out = read_element(with_keys(kind, [(0, "zz"), (7, 1), (255, None), (2**32, 1)]))
    assert out == read_element(el(kind))


def test_bytes_keys_name_fields():
    value = el("polygon", drop=["sides", "label"])
    value[b"sides"] = 4
    value[b"label"] = "L"
    out = read_element(value)
    assert (out["sides"], out["label"]) == (4, "L")


# ---------------------------------------------------------------------------------------------
# Common element fields


def test_base_to_py_writes_all_keys_in_order():
    out = read_element(el("rectangle"))
    assert list(out) == ["type", *BASE_KEYS]
    assert out == {
        "type": "rectangle", "id": "e1", "roundness": 0.0, "blending": None, "background": [],
        "stroke": [], "opacity": 1.0, "x": 1.0, "y": 2.0, "width": 3.0, "height": 4.0,
        "angle": 0.0, "label": "", "description": None, "isVisible": True, "seed": 1,
        "version": 2, "versionNonce": 3, "updated": 0, "index": None, "isPlot": False,
        "isDeleted": False, "groupIds": [], "blockIds": [], "regionIds": [], "instanceId": None,
        "layerId": None, "frameId": None, "boundElements": None, "zIndex": 0.0, "link": None,
        "locked": False, "customData": None,
    }
    for key in ("roundness", "opacity", "x", "zIndex"):
        assert type(out[key]) is float


def test_base_with_every_optional_set():
    value = el("rectangle", blending=13, description="d", index="a0", instanceId="i",
               layerId="l", frameId="f", boundElements=[["e2", "arrow"]], link="https://x",
               customData='{"a": 1}', groupIds=("g1", "g0"), blockIds=["b"], regionIds=["r"])
    out = read_element(value)
    assert {k: out[k] for k in ("blending", "description", "index", "instanceId", "layerId",
                                "frameId", "boundElements", "link", "customData", "groupIds",
                                "blockIds", "regionIds")} == {
        "blending": 13, "description": "d", "index": "a0", "instanceId": "i", "layerId": "l",
        "frameId": "f", "boundElements": [{"id": "e2", "type": "arrow"}], "link": "https://x",
        "customData": '{"a": 1}', "groupIds": ["g1", "g0"], "blockIds": ["b"],
        "regionIds": ["r"],
    }


BASE_VALUES = [
    ("seed", 12.9, 12), ("seed", -0.5, 0), ("seed", -2.9, -2), ("seed", 1e20, 2147483647),
    ("seed", -math.inf, -2147483648), ("seed", math.nan, 0), ("version", 2147483647, 2147483647),
    ("versionNonce", -2147483648, -2147483648),
    ("updated", 12, 12), ("updated", -5, -5), ("updated", 2**63 - 1, 2**63 - 1),
    ("zIndex", 3, 3.0), ("zIndex", 0.1, 0.10000000149011612), ("zIndex", 1e39, math.inf),
    ("x", 2**53 + 1, float(2**53)), ("angle", -0.0, -0.0),
    ("label", b"abc", "abc"), ("id", Tag("t"), "t"),
    ("boundElements", None, None), ("boundElements", [], []),
    ("boundElements", [["e2", "arrow"]], [{"id": "e2", "type": "arrow"}]),
    ("boundElements", ({"type": "text", "id": "e3", "other": 1},), [{"id": "e3", "type": "text"}]),
    ("boundElements", [{0: "e4", 1: "line"}], [{"id": "e4", "type": "line"}]),
    ("groupIds", ("a", "b"), ["a", "b"]), ("groupIds", {"only"}, ["only"]),
    ("customData", '{"k": [1, 2]}', '{"k": [1, 2]}'),
    ("description", None, None), ("description", "", ""),
    ("blending", None, None), ("blending", 17, 17),
]


@pytest.mark.parametrize("key,value,expected", BASE_VALUES)
def test_base_values(key, value, expected):
    out = read_element(el("rectangle", **{key: value}))
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(out[key])
    else:
        assert out[key] == expected
        assert type(out[key]) is type(expected)
        if isinstance(expected, float):
            assert math.copysign(1, out[key]) == math.copysign(1, expected)


def test_missing_optional_base_keys_are_none():
    out = read_element(el("rectangle", blending=_MISSING))
    for key in ("blending", "description", "index", "instanceId", "layerId", "frameId",
                "boundElements", "link", "customData"):
        assert out[key] is None


BASE_ERRORS = [
    ("missing x and label", dict(drop=["x", "label"]), "missing field `x`"),
    ("missing id among others", dict(drop=["id", "x", "locked", "roundness"]), "missing field `id`"),
    ("missing locked", dict(drop=["locked"]), "missing field `locked`"),
    ("missing roundness", dict(drop=["roundness"]), "missing field `roundness`"),
    ("missing stroke and opacity", dict(drop=["stroke", "opacity"]), "missing field `stroke`"),
    ("missing opacity", dict(drop=["opacity"]), "missing field `opacity`"),
    ("version too large", dict(version=3000000000), "number too large to fit in target type"),
    ("seed too small", dict(seed=-3000000000), "number too small to fit in target type"),
    ("seed bool", dict(seed=True), f"invalid type: boolean `true`, {LENIENT}"),
    ("seed None", dict(seed=None), f"invalid type: unit value, {LENIENT}"),
    ("seed text", dict(seed="1"), f'invalid type: string "1", {LENIENT}'),
    ("updated float", dict(updated=12.0), "invalid type: floating point `12.0`, expected i64"),
    ("updated beyond i64", dict(updated=2**63), "invalid value: integer `9223372036854775808`, expected i64"),
    ("isVisible int", dict(isVisible=1), "invalid type: integer `1`, expected a boolean"),
    ("locked None", dict(locked=None), "invalid type: unit value, expected a boolean"),
    ("x bool", dict(x=True), "invalid type: boolean `true`, expected f64"),
    ("x text", dict(x="1"), 'invalid type: string "1", expected f64'),
    ("zIndex None", dict(zIndex=None), "invalid type: unit value, expected f32"),
    ("label None", dict(label=None), "invalid type: unit value, expected a string"),
    ("label bad utf-8", dict(label=b"\xff"), "invalid value: byte array, expected a string"),
    ("description number", dict(description=5), "invalid type: integer `5`, expected a string"),
    ("groupIds int", dict(groupIds=5), "invalid type: integer `5`, expected a sequence"),
    ("groupIds None", dict(groupIds=None), "invalid type: unit value, expected a sequence"),
    ("groupIds text", dict(groupIds="ab"), 'invalid type: string "ab", expected a sequence'),
    ("regionIds item", dict(regionIds=["a", 1]), "invalid type: integer `1`, expected a string"),
    ("boundElements not a list", dict(boundElements=5), "invalid type: integer `5`, expected a sequence"),
    ("boundElement missing type", dict(boundElements=[{"id": "e2"}]), "missing field `type`"),
    ("boundElement missing both", dict(boundElements=[{}]), "missing field `id`"),
    ("boundElement short", dict(boundElements=[["e2"]]),
     "invalid length 1, expected struct BoundElement with 2 elements"),
    ("boundElement empty", dict(boundElements=[[]]),
     "invalid length 0, expected struct BoundElement with 2 elements"),
    ("boundElement long", dict(boundElements=[["e2", "arrow", "x"]]),
     "invalid length 3, expected 2 elements in sequence"),
    ("boundElement scalar", dict(boundElements=[5]), "invalid type: integer `5`, expected struct BoundElement"),
    ("boundElement None", dict(boundElements=[None]), "invalid type: unit value, expected struct BoundElement"),
    ("boundElement dup", dict(boundElements=[{"id": "a", 0: "b", "type": "t"}]), "duplicate field `id`"),
    ("customData dict", dict(customData={"a": 1}), "invalid type: map, expected a string"),
    ("customData list", dict(customData=[1]), "invalid type: sequence, expected a string"),
    ("blending 10", dict(blending=10), "invalid value: 10, expected one of: 11, 12, 13, 14, 15, 16, 17"),
    ("blending float", dict(blending=11.0), "invalid type: floating point `11.0`, expected i32"),
    ("background None", dict(background=None), "invalid type: unit value, expected a sequence"),
    ("roundness bool", dict(roundness=True), "invalid type: boolean `true`, expected f64"),
    # Order: the base's values in pair order, then its missing fields, then the styles base.
    ("bad x before missing id", dict(drop=["id"], x="a"), 'invalid type: string "a", expected f64'),
    ("first bad value wins", dict(x="a", y="b"), 'invalid type: string "a", expected f64'),
    ("missing id before bad roundness", dict(drop=["id"], roundness="r"), "missing field `id`"),
    ("missing locked before bad opacity", dict(drop=["locked"], opacity=None), "missing field `locked`"),
    ("bad roundness before missing opacity", dict(drop=["opacity"], roundness="r"),
     'invalid type: string "r", expected f64'),
    ("bad stroke item before missing opacity", dict(drop=["opacity"], stroke=[5]),
     "invalid type: integer `5`, expected struct ElementStroke"),
]


@pytest.mark.parametrize("over,text", [c[1:] for c in BASE_ERRORS], ids=[c[0] for c in BASE_ERRORS])
def test_base_errors(over, text):
    over = dict(over)
    drop = over.pop("drop", ())
    assert element_error(el("rectangle", drop=drop, **over)) == text


def test_styles_base_keys_written_after_id_even_when_given_last():
    value = el("rectangle", drop=["roundness", "background", "stroke", "opacity"])
    value.update(opacity=0.5, stroke=[], background=[], roundness=2)
    assert list(read_element(value)) == ["type", *BASE_KEYS]


# ---------------------------------------------------------------------------------------------
# Kinds whose own fields the union reads


OWN_VALUES = [
    ("polygon", "sides", 4.7, 4), ("polygon", "sides", -0.5, 0), ("polygon", "sides", 7, 7),
    ("ellipse", "ratio", 0.1, 0.10000000149011612), ("ellipse", "ratio", 2, 2.0),
    ("ellipse", "startAngle", 1, 1.0), ("ellipse", "showAuxCrosshair", True, True),
    ("pdf", "fileId", "f", "f"), ("pdf", "fileId", None, None),
    ("pdf", "gridConfig", [1, 0, 0, False, 1],
     {"columns": 1, "gapX": 0.0, "gapY": 0.0, "firstPageAlone": False, "scale": 1.0}),
    ("pdf", "gridConfig", {"columns": 2.9, "gapX": 1.5, "gapY": -2, "firstPageAlone": True,
                           "scale": 0.00333, "colums": "ignored"},
     {"columns": 2, "gapX": 1.5, "gapY": -2.0, "firstPageAlone": True, "scale": 0.00333}),
    ("doc", "gridConfig", {0: 3000000000.0, 1: 0, 2: 0, 3: False, 4: 1},
     {"columns": 2147483647, "gapX": 0.0, "gapY": 0.0, "firstPageAlone": False, "scale": 1.0}),
    ("table", "style", {}, {}), ("table", "style", {"anything": 1, 7: [], 2**40: None}, {}),
    ("table", "style", [], {}), ("doc", "style", {"x": 1}, {}),
    ("table", "fileId", "t", "t"),
    ("image", "scaleFlip", [], []), ("image", "scaleFlip", [1, -1, 3], [1.0, -1.0, 3.0]),
    ("image", "scaleFlip", (0.5,), [0.5]),
    ("image", "status", 12, 12),
    ("image", "crop", [1, 2, 3, 4, 5, 6],
     {"x": 1.0, "y": 2.0, "width": 3.0, "height": 4.0, "naturalWidth": 5.0, "naturalHeight": 6.0}),
    ("image", "crop", {"naturalHeight": 6, "naturalWidth": 5, "height": 4, "width": 3, "y": 2,
                       "x": 1, "unknown": "u"},
     {"x": 1.0, "y": 2.0, "width": 3.0, "height": 4.0, "naturalWidth": 5.0, "naturalHeight": 6.0}),
    ("image", "crop", None, None),
    ("image", "filter", {"brightness": 0.1, "contrast": 1},
     {"brightness": 0.10000000149011612, "contrast": 1.0}),
    ("image", "filter", [1, 2], {"brightness": 1.0, "contrast": 2.0}),
    ("image", "filter", None, None),
    ("doc", "referencedFileIds", ["a", b"b"], ["a", "b"]),
    ("doc", "fileId", "f", "f"),
    ("model", "modelType", "STEP", "STEP"), ("model", "code", "print(1)", "print(1)"),
    ("model", "fileIds", ("s", "t"), ["s", "t"]),
    ("model", "thumbnail", "abc", b"abc"), ("model", "thumbnail", b"\x00\xff", b"\x00\xff"),
    ("model", "thumbnail", [1, 2, 255], b"\x01\x02\xff"), ("model", "thumbnail", [], b""),
    ("text", "containerId", "c", "c"), ("text", "containerId", None, None),
    ("text", "text", "{{tag}}", "{{tag}}"),
]


@pytest.mark.parametrize("kind,key,value,expected", OWN_VALUES)
def test_own_values(kind, key, value, expected):
    out = read_element(el(kind, **{key: value}))
    assert out[key] == expected
    assert type(out[key]) is type(expected)


OWN_ERRORS = [
    ("polygon", dict(drop=["sides", "id"]), "missing field `sides`"),
    ("polygon", dict(sides=True), f"invalid type: boolean `true`, {LENIENT}"),
    ("polygon", dict(sides=3000000000), "number too large to fit in target type"),
    # Own values are read before any common value, whatever the pair order.
    ("polygon", dict(x="a", sides="b"), f'invalid type: string "b", {LENIENT}'),
    ("polygon", dict(drop=["sides"], x="a"), "missing field `sides`"),
    ("ellipse", dict(drop=["startAngle", "endAngle"]), "missing field `startAngle`"),
    ("ellipse", dict(drop=["ratio"]), "missing field `ratio`"),
    ("ellipse", dict(showAuxCrosshair=1), "invalid type: integer `1`, expected a boolean"),
    ("ellipse", dict(ratio="1"), 'invalid type: string "1", expected f32'),
    ("ellipse", dict(endAngle=None), "invalid type: unit value, expected f64"),
    ("pdf", dict(drop=["gridConfig"]), "missing field `gridConfig`"),
    ("pdf", dict(gridConfig=None), "invalid type: unit value, expected struct DocumentGridConfig"),
    ("pdf", dict(gridConfig="g"), 'invalid type: string "g", expected struct DocumentGridConfig'),
    ("pdf", dict(gridConfig={**GRID, "columns": 3000000000}), "number too large to fit in target type"),
    ("pdf", dict(gridConfig={"columns": 1, "gapX": 0, "firstPageAlone": True}), "missing field `gapY`"),
    ("pdf", dict(gridConfig={}), "missing field `columns`"),
    ("pdf", dict(gridConfig={**GRID, "firstPageAlone": 0}), "invalid type: integer `0`, expected a boolean"),
    ("pdf", dict(gridConfig={**GRID, "gapX": "1"}), 'invalid type: string "1", expected f64'),
    ("pdf", dict(gridConfig={**GRID, 0: 2}), "duplicate field `columns`"),
    ("pdf", dict(gridConfig=[1, 0, 0, False]),
     "invalid length 4, expected struct DocumentGridConfig with 5 elements"),
    ("pdf", dict(gridConfig=[1, 0, 0, False, 1, 9]), "invalid length 6, expected 5 elements in sequence"),
    ("pdf", dict(gridConfig=[1, 0, "x"]), 'invalid type: string "x", expected f64'),
    ("pdf", dict(fileId=1), "invalid type: integer `1`, expected a string"),
    ("table", dict(drop=["style", "gridConfig"]), "missing field `style`"),
    ("table", dict(style=[1]), "invalid length 1, expected 0 elements in sequence"),
    ("table", dict(style=None), "invalid type: unit value, expected struct JexTableStyle"),
    ("table", dict(style="s"), 'invalid type: string "s", expected struct JexTableStyle'),
    ("table", dict(style={True: 1}), "invalid type: boolean `true`, expected field identifier"),
    ("table", dict(style={300: 1}), "invalid type: integer `300`, expected field identifier"),
    ("image", dict(status=13), "invalid value: 13, expected one of: 10, 11, 12"),
    ("image", dict(status=11.0), "invalid type: floating point `11.0`, expected i32"),
    ("image", dict(status=None), "invalid type: unit value, expected i32"),
    ("image", dict(status=2**31), "invalid value: integer `2147483648`, expected i32"),
    ("image", dict(drop=["status"]), "missing field `status`"),
    ("image", dict(drop=["scaleFlip"]), "missing field `scaleFlip`"),
    ("image", dict(scaleFlip=1), "invalid type: integer `1`, expected a sequence"),
    ("image", dict(scaleFlip=None), "invalid type: unit value, expected a sequence"),
    ("image", dict(scaleFlip=[1, "a"]), 'invalid type: string "a", expected f64'),
    ("image", dict(crop=[1, 2, 3, 4, 5]), "invalid length 5, expected struct ImageCrop with 6 elements"),
    ("image", dict(crop=[1, 2, 3, 4, 5, 6, 7]), "invalid length 7, expected 6 elements in sequence"),
    ("image", dict(crop={"x": 1, "y": 2, "width": 3, "height": 4, "naturalWidth": 5}),
     "missing field `naturalHeight`"),
    ("image", dict(crop="c"), 'invalid type: string "c", expected struct ImageCrop'),
    ("image", dict(filter=[1]), "invalid length 1, expected struct JexImageFilter with 2 elements"),
    ("image", dict(filter=5), "invalid type: integer `5`, expected struct JexImageFilter"),
    ("image", dict(filter={"contrast": 1}), "missing field `brightness`"),
    ("doc", dict(referencedFileIds=None), "invalid type: unit value, expected a sequence"),
    ("doc", dict(referencedFileIds=[1]), "invalid type: integer `1`, expected a string"),
    ("doc", dict(drop=["text"]), "missing field `text`"),
    ("doc", dict(drop=["style", "text"]), "missing field `style`"),
    ("doc", dict(style=None), "invalid type: unit value, expected struct JexDocStyle"),
    ("doc", dict(style=[None, None]), "invalid length 2, expected 0 elements in sequence"),
    ("model", dict(drop=["fileIds"]), "missing field `fileIds`"),
    ("model", dict(fileIds=None), "invalid type: unit value, expected a sequence"),
    ("model", dict(thumbnail=[256]), "invalid value: integer `256`, expected u8"),
    ("model", dict(thumbnail=[-1]), "invalid value: integer `-1`, expected u8"),
    ("model", dict(thumbnail=["a"]), 'invalid type: string "a", expected u8'),
    ("model", dict(thumbnail=[1.0]), "invalid type: floating point `1.0`, expected u8"),
    ("model", dict(thumbnail=5), "invalid type: integer `5`, expected byte array"),
    ("model", dict(thumbnail={}), "invalid type: map, expected byte array"),
    ("model", dict(viewerState="v"), 'invalid type: string "v", expected struct Viewer3DState'),
    ("model", dict(code=b"\xfe"), "invalid value: byte array, expected a string"),
    ("text", dict(drop=["text", "id"]), "missing field `text`"),
    ("text", dict(drop=["style"]), "missing field `style`"),
    ("text", dict(drop=["originalText"]), "missing field `originalText`"),
    ("text", dict(autoResize=1), "invalid type: integer `1`, expected a boolean"),
    ("text", dict(style=None), "invalid type: unit value, expected struct JexTextStyle"),
    ("text", dict(style={**TEXT_STYLE, "textAlign": 13}), "invalid value: 13, expected one of: 10, 11, 12"),
    ("text", dict(style={k: v for k, v in TEXT_STYLE.items() if k != "verticalAlign"}),
     "missing field `verticalAlign`"),
]


@pytest.mark.parametrize("kind,over,text", OWN_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(OWN_ERRORS)])
def test_own_errors(kind, over, text):
    over = dict(over)
    drop = over.pop("drop", ())
    assert element_error(el(kind, drop=drop, **over)) == text


OWN_KEY_ORDER = {
    "rectangle": [],
    "polygon": ["sides"],
    "ellipse": ["ratio", "startAngle", "endAngle", "showAuxCrosshair"],
    "embeddable": [],
    "pdf": ["fileId", "gridConfig"],
    "table": ["style", "fileId", "gridConfig"],
    "image": ["fileId", "status", "scaleFlip", "crop", "filter"],
    "text": ["style", "text", "autoResize", "containerId", "originalText"],
    "line": ["points", "lines", "pathOverrides", "lastCommittedPoint", "startBinding",
             "endBinding", "wipeoutBelow"],
    "arrow": ["points", "lines", "pathOverrides", "lastCommittedPoint", "startBinding",
              "endBinding", "elbowed"],
    "freedraw": ["points", "size", "thinning", "smoothing", "streamline", "easing", "start",
                 "end", "pressures", "simulatePressure", "lastCommittedPoint", "svgPath"],
    "frame": ["stackBase", "clip", "labelVisible"],
    "plot": ["stackBase", "clip", "labelVisible", "style", "layout"],
    "doc": ["style", "text", "gridConfig", "fileId", "referencedFileIds"],
    "model": ["modelType", "code", "fileIds", "viewerState"],
}


@pytest.mark.parametrize("kind", KINDS)
def test_key_order_of_each_kind(kind):
    # Own keys given first and reversed: the written order is the declaration order.
    value = {"type": kind, **dict(reversed(list(OWN[kind].items()))), **base()}
    assert list(read_element(value)) == ["type", *BASE_KEYS, *OWN_KEY_ORDER[kind]]


def test_image_without_optionals_writes_none():
    out = read_element(el("image"))
    assert (out["fileId"], out["crop"], out["filter"]) == (None, None, None)


def test_model_thumbnail_is_left_out_when_absent():
    assert "thumbnail" not in read_element(el("model"))
    assert "thumbnail" not in read_element(el("model", thumbnail=None))
    out = read_element(el("model", thumbnail=b"png"))
    assert list(out)[-4:] == ["code", "thumbnail", "fileIds", "viewerState"]
    assert out["modelType"] is None and out["viewerState"] is None


def test_doc_without_referenced_files_writes_empty_list():
    assert read_element(el("doc"))["referencedFileIds"] == []


def test_text_style_dict():
    style = read_element(el("text", style={**TEXT_STYLE, "lineHeight": 0.1}))["style"]
    assert list(style) == ["isLtr", "fontFamily", "bigFontFamily", "textAlign", "verticalAlign",
                           "lineHeight", "lineSpacing", "obliqueAngle", "fontSize", "widthFactor",
                           "isUpsideDown", "isBackwards"]
    assert style["lineHeight"] == 0.10000000149011612
    assert style["lineSpacing"] == {"value": 1.0, "type": None}


# ---------------------------------------------------------------------------------------------
# Line and arrow

LINE_VALUES = [
    ("points", [[1, 2, None], {"x": 3, "y": 4, "mirroring": 11}, {0: 5, "y": 6, 7: "skip"}],
     [{"x": 1.0, "y": 2.0, "mirroring": None}, {"x": 3.0, "y": 4.0, "mirroring": 11},
      {"x": 5.0, "y": 6.0, "mirroring": None}]),
    ("points", [{"x": 1, "y": 2, "mirroring": None}], [{"x": 1.0, "y": 2.0, "mirroring": None}]),
    ("points", ([0, 0, 12],), [{"x": 0.0, "y": 0.0, "mirroring": 12}]),
    ("lines", [[{"index": 0}, {"index": 1, "handle": [3, 4]}]],
     [{"start": {"index": 0, "handle": None}, "end": {"index": 1, "handle": {"x": 3.0, "y": 4.0}}}]),
    ("lines", [{"start": [99, None], "end": {"index": -1.5, "handle": {"y": 2, "x": 1}}}],
     [{"start": {"index": 99, "handle": None}, "end": {"index": -1, "handle": {"x": 1.0, "y": 2.0}}}]),
    ("pathOverrides", [{"lineIndices": [0], "background": None}],
     [{"lineIndices": [0], "background": None, "stroke": None}]),
    ("pathOverrides", [[[1.9, -2.5], None, None]], [{"lineIndices": [1, -2], "background": None, "stroke": None}]),
    ("pathOverrides", [{"lineIndices": [], "background": [[None, "#f00", True, 1, None, None, None]]}],
     [{"lineIndices": [], "stroke": None, "background": {"content": {
         "preference": None, "src": "#f00", "visible": True, "opacity": 1.0, "tiling": None,
         "hatch": None, "imageFilter": None}}}]),
    ("lastCommittedPoint", [1, 2, None], {"x": 1.0, "y": 2.0, "mirroring": None}),
    ("lastCommittedPoint", None, None),
    ("startBinding", None, None),
    ("startBinding", {"elementId": "r", "focus": 0.1, "gap": 2},
     {"elementId": "r", "focus": 0.10000000149011612, "gap": 2.0, "fixedPoint": None,
      "point": None, "head": None}),
    ("endBinding", ["r", -1, 0, [0.5, 1], [3, 0.25], {"size": 2}],
     {"elementId": "r", "focus": -1.0, "gap": 0.0, "fixedPoint": {"x": 0.5, "y": 1.0},
      "point": {"index": 3, "offset": 0.25}, "head": {"type": None, "blockId": None, "size": 2.0}}),
    ("endBinding", {"elementId": "r", "focus": 0, "gap": 0, "head": [24, "blk", 1.5],
                    "point": {"offset": 1, "index": 7.9}},
     {"elementId": "r", "focus": 0.0, "gap": 0.0, "fixedPoint": None,
      "point": {"index": 7, "offset": 1.0}, "head": {"type": 24, "blockId": "blk", "size": 1.5}}),
]


@pytest.mark.parametrize("kind", ["line", "arrow"])
@pytest.mark.parametrize("key,value,expected", LINE_VALUES)
def test_linear_values(kind, key, value, expected):
    assert read_element(el(kind, **{key: value}))[key] == expected


LINE_ERRORS = [
    ("missing flag before points", "line", dict(drop=["wipeoutBelow", "points"]),
     "missing field `wipeoutBelow`"),
    ("missing flag before bad points", "arrow", dict(drop=["elbowed"], points=5),
     "missing field `elbowed`"),
    ("missing points and lines", "line", dict(drop=["points", "lines"]), "missing field `points`"),
    ("missing pathOverrides", "arrow", dict(drop=["pathOverrides"]), "missing field `pathOverrides`"),
    ("capital Points", "line", dict(drop=["points"], Points=[]), "missing field `points`"),
    ("flag int", "line", dict(wipeoutBelow=1), "invalid type: integer `1`, expected a boolean"),
    ("bad points before missing id", "line", dict(drop=["id"], points=None),
     "invalid type: unit value, expected a sequence"),
    ("missing points before bad base value", "line", dict(drop=["points"], x="a"),
     "missing field `points`"),
    ("bad base value before missing id", "arrow", dict(drop=["id"], width="w"),
     'invalid type: string "w", expected f64'),
    ("missing base field before styles", "arrow", dict(drop=["locked"], roundness=None),
     "missing field `locked`"),
    ("points map", "line", dict(points={}), "invalid type: map, expected a sequence"),
    ("point of two", "line", dict(points=[[1, 2]]), "invalid length 2, expected struct JexPoint with 3 elements"),
    ("point of four", "line", dict(points=[[1, 2, 11, 0]]), "invalid length 4, expected 3 elements in sequence"),
    ("point without x", "line", dict(points=[{"y": 2}]), "missing field `x`"),
    ("point without y", "arrow", dict(points=[{"x": 1}]), "missing field `y`"),
    ("point mirroring 13", "line", dict(points=[{"x": 1, "y": 2, "mirroring": 13}]),
     "invalid value: 13, expected one of: 10, 11, 12"),
    ("point mirroring float", "line", dict(points=[[1, 2, 11.0]]),
     "invalid type: floating point `11.0`, expected i32"),
    ("point scalar", "line", dict(points=[5]), "invalid type: integer `5`, expected struct JexPoint"),
    ("point x None", "line", dict(points=[[None, 2, None]]), "invalid type: unit value, expected f64"),
    ("point key 300", "line", dict(points=[{300: 1}]), "invalid type: integer `300`, expected field identifier"),
    ("point dup", "line", dict(points=[{"x": 1, 0: 2, "y": 3}]), "duplicate field `x`"),
    ("second point fails", "line", dict(points=[[1, 2, None], [1]]),
     "invalid length 1, expected struct JexPoint with 3 elements"),
    ("lastCommittedPoint short", "arrow", dict(lastCommittedPoint=[1, 2]),
     "invalid length 2, expected struct JexPoint with 3 elements"),
    ("line of one", "line", dict(lines=[[{"index": 0}]]), "invalid length 1, expected struct JexLine with 2 elements"),
    ("line of three", "line", dict(lines=[[[0, None], [1, None], 5]]), "invalid length 3, expected 2 elements in sequence"),
    ("line end None", "line", dict(lines=[{"start": {"index": 0}, "end": None}]),
     "invalid type: unit value, expected struct JexLineReference"),
    ("line without end", "line", dict(lines=[{"start": {"index": 0}}]), "missing field `end`"),
    ("line scalar", "line", dict(lines=[1]), "invalid type: integer `1`, expected struct JexLine"),
    ("reference without index", "line", dict(lines=[[{}, {}]]), "missing field `index`"),
    ("reference short", "line", dict(lines=[[[0], [1, None]]]),
     "invalid length 1, expected struct JexLineReference with 2 elements"),
    ("reference index bool", "line", dict(lines=[[[True, None], [1, None]]]),
     f"invalid type: boolean `true`, {LENIENT}"),
    ("handle short", "line", dict(lines=[[[0, [1]], [1, None]]]),
     "invalid length 1, expected struct GeometricPoint with 2 elements"),
    ("handle long", "line", dict(lines=[[[0, [1, 2, 3]], [1, None]]]), "invalid length 3, expected 2 elements in sequence"),
    ("handle without y", "line", dict(lines=[[[0, {"x": 1}], [1, None]]]), "missing field `y`"),
    ("handle text", "line", dict(lines=[[[0, "h"], [1, None]]]), 'invalid type: string "h", expected struct GeometricPoint'),
    ("lines None", "arrow", dict(lines=None), "invalid type: unit value, expected a sequence"),
    ("path without lineIndices", "line", dict(pathOverrides=[{}]), "missing field `lineIndices`"),
    ("lineIndices int", "line", dict(pathOverrides=[{"lineIndices": 5}]),
     "invalid type: integer `5`, expected a sequence of integers or floats representable as i32"),
    ("lineIndices None", "line", dict(pathOverrides=[{"lineIndices": None}]),
     "invalid type: unit value, expected a sequence of integers or floats representable as i32"),
    ("lineIndices item", "line", dict(pathOverrides=[{"lineIndices": ["a"]}]), f'invalid type: string "a", {LENIENT}'),
    ("lineIndices too large", "line", dict(pathOverrides=[{"lineIndices": [2**31]}]),
     "number too large to fit in target type"),
    ("path short", "line", dict(pathOverrides=[[[0]]]), "invalid length 1, expected struct JexPath with 3 elements"),
    ("path long", "line", dict(pathOverrides=[[[0], None, None, None]]), "invalid length 4, expected 3 elements in sequence"),
    ("path scalar", "line", dict(pathOverrides=["p"]), 'invalid type: string "p", expected struct JexPath'),
    ("path background bad", "line", dict(pathOverrides=[{"lineIndices": [], "background": 1}]),
     "invalid type: integer `1`, expected struct ElementBackground"),
    ("path stroke bad", "line", dict(pathOverrides=[{"lineIndices": [], "stroke": []}]),
     "invalid length 0, expected struct ElementStroke with 5 elements"),
    ("binding only elementId and focus", "line", dict(startBinding={"elementId": "r", "focus": 0}),
     "missing field `gap`"),
    ("binding only gap", "line", dict(startBinding={"gap": 0}), "missing field `elementId`"),
    ("binding short", "arrow", dict(endBinding=["r", 0, 0, None, None]),
     "invalid length 5, expected struct JexPointBinding with 6 elements"),
    ("binding long", "arrow", dict(endBinding=["r", 0, 0, None, None, None, 1]),
     "invalid length 7, expected 6 elements in sequence"),
    ("binding scalar", "arrow", dict(endBinding=True), "invalid type: boolean `true`, expected struct JexPointBinding"),
    ("binding focus text", "arrow", dict(endBinding={"elementId": "r", "focus": "f", "gap": 0}),
     'invalid type: string "f", expected f32'),
    ("binding elementId None", "arrow", dict(endBinding={"elementId": None, "focus": 0, "gap": 0}),
     "invalid type: unit value, expected a string"),
    ("head without size", "line", dict(startBinding=["r", 0, 0, None, None, {"type": 10}]), "missing field `size`"),
    ("head type 25", "line", dict(startBinding=["r", 0, 0, None, None, {"type": 25, "size": 1}]),
     "invalid value: 25, expected one of: 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24"),
    ("head type 9", "line", dict(startBinding=["r", 0, 0, None, None, [9, None, 1]]),
     "invalid value: 9, expected one of: 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24"),
    ("head short", "line", dict(startBinding=["r", 0, 0, None, None, [10, None]]),
     "invalid length 2, expected struct JexHead with 3 elements"),
    ("head scalar", "line", dict(startBinding=["r", 0, 0, None, None, 1]), "invalid type: integer `1`, expected struct JexHead"),
    ("binding point without offset", "line", dict(startBinding=["r", 0, 0, None, {"index": 1}, None]),
     "missing field `offset`"),
    ("binding point short", "line", dict(startBinding=["r", 0, 0, None, [1], None]),
     "invalid length 1, expected struct PointBindingPoint with 2 elements"),
    ("fixedPoint text", "line", dict(startBinding=["r", 0, 0, "fp", None, None]),
     'invalid type: string "fp", expected struct GeometricPoint'),
]


@pytest.mark.parametrize("kind,over,text", [c[1:] for c in LINE_ERRORS], ids=[c[0] for c in LINE_ERRORS])
def test_linear_errors(kind, over, text):
    over = dict(over)
    drop = over.pop("drop", ())
    assert element_error(el(kind, drop=drop, **over)) == text


def test_arrow_ignores_wipeout_and_line_ignores_elbowed():
    arrow = read_element(el("arrow", wipeoutBelow="not read"))
    assert list(arrow)[-1] == "elbowed" and "wipeoutBelow" not in arrow
    line = read_element(el("line", elbowed=5))
    assert list(line)[-1] == "wipeoutBelow" and "elbowed" not in line


def test_empty_line_writes_empty_lists_and_none():
    out = read_element(el("line", wipeoutBelow=True))
    assert [out[k] for k in OWN_KEY_ORDER["line"]] == [[], [], [], None, None, None, True]


# ---------------------------------------------------------------------------------------------
# Free-draw

FREEDRAW_VALUES = [
    ("thinning", 0.6, 0.6000000238418579), ("size", 0.6, 0.6), ("streamline", 1, 1.0),
    ("pressures", [], []), ("pressures", [1, 0.5], [1.0, 0.5]),
    ("pressures", (0.1,), [0.10000000149011612]),
    ("start", None, None), ("end", None, None),
    ("start", [True, 2, "x"], {"cap": True, "taper": 2.0, "easing": "x"}),
    ("end", {"easing": "e", "taper": 0.1, "cap": False, "other": 1},
     {"cap": False, "taper": 0.10000000149011612, "easing": "e"}),
    ("easing", "", ""), ("svgPath", "M0 0", "M0 0"), ("svgPath", None, None),
    ("lastCommittedPoint", {"x": 1, "y": 1}, {"x": 1.0, "y": 1.0, "mirroring": None}),
    ("points", [[0, 0, 10]], [{"x": 0.0, "y": 0.0, "mirroring": 10}]),
]


@pytest.mark.parametrize("key,value,expected", FREEDRAW_VALUES)
def test_freedraw_values(key, value, expected):
    assert read_element(el("freedraw", **{key: value}))[key] == expected


FREEDRAW_ERRORS = [
    (dict(pressures="ab"), 'invalid type: string "ab", expected a sequence'),
    (dict(pressures=["a"]), 'invalid type: string "a", expected f32'),
    (dict(simulatePressure=1), "invalid type: integer `1`, expected a boolean"),
    (dict(drop=["points", "pressures"]), "missing field `points`"),
    (dict(drop=["streamline", "easing"]), "missing field `streamline`"),
    (dict(drop=["simulatePressure"]), "missing field `simulatePressure`"),
    (dict(drop=["pressures"], pressure=[1]), "missing field `pressures`"),
    (dict(start=[True, 2]), "invalid length 2, expected struct JexFreeDrawEnds with 3 elements"),
    (dict(start=[True, 2, "x", None]), "invalid length 4, expected 3 elements in sequence"),
    (dict(end={"cap": True}), "missing field `taper`"),
    (dict(end=5), "invalid type: integer `5`, expected struct JexFreeDrawEnds"),
    (dict(end=[1, 2, "x"]), "invalid type: integer `1`, expected a boolean"),
    (dict(size="s"), 'invalid type: string "s", expected f64'),
    (dict(thinning=None), "invalid type: unit value, expected f32"),
    (dict(points=[[1, 2]]), "invalid length 2, expected struct JexPoint with 3 elements"),
    (dict(svgPath=1), "invalid type: integer `1`, expected a string"),
    (dict(drop=["size"], x="bad"), "missing field `size`"),
    (dict(drop=["id"], pressures=None), "invalid type: unit value, expected a sequence"),
]


@pytest.mark.parametrize("over,text", FREEDRAW_ERRORS)
def test_freedraw_errors(over, text):
    over = dict(over)
    drop = over.pop("drop", ())
    assert element_error(el("freedraw", drop=drop, **over)) == text


def test_freedraw_optionals_absent():
    out = read_element(el("freedraw", start=None, end=None))
    assert [out[k] for k in ("start", "end", "lastCommittedPoint", "svgPath")] == [None] * 4


# ---------------------------------------------------------------------------------------------
# Frame and plot


def stack(**over):
    d = dict(STACK)
    for k, v in over.items():
        if v is _MISSING:
            d.pop(k)
        else:
            d[k] = v
    return d


STACK_VALUES = [
    ("frame", "stackBase", STACK,
     {"label": "F", "description": None, "isCollapsed": False, "isPlot": True,
      "isVisible": True, "locked": False, "opacity": 1.0}),
    ("frame", "stackBase", stack(description="", opacity=0.5, extra=1, **{"0": 1}),
     {"label": "F", "description": "", "isCollapsed": False, "isPlot": True,
      "isVisible": True, "locked": False, "opacity": 0.5}),
    ("plot", "style", {"a": 1}, {}), ("plot", "style", [], {}),
    ("plot", "layout", {"margins": [1, 2, 3, 4]},
     {"margins": {"top": 1.0, "right": 2.0, "bottom": 3.0, "left": 4.0}}),
    ("plot", "layout", [[1, 2, 3, 4]], {"margins": {"top": 1.0, "right": 2.0, "bottom": 3.0, "left": 4.0}}),
    ("plot", "layout", {"margins": {"left": 4, "bottom": 3, "right": 2, "top": 1}, "x": 0},
     {"margins": {"top": 1.0, "right": 2.0, "bottom": 3.0, "left": 4.0}}),
    ("plot", "clip", True, True), ("frame", "labelVisible", False, False),
]


@pytest.mark.parametrize("kind,key,value,expected", STACK_VALUES)
def test_stack_values(kind, key, value, expected):
    out = read_element(el(kind, **{key: value}))
    assert out[key] == expected
    if key == "stackBase":
        assert list(out[key]) == list(expected)


STACK_ERRORS = [
    ("frame", dict(drop=["clip"]), "missing field `clip`"),
    ("frame", dict(drop=["clip", "stackBase"]), "missing field `stackBase`"),
    ("frame", dict(drop=["labelVisible"]), "missing field `labelVisible`"),
    ("frame", dict(drop=["clip"], x="bad"), "missing field `clip`"),
    ("frame", dict(drop=["id"], clip=0), "invalid type: integer `0`, expected a boolean"),
    ("plot", dict(drop=["style", "stackBase"]), "missing field `style`"),
    ("plot", dict(drop=["layout"]), "missing field `layout`"),
    # The stack group's values are read only after the plot's own checks.
    ("plot", dict(drop=["style"], stackBase=[]), "missing field `style`"),
    ("frame", dict(stackBase=[]), "invalid type: sequence, expected struct JexStackBase"),
    ("frame", dict(stackBase=None), "invalid type: unit value, expected struct JexStackBase"),
    ("frame", dict(stackBase=stack(isVisible=1)), "invalid type: integer `1`, expected a boolean"),
    ("frame", dict(stackBase=stack(opacity=_MISSING)), "missing field `opacity`"),
    ("frame", dict(stackBase=stack(opacity=_MISSING, label=_MISSING)), "missing field `label`"),
    # opacity is a group of its own: its value is read after the stack base's checks.
    ("frame", dict(stackBase=stack(opacity="o", label=_MISSING)), "missing field `label`"),
    ("frame", dict(stackBase=stack(opacity="o")), 'invalid type: string "o", expected f64'),
    ("frame", dict(stackBase=stack(locked=_MISSING, isCollapsed=_MISSING)), "missing field `isCollapsed`"),
    ("frame", dict(stackBase={**stack(opacity=_MISSING), 0: 1.0, 6: 1.0}), "missing field `opacity`"),
    ("frame", dict(stackBase=stack(label=None)), "invalid type: unit value, expected a string"),
    ("frame", dict(stackBase=stack(description=1)), "invalid type: integer `1`, expected a string"),
    ("frame", dict(stackBase={**STACK, True: 1}), "invalid type: boolean `true`, expected field identifier"),
    ("plot", dict(style=[1, 2]), "invalid length 2, expected 0 elements in sequence"),
    ("plot", dict(style=None), "invalid type: unit value, expected struct JexPlotStyle"),
    ("plot", dict(layout=[]), "invalid length 0, expected struct PlotLayout with 1 element"),
    ("plot", dict(layout=[[1, 2, 3, 4], 5]), "invalid length 2, expected 1 element in sequence"),
    ("plot", dict(layout=[[1, 2, 3]]), "invalid length 3, expected struct Margins with 4 elements"),
    ("plot", dict(layout={"margins": [1, 2, 3, 4, 5]}), "invalid length 5, expected 4 elements in sequence"),
    ("plot", dict(layout={}), "missing field `margins`"),
    ("plot", dict(layout={"margins": {"right": 1}}), "missing field `top`"),
    ("plot", dict(layout=5), "invalid type: integer `5`, expected struct PlotLayout"),
    ("plot", dict(layout={"margins": "m"}), 'invalid type: string "m", expected struct Margins'),
    ("plot", dict(layout={"margins": [1, 2, 3, None]}), "invalid type: unit value, expected f64"),
]


@pytest.mark.parametrize("kind,over,text", STACK_ERRORS,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(STACK_ERRORS)])
def test_stack_errors(kind, over, text):
    over = dict(over)
    drop = over.pop("drop", ())
    assert element_error(el(kind, drop=drop, **over)) == text


def test_frame_drops_unknown_keys():
    out = read_element(el("frame", unknown=[1, {"a": None}]))
    assert "unknown" not in out
    assert list(out) == ["type", *BASE_KEYS, *OWN_KEY_ORDER["frame"]]


# ---------------------------------------------------------------------------------------------
# The point read directly (as a hatch record outside elements holds it)

POINT_DIRECT = [
    ({"x": 1, "y": 2}, {"x": 1.0, "y": 2.0, "mirroring": None}),
    ({"x": 1.5, "y": -2, "mirroring": 12}, {"x": 1.5, "y": -2.0, "mirroring": 12}),
    ({"mirroring": None, "y": True, "x": 0, "z": object()}, {"x": 0.0, "y": 1.0, "mirroring": None}),
]


@pytest.mark.parametrize("value,expected", POINT_DIRECT)
def test_point_direct(value, expected):
    out = read_record("JexPoint", value, DIRECT)
    assert out == expected and list(out) == ["x", "y", "mirroring"]


POINT_DIRECT_ERRORS = [
    ([1, 2, None], "unexpected type: 'list' object is not an instance of 'Mapping'"),
    (None, "unexpected type: 'None' is not an instance of 'Mapping'"),
    ({1: 2, "x": 1, "y": 2}, "dict keys must have type str"),
    ({"y": 2}, "missing field `x`"),
    ({"x": 1}, "missing field `y`"),
    ({"x": 1, "y": 2, "mirroring": 13}, "invalid value: 13, expected one of: 10, 11, 12"),
    ({"x": "1", "y": 2}, "TypeError: must be real number, not str"),
    ({"x": 1, "y": 2, "mirroring": 11.0}, "TypeError: 'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("value,text", POINT_DIRECT_ERRORS)
def test_point_direct_errors(value, text):
    assert record_error("JexPoint", value, DIRECT) == text


def test_point_direct_i32_overflow_is_python_error():
    assert record_error("JexPoint", {"x": 1, "y": 2, "mirroring": 2**40}, DIRECT).startswith(
        "OverflowError: ")


def test_point_from_element_value_record():
    assert read_record("JexPoint", [1, 2, None], ELEMENT) == {"x": 1.0, "y": 2.0, "mirroring": None}
    assert record_error("JexPoint", [1, 2], ELEMENT) == (
        "invalid length 2, expected struct JexPoint with 3 elements")


# ---------------------------------------------------------------------------------------------
# Round trip of generated elements


class Gen:
    """Valid elements of every kind, with nested records in mapping or list form at random."""

    def __init__(self, seed):
        self.r = random.Random(seed)

    def maybe(self, make, p=0.5):
        return make() if self.r.random() < p else None

    def num(self):
        return self.r.choice([
            lambda: self.r.randint(-1000, 1000),
            lambda: self.r.uniform(-1e6, 1e6),
            lambda: 0.1,
            lambda: self.r.choice([0, -0.0, 1e300, -1e-300, 5e-324]),
        ])()

    def i32(self):
        return self.r.choice([self.r.randint(-2**31, 2**31 - 1), self.r.uniform(-1e4, 1e4)])

    def text(self):
        return "".join(self.r.choice("ab\u00e9\u4e2d\U0001f600 \"\\\n") for _ in range(self.r.randint(0, 6)))

    def texts(self):
        return [self.text() for _ in range(self.r.randint(0, 3))]

    def boolean(self):
        return self.r.random() < 0.5

    def record(self, pairs):
        """pairs: [(key, value, optional)] -> mapping (optionals maybe dropped) or list form."""
        if self.r.random() < 0.3:
            return [v for _, v, _ in pairs]
        d = {}
        for k, v, optional in pairs:
            if optional and v is None and self.r.random() < 0.5:
                continue
            d[k] = v
        items = list(d.items())
        self.r.shuffle(items)
        return dict(items)

    def point(self):
        return self.record([("x", self.num(), False), ("y", self.num(), False),
                            ("mirroring", self.maybe(lambda: self.r.choice([10, 11, 12])), True)])

    def geometric(self):
        return self.record([("x", self.num(), False), ("y", self.num(), False)])

    def content(self):
        return self.record([
            ("preference", self.maybe(lambda: self.r.choice([12, 14, 15, 16, 17, 18])), True),
            ("src", self.text(), False), ("visible", self.boolean(), False),
            ("opacity", self.num(), False), ("tiling", None, True), ("hatch", None, True),
            ("imageFilter", self.maybe(lambda: self.record([("brightness", self.num(), False),
                                                              ("contrast", self.num(), False)])), True),
        ])

    def background(self):
        return self.record([("content", self.content(), False)])

    def stroke(self):
        style = self.record([
            ("preference", self.maybe(lambda: self.r.randint(10, 13)), True),
            ("cap", self.maybe(lambda: self.r.randint(10, 12)), True),
            ("join", self.maybe(lambda: self.r.randint(10, 12)), True),
            ("dash", self.maybe(lambda: [self.num() for _ in range(self.r.randint(0, 3))]), True),
            ("dashLineOverride", self.maybe(self.text), True),
            ("dashCap", self.maybe(lambda: self.r.randint(10, 12)), True),
            ("miterLimit", self.maybe(self.num), True),
        ])
        sides = self.maybe(lambda: self.record([
            ("preference", self.maybe(lambda: self.r.randint(10, 15)), True),
            ("values", self.maybe(lambda: [self.num(), self.num()]), True)]))
        return self.record([("content", self.content(), False), ("width", self.num(), False),
                            ("style", style, False),
                            ("placement", self.maybe(lambda: self.r.randint(10, 12)), True),
                            ("strokeSides", sides, True)])

    def grid(self):
        return self.record([("columns", self.i32(), False), ("gapX", self.num(), False),
                            ("gapY", self.num(), False), ("firstPageAlone", self.boolean(), False),
                            ("scale", self.num(), False)])

    def base(self):
        d = {
            "id": self.text(), "roundness": self.num(),
            "background": [self.background() for _ in range(self.r.randint(0, 2))],
            "stroke": [self.stroke() for _ in range(self.r.randint(0, 2))],
            "opacity": self.num(), "x": self.num(), "y": self.num(), "width": self.num(),
            "height": self.num(), "angle": self.num(), "label": self.text(),
            "isVisible": self.boolean(), "seed": self.i32(), "version": self.i32(),
            "versionNonce": self.i32(), "updated": self.r.randint(-2**63, 2**63 - 1),
            "isPlot": self.boolean(), "isDeleted": self.boolean(), "groupIds": self.texts(),
            "blockIds": self.texts(), "regionIds": self.texts(), "zIndex": self.num(),
            "locked": self.boolean(),
        }
        optional = {
            "blending": lambda: self.r.randint(11, 17), "description": self.text,
            "index": self.text, "instanceId": self.text, "layerId": self.text,
            "frameId": self.text, "link": self.text, "customData": self.text,
            "boundElements": lambda: [self.record([("id", self.text(), False),
                                                   ("type", self.r.choice(KINDS), False)])
                                      for _ in range(self.r.randint(0, 2))],
        }
        for k, make in optional.items():
            roll = self.r.random()
            if roll < 0.4:
                d[k] = make()
            elif roll < 0.7:
                d[k] = None
        return d

    def binding(self):
        head = self.maybe(lambda: self.record([
            ("type", self.maybe(lambda: self.r.randint(10, 24)), True),
            ("blockId", self.maybe(self.text), True), ("size", self.num(), False)]))
        return self.record([
            ("elementId", self.text(), False), ("focus", self.num(), False),
            ("gap", self.num(), False), ("fixedPoint", self.maybe(self.geometric), True),
            ("point", self.maybe(lambda: self.record([("index", self.i32(), False),
                                                      ("offset", self.num(), False)])), True),
            ("head", head, True)])

    def linear(self):
        def ref():
            return self.record([("index", self.i32(), False), ("handle", self.maybe(self.geometric), True)])

        return {
            "points": [self.point() for _ in range(self.r.randint(0, 3))],
            "lines": [self.record([("start", ref(), False), ("end", ref(), False)])
                      for _ in range(self.r.randint(0, 2))],
            "pathOverrides": [self.record([
                ("lineIndices", [self.i32() for _ in range(self.r.randint(0, 3))], False),
                ("background", self.maybe(self.background), True),
                ("stroke", self.maybe(self.stroke), True)]) for _ in range(self.r.randint(0, 2))],
            "lastCommittedPoint": self.maybe(self.point),
            "startBinding": self.maybe(self.binding),
            "endBinding": self.maybe(self.binding),
        }

    def stack_element(self):
        sb = {"label": self.text(), "description": self.maybe(self.text),
              "isCollapsed": self.boolean(), "isPlot": self.boolean(),
              "isVisible": self.boolean(), "locked": self.boolean(), "opacity": self.num()}
        return {"stackBase": sb, "clip": self.boolean(), "labelVisible": self.boolean()}

    def text_style(self):
        return self.record([
            ("isLtr", self.boolean(), False), ("fontFamily", self.text(), False),
            ("bigFontFamily", self.text(), False), ("textAlign", self.r.randint(10, 12), False),
            ("verticalAlign", self.r.randint(10, 12), False), ("lineHeight", self.num(), False),
            ("lineSpacing", self.record([("value", self.num(), False),
                                         ("type", self.maybe(lambda: self.r.randint(10, 12)), True)]), False),
            ("obliqueAngle", self.num(), False), ("fontSize", self.num(), False),
            ("widthFactor", self.num(), False), ("isUpsideDown", self.boolean(), False),
            ("isBackwards", self.boolean(), False)])

    def viewer_state(self):
        vec = lambda n: [self.num() for _ in range(n)]  # noqa: E731
        plane = lambda: self.record([("enabled", self.boolean(), False), ("value", self.num(), False),  # noqa: E731
                                     ("normal", self.maybe(lambda: vec(3)), True)])
        grid = self.r.choice([
            {"type": "uniform", "value": self.boolean()},
            {"type": "perPlane", "value": {"xy": self.boolean(), "xz": self.boolean(), "yz": self.boolean()}},
        ])
        return {
            "camera": {"control": "orbit", "ortho": self.boolean(), "up": "Z", "position": vec(3),
                       "quaternion": vec(4), "target": vec(3), "zoom": self.num(),
                       "panSpeed": self.num(), "rotateSpeed": self.num(), "zoomSpeed": self.num(),
                       "holroyd": self.boolean()},
            "display": {"wireframe": self.boolean(), "transparent": self.boolean(),
                        "blackEdges": self.boolean(), "grid": grid,
                        "axesVisible": self.boolean(), "axesAtOrigin": self.boolean()},
            "material": {"metalness": self.num(), "roughness": self.num(),
                         "defaultOpacity": self.num(), "edgeColor": self.r.randint(0, 2**32 - 1),
                         "ambientIntensity": self.num(), "directIntensity": self.num()},
            "clipping": {"x": plane(), "y": plane(), "z": plane(), "intersection": self.boolean(),
                         "showPlanes": self.boolean(), "objectColorCaps": self.boolean()},
            "explode": {"active": self.boolean(), "value": self.num()},
            "zebra": {"active": self.boolean(), "stripeCount": self.i32(),
                      "stripeDirection": self.num(), "colorScheme": self.text(),
                      "opacity": self.num(), "mappingMode": self.text()},
        }

    def own(self, kind):
        r = self.r
        if kind == "polygon":
            return {"sides": self.i32()}
        if kind == "ellipse":
            return {"ratio": self.num(), "startAngle": self.num(), "endAngle": self.num(),
                    "showAuxCrosshair": self.boolean()}
        if kind == "pdf":
            return {"fileId": self.maybe(self.text), "gridConfig": self.grid()}
        if kind == "table":
            return {"style": r.choice([{}, [], {"k": 1}]), "fileId": self.maybe(self.text),
                    "gridConfig": self.grid()}
        if kind == "image":
            return {"fileId": self.maybe(self.text), "status": r.randint(10, 12),
                    "scaleFlip": [self.num() for _ in range(r.randint(0, 3))],
                    "crop": self.maybe(lambda: self.record([(k, self.num(), False) for k in (
                        "x", "y", "width", "height", "naturalWidth", "naturalHeight")])),
                    "filter": self.maybe(lambda: [self.num(), self.num()])}
        if kind == "text":
            return {"style": self.text_style(), "text": self.text(), "autoResize": self.boolean(),
                    "containerId": self.maybe(self.text), "originalText": self.text()}
        if kind == "line":
            return {**self.linear(), "wipeoutBelow": self.boolean()}
        if kind == "arrow":
            return {**self.linear(), "elbowed": self.boolean()}
        if kind == "freedraw":
            ends = lambda: self.record([("cap", self.boolean(), False), ("taper", self.num(), False),  # noqa: E731
                                        ("easing", self.text(), False)])
            return {"points": [self.point() for _ in range(r.randint(0, 3))], "size": self.num(),
                    "thinning": self.num(), "smoothing": self.num(), "streamline": self.num(),
                    "easing": self.text(), "start": self.maybe(ends), "end": self.maybe(ends),
                    "pressures": [self.num() for _ in range(r.randint(0, 3))],
                    "simulatePressure": self.boolean(), "lastCommittedPoint": self.maybe(self.point),
                    "svgPath": self.maybe(self.text)}
        if kind == "frame":
            return self.stack_element()
        if kind == "plot":
            margins = self.record([(k, self.num(), False) for k in ("top", "right", "bottom", "left")])
            return {**self.stack_element(), "style": r.choice([{}, []]),
                    "layout": self.record([("margins", margins, False)])}
        if kind == "doc":
            d = {"style": {}, "text": self.text(), "gridConfig": self.grid(),
                 "fileId": self.maybe(self.text)}
            if r.random() < 0.7:
                d["referencedFileIds"] = self.texts()
            return d
        if kind == "model":
            d = {"modelType": self.maybe(self.text), "code": self.maybe(self.text),
                 "fileIds": self.texts(), "viewerState": self.maybe(self.viewer_state)}
            if r.random() < 0.7:
                d["thumbnail"] = r.choice([None, bytes(r.randrange(256) for _ in range(4)), self.text()])
            return d
        return {}

    def element(self, kind):
        items = [("type", kind), *self.base().items(), *self.own(kind).items()]
        self.r.shuffle(items)
        return dict(items)


@pytest.mark.parametrize("seed", range(8))
def test_generated_elements_round_trip(seed):
    gen = Gen(seed)
    for i in range(40):
        kind = KINDS[(seed * 40 + i) % len(KINDS)]
        value = gen.element(kind)
        first = read_element(value)
        assert first["type"] == kind
        # Reading back the written dict gives an equal record, and so the same dict again.
        assert element_roundtrip(first), (kind, value)
        assert read_element(first) == first
