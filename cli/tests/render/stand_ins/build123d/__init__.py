"""build123d for the render tests: the worker tests' stand-in plus the two importers that
generated loaders call. An imported shape's repr names its kind and the file's content,
so a preview shows which linked file was loaded."""
import os

_BASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "worker", "tests",
                     "stand_ins", "build123d", "__init__.py")
with open(_BASE) as _handle:
    exec(compile(_handle.read(), _BASE, "exec"))


class ImportedShape:
    def __init__(self, kind, path):
        with open(path, "rb") as handle:
            self.content = handle.read().decode("utf-8", "replace")
        self.kind = kind

    def __repr__(self):
        return f"{self.kind}:{self.content}"


def import_step(path):
    return ImportedShape("step", path)


def import_stl(path):
    return ImportedShape("stl", path)
