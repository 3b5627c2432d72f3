"""Model thumbnails over the control channel with a stand-in thumbnail worker: the check
order, job.json, the answer, each way the worker can fail, one render per job and window,
and dispose. The stand-in takes its mode from the request's mimeType."""

import json
import os
import time

import pytest

from installed_app import write

MISSING = "Desktop thumbnail worker is missing; prepare the native build artifacts"

STANDIN = r'''#!/usr/bin/python3
import json, os, struct, sys, time, zlib
job_path = sys.argv[1]
folder = os.path.dirname(job_path)
with open(job_path, "rb") as f:
    raw = f.read()
job = json.loads(raw)
with open(os.path.join(folder, "seen.json"), "w") as f:
    json.dump({"argv": sys.argv[1:], "assets": os.environ.get("PLOTVANE_THUMBNAIL_ASSETS"), "nice": os.nice(0),
               "omp": os.environ.get("OMP_NUM_THREADS"), "job": raw.decode("utf-8")}, f)
mode = job["mimeType"] or "ok"


def png(path, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\x80\x80\x80" * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def result(value):
    with open(os.path.join(folder, "result.json"), "w") as f:
        f.write(value if isinstance(value, str) else json.dumps(value))


full = {"width": job["width"], "height": job["height"], "renderer": "stand-in", "isGpu": False,
        "outputPath": "/somewhere/else.png"}
if mode == "ok":
    png(job["outputPath"], 2, 2)
    result(full)
elif mode == "minimal":
    png(job["outputPath"], 1, 1)
    result({"width": 7, "height": 8})
elif mode == "array":
    png(job["outputPath"], 1, 1)
    result(" [3, 4, \"gl\"]\n")
elif mode == "no-result":
    pass
elif mode == "no-width":
    png(job["outputPath"], 1, 1)
    result({"height": 2})
elif mode == "no-image":
    result(full)
elif mode == "loud":
    sys.stderr.buffer.write("\u00e9".encode() * 10000)
    sys.exit(3)
elif mode == "silent":
    sys.exit(3)
elif mode == "sleep":
    open(os.path.join(folder, "started"), "w").close()
    time.sleep(30)
'''


@pytest.fixture
def places(home):
    """A resource folder and a build-tree folder with the stand-in worker and its assets."""
    resources = os.path.join(home.root, "resources")
    source = os.path.join(home.root, "source")
    write(os.path.join(source, "binaries", "plotvane-thumbnail"), STANDIN, 0o755)
    write(os.path.join(source, "thumbnail-renderer", "browser.js"), "// assets\n")
    return resources, source


@pytest.fixture
def thumbnails(launch, places):
    resources, source = places

    def start(source_dir=source):
        app = launch(env={"PLOTVANE_RESOURCE_DIR": resources, "PLOTVANE_THUMBNAIL_SOURCE_DIR": source_dir})
        return app.client
    return start


def request(job_id, kind="ifc", mode=None, width=64, height=48, **extra):
    value = {"jobId": job_id, "kind": kind, "width": width, "height": height}
    if mode is not None:
        value["mimeType"] = mode
    value.update(extra)
    return {"request": value}


def job_dir(home, job_id, window="main"):
    return os.path.join(home.data_dir, "thumbnail-jobs", window, job_id)


def prepared(client, home, job_id, window="main"):
    answer = client.invoke("prepare_model_thumbnail", {"jobId": job_id}, window=window)
    assert answer["value"] == os.path.join(job_dir(home, job_id, window), "input.bin"), answer
    write(answer["value"], b"model bytes")
    return answer["value"]


def test_a_missing_worker_is_reported_before_the_kind_is_looked_at(thumbnails, home, places):
    resources, _ = places
    empty = os.path.join(home.root, "empty")
    os.makedirs(empty)
    client = thumbnails(source_dir=empty)
    assert client.invoke("render_model_thumbnail", request("a", kind="IFC"))["error"] == MISSING
    # Assets shipped in the resource folder are used, but the worker is still missing.
    write(os.path.join(resources, "thumbnail-renderer", "browser.js"), "// shipped\n")
    assert client.invoke("render_model_thumbnail", request("a"))["error"] == MISSING


def test_with_the_worker_in_place_kind_and_input_are_checked_in_that_order(thumbnails, home, places):
    _, source = places
    client = thumbnails()
    # Without the assets the worker is as good as missing.
    os.remove(os.path.join(source, "thumbnail-renderer", "browser.js"))
    assert client.invoke("render_model_thumbnail", request("a"))["error"] == MISSING
    write(os.path.join(source, "thumbnail-renderer", "browser.js"), "// assets\n")

    assert client.invoke("render_model_thumbnail", request("a", kind="IFC"))["error"] == "Unsupported thumbnail renderer"
    assert client.invoke("render_model_thumbnail", request("a"))["error"] == "Thumbnail input is missing"
    os.makedirs(os.path.join(job_dir(home, "a"), "input.bin"))
    assert client.invoke("render_model_thumbnail", request("a"))["error"] == "Thumbnail input is missing"
    assert not os.path.exists(os.path.join(job_dir(home, "a"), "job.json"))

    prefix = "invalid args `request` for command `render_model_thumbnail`: "
    rows = [(request("a", width=-1), "invalid value: integer `-1`, expected u32"),
            (request("a", width=1.5), "invalid type: floating point `1.5`, expected u32"),
            (request("a", height=4294967296), "invalid value: integer `4294967296`, expected u32"),
            ({"request": ["a", "ifc", None, None, 1]},
             "invalid length 5, expected struct ThumbnailRequest with 6 elements"),
            ({"request": "a"}, "invalid type: string, expected struct ThumbnailRequest")]
    for args, reason in rows:
        assert client.invoke("render_model_thumbnail", args)["error"] == prefix + reason, args
    for bad in ("x" * 65, "", "a.b", "a/b"):
        for cmd, args in (("prepare_model_thumbnail", {"jobId": bad}), ("render_model_thumbnail", request(bad)),
                          ("dispose_model_thumbnail", {"jobId": bad})):
            assert client.invoke(cmd, args)["error"] == "Invalid thumbnail job id", (cmd, bad)


