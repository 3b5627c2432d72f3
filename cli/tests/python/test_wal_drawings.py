"""run-python on plain drawings that other SQLite clients write: a write-ahead log that
still holds committed changes is seen by the job and kept by its commit, no stale log or
journal meets the committed drawing, and commits of a client writing meanwhile all stay."""

import gzip
import os
import sqlite3
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import drawings


def plain_drawing(tmp, name="d.jex"):
    """A plain (not gzip) drawing holding one rectangle "a" labelled "A" at version 2."""
    packed = drawings.write(tmp / (name + ".gz"), elements=[drawings.element("rectangle", "a", label="A", version=2)])
    path = tmp / name
    path.write_bytes(gzip.decompress(packed.read_bytes()))
    packed.unlink()
    return path


def leave_frames_in_log(path, sql):
    """Runs `sql` in WAL mode in a process that dies before any checkpoint, as a crashed
    editor would, so the change lives only in "<path>-wal"."""
    script = ("import os, sqlite3, sys\n"
              "db = sqlite3.connect(sys.argv[1])\n"
              "db.execute('PRAGMA journal_mode=WAL')\n"
              "db.execute('PRAGMA wal_autocheckpoint=0')\n"
              "db.execute(sys.argv[2])\n"
              "db.commit()\n"
              "os._exit(0)\n")
    subprocess.run(["/usr/bin/python3", "-c", script, str(path), sql], check=True)
    assert wal(path).stat().st_size > 0


def wal(path):
    return Path(str(path) + "-wal")


def rows(path, sql):
    """`sql` on the drawing as a reader sees it; a committed update may come back gzip."""
    data = Path(path).read_bytes()
    if data.startswith(b"\x1f\x8b"):
        path = Path(str(path) + ".expanded")
        path.write_bytes(gzip.decompress(data))
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()
        if str(path).endswith(".expanded"):
            path.unlink()


def label_of_a(path):
    return rows(path, "select label, version from elements where id = 'a'")


def layers(path):
    return [r[0] for r in rows(path, "select id from layers order by id")]


# The job's own view of its drawing: the bytes it was given, queried with sqlite3.
SHOW_LABEL = ("import os, sqlite3, tempfile\n"
              "fd, p = tempfile.mkstemp(); os.write(fd, get_drawing()); os.close(fd)\n"
              "print(sqlite3.connect(p).execute(\"select label from elements where id = 'a'\").fetchone()[0])\n")


def test_a_job_sees_the_logged_change_and_a_run_without_update_touches_nothing(installed, tmp):
    d = plain_drawing(tmp)
    leave_frames_in_log(d, "update elements set label = 'logged', version = 3 where id = 'a'")
    before = (d.read_bytes(), d.stat().st_mtime_ns, wal(d).read_bytes())
    run = installed.run(["run-python", str(d), SHOW_LABEL])
    assert (run.status, run.out_text, run.err_text) == (0, "logged\n", "")
    assert (d.read_bytes(), d.stat().st_mtime_ns, wal(d).read_bytes()) == before


def test_a_commit_keeps_the_logged_change_and_leaves_no_stale_log(installed, tmp):
    d = plain_drawing(tmp)
    os.chmod(d, 0o640)
    leave_frames_in_log(d, "update elements set label = 'logged', version = 3 where id = 'a'")
    run = installed.run(["run-python", str(d), "update_drawing({'layers': [%r]})" % drawings.layer("L2")])
    assert run.status == 0, run.err_text
    assert not wal(d).exists() or wal(d).stat().st_size == 0
    assert label_of_a(d) == [("logged", 3)]
    assert layers(d) == ["L2"]
    assert rows(d, "pragma integrity_check") == [("ok",)]
    assert oct(d.stat().st_mode & 0o777) == oct(0o640)
    assert [p.name for p in tmp.iterdir() if p.name.startswith(".tmp")] == []


def test_a_dead_writers_hot_journal_never_reaches_the_committed_drawing(installed, tmp):
    elements = [drawings.element("rectangle", f"e{i}", label="g0", version=2) for i in range(2000)]
    packed = drawings.write(tmp / "d.jex.gz", elements=elements)
    d = tmp / "d.jex"
    d.write_bytes(gzip.decompress(packed.read_bytes()))
    committed = d.read_bytes()
    # A writer with a tiny cache spills its uncommitted pages into the file and dies before
    # its commit: only the hot journal beside the file holds the committed pages.
    script = ("import os, sqlite3, sys\n"
              "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
              "db.execute('PRAGMA journal_mode=DELETE')\n"
              "db.execute('PRAGMA cache_size=2')\n"
              "db.execute('BEGIN IMMEDIATE')\n"
              "db.execute(\"UPDATE elements SET label = 'g1'\")\n"
              "os._exit(0)\n")
    subprocess.run(["/usr/bin/python3", "-c", script, str(d)], check=True)
    journal = Path(str(d) + "-journal")
    assert journal.stat().st_size > 0 and d.read_bytes() != committed
    e5 = dict(elements[5], label="mine", version=3)
    run = installed.run(["run-python", str(d), "update_drawing({'elements': [%r]})" % e5])
    assert run.status == 0, run.err_text
    assert not journal.exists()
    counts = rows(d, "select label, count(*) from elements group by label order by label")
    assert counts == [("g0", 1999), ("mine", 1)]
    assert rows(d, "select label from elements where id = 'e5'") == [("mine",)]
    assert rows(d, "pragma integrity_check") == [("ok",)]


