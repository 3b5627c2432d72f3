"""Case tables for the paint, style and 3D viewer records.

Each case is (record, mode, value, expected). `mode` is DIRECT (read straight from the Python
object: layer overrides, editor state), ELEMENT (read from the element value: everything inside a
drawing element) or BOTH. `expected` is the dict that the record's builder gives back for the record
read, or Err(text) for the exact failure text, or ErrPrefix(text) where the text comes from the
running interpreter (a Python exception raised while converting a value directly).
"""

import dataclasses
import math
import struct

DIRECT = "direct"
ELEMENT = "element"
BOTH = "both"


@dataclasses.dataclass(frozen=True)
class Err:
    text: str


@dataclasses.dataclass(frozen=True)
class ErrPrefix:
    text: str


def f32(x):
    """The value of x rounded to a 32-bit float, widened back."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def one_of(value, codes):
    return Err(f"invalid value: {value}, expected one of: {', '.join(str(c) for c in codes)}")


CONTENT_PREF = (12, 14, 15, 16, 17, 18)
CODES_10_12 = (10, 11, 12)
STROKE_PREF = (10, 11, 12, 13)
SIDE_PREF = (10, 11, 12, 13, 14, 15)
BLENDING = (11, 12, 13, 14, 15, 16, 17)

# Python's own exception texts, read directly; only their type name is fixed here.
TYPE_ERROR = ErrPrefix("TypeError: ")
OVERFLOW = ErrPrefix("OverflowError: ")


def not_mapping(type_name):
    return Err(f"unexpected type: '{type_name}' object is not an instance of 'Mapping'")


NONE_NOT_MAPPING = Err("unexpected type: 'None' is not an instance of 'Mapping'")
NONE_NOT_SEQUENCE = Err("unexpected type: 'None' is not an instance of 'Sequence'")


@dataclasses.dataclass
class Paint:
    """A dataclass standing in for a record given as an object."""

    src: str
    visible: bool
    opacity: float


def with_(base, **changes):
    d = dict(base)
    for k, v in changes.items():
        if v is DROP:
            d.pop(k, None)
        else:
            d[k] = v
    return d


DROP = object()

# --------------------------------------------------------------------------------------------
# Fixtures

POINT_IN = {"x": 1, "y": 2}
POINT_OUT = {"x": 1.0, "y": 2.0, "mirroring": None}

CONTENT_IN = {"src": "#1e1e1e", "visible": True, "opacity": 1}
CONTENT_OUT = {
    "preference": None,
    "src": "#1e1e1e",
    "visible": True,
    "opacity": 1.0,
    "tiling": None,
    "hatch": None,
    "imageFilter": None,
}

TILING_IN = {"sizeInPercent": 50, "angle": 0}
TILING_OUT = {"sizeInPercent": 50.0, "angle": 0.0, "spacing": None, "offsetX": None, "offsetY": None}

LINE_IN = {"angle": 0.25, "origin": POINT_IN, "offset": [1, 2], "dashPattern": []}
LINE_OUT = {"angle": 0.25, "origin": POINT_OUT, "offset": [1.0, 2.0], "dashPattern": []}
LINE2_IN = {"angle": -1, "origin": {"x": 0, "y": 0, "mirroring": 11}, "offset": [0.5, 3, 7],
            "dashPattern": [1, -0.5, 0]}
LINE2_OUT = {"angle": -1.0, "origin": {"x": 0.0, "y": 0.0, "mirroring": 11},
             "offset": [0.5, 3.0, 7.0], "dashPattern": [1.0, -0.5, 0.0]}

PATTERN_IN = {"name": "bricks", "description": "two families", "lines": [LINE_IN, LINE2_IN]}
PATTERN_OUT = {"name": "bricks", "description": "two families", "lines": [LINE_OUT, LINE2_OUT]}

HATCH_IN = {
    "hatchStyle": 10,
    "patternName": "ANSI31",
    "patternScale": 0.1,
    "patternAngle": 0.5,
    "patternOrigin": POINT_IN,
    "patternDouble": False,
}
HATCH_OUT = {
    "hatchStyle": 10,
    "patternName": "ANSI31",
    "patternScale": 0.10000000149011612,
    "patternAngle": 0.5,
    "patternOrigin": POINT_OUT,
    "patternDouble": False,
    "customPattern": None,
}

FILTER_IN = {"brightness": 0.1, "contrast": 2}
FILTER_OUT = {"brightness": 0.10000000149011612, "contrast": 2.0}

FULL_CONTENT_IN = {
    "preference": 18,
    "src": "@el/abc",
    "visible": False,
    "opacity": 0.25,
    "tiling": {"sizeInPercent": 33.3, "angle": 33.3, "spacing": 4, "offsetX": -1, "offsetY": 0.5},
    "hatch": with_(HATCH_IN, customPattern=PATTERN_IN),
    "imageFilter": FILTER_IN,
}
FULL_CONTENT_OUT = {
    "preference": 18,
    "src": "@el/abc",
    "visible": False,
    "opacity": 0.25,
    "tiling": {"sizeInPercent": 33.29999923706055, "angle": 33.3, "spacing": 4.0, "offsetX": -1.0,
               "offsetY": 0.5},
    "hatch": with_(HATCH_OUT, customPattern=PATTERN_OUT),
    "imageFilter": FILTER_OUT,
}

STYLE_NONE_OUT = {"preference": None, "cap": None, "join": None, "dash": None,
                  "dashLineOverride": None, "dashCap": None, "miterLimit": None}
STROKE_IN = {"content": CONTENT_IN, "width": 2, "style": {}}
STROKE_OUT = {"content": CONTENT_OUT, "width": 2.0, "style": STYLE_NONE_OUT, "placement": None,
              "strokeSides": None}
FULL_STROKE_IN = {
    "content": FULL_CONTENT_IN,
    "width": 0.5,
    "style": {"preference": 13, "cap": 11, "join": 12, "dash": [4, 2], "dashLineOverride": "",
              "dashCap": 10, "miterLimit": 4},
    "placement": 12,
    "strokeSides": {"preference": 15, "values": [1, 2, 3, 4]},
}
FULL_STROKE_OUT = {
    "content": FULL_CONTENT_OUT,
    "width": 0.5,
    "style": {"preference": 13, "cap": 11, "join": 12, "dash": [4.0, 2.0], "dashLineOverride": "",
              "dashCap": 10, "miterLimit": 4.0},
    "placement": 12,
    "strokeSides": {"preference": 15, "values": [1.0, 2.0, 3.0, 4.0]},
}

# --------------------------------------------------------------------------------------------
# ElementContentBase

CONTENT_CASES = [
    ("minimal", BOTH, CONTENT_IN, CONTENT_OUT),
    ("empty src", BOTH, with_(CONTENT_IN, src=""), with_(CONTENT_OUT, src="")),
    ("every member", BOTH, FULL_CONTENT_IN, FULL_CONTENT_OUT),
    ("preference None is absent", BOTH, with_(CONTENT_IN, preference=None), CONTENT_OUT),
    *[(f"preference {c}", BOTH, with_(CONTENT_IN, preference=c), with_(CONTENT_OUT, preference=c))
      for c in CONTENT_PREF],
    *[(f"preference {c} refused", BOTH, with_(CONTENT_IN, preference=c), one_of(c, CONTENT_PREF))
      for c in (10, 11, 13, 19, -1)],
    ("preference float", ELEMENT, with_(CONTENT_IN, preference=14.0),
     Err("invalid type: floating point `14.0`, expected i32")),
    ("preference float", DIRECT, with_(CONTENT_IN, preference=14.0), TYPE_ERROR),
    ("preference beyond i32", ELEMENT, with_(CONTENT_IN, preference=2**31),
     Err("invalid value: integer `2147483648`, expected i32")),
    ("preference beyond i32", DIRECT, with_(CONTENT_IN, preference=2**31), OVERFLOW),
    ("first missing field in order", BOTH, {"visible": True}, Err("missing field `src`")),
    ("nothing given", BOTH, {}, Err("missing field `src`")),
    ("opacity missing", BOTH, with_(CONTENT_IN, opacity=DROP), Err("missing field `opacity`")),
    ("bad value wins over missing field", ELEMENT, {"visible": True, "opacity": "x"},
     Err('invalid type: string "x", expected f64')),
    ("bad value wins over missing field", DIRECT, {"visible": True, "opacity": "x"}, TYPE_ERROR),
    ("visible 0", DIRECT, with_(CONTENT_IN, visible=0), with_(CONTENT_OUT, visible=False)),
    ("visible empty text", DIRECT, with_(CONTENT_IN, visible=""), with_(CONTENT_OUT, visible=False)),
    ("visible 1", DIRECT, with_(CONTENT_IN, visible=1), CONTENT_OUT),
    ("visible 0", ELEMENT, with_(CONTENT_IN, visible=0),
     Err("invalid type: integer `0`, expected a boolean")),
    ("visible None", ELEMENT, with_(CONTENT_IN, visible=None),
     Err("invalid type: unit value, expected a boolean")),
    ("opacity True", DIRECT, with_(CONTENT_IN, opacity=True), CONTENT_OUT),
    ("opacity True", ELEMENT, with_(CONTENT_IN, opacity=True),
     Err("invalid type: boolean `true`, expected f64")),
    ("opacity beyond range kept", BOTH, with_(CONTENT_IN, opacity=-3.5),
     with_(CONTENT_OUT, opacity=-3.5)),
    ("src integer", ELEMENT, with_(CONTENT_IN, src=5),
     Err("invalid type: integer `5`, expected a string")),
    ("src integer", DIRECT, with_(CONTENT_IN, src=5),
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("src bytes", ELEMENT, with_(CONTENT_IN, src=b"#fff"), with_(CONTENT_OUT, src="#fff")),
    ("src bytes", DIRECT, with_(CONTENT_IN, src=b"#fff"),
     Err("unexpected type: 'bytes' object is not an instance of 'str'")),
    ("src bytes not UTF-8", ELEMENT, with_(CONTENT_IN, src=b"\xff"),
     Err("invalid value: byte array, expected a string")),
    ("unknown key skipped unread", DIRECT, with_(CONTENT_IN, extra=object()), CONTENT_OUT),
    ("unknown key still converted", ELEMENT, with_(CONTENT_IN, extra=object()),
     Err("unsupported type object")),
    ("unknown keys dropped", BOTH, with_(CONTENT_IN, Src="x", tilling=[1]), CONTENT_OUT),
    ("list form", ELEMENT, [12, "#1e1e1e", True, 0.5, None, None, None],
     with_(CONTENT_OUT, preference=12, opacity=0.5)),
    ("list form, tuple", ELEMENT, (None, "#1e1e1e", True, 1, None, None, None), CONTENT_OUT),
    ("list form, nested lists", ELEMENT,
     [18, "@el/abc", False, 0.25, [33.3, 33.3, 4, -1, 0.5],
      [10, "ANSI31", 0.1, 0.5, [1, 2, None], False,
       ["bricks", "two families", [[0.25, [1, 2, None], [1, 2], []], LINE2_IN]]],
      [0.1, 2]],
     FULL_CONTENT_OUT),
    ("list form short", ELEMENT, [12, "#1e1e1e", True, 0.5, None, None],
     Err("invalid length 6, expected struct ElementContentBase with 7 elements")),
    ("list form of four", ELEMENT, [None, "#1e1e1e", True, 0.5],
     Err("invalid length 4, expected struct ElementContentBase with 7 elements")),
    ("list form long", ELEMENT, [12, "#1e1e1e", True, 0.5, None, None, None, 1],
     Err("invalid length 8, expected 7 elements in sequence")),
    ("list form long reads items first", ELEMENT, [12, 5, True, 0.5, None, None, None, 1],
     Err("invalid type: integer `5`, expected a string")),
    ("list refused", DIRECT, [None, "#1e1e1e", True, 0.5, None, None, None], not_mapping("list")),
    ("integer", ELEMENT, 5, Err("invalid type: integer `5`, expected struct ElementContentBase")),
    ("integer", DIRECT, 5, not_mapping("int")),
    ("None", ELEMENT, None, Err("invalid type: unit value, expected struct ElementContentBase")),
    ("None", DIRECT, None, NONE_NOT_MAPPING),
    ("integer keys select by position", ELEMENT, {1: "#1e1e1e", 2: True, 3: 1}, CONTENT_OUT),
    ("integer key past the end skipped", ELEMENT, with_(CONTENT_IN, **{}) | {7: "zzz"}, CONTENT_OUT),
    ("integer key 300", ELEMENT, CONTENT_IN | {300: 1},
     Err("invalid type: integer `300`, expected field identifier")),
    ("non-text key", DIRECT, CONTENT_IN | {1: "x"}, Err("dict keys must have type str")),
    ("text and byte key twice", ELEMENT, CONTENT_IN | {b"src": "b"}, Err("duplicate field `src`")),
    ("dataclass", BOTH, Paint("#1e1e1e", True, 1), CONTENT_OUT),
    ("image filter list", ELEMENT, with_(CONTENT_IN, imageFilter=[0.1, 2]),
     with_(CONTENT_OUT, imageFilter=FILTER_OUT)),
    ("image filter list", DIRECT, with_(CONTENT_IN, imageFilter=[0.1, 2]), not_mapping("list")),
    ("image filter None", BOTH, with_(CONTENT_IN, imageFilter=None), CONTENT_OUT),
    ("tiling None", BOTH, with_(CONTENT_IN, tiling=None), CONTENT_OUT),
    ("hatch None", BOTH, with_(CONTENT_IN, hatch=None), CONTENT_OUT),
    ("error inside tiling", BOTH, with_(CONTENT_IN, tiling={"angle": 1}),
     Err("missing field `sizeInPercent`")),
]

FILTER_CASES = [
    ("both values 32-bit", BOTH, FILTER_IN, FILTER_OUT),
    ("1.5 exact", BOTH, {"brightness": 1.5, "contrast": -2}, {"brightness": 1.5, "contrast": -2.0}),
    ("contrast missing", BOTH, {"brightness": 1}, Err("missing field `contrast`")),
    ("nothing given", BOTH, {}, Err("missing field `brightness`")),
    ("beyond f32", BOTH, {"brightness": 1e300, "contrast": -1e300},
     {"brightness": math.inf, "contrast": -math.inf}),
    ("list form", ELEMENT, [1.2, 0.8], {"brightness": f32(1.2), "contrast": f32(0.8)}),
    ("list form short", ELEMENT, [1.2],
     Err("invalid length 1, expected struct JexImageFilter with 2 elements")),
    ("list form long", ELEMENT, [1.2, 0.8, 1], Err("invalid length 3, expected 2 elements in sequence")),
    ("list refused", DIRECT, [1.2, 0.8], not_mapping("list")),
    ("boolean", ELEMENT, {"brightness": True, "contrast": 1},
     Err("invalid type: boolean `true`, expected f32")),
    ("boolean", DIRECT, {"brightness": True, "contrast": 1}, {"brightness": 1.0, "contrast": 1.0}),
    ("text", DIRECT, {"brightness": "1", "contrast": 1}, TYPE_ERROR),
    ("unknown keys ignored", BOTH, FILTER_IN | {"gamma": 3, "Brightness": "x"}, FILTER_OUT),
    ("wrong kind", ELEMENT, "x", Err('invalid type: string "x", expected struct JexImageFilter')),
]

BACKGROUND_CASES = [
    ("content", BOTH, {"content": CONTENT_IN}, {"content": CONTENT_OUT}),
    ("unknown key dropped", BOTH, {"content": CONTENT_IN, "x": 1}, {"content": CONTENT_OUT}),
    ("content missing", BOTH, {"contents": CONTENT_IN}, Err("missing field `content`")),
    ("content None", DIRECT, {"content": None}, NONE_NOT_MAPPING),
    ("content None", ELEMENT, {"content": None},
     Err("invalid type: unit value, expected struct ElementContentBase")),
    ("list of one", ELEMENT, [CONTENT_IN], {"content": CONTENT_OUT}),
    ("list of one list", ELEMENT, [[None, "#1e1e1e", True, 1, None, None, None]],
     {"content": CONTENT_OUT}),
    ("empty list", ELEMENT, [], Err("invalid length 0, expected struct ElementBackground with 1 element")),
    ("list of two", ELEMENT, [CONTENT_IN, CONTENT_IN],
     Err("invalid length 2, expected 1 element in sequence")),
    ("list refused", DIRECT, [CONTENT_IN], not_mapping("list")),
    ("integer key", ELEMENT, {0: CONTENT_IN}, {"content": CONTENT_OUT}),
    ("wrong kind", ELEMENT, 1.5, Err("invalid type: floating point `1.5`, expected struct ElementBackground")),
    ("visible 0 inside", DIRECT, {"content": with_(CONTENT_IN, visible=0)},
     {"content": with_(CONTENT_OUT, visible=False)}),
    ("visible 0 inside", ELEMENT, {"content": with_(CONTENT_IN, visible=0)},
     Err("invalid type: integer `0`, expected a boolean")),
]

# --------------------------------------------------------------------------------------------
# Strokes

STROKE_CASES = [
    ("empty style", BOTH, STROKE_IN, STROKE_OUT),
    ("every member", BOTH, FULL_STROKE_IN, FULL_STROKE_OUT),
    ("nothing required given", BOTH, {"style": {}}, Err("missing field `content`")),
    ("style missing", BOTH, with_(STROKE_IN, style=DROP), Err("missing field `style`")),
    ("width missing under another case", BOTH, with_(STROKE_IN, width=DROP, Width=2),
     Err("missing field `width`")),
    ("style None", DIRECT, with_(STROKE_IN, style=None), NONE_NOT_MAPPING),
    ("style None", ELEMENT, with_(STROKE_IN, style=None),
     Err("invalid type: unit value, expected struct StrokeStyle")),
    ("content None", DIRECT, with_(STROKE_IN, content=None), NONE_NOT_MAPPING),
    ("width None", ELEMENT, with_(STROKE_IN, width=None), Err("invalid type: unit value, expected f64")),
    ("width None", DIRECT, with_(STROKE_IN, width=None), TYPE_ERROR),
    ("width True", ELEMENT, with_(STROKE_IN, width=True), Err("invalid type: boolean `true`, expected f64")),
    ("width True", DIRECT, with_(STROKE_IN, width=True), with_(STROKE_OUT, width=1.0)),
    ("width text", ELEMENT, with_(STROKE_IN, width="2"), Err('invalid type: string "2", expected f64')),
    ("width text", DIRECT, with_(STROKE_IN, width="2"), TYPE_ERROR),
    ("width integer", BOTH, with_(STROKE_IN, width=3), with_(STROKE_OUT, width=3.0)),
    *[(f"placement {c}", BOTH, with_(STROKE_IN, placement=c), with_(STROKE_OUT, placement=c))
      for c in CODES_10_12],
    *[(f"placement {c} refused", BOTH, with_(STROKE_IN, placement=c), one_of(c, CODES_10_12))
      for c in (9, -1, 13)],
    ("cap 13", BOTH, with_(STROKE_IN, style={"cap": 13}), one_of(13, CODES_10_12)),
    ("join 9", BOTH, with_(STROKE_IN, style={"join": 9}), one_of(9, CODES_10_12)),
    ("dash cap 0", BOTH, with_(STROKE_IN, style={"dashCap": 0}), one_of(0, CODES_10_12)),
    ("cap None", BOTH, with_(STROKE_IN, style={"cap": None}), STROKE_OUT),
    ("cap True", DIRECT, with_(STROKE_IN, style={"cap": True}), one_of(1, CODES_10_12)),
    ("cap True", ELEMENT, with_(STROKE_IN, style={"cap": True}),
     Err("invalid type: boolean `true`, expected i32")),
    ("cap float", DIRECT, with_(STROKE_IN, style={"cap": 11.0}), TYPE_ERROR),
    ("cap float", ELEMENT, with_(STROKE_IN, style={"cap": 11.0}),
     Err("invalid type: floating point `11.0`, expected i32")),
    ("cap ten above 2**32", ELEMENT, with_(STROKE_IN, style={"cap": 2**32 + 10}),
     Err("invalid value: integer `4294967306`, expected i32")),
    ("cap ten above 2**32", DIRECT, with_(STROKE_IN, style={"cap": 2**32 + 10}), OVERFLOW),
    ("style preference 13", BOTH, with_(STROKE_IN, style={"preference": 13}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, preference=13))),
    ("style preference 14", BOTH, with_(STROKE_IN, style={"preference": 14}), one_of(14, STROKE_PREF)),
    ("sides preference 15", BOTH, with_(STROKE_IN, strokeSides={"preference": 15}),
     with_(STROKE_OUT, strokeSides={"preference": 15, "values": None})),
    ("sides preference 16", BOTH, with_(STROKE_IN, strokeSides={"preference": 16}),
     one_of(16, SIDE_PREF)),
    ("sides values only", BOTH, with_(STROKE_IN, strokeSides={"values": [1, 2, 3, 4]}),
     with_(STROKE_OUT, strokeSides={"preference": None, "values": [1.0, 2.0, 3.0, 4.0]})),
    ("sides three values", BOTH, with_(STROKE_IN, strokeSides={"values": (1, 2, 3)}),
     with_(STROKE_OUT, strokeSides={"preference": None, "values": [1.0, 2.0, 3.0]})),
    ("sides empty", BOTH, with_(STROKE_IN, strokeSides={}),
     with_(STROKE_OUT, strokeSides={"preference": None, "values": None})),
    ("sides None", BOTH, with_(STROKE_IN, strokeSides=None), STROKE_OUT),
    ("dash integers", BOTH, with_(STROKE_IN, style={"dash": [4, 2]}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, dash=[4.0, 2.0]))),
    ("dash empty", BOTH, with_(STROKE_IN, style={"dash": []}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, dash=[]))),
    ("dash None", BOTH, with_(STROKE_IN, style={"dash": None}), STROKE_OUT),
    ("dash tuple", BOTH, with_(STROKE_IN, style={"dash": (1, 0.5)}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, dash=[1.0, 0.5]))),
    ("dash frozenset", DIRECT, with_(STROKE_IN, style={"dash": frozenset([3])}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, dash=[3.0]))),
    ("dash text", BOTH, with_(STROKE_IN, style={"dash": "12"}),
     Err('invalid type: string "12", expected a sequence')),
    ("dash bad item", ELEMENT, with_(STROKE_IN, style={"dash": [1, None]}),
     Err("invalid type: unit value, expected f64")),
    ("dash integer", DIRECT, with_(STROKE_IN, style={"dash": 4}),
     Err("unexpected type: 'int' object is not an instance of 'Sequence'")),
    ("empty dash override", BOTH, with_(STROKE_IN, style={"dashLineOverride": ""}),
     with_(STROKE_OUT, style=with_(STYLE_NONE_OUT, dashLineOverride=""))),
    ("miter limit None", BOTH, with_(STROKE_IN, style={"miterLimit": None}), STROKE_OUT),
    ("style keys are case-sensitive", BOTH, with_(STROKE_IN, style={"Cap": 99, "DASH": "x"}),
     STROKE_OUT),
    ("list form", ELEMENT, [CONTENT_IN, 1, [None] * 7, None, None], with_(STROKE_OUT, width=1.0)),
    ("list form throughout", ELEMENT,
     [[18, "@el/abc", False, 0.25, FULL_CONTENT_IN["tiling"], FULL_CONTENT_IN["hatch"], [0.1, 2]],
      0.5, [13, 11, 12, [4, 2], "", 10, 4], 12, [15, [1, 2, 3, 4]]],
     FULL_STROKE_OUT),
    ("list form of three", ELEMENT, [CONTENT_IN, 1, {}],
     Err("invalid length 3, expected struct ElementStroke with 5 elements")),
    ("list form of four", ELEMENT, [CONTENT_IN, 1, {}, None],
     Err("invalid length 4, expected struct ElementStroke with 5 elements")),
    ("list form of six", ELEMENT, [CONTENT_IN, 1, {}, None, None, None],
     Err("invalid length 6, expected 5 elements in sequence")),
    ("style list short", ELEMENT, with_(STROKE_IN, style=[None] * 6),
     Err("invalid length 6, expected struct StrokeStyle with 7 elements")),
    ("style list long", ELEMENT, with_(STROKE_IN, style=[None] * 8),
     Err("invalid length 8, expected 7 elements in sequence")),
    ("sides list short", ELEMENT, with_(STROKE_IN, strokeSides=[10]),
     Err("invalid length 1, expected struct StrokeSides with 2 elements")),
    ("sides list long", ELEMENT, with_(STROKE_IN, strokeSides=[10, None, None]),
     Err("invalid length 3, expected 2 elements in sequence")),
    ("sides wrong kind", ELEMENT, with_(STROKE_IN, strokeSides=True),
     Err("invalid type: boolean `true`, expected struct StrokeSides")),
    ("style wrong kind", ELEMENT, with_(STROKE_IN, style="solid"),
     Err('invalid type: string "solid", expected struct StrokeStyle')),
    ("stroke wrong kind", ELEMENT, 2, Err("invalid type: integer `2`, expected struct ElementStroke")),
    ("list refused", DIRECT, [CONTENT_IN, 1, {}, None, None], not_mapping("list")),
    ("style list refused", DIRECT, with_(STROKE_IN, style=[None] * 7), not_mapping("list")),
    ("sides list refused", DIRECT, with_(STROKE_IN, strokeSides=[None, None]), not_mapping("list")),
]

# --------------------------------------------------------------------------------------------
# Tiling, hatch and custom patterns

TILING_CASES = [
    ("required only", BOTH, TILING_IN, TILING_OUT),
    ("every member", BOTH, FULL_CONTENT_IN["tiling"], FULL_CONTENT_OUT["tiling"]),
    ("optional None", BOTH, TILING_IN | {"spacing": None, "offsetX": None}, TILING_OUT),
    ("angle alone", BOTH, {"angle": 0}, Err("missing field `sizeInPercent`")),
    ("nothing given", BOTH, {}, Err("missing field `sizeInPercent`")),
    ("angle missing", BOTH, {"sizeInPercent": 1}, Err("missing field `angle`")),
    ("size key in another case", BOTH, {"sizeinpercent": 1, "angle": 0},
     Err("missing field `sizeInPercent`")),
    ("size 32-bit, angle 64-bit", BOTH, {"sizeInPercent": 33.3, "angle": 33.3},
     with_(TILING_OUT, sizeInPercent=33.29999923706055, angle=33.3)),
    ("size beyond f32", BOTH, {"sizeInPercent": -1e39, "angle": 0},
     with_(TILING_OUT, sizeInPercent=-math.inf)),
    ("negative and zero kept", BOTH, {"sizeInPercent": 0, "angle": -7, "spacing": -1},
     with_(TILING_OUT, sizeInPercent=0.0, angle=-7.0, spacing=-1.0)),
    ("offset text", DIRECT, TILING_IN | {"offsetX": "a"}, TYPE_ERROR),
    ("offset text", ELEMENT, TILING_IN | {"offsetX": "a"}, Err('invalid type: string "a", expected f64')),
    ("list form", ELEMENT, [50, 0.0, None, None, None], TILING_OUT),
    ("list form short", ELEMENT, [50, 0.0],
     Err("invalid length 2, expected struct TilingProperties with 5 elements")),
    ("list form of four", ELEMENT, [50, 0.0, None, None],
     Err("invalid length 4, expected struct TilingProperties with 5 elements")),
    ("list form long", ELEMENT, [50, 0.0, None, None, None, None],
     Err("invalid length 6, expected 5 elements in sequence")),
    ("list refused", DIRECT, [50, 0.0, None, None, None], not_mapping("list")),
    ("wrong kind", ELEMENT, True, Err("invalid type: boolean `true`, expected struct TilingProperties")),
]

HATCH_CASES = [
    ("required only", BOTH, HATCH_IN, HATCH_OUT),
    ("custom pattern", BOTH, HATCH_IN | {"customPattern": PATTERN_IN},
     HATCH_OUT | {"customPattern": PATTERN_OUT}),
    ("custom pattern None", BOTH, HATCH_IN | {"customPattern": None}, HATCH_OUT),
    *[(f"style {c}", BOTH, with_(HATCH_IN, hatchStyle=c), with_(HATCH_OUT, hatchStyle=c))
      for c in CODES_10_12],
    ("style 13", BOTH, with_(HATCH_IN, hatchStyle=13), one_of(13, CODES_10_12)),
    ("style missing first", BOTH, with_(HATCH_IN, hatchStyle=DROP, patternName=DROP),
     Err("missing field `hatchStyle`")),
    ("double missing", BOTH, with_(HATCH_IN, patternDouble=DROP), Err("missing field `patternDouble`")),
    ("style float", ELEMENT, with_(HATCH_IN, hatchStyle=10.0),
     Err("invalid type: floating point `10.0`, expected i32")),
    ("style float", DIRECT, with_(HATCH_IN, hatchStyle=10.0), TYPE_ERROR),
    ("style None", ELEMENT, with_(HATCH_IN, hatchStyle=None), Err("invalid type: unit value, expected i32")),
    ("style None", DIRECT, with_(HATCH_IN, hatchStyle=None), TYPE_ERROR),
    ("style text", ELEMENT, with_(HATCH_IN, hatchStyle="10"),
     Err('invalid type: string "10", expected i32')),
    ("double 0", DIRECT, with_(HATCH_IN, patternDouble=0), HATCH_OUT),
    ("double 1", DIRECT, with_(HATCH_IN, patternDouble=1), with_(HATCH_OUT, patternDouble=True)),
    ("double 1", ELEMENT, with_(HATCH_IN, patternDouble=1),
     Err("invalid type: integer `1`, expected a boolean")),
    ("double 0", ELEMENT, with_(HATCH_IN, patternDouble=0),
     Err("invalid type: integer `0`, expected a boolean")),
    ("scale integer", BOTH, with_(HATCH_IN, patternScale=2), with_(HATCH_OUT, patternScale=2.0)),
    ("origin None", DIRECT, with_(HATCH_IN, patternOrigin=None), NONE_NOT_MAPPING),
    ("origin None", ELEMENT, with_(HATCH_IN, patternOrigin=None),
     Err("invalid type: unit value, expected struct JexPoint")),
    ("origin list", ELEMENT, with_(HATCH_IN, patternOrigin=[1, 2, None]), HATCH_OUT),
    ("origin list short", ELEMENT, with_(HATCH_IN, patternOrigin=[1, 2]),
     Err("invalid length 2, expected struct JexPoint with 3 elements")),
    ("origin list", DIRECT, with_(HATCH_IN, patternOrigin=[1, 2, None]), not_mapping("list")),
    ("unknown keys ignored", BOTH, HATCH_IN | {"scale": "x", "PatternName": 1}, HATCH_OUT),
    ("list form", ELEMENT, [10, "ANSI31", 0.1, 0.5, POINT_IN, False, None], HATCH_OUT),
    ("list form short", ELEMENT, [10, "ANSI31", 0.1, 0.5, POINT_IN, False],
     Err("invalid length 6, expected struct JexHatchStyle with 7 elements")),
    ("list form long", ELEMENT, [10, "ANSI31", 0.1, 0.5, POINT_IN, False, None, None],
     Err("invalid length 8, expected 7 elements in sequence")),
    ("list refused", DIRECT, [10, "ANSI31", 0.1, 0.5, POINT_IN, False, None], not_mapping("list")),
    ("wrong kind", ELEMENT, "ANSI31", Err('invalid type: string "ANSI31", expected struct JexHatchStyle')),
    ("error inside a line", BOTH,
     HATCH_IN | {"customPattern": {"name": "p", "lines": [LINE_IN, with_(LINE_IN, angle=DROP)]}},
     Err("missing field `angle`")),
]

PATTERN_CASES = [
    ("two lines", BOTH, PATTERN_IN, PATTERN_OUT),
    ("no description", BOTH, {"name": "p", "lines": []}, {"name": "p", "description": None, "lines": []}),
    ("description None", BOTH, {"name": "", "description": None, "lines": []},
     {"name": "", "description": None, "lines": []}),
    ("nothing given", BOTH, {}, Err("missing field `name`")),
    ("lines missing", BOTH, {"name": "p"}, Err("missing field `lines`")),
    ("lines None", DIRECT, {"name": "p", "lines": None}, NONE_NOT_SEQUENCE),
    ("lines None", ELEMENT, {"name": "p", "lines": None}, Err("invalid type: unit value, expected a sequence")),
    ("lines tuple keeps order", BOTH, {"name": "p", "lines": (LINE2_IN, LINE_IN)},
     {"name": "p", "description": None, "lines": [LINE2_OUT, LINE_OUT]}),
    ("lines text", BOTH, {"name": "p", "lines": "ab"},
     Err('invalid type: string "ab", expected a sequence')),
    ("lines mapping", ELEMENT, {"name": "p", "lines": {"a": LINE_IN}},
     Err("invalid type: map, expected a sequence")),
    ("second line lacks angle", BOTH, {"name": "p", "lines": [LINE_IN, with_(LINE_IN, angle=DROP)]},
     Err("missing field `angle`")),
    ("name integer", DIRECT, {"name": 1, "lines": []},
     Err("unexpected type: 'int' object is not an instance of 'str'")),
    ("list form", ELEMENT, ["bricks", "two families", [LINE_IN, LINE2_IN]], PATTERN_OUT),
    ("list form short", ELEMENT, ["p", None],
     Err("invalid length 2, expected struct CustomHatchPattern with 3 elements")),
    ("list form long", ELEMENT, ["p", None, [], None],
     Err("invalid length 4, expected 3 elements in sequence")),
    ("list refused", DIRECT, ["p", None, []], not_mapping("list")),
    ("line as list", ELEMENT, {"name": "p", "lines": [[0.25, [1, 2, None], [1, 2], []]]},
     {"name": "p", "description": None, "lines": [LINE_OUT]}),
    ("line list short", ELEMENT, {"name": "p", "lines": [[0.25, POINT_IN, [1, 2]]]},
     Err("invalid length 3, expected struct HatchPatternLine with 4 elements")),
    ("line list long", ELEMENT, {"name": "p", "lines": [[0.25, POINT_IN, [1, 2], [], []]]},
     Err("invalid length 5, expected 4 elements in sequence")),
    ("line wrong kind", ELEMENT, {"name": "p", "lines": [5]},
     Err("invalid type: integer `5`, expected struct HatchPatternLine")),
    ("line list refused", DIRECT, {"name": "p", "lines": [[0.25, POINT_IN, [1, 2], []]]},
     not_mapping("list")),
    ("wrong kind", ELEMENT, None, Err("invalid type: unit value, expected struct CustomHatchPattern")),
]

LINE_CASES = [
    ("integers widened", BOTH, LINE_IN, LINE_OUT),
    ("any list lengths", BOTH, LINE2_IN, LINE2_OUT),
    ("offset missing", BOTH, with_(LINE_IN, offset=DROP), Err("missing field `offset`")),
    ("origin first missing", BOTH, with_(LINE_IN, origin=DROP, dashPattern=DROP),
     Err("missing field `origin`")),
    ("dash text item", DIRECT, with_(LINE_IN, dashPattern=[1, "a"]), TYPE_ERROR),
    ("dash text item", ELEMENT, with_(LINE_IN, dashPattern=[1, "a"]),
     Err('invalid type: string "a", expected f64')),
    ("offset set", DIRECT, with_(LINE_IN, offset={2.5}), with_(LINE_OUT, offset=[2.5])),
    ("origin mirroring", BOTH, with_(LINE_IN, origin={"x": 0, "y": 0, "mirroring": 13}),
     one_of(13, CODES_10_12)),
    ("list refused", DIRECT, [0.25, POINT_IN, [1, 2], []], not_mapping("list")),
]

# --------------------------------------------------------------------------------------------
# Text style and line spacing (element value only)

TEXT_STYLE_IN = {
    "isLtr": True,
    "fontFamily": "Inter",
    "bigFontFamily": "Noto Sans CJK",
    "textAlign": 11,
    "verticalAlign": 12,
    "lineHeight": 1.2,
    "lineSpacing": {"value": 1.5},
    "obliqueAngle": -0.2,
    "fontSize": 20,
    "widthFactor": 0.9,
    "isUpsideDown": False,
    "isBackwards": True,
}
TEXT_STYLE_OUT = {
    "isLtr": True,
    "fontFamily": "Inter",
    "bigFontFamily": "Noto Sans CJK",
    "textAlign": 11,
    "verticalAlign": 12,
    "lineHeight": 1.2000000476837158,
    "lineSpacing": {"value": 1.5, "type": None},
    "obliqueAngle": -0.2,
    "fontSize": 20.0,
    "widthFactor": f32(0.9),
    "isUpsideDown": False,
    "isBackwards": True,
}
TEXT_STYLE_LIST = list(TEXT_STYLE_IN.values())

TEXT_STYLE_CASES = [
    ("mapping", ELEMENT, TEXT_STYLE_IN, TEXT_STYLE_OUT),
    ("list of twelve", ELEMENT, TEXT_STYLE_LIST, TEXT_STYLE_OUT),
    ("list of eleven", ELEMENT, TEXT_STYLE_LIST[:11],
     Err("invalid length 11, expected struct JexTextStyle with 12 elements")),
    ("list of thirteen", ELEMENT, TEXT_STYLE_LIST + [1],
     Err("invalid length 13, expected 12 elements in sequence")),
    ("integer keys", ELEMENT, {i: v for i, v in enumerate(TEXT_STYLE_LIST)} | {12: "skipped"},
     TEXT_STYLE_OUT),
    *[(f"{key} {c}", ELEMENT, with_(TEXT_STYLE_IN, **{key: c}), with_(TEXT_STYLE_OUT, **{key: c}))
      for key in ("textAlign", "verticalAlign") for c in CODES_10_12],
    ("text align 13", ELEMENT, with_(TEXT_STYLE_IN, textAlign=13), one_of(13, CODES_10_12)),
    ("vertical align 9", ELEMENT, with_(TEXT_STYLE_IN, verticalAlign=9), one_of(9, CODES_10_12)),
    ("text align float", ELEMENT, with_(TEXT_STYLE_IN, textAlign=10.0),
     Err("invalid type: floating point `10.0`, expected i32")),
    ("isLtr 1", ELEMENT, with_(TEXT_STYLE_IN, isLtr=1), Err("invalid type: integer `1`, expected a boolean")),
    ("font bytes", ELEMENT, with_(TEXT_STYLE_IN, fontFamily=b"Inter"), TEXT_STYLE_OUT),
    ("font integer", ELEMENT, with_(TEXT_STYLE_IN, fontFamily=3),
     Err("invalid type: integer `3`, expected a string")),
    ("line height text", ELEMENT, with_(TEXT_STYLE_IN, lineHeight="1"),
     Err('invalid type: string "1", expected f32')),
    ("width factor beyond f32", ELEMENT, with_(TEXT_STYLE_IN, widthFactor=1e40),
     with_(TEXT_STYLE_OUT, widthFactor=math.inf)),
    ("font size key in another case", ELEMENT, with_(TEXT_STYLE_IN, fontSize=DROP, fontsize=20),
     Err("missing field `fontSize`")),
    ("no line spacing", ELEMENT, with_(TEXT_STYLE_IN, lineSpacing=DROP), Err("missing field `lineSpacing`")),
    ("no vertical align", ELEMENT, with_(TEXT_STYLE_IN, verticalAlign=DROP),
     Err("missing field `verticalAlign`")),
    ("nothing given", ELEMENT, {}, Err("missing field `isLtr`")),
    ("unknown key still converted", ELEMENT, TEXT_STYLE_IN | {"color": object}, Err("unsupported type type")),
    ("unknown keys dropped", ELEMENT, TEXT_STYLE_IN | {"color": "#000"}, TEXT_STYLE_OUT),
    ("error inside line spacing", ELEMENT, with_(TEXT_STYLE_IN, lineSpacing={"type": 11}),
     Err("missing field `value`")),
    ("wrong kind", ELEMENT, None, Err("invalid type: unit value, expected struct JexTextStyle")),
]

LINE_SPACING_CASES = [
    ("value only", ELEMENT, {"value": 1.5}, {"value": 1.5, "type": None}),
    ("multiple", ELEMENT, {"value": 2, "type": 12}, {"value": 2.0, "type": 12}),
    ("type None", ELEMENT, {"value": 2, "type": None}, {"value": 2.0, "type": None}),
    *[(f"type {c}", ELEMENT, {"value": 1, "type": c}, {"value": 1.0, "type": c}) for c in CODES_10_12],
    ("type 13", ELEMENT, {"value": 2, "type": 13}, one_of(13, CODES_10_12)),
    ("type float", ELEMENT, {"value": 2, "type": 11.0},
     Err("invalid type: floating point `11.0`, expected i32")),
    ("value missing", ELEMENT, {"type": 11}, Err("missing field `value`")),
    ("extra key dropped", ELEMENT, {"value": 1.5, "unit": "pt"}, {"value": 1.5, "type": None}),
    ("list", ELEMENT, [1.2, 10], {"value": 1.2, "type": 10}),
    ("list type None", ELEMENT, (1.2, None), {"value": 1.2, "type": None}),
    ("list of one", ELEMENT, [1.2], Err("invalid length 1, expected struct LineSpacing with 2 elements")),
    ("empty list", ELEMENT, [], Err("invalid length 0, expected struct LineSpacing with 2 elements")),
    ("list of three", ELEMENT, [1.2, 10, 3], Err("invalid length 3, expected 2 elements in sequence")),
    ("text", ELEMENT, "1.5", Err('invalid type: string "1.5", expected struct LineSpacing')),
    ("value boolean", ELEMENT, {"value": False}, Err("invalid type: boolean `false`, expected f64")),
]

EMPTY_STYLE_CASES = [
    (record, ELEMENT, value, expected)
    for record in ("JexTableStyle", "JexDocStyle", "JexPlotStyle")
    for value, expected in [
        ({}, {}),
        ({"border": [1, 2], "fill": {"a": None}, 3: 1, b"x": 1}, {}),
        ([], {}),
        ((), {}),
        ([1], Err("invalid length 1, expected 0 elements in sequence")),
        ([{}, {}], Err("invalid length 2, expected 0 elements in sequence")),
        (None, Err(f"invalid type: unit value, expected struct {record}")),
        (5, Err(f"invalid type: integer `5`, expected struct {record}")),
        ("x", Err(f'invalid type: string "x", expected struct {record}')),
        ({1.5: 1}, Err("invalid type: floating point `1.5`, expected field identifier")),
        ({300: 1}, Err("invalid type: integer `300`, expected field identifier")),
        ({-1: 1}, Err("invalid type: integer `-1`, expected field identifier")),
        ({None: 1}, Err("invalid type: unit value, expected field identifier")),
    ]
]

# --------------------------------------------------------------------------------------------
# Element style members: a flattened group, read from the element's remaining pairs.

STYLES_MIN_IN = {"roundness": 0, "background": [], "stroke": [], "opacity": 1}
STYLES_MIN_OUT = {"roundness": 0.0, "blending": None, "background": [], "stroke": [], "opacity": 1.0}

STYLES_BASE_CASES = [
    ("empty lists", ELEMENT, STYLES_MIN_IN, STYLES_MIN_OUT),
    ("other keys of the element ignored", ELEMENT,
     {"id": "e1", "x": 5, 0: "zero", **STYLES_MIN_IN, "Opacity": "x"}, STYLES_MIN_OUT),
    ("nothing given", ELEMENT, {"id": "e1"}, Err("missing field `roundness`")),
    ("stroke and opacity missing", ELEMENT, with_(STYLES_MIN_IN, stroke=DROP, opacity=DROP),
     Err("missing field `stroke`")),
    ("blending absent when None", ELEMENT, STYLES_MIN_IN | {"blending": None}, STYLES_MIN_OUT),
    *[(f"blending {c}", ELEMENT, STYLES_MIN_IN | {"blending": c}, STYLES_MIN_OUT | {"blending": c})
      for c in BLENDING],
    ("blending 10", ELEMENT, STYLES_MIN_IN | {"blending": 10}, one_of(10, BLENDING)),
    ("blending 18", ELEMENT, STYLES_MIN_IN | {"blending": 18}, one_of(18, BLENDING)),
    ("blending float", ELEMENT, STYLES_MIN_IN | {"blending": 11.0},
     Err("invalid type: floating point `11.0`, expected i32")),
    ("blending beyond i32", ELEMENT, STYLES_MIN_IN | {"blending": 2147483648},
     Err("invalid value: integer `2147483648`, expected i32")),
    ("background None", ELEMENT, with_(STYLES_MIN_IN, background=None),
     Err("invalid type: unit value, expected a sequence")),
    ("background mapping", ELEMENT, with_(STYLES_MIN_IN, background={"content": CONTENT_IN}),
     Err("invalid type: map, expected a sequence")),
    ("stroke None", ELEMENT, with_(STYLES_MIN_IN, stroke=None),
     Err("invalid type: unit value, expected a sequence")),
    ("roundness integer", ELEMENT, with_(STYLES_MIN_IN, roundness=3), with_(STYLES_MIN_OUT, roundness=3.0)),
    ("roundness True", ELEMENT, with_(STYLES_MIN_IN, roundness=True),
     Err("invalid type: boolean `true`, expected f64")),
    ("bad value wins over missing member", ELEMENT, {"opacity": "x"},
     Err('invalid type: string "x", expected f64')),
    ("fills and strokes keep order", ELEMENT,
     with_(STYLES_MIN_IN,
           background=({"content": with_(CONTENT_IN, src="a")}, [with_(CONTENT_IN, src="b")]),
           stroke=[FULL_STROKE_IN, STROKE_IN]),
     with_(STYLES_MIN_OUT,
           background=[{"content": with_(CONTENT_OUT, src="a")}, {"content": with_(CONTENT_OUT, src="b")}],
           stroke=[FULL_STROKE_OUT, STROKE_OUT])),
    ("bad fill", ELEMENT, with_(STYLES_MIN_IN, background=[{}]), Err("missing field `content`")),
    ("bad stroke", ELEMENT, with_(STYLES_MIN_IN, stroke=[[CONTENT_IN, 1, {}, None]]),
     Err("invalid length 4, expected struct ElementStroke with 5 elements")),
    ("text and byte key twice", ELEMENT, STYLES_MIN_IN | {b"stroke": []}, Err("duplicate field `stroke`")),
]

# --------------------------------------------------------------------------------------------
# 3D viewer state (element value only)

CAMERA_IN = {"control": "orbit", "ortho": False, "up": "Z", "position": [1, 2, 3],
             "quaternion": [0, 0, 0, 1], "target": (0.5, 0, -1), "zoom": 1, "panSpeed": 0.1,
             "rotateSpeed": 1, "zoomSpeed": 1.2, "holroyd": True}
CAMERA_OUT = {"control": "orbit", "ortho": False, "up": "Z", "position": (1.0, 2.0, 3.0),
              "quaternion": (0.0, 0.0, 0.0, 1.0), "target": (0.5, 0.0, -1.0), "zoom": 1.0,
              "panSpeed": 0.10000000149011612, "rotateSpeed": 1.0, "zoomSpeed": f32(1.2),
              "holroyd": True}
DISPLAY_IN = {"wireframe": False, "transparent": True, "blackEdges": False,
              "grid": {"type": "uniform", "value": True}, "axesVisible": True, "axesAtOrigin": False}
DISPLAY_OUT = dict(DISPLAY_IN)
MATERIAL_IN = {"metalness": 0.5, "roughness": 0.3, "defaultOpacity": 1, "edgeColor": 16777215,
               "ambientIntensity": 1, "directIntensity": 1.1}
MATERIAL_OUT = {"metalness": 0.5, "roughness": f32(0.3), "defaultOpacity": 1.0, "edgeColor": 16777215,
                "ambientIntensity": 1.0, "directIntensity": f32(1.1)}
PLANE_IN = {"enabled": True, "value": 0.5, "normal": [0, 0, 1]}
PLANE_OUT = {"enabled": True, "value": 0.5, "normal": (0.0, 0.0, 1.0)}
CLIPPING_IN = {"x": PLANE_IN, "y": {"enabled": False, "value": 0},
               "z": {"enabled": False, "value": -2, "normal": None},
               "intersection": False, "showPlanes": True, "objectColorCaps": False}
CLIPPING_OUT = {"x": PLANE_OUT, "y": {"enabled": False, "value": 0.0, "normal": None},
                "z": {"enabled": False, "value": -2.0, "normal": None},
                "intersection": False, "showPlanes": True, "objectColorCaps": False}
EXPLODE_IN = {"active": True, "value": 0.5}
ZEBRA_IN = {"active": False, "stripeCount": 10.7, "stripeDirection": 0, "colorScheme": "blackwhite",
            "opacity": 0.1, "mappingMode": "reflection"}
ZEBRA_OUT = {"active": False, "stripeCount": 10, "stripeDirection": 0.0, "colorScheme": "blackwhite",
             "opacity": 0.10000000149011612, "mappingMode": "reflection"}

VIEWER_IN = {"camera": CAMERA_IN, "display": DISPLAY_IN, "material": MATERIAL_IN,
             "clipping": CLIPPING_IN, "explode": EXPLODE_IN, "zebra": ZEBRA_IN}
VIEWER_OUT = {"camera": CAMERA_OUT, "display": DISPLAY_OUT, "material": MATERIAL_OUT,
              "clipping": CLIPPING_OUT, "explode": EXPLODE_IN, "zebra": ZEBRA_OUT}
VIEWER_LISTS = [
    list(CAMERA_IN.values()),
    [False, True, False, ["uniform", True], True, False],
    list(MATERIAL_IN.values()),
    [[True, 0.5, [0, 0, 1]], [False, 0, None], (False, -2, None), False, True, False],
    [True, 0.5],
    list(ZEBRA_IN.values()),
]


def viewer(**parts):
    return with_(VIEWER_IN, **parts)


def viewer_out(**parts):
    return with_(VIEWER_OUT, **parts)


def camera(**fields):
    return viewer(camera=with_(CAMERA_IN, **fields))


def grid(value):
    return viewer(display=with_(DISPLAY_IN, grid=value))


def grid_out(value):
    return viewer_out(display=with_(DISPLAY_OUT, grid=value))


UNIFORM_ON = {"type": "uniform", "value": True}
PER_PLANE_OUT = {"type": "perPlane", "value": {"xy": True, "xz": False, "yz": True}}


def material(**fields):
    return viewer(material=with_(MATERIAL_IN, **fields))


def zebra(**fields):
    return viewer(zebra=with_(ZEBRA_IN, **fields))


def plane_x(value):
    return viewer(clipping=with_(CLIPPING_IN, x=value))


def plane_x_out(value):
    return viewer_out(clipping=with_(CLIPPING_OUT, x=value))


VIEWER_CASES = [
    ("mapping", ELEMENT, VIEWER_IN, VIEWER_OUT),
    ("list form at every level", ELEMENT, VIEWER_LISTS, VIEWER_OUT),
    ("explode as list", ELEMENT, viewer(explode=[True, 0.5]), VIEWER_OUT),
    ("explode list short", ELEMENT, viewer(explode=[True]),
     Err("invalid length 1, expected struct Viewer3DExplode with 2 elements")),
    ("explode list long", ELEMENT, viewer(explode=[True, 0.5, 1]),
     Err("invalid length 3, expected 2 elements in sequence")),
    ("zebra missing", ELEMENT, viewer(zebra=DROP), Err("missing field `zebra`")),
    ("camera first missing", ELEMENT, viewer(camera=DROP, zebra=DROP), Err("missing field `camera`")),
    ("state list short", ELEMENT, VIEWER_LISTS[:5],
     Err("invalid length 5, expected struct Viewer3DState with 6 elements")),
    ("state list long", ELEMENT, VIEWER_LISTS + [None], Err("invalid length 7, expected 6 elements in sequence")),
    ("state wrong kind", ELEMENT, 5, Err("invalid type: integer `5`, expected struct Viewer3DState")),
    ("camera list short", ELEMENT, viewer(camera=VIEWER_LISTS[0][:10]),
     Err("invalid length 10, expected struct Viewer3DCamera with 11 elements")),
    ("camera list long", ELEMENT, viewer(camera=VIEWER_LISTS[0] + [1]),
     Err("invalid length 12, expected 11 elements in sequence")),
    ("camera wrong kind", ELEMENT, viewer(camera="orbit"),
     Err('invalid type: string "orbit", expected struct Viewer3DCamera')),
    ("display list short", ELEMENT, viewer(display=[False]),
     Err("invalid length 1, expected struct Viewer3DDisplay with 6 elements")),
    ("material wrong kind", ELEMENT, viewer(material=None),
     Err("invalid type: unit value, expected struct Viewer3DMaterial")),
    ("material list short", ELEMENT, viewer(material=[]),
     Err("invalid length 0, expected struct Viewer3DMaterial with 6 elements")),
    ("clipping wrong kind", ELEMENT, viewer(clipping=1.0),
     Err("invalid type: floating point `1.0`, expected struct Viewer3DClipping")),
    ("clipping list short", ELEMENT, viewer(clipping=[PLANE_IN]),
     Err("invalid length 1, expected struct Viewer3DClipping with 6 elements")),
    ("zebra list short", ELEMENT, viewer(zebra=[False, 1]),
     Err("invalid length 2, expected struct Viewer3DZebra with 6 elements")),
    ("explode wrong kind", ELEMENT, viewer(explode=True),
     Err("invalid type: boolean `true`, expected struct Viewer3DExplode")),
    # camera
    ("zoom 0.1 stays 64-bit", ELEMENT, camera(zoom=0.1), viewer_out(camera=with_(CAMERA_OUT, zoom=0.1))),
    ("any control text kept", ELEMENT, camera(control="fly", up="X"),
     viewer_out(camera=with_(CAMERA_OUT, control="fly", up="X"))),
    ("ortho 1", ELEMENT, camera(ortho=1), Err("invalid type: integer `1`, expected a boolean")),
    ("control bytes", ELEMENT, camera(control=b"orbit"), VIEWER_OUT),
    ("control integer", ELEMENT, camera(control=1), Err("invalid type: integer `1`, expected a string")),
    ("pan speed text", ELEMENT, camera(panSpeed="1"), Err('invalid type: string "1", expected f32')),
    ("zoom text", ELEMENT, camera(zoom="1"), Err('invalid type: string "1", expected f64')),
    ("quaternion of three", ELEMENT, camera(quaternion=[0, 0, 1]),
     Err("invalid length 3, expected an array of length 4")),
    ("quaternion of five", ELEMENT, camera(quaternion=[0, 0, 0, 1, 0]),
     Err("invalid length 5, expected 4 elements in sequence")),
    ("position of four", ELEMENT, camera(position=[1, 2, 3, 4]),
     Err("invalid length 4, expected 3 elements in sequence")),
    ("position of two", ELEMENT, camera(position=[1, 2]),
     Err("invalid length 2, expected an array of length 3")),
    ("position mapping", ELEMENT, camera(position={"x": 1, "y": 2, "z": 3}),
     Err("invalid type: map, expected an array of length 3")),
    ("position text", ELEMENT, camera(position="abc"),
     Err('invalid type: string "abc", expected an array of length 3')),
    ("quaternion None", ELEMENT, camera(quaternion=None),
     Err("invalid type: unit value, expected an array of length 4")),
    ("position bad item", ELEMENT, camera(position=[1, "a", 3]), Err('invalid type: string "a", expected f64')),
    ("target missing", ELEMENT, camera(target=DROP, holroyd=DROP), Err("missing field `target`")),
    # display and grid
    ("grid content first", ELEMENT, grid({"value": True, "type": "uniform"}), VIEWER_OUT),
    ("grid third key ignored", ELEMENT, grid({"type": "uniform", "size": 5, "value": True}), VIEWER_OUT),
    ("grid third key first", ELEMENT, grid({"size": object, "type": "uniform", "value": True}),
     Err("unsupported type type")),
    ("grid uniform off", ELEMENT, grid({"type": "uniform", "value": False}),
     grid_out({"type": "uniform", "value": False})),
    ("grid tag without value", ELEMENT, grid({"type": "uniform"}), Err("missing field `value`")),
    ("grid value without tag", ELEMENT, grid({"value": True}), Err("missing field `type`")),
    ("grid empty", ELEMENT, grid({}), Err("missing field `type`")),
    ("grid bad tag read at once", ELEMENT, grid({"type": "plane"}),
     Err("unknown variant `plane`, expected `uniform` or `perPlane`")),
    ("grid tag read before held value", ELEMENT, grid({"value": 5, "type": "plane"}),
     Err("unknown variant `plane`, expected `uniform` or `perPlane`")),
    ("grid held value read after tag", ELEMENT, grid({"value": 5, "type": "uniform"}),
     Err("invalid type: integer `5`, expected a boolean")),
    ("grid second tag before value", ELEMENT, grid({"type": "uniform", b"type": "perPlane"}),
     Err("duplicate field `type`")),
    ("grid second value before tag", ELEMENT, grid({"value": True, b"value": False}),
     Err("duplicate field `value`")),
    ("grid tag again after both", ELEMENT, grid(UNIFORM_ON | {b"type": "uniform"}),
     Err("duplicate field `type`")),
    ("grid value again after both", ELEMENT, grid({"value": True, "type": "uniform", b"value": 1}),
     Err("duplicate field `value`")),
    ("grid integer keys", ELEMENT, grid({0: "uniform", 1: True}), VIEWER_OUT),
    ("grid integer keys, value first", ELEMENT, grid({1: True, 5: "x", 0: "uniform"}), VIEWER_OUT),
    ("grid per plane list", ELEMENT, grid(["perPlane", [True, False, True]]), grid_out(PER_PLANE_OUT)),
    ("grid per plane mapping", ELEMENT, grid({"type": "perPlane", "value": {"yz": True, "xy": True,
                                                                            "xz": False}}),
     grid_out(PER_PLANE_OUT)),
    ("grid tag index 1", ELEMENT, grid([1, {"xy": True, "xz": False, "yz": True}]), grid_out(PER_PLANE_OUT)),
    ("grid tag index 0", ELEMENT, grid({"type": 0, "value": True}), VIEWER_OUT),
    ("grid tag bytes", ELEMENT, grid({"type": b"uniform", "value": True}), VIEWER_OUT),
    ("grid tag case", ELEMENT, grid({"type": "perplane", "value": True}),
     Err("unknown variant `perplane`, expected `uniform` or `perPlane`")),
    ("grid tag index 2", ELEMENT, grid({"type": 2, "value": True}),
     Err("invalid value: integer `2`, expected variant index 0 <= i < 2")),
    ("grid tag index 2**32", ELEMENT, grid({"type": 2**32, "value": True}),
     Err("invalid value: integer `4294967296`, expected variant index 0 <= i < 2")),
    ("grid tag 256", ELEMENT, grid({"type": 256, "value": True}),
     Err("invalid type: integer `256`, expected variant identifier")),
    ("grid tag -1", ELEMENT, grid({"type": -1, "value": True}),
     Err("invalid type: integer `-1`, expected variant identifier")),
    ("grid tag boolean", ELEMENT, grid({"type": True, "value": True}),
     Err("invalid type: boolean `true`, expected variant identifier")),
    ("grid tag None", ELEMENT, grid({"type": None, "value": True}),
     Err("invalid type: unit value, expected variant identifier")),
    ("grid uniform integer", ELEMENT, grid({"type": "uniform", "value": 1}),
     Err("invalid type: integer `1`, expected a boolean")),
    ("grid planes missing", ELEMENT, grid({"type": "perPlane", "value": {"xy": True, "xz": True}}),
     Err("missing field `yz`")),
    ("grid planes list short", ELEMENT, grid(["perPlane", [True, False]]),
     Err("invalid length 2, expected struct Viewer3DGridPlanes with 3 elements")),
    ("grid planes wrong kind", ELEMENT, grid(["perPlane", True]),
     Err("invalid type: boolean `true`, expected struct Viewer3DGridPlanes")),
    ("grid empty list", ELEMENT, grid([]),
     Err("invalid length 0, expected adjacently tagged enum Viewer3DGrid")),
    ("grid list of one", ELEMENT, grid(["uniform"]),
     Err("invalid length 1, expected adjacently tagged enum Viewer3DGrid")),
    ("grid list of three", ELEMENT, grid(["uniform", True, 1]),
     Err("invalid length 3, expected 2 elements in sequence")),
    ("grid wrong kind", ELEMENT, grid(5),
     Err("invalid type: integer `5`, expected adjacently tagged enum Viewer3DGrid")),
    ("grid None", ELEMENT, grid(None),
     Err("invalid type: unit value, expected adjacently tagged enum Viewer3DGrid")),
    # material
    ("edge color max", ELEMENT, material(edgeColor=4294967295),
     viewer_out(material=with_(MATERIAL_OUT, edgeColor=4294967295))),
    ("edge color zero", ELEMENT, material(edgeColor=0), viewer_out(material=with_(MATERIAL_OUT, edgeColor=0))),
    ("edge color -1", ELEMENT, material(edgeColor=-1), Err("invalid value: integer `-1`, expected u32")),
    ("edge color 2**32", ELEMENT, material(edgeColor=2**32),
     Err("invalid value: integer `4294967296`, expected u32")),
    ("edge color float", ELEMENT, material(edgeColor=1.0), Err("invalid type: floating point `1.0`, expected u32")),
    ("edge color boolean", ELEMENT, material(edgeColor=True), Err("invalid type: boolean `true`, expected u32")),
    ("edge color text", ELEMENT, material(edgeColor="#fff"), Err('invalid type: string "#fff", expected u32')),
    # clip planes
    ("plane without normal", ELEMENT, plane_x({"enabled": True, "value": 0.5}),
     plane_x_out(with_(PLANE_OUT, normal=None))),
    ("plane list with None", ELEMENT, plane_x([True, 0.0, None]),
     plane_x_out({"enabled": True, "value": 0.0, "normal": None})),
    ("plane list of two", ELEMENT, plane_x([True, 0.0]),
     Err("invalid length 2, expected struct Viewer3DClipPlane with 3 elements")),
    ("plane list of four", ELEMENT, plane_x([True, 0.0, None, 1]),
     Err("invalid length 4, expected 3 elements in sequence")),
    ("plane value missing", ELEMENT, plane_x({"enabled": True}), Err("missing field `value`")),
    ("plane wrong kind", ELEMENT, plane_x("x"), Err('invalid type: string "x", expected struct Viewer3DClipPlane')),
    ("normal of two", ELEMENT, plane_x(with_(PLANE_IN, normal=[0, 1])),
     Err("invalid length 2, expected an array of length 3")),
    ("normal of four", ELEMENT, plane_x(with_(PLANE_IN, normal=[0, 0, 1, 0])),
     Err("invalid length 4, expected 3 elements in sequence")),
    ("normal tuple", ELEMENT, plane_x(with_(PLANE_IN, normal=(0, 0, 1))), VIEWER_OUT),
    # zebra
    *[(f"stripe count {given!r}", ELEMENT, zebra(stripeCount=given),
       viewer_out(zebra=with_(ZEBRA_OUT, stripeCount=read)))
      for given, read in [(10.7, 10), (-2.9, -2), (-0.5, 0), (math.nan, 0), (1e20, 2147483647),
                          (-math.inf, -2147483648), (7, 7), (2147483647, 2147483647),
                          (-2147483648, -2147483648)]],
    ("stripe count too large", ELEMENT, zebra(stripeCount=2147483648),
     Err("number too large to fit in target type")),
    ("stripe count too small", ELEMENT, zebra(stripeCount=-2147483649),
     Err("number too small to fit in target type")),
    ("stripe count boolean", ELEMENT, zebra(stripeCount=True),
     Err("invalid type: boolean `true`, expected integer or float representable as i32")),
    ("stripe count None", ELEMENT, zebra(stripeCount=None),
     Err("invalid type: unit value, expected integer or float representable as i32")),
    ("stripe count text", ELEMENT, zebra(stripeCount="3"),
     Err('invalid type: string "3", expected integer or float representable as i32')),
    ("any scheme text kept", ELEMENT, zebra(colorScheme="neon", mappingMode=""),
     viewer_out(zebra=with_(ZEBRA_OUT, colorScheme="neon", mappingMode=""))),
    # unknown keys
    ("unknown keys at every level", ELEMENT,
     viewer(extra=1, camera=CAMERA_IN | {"fov": 45}, clipping=with_(CLIPPING_IN, x=PLANE_IN | {"w": 0}),
            zebra=ZEBRA_IN | {"Opacity": "x"}),
     VIEWER_OUT),
]

RECORD_CASES = {
    "ElementContentBase": CONTENT_CASES,
    "JexImageFilter": FILTER_CASES,
    "ElementBackground": BACKGROUND_CASES,
    "ElementStroke": STROKE_CASES,
    "TilingProperties": TILING_CASES,
    "JexHatchStyle": HATCH_CASES,
    "CustomHatchPattern": PATTERN_CASES,
    "HatchPatternLine": LINE_CASES,
    "JexTextStyle": TEXT_STYLE_CASES,
    "LineSpacing": LINE_SPACING_CASES,
    "JexElementStylesBase": STYLES_BASE_CASES,
    "Viewer3DState": VIEWER_CASES,
}


def all_cases():
    """Yields (record, mode, name, value, expected) with BOTH split into its two modes."""
    for record, cases in RECORD_CASES.items():
        for name, mode, value, expected in cases:
            for m in ((DIRECT, ELEMENT) if mode == BOTH else (mode,)):
                yield record, m, name, value, expected
    for record, mode, value, expected in EMPTY_STYLE_CASES:
        yield record, mode, repr(value), value, expected
