"""Where the tool's output goes and what it shows: standard output that cannot take the
bytes, `files extract` onto links, FIFOs, devices, folders and sockets or of damaged stored
bytes, and document text that would act on a terminal."""

import json
import os
import socket
import stat
import subprocess
import threading
from pathlib import Path

import pytest

from cli_runner import cli_binary, hermetic_env, run_cli
from conftest import SAMPLE, build_drawing

DEV_FULL = Path("/dev/full")
NO_SPACE = "No space left on device (os error 28)"
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="making device nodes (mknod) needs root")


def run_into(args, stdout, env, work):
    """The tool with its standard output on the open file `stdout`."""
    proc = subprocess.run([cli_binary(), *args], stdout=stdout, stderr=subprocess.PIPE,
                          env=hermetic_env(work / "home", env), timeout=60)
    return proc.returncode, proc.stderr.decode()


@pytest.mark.skipif(not DEV_FULL.exists(), reason="no /dev/full on this machine")
@pytest.mark.parametrize("args", [
    ["cat", "{plan}"],
    ["cat", "{big}"],  # fails in the middle, not at the final flush
    ["--raw", "cat", "{plan}"],
    ["--json", "drawing", "get", "{plan}"],
    ["drawing", "get", "{plan}"],
    ["elements", "list", "{big}"],
    ["--help"],
    # A command's own failure cannot be reported there either.
    ["--json", "elements", "get", "{plan}", "nobody"],
], ids=lambda a: " ".join(a))
def test_a_full_standard_output_fails_the_command_with_one_line(args, sample, work, env):
    rows = ",".join(f"('e{i}', 'text', 'label {i}', {i})" for i in range(3000))
    big = build_drawing(work / "big.jex", f"INSERT INTO elements (id, element_type, label, z_index) VALUES {rows};")
    args = [a.replace("{plan}", str(sample)).replace("{big}", str(big)) for a in args]
    with open(DEV_FULL, "wb") as full:
        status, err = run_into(args, full, env, work)
    assert (status, err) == (1, f"Error: Failed to write to standard output: {NO_SPACE}\n")
    assert [p.name for p in (work / "tmp").iterdir()] == []


def test_a_closed_standard_output_still_ends_quietly(sample, work, env):
    read, write = os.pipe()
    os.close(read)
    with os.fdopen(write, "wb") as closed:
        assert run_into(["--json", "drawing", "get", str(sample)], closed, env, work) == (0, "")


def extract(target, out, env, *mode):
    return run_cli([*mode, "files", "extract", str(target), "f1", "--out", str(out)], env=env)


def test_extract_writes_through_a_link_and_keeps_it(sample, work, env):
    real = work / "real.txt"
    real.write_bytes(b"old")
    real.chmod(0o640)
    (work / "link").symlink_to("real.txt")
    r = extract(sample, work / "link", env)
    assert (r.status, r.out_text, r.err) == (0, f"Extracted 6 bytes to {work / 'link'}\n", b"")
    assert (work / "link").is_symlink() and real.read_bytes() == b"abcdef"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    dangling = work / "dangling"
    dangling.symlink_to("made.txt")
    assert extract(sample, dangling, env).status == 0
    assert dangling.is_symlink() and (work / "made.txt").read_bytes() == b"abcdef"
    assert sorted(p.name for p in work.iterdir() if p.name.startswith(".tmp")) == []


def test_extract_writes_into_a_fifo_where_it_is(sample, work, env):
    fifo = work / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    r = extract(sample, fifo, env)
    reader.join(timeout=60)
    assert (r.status, r.err) == (0, b"")
    assert received == [b"abcdef"]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)


@needs_root
def test_extract_writes_into_character_devices_and_keeps_them(sample, work, env):
    null, full = work / "null", work / "full"
    os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    r = extract(sample, null, env)
    assert (r.status, r.out_text, r.err) == (0, f"Extracted 6 bytes to {null}\n", b"")
    r = extract(sample, full, env)
    assert (r.status, r.out, r.err_text) == (1, b"", f"Error: I/O error: {NO_SPACE}\n")
    for node in (null, full):
        assert stat.S_ISCHR(node.lstat().st_mode)
    assert sorted(p.name for p in work.iterdir()) == ["full", "null", "plan.jex", "tmp"]


def test_extract_refuses_a_folder_and_a_socket_and_writes_nothing(sample, work, env):
    folder = work / "folder"
    folder.mkdir()
    sock_path = work / "sock"
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(sock_path))
    try:
        for target, text in [(folder, "Is a directory (os error 21)"),
                             (sock_path, f"{sock_path} is a socket, not a file")]:
            r = extract(sample, target, env)
            assert (r.status, r.out, r.err_text) == (1, b"", f"Error: I/O error: {text}\n")
            j = extract(sample, target, env, "--json")
            assert json.loads(j.out) == {"success": False, "error": f"I/O error: {text}"}
        assert list(folder.iterdir()) == []
        assert stat.S_ISSOCK(sock_path.lstat().st_mode)
        assert sorted(p.name for p in work.iterdir()) == ["folder", "plan.jex", "sock", "tmp"]
    finally:
        server.close()


