"""The cloud job handler: the direct road through a loopback HTTP server, the queue road
through injected storage, the worker's time budget, offloading and container requirements."""

import base64
import datetime
import gzip
import http.server
import io
import json
import os
import pathlib
import sys
import threading
import time

import pytest

from conftest import PACKAGE

import handler
import queued_job
from prepare_docker_requirements import prepare_requirements


class Store(http.server.BaseHTTPRequestHandler):
    objects = {}
    puts = []
    redirects = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path in self.redirects:
            self.send_response(302)
            self.send_header("Location", self.redirects[path])
            self.end_headers()
            return
        data = self.objects.get(path)
        if data is None:
            self.send_response(404)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_PUT(self):
        data = self.rfile.read(int(self.headers["Content-Length"]))
        path = self.path.split("?")[0]
        self.objects[path] = data
        self.puts.append((path, self.headers.get("Content-Type"), len(data)))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()


@pytest.fixture
def server():
    Store.objects, Store.puts, Store.redirects = {}, [], {}
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Store)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{httpd.server_address[1]}", Store
    httpd.shutdown()
    httpd.server_close()


@pytest.fixture
def jexpy_path(tmp, monkeypatch):
    """The worker child's PYTHONPATH reaches jexpy through PLOTVANE_LOCAL_JEXPY_SRC_PATH; the
    package runs from a copy, as from a function's task root."""
    import shutil

    import jexpy
    import jexpy_native

    shutil.copytree(PACKAGE, tmp / "task-root")
    monkeypatch.setattr(handler, "HERE", str(tmp / "task-root"))

    folder = tmp / "jexpy-src"
    folder.mkdir()
    (folder / "jexpy").symlink_to(pathlib.Path(jexpy.__file__).parent)
    (folder / pathlib.Path(jexpy_native.__file__).name).symlink_to(jexpy_native.__file__)
    monkeypatch.setenv("PLOTVANE_LOCAL_JEXPY_SRC_PATH", str(folder))
    monkeypatch.setenv("TMPDIR", str(tmp / "t"))
    (tmp / "t").mkdir()
    monkeypatch.setattr("tempfile.tempdir", str(tmp / "t"))
    monkeypatch.setenv("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", "60")
    return folder


class Context:
    def __init__(self, remaining_ms):
        self.remaining_ms = remaining_ms

    def get_remaining_time_in_millis(self):
        return self.remaining_ms


