"""The worker's protocol JSON against the json package it stands in for: seeded values and
texts, hostile ones included, give the same text, value or error."""

import json
import random

import pytest

import worker_json

_CHARS = ["a", "Z", " ", '"', "\\", "/", "\x00", "\x1f", "\x7f", "\u00e9", "\u2028", "\ud800",
          "\udfff", "\U0001f600", "\t", "\n"]


def _text(rng):
    return "".join(rng.choice(_CHARS) for _ in range(rng.randint(0, 6)))


def _value(rng, depth=0):
    kind = rng.randrange(10 if depth < 5 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([0, -1, 2 ** 63, -(2 ** 64) - 1, 10 ** 30, rng.randint(-10 ** 9, 10 ** 9)])
    if kind == 2:
        return rng.choice([float("nan"), float("inf"), float("-inf"), -0.0, 1e308, 5e-324, 0.1, rng.random()])
    if kind in (3, 4):
        return _text(rng)
    if kind == 5:
        # Values json cannot write, which the fast path must leave to it.
        return rng.choice([b"x", {1}, object(), 1j]) if rng.random() < 0.1 else _text(rng)
    if kind in (6, 7):
        items = [_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
        return tuple(items) if rng.random() < 0.2 else items
    keys = [rng.choice([_text(rng), _text(rng), 1, 2.5, True, None, ("t",) if rng.random() < 0.1 else "k"])
            for _ in range(rng.randint(0, 4))]
    return {k: _value(rng, depth + 1) for k in keys}


def _outcome(call, *args):
    try:
        return "value", repr(call(*args))
    except Exception as exc:  # noqa: BLE001 (compared whole)
        return type(exc), str(exc)


def _hostile_texts(rng, text):
    yield text
    yield rng.choice([" ", "\t\r\n", "\f", "\u00a0", "\ufeff"]) + text + rng.choice(["", " \n", "x", ",", "\x0b"])
    cut = rng.randint(0, len(text))
    yield text[:cut]
    if text:
        yield text[:cut] + rng.choice(['"', "\\", "]", "}", ",", "\x01", "\\ud800", "NaN", "1e999"]) + text[cut:]


FIXED_TEXTS = ["", " ", "NaN", "-Infinity", "[Infinity]", "1e999", "-0.0", "01", "[1,]", '{"a":1,}',
               '{"a":1,"a":2}', '"\\ud800"', '"\\ud83d\\ude00"', '"\x01"', "[" * 100000, "1" * 5000,
               '{"code": "pass"} ', "[1] [2]", "tru", "\ufeff{}"]


@pytest.mark.parametrize("seed", range(4))
def test_the_fast_json_writes_and_reads_what_the_json_package_does(seed):
    rng = random.Random(seed)
    for _ in range(400):
        value = _value(rng)
        if rng.random() < 0.05:
            value = [value]
            value.append(value)  # a circle
        written = _outcome(lambda v: json.dumps(v, separators=(",", ":")), value)
        assert _outcome(worker_json.dumps, value) == written
        try:
            text = json.dumps(value, separators=rng.choice([(",", ":"), (", ", ": ")]),
                              indent=rng.choice([None, 1]))
        except (TypeError, ValueError):
            continue
        for hostile in _hostile_texts(rng, text):
            assert _outcome(worker_json.loads, hostile) == _outcome(json.loads, hostile), hostile[:80]
    for text in FIXED_TEXTS:
        assert _outcome(worker_json.loads, text) == _outcome(json.loads, text), text[:80]
