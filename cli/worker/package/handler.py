"""Cloud function entry: a job's payload and files are fetched from storage, the worker runs
as a child with a restricted environment and a time limit, and the result is published."""

import base64
import gzip
import json
import math
import os
import platform
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import queued_job
from queued_job import iso_now, refresh_storage_refs  # noqa: F401 (part of the entry's interface)
from sandbox_compat import remove_tree

HERE = os.path.dirname(os.path.abspath(__file__))
IS_DEV = os.environ.get("PYTHON_SANDBOX_DEV", "").strip().lower() in ("1", "true", "yes")
INLINE_LIMIT = int(os.environ.get("PYTHON_SANDBOX_INLINE_RESULT_CONTENT_BYTES") or 65536)
READ_TIMEOUT = 60
DOWNLOAD_TIMEOUT = 300
RESERVED_SECONDS = 20
CHILD_GRACE_SECONDS = 5
_CHILD_KEYS = ("DISPLAY", "LANG", "LC_ALL", "LD_LIBRARY_PATH", "OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS",
               "MKL_NUM_THREADS", "PATH", "PYTHONHOME", "PYTHON_SANDBOX_DEV", "PYTHON_SANDBOX_IFC_THREADS",
               "PYTHON_SANDBOX_MAX_PREVIEW_BYTES", "PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", "TMPDIR", "TZ")
_LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")
_OFFLOADED_FIRST = ("artifact", "preview", "modelFile")
_OUTPUT_TYPES = ("stdout", "stderr", "error", "preview", "modelFile", "artifact")


def _storage_client():
    try:
        import boto3

        return boto3.client("s3")
    except Exception:
        return None


s3 = _storage_client()
_cold_start = True


def _dev(text):
    if IS_DEV:
        print(f"[DEV] {text}", flush=True)


def _runtime_limit():
    try:
        return int(float(os.environ.get("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS") or 870))
    except ValueError:
        return 870


# ---- HTTP ------------------------------------------------------------------------------


def _redacted(url):
    """A URL without its query: pre-signed signatures are secrets."""
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, "", ""))


def _check_url(url):
    parts = urllib.parse.urlsplit(str(url))
    scheme = parts.scheme.lower()
    if scheme == "https" or (scheme == "http" and (parts.hostname or "") in _LOOPBACK_HOSTS):
        return url
    raise ValueError(f"Storage URLs must use https (got {scheme})")


class _CheckedRedirects(urllib.request.HTTPRedirectHandler):
    """Redirects are followed only to URLs the handler would fetch itself."""

    def http_error_302(self, req, fp, code, msg, headers):
        target = headers.get("location") or headers.get("uri")
        if target:
            _check_url(urllib.parse.urljoin(req.full_url, target))
        return super().http_error_302(req, fp, code, msg, headers)

    http_error_301 = http_error_303 = http_error_307 = http_error_308 = http_error_302


def _tls_context():
    try:
        import certifi

        return ssl.create_default_context(cafile=certifi.where())
    except Exception:
        return ssl.create_default_context()


def _opener():
    # Only http(s): the default opener would also read file: and ftp: URLs.
    opener = urllib.request.OpenerDirector()
    for handler in (urllib.request.HTTPHandler(), urllib.request.HTTPSHandler(context=_tls_context()),
                    urllib.request.HTTPDefaultErrorHandler(), _CheckedRedirects(),
                    urllib.request.HTTPErrorProcessor()):
        opener.add_handler(handler)
    return opener


def _open(url, data=None, method="GET", content_type=None, timeout=READ_TIMEOUT):
    _check_url(url)
    request = urllib.request.Request(url, data=data, method=method)
    if content_type:
        request.add_header("Content-Type", content_type)
    return _opener().open(request, timeout=timeout)


def _get_bytes(url, timeout=READ_TIMEOUT):
    with _open(url, timeout=timeout) as response:
        return response.read()


def _put(url, data, content_type):
    size_mib = len(data) / (1024 * 1024)
    timeout = max(300, int(60 + 2 * size_mib))
    _dev(f"upload {_redacted(url)} ({len(data)} bytes)")
    with _open(url, data=data, method="PUT", content_type=content_type, timeout=timeout) as response:
        response.read()


def _download(ref, path):
    url = ref.get("downloadUrl")
    if url:
        _dev(f"download {_redacted(url)}")
        with _open(url, timeout=DOWNLOAD_TIMEOUT) as response, open(path, "wb") as handle:
            shutil.copyfileobj(response, handle)
    else:
        body = s3.get_object(Bucket=ref["s3Bucket"], Key=ref["s3Key"])["Body"]
        with open(path, "wb") as handle:
            shutil.copyfileobj(body, handle)


def _gunzip_in_place(path):
    with open(path, "rb") as handle:
        if handle.read(2) != b"\x1f\x8b":
            return
    expanded = path + ".expanded"
    with gzip.open(path, "rb") as source, open(expanded, "wb") as target:
        shutil.copyfileobj(source, target)
    os.replace(expanded, path)


def _file_name(value):
    return str(value).replace("/", "_").replace("\\", "_")


# ---- the worker ------------------------------------------------------------------------


