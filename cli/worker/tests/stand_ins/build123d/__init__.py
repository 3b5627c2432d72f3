"""Test stand-in for build123d: text and the calls the worker's shims make. Importing it
imports OCP while this module is still half defined, as the real package does."""
import OCP.Font  # noqa: F401  (imported mid-definition on purpose)

import enum


class Align(enum.Enum):
    MIN = "min"
    CENTER = "center"
    MAX = "max"


class Vector:
    def __init__(self, x=0.0, y=0.0, z=0.0):
        self.X, self.Y, self.Z = float(x), float(y), float(z)


class Edge:
    def __init__(self, start, end):
        self.start, self.end = start, end

    def position_at(self, t):
        return Vector(*(a + (b - a) * t for a, b in zip(self.start, self.end)))


class Compound:
    calls = []

    @classmethod
    def make_text(cls, txt, font_size, font="Arial", font_path=None, *args, **kwargs):
        cls.calls.append({"txt": txt, "font": font, "font_path": font_path})
        return cls()


class Text(Compound):
    """A text outline: one edge per character along the base line."""

    def __init__(self, txt, font_size=10, font="Arial", font_path=None, align=None, **kwargs):
        self.txt, self.size = txt, font_size

    def edges(self):
        return [Edge((i * self.size, 0, 0), ((i + 1) * self.size, self.size, 0))
                for i in range(len(self.txt))]
