"""The modules a job's initialize step and its guards load when they run, named once: the
input step imports them ahead of time, while the drawing expands. Importing them has no
effect of its own."""

import importlib

RUNTIME_MODULES = ("lazy_fonts", "mermaid_render", "model_modules", "model_output", "plotvane_shims",
                   "sandbox_processes")


def import_runtime_modules():
    for name in RUNTIME_MODULES:
        importlib.import_module(name)
