"""worker_main.py as a real child, started as the command-line tool starts it."""

import json
import os
import random
import signal
import time

import pytest

import drawings
from conftest import run_worker, start_worker


def test_a_job_answers_compact_json_on_the_protocol_channel(worker_python, tmp):
    # The entry itself reads and writes its JSON without the json package (slow to import).
    code = ("import os, sys\nprint('printed', [m for m in ('json', 'tempfile', 'threading') if m in sys.modules])\n"
            "os.write(1, b'native to fd 1\\n')\nsys.__stdout__.write('raw\\n')\n")
    run = run_worker(worker_python, tmp, {"code": code, "unknown": 1})
    assert run.code == 0
    assert not run.stdout.endswith(b"\n") and b", " not in run.stdout and b": " not in run.stdout
    response = run.response
    assert list(response) == ["events", "result"]
    assert [e["content"] for e in response["events"]] == ["printed []\n"]
    assert "native to fd 1" in run.stderr and "raw" in run.stderr
    result = response["result"]
    assert "output" not in result and result["success"] is True
    assert list(result["timingsMs"]) == ["prepareInputs", "initialize", "execute", "collectOutput", "bootstrap"]
    assert "[DEV] worker_main started | operation=execute | modelOutputKind=parametric | code_len=" in run.stderr
    assert "[DEV] worker_main done | success=True | events=1 | previews=0" in run.stderr
    assert os.listdir(tmp / "tmp") == []


@pytest.mark.parametrize("stdin,last_line", [
    (b"", "json.decoder.JSONDecodeError: Expecting value: line 1 column 1 (char 0)"),
    (b"\xff\xfe{}", None),
    (b"{not json", None),
    (b"[1, 2]", "ValueError: worker payload must be a JSON object"),
])
def test_bad_standard_input_ends_the_process(worker_python, tmp, stdin, last_line):
    run = run_worker(worker_python, tmp, stdin)
    assert run.code == 1 and run.stdout == b""
    assert "Traceback (most recent call last)" in run.stderr
    if last_line:
        assert run.stderr.strip().splitlines()[-1] == last_line


def test_a_payload_without_code_is_a_failed_job(worker_python, tmp):
    run = run_worker(worker_python, tmp, {})
    assert run.code == 0 and run.response["result"]["success"] is False
    assert run.response["result"]["error"] == "'code'"


def test_bulk_outputs_go_to_files(worker_python, tmp):
    outdir = tmp / "bulk"
    code = ("import sys\nprint('out')\nshow('part')\nprint('err', file=sys.stderr)\n"
            "emit_output(b'\\x89PNG', kind='image')\n")
    run = run_worker(worker_python, tmp, {"code": code}, env={"PLOTVANE_PYTHON_OUTPUT_DIR": str(outdir)})
    events = run.response["events"]
    assert [e["type"] for e in events] == ["stdout", "preview", "stderr", "artifact"]
    assert sorted(os.listdir(outdir)) == ["output-1.bin", "output-3.bin"]
    assert events[0]["content"] == "out\n" and events[2]["content"] == "err\n"
    for index in (1, 3):
        assert events[index]["content"] == "Model output" and events[index]["dataPath"] == str(outdir / f"output-{index}.bin")
        assert "dataBase64" not in events[index]
    assert (outdir / "output-3.bin").read_bytes() == b"\x89PNG"
    assert json.loads((outdir / "output-1.bin").read_text())["shapes"]["parts"] == ["'part'"]


def test_the_drawing_output_file(worker_python, tmp):
    drawings.write(tmp / "d.jex", elements=[drawings.element("rectangle", "a")])
    target = tmp / "out" / "updated.jex"
    payload = {"code": "update_drawing({'layers': [%r]})" % drawings.layer("L2"),
               "drawingFile": {"localPath": str(tmp / "d.jex")}, "mergeDrawingPatch": True}
    run = run_worker(worker_python, tmp, payload, env={"PLOTVANE_PYTHON_DRAWING_OUTPUT": str(target)})
    result = run.response["result"]
    assert result["updatedDrawingPath"] == str(target) and "updatedDrawingBase64" not in result
    assert list(result) == ["success", "duration", "timingsMs", "drawingBaseHash", "drawingReadModelIds",
                            "updatedDrawingPath"]
    assert [layer["id"] for layer in __import__("jexpy").parse_jex(str(target))["layers"]] == ["L2"]


