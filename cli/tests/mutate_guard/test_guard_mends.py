"""`run-sql --mutate` and the other write paths against batches and drawings that try to get
an unreadable change, a lost issue or the drawing's own expressions past them."""

import sqlite3

import pytest

from cli_runner import run_cli
from conftest import parsed, plain_bytes

UNREADABLE = ("Error: Local .jex file error: Failed to execute SQL mutate: the changed drawing would "
              "no longer be readable ({}); nothing was changed\n")
NOT_AUTHORIZED = "Error: Local .jex file error: Failed to execute SQL mutate: not authorized\n"
FORMS = ["plain", "gzip"]


def assert_refused(mutate, path, sql, error):
    before = path.read_bytes()
    r = mutate(path, sql)
    assert (r.status, r.err_text, r.out_text) == (1, error, "")
    assert path.read_bytes() == before


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sql, reason", [
    ("CREATE TEMP TABLE elements AS SELECT * FROM main.elements; "
     "UPDATE main.elements SET element_type = 'bogus'", "invalid data: unknown element type: bogus"),
    ("CREATE TEMP VIEW elements AS SELECT * FROM main.elements WHERE 0; "
     "UPDATE main.elements SET element_type = 'bogus'", "invalid data: unknown element type: bogus"),
    ("CREATE TEMP TABLE element_freedraw AS SELECT * FROM main.element_freedraw; "
     "UPDATE main.element_freedraw SET size = 'zz'", None),
    ("CREATE TEMP TABLE jex_document AS SELECT * FROM main.jex_document; "
     "CREATE TEMP TABLE external_files AS SELECT * FROM main.external_files; "
     "UPDATE main.external_files SET updated = 'x'", None),
])
def test_refuses_a_break_that_a_temp_object_of_the_same_name_hides(form, sql, reason, make_drawing, mutate):
    path = make_drawing("d", form)
    if reason is None:
        reference = make_drawing("ref", "plain", sql=sql.split(";", 1)[1])
        verdict, reason = parsed(reference)
        assert verdict == "fails"
    assert_refused(mutate, path, sql, UNREADABLE.format(reason))


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sql", [
    "UPDATE external_file_revisions SET created = 'not a time'",
    "UPDATE external_files SET version = 99999999999",
    "UPDATE external_files SET updated = 'x'",
    "UPDATE external_file_revisions SET mime_type = x'00ff'",
    "UPDATE external_file_locators SET locator = '{}'",
    "UPDATE external_file_locators SET locator = '[1,2]'",
])
def test_refuses_external_file_rows_that_no_longer_read(form, sql, make_drawing, mutate):
    path = make_drawing("d", form)
    verdict, reason = parsed(make_drawing("ref", sql=sql))
    assert verdict == "fails"
    assert_refused(mutate, path, sql, UNREADABLE.format(reason))


@pytest.mark.parametrize("form", FORMS)
def test_an_older_drawing_is_checked_as_it_reads_and_keeps_its_version(form, make_drawing, mutate):
    path = make_drawing("o", form, older=True)
    assert parsed(path)[0] == "reads"
    sql = "UPDATE elements SET element_type = 'bogus' WHERE id = 'el-0000019'"
    assert_refused(mutate, path, sql, UNREADABLE.format("invalid data: unknown element type: bogus"))
    # An accepted batch runs once, and the drawing stays at its version.
    r = mutate(path, "UPDATE elements SET label = 'tc=' || total_changes() WHERE id = 'el-0000019'")
    assert (r.status, r.err_text) == (0, "")
    copy = path.parent / "after.sqlite"
    copy.write_bytes(plain_bytes(path))
    db = sqlite3.connect(copy)
    assert db.execute("SELECT label FROM elements WHERE id = 'el-0000019'").fetchone() == ("tc=0",)
    assert db.execute("PRAGMA user_version").fetchone() == (4000001,)
    db.close()


