"""A Mapping whose keys() may name a key twice, which a dict cannot: the conversions walk
keys() and values() together, so tests use it to repeat a key."""

import collections.abc


class PairsMapping(collections.abc.Mapping):
    def __init__(self, pairs):
        self._pairs = list(pairs)

    def __getitem__(self, key):
        for k, v in reversed(self._pairs):
            if k == key:
                return v
        raise KeyError(key)

    def __iter__(self):
        return iter([k for k, _ in self._pairs])

    def __len__(self):
        return len(self._pairs)

    def keys(self):
        return [k for k, _ in self._pairs]

    def values(self):
        return [v for _, v in self._pairs]

    def items(self):
        return list(self._pairs)
