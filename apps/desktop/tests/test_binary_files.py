"""The raw-body save and read of the real binary over the control channel: header rules,
the locked drawing save with its grant, the whole-file read, and what hostile or unusual
files, bodies and request orders do to them."""

import fcntl
import hashlib
import json
import os
import random
import socket
import sqlite3
import stat
import subprocess
import sys
import time

from keyring_session import compact

OUTSIDE = "File is outside the native filesystem scope; select it in the file picker"
MISSING_PATH = "Missing x-plotvane-path header"
OK = '{"success":true}'
EXISTS = compact({"success": False, "error": "The drawing already exists. Reopen it or choose Save As."})
CHANGED = compact({"success": False, "error": "The drawing changed on disk."})
EMPTY = compact({"success": False, "error": "Cannot save an empty drawing payload"})


def write(client, headers, body=b""):
    """Sends fs_write_binary; the answer's compact text, or ("rejected", text)."""
    reply = client.invoke("fs_write_binary", headers=headers, body=body, timeout=60)
    if not reply["ok"]:
        return ("rejected", reply["error"])
    return compact(reply["value"])


def read(client, path, timeout=60):
    reply = client.invoke("fs_read_binary", {"filePath": path}, timeout=timeout)
    if not reply["ok"]:
        return ("rejected", reply["error"])
    assert "value" not in reply, "a raw answer, not JSON"
    return reply["body"]


def grants(home):
    path = os.path.join(home.data_dir, "local-file-grants.json")
    return json.load(open(path)) if os.path.exists(path) else []


