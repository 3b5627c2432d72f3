"""Handing drawings to the desktop application: deep links through a stand-in xdg-open,
the desktop program beside a copy of the tool, and the running check."""
import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from cli_runner import cli_binary, run_cli

STAND_IN = Path(os.environ["PLOTVANE_CLI_SOURCE_DIR"]) / "tests" / "stand_ins" / "argv_recorder"


@pytest.fixture
def world(tmp_path):
    """A tool copy in its own folder, a PATH whose xdg-open records its argv."""
    class World:
        pass

    w = World()
    w.root = tmp_path
    w.tool_dir = tmp_path / "tool"
    w.tool_dir.mkdir()
    w.tool = w.tool_dir / "plotvane-cli"
    shutil.copy2(cli_binary(), w.tool)
    w.bin = tmp_path / "bin"
    w.bin.mkdir()
    shutil.copy2(STAND_IN, w.bin / "xdg-open")
    w.record = tmp_path / "record.jsonl"
    w.env = {"PATH": f"{w.bin}:{os.environ['PATH']}", "PLOTVANE_STANDIN_RECORD": str(w.record)}

    def run(args, cwd=None):
        return run_cli(args, env=w.env, cwd=cwd or tmp_path, program=w.tool)

    def records(wait_for=0):
        deadline = time.monotonic() + 10
        while True:
            lines = w.record.read_text().splitlines() if w.record.exists() else []
            if len(lines) >= wait_for or time.monotonic() > deadline:
                return [json.loads(line) for line in lines]
            time.sleep(0.05)

    w.run = run
    w.records = records
    return w


def encode_expected(text):
    keep = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-./_~")
    return "".join(chr(b) if b in keep else "%%%02X" % b for b in text.encode("utf-8"))


def test_without_desktop_program_the_link_goes_to_the_url_handler(world):
    run = world.run(["open", "8e51d91e-aaaa", "--view-only", "--element", "el 1"])
    link = "plotvane://open?target=8e51d91e-aaaa&viewOnly=true&elementId=el%201"
    assert run.status == 0
    assert run.err == b""
    assert run.out_text == f"Dispatched deep link to Plotvane: {link}\n"
    assert world.records(1) == [{"name": "xdg-open", "args": [link]}]


def test_a_local_target_travels_as_its_canonical_path(world):
    (world.root / "sub").mkdir()
    drawing = world.root / "a b.jex"
    drawing.write_bytes(b"x")
    run = world.run(["--raw", "desktop", "open", "./sub/../a b.jex"])
    link = "plotvane://open?target=" + encode_expected(str(drawing.resolve()))
    assert run.status == 0
    assert run.out_text == json.dumps(
        {"message": f"Dispatched deep link to Plotvane: {link}", "opened": True, "target": "./sub/../a b.jex"},
        separators=(",", ":"), ensure_ascii=False) + "\n"
    assert world.records(1)[0]["args"] == [link]


@pytest.mark.parametrize("target", ['we"ird & name\n.jex', "caf\u00e9 'x'.jex", "a?b=c#d", "C:\\d\\e.jex"])
def test_awkward_targets_reach_the_link_encoded_as_one_argument(world, target):
    run = world.run(["open", "--", target] if target.startswith("-") else ["open", target])
    link = "plotvane://open?target=" + encode_expected(target)
    assert run.status == 0
    assert world.records(1) == [{"name": "xdg-open", "args": [link]}]


def test_focus_dispatches_the_bare_link_and_prints_six_json_lines(world):
    run = world.run(["--json", "desktop", "focus"])
    assert run.status == 0
    assert run.out_text == '{\n  "success": true,\n  "data": {\n    "focused": true\n  }\n}\n'
    assert world.records(1)[0]["args"] == ["plotvane://open"]
    human = world.run(["desktop", "focus"])
    assert human.out_text == "Plotvane desktop window brought to front.\n"


def test_open_without_any_target_has_a_null_target(world):
    run = world.run(["--json", "open"])
    assert run.status == 0
    data = json.loads(run.out)["data"]
    assert list(data) == ["message", "opened", "target"]
    assert data == {"message": "Dispatched deep link to Plotvane: plotvane://open", "opened": True, "target": None}
    bare = world.run([])
    assert bare.out_text == "Dispatched deep link to Plotvane: plotvane://open\n"


def test_the_top_level_target_is_the_fallback_of_open(world):
    own = world.run(["--json", "top.jex", "open", "own.jex"])
    fallback = world.run(["--json", "top.jex", "open"])
    only = world.run(["top.jex"])
    assert json.loads(own.out)["data"]["target"] == "own.jex"
    assert json.loads(fallback.out)["data"]["target"] == "top.jex"
    assert only.out_text == "Dispatched deep link to Plotvane: plotvane://open?target=top.jex\n"


