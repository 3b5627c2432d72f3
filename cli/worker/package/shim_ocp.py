"""The ocp_vscode viewer inside a job: `show` tessellates shapes with ocp_tessellate into
the preview format instead of opening a viewer, and a replacement `ocp_vscode` module carries it.

The flattening and the tessellation exist once, as the source texts
`FLATTEN_CANDIDATES_SNIPPET` and `TESSELLATE_TO_BUFFER_JSON_SNIPPET` that generated preludes
of other Python environments embed; the live functions are compiled from those texts. A
prelude provides json, types, sys, os, builtins, _ensure_module(name, module),
PLOTVANE_MODEL_OUTPUT_PATH and _plotvane_show.
"""

import builtins
import sys
import types

DEFAULT_PART_COLOR = "#2650fe"


# Source texts waiting for linecache (slow to import, with tokenize, and most jobs never
# read a source line): entered into its cache as soon as it is loaded.
_waiting_sources = {}


class _LinecacheLoader:
    def __init__(self, loader, waiting):
        self._loader = loader
        self._waiting = waiting

    def create_module(self, spec):
        create = getattr(self._loader, "create_module", None)
        return create(spec) if create else None

    def exec_module(self, module):
        self._loader.exec_module(module)
        for sources in self._waiting:
            module.cache.update(sources)
            sources.clear()

    def __getattr__(self, name):
        return getattr(self._loader, name)


class _LinecacheFinder:
    def __init__(self):
        self.plotvane_waiting_sources = _waiting_sources

    def find_spec(self, fullname, path=None, target=None):
        if fullname != "linecache":
            return None
        import importlib.util

        # Every copy of this module (the worker's, jexpy's) waits with a finder of its own.
        finders = [f for f in sys.meta_path if hasattr(f, "plotvane_waiting_sources")]
        for finder in finders:
            sys.meta_path.remove(finder)
        spec = importlib.util.find_spec(fullname)
        if spec is not None and hasattr(spec.loader, "exec_module"):
            spec.loader = _LinecacheLoader(spec.loader, [f.plotvane_waiting_sources for f in finders])
        return spec


def _keep_source(filename, entry):
    linecache = sys.modules.get("linecache")
    if linecache is not None:
        linecache.cache[filename] = entry
        return
    if not _waiting_sources:
        sys.meta_path.insert(0, _LinecacheFinder())
    _waiting_sources[filename] = entry


def run_source(source, label, scope):
    """Run the source text `source` in `scope` and return `scope`. Tracebacks and
    `inspect.getsource` read the text under the file name "<plotvane shim {label}>"."""
    filename = f"<plotvane shim {label}>"
    _keep_source(filename, (len(source), None, source.splitlines(True), filename))
    exec(compile(source, filename, "exec"), scope)
    return scope


def plotvane_is_model_dependency_call():
    """True when a function of a model module (jex_model.*) is on the call stack."""
    frame = sys._getframe(1)
    while frame is not None:
        if str(frame.f_globals.get("__name__", "")).startswith("jex_model."):
            return True
        frame = frame.f_back
    return False


FLATTEN_CANDIDATES_SNIPPET = '''\
def _plotvane_flatten_candidates(*objects):
    flat = []

    def walk(value):
        if value is None:
            return
        if isinstance(value, (list, tuple, set)):
            for item in value:
                walk(item)
        else:
            flat.append(value)

    walk(objects)
    return flat
'''

TESSELLATE_TO_BUFFER_JSON_SNIPPET = '''\
def _plotvane_tessellate_to_buffer_json(*objects, **options):
    import json

    from ocp_tessellate.convert import tessellate_group, to_ocpgroup
    from ocp_tessellate.utils import numpy_to_buffer_json

    if options.get("names") is None and options.get("name") is not None:
        options["names"] = [options.pop("name")]
    if options.get("default_color") is None:
        options["default_color"] = "#2650fe"
    group, instances = to_ocpgroup(*objects, **options)
    meshed, shapes = tessellate_group(group, instances, options)[:2]
    return json.dumps(numpy_to_buffer_json({"instances": meshed, "shapes": shapes}))
'''

plotvane_flatten_candidates = run_source(
    FLATTEN_CANDIDATES_SNIPPET, "FLATTEN_CANDIDATES_SNIPPET", globals())["_plotvane_flatten_candidates"]
plotvane_tessellate_to_buffer_json = run_source(
    TESSELLATE_TO_BUFFER_JSON_SNIPPET, "TESSELLATE_TO_BUFFER_JSON_SNIPPET",
    globals())["_plotvane_tessellate_to_buffer_json"]


def plotvane_install_ocp_vscode_shim(show, job_globals=None):
    """Replace ocp_vscode by a module whose show and show_object are `show`."""

    class Camera:
        RESET = "reset"
        CENTER = "center"
        KEEP = "keep"

    module = types.ModuleType("ocp_vscode")
    module.__version__ = "plotvane-cloud-shim"
    module.__path__ = []
    module.show = module.show_object = show
    module.Camera = Camera
    show_module = types.ModuleType("ocp_vscode.show")
    show_module.show = show_module.show_object = show
    module.__dict__["show"] = show
    sys.modules["ocp_vscode"] = module
    sys.modules["ocp_vscode.show"] = show_module
    builtins.show = show
    if job_globals is not None:
        job_globals["show"] = show
    return module


OCP_VSCODE_SHIM_MODULE_SNIPPET = '''\
class _PlotvaneCamera:
    RESET = "reset"
    CENTER = "center"
    KEEP = "keep"


_ocp_vscode = types.ModuleType("ocp_vscode")
_ocp_vscode.__plotvane_shim__ = True
_ocp_vscode.__path__ = []
_ocp_vscode.show = _plotvane_show
_ocp_vscode.show_object = _plotvane_show
_ocp_vscode.Camera = _PlotvaneCamera
_ocp_vscode_show = types.ModuleType("ocp_vscode.show")
_ocp_vscode_show.show = _plotvane_show
_ocp_vscode_show.show_object = _plotvane_show
_ensure_module("ocp_vscode", _ocp_vscode)
_ensure_module("ocp_vscode.show", _ocp_vscode_show)
builtins.show = _plotvane_show
globals()["show"] = _plotvane_show
'''

OCP_VSCODE_COMMS_MODULE_SNIPPET = '''\
_ocp_vscode_comms = types.ModuleType("ocp_vscode.comms")


def _plotvane_comms_sender(channel):
    def send(data=None, *args, **kwargs):
        builtins.send_data_to_js(json.dumps(data), channel)
        return {"status": "ok"}

    return send


_ocp_vscode_comms.send_data = _plotvane_comms_sender("DATA")
_ocp_vscode_comms.send_config = _plotvane_comms_sender("CONFIG")
_ocp_vscode_comms.send_command = _plotvane_comms_sender("COMMAND")
_ocp_vscode_comms.send_backend = _plotvane_comms_sender("BACKEND")
_ensure_module("ocp_vscode.comms", _ocp_vscode_comms)
'''
