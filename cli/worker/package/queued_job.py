"""Queue delivery of cloud jobs: each job runs once, a stale start is failed, an expired
job is refused, and failures are stored where clients poll for the result."""

import datetime
import json
import math
import time

RUNNING_SECONDS = 1200
PRESIGNED_SECONDS = 86400


def iso_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="microseconds")


def _parse_time(text):
    value = datetime.datetime.fromisoformat(str(text).replace("Z", "+00:00"))
    if value.tzinfo is None:
        value = value.replace(tzinfo=datetime.timezone.utc)
    return value


def storage_refs(obj):
    refs = [obj.get("drawingFile"), obj.get("fileExportRef")]
    for key in ("drawingFiles", "resolvedFileRefs", "issueAttachmentRefs", "resultAssetRefs"):
        refs.extend(obj.get(key) or [])
    return [r for r in refs if isinstance(r, dict)]


def refresh_storage_refs(obj, s3):
    """Re-sign the URLs of the storage references, only the URL keys each one has."""
    for ref in storage_refs(obj or {}):
        if not (ref.get("s3Bucket") and ref.get("s3Key")):
            continue
        params = {"Bucket": ref["s3Bucket"], "Key": ref["s3Key"]}
        if "downloadUrl" in ref:
            ref["downloadUrl"] = s3.generate_presigned_url("get_object", Params=params, ExpiresIn=PRESIGNED_SECONDS)
        if "uploadUrl" in ref:
            ref["uploadUrl"] = s3.generate_presigned_url("put_object", Params=params, ExpiresIn=PRESIGNED_SECONDS)
    return obj


def _s3_read_json(s3):
    def read(bucket, key):
        return json.loads(s3.get_object(Bucket=bucket, Key=key)["Body"].read())
    return read


def _s3_write_json(s3):
    def write(bucket, key, value):
        s3.put_object(Bucket=bucket, Key=key, Body=json.dumps(value, separators=(",", ":")).encode("utf-8"),
                      ContentType="application/json")
    return write


def handle_records(event, context, *, s3, read_json=None, write_json=None, execute):
    read_json = read_json or _s3_read_json(s3)
    write_json = write_json or _s3_write_json(s3)
    for record in event.get("Records") or []:
        job = json.loads(record["body"])
        sent = (record.get("attributes") or {}).get("SentTimestamp")
        if isinstance(sent, str) and sent.isdigit():
            job["_queueWaitMs"] = round(max(0.0, time.time() * 1000 - int(sent)), 3)
        out_bucket, out_key = job["outputBucket"], job["outputKey"]
        stored = read_json(out_bucket, out_key)
        if stored.get("result") is not None:
            continue  # already finished: the queue may deliver again
        now = datetime.datetime.now(datetime.timezone.utc)
        if stored.get("startedAt"):
            if (now - _parse_time(stored["startedAt"])).total_seconds() < RUNNING_SECONDS:
                raise RuntimeError("Job is already running.")
            write_json(out_bucket, out_key, {"events": [], "result": {
                "success": False, "error": "Python worker stopped before publishing a result."}})
            continue
        if job.get("expiresAt") and _parse_time(job["expiresAt"]) <= now:
            write_json(out_bucket, out_key, {"runtimeSeconds": 0, "events": [], "result": {
                "success": False, "error": "Job expired in the queue."}})
            continue
        clock = time.monotonic()
        try:
            payload = read_json(job["inputBucket"], job["inputKey"])
            refresh_storage_refs(payload, s3)
            refresh_storage_refs(job, s3)
            write_json(out_bucket, out_key, {"events": [], "result": None, "startedAt": iso_now()})
            job["_quotaStartedAt"] = clock
            execute(job, context, payload)
        except Exception as exc:
            write_json(out_bucket, out_key, {
                "runtimeSeconds": math.ceil(time.monotonic() - clock), "events": [],
                "result": {"success": False, "error": str(exc)}})