def test_the_direct_road(server, jexpy_path, tmp, capsys):
    import drawings

    base, store = server
    drawing = drawings.drawing_bytes(tmp, elements=[drawings.element("rectangle", "a", label="Box")])
    store.objects.update({
        "/payload": json.dumps({
            "jobId": "job-1", "operation": "exportFile", "modelOutputKind": "bin",
            "code": ("import json\nprint(json.dumps(sorted(external_files)))\nd = get_drawing()\n"
                     "open(PLOTVANE_MODEL_OUTPUT_PATH, 'wb').write(b'exported:' + get_external_files('gz')['gz'])\n"
                     "print('x' * 70000)\nprint(drawing_files)"),
            "drawingFile": {"downloadUrl": f"{base}/drawing?X-Amz-Signature=secret", "mimeType": "application/vnd.jex"},
            "drawingFiles": [{"id": "other/one", "downloadUrl": f"{base}/drawing", "s3Bucket": "b", "s3Key": "k"}],
            "resolvedFileRefs": [{"id": "gz", "downloadUrl": f"{base}/gz"},
                                 {"id": "missing", "downloadUrl": f"{base}/nothing-here"}],
            "issueAttachmentRefs": [{"id": "att", "downloadUrl": f"{base}/att", "sourceName": "a.txt"}],
            "fileExportRef": {"uploadUrl": f"{base}/export-up", "downloadUrl": f"{base}/export-down",
                              "mimeType": "application/x-test"}}).encode(),
        "/drawing": drawing, "/gz": gzip.compress(b"zipped"), "/att": b"attachment"})
    event = {"inputUrl": f"{base}/payload", "outputUrl": f"{base}/result",
             "resultAssetRefs": [{"uploadUrl": f"{base}/asset-1", "downloadUrl": f"{base}/asset-1-down"}]}
    assert handler.handler(event, Context(600_000)) == {"success": True, "jobId": "job-1"}
    stored = json.loads(store.objects["/result"])
    result = stored["result"]
    assert result["fileExport"] == {"success": True, "filename": "plotvane-python-output.bin",
                                    "sizeBytes": 15, "downloadUrl": f"{base}/export-down"}
    assert store.objects["/export-up"] == b"exported:zipped"
    assert ("/export-up", "application/x-test", 15) in store.puts
    events = stored["events"]
    assert json.loads(events[0]["content"]) == ["att", "gz"]
    big = next(e for e in events if e.get("contentUrl"))
    assert big["content"] == "" and big["contentUrl"] == f"{base}/asset-1-down" and big["contentSizeBytes"] > 65536
    assert "secret" not in json.dumps(stored) and "s3Bucket" not in json.dumps(stored)
    assert {"readInput", "downloadInputs", "workerProcess", "stageOutput", "bootstrap", "execute"} <= set(result["timingsMs"])
    assert stored["runtime"] == {"python": __import__("platform").python_version(), "sandbox": "aws-lambda-python3.12"}
    assert isinstance(stored["runtimeSeconds"], int) and stored["completedAt"].endswith("+00:00")
    log = [json.loads(line) for line in capsys.readouterr().out.splitlines() if "python-job-timing" in line]
    assert log[0]["jobId"] == "job-1" and "publishResult" in log[0]["timingsMs"]
    assert [p for p in os.listdir(tmp / "t")] == []


@pytest.mark.parametrize("url,scheme", [("ftp://127.0.0.1/x", "ftp"), ("file:///etc/passwd", "file"),
                                        ("http://example.com/x", "http"), ("REDIRECT", "file")])
def test_storage_urls_must_be_https(server, url, scheme):
    base, store = server
    if url == "REDIRECT":
        store.redirects["/moved"] = "file:///etc/passwd"
        url = f"{base}/moved"
    with pytest.raises(ValueError) as caught:
        handler.handler({"inputUrl": url, "outputUrl": f"{base}/result"}, None)
    assert str(caught.value) == f"Storage URLs must use https (got {scheme})"
    assert "/result" not in store.objects


def test_diagnostics_drop_the_query():
    assert handler._redacted("https://b.example/k?X-Amz-Signature=s") == "https://b.example/k"


class FakePopen:
    calls = []

    def __init__(self, args, **kwargs):
        FakePopen.calls.append((args, kwargs))
        self.pid, self.returncode = 1, 0

    def communicate(self, data=None, timeout=None):
        FakePopen.calls[-1][1]["timeout"] = timeout
        return b'{"events":[],"result":{"success":true}}', b""


@pytest.mark.parametrize("remaining,limit,timeout", [(None, 870, 875), (100_000, 80, 85), (25_000, 5, 10),
                                                    (20_999, None, None)])