def test_an_element_update_goes_from_the_drawing_file_to_the_output_file(worker_python, tmp):
    """With a drawing output the merge works on files (the drawing never read whole); it
    gives the bytes the merge in memory gives."""
    a = drawings.element("rectangle", "a", label="A", version=2)
    drawing = drawings.write(tmp / "d.jex", elements=[a, drawings.element("ellipse", "b")])
    target = tmp / "out" / "updated.jex"
    payload = {"code": "update_drawing({'elements': [%r]})" % dict(a, label="job", version=3),
               "drawingFile": {"localPath": str(drawing)}, "mergeDrawingPatch": True}
    run = run_worker(worker_python, tmp, payload, env={"PLOTVANE_PYTHON_DRAWING_OUTPUT": str(target)})
    result = run.response["result"]
    assert result["updatedDrawingPath"] == str(target)
    assert result["drawingBaseHash"] == __import__("hashlib").sha256(drawing.read_bytes()).hexdigest()
    assert os.listdir(target.parent) == ["updated.jex"] and os.listdir(tmp / "tmp") == []
    in_memory = run_worker(worker_python, tmp, payload).response["result"]
    assert target.read_bytes() == __import__("base64").b64decode(in_memory["updatedDrawingBase64"])
    assert [e["label"] for e in __import__("jexpy").parse_jex(str(target))["elements"]] == ["job", ""]


def test_the_rebase_shape(worker_python, tmp):
    a = drawings.element("rectangle", "a", label="A", version=2)
    base = drawings.write(tmp / "base.jex", elements=[a])
    current = drawings.write(tmp / "current.jex", elements=[a, drawings.element("rectangle", "disk")])
    desired = drawings.write(tmp / "desired.jex", elements=[dict(a, label="job", version=3)])
    target = tmp / "rebased.jex"
    env = {"PLOTVANE_PYTHON_DRAWING_OUTPUT": str(target)}
    args = ["--rebase-local-drawing", str(base), str(current), str(desired)]
    run = run_worker(worker_python, tmp, {}, args, env)
    assert list(run.response) == ["result"]
    result = run.response["result"]
    assert list(result) == ["success", "timingsMs", "updatedDrawingPath"] and list(result["timingsMs"]) == ["bootstrap"]
    labels = [e["label"] for e in __import__("jexpy").parse_jex(str(target))["elements"]]
    assert labels == ["job", ""]
    (tmp / "bad.jex").write_bytes(b"no document")
    run = run_worker(worker_python, tmp, {}, ["--rebase-local-drawing", str(base), str(tmp / "bad.jex"), str(desired)], env)
    assert run.code == 0 and run.response["result"]["success"] is False and run.response["result"]["error"]
    run = run_worker(worker_python, tmp, {}, ["--rebase-local-drawing", str(base), str(tmp / "nope.jex"), str(desired)], env)
    assert run.code == 1 and run.stdout == b"" and "FileNotFoundError" in run.stderr
    run = run_worker(worker_python, tmp, {}, args)  # without the drawing output: a job
    assert run.response["result"]["error"] == "'code'"


ROUNDS = int(os.environ.get("WORKER_KILL_ROUNDS", "4"))


def test_a_killed_worker_never_leaves_a_torn_drawing_output(worker_python, tmp):
    size = 50 * 1024 * 1024
    target = tmp / "drawing-output.jex"
    env = {"PLOTVANE_PYTHON_DRAWING_OUTPUT": str(target)}
    payload = json.dumps({"code": f"update_drawing(bytes(range(256)) * {size // 256})"}).encode()
    expected = bytes(range(256)) * (size // 256)
    # One full run tells how long a run takes; kills land across that span.
    started = time.monotonic()
    proc = start_worker(worker_python, tmp, env=env)
    proc.communicate(payload, timeout=120)
    span = time.monotonic() - started
    assert target.read_bytes() == expected
    rng = random.Random(7)
    outcomes = []
    for _ in range(ROUNDS):
        target.unlink(missing_ok=True)
        proc = start_worker(worker_python, tmp, env=env)
        proc.stdin.write(payload)
        proc.stdin.close()
        time.sleep(rng.uniform(0.3, 1.0) * span)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        if target.exists():
            outcomes.append("complete")
            assert target.stat().st_size == size and target.read_bytes() == expected
        else:
            outcomes.append("absent")
        for leftover in tmp.glob(".tmp*"):
            leftover.unlink()