# Objects of the drawing's own that would run on a write, or fail it.
FOREIGN = ("CREATE INDEX boom ON elements(json(label)) WHERE label = '{bad';"
           "CREATE INDEX boom_issue ON jex_issues(json(title)) WHERE title = '{bad';"
           "CREATE INDEX plain_label ON elements(label);"
           "CREATE VIEW seen AS SELECT id FROM elements;"
           "CREATE TRIGGER noisy AFTER UPDATE ON jex_charter BEGIN SELECT 1; END;")


def schema_objects(path):
    copy = path.parent / "schema.sqlite"
    copy.write_bytes(plain_bytes(path))
    db = sqlite3.connect(copy)
    names = {r[0] for r in db.execute("SELECT name FROM sqlite_schema WHERE name IN "
                                      "('boom', 'boom_issue', 'plain_label', 'seen', 'noisy')")}
    db.close()
    return names


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("write", [
    ["run-sql", "{d}", "--mutate", "UPDATE elements SET label = '{{bad' WHERE id = 'el-0000019'"],
    ["issues", "create", "{d}", "--title", "{{bad"],
    ["issues", "update", "{d}", "{issue}", "--title", "{{bad"],
    ["charter", "rename", "{d}", "Renamed"],
])
def test_every_write_path_drops_the_drawings_own_indexes_triggers_and_views(form, write, make_drawing, cli):
    path = make_drawing("f", form, sql=FOREIGN)
    issue = parsed(path)[1]["issues"][0]["id"]
    r = cli(*[a.format(d=path, issue=issue) for a in write])
    assert (r.status, r.err_text) == (0, "")
    assert schema_objects(path) == set()
    assert parsed(path)[0] == "reads"


@pytest.mark.parametrize("form", FORMS)
def test_a_plain_read_keeps_the_drawings_own_objects(form, make_drawing, cli):
    path = make_drawing("f", form, sql=FOREIGN)
    before = path.read_bytes()
    r = cli("run-sql", path, "SELECT count(*) FROM elements")
    assert r.status == 0
    assert path.read_bytes() == before


@pytest.mark.parametrize("sql", [
    "CREATE TRIGGER t AFTER UPDATE ON elements BEGIN SELECT 1; END",
    "CREATE INDEX i ON elements(label)",
    "CREATE UNIQUE INDEX i ON elements(id, label)",
    "CREATE INDEX main.i ON elements(length(label)) WHERE label = 'x'",
    "CREATE VIEW v AS SELECT id FROM elements",
])
def test_a_batch_may_not_create_an_index_trigger_or_view_in_the_drawing(sql, make_drawing, mutate):
    assert_refused(mutate, make_drawing("d"), sql, NOT_AUTHORIZED)


def test_a_batch_keeps_temp_objects_and_tables_with_keys_of_their_own(make_drawing, mutate):
    path = make_drawing("d")
    r = mutate(path, "CREATE TEMP TABLE t (a TEXT UNIQUE); CREATE INDEX temp.ti ON t(a); "
                     "CREATE TEMP VIEW tv AS SELECT * FROM t; INSERT INTO t VALUES ('x'); "
                     "CREATE TABLE mine (k TEXT PRIMARY KEY, v TEXT UNIQUE); INSERT INTO mine VALUES ('a', 'b')")
    assert (r.status, r.err_text) == (0, "")


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sql", [
    "UPDATE OR REPLACE jex_issues SET local_id = (SELECT min(local_id) FROM jex_issues)",
    "UPDATE OR REPLACE jex_issues SET local_id = 1 WHERE local_id = 2",
    "CREATE TEMP TABLE keep AS SELECT 1; UPDATE OR REPLACE jex_issues SET local_id = local_id + 1",
])
def test_conflict_resolution_deletes_no_issue(form, sql, make_drawing, mutate):
    assert_refused(mutate, make_drawing("i", form), sql, NOT_AUTHORIZED)


# Two elements of the generated drawing.
E1, E2 = "el-0000019", "el-0000020"


