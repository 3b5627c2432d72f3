"""CAD shims of the worker: fonts, previews, model files, output captures and model modules.

Model code is written against public CAD libraries (build123d with ocp_vscode's `show`,
ifcopenshell, ezdxf). Inside a job these produce previews and files instead of opening
viewers. Each library's shims live in their own module (shim_*.py); this module is the one
name callers import and carries every name of them, the snippet constants for generated
preludes of other Python environments included.
"""

import importlib

FAMILIES = ("shim_fonts", "shim_ocp", "shim_model_files", "shim_optional", "shim_ifc_preview",
            "shim_jex_model")


def _family(name):
    # Beside the worker scripts the families are top-level modules; in the copy beside
    # jexpy they are siblings in jexpy.tessellate.
    return importlib.import_module(f"{__package__}.{name}" if __package__ else name)


def _gather(module):
    globals().update((k, v) for k, v in vars(module).items() if not k.startswith("__"))


# The IFC preview family is large and only IFC jobs use it: its names load on first use.
_DEFERRED = ("shim_ifc_preview",)

for _module in map(_family, (f for f in FAMILIES if f not in _DEFERRED)):
    _gather(_module)
del _module


def __getattr__(name):
    if not name.startswith("__"):
        for family in _DEFERRED:
            _gather(_family(family))
        if name in globals():
            return globals()[name]
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