DAMAGED_REVISIONS = [
    ("UPDATE external_file_revision_chunks SET data = zeroblob(1) WHERE chunk_index = 0",
     "external file revision r1 chunk 0 declares 3 bytes but stores 1"),
    ("UPDATE external_file_revision_chunks SET data = X'61626364' WHERE chunk_index = 0",
     "external file revision r1 chunk 0 declares 3 bytes but stores 4"),
    ("DELETE FROM external_file_revision_chunks WHERE chunk_index = 1",
     "external file revision r1 declares 6 payload bytes but stores 3"),
]


@pytest.mark.parametrize("damage,text", DAMAGED_REVISIONS, ids=["fewer", "more", "missing chunk"])
def test_extract_of_stored_bytes_that_disagree_with_their_sizes_fails_and_publishes_nothing(
        damage, text, work, env):
    drawing = build_drawing(work / "damaged.jex", SAMPLE + damage + ";", compressed=True)
    existing = work / "existing.bin"
    existing.write_bytes(b"kept")
    message = f"Local .jex file error: invalid data: {text}"
    for out in (existing, work / "new.bin"):
        r = extract(drawing, out, env)
        assert (r.status, r.out, r.err_text) == (1, b"", f"Error: {message}\n")
        j = extract(drawing, out, env, "--json")
        assert (j.status, json.loads(j.out)) == (1, {"success": False, "error": message})
    assert existing.read_bytes() == b"kept"
    assert sorted(p.name for p in work.iterdir()) == ["damaged.jex", "existing.bin", "tmp"]
    assert list((work / "tmp").iterdir()) == []


HOSTILE = """
UPDATE jex_charter SET title = 'Plan' || char(27) || ']0;pwned' || char(7),
  objective = 'line one' || char(10) || 'line two';
UPDATE jex_charter_requirements SET statement = 'Walls' || char(155) || '2J';
UPDATE elements SET label = 'ok' || char(27) || ']0;pwned' || char(7) || char(27) || '[2J' WHERE id = 'wall';
UPDATE elements SET label = 'two' || char(10) || 'lines' || char(9) || 'tab' || char(13) WHERE id = 'note';
UPDATE element_model SET code = 'print(1)' || char(10) || char(127) || 'x';
UPDATE jex_issues SET title = 'Crack' || char(27) || '[31m';
UPDATE external_file_revisions SET source_name = 'a' || char(8) || '.txt';
"""
WALL = "ok\\x1b]0;pwned\\x07\\x1b[2J"
NOTE = "two\\nlines\\ttab\\r"


def controls(text):
    """The control characters (C0 but line feed, DEL, C1) in `text`."""
    return [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) <= 0x9f]


def test_document_text_shows_its_control_characters_as_escapes(work, env):
    plain = build_drawing(work / "plain.jex", SAMPLE)
    drawing = build_drawing(work / "hostile.jex", SAMPLE + HOSTILE, compressed=True)
    target = str(drawing)
    commands = {
        "drawing get": ["drawing", "get", target],
        "elements list": ["elements", "list", target],
        "elements get": ["elements", "get", target, "wall"],
        "ls": ["ls", target],
        "files list": ["files", "list", target],
        "charter get": ["charter", "get", target],
        "issues list": ["issues", "list", target],
        "diff": ["diff", str(plain), target],
    }
    outputs = {}
    for name, args in commands.items():
        r = run_cli(args, env=env)
        assert (r.status, r.err) == (0, b""), r.err_text
        assert controls(r.out_text) == [], name
        outputs[name] = r.out_text.splitlines()

    assert outputs["drawing get"][1] == "Name: Plan\\x1b]0;pwned\\x07"
    assert len(outputs["elements list"]) == 2 + 2 + 2
    assert outputs["elements list"][2] == (
        f"{'wall':<36} {'rectangle':<12} {WALL:<24} {'100.0':<8} {'50.0':<8}")
    assert outputs["elements list"][3].startswith(f"{'note':<36} {'text':<12} {NOTE} ")
    assert outputs["elements get"][2:] == [
        f"Label: {WALL}", "Bounds: [x=10, y=20, w=100, h=50]", "Model Type: PYTHON", "",
        "--- Code ---", "print(1)\\n\\x7fx"]
    assert outputs["ls"] == [f"{'wall':<36} {'rectangle':<12} {WALL}",
                             f"{'note':<36} {'text':<12} {NOTE}"]
    source_name = "a\\x08.txt"
    assert outputs["files list"][2].startswith(f"{'f1':<36} {source_name:<24} ")
    assert outputs["charter get"][:2] == ["Title: Plan\\x1b]0;pwned\\x07",
                                          "Objective: line one\\nline two"]
    assert outputs["charter get"][5] == " - [MUST] Walls\\u009b2J"
    title = "Crack\\x1b[31m"
    assert outputs["issues list"][2] == f"#{'1':<7} {'open':<10} {title:<36} {'0':<12}"
    assert outputs["diff"][2:5] == [" ~ [element] note", "     before: A note (text) [0,0,12.5,3]",
                                    f"     after:  {NOTE} (text) [0,0,12.5,3]"]

    # JSON and raw output carry the text exactly as stored.
    r = run_cli(["--json", "elements", "get", target, "wall"], env=env)
    assert json.loads(r.out)["data"]["label"] == "ok\x1b]0;pwned\x07\x1b[2J"
    r = run_cli(["--raw", "charter", "get", target], env=env)
    assert json.loads(r.out)["requirements"][0]["statement"] == "Walls\u009b2J"