def _event(event_type, content):
    return {"type": event_type, "timestamp": iso_now(), "content": content}


def _failure(text, duration=0):
    event = _event("error", text)
    return {"events": [event], "result": {"success": False, "duration": duration, "output": [event],
                                          "error": text}}


def _task_root():
    root = os.environ.get("LAMBDA_TASK_ROOT")
    return root if root and os.path.isdir(root) else HERE


def _child_environment(limit):
    env = {k: os.environ[k] for k in _CHILD_KEYS if k in os.environ}
    env.update({"PYTHON_SANDBOX_CHILD": "1", "AWS_EC2_METADATA_DISABLED": "true",
                "PYTHON_SANDBOX_MAX_RUNTIME_SECONDS": str(limit)})
    paths = [os.environ.get("LAMBDA_TASK_ROOT") or HERE]
    local_jexpy = os.environ.get("PLOTVANE_LOCAL_JEXPY_SRC_PATH")
    if local_jexpy and os.path.isdir(local_jexpy):
        paths.insert(0, local_jexpy)
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env


def _run_sandbox_worker(payload, remaining_ms=None):
    limit = _runtime_limit()
    if remaining_ms is not None:
        limit = min(limit, int(remaining_ms // 1000) - RESERVED_SECONDS)
    if limit < 1:
        return _failure("Insufficient Lambda time remains to start Python and publish its result.")
    timeout = limit + CHILD_GRACE_SECONDS
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "worker_main.py")], cwd=_task_root(),
                            env=_child_environment(limit), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(json.dumps(payload).encode("utf-8"), timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # the worker's whole process group
        except ProcessLookupError:
            pass
        proc.communicate()
        return _failure("Python sandbox worker exceeded the maximum runtime and was terminated.", timeout * 1000)
    stderr = err.decode("utf-8", errors="replace")
    _dev(f"worker stderr: {stderr[-4000:]}")
    if out.strip():
        try:
            return json.loads(out)
        except ValueError:
            pass
    return _failure(stderr[-8000:] or f"Python sandbox worker failed with exit code {proc.returncode}.")


# ---- result offloading -----------------------------------------------------------------


def _offload_item(item, refs):
    content = item.get("content")
    if isinstance(content, str) and refs:
        data = content.encode("utf-8")
        if len(data) > INLINE_LIMIT:
            ref = refs.pop(0)
            _put(ref["uploadUrl"], data, "application/octet-stream")
            item.update(content="", contentSizeBytes=len(data), contentUrl=ref.get("downloadUrl"))
    encoded = item.get("dataBase64")
    if isinstance(encoded, str) and refs:
        estimate = len(encoded.strip()) * 3 // 4
        if estimate > INLINE_LIMIT:
            ref = refs.pop(0)
            _put(ref["uploadUrl"], base64.b64decode(encoded), "application/octet-stream")
            del item["dataBase64"]
            item.update(dataSizeBytes=estimate, dataUrl=ref.get("downloadUrl"))


def _offload(response, asset_refs):
    if not asset_refs:
        return
    refs = [r for r in asset_refs if isinstance(r, dict) and r.get("uploadUrl")]
    events = [e for e in response.get("events") or [] if isinstance(e, dict)]
    ordered = [e for e in events if e.get("type") in _OFFLOADED_FIRST] + \
              [e for e in events if e.get("type") not in _OFFLOADED_FIRST]
    for event in ordered:
        _offload_item(event, refs)
    result = response.get("result")
    if isinstance(result, dict) and isinstance(result.get("output"), list):
        if events:
            result["output"] = [e for e in events if e.get("type") in _OUTPUT_TYPES]
        else:
            for item in result["output"]:
                if isinstance(item, dict):
                    _offload_item(item, refs)


# ---- one job ---------------------------------------------------------------------------


def _read_payload(event):
    if event.get("inputUrl"):
        return json.loads(_get_bytes(event["inputUrl"]))
    return json.loads(s3.get_object(Bucket=event["inputBucket"], Key=event["inputKey"])["Body"].read())


def _publish(event, response):
    body = json.dumps(response, separators=(",", ":")).encode("utf-8")
    if event.get("outputUrl"):
        _put(event["outputUrl"], body, "application/json")
    else:
        s3.put_object(Bucket=event["outputBucket"], Key=event["outputKey"], Body=body,
                      ContentType="application/json")


_URL_KEYS = ("downloadUrl", "uploadUrl", "s3Bucket", "s3Key")


class _Phases:
    def __init__(self):
        self.current, self.started, self.done = None, None, {}

    def begin(self, name=None):
        now = time.monotonic()
        if self.current:
            self.done[self.current] = round((now - self.started) * 1000, 3)
        self.current, self.started = name, now


def _execute_job(event, context, payload=None, seen=None):
    global _cold_start
    cold, _cold_start = _cold_start, False
    phases = _Phases()
    phases.begin("readInput")
    start = event.pop("_quotaStartedAt", None) or time.monotonic()
    folders = []
    response = None
    try:
        if payload is None:
            payload = _read_payload(event)
        if seen is not None:
            seen["payload"] = payload
        phases.begin("downloadInputs")
        refs = list(payload.get("resolvedFileRefs") or []) + list(payload.get("issueAttachmentRefs") or [])
        if refs:
            folder = tempfile.mkdtemp(prefix="plotvane-refs-")
            folders.append(folder)
            for ref in refs:
                path = os.path.join(folder, _file_name(ref.get("id")))
                try:
                    _download(ref, path)
                    _gunzip_in_place(path)
                except Exception as exc:
                    _dev(f"skipped file reference {ref.get('id')}: {exc}")
                    remove_tree(path)
                    continue
                payload.setdefault("externalFiles", []).append({
                    "id": ref.get("id"), "localPath": path,
                    "mimeType": ref.get("mimeType") or "application/octet-stream",
                    "sourceName": ref.get("sourceName") or ref.get("id")})
        payload.pop("resolvedFileRefs", None)
        payload.pop("issueAttachmentRefs", None)
        drawing = payload.get("drawingFile")
        if isinstance(drawing, dict) and (drawing.get("downloadUrl") or drawing.get("s3Key")):
            folder = tempfile.mkdtemp(prefix="plotvane-drawing-")
            folders.append(folder)
            path = os.path.join(folder, "latest.jex")
            _download(drawing, path)
            payload["drawingFile"] = {"localPath": path, "mimeType": drawing.get("mimeType") or "application/vnd.jex"}
        if payload.get("drawingFiles"):
            folder = tempfile.mkdtemp(prefix="plotvane-drawings-")
            folders.append(folder)
            entries = []
            for index, ref in enumerate(payload["drawingFiles"]):
                name = _file_name(ref.get("id") or ref.get("drawingId") or index)
                path = os.path.join(folder, f"{index}_{name}.jex")
                _download(ref, path)
                # The worker sees the file, not the storage location or its signed URLs.
                entries.append({**{k: v for k, v in ref.items() if k not in _URL_KEYS},
                                "localPath": path, "index": index})
            payload["drawingFiles"] = entries
        export_ref = payload.get("fileExportRef")
        if isinstance(export_ref, dict) and export_ref.get("uploadUrl"):
            folder = tempfile.mkdtemp(prefix="plotvane-export-")
            folders.append(folder)
            payload["fileExportRef"] = {"localPath": os.path.join(folder, "export.bin")}
        phases.begin("workerProcess")
        remaining = context.get_remaining_time_in_millis() if context is not None else None
        response = _run_sandbox_worker(payload, remaining)
        phases.begin("stageOutput")
        result = response.get("result")
        if not isinstance(result, dict):
            result = response["result"] = {"success": False, "error": "Python worker returned no result."}
        file_export = result.get("fileExport")
        if isinstance(file_export, dict) and file_export.get("localPath") and isinstance(export_ref, dict) \
                and export_ref.get("uploadUrl"):
            with open(file_export["localPath"], "rb") as handle:
                _put(export_ref["uploadUrl"], handle.read(), export_ref.get("mimeType") or "application/octet-stream")
            file_export.pop("localPath", None)
            file_export.pop("dataBase64", None)
            if export_ref.get("downloadUrl"):
                file_export["downloadUrl"] = export_ref["downloadUrl"]
        _offload(response, event.get("resultAssetRefs"))
        phases.begin(None)
        handler_timings = dict(phases.done)
        if "_queueWaitMs" in event:
            handler_timings["queueWait"] = event["_queueWaitMs"]
        timings = result.get("timingsMs") if isinstance(result.get("timingsMs"), dict) else {}
        timings.update(handler_timings)
        result["timingsMs"] = timings
        response["runtimeSeconds"] = math.ceil(time.monotonic() - start)
        response["completedAt"] = iso_now()
        response["runtime"] = {"python": platform.python_version(), "sandbox": "aws-lambda-python3.12"}
        phases.begin("publishResult")
        _publish(event, response)
        phases.begin(None)
        return response
    finally:
        phases.begin(None)
        worker_timings = {}
        if response and isinstance(response.get("result"), dict):
            worker_timings = dict(response["result"].get("timingsMs") or {})
        worker_timings.update(phases.done)
        if "_queueWaitMs" in event:
            worker_timings["queueWait"] = event["_queueWaitMs"]
        print(json.dumps({"event": "python-job-timing", "jobId": (payload or {}).get("jobId"),
                          "coldStart": cold, "timingsMs": worker_timings}, separators=(",", ":")), flush=True)
        for folder in folders:
            remove_tree(folder)


def handle_queued_jobs(event, context, *, s3=None, read_json=None, write_json=None, execute=None):
    client = s3 if s3 is not None else globals()["s3"]
    queued_job.handle_records(event, context, s3=client, read_json=read_json, write_json=write_json,
                              execute=execute or _execute_job)


def handler(event, context):
    if isinstance(event, dict) and isinstance(event.get("Records"), list):
        handle_queued_jobs(event, context)
        return {"batchItemFailures": []}
    seen = {}
    response = _execute_job(event, context, seen=seen)
    return {"success": bool((response.get("result") or {}).get("success")),
            "jobId": (seen.get("payload") or {}).get("jobId")}