def test_a_render_writes_job_json_and_answers_the_worker_result_with_its_own_output_path(thumbnails, home, places):
    resources, source = places
    write(os.path.join(resources, "thumbnail-renderer", "browser.js"), "// shipped\n")
    client = thumbnails()
    input_path = prepared(client, home, "job-1")
    folder = job_dir(home, "job-1")
    viewer = {"zoom": 1.5, "camera": {"up": [0, 0, 1], "at": "origin"}, "Axis": None}
    answer = client.invoke("render_model_thumbnail",
                           request("job-1", kind="dxf", mode="ok", width=0, height=5000, viewerState=viewer))
    assert answer["ok"], answer
    image = os.path.join(folder, "thumbnail.png")
    assert list(answer["value"].items()) == [("width", 1), ("height", 2048), ("renderer", "stand-in"),
                                             ("isGpu", False), ("outputPath", image)]
    with open(os.path.join(folder, "job.json"), "rb") as f:
        job_bytes = f.read()
    expected = ('{"height":2048,"inputPath":' + json.dumps(input_path) + ',"jobId":"job-1","kind":"dxf",'
                '"mimeType":"ok","outputPath":' + json.dumps(image) + ','
                '"viewerState":{"Axis":null,"camera":{"at":"origin","up":[0,0,1]},"zoom":1.5},"width":1}')
    assert job_bytes == expected.encode()
    with open(os.path.join(folder, "seen.json")) as f:
        seen = json.load(f)
    assert seen["argv"] == [os.path.join(folder, "job.json")]
    assert seen["assets"] == os.path.join(resources, "thumbnail-renderer")
    assert seen["nice"] == 10 and seen["omp"] == "1"
    with open(image, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"

    # Without mimeType and viewerState both are null.
    answer = client.invoke("render_model_thumbnail", request("job-1", width=2048, height=1))
    assert answer["ok"], answer
    with open(os.path.join(folder, "job.json")) as f:
        job = json.load(f)
    assert job["mimeType"] is None and job["viewerState"] is None and (job["width"], job["height"]) == (2048, 1)


def test_each_failure_of_the_worker_is_reported(thumbnails, home):
    client = thumbnails()
    rows = [("minimal", True, {"width": 7, "height": 8, "renderer": None, "isGpu": None}),
            ("array", True, {"width": 3, "height": 4, "renderer": "gl", "isGpu": None}),
            ("no-result", False, "No such file or directory (os error 2)"),
            ("no-width", False, "Invalid thumbnail worker response: missing field `width` at line 1 column 13"),
            ("no-image", False, "Thumbnail worker produced no image"),
            ("loud", False, "\u00e9" * 4096),
            ("silent", False, "")]
    for number, (mode, ok, expected) in enumerate(rows):
        job_id = f"f{number}"
        prepared(client, home, job_id)
        answer = client.invoke("render_model_thumbnail", request(job_id, mode=mode))
        assert answer["ok"] is ok, (mode, answer)
        if ok:
            expected["outputPath"] = os.path.join(job_dir(home, job_id), "thumbnail.png")
            assert list(answer["value"].items()) == [(k, expected[k]) for k in
                                                     ("width", "height", "renderer", "isGpu", "outputPath")]
        else:
            assert answer["error"] == expected, mode


def test_one_render_per_job_and_window_and_dispose_cancels_it(thumbnails, home, launch):
    client = thumbnails()
    assert client.invoke("create_new_window_command")["ok"]
    (second,) = set(client.windows()) - {"main"}
    prepared(client, home, "j")
    prepared(client, home, "j", window=second)
    running = client.send("invoke", cmd="render_model_thumbnail", window="main", args=request("j", mode="sleep"))
    started = os.path.join(job_dir(home, "j"), "started")
    deadline = time.monotonic() + 20
    while not os.path.exists(started):
        assert time.monotonic() < deadline, "the worker did not start"
        time.sleep(0.05)
    assert client.invoke("render_model_thumbnail", request("j", mode="ok"))["error"] == "Python job is already running"
    # Another window's job of the same id is no duplicate. It may have to wait for the running
    # one: a machine of two processors, or of little free memory, runs one job at a time.
    other = client.send("invoke", cmd="render_model_thumbnail", window=second, args=request("j", mode="ok"))

    assert client.invoke("dispose_model_thumbnail", {"jobId": "j"})["value"] is None
    # The killed worker wrote nothing on its error stream.
    assert client.wait(running, timeout=20) == {"id": running, "ok": False, "error": "", "kind": "failed"}
    assert not os.path.exists(job_dir(home, "j"))
    assert client.invoke("render_model_thumbnail", request("j", mode="ok"))["error"] == "Native job was cancelled"
    assert client.invoke("render_model_thumbnail", request("j", mode="ok"))["error"] == "Thumbnail input is missing"
    # A folder that is not there is disposed of quietly; the other window's stays.
    assert client.invoke("dispose_model_thumbnail", {"jobId": "never"})["value"] is None
    assert client.wait(other, timeout=20)["ok"]
    assert os.path.isdir(job_dir(home, "j", second))
