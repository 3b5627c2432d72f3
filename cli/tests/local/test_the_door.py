"""A drawing whose own tables carry an expensive expression (a CHECK, a DEFAULT or a generated
column of its own) against every write path of the tool: the writing commands refuse it at
the door with the library's verdict, before anything evaluates the expression, and leave the
file byte for byte; run-sql --mutate opens it, bounded, so that an expensive expression fails
fast, and stays the way to mend such a drawing through SQL. The module refuses the same
drawing."""

import gzip
import zlib
import sqlite3
import subprocess
import sys
import tempfile

import pytest

from cli_paths import SOURCE_DIR  # puts the built module on sys.path
from cli_runner import cli_binary, hermetic_env, run_cli
from cli_runner import test_tmp_root as tmp_root
from conftest import SAMPLE, build_drawing

sys.path.insert(0, str(SOURCE_DIR.parent / "packages" / "jexpy-native" / "tests" / "support"))

import jexpy_native  # noqa: E402
from documents import make_document  # noqa: E402

# 400 MB of zeros, hex-encoded: 1.2 GB for each evaluation.
COSTLY = "length(hex(zeroblob(400000000)))"


def carry(table, kind):
    """SQL that gives `table` an expression of the drawing's own of `kind`."""
    if kind == "generated":
        return f"ALTER TABLE {table} ADD COLUMN zz AS ({COSTLY});"
    column = {"elements": "description    TEXT,", "jex_charter": "description    TEXT,",
              "jex_issues": "dismissed_reason  TEXT,"}[table]
    constraint = f"DEFAULT ({COSTLY})" if kind == "DEFAULT" else f"CHECK ({COSTLY} > 0)"
    edit = f"replace(sql, '{column}', '{column[:-1]} {constraint},')"
    return ("PRAGMA writable_schema = ON;"
            f"UPDATE sqlite_schema SET sql = {edit} WHERE name = '{table}';"
            "PRAGMA writable_schema = OFF;")


REFUSED = ("Error: Local .jex file error: db: bootstrap error: table {} has an expression the "
           "library does not define\n")


def library_text(table):
    """The library's verdict as the module raises it: the tool's text without its frame."""
    return REFUSED.format(table)[len("Error: Local .jex file error: "):-1]


# The writing commands, each with the table its write reaches.
WRITERS = [
    ("issues create", "jex_issues", ["issues", "create", "{}", "--title", "Crack"]),
    ("issues close", "jex_issues", ["issues", "close", "{}", "issue-1"]),
    ("charter rename", "jex_charter", ["charter", "rename", "{}", "New name"]),
]
KINDS = ["DEFAULT", "CHECK", "generated"]


