"""The local halves of the drawing commands, run as users run them: the built tool on
real files, in human, raw and JSON mode."""

import gzip
import json
import os
import random
import sqlite3
import subprocess
import time
from pathlib import Path

import pytest

from cli_runner import cli_binary, hermetic_env, run_cli
from conftest import STAND_IN_RENDERER, build_drawing, SAMPLE


def ok(args, env, **kw):
    r = run_cli(args, env=env, **kw)
    assert r.status == 0, r.err_text
    assert r.err == b""
    return r.out_text


def envelope(args, env, **kw):
    out = json.loads(ok(["--json", *args], env, **kw))
    assert out["success"] is True
    return out["data"]


def leftovers(folder, prefix):
    return [p.name for p in Path(folder).iterdir() if p.name.startswith(prefix)]


@pytest.mark.parametrize("form", ["plain", "gzip"])
def test_read_commands_in_three_modes(form, sample, sample_gz, env, work):
    target = str(sample if form == "plain" else sample_gz)
    assert ok(["drawing", "get", target], env).splitlines() == [
        "ID: doc-1", "Name: Plan", "Version: 4.0.2", "Elements: 2", "Layers: 1", "Issues: 1",
        "Background: #ffffff"]
    assert list(envelope(["drawing", "get", target], env)) == [
        "id", "name", "version", "source", "elements_count", "layers_count", "issues_count",
        "background_color"]

    lines = ok(["elements", "list", target], env).splitlines()
    assert lines[0] == f"{'ID':<36} {'TYPE':<12} {'LABEL':<24} {'WIDTH':<8} {'HEIGHT':<8}"
    assert lines[1] == "-" * 92
    assert lines[2] == f"{'wall':<36} {'rectangle':<12} {'Wall':<24} {'100.0':<8} {'50.0':<8}"
    assert lines[-2:] == ["", "Total elements: 2"]
    raw = ok(["--raw", "elements", "list", target, "--type", "text"], env)
    assert raw == ('[{"id":"note","element_type":"text","label":"A note","x":0.0,"y":0.0,"width":12.5,'
                   '"height":3.0,"is_visible":true,"locked":false}]\n')

    assert ok(["elements", "get", target, "wall"], env).splitlines() == [
        "ID: wall", "Type: rectangle", "Label: Wall", "Bounds: [x=10, y=20, w=100, h=50]",
        "Model Type: PYTHON", "", "--- Code ---", "print(1)"]
    assert envelope(["elements", "get", target, "note"], env)["width"] == 12.5

    assert ok(["ls", target], env).splitlines() == [
        f"{'wall':<36} {'rectangle':<12} Wall", f"{'note':<36} {'text':<12} A note"]
    for mode in ([], ["--json"], ["--raw"]):
        cat = ok([*mode, "cat", target], env).splitlines()
        assert [json.loads(line)["id"] for line in cat] == ["wall", "note"]

    files = ok(["files", "list", target], env).splitlines()
    assert files[0] == f"{'ID':<36} {'SOURCE NAME':<24} {'MIME TYPE':<20} {'SIZE':<10}"
    assert files[1] == "-" * 94
    assert files[2] == f"{'f1':<36} {'a.txt':<24} {'text/plain':<20} {'6':<10}"
    out = str(work / "out.txt")
    assert ok(["files", "extract", target, "f1", "--out", out], env) == f"Extracted 6 bytes to {out}\n"
    assert Path(out).read_bytes() == b"abcdef"
    assert list(envelope(["files", "extract", target, "f1", "-o", out], env)) == ["bytes", "file_id", "output"]

    assert ok(["charter", "get", target], env).splitlines() == [
        "Title: Plan", "Objective: Build it", "Phase: intent", "", "Requirements (1):",
        " - [MUST] Walls stand", "", "Constraints (0):", "", "Decisions (0):"]

    issues = ok(["issues", "list", target], env).splitlines()
    assert issues == [f"{'ID':<8} {'STATUS':<10} {'TITLE':<36} {'MESSAGES':<12}", "-" * 70,
                      f"#{'1':<7} {'open':<10} {'Crack':<36} {'0':<12}"]
    assert ok(["--raw", "issues", "list", target, "--status", "Open"], env) == "[]\n"

    assert ok(["run-sql", target, "SELECT 2 AS b, 1 AS a"], env) == (
        'Rows returned: 1\n\n[\n  {\n    "a": 1,\n    "b": 2\n  }\n]\n')
    assert ok(["--raw", "run-sql", target], env, stdin=b"  SELECT id FROM elements ORDER BY id\n") == (
        '{"rows_count":2,"rows":[{"id":"note"},{"id":"wall"}]}\n')
    assert leftovers(work / "tmp", "plotvane_local_") == []


