"""Fixtures of the suite that holds `run-sql --mutate` against what users see: the same
batch applied by sqlite3 to a copy, then read with parse_jex. Drawings come from the
module's seeded generator (every element kind, issues, external files with locators),
plain or gzip, at the current schema version or taken back one version as its migration
came."""

import gzip
import shutil
import sqlite3
import sys
from pathlib import Path

import pytest

from cli_paths import SOURCE_DIR
from cli_runner import run_cli

sys.path.insert(0, str(SOURCE_DIR.parent / "packages" / "jexpy-native" / "tests" / "support"))

import jexpy_native  # noqa: E402
from documents import make_document  # noqa: E402

# The last migration's change undone: a drawing one schema version behind.
OLDER = "ALTER TABLE jex_global_state DROP COLUMN lock_background_color; PRAGMA user_version = 4000001;"

SCHEMA_DIR = SOURCE_DIR.parent / "packages" / "jex" / "sql"


def _schema_tables():
    db = sqlite3.connect(":memory:")
    for name in ("jex.sql", "version_control.sql", "search.sql"):
        db.executescript((SCHEMA_DIR / name).read_text())
    names = [r[0] for r in db.execute(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
        "AND sql NOT LIKE 'CREATE VIRTUAL%' AND name NOT LIKE 'search\\_%' ESCAPE '\\' ORDER BY name")]
    db.close()
    return names


# Every stored table of a current drawing but the full-text index's own.
SCHEMA_TABLES = _schema_tables()

_BASES = {}


def base_bytes(tmp_root, seed=5, older=False):
    """The plain bytes of the generated drawing of `seed`, built once per test process."""
    if (seed, older) not in _BASES:
        if older:
            plain = Path(tmp_root) / f"older-{seed}.jex"
            plain.write_bytes(base_bytes(tmp_root, seed))
            apply_sql(plain, OLDER)
            _BASES[seed, True] = plain.read_bytes()
        else:
            written = Path(tmp_root) / f"generated-{seed}.jex"
            jexpy_native.serialize_jex(make_document(seed, elements=30), str(written))
            _BASES[seed, False] = gzip.decompress(written.read_bytes())
    return _BASES[seed, older]


def first_row(db, table):
    """A WHERE condition that picks the first stored row of `table`."""
    keys = [r[1] for r in sorted(db.execute(f'PRAGMA table_info("{table}")'), key=lambda r: r[5]) if r[5]]
    key = ", ".join(f'"{k}"' for k in keys) if keys else "rowid"
    return f'({key}) IN (SELECT {key} FROM main."{table}" LIMIT 1)'


def apply_sql(path, sql):
    """Runs `sql` on the file as the sqlite3 shell would (autocommit, no key enforcement)."""
    db = sqlite3.connect(path, isolation_level=None)
    try:
        db.executescript(sql)
    finally:
        db.close()


def plain_bytes(path):
    data = Path(path).read_bytes()
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


def parsed(path):
    """What parse_jex gives for the file: ("reads", tree) or ("fails", message)."""
    try:
        return "reads", jexpy_native.parse_jex(str(path))
    except Exception as e:  # noqa: BLE001 - the module's failure is the answer
        return "fails", str(e)


def reference(path, sql, scratch):
    """The batch applied by sqlite3 to a plain copy of the drawing, then read: the verdict
    ("reads", tree), ("fails", message) or ("sql", message) when a statement fails."""
    copy = Path(scratch) / "reference.jex"
    copy.write_bytes(plain_bytes(path))
    try:
        apply_sql(copy, sql)
    except sqlite3.Error as e:
        return "sql", str(e)
    return parsed(copy)


@pytest.fixture
def work(tmp_path):
    (tmp_path / "tmp").mkdir()
    return tmp_path


@pytest.fixture
def env(work):
    return {"TMPDIR": str(work / "tmp")}


@pytest.fixture
def make_drawing(work):
    """make_drawing(name, form="plain", older=False, sql="", seed=5) writes a generated
    drawing, with `sql` applied by sqlite3 first."""

    def make(name, form="plain", older=False, sql="", seed=5):
        plain = work / f"{name}.plain"
        plain.write_bytes(base_bytes(work, seed, older))
        if sql:
            apply_sql(plain, sql)
        if form == "plain":
            return plain
        path = work / f"{name}.jex"
        path.write_bytes(gzip.compress(plain.read_bytes(), compresslevel=6, mtime=0))
        plain.unlink()
        return path

    return make


@pytest.fixture
def mutate(env):
    def run(path, sql):
        return run_cli(["run-sql", str(path), "--mutate", sql], env=env)

    return run


@pytest.fixture
def cli(env):
    def run(*args):
        return run_cli([str(a) for a in args], env=env)

    return run


def copy_of(path, to):
    shutil.copyfile(path, to)
    return Path(to)