def test_a_change_logged_by_an_open_editor_during_the_job_is_rebased_in(installed, tmp):
    d = plain_drawing(tmp)
    started, go = tmp / "started", tmp / "go"
    # The job waits until the "editor" below has saved through its log, then updates.
    code = ("import os, time\n"
            "open(%r, 'w').close()\n"
            "deadline = time.time() + 30\n"
            "while not os.path.exists(%r) and time.time() < deadline: time.sleep(0.02)\n"
            "update_drawing({'layers': [%r]})\n") % (str(started), str(go), drawings.layer("L2"))
    editor = sqlite3.connect(str(d), check_same_thread=False)
    editor.execute("PRAGMA journal_mode=WAL")
    editor.execute("PRAGMA wal_autocheckpoint=0")

    def edit():
        deadline = time.time() + 30
        while not started.exists():
            assert time.time() < deadline
            time.sleep(0.02)
        editor.execute("update elements set label = 'editor', version = 3 where id = 'a'")
        editor.commit()
        assert wal(d).stat().st_size > 0  # the editor stays open: nothing is checkpointed
        go.touch()

    thread = threading.Thread(target=edit)
    thread.start()
    try:
        run = installed.run(["run-python", str(d), code])
    finally:
        thread.join()
        editor.close()
    assert run.status == 0, run.err_text
    assert label_of_a(d) == [("editor", 3)]
    assert layers(d) == ["L2"]
    assert rows(d, "pragma integrity_check") == [("ok",)]


def test_a_reader_inside_a_transaction_of_the_log_does_not_stop_the_commit(installed, tmp):
    d = plain_drawing(tmp)
    editor = sqlite3.connect(str(d))
    editor.execute("PRAGMA journal_mode=WAL")
    editor.execute("PRAGMA wal_autocheckpoint=0")
    editor.execute("update elements set label = 'editor', version = 3 where id = 'a'")
    editor.commit()
    reader = sqlite3.connect(str(d), isolation_level=None)
    reader.execute("BEGIN")
    reader.execute("select count(*) from elements").fetchall()  # a read transaction stays open
    try:
        run = installed.run(["run-python", str(d), "update_drawing({'layers': [%r]})" % drawings.layer("L2")])
        assert run.status == 0, run.err_text
        # The reader keeps the state it began with.
        assert reader.execute("select id from layers").fetchall() == []
    finally:
        reader.close()
        editor.close()
    assert label_of_a(d) == [("editor", 3)]
    assert layers(d) == ["L2"]
    assert d.read_bytes().startswith(b"SQLite format 3\0")


# Commits in a loop, each in a transaction of its own, and notes each one once it committed.
WRITER = """
import os, sqlite3, sys, time
path, mode, stop, log = sys.argv[1:5]
db = sqlite3.connect(path, timeout=120, isolation_level=None)
db.execute("PRAGMA journal_mode=" + mode)
with open(log, "w") as out:
    n = 0
    while not os.path.exists(stop):
        n += 1
        db.execute("BEGIN IMMEDIATE")
        db.execute("INSERT INTO writer_log (n) VALUES (?)", (n,))
        db.execute("COMMIT")
        out.write(f"{n}\\n")
        out.flush()
        time.sleep(0.002)
"""


@pytest.mark.parametrize("mode", ["delete", "wal"])
def test_another_clients_commits_during_the_commits_all_stay_and_the_drawing_stays_plain(installed, tmp, mode):
    d = plain_drawing(tmp)
    with sqlite3.connect(str(d)) as db:
        db.execute("CREATE TABLE writer_log (n INTEGER PRIMARY KEY)")
    db.close()
    stop, log = tmp / "stop", tmp / "log"
    writer = subprocess.Popen(["/usr/bin/python3", "-c", WRITER, str(d), mode, str(stop), str(log)])
    try:
        deadline = time.time() + 30
        while not (log.exists() and log.read_text().count("\n") >= 5):
            assert time.time() < deadline and writer.poll() is None
            time.sleep(0.01)
        for i in range(3):
            element = drawings.element("rectangle", "a", label=f"L{i}", version=3 + i)
            run = installed.run(["run-python", str(d), "update_drawing({'elements': [%r]})" % element])
            assert run.status == 0, run.err_text
    finally:
        stop.touch()
        assert writer.wait(timeout=60) == 0
    reported = [int(n) for n in log.read_text().split()]
    stored = {n for (n,) in rows(d, "select n from writer_log")}
    assert len(reported) > 5 and set(reported) <= stored
    assert d.read_bytes().startswith(b"SQLite format 3\0")
    assert [label for label, _ in label_of_a(d)] == ["L2"]
    assert rows(d, "pragma integrity_check") == [("ok",)]