def test_the_time_budget_and_the_child_environment(monkeypatch, remaining, limit, timeout):
    monkeypatch.setattr(handler.subprocess, "Popen", FakePopen)
    FakePopen.calls = []
    monkeypatch.delenv("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", raising=False)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "cloud-secret")
    monkeypatch.setenv("AWS_SESSION_TOKEN", "token")
    monkeypatch.setenv("TZ", "UTC")
    got = handler._run_sandbox_worker({"code": "pass"}, remaining)
    if limit is None:
        text = "Insufficient Lambda time remains to start Python and publish its result."
        assert got["result"] == {"success": False, "duration": 0, "output": got["events"], "error": text}
        assert got["events"][0]["content"] == text and FakePopen.calls == []
        stamp = got["events"][0]["timestamp"]
        assert stamp.endswith("+00:00") and len(stamp.split(".")[1]) == len("123456+00:00")
        return
    (args, kwargs), = FakePopen.calls
    assert args == [sys.executable, os.path.join(handler.HERE, "worker_main.py")]
    env = kwargs["env"]
    assert env["PYTHON_SANDBOX_MAX_RUNTIME_SECONDS"] == str(limit) and kwargs["timeout"] == timeout
    assert env["AWS_EC2_METADATA_DISABLED"] == "true" and env["PYTHON_SANDBOX_CHILD"] == "1"
    assert "AWS_SECRET_ACCESS_KEY" not in env and "AWS_SESSION_TOKEN" not in env and env["TZ"] == "UTC"
    assert kwargs["start_new_session"] is True and got == {"events": [], "result": {"success": True}}


def fake_worker(tmp, monkeypatch, body):
    folder = tmp / "fake-package"
    folder.mkdir()
    (folder / "worker_main.py").write_text(body)
    monkeypatch.setattr(handler, "HERE", str(folder))
    return folder


def test_a_worker_that_prints_nothing_and_fails(tmp, monkeypatch):
    fake_worker(tmp, monkeypatch, "import sys\nsys.stderr.write('a' * 9000 + 'END')\nsys.exit(1)\n")
    got = handler._run_sandbox_worker({"code": "pass"})
    assert got["result"]["error"] == ("a" * 9000 + "END")[-8000:] and got["result"]["duration"] == 0
    fake_worker(tmp / "again", monkeypatch, "import sys\nsys.exit(3)\n") if (tmp / "again").mkdir() is None else None
    got = handler._run_sandbox_worker({"code": "pass"})
    assert got["result"]["error"] == "Python sandbox worker failed with exit code 3."


def test_a_hanging_worker_is_stopped_with_its_group(tmp, monkeypatch):
    pid_file = tmp / "grandchild.pid"
    fake_worker(tmp, monkeypatch, (
        "import subprocess, time\n"
        f"p = subprocess.Popen(['sleep', '60'])\nopen({str(pid_file)!r}, 'w').write(str(p.pid))\n"
        "time.sleep(60)\n"))
    monkeypatch.setenv("PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", "1")
    started = time.monotonic()
    got = handler._run_sandbox_worker({"code": "pass"})
    assert time.monotonic() - started < 20
    assert got["result"]["error"] == "Python sandbox worker exceeded the maximum runtime and was terminated."
    assert got["result"]["duration"] == 6000 and got["result"]["output"] == got["events"]
    pid = int(pid_file.read_text())
    for _ in range(50):
        try:
            state = pathlib.Path(f"/proc/{pid}/stat").read_text().split(")")[1].split()[0]
        except FileNotFoundError:
            state = "gone"
        if state in ("gone", "Z", "X"):
            break
        time.sleep(0.1)
    assert state in ("gone", "Z", "X")


def test_offloading_takes_models_first(server):
    base, store = server
    big = "x" * 70000
    data = base64.b64encode(b"y" * 70000).decode()
    response = {"events": [{"type": "stdout", "content": big}, {"type": "preview", "content": big},
                           {"type": "artifact", "content": "Model output", "dataBase64": data}],
                "result": {"success": True, "output": []}}
    refs = [{"uploadUrl": f"{base}/r1", "downloadUrl": "d1"}, {"uploadUrl": f"{base}/r2", "downloadUrl": "d2"}]
    handler._offload(response, refs)
    stdout, preview, artifact = response["events"]
    assert stdout["content"] == big  # references ran out
    assert preview == {"type": "preview", "content": "", "contentSizeBytes": 70000, "contentUrl": "d1"}
    estimate = len(data) * 3 // 4  # the Base64 length, padding included
    assert artifact == {"type": "artifact", "content": "Model output", "dataSizeBytes": estimate, "dataUrl": "d2"}
    assert store.objects["/r2"] == b"y" * 70000
    assert [e["type"] for e in response["result"]["output"]] == ["stdout", "preview", "artifact"]