def labels(path):
    copy = path.parent / "labels.sqlite"
    copy.write_bytes(plain_bytes(path))
    db = sqlite3.connect(copy)
    found = dict(db.execute(f"SELECT id, label FROM elements WHERE id IN ('{E1}', '{E2}')"))
    db.close()
    return found


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sql, error, kept", [
    # A statement that writes runs to its end, its RETURNING rows dropped.
    (f"UPDATE elements SET label = 'R' WHERE id = '{E1}' RETURNING id; "
     f"UPDATE elements SET element_type = 'bogus' WHERE id = '{E2}'",
     UNREADABLE.format("invalid data: unknown element type: bogus"), None),
    (f"UPDATE elements SET label = 'R' WHERE id = '{E1}' RETURNING id, label; "
     f"UPDATE elements SET label = 'S' WHERE id = '{E2}'", None, {E1: "R", E2: "S"}),
    # A statement that ends the batch's transaction fails it whole.
    (f"UPDATE elements SET label = 'R' WHERE id = '{E2}'; "
     f"INSERT OR ROLLBACK INTO elements SELECT * FROM elements WHERE id = '{E1}'",
     "Error: Local .jex file error: Failed to execute SQL mutate: UNIQUE constraint failed: elements.id\n", None),
    (f"UPDATE elements SET label = 'R' WHERE id = '{E2}'; "
     "CREATE TEMP TRIGGER stop BEFORE UPDATE ON main.elements BEGIN SELECT RAISE(ROLLBACK, 'stopped'); END; "
     f"UPDATE elements SET label = 'S' WHERE id = '{E1}'",
     "Error: Local .jex file error: Failed to execute SQL mutate: stopped\n", None),
    # A statement that only reads is stepped once: a query without end holds nothing up.
    ("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n; "
     f"UPDATE elements SET label = 'R' WHERE id = '{E1}'", None, {E1: "R"}),
])
def test_every_statement_of_a_batch_runs_to_its_end_inside_the_batch(form, sql, error, kept, make_drawing, mutate):
    path = make_drawing("d", form)
    if error is not None:
        assert_refused(mutate, path, sql, error)
        return
    before = labels(path)
    r = mutate(path, sql)
    assert (r.status, r.err_text) == (0, "")
    assert labels(path) == {**before, **kept}
    assert parsed(path)[0] == "reads"


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sql", [
    f"UPDATE elements SET label = 'x' WHERE id = '{E1}';\0UPDATE elements SET label = 'y' WHERE id = '{E2}'",
    f"UPDATE elements SET label = 'x' WHERE id = '{E1}';\0",
    f"\0UPDATE elements SET label = 'x' WHERE id = '{E1}'",
])
def test_a_batch_with_a_nul_byte_is_refused_before_it_runs(form, sql, make_drawing, env, work):
    path = make_drawing("d", form)
    before = path.read_bytes()
    r = run_cli(["run-sql", str(path), "--mutate"], env=env, stdin=sql.encode(), timeout=20)
    assert (r.status, r.err_text, r.out_text) == (
        1, "Error: Local .jex file error: Failed to execute SQL mutate: the SQL text contains a NUL byte\n", "")
    assert path.read_bytes() == before
    assert sorted(p.name for p in work.iterdir() if p.name.startswith("d.")) == [path.name, path.name + ".plotvane-lock"]
    assert list((work / "tmp").iterdir()) == []


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("column", [
    "zz INTEGER GENERATED ALWAYS AS /*c*/ (length(json('{bad')))",
    "zz TEXT CHECK /*x*/ (zz IS NULL OR length(json(zz)))",
    "zz TEXT CHECK --x\n(zz IS NULL OR length(json(zz)))",
    "zz TEXT DEFAULT /**/ (CAST(1 AS TEXT))",
])
def test_a_comment_hides_no_expression_of_the_drawings_own(form, column, make_drawing, mutate):
    sql = f"ALTER TABLE elements ADD COLUMN {column}"
    foreign = "db: bootstrap error: table elements has an expression the library does not define"
    assert_refused(mutate, make_drawing("d", form), sql, UNREADABLE.format(foreign))
    assert parsed(make_drawing("ref", sql=sql)) == ("fails", foreign)
