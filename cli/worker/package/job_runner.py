"""The job runner of the worker: `run_python_job` runs one job through its steps, each in a
module of its own: the workspace (job_workspace), the inputs and the active drawing
(job_inputs), initialising and executing the code (job_execution), drawing updates
(drawing_job) and collecting the output (job_outputs); events and diagnostics are in
job_events, the guards installed before the code runs in sandbox_guards."""

import os
import sys
import time

from job_events import TIMEOUT_TEXT, JobTimeout, append_event, dev, new_event
from job_execution import execute_job, initialize_job
from job_inputs import prepare_inputs
from job_outputs import FAILED_OUTPUT_EVENT_TYPES, collect_output
from job_workspace import make_temp_folder
from runtime_timing import PhaseTimings
from sandbox_compat import remove_tree

_NAME_HINT = ("[sandbox] NameError: '{}' is not defined. Available builtins: emit_output, "
              "get_svg_from_mermaid, show, get_drawing, update_drawing, get_external_files, "
              "resolve_external_file")


def _runtime_limit():
    try:
        return float(os.environ.get("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS") or 870)
    except ValueError:
        return 870.0


def run_python_job(payload, *, binary_drawing_output=False):
    """Run one job payload; returns {events, result}. Never raises for the job's own failure."""
    import math

    # The signal module itself builds its enums when imported: the alarm needs none of them.
    import _signal as signal

    events = []

    def emit(event):
        append_event(events, event)

    limit = _runtime_limit()
    started = time.monotonic()
    timings = PhaseTimings()
    timings.begin("prepareInputs")
    workspace = make_temp_folder("plotvane-python-")
    previous_cwd = os.getcwd()
    os.environ["HOME"] = workspace
    os.environ["USERPROFILE"] = workspace
    saved_streams = (sys.stdout, sys.stderr)
    cleanups = []
    has_alarm = hasattr(signal, "SIGALRM")
    dev(f"run_python_job started | operation={payload.get('operation') or 'execute'} | "
         f"modelOutputKind={payload.get('modelOutputKind') or 'parametric'} | jobId={payload.get('jobId') or 'N/A'}")
    try:
        try:
            if has_alarm:
                def on_alarm(signum, frame):
                    raise JobTimeout(TIMEOUT_TEXT)

                signal.signal(signal.SIGALRM, on_alarm)
                signal.alarm(max(1, int(math.ceil(limit))))
            os.chdir(workspace)
            for name in ("PYVISTA_OFF_SCREEN", "ALLOW_PLOTTING", "PYBAMM_DISABLE_TELEMETRY"):
                os.environ[name] = "true"
            inputs = prepare_inputs(payload, workspace)
            cleanups.append(inputs.close)

            timings.begin("initialize")
            job = initialize_job(payload, inputs, emit, cleanups)

            timings.begin("execute")
            execute_job(payload, job.job_globals, emit, saved_streams)

            timings.begin("collectOutput")
            result = collect_output(payload, inputs, job, events, emit, started, limit, timings,
                                    binary_drawing_output)
            dev(f"job succeeded | duration={result['duration']}ms | output_events={len(result['output'])} | "
                 f"preview_events={sum(1 for e in events if e.get('type') == 'preview')} | "
                 f"updated_drawing={job.drawing_job.was_updated}")
        except BaseException as exc:  # the job's own failure: answered, never raised
            import traceback

            sys.stdout, sys.stderr = saved_streams
            if has_alarm:
                signal.alarm(0)
            text = str(exc)
            emit(new_event("error", content=text))
            emit(new_event("stderr", content="".join(traceback.format_exception(type(exc), exc, exc.__traceback__))))
            if isinstance(exc, NameError):
                import re

                found = re.search(r"name '([^']+)' is not defined", text)
                emit(new_event("stderr", content=_NAME_HINT.format(found.group(1) if found else getattr(exc, "name", ""))))
            duration = int((time.monotonic() - started) * 1000)
            result = {"success": False, "duration": duration, "timingsMs": timings.finish(),
                      "output": [e for e in events if e.get("type") in FAILED_OUTPUT_EVENT_TYPES],
                      "error": text}
            dev(f"job FAILED | duration={duration}ms | error={text}")
    finally:
        sys.stdout, sys.stderr = saved_streams
        for cleanup in cleanups:
            try:
                cleanup()
            except Exception:
                pass
        if has_alarm:
            signal.alarm(0)
        try:
            os.chdir(previous_cwd)
        except OSError:
            pass
        remove_tree(workspace)
    return {"events": events, "result": result}