# ---- the queue road ----------------------------------------------------------------------


def iso(minutes_ago):
    return (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=minutes_ago)).isoformat()


class Storage:
    def __init__(self, stored):
        self.objects = {("out", "k"): stored, ("in", "k"): {"code": "pass", "drawingFile": {
            "s3Bucket": "b", "s3Key": "d", "downloadUrl": "old"}}}
        self.writes = []
        self.executed = []

    def read_json(self, bucket, key):
        return self.objects[(bucket, key)]

    def write_json(self, bucket, key, value):
        self.writes.append(value)
        self.objects[(bucket, key)] = value

    def execute(self, job, context, payload):
        self.executed.append((job, payload))
        if payload.get("fail"):
            raise RuntimeError("download failed")


def dummy_s3():
    import boto3

    return boto3.client("s3", region_name="us-east-1", aws_access_key_id="testing", aws_secret_access_key="testing")


def queue_event(**job):
    job = {"outputBucket": "out", "outputKey": "k", "inputBucket": "in", "inputKey": "k", **job}
    sent = str(int(time.time() * 1000) - 1500)
    return {"Records": [{"body": json.dumps(job), "attributes": {"SentTimestamp": sent}}]}


@pytest.mark.parametrize("stored,job,outcome", [
    ({"result": {"success": True}}, {}, "skipped"),
    ({"result": None, "startedAt": iso(10)}, {}, "running"),
    ({"result": None, "startedAt": iso(25)}, {}, "Python worker stopped before publishing a result."),
    ({"result": None}, {"expiresAt": iso(1)}, "Job expired in the queue."),
    ({"result": None}, {"expiresAt": iso(-5)}, "run"),
])
def test_queued_jobs(stored, job, outcome):
    storage = Storage(stored)
    kwargs = dict(s3=dummy_s3(), read_json=storage.read_json, write_json=storage.write_json, execute=storage.execute)
    if outcome == "running":
        with pytest.raises(RuntimeError, match="^Job is already running.$"):
            handler.handle_queued_jobs(queue_event(**job), None, **kwargs)
        return
    handler.handle_queued_jobs(queue_event(**job), None, **kwargs)
    if outcome == "skipped":
        assert storage.writes == [] and storage.executed == []
    elif outcome == "run":
        (job_seen, payload), = storage.executed
        assert storage.writes[0]["result"] is None and storage.writes[0]["startedAt"].endswith("+00:00")
        assert job_seen["_queueWaitMs"] >= 1500 and "_quotaStartedAt" in job_seen
        assert payload["drawingFile"]["downloadUrl"].startswith("https://") and "Signature=" in payload["drawingFile"]["downloadUrl"]
    else:
        expected = {"events": [], "result": {"success": False, "error": outcome}}
        if "expired" in outcome:
            expected = {"runtimeSeconds": 0, **expected}
        assert storage.writes == [expected] and storage.executed == []


def test_a_failure_while_running_a_queued_job_is_stored():
    storage = Storage({"result": None})
    storage.objects[("in", "k")]["fail"] = True
    handler.handle_queued_jobs(queue_event(), None, s3=dummy_s3(), read_json=storage.read_json,
                               write_json=storage.write_json, execute=storage.execute)
    assert storage.writes[-1] == {"runtimeSeconds": 1, "events": [],  # rounded up
                                  "result": {"success": False, "error": "download failed"}}