@pytest.mark.parametrize("form", ["plain", "gzip"])
def test_changing_commands_write_the_drawing_back(form, sample, sample_gz, env, work):
    target = str(sample if form == "plain" else sample_gz)
    assert ok(["run-sql", "--mutate", target, "UPDATE elements SET width = 7 WHERE id = 'note'"], env) == (
        "Mutated drawing successfully. Changes: 1\n")
    assert envelope(["run-sql", "--mutate", target, "UPDATE jex_issues SET title = 'Big crack'"], env) == {
        "change_count": 1, "mutated": True}

    created = ok(["issues", "create", target, "--title", "Leak", "--content", "Under the sink"], env)
    assert created.startswith("Created #2 Leak (") and created.endswith(")\n")
    issue_id = created.strip()[len("Created #2 Leak ("):-1]
    record = envelope(["issues", "create", target, "--title", "Third"], env)
    assert list(record) == ["id", "local_id", "title", "status", "author_id", "created_at", "updated_at",
                            "messages"]

    assert ok(["issues", "close", target, issue_id], env) == f"Updated issue {issue_id}\n"
    dismissed = envelope(["issues", "dismiss", target, issue_id, "--reason", " duplicate "], env)
    assert list(dismissed) == sorted(dismissed)
    assert dismissed["dismissed_reason"] == "duplicate"
    assert dismissed["messages"][-1]["content"] == (
        "<!-- plotvane-issue-status-event:v1:closed:dismissed -->\nDismissed\n\nduplicate")
    assert list(dismissed["messages"][0]) == ["author_name", "content", "created_at", "id"]
    reopened = json.loads(ok(["--raw", "issues", "reopen", target, issue_id], env))
    assert reopened["status"] == "open" and reopened["dismissed_reason"] == "duplicate"
    assert ok(["issues", "update", target, issue_id, "--title", "Leak!"], env) == f"Updated issue {issue_id}\n"

    assert ok(["charter", "rename", target, "  New name  "], env) == "Renamed drawing to New name\n"
    assert envelope(["charter", "rename", target, "Again"], env) == {
        "drawingId": target, "name": "Again", "success": True}

    listing = json.loads(ok(["--raw", "issues", "list", target], env))
    assert [(i["local_id"], i["title"]) for i in listing] == [(1, "Big crack"), (2, "Leak!"), (3, "Third")]
    assert ok(["drawing", "get", target], env).splitlines()[1] == "Name: Again"
    if form == "gzip":
        assert sample_gz.read_bytes()[:10] == bytes.fromhex("1f8b08000000000000ff")
    assert leftovers(work, ".tmp") == []
    assert leftovers(work / "tmp", "plotvane_local_") == []


