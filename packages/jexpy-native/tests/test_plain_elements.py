"""Elements given as plain dicts are read by a quicker path than other mappings; both must
give the same record for every input, and the same error text where the input is refused.

Each case reads one element twice: as the plain dict itself and as an instance of a dict
subclass with the same pairs (which the quick path leaves to the general reader), and
compares the dicts built from the two records, or the two error texts.
"""

import math

import pytest

import documents

import _jexpy_testing as T


class OtherDict(dict):
    pass


class OtherList(list):
    pass


class OtherStr(str):
    pass


def outcome(value):
    try:
        return ("read", repr(T.from_py("JexElementEnum", value)))
    except ValueError as e:
        return ("refused", str(e))


def assert_same_outcome(element):
    plain = outcome(element)
    assert plain == outcome(OtherDict(element))
    return plain


def elements_by_kind():
    found = {}
    for seed in (3, 4):
        for e in documents.make_document(seed, elements=60)["elements"]:
            found.setdefault(e["type"], []).append(e)
    return found


KINDS = elements_by_kind()


@pytest.mark.parametrize("kind", documents.KINDS)
def test_generated_elements_read_alike_through_either_path(kind):
    for element in KINDS[kind]:
        assert assert_same_outcome(element)[0] == "read"


def replaced(element, **changes):
    out = dict(element)
    for key, value in changes.items():
        if value is DROP:
            out.pop(key, None)
        else:
            out[key] = value
    return out


DROP = object()


def deep(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


# (kind, changes): each turns a generated element into an input that one path or the other
# may handle differently: refused values, values only the general reader accepts, keys the
# record does not read, and several faults in one element (the first in pair order wins).
CHANGED = [
    ("polygon", {"x": True}),
    ("polygon", {"x": math.nan}),
    ("polygon", {"x": 2**64}),
    ("polygon", {"x": -(2**63) - 1}),
    ("polygon", {"sides": 2**40}),
    ("polygon", {"sides": -(2**70)}),
    ("polygon", {"sides": 7.9}),
    ("polygon", {"id": 5}),
    ("polygon", {"id": "\ud800"}),
    ("polygon", {"id": OtherStr("sub")}),
    ("polygon", {"id": b"bytes-id"}),
    ("polygon", {"x": DROP}),
    ("polygon", {"description": DROP}),
    ("polygon", {"type": DROP}),
    ("polygon", {"type": "hexagon"}),
    ("polygon", {"type": b"polygon"}),
    ("polygon", {"type": OtherStr("polygon")}),
    ("polygon", {"zzz": 1}),
    ("polygon", {"zzz": object()}),
    ("polygon", {"zzz": 2**70}),
    ("polygon", {"zzz": "\udfff"}),
    ("polygon", {"zzz": deep(3000)}),
    ("polygon", {"x": True, "zzz": object()}),
    ("polygon", {"sides": "6", "y": None}),
    ("polygon", {"groupIds": ("a", "b")}),
    ("polygon", {"groupIds": OtherList(["a"])}),
    ("polygon", {"groupIds": "ab"}),
    ("polygon", {"groupIds": ["a", 5]}),
    ("polygon", {"groupIds": {"a"}}),
    ("polygon", {"boundElements": [{"id": "a", "type": "arrow", "extra": 1}]}),
    ("polygon", {"boundElements": [{"id": "a"}]}),
    ("polygon", {"boundElements": [["a", "arrow"]]}),
    ("polygon", {"background": [{}]}),
    ("polygon", {"blending": 99}),
    ("polygon", {"updated": 2**63}),
    ("polygon", {"zIndex": 1e300}),
    ("polygon", {"isVisible": 1}),
    ("line", {"points": [{"x": 1, "y": 2, "mirroring": None}, [3, 4, None]]}),
    ("line", {"points": [{"x": 1, "y": 2, "mirroring": 99}]}),
    ("line", {"points": ({"x": 1.5, "y": 2**63},)}),
    ("line", {"lines": [{"start": {"index": 0}, "end": {"index": 1, "handle": None}}]}),
    ("line", {"startBinding": {"elementId": "e", "focus": 0.5, "gap": math.nan}}),
    ("freedraw", {"pressures": [0.5, True]}),
    ("freedraw", {"pressures": [0.5, 2**80]}),
    ("image", {"scaleFlip": [1, -1]}),
    ("image", {"status": 3}),
    ("model", {"thumbnail": b"\x00\xff"}),
    ("model", {"thumbnail": "text"}),
    ("model", {"thumbnail": [1, 2, 300]}),
    ("model", {"fileIds": []}),
]


@pytest.mark.parametrize("kind,changes", CHANGED)
def test_changed_elements_read_or_fail_alike_through_either_path(kind, changes):
    assert_same_outcome(replaced(KINDS[kind][0], **changes))


def test_a_plain_element_keeps_the_pair_order_of_its_errors():
    element = replaced(KINDS["polygon"][0], x=True, zzz=object())
    assert "unsupported type" in outcome(element)[1]