def test_a_missing_url_handler_still_succeeds(world):
    world.env["PATH"] = str(world.root / "empty")
    run = world.run(["open", "x.jex"])
    assert run.status == 0
    assert run.out_text == "Dispatched deep link to Plotvane: plotvane://open?target=x.jex\n"


def test_the_desktop_program_beside_the_tool_gets_the_target_as_typed(world):
    shutil.copy2(STAND_IN, world.tool_dir / "Plotvane")
    run = world.run(["open", "./a.jex", "--view-only", "--element", "e"])
    assert run.status == 0
    assert run.out_text == f"Launched desktop app: {world.tool_dir / 'Plotvane'}\n"
    assert world.records(1) == [{"name": "Plotvane", "args": ["./a.jex"]}]

    world.record.unlink()
    assert world.run(["desktop", "focus"]).status == 0
    assert world.records(1) == [{"name": "Plotvane", "args": []}]


def test_a_target_that_looks_like_an_option_takes_the_link_road(world):
    shutil.copy2(STAND_IN, world.tool_dir / "Plotvane")
    run = world.run(["open", "--", "-x"])
    assert run.out_text == "Dispatched deep link to Plotvane: plotvane://open?target=-x\n"
    assert world.records(1) == [{"name": "xdg-open", "args": ["plotvane://open?target=-x"]}]


def test_the_desktop_program_is_matched_by_exact_name_and_never_is_the_tool(world):
    shutil.copy2(STAND_IN, world.tool_dir / "plotvane")
    run = world.run(["open", "x.jex"])
    assert run.out_text.startswith("Dispatched deep link to Plotvane: ")
    (world.tool_dir / "plotvane").unlink()
    os.link(world.tool, world.tool_dir / "Plotvane")
    run = world.run(["open", "x.jex"])
    assert run.out_text.startswith("Dispatched deep link to Plotvane: ")
    assert world.records(2)[1]["name"] == "xdg-open"


def test_an_open_ends_even_when_its_output_is_piped(world):
    # The started program holds none of our pipes: the pipeline ends at once.
    lingering = world.tool_dir / "Plotvane"
    pid_file = world.root / "desktop.pid"
    lingering.write_text(f"#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 30\n")
    lingering.chmod(0o755)
    started = time.monotonic()
    proc = subprocess.run(f"'{world.tool}' open x.jex | cat", shell=True, capture_output=True, timeout=20,
                          env={"PATH": os.environ["PATH"]})
    try:
        assert proc.returncode == 0
        assert proc.stdout.decode() == f"Launched desktop app: {lingering}\n"
        assert time.monotonic() - started < 10
    finally:
        deadline = time.monotonic() + 10
        # The shell makes the file before it writes the number into it.
        while not (pid_file.exists() and pid_file.read_text().endswith("\n")) and time.monotonic() < deadline:
            time.sleep(0.05)
        if pid_file.exists() and pid_file.read_text().strip():
            os.kill(int(pid_file.read_text()), 9)


def running_desktop_elsewhere():
    # Without the sanitizer preload a sanitized build gives its suites: pgrep hangs under it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(["pgrep", "-x", "Plotvane"], capture_output=True, env=env).returncode == 0


@pytest.fixture
def named_process(tmp_path):
    started = []

    def start(name):
        exe = tmp_path / name
        shutil.copy2("/bin/sleep", exe)
        proc = subprocess.Popen([str(exe), "30"])
        started.append(proc)
        time.sleep(0.2)
        return proc

    yield start
    for proc in started:
        proc.kill()
        proc.wait()


def test_status_sees_a_process_named_exactly_plotvane(world, named_process):
    named_process("Plotvane")
    status = world.run(["--json", "desktop", "status"])
    data = json.loads(status.out)["data"]
    assert list(data) == ["is_running", "pid", "executable_path", "deep_link_scheme"]
    assert data == {"is_running": True, "pid": None, "executable_path": None, "deep_link_scheme": "plotvane://"}
    assert world.run(["ps"]).out_text == "Plotvane Desktop App: Running\n"
    assert world.run(["desktop", "status"]).out_text == (
        "Plotvane Desktop App: Running\nDeep Link Scheme: plotvane://\n")


def test_a_process_in_other_letter_case_does_not_count(world, named_process):
    if running_desktop_elsewhere():
        pytest.skip("a process named Plotvane runs on this machine")
    named_process("plotvane")
    assert world.run(["ps"]).out_text == "Plotvane Desktop App: Not Running\n"
    assert world.run(["--raw", "ps"]).out_text == (
        '{"is_running":false,"pid":null,"executable_path":null,"deep_link_scheme":"plotvane://"}\n')


def test_status_shows_the_executable_beside_the_tool(world):
    shutil.copy2(STAND_IN, world.tool_dir / "Plotvane")
    lines = world.run(["desktop", "status"]).out_text.splitlines()
    assert lines[1:] == [f"Executable: {world.tool_dir / 'Plotvane'}", "Deep Link Scheme: plotvane://"]
    assert world.record.exists() is False