def peak_run(args, env):
    """Runs the tool in a child of its own and returns (status, stderr, peak resident KiB)."""
    probe = ("import resource, subprocess, sys;"
             "p = subprocess.run(sys.argv[1:], capture_output=True, stdin=subprocess.DEVNULL);"
             "sys.stderr.buffer.write(p.stderr);"
             "print(p.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    with tempfile.TemporaryDirectory(dir=tmp_root()) as home:
        proc = subprocess.run([sys.executable, "-c", probe, cli_binary(), *args],
                              capture_output=True, env=hermetic_env(home, env), timeout=60)
    status, peak = proc.stdout.split()
    return int(status), proc.stderr.decode(), int(peak)


# A child that evaluated the expression would take well over a gigabyte.
MEMORY_BOUND_KIB = 400 * 1024


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name,table,argv", WRITERS, ids=[w[0] for w in WRITERS])
def test_a_writing_command_refuses_a_drawing_with_an_expression_of_its_own(
        work, env, name, table, argv, kind, compressed):
    drawing = build_drawing(work / "costly.jex", SAMPLE + carry(table, kind), compressed)
    before = drawing.read_bytes()
    status, stderr, peak = peak_run([a.format(drawing) for a in argv], env)
    assert (status, stderr) == (1, REFUSED.format(table))
    assert peak < MEMORY_BOUND_KIB
    assert drawing.read_bytes() == before
    assert sorted(p.name for p in work.iterdir()) == ["costly.jex", "costly.jex.plotvane-lock", "tmp"]
    assert list((work / "tmp").iterdir()) == []
    with pytest.raises(ValueError) as raised:
        jexpy_native.parse_jex(str(drawing))
    assert str(raised.value) == library_text(table)


INSERT = "INSERT INTO elements (id, element_type, label, z_index) VALUES ('n', 'text', 'n', 3)"


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
@pytest.mark.parametrize("kind", KINDS)
def test_mutate_opens_such_a_drawing_bounded(work, env, kind, compressed):
    drawing = build_drawing(work / "costly.jex", SAMPLE + carry("elements", kind), compressed)
    before = drawing.read_bytes()
    status, stderr, peak = peak_run(["run-sql", str(drawing), "--mutate", INSERT], env)
    # The insert evaluates the expression: stopped at SQLite's length limit, nothing written.
    assert (status, stderr) == (1, "Error: Local .jex file error: Failed to execute SQL mutate: "
                                   "string or blob too big\n")
    assert peak < MEMORY_BOUND_KIB
    assert drawing.read_bytes() == before


def readable_drawing(path, extra, compressed):
    """A drawing the module writes (so that it reads whole), then `extra` applied as sqlite3
    would; plain or gzip."""
    written = path.with_suffix(".written")
    jexpy_native.serialize_jex(make_document(5, elements=3), str(written))
    plain = gzip.decompress(written.read_bytes())
    written.unlink()
    path.write_bytes(plain)
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript(extra)
    db.close()
    if compressed:
        path.write_bytes(gzip.compress(path.read_bytes(), compresslevel=6, mtime=0))
    return path


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
def test_mutate_mends_a_foreign_generated_column(work, env, compressed):
    drawing = readable_drawing(work / "costly.jex", carry("elements", "generated"), compressed)
    with pytest.raises(ValueError) as refused:
        jexpy_native.parse_jex(str(drawing))
    assert str(refused.value) == library_text("elements")
    mended = run_cli(["run-sql", str(drawing), "--mutate", "ALTER TABLE elements DROP COLUMN zz"],
                     env=env)
    assert (mended.status, mended.err) == (0, b"")
    assert len(jexpy_native.parse_jex(str(drawing))["elements"]) == 3
    renamed = run_cli(["charter", "rename", str(drawing), "Mended"], env=env)
    assert (renamed.status, renamed.err) == (0, b"")


def _raw_deflate(data):
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def _damaged_header(data):
    # The magic kept, the page size made impossible.
    return data[:16] + b"\x00\x03" + data[18:]


def _rewritten(path, change):
    path.write_bytes(change(path.read_bytes()))
    return path


# The last migration's change undone: a drawing one schema version behind.
OLDER = ("ALTER TABLE jex_global_state DROP COLUMN lock_background_color;"
         "PRAGMA user_version = 4000001;")

# Each form of a document file, made from the same drawing.
FORMS = {
    "plain": lambda d: readable_drawing(d, "", False),
    "gzip": lambda d: readable_drawing(d, "", True),
    "raw deflate": lambda d: _rewritten(readable_drawing(d, "", False), _raw_deflate),
    "older schema": lambda d: readable_drawing(d, OLDER, False),
    "damaged header": lambda d: _rewritten(readable_drawing(d, "", False), _damaged_header),
    "foreign expression": lambda d: readable_drawing(d, carry("jex_issues", "CHECK"), True),
}

NOT_GZIP = ("Error: Local .jex file error: Failed to decompress .jex file {}: invalid gzip header. "
            "Is it a valid .jex file?\n")
NOT_A_DATABASE = "Error: SQLite error: file is not a database\n"

# form: (the tool reading, the tool writing, the module), each 0 or the text of its refusal.
VERDICTS = {
    "plain": (0, 0, 0),
    "gzip": (0, 0, 0),
    # The tool's rule takes every file that is not plain SQLite for gzip; the library's reads
    # a raw deflate stream too.
    "raw deflate": (NOT_GZIP, NOT_GZIP, 0),
    # Upgraded by the module in its copy only; the tool works on the stored schema.
    "older schema": (0, 0, 0),
    # SQLite refuses it at the first statement: the reading command's own, the writing
    # command's inside the library's transaction step.
    "damaged header": (NOT_A_DATABASE, "Error: SQLite error: sqlite: file is not a database\n",
                       "db: sqlite error: file is not a database"),
    "foreign expression": (0, REFUSED.format("jex_issues"), library_text("jex_issues")),
}


@pytest.mark.parametrize("form", list(FORMS))
def test_every_form_through_the_door_gets_each_programs_verdict(work, env, form):
    reading, writing, module = VERDICTS[form]
    drawing = work / "d.jex"
    for argv, expected in ((["drawing", "get"], reading),
                           (["issues", "create", "--title", "T"], writing)):
        FORMS[form](drawing)
        before = drawing.read_bytes()
        run = run_cli([argv[0], argv[1], str(drawing), *argv[2:]], env=env)
        if expected == 0:
            assert (run.status, run.err) == (0, b""), argv
        else:
            assert (run.status, run.err.decode()) == (1, expected.format(drawing)), argv
            assert drawing.read_bytes() == before
    FORMS[form](drawing)
    if module == 0:
        assert jexpy_native.parse_jex(str(drawing))["elements"]
    else:
        with pytest.raises(ValueError) as refused:
            jexpy_native.parse_jex(str(drawing))
        assert str(refused.value) == module