def test_refresh_resigns_only_the_urls_present():
    payload = {"drawingFile": {"s3Bucket": "b", "s3Key": "d", "downloadUrl": "old"},
               "fileExportRef": {"s3Bucket": "b", "s3Key": "e", "uploadUrl": "old"},
               "drawingFiles": [{"s3Bucket": "b", "s3Key": "f"}],
               "resultAssetRefs": [{"s3Bucket": "b", "s3Key": "g", "uploadUrl": "o", "downloadUrl": "o"}],
               "resolvedFileRefs": [{"downloadUrl": "kept"}]}
    queued_job.refresh_storage_refs(payload, dummy_s3())
    assert payload["drawingFile"]["downloadUrl"].startswith("https://") and "/d?" in payload["drawingFile"]["downloadUrl"]
    assert "uploadUrl" not in payload["drawingFile"] and "downloadUrl" not in payload["fileExportRef"]
    expires = int(payload["fileExportRef"]["uploadUrl"].split("Expires=")[1].split("&")[0])
    assert abs(expires - time.time() - 86400) < 60
    assert payload["drawingFiles"] == [{"s3Bucket": "b", "s3Key": "f"}]
    assert all(v.startswith("https://") for v in payload["resultAssetRefs"][0].values() if v not in ("b", "g"))
    assert payload["resolvedFileRefs"] == [{"downloadUrl": "kept"}]


def test_storage_reads_and_writes_through_the_client(jexpy_path, monkeypatch):
    from botocore.response import StreamingBody
    from botocore.stub import ANY, Stubber

    client = dummy_s3()
    body = json.dumps({"code": "print('stored')", "jobId": "j2"}).encode()
    with Stubber(client) as stub:
        stub.add_response("get_object", {"Body": StreamingBody(io.BytesIO(body), len(body))},
                          {"Bucket": "in", "Key": "payload.json"})
        stub.add_response("put_object", {}, {"Bucket": "out", "Key": "result.json", "Body": ANY,
                                             "ContentType": "application/json"})
        monkeypatch.setattr(handler, "s3", client)
        got = handler.handler({"inputBucket": "in", "inputKey": "payload.json", "outputBucket": "out",
                               "outputKey": "result.json"}, None)
        stub.assert_no_pending_responses()
    assert got == {"success": True, "jobId": "j2"}


# ---- container requirements --------------------------------------------------------------


@pytest.mark.parametrize("text,docker,jexpy_lines", [
    ("numpy==1.26 \\\n    --hash=sha256:aaa \\\n    --hash=sha256:bbb\njexpy[cad]>=4 \\\n    --hash=sha256:ccc\n",
     "numpy==1.26 \\\n    --hash=sha256:aaa \\\n    --hash=sha256:bbb\njexpy[cad]>=4 \\\n    --hash=sha256:ccc\n",
     "jexpy[cad]>=4 \\\n    --hash=sha256:ccc\n"),
    ("-e ../../packages/jexpy\nezdxf\n", "./_local_jex/packages/jexpy\nezdxf\n", "./_local_jex/packages/jexpy\n"),
    ("JEXPY; python_version >= '3.11'\n", "JEXPY; python_version >= '3.11'\n", "JEXPY; python_version >= '3.11'\n"),
])
def test_requirements(tmp, text, docker, jexpy_lines):
    (tmp / "requirements.txt").write_text(text)
    (tmp / "_local_jex" / "packages" / "jexpy").mkdir(parents=True)
    (tmp / "_local_jex" / "packages" / "jexpy" / "pyproject.toml").write_text("")
    assert prepare_requirements(str(tmp)) == str(tmp / "requirements-docker.txt")
    assert (tmp / "requirements-docker.txt").read_text() == docker
    assert (tmp / "requirements-docker-jexpy.txt").read_text() == jexpy_lines


@pytest.mark.parametrize("text,error", [
    ("numpy\njexpyx\n", "The Python sandbox requirements do not include jexpy."),
    ("/src/jexpy/\n", "Local jexpy was exported without its container build sources. Prepare the local JEX "
                      "checkout for development, or published Python sources for production."),
])
def test_requirements_refused(tmp, text, error):
    (tmp / "requirements.txt").write_text(text)
    with pytest.raises(RuntimeError) as caught:
        prepare_requirements(str(tmp))
    assert str(caught.value) == error
