"""Collecting a job's output: the issue check of an update, the model modules the job read,
the export or the model output, and the result record."""

import os
import time

from job_events import TIMEOUT_TEXT, new_event, utc_timestamp
from job_workspace import read_bytes, sandbox_path

MAX_PREVIEW_BYTES = int(os.environ.get("PYTHON_SANDBOX_MAX_PREVIEW_BYTES") or 1073741824)
MAX_MODEL_FILE_BYTES = 52428800
MAX_STREAMED_EXPORT_BYTES = 1073741824
_SKIPPED_INPUT_PREFIXES = ("model_output_", "model_preview_", "model_python_", "dwg_dxf_cache_")
# The events a result lists under `output`: on success, and on failure.
OUTPUT_EVENT_TYPES = ("stdout", "stderr", "error", "modelFile", "preview", "artifact")
FAILED_OUTPUT_EVENT_TYPES = ("stdout", "stderr", "error", "modelFile", "preview")


def _export_file(payload, inputs, job):
    import base64
    import shutil

    kind, workspace, default_output = inputs.kind, inputs.workspace, inputs.default_output
    requested = inputs.export_target
    alternate = job.job_globals.get("PLOTVANE_MODEL_OUTPUT_PATH") or default_output
    if os.path.isabs(alternate):
        alternate = sandbox_path(alternate, workspace)
    if not os.path.exists(requested) and os.path.exists(alternate):
        requested = alternate
    if kind in ("ifc", "dxf") and not os.path.exists(requested):
        job.shims.plotvane_collect_model_file(job.job_globals, kind, requested, 0, utc_timestamp)
    export_ref = payload.get("fileExportRef") or {}
    target = export_ref.get("localPath")
    export_limit = MAX_STREAMED_EXPORT_BYTES if target else MAX_MODEL_FILE_BYTES
    size = os.path.getsize(requested)
    if size > export_limit:
        raise RuntimeError("Exported file exceeds the remote sandbox limit.")
    filename = os.path.basename(requested)
    if target:
        os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
        shutil.copyfile(requested, target)
        return {"success": True, "filename": filename, "sizeBytes": size, "localPath": target}
    return {"success": True, "dataBase64": base64.b64encode(read_bytes(requested)).decode("ascii"),
            "filename": filename, "sizeBytes": size}


def _model_output(inputs, job, events, emit):
    kind, default_output, shims = inputs.kind, inputs.default_output, job.shims
    if job.collector.declaration is None:
        if kind == "ifc":
            preview = shims.plotvane_collect_ifc_preview(job.job_globals, default_output, MAX_PREVIEW_BYTES)
            if preview is None:
                emit(new_event("stderr", content="IFC preview omitted (exceeds the remote sandbox "
                                              f"{MAX_PREVIEW_BYTES} byte limit)."))
            else:
                emit(new_event("preview", content=preview))
        elif kind == "dxf":
            emit(shims.plotvane_collect_model_file(job.job_globals, "dxf", default_output,
                                                   MAX_MODEL_FILE_BYTES, utc_timestamp))
    artifact = job.collector.collect(events, job.job_globals, default_output, kind, utc_timestamp())
    if artifact is not None:
        emit(artifact)


def collect_output(payload, inputs, job, events, emit, started, limit, timings, binary_drawing_output):
    """The successful job's result; raises for a lost issue, a timeout or a failed export."""
    drawing_job = job.drawing_job
    if drawing_job.was_updated and not inputs.patch_flag and not drawing_job.keeps_issues:
        from issue_policy import assert_issues_preserved

        assert_issues_preserved(inputs.protected, drawing_job.updated)
    if "modelModules" not in payload:
        imported = set(job.shims.plotvane_imported_model_ids())
        payload["modelModules"] = sorted((d for d in job.derived if d["elementId"] in imported),
                                         key=lambda d: d["moduleName"]) if imported else []
    if payload.get("modelElementId"):
        owners = {str(payload["modelElementId"])} | {
            str(d.get("elementId")) for d in payload.get("modelModules") or []}
        wanted = set()
        for element in inputs.state.get("elements") or []:
            if str(element.get("id")) in owners:
                wanted.update(str(i) for i in (element.get("file_ids") or element.get("fileIds") or []))
        job.collector.files = {k: v for k, v in inputs.files.items()
                               if k in wanted and not k.startswith(_SKIPPED_INPUT_PREFIXES)}
    if time.monotonic() - started > limit:
        raise TimeoutError(TIMEOUT_TEXT)

    file_export = None
    if inputs.is_export:
        file_export = _export_file(payload, inputs, job)
    else:
        _model_output(inputs, job, events, emit)

    result = {"success": True, "duration": int((time.monotonic() - started) * 1000),
              "timingsMs": timings.finish(),
              "output": [e for e in events if e.get("type") in OUTPUT_EVENT_TYPES]}
    if drawing_job.was_updated:
        import base64

        if inputs.base_hash:
            result["drawingBaseHash"] = inputs.base_hash
        if inputs.patch_flag and drawing_job.patch_fields is not None:
            result["drawingPatchFields"] = sorted(drawing_job.patch_fields)
        result["drawingReadModelIds"] = sorted(
            str(d.get("elementId")) for d in payload.get("modelModules") or [] if isinstance(d, dict))
        from drawing_patch import DocumentFile

        updated = drawing_job.updated
        if binary_drawing_output:
            # A document kept in a file goes on as that file (the worker publishes it).
            result["updatedDrawingBytes"] = updated if isinstance(updated, DocumentFile) else bytes(updated)
        else:
            result["updatedDrawingBase64"] = base64.b64encode(bytes(updated)).decode("ascii")
    if file_export is not None:
        result["fileExport"] = file_export
    return result
