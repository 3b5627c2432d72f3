"""Initialising and executing a job: the functions and globals its code sees, the guards
and library shims installed before it runs, and the run with its output captured."""

import builtins
import os
import sys

from job_events import BoundedStream, JobTimeout, new_event
from job_workspace import read_bytes, sandbox_path
from sandbox_guards import install_sandbox_guards, install_sensitive_path_guards


class JobContext:
    """What the run produced for the output step: globals, collector and drawing updates."""

    def __init__(self, job_globals, collector, drawing_job, output_path, derived, shims):
        self.job_globals = job_globals
        self.collector = collector
        self.drawing_job = drawing_job
        self.output_path = output_path
        self.derived = derived
        self.shims = shims


def _verify_jexpy():
    module = sys.modules.get("jexpy")
    if module is not None and hasattr(module, "__path__"):
        return
    if module is not None:
        del sys.modules["jexpy"]
    try:
        import jexpy  # noqa: F401
    except ModuleNotFoundError as exc:
        if exc.name == "jexpy":
            return
        raise RuntimeError(f"jexpy failed to import a required dependency: {exc}") from exc
    except ImportError as exc:
        raise RuntimeError(f"jexpy is installed but failed to import: {exc}") from exc


class _Derived:
    """The model-module descriptors derived from the drawing's elements, worked out when first
    iterated (an import of jex_model, or the output step after one)."""

    def __init__(self, derive):
        self._derive = derive
        self._descriptors = None

    def __iter__(self):
        if self._descriptors is None:
            self._descriptors = self._derive()
        return iter(self._descriptors)


def initialize_job(payload, inputs, emit, cleanups):
    """Build the job's globals and install guards and shims, in their fixed order."""
    import lazy_fonts
    import plotvane_shims as shims
    from drawing_job import DrawingJob, update_mode
    from job_outputs import MAX_MODEL_FILE_BYTES, MAX_PREVIEW_BYTES
    from mermaid_render import get_svg_from_mermaid
    from model_output import ModelOutputCollector

    files, kind, workspace = inputs.files, inputs.kind, inputs.workspace
    if inputs.is_export:
        output_path = inputs.export_target
    else:
        output_path = inputs.default_output if kind in ("ifc", "dxf") else ""
    job_globals = {}
    collector = ModelOutputCollector(payload, files, workspace, MAX_MODEL_FILE_BYTES, MAX_PREVIEW_BYTES)
    # With a drawing output the updates of a local drawing are files beside it, never read whole.
    drawing_output = os.environ.get("PLOTVANE_PYTHON_DRAWING_OUTPUT")
    results = os.path.dirname(os.path.abspath(drawing_output)) if drawing_output else None
    drawing_job = DrawingJob(update_mode(payload), inputs.drawing.bytes, files, job_globals, inputs.state,
                             lambda: inputs.model_elements,
                             active_file=(lambda: inputs.drawing.as_file(results)) if results else None)

    def get_drawing():
        if not inputs.drawing.present:
            raise RuntimeError("No active drawing bytes are available in this Python job.")
        return bytes(inputs.active_bytes)

    def resolve_external_file(file_id):
        entry = files.get(str(file_id))
        if entry is None:
            raise KeyError(file_id)
        return entry["path"]

    def get_external_files(*file_ids):
        out = {}
        for file_id in file_ids:
            entry = files.get(str(file_id))
            if entry is None:
                available = ", ".join(sorted(files)) or "none"
                raise KeyError(f"External file '{file_id}' is not available in this Python job. "
                               f"Available IDs: {available}")
            out[str(file_id)] = read_bytes(entry["path"])
        return out

    def show(*objects, **options):
        if shims.plotvane_is_model_dependency_call():
            return None
        if job_globals.get("PLOTVANE_MODEL_OUTPUT_KIND") == "ifc":
            job_globals["__plotvane_ifc_show_candidates__"] = shims.plotvane_flatten_candidates(*objects)
            return None
        text = shims.plotvane_tessellate_to_buffer_json(*objects, **options)
        size = len(text.encode("utf-8"))
        if size > MAX_PREVIEW_BYTES:
            emit(new_event("stderr", content=f"Preview omitted ({size} bytes exceeds the remote "
                                          f"sandbox {MAX_PREVIEW_BYTES} byte limit)."))
            return None
        emit(new_event("preview", content=text))
        return None

    job_globals.update({
        "__name__": "__main__", "__builtins__": builtins, "external_files": files,
        "drawing_files": payload.get("drawingFiles", []),
        "PLOTVANE_MODEL_OUTPUT_PATH": output_path, "PLOTVANE_MODEL_OUTPUT_KIND": kind,
        "resolve_external_file": resolve_external_file, "get_external_files": get_external_files,
        "get_drawing": get_drawing, "update_drawing": drawing_job.update_drawing,
        "__plotvane_ifc_show_candidates__": [], "emit_output": collector.emit_output,
        "get_svg_from_mermaid": get_svg_from_mermaid, "show": show})
    for name in ("resolve_external_file", "emit_output", "get_svg_from_mermaid",
                 "get_external_files", "get_drawing", "update_drawing", "show"):
        setattr(builtins, name, job_globals[name])
    if output_path:
        os.environ["PLOTVANE_MODEL_OUTPUT_PATH"] = output_path

    try:
        install_sandbox_guards()
    except JobTimeout:
        raise
    except Exception as exc:
        emit(new_event("stderr", content=f"Warning: sandbox guard installation failed: {exc}"))
    _verify_jexpy()
    shims.plotvane_install_optional_shims()
    cleanups.append(lazy_fonts.install_lazy_fonts(files, shims.plotvane_install_fonts, shims.FontEnum))

    def mapper(path):
        return sandbox_path(path, workspace)

    shims.plotvane_install_ifc_output_capture(output_path, mapper)
    shims.plotvane_install_dxf_output_capture(output_path, mapper)
    shims.plotvane_install_ocp_vscode_shim(show, job_globals)

    def derive():
        from model_modules import drawing_model_modules

        return drawing_model_modules(inputs.model_elements)

    derived = _Derived(derive)
    given = payload.get("modelModules")
    shims.plotvane_install_model_modules(given if given is not None else derived, job_globals)
    install_sensitive_path_guards()
    return JobContext(job_globals, collector, drawing_job, output_path, derived, shims)


def execute_job(payload, job_globals, emit, saved_streams):
    """Run the job's code as the main module, its output captured as events."""
    code = compile(payload["code"], "<plotvane-python-job>", "exec")
    sys.stdout = BoundedStream("stdout", emit)
    sys.stderr = BoundedStream("stderr", emit)
    try:
        exec(code, job_globals)
    finally:
        sys.stdout, sys.stderr = saved_streams
