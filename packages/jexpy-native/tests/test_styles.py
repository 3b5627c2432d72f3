"""Paint, style and 3D viewer records: both readers and the builder, case by case."""

import math

import pytest

import test_styles_cases as cases

import _jexpy_testing as testing


def convert(record, mode, value):
    """Reads value as record in the given mode and gives the builder's dict back."""
    read = testing.from_py if mode == cases.DIRECT else testing.from_value
    return read(record, value)


def assert_same(actual, expected, path="$"):
    """Equality that also tells int from float from bool and list from tuple."""
    assert type(actual) is type(expected), f"{path}: {actual!r} is not {expected!r}"
    if isinstance(expected, dict):
        assert list(actual) == list(expected), f"{path}: keys {list(actual)} != {list(expected)}"
        for k in expected:
            assert_same(actual[k], expected[k], f"{path}.{k}")
    elif isinstance(expected, (list, tuple)):
        assert len(actual) == len(expected), f"{path}: {actual!r} != {expected!r}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            assert_same(a, e, f"{path}[{i}]")
    elif isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(actual), path
    else:
        assert actual == expected, f"{path}: {actual!r} != {expected!r}"


CASES = list(cases.all_cases())
IDS = [f"{record}-{mode}-{name}" for record, mode, name, _, _ in CASES]


@pytest.mark.parametrize("record,mode,name,value,expected", CASES, ids=IDS)
def test_reads_and_builds(record, mode, name, value, expected):
    if isinstance(expected, (cases.Err, cases.ErrPrefix)):
        with pytest.raises(ValueError) as e:
            convert(record, mode, value)
        text = str(e.value)
        if isinstance(expected, cases.Err):
            assert text == expected.text
        else:
            assert text.startswith(expected.text), text
    else:
        assert_same(convert(record, mode, value), expected)


ROUND_TRIPS = [(r, m, n, v, e) for r, m, n, v, e in CASES if isinstance(e, dict)]


@pytest.mark.parametrize("record,mode,name,value,expected", ROUND_TRIPS,
                         ids=[f"{r}-{m}-{n}" for r, m, n, _, _ in ROUND_TRIPS])
def test_built_dict_reads_back_to_an_equal_record(record, mode, name, value, expected):
    assert convert(f"{record} round trip", mode, value) is True
    built = convert(record, mode, value)
    assert_same(convert(record, mode, built), built)