def test_cat_into_a_reader_that_stops_early_ends_quietly(work, env):
    rows = ",".join(f"('e{i}', 'text', 'label {i}', {i})" for i in range(20000))
    drawing = build_drawing(work / "big.jex",
                            f"INSERT INTO elements (id, element_type, label, z_index) VALUES {rows};",
                            compressed=True)
    full_env = hermetic_env(work / "home", env)
    proc = subprocess.Popen([cli_binary(), "cat", str(drawing)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=full_env)
    first = proc.stdout.readline()
    proc.stdout.close()
    err = proc.stderr.read()
    assert proc.wait(timeout=60) == 0
    assert json.loads(first)["id"] == "e0"
    assert err == b""
    assert leftovers(work / "tmp", "plotvane_local_") == []


def test_every_read_of_a_larger_gzip_drawing_is_served_by_one_cache_entry(work, env):
    # Large enough for the expansion cache; every reading command, run twice, prints what it
    # prints for the plain form.
    rows = ",".join(f"('e{i}', 'text', 'label {i}', {i})" for i in range(20000))
    extra = SAMPLE + f"INSERT INTO elements (id, element_type, label, z_index) VALUES {rows};"
    plain = build_drawing(work / "big-plain.jex", extra)
    drawing = build_drawing(work / "big.jex", extra, compressed=True)
    env = dict(env, XDG_CACHE_HOME=str(work / "cache"))
    commands = [["drawing", "get"], ["--json", "elements", "list"], ["cat"], ["files", "list"],
                ["--raw", "run-sql", "{}", "SELECT id, label FROM elements"], ["diff", "{}", "{}"]]
    for command in commands:
        for t in (plain, drawing, drawing):
            args = [a.replace("{}", str(t)) for a in command] if "{}" in command else [*command, str(t)]
            out = ok(args, env).replace(str(t), "TARGET")
            if t == plain:
                want = out
            else:
                assert out == want, command
    folder = work / "cache" / "com.harvolin.plotvane" / "expanded-drawings"
    # Beside the plain drawing's note, if its read kept one.
    assert len([p for p in folder.iterdir() if not p.name.startswith("plain-")]) == 1
    assert leftovers(work / "tmp", "plotvane_local_") == []


# is_deleted values a drawing may hold: only those equal to 0 count as live elements.
HOSTILE_DELETED = ["0", "1", "2", "-1", "0.0", "-0.0", "0.5", "'0'", "' 0'", "'x'", "X'00'", "1e300", "NULL"]


def hostile_deleted_drawing(path, rng, round, extra=""):
    """A plain drawing of rows with hostile is_deleted values (NULL, text, reals, a blob; the
    column's declared type gone in round 1 so that they are kept as given), the index on it
    dropped from round 1 on; `extra` runs after the rows. Returns it with the query's count
    of live elements."""
    untyped, unindexed = round == 1, round != 0
    rows = ",".join(f"('e{i}', 'text', {rng.choice(HOSTILE_DELETED if untyped else HOSTILE_DELETED[:-1])}, {i})"
                    for i in range(rng.randrange(50, 400)))
    plain = build_drawing(path, SAMPLE + (
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, "
        "'is_deleted     INTEGER NOT NULL DEFAULT 0', 'is_deleted') WHERE name = 'elements';"
        "PRAGMA writable_schema = OFF;" if untyped else "") + (
        "DROP INDEX idx_elements_deleted;" if unindexed else ""))
    db = sqlite3.connect(plain)  # anew, for the schema as edited
    db.executescript(f"INSERT INTO elements (id, element_type, is_deleted, z_index) VALUES {rows};" + extra)
    db.commit()
    live = db.execute("SELECT COUNT(*) FROM elements WHERE is_deleted = 0").fetchone()[0]
    kinds = db.execute("SELECT COUNT(DISTINCT typeof(is_deleted)) FROM elements").fetchone()[0]
    assert kinds >= (4 if untyped else 2)
    db.close()
    return plain, live


def test_a_repeated_drawing_get_of_a_gzip_drawing_counts_what_its_plain_form_holds(work, env):
    # Seeded, on hostile_deleted_drawing's drawings. The first read of the gzip form, which
    # counts and keeps the counts with its cached copy, and the reads after it print what the
    # plain form prints, whose count is the query's; so does a read after the drawing changed.
    rng = random.Random(20261217)
    env = dict(env, XDG_CACHE_HOME=str(work / "cache"))
    for round in range(3):
        plain, live = hostile_deleted_drawing(
            work / f"p{round}.jex", rng, round,
            # Past the size below which a drawing is expanded in memory and not cached.
            "INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)"
            " VALUES ('big', 99, printf('%.*c', 1500000, 'x'), 'open', 'u', 1, 1);")
        drawing = work / f"g{round}.jex"
        drawing.write_bytes(gzip.compress(plain.read_bytes(), compresslevel=6, mtime=0))
        want = ok(["drawing", "get", str(plain)], env)
        assert f"Elements: {live}\n" in want
        for _ in range(3):
            assert ok(["drawing", "get", str(drawing)], env) == want, round
        assert ok(["--json", "drawing", "get", str(drawing)], env) == ok(["--json", "drawing", "get", str(plain)], env)
        # The reads after the first took the counts kept with the cached copy (where the
        # file system keeps user extended attributes).
        folder = work / "cache" / "com.harvolin.plotvane" / "expanded-drawings"
        assert not keeps_user_attributes(folder) or any(os.getxattr(e, "user.jex.note.drawing-counts-1").endswith(b"\n%d %d %d" % (live, 1, 2))
                   for e in folder.glob("*.sqlite")), round
        change = "UPDATE elements SET is_deleted = 0 WHERE rowid % 3 = 0"
        for t in (plain, drawing):
            ok(["run-sql", "--mutate", str(t), change], env)
        assert ok(["drawing", "get", str(drawing)], env) == ok(["drawing", "get", str(plain)], env), round


def keeps_user_attributes(folder):
    """Whether the file system under `folder` keeps user extended attributes (tmpfs before
    Linux 6.6 does not)."""
    probe = folder / "attribute-probe"
    probe.write_bytes(b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


def note_of_plain(folder, drawing):
    """The note file that reads of the plain `drawing` keep in the cache folder."""
    st = os.stat(drawing)
    return folder / f"plain-{st.st_dev:016x}-{st.st_ino:016x}.note"


def overwrite_keeping_times(drawing, change):
    """Writes over `drawing` in place what it would hold after `change`, with its size, its
    header's change counter (and the version-valid-for number beside it) and its times kept:
    only its status-change time moves."""
    st = os.stat(drawing)
    scratch = drawing.with_suffix(".scratch")
    scratch.write_bytes(drawing.read_bytes())
    db = sqlite3.connect(scratch)
    db.execute(change)
    db.commit()
    db.close()
    old, new = drawing.read_bytes(), bytearray(scratch.read_bytes())
    scratch.unlink()
    assert len(new) == len(old) and new != old
    new[24:28], new[92:96] = old[24:28], old[92:96]
    with open(drawing, "r+b") as f:
        f.write(new)
    os.utime(drawing, ns=(st.st_atime_ns, st.st_mtime_ns))


def change_plain(drawing, how, other, env):
    change = "UPDATE elements SET is_deleted = 0 WHERE rowid % 3 = 0"
    if how == "run-sql --mutate":
        ok(["run-sql", "--mutate", str(drawing), change], env)
    elif how in ("sqlite3 in rollback mode", "sqlite3 in WAL mode"):
        db = sqlite3.connect(drawing)
        if how.endswith("WAL mode"):
            db.execute("PRAGMA journal_mode = WAL")
        db.execute(change)
        db.commit()
        db.close()
    elif how == "bytes written over, size and times kept":
        overwrite_keeping_times(drawing, "UPDATE elements SET is_deleted = 1 WHERE rowid % 4 = 0")
    elif how == "renamed over by another drawing":
        os.replace(other, drawing)


PLAIN_CHANGES = ["unchanged", "run-sql --mutate", "sqlite3 in rollback mode", "sqlite3 in WAL mode",
                 "bytes written over, size and times kept", "renamed over by another drawing"]


def test_a_repeated_drawing_get_of_a_plain_drawing_counts_what_it_holds(work, env):
    # Seeded, on hostile_deleted_drawing's drawings read in place. Repeated reads of a plain
    # drawing take its counts from the note the first one kept, and print what a copy of it
    # prints (a fresh file, changed within the last 2 seconds, is counted by the query); after
    # the drawing was changed in place or replaced, a read prints what a copy prints again.
    rng = random.Random(20261218)
    env = dict(env, XDG_CACHE_HOME=str(work / "cache"))
    folder = work / "cache" / "com.harvolin.plotvane" / "expanded-drawings"
    cases = []
    for index, how in enumerate(PLAIN_CHANGES):
        round = index % 3  # each kind of drawing meets two of the changes
        drawing, live = hostile_deleted_drawing(work / f"p{index}.jex", rng, round)
        other, _ = hostile_deleted_drawing(work / f"o{index}.jex", rng, round)
        cases.append((round, how, drawing, live, other))
    # A drawing whose status changed in the last 2 seconds keeps no note.
    newest = max(os.stat(p).st_ctime for c in cases for p in (c[2], c[4]))
    deadline = time.monotonic() + 30
    while time.time() < newest + 2.1 and time.monotonic() < deadline:
        time.sleep(0.05)

    modes = [["drawing", "get"], ["--json", "drawing", "get"], ["--raw", "drawing", "get"]]

    def as_a_copy_prints(drawing):
        copy = work / "copy.jex"
        copy.unlink(missing_ok=True)
        copy.write_bytes(drawing.read_bytes())
        return [ok([*m, str(copy)], env) for m in modes]

    def reads(drawing):
        return [ok([*m, str(drawing)], env) for m in modes]

    for round, how, drawing, live, other in cases:
        want = as_a_copy_prints(drawing)
        assert f"Elements: {live}\n" in want[0]
        ok(["drawing", "get", str(other)], env)
        assert ok(["drawing", "get", str(drawing)], env) == want[0], (round, how)
        # The first read kept the counts; the reads after it take them and keep none anew.
        note = note_of_plain(folder, drawing)
        assert note.read_bytes().endswith(b"\ndrawing-counts-1\n%d %d %d" % (live, 1, 1)), (round, how)
        held = folder / "held"  # a second name keeps the inode from being reused
        os.link(note, held)
        assert reads(drawing) == want, (round, how)
        assert os.stat(note).st_ino == os.stat(held).st_ino, (round, how)
        held.unlink()
        change_plain(drawing, how, other, env)
        want = as_a_copy_prints(drawing)
        assert reads(drawing) == want, (round, how)
        assert ok(["drawing", "get", str(drawing)], env) == want[0], (round, how)


LAST_ROW_BAD = [
    (["elements", "list"], "Invalid column type Text at index: 5, name: width"),
    (["ls"], "Invalid column type Text at index: 5, name: width"),
    (["cat"], "Invalid column type Text at index: 5, name: width"),
    (["files", "list"], "Integer -6 out of range at index 4"),
    # Every issue row is read before any issue's messages, as when the list was collected.
    (["issues", "list"], "Invalid column type Text at index: 6, name: created_at"),
    (["issues", "list", "--status", "open"], "Invalid column type Blob at index: 2, name: content"),
]


@pytest.mark.parametrize("mode", [[], ["--raw"], ["--json"]], ids=["human", "raw", "json"])
@pytest.mark.parametrize("command,message", LAST_ROW_BAD, ids=[" ".join(c) for c, _ in LAST_ROW_BAD])
def test_a_listing_whose_last_row_is_bad_prints_only_the_failure(command, message, mode, work, env):
    # Far more good rows than the output buffer holds, then one that breaks a column rule
    # (and, for issues, a bad message of the first issue).
    n = 3000

    def rows(i):
        last = i == n - 1
        width, size, status, created = ("'wide'", -6, "closed", "'late'") if last else ("1", 6, "open", 1)
        content = "X'00'" if i == 0 else "'hello'"
        return (
            f"INSERT INTO elements (id, element_type, label, width, z_index)"
            f"  VALUES ('e{i}', 'text', 'label {i}', {width}, {i});"
            f"INSERT INTO external_files VALUES ('f{i}', 'r{i}', 0, NULL);"
            f"INSERT INTO external_file_revisions (id, file_id, size_bytes, source_name, mime_type, created)"
            f"  VALUES ('r{i}', 'f{i}', {size}, 'a{i}.txt', 'text/plain', 0);"
            f"INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)"
            f"  VALUES ('i{i}', {i + 1}, 'Issue {i}', '{status}', 'u', {created}, 1);"
            f"INSERT INTO jex_issue_messages (id, issue_id, author_identifier, author_name, content,"
            f"  created_at, sort_order) VALUES ('m{i}', 'i{i}', 'u', 'U', {content}, 1, 0);")

    drawing = build_drawing(work / "bad.jex", "PRAGMA ignore_check_constraints = 1; BEGIN;"
                            + "".join(rows(i) for i in range(n)) + "COMMIT;")
    r = run_cli([*mode, *command, str(drawing)], env=env)
    assert r.status == 1
    if mode == ["--json"]:
        assert (r.out_text, r.err) == (
            '{\n  "success": false,\n  "error": ' + json.dumps(f"SQLite error: {message}") + "\n}\n", b"")
    else:
        assert (r.out, r.err_text) == (b"", f"Error: SQLite error: {message}\n")


def test_diff_of_two_drawings(work, env):
    a = build_drawing(work / "a.jex", SAMPLE)
    b = build_drawing(work / "b.jex", SAMPLE + """
        UPDATE elements SET x = 10.5 WHERE id = 'wall';
        UPDATE elements SET label = 'Other' WHERE id = 'note';
        INSERT INTO elements (id, element_type, label, z_index) VALUES ('new', 'line', '', 3);
        INSERT INTO jex_issues (id, local_id, title, status, author_id, created_at, updated_at)
          VALUES ('issue-7', 7, 'Later', 'open', 'u', 1, 1);
        UPDATE jex_issues SET status = 'closed' WHERE local_id = 1;
    """, compressed=True)
    assert ok(["diff", str(a), str(b)], env).splitlines() == [
        f"Diff: {a} <-> {b}",
        "Elements: +1 -0 ~2",
        " + [element] new  (line)",
        " ~ [element] note",
        "     before: A note (text) [0,0,12.5,3]",
        "     after:  Other (text) [0,0,12.5,3]",
        " ~ [element] wall",
        "     before: Wall (rectangle) [10,20,100,50]",
        "     after:  Wall (rectangle) [10.5,20,100,50]",
        " + [issue] #7 [open] Later",
    ]
    data = envelope(["diff", str(a), str(a)], env)
    assert data["elements_diff"] == [] and data["issues_diff"] == []
    assert ok(["diff", str(a), str(a)], env).splitlines() == [f"Diff: {a} <-> {a}", "Elements: +0 -0 ~0"]
    assert leftovers(work / "tmp", ".tmp") == []
    assert leftovers(work / "tmp", "plotvane_local_") == []


# The sample with what else an element stores: kind data, and a fill with a hatch line.
STORED = SAMPLE + """
    INSERT INTO element_text (element_id, text) VALUES ('note', 'A note');
    INSERT INTO backgrounds (id, owner_type, owner_id, src) VALUES (1, 'element', 'wall', '#ff0000');
    INSERT INTO hatch_pattern_lines (id, owner_type, owner_id, angle) VALUES (1, 'background', 1, 0.5);
"""
WALL = "Wall (rectangle) [10,20,100,50]"
NOTE = "A note (text) [0,0,12.5,3]"
ONE_VALUE_CHANGED = [
    ("type", "UPDATE elements SET element_type = 'ellipse' WHERE id = 'wall'", "wall", WALL,
     "Wall (ellipse) [10,20,100,50]"),
    ("layer", "UPDATE elements SET layer_id = NULL WHERE id = 'wall'", "wall", WALL, WALL),
    ("visibility", "UPDATE elements SET is_visible = 0 WHERE id = 'wall'", "wall", WALL, WALL),
    ("angle", "UPDATE elements SET angle = 1.5 WHERE id = 'wall'", "wall", WALL, WALL),
    ("version alone", "UPDATE elements SET version = version + 1 WHERE id = 'wall'", "wall", WALL, WALL),
    ("a style", "UPDATE backgrounds SET src = '#00ff00'", "wall", WALL, WALL),
    ("a style's hatch line", "UPDATE hatch_pattern_lines SET angle = 1", "wall", WALL, WALL),
    ("kind data", "UPDATE element_text SET text = 'Another'", "note", NOTE, NOTE),
    ("model data", "UPDATE element_model SET thumbnail = X'00'", "wall", WALL, WALL),
]


@pytest.mark.parametrize("change,sql,element,before,after", ONE_VALUE_CHANGED, ids=[c[0] for c in ONE_VALUE_CHANGED])
def test_diff_finds_an_element_with_any_stored_value_changed(change, sql, element, before, after, work, env):
    a = build_drawing(work / "a.jex", STORED)
    b = build_drawing(work / "b.jex", STORED + sql)
    data = envelope(["diff", str(a), str(b)], env)
    assert data["elements_diff"] == [{"id": element, "status": "modified", "before": before, "after": after}]
    assert data["stats"] == {"elements_added": 0, "elements_removed": 0, "elements_modified": 1,
                             "issues_added": 0, "issues_removed": 0}


def test_diff_of_a_copy_finds_nothing_whatever_keys_its_styles_have(work, env):
    a = build_drawing(work / "a.jex", STORED)
    copy = build_drawing(work / "copy.jex", STORED, compressed=True)
    rekeyed = build_drawing(work / "rekeyed.jex", STORED + """
        UPDATE backgrounds SET id = 7;
        UPDATE hatch_pattern_lines SET id = 9, owner_id = 7;
    """)
    for other in (copy, rekeyed):
        data = envelope(["diff", str(a), str(other)], env)
        assert (data["elements_diff"], data["stats"]["elements_modified"]) == ([], 0)
        assert ok(["diff", str(a), str(other)], env).splitlines() == [f"Diff: {a} <-> {other}", "Elements: +0 -0 ~0"]


BAD_INPUTS = [
    (["drawing", "get", "{work}/missing.jex"], 3, "Error: Not found: Local file not found: {work}/missing.jex"),
    (["drawing", "get", "{work}"], 1,
     "Error: Local .jex file error: Failed to decompress .jex file {work}: Is a directory (os error 21). "
     "Is it a valid .jex file?"),
    (["drawing", "get", "{work}/garbage.jex"], 1,
     "Error: Local .jex file error: Failed to decompress .jex file {work}/garbage.jex: invalid gzip header. "
     "Is it a valid .jex file?"),
    (["drawing", "get", "{work}/truncated.jex"], 1,
     "Error: Local .jex file error: Failed to decompress .jex file {work}/truncated.jex: corrupt deflate "
     "stream. Is it a valid .jex file?"),
    (["elements", "get", "{plan}", "nobody"], 3, "Error: Not found: Element with id 'nobody' not found"),
    (["files", "extract", "{plan}", "nofile", "--out", "{work}/never.bin"], 3,
     "Error: Not found: External file 'nofile' not found"),
    (["run-sql", "{plan}", "   "], 4, "Error: Invalid arguments: SQL query must be provided via argument or stdin."),
    (["run-sql", "--server", "{plan}", "SELECT 1"], 4,
     "Error: Invalid arguments: --server requires a remote drawing ID. Omit it to run SQL on a local file."),
    (["run-sql", "{plan}", "DELETE FROM elements"], 4,
     "Error: SQLite error: Only read-only statements run without --mutate"),
    (["run-sql", "{plan}", "SELEC 1"], 4, 'Error: SQLite error: near "SELEC": syntax error in SELEC 1 at offset 0'),
    (["run-sql", "--mutate", "{plan}", "SELEC 1"], 1,
     'Error: Local .jex file error: Failed to execute SQL mutate: near "SELEC": syntax error'),
    (["issues", "create", "{plan}", "--title", "  "], 4,
     "Error: Invalid arguments: Issue title must contain 1\u20131000 characters"),
    (["issues", "create", "{plan}", "--title", "x" * 1001], 4,
     "Error: Invalid arguments: Issue title must contain 1\u20131000 characters"),
    (["issues", "update", "{plan}", "issue-1", "--reason", "why"], 4,
     "Error: Invalid arguments: Provide --title or --status"),
    (["issues", "update", "{plan}", "issue-1", "--status", "Closed"], 4,
     "Error: Invalid arguments: Issue status must be open, closed, or dismissed"),
    (["issues", "dismiss", "{plan}", "issue-1", "--reason", "   "], 4,
     "Error: Invalid arguments: Dismissing an issue requires --reason"),
    (["issues", "dismiss", "{plan}", "issue-1", "--reason", "r" * 20001], 4,
     "Error: Invalid arguments: Dismissal reason exceeds 20000 characters"),
    (["issues", "close", "{plan}", "#1"], 3, "Error: Not found: Issue '#1' not found"),
    (["issues", "close", "{plan}", "1"], 3, "Error: Not found: Issue '1' not found"),
    (["charter", "rename", "{plan}", " \t "], 4, "Error: Invalid arguments: Drawing name cannot be empty"),
    (["charter", "rename", "{plan}", "ß" * 513], 4,
     "Error: Invalid arguments: Drawing name cannot exceed 512 characters"),
    (["drawing", "create", "--name", "n", "--out", "{plan}"], 4,
     "Error: Invalid arguments: Drawing already exists: {plan}"),
    (["drawing", "create", "--name", "n", "--out", "{work}/x.jex", "--organization", "o"], 4,
     "Error: Invalid arguments: --organization applies to remote drawings"),
]


@pytest.mark.parametrize("args,status,message", BAD_INPUTS, ids=[" ".join(b[0])[:60] for b in BAD_INPUTS])
def test_bad_inputs_fail_clearly_and_change_nothing(args, status, message, sample, work, env):
    (work / "garbage.jex").write_bytes(b"0123456789")
    whole = build_drawing(work / "whole.jex", SAMPLE, compressed=True).read_bytes()
    (work / "truncated.jex").write_bytes(whole[: len(whole) // 2])
    before = sample.read_bytes()

    def subst(s):
        return s.replace("{work}", str(work)).replace("{plan}", str(sample))

    r = run_cli([subst(a) for a in args], env=env)
    assert (r.status, r.err_text, r.out) == (status, subst(message) + "\n", b"")
    assert sample.read_bytes() == before
    assert not (work / "never.bin").exists() and not (work / "x.jex").exists()
    j = run_cli(["--json", *[subst(a) for a in args]], env=env)
    assert j.status == status and j.err == b""
    assert json.loads(j.out) == {"success": False, "error": subst(message)[len("Error: "):]}


CHANGES_OF_A_DRAWING = [
    ["issues", "create", "{d}", "--title", "t"],
    ["issues", "update", "{d}", "issue-1", "--title", "t"],
    ["issues", "close", "{d}", "#1"],
    ["issues", "reopen", "{d}", "#1"],
    ["issues", "dismiss", "{d}", "#1", "--reason", "r"],
    ["charter", "rename", "{d}", "New name"],
    ["run-sql", "--mutate", "{d}", "UPDATE elements SET label = 'x'"],
    ["run-python", "{d}", "print(1)"],
]


@pytest.mark.parametrize("drawing", ["missing.jex", "gone/missing.jex", "{work}/missing.jex"])
@pytest.mark.parametrize("args", CHANGES_OF_A_DRAWING, ids=[" ".join(w for w in a[:2] if "{" not in w) for a in CHANGES_OF_A_DRAWING])
def test_a_change_of_a_missing_drawing_fails_as_a_read_does_and_makes_no_file(args, drawing, work, env):
    drawing = drawing.replace("{work}", str(work))
    before = sorted(p.relative_to(work) for p in work.rglob("*"))
    r = run_cli([a.replace("{d}", drawing) for a in args], env=env, cwd=work)
    read = run_cli(["drawing", "get", drawing], env=env, cwd=work)
    assert (r.status, r.err_text, r.out) == (3, f"Error: Not found: Local file not found: {drawing}\n", b"")
    assert (read.status, read.err_text) == (r.status, r.err_text)
    assert sorted(p.relative_to(work) for p in work.rglob("*")) == before


def test_rename_and_issue_create_in_two_processes_keep_both(work, env):
    drawing = build_drawing(work / "shared.jex", SAMPLE, compressed=True)
    full_env = hermetic_env(work / "home", env)
    procs = []
    for i in range(4):
        procs.append(subprocess.Popen([cli_binary(), "charter", "rename", str(drawing), f"Name {i}"],
                                      env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
        procs.append(subprocess.Popen([cli_binary(), "issues", "create", str(drawing), "--title", f"T{i}"],
                                      env=full_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
    for p in procs:
        assert p.wait(timeout=120) == 0, p.stderr.read()
    issues = json.loads(ok(["--raw", "issues", "list", str(drawing)], env))
    assert sorted(i["title"] for i in issues) == ["Crack", "T0", "T1", "T2", "T3"]
    name = ok(["drawing", "get", str(drawing)], env).splitlines()[1]
    assert name in {f"Name: Name {i}" for i in range(4)}


@pytest.mark.parametrize("mode", [[], ["--json"]])
def test_a_change_waiting_for_a_held_lock_says_so_once_in_human_mode(mode, work, env):
    import fcntl
    drawing = build_drawing(work / "held.jex", SAMPLE, compressed=True)
    lock = open(str(drawing.resolve()) + ".plotvane-lock", "a+")
    fcntl.flock(lock, fcntl.LOCK_EX)
    proc = subprocess.Popen([cli_binary(), *mode, "charter", "rename", str(drawing), "Later"],
                            env=hermetic_env(work / "home", env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    _wait_until_blocked_on(lock, proc)
    fcntl.flock(lock, fcntl.LOCK_UN)
    lock.close()
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, err
    expected = (f"The drawing {drawing.resolve()} is locked by another program; waiting until it "
                "is free.\n") if not mode else ""
    assert err.decode() == expected
    assert ok(["drawing", "get", str(drawing)], env).splitlines()[1] == "Name: Later"


def _wait_until_blocked_on(lock, proc, seconds=60):
    """Returns once a process waits for the flock on `lock` (a "->" line of /proc/locks for
    its inode: the tool has given up polling and blocks), or once `proc` has ended."""
    inode = os.fstat(lock.fileno()).st_ino
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        with open("/proc/locks") as locks:
            for line in locks:
                fields = line.split()
                if "->" in fields and any(f.count(":") == 2 and f.rsplit(":", 1)[1] == str(inode)
                                          for f in fields):
                    return
        time.sleep(0.02)


def _held_change_on_a_terminal(args, drawing, mode, env, home, stderr_on_pty):
    """Runs the change `args` on `drawing` while its lock is held until the tool waits for
    it, standard error on a pseudo-terminal or a pipe; returns (status, stderr bytes)."""
    import fcntl
    import pty
    lock = open(str(drawing.resolve()) + ".plotvane-lock", "a+")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if stderr_on_pty:
        main, side = pty.openpty()
        err_target = side
    else:
        err_target = subprocess.PIPE
    proc = subprocess.Popen([cli_binary(), *mode, *args], env=hermetic_env(home, env),
                            stdout=subprocess.PIPE, stderr=err_target)
    _wait_until_blocked_on(lock, proc)
    fcntl.flock(lock, fcntl.LOCK_UN)
    lock.close()
    if not stderr_on_pty:
        _, err = proc.communicate(timeout=60)
        return proc.returncode, err
    os.close(side)
    err = b""
    while True:
        try:
            chunk = os.read(main, 4096)
        except OSError:  # the pty's other side closed
            break
        if not chunk:
            break
        err += chunk
    os.close(main)
    proc.communicate(timeout=60)
    return proc.returncode, err.replace(b"\r\n", b"\n")


RENAME = (["charter", "rename", "{d}", "Later"], ["Reading", "Writing"], "Later")
MUTATE = (["run-sql", "--mutate", "{d}", "UPDATE jex_charter SET title = 'Sql'"],
          ["Reading", "Checking", "Writing"], "Sql")


@pytest.mark.parametrize("change,mode,on_pty,notice", [
    (RENAME, [], True, True),
    (MUTATE, [], True, True),
    (RENAME, [], False, False),
    (RENAME, ["--json"], True, False),
    (MUTATE, ["--raw"], True, False),
])
def test_a_long_change_says_what_it_is_doing_on_a_terminal(change, mode, on_pty, notice, work,
                                                           env):
    command, steps, name = change
    drawing = build_drawing(work / "slow.jex", SAMPLE, compressed=True)
    size = drawing.stat().st_size
    args = [a.replace("{d}", str(drawing)) for a in command]
    status, err = _held_change_on_a_terminal(args, drawing, mode, env, work / "home", on_pty)
    assert status == 0, err
    waiting = (f"The drawing {drawing.resolve()} is locked by another program; waiting until it "
               "is free.\n") if not mode else ""
    lines = [f"Expanding slow.jex ({size / 1000:.0f} kB)"] + [f"{s} slow.jex" for s in steps]
    progress = "".join(f"{line}\u2026\n" for line in lines) if notice else ""
    assert err.decode() == waiting + progress
    assert ok(["drawing", "get", str(drawing)], env).splitlines()[1] == f"Name: {name}"


def test_a_quick_command_on_a_terminal_says_nothing(sample_gz, env, work):
    import pty
    main, side = pty.openpty()
    proc = subprocess.run([cli_binary(), "drawing", "get", str(sample_gz)],
                          env=hermetic_env(work / "home", env), stdout=subprocess.PIPE, stderr=side,
                          timeout=60)
    os.close(side)
    os.set_blocking(main, False)
    try:
        err = os.read(main, 4096)
    except (BlockingIOError, OSError):
        err = b""
    os.close(main)
    assert proc.returncode == 0
    assert err == b""


def test_the_next_write_back_removes_what_killed_writers_left(work, env):
    drawing = build_drawing(work / "swept.jex", SAMPLE, compressed=True)
    dead = subprocess.Popen(["true"])
    dead.wait()
    litter = [work / f".tmpAbC123-{dead.pid}", work / "tmp" / f"plotvane_local_AbC123-{dead.pid}.sqlite"]
    alive = work / f".tmpAbC123-{os.getpid()}"
    for p in [*litter, alive]:
        p.parent.mkdir(exist_ok=True)
        p.write_bytes(b"x" * 1000)
    ok(["charter", "rename", str(drawing), "Swept"], env)
    assert [p.exists() for p in litter] == [False, False]
    assert alive.exists()
    alive.unlink()


class TestCreateDrawing:
    def create(self, work, env, out, *extra, mode=None, touch=None, renderer=STAND_IN_RENDERER, cwd=None):
        e = dict(env, PLOTVANE_RENDERER_PATH=str(renderer), PLOTVANE_STAND_IN_RECORD=str(work / "job.json"))
        if mode:
            e["PLOTVANE_STAND_IN_MODE"] = mode
        if touch:
            e["PLOTVANE_STAND_IN_TOUCH"] = str(touch)
        return run_cli(["drawing", "create", "--name", "Fresh", *extra, "--out", str(out)], env=e, cwd=cwd)

    def test_publishes_the_renderers_document(self, work, env):
        out = work / "new.jex"
        r = self.create(work, env, out)
        assert r.status == 0, r.err_text
        result = json.loads(r.out)
        assert list(result) == ["name", "path", "sizeBytes", "source"]
        assert result == {"name": "Fresh", "path": str(out.resolve()), "sizeBytes": out.stat().st_size,
                          "source": "local"}
        job = (work / "job.json").read_text()
        assert job.startswith('{"description":null,"name":"Fresh","operation":"create","outputPath":"')
        assert ok(["drawing", "get", str(out)], env).splitlines()[1] == "Name: Fresh"
        assert [p.name for p in work.iterdir() if p.name.startswith(".tmp")] == []

    def test_a_path_without_folder_uses_the_current_folder(self, work, env):
        r = self.create(work, env, "here.jex", "--description", "d", cwd=work)
        assert r.status == 0, r.err_text
        assert (work / "here.jex").exists()
        assert '"description":"d"' in (work / "job.json").read_text()

    @pytest.mark.parametrize("mode,status,message,exists", [
        ("fail", 1, "Error: Local .jex file error: renderer: first problem\nrenderer: second problem\n\n", False),
        ("no-output", 1, "Error: I/O error: No such file or directory (os error 2)\n", False),
        ("empty", 0, "", True),
    ])
    def test_renderer_outcomes(self, work, env, mode, status, message, exists):
        out = work / "new.jex"
        r = self.create(work, env, out, mode=mode)
        assert (r.status, r.err_text) == (status, message)
        assert out.exists() == exists
        if exists:
            assert json.loads(r.out)["sizeBytes"] == 0
        assert [p.name for p in work.iterdir() if p.name.startswith(".tmp")] == []

    def test_refuses_existing_paths_and_files_appearing_meanwhile(self, work, env):
        (work / "folder.jex").mkdir()
        r = self.create(work, env, work / "folder.jex")
        assert (r.status, r.err_text) == (4, f"Error: Invalid arguments: Drawing already exists: {work / 'folder.jex'}\n")
        out = work / "late.jex"
        r = self.create(work, env, out, touch=out)
        assert r.status == 1
        assert r.err_text == ("Error: Local .jex file error: failed to persist temporary file: "
                              "File exists (os error 17)\n")
        assert out.read_text() == "appeared meanwhile"
        assert [p.name for p in work.iterdir() if p.name.startswith(".tmp")] == []

    def test_without_a_renderer_is_a_render_error(self, work, env):
        r = self.create(work, env, work / "new.jex", renderer=work / "nothing-here")
        assert r.status == 5
        assert r.err_text == ("Error: Render error: Bundled renderer missing. Reinstall the Plotvane app or "
                              "set PLOTVANE_RENDERER_PATH.\n")
        assert not (work / "new.jex").exists()