def test_path_header_forms_and_what_makes_a_request_fail(launch, home, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    d = str(docs)

    # The value is the rest of a file URL: with or without the host localhost, escapes decoded.
    assert write(c, [["x-plotvane-path", f"{d}/a.jex"]], b"1") == OK
    assert write(c, [["x-plotvane-path", f"localhost{d}/b.jex"]], b"2") == OK
    assert write(c, [["x-plotvane-path", f"{d}/J%C3%BCrgen.jex"]], b"3") == OK
    assert (docs / "a.jex").read_bytes() == b"1" and (docs / "b.jex").read_bytes() == b"2"
    assert (docs / "J\u00fcrgen.jex").read_bytes() == b"3"

    # Names without regard to case; the first of a repeated header counts.
    assert write(c, [["X-PLOTVANE-PATH", f"{d}/first.jex"], ["x-plotvane-path", f"{d}/second.jex"]], b"x") == OK
    assert sorted(os.listdir(docs)) == ["J\u00fcrgen.jex", "a.jex", "b.jex", "first.jex"]

    # A value outside visible ASCII is missing; an empty one is an empty path for the scope.
    assert write(c, [["x-plotvane-path", f"{d}/\u00e9.jex"]], b"x") == ("rejected", MISSING_PATH)
    assert write(c, [["x-plotvane-path", f"{d}/a\x01.jex"]], b"x") == ("rejected", MISSING_PATH)
    empty = write(c, [["x-plotvane-path", ""]], b"x")
    assert empty[0] == "rejected" and empty[1] != MISSING_PATH
    # The path header is examined before the body kind.
    assert write(c, [], None) == ("rejected", MISSING_PATH)
    assert write(c, [["x-plotvane-path", f"{d}/c.jex"]], None) == ("rejected", "File writes require a binary body")
    assert not (docs / "c.jex").exists()

    outside = tmp_path / "outside.jex"
    assert write(c, [["x-plotvane-path", str(outside)]], b"x") == ("rejected", OUTSIDE)
    assert write(c, [["x-plotvane-path", str(outside)], ["x-plotvane-drawing", "true"]], b"x") == ("rejected", OUTSIDE)
    assert not outside.exists()
    # The state files of the data folder are not the page's to write.
    os.makedirs(home.data_dir, exist_ok=True)
    state = os.path.join(home.data_dir, "recent-documents.json")
    assert write(c, [["x-plotvane-path", state]], b"[]") == ("rejected", OUTSIDE)
    assert grants(home) == []


def test_drawing_saves_check_the_copy_on_disk_and_grant_only_what_they_saved(launch, home, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    plan = docs / "plan.jex"
    path = [["x-plotvane-path", str(plan)]]
    drawing = path + [["X-Plotvane-Drawing", "true"]]

    # Flags only for exactly "true": TRUE is a plain write, which overwrites and grants nothing.
    assert write(c, path + [["x-plotvane-drawing", "TRUE"]], b"plain") == OK
    assert write(c, path + [["x-plotvane-drawing", "true "]], b"plain2") == OK
    assert plan.read_bytes() == b"plain2" and grants(home) == []

    # An existing drawing without a hash is replaced only with the overwrite flag.
    assert write(c, drawing, b"v1") == EXISTS
    assert write(c, drawing + [["x-plotvane-overwrite", "True"]], b"v1") == EXISTS
    assert grants(home) == [], "a refused save grants nothing"
    assert write(c, drawing + [["x-plotvane-overwrite", "true"]], b"v1") == OK
    assert plan.read_bytes() == b"v1"
    assert grants(home) == [str(plan)]

    # A hash outside visible ASCII is absent; an empty one is a hash that never matches.
    assert write(c, drawing + [["x-plotvane-expected-hash", "\u00e9"]], b"v2") == EXISTS
    assert write(c, drawing + [["x-plotvane-expected-hash", "\u00e9"], ["x-plotvane-overwrite", "true"]],
                 b"v2") == OK
    assert write(c, drawing + [["x-plotvane-expected-hash", ""]], b"v3") == CHANGED
    assert write(c, drawing + [["x-plotvane-expected-hash", "0" * 64]], b"v3") == CHANGED
    right = hashlib.sha256(b"v2").hexdigest()
    assert write(c, drawing + [["x-plotvane-expected-hash", right], ["x-plotvane-expected-hash", "x"]],
                 b"v3") == OK
    assert plan.read_bytes() == b"v3"
    # A drawing not there yet is written whatever hash is expected, and granted.
    fresh = docs / "fresh.jex"
    assert write(c, [["x-plotvane-path", str(fresh)], ["x-plotvane-drawing", "true"],
                     ["x-plotvane-expected-hash", ""]], b"new") == OK
    assert grants(home) == [str(plan), str(fresh)], "each file granted once"

    # An empty body is an empty drawing (refused) or an empty plain file.
    empty = docs / "empty.jex"
    assert write(c, [["x-plotvane-path", str(empty)], ["x-plotvane-drawing", "true"]], b"") == EMPTY
    assert not empty.exists()
    assert write(c, [["x-plotvane-path", str(empty)]], b"") == OK
    assert empty.read_bytes() == b""
    left = sorted(n for n in os.listdir(docs) if not n.endswith(".plotvane-lock"))
    assert left == ["empty.jex", "fresh.jex", "plan.jex"], "no temporary file is left"


def test_reads_answer_raw_bytes_or_the_scope_and_system_texts(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    body = bytes(range(256)) * 4096
    (docs / "big.jex").write_bytes(body)
    (docs / "empty.jex").write_bytes(b"")
    # Just under the size from which the answer is sent from the file, and well over it.
    sizes = {"under.jex": len(body) - 1, "odd.jex": (5 << 20) + 3}
    contents = {name: random.Random(size).randbytes(size) for name, size in sizes.items()}
    for name, content in contents.items():
        (docs / name).write_bytes(content)
    secret = tmp_path / "secret.jex"
    secret.write_bytes(b"private")
    c.request("pick", path=str(docs))

    assert read(c, str(docs / "big.jex")) == body
    assert read(c, "file://" + str(docs / "big.jex")) == body
    for name, content in contents.items():
        assert read(c, str(docs / name)) == content, name
    assert read(c, str(docs / "empty.jex")) == b""
    assert read(c, str(secret)) == ("rejected", OUTSIDE)
    assert read(c, str(docs / "gone.jex")) == ("rejected", "No such file or directory (os error 2)")
    assert read(c, str(docs)) == ("rejected", "Is a directory (os error 21)")
    reply = c.invoke("fs_read_binary", {}, timeout=30)
    assert not reply["ok"] and "filePath" in reply["error"]


class RawConnection:
    """A control connection read by hand, so a test decides when an answer's body is read."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(30)
        self.file = self.sock.makefile("rb")

    def read_file(self, message_id, path):
        request = {"id": message_id, "op": "invoke", "cmd": "fs_read_binary", "window": "main",
                   "args": {"filePath": path}}
        self.sock.sendall((json.dumps(request) + "\n").encode())

    def head(self):
        return self.file.readline()

    def body(self, size):
        """Up to `size` bytes: fewer when the connection ends first."""
        out = bytearray()
        while len(out) < size:
            block = self.file.read1(min(size - len(out), 1 << 20))
            if not block:
                break
            out += block
        return bytes(out)

    def close(self):
        self.file.close()
        self.sock.close()


def test_a_large_file_that_changes_size_while_it_is_sent(launch, home, tmp_path):
    """The answer's length is the file's size when it was opened: growth after that is
    left out; a file that shrinks cannot fill the announced body, so the connection ends
    (the peer sees the answer cut off, never other bytes) and the application goes on,
    as it does when the peer leaves in the middle of a body."""
    desktop = launch()
    docs = tmp_path / "docs"
    docs.mkdir()
    desktop.client.request("pick", path=str(docs))
    size = 32 << 20
    content = random.Random(3).randbytes(size)
    plan = docs / "plan.jex"

    # Grows: the first `size` bytes, and the connection carries the next answer intact.
    plan.write_bytes(content)
    raw = RawConnection(home.control)
    raw.read_file(1, str(plan))
    assert raw.head() == b'{"id":1,"ok":true,"bodyLength":%d}\n' % size
    with open(plan, "ab") as f:
        f.write(b"grown" * 1000)
    assert raw.body(size) == content
    raw.read_file(2, str(plan))
    assert raw.head() == b'{"id":2,"ok":true,"bodyLength":%d}\n' % (size + 5000)
    assert raw.body(size + 5000) == content + b"grown" * 1000
    raw.close()

    # Shrinks in place while the answer waits on the socket: a prefix of what the file
    # held, shorter than announced, then the end of the connection.
    plan.write_bytes(content)
    raw = RawConnection(home.control)
    raw.read_file(3, str(plan))
    assert raw.head() == b'{"id":3,"ok":true,"bodyLength":%d}\n' % size
    os.truncate(plan, 1 << 20)
    got = raw.body(size)
    assert len(got) < size and got == content[: len(got)]
    assert raw.body(1) == b"", "the connection ends after the cut-off answer"
    raw.close()

    # A peer that goes away in the middle of the body costs only its own connection.
    plan.write_bytes(content)
    raw = RawConnection(home.control)
    raw.read_file(4, str(plan))
    assert raw.head() == b'{"id":4,"ok":true,"bodyLength":%d}\n' % size
    raw.close()

    # The application still answers, on its old connection and on new ones.
    assert read(desktop.client, str(plan)) == content
    assert desktop.connect().request("windows")["ok"]
    assert desktop.process.poll() is None


def test_a_killed_drawing_save_leaves_the_old_or_the_new_bytes(launch, home, tmp_path):
    """SIGKILL at random moments of a 64 MiB save, with a restart each round
    (PLOTVANE_SWEEP_ROUNDS rounds, 3 by default; the full sweep is 20)."""
    rounds = int(os.environ.get("PLOTVANE_SWEEP_ROUNDS", "3"))
    docs = tmp_path / "docs"
    docs.mkdir()
    plan = docs / "plan.jex"
    size = 64 << 20
    versions = [bytes([i]) * size for i in range(2)]
    plan.write_bytes(versions[0])
    rng = random.Random(int(os.environ.get("PLOTVANE_SWEEP_SEED", "35")))
    headers = [["x-plotvane-path", str(plan)], ["x-plotvane-drawing", "true"], ["x-plotvane-overwrite", "true"]]
    for round_ in range(rounds):
        app = launch()
        app.client.request("pick", path=str(docs))
        old = plan.read_bytes()
        new = versions[1] if old == versions[0] else versions[0]
        app.client.send("invoke", body=new, cmd="fs_write_binary", window="main", headers=headers)
        time.sleep(rng.uniform(0.0, 0.6))
        app.process.kill()
        app.process.wait()
        app.stop()
        now = plan.read_bytes()
        assert now in (old, new), f"round {round_}: a torn drawing"
        # A killed writer may leave its temporary file; only the drawing itself counts.
        for name in os.listdir(docs):
            if name.endswith(".tmp"):
                os.remove(docs / name)
    # The last round's drawing is whole and can be saved again.
    app = launch()
    app.client.request("pick", path=str(docs))
    assert write(app.client, headers, b"final") == OK
    assert plan.read_bytes() == b"final"


def test_large_save_bodies_go_to_the_file_as_they_arrive(launch, home, tmp_path):
    """Bodies of 1 MiB and more reach the save still arriving: written exactly, with the old
    file's mode; a save refused before the write leaves the body unread, and the connection
    reads past it to the next request; a body that breaks off ends its connection without
    an answer, leaving the old file and no temporary file."""
    desktop = launch()
    c = desktop.client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    plan = docs / "plan.jex"
    plan.write_bytes(b"old")
    os.chmod(plan, 0o640)
    size = (8 << 20) + 12345
    content = random.Random(5).randbytes(size)
    drawing = [["x-plotvane-path", str(plan)], ["x-plotvane-drawing", "true"]]

    right = hashlib.sha256(b"old").hexdigest()
    assert write(c, drawing + [["x-plotvane-expected-hash", right]], content) == OK
    assert plan.read_bytes() == content
    assert os.stat(plan).st_mode & 0o7777 == 0o640
    assert grants(home) == [str(plan)]
    plain = docs / "plain.bin"
    assert write(c, [["x-plotvane-path", str(plain)]], content[::-1]) == OK
    assert plain.read_bytes() == content[::-1]

    # Refused before anything is written; each time the next request is answered.
    secret = tmp_path / "secret.jex"
    refusals = [
        ([["x-plotvane-path", str(secret)]], ("rejected", OUTSIDE)),
        ([["x-plotvane-drawing", "true"]], ("rejected", MISSING_PATH)),
        (drawing + [["x-plotvane-expected-hash", right]], CHANGED),
        (drawing, EXISTS),
    ]
    for headers, answer in refusals:
        assert write(c, headers, content[::-1]) == answer
        assert write(c, [["x-plotvane-path", str(docs / "next.jex")]], b"next") == OK
    assert plan.read_bytes() == content and not secret.exists()

    def temporary_files():
        return [n for n in os.listdir(docs) if n.endswith(".tmp")]

    # The peer sends part of the body and says no more, or goes away: no answer.
    for goes_away in (False, True):
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.connect(home.control)
        raw.settimeout(30)
        request = {"id": 1, "op": "invoke", "cmd": "fs_write_binary", "window": "main",
                   "headers": drawing + [["x-plotvane-overwrite", "true"]], "bodyLength": size}
        raw.sendall((json.dumps(request) + "\n").encode() + content[::-1][: 3 << 20])
        if goes_away:
            raw.close()
        else:
            raw.shutdown(socket.SHUT_WR)
            assert raw.recv(1) == b"", "the connection ends without an answer"
            raw.close()
        deadline = time.monotonic() + 10
        while temporary_files() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert temporary_files() == []
        assert plan.read_bytes() == content
    assert write(c, drawing + [["x-plotvane-overwrite", "true"]], b"still") == OK
    assert desktop.connect().request("windows")["ok"]


def wal_drawing(path, committed, in_log):
    """A plain drawing in WAL mode whose last commit, `in_log`, is still in its -wal file:
    its writer ended without a checkpoint."""
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("CREATE TABLE e(k TEXT PRIMARY KEY, v TEXT)")
    con.execute("INSERT INTO e VALUES('e1', ?)", (committed,))
    con.close()
    writer = ("import os, sqlite3, sys\n"
              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "c.execute('PRAGMA wal_autocheckpoint=0')\n"
              "c.execute(\"UPDATE e SET v = ? WHERE k = 'e1'\", (sys.argv[2],))\n"
              "os._exit(0)\n")
    subprocess.run([sys.executable, "-c", writer, path, in_log], check=True)
    assert os.path.getsize(path + "-wal") > 0


def e1_of(path):
    con = sqlite3.connect(path)
    try:
        return con.execute("SELECT v FROM e WHERE k = 'e1'").fetchone()[0]
    finally:
        con.close()


def e1_of_bytes(data, folder):
    copy = folder / f"copy-{random.getrandbits(32)}.jex"
    copy.write_bytes(data)
    return e1_of(str(copy))


def drawing_bytes(folder, value):
    """A drawing in WAL mode, as the editor sends one, whose e1 is `value`."""
    path = folder / f"desk-{value}.jex"
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("CREATE TABLE e(k TEXT PRIMARY KEY, v TEXT)")
    con.execute("INSERT INTO e VALUES('e1', ?)", (value,))
    con.close()
    return path.read_bytes()


def test_committed_changes_in_a_drawings_log_are_read_hashed_and_never_replayed_over_a_save(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    c.request("pick", path=str(docs))
    plan = str(docs / "plan.jex")
    wal_drawing(plan, "E1", "IN-WAL")
    drawing = [["x-plotvane-path", plan], ["x-plotvane-drawing", "true"]]
    desk = drawing_bytes(work, "DESK")

    # The main file alone is a stale copy: the log holds a newer commit.
    stale = hashlib.sha256(open(plan, "rb").read()).hexdigest()
    assert write(c, drawing + [["x-plotvane-expected-hash", stale]], desk) == CHANGED
    got = read(c, plan)
    assert e1_of_bytes(got, work) == "IN-WAL"
    assert write(c, drawing + [["x-plotvane-expected-hash", hashlib.sha256(got).hexdigest()]], desk) == OK
    assert not os.path.exists(plan + "-wal") and not os.path.exists(plan + "-shm")
    assert e1_of(plan) == "DESK", "no old log is replayed over the saved drawing"

    # A reader inside a transaction keeps the log from being merged: the read and the save
    # fail, and the save writes nothing.
    held = str(docs / "held.jex")
    wal_drawing(held, "E1", "IN-WAL")
    reader = sqlite3.connect(held, isolation_level=None)
    reader.execute("BEGIN")
    assert reader.execute("SELECT v FROM e").fetchone() == ("IN-WAL",)
    busy = ("The drawing has committed changes in its -wal file that cannot be merged into it now "
            "(database is locked)")
    assert read(c, held) == ("rejected", busy)
    held_drawing = [["x-plotvane-path", held], ["x-plotvane-drawing", "true"], ["x-plotvane-overwrite", "true"]]
    assert write(c, held_drawing, desk) == compact({"success": False, "error": busy})
    reader.execute("COMMIT")
    reader.close()
    assert e1_of(held) == "IN-WAL"
    assert [n for n in os.listdir(docs) if n.endswith(".tmp")] == []


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def test_a_write_sweeps_only_the_leftovers_of_its_own_target(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    number = dead_pid() << 32
    # (name, removed by a write of other.txt, removed by a drawing save of plan.jex)
    leftovers = [
        (f"other.txt.{number | 1}.tmp", True, False),
        (f"plan.jex.{number | 2}.tmp", False, True),
        (f"notes.{number | 3}.tmp", False, False),
        (f"download.{number | 4}.tmp", False, False),
        (f"xother.txt.{number | 5}.tmp", False, False),
        (f"other.txt.{number | 6}x.tmp", False, False),
        (f"myplan.jex.{number | 7}.tmp", False, False),
        (f"plan.jex.-{number | 8}.tmp", False, False),
    ]
    for name, _, _ in leftovers:
        (docs / name).write_bytes(b"someone's")
    assert write(c, [["x-plotvane-path", str(docs / "other.txt")]], b"text") == OK
    assert sorted(os.listdir(docs)) == sorted(["other.txt"] + [n for n, by_other, _ in leftovers if not by_other])
    assert write(c, [["x-plotvane-path", str(docs / "plan.jex")], ["x-plotvane-drawing", "true"]], b"d") == OK
    kept = [n for n, by_other, by_plan in leftovers if not by_other and not by_plan]
    assert sorted(os.listdir(docs)) == sorted(["other.txt", "plan.jex", "plan.jex.plotvane-lock"] + kept)


def test_reads_refuse_what_is_not_a_regular_file_and_bound_what_has_no_size(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    c.request("pick", path="/proc/self")
    os.mkfifo(docs / "pipe.jex")
    nodes = ["pipe.jex"]
    if os.geteuid() == 0:
        # A character device that reads zeros without end (where the file system allows
        # device nodes to be opened at all).
        os.mknod(docs / "zero.jex", 0o600 | stat.S_IFCHR, os.makedev(1, 5))
        try:
            os.close(os.open(docs / "zero.jex", os.O_RDONLY | os.O_NONBLOCK))
            nodes.append("zero.jex")
        except OSError:
            pass
    not_regular = ("rejected", "Not a regular file: a FIFO, device or socket is not read")
    for name in nodes:
        assert read(c, str(docs / name), timeout=10) == not_regular, name
        reply = c.invoke("fs_read_file", {"filePath": str(docs / name)}, timeout=10)
        assert compact(reply["value"]) == compact({"success": False, "error": not_regular[1]}), name
    # Files of /proc report no size: read whole when small, refused past the bound.
    assert read(c, "/proc/self/status", timeout=10).startswith(b"Name:")
    assert read(c, "/proc/self/pagemap", timeout=30) == \
        ("rejected", "The file reports no size and holds more than 16777216 bytes")


def test_a_stalled_save_body_holds_up_no_other_writer_and_ends_its_connection(launch, home, tmp_path):
    app = launch(env={"PLOTVANE_SHELL_BODY_STALL_MS": "1500"})
    c = app.client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    plan = docs / "plan.jex"
    plan.write_bytes(b"old")
    headers = [["x-plotvane-path", str(plan)], ["x-plotvane-drawing", "true"], ["x-plotvane-overwrite", "true"]]

    def temporary_files():
        return [n for n in os.listdir(docs) if n.endswith(".tmp")]

    stalled = []
    for n in range(4):
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.connect(home.control)
        raw.settimeout(20)
        request = {"id": 1, "op": "invoke", "cmd": "fs_write_binary", "window": "main", "headers": headers,
                   "bodyLength": 64 << 20}
        raw.sendall((json.dumps(request) + "\n").encode() + bytes([n]) * (2 << 20))
        stalled.append(raw)
    deadline = time.monotonic() + 10
    while not temporary_files():
        assert time.monotonic() < deadline, "the stalled bodies never reached their files"
        time.sleep(0.02)

    # While the bodies are still arriving, the drawing lock is free and another save is done.
    with open(str(plan) + ".plotvane-lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(lock, fcntl.LOCK_UN)
    assert c.invoke("fs_write_binary", headers=headers, body=b"second", timeout=5)["value"] == \
        json.loads(OK)
    assert plan.read_bytes() == b"second"

    # Past the stall limit each stalled request fails: its connection ends without an
    # answer, the drawing stays as it was and no temporary file is left.
    for raw in stalled:
        assert raw.recv(1) == b"", "the connection ends without an answer"
        raw.close()
    deadline = time.monotonic() + 10
    while temporary_files() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert temporary_files() == []
    assert plan.read_bytes() == b"second"
    assert app.connect().request("windows")["ok"]


def test_a_read_sent_after_a_write_on_one_connection_sees_that_write(launch, tmp_path):
    c = launch().client
    docs = tmp_path / "docs"
    docs.mkdir()
    c.request("pick", path=str(docs))
    a, b = str(docs / "a.bin"), str(docs / "b.bin")
    rng = random.Random(55)
    for round_ in range(4):
        big = rng.randbytes(3 << 20)
        small = b"small %d" % round_
        sent = [
            c.send("invoke", cmd="fs_write_binary", window="main", headers=[["x-plotvane-path", a]], body=big),
            c.send("invoke", cmd="fs_write_binary", window="main", headers=[["x-plotvane-path", b]], body=b"b"),
            c.send("invoke", cmd="fs_read_binary", window="main", args={"filePath": a}),
            c.send("invoke", cmd="fs_write_binary", window="main", headers=[["x-plotvane-path", a]], body=small),
            c.send("invoke", cmd="fs_read_binary", window="main", args={"filePath": a}),
            c.send("invoke", cmd="fs_read_file", window="main", args={"filePath": b}),
        ]
        answers = [c.wait(i, timeout=60) for i in sent]
        # The first read runs beside the write sent after it, so it may see that one too, but
        # never what was there before the write sent ahead of it.
        assert answers[2]["body"] in (big, small), f"round {round_}: the first read missed its write"
        assert answers[4]["body"] == small, f"round {round_}"
        assert answers[5]["value"] == {"success": True, "data": [ord("b")]}
