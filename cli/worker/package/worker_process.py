"""The worker process behind its entry script worker_main: the payload, read on a helper
thread while the job runtime imports; the job, or the rebase of a local drawing; the response
on a duplicate of descriptor 1, with descriptor 1 itself pointing at standard error, so
nothing a job or a native library prints can corrupt the response.
"""

import os
import sys
import time

import job_inputs
import worker_json

# Standard input is read on a helper thread meanwhile.
# Without a standard input the read fails there, and main() reports it.
_INPUT = job_inputs.read_input_ahead(getattr(sys.stdin, "buffer", None))

from job_events import IS_DEV  # noqa: E402
from job_runner import run_python_job  # noqa: E402

_IMPORTED = time.monotonic()
_BULK_TYPES = ("artifact", "preview", "modelFile")


def _publish(path, data):
    """Write beside the target and rename over it: never a torn file at `path`. A document
    kept in a file is copied in pieces, or, when it is the worker's own file there, renamed."""
    path = os.path.abspath(path)
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    document = getattr(data, "path", None)
    if document is not None and data.owned and os.path.dirname(os.path.abspath(document)) == folder:
        os.replace(document, path)  # written and flushed by the merge
        return
    import tempfile

    fd, temp = tempfile.mkstemp(prefix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as handle:
            if document is None:
                handle.write(data)
            else:
                import shutil

                with open(document, "rb") as source:
                    shutil.copyfileobj(source, handle, 1 << 20)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def _is_rebase(argv, drawing_output):
    return len(argv) == 7 and argv[3] == "--rebase-local-drawing" and bool(drawing_output)


def main(bootstrap_ms):
    channel = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    payload = _INPUT.payload()
    if not isinstance(payload, dict):
        raise ValueError("worker payload must be a JSON object")
    output_dir = os.environ.get("PLOTVANE_PYTHON_OUTPUT_DIR")
    drawing_output = os.environ.get("PLOTVANE_PYTHON_DRAWING_OUTPUT")
    if IS_DEV:
        sys.stderr.write(f"[DEV] worker_main started | operation={payload.get('operation') or 'execute'} | "
                         f"modelOutputKind={payload.get('modelOutputKind') or 'parametric'} | "
                         f"code_len={len(payload.get('code') or '')}\n")
    saved_stdout = sys.stdout
    sys.stdout = sys.stderr
    try:
        if _is_rebase(sys.argv, drawing_output):
            from local_drawing_rebase import rebase_local_drawing

            try:
                response = {"result": {"success": True,
                                       "updatedDrawingBytes": rebase_local_drawing(*sys.argv[4:7])}}
            except ValueError as exc:
                response = {"result": {"success": False, "error": str(exc)}}
        elif drawing_output:
            response = run_python_job(payload, binary_drawing_output=True)
        else:
            response = run_python_job(payload)
    finally:
        sys.stdout = saved_stdout
        _INPUT.discard()
    result = response.get("result")
    if isinstance(result, dict):
        result.setdefault("timingsMs", {})["bootstrap"] = round(bootstrap_ms, 3)
    events = response.get("events") or []
    if IS_DEV:
        sys.stderr.write(f"[DEV] worker_main done | success={bool((result or {}).get('success'))} | "
                         f"events={len(events)} | previews={sum(1 for e in events if e.get('type') == 'preview')}\n")
    if isinstance(result, dict):
        result.pop("output", None)
        data = result.pop("updatedDrawingBytes", None)
        if drawing_output and data:
            _publish(drawing_output, data)
            result["updatedDrawingPath"] = drawing_output
    if output_dir:
        import base64

        os.makedirs(output_dir, exist_ok=True)
        for index, event in enumerate(events):
            if event.get("type") not in _BULK_TYPES:
                continue
            encoded = event.pop("dataBase64", None)
            data = base64.b64decode(encoded) if encoded else str(event.get("content") or "").encode("utf-8")
            path = os.path.join(output_dir, f"output-{index}.bin")
            _publish(path, data)
            event["dataPath"] = path
            event["content"] = "Model output"
    channel.write(worker_json.dumps(response))
    channel.flush()
    channel.close()
    return 0


def _run(bootstrap_ms):
    try:
        return main(bootstrap_ms)
    except BaseException:
        import traceback

        traceback.print_exc()
        return 1


def run(started):
    """Runs the worker to its end (the process ends with it); `started` is the monotonic
    time at which the entry script began."""
    code = _run((_IMPORTED - started) * 1000)
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass
    os._exit(code)
